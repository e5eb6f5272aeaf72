// The requests of the server link, whichever slot took them: how each
// stands is told to the page, a held one goes once nothing holds it, the
// bounds end what waits too long, an answer reaches the request it is
// surely the answer of, a link whose answers went out of step is made anew,
// and a lost link ends everything that ran on it. Every request ends
// through endRequest.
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
    m_renewal = Renewal::None;
    // Nothing may go while the link's requests end one by one.
    const bool releasing = std::exchange(m_releasing, true);
    for (const int id : m_ledger.ids()) {
        const bool held = m_ledger.find(id)->state == ServerLinkLedger::State::Held;
        endRequest(id, held ? RequestEnd::notSent(cause) : RequestEnd::ended(cause));
    }
    m_ledger.linkLost();
    m_releasing = releasing;
    releaseHeldOperations();
}

JS::RequestEnd JS::RequestEnd::ended(const QJsonObject& cause, bool partialFileStays)
{
    RequestEnd end;
    end.cause = cause;
    end.partialFileStays = partialFileStays;
    return end;
}

JS::RequestEnd JS::RequestEnd::notSent(const QJsonObject& cause, bool now)
{
    RequestEnd end;
    end.state = "not-sent";
    end.cause = cause;
    end.now = now;
    return end;
}

JS::RequestEnd JS::RequestEnd::answer(const QString& text, int err)
{
    RequestEnd end;
    end.form = Form::Answer;
    end.text = text;
    end.err = err;
    return end;
}

JS::RequestEnd JS::RequestEnd::record(const QString& json, bool toCompletion)
{
    RequestEnd end;
    end.form = Form::Record;
    end.text = json;
    end.toCompletion = toCompletion;
    return end;
}

// The one way a request ends: the ledger forgets it (an answer it still
// awaits stays owed as a mark), the page hears of it once, and what waited
// for it may go.
void JS::endRequest(int id, const RequestEnd& end)
{
    const Request* request = m_ledger.find(id);
    if (!request) {
        qDebug() << "End of a request that has ended already:" << id;
        return;
    }
    const Kind kind = request->kind;
    const bool copy = kind == Kind::Copy || kind == Kind::Install;
    const QString callback = end.toCompletion ? request->chain.completionCallback
                             : kind == Kind::Command ? m_executeCallback
                                                     : request->callback;
    // Asked before the ledger forgets the copy's chain.
    const QJsonObject cause = copy && end.partialFileStays ? withPartialFile(id, end.cause) : end.cause;
    m_ledger.end(id);
    switch (end.form) {
    case RequestEnd::Form::Notice:
        if (copy)
            qDebug() << "Copy ended:" << QJsonDocument(cause).toJson(QJsonDocument::Compact);
        notice(id, kind, end.state, cause, end.now);
        break;
    case RequestEnd::Form::Answer:
        if (kind == Kind::Line)
            qDebug() << "Answer to command line" << id << ": " + end.text;
        else
            answerRequest(id, kind, callback, end.text, end.err);
        break;
    case RequestEnd::Form::Record:
        queueJavaScript("(" + callback + ")(" + jsonForScript(end.text) + "," + QString::number(id) + ")");
        break;
    }
    releaseHeldOperations();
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
        renewLinkIfWanted();
        armBounds();
        return taken.id;
    }
    const QJsonObject notSent = start(taken.id);
    if (notSent.isEmpty())
        return taken.id;
    endRequest(taken.id, RequestEnd::notSent(notSent, true));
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
        endRequest(id, RequestEnd::notSent(notSent));
    }
    askWaitingLine();
    renewLinkIfWanted();
    // One that stays held now waits for what went before it: its text
    // follows what holds it now.
    for (const ServerLinkLedger::Taken& held : m_ledger.heldBehindAnother())
        notice(held.id, m_ledger.find(held.id)->kind, "held", held.cause);
    m_releasing = false;
    armBounds();
}

// A request held behind an answer owed to an ended request would wait for
// an answer that may never come, and one that comes cannot be told from its
// own: once nothing else is under way, the link is made anew, where every
// stream starts afresh, and the held requests go once it is ready. The
// page's connection callback hears "Link Renewing" with the kind of the
// request whose answer never came.
void JS::renewLinkIfWanted()
{
    if (m_renewal != Renewal::None || !m_ledger.wantsRenewal())
        return;
    m_ledger.renewing();
    QString what;
    for (const ServerLinkLedger::Taken& held : m_ledger.heldBehindAnother()) {
        if (what.isEmpty())
            what = held.cause.value("what").toString();
        notice(held.id, m_ledger.find(held.id)->kind, "held", held.cause);
    }
    qDebug() << "The link is made anew: no answer came to an ended" << what << "request";
    watchLink(false);
    if (m_digests)
        m_digests->cancelAll();
    ++m_link;
    m_renewal = Renewal::Connecting;
    m_linkAttempts.restart();
    tellLink("Link Renewing", javaScriptStringLiteral(what));
    stopLink();
    startLink();
}

// Stop joins every worker of the link: what they reported is queued by
// then, before the mark posted here, and what comes after the mark is the
// next link's. Until the mark is reached, a report of the link is its last
// words, which end nothing on the next one.
void JS::stopLink()
{
    zor.client.Stop();
    ++m_oldLinkReports;
    QMetaObject::invokeMethod(this, [this] { --m_oldLinkReports; }, Qt::QueuedConnection);
}

bool JS::linkUsable()
{
    return m_renewal != Renewal::None || zor.client.IsConnected();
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
    const ServerLinkLedger::Expired expired = m_ledger.boundsReached();
    // What the bounds end goes together: nothing held behind them goes in
    // between.
    const bool releasing = std::exchange(m_releasing, true);
    if (expired.silentCopy != 0) {
        qDebug() << "Copy ended: the server is silent";
        endRequest(expired.silentCopy, RequestEnd::ended(expired.silentCause));
    }
    // The plugin is in place, but whether the runtime took it up is not
    // known, so the end is not called complete. The restart's line stays
    // owed: its answer, if it still comes, is used up by its mark.
    if (expired.unconfirmedRestart != 0) {
        const QJsonObject report{{"status", "restart not confirmed"}, {"cause", expired.restartCause}};
        const QString text = QString::fromUtf8(QJsonDocument(report).toJson());
        qDebug().noquote() << text;
        endRequest(expired.unconfirmedRestart, RequestEnd::record(text, true));
    }
    for (const ServerLinkLedger::Dropped& dropped : expired.dropped)
        endRequest(dropped.id, RequestEnd::notSent(dropped.cause));
    for (const ServerLinkLedger::Dropped& unanswered : expired.unanswered) {
        qDebug() << "No answer within its bound:" << ServerLinkLedger::kindName(unanswered.kind) << unanswered.id;
        endRequest(unanswered.id, RequestEnd::ended(unanswered.cause));
    }
    m_releasing = releasing;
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

// Whose an answer is. The requests it may have answered, none surely, end
// with that doubt and its text, never as answered, so that the text shows
// nowhere as surely its own.
ServerLinkLedger::Came JS::ownerOf(Answer answer, const QString& name, const QString& info)
{
    const ServerLinkLedger::Came came = m_ledger.answerCame(answer, name);
    for (const ServerLinkLedger::Owner& owner : came.doubted) {
        qDebug() << "Answer that may be any of several requests':" << ServerLinkLedger::kindName(owner.kind)
                 << owner.id << info;
        endRequest(owner.id, RequestEnd::ended(QJsonObject{{"code", "answer-unsure"},
                                                           {"what", ServerLinkLedger::kindName(owner.kind)},
                                                           {"text", info}}));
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
        endRequest(came.id, RequestEnd::answer(info, err));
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
        endRequest(came.id, RequestEnd::ended(QJsonObject{{"code", "unreadable-answer"}, {"text", text}}));
    } else {
        qDebug() << "Unreadable answer that is no request's for sure:" << text;
    }
    releaseHeldOperations();
}
