#include "ServerLinkLedger.h"

#include <QElapsedTimer>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

ServerLinkLedger::Clock steadyClock()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->elapsed(); };
}

double seconds(int milliseconds)
{
    return milliseconds / 1000.0;
}

} // namespace

ServerLinkLedger::ServerLinkLedger() : ServerLinkLedger(steadyClock()) {}

ServerLinkLedger::ServerLinkLedger(Clock clock) : m_clock(std::move(clock)) {}

void ServerLinkLedger::setBounds(int holdMs, int copyMs)
{
    m_holdBoundMs = holdMs;
    m_copyBoundMs = copyMs;
}

void ServerLinkLedger::setAnswerBounds(int answerMs, int commandLineMs)
{
    m_answerBoundMs = answerMs;
    m_commandLineBoundMs = commandLineMs;
}

int ServerLinkLedger::answerBound(Kind kind) const
{
    switch (kind) {
    case Kind::DatabaseMd5:
    case Kind::Serial:
    case Kind::FileDelete:
    case Kind::FolderDelete:
    case Kind::FolderCreate: return m_answerBoundMs;
    case Kind::Command: return m_commandLineBoundMs;
    default: return -1;
    }
}

const char* ServerLinkLedger::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Upload: return "upload";
    case Kind::Download: return "download";
    case Kind::Copy: return "copy";
    case Kind::Install: return "install";
    case Kind::DatabaseMd5: return "md5";
    case Kind::Serial: return "serial";
    case Kind::FileDelete: return "file-delete";
    case Kind::FolderDelete: return "folder-delete";
    case Kind::FolderCreate: return "folder-create";
    case Kind::Command: return "command";
    }
    return "";
}

// While a transfer runs, the client takes the answers of the commands it
// uses itself for its own: a download the database MD5, an upload also file
// deletions and the appends and file MD5s of a copy or installation. And it
// runs one transfer of each direction at a time: a second one of the same
// direction would be refused while the page waits for its records. A
// download and an upload take only their own, and run side by side. The
// copy chain keeps one copy's state: a second one would mix with it.
bool ServerLinkLedger::clashes(Operation a, Operation b)
{
    static const std::pair<Operation, Operation> pairs[] = {
        {Operation::Upload, Operation::Upload},
        {Operation::Download, Operation::Download},
        {Operation::Copy, Operation::Copy},
        {Operation::Upload, Operation::Copy},
        {Operation::Upload, Operation::FileDelete},
        {Operation::Upload, Operation::DatabaseMd5},
        {Operation::Download, Operation::DatabaseMd5},
    };
    for (const auto& pair : pairs) {
        if ((pair.first == a && pair.second == b) || (pair.first == b && pair.second == a))
            return true;
    }
    return false;
}

bool ServerLinkLedger::operationOf(Kind kind, Operation* operation)
{
    switch (kind) {
    case Kind::Upload: *operation = Operation::Upload; return true;
    case Kind::Download: *operation = Operation::Download; return true;
    case Kind::Copy:
    case Kind::Install: *operation = Operation::Copy; return true;
    case Kind::DatabaseMd5: *operation = Operation::DatabaseMd5; return true;
    case Kind::FileDelete: *operation = Operation::FileDelete; return true;
    default: return false;
    }
}

// ---- requests ----

ServerLinkLedger::Taken ServerLinkLedger::take(Kind kind, const QString& file, const QString& callback)
{
    Taken taken;
    taken.id = m_nextId++;
    Request request;
    request.id = taken.id;
    request.kind = kind;
    request.file = file;
    request.callback = callback;
    request.since = m_clock();
    Operation operation;
    const Request* running = operationOf(kind, &operation) ? clashingWith(operation) : nullptr;
    if (running) {
        request.state = State::Held;
        request.holder = running->id;
        taken.held = true;
        taken.cause = waitingFor(*running);
    }
    m_requests.insert(taken.id, request);
    return taken;
}

bool ServerLinkLedger::end(int id)
{
    if (!m_requests.contains(id))
        return false;
    forget(id);
    return true;
}

// The server answers every question it was asked, ended or not: the answers
// still owed stay in the line as marks.
void ServerLinkLedger::forget(int id)
{
    const Request* request = find(id);
    for (Question& question : m_questions) {
        if (question.id != id || question.mark)
            continue;
        question.mark = true;
        if (request) {
            question.kind = request->kind;
            question.callback = request->callback;
        }
    }
    m_requests.remove(id);
}

const ServerLinkLedger::Request* ServerLinkLedger::find(int id) const
{
    const auto found = m_requests.constFind(id);
    return found == m_requests.constEnd() ? nullptr : &found.value();
}

ServerLinkLedger::Request* ServerLinkLedger::find(int id)
{
    const auto found = m_requests.find(id);
    return found == m_requests.end() ? nullptr : &found.value();
}

int ServerLinkLedger::heldCount() const
{
    return static_cast<int>(std::count_if(m_requests.cbegin(), m_requests.cend(),
                                          [](const Request& request) { return request.state == State::Held; }));
}

bool ServerLinkLedger::takeReleasable(int* id)
{
    for (Request& request : m_requests) {
        Operation operation;
        if (request.state != State::Held || !operationOf(request.kind, &operation) || clashingWith(operation))
            continue;
        request.state = State::Sent;
        request.since = m_clock();
        *id = request.id;
        return true;
    }
    return false;
}

QList<ServerLinkLedger::Taken> ServerLinkLedger::heldBehindAnother()
{
    QList<Taken> changed;
    for (Request& request : m_requests) {
        Operation operation;
        if (request.state != State::Held || !operationOf(request.kind, &operation))
            continue;
        const Request* running = clashingWith(operation);
        if (!running || running->id == request.holder)
            continue;
        request.holder = running->id;
        Taken taken;
        taken.id = request.id;
        taken.held = true;
        taken.cause = waitingFor(*running);
        changed << taken;
    }
    return changed;
}

QJsonObject ServerLinkLedger::waitingFor(const Request& running)
{
    return QJsonObject{{"code", "waiting"}, {"running", kindName(running.kind)}, {"file", running.file}};
}

// ---- what runs ----

bool ServerLinkLedger::isRunning(Operation operation) const
{
    for (const Request& request : m_requests) {
        Operation other;
        if (request.state == State::Sent && operationOf(request.kind, &other) && other == operation)
            return true;
    }
    return false;
}

const ServerLinkLedger::Request* ServerLinkLedger::clashingWith(Operation operation) const
{
    for (const Request& request : m_requests) {
        Operation other;
        if (request.state == State::Sent && operationOf(request.kind, &other) && clashes(operation, other))
            return &request;
    }
    return nullptr;
}

// ---- configuration transfers ----

int ServerLinkLedger::transferRecord(Kind kind, bool ended, QString* callback)
{
    for (const Request& request : m_requests) {
        if (request.state != State::Sent || request.kind != kind)
            continue;
        const int id = request.id;
        if (callback)
            *callback = request.callback;
        m_lastNews[static_cast<int>(kind == Kind::Download ? Operation::Download : Operation::Upload)] = m_clock();
        if (ended)
            forget(id);
        return id;
    }
    return 0;
}

// ---- answers ----

void ServerLinkLedger::asked(int id, Answer answer)
{
    if (m_requests.contains(id))
        m_questions.append(Question{answer, id, false, {}, {}, {}, {}, false});
}

int ServerLinkLedger::answerCame(Answer answer, Late* late)
{
    for (int i = 0; i < m_questions.size(); ++i) {
        if (m_questions[i].answer != answer)
            continue;
        const Question question = m_questions.takeAt(i);
        if (!question.mark)
            return question.id;
        if (late)
            *late = Late{question.id, question.kind, question.callback};
        return 0;
    }
    return 0;
}

ServerLinkLedger::Answer ServerLinkLedger::answerOf(Kind kind)
{
    switch (kind) {
    case Kind::FolderCreate: return Answer::FolderCreate;
    case Kind::FolderDelete: return Answer::FolderDelete;
    case Kind::FileDelete: return Answer::FileDelete;
    case Kind::DatabaseMd5: return Answer::DatabaseMd5;
    default: return Answer::Serial;
    }
}

int ServerLinkLedger::answered(Kind kind, QString* callback, Late* late)
{
    const int id = answerCame(answerOf(kind), late);
    const Request* request = find(id);
    if (!request)
        return 0;
    if (callback)
        *callback = request->callback;
    Operation operation;
    if (operationOf(kind, &operation))
        m_lastNews[static_cast<int>(operation)] = m_clock();
    forget(id);
    return id;
}

int ServerLinkLedger::awaiting(int id) const
{
    return static_cast<int>(std::count_if(m_questions.cbegin(), m_questions.cend(), [id](const Question& question) {
        return question.id == id && !question.mark;
    }));
}

int ServerLinkLedger::marks() const
{
    return static_cast<int>(std::count_if(m_questions.cbegin(), m_questions.cend(),
                                          [](const Question& question) { return question.mark; }));
}

// ---- the copy and the installation ----

int ServerLinkLedger::copyId() const
{
    for (const Request& request : m_requests) {
        if (request.state == State::Sent && (request.kind == Kind::Copy || request.kind == Kind::Install))
            return request.id;
    }
    return 0;
}

void ServerLinkLedger::copyHeard()
{
    m_lastNews[static_cast<int>(Operation::Copy)] = m_clock();
}

ServerLinkLedger::InstallStep ServerLinkLedger::installStep() const
{
    const Request* copy = find(copyId());
    return copy ? copy->chain.step : InstallStep::None;
}

void ServerLinkLedger::copyEnded()
{
    if (const int id = copyId())
        forget(id);
}

// ---- command lines ----

void ServerLinkLedger::commandLineSent(CommandLineOwner owner, const std::string& line, int id)
{
    m_questions.append(Question{Answer::CommandLine, id, false, line, owner, {}, {}, false});
}

void ServerLinkLedger::holdCommandLine(CommandLineOwner owner, const std::string& line, int id)
{
    m_heldCommandLines.append(CommandLine{owner, line, id});
    if (Request* request = find(id))
        request->state = State::Held;
}

// A released line waits its bound from now: it had not gone before.
QList<ServerLinkLedger::CommandLine> ServerLinkLedger::releaseCommandLines()
{
    for (const CommandLine& line : m_heldCommandLines) {
        if (Request* request = find(line.id)) {
            request->state = State::Sent;
            request->since = m_clock();
        }
    }
    return std::exchange(m_heldCommandLines, {});
}

// A line no page waits for (id 0) is never a mark, yet takes its answer in
// turn like the others. An answer that names no line and that a mark takes
// may have been the next line's, if the marked line is one the server never
// answers (a restart that took the runtime down, say): from then on no
// answer in turn is surely its line's, and a line that gets one ends with
// that doubt, never as answered with another line's answer.
bool ServerLinkLedger::commandLineAnswered(const std::string& line, CommandLine* owed, QString* callback,
                                           Late* late)
{
    int index = -1;
    for (int i = 0; i < m_questions.size() && index < 0; ++i) {
        const Question& question = m_questions[i];
        if (question.answer == Answer::CommandLine && (line.empty() || question.line == line))
            index = i;
    }
    if (index < 0)
        return false;
    const Question question = m_questions.takeAt(index);
    const bool inTurn = line.empty();
    *owed = CommandLine{question.owner, question.line, question.id, question.mark, inTurn && question.doubtful};
    if (inTurn && (question.mark || question.doubtful)) {
        for (Question& behind : m_questions) {
            if (behind.answer == Answer::CommandLine && !behind.mark && behind.id != 0)
                behind.doubtful = true;
        }
    }
    if (question.mark) {
        if (callback)
            *callback = question.callback;
        // Taken in turn, the answer of a server that names no line may be a
        // later line's, when a line before it was never answered.
        if (late && !line.empty() && question.kind == Kind::Command && question.id != 0)
            *late = Late{question.id, question.kind, question.callback};
        return true;
    }
    // The page's line ends with its answer (or its doubt); an installation
    // goes on, unless in doubt.
    const Request* request = find(question.id);
    if (request && callback)
        *callback = request->callback;
    if (request && request->kind == Kind::Command)
        forget(question.id);
    return true;
}

// ---- bounds ----

// A held request waits at least the bound itself, and past that as long as
// what it waits for gives news within the bound (a transfer's records, the
// copy's answers): its quiet starts at the later of the two.
qint64 ServerLinkLedger::heldQuiet(const Request& held, Operation running) const
{
    return std::max(held.since, m_lastNews[static_cast<int>(running)]);
}

bool ServerLinkLedger::waitsForItsAnswer(const Request& request) const
{
    return request.state == State::Sent && answerBound(request.kind) >= 0 && awaiting(request.id) > 0;
}

// The held requests that `running` (a request of `runningKind`, which ends
// without its answer after `boundMs`) held go with it, never sent after it.
void ServerLinkLedger::dropHeldBehind(Operation running, Kind runningKind, int boundMs, QList<Dropped>* dropped)
{
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        Operation operation;
        if (it->state == State::Held && operationOf(it->kind, &operation) && clashes(operation, running)) {
            dropped->append(Dropped{it->id, it->kind,
                                    QJsonObject{{"code", "hold-bound"},
                                                {"what", kindName(runningKind)},
                                                {"seconds", seconds(boundMs)}}});
            it = m_requests.erase(it);
            continue;
        }
        ++it;
    }
}

ServerLinkLedger::Expired ServerLinkLedger::boundsReached()
{
    Expired expired;
    const qint64 now = m_clock();
    if (const Request* copy = find(copyId())) {
        const qint64 quiet = std::max(copy->since, m_lastNews[static_cast<int>(Operation::Copy)]);
        if (now - quiet >= m_copyBoundMs) {
            expired.silentCopy = copy->id;
            expired.silentKind = copy->kind;
            expired.silentCause = QJsonObject{{"code", "silent"}, {"seconds", seconds(m_copyBoundMs)}};
            // Everything it held goes with it, whatever its own wait.
            dropHeldBehind(Operation::Copy, copy->kind, m_copyBoundMs, &expired.dropped);
            forget(expired.silentCopy);
        }
    }
    // A request whose answer does not come shows, as a silent copy does,
    // that the server does not answer it: what it held goes with it, never
    // sent while its answer may still come and be taken by the client for
    // that one's.
    QList<int> unanswered;
    for (const Request& request : m_requests) {
        const int bound = answerBound(request.kind);
        if (waitsForItsAnswer(request) && now - request.since >= bound) {
            expired.unanswered.append(Dropped{request.id, request.kind,
                                              QJsonObject{{"code", "answer-bound"}, {"seconds", seconds(bound)}}});
            unanswered << request.id;
        }
    }
    for (const Dropped& ended : std::as_const(expired.unanswered)) {
        Operation endedOperation;
        if (operationOf(ended.kind, &endedOperation))
            dropHeldBehind(endedOperation, ended.kind, answerBound(ended.kind), &expired.dropped);
    }
    for (const int id : unanswered)
        forget(id);
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        Operation operation;
        const Request* running = nullptr;
        Operation runningOperation;
        if (it->state == State::Held && operationOf(it->kind, &operation))
            running = clashingWith(operation);
        if (running && operationOf(running->kind, &runningOperation) &&
            now - heldQuiet(*it, runningOperation) >= m_holdBoundMs) {
            expired.dropped.append(Dropped{it->id, it->kind,
                                           QJsonObject{{"code", "hold-bound"},
                                                       {"what", kindName(running->kind)},
                                                       {"seconds", seconds(m_holdBoundMs)}}});
            it = m_requests.erase(it);
            continue;
        }
        ++it;
    }
    return expired;
}

qint64 ServerLinkLedger::untilNextBound() const
{
    qint64 next = -1;
    const qint64 now = m_clock();
    auto consider = [&](qint64 due) {
        const qint64 wait = std::max<qint64>(due - now, 0);
        if (next < 0 || wait < next)
            next = wait;
    };
    if (const Request* copy = find(copyId()))
        consider(std::max(copy->since, m_lastNews[static_cast<int>(Operation::Copy)]) + m_copyBoundMs);
    for (const Request& request : m_requests) {
        if (waitsForItsAnswer(request))
            consider(request.since + answerBound(request.kind));
    }
    for (const Request& held : m_requests) {
        Operation operation;
        Operation runningOperation;
        if (held.state != State::Held || !operationOf(held.kind, &operation))
            continue;
        // One that nothing holds any more goes at the next release.
        const Request* running = clashingWith(operation);
        if (running && operationOf(running->kind, &runningOperation))
            consider(heldQuiet(held, runningOperation) + m_holdBoundMs);
    }
    return next;
}

// ---- the link is gone ----

QList<ServerLinkLedger::Request> ServerLinkLedger::linkLost()
{
    QList<Request> lost = m_requests.values();
    m_requests.clear();
    m_questions.clear();
    m_heldCommandLines.clear();
    return lost;
}
