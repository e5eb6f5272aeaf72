// File copy to the server and plugin installation. A copy is a chain driven
// by the server's answers: create the file, append it piece by piece, then
// compare the server's MD5 of it with ours. An installation copies the
// archive and then runs its four command lines, each after the answer to the
// one before.
#include "JS.h"
#include "JS_filecopy_p.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QJsonObject>
#include <QTimer>

#include <cstring>
#include <limits>

namespace {

const char* const kPluginArchive = "plugin.tar.gz";
int g_restartAnswerBound = kRestartAnswerBound;
int g_copyAnswerBound = kCopyAnswerBound;
// The chunk counter of a copy whose file the server has not created yet.
const int kAwaitingCreation = -1;
// The client sends no piece for a longer server name: its length travels in
// one byte.
const int kMaxServerNameLength = 255;

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

QJsonObject code(const char* name)
{
    return QJsonObject{{"code", name}};
}

QJsonObject status(const char* text)
{
    return QJsonObject{{"status", text}};
}

QJsonObject errorReport(const QString& info)
{
    return QJsonObject{{"status", "error"}, {"info", info}};
}

// The server's words for a refusal; a server that gives none is still
// named as the one that refused.
QString refusalText(const QString& info, int err)
{
    return info.isEmpty() ? QString("The server refused it (error %1)").arg(err) : info;
}

QJsonObject refusal(const QString& info, int err)
{
    return QJsonObject{{"code", "server"}, {"text", info}, {"err", err}};
}

QJsonObject noFile(const QString& path)
{
    return QJsonObject{{"code", "no-file"}, {"path", path}};
}

// Whether an MD5 answer holds a digest at all, in either case and with a
// line break after it. Anything else is the server's word that it has none.
bool isMd5Text(const QString& answer)
{
    const QString text = withoutLineBreaks(answer);
    if (text.size() != 32)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.toLower().unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

QString jsonText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson());
}

// The MD5 of a whole local file in lower-case hex, read piece by piece; a
// null text when the file cannot be read.
QString fileMd5(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// The characters that a shell reads as themselves anywhere in a word;
// letters and digits beyond ASCII too, as no shell gives them a meaning.
bool plainInShellWord(uint c)
{
    if (c >= 0x80)
        return QChar::isLetterOrNumber(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("/._-+,:@%=", static_cast<int>(c)) != nullptr);
}

// A character as a person names it.
QString characterName(uint c)
{
    switch (c) {
    case ' ': return "a space";
    case '\t': return "a tab";
    case '\n': return "a line break";
    case '\r': return "a carriage return";
    case '"': return "a double quote";
    case '\'': return "a single quote";
    case '`': return "a backtick";
    default: break;
    }
    const QChar::Category category = QChar::category(c);
    const QString code = "U+" + QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0'));
    if (category == QChar::Separator_Space)
        return "a space (" + code + ")";
    if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line ||
        category == QChar::Separator_Paragraph || category == QChar::Other_Surrogate || c == 0)
        return "the control character " + code;
    return "\"" + QString::fromUcs4(&c, 1) + "\"";
}

} // namespace

QString installFolderRefusal(const QString& folder)
{
    if (folder.trimmed().isEmpty())
        return "No install folder given";
    for (const uint c : folder.toUcs4()) {
        if (!plainInShellWord(c))
            return "Install folder holds " + characterName(c) +
                   ", which the server's shell would not read as part of a folder name";
    }
    return QString();
}

void setRestartAnswerBound(int milliseconds)
{
    g_restartAnswerBound = milliseconds;
}

void setCopyAnswerBound(int milliseconds)
{
    g_copyAnswerBound = milliseconds;
}

int copyAnswerBound()
{
    return g_copyAnswerBound;
}

// Every report names the copy (or installation) it belongs to after it:
// callback(report, id).
void JS::copyReport(const QString& callback, const QJsonObject& report)
{
    queueJavaScript("(" + callback + ")(" + jsonForScript(jsonText(report)) + "," +
                    QString::number(m_ledger.copyId()) + ")");
}

// Ends the copy (and the installation it belongs to) with why, so that the
// page is never left waiting and what waits for it may start.
void JS::endCopy(const QJsonObject& cause, bool partialFileStays)
{
    const ServerLinkLedger::Request* copy = m_ledger.find(m_ledger.copyId());
    if (!copy)
        return;
    const QJsonObject why = partialFileStays ? withPartialFile(cause) : cause;
    qDebug() << "Copy ended:" << QJsonDocument(why).toJson(QJsonDocument::Compact);
    notice(copy->id, copy->kind, "ended", why);
    m_ledger.copyEnded();
    copyEnded();
}

// What the server confirmed of a copy that did not end well stays there
// under its name: the end says how much, so that no one is left to find it.
// Counted from the append answers alone; a whole archive that was checked
// is no longer part of a copy.
QJsonObject JS::withPartialFile(QJsonObject report) const
{
    const InstallStep step = m_ledger.installStep();
    if (!m_ledger.copyRunning() || m_chunkCounter <= 0 ||
        (step != InstallStep::None && step != InstallStep::Copying))
        return report;
    report.insert("partial", static_cast<double>(qMin(static_cast<qint64>(m_chunkCounter) * m_chunkSize,
                                                      m_copyLength)));
    report.insert("serverFile", m_serverFileName);
    return report;
}

// The copy (or installation) is over, whichever way: what waited for it may
// start.
void JS::copyEnded()
{
    m_ledger.copyEnded();
    if (m_restartTimer)
        m_restartTimer->stop();
    releaseHeldOperations();
}

// A lost answer would leave the copy waiting for good, and what waits for
// it too: each answer heard starts the copy's wait afresh.
void JS::copyHeard()
{
    m_ledger.copyHeard();
    armBounds();
}

// Every request of the chain is answered by the server or refused by the
// client; a refused one would leave the copy waiting for an answer that
// never comes, and every later copy refused as "already running".
bool JS::sentForCopy(int result, const QString& what)
{
    if (result == 0)
        return true;
    endCopy(QJsonObject{{"code", "client-refused"}, {"what", what}});
    return false;
}

// Which answer the copy waits for: each step takes only its own, as a stray
// one (a call of the page, a repeated answer) would send pieces twice or
// skip some.
bool JS::awaitingCreation() const
{
    return m_ledger.copyRunning() && m_chunkCounter == kAwaitingCreation;
}

bool JS::awaitingAppend() const
{
    return m_ledger.copyRunning() && m_chunkCounter != kAwaitingCreation && !awaitingDigest();
}

// Past the end of the file: the digest was asked for.
bool JS::awaitingDigest() const
{
    return m_chunkCounter >= 0 && static_cast<qint64>(m_chunkCounter) * m_chunkSize > m_copyLength;
}

QString JS::ZORCopyFile(QString _hostFileName, QString _ZORfileName, QString callBack)
{
    if (!zor.client.IsConnected())
        return QString();
    // A file that cannot be opened is refused at once, as its empty result
    // says; the page can tell why.
    if (!QFile(_hostFileName).open(QIODevice::ReadOnly)) {
        qDebug() << " file to copy not found: " + _hostFileName;
        return QString();
    }
    const int id = takeRequest(Kind::Copy, _ZORfileName, [this, _hostFileName, _ZORfileName, callBack] {
        // The file may have gone meanwhile.
        const QJsonObject notStarted = copyCannotStart(_hostFileName, _ZORfileName);
        if (notStarted.isEmpty())
            startCopy(_hostFileName, _ZORfileName, callBack);
        return notStarted;
    });
    if (id == 0 || !m_ledger.copyRunning() || m_ledger.copyId() != id)
        return QString();
    return jsonText(status("copy in progress"));
}

QJsonObject JS::copyCannotStart(const QString& host, const QString& server)
{
    QFile file(host);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << " file to copy not found: " + host;
        return noFile(host);
    }
    // Offsets and lengths travel as signed 32-bit numbers.
    if (file.size() > std::numeric_limits<qint32>::max())
        return QJsonObject{{"code", "too-large"}, {"path", host}};
    // Refused before the server creates a file that no piece could reach.
    if (server.toUtf8().size() > kMaxServerNameLength)
        return QJsonObject{{"code", "name-too-long"}};
    return QJsonObject();
}

void JS::startCopy(const QString& host, const QString& server, const QString& callback)
{
    m_serverFileName = server;
    m_hostFileName = host;
    m_copyCallback = callback;
    m_chunkCounter = kAwaitingCreation;
    armBounds();
    sentForCopy(zor.client.QueryFileCreate(utf8(m_serverFileName)), "create " + m_serverFileName);
}

// A creation the server refused leaves nothing to append to: going on would
// end as an MD5 Error that hides the server's reason.
void JS::fileCreateAnswered(const QString& info, int err)
{
    if (err != 0 && awaitingCreation()) {
        endCopy(refusal(info, err));
        return;
    }
    ZORCreateFileDone(info);
}

void JS::fileAppendAnswered(const QString& info, int err)
{
    if (err != 0 && awaitingAppend()) {
        endCopy(refusal(info, err));
        return;
    }
    ZORFileCopied(info);
}

void JS::ZORCreateFileDone(QString info)
{
    Q_UNUSED(info);
    if (!awaitingCreation())
        return;
    if (!zor.client.IsConnected()) {
        endCopy(code("not-connected"));
        return;
    }
    QFile file(m_hostFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << " file to copy not found: " + m_hostFileName;
        endCopy(noFile(m_hostFileName));
        return;
    }
    copyHeard();
    m_copyLength = file.size();
    m_chunkCounter = 0;
    const qint64 length = qMin<qint64>(m_chunkSize, m_copyLength);
    sentForCopy(zor.client.QueryFileAppendData(utf8(m_serverFileName), utf8(m_hostFileName), 0,
                                               static_cast<int>(length)),
                "append " + m_hostFileName);
}

void JS::ZORFileCopied(QString info)
{
    Q_UNUSED(info);
    if (!awaitingAppend())
        return;
    copyHeard();
    ++m_chunkCounter;
    const qint64 offset = static_cast<qint64>(m_chunkCounter) * m_chunkSize;
    // A file that ends on a piece boundary is followed by one empty piece:
    // verification starts only once the offset is past the end.
    if (offset > m_copyLength) {
        copyReport(m_copyCallback, status("MD5 verify"));
        sentForCopy(zor.client.QueryFileMd5(utf8(m_serverFileName)), "MD5 of " + m_serverFileName);
        return;
    }
    const qint64 length = qMin<qint64>(m_chunkSize, m_copyLength - offset);
    if (!sentForCopy(zor.client.QueryFileAppendData(utf8(m_serverFileName), utf8(m_hostFileName),
                                                    static_cast<int>(offset), static_cast<int>(length)),
                     "append " + m_hostFileName))
        return;
    const QJsonObject progress{{"status", "copy in progress"},
                               {"length", static_cast<double>(m_copyLength)},
                               {"copied", static_cast<double>(offset)},
                               {"percent", offset * 100.0 / static_cast<double>(m_copyLength)}};
    qDebug().noquote() << jsonText(progress);
    copyReport(m_copyCallback, progress);
}

void JS::ZORFileVerified(QString info)
{
    if (!m_ledger.copyRunning() || !awaitingDigest())
        return;
    if (!isMd5Text(info)) {
        // A server with no digest of the file is no witness that it stays.
        endCopy(info.isEmpty() ? QJsonObject{{"code", "no-digest"}, {"file", m_serverFileName}} : refusal(info, 0),
                false);
        return;
    }
    const QString md5 = fileMd5(m_hostFileName);
    if (md5.isNull()) {
        endCopy(noFile(m_hostFileName));
        return;
    }
    qDebug() << "MD5 " + md5;
    if (!sameMd5Text(info, md5)) {
        copyReport(m_copyCallback, withPartialFile(status("MD5 Error")));
        copyEnded();
        return;
    }
    qDebug().noquote() << jsonText(status("complete"));
    copyReport(m_copyCallback, status("complete"));
    if (m_ledger.installStep() != InstallStep::Copying) {
        copyEnded();
        return;
    }
    copyHeard();
    m_ledger.setInstallStep(InstallStep::Unpacking);
    const QString unpack = "tar -C " + m_installPath + " -xvf " + kPluginArchive;
    sentForCopy(sendCommandLine(CommandLineOwner::Unpack, utf8(unpack)), unpack);
}

// A command line of the installation that failed on the server ends the
// installation there, in the server's words and naming the step; the steps
// after it would work on what it left undone.
void JS::installStepAnswered(CommandLineOwner step, const QString& info, int err)
{
    struct Step {
        CommandLineOwner owner;
        InstallStep waiting;
        const char* name;
    };
    static const Step steps[] = {
        {CommandLineOwner::Unpack, InstallStep::Unpacking, "unpack"},
        {CommandLineOwner::ChangeOwner, InstallStep::ChangingOwner, "change owner"},
        {CommandLineOwner::Remove, InstallStep::Removing, "remove the archive"},
        {CommandLineOwner::Restart, InstallStep::Restarting, "restart"},
    };
    for (const Step& known : steps) {
        if (known.owner != step || known.waiting != m_ledger.installStep())
            continue;
        if (err != 0) {
            const QJsonObject report{{"status", "error"}, {"info", refusalText(info, err)}, {"step", known.name}};
            qDebug().noquote() << jsonText(report);
            copyReport(m_copyCallback, report);
            finishInstallation();
            return;
        }
    }
    switch (step) {
    case CommandLineOwner::Unpack: ZORPluginExtracted(info); break;
    case CommandLineOwner::ChangeOwner: ZORPluginExtracted1(info); break;
    case CommandLineOwner::Remove: ZORPluginExtracted2(info); break;
    case CommandLineOwner::Restart:
        if (m_ledger.installStep() != InstallStep::Restarting)
            break;
        ZORPluginExtracted3(info);
        finishInstallation();
        break;
    default: break;
    }
}

void JS::ZORPluginExtracted(QString info)
{
    Q_UNUSED(info);
    if (m_ledger.installStep() != InstallStep::Unpacking)
        return;
    copyHeard();
    m_ledger.setInstallStep(InstallStep::ChangingOwner);
    copyReport(m_copyCallback, status("files done"));
    const char* const changeOwner = "chown zorweb:zorweb logic/ -R";
    sentForCopy(sendCommandLine(CommandLineOwner::ChangeOwner, changeOwner), changeOwner);
}

void JS::ZORPluginExtracted1(QString info)
{
    Q_UNUSED(info);
    if (m_ledger.installStep() != InstallStep::ChangingOwner)
        return;
    copyHeard();
    m_ledger.setInstallStep(InstallStep::Removing);
    const std::string remove = std::string("rm ") + kPluginArchive;
    sentForCopy(sendCommandLine(CommandLineOwner::Remove, remove), QString::fromStdString(remove));
}

void JS::ZORPluginExtracted2(QString info)
{
    Q_UNUSED(info);
    if (m_ledger.installStep() != InstallStep::Removing)
        return;
    copyHeard();
    m_ledger.setInstallStep(InstallStep::Restarting);
    copyReport(m_copyCallback, status("restarting logic"));
    // The restart takes the runtime down, and a server may never answer it:
    // the installation waits for its answer a few seconds at most.
    const char* const restart = "kill $(pidof mono)";
    if (!sentForCopy(sendCommandLine(CommandLineOwner::Restart, restart), restart))
        return;
    if (!m_restartTimer) {
        m_restartTimer = new QTimer(this);
        m_restartTimer->setSingleShot(true);
        connect(m_restartTimer, &QTimer::timeout, this, &JS::restartNotAnswered);
    }
    m_restartTimer->start(g_restartAnswerBound);
}

// The wait for the restart's answer is over: the installation ends without
// it. The plugin is in place, but whether the runtime took it up is not
// known, so the end is not called complete. An answer that still comes and
// names its line reaches no one; from a server whose answers name none it is
// taken, in turn, for the oldest line still owed.
void JS::restartNotAnswered()
{
    if (m_ledger.installStep() != InstallStep::Restarting)
        return;
    m_ledger.forgetRestartLines();
    const QJsonObject why{{"code", "silent"}, {"seconds", g_restartAnswerBound / 1000.0}};
    const QJsonObject report{{"status", "restart not confirmed"}, {"cause", why}};
    qDebug().noquote() << jsonText(report);
    copyReport(m_completionCallback, report);
    finishInstallation();
}

void JS::finishInstallation()
{
    if (m_restartTimer)
        m_restartTimer->stop();
    // The page's command lines that waited behind the restart go now: their
    // answers can no longer be taken for its.
    for (const CommandLine& line : m_ledger.releaseCommandLines())
        sendCommandLine(line.owner, line.line, line.id);
    copyEnded();
}

void JS::ZORPluginExtracted3(QString info)
{
    qDebug() << info;
    qDebug().noquote() << jsonText(status("install complete"));
    copyReport(m_completionCallback, status("install complete"));
}

QString JS::MD5(QString Path)
{
    const QString md5 = fileMd5(Path);
    if (md5.isNull())
        return QString();
    qDebug() << "MD5 " + md5;
    return md5;
}

QString JS::ZORInstallPlugin(QString pluginName, QString installPath, QString callBackStatus,
                             QString callBackComplete)
{
    auto refuse = [&](const QString& error) {
        qDebug() << "Plugin not installed: " + error;
        copyReport(callBackStatus, errorReport(error));
        return QString();
    };
    if (!QFile(pluginName).open(QIODevice::ReadOnly))
        return refuse("Plugin archive not found: " + pluginName);
    const QString badFolder = installFolderRefusal(installPath);
    if (!badFolder.isEmpty())
        return refuse(badFolder);
    if (!zor.client.IsConnected())
        return refuse("Not connected");
    takeRequest(Kind::Install, kPluginArchive, [=] {
        const QJsonObject notStarted = copyCannotStart(pluginName, kPluginArchive);
        if (!notStarted.isEmpty())
            return notStarted;
        m_installPath = installPath;
        m_completionCallback = callBackComplete;
        m_ledger.setInstallStep(InstallStep::Copying);
        // A request the client refuses ends the installation with its notice.
        startCopy(pluginName, kPluginArchive, callBackStatus);
        return QJsonObject();
    });
    return QString();
}
