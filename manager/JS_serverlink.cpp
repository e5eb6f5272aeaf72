// Server link: connecting, the link state, parameter queries and writes, the
// stream of parameter updates, folders and files on the server, command
// lines, configuration transfers, Vorplex and broadcast messages.
#include "JS.h"
#include "JS_serverlink_p.h"

#include <QDebug>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "kav_vorplexframe.h"

namespace {

HeartBeatTiming g_heartBeatTiming;
int g_holdAnswerBound = kHoldAnswerBound;
const unsigned kUploadChunkSize = 0x80000;
// Kit code of a network failure, given to the page in the closing record of
// a transfer that the link took down with it.
const int kNetworkError = 10;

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
// went well (the heartbeat's restart) names only its link status.
QString lossReason(const QString& connectionStateText, const QString& linkStatusText)
{
    if (linkStatusText == QLatin1String("Can Not Reach The Host") || connectionStateText.isEmpty() ||
        connectionStateText == QLatin1String("ConnectionState_Ok"))
        return "Connection lost: " + linkStatusText;
    return "Connection lost: " + connectionStateText;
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

// The last record of a transfer that ended here rather than in the client,
// with the byte counts of its direction, as the client's records have them.
QString closingTransferRecord(bool download, int error, const QString& info)
{
    QJsonObject record{{"IsEnd", "true"},     {"GetError", error},         {"GetInfo", info},
                       {"GetPercentage", "0"}, {"GetClientFile", ""},       {"GetClientMd5File", ""},
                       {"GetServerMd5File", ""}};
    record.insert(download ? "GetServerBytes" : "GetClientBytes", "0");
    record.insert(download ? "GetReceivedBytes" : "GetSentBytes", "0");
    return QString::fromUtf8(QJsonDocument(record).toJson());
}

// The word the page's notices know an operation's request by.
const char* noticeKind(ServerLinkLedger::Operation operation)
{
    switch (operation) {
    case ServerLinkLedger::Operation::Upload: return "upload";
    case ServerLinkLedger::Operation::Download: return "download";
    case ServerLinkLedger::Operation::Copy: return "copy";
    case ServerLinkLedger::Operation::DatabaseMd5:
        return ServerLinkLedger::answerKindName(ServerLinkLedger::AnswerKind::DatabaseMd5);
    case ServerLinkLedger::Operation::FileDelete:
        return ServerLinkLedger::answerKindName(ServerLinkLedger::AnswerKind::FileDeletion);
    }
    return "";
}

} // namespace

void setHeartBeatTiming(const HeartBeatTiming& timing)
{
    g_heartBeatTiming = timing;
}

void setHoldAnswerBound(int milliseconds)
{
    g_holdAnswerBound = milliseconds;
}

QString JS::ZORConnect(QString ip, QString port, QString user, QString password, QString cb)
{
    // Start drops a running link first: whatever ran on it ends here.
    endRunningWork("Connection restarted");
    m_connectionCallback = cb;
    zor.client.SetHeartBeatTimeOut(g_heartBeatTiming.timeOut);
    zor.client.SetHeartBeatPeriod(g_heartBeatTiming.period);
    // A port that is no number (or out of range) goes to the client as 0.
    bool ok = false;
    const uint number = port.toUInt(&ok, 10);
    const unsigned short portNumber = (ok && number <= 0xFFFF) ? static_cast<unsigned short>(number) : 0;
    zor.client.Start(utf8(ip), portNumber, utf8(user), utf8(password));
    return QString();
}

QString JS::ZORDisconnect()
{
    zor.client.Stop();
    endRunningWork("Disconnected");
    return QString();
}

void JS::abortLoading()
{
    zor.client.Stop();
    qDebug() << "Abort loading";
    endRunningWork("Aborted");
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
    const QString expression = quotedCallback(m_connectionCallback, "Connection Ready");
    qDebug() << expression;
    queueJavaScript(expression);
}

void JS::ZORConnectionState(QString connectionStateText, QString strMessage)
{
    const QString text = strMessage == "Can Not Reach The Host" ? strMessage : connectionStateText;
    qDebug() << "ZORConnectionState: " + connectionStateText << "(\"" + text + "\")";
    queueJavaScript(quotedCallback(m_connectionCallback, text));
    // After the state text: a page that reads the loss from it ends its
    // waits in its own words, and the drops that follow find none waiting.
    if (isLinkLoss(connectionStateText, strMessage))
        endRunningWork(lossReason(connectionStateText, strMessage));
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
    if (!zor.client.IsConnected()) {
        qDebug() << "ZOR not ready: " + path;
        return "Not Ready";
    }
    return holdIfClashing(
        Operation::Upload,
        [this, path, cb] {
            startUpload(path, cb);
            return QString();
        },
        [this, cb](const QString& why) {
            queuedNotice("upload", "unsent");
            queueJavaScript(bareCallback(cb, closingTransferRecord(false, kNetworkError, why)));
        });
}

void JS::startUpload(const QString& path, const QString& cb)
{
    m_feedbackCallback = cb;
    qDebug() << "ZOR Upload: " + path;
    if (zor.client.QueryUploadConfiguration(utf8(path), kUploadChunkSize) == 0) {
        m_ledger.transferSent(Transfer::Upload);
    } else {
        // A file that cannot be read starts nothing, and no record would
        // come: the page gets the end at once. (No other upload runs: it
        // would have held this one.)
        queueJavaScript(bareCallback(m_feedbackCallback,
                                     closingTransferRecord(false, 2, "Can not read file " + path)));
    }
}

QString JS::ZORDownload(QString path, QString cb)
{
    if (!zor.client.IsConnected())
        return "Not Ready";
    return holdIfClashing(
        Operation::Download,
        [this, path, cb] {
            startDownload(path, cb);
            return QString();
        },
        [this, cb](const QString& why) {
            queuedNotice("download", "unsent");
            queueJavaScript(bareCallback(cb, closingTransferRecord(true, kNetworkError, why)));
        });
}

void JS::startDownload(const QString& path, const QString& cb)
{
    m_feedbackCallback = cb;
    qDebug() << "download path=" + path;
    // A refusal means that one still runs in the client: its records go on.
    if (zor.client.QueryDownloadConfiguration(utf8(path), std::string()) == 0)
        m_ledger.transferSent(Transfer::Download);
    else
        m_ledger.transferStillRunning(Transfer::Download);
}

void JS::ZORInProgress(QString ss)
{
    const QJsonObject record = QJsonDocument::fromJson(ss.toUtf8()).object();
    // Only a download's record carries the server's byte count.
    const Transfer transfer = record.contains("GetServerBytes") ? Transfer::Download : Transfer::Upload;
    const bool ended = record.value("IsEnd").toString() == "true";
    // A record the client sent just before a Disconnect ended the transfer
    // here arrives after that end: the page must not see the transfer go on.
    if (!m_ledger.transferRecord(transfer, ended)) {
        qDebug() << "Transfer record after the end dropped";
        return;
    }
    queueJavaScript(bareCallback(m_feedbackCallback, ss));
    if (ended)
        releaseHeldOperations();
}

void JS::uploadDone()
{
    qDebug() << "upload done";
}

void JS::ZORUploadDownloadDone()
{
    qDebug() << "upload done 1";
}

// The client drops a transfer silently when its link goes; the page, which
// reads the end from the record alone, gets a closing record instead.
void JS::endRunningWork(const QString& reason)
{
    if (m_restartTimer)
        m_restartTimer->stop();
    const ServerLinkLedger::Loss loss = m_ledger.linkLost();
    // First: what waited for the running work must not start as it ends.
    for (const int id : loss.heldDropped)
        m_heldActions.take(id).drop(reason);
    armHoldBound();
    // Requests of a link that is gone are never answered.
    for (const AnswerKind kind : loss.kindsDropped)
        queueJavaScript(kindAnswer(answerCallback(kind), reason, kind, "\"dropped\""));
    if (loss.downloadEnded)
        queueJavaScript(bareCallback(m_feedbackCallback, closingTransferRecord(true, kNetworkError, reason)));
    if (loss.uploadEnded)
        queueJavaScript(bareCallback(m_feedbackCallback, closingTransferRecord(false, kNetworkError, reason)));
    if (loss.copyEnded)
        endCopy(reason);
}

// ---- operations that may not run together ----

// Starts `operation` now and gives what `start` says (empty, or why nothing
// went out), or, while a running one clashes with it, holds it until nothing
// does (or the link goes, or what it waits for stays silent too long, and
// `drop` ends it) and gives the text that says what it waits for.
QString JS::holdIfClashing(Operation operation, std::function<QString()> start,
                           std::function<void(const QString&)> drop, const QString& what)
{
    const ServerLinkLedger::Hold hold = m_ledger.holdIfClashing(operation, what);
    if (!hold.held)
        return start();
    m_heldActions.insert(hold.id, HeldActions{std::move(start), std::move(drop)});
    qDebug() << "Held: " + hold.word;
    // A held copy says so in the report its slot returns.
    if (operation != Operation::Copy)
        heldNotice(noticeKind(operation), hold.word);
    armHoldBound();
    return hold.word;
}

// Something ended: the held operations that nothing running clashes with
// any more start, in the order they came. One that starts may hold up those
// after it; one that fails at once lets them go.
void JS::releaseHeldOperations()
{
    if (m_releasing)
        return;
    m_releasing = true;
    int id;
    Operation operation;
    while (m_ledger.takeReleasable(&id, &operation)) {
        const HeldActions held = m_heldActions.take(id);
        if (!zor.client.IsConnected()) {
            held.drop("Not connected");
            continue;
        }
        const QString notSent = held.start();
        if (!notSent.isEmpty())
            held.drop(notSent);
        else
            queuedNotice(noticeKind(operation), "sent");
    }
    m_releasing = false;
    armHoldBound();
}

// A request held behind one the server never answers would wait as long as
// the link lives.
void JS::armHoldBound()
{
    const qint64 wait = m_ledger.untilNextBound(g_holdAnswerBound);
    if (wait < 0) {
        if (m_holdTimer)
            m_holdTimer->stop();
        return;
    }
    if (!m_holdTimer) {
        m_holdTimer = new QTimer(this);
        m_holdTimer->setSingleShot(true);
        connect(m_holdTimer, &QTimer::timeout, this, &JS::holdBoundReached);
    }
    m_holdTimer->start(static_cast<int>(wait));
}

void JS::holdBoundReached()
{
    for (const ServerLinkLedger::Dropped& dropped : m_ledger.boundReached(g_holdAnswerBound)) {
        qDebug() << dropped.reason;
        m_heldActions.take(dropped.id).drop(dropped.reason);
    }
    armHoldBound();
}

// The page's request of `kind` hears at once, while its slot runs, that it
// is held, so that it reads the slot's word as a wait and not as a refusal.
void JS::heldNotice(const char* kind, const QString& word)
{
    evaluateNow(QString("window.zorRequests && zorRequests.notice(%1, \"held\", %2)")
                    .arg(javaScriptStringLiteral(kind), javaScriptStringLiteral(word)));
}

// After the records and answers before it: "sent" (from now on silence
// means what it says for that request) or "unsent" (for a transfer, whose
// closing record follows).
void JS::queuedNotice(const char* kind, const char* outcome)
{
    queueJavaScript(QString("window.zorRequests && zorRequests.notice(%1, %2, \"\")")
                        .arg(javaScriptStringLiteral(kind), javaScriptStringLiteral(outcome)));
}

// ---- answers by kind ----

// Several requests share one callback and the server's answers may read
// like anything, so each answer names its kind to the page after the text:
// callback(text, kind, err), err being the server's error number (0 for a
// success or an answer that carries none). When the link that carried
// requests is gone, each kind that still owes answers calls its callback
// once as callback(reason, kind, "dropped"): none of them will come. Each
// request held behind another that never went out (the link went, or what
// held it stayed silent past the bound) ends on its own as
// callback("Not sent: " + reason, kind, "unsent"). Any page hears the loss
// that way, also one that reads the connection texts alone, which a
// heartbeat's restart leaves looking fine. The kinds:
//   "md5"            ZORDatabaseMD5, shared feedback callback
//   "serial"         ZORSerial, shared feedback callback
//   "file-delete"    ZORDeleteFile, shared feedback callback
//   "folder-delete"  ZORDeleteFolder, shared feedback callback
//   "folder-create"  ZORCreateFolder, create-folder callback
//   "command"        ZORExecute, execute callback
// callback(text, kind, outcome), `outcome` being script: the error number,
// or the quoted word of a request that will get no answer.
QString JS::kindAnswer(const QString& callback, const QString& text, AnswerKind kind, const QString& outcome)
{
    return "(" + callback + ")(" + javaScriptStringLiteral(text) + "," +
           javaScriptStringLiteral(ServerLinkLedger::answerKindName(kind)) + "," + outcome + ")";
}

QString JS::answerCallback(AnswerKind kind) const
{
    if (kind == AnswerKind::FolderCreation)
        return m_createFolderCallback;
    if (kind == AnswerKind::CommandLine)
        return m_executeCallback;
    return m_feedbackCallback;
}

// `sent` is the client's result: a request it did not queue is owed
// nothing, and the page hears at once that nothing went out.
QString JS::owe(AnswerKind kind, int sent)
{
    if (sent != 0)
        return kNotReady;
    m_ledger.owe(kind);
    return QString();
}

void JS::answered(AnswerKind kind, const QString& info, int err)
{
    // Sent on a link that is gone, whose requests the page no longer waits
    // for: it would be taken for the answer to a newer request.
    if (!m_ledger.answered(kind)) {
        qDebug() << "Answer that nothing waits for:" << ServerLinkLedger::answerKindName(kind) << info;
        return;
    }
    queueJavaScript(kindAnswer(answerCallback(kind), info, kind, QString::number(err)));
    // A database MD5 or a file deletion that was under way may have held up
    // a transfer.
    releaseHeldOperations();
}

// A held request that never went out: the page hears why, as for a drop.
// A reason of its own (the wait's bound) says "Not sent" itself.
void JS::answerNotSent(AnswerKind kind, const QString& callback, const QString& why)
{
    const QString text = why.startsWith(QLatin1String("Not sent: ")) ? why : "Not sent: " + why;
    queueJavaScript(kindAnswer(callback, text, kind, "\"unsent\""));
}

// ---- folders, files, database and serial ----

QString JS::ZORCreateFolder(QString destPath, QString feedback)
{
    if (!zor.client.IsConnected())
        return kNotReady;
    m_createFolderCallback = feedback;
    return owe(AnswerKind::FolderCreation, zor.client.QueryFolderCreate(utf8(destPath)));
}

void JS::ZORCreateFolderDone(QString info)
{
    answered(AnswerKind::FolderCreation, info, 0);
}

QString JS::ZORDeleteFolder(QString destPath, QString feedback)
{
    if (!zor.client.IsConnected())
        return kNotReady;
    m_feedbackCallback = feedback;
    return owe(AnswerKind::FolderDeletion, zor.client.QueryFolderDelete(utf8(destPath)));
}

void JS::ZORDeleteFolderDone(QString info)
{
    answered(AnswerKind::FolderDeletion, info, 0);
}

QString JS::ZORDeleteFile(QString destPath, QString feedback)
{
    if (!zor.client.IsConnected())
        return kNotReady;
    return holdIfClashing(
        Operation::FileDelete,
        [this, destPath, feedback] {
            m_feedbackCallback = feedback;
            return owe(AnswerKind::FileDeletion, zor.client.QueryFileDelete(utf8(destPath)));
        },
        [this, feedback](const QString& why) { answerNotSent(AnswerKind::FileDeletion, feedback, why); });
}

void JS::ZORDeleteFileDone(QString info)
{
    answered(AnswerKind::FileDeletion, info, 0);
}

QString JS::ZORDatabaseMD5(QString callBack)
{
    if (!zor.client.IsConnected())
        return kNotReady;
    return holdIfClashing(
        Operation::DatabaseMd5,
        [this, callBack] {
            m_feedbackCallback = callBack;
            return owe(AnswerKind::DatabaseMd5, zor.client.QueryDbMd5());
        },
        [this, callBack](const QString& why) { answerNotSent(AnswerKind::DatabaseMd5, callBack, why); });
}

void JS::ZORDatabaseMD5Done(QString info)
{
    answered(AnswerKind::DatabaseMd5, info, 0);
}

// The client would hold the request for a link that may never come, while
// the page waits for its answer.
QString JS::ZORSerial(QString callBack)
{
    if (!zor.client.IsConnected())
        return kNotReady;
    m_feedbackCallback = callBack;
    return owe(AnswerKind::Serial, zor.client.QueryServserSerial());
}

void JS::ZORSerialDone(QString info)
{
    answered(AnswerKind::Serial, info, 0);
}

// ---- command lines ----

int JS::sendCommandLine(CommandLineOwner owner, const std::string& line)
{
    const int result = zor.client.QueryExecuteCommandLine(line);
    // A line the client refused is never answered.
    if (result == 0)
        m_ledger.commandLineSent(owner, line);
    return result;
}

// 0 when the line went out or waits behind an installation's restart. With
// no link nothing goes: the client would keep the line for a link that may
// never come, while the page waits for its answer.
int JS::sendPageCommandLine(CommandLineOwner owner, const std::string& line)
{
    if (!zor.client.IsConnected())
        return -1;
    if (m_ledger.commandLineMustWait()) {
        m_ledger.holdCommandLine(owner, line);
        return 0;
    }
    return sendCommandLine(owner, line);
}

QString JS::ZORExecute(QString command, QString callBack)
{
    m_executeCallback = callBack;
    return owe(AnswerKind::CommandLine, sendPageCommandLine(CommandLineOwner::Execute, utf8(command)));
}

void JS::ZORConsole(QString command)
{
    sendPageCommandLine(CommandLineOwner::Console, utf8(command));
}

void JS::ZORGuardian(QString info)
{
    qDebug() << "Guardian command: " + info;
    sendPageCommandLine(CommandLineOwner::Guardian, kGuardian + utf8(info));
}

void JS::ZORStartKNXGateway()
{
    sendPageCommandLine(CommandLineOwner::Gateway, kStartKnxGateway);
}

void JS::ZORStopKNXGateway()
{
    sendPageCommandLine(CommandLineOwner::Gateway, kStopKnxGateway);
}

// Called by the page alone, with a text of its own: it goes to the execute
// callback as it is, and no server answer owed is taken for it.
void JS::ZORExecuteDone(QString info)
{
    qDebug() << info;
    queueJavaScript(quotedCallback(m_executeCallback, info));
}

// Every command-line answer comes here. An answer that names its line
// belongs to the oldest line of that text still owed one, and to nobody
// when none is (a restart answered after its wait ended); one that names
// none to the oldest line of all, as the server answers in turn.
void JS::commandLineAnswered(const QString& info, int err, const QString& cmd)
{
    CommandLineOwner owner;
    if (!m_ledger.commandLineAnswered(utf8(cmd), &owner)) {
        qDebug() << "Command-line answer that nothing waits for: " + info;
        return;
    }
    switch (owner) {
    case CommandLineOwner::Execute:
        qDebug() << info;
        answered(AnswerKind::CommandLine, info, err);
        break;
    // Their tools show no answer.
    case CommandLineOwner::Console:
    case CommandLineOwner::Guardian:
    case CommandLineOwner::Gateway:
        qDebug() << "Answer to " + cmd + ": " + info;
        break;
    case CommandLineOwner::Unpack:
    case CommandLineOwner::ChangeOwner:
    case CommandLineOwner::Remove:
    case CommandLineOwner::Restart:
        installStepAnswered(owner, info, err);
        break;
    }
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
