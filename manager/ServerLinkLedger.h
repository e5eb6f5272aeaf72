#ifndef SERVERLINKLEDGER_H
#define SERVERLINKLEDGER_H

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <string>

// What the bridge has under way on the server link. Every request the bridge
// takes (a transfer, a text request, a copy, an installation) gets an
// identity of its own here, unique for the ledger's life, and a state: held
// behind something it may not run beside, sent, or gone (it is then no
// longer kept). Every record, answer and end that reaches the page names
// that identity, so the page never guesses from order whose it is. Each
// event is one method, which says what the page is to be told; the ledger
// itself never calls the client or the page. It alone decides when a held
// request or a copy has waited too long.
class ServerLinkLedger {
public:
    // Operations that may not be under way together (see clashes()).
    enum class Operation { Upload, Download, Copy, DatabaseMd5, FileDelete };
    // What a request is, in the word the page knows it by (kindName()).
    enum class Kind { Upload, Download, Copy, Install, DatabaseMd5, Serial, FileDelete, FolderDelete, FolderCreate,
                      Command };
    enum class State { Held, Sent };
    enum class InstallStep { None, Copying, Unpacking, ChangingOwner, Removing, Restarting };
    enum class CommandLineOwner { Execute, Console, Guardian, Gateway, Unpack, ChangeOwner, Remove, Restart };
    struct CommandLine {
        CommandLineOwner owner;
        std::string line;
        // The page's request it answers, 0 for a line no page waits for.
        int id = 0;
    };

    static const char* kindName(Kind kind);
    // Whether `a` and `b` may not be under way together, whichever came
    // first. The one place that says so.
    static bool clashes(Operation a, Operation b);
    // The operation a request of `kind` is, if it may hold or be held.
    static bool operationOf(Kind kind, Operation* operation);

    // Milliseconds of a steady clock; tests give their own.
    using Clock = std::function<qint64()>;
    ServerLinkLedger();
    explicit ServerLinkLedger(Clock clock);

    // How long a held request waits while what holds it has sent no news,
    // and how long a copy waits for the server's next answer.
    void setBounds(int holdMs, int copyMs);

    // ---- requests ----
    struct Request {
        int id = 0;
        Kind kind = Kind::Serial;
        State state = State::Sent;
        // What names it to a person in the words of one held behind it.
        QString file;
        qint64 since = 0;
        // While held: the request it was last said to wait for.
        int holder = 0;
    };
    struct Taken {
        int id = 0;
        bool held = false;
        // Why it is held: {code: "waiting", running: <kind>, file: <file>}.
        QJsonObject cause;
    };
    // A new request: held while something under way clashes with it, else
    // counted as sent.
    Taken take(Kind kind, const QString& file = QString());
    // It is over, whichever way; false when it was not under way.
    bool end(int id);
    bool isLive(int id) const { return m_requests.contains(id); }
    const Request* find(int id) const;
    int heldCount() const;
    // The held request that nothing under way clashes with any more, oldest
    // first, now counted as sent; false when there is none.
    bool takeReleasable(int* id);
    // The held requests that now wait for another request than the one they
    // were last said to wait for (what held them went, and another one that
    // clashes with them went before them), each with its new cause; each
    // change is given once.
    QList<Taken> heldBehindAnother();

    // ---- what runs ----
    bool isRunning(Operation operation) const;
    // The request under way that `operation` may not run beside, if any.
    const Request* clashingWith(Operation operation) const;

    // ---- configuration transfers ----
    // A record of a transfer of `kind` (Upload or Download) came from the
    // server: the transfer under way it belongs to (the client runs one of a
    // direction at a time), or 0 when none is (the page must not see it).
    // `ended`: its last record; the transfer is then over.
    int transferRecord(Kind kind, bool ended);

    // ---- text answers ----
    // The oldest sent request of `kind` takes the answer that came; 0 when
    // none waits (the answer of a request of a link that is gone).
    int answered(Kind kind);
    int owed(Kind kind) const;

    // ---- the copy and the installation ----
    // The copy or installation under way, 0 when none is.
    int copyId() const;
    bool copyRunning() const { return copyId() != 0; }
    // The copy's chain heard from the server.
    void copyHeard();
    void setInstallStep(InstallStep step) { m_installStep = step; }
    InstallStep installStep() const { return m_installStep; }
    void copyEnded();

    // ---- command lines ----
    void commandLineSent(CommandLineOwner owner, const std::string& line, int id = 0);
    // The page's lines wait while an installation waits for its restart's
    // answer: a server whose answers name no line may never answer it, and
    // then the next answer would be taken for the restart's.
    bool commandLineMustWait() const { return m_installStep == InstallStep::Restarting; }
    void holdCommandLine(CommandLineOwner owner, const std::string& line, int id = 0);
    // The lines that waited, to be sent now; none wait any more.
    QList<CommandLine> releaseCommandLines();
    // Whose line an answer is: one that names its line belongs to the
    // oldest owed line of that text, one that names none to the oldest of
    // all, as the server answers in turn. False when nothing waits for it.
    bool commandLineAnswered(const std::string& line, CommandLine* owed);
    // The restart's wait is over: its answer is owed no more.
    void forgetRestartLines();

    // ---- bounds ----
    struct Dropped {
        int id;
        Kind kind;
        // {code: "hold-bound", what: <kind waited for>, seconds}.
        QJsonObject cause;
    };
    struct Expired {
        // The copy or installation that heard nothing for the copy's bound,
        // now over, and why ({code: "silent", seconds}); 0 when none.
        int silentCopy = 0;
        Kind silentKind = Kind::Copy;
        QJsonObject silentCause;
        // Held requests whose wait is over, taken from the held ones.
        QList<Dropped> dropped;
    };
    // What the bounds end now. A copy that falls silent shows that the
    // server does not answer: what is held behind it is dropped with it,
    // never sent after it, however the two bounds fall.
    Expired boundsReached();
    // Milliseconds until boundsReached() has something to end, -1 when
    // nothing waits on a bound.
    qint64 untilNextBound() const;

    // ---- the link is gone ----
    // Every request under way or held, oldest first; none is kept any more,
    // nothing sent on the link is answered and nothing held goes.
    QList<Request> linkLost();

private:
    static QJsonObject waitingFor(const Request& running);
    qint64 heldQuiet(const Request& held, Operation running) const;

    Clock m_clock;
    int m_holdBoundMs = 60000;
    int m_copyBoundMs = 60000;
    QMap<int, Request> m_requests;
    int m_nextId = 1;
    InstallStep m_installStep = InstallStep::None;
    QList<CommandLine> m_commandLinesOwed;
    QList<CommandLine> m_heldCommandLines;
    // When the server last sent news of each operation: a request the page
    // sends is none.
    qint64 m_lastNews[5] = {};
};

#endif
