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
// that identity, so the page never guesses from order whose it is. The
// record is the whole request: its callback, what sends it once it is no
// longer held, the server's answers it awaits and, for a copy or an
// installation, its place in the chain. An answer goes to the oldest
// question of its kind still owed; a request that ends before its answer
// comes leaves a mark in its place, which uses that answer up when it comes,
// so that it is never taken for a later request's. Each event is one
// method, which says what the page is to be told; the ledger itself never
// calls the client or the page. It alone decides when a held request, a
// copy, or a request sent and still unanswered has waited too long.
class ServerLinkLedger {
public:
    // Operations that may not be under way together (see clashes()).
    enum class Operation { Upload, Download, Copy, DatabaseMd5, FileDelete };
    // What a request is, in the word the page knows it by (kindName()).
    enum class Kind { Upload, Download, Copy, Install, DatabaseMd5, Serial, FileDelete, FolderDelete, FolderCreate,
                      Command };
    enum class State { Held, Sent };
    enum class InstallStep { None, Copying, Unpacking, ChangingOwner, Removing, Restarting };
    // The server's answers that come back in the order their questions
    // went, one question at a time each: the text answers of the page's
    // requests, the three answers of a copy's chain and the answers to
    // command lines (which may name their line).
    enum class Answer { FolderCreate, FolderDelete, FileDelete, DatabaseMd5, Serial, FileCreate, FileAppend, FileMd5,
                        CommandLine };
    enum class CommandLineOwner { Execute, Console, Guardian, Gateway, Unpack, ChangeOwner, Remove, Restart };
    struct CommandLine {
        CommandLineOwner owner;
        std::string line;
        // The request it belongs to (the page's line or an installation's
        // step), 0 for a line no page waits for.
        int id = 0;
        // That request had ended: its mark took the answer.
        bool ended = false;
        // The answer names no line and may be a later line's: a line
        // before this one took an answer that may not have been its own.
        // The request ends with it, never as answered.
        bool doubtful = false;
    };
    // An answer that came after its request ended without it: whose it was
    // and where that request wanted its answer.
    struct Late {
        int id = 0;
        Kind kind = Kind::Serial;
        QString callback;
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
    // How long a text request waits for its answer, and a page's command
    // line (which may rightly run for minutes) for its.
    void setAnswerBounds(int answerMs, int commandLineMs);

    // ---- requests ----
    // A copy's (or installation's) place in its chain.
    struct Chain {
        QString host;
        QString server;
        // The host file's length, known once the server created its file.
        qint64 length = 0;
        // Append answers heard: the next piece's offset is this many pieces.
        int pieces = 0;
        // The bytes the server's append answers said it wrote.
        qint64 confirmed = 0;
        InstallStep step = InstallStep::None;
        QString installPath;
        QString completionCallback;
    };
    struct Request {
        int id = 0;
        Kind kind = Kind::Serial;
        State state = State::Sent;
        // What names it to a person in the words of one held behind it.
        QString file;
        qint64 since = 0;
        // While held: the request it was last said to wait for.
        int holder = 0;
        // Where its records and answers go.
        QString callback;
        // Sends it (given its identity) once nothing it may not run beside
        // is under way, and gives why nothing went out, or an empty cause.
        std::function<QJsonObject(int)> start;
        Chain chain;
    };
    struct Taken {
        int id = 0;
        bool held = false;
        // Why it is held: {code: "waiting", running: <kind>, file: <file>}.
        QJsonObject cause;
    };
    // A new request: held while something under way clashes with it, else
    // counted as sent.
    Taken take(Kind kind, const QString& file = QString(), const QString& callback = QString());
    // It is over, whichever way; false when it was not under way. An answer
    // it still awaits is owed: a mark takes its place.
    bool end(int id);
    bool isLive(int id) const { return m_requests.contains(id); }
    const Request* find(int id) const;
    Request* find(int id);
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
    // `ended`: its last record; the transfer is then over. `callback`: where
    // the record goes.
    int transferRecord(Kind kind, bool ended, QString* callback = nullptr);

    // ---- answers ----
    // The server was asked a question for request `id`; its answer is owed.
    void asked(int id, Answer answer);
    // The answer that came belongs to the oldest question of its kind still
    // owed: the request that asked it, or 0 when that one has ended (its
    // mark is used up, and `late` says whose it was) or nothing was owed (an
    // answer of a link that is gone, or a stray one).
    int answerCame(Answer answer, Late* late = nullptr);
    // The answer a text request of `kind` awaits.
    static Answer answerOf(Kind kind);
    // A text request's answer came: the request it ends, 0 when none waits;
    // `callback`: where the answer goes; `late`: the ended request it
    // belonged to, when its mark took it.
    int answered(Kind kind, QString* callback = nullptr, Late* late = nullptr);
    // Questions of request `id` still owed an answer.
    int awaiting(int id) const;
    // Answers owed to requests that have ended.
    int marks() const;

    // ---- the copy and the installation ----
    // The copy or installation under way, 0 when none is.
    int copyId() const;
    bool copyRunning() const { return copyId() != 0; }
    // The copy's chain heard from the server.
    void copyHeard();
    // The step of the installation under way, None when none is.
    InstallStep installStep() const;
    void copyEnded();

    // ---- command lines ----
    // A command line went out: its answer is owed like any other question,
    // and keeps the line's text, which an answer may name.
    void commandLineSent(CommandLineOwner owner, const std::string& line, int id = 0);
    // The page's lines wait while an installation waits for its restart's
    // answer: a server whose answers name no line may never answer it, and
    // then the next answer would be taken for the restart's. Once the
    // installation is over, the restart's mark takes that answer.
    bool commandLineMustWait() const { return installStep() == InstallStep::Restarting; }
    // The page's request `id` is held with its line: it was never sent.
    void holdCommandLine(CommandLineOwner owner, const std::string& line, int id = 0);
    // The lines that waited, to be sent now; none wait any more.
    QList<CommandLine> releaseCommandLines();
    // Whose line an answer is: one that names its line belongs to the
    // oldest owed line of that text, one that names none to the oldest of
    // all, as the server answers in turn; a line whose request has ended
    // still takes its answer (`owed->ended`). False when nothing waits for
    // it. `callback`: where the line's request wants its answer. `late`:
    // the page's ended line the answer is surely its own (it names it).
    bool commandLineAnswered(const std::string& line, CommandLine* owed, QString* callback = nullptr,
                             Late* late = nullptr);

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
        // Sent requests that waited their bound for an answer, now over
        // ({code: "answer-bound", seconds}); their questions stay as marks.
        QList<Dropped> unanswered;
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
    // nothing sent on the link is answered (no mark is kept either) and
    // nothing held goes.
    QList<Request> linkLost();

private:
    static QJsonObject waitingFor(const Request& running);
    // How long a sent request of `kind` waits for its answer; -1 for one
    // that has no such bound of its own.
    int answerBound(Kind kind) const;
    // Sent, with a bound of its own and a question still owed an answer.
    bool waitsForItsAnswer(const Request& request) const;
    qint64 heldQuiet(const Request& held, Operation running) const;
    void dropHeldBehind(Operation running, Kind runningKind, int boundMs, QList<Dropped>* dropped);
    void forget(int id);
    struct Question {
        Answer answer;
        int id;
        // Its request has ended: the answer is used up when it comes.
        bool mark;
        // A command line's text and who sent it.
        std::string line;
        CommandLineOwner owner = CommandLineOwner::Console;
        // Once a mark: whose it was, so that a late answer can still reach
        // that request's own line.
        Kind kind = Kind::Serial;
        QString callback;
        // A command line behind one whose mark (or that was itself in
        // doubt) took an answer that named no line.
        bool doubtful = false;
    };

    Clock m_clock;
    int m_holdBoundMs = 60000;
    int m_copyBoundMs = 60000;
    int m_answerBoundMs = 60000;
    int m_commandLineBoundMs = 600000;
    QMap<int, Request> m_requests;
    int m_nextId = 1;
    // Every question owed an answer, oldest first.
    QList<Question> m_questions;
    // The page's lines held behind an installation's restart, never sent.
    QList<CommandLine> m_heldCommandLines;
    // When the server last sent news of each operation: a request the page
    // sends is none.
    qint64 m_lastNews[5] = {};
};

#endif
