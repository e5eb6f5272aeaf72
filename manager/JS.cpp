#include "JS.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QWebFrame>
#include <QWebHistory>
#include <QWebPage>
#include <QWebSettings>

#include "FileDigest.h"
#include "JSMessagesThread.h"
#include "ZORWebPage.h"
#include "ZOR_DB.h"
#include "LoopbackListener.h"

namespace {
int g_inspectorServerPort = 9999;
} // namespace

void JS::setInspectorServerPort(int port)
{
    g_inspectorServerPort = port;
}

int JS::inspectorServerPort()
{
    return g_inspectorServerPort;
}

JS::JS(QWidget* parent, Qt::WindowFlags flags)
    : JS(QCoreApplication::applicationDirPath(), parent, flags)
{
}

JS::JS(const QString& applicationFolder, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      webAccessManager(nullptr),
      m_mainWindow(nullptr),
      m_groupSocket(nullptr),
      m_probeSocket(nullptr),
      m_broadcastSocket(nullptr),
      m_stopTimer(nullptr),
      m_resendTimer(nullptr),
      m_jsMessagesThread(nullptr),
      m_chunkSize(0x20000),
      m_db(nullptr),
      m_applicationFolder(applicationFolder),
      m_pageIsOurs(false)
{
    construct();
}

void JS::construct()
{
    webAccessManager = new QNetworkAccessManager(this);
    m_mainWindow = parentWidget();

    setContextMenuPolicy(Qt::NoContextMenu);

    QWebSettings* settings = QWebSettings::globalSettings();
    settings->setAttribute(QWebSettings::LocalStorageEnabled, true);
    const QString storage = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QWebSettings::setOfflineStoragePath(storage);
    QWebSettings::enablePersistentStorage(storage);
    settings->setAttribute(QWebSettings::JavascriptCanOpenWindows, true);
    settings->setAttribute(QWebSettings::Accelerated2dCanvasEnabled, true);
    settings->setAttribute(QWebSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebSettings::JavascriptCanAccessClipboard, true);
    settings->setAttribute(QWebSettings::AutoLoadImages, true);

    ui.setupUi(this);
    // The page's own questions and notices are titled with the program's
    // name, not with the web kit's "JavaScript Confirm - ".
    ui.webView->setPage(new ZORWebPage([this] { return programTitle(); }, ui.webView));
    if (g_inspectorServerPort > 0) {
        ui.webView->page()->setProperty("_q_webInspectorServerPort", g_inspectorServerPort);
        // The inspector gives script access to a page that holds zorDesk,
        // and the web kit opens it on every interface: only this machine
        // may reach it.
        moveListenerToLoopback(static_cast<quint16>(g_inspectorServerPort));
    }

    qDebug() << m_applicationFolder;

    QWebFrame* frame = ui.webView->page()->mainFrame();
    // Connected before the load so that the first document already finds
    // the bridge when its scripts run.
    connect(frame, &QWebFrame::javaScriptWindowObjectCleared, this,
            &JS::populateJavaScriptWindowObject);
    connect(frame, &QWebFrame::loadFinished, this, &JS::pageLoaded);
    ui.webView->setUrl(QUrl::fromLocalFile(m_applicationFolder + "/data/html/index.html"));

    resize(maximumWidth(), maximumHeight());
    ensureProjectFolders();

    connect(&zor, &ZORConnector::InProgress, this, &JS::ZORInProgress);
    connect(&zor, &ZORConnector::connectionReady, this, &JS::ZORConnectionReady);
    connect(&zor, &ZORConnector::connectionEvent, this,
            [this](quintptr connection, int linkStatus, int state) { linkEvent(connection, linkStatus, state); });
    connect(&zor, &ZORConnector::connectionState, this, &JS::ZORConnectionState);
    connect(&zor, &ZORConnector::authenticationResponse, this, &JS::ZORAuthenticationResponse);
    // These answers also carry the server's error number for the page.
    connect(&zor, &ZORConnector::ZORFolderCreated, this,
            [this](QString info, int err, QString folder) { answered(Kind::FolderCreate, folder, info, err); });
    connect(&zor, &ZORConnector::ZORFolderDeleted, this,
            [this](QString info, int err, QString folder) { answered(Kind::FolderDelete, folder, info, err); });
    connect(&zor, &ZORConnector::ZORFileDeleted, this,
            [this](QString info, int err, QString file) { answered(Kind::FileDelete, file, info, err); });
    connect(&zor, &ZORConnector::ZORCopyFile, this, &JS::ZORCreateFolderDone);
    // A copy's answers carry the server's error number: a refusal ends it.
    connect(&zor, &ZORConnector::ZORFileCreate, this,
            [this](QString info, int err, QString file) { fileCreateAnswered(info, err, file); });
    connect(&zor, &ZORConnector::ZORFileAppend, this,
            [this](QString info, int err, qint64 wroteBytes, QString file) {
                fileAppendAnswered(info, err, wroteBytes, file);
            });
    connect(&zor, &ZORConnector::ZORFileMD5, this, &JS::ZORFileVerified);
    connect(&zor, &ZORConnector::ZORSerialReceived, this, &JS::ZORSerialDone);
    connect(&zor, &ZORConnector::ZORDatabaseMD5, this, &JS::ZORDatabaseMD5Done);
    connect(&zor, &ZORConnector::ZORMessageReceived, this, &JS::ZORMessageReceive);
    connect(&zor, &ZORConnector::ZORGuardian, this, &JS::ZORGuardian);
    connect(&zor, &ZORConnector::ZORConsole, this, &JS::ZORConsole);
    connect(&zor, &ZORConnector::ZORVorplexMessage, this, &JS::ZORVorplexMessage);
    // Command-line answers go to the installation step or the tool that sent
    // their line.
    connect(&zor, &ZORConnector::ZORCommandLineExecuted, this,
            [this](QString info, int err, QString cmd) { commandLineAnswered(info, err, cmd); });
    // An answer that cannot be read is its request's failure.
    connect(&zor, &ZORConnector::answerUnreadable, this, [this](QString text, uint command) {
        using Zor = kav::kavVeltTcpClientZor;
        switch (command) {
        case Zor::CmdFolderCreate: unreadableAnswer(Answer::FolderCreate, text); break;
        case Zor::CmdFolderDelete: unreadableAnswer(Answer::FolderDelete, text); break;
        case Zor::CmdFileDelete: unreadableAnswer(Answer::FileDelete, text); break;
        case Zor::CmdFileCreate: unreadableAnswer(Answer::FileCreate, text); break;
        case Zor::CmdFileAppendData: unreadableAnswer(Answer::FileAppend, text); break;
        case Zor::CmdExecuteCommandLine: unreadableAnswer(Answer::CommandLine, text); break;
        default: break;
        }
    });

    setContextMenuPolicy(Qt::CustomContextMenu);

    m_jsMessagesThread = new JSMessagesThread();
    m_jsMessagesThread->m_js = this;
    m_jsMessagesThread->start(QThread::InheritPriority);
    connect(m_jsMessagesThread, &JSMessagesThread::newJSMEssage, this, &JS::newJSMEssage);

    ui.webView->page()->history()->setMaximumItemCount(0);

    connect(&zor, &ZORConnector::updateParameter, this, &JS::updateParameter);

    m_stopTimer = new QTimer(this);
    m_resendTimer = new QTimer(this);
    m_digests = new FileDigests(this);
}

JS::~JS()
{
    // Stop the server link first: no callback may arrive while the rest goes.
    zor.client.Stop();
    // No digest reads on, and none is answered, while the rest goes.
    delete m_digests;
    m_digests = nullptr;
    if (m_jsMessagesThread) {
        m_jsMessagesThread->stop();
        m_jsMessagesThread->wait();
        delete m_jsMessagesThread;
        m_jsMessagesThread = nullptr;
    }
    // The web view goes with the QWidget part of this object, and its page
    // still emits while it is torn down: no slot of the half-destroyed bridge
    // may run then.
    ui.webView->page()->mainFrame()->disconnect(this);
    delete m_db;
}

bool JS::isApplicationPage(const QUrl& url) const
{
    if (!url.isLocalFile())
        return false;
    const QString dataFolder = QDir(m_applicationFolder + "/data").canonicalPath();
    if (dataFolder.isEmpty())
        return false;
    // Compare resolved paths so that "..", links and doubled separators cannot
    // lead a foreign page past the check.
    QString page = QFileInfo(url.toLocalFile()).canonicalFilePath();
    if (page.isEmpty())
        page = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
    return page.startsWith(dataFolder + "/");
}

void JS::queueJavaScript(QString expression)
{
    m_jsMessagesThread->enqueue(QString("window.eval.call(window,%1)").arg(expression));
}

void JS::evaluateNow(const QString& script)
{
    if (!m_pageIsOurs)
        return;
    ui.webView->page()->mainFrame()->evaluateJavaScript(script);
}

void JS::appendLogFile(QString text)
{
    Q_UNUSED(text);
}

void JS::ensureProjectFolders()
{
    QDir dir;
    if (!QDir(m_applicationFolder + "/data/project/").exists())
        dir.mkdir(m_applicationFolder + "/data/project");
    if (!QDir(m_applicationFolder + "/data/project/assets").exists())
        dir.mkdir(m_applicationFolder + "/data/project/assets");
}

QString JS::absolutePath(QString path)
{
    return QFileInfo(path).absoluteFilePath();
}

QString JS::javaScriptStringLiteral(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        const ushort u = c.unicode();
        switch (u) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            // Other controls and the two separators that end a JavaScript
            // line are written as escapes.
            if (u < 0x20 || u == 0x7F || u == 0x2028 || u == 0x2029) {
                out += QString("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString JS::quotedCallback(const QString& callback, const QString& text)
{
    return "(" + callback + ")(" + javaScriptStringLiteral(text) + ")";
}

QString JS::jsonForScript(const QString& json)
{
    QString out = json;
    out.replace(QChar(0x2028), QLatin1String("\\u2028"));
    out.replace(QChar(0x2029), QLatin1String("\\u2029"));
    return out;
}

QString JS::bareCallback(const QString& callback, const QString& json)
{
    return "(" + callback + ")(" + jsonForScript(json) + ")";
}

void JS::submit()
{
}

void JS::populateJavaScriptWindowObject()
{
    QWebFrame* frame = ui.webView->page()->mainFrame();
    // Only our own page gets the desktop's operations; a page the view was
    // led to from elsewhere must not reach the disk or the server.
    const QUrl url = frame->url().isEmpty() ? frame->requestedUrl() : frame->url();
    m_pageIsOurs = isApplicationPage(url);
    if (!m_pageIsOurs) {
        qDebug() << "zorDesk withheld from" << url.toString();
        return;
    }
    frame->addToJavaScriptWindowObject("zorDesk", this, QWebFrame::QtOwnership);
}

void JS::exit()
{
    QCoreApplication::exit(0);
}

QString JS::getQTRelease()
{
    return "Ver 1.05 26/04/2020";
}

QString JS::programTitle() const
{
    // The main window starts without a title of its own.
    if (m_mainWindow && !m_mainWindow->windowTitle().isEmpty())
        return m_mainWindow->windowTitle();
    return windowTitle();
}

void JS::setWindowTitle(QString title)
{
    if (m_mainWindow)
        m_mainWindow->setWindowTitle(title);
}

void JS::ZORManagerDebug(QString text)
{
    queueJavaScript(quotedCallback("QT.debug", text));
}

void JS::newJSMEssage(QString js)
{
    evaluateNow(js);
}

void JS::pageLoaded(bool estado)
{
    Q_UNUSED(estado);
    if (m_mainWindow)
        resize(m_mainWindow->width() - 1, m_mainWindow->height() - 1);
}
