#ifndef SERVERLINKLEDGER_H
#define SERVERLINKLEDGER_H

#include <QList>
#include <QString>

#include <functional>
#include <string>

// What the bridge has under way on the server link: the transfers of each
// direction, the copy and the installation step it is at, the requests held
// until what they clash with ends, the answers owed by kind and the command
// lines owed by the tool that sent them. Each event is one method, which
// says what the page is to be told; the ledger itself never calls the client
// or the page.
class ServerLinkLedger {
public:
    // Operations that may not be under way together (see clashes()).
    enum class Operation { Upload, Download, Copy, DatabaseMd5, FileDelete };
    // The answers that reach the page by a callback of their own kind.
    enum class AnswerKind { DatabaseMd5, Serial, FileDeletion, FolderDeletion, FolderCreation, CommandLine };
    static const int kAnswerKinds = 6;
    enum class Transfer { Download, Upload };
    enum class InstallStep { None, Copying, Unpacking, ChangingOwner, Removing, Restarting };
    enum class CommandLineOwner { Execute, Console, Guardian, Gateway, Unpack, ChangeOwner, Remove, Restart };
    struct CommandLine {
        CommandLineOwner owner;
        std::string line;
    };

    // The word the page knows each kind by.
    static const char* answerKindName(AnswerKind kind);
    // Whether `a` and `b` may not be under way together, whichever came
    // first. The one place that says so.
    static bool clashes(Operation a, Operation b);

    // Milliseconds of a steady clock; tests give their own.
    using Clock = std::function<qint64()>;
    ServerLinkLedger();
    explicit ServerLinkLedger(Clock clock);

    // ---- what runs ----
    bool isRunning(Operation operation) const;
    // The running operation that `operation` may not run beside, if any.
    bool clashingWith(Operation operation, Operation* running) const;
    // How a person calls a running operation, in the word of one it holds.
    QString runningName(Operation operation) const;

    // ---- configuration transfers ----
    // The client took the request (and will send records to its end).
    void transferSent(Transfer transfer);
    // A record came; false when it belongs to a transfer that already
    // ended here (the page must not see it go on). `ended`: its last.
    bool transferRecord(Transfer transfer, bool ended);
    // The client refused a new one because one of that direction still
    // runs in it: its records go on, and the page is to get them.
    void transferStillRunning(Transfer transfer);

    // ---- the copy and the installation ----
    // `what`: how a person calls it ("The copy of <file>").
    void copyStarted(const QString& what, bool installation);
    // The copy's chain heard from the server or sent its next request.
    void copyHeard();
    void setInstallStep(InstallStep step);
    InstallStep installStep() const { return m_installStep; }
    bool copyRunning() const { return m_copyRunning; }
    void copyEnded();
    // Why another copy may not start now, or an empty text: one at a time,
    // an installation's included, whether it runs or waits to start.
    QString copyNotEnded() const;

    // ---- answers by kind ----
    void owe(AnswerKind kind);
    // False when nothing of that kind is owed: the answer of a request of a
    // link that is gone, which the page no longer waits for.
    bool answered(AnswerKind kind);
    int owed(AnswerKind kind) const { return m_answersOwed[static_cast<int>(kind)]; }

    // ---- command lines ----
    void commandLineSent(CommandLineOwner owner, const std::string& line);
    // The page's lines wait while an installation waits for its restart's
    // answer: a server whose answers name no line may never answer it, and
    // then the next answer would be taken for the restart's.
    bool commandLineMustWait() const { return m_installStep == InstallStep::Restarting; }
    void holdCommandLine(CommandLineOwner owner, const std::string& line);
    // The lines that waited, to be sent now; none wait any more.
    QList<CommandLine> releaseCommandLines();
    // Whose line an answer is: one that names its line belongs to the
    // oldest owed line of that text, one that names none to the oldest of
    // all, as the server answers in turn. False when nothing waits for it.
    bool commandLineAnswered(const std::string& line, CommandLineOwner* owner);
    // The restart's wait is over: its answer is owed no more.
    void forgetRestartLines();

    // ---- held operations ----
    struct Hold {
        bool held = false;
        int id = 0;
        // What the page shows: "Waiting for <what runs> to end...".
        QString word;
    };
    // Holds `operation` while something running clashes with it; `what`
    // names a held copy ("The copy of <file>").
    Hold holdIfClashing(Operation operation, const QString& what = QString());
    // The held operation that nothing running clashes with any more, oldest
    // first, taken from the held ones; false when there is none.
    bool takeReleasable(int* id, Operation* operation);
    int heldCount() const { return m_held.size(); }

    struct Dropped {
        int id;
        Operation operation;
        QString reason;
    };
    // Held operations whose wait is over: what they wait for has had no
    // answer (no news at all) for `boundMs` since they were held. Each is
    // taken from the held ones, with the reason the page is told.
    QList<Dropped> boundReached(int boundMs);
    // Milliseconds until the next held operation may reach the bound, -1
    // when none is held.
    qint64 untilNextBound(int boundMs) const;

    // ---- the link is gone ----
    struct Loss {
        // The held operations, none of which will be sent.
        QList<int> heldDropped;
        // The kinds whose owed answers will never come.
        QList<AnswerKind> kindsDropped;
        // Transfers whose end the page has not been given yet.
        bool downloadEnded = false;
        bool uploadEnded = false;
        // A copy or installation that ran on it.
        bool copyEnded = false;
    };
    // Nothing sent on the link is answered any more, and nothing held goes.
    Loss linkLost();

private:
    struct HeldOperation {
        int id;
        Operation operation;
        QString what;
        qint64 heldAt;
    };
    int& unended(Transfer transfer);
    void heard(Operation operation);
    void heardOf(AnswerKind kind);
    qint64 quietSince(const HeldOperation& held, Operation running) const;
    static Operation operationOf(Transfer transfer);

    Clock m_clock;
    int m_unendedDownloads = 0;
    int m_unendedUploads = 0;
    bool m_copyRunning = false;
    QString m_copyWhat;
    InstallStep m_installStep = InstallStep::None;
    int m_answersOwed[kAnswerKinds] = {};
    QList<CommandLine> m_commandLinesOwed;
    QList<CommandLine> m_heldCommandLines;
    QList<HeldOperation> m_held;
    int m_nextHeldId = 1;
    // When each operation was last sent or heard from.
    qint64 m_lastNews[5] = {};
};

#endif
