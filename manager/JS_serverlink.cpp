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
const unsigned kUploadChunkSize = 0x80000;
// Kit code of a network failure, given to the page in the closing record of
// a transfer that the link took down with it.
const int kNetworkError = 10;

const char* const kStartKnxGateway = "/home/dranvo/bin/knxd.sh start 15.15.250 15.15.251:2";
const char* const kStopKnxGateway = "/home/dranvo/bin/knxd.sh stop";
const char* const kGuardian = "/dranvo/bin/dranvo_guardian ";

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

} // namespace

void setHeartBeatTiming(const HeartBeatTiming& timing)
{
    g_heartBeatTiming = timing;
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
    if (isLinkLoss(connectionStateText, strMessage))
        endRunningWork("Connection lost: " + (text.isEmpty() ? strMessage : text));
    queueJavaScript(quotedCallback(m_connectionCallback, text));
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
        Operation::Upload, [this, path, cb] { startUpload(path, cb); },
        [this, cb](const QString& why) {
            queueJavaScript(bareCallback(cb, closingTransferRecord(false, kNetworkError, why)));
        });
}

void JS::startUpload(const QString& path, const QString& cb)
{
    m_feedbackCallback = cb;
    qDebug() << "ZOR Upload: " + path;
    if (zor.client.QueryUploadConfiguration(utf8(path), kUploadChunkSize) == 0) {
        ++m_unendedUploads;
    } else if (m_unendedUploads == 0) {
        // A file that cannot be read starts nothing, and no record would
        // come: the page gets the end at once. (One still running keeps its
        // records.)
        queueJavaScript(bareCallback(m_feedbackCallback,
                                     closingTransferRecord(false, 2, "Can not read file " + path)));
    }
}

QString JS::ZORDownload(QString path, QString cb)
{
    if (!zor.client.IsConnected())
        return "Not Ready";
    return holdIfClashing(
        Operation::Download, [this, path, cb] { startDownload(path, cb); },
        [this, cb](const QString& why) {
            queueJavaScript(bareCallback(cb, closingTransferRecord(true, kNetworkError, why)));
        });
}

void JS::startDownload(const QString& path, const QString& cb)
{
    m_feedbackCallback = cb;
    qDebug() << "download path=" + path;
    // A refusal means that one still runs in the client: its records go on.
    if (zor.client.QueryDownloadConfiguration(utf8(path), std::string()) == 0)
        ++m_unendedDownloads;
    else
        m_unendedDownloads = std::max(m_unendedDownloads, 1);
}

int& JS::unendedTransfers(Transfer transfer)
{
    return transfer == Transfer::Download ? m_unendedDownloads : m_unendedUploads;
}

void JS::ZORInProgress(QString ss)
{
    const QJsonObject record = QJsonDocument::fromJson(ss.toUtf8()).object();
    // Only a download's record carries the server's byte count.
    int& unended = unendedTransfers(record.contains("GetServerBytes") ? Transfer::Download : Transfer::Upload);
    // A record the client sent just before a Disconnect ended the transfer
    // here arrives after that end: the page must not see the transfer go on.
    if (unended == 0) {
        qDebug() << "Transfer record after the end dropped";
        return;
    }
    const bool ended = record.value("IsEnd").toString() == "true";
    if (ended)
        --unended;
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
    // First: what waited for the running work must not start as it ends.
    dropHeldOperations(reason);
    m_databaseMd5Owed = 0;
    m_fileDeletesOwed = 0;
    // Requests of a link that is gone are never answered.
    forgetCommandLines();
    for (const Transfer transfer : {Transfer::Download, Transfer::Upload}) {
        int& unended = unendedTransfers(transfer);
        if (unended == 0)
            continue;
        unended = 0;
        queueJavaScript(bareCallback(m_feedbackCallback,
                                     closingTransferRecord(transfer == Transfer::Download, kNetworkError, reason)));
    }
    if (m_copyRunning)
        endCopy(reason);
}

// ---- operations that may not run together ----

bool JS::isRunning(Operation operation) const
{
    switch (operation) {
    case Operation::Upload: return m_unendedUploads > 0;
    case Operation::Download: return m_unendedDownloads > 0;
    case Operation::Copy: return m_copyRunning;
    case Operation::DatabaseMd5: return m_databaseMd5Owed > 0;
    case Operation::FileDelete: return m_fileDeletesOwed > 0;
    case Operation::FolderDelete:
    case Operation::Serial: return false;
    }
    return false;
}

// The page can tell these answers apart only by their order: none of them
// may overtake one that is held.
bool JS::answeredInTurn(Operation operation)
{
    return operation == Operation::DatabaseMd5 || operation == Operation::FileDelete ||
           operation == Operation::FolderDelete || operation == Operation::Serial;
}

std::function<void(const QString&)> JS::textNotSent(const QString& callback)
{
    return [this, callback](const QString& why) { queueJavaScript(quotedCallback(callback, "Not sent: " + why)); };
}

// The one place that says which operations may not be under way together.
// An upload steps on the answers of the database MD5, file deletions and the
// appends and file MD5s of a copy or installation; a download on those of
// the database MD5. A download and an upload take only their own, and run
// side by side.
bool JS::clashingWith(Operation operation, Operation* running) const
{
    static const std::pair<Operation, Operation> clashes[] = {
        {Operation::Upload, Operation::Copy},
        {Operation::Upload, Operation::FileDelete},
        {Operation::Upload, Operation::DatabaseMd5},
        {Operation::Download, Operation::DatabaseMd5},
    };
    for (const auto& pair : clashes) {
        if (pair.first != operation && pair.second != operation)
            continue;
        const Operation other = pair.first == operation ? pair.second : pair.first;
        if (isRunning(other)) {
            *running = other;
            return true;
        }
    }
    return false;
}

// How a person calls a running operation, in the word of one it holds up.
QString JS::runningName(Operation operation) const
{
    switch (operation) {
    case Operation::Upload: return "the upload";
    case Operation::Download: return "the download";
    case Operation::Copy: return m_installStep == InstallStep::None ? "the copy" : "the plugin installation";
    case Operation::DatabaseMd5: return "the database MD5 request";
    case Operation::FileDelete: return "the file deletion";
    case Operation::FolderDelete: return "the folder deletion";
    case Operation::Serial: return "the serial request";
    }
    return QString();
}

// Starts `operation` now and gives an empty text, or, while a running one
// clashes with it, holds it until nothing does (or the link goes, and `drop`
// ends it) and gives the text that says what it waits for.
QString JS::holdIfClashing(Operation operation, std::function<void()> start,
                           std::function<void(const QString&)> drop)
{
    QString word;
    Operation running;
    if (clashingWith(operation, &running)) {
        word = "Waiting for " + runningName(running) + " to end...";
    } else if (answeredInTurn(operation)) {
        const auto earlier = std::find_if(m_heldOperations.begin(), m_heldOperations.end(),
                                          [](const HeldOperation& held) { return answeredInTurn(held.operation); });
        if (earlier != m_heldOperations.end())
            word = earlier->word;
    }
    if (word.isEmpty()) {
        start();
        return QString();
    }
    m_heldOperations.append(HeldOperation{operation, std::move(start), std::move(drop), word});
    qDebug() << "Held: " + word;
    return word;
}

bool JS::copyHeld() const
{
    return std::any_of(m_heldOperations.begin(), m_heldOperations.end(),
                       [](const HeldOperation& held) { return held.operation == Operation::Copy; });
}

// Something ended: the held operations that nothing running clashes with
// any more start, in the order they came. One that starts may hold up those
// after it; one that fails at once lets them go.
void JS::releaseHeldOperations()
{
    if (m_releasing)
        return;
    m_releasing = true;
    for (;;) {
        if (!zor.client.IsConnected()) {
            dropHeldOperations("Not connected");
            break;
        }
        auto next = m_heldOperations.end();
        bool inTurnWaiting = false;
        for (auto held = m_heldOperations.begin(); held != m_heldOperations.end(); ++held) {
            Operation running;
            const bool inTurn = answeredInTurn(held->operation);
            if (!clashingWith(held->operation, &running) && !(inTurn && inTurnWaiting)) {
                next = held;
                break;
            }
            inTurnWaiting = inTurnWaiting || inTurn;
        }
        if (next == m_heldOperations.end())
            break;
        const HeldOperation held = *next;
        m_heldOperations.erase(next);
        held.start();
    }
    m_releasing = false;
}

void JS::dropHeldOperations(const QString& reason)
{
    const QList<HeldOperation> dropped = m_heldOperations;
    m_heldOperations.clear();
    for (const HeldOperation& held : dropped)
        held.drop(reason);
}

// ---- folders, files, database and serial ----

void JS::ZORCreateFolder(QString destPath, QString feedback)
{
    if (!zor.client.IsConnected())
        return;
    m_createFolderCallback = feedback;
    zor.client.QueryFolderCreate(utf8(destPath));
}

void JS::ZORCreateFolderDone(QString info)
{
    queueJavaScript(quotedCallback(m_createFolderCallback, info));
}

QString JS::ZORDeleteFolder(QString destPath, QString feedback)
{
    if (!zor.client.IsConnected())
        return QString();
    return holdIfClashing(
        Operation::FolderDelete,
        [this, destPath, feedback] {
            m_feedbackCallback = feedback;
            zor.client.QueryFolderDelete(utf8(destPath));
        },
        textNotSent(feedback));
}

void JS::ZORDeleteFolderDone(QString info)
{
    queueJavaScript(quotedCallback(m_feedbackCallback, info));
}

QString JS::ZORDeleteFile(QString destPath, QString feedback)
{
    if (!zor.client.IsConnected())
        return QString();
    return holdIfClashing(
        Operation::FileDelete,
        [this, destPath, feedback] {
            m_feedbackCallback = feedback;
            if (zor.client.QueryFileDelete(utf8(destPath)) == 0)
                ++m_fileDeletesOwed;
        },
        textNotSent(feedback));
}

void JS::ZORDeleteFileDone(QString info)
{
    queueJavaScript(quotedCallback(m_feedbackCallback, info));
    if (m_fileDeletesOwed > 0) {
        --m_fileDeletesOwed;
        releaseHeldOperations();
    }
}

QString JS::ZORDatabaseMD5(QString callBack)
{
    if (!zor.client.IsConnected())
        return QString();
    return holdIfClashing(
        Operation::DatabaseMd5,
        [this, callBack] {
            m_feedbackCallback = callBack;
            if (zor.client.QueryDbMd5() == 0)
                ++m_databaseMd5Owed;
        },
        textNotSent(callBack));
}

void JS::ZORDatabaseMD5Done(QString info)
{
    queueJavaScript(quotedCallback(m_feedbackCallback, info));
    if (m_databaseMd5Owed > 0) {
        --m_databaseMd5Owed;
        releaseHeldOperations();
    }
}

QString JS::ZORSerial(QString callBack)
{
    return holdIfClashing(
        Operation::Serial,
        [this, callBack] {
            m_feedbackCallback = callBack;
            zor.client.QueryServserSerial();
        },
        textNotSent(callBack));
}

void JS::ZORSerialDone(QString info)
{
    queueJavaScript(quotedCallback(m_feedbackCallback, info));
}

// ---- command lines ----

int JS::sendCommandLine(CommandLineOwner owner, const std::string& line)
{
    const int result = zor.client.QueryExecuteCommandLine(line);
    // A line the client refused is never answered.
    if (result == 0)
        m_commandLinesOwed.append(owner);
    return result;
}

void JS::sendPageCommandLine(const std::string& line)
{
    if (m_installStep == InstallStep::Restarting) {
        m_heldCommandLines.append(line);
        return;
    }
    sendCommandLine(CommandLineOwner::Page, line);
}

void JS::forgetCommandLines()
{
    m_commandLinesOwed.clear();
    m_heldCommandLines.clear();
    if (m_restartTimer)
        m_restartTimer->stop();
}

QString JS::ZORExecute(QString command, QString callBack)
{
    m_executeCallback = callBack;
    sendPageCommandLine(utf8(command));
    return QString();
}

void JS::ZORConsole(QString command)
{
    sendPageCommandLine(utf8(command));
}

void JS::ZORGuardian(QString info)
{
    qDebug() << "Guardian command: " + info;
    sendPageCommandLine(kGuardian + utf8(info));
}

void JS::ZORStartKNXGateway()
{
    sendPageCommandLine(kStartKnxGateway);
}

void JS::ZORStopKNXGateway()
{
    sendPageCommandLine(kStopKnxGateway);
}

void JS::ZORExecuteDone(QString info)
{
    qDebug() << info;
    queueJavaScript(quotedCallback(m_executeCallback, info));
}

// Every command-line answer comes here. The server answers in the order
// the lines were sent, so an answer belongs to the oldest line still owed
// one: an installation step, the restart, or the page's own command line.
void JS::commandLineAnswered(const QString& info)
{
    if (m_commandLinesOwed.isEmpty()) {
        // A restart's answer after its wait ended, or one from an old link.
        qDebug() << "Command-line answer that nothing waits for: " + info;
        return;
    }
    switch (m_commandLinesOwed.takeFirst()) {
    case CommandLineOwner::Page: ZORExecuteDone(info); break;
    case CommandLineOwner::Unpack: ZORPluginExtracted(info); break;
    case CommandLineOwner::ChangeOwner: ZORPluginExtracted1(info); break;
    case CommandLineOwner::Remove: ZORPluginExtracted2(info); break;
    case CommandLineOwner::Restart:
        if (m_installStep != InstallStep::Restarting)
            break;
        ZORPluginExtracted3(info);
        finishInstallation();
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
