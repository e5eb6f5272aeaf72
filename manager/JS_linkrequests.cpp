// The requests of the server link, whichever slot took them: how each
// stands is told to the page, a held one goes once nothing holds it, the
// bounds end what waits too long, an answer reaches the request it is
// surely the answer of, and a lost link ends everything that ran on it.
#include "JS.h"
#include "FileDigest.h"
#include "JS_serverlink_p.h"
#include "JS_filecopy_p.h"

#include <QDebug>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

void setHoldAnswerBound(int milliseconds)
{
    ServerLinkLedger::sharedBounds().holdMs = milliseconds;
}

void setTextAnswerBound(int milliseconds)
{
    ServerLinkLedger::sharedBounds().answerMs = milliseconds;
}

void setCommandLineAnswerBound(int milliseconds)
{
    ServerLinkLedger::sharedBounds().commandLineMs = milliseconds;
}

// The client drops what runs silently when its link goes: every request of
// the link ends here, each on its own, with why. One that was held was
// never sent.
void JS::endRunningWork(const QJsonObject& cause)
{
    // A digest under way is of no use any more, and its result must not
    // act on the next link.
    if (m_digests)
        m_digests->cancelAll();
    ++m_link;
    // Asked before the ledger forgets the copy.
    const int copy = m_ledger.copyId();
    const QJsonObject copyCause = withPartialFile(copy, cause);
    for (const ServerLinkLedger::Request& request : m_ledger.linkLost()) {
        const bool held = request.state == ServerLinkLedger::State::Held;
        notice(request.id, request.kind, held ? "not-sent" : "ended",
               !held && request.id == copy ? copyCause : cause);
    }
    copyEnded();
}

// ---- requests and what holds them ----

// Each notice names the request by its identity and kind:
// zorRequests.notice({id, kind, state, cause}). "taken" and a hold made by
// the slot reach the page while that slot runs, so that the page binds the
// identity to the request it just asked; the others follow the records and
// answers queued before them.
void JS::notice(int id, Kind kind, const char* state, const QJsonObject& cause, bool now)
{
    // No page waits for a tool's line.
    if (kind == Kind::Line) {
        qDebug() << "Command line" << id << state << QJsonDocument(cause).toJson(QJsonDocument::Compact);
        return;
    }
    QJsonObject object{{"id", id}, {"kind", ServerLinkLedger::kindName(kind)}, {"state", state}};
    if (!cause.isEmpty())
        object.insert("cause", cause);
    const QString script = "window.zorRequests && zorRequests.notice(" +
                           jsonForScript(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))) +
                           ")";
    if (now)
        evaluateNow(script);
    else
        queueJavaScript(script);
}

int JS::takeRequest(Kind kind, const QString& file, const QString& callback, std::function<QJsonObject(int)> start,
                    const QList<Ask>& asks)
{
    const ServerLinkLedger::Taken taken = m_ledger.take(kind, file, callback, asks);
    notice(taken.id, kind, "taken", QJsonObject(), true);
    if (taken.held) {
        qDebug() << "Held:" << ServerLinkLedger::kindName(kind) << taken.id;
        m_ledger.find(taken.id)->start = std::move(start);
        notice(taken.id, kind, "held", taken.cause, true);
        armBounds();
        return taken.id;
    }
    const QJsonObject notSent = start(taken.id);
    if (notSent.isEmpty())
        return taken.id;
    m_ledger.end(taken.id);
    notice(taken.id, kind, "not-sent", notSent, true);
    return 0;
}

// Something ended: the held requests that nothing under way clashes with
// any more go, in the order they came. One that goes may hold up those
// after it; one that fails at once lets them go.
void JS::releaseHeldOperations()
{
    if (m_releasing)
        return;
    m_releasing = true;
    int id;
    while (m_ledger.takeReleasable(&id)) {
        const Kind kind = m_ledger.find(id)->kind;
        const std::function<QJsonObject(int)> start = std::exchange(m_ledger.find(id)->start, nullptr);
        QJsonObject notSent = causeCode("not-connected");
        if (zor.client.IsConnected() && start)
            notSent = start(id);
        if (notSent.isEmpty()) {
            notice(id, kind, "sent");
            continue;
        }
        m_ledger.end(id);
        notice(id, kind, "not-sent", notSent);
    }
    askWaitingLine();
    // One that stays held now waits for what went before it: its text
    // follows what holds it now.
    for (const ServerLinkLedger::Taken& held : m_ledger.heldBehindAnother())
        notice(held.id, m_ledger.find(held.id)->kind, "held", held.cause);
    m_releasing = false;
    armBounds();
}

// A request held behind one the server never answers would wait as long as
// the link lives, and so would a copy whose answer was lost, or a request
// whose answer a living server never gives (or gives in a form the client
// drops). The ledger says when the next of them is due.
void JS::armBounds()
{
    const qint64 wait = m_ledger.untilNextBound();
    if (wait < 0) {
        if (m_boundTimer)
            m_boundTimer->stop();
        return;
    }
    if (!m_boundTimer) {
        m_boundTimer = new QTimer(this);
        m_boundTimer->setSingleShot(true);
        connect(m_boundTimer, &QTimer::timeout, this, &JS::boundsReached);
    }
    m_boundTimer->start(static_cast<int>(std::min<qint64>(wait, std::numeric_limits<int>::max())));
}

void JS::boundsReached()
{
    // Asked before the ledger ends a silent copy.
    const QJsonObject partial = withPartialFile(m_ledger.copyId(), QJsonObject());
    const ServerLinkLedger::Expired expired = m_ledger.boundsReached();
    if (expired.silentCopy != 0) {
        qDebug() << "Copy ended: the server is silent";
        QJsonObject cause = expired.silentCause;
        for (auto member = partial.begin(); member != partial.end(); ++member)
            cause.insert(member.key(), member.value());
        notice(expired.silentCopy, expired.silentKind, "ended", cause);
    }
    // The plugin is in place, but whether the runtime took it up is not
    // known, so the end is not called complete. The restart's line stays
    // owed: its answer, if it still comes, is used up by its mark.
    if (expired.unconfirmedRestart != 0) {
        const QJsonObject report{{"status", "restart not confirmed"}, {"cause", expired.restartCause}};
        qDebug().noquote() << QJsonDocument(report).toJson();
        copyReport(expired.unconfirmedRestart, expired.restartCallback, report);
    }
    for (const ServerLinkLedger::Dropped& dropped : expired.dropped) {
        notice(dropped.id, dropped.kind, "not-sent", dropped.cause);
    }
    for (const ServerLinkLedger::Dropped& unanswered : expired.unanswered) {
        qDebug() << "No answer within its bound:" << ServerLinkLedger::kindName(unanswered.kind) << unanswered.id;
        notice(unanswered.id, unanswered.kind, "ended", unanswered.cause);
    }
    releaseHeldOperations();
}

// ---- answers ----

// Each answer goes to the callback its own request came with. The server's
// answers may read like anything, so each names its kind, the server's
// error number (0 for a success or an answer that carries none) and the
// request it answers: callback(text, kind, err, id). How a request ended
// without an answer comes as its notice; an answer that comes after that
// end still goes to its own request, marked late: callback(text, kind, err,
// id, true).
void JS::answerRequest(int id, Kind kind, const QString& callback, const QString& info, int err, bool late)
{
    queueJavaScript("(" + callback + ")(" + javaScriptStringLiteral(info) + "," +
                    javaScriptStringLiteral(ServerLinkLedger::kindName(kind)) + "," + QString::number(err) + "," +
                    QString::number(id) + (late ? ",true" : "") + ")");
}

// Ends request `id` (any kind) with why, without an answer of its own.
void JS::endRequest(int id, Kind kind, const QJsonObject& cause)
{
    if (kind == Kind::Copy || kind == Kind::Install) {
        endCopy(id, cause);
        return;
    }
    m_ledger.end(id);
    notice(id, kind, "ended", cause);
}

// Whose an answer is. The requests it may have answered, none surely, end
// with that doubt and its text, never as answered, so that the text shows
// nowhere as surely its own.
ServerLinkLedger::Came JS::ownerOf(Answer answer, const QString& name, const QString& info)
{
    const ServerLinkLedger::Came came = m_ledger.answerCame(answer, name);
    for (const ServerLinkLedger::Owner& owner : came.doubted) {
        qDebug() << "Answer that may be any of several requests':" << ServerLinkLedger::kindName(owner.kind)
                 << owner.id << info;
        endRequest(owner.id, owner.kind,
                   QJsonObject{{"code", "answer-unsure"}, {"what", ServerLinkLedger::kindName(owner.kind)},
                               {"text", info}});
    }
    return came;
}

void JS::answered(Kind kind, const QString& name, const QString& info, int err)
{
    deliverAnswer(kind, ownerOf(ServerLinkLedger::answerOf(kind), name, info), info, err);
}

void JS::deliverAnswer(Kind kind, const ServerLinkLedger::Came& came, const QString& info, int err)
{
    const QString& callback = came.kind == Kind::Command ? m_executeCallback : came.callback;
    if (came.id == 0) {
        // Sent on a link that is gone, whose requests the page no longer
        // waits for, never asked, or in doubt.
        qDebug() << "Answer that is no request's for sure:" << ServerLinkLedger::kindName(kind) << info;
    } else if (came.late) {
        // A copy's or an installation's callback takes reports, not texts;
        // a tool's line has none.
        if (came.kind != Kind::Install && came.kind != Kind::Copy && came.kind != Kind::Line)
            answerRequest(came.id, came.kind, callback, info, err, true);
        else
            qDebug() << "Late answer to" << ServerLinkLedger::kindName(came.kind) << came.id << info;
    } else {
        m_ledger.end(came.id);
        if (came.kind == Kind::Line)
            qDebug() << "Answer to command line" << came.id << ": " + info;
        else
            answerRequest(came.id, came.kind, callback, info, err);
    }
    // A stream free again, a database MD5 or a file deletion over: what
    // was held may go.
    releaseHeldOperations();
}

// An answer that cannot be read names nothing, and is its request's
// failure in the words it came in.
void JS::unreadableAnswer(Answer answer, const QString& text)
{
    const ServerLinkLedger::Came came = ownerOf(answer, QString(), text);
    if (came.id != 0 && !came.late && m_ledger.isLive(came.id)) {
        qDebug() << "Unreadable answer to" << ServerLinkLedger::kindName(came.kind) << came.id << text;
        endRequest(came.id, came.kind, QJsonObject{{"code", "unreadable-answer"}, {"text", text}});
    } else {
        qDebug() << "Unreadable answer that is no request's for sure:" << text;
    }
    releaseHeldOperations();
}
