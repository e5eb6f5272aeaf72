#include "ServerLinkLedger.h"

#include <QElapsedTimer>
#include <QStringList>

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

ServerLinkLedger::Bounds& ServerLinkLedger::sharedBounds()
{
    static Bounds bounds;
    return bounds;
}

ServerLinkLedger::ServerLinkLedger() : ServerLinkLedger(steadyClock()) {}

ServerLinkLedger::ServerLinkLedger(Clock clock, const Bounds* bounds)
    : m_clock(std::move(clock)), m_bounds(bounds ? bounds : &sharedBounds())
{
}

int ServerLinkLedger::answerBound(Kind kind) const
{
    switch (kind) {
    case Kind::DatabaseMd5:
    case Kind::Serial:
    case Kind::FileDelete:
    case Kind::FolderDelete:
    case Kind::FolderCreate: return m_bounds->answerMs;
    case Kind::Command:
    case Kind::Line: return m_bounds->commandLineMs;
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
    case Kind::Line: return "line";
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

ServerLinkLedger::Answer ServerLinkLedger::answerOf(Kind kind)
{
    switch (kind) {
    case Kind::FolderCreate: return Answer::FolderCreate;
    case Kind::FolderDelete: return Answer::FolderDelete;
    case Kind::FileDelete: return Answer::FileDelete;
    case Kind::DatabaseMd5: return Answer::DatabaseMd5;
    case Kind::Command:
    case Kind::Line: return Answer::CommandLine;
    default: return Answer::Serial;
    }
}

// ---- requests ----

ServerLinkLedger::Taken ServerLinkLedger::take(Kind kind, const QString& file, const QString& callback,
                                               const QList<Ask>& asks)
{
    Taken taken;
    taken.id = m_nextId++;
    Request request;
    request.id = taken.id;
    request.kind = kind;
    request.file = file;
    request.callback = callback;
    request.asks = asks;
    request.since = m_clock();
    const QJsonObject cause = holdOf(request).cause;
    if (!cause.isEmpty()) {
        request.state = State::Held;
        request.heldCause = cause;
        taken.held = true;
        taken.cause = cause;
    }
    m_requests.insert(taken.id, request);
    return taken;
}

bool ServerLinkLedger::end(int id)
{
    const auto found = m_requests.find(id);
    if (found == m_requests.end())
        return false;
    const qint64 now = m_clock();
    if (found->state == State::Sent)
        m_lastSentEnd = now;
    m_streams.ended(id, now);
    m_requests.erase(found);
    return true;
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
        if (request.state != State::Held || !holdOf(request).cause.isEmpty())
            continue;
        request.state = State::Sent;
        request.heldCause = QJsonObject();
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
        if (request.state != State::Held)
            continue;
        const QJsonObject cause = holdOf(request).cause;
        if (cause.isEmpty() || cause == request.heldCause)
            continue;
        request.heldCause = cause;
        changed << Taken{request.id, true, cause};
    }
    return changed;
}

QJsonObject ServerLinkLedger::waitingFor(const Request& running)
{
    return QJsonObject{{"code", "waiting"}, {"running", kindName(running.kind)}, {"file", running.file}};
}

QList<ServerLinkLedger::Answer> ServerLinkLedger::takenDuring(Kind kind)
{
    switch (kind) {
    case Kind::Upload: return {Answer::FileDelete, Answer::DatabaseMd5, Answer::FileAppend, Answer::FileMd5};
    case Kind::Download: return {Answer::DatabaseMd5};
    default: return {};
    }
}

bool ServerLinkLedger::anySent() const
{
    return std::any_of(m_requests.cbegin(), m_requests.cend(),
                       [](const Request& request) { return request.state == State::Sent; });
}

// A held request waits at least the hold bound, and past that as long as
// what it waits for gives news within the bound (a transfer's records, the
// copy's answers): its quiet starts at the later of the two. One held behind
// a question owed waits as long as that one, which has a bound of its own.
// One held out of step waits as long as anything else is under way, each
// with an end of its own: then the link is made anew for it. Only while
// nothing is, it waits the bound from the later of its take, the mark and
// the end of the last request that was under way. While the link is made
// anew, everything held waits for it, the bound from when that began.
//
// Behind what runs beside it no more than its clashes allow; then behind
// every question owed in a stream it asks in (a mark leaves that stream out
// of step), and behind every request under way that will still ask in one.
ServerLinkLedger::Hold ServerLinkLedger::holdOf(const Request& request) const
{
    Hold hold;
    if (m_renewing) {
        hold.cause = QJsonObject{{"code", "renewing"}};
        if (!request.renewalFor.isEmpty())
            hold.cause.insert("what", request.renewalFor);
        hold.quietSince = std::max(request.since, m_renewalSince);
        return hold;
    }
    Operation operation;
    if (operationOf(request.kind, &operation)) {
        if (const Request* running = clashingWith(operation)) {
            Operation runningOperation;
            operationOf(running->kind, &runningOperation);
            hold.cause = waitingFor(*running);
            hold.quietSince = std::max(request.since, m_lastNews[static_cast<int>(runningOperation)]);
            return hold;
        }
    }
    auto outOfStep = [&](const AnswerStreams::Question& mark) {
        hold.cause = QJsonObject{{"code", "out-of-step"}, {"what", kindName(mark.kind)}};
        hold.quietSince = anySent() ? -1 : std::max({request.since, mark.markedAt, m_lastSentEnd});
        return hold;
    };
    // A transfer would take an answer still owed to an ended request for
    // its own: it waits for that answer as any request of its stream does.
    // (Those owed to requests under way clash with it.)
    for (const Answer taken : takenDuring(request.kind)) {
        if (const AnswerStreams::Question* mark = m_streams.markOf(taken))
            return outOfStep(*mark);
    }
    for (const Ask& ask : request.asks) {
        const QString name = AnswerStreams::serverForm(ask.answer, ask.name);
        if (const AnswerStreams::Question* question = m_streams.owedBeside(request.id, ask.answer, name)) {
            if (question->mark)
                return outOfStep(*question);
            if (const Request* running = find(question->id)) {
                hold.cause = waitingFor(*running);
                hold.cause.insert("answer", true);
                return hold;
            }
        }
        for (const Request& other : m_requests) {
            if (other.id == request.id || other.state != State::Sent)
                continue;
            for (const Ask& otherAsk : other.asks) {
                if (m_streams.sameStream(ask.answer, name, otherAsk.answer,
                                         AnswerStreams::serverForm(otherAsk.answer, otherAsk.name))) {
                    hold.cause = waitingFor(other);
                    hold.cause.insert("answer", true);
                    return hold;
                }
            }
        }
    }
    return hold;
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

int ServerLinkLedger::transferRecord(Kind kind, QString* callback)
{
    for (const Request& request : m_requests) {
        if (request.state != State::Sent || request.kind != kind)
            continue;
        if (callback)
            *callback = request.callback;
        m_lastNews[static_cast<int>(kind == Kind::Download ? Operation::Download : Operation::Upload)] = m_clock();
        return request.id;
    }
    return 0;
}

// ---- questions and answers ----

int ServerLinkLedger::nextAsk(const Request& request, Answer answer)
{
    int ask = -1;
    for (int i = 0; i < request.asks.size(); ++i) {
        if (request.asks[i].answer != answer)
            continue;
        ask = i;
        if (i >= request.asked)
            break;
    }
    return ask;
}

bool ServerLinkLedger::mayAsk(int id, Answer answer) const
{
    const Request* request = find(id);
    if (!request)
        return false;
    const int ask = nextAsk(*request, answer);
    return ask < 0 ||
           !m_streams.owedBeside(id, answer, AnswerStreams::serverForm(answer, request->asks[ask].name));
}

void ServerLinkLedger::asked(int id, Answer answer)
{
    Request* request = find(id);
    if (!request)
        return;
    const int ask = nextAsk(*request, answer);
    if (ask < 0)
        return;
    request->asked = std::max(request->asked, ask + 1);
    m_streams.asked(id, request->kind, request->callback, answer, request->asks[ask].name, m_clock());
}

bool ServerLinkLedger::restarting(const Request& request) const
{
    return request.kind == Kind::Install && request.chain.step == InstallStep::Restarting;
}

ServerLinkLedger::Came ServerLinkLedger::answerCame(Answer answer, const QString& name)
{
    const Came came = m_streams.answerCame(answer, name, m_clock());
    Operation operation;
    if (came.id != 0 && !came.late && operationOf(came.kind, &operation))
        m_lastNews[static_cast<int>(operation)] = m_clock();
    return came;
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

// ---- bounds ----

bool ServerLinkLedger::waitsForItsAnswer(const Request& request) const
{
    return request.state == State::Sent && answerBound(request.kind) >= 0 && awaiting(request.id) > 0;
}

// The held requests that `running` (a request of `runningKind`, which ends
// without its answer after `boundMs`) held go with it, never sent after it.
void ServerLinkLedger::dropHeldBehind(Operation running, Kind runningKind, int boundMs,
                                      QList<Dropped>* dropped) const
{
    for (const Request& request : m_requests) {
        Operation operation;
        if (request.state != State::Held || !operationOf(request.kind, &operation) || !clashes(operation, running))
            continue;
        if (std::any_of(dropped->cbegin(), dropped->cend(), [&](const Dropped& d) { return d.id == request.id; }))
            continue;
        dropped->append(Dropped{request.id, request.kind,
                                QJsonObject{{"code", "hold-bound"},
                                            {"what", kindName(runningKind)},
                                            {"seconds", seconds(boundMs)}}});
    }
}

ServerLinkLedger::Expired ServerLinkLedger::boundsReached() const
{
    Expired expired;
    const qint64 now = m_clock();
    if (const Request* copy = find(copyId())) {
        const qint64 quiet = std::max(copy->since, m_lastNews[static_cast<int>(Operation::Copy)]);
        if (restarting(*copy)) {
            // Ends at its restart's bound; its restart line stays owed.
            for (const AnswerStreams::Question& question : m_streams.questions()) {
                if (question.id == copy->id && !question.mark && now - question.askedAt >= m_bounds->restartMs) {
                    expired.unconfirmedRestart = copy->id;
                    expired.restartCallback = copy->chain.completionCallback;
                    expired.restartCause = QJsonObject{{"code", "silent"}, {"seconds", seconds(m_bounds->restartMs)}};
                }
            }
        } else if (now - quiet >= m_bounds->copyMs) {
            expired.silentCopy = copy->id;
            expired.silentKind = copy->kind;
            expired.silentCause = QJsonObject{{"code", "silent"}, {"seconds", seconds(m_bounds->copyMs)}};
            // A line that waited all that time for another's answer.
            if (!copy->chain.waitingLine.isEmpty()) {
                if (const AnswerStreams::Question* owed = m_streams.owedBeside(
                        copy->id, Answer::CommandLine,
                        AnswerStreams::serverForm(Answer::CommandLine, copy->chain.waitingLine)))
                    expired.silentCause = QJsonObject{{"code", "out-of-step"},
                                                      {"what", kindName(owed->kind)},
                                                      {"seconds", seconds(m_bounds->copyMs)}};
            }
            // Everything it held goes with it, whatever its own wait.
            dropHeldBehind(Operation::Copy, copy->kind, m_bounds->copyMs, &expired.dropped);
        }
    }
    // A request whose answer does not come shows, as a silent copy does,
    // that the server does not answer it: what it held goes with it, never
    // sent while its answer may still come and be taken by the client for
    // that one's.
    for (const Request& request : m_requests) {
        const int bound = answerBound(request.kind);
        if (!waitsForItsAnswer(request) || now - request.since < bound)
            continue;
        expired.unanswered.append(
            Dropped{request.id, request.kind, QJsonObject{{"code", "answer-bound"}, {"seconds", seconds(bound)}}});
    }
    for (const Dropped& ended : std::as_const(expired.unanswered)) {
        Operation endedOperation;
        if (operationOf(ended.kind, &endedOperation))
            dropHeldBehind(endedOperation, ended.kind, answerBound(ended.kind), &expired.dropped);
    }
    for (const Request& held : m_requests) {
        if (held.state != State::Held ||
            std::any_of(expired.dropped.cbegin(), expired.dropped.cend(), [&](const Dropped& d) { return d.id == held.id; }))
            continue;
        // One that nothing holds any more goes at the next release.
        const Hold hold = holdOf(held);
        const QJsonObject& cause = hold.cause;
        if (cause.isEmpty() || hold.quietSince < 0 || now - hold.quietSince < m_bounds->holdMs)
            continue;
        const QString code = cause.value("code").toString();
        QJsonObject why{{"code", code == QLatin1String("waiting") ? "hold-bound" : code},
                        {"seconds", seconds(m_bounds->holdMs)}};
        const QJsonValue what = code == QLatin1String("waiting") ? cause.value("running") : cause.value("what");
        if (!what.isUndefined())
            why.insert("what", what);
        expired.dropped.append(Dropped{held.id, held.kind, why});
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
    if (const Request* copy = find(copyId())) {
        if (restarting(*copy)) {
            for (const AnswerStreams::Question& question : m_streams.questions()) {
                if (question.id == copy->id && !question.mark)
                    consider(question.askedAt + m_bounds->restartMs);
            }
        } else {
            consider(std::max(copy->since, m_lastNews[static_cast<int>(Operation::Copy)]) + m_bounds->copyMs);
        }
    }
    for (const Request& request : m_requests) {
        if (waitsForItsAnswer(request))
            consider(request.since + answerBound(request.kind));
        if (request.state != State::Held)
            continue;
        const Hold hold = holdOf(request);
        if (!hold.cause.isEmpty() && hold.quietSince >= 0)
            consider(hold.quietSince + m_bounds->holdMs);
    }
    return next;
}

// ---- making the link anew ----

bool ServerLinkLedger::wantsRenewal() const
{
    if (m_renewing || anySent())
        return false;
    return std::any_of(m_requests.cbegin(), m_requests.cend(), [this](const Request& request) {
        return request.state == State::Held &&
               holdOf(request).cause.value("code").toString() == QLatin1String("out-of-step");
    });
}

void ServerLinkLedger::renewing()
{
    for (Request& request : m_requests) {
        if (request.state != State::Held)
            continue;
        const QJsonObject cause = holdOf(request).cause;
        if (cause.value("code").toString() == QLatin1String("out-of-step"))
            request.renewalFor = cause.value("what").toString();
    }
    m_renewing = true;
    m_renewalSince = m_clock();
    m_streams.reset();
}

void ServerLinkLedger::renewed()
{
    m_renewing = false;
    for (Request& request : m_requests)
        request.renewalFor.clear();
}

// ---- the link is gone ----

QList<ServerLinkLedger::Request> ServerLinkLedger::linkLost()
{
    QList<Request> lost = m_requests.values();
    m_requests.clear();
    m_streams.reset();
    m_renewing = false;
    return lost;
}
