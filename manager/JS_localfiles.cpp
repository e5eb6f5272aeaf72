// Local files and dialogs.
#include "JS.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTextCodec>
#include <QTextStream>

#include "ZOR_FileFunctions.h"
#include "ZOR_FileFunctions_p.h"
#include "LocalFile_p.h"

using ZOR_FileFunctions::FileDialogRequest;
using ZOR_FileFunctions::runFileDialog;

namespace {

// The whole text of a file, read as UTF-8 with "\r\n" taken as "\n";
// "" when it cannot be opened.
QString readTextFile(const QString& path, bool traceCodec = false)
{
    QFile file;
    LocalFile::Kind kind;
    // The page gets "" for a refused file, for one that fails to open and for one that is really
    // empty, so it cannot tell these apart. The debug stream speaks only when the refusal text has
    // something to say.
    if (!LocalFile::openForReading(file, path, &kind, QIODevice::Text)) {
        const QString refused = LocalFile::refusalText(path, kind);
        if (!refused.isEmpty())
            qDebug().noquote() << "Not read: " + refused;
        return QString();
    }
    QTextStream stream(&file);
    // Set before the first read, because Qt 5 would otherwise decode with the codec of the user's
    // locale, and non-ASCII text would change from machine to machine.
    stream.setCodec("UTF-8");
    if (traceCodec)
        qDebug() << "codec:" + QString::fromLatin1(stream.codec()->name());
    return stream.readAll();
}

bool writeTextFile(const QString& path, const QString& text)
{
    QString error;
    if (ZOR_FileFunctions::writeFileReplacing(path, text.toUtf8(), true, &error))
        return true;
    qWarning().noquote() << "Could not open file " + path + " to be written: " + error;
    return false;
}

// Only a plain file is removed: a FIFO, a socket or a device node is no
// file the page keeps.
void removeFile(const QString& path)
{
    // An empty refusal lets the removal go on. Neither a refusal nor a failed removal is reported
    // back, so deleteFile and deleteAbsoluteFile give the page no result.
    const QString refused = LocalFile::refusal(path);
    if (!refused.isEmpty()) {
        qDebug().noquote() << "Not deleted: " + refused;
        return;
    }
    QFile::remove(path);
}

// A copy that failed says why on the debug stream.
bool copyTraced(const QString& source, const QString& destination)
{
    QString error;
    if (ZOR_FileFunctions::copyFileReplacing(source, destination, &error))
        return true;
    qDebug().noquote() << "Not copied: " + error;
    return false;
}

// The bare names of a folder's entries as the page's listing JSON; at most
// 201 of them.
QString listing(const QString& path, QDir::Filters filters)
{
    QJsonArray entries;
    // The iterator sorts nothing, so the names come in the file system's order, and which ones
    // remain in a long folder is not fixed. A folder that is empty or missing gives an empty
    // array.
    QDirIterator it(path, filters);
    int count = 0;
    while (it.hasNext()) {
        it.next();
        entries.append(QJsonObject{{"name", it.fileName()}});
        // Counted after the append: entry 200 makes the count 200 and the loop goes on, entry 201
        // makes it 201 and ends it. An answer with 201 names may therefore be cut short.
        if (++count > 200)
            break;
    }
    const QString json = QString::fromUtf8(QJsonDocument(entries).toJson());
    qDebug().noquote() << json;
    return json;
}

} // namespace

// Qt's default decoding skips characters that are not base64, so malformed input does not fail
// here: whatever bytes it yields are written, and true then says only that the write succeeded.
bool JS::writeFileAbsoluteFromBase64(QString filename, QString text)
{
    QString error;
    if (ZOR_FileFunctions::writeFileReplacing(filename, QByteArray::fromBase64(text.toUtf8()), false, &error))
        return true;
    qWarning().noquote() << "Could not open file " + filename + " to be written: " + error;
    return false;
}

QString JS::applicationPath()
{
    return m_applicationFolder;
}

bool JS::fileCopy(QString source, QString dest)
{
    const QString pageFolder = m_applicationFolder + "/data/html/";
    const QString from = pageFolder + source;
    const QString to = pageFolder + dest;
    qDebug() << QFileInfo(to).absolutePath();
    qDebug() << "source=" + from;
    qDebug() << "destination=" + to;
    if (!QFile::exists(from))
        return false;
    return copyTraced(from, to);
}

// Success is the text "true" alone. "false", "Source not found" and a refusal are non-empty
// strings too, which JavaScript takes as true, so the page has to compare the text.
QString JS::fileCopyAbsolute(QString source, QString dest)
{
    qDebug() << "source=" + source;
    qDebug() << "destination=" + dest;
    if (!QFile::exists(source))
        return "Source not found";
    // The answer is a text: it names an end that is no plain file.
    for (const QString& end : {source, dest}) {
        const QString refused = LocalFile::refusal(end);
        if (!refused.isEmpty())
            return refused;
    }
    return copyTraced(source, dest) ? "true" : "false";
}

bool JS::selectFileToCopyInZORManager(QString destinationPath, QString title, QString ext)
{
    const QString chosen = ZOR_FileFunctions::openFileDialog(this, title, ext);
    if (chosen.isEmpty() || !QFile::exists(chosen))
        return false;
    // The parts are joined with no separator but the underscore, so destinationPath brings its own
    // leading slash: "/data/html/img" and a chosen "a.png" give "/data/html/img_a.png" below the
    // application folder, while "/data/html/img/" gives "/data/html/img/_a.png".
    const QString to = m_applicationFolder + destinationPath + "_" + QFileInfo(chosen).fileName();
    qDebug() << QFileInfo(to).absolutePath();
    return copyTraced(chosen, to);
}

QString JS::copyAbsoluteFileInZORManager(QString sourceFile, QString localDestinationPath)
{
    // The application folder is not prepended here, and the destination needs its trailing slash:
    // "/tmp/x/" gives "/tmp/x/a.png", but "/tmp/x" gives "/tmp/xa.png". The caller gets this full
    // path back, or "-1".
    const QString to = localDestinationPath + QFileInfo(sourceFile).fileName();
    qDebug() << "copyAbsoluteFileInZORManager destination:" + to;
    if (!QFile::exists(sourceFile))
        return "-1";
    qDebug() << "copyAbsoluteFileInZORManager f.absolutePath():" + QFileInfo(to).absolutePath();
    return copyTraced(sourceFile, to) ? to : "-1";
}

QString JS::imageFileInfo(QString fname)
{
    qDebug() << "imageFileInfo : " + fname;
    QString refused;
    const QSize size = ZOR_FileFunctions::imagePixelSize(fname, &refused);
    if (!refused.isEmpty())
        qDebug().noquote() << "Not read: " + refused;
    // Built even after a refusal, so both keys are present in every answer and the page has to
    // judge by the numbers.
    const QJsonObject info{{"height", size.height()}, {"width", size.width()}};
    return QString::fromUtf8(QJsonDocument(info).toJson());
}

void JS::deleteFile(QString filename)
{
    removeFile(m_applicationFolder + "/data/html/" + filename);
}

QString JS::readFile(QString filename)
{
    return readTextFile(m_applicationFolder + "/data/html/" + filename);
}

QString JS::readAnyFile(QString extensions)
{
    // The request is filled by position: title, start folder, extensions, options. A cancelled
    // dialog ends as "", just like a chosen file that cannot be read.
    const QString chosen = runFileDialog({FileDialogRequest::OpenFile, this, tr("Import file"),
                                          QString(), extensions, {}, QString()});
    if (chosen.isEmpty())
        return QString();
    return readTextFile(chosen, true);
}

bool JS::writeFile(QString filename, QString text)
{
    return writeTextFile(m_applicationFolder + "/data/html/" + filename, text);
}

bool JS::writeFileAbsolute(QString filename, QString text)
{
    return writeTextFile(filename, text);
}

QString JS::selectImage(QString width, QString height)
{
    qDebug().noquote() << "Width/Height :" << width << " " << height;
    return ZOR_FileFunctions::locateAndGenerateIMGS(this, width, height, m_applicationFolder);
}

QString JS::fileList(QString path)
{
    return listing(path, QDir::Files | QDir::NoSymLinks);
}

QString JS::folderList(QString path)
{
    // Without QDir::NoDotAndDotDot the entries "." and ".." are listed as well and count towards
    // the limit in listing.
    return listing(path, QDir::Dirs | QDir::NoSymLinks);
}

QString JS::selectFolder(QString title)
{
    // With DontResolveSymlinks a folder chosen through a link keeps the link's path instead of its
    // target's.
    return runFileDialog({FileDialogRequest::Folder, this, title, QString(), QString(),
                          QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks, QString()});
}

bool JS::saveFile(QString title, QString folderPath, QString ext, QString text)
{
    qDebug() << "Folder path:" + folderPath;
    qDebug() << "Folder ext:" + ext;
    qDebug() << "Folder text:" + text;
    const QString chosen = runFileDialog({FileDialogRequest::SaveFile, this, title, folderPath, ext, {}, QString()});
    qDebug() << "Filename:" + chosen;
    // Nothing was saved: the page must not take a cancel for a save.
    if (chosen.isEmpty())
        return false;
    QString error;
    if (ZOR_FileFunctions::writeFileReplacing(chosen, text.toUtf8(), true, &error))
        return true;
    qWarning().noquote() << "Could not open file " + chosen + ext + " to be written: " + error;
    return false;
}

QString JS::getSaveFileName(QString title, QString folderPath, QString ext)
{
    // Only a name is chosen here; nothing is created or written, unlike in saveFile.
    return runFileDialog({FileDialogRequest::SaveFile, this, title, folderPath, ext, {}, QString()});
}

QString JS::getOpenFileName(QString title, QString folderPath, QString ext)
{
    return runFileDialog({FileDialogRequest::OpenFile, this, title, folderPath, ext, {}, QString()});
}

QString JS::getStoragePath()
{
    // The generic location is shared by the user's applications; it has no subfolder for this one.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString JS::getTempPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

void JS::SetWorkingPath(QString path)
{
    // The working folder belongs to the whole process: after "/tmp" is set, a relative "a.txt"
    // given to readAbsoluteFile, writeFileAbsolute or deleteAbsoluteFile means "/tmp/a.txt".
    QDir::setCurrent(path);
}

QString JS::readAbsoluteFile(QString filename)
{
    return readTextFile(filename);
}

void JS::deleteAbsoluteFile(QString filename)
{
    removeFile(filename);
}

// The result is the base64 of the text's 16 raw MD5 bytes followed by its UTF-8 bytes, each XOR-ed
// with one key byte folded from that digest. Five ASCII letters make 16 + 5 = 21 bytes, hence 28
// characters; an empty text still gives 24.
QString JS::encodeAccount(QString accountText)
{
    QByteArray bytes = accountText.toUtf8();
    // Taken before the loop below changes the bytes in place: the digest, and so the key, belong
    // to the plain text.
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    // XOR-ing each byte with all sixteen digest bytes in turn is one XOR
    // with their combined XOR.
    char key = 0;
    // For example, digest bytes 0x12, 0x34 and 0x56 would fold to 0x26 and then 0x70, and one XOR
    // with 0x70 equals the three in turn.
    for (const char d : digest)
        key ^= d;
    for (char& b : bytes)
        b ^= key;
    // The digest goes first and unchanged, so the key can be folded again from the leading 16
    // bytes; a second XOR with it restores the text. Another order or length would break whatever
    // reads this form.
    return QString::fromLatin1((digest + bytes).toBase64());
}
