#ifndef SERVERLINKLEDGER_H
#define SERVERLINKLEDGER_H

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

#include "AnswerStreams.h"
#include "FileStamp.h"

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
// Each question goes out in a stream (AnswerStreams), which carries one
// question at a time: a request that would ask in a stream where a question
// is owed, or that another request under way will still ask in, is held
// until that one is answered or has ended. An answer then has at most one
// owner. A request that ends before its answer comes leaves a mark in its
// place, which uses that answer up when it comes; until then the stream is
// out of step, and what would ask in it is held. Rather than guess, the
// bridge then makes the link anew as soon as nothing else is under way on
// it (renewing()): every stream starts afresh there, and the held requests
// go once the new link is ready (renewed()).
class ServerLinkLedger {
public:
    // Operations that may not be under way together (see clashes()).
    enum class Operation { Upload, Download, Copy, DatabaseMd5, FileDelete };
    // What a request is, in the word the page knows it by (kindName()).
    // Line: a command line of a tool that no page waits for (the console,
    // the guardian, the gateway).
    using Kind = RequestKind;
    enum class State { Held, Sent };
    enum class InstallStep { None, Copying, Unpacking, ChangingOwner, Removing, Restarting };
    using Answer = ServerAnswer;
    static const int kAnswerKinds = AnswerStreams::kAnswerKinds;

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
        // While the link is made anew for it: the kind of the ended request
        // whose owed answer held it.
        QString renewalFor;
        // The local file it sends as it was when it began to send it (a
        // copy's once the server created its file, an upload's as it was
        // digested): a change later is the file's, not the server's.
        FileStamp sentFile;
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
        // request whose answer may still come, {code: "renewing", what:
        // <kind>} (what only for one that the renewal is for) while the
        // link is made anew.
        QJsonObject cause;
    };
    // A new request: held while something under way clashes with it or a
    // stream it asks in is out of step, else counted as sent.
    Taken take(Kind kind, const QString& file = QString(), const QString& callback = QString(),
               const QList<Ask>& asks = {});
    // It is over, whichever way; false when it was not under way. Every
    // way a request ends comes here: an answer it still awaits is owed, and
    // a mark takes its place. The ledger never ends a request itself: it
    // says what is due, and the bridge ends it.
    bool end(int id);
    bool isLive(int id) const { return m_requests.contains(id); }
    // Every request under way or held, oldest first.
    QList<int> ids() const { return m_requests.keys(); }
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
    // `callback`: where the record goes.
    int transferRecord(Kind kind, QString* callback = nullptr);

    // ---- questions and answers ----
    // The server was asked request `id`'s next question awaiting `answer`
    // (one of its asks, which names it); its answer is owed.
    void asked(int id, Answer answer);
    using Owner = AnswerStreams::Owner;
    using Came = AnswerStreams::Came;
    // An answer of kind `answer` came, naming `name` (empty when it names
    // nothing); it is used up here.
    Came answerCame(Answer answer, const QString& name = QString());
    // Questions of request `id` still owed an answer.
    int awaiting(int id) const { return m_streams.awaiting(id); }
    // Answers owed to requests that have ended.
    int marks() const { return m_streams.marks(); }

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
        // and why ({code: "silent", seconds}); 0 when none.
        int silentCopy = 0;
        Kind silentKind = Kind::Copy;
        QJsonObject silentCause;
        // The installation whose restart had no answer within its bound; its
        // restart line stays owed as a mark once it has ended. 0 when none.
        int unconfirmedRestart = 0;
        QJsonObject restartCause;
        // Where that installation's end goes.
        QString restartCallback;
        // Held requests whose wait is over, each once.
        QList<Dropped> dropped;
        // Sent requests that waited their bound for an answer; their
        // questions stay as marks once they have ended.
        QList<Dropped> unanswered;
        bool isEmpty() const
        {
            return !silentCopy && !unconfirmedRestart && dropped.isEmpty() && unanswered.isEmpty();
        }
    };
    // What the bounds end now; every request named must be ended. A copy
    // that falls silent, or a request whose answer does not come, shows
    // that the server does not answer: what is held behind it is dropped
    // with it, never sent after it.
    Expired boundsReached() const;
    // Milliseconds until boundsReached() has something to end, -1 when
    // nothing waits on a bound.
    qint64 untilNextBound() const;

    // ---- making the link anew ----
    // Whether the link should be made anew now: a request is held only
    // because an ended request's answer is still owed in its stream, and
    // nothing else is under way on the link (nor is it being made anew).
    bool wantsRenewal() const;
    // The link is being made anew: nothing owed on the old link will come,
    // every stream starts afresh, and the held requests wait for the new
    // link (each told why through heldBehindAnother()).
    void renewing();
    // The new link is ready: what was held may go.
    void renewed();
    bool isRenewing() const { return m_renewing; }

    // ---- the link is gone ----
    // Every request under way or held, oldest first; none is kept any more,
    // nothing sent on the link is answered (no mark is kept either) and
    // nothing held goes.
    QList<Request> linkLost();

private:
    // Why a request is held, and since when its wait counts towards the
    // hold bound (-1: it has none of its own, as what holds it has one).
    struct Hold {
        QJsonObject cause;
        qint64 quietSince = -1;
    };
    static QJsonObject waitingFor(const Request& running);
    bool anySent() const;
    // The answers the client takes for a transfer's own while it runs,
    // whatever they name.
    static QList<Answer> takenDuring(Kind kind);
    // The ask of request `request` that its next question awaiting `answer`
    // is: -1 when it has none.
    static int nextAsk(const Request& request, Answer answer);
    // How long a sent request of `kind` waits for its answer; -1 for one
    // that has no such bound of its own.
    int answerBound(Kind kind) const;
    // Sent, with a bound of its own and a question still owed an answer.
    bool waitsForItsAnswer(const Request& request) const;
    bool restarting(const Request& request) const;
    // Why `request` must stay held; an empty cause when it may go.
    Hold holdOf(const Request& request) const;
    void dropHeldBehind(Operation running, Kind runningKind, int boundMs, QList<Dropped>* dropped) const;

    Clock m_clock;
    const Bounds* m_bounds;
    QMap<int, Request> m_requests;
    int m_nextId = 1;
    AnswerStreams m_streams;
    // When a request that was sent last ended: one held out of step waits
    // from then, or from its own take or mark if later.
    qint64 m_lastSentEnd = 0;
    bool m_renewing = false;
    qint64 m_renewalSince = 0;
    // When the server last sent news of each operation: a request the page
    // sends is none.
    qint64 m_lastNews[5] = {};
};

#endif
