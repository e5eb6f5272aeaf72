// Server link: connecting, the link state, parameter queries and writes, the
// stream of parameter updates, folders and files on the server, command
// lines, configuration transfers, Vorplex and broadcast messages.
#include "JS.h"
#include "FileDigest.h"
#include "JS_serverlink_p.h"
#include "JS_filecopy_p.h"
#include "LocalFile_p.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "kav_vorplexframe.h"

namespace {

HeartBeatTiming g_heartBeatTiming;
LinkStartHook g_linkStartHook = nullptr;
const unsigned kUploadChunkSize = 0x80000;

const char* const kStartKnxGateway = "/home/dranvo/bin/knxd.sh start 15.15.250 15.15.251:2";
const char* const kStopKnxGateway = "/home/dranvo/bin/knxd.sh stop";
const char* const kGuardian = "/dranvo/bin/dranvo_guardian ";
// What a request slot returns when nothing went out.
const char* const kNotReady = "Not Ready";

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// The text before the first "|": the sender of a broadcast message.
QString senderKey(const QString& data)
{
    const int bar = data.indexOf(QLatin1Char('|'));
    return bar < 0 ? data : data.left(bar);
}

// Why a lost link ended what ran on it. A link closed under a login that
// went well is the heartbeat's restart of a server that fell silent: the
// client stops and starts both connections itself.
QJsonObject lossCause(const QString& connectionStateText, const QString& linkStatusText)
{
    if (linkStatusText == QLatin1String("Can Not Reach The Host"))
        return QJsonObject{{"code", "link-lost"}, {"state", linkStatusText}};
    if (connectionStateText.isEmpty() || connectionStateText == QLatin1String("ConnectionState_Ok"))
        return QJsonObject{{"code", "heartbeat-restart"}};
    return QJsonObject{{"code", "link-lost"}, {"state", connectionStateText}};
}

// Whether a state report means that the link is gone (or never came):
// anything but a connected socket whose login went well or is under way.
bool isLinkLoss(const QString& connectionStateText, const QString& linkStatusText)
{
    if (linkStatusText != QLatin1String("Connected"))
        return true;
    return connectionStateText != QLatin1String("ConnectionState_Ok") &&
           connectionStateText != QLatin1String("Connecting");
}

const char* const kUnreachable = "Can Not Reach The Host";

// Whether the kit takes `address` for an IPv4 address as it stands, and
// resolves no name for it.
bool isIpv4Address(const QString& address)
{
    QHostAddress parsed;
    // Qt reads blanks around an address as none; the kit does not.
    return address == address.trimmed() && parsed.setAddress(address) &&
           parsed.protocol() == QAbstractSocket::IPv4Protocol;
}

// What the page is told in place of "nothing answers" once the link's host
// has been looked up: the kit links over IPv4 alone.
QString unreachableAfterLookup(const QHostInfo& info)
{
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        return QStringLiteral("Host Not Found");
    for (const QHostAddress& address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return QLatin1String(kUnreachable);
    }
    return QStringLiteral("No IPv4 Address");
}


} // namespace

void setHeartBeatTiming(const HeartBeatTiming& timing)
{
    g_heartBeatTiming = timing;
}

void setLinkStartHook(LinkStartHook hook)
{
    g_linkStartHook = hook;
}

QString JS::ZORConnect(QString ip, QString port, QString user, QString password, QString cb)
{
    // The link there was goes first: whatever ran on it ends here.
    watchLink(false);
    stopLink();
    endRunningWork(causeCode("new-connection"));
    m_connectionCallback = cb;
    // What was held for the link before is of no use to the page now, nor
    // is the lookup it waited for.
    m_linkAddress = ip;
    m_linkAttempts.restart();
    m_hostLookupRunning = 0;
    m_heldLinkTexts.clear();
    zor.client.SetHeartBeatTimeOut(g_heartBeatTiming.timeOut);
    zor.client.SetHeartBeatPeriod(g_heartBeatTiming.period);
    // A port that is no number (or out of range) goes to the client as 0.
    bool ok = false;
    const uint number = port.toUInt(&ok, 10);
    const unsigned short portNumber = (ok && number <= 0xFFFF) ? static_cast<unsigned short>(number) : 0;
    // Kept to make the link anew when its answers go out of step: the
    // client forgets them when it stops.
    m_linkSettings = LinkSettings{utf8(ip), portNumber, utf8(user), utf8(password)};
    startLink();
    return QString();
}

// Starts the link ZORConnect asked for: at Connect, and when the bridge
// makes it anew.
void JS::startLink()
{
    if (g_linkStartHook)
        g_linkStartHook(zor.client);
    zor.client.Start(m_linkSettings.address, m_linkSettings.port, m_linkSettings.user, m_linkSettings.password);
}

QString JS::ZORDisconnect()
{
    watchLink(false);
    stopLink();
    endRunningWork(causeCode("disconnected"));
    return QString();
}

void JS::abortLoading()
{
    watchLink(false);
    stopLink();
    qDebug() << "Abort loading";
    endRunningWork(causeCode("aborted"));
}

QString JS::ZORIsConnected()
{
    return zor.client.IsConnected() ? "true" : "false";
}

QString JS::ZORQueryParametersUID()
{
    if (!zor.client.IsConnected())
        return "true";
    zor.client.QueryParametersUID();
    return "false";
}

QString JS::ZORQueryParameterValue(int id)
{
    if (!zor.client.IsConnected())
        return "true";
    zor.client.QueryParameterValue(static_cast<unsigned int>(id));
    return "false";
}

void JS::ZORSetHeartBeatTimeOut(QString timeout)
{
    qDebug() << "ZOR ZORSetServerPingTimeOut";
    bool ok = false;
    const uint milliseconds = timeout.toUInt(&ok, 10);
    // A time-out of 0 would restart the link at every heartbeat.
    if (!ok) {
        qDebug() << "Heart beat time-out kept, not a number:" << timeout;
        return;
    }
    zor.client.SetHeartBeatTimeOut(milliseconds);
}

QString JS::ZORGetHeartBeatTimeOut()
{
    qDebug() << "ZOR ZORGetServerPingTimeOut";
    return QString::number(zor.client.GetHeartBeatTimeOut());
}

// A value that does not read as the type named sends nothing: writing 0 (or
// a byte cut from a larger number) would change the server's value to one
// the user never gave. Qt reads "nan" and "inf" as floats; no parameter
// holds them.
void JS::sendParameterValue(QString uid, QString type, QString value)
{
    bool ok = false;
    const unsigned int id = uid.toUInt(&ok, 10);
    if (!ok) {
        qDebug() << "sendParameterValue: no parameter id in" << uid;
        return;
    }
    if (type == "string") {
        zor.client.SendParameterValueAsString(id, utf8(value), false);
    } else if (type == "float") {
        const float number = value.toFloat(&ok);
        ok = ok && std::isfinite(number);
        if (ok)
            zor.client.SendParameterValueAsFloat(id, number, false);
    } else if (type == "byte") {
        const short number = value.toShort(&ok, 10);
        ok = ok && number >= 0 && number <= 255;
        if (ok)
            zor.client.SendParameterValueAsByte(id, static_cast<unsigned char>(number), false);
    } else if (type == "uint") {
        const uint number = value.toUInt(&ok, 10);
        if (ok)
            zor.client.SendParameterValueAsUint(id, number, false);
    } else {
        return;
    }
    if (!ok)
        qDebug() << "sendParameterValue: not a" << type << "value:" << value;
}

void JS::ZORConnectionReady()
{
    if (m_oldLinkReports > 0) {
        qDebug() << "Ready of a link that has been stopped dropped";
        return;
    }
    qDebug() << quotedCallback(m_connectionCallback, "Connection Ready");
    // A try that follows is a reconnection's, counted from the first.
    m_linkAttempts.restart();
    tellLink("Connection Ready");
    // A Ready queued before a Disconnect comes after it.
    if (zor.client.IsConnected())
        watchLink(true);
    if (m_renewal == Renewal::Connecting) {
        m_renewal = Renewal::None;
        m_ledger.renewed();
        releaseHeldOperations();
    }
}

// The page's callback gets "Server Silent" with how long the server has
// been silent (0 once it answers again) while the link is up, and "Link
// Restarted" with the silence that made the heartbeat restart it.
void JS::watchLink(bool up)
{
    m_silenceShown = false;
    m_silenceSeen = 0;
    if (!up) {
        if (m_silenceTimer)
            m_silenceTimer->stop();
        return;
    }
    if (!m_silenceTimer) {
        m_silenceTimer = new QTimer(this);
        connect(m_silenceTimer, &QTimer::timeout, this, &JS::checkSilence);
    }
    m_silenceTimer->start(static_cast<int>(std::min<unsigned>(g_heartBeatTiming.silenceCheck, 3600000)));
}

void JS::checkSilence()
{
    if (!zor.client.IsConnected())
        return;
    m_silenceSeen = zor.client.GetSilence();
    // A live server answers each heartbeat within its answer time, so the
    // silence passes the period for a moment at every cycle: one check's
    // spell of grace keeps that moment from showing.
    const quint64 shownAfter = quint64(zor.client.GetHeartBeatPeriod()) + g_heartBeatTiming.silenceCheck;
    if (m_silenceSeen <= shownAfter && !m_silenceShown)
        return;
    m_silenceShown = m_silenceSeen > shownAfter;
    tellLink("Server Silent", QString::number(m_silenceShown ? m_silenceSeen : 0));
}

void JS::tellLink(const QString& text, const QString& argument)
{
    if (m_hostLookupRunning != 0) {
        m_heldLinkTexts.append({text, argument});
        return;
    }
    queueJavaScript(argument.isEmpty() ? quotedCallback(m_connectionCallback, text)
                                       : "(" + m_connectionCallback + ")(" + javaScriptStringLiteral(text) + "," +
                                             argument + ")");
}

// The page hears the number of each new try at the link, or of the next
// one as soon as the kit is to make it, before the text of the event.
void JS::linkEvent(quintptr connection, int linkStatus, int connectionState)
{
    // Of a link that has been stopped, whose workers were closing down.
    if (m_oldLinkReports > 0)
        return;
    const int before = m_linkAttempts.attempt();
    const int attempt = m_linkAttempts.event(connection, linkStatus, connectionState);
    if (attempt != before)
        tellLink("Link Attempt", QString::number(attempt));
}

// Every text held for the lookup goes now, in its order; those of a host
// that nothing answers at say what the lookup found.
void JS::linkHostLookedUp(int lookup, const QHostInfo& info)
{
    if (lookup != m_hostLookupRunning)
        return;
    m_hostLookupRunning = 0;
    const QString unreachable = unreachableAfterLookup(info);
    const QList<QPair<QString, QString>> held = m_heldLinkTexts;
    m_heldLinkTexts.clear();
    for (const auto& text : held)
        tellLink(text.first == QLatin1String(kUnreachable) ? unreachable : text.first, text.second);
}

void JS::ZORConnectionState(QString connectionStateText, QString strMessage)
{
    // The last words of the workers of a link that has been stopped (by
    // Connect, Disconnect or the bridge making it anew): the page has heard
    // why it went, and they end nothing on the next one.
    if (m_oldLinkReports > 0) {
        qDebug() << "ZORConnectionState of a link that has been stopped: " + connectionStateText << strMessage;
        return;
    }
    const QString text = strMessage == QLatin1String(kUnreachable) ? strMessage : connectionStateText;
    qDebug() << "ZORConnectionState: " + connectionStateText << "(\"" + text + "\")";
    // The kit resolves a name at every try and, when it cannot, says only
    // that nothing answers. The system is asked again on its own threads,
    // never on this one, whose blocking would freeze the window; this text
    // is the first to wait for its answer.
    if (text == QLatin1String(kUnreachable) && m_hostLookupRunning == 0 && !isIpv4Address(m_linkAddress)) {
        const int lookup = ++m_hostLookups;
        m_hostLookupRunning = lookup;
        tellLink(text);
        QHostInfo::lookupHost(m_linkAddress, this,
                              [this, lookup](const QHostInfo& info) { linkHostLookedUp(lookup, info); });
    } else {
        tellLink(text);
    }
    // The heartbeat restarts a link whose server fell silent by stopping
    // both connections: their workers end with no error before, as no lost
    // link's do. Connect and Disconnect stop the watch before they stop the
    // link.
    if (m_silenceTimer && m_silenceTimer->isActive() && connectionStateText == QLatin1String("ConnectionState_Ok") &&
        strMessage == QLatin1String("Closed")) {
        // The heartbeat restarts only after more than twice its time-out.
        const quint64 silence =
            std::max<quint64>(m_silenceSeen, 2 * quint64(zor.client.GetHeartBeatTimeOut()));
        tellLink("Link Restarted", QString::number(silence));
    }
    // After the state text: a page that reads the loss from it ends its
    // waits in its own words, and the drops that follow find none waiting.
    if (isLinkLoss(connectionStateText, strMessage)) {
        watchLink(false);
        endRunningWork(lossCause(connectionStateText, strMessage));
    }
}

void JS::ZORAuthenticationResponse(int eState, QString message)
{
    Q_UNUSED(eState);
    const QString expression = quotedCallback(m_feedbackCallback, "Authentication Response " + message);
    qDebug() << expression;
    queueJavaScript(expression);
}

void JS::updateParameter(QJsonDocument json)
{
    const QString text = QString::fromUtf8(json.toJson());
    const QString argument = jsonForScript(text);
    if (!ZMLogAppend(text + "\n"))
        evaluateNow(QString("window.QT.updateParameter(%1)").arg(argument));

    const QJsonObject object = json.object();
    const QString id = object.value("ParameterID").toString();
    const QString scope = object.value("frameScope").toString();
    if (id == "999997" && (scope == "Write" || scope == "Physical")) {
        qDebug() << "updateParameter " + text;
        evaluateNow(QString("window.QT.updateParameterFromLogicChannel(%1)").arg(argument));
    }
}

// ---- configuration transfers ----

QString JS::ZORUpload(QString path, QString cb)
{
    if (!linkUsable()) {
        qDebug() << "ZOR not ready: " + path;
        return kNotReady;
    }
    // A path that is no plain file is refused at once, in the words the page
    // shows for an upload that did not start.
    const QString refused = LocalFile::refusal(path);
    if (!refused.isEmpty()) {
        qDebug().noquote() << "ZOR Upload refused: " + refused;
        return refused;
    }
    takeRequest(Kind::Upload, path, cb, [this, path](int upload) {
        qDebug() << "ZOR Upload: " + path;
        // A file that cannot be read starts nothing, and no record would
        // come.
        QFile file;
        LocalFile::Kind kind;
        if (!LocalFile::openForReading(file, path, &kind))
            return LocalFile::refusalText(path, kind).isEmpty() ? QJsonObject{{"code", "unreadable"}, {"path", path}}
                                                                 : LocalFile::notPlainCause(path, kind);
        // The upload's first request carries the file's digest: it goes
        // once a worker has read the whole file.
        const quint64 link = m_link;
        m_digests->start(path, [this, upload, link, path](const FileDigest& digest) {
            uploadDigested(upload, link, path, digest);
        });
        return QJsonObject();
    });
    return QString();
}

// The upload's digest is in. An upload that ended meanwhile (its link went)
// sends nothing; nothing was sent for one whose file went or changed.
void JS::uploadDigested(int id, quint64 link, const QString& path, const FileDigest& digest)
{
    if (!digestStillWanted(id, link)) {
        qDebug() << "Digest of an upload that has ended dropped: " + path;
        return;
    }
    QJsonObject notSent;
    if (digest.outcome != FileDigest::Done)
        notSent = digestFailure(path, digest);
    else if (!digest.stillMatches(path))
        notSent = QJsonObject{{"code", "changed"}, {"path", path}};
    else if (!zor.client.IsConnected())
        notSent = causeCode("not-connected");
    // (No other upload runs: it would have held this one.)
    else if (zor.client.QueryUploadConfigurationWithMd5(utf8(path), kUploadChunkSize, utf8(digest.md5)) != 0)
        notSent = QJsonObject{{"code", "unreadable"}, {"path", path}};
    if (notSent.isEmpty()) {
        m_ledger.find(id)->sentFile = digest.stamp(path);
        return;
    }
    endRequest(id, RequestEnd::notSent(notSent));
}

QString JS::ZORDownload(QString path, QString cb)
{
    if (!linkUsable())
        return kNotReady;
    // The file received takes the place of whatever the path names: only a
    // plain file may be replaced.
    const QString refused = LocalFile::refusal(path);
    if (!refused.isEmpty()) {
        qDebug().noquote() << "ZOR Download refused: " + refused;
        return refused;
    }
    takeRequest(Kind::Download, path, cb, [this, path](int) {
        qDebug() << "download path=" + path;
        // A refusal means that one still runs in the client, whose end the
        // bridge has already seen: its last records go to this one.
        zor.client.QueryDownloadConfiguration(utf8(path), std::string());
        return QJsonObject();
    });
    return QString();
}

void JS::ZORInProgress(QString ss)
{
    const QJsonObject record = QJsonDocument::fromJson(ss.toUtf8()).object();
    // Only a download's record carries the server's byte count.
    const Kind kind = record.contains("GetServerBytes") ? Kind::Download : Kind::Upload;
    bool ended = record.value("IsEnd").toString() == "true";
    // The client ends a transfer itself when its link goes, just before it
    // reports the link's state: that report says why (the server closed it,
    // the heartbeat restarted a silent one), and ends the transfer then.
    const QString info = record.value("GetInfo").toString();
    const QString direction = kind == Kind::Download ? "Download ended: " : "Upload ended: ";
    const bool endedWithTheLink = ended && (info == direction + "the link to the server was lost" ||
                                            info == direction + "the connection was stopped");
    if (endedWithTheLink)
        ended = false;
    // A record the client sent just before a Disconnect ended the transfer
    // here arrives after that end: the page must not see the transfer go on.
    QString callback;
    const int id = m_ledger.transferRecord(kind, &callback);
    if (endedWithTheLink)
        return;
    if (id == 0) {
        qDebug() << "Transfer record after the end dropped";
        return;
    }
    QString shown = ss;
    if (ended && kind == Kind::Upload) {
        // The client sent the file to the length it had when its digest was
        // taken, and the server checked the bytes by that digest: it holds
        // the file as it was then. The upload stays done; the page is told
        // of the change beside it, lest the server's database be taken for
        // the file as it is now.
        if (record.value("GetError").toInt() == 0 && sentFileChanged(id)) {
            QJsonObject told = record;
            told.insert("fileChanged", QJsonObject{{"code", "changed"}, {"path", m_ledger.find(id)->sentFile.path},
                                                   {"since", "upload"}});
            shown = QString::fromUtf8(QJsonDocument(told).toJson());
        }
    }
    if (ended)
        endRequest(id, RequestEnd::record(shown));
    else
        queueJavaScript("(" + callback + ")(" + jsonForScript(shown) + "," + QString::number(id) + ")");
}

void JS::uploadDone()
{
    qDebug() << "upload done";
}

void JS::ZORUploadDownloadDone()
{
    qDebug() << "upload done 1";
}

// `send` is the client's call: a request it did not queue is owed nothing,
// and the page hears at once that nothing went out.
QString JS::sendTextRequest(Kind kind, const QString& name, const QString& callback, std::function<int()> send)
{
    if (!linkUsable())
        return kNotReady;
    const Answer answer = ServerLinkLedger::answerOf(kind);
    const int id = takeRequest(
        kind, QString(), callback,
        [this, answer, send](int taken) {
            if (send() != 0)
                return causeCode("not-connected");
            m_ledger.asked(taken, answer);
            return QJsonObject();
        },
        {Ask{answer, name}});
    armBounds();
    return id == 0 ? kNotReady : QString();
}

// ---- folders, files, database and serial ----

QString JS::ZORCreateFolder(QString destPath, QString feedback)
{
    return sendTextRequest(Kind::FolderCreate, destPath, feedback, [this, destPath] {
        return zor.client.QueryFolderCreate(utf8(destPath));
    });
}

// The page's own calls name nothing: taken in turn.
void JS::ZORCreateFolderDone(QString info)
{
    answered(Kind::FolderCreate, QString(), info, 0);
}

QString JS::ZORDeleteFolder(QString destPath, QString feedback)
{
    return sendTextRequest(Kind::FolderDelete, destPath, feedback, [this, destPath] {
        return zor.client.QueryFolderDelete(utf8(destPath));
    });
}

void JS::ZORDeleteFolderDone(QString info)
{
    answered(Kind::FolderDelete, QString(), info, 0);
}

QString JS::ZORDeleteFile(QString destPath, QString feedback)
{
    return sendTextRequest(Kind::FileDelete, destPath, feedback, [this, destPath] {
        return zor.client.QueryFileDelete(utf8(destPath));
    });
}

void JS::ZORDeleteFileDone(QString info)
{
    answered(Kind::FileDelete, QString(), info, 0);
}

QString JS::ZORDatabaseMD5(QString callBack)
{
    return sendTextRequest(Kind::DatabaseMd5, QString(), callBack, [this] {
        return zor.client.QueryDbMd5();
    });
}

void JS::ZORDatabaseMD5Done(QString info)
{
    answered(Kind::DatabaseMd5, QString(), info, 0);
}

// The client would hold the request for a link that may never come, while
// the page waits for its answer.
QString JS::ZORSerial(QString callBack)
{
    return sendTextRequest(Kind::Serial, QString(), callBack, [this] {
        return zor.client.QueryServserSerial();
    });
}

void JS::ZORSerialDone(QString info)
{
    answered(Kind::Serial, QString(), info, 0);
}

// ---- command lines ----

// A command line is a request like any other, whether a page waits for its
// answer (`kind` Command, whose answers go to the execute callback) or not
// (Line): it is held while its answer could not be told from another
// line's, and ends at its bound. With no link nothing goes: the client
// would keep the line for a link that may never come. The identity, 0 when
// nothing went.
int JS::sendCommandLine(Kind kind, const std::string& line)
{
    if (!linkUsable())
        return 0;
    const int id = takeRequest(
        kind, QString(), QString(),
        [this, line](int taken) {
            // A line the client refused is never answered.
            if (zor.client.QueryExecuteCommandLine(line) != 0)
                return causeCode("not-connected");
            m_ledger.asked(taken, Answer::CommandLine);
            return QJsonObject();
        },
        {Ask{Answer::CommandLine, QString::fromStdString(line)}});
    armBounds();
    return id;
}

QString JS::ZORExecute(QString command, QString callBack)
{
    m_executeCallback = callBack;
    if (!linkUsable())
        return kNotReady;
    return sendCommandLine(Kind::Command, utf8(command)) == 0 ? kNotReady : QString();
}

void JS::ZORConsole(QString command)
{
    sendCommandLine(Kind::Line, utf8(command));
}

void JS::ZORGuardian(QString info)
{
    qDebug() << "Guardian command: " + info;
    sendCommandLine(Kind::Line, kGuardian + utf8(info));
}

void JS::ZORStartKNXGateway()
{
    sendCommandLine(Kind::Line, kStartKnxGateway);
}

void JS::ZORStopKNXGateway()
{
    sendCommandLine(Kind::Line, kStopKnxGateway);
}

// Called by the page alone, with a text of its own: it goes to the execute
// callback as it is, and no server answer owed is taken for it. The
// callback is the one the latest ZORExecute gave, which its line's answer
// goes to as well.
void JS::ZORExecuteDone(QString info)
{
    qDebug() << info;
    queueJavaScript(quotedCallback(m_executeCallback, info));
}

// Every command-line answer comes here; `cmd` is the line it names, empty
// when the server names none. An installation's step goes on with it.
void JS::commandLineAnswered(const QString& info, int err, const QString& cmd)
{
    const ServerLinkLedger::Came came = ownerOf(Answer::CommandLine, cmd, info);
    if (came.id != 0 && !came.late && came.kind == Kind::Install) {
        installStepAnswered(came.id, info, err);
        releaseHeldOperations();
        return;
    }
    deliverAnswer(Kind::Command, came, info, err);
}

// ---- bus debug, Vorplex and broadcast messages ----

void JS::ZOREnableBusDebug(QString enable)
{
    zor.client.SendEnableRawBusMessage(enable.toLower() == "true");
}

void JS::ZORVorplexCommand(QString command)
{
    qDebug() << "ZOR Vorplex cmd: " + command;
    kav::kavVorplexFrame frame;
    frame.SetType(1);
    frame.SetSource(0, 0);
    frame.SetDestination(0, 0);
    frame.SetCode(0);
    frame.SetPayload(utf8(command));
    zor.client.SendVorplexFrame(reinterpret_cast<const char*>(frame.GetBuffer()), frame.GetBufferSize(),
                                false);
}

void JS::ZORVorplexMessage(QString message)
{
    qDebug() << "ZOR Vorplex msg: [" + message + "]";
    message.replace(QLatin1Char('"'), QLatin1String("|||"));
    queueJavaScript(quotedCallback("application.feedback", message));
}

bool JS::ZORMessageSend(QString data, QString callback)
{
    m_messageCallbacks.insert(senderKey(data), callback);
    if (!zor.client.IsConnected())
        return false;
    zor.client.SendBroadcastData(utf8(data));
    return true;
}

void JS::ZORMessageReceive(QString data)
{
    qDebug() << "Message: " + data;
    const auto found = m_messageCallbacks.constFind(senderKey(data));
    if (found == m_messageCallbacks.constEnd()) {
        qDebug() << "No messages with this idEmitter";
        return;
    }
    queueJavaScript(quotedCallback(found.value(), data));
}
