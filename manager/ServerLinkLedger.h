#ifndef SERVERLINKLEDGER_H
#define SERVERLINKLEDGER_H

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

// What the bridge has under way on the server link. Every request the bridge
// takes (a transfer, a text request, a copy, an installation, a command
// line, whether a page waits for it or not) gets an identity of its own
// here, unique for the ledger's life, and a state: held behind something it
// may not run beside, sent, or gone (it is then no longer kept). Every
// record, answer and end that reaches the page names that identity, so the
// page never guesses from order whose it is. The record is the whole
// request: its callback, what sends it once it is no longer held, the
// server's answers it awaits and, for a copy or an installation, its place
// in the chain. Each event is one method, which says what the page is to be
// told; the ledger itself never calls the client or the page. It alone
// decides when a request waits, and for how long: every bound is kept here.
//
// The server's requests carry no number, so an answer can be its request's
// only if no other question owed could have had it. Each question goes out
// in a stream: the answers of one kind that name the same thing (a folder,
// a file, a line), in the server's form of the name, or of one kind
// altogether where the server's answers name nothing. A stream carries one
// question at a time: a request that would ask in a stream where a question
// is owed, or that another request under way will still ask in, is held
// until that one is answered or has ended. An answer then has at most one
// owner. A request that ends before its answer comes leaves a mark in its
// place, which uses that answer up when it comes; until then the stream is
// out of step, and what would ask in it is held until the mark has had its
// answer or the hold bound ends it unsent. Whether a server names its
// command lines is learnt on each link: none until an answer shows it, and
// none again from the first answer that names nothing. A new link starts
// every stream afresh.
class ServerLinkLedger {
public:
    // Operations that may not be under way together (see clashes()).
    enum class Operation { Upload, Download, Copy, DatabaseMd5, FileDelete };
    // What a request is, in the word the page knows it by (kindName()).
    // Line: a command line of a tool that no page waits for (the console,
    // the guardian, the gateway).
    enum class Kind { Upload, Download, Copy, Install, DatabaseMd5, Serial, FileDelete, FolderDelete, FolderCreate,
                      Command, Line };
    enum class State { Held, Sent };
    enum class InstallStep { None, Copying, Unpacking, ChangingOwner, Removing, Restarting };
    // The server's answers that come back in the order their questions
    // went: the text answers of the page's requests, the three answers of a
    // copy's chain and the answers to command lines.
    enum class Answer { FolderCreate, FolderDelete, FileDelete, DatabaseMd5, Serial, FileCreate, FileAppend, FileMd5,
                        CommandLine };
    static const int kAnswerKinds = 9;

    // How long each wait lasts, in milliseconds.
    struct Bounds {
        // A held request while what holds it has sent no news.
        int holdMs = 60000;
        // A copy or installation for the server's next answer.
        int copyMs = 60000;
        // A text request (folders, files, database MD5, serial) for its
        // answer.
        int answerMs = 60000;
        // A command line, which may rightly run for minutes.
        int commandLineMs = 600000;
        // An installation for the answer to its restart, which takes the
        // server's runtime down: a server may never answer it.
        int restartMs = 5000;
    };
    // The bounds of every ledger made without bounds of its own; tests
    // shorten them.
    static Bounds& sharedBounds();

    static const char* kindName(Kind kind);
    // Whether `a` and `b` may not be under way together, whichever came
    // first. The one place that says so.
    static bool clashes(Operation a, Operation b);
    // The operation a request of `kind` is, if it may hold or be held.
    static bool operationOf(Kind kind, Operation* operation);
    // The answer a text request of `kind` awaits.
    static Answer answerOf(Kind kind);

    // Milliseconds of a steady clock; tests give their own.
    using Clock = std::function<qint64()>;
    ServerLinkLedger();
    // `bounds` must outlive the ledger; null for the shared ones.
    explicit ServerLinkLedger(Clock clock, const Bounds* bounds = nullptr);

    // ---- requests ----
    // A question a request asks: the answer it awaits and what that answer
    // names (a folder, a file, a line; empty for answers that name nothing).
    struct Ask {
        Answer answer;
        QString name;
    };
    // A folder's or file's name as servers write it in their answers: no
    // "." segments, no doubled "/", no "/" at the end ("plans/", "./plans"
    // and "a//plans" are "plans", "plans" and "a/plans"). Names that differ
    // only so are one stream, so that a server's answer naming either is
    // the question's. A line is its own name.
    static QString serverForm(Answer answer, const QString& name);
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
        // An installation's line that waits to be asked while another
        // line's answer is owed in its stream.
        QString waitingLine;
    };
    struct Request {
        int id = 0;
        Kind kind = Kind::Serial;
        State state = State::Sent;
        // What names it to a person in the words of one held behind it.
        QString file;
        qint64 since = 0;
        // While held: why, as it was last said.
        QJsonObject heldCause;
        // Where its records and answers go; empty for a line no page
        // waits for.
        QString callback;
        // The questions it will ask the server, known before it goes, each
        // named once here: it is held while a stream of any of them carries
        // a question, and holds back every other request that would ask in
        // one of them for as long as it is under way.
        QList<Ask> asks;
        // How many of `asks` it has asked: the next one of a kind is the
        // first not yet asked, or the last of that kind again (the pieces of
        // a copy).
        int asked = 0;
        // Sends it (given its identity) once nothing it may not run beside
        // is under way, and gives why nothing went out, or an empty cause.
        std::function<QJsonObject(int)> start;
        Chain chain;
    };
    struct Taken {
        int id = 0;
        bool held = false;
        // Why it is held: {code: "waiting", running: <kind>, file: <file>}
        // behind a request under way that it may not run beside, the same
        // with answer: true behind one whose answer could not be told from
        // its own, {code: "out-of-step", what: <kind>} behind an ended
        // request whose answer may still come.
        QJsonObject cause;
    };
    // A new request: held while something under way clashes with it or a
    // stream it asks in is out of step, else counted as sent.
    Taken take(Kind kind, const QString& file = QString(), const QString& callback = QString(),
               const QList<Ask>& asks = {});
    // It is over, whichever way; false when it was not under way. Every
    // way a request ends comes here: an answer it still awaits is owed, and
    // a mark takes its place.
    bool end(int id);
    bool isLive(int id) const { return m_requests.contains(id); }
    const Request* find(int id) const;
    Request* find(int id);
    int heldCount() const;
    // The held request that may now go, oldest first, now counted as sent;
    // false when there is none.
    bool takeReleasable(int* id);
    // The held requests whose cause has changed since it was last said (what
    // held them went, and another one holds them now), each with its new
    // cause; each change is given once.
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

    // ---- questions and answers ----
    // The server was asked request `id`'s next question awaiting `answer`
    // (one of its asks, which names it); its answer is owed.
    void asked(int id, Answer answer);
    // A request the answer may have been.
    struct Owner {
        int id = 0;
        Kind kind = Kind::Serial;
        // Where that request wants its answers.
        QString callback;
    };
    // Whose an answer is.
    struct Came {
        // The request it answers; 0 when it is no request's for sure: none
        // was owed (an answer of a link that is gone, one naming what no
        // request asked), or it could be any of `doubted`.
        int id = 0;
        Kind kind = Kind::Serial;
        QString callback;
        // Its request had ended without it: its mark took it.
        bool late = false;
        // Requests under way any of which it may have answered: a server
        // that named what its answers answered, and so had several such
        // questions owed together, answered one of them naming nothing.
        // Their questions are now owed as marks; each must end with that
        // doubt, never as answered.
        QList<Owner> doubted;
    };
    // An answer of kind `answer` came, naming `name` (empty when it names
    // nothing); it is used up here.
    Came answerCame(Answer answer, const QString& name = QString());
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
    // Whether request `id` may ask its next question awaiting `answer` now:
    // no other request's question is owed in its stream. A request that
    // went asks in streams no other request under way asks in, but a server
    // that stops naming what its answers answer makes several streams one.
    bool mayAsk(int id, Answer answer) const;
    // The step of the installation under way, None when none is.
    InstallStep installStep() const;

    // ---- bounds ----
    struct Dropped {
        int id;
        Kind kind;
        // Held: {code: "hold-bound", what: <kind waited for>, seconds} or
        // {code: "out-of-step", what: <kind>, seconds}; sent:
        // {code: "answer-bound", seconds}.
        QJsonObject cause;
    };
    struct Expired {
        // The copy or installation that heard nothing for the copy's bound,
        // now over, and why ({code: "silent", seconds}); 0 when none.
        int silentCopy = 0;
        Kind silentKind = Kind::Copy;
        QJsonObject silentCause;
        // The installation whose restart had no answer within its bound,
        // now over; its restart line stays owed as a mark. 0 when none.
        int unconfirmedRestart = 0;
        QJsonObject restartCause;
        // Where that installation's end goes.
        QString restartCallback;
        // Held requests whose wait is over, now over.
        QList<Dropped> dropped;
        // Sent requests that waited their bound for an answer, now over;
        // their questions stay as marks.
        QList<Dropped> unanswered;
    };
    // What the bounds end now. A copy that falls silent, or a request whose
    // answer does not come, shows that the server does not answer: what is
    // held behind it is dropped with it, never sent after it.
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
    // Whether the server names what the answers of a kind answer: by their
    // form (folders, files), never (digests, the serial), or as each link
    // shows (command lines).
    enum class Naming { Unknown, Named, Nameless };
    struct Question {
        Answer answer;
        int id;
        // What its answer names, in the server's form.
        QString name;
        // Its request, and where that one wanted its answer: a late answer
        // still reaches it once it has ended.
        Kind kind;
        QString callback;
        qint64 askedAt;
        // Its request has ended: the answer is used up when it comes.
        bool mark = false;
        qint64 markedAt = 0;
        // Owed by one of several requests, which one is not known: its
        // answer is used up and reaches none of them.
        bool orphan = false;
    };
    // Why a request is held, and since when its wait counts towards the
    // hold bound (-1: it has none of its own, as what holds it has one).
    struct Hold {
        QJsonObject cause;
        qint64 quietSince = -1;
    };
    static QJsonObject waitingFor(const Request& running);
    // The answers the client takes for a transfer's own while it runs,
    // whatever they name.
    static QList<Answer> takenDuring(Kind kind);
    // The ask of request `request` that its next question awaiting `answer`
    // is: -1 when it has none.
    static int nextAsk(const Request& request, Answer answer);
    // The question owed in `answer`'s stream named `name` that is not
    // request `id`'s, or null.
    const Question* owedBeside(int id, Answer answer, const QString& name) const;
    // How long a sent request of `kind` waits for its answer; -1 for one
    // that has no such bound of its own.
    int answerBound(Kind kind) const;
    // Sent, with a bound of its own and a question still owed an answer.
    bool waitsForItsAnswer(const Request& request) const;
    bool restarting(const Request& request) const;
    // Whether an answer of kind `answer` naming `name` (in the server's
    // form) and one of `other` naming `otherName` may not be told apart on
    // this link.
    bool sameStream(Answer answer, const QString& name, Answer other, const QString& otherName) const;
    // Why `request` must stay held; an empty cause when it may go.
    Hold holdOf(const Request& request) const;
    void dropHeldBehind(Operation running, Kind runningKind, int boundMs, QList<Dropped>* dropped);
    void resetNaming();

    Clock m_clock;
    const Bounds* m_bounds;
    QMap<int, Request> m_requests;
    int m_nextId = 1;
    // Every question owed an answer, oldest first.
    QList<Question> m_questions;
    Naming m_naming[kAnswerKinds];
    // When the server last sent news of each operation: a request the page
    // sends is none.
    qint64 m_lastNews[5] = {};
};

#endif
