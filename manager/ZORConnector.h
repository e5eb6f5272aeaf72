#ifndef ZORCONNECTOR_H
#define ZORCONNECTOR_H

#include <cstdint>
#include <deque>
#include <string>

#include <QByteArray>
#include <QDomDocument>
#include <QJsonDocument>
#include <QObject>
#include <QString>

#include "kav_veltframe.h"
#include "kav_velttcpclient.h"
#include "kav_velttcpclientzor.h"

// Joins the ZOR client to Qt: the client's callbacks arrive on its own threads
// and leave as Qt signals (queued to whoever listens in the GUI thread). This
// is the one place that reads what the server sends: answers to requests
// become their own signals, a few are consumed here, everything else is a
// parameter update for the page.
class ZORConnector : public QObject {
    Q_OBJECT

public:
    ZORConnector();
    ~ZORConnector() override;

    ZORConnector(const ZORConnector&) = delete;
    ZORConnector& operator=(const ZORConnector&) = delete;

    virtual void OnReady();
    virtual void OnConnection(const kav::kavVeltTcpClient* const client, QString eState,
                              QString message);
    virtual void OnMonitorFrame(const kav::kavIVeltFrame* const frame);
    virtual void OnAuthentication(const kav::kavVeltTcpClient* const client, int code,
                                  const QByteArray& message);
    virtual void OnDownloadConfiguration(
        const kav::kavVeltTcpClientZor::DownloadConfiguration* const record);
    virtual void OnUploadConfiguration(
        const kav::kavVeltTcpClientZor::UploadConfiguration* const record);

    // Texts of the client's link status and connection state; empty for a
    // value the client never reports.
    static QString linkStatusText(int linkStatus);
    static QString connectionStateText(int connectionState);

signals:
    void uploadDone(QString json);
    void downloadDone(QString json);
    void InProgress(QString json);
    void updateParameter(QJsonDocument json);
    void connectionReady();
    void connectionState(QString eState, QString message);
    // Just before connectionState, the same event as the kit gives it, with
    // the connection that reported it: the link's two connections report
    // alike and at once, and only this tells them apart.
    void connectionEvent(quintptr connection, int linkStatus, int connectionState);
    void authenticationResponse(int eState, QString message);
    // The {"err", ..., "info"} answers carry their "info" and, after it,
    // their "err" (0 when the answer has none): a server's refusal reads
    // like any other info text. Last, the folder or file the answer names
    // ("folder", "file"; empty when it names none): requests carry no
    // number, and an answer is told apart from another of its kind by it.
    void ZORFolderCreated(QString json, int err, QString folder);
    void ZORFolderDeleted(QString json, int err, QString folder);
    void ZORFileCreate(QString json, int err, QString file);
    void ZORFileDeleted(QString json, int err, QString file);
    // Also the bytes the server says it wrote ("wrotebytes"), -1 when the
    // answer names no such count.
    void ZORFileAppend(QString json, int err, qint64 wroteBytes, QString file);
    void ZORFileMD5(QString json);
    void ZORSerialReceived(QString json);
    void ZORCopyFile(QString json);
    // Also the line the server says it answers ("cmd"), empty when the
    // answer names none: answers to lines sent by different tools are told
    // apart by it.
    void ZORCommandLineExecuted(QString json, int err, QString cmd);
    // Instead of the signal of its kind, for an answer of the {"err", ...,
    // "info"} form (folders, files, appends, command lines) whose text is
    // not a JSON object: nothing in it can be read, not even what it names.
    // `text` is the answer as it came, `command` its command code.
    void answerUnreadable(QString text, uint command);
    void ZORDatabaseMD5(QString QStringMD5);
    void ZORMessageReceived(QString data);
    void ZORGuardian(QString info);
    void ZORConsole(QString command);
    void ZORVorplexMessage(QString message);

protected:
    // The requests the connector itself sends from the receive thread. They
    // go to the client; tests replace them to see what would be sent.
    virtual int queryParameterValue(unsigned int uid);
    virtual int querySendUserUI(const std::string& key, const std::string& document);
    virtual std::string currentUserName();

private:
    void on_parameters_uid(const kav::kavIVeltFrame* frame);
    void on_user_ui(const QByteArray& text);
    void on_vorplex(const kav::kavIVeltFrame* frame);
    void emit_parameter_update(const kav::kavIVeltFrame* frame);

    std::deque<uint32_t> m_parameterUIDs;
    QDomDocument m_userUI;
    QByteArray m_serverSerial;
    QByteArray m_downloadedMd5;
    QByteArray m_databaseMd5;
    int32_t m_databaseMaxSize;
    int32_t m_clientLevel;

public:
    // Driven directly from the GUI thread (start, stop, requests). Declared
    // last so that it goes first: no callback can outlive the members above.
    kav::kavVeltTcpClientZor client;
};

// The client's plain callbacks; the context is the ZORConnector.
void onReadyCallback(void* context);
void onConnectionCallback(void* context, const kav::kavVeltTcpClient* client, int linkStatus,
                          int connectionState);
void onFrameCallback(void* context, const kav::kavIVeltFrame* frame);
void onDownloadCallback(void* context,
                        const kav::kavVeltTcpClientZor::DownloadConfiguration* record);
void onUploadCallback(void* context, const kav::kavVeltTcpClientZor::UploadConfiguration* record);

#endif
