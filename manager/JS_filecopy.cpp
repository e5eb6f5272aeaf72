// File copy to the server and plugin installation. A copy is a chain driven
// by the server's answers: create the file, append it piece by piece, then
// compare the server's MD5 of it with ours. An installation copies the
// archive and then runs its four command lines, each after the answer to the
// one before.
#include "JS.h"
#include "FileDigest.h"
#include "JS_filecopy_p.h"
#include "JS_serverlink_p.h"
#include "LocalFile_p.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTimer>

#include <cstring>
#include <iterator>
#include <limits>

namespace {

const char* const kPluginArchive = "plugin.tar.gz";
const char* const kRemoveArchive = "rm plugin.tar.gz";
const char* const kRestart = "kill $(pidof mono)";
// The client sends no piece for a longer server name: its length travels in
// one byte.
const int kMaxServerNameLength = 255;

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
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

QJsonObject changedWhileCopied(const QString& path)
{
    return QJsonObject{{"code", "changed"}, {"path", path}, {"during", "copy"}};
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
// null text when the file cannot be read, `kind` saying what the path is.
// Only for the page's own MD5 slot, which answers at once: a copy's check
// reads its file on a worker.
QString fileMd5(const QString& path, LocalFile::Kind* kind)
{
    QFile file;
    if (!LocalFile::openForReading(file, path, kind))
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
    // The shell hands it on as it is, but tar takes a word that begins with
    // a dash for options of its own ("--to-command=" runs a program).
    if (folder.startsWith(QLatin1Char('-')))
        return "Install folder begins with \"-\", which tar would read as an option, not as a folder";
    for (const uint c : folder.toUcs4()) {
        if (!plainInShellWord(c))
            return "Install folder holds " + characterName(c) +
                   ", which the server's shell would not read as part of a folder name";
    }
    // The owner of the folder given changes, with all it holds.
    if (QDir::cleanPath(folder) == QLatin1String("/"))
        return "Install folder is the server's root folder, whose owner would change for every file on the server";
    // Which folder a "." or ".." part ends in is the server's to say (the
    // working folder it runs in, a link on the way): "../../.." or
    // "/srv/../etc" would give away the server's own folders or a system
    // one, and "." the server's working folder.
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.contains(QLatin1String("..")))
        return "Install folder has the part \"..\", which leads to the folder above it: the owner of a system folder "
               "or of the server's own folder could change; name the folder without \".\" or \"..\" parts";
    if (parts.contains(QLatin1String(".")))
        return "Install folder has the part \".\", which stands for the folder before it or for the server's "
               "working folder; name the folder without \".\" or \"..\" parts";
    // "/etc", "/usr", "/home": a plugin goes into a folder of its own below
    // one of them.
    if (folder.startsWith(QLatin1Char('/')) && parts.size() == 1)
        return "Install folder is " + folder +
               ", directly below the server's root folder, where the system's own folders lie: its owner would "
               "change with everything in it";
    return QString();
}

void setRestartAnswerBound(int milliseconds)
{
    ServerLinkLedger::sharedBounds().restartMs = milliseconds;
}

void setCopyAnswerBound(int milliseconds)
{
    ServerLinkLedger::sharedBounds().copyMs = milliseconds;
}

namespace {

// The questions a copy to `server` asks, in its order.
QList<ServerLinkLedger::Ask> copyAsks(const QString& server)
{
    using Answer = ServerLinkLedger::Answer;
    return {{Answer::FileCreate, server}, {Answer::FileAppend, server}, {Answer::FileMd5, QString()}};
}

QString unpackLine(const QString& installPath)
{
    return "tar -C " + installPath + " -xvf " + kPluginArchive;
}

} // namespace

// The default folder is "logic/" in the server's working folder, in the
// line servers have always been sent; any other folder is named as the
// unpack line names it, so that the files just unpacked are the ones that
// change owner.
QString changeOwnerLine(const QString& installPath)
{
    if (installPath == QLatin1String(kDefaultInstallFolder))
        return "chown zorweb:zorweb logic/ -R";
    return "chown zorweb:zorweb " + installPath + " -R";
}

QJsonObject digestFailure(const QString& path, const FileDigest& digest)
{
    switch (digest.outcome) {
    case FileDigest::Missing: return noFile(path);
    case FileDigest::Changed: return QJsonObject{{"code", "changed"}, {"path", path}};
    default: return QJsonObject{{"code", "unreadable"}, {"path", path}};
    }
}

bool JS::digestStillWanted(int id, quint64 link) const
{
    return link == m_link && m_ledger.isLive(id);
}

bool JS::sentFileChanged(int id) const
{
    const Request* request = m_ledger.find(id);
    return request && !request->sentFile.path.isEmpty() && request->sentFile.changed();
}

// Every report names the copy (or installation) it belongs to after it:
// callback(report, id); 0 for a refusal before any was taken.
void JS::copyReport(int id, const QString& callback, const QJsonObject& report)
{
    queueJavaScript("(" + callback + ")(" + jsonForScript(jsonText(report)) + "," + QString::number(id) + ")");
}

// What the server confirmed of a copy that did not end well stays there
// under its name: the end says how much, so that no one is left to find it.
// Counted from the bytes the append answers said were written. When every
// byte was confirmed and only the digest is missing, the file may well be
// whole: it stays unchecked. A whole archive that was checked is no longer
// part of a copy.
QJsonObject JS::withPartialFile(int id, QJsonObject report) const
{
    const Request* copy = m_ledger.find(id);
    if (!copy)
        return report;
    const ServerLinkLedger::Chain& chain = copy->chain;
    if (chain.confirmed <= 0 || (chain.step != InstallStep::None && chain.step != InstallStep::Copying))
        return report;
    report.insert("partial", static_cast<double>(chain.confirmed));
    report.insert("serverFile", chain.server);
    const bool allPiecesAnswered = static_cast<qint64>(chain.pieces) * m_chunkSize > chain.length;
    if (allPiecesAnswered && chain.confirmed >= chain.length)
        report.insert("unchecked", true);
    return report;
}

// An installation's line that waited for another line's answer goes once
// that has come.
void JS::askWaitingLine()
{
    const int id = m_ledger.copyId();
    const Request* installation = m_ledger.find(id);
    if (!installation || installation->chain.waitingLine.isEmpty() || !m_ledger.mayAsk(id, Answer::CommandLine))
        return;
    installStepSent(id, installation->chain.step, utf8(installation->chain.waitingLine));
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
bool JS::sentForCopy(int id, int result, Answer answer, const QString& what)
{
    if (result == 0) {
        m_ledger.asked(id, answer);
        return true;
    }
    endRequest(id, RequestEnd::ended(QJsonObject{{"code", "client-refused"}, {"what", what}}));
    return false;
}

QString JS::ZORCopyFile(QString _hostFileName, QString _ZORfileName, QString callBack)
{
    if (!linkUsable())
        return QString();
    // A file that cannot be opened is refused at once, as its empty result
    // says. One that is no plain file the page cannot tell from a missing
    // one: it hears why while its call runs, as a report that names no copy.
    QFile host;
    LocalFile::Kind kind;
    if (!LocalFile::openForReading(host, _hostFileName, &kind)) {
        const QString refused = LocalFile::refusalText(_hostFileName, kind);
        if (refused.isEmpty()) {
            qDebug() << " file to copy not found: " + _hostFileName;
            return QString();
        }
        qDebug().noquote() << "File to copy refused: " + refused;
        evaluateNow("(" + callBack + ")(" + jsonForScript(jsonText(errorReport(refused))) + ",0)");
        return QString();
    }
    host.close();
    const int id = takeRequest(
        Kind::Copy, _ZORfileName, callBack,
        [this, _hostFileName, _ZORfileName](int copy) {
            // The file may have gone meanwhile.
            const QJsonObject notStarted = copyCannotStart(_hostFileName, _ZORfileName);
            if (notStarted.isEmpty()) {
                ServerLinkLedger::Chain& chain = m_ledger.find(copy)->chain;
                chain.host = _hostFileName;
                chain.server = _ZORfileName;
                startCopy(copy);
            }
            return notStarted;
        },
        copyAsks(_ZORfileName));
    if (id == 0 || m_ledger.copyId() != id)
        return QString();
    return jsonText(status("copy in progress"));
}

QJsonObject JS::copyCannotStart(const QString& host, const QString& server)
{
    QFile file;
    LocalFile::Kind kind;
    if (!LocalFile::openForReading(file, host, &kind)) {
        if (!LocalFile::refusalText(host, kind).isEmpty())
            return LocalFile::notPlainCause(host, kind);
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

void JS::startCopy(int id)
{
    const ServerLinkLedger::Chain& chain = m_ledger.find(id)->chain;
    const QString server = chain.server;
    armBounds();
    sentForCopy(id, zor.client.QueryFileCreate(utf8(server)), Answer::FileCreate, "create " + server);
}

// Each answer goes to the copy whose question it answers; one whose copy
// has ended, or that nothing asked for (a repeated answer), moves nothing:
// it would send pieces twice or skip some.
int JS::copyAnswer(Answer answer, const QString& name, const QString& info)
{
    const ServerLinkLedger::Came came = ownerOf(answer, name, info);
    if (came.id == 0 || came.late || !m_ledger.isLive(came.id)) {
        qDebug() << "Copy answer that no copy waits for:" << info;
        // A stream free again lets what it held go.
        releaseHeldOperations();
        return 0;
    }
    return came.id;
}

void JS::fileCreateAnswered(const QString& info, int err, const QString& named)
{
    const int id = copyAnswer(Answer::FileCreate, named, info);
    Request* copy = m_ledger.find(id);
    if (!copy)
        return;
    // A creation the server refused leaves nothing to append to: going on
    // would end as an MD5 Error that hides the server's reason.
    if (err != 0) {
        endRequest(id, RequestEnd::ended(refusal(info, err)));
        return;
    }
    if (!zor.client.IsConnected()) {
        endRequest(id, RequestEnd::ended(causeCode("not-connected")));
        return;
    }
    QFile file;
    LocalFile::Kind kind;
    if (!LocalFile::openForReading(file, copy->chain.host, &kind)) {
        const bool notFound = LocalFile::refusalText(copy->chain.host, kind).isEmpty();
        if (notFound)
            qDebug() << " file to copy not found: " + copy->chain.host;
        endRequest(id, RequestEnd::ended(notFound ? noFile(copy->chain.host)
                                                  : LocalFile::notPlainCause(copy->chain.host, kind)));
        return;
    }
    // The copy sends the file as it is now, to the length it has now; the
    // pieces are read as they go, so a change from here on would reach the
    // server in part: it is looked for at every answer and at the check.
    const FileStamp stamp = FileStamp::of(copy->chain.host);
    if (stamp.size < 0) {
        endRequest(id, RequestEnd::ended(noFile(copy->chain.host)));
        return;
    }
    copyHeard();
    copy->sentFile = stamp;
    copy->chain.length = stamp.size;
    copy->chain.pieces = 0;
    sendPiece(id);
}

// The piece at the offset the answers so far have reached.
void JS::sendPiece(int id)
{
    const ServerLinkLedger::Chain& chain = m_ledger.find(id)->chain;
    const qint64 offset = static_cast<qint64>(chain.pieces) * m_chunkSize;
    const qint64 length = qMin<qint64>(m_chunkSize, chain.length - offset);
    sentForCopy(id,
                zor.client.QueryFileAppendData(utf8(chain.server), utf8(chain.host), static_cast<int>(offset),
                                               static_cast<int>(length)),
                Answer::FileAppend, "append " + chain.host);
}

void JS::fileAppendAnswered(const QString& info, int err, qint64 wroteBytes, const QString& file)
{
    const int id = copyAnswer(Answer::FileAppend, file, info);
    Request* copy = m_ledger.find(id);
    if (!copy)
        return;
    if (err != 0) {
        endRequest(id, RequestEnd::ended(refusal(info, err)));
        return;
    }
    copyHeard();
    ServerLinkLedger::Chain& chain = copy->chain;
    const qint64 sent = qMin<qint64>(m_chunkSize, chain.length - static_cast<qint64>(chain.pieces) * m_chunkSize);
    // A server that names no count confirms the piece by its answer alone.
    chain.confirmed += wroteBytes < 0 ? sent : qMin(wroteBytes, sent);
    ++chain.pieces;
    // The pieces after a change would be of another file, and the check at
    // the end would blame the server's digest.
    if (sentFileChanged(id)) {
        endRequest(id, RequestEnd::ended(changedWhileCopied(chain.host)));
        return;
    }
    const qint64 offset = static_cast<qint64>(chain.pieces) * m_chunkSize;
    // A file that ends on a piece boundary is followed by one empty piece:
    // verification starts only once the offset is past the end.
    if (offset > chain.length) {
        copyReport(id, copy->callback, status("MD5 verify"));
        sentForCopy(id, zor.client.QueryFileMd5(utf8(chain.server)), Answer::FileMd5, "MD5 of " + chain.server);
        return;
    }
    const QJsonObject progress{{"status", "copy in progress"},
                               {"length", static_cast<double>(chain.length)},
                               {"copied", static_cast<double>(offset)},
                               {"percent", offset * 100.0 / static_cast<double>(chain.length)}};
    const QString callback = copy->callback;
    sendPiece(id);
    if (!m_ledger.isLive(id))
        return;
    qDebug().noquote() << jsonText(progress);
    copyReport(id, callback, progress);
}

// The page's own calls name no file: taken in turn.
void JS::ZORCreateFileDone(QString info)
{
    fileCreateAnswered(info, 0, QString());
}

void JS::ZORFileCopied(QString info)
{
    fileAppendAnswered(info, 0, -1, QString());
}

void JS::ZORFileVerified(QString info)
{
    digestAnswered(info);
}

void JS::digestAnswered(const QString& info)
{
    const int id = copyAnswer(Answer::FileMd5, QString(), info);
    Request* copy = m_ledger.find(id);
    if (!copy)
        return;
    if (!isMd5Text(info)) {
        // A server with no digest of the file is no witness that it stays.
        endRequest(id, RequestEnd::ended(info.isEmpty() ? QJsonObject{{"code", "no-digest"}, {"file", copy->chain.server}}
                                                        : refusal(info, 0),
                                         false));
        return;
    }
    if (sentFileChanged(id)) {
        endRequest(id, RequestEnd::ended(changedWhileCopied(copy->chain.host)));
        return;
    }
    // The local file is read on a worker; the copy's end follows its digest.
    // The server has answered: while the file is read here, every word of
    // the read's progress starts the copy's wait afresh, so that only a read
    // that stands still ends it.
    copyHeard();
    const quint64 link = m_link;
    m_digests->start(
        copy->chain.host, [this, id, link, info](const FileDigest& digest) { copyDigested(id, link, info, digest); },
        [this, id, link](qint64) {
            if (digestStillWanted(id, link))
                copyHeard();
        });
}

// The local digest of a copy whose server digest `info` came. A copy that
// ended meanwhile (the link went, or its wait ran out) hears nothing more.
void JS::copyDigested(int id, quint64 link, const QString& info, const FileDigest& digest)
{
    if (!digestStillWanted(id, link)) {
        qDebug() << "Digest of a copy that has ended dropped";
        return;
    }
    Request* copy = m_ledger.find(id);
    if (digest.outcome == FileDigest::Changed) {
        endRequest(id, RequestEnd::ended(changedWhileCopied(copy->chain.host)));
        return;
    }
    if (digest.outcome != FileDigest::Done) {
        endRequest(id, RequestEnd::ended(digestFailure(copy->chain.host, digest)));
        return;
    }
    // Only a digest of the file that was sent says anything of the copy.
    if (!copy->sentFile.path.isEmpty() && !digest.isOf(copy->sentFile)) {
        endRequest(id, RequestEnd::ended(changedWhileCopied(copy->chain.host)));
        return;
    }
    const QString md5 = digest.md5;
    qDebug() << "MD5 " + md5;
    if (!sameMd5Text(info, md5)) {
        // The digest was checked: what stays is not the file. Of the whole
        // length, it is no partial file either: its bytes differ.
        QJsonObject report = withPartialFile(id, status("MD5 Error"));
        if (report.take("unchecked").toBool())
            report.insert("whole", true);
        endRequest(id, RequestEnd::record(jsonText(report)));
        return;
    }
    qDebug().noquote() << jsonText(status("complete"));
    if (copy->chain.step != InstallStep::Copying) {
        endRequest(id, RequestEnd::record(jsonText(status("complete"))));
        return;
    }
    copyReport(id, copy->callback, status("complete"));
    copyHeard();
    installStepSent(id, InstallStep::Unpacking, utf8(unpackLine(copy->chain.installPath)));
}

// The installation's next step waits for the answer to its line. The line
// itself waits while another line's answer is owed that could not be told
// from its own (a server that stopped naming its lines while others ran):
// it goes once that answer has come, or the installation ends at the
// copy's bound.
void JS::installStepSent(int id, InstallStep step, const std::string& line)
{
    ServerLinkLedger::Chain& chain = m_ledger.find(id)->chain;
    chain.step = step;
    if (!m_ledger.mayAsk(id, Answer::CommandLine)) {
        qDebug() << "Installation line waits for another line's answer:" << QString::fromStdString(line);
        chain.waitingLine = QString::fromStdString(line);
        armBounds();
        return;
    }
    chain.waitingLine.clear();
    if (zor.client.QueryExecuteCommandLine(line) != 0) {
        endRequest(id, RequestEnd::ended(QJsonObject{{"code", "client-refused"}, {"what", QString::fromStdString(line)}}));
        return;
    }
    m_ledger.asked(id, Answer::CommandLine);
    armBounds();
}

// A command line of the installation that failed on the server ends the
// installation there, in the server's words and naming the step; the steps
// after it would work on what it left undone.
void JS::installStepAnswered(int id, const QString& info, int err)
{
    static const std::pair<InstallStep, const char*> names[] = {
        {InstallStep::Unpacking, "unpack"},
        {InstallStep::ChangingOwner, "change owner"},
        {InstallStep::Removing, "remove the archive"},
        {InstallStep::Restarting, "restart"},
    };
    const Request* installation = m_ledger.find(id);
    if (!installation)
        return;
    const InstallStep step = installation->chain.step;
    if (err != 0) {
        for (const auto& known : names) {
            if (known.first != step)
                continue;
            const QJsonObject report{{"status", "error"}, {"info", refusalText(info, err)}, {"step", known.second}};
            qDebug().noquote() << jsonText(report);
            endRequest(id, RequestEnd::record(jsonText(report)));
            return;
        }
    }
    switch (step) {
    case InstallStep::Unpacking: ZORPluginExtracted(info); break;
    case InstallStep::ChangingOwner: ZORPluginExtracted1(info); break;
    case InstallStep::Removing: ZORPluginExtracted2(info); break;
    case InstallStep::Restarting: ZORPluginExtracted3(info); break;
    default: break;
    }
}

// The installation steps act on the installation under way, at the step it
// waits in.
void JS::ZORPluginExtracted(QString info)
{
    Q_UNUSED(info);
    const int id = m_ledger.copyId();
    if (m_ledger.installStep() != InstallStep::Unpacking)
        return;
    copyHeard();
    const Request* installation = m_ledger.find(id);
    copyReport(id, installation->callback, status("files done"));
    installStepSent(id, InstallStep::ChangingOwner, utf8(changeOwnerLine(installation->chain.installPath)));
}

void JS::ZORPluginExtracted1(QString info)
{
    Q_UNUSED(info);
    const int id = m_ledger.copyId();
    if (m_ledger.installStep() != InstallStep::ChangingOwner)
        return;
    copyHeard();
    installStepSent(id, InstallStep::Removing, kRemoveArchive);
}

// The restart takes the runtime down, and a server may never answer it: the
// ledger ends the installation after the restart's own, shorter bound.
void JS::ZORPluginExtracted2(QString info)
{
    Q_UNUSED(info);
    const int id = m_ledger.copyId();
    if (m_ledger.installStep() != InstallStep::Removing)
        return;
    copyHeard();
    copyReport(id, m_ledger.find(id)->callback, status("restarting logic"));
    installStepSent(id, InstallStep::Restarting, kRestart);
}

// The installation ends here. What waited behind it may go now, the lines
// held behind its restart among them: once its answer came, theirs can no
// longer be taken for its.
void JS::ZORPluginExtracted3(QString info)
{
    qDebug() << info;
    qDebug().noquote() << jsonText(status("install complete"));
    if (m_ledger.installStep() == InstallStep::Restarting)
        endRequest(m_ledger.copyId(), RequestEnd::record(jsonText(status("install complete")), true));
}

QString JS::MD5(QString Path)
{
    LocalFile::Kind kind;
    const QString md5 = fileMd5(Path, &kind);
    if (md5.isNull()) {
        const QString refused = LocalFile::refusalText(Path, kind);
        if (!refused.isEmpty())
            qDebug().noquote() << "MD5 refused: " + refused;
        return QString();
    }
    qDebug() << "MD5 " + md5;
    return md5;
}

QString JS::ZORInstallPlugin(QString pluginName, QString installPath, QString callBackStatus,
                             QString callBackComplete)
{
    // Refused before an installation was taken: it names none, whatever
    // runs meanwhile.
    auto refuse = [&](const QString& error) {
        qDebug() << "Plugin not installed: " + error;
        copyReport(0, callBackStatus, errorReport(error));
        return QString();
    };
    QFile archive;
    LocalFile::Kind kind;
    if (!LocalFile::openForReading(archive, pluginName, &kind)) {
        const QString refused = LocalFile::refusalText(pluginName, kind);
        return refuse(refused.isEmpty() ? "Plugin archive not found: " + pluginName : refused);
    }
    archive.close();
    const QString badFolder = installFolderRefusal(installPath);
    if (!badFolder.isEmpty())
        return refuse(badFolder);
    if (!linkUsable())
        return refuse("Not connected");
    QList<Ask> installAsks = copyAsks(kPluginArchive);
    for (const QString& line :
         {unpackLine(installPath), changeOwnerLine(installPath), QString(kRemoveArchive), QString(kRestart)})
        installAsks.append(Ask{Answer::CommandLine, line});
    takeRequest(Kind::Install, kPluginArchive, callBackStatus, [=](int installation) {
        const QJsonObject notStarted = copyCannotStart(pluginName, kPluginArchive);
        if (!notStarted.isEmpty())
            return notStarted;
        ServerLinkLedger::Chain& chain = m_ledger.find(installation)->chain;
        chain.host = pluginName;
        chain.server = kPluginArchive;
        chain.installPath = installPath;
        chain.completionCallback = callBackComplete;
        chain.step = InstallStep::Copying;
        // A request the client refuses ends the installation with its notice.
        startCopy(installation);
        return QJsonObject();
    }, installAsks);
    return QString();
}
