// ETS project archives.
#include "JS.h"
#include "JS_localdb_p.h"
#include "LocalFile_p.h"

#include <QDebug>
#include <QFile>

#include <quazip.h>
#include <quazipfile.h>

namespace {
// Project archives hold XML files of a few megabytes; far more is no project.
qint64 g_etsEntryLimit = 128ll << 20;
} // namespace

qint64 etsEntryLimit()
{
    return g_etsEntryLimit;
}

void setEtsEntryLimit(qint64 bytes)
{
    g_etsEntryLimit = bytes;
}

namespace {

// The archive file, open for reading when it is a plain file; the debug
// stream says why one that is not was left alone.
bool openArchiveFile(QFile& file, const QString& path)
{
    LocalFile::Kind kind;
    if (LocalFile::openForReading(file, path, &kind))
        return true;
    const QString refused = LocalFile::refusalText(path, kind);
    if (!refused.isEmpty())
        qDebug().noquote() << "ETS archive refused: " + refused;
    return false;
}

} // namespace

QString JS::ETSProject_fileList(QString projectPath)
{
    QFile file;
    if (!openArchiveFile(file, projectPath))
        return QString();
    QuaZip archive(&file);
    if (!archive.open(QuaZip::mdUnzip))
        return QString();
    QString names;
    for (const QString& name : archive.getFileNameList())
        names += name + "\n";
    return names;
}

QString JS::ETSProject_readFile(QString projectPath, QString filePath)
{
    QFile file;
    if (!openArchiveFile(file, projectPath))
        return QString();
    QuaZip archive(&file);
    if (!archive.open(QuaZip::mdUnzip)) {
        qDebug() << "error";
        return QString();
    }
    // The archives come from Windows, where names differ only in case at most.
    const bool found = archive.setCurrentFile(filePath, QuaZip::csInsensitive);
    qDebug() << archive.getZipError();
    if (!found)
        return QString();
    QuaZipFile entry(&archive);
    if (!entry.open(QIODevice::ReadOnly)) {
        qDebug() << archive.getZipError();
        return QString();
    }
    qDebug() << archive.getZipError();
    // The stated size may lie: memory is taken as the bytes come, and an
    // entry that grows past the limit is refused.
    QByteArray bytes;
    for (;;) {
        const QByteArray chunk = entry.read(1 << 20);
        if (chunk.isEmpty())
            break;
        if (bytes.size() + qint64(chunk.size()) > g_etsEntryLimit) {
            qWarning() << "Archive entry too large:" << filePath;
            return QString();
        }
        bytes += chunk;
    }
    if (entry.getZipError() != UNZ_OK) {
        qWarning() << "Archive entry damaged:" << filePath;
        return QString();
    }
    entry.close();
    if (entry.getZipError() != UNZ_OK) {   // the CRC is checked on close
        qWarning() << "Archive entry damaged:" << filePath;
        return QString();
    }
    return QString::fromUtf8(bytes);
}
