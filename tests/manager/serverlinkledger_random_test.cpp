// The ledger's rule that an answer reaches only its own request, tried in
// thousands of seeded runs against a model server, on a clock the test
// moves. The driver does what the bridge does with the ledger: a request
// asks its question when it goes (taken unheld or released), a sure answer
// ends a text request or a line and moves a copy's or an installation's
// chain, the doubted ones end in that doubt, an unreadable answer ends its
// sure request, the bounds end what waits too long and what they held goes
// as the bridge releases it. The model server answers the questions in the
// order they came (for each kind of answer, or all in one order) and knows
// whose each answer is; it drops some, delays some past every bound, names
// some in another form of the name (case, slashes, white space, a leading
// "/", a name with ".." as it resolves it, which may be another name asked)
// or by another name, names some nothing, sends some that cannot be read
// and refuses some. While a transfer runs, its client takes the answers of
// the commands it uses itself for its own. Some requests are ended by the
// bridge before their answer, and links drop and come back. As the bridge
// does, the driver makes the link anew once a request is held behind an
// ended request's owed answer and nothing else runs; the new link is ready
// after a while, or cannot be made.
//
// In every run: no request is given another's answer as surely its own; no
// request ends for want of its answer while its answer was given to another
// as sure; no transfer takes an answer owed to a request; every request
// ends; and no request stays held while nothing is under way and the link
// is not being made anew. And where the server names nothing, one question
// is owed at a time: each such answer finds its own question. A failing run
// prints its seed and its events;
// SERVERLINKLEDGER_SEED=<n> runs that one seed alone and prints it,
// SERVERLINKLEDGER_RUNS=<n> sets how many seeds are run.
#include <QtTest>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "ServerLinkLedger.h"

namespace {

using Kind = ServerLinkLedger::Kind;
using Answer = ServerLinkLedger::Answer;
using Ask = ServerLinkLedger::Ask;
using Came = ServerLinkLedger::Came;
using InstallStep = ServerLinkLedger::InstallStep;
using State = ServerLinkLedger::State;

const qint64 kNever = std::numeric_limits<qint64>::max();
const char* const kPlugin = "plugin.tar.gz";
// An installation's lines, by step from unpacking to the restart.
const QStringList kInstallLines{"tar -C /opt -xvf plugin.tar.gz", "chown zorweb:zorweb logic/ -R",
                                "rm plugin.tar.gz", "kill $(pidof mono)"};

// Names that are one in several forms, and names of their own.
const QStringList kFolders{"plans", "plans/", "./plans", "a//plans", "a/plans", "a/./plans/", "logs", "/abs/x",
                           "a/x/../plans", "../logs", "Logs", "a\\plans",
                           "abs/x"};
const QStringList kFiles{"a.txt", "./a.txt", "dir//c.txt", "dir/c.txt", "b.txt", "dir/../a.txt", " b.txt"};
const QStringList kLines{"uptime", "date", "make all", "echo one", "chown zorweb:zorweb logic/ -R"};
const QStringList kServerFiles{"a.bin", "./a.bin", "b.bin"};

const char* answerName(Answer answer)
{
    switch (answer) {
    case Answer::FolderCreate: return "folder-create";
    case Answer::FolderDelete: return "folder-delete";
    case Answer::FileDelete: return "file-delete";
    case Answer::DatabaseMd5: return "md5";
    case Answer::Serial: return "serial";
    case Answer::FileCreate: return "file-create";
    case Answer::FileAppend: return "file-append";
    case Answer::FileMd5: return "file-md5";
    case Answer::CommandLine: return "command-line";
    }
    return "";
}

// Answers that name their folder or file.
bool namesByForm(Answer answer)
{
    return answer == Answer::FolderCreate || answer == Answer::FolderDelete || answer == Answer::FileDelete ||
           answer == Answer::FileCreate || answer == Answer::FileAppend;
}

// A name as a server that resolves ".." writes it: "a/x/../plans" is
// "a/plans", "../logs" is "logs" (it goes no higher than its root).
QString resolved(const QString& name)
{
    QStringList kept;
    for (const QString& segment : name.split('/')) {
        if (segment == "..") {
            if (!kept.isEmpty())
                kept.removeLast();
        } else if (!segment.isEmpty() && segment != ".") {
            kept << segment;
        }
    }
    return (name.startsWith('/') ? "/" : "") + kept.join('/');
}

// The answers a transfer's client takes for its own while it runs.
bool takenBy(Kind transfer, Answer answer)
{
    if (transfer == Kind::Download)
        return answer == Answer::DatabaseMd5;
    return answer == Answer::FileDelete || answer == Answer::DatabaseMd5 || answer == Answer::FileAppend ||
           answer == Answer::FileMd5;
}

// Answers the bridge reads as JSON, which may come unreadable.
bool readAsJson(Answer answer)
{
    return answer != Answer::Serial && answer != Answer::DatabaseMd5;
}

// splitmix64: the same runs from the same seed on every platform.
class Random {
public:
    explicit Random(quint64 seed) : m_state(seed) {}
    quint64 next()
    {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<quint64>(n)); }
    int between(int low, int high) { return low + below(high - low + 1); }
    bool chance(int percent) { return below(100) < percent; }
    const QString& pick(const QStringList& list) { return list[below(list.size())]; }

private:
    quint64 m_state;
};

// How one run's server and page behave.
struct Settings {
    ServerLinkLedger::Bounds bounds;
    bool namesLines = true;
    // The server writes every folder and file name in a form of its own:
    // resolved, in lower case, with "/" for "\\" and no white space around.
    bool ownForm = false;
    bool oneOrderPerKind = true;
    // Percent of the server's answers: never sent, sent after every bound,
    // naming another form of the name, naming another name, naming
    // nothing, unreadable, a refusal.
    int drop = 0, late = 0, otherForm = 0, otherName = 0, unnamed = 0, unreadable = 0, refused = 0;
    // The page's actions, and the percent of them that end a request or
    // drop the link.
    int actions = 0;
    int stop = 0;
    int linkLoss = 0;
    // The run ends by a lost link rather than by waiting for every end.
    bool endsByLinkLoss = false;
};

Settings settingsFor(Random& random)
{
    Settings settings;
    const int holds[] = {300, 1000, 2500};
    settings.bounds.holdMs = holds[random.below(3)];
    settings.bounds.answerMs = 1000;
    settings.bounds.commandLineMs = 2000;
    settings.bounds.copyMs = 1200;
    settings.bounds.restartMs = 500;
    settings.namesLines = random.chance(60);
    settings.ownForm = random.chance(40);
    settings.oneOrderPerKind = random.chance(50);
    auto rate = [&random] { return random.chance(30) ? 0 : random.between(1, 15); };
    settings.drop = rate();
    settings.late = rate();
    settings.otherForm = rate();
    settings.otherName = rate();
    settings.unnamed = rate();
    settings.unreadable = rate();
    settings.refused = rate();
    settings.actions = random.between(5, 50);
    settings.stop = random.between(0, 12);
    settings.linkLoss = random.between(0, 3);
    settings.endsByLinkLoss = random.chance(30);
    return settings;
}

// What all runs did, to show that the runs reach every path.
struct Stats {
    int runs = 0, taken = 0, held = 0, released = 0, sure = 0, late = 0, doubted = 0, nobodys = 0, unreadable = 0,
        stopped = 0, notSent = 0, renewals = 0, renewalsFailed = 0, renewalBound = 0, holdBound = 0,
        unanswered = 0, silentCopies = 0, collapsed = 0,
        unconfirmedRestarts = 0, linkLosses = 0, installed = 0, copied = 0;
};

// A question as the server has it, with the answer it will send.
struct Question {
    int owner = 0;
    Answer answer = Answer::Serial;
    QString asked;
    QString named;
    bool unreadable = false;
    int err = 0;
    qint64 at = 0;
    QString fault;
};

struct TransferRecord {
    Kind kind;
    int owner;
    bool ended;
    qint64 at;
};

class Run {
public:
    Run(quint64 seed, bool logging, Stats* stats)
        : m_random(seed), m_settings(settingsFor(m_random)), m_logging(logging), m_stats(stats)
    {
        std::fill(std::begin(m_firstUnnamed), std::end(m_firstUnnamed), kNever);
        m_stats->runs++;
        note([&] {
            const Settings& s = m_settings;
            return QString("settings: hold %1 ms, lines %2%15, answers in one order %3; percent dropped %4, late %5, "
                           "other form %6, other name %7, unnamed %8, unreadable %9, refused %10; %11 actions, "
                           "stop %12%, link loss %13%, %14")
                .arg(s.bounds.holdMs)
                .arg(s.namesLines ? "named" : "unnamed")
                .arg(s.oneOrderPerKind ? "per kind" : "for all")
                .arg(s.drop)
                .arg(s.late)
                .arg(s.otherForm)
                .arg(s.otherName)
                .arg(s.unnamed)
                .arg(s.unreadable)
                .arg(s.refused)
                .arg(s.actions)
                .arg(s.stop)
                .arg(s.linkLoss)
                .arg(s.endsByLinkLoss ? "ends by a lost link" : "ends once all is over")
                .arg(s.ownForm ? ", names in the server's own form" : "");
        });
    }

    void go();

    QStringList violations;
    QStringList log;

private:
    struct Live {
        Kind kind = Kind::Serial;
        QString name;
        bool sent = false;
        qint64 sentAt = 0;
        int pieces = 0;
        int piecesHeard = 0;
        // When it last asked a question of each kind of answer (m_order).
        qint64 askedAt[ServerLinkLedger::kAnswerKinds] = {};
    };

    template <class Text>
    void note(Text text)
    {
        if (m_logging)
            log << QString("t=%1 ").arg(m_now, 6) + text();
    }
    void violate(const QString& what)
    {
        if (violations.size() < 20)
            violations << QString("t=%1 ").arg(m_now) + what;
        note([&] { return "VIOLATION: " + what; });
    }
    QString describe(int id) const
    {
        const auto found = m_what.find(id);
        return found == m_what.end() ? QString("#%1").arg(id) : found->second;
    }

    qint64 nextAnswerAt(int* queue) const;
    void act();
    void take();
    void start(int id);
    void ask(int id, Answer answer, const QString& name);
    void installStep(int id, InstallStep step);
    void deliver(const Question& question);
    void installStepAnswered(int id, int err);
    void record(const TransferRecord& record);
    void fireBounds();
    void release();
    void stop();
    void loseLink(const char* why);
    void endByBridge(int id, const QString& why);
    void endedByLedger(int id, const QString& why);
    void checkLedger();
    void renewIfWanted();
    void renewalDone();
    bool anySent() const;

    Random m_random;
    Settings m_settings;
    bool m_logging;
    Stats* m_stats;
    qint64 m_now = 0;
    ServerLinkLedger m_ledger{[this] { return m_now; }, &m_settings.bounds};
    std::map<int, Live> m_live;
    // Each request taken, as the log names it.
    std::map<int, QString> m_what;
    std::set<int> m_ended;
    int m_lastId = 0;
    // Requests whose answer was given to another as surely its own.
    std::set<int> m_answerShownElsewhere;
    std::deque<Question> m_queues[ServerLinkLedger::kAnswerKinds];
    std::vector<TransferRecord> m_records;
    int m_otherNames = 0;
    // Counts the questions and answers of a run, in their order.
    qint64 m_order = 0;
    // When the first answer of each kind that named nothing came on this
    // link; kNever while none did.
    qint64 m_firstUnnamed[ServerLinkLedger::kAnswerKinds];
    // When the link being made anew is ready or fails; kNever while none is.
    qint64 m_renewalAt = kNever;
    bool m_renewalFails = false;
};

qint64 Run::nextAnswerAt(int* queue) const
{
    qint64 at = kNever;
    for (int i = 0; i < ServerLinkLedger::kAnswerKinds; ++i) {
        if (!m_queues[i].empty() && m_queues[i].front().at < at) {
            at = m_queues[i].front().at;
            *queue = i;
        }
    }
    return at;
}

void Run::go()
{
    int actionsLeft = m_settings.actions;
    qint64 nextAction = m_random.between(0, 200);
    qint64 finalLoss = kNever;
    qint64 idleBoundAt = -1;
    for (int step = 0;; ++step) {
        if (step > 200000) {
            violate("the run never settles");
            return;
        }
        const qint64 until = m_ledger.untilNextBound();
        const qint64 boundAt = until < 0 ? kNever : m_now + until;
        int queue = 0;
        const qint64 answerAt = nextAnswerAt(&queue);
        auto firstRecord =
            std::min_element(m_records.begin(), m_records.end(),
                             [](const TransferRecord& a, const TransferRecord& b) { return a.at < b.at; });
        const qint64 recordAt = firstRecord == m_records.end() ? kNever : firstRecord->at;
        const qint64 actionAt = actionsLeft > 0 ? nextAction : kNever;
        const qint64 at = std::min({boundAt, answerAt, recordAt, actionAt, finalLoss, m_renewalAt});
        if (at == kNever)
            break;
        if (at < m_now) {
            violate(QString("an event is due in the past, at %1").arg(at));
            return;
        }
        m_now = at;
        if (at == boundAt) {
            // A bound that is due and ends nothing would be due for ever.
            if (idleBoundAt == m_now) {
                violate("a bound is due and ends nothing");
                return;
            }
            const int before = static_cast<int>(m_live.size());
            fireBounds();
            idleBoundAt = static_cast<int>(m_live.size()) == before && m_ledger.untilNextBound() == 0 ? m_now : -1;
        } else if (at == answerAt) {
            const Question question = m_queues[queue].front();
            m_queues[queue].pop_front();
            deliver(question);
        } else if (at == m_renewalAt) {
            renewalDone();
        } else if (at == recordAt) {
            const TransferRecord next = *firstRecord;
            m_records.erase(firstRecord);
            record(next);
        } else if (at == actionAt) {
            act();
            nextAction = m_now + (m_random.chance(25) ? 0 : m_random.between(1, 300));
            if (--actionsLeft == 0 && m_settings.endsByLinkLoss)
                finalLoss = nextAction + m_random.between(0, 3000);
        } else {
            loseLink("the last link loss");
            break;
        }
        checkLedger();
        if (violations.size() >= 20)
            return;
    }
    // Every request has ended: by its answer, its bound, the bridge or the
    // link. What is still under way here would wait for ever.
    for (const auto& live : m_live) {
        violate(QString("%1 never ends (%2)")
                    .arg(describe(live.first), live.second.sent ? "sent" : "held"));
    }
    const QList<ServerLinkLedger::Request> left = m_ledger.linkLost();
    if (!left.isEmpty() && m_live.empty())
        violate(QString("the ledger still holds %1 requests the bridge saw end").arg(left.size()));
    for (int id = 1; id <= m_lastId; ++id) {
        if (!m_ended.count(id))
            violate(QString("#%1 has no end").arg(id));
    }
}

void Run::act()
{
    const int roll = m_random.below(100);
    if (roll < m_settings.linkLoss) {
        loseLink("the link drops and comes back");
        return;
    }
    if (roll < m_settings.linkLoss + m_settings.stop) {
        stop();
        return;
    }
    take();
}

void Run::take()
{
    struct Weighted {
        Kind kind;
        int weight;
    };
    static const Weighted kinds[] = {
        {Kind::Serial, 10},  {Kind::DatabaseMd5, 8}, {Kind::FolderCreate, 10}, {Kind::FolderDelete, 6},
        {Kind::FileDelete, 8}, {Kind::Command, 10},  {Kind::Line, 6},          {Kind::Copy, 6},
        {Kind::Install, 3},  {Kind::Upload, 3},     {Kind::Download, 3},
    };
    int total = 0;
    for (const Weighted& weighted : kinds)
        total += weighted.weight;
    int roll = m_random.below(total);
    Kind kind = Kind::Serial;
    for (const Weighted& weighted : kinds) {
        if (roll < weighted.weight) {
            kind = weighted.kind;
            break;
        }
        roll -= weighted.weight;
    }
    // The questions and the name a person knows it by, as the bridge gives
    // them.
    QString name;
    QString file;
    QList<Ask> asks;
    switch (kind) {
    case Kind::Serial:
    case Kind::DatabaseMd5: asks = {{ServerLinkLedger::answerOf(kind), QString()}}; break;
    case Kind::FolderCreate:
    case Kind::FolderDelete:
        name = m_random.pick(kFolders);
        asks = {{ServerLinkLedger::answerOf(kind), name}};
        break;
    case Kind::FileDelete:
        name = m_random.pick(kFiles);
        asks = {{Answer::FileDelete, name}};
        break;
    case Kind::Command:
    case Kind::Line:
        name = m_random.pick(kLines);
        asks = {{Answer::CommandLine, name}};
        break;
    case Kind::Copy:
        name = file = m_random.pick(kServerFiles);
        asks = {{Answer::FileCreate, name}, {Answer::FileAppend, name}, {Answer::FileMd5, QString()}};
        break;
    case Kind::Install:
        name = file = kPlugin;
        asks = {{Answer::FileCreate, name}, {Answer::FileAppend, name}, {Answer::FileMd5, QString()}};
        for (const QString& line : kInstallLines)
            asks.append(Ask{Answer::CommandLine, line});
        break;
    case Kind::Upload:
    case Kind::Download: name = file = "config.db"; break;
    }
    const ServerLinkLedger::Taken taken = m_ledger.take(kind, file, "cb(", asks);
    m_stats->taken++;
    if (taken.id <= m_lastId)
        violate(QString("identity %1 given again").arg(taken.id));
    m_lastId = taken.id;
    Live live;
    live.kind = kind;
    live.name = name;
    live.pieces = m_random.between(1, 3);
    m_live[taken.id] = live;
    m_what[taken.id] = QString("#%1 %2 \"%3\"").arg(taken.id).arg(ServerLinkLedger::kindName(kind), name);
    note([&] {
        return QString("take %1%2").arg(describe(taken.id),
                                         taken.held ? " held " + QString::fromUtf8(QJsonDocument(taken.cause)
                                                                                      .toJson(QJsonDocument::Compact))
                                                    : QString());
    });
    if (taken.held) {
        m_stats->held++;
        renewIfWanted();
        return;
    }
    start(taken.id);
}

// What the bridge's slot does once the request may go.
void Run::start(int id)
{
    Live& request = m_live[id];
    request.sent = true;
    request.sentAt = m_now;
    switch (request.kind) {
    case Kind::Upload:
    case Kind::Download: {
        qint64 at = m_now;
        const int records = m_random.between(1, 4);
        for (int i = 1; i <= records; ++i) {
            at += m_random.between(50, 900);
            m_records.push_back(TransferRecord{request.kind, id, i == records, at});
        }
        return;
    }
    case Kind::Copy:
    case Kind::Install: {
        ServerLinkLedger::Chain& chain = m_ledger.find(id)->chain;
        chain.server = request.name;
        if (request.kind == Kind::Install) {
            chain.step = InstallStep::Copying;
            chain.installPath = "/opt";
        }
        ask(id, Answer::FileCreate, request.name);
        return;
    }
    default:
        // The client may refuse to queue it: nothing went out.
        if (m_random.chance(m_settings.refused / 3)) {
            m_stats->notSent++;
            endByBridge(id, "not sent: the client refused it");
            return;
        }
        ask(id, ServerLinkLedger::answerOf(request.kind), request.name);
        return;
    }
}

// Request `id` asks the server; the server decides here what its answer
// will be and when it comes, after every answer before it.
void Run::ask(int id, Answer answer, const QString& name)
{
    const int before = m_ledger.awaiting(id);
    m_ledger.asked(id, answer);
    m_live[id].askedAt[static_cast<int>(answer)] = ++m_order;
    if (m_ledger.awaiting(id) != before + 1)
        violate(QString("%1 asked %2 and owes nothing more").arg(describe(id), answerName(answer)));
    Question question;
    question.owner = id;
    question.answer = answer;
    question.asked = name;
    const bool named = namesByForm(answer) || (answer == Answer::CommandLine && m_settings.namesLines);
    question.named = named ? name : QString();
    // A server may never answer an installation's restart.
    const bool restart = answer == Answer::CommandLine && name == kInstallLines.last();
    if (m_random.chance(restart ? std::max(m_settings.drop, 30) : m_settings.drop)) {
        note([&] {
            return QString("%1 asks %2 \"%3\": the server drops it").arg(describe(id), answerName(answer), name);
        });
        return;
    }
    const bool late = m_random.chance(m_settings.late);
    const qint64 delay = late ? m_random.between(800, 4000) : m_random.between(1, 250);
    if (late)
        question.fault = "late";
    const int roll = m_random.below(100);
    int threshold = m_settings.otherForm;
    if (namesByForm(answer) && m_settings.ownForm) {
        question.named = resolved(QString(question.named).replace('\\', '/').trimmed()).toLower();
        question.fault += " own form";
    } else if (namesByForm(answer) && question.named.contains("..")) {
        // The server names what it acted on.
        question.named = resolved(question.named);
        question.fault += " resolved";
        m_stats->collapsed++;
    }
    if (roll < threshold) {
        if (namesByForm(answer)) {
            // The same name as the server may write it.
            const QString& named = question.named;
            switch (m_random.below(7)) {
            case 0: question.named = named + "/"; break;
            case 1: question.named = named.startsWith('/') ? "/" + named : "./" + named; break;
            // A server whose names know no case writes its own.
            case 2: question.named = m_random.chance(50) ? named.toUpper() : named.toLower(); break;
            case 3: question.named = QString(named).replace('/', '\\'); break;
            case 4: question.named = " " + named + "  "; break;
            case 5: question.named = named.startsWith('/') ? named.mid(1) : "/" + named; break;
            default:
                question.named = named.contains('/') ? QString(named).replace(named.indexOf('/'), 1, "//")
                                                     : "./" + named + "/";
                break;
            }
            question.fault += " other form";
        } else if (named) {
            question.named = m_random.chance(50) ? " " + name + " " : name.toUpper();
            question.fault += " other form";
        }
    } else if (roll < (threshold += m_settings.otherName)) {
        if (named) {
            question.named = QString("elsewhere-%1").arg(++m_otherNames);
            question.fault += " other name";
        }
    } else if (roll < (threshold += m_settings.unnamed)) {
        if (named) {
            question.named.clear();
            question.fault += " unnamed";
        }
    } else if (roll < (threshold += m_settings.unreadable)) {
        if (readAsJson(answer)) {
            question.named.clear();
            question.unreadable = true;
            question.fault += " unreadable";
        }
    }
    if (m_random.chance(m_settings.refused)) {
        question.err = 1;
        question.fault += " refused";
    }
    std::deque<Question>& queue = m_queues[m_settings.oneOrderPerKind ? static_cast<int>(answer) : 0];
    question.at = std::max(m_now + delay, queue.empty() ? qint64(0) : queue.back().at);
    queue.push_back(question);
    note([&] {
        return QString("%1 asks %2 \"%3\": answer at %4 naming \"%5\"%6")
            .arg(describe(id), answerName(answer), name)
            .arg(question.at)
            .arg(question.named, question.fault.isEmpty() ? QString() : " (" + question.fault.trimmed() + ")");
    });
}

// As the bridge does, a line waits while another line's answer is owed in
// its stream, and goes at the next release once none is.
void Run::installStep(int id, InstallStep step)
{
    m_ledger.find(id)->chain.step = step;
    if (!m_ledger.mayAsk(id, Answer::CommandLine)) {
        m_ledger.find(id)->chain.waitingLine = kInstallLines[static_cast<int>(step) - static_cast<int>(InstallStep::Unpacking)];
        note([&] { return describe(id) + " waits to ask its line"; });
        return;
    }
    m_ledger.find(id)->chain.waitingLine.clear();
    ask(id, Answer::CommandLine, kInstallLines[static_cast<int>(step) - static_cast<int>(InstallStep::Unpacking)]);
}

// The server's answer reaches the bridge, unless a transfer's client takes
// it for its own.
void Run::deliver(const Question& question)
{
    for (const auto& live : m_live) {
        if (!live.second.sent || (live.second.kind != Kind::Upload && live.second.kind != Kind::Download) ||
            !takenBy(live.second.kind, question.answer))
            continue;
        violate(QString("%1 took for its own the answer to %2").arg(describe(live.first), describe(question.owner)));
        m_answerShownElsewhere.insert(question.owner);
        return;
    }
    const Came came = m_ledger.answerCame(question.answer, question.named);
    note([&] {
        QStringList doubted;
        for (const ServerLinkLedger::Owner& owner : came.doubted)
            doubted << QString::number(owner.id);
        return QString("answer %1 naming \"%2\" to %3's \"%4\"%5 -> %6%7%8")
            .arg(answerName(question.answer), question.named, describe(question.owner), question.asked,
                 question.unreadable ? " (unreadable)" : "")
            .arg(came.id ? QString("#%1").arg(came.id) : QString("nobody"))
            .arg(came.late ? " late" : "")
            .arg(doubted.isEmpty() ? QString() : " doubted " + doubted.join(','));
    });
    if (came.id != 0 && !came.late) {
        m_stats->sure++;
        if (came.id != question.owner) {
            violate(QString("%1 was given the answer to %2 as surely its own")
                        .arg(describe(came.id), describe(question.owner)));
            m_answerShownElsewhere.insert(question.owner);
        }
        if (!m_live.count(came.id))
            violate(QString("a sure answer went to #%1, which had ended").arg(came.id));
    }
    // Where the server names nothing (the serial, the digests, the lines of a
    // server naming none), one question is owed at a time, under way or as
    // a mark: each answer is its own question's, never no one's or in doubt.
    const bool namesNothing = question.answer == Answer::Serial || question.answer == Answer::DatabaseMd5 ||
                              question.answer == Answer::FileMd5 ||
                              (question.answer == Answer::CommandLine && !m_settings.namesLines);
    if (namesNothing && came.id != question.owner)
        violate(QString("the answer to %1, whose kind names nothing, went to %2")
                    .arg(describe(question.owner), came.id ? describe(came.id) : QString("no request")));
    if (came.late) {
        m_stats->late++;
        if (m_live.count(came.id))
            violate(QString("a late answer went to %1, which is under way").arg(describe(came.id)));
        // The bridge hands it to that request's page as its late answer.
        if (came.id != question.owner)
            violate(QString("the answer to %1 went to #%2 as its late answer")
                        .arg(describe(question.owner))
                        .arg(came.id));
    }
    if (came.id == 0 && came.doubted.isEmpty())
        m_stats->nobodys++;
    if (came.id != 0 && !came.doubted.isEmpty())
        violate("an answer is both a request's and in doubt");
    // Once a line's answer named nothing, lines go one at a time: only a
    // line asked before that can be in doubt. (Folders and files stay named
    // by their answers' form: one that names nothing has as owner the only
    // question of its kind owed, and is in doubt among several.)
    const int kind = static_cast<int>(question.answer);
    const qint64 unnamedBefore = question.answer == Answer::CommandLine ? m_firstUnnamed[kind] : kNever;
    if (question.named.isEmpty() && m_firstUnnamed[kind] == kNever)
        m_firstUnnamed[kind] = ++m_order;
    for (const ServerLinkLedger::Owner& owner : came.doubted) {
        m_stats->doubted++;
        if (!m_live.count(owner.id)) {
            violate(QString("#%1 is in doubt but not under way").arg(owner.id));
            continue;
        }
        if (m_live[owner.id].askedAt[kind] > unnamedBefore)
            violate(QString("%1 is in doubt, though it asked after an answer of its kind named nothing")
                        .arg(describe(owner.id)));
        endByBridge(owner.id, "in doubt");
    }
    const bool sure = came.id != 0 && !came.late && m_live.count(came.id);
    if (question.unreadable) {
        if (sure) {
            m_stats->unreadable++;
            endByBridge(came.id, "unreadable answer");
        }
        release();
        return;
    }
    if (!sure) {
        release();
        return;
    }
    const int id = came.id;
    Live& request = m_live[id];
    switch (question.answer) {
    case Answer::FileCreate:
        if (question.err) {
            endByBridge(id, "the server refused the creation");
            break;
        }
        m_ledger.copyHeard();
        request.piecesHeard = 0;
        ask(id, Answer::FileAppend, request.name);
        break;
    case Answer::FileAppend:
        if (question.err) {
            endByBridge(id, "the server refused a piece");
            break;
        }
        m_ledger.copyHeard();
        if (++request.piecesHeard < request.pieces)
            ask(id, Answer::FileAppend, request.name);
        else
            ask(id, Answer::FileMd5, QString());
        break;
    case Answer::FileMd5:
        if (question.err) {
            endByBridge(id, "MD5 Error");
            break;
        }
        if (request.kind == Kind::Install) {
            m_ledger.copyHeard();
            installStep(id, InstallStep::Unpacking);
            break;
        }
        m_stats->copied++;
        endByBridge(id, "complete");
        break;
    case Answer::CommandLine:
        if (request.kind == Kind::Install) {
            installStepAnswered(id, question.err);
            break;
        }
        endByBridge(id, "answered");
        break;
    default: endByBridge(id, "answered"); break;
    }
    release();
}

void Run::installStepAnswered(int id, int err)
{
    const InstallStep step = m_ledger.find(id)->chain.step;
    if (err) {
        endByBridge(id, "an installation step failed");
        return;
    }
    switch (step) {
    case InstallStep::Unpacking:
    case InstallStep::ChangingOwner:
    case InstallStep::Removing:
        m_ledger.copyHeard();
        installStep(id, InstallStep(static_cast<int>(step) + 1));
        return;
    case InstallStep::Restarting:
        m_stats->installed++;
        endByBridge(id, "installed");
        return;
    default: violate(QString("%1 answered at no step").arg(describe(id))); return;
    }
}

void Run::record(const TransferRecord& record)
{
    const int id = m_ledger.transferRecord(record.kind);
    note([&] {
        return QString("record of %1%2 -> #%3").arg(describe(record.owner), record.ended ? " (last)" : "").arg(id);
    });
    if (id != record.owner)
        violate(QString("a record of %1 went to #%2").arg(describe(record.owner)).arg(id));
    if (record.ended && id != 0) {
        m_ledger.end(id);
        endedByLedger(id, "transferred");
        release();
    }
}

void Run::fireBounds()
{
    // As the bridge does, everything due ends before anything held goes.
    const ServerLinkLedger::Expired expired = m_ledger.boundsReached();
    if (expired.isEmpty())
        violate("a bound is due and names nothing to end");
    if (expired.silentCopy) {
        m_stats->silentCopies++;
        m_ledger.end(expired.silentCopy);
        endedByLedger(expired.silentCopy, "silent");
    }
    if (expired.unconfirmedRestart) {
        m_stats->unconfirmedRestarts++;
        m_ledger.end(expired.unconfirmedRestart);
        endedByLedger(expired.unconfirmedRestart, "restart not confirmed");
    }
    for (const ServerLinkLedger::Dropped& dropped : expired.dropped) {
        const QString code = dropped.cause.value("code").toString();
        (code == "renewing" ? m_stats->renewalBound : m_stats->holdBound)++;
        if (!m_ledger.end(dropped.id))
            violate(QString("the bounds drop #%1, which the ledger does not have").arg(dropped.id));
        endedByLedger(dropped.id, "not sent: " + code);
    }
    for (const ServerLinkLedger::Dropped& unanswered : expired.unanswered) {
        m_stats->unanswered++;
        if (m_answerShownElsewhere.count(unanswered.id))
            violate(QString("%1 ends with no answer while its answer was given to another as sure")
                        .arg(describe(unanswered.id)));
        const auto found = m_live.find(unanswered.id);
        if (found != m_live.end()) {
            const bool line = found->second.kind == Kind::Command || found->second.kind == Kind::Line;
            const int bound = line ? m_settings.bounds.commandLineMs : m_settings.bounds.answerMs;
            if (!found->second.sent || m_now - found->second.sentAt < bound)
                violate(QString("%1 ends with no answer before its bound").arg(describe(unanswered.id)));
        }
        m_ledger.end(unanswered.id);
        endedByLedger(unanswered.id, "no answer");
    }
    release();
}

// The held ones that may go now go, each asking as it goes.
void Run::release()
{
    int id;
    while (m_ledger.takeReleasable(&id)) {
        if (!m_live.count(id) || m_live[id].sent) {
            violate(QString("#%1 released, but it was not held").arg(id));
            return;
        }
        m_stats->released++;
        note([&] { return "release " + describe(id); });
        start(id);
    }
    const int copy = m_ledger.copyId();
    if (const ServerLinkLedger::Request* installation = m_ledger.find(copy);
        installation && !installation->chain.waitingLine.isEmpty() && m_ledger.mayAsk(copy, Answer::CommandLine))
        installStep(copy, installation->chain.step);
    renewIfWanted();
    m_ledger.heldBehindAnother();
}

bool Run::anySent() const
{
    return std::any_of(m_live.begin(), m_live.end(), [](const auto& live) { return live.second.sent; });
}

// As the bridge does: the old link goes, with every answer it still owed,
// and a new one is made with the same server.
void Run::renewIfWanted()
{
    if (!m_ledger.wantsRenewal())
        return;
    if (anySent())
        violate("the link is made anew while a request is under way");
    m_stats->renewals++;
    m_ledger.renewing();
    for (std::deque<Question>& queue : m_queues)
        queue.clear();
    std::fill(std::begin(m_firstUnnamed), std::end(m_firstUnnamed), kNever);
    m_renewalAt = m_now + m_random.between(10, 1500);
    m_renewalFails = m_random.chance(10);
    note([&] { return QString("the link is made anew, %1 at %2").arg(m_renewalFails ? "failing" : "ready").arg(m_renewalAt); });
}

void Run::renewalDone()
{
    m_renewalAt = kNever;
    if (m_renewalFails) {
        m_stats->renewalsFailed++;
        loseLink("the new link cannot be made");
        return;
    }
    note([] { return QString("the new link is ready"); });
    m_ledger.renewed();
    release();
}

// The bridge ends a request before its answer came: a copy whose file went,
// a chain the client refused to go on with.
void Run::stop()
{
    std::vector<int> ids;
    for (const auto& live : m_live) {
        if (live.second.kind != Kind::Upload && live.second.kind != Kind::Download)
            ids.push_back(live.first);
    }
    if (ids.empty())
        return;
    m_stats->stopped++;
    endByBridge(ids[m_random.below(static_cast<int>(ids.size()))], "stopped");
    release();
}

void Run::loseLink(const char* why)
{
    m_stats->linkLosses++;
    m_renewalAt = kNever;
    note([&] { return QString("link lost: %1").arg(why); });
    const QList<ServerLinkLedger::Request> lost = m_ledger.linkLost();
    std::set<int> ids;
    for (const ServerLinkLedger::Request& request : lost) {
        ids.insert(request.id);
        const auto found = m_live.find(request.id);
        if (found == m_live.end()) {
            violate(QString("the lost link ends #%1, which was not under way").arg(request.id));
            continue;
        }
        if ((request.state == State::Held) == found->second.sent)
            violate(QString("the lost link finds %1 %2").arg(describe(request.id),
                                                               request.state == State::Held ? "held" : "sent"));
    }
    for (const auto& live : m_live) {
        if (!ids.count(live.first))
            violate(QString("the lost link leaves %1 out").arg(describe(live.first)));
    }
    for (const int id : ids)
        endedByLedger(id, "link lost");
    // Nothing the server owed on the old link comes on the new one, and the
    // new link has yet to show what its answers name.
    for (std::deque<Question>& queue : m_queues)
        queue.clear();
    std::fill(std::begin(m_firstUnnamed), std::end(m_firstUnnamed), kNever);
    m_records.clear();
    // The new link may be to another server, which names its lines or not.
    if (m_random.chance(30)) {
        m_settings.namesLines = !m_settings.namesLines;
        note([&] { return QString("the new server names %1").arg(m_settings.namesLines ? "its lines" : "no line"); });
    }
}

void Run::endByBridge(int id, const QString& why)
{
    note([&] { return QString("end %1: %2").arg(describe(id), why); });
    if (!m_ledger.end(id))
        violate(QString("the bridge ends %1, which the ledger no longer has").arg(describe(id)));
    m_live.erase(id);
    if (!m_ended.insert(id).second)
        violate(QString("#%1 ends twice").arg(id));
}

void Run::endedByLedger(int id, const QString& why)
{
    note([&] { return QString("ended %1: %2").arg(describe(id), why); });
    if (!m_live.count(id))
        violate(QString("the ledger ends #%1, which was not under way").arg(id));
    if (m_ledger.isLive(id))
        violate(QString("the ledger says it ended %1 but keeps it").arg(describe(id)));
    m_live.erase(id);
    if (!m_ended.insert(id).second)
        violate(QString("#%1 ends twice").arg(id));
}

// The ledger and the bridge agree on what is under way, and how.
void Run::checkLedger()
{
    int held = 0;
    for (const auto& live : m_live) {
        const ServerLinkLedger::Request* request = m_ledger.find(live.first);
        if (!request) {
            violate(QString("the ledger dropped %1 without a word").arg(describe(live.first)));
            continue;
        }
        if ((request->state == State::Sent) != live.second.sent)
            violate(QString("%1 is %2 in the ledger").arg(describe(live.first),
                                                          request->state == State::Sent ? "sent" : "held"));
        held += live.second.sent ? 0 : 1;
    }
    if (m_ledger.heldCount() != held)
        violate(QString("the ledger holds %1 requests, the bridge %2").arg(m_ledger.heldCount()).arg(held));
    // What holds a request is under way, or the link being made anew.
    if (held > 0 && !anySent() && !m_ledger.isRenewing())
        violate(QString("%1 requests stay held while nothing is under way and the link is not made anew").arg(held));
    if (m_ledger.isRenewing() != (m_renewalAt != kNever))
        violate("the ledger and the bridge disagree on whether the link is being made anew");
}

quint64 environmentNumber(const char* name, quint64 fallback)
{
    bool ok = false;
    const quint64 value = qEnvironmentVariable(name).toULongLong(&ok);
    return ok ? value : fallback;
}

} // namespace

class ServerLinkLedgerRandomTest : public QObject {
    Q_OBJECT

private slots:
    void answersReachOnlyTheirOwnRequests()
    {
        Stats stats;
        const bool oneSeed = qEnvironmentVariableIsSet("SERVERLINKLEDGER_SEED");
        const quint64 first = environmentNumber("SERVERLINKLEDGER_SEED", 1);
        const quint64 runs = oneSeed ? 1 : environmentNumber("SERVERLINKLEDGER_RUNS", 3000);
        quint64 failedSeed = 0;
        int failed = 0;
        for (quint64 seed = first; seed < first + runs; ++seed) {
            Run run(seed, oneSeed, &stats);
            run.go();
            if (oneSeed)
                printRun(seed, run);
            if (run.violations.isEmpty())
                continue;
            if (failed++ == 0)
                failedSeed = seed;
        }
        qInfo("%llu runs: %d taken, %d held, %d released, %d sure answers, %d late, %d doubted, %d no one's, "
              "%d unreadable, %d stopped, %d not sent, %d links made anew (%d failed, %d not ready in time), "
              "%d at the hold bound, %d unanswered, %d silent copies, %d unconfirmed restarts, %d links lost, "
              "%d copied, %d installed, %d names resolved",
              runs, stats.taken, stats.held, stats.released, stats.sure, stats.late, stats.doubted, stats.nobodys,
              stats.unreadable, stats.stopped, stats.notSent, stats.renewals, stats.renewalsFailed,
              stats.renewalBound, stats.holdBound, stats.unanswered, stats.silentCopies, stats.unconfirmedRestarts,
              stats.linkLosses, stats.copied, stats.installed, stats.collapsed);
        if (failed) {
            // The first failing run again, with its events.
            if (!oneSeed) {
                Stats again;
                Run run(failedSeed, true, &again);
                run.go();
                printRun(failedSeed, run);
            }
            QFAIL(qPrintable(QString("%1 of %2 runs failed; the first is seed %3 "
                                     "(SERVERLINKLEDGER_SEED=%3 runs it alone)")
                                 .arg(failed)
                                 .arg(runs)
                                 .arg(failedSeed)));
        }
        // The runs reach every path the rule has, or they prove little.
        if (runs >= 1000) {
            for (const int reached : {stats.held, stats.released, stats.sure, stats.late, stats.doubted,
                                      stats.nobodys, stats.unreadable, stats.stopped, stats.renewals,
                                      stats.renewalsFailed, stats.renewalBound, stats.collapsed,
                                      stats.holdBound, stats.unanswered, stats.silentCopies,
                                      stats.unconfirmedRestarts, stats.linkLosses, stats.copied, stats.installed})
                QVERIFY(reached > 0);
        }
    }

private:
    static void printRun(quint64 seed, const Run& run)
    {
        QString text = QString("seed %1:\n").arg(seed);
        for (const QString& line : run.log)
            text += "  " + line + "\n";
        for (const QString& violation : run.violations)
            text += "  ! " + violation + "\n";
        qWarning().noquote() << text;
    }
};

QTEST_GUILESS_MAIN(ServerLinkLedgerRandomTest)
#include "serverlinkledger_random_test.moc"
