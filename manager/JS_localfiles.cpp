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

using ZOR_FileFunctions::FileDialogRequest;
using ZOR_FileFunctions::runFileDialog;

namespace {

// The whole text of a file, read as UTF-8 with "\r\n" taken as "\n";
// "" when it cannot be opened.
QString readTextFile(const QString& path, bool traceCodec = false)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    if (traceCodec)
        qDebug() << "codec:" + QString::fromLatin1(stream.codec()->name());
    return stream.readAll();
}

bool writeTextFile(const QString& path, const QString& text)
{
    if (ZOR_FileFunctions::writeFileReplacing(path, text.toUtf8(), true))
        return true;
    qWarning() << "Could not open file " + path + " to be written";
    return false;
}

// The bare names of a folder's entries as the page's listing JSON; at most
// 201 of them.
QString listing(const QString& path, QDir::Filters filters)
{
    QJsonArray entries;
    QDirIterator it(path, filters);
    int count = 0;
    while (it.hasNext()) {
        it.next();
        entries.append(QJsonObject{{"name", it.fileName()}});
        if (++count > 200)
            break;
    }
    const QString json = QString::fromUtf8(QJsonDocument(entries).toJson());
    qDebug().noquote() << json;
    return json;
}

} // namespace

bool JS::writeFileAbsoluteFromBase64(QString filename, QString text)
{
    if (ZOR_FileFunctions::writeFileReplacing(filename, QByteArray::fromBase64(text.toUtf8()), false))
        return true;
    qWarning() << "Could not open file " + filename + " to be written";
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
    return ZOR_FileFunctions::copyFileReplacing(from, to);
}

QString JS::fileCopyAbsolute(QString source, QString dest)
{
    qDebug() << "source=" + source;
    qDebug() << "destination=" + dest;
    if (!QFile::exists(source))
        return "Source not found";
    return ZOR_FileFunctions::copyFileReplacing(source, dest) ? "true" : "false";
}

bool JS::selectFileToCopyInZORManager(QString destinationPath, QString title, QString ext)
{
    const QString chosen = ZOR_FileFunctions::openFileDialog(this, title, ext);
    if (chosen.isEmpty() || !QFile::exists(chosen))
        return false;
    const QString to = m_applicationFolder + destinationPath + "_" + QFileInfo(chosen).fileName();
    qDebug() << QFileInfo(to).absolutePath();
    return ZOR_FileFunctions::copyFileReplacing(chosen, to);
}

QString JS::copyAbsoluteFileInZORManager(QString sourceFile, QString localDestinationPath)
{
    const QString to = localDestinationPath + QFileInfo(sourceFile).fileName();
    qDebug() << "copyAbsoluteFileInZORManager destination:" + to;
    if (!QFile::exists(sourceFile))
        return "-1";
    qDebug() << "copyAbsoluteFileInZORManager f.absolutePath():" + QFileInfo(to).absolutePath();
    return ZOR_FileFunctions::copyFileReplacing(sourceFile, to) ? to : "-1";
}

QString JS::imageFileInfo(QString fname)
{
    qDebug() << "imageFileInfo : " + fname;
    const QSize size = ZOR_FileFunctions::imagePixelSize(fname);
    const QJsonObject info{{"height", size.height()}, {"width", size.width()}};
    return QString::fromUtf8(QJsonDocument(info).toJson());
}

void JS::deleteFile(QString filename)
{
    QFile::remove(m_applicationFolder + "/data/html/" + filename);
}

QString JS::readFile(QString filename)
{
    return readTextFile(m_applicationFolder + "/data/html/" + filename);
}

QString JS::readAnyFile(QString extensions)
{
    const QString chosen = runFileDialog({FileDialogRequest::OpenFile, this, tr("Import file"),
                                          QString(), extensions, {}});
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
    return listing(path, QDir::Dirs | QDir::NoSymLinks);
}

QString JS::selectFolder(QString title)
{
    return runFileDialog({FileDialogRequest::Folder, this, title, QString(), QString(),
                          QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks});
}

bool JS::saveFile(QString title, QString folderPath, QString ext, QString text)
{
    qDebug() << "Folder path:" + folderPath;
    qDebug() << "Folder ext:" + ext;
    qDebug() << "Folder text:" + text;
    const QString chosen = runFileDialog({FileDialogRequest::SaveFile, this, title, folderPath, ext, {}});
    qDebug() << "Filename:" + chosen;
    // Nothing was saved: the page must not take a cancel for a save.
    if (chosen.isEmpty())
        return false;
    if (ZOR_FileFunctions::writeFileReplacing(chosen, text.toUtf8(), true))
        return true;
    qWarning() << "Could not open file " + chosen + ext + " to be written";
    return false;
}

QString JS::getSaveFileName(QString title, QString folderPath, QString ext)
{
    return runFileDialog({FileDialogRequest::SaveFile, this, title, folderPath, ext, {}});
}

QString JS::getOpenFileName(QString title, QString folderPath, QString ext)
{
    return runFileDialog({FileDialogRequest::OpenFile, this, title, folderPath, ext, {}});
}

QString JS::getStoragePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString JS::getTempPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

void JS::SetWorkingPath(QString path)
{
    QDir::setCurrent(path);
}

QString JS::readAbsoluteFile(QString filename)
{
    return readTextFile(filename);
}

void JS::deleteAbsoluteFile(QString filename)
{
    QFile::remove(filename);
}

QString JS::encodeAccount(QString accountText)
{
    QByteArray bytes = accountText.toUtf8();
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    // XOR-ing each byte with all sixteen digest bytes in turn is one XOR
    // with their combined XOR.
    char key = 0;
    for (const char d : digest)
        key ^= d;
    for (char& b : bytes)
        b ^= key;
    return QString::fromLatin1((digest + bytes).toBase64());
}
