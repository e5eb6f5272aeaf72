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

} // namespace

ServerLinkLedger::ServerLinkLedger() : ServerLinkLedger(steadyClock()) {}

ServerLinkLedger::ServerLinkLedger(Clock clock) : m_clock(std::move(clock)) {}

const char* ServerLinkLedger::answerKindName(AnswerKind kind)
{
    switch (kind) {
    case AnswerKind::DatabaseMd5: return "md5";
    case AnswerKind::Serial: return "serial";
    case AnswerKind::FileDeletion: return "file-delete";
    case AnswerKind::FolderDeletion: return "folder-delete";
    case AnswerKind::FolderCreation: return "folder-create";
    case AnswerKind::CommandLine: return "command";
    }
    return "";
}

// While a transfer runs, the client takes the answers of the commands it
// uses itself for its own: a download the database MD5, an upload also file
// deletions and the appends and file MD5s of a copy or installation. And it
// runs one transfer of each direction at a time: a second one of the same
// direction would be refused while the page waits for its records. A
// download and an upload take only their own, and run side by side.
bool ServerLinkLedger::clashes(Operation a, Operation b)
{
    static const std::pair<Operation, Operation> pairs[] = {
        {Operation::Upload, Operation::Upload},
        {Operation::Download, Operation::Download},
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

bool ServerLinkLedger::isRunning(Operation operation) const
{
    switch (operation) {
    case Operation::Upload: return m_unendedUploads > 0;
    case Operation::Download: return m_unendedDownloads > 0;
    case Operation::Copy: return m_copyRunning;
    case Operation::DatabaseMd5: return owed(AnswerKind::DatabaseMd5) > 0;
    case Operation::FileDelete: return owed(AnswerKind::FileDeletion) > 0;
    }
    return false;
}

bool ServerLinkLedger::clashingWith(Operation operation, Operation* running) const
{
    for (const Operation other : {Operation::Upload, Operation::Download, Operation::Copy, Operation::DatabaseMd5,
                                  Operation::FileDelete}) {
        if (clashes(operation, other) && isRunning(other)) {
            *running = other;
            return true;
        }
    }
    return false;
}

QString ServerLinkLedger::runningName(Operation operation) const
{
    switch (operation) {
    case Operation::Upload: return "the upload";
    case Operation::Download: return "the download";
    case Operation::Copy: return m_installStep == InstallStep::None ? "the copy" : "the plugin installation";
    case Operation::DatabaseMd5: return "the database MD5 request";
    case Operation::FileDelete: return "the file deletion";
    }
    return QString();
}

void ServerLinkLedger::heard(Operation operation)
{
    m_lastNews[static_cast<int>(operation)] = m_clock();
}

ServerLinkLedger::Operation ServerLinkLedger::operationOf(Transfer transfer)
{
    return transfer == Transfer::Download ? Operation::Download : Operation::Upload;
}

// ---- configuration transfers ----

int& ServerLinkLedger::unended(Transfer transfer)
{
    return transfer == Transfer::Download ? m_unendedDownloads : m_unendedUploads;
}

void ServerLinkLedger::transferSent(Transfer transfer)
{
    ++unended(transfer);
    heard(operationOf(transfer));
}

bool ServerLinkLedger::transferRecord(Transfer transfer, bool ended)
{
    int& count = unended(transfer);
    if (count == 0)
        return false;
    heard(operationOf(transfer));
    if (ended)
        --count;
    return true;
}

void ServerLinkLedger::transferStillRunning(Transfer transfer)
{
    int& count = unended(transfer);
    count = std::max(count, 1);
    heard(operationOf(transfer));
}

// ---- the copy and the installation ----

void ServerLinkLedger::copyStarted(const QString& what, bool installation)
{
    m_copyRunning = true;
    m_copyWhat = what;
    m_installStep = installation ? InstallStep::Copying : InstallStep::None;
    heard(Operation::Copy);
}

void ServerLinkLedger::copyHeard()
{
    heard(Operation::Copy);
}

void ServerLinkLedger::setInstallStep(InstallStep step)
{
    m_installStep = step;
    heard(Operation::Copy);
}

void ServerLinkLedger::copyEnded()
{
    m_copyRunning = false;
    m_installStep = InstallStep::None;
}

QString ServerLinkLedger::copyNotEnded() const
{
    if (m_copyRunning)
        return m_copyWhat + " has not ended";
    for (const HeldOperation& held : m_held) {
        if (held.operation == Operation::Copy)
            return held.what + " has not ended";
    }
    return QString();
}

// ---- answers by kind ----

// The kinds whose requests are operations that may hold others: their
// requests and answers are news of that operation.
void ServerLinkLedger::heardOf(AnswerKind kind)
{
    if (kind == AnswerKind::DatabaseMd5)
        heard(Operation::DatabaseMd5);
    if (kind == AnswerKind::FileDeletion)
        heard(Operation::FileDelete);
}

void ServerLinkLedger::owe(AnswerKind kind)
{
    ++m_answersOwed[static_cast<int>(kind)];
    heardOf(kind);
}

bool ServerLinkLedger::answered(AnswerKind kind)
{
    int& count = m_answersOwed[static_cast<int>(kind)];
    if (count == 0)
        return false;
    --count;
    heardOf(kind);
    return true;
}

// ---- command lines ----

void ServerLinkLedger::commandLineSent(CommandLineOwner owner, const std::string& line)
{
    m_commandLinesOwed.append(CommandLine{owner, line});
}

void ServerLinkLedger::holdCommandLine(CommandLineOwner owner, const std::string& line)
{
    m_heldCommandLines.append(CommandLine{owner, line});
}

QList<ServerLinkLedger::CommandLine> ServerLinkLedger::releaseCommandLines()
{
    return std::exchange(m_heldCommandLines, {});
}

bool ServerLinkLedger::commandLineAnswered(const std::string& line, CommandLineOwner* owner)
{
    int index = m_commandLinesOwed.isEmpty() ? -1 : 0;
    if (!line.empty()) {
        index = -1;
        for (int i = 0; i < m_commandLinesOwed.size() && index < 0; ++i) {
            if (m_commandLinesOwed[i].line == line)
                index = i;
        }
    }
    if (index < 0)
        return false;
    *owner = m_commandLinesOwed.takeAt(index).owner;
    return true;
}

void ServerLinkLedger::forgetRestartLines()
{
    for (int i = m_commandLinesOwed.size() - 1; i >= 0; --i) {
        if (m_commandLinesOwed[i].owner == CommandLineOwner::Restart)
            m_commandLinesOwed.removeAt(i);
    }
}

// ---- held operations ----

ServerLinkLedger::Hold ServerLinkLedger::holdIfClashing(Operation operation, const QString& what)
{
    Hold hold;
    Operation running;
    if (!clashingWith(operation, &running))
        return hold;
    hold.held = true;
    hold.id = m_nextHeldId++;
    hold.word = "Waiting for " + runningName(running) + " to end...";
    m_held.append(HeldOperation{hold.id, operation, what, m_clock()});
    return hold;
}

bool ServerLinkLedger::takeReleasable(int* id, Operation* operation)
{
    for (int i = 0; i < m_held.size(); ++i) {
        Operation running;
        if (clashingWith(m_held[i].operation, &running))
            continue;
        *id = m_held[i].id;
        *operation = m_held[i].operation;
        m_held.removeAt(i);
        return true;
    }
    return false;
}

// A held operation waits at least the bound itself, and past that as long as
// what it waits for gives news within the bound (a transfer's records, the
// copy's answers): its quiet starts at the later of the two.
qint64 ServerLinkLedger::quietSince(const HeldOperation& held, Operation running) const
{
    return std::max(held.heldAt, m_lastNews[static_cast<int>(running)]);
}

QList<ServerLinkLedger::Dropped> ServerLinkLedger::boundReached(int boundMs)
{
    QList<Dropped> dropped;
    const qint64 now = m_clock();
    for (int i = 0; i < m_held.size();) {
        Operation running;
        const HeldOperation& held = m_held[i];
        if (clashingWith(held.operation, &running) && now - quietSince(held, running) >= boundMs) {
            dropped.append(Dropped{held.id, held.operation,
                                   QString("Not sent: %1 has had no answer for %2 s")
                                       .arg(runningName(running))
                                       .arg(boundMs / 1000.0)});
            m_held.removeAt(i);
            continue;
        }
        ++i;
    }
    return dropped;
}

qint64 ServerLinkLedger::untilNextBound(int boundMs) const
{
    qint64 next = -1;
    const qint64 now = m_clock();
    for (const HeldOperation& held : m_held) {
        Operation running;
        // One that nothing holds any more goes at the next release.
        if (!clashingWith(held.operation, &running))
            continue;
        const qint64 due = quietSince(held, running) + boundMs - now;
        const qint64 wait = std::max<qint64>(due, 0);
        if (next < 0 || wait < next)
            next = wait;
    }
    return next;
}

// ---- the link is gone ----

ServerLinkLedger::Loss ServerLinkLedger::linkLost()
{
    Loss loss;
    for (const HeldOperation& held : m_held)
        loss.heldDropped.append(held.id);
    m_held.clear();
    m_commandLinesOwed.clear();
    m_heldCommandLines.clear();
    for (int i = 0; i < kAnswerKinds; ++i) {
        if (m_answersOwed[i] == 0)
            continue;
        m_answersOwed[i] = 0;
        loss.kindsDropped.append(static_cast<AnswerKind>(i));
    }
    loss.downloadEnded = std::exchange(m_unendedDownloads, 0) > 0;
    loss.uploadEnded = std::exchange(m_unendedUploads, 0) > 0;
    loss.copyEnded = m_copyRunning;
    copyEnded();
    return loss;
}
