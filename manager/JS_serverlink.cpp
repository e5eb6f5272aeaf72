// Server link: connecting, the link state, parameter queries and writes and
// the stream of parameter updates.
#include "JS.h"

#include <QDebug>
#include <QJsonObject>

namespace {

const unsigned kConnectHeartBeatTimeOut = 120000;

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

} // namespace

QString JS::ZORConnect(QString ip, QString port, QString user, QString password, QString cb)
{
    m_connectionCallback = cb;
    zor.client.SetHeartBeatTimeOut(kConnectHeartBeatTimeOut);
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
    return QString();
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

void JS::sendParameterValue(QString uid, QString type, QString value)
{
    const unsigned int id = uid.toUInt(nullptr, 10);
    if (type == "string")
        zor.client.SendParameterValueAsString(id, utf8(value), false);
    else if (type == "float")
        zor.client.SendParameterValueAsFloat(id, value.toFloat(), false);
    else if (type == "byte")
        zor.client.SendParameterValueAsByte(id, static_cast<unsigned char>(value.toShort(nullptr, 10)), false);
    else if (type == "uint")
        zor.client.SendParameterValueAsUint(id, value.toUInt(nullptr, 10), false);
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

// The operations below are not available yet.

bool JS::ZORMessageSend(QString, QString) { return false; }
void JS::ZORMessageReceive(QString) {}
void JS::abortLoading() {}
QString JS::ZORUpload(QString, QString) { return "Not Ready"; }
QString JS::ZORDownload(QString, QString) { return "Not Ready"; }
void JS::ZORSetHeartBeatTimeOut(QString) {}
QString JS::ZORGetHeartBeatTimeOut() { return QString(); }
void JS::ZORStartKNXGateway() {}
void JS::ZORStopKNXGateway() {}
void JS::uploadDone() {}
void JS::ZORInProgress(QString) {}
void JS::ZORUploadDownloadDone() {}
void JS::ZORCreateFolder(QString, QString) {}
void JS::ZORCreateFolderDone(QString) {}
void JS::ZORDeleteFolder(QString, QString) {}
void JS::ZORDeleteFolderDone(QString) {}
void JS::ZORDeleteFile(QString, QString) {}
void JS::ZORDeleteFileDone(QString) {}
void JS::ZORExecuteDone(QString) {}
void JS::ZORDatabaseMD5(QString) {}
void JS::ZORDatabaseMD5Done(QString) {}
void JS::ZORGuardian(QString) {}
void JS::ZORConsole(QString) {}
QString JS::ZORExecute(QString, QString) { return QString(); }
void JS::ZOREnableBusDebug(QString) {}
void JS::ZORVorplexCommand(QString) {}
void JS::ZORVorplexMessage(QString) {}
QString JS::ZORSerial(QString) { return QString(); }
void JS::ZORSerialDone(QString) {}
