#ifndef JS_H
#define JS_H

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <string>

#include "FileDigest.h"
#include "LinkAttempts.h"
#include "ServerLinkLedger.h"
#include "ZORConnector.h"
#include "canvasContainer.h"

class FileDigests;
class JSMessagesThread;
class QHostInfo;
class QMLLogClass;
class QNetworkReply;
class QSaveFile;
class WebTransfer;
class WebTransfers;
class QSqlDatabase;
class QTimer;
class QUdpSocket;
class ZOR_DB;
struct FileDigest;

// The bridge between the page and the desktop: the page sees this widget as
// the window object "zorDesk" and every public slot is an operation it may
// call. Answers that are not ready when a slot returns go back later as
// scripts, queued and handed to the GUI thread by JSMessagesThread.
class JS : public QWidget {
    Q_OBJECT

public:
    // The page is looked up below the program's own folder.
    explicit JS(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    // The same with another application folder (the page is then
    // `applicationFolder`/data/html/index.html).
    JS(const QString& applicationFolder, QWidget* parent = nullptr,
       Qt::WindowFlags flags = Qt::WindowFlags());
    ~JS() override;

    // Wraps a callback expression into the window's eval and appends it to
    // the script queue.
    void queueJavaScript(QString expression);
    // The log-line writer: the bridge keeps no log file.
    void appendLogFile(QString text);
    void ensureProjectFolders();
    QString absolutePath(QString path);
    // Routes one parameter update to the log windows; true when one took it.
    bool ZMLogAppend(QString json);
    // Closes the log windows with the main window: the program ends when
    // its last top-level window closes, and each log window is one of them.
    void closeLogWindows();
    // The title a person knows the program by: the one the page gave the
    // main window, else the form's.
    QString programTitle() const;

    // The two callback expressions: a text argument and a JSON argument.
    // The text is written as a JavaScript string literal, so nothing in it
    // can ever run as script.
    static QString quotedCallback(const QString& callback, const QString& text);
    static QString bareCallback(const QString& callback, const QString& json);
    static QString javaScriptStringLiteral(const QString& text);
    // A JSON text made fit to stand in a script: U+2028 and U+2029 are valid
    // inside JSON strings but end a line in the page's script, so they are
    // written as escapes; the value the page reads stays the same.
    static QString jsonForScript(const QString& json);

    // The port of the page's remote web inspector for bridges built from
    // now on; 0 gives the page no inspector. The inspector listens on
    // 127.0.0.1 only and holds its port while the process lives, so tests,
    // which may hold no fixed port, switch it off or pick a free one.
    static void setInspectorServerPort(int port);
    static int inspectorServerPort();

    const QString& applicationFolder() const { return m_applicationFolder; }
    JSMessagesThread* messagesThread() const { return m_jsMessagesThread; }

public slots:
    // Bridge
    void submit();
    void populateJavaScriptWindowObject();
    void exit();
    QString getQTRelease();
    void setWindowTitle(QString title);
    void ZORManagerDebug(QString text);
    void newJSMEssage(QString js);
    void pageLoaded(bool estado);

    // Log windows
    void LogWindow(QString id, QString type);

    // Server link
    bool ZORMessageSend(QString data, QString callback);
    void ZORMessageReceive(QString data);
    void abortLoading();
    QString ZORIsConnected();
    QString ZORUpload(QString path, QString cb);
    QString ZORDownload(QString path, QString cb);
    QString ZORConnect(QString ip, QString port, QString user, QString password, QString cb);
    QString ZORQueryParametersUID();
    QString ZORQueryParameterValue(int id);
    QString ZORDisconnect();
    void ZORSetHeartBeatTimeOut(QString timeout);
    QString ZORGetHeartBeatTimeOut();
    void ZORStartKNXGateway();
    void ZORStopKNXGateway();
    void ZORConnectionReady();
    void ZORConnectionState(QString connectionStateText, QString strMessage);
    void ZORAuthenticationResponse(int eState, QString message);
    void uploadDone();
    void ZORInProgress(QString ss);
    void ZORUploadDownloadDone();
    void updateParameter(QJsonDocument json);
    void sendParameterValue(QString uid, QString type, QString value);
    QString ZORCreateFolder(QString destPath, QString feedback);
    void ZORCreateFolderDone(QString info);
    QString ZORDeleteFolder(QString destPath, QString feedback);
    void ZORDeleteFolderDone(QString info);
    QString ZORDeleteFile(QString destPath, QString feedback);
    void ZORDeleteFileDone(QString info);
    void ZORExecuteDone(QString info);
    QString ZORDatabaseMD5(QString callBack);
    void ZORDatabaseMD5Done(QString info);
    void ZORGuardian(QString info);
    void ZORConsole(QString command);
    QString ZORExecute(QString command, QString callBack);
    void ZOREnableBusDebug(QString enable);
    void ZORVorplexCommand(QString command);
    void ZORVorplexMessage(QString message);
    QString ZORSerial(QString callBack);
    void ZORSerialDone(QString info);

    // File copy to the server and plugins
    void ZORFileCopied(QString info);
    void ZORCreateFileDone(QString info);
    void ZORFileVerified(QString info);
    void ZORPluginExtracted(QString info);
    void ZORPluginExtracted1(QString info);
    void ZORPluginExtracted2(QString info);
    void ZORPluginExtracted3(QString info);
    QString ZORCopyFile(QString _hostFileName, QString _ZORfileName, QString callBack);
    QString MD5(QString Path);
    QString ZORInstallPlugin(QString pluginName, QString installPath, QString callBackStatus,
                             QString callBackComplete);

    // Discovery
    void sendDatagram();
    void resendBroadcastSearch();
    void readPendingDatagrams();
    void stopSearch();
    void processPendingDatagrams();
    void discover(QString cb);

    // Web access
    void replyFinished(QNetworkReply* reply);
    void WEBGet(QString url, QString callback);
    void WEBReceived(QNetworkReply* reply);
    void WEBPost(QString url, QString parameters, QString callBack);
    void openBrowser(QString url);
    // Gives the download's identity, which each of its records names too.
    QString downloadFile(QString url, QString length, QString destPath, QString feedback);
    // Ends the running download `id` as stopped: "true", or "false" when it
    // is not running (its end is told as ever).
    QString stopDownload(QString id);
    void fileDownloaded(QNetworkReply* pReply);
    void OpenBrowserPage(QString url);
    void downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    QString isDranvoOnline();
    QString readWEBPage(QString url_string);

    // Project files
    void queryExecute(QString query);
    void choosePath();
    QString loadProject(QString path, QString folderPath);
    void clearProject();
    QString saveProject(QString json, QString savePath, QString folderPath);
    QString loadProjectConfig(QString path, QString folderPath);

    // ETS archives
    QString ETSProject_readFile(QString projectPath, QString filePath);
    QString ETSProject_fileList(QString projectPath);

    // Local files and dialogs
    bool writeFileAbsoluteFromBase64(QString filename, QString text);
    QString applicationPath();
    bool fileCopy(QString source, QString dest);
    QString fileCopyAbsolute(QString source, QString dest);
    bool selectFileToCopyInZORManager(QString destinationPath, QString title, QString ext);
    QString copyAbsoluteFileInZORManager(QString sourceFile, QString localDestinationPath);
    QString imageFileInfo(QString fname);
    void deleteFile(QString filename);
    QString readFile(QString filename);
    QString readAnyFile(QString extensions);
    bool writeFile(QString filename, QString text);
    bool writeFileAbsolute(QString filename, QString text);
    QString selectImage(QString width, QString height);
    QString fileList(QString path);
    QString folderList(QString path);
    QString selectFolder(QString title);
    bool saveFile(QString title, QString folderPath, QString ext, QString text);
    QString getSaveFileName(QString title, QString folderPath, QString ext);
    QString getOpenFileName(QString title, QString folderPath, QString ext);
    QString getStoragePath();
    QString getTempPath();
    void SetWorkingPath(QString path);
    QString readAbsoluteFile(QString filename);
    void deleteAbsoluteFile(QString filename);
    QString encodeAccount(QString accountText);

private:
    void construct();
    // Evaluates a script in the page at once, ahead of any queued script;
    // a page from elsewhere gets none.
    void evaluateNow(const QString& script);
    // True for a page that lies below the application's own data folder.
    bool isApplicationPage(const QUrl& url) const;
    // Stores the files of one folder of the asset tree in the project
    // database, sub-folders first; false, with the reason, on the first
    // file or row that cannot be stored.
    bool insertAssetImages(QString folder, QSqlDatabase db, QString* error);

    // Discovery: reads every pending answer of one of the run's sockets.
    void readDiscoveryAnswers(QUdpSocket* socket);

    // Web access: the raw HEAD probe behind isDranvoOnline, and the course
    // of a transfer, shared by requests and downloads.
    bool probeHttpHead(QString url);
    WebTransfers& webTransfers();
    // Sends it now, or once its host has a connection free for it.
    void sendWhenFree(WebTransfer* transfer);
    void startTransfer(WebTransfer* transfer);
    void endTransfer(WebTransfer* transfer);
    // Takes what has arrived (to the file or the answer, unpacked) and
    // gives how many wire bytes it was; 0 when none or when it ended the
    // transfer.
    qint64 takeArrived(WebTransfer* transfer);
    QSaveFile* downloadSink(WebTransfer* transfer);
    void reportDownload(const QString& feedback, const QString& record, int id);
    void downloadArrived(WebTransfer* transfer);
    void reportProgress(WebTransfer* transfer);

    QNetworkAccessManager* webAccessManager;
    QMap<QString, QMLLogClass*> m_logWindows;
    Ui::canvasContainer ui;
    QWidget* m_mainWindow;
    QNetworkAccessManager downloadAccessManager;
    QUdpSocket* m_groupSocket;
    QHostAddress m_groupAddress;
    QUdpSocket* m_probeSocket;
    QUdpSocket* m_broadcastSocket;
    QTimer* m_stopTimer;
    QTimer* m_resendTimer;
    QHostAddress m_probeTarget;
    QStringList m_seenAnswers;
    JSMessagesThread* m_jsMessagesThread;
    // The web requests' callback (the server link's requests each keep
    // their own in their record).
    QString m_feedbackCallback;
    // Where the answers of the page's command lines go, and the page's own
    // ZORExecuteDone: the callback of the latest ZORExecute.
    QString m_executeCallback;
    int m_chunkSize;
    QString m_connectionCallback;
    QString m_discoveryCallback;
    ZOR_DB* m_db;
    ZORConnector zor;
    // Every web request and download from its call to its end, by the
    // identity the page knows a download by.
    WebTransfers* m_webTransfers = nullptr;
    QHash<QString, QString> m_messageCallbacks;

    // What runs on the server link, what is held and which answers are
    // owed, each request by its identity: the slots ask it, and turn what it
    // says into client calls and scripts.
    ServerLinkLedger m_ledger;
    using Operation = ServerLinkLedger::Operation;
    using Kind = ServerLinkLedger::Kind;
    using InstallStep = ServerLinkLedger::InstallStep;
    using Answer = ServerLinkLedger::Answer;
    using Ask = ServerLinkLedger::Ask;
    using Request = ServerLinkLedger::Request;

    // Tells the page how its request `id` stands: "taken" (its identity,
    // while the slot that took it runs), "held", "sent", "not-sent" or
    // "ended", with why as a code and its values.
    void notice(int id, Kind kind, const char* state, const QJsonObject& cause = QJsonObject(), bool now = false);
    // Takes a request of `kind` and starts it now, or holds it until
    // nothing under way clashes with it. `start` sends it (given its
    // identity) and gives why nothing went out, or an empty cause; its
    // records and answers go to `callback`. `asks`: the questions it will
    // ask the server. Gives its identity, 0 when it went nowhere.
    int takeRequest(Kind kind, const QString& file, const QString& callback, std::function<QJsonObject(int)> start,
                    const QList<Ask>& asks = {});
    void answered(Kind kind, const QString& name, const QString& info, int err);
    ServerLinkLedger::Came ownerOf(Answer answer, const QString& name, const QString& info);
    void deliverAnswer(Kind kind, const ServerLinkLedger::Came& came, const QString& info, int err);
    void unreadableAnswer(Answer answer, const QString& text);
    // How a request ends, told to the page once: a notice ("ended", or
    // "not-sent" for one that never went) with why; its own answer; or a
    // closing record (a copy's or an installation's report, a transfer's
    // last record), for its callback or, with `toCompletion`, an
    // installation's completion callback.
    struct RequestEnd {
        enum class Form { Notice, Answer, Record };
        Form form = Form::Notice;
        const char* state = "ended";
        QJsonObject cause;
        // The answer's text, or the record as JSON text.
        QString text;
        int err = 0;
        bool toCompletion = false;
        // The notice is evaluated at once, while the slot that took the
        // request runs.
        bool now = false;
        // A copy's end says what of its file the server confirmed.
        bool partialFileStays = true;
        static RequestEnd ended(const QJsonObject& cause, bool partialFileStays = true);
        static RequestEnd notSent(const QJsonObject& cause, bool now = false);
        static RequestEnd answer(const QString& text, int err);
        static RequestEnd record(const QString& json, bool toCompletion = false);
    };
    // The one way a request ends.
    void endRequest(int id, const RequestEnd& end);
    void answerRequest(int id, Kind kind, const QString& callback, const QString& info, int err, bool late = false);
    QString sendTextRequest(Kind kind, const QString& name, const QString& callback, std::function<int()> send);

    // While the link is up the bridge looks at the server's silence, and
    // tells the page how long it has lasted once it has passed the
    // heartbeat's period; when the heartbeat restarts the link, it tells
    // the page at once. Its timer runs exactly while the link is up.
    QTimer* m_silenceTimer = nullptr;
    bool m_silenceShown = false;
    unsigned m_silenceSeen = 0;
    void watchLink(bool up);
    void checkSilence();

    // Every text of the link reaches the page's connection callback through
    // tellLink, in the order it came; the bridge's own texts carry a figure
    // after them (`argument`, a script number). The tries at the link are
    // counted as a person counts them. A host that nothing answers at may be
    // a name that does not resolve, which the kit does not tell apart: the
    // bridge looks the name up itself, and holds the link's texts back
    // until it knows which to say.
    QString m_linkAddress;
    LinkAttempts m_linkAttempts;
    int m_hostLookups = 0;
    // The lookup under way, by its number in m_hostLookups; 0 when none is.
    int m_hostLookupRunning = 0;
    QList<QPair<QString, QString>> m_heldLinkTexts;
    void tellLink(const QString& text, const QString& argument = QString());
    void linkEvent(quintptr connection, int linkStatus, int connectionState);
    void linkHostLookedUp(int lookup, const QHostInfo& info);

    int sendCommandLine(Kind kind, const std::string& line);
    void commandLineAnswered(const QString& info, int err, const QString& cmd);
    void installStepAnswered(int id, const QString& info, int err);
    void fileCreateAnswered(const QString& info, int err, const QString& file);
    void fileAppendAnswered(const QString& info, int err, qint64 wroteBytes, const QString& file);
    void digestAnswered(const QString& info);
    // Whose a copy's answer is: the copy that asked it, or 0 (after telling
    // why) when none of it can be known.
    int copyAnswer(Answer answer, const QString& name, const QString& info);
    void copyReport(int id, const QString& callback, const QJsonObject& report);
    QJsonObject withPartialFile(int id, QJsonObject report) const;
    bool sentForCopy(int id, int result, Answer answer, const QString& what);
    void endRunningWork(const QJsonObject& cause);
    QJsonObject copyCannotStart(const QString& host, const QString& server);
    void startCopy(int id);
    void sendPiece(int id);
    void installStepSent(int id, InstallStep step, const std::string& line);
    void askWaitingLine();
    void copyHeard();

    // Local files are digested on workers, never on the window's thread.
    // A digest's result acts only on the request that asked for it and on
    // the link it was asked on: every end of a link counts one more here.
    FileDigests* m_digests = nullptr;
    quint64 m_link = 0;
    bool digestStillWanted(int id, quint64 link) const;
    void uploadDigested(int id, quint64 link, const QString& path, const FileDigest& digest);
    void copyDigested(int id, quint64 link, const QString& info, const FileDigest& digest);
    // Whether the file request `id` sends differs from what it was when
    // the sending began: the server holds that file.
    bool sentFileChanged(int id) const;

    bool m_releasing = false;
    // The one timer of the bounds the ledger keeps.
    QTimer* m_boundTimer = nullptr;
    void releaseHeldOperations();

    // What ZORConnect linked to, to make the link anew with.
    struct LinkSettings {
        std::string address;
        unsigned short port = 0;
        std::string user;
        std::string password;
    };
    LinkSettings m_linkSettings;
    // The bridge makes the link anew itself when a request is held behind
    // an answer owed to an ended request and nothing else is under way:
    // Connecting until the new link is ready or fails.
    enum class Renewal { None, Connecting };
    Renewal m_renewal = Renewal::None;
    void renewLinkIfWanted();
    void startLink();
    // Stops the client; the reports its workers queued before that end
    // nothing (one count for each stop whose mark is still queued).
    void stopLink();
    int m_oldLinkReports = 0;
    // Whether a request taken now can go on the link: it is up, or being
    // made anew (the request is then held until it is ready).
    bool linkUsable();
    void armBounds();
    void boundsReached();

    QString m_applicationFolder;
    // Whether the document now in the view is our own page; scripts carry
    // server data and go to no other.
    bool m_pageIsOurs;
};

#endif
