#include "DownloadTarget.h"
#include "LocalFile_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

// The file that a download to `destination` writes: the destination below
// the application folder with every link resolved, or "" when it would land
// anywhere else. Parent segments are refused outright; links are followed,
// since the file would be written where they lead, and the folder itself
// may be reached through one.
QString downloadTarget(const QString& applicationFolder, const QString& destination)
{
    if (destination.trimmed().isEmpty() || destination.split('/').contains(QStringLiteral("..")))
        return QString();
    const QString root = QFileInfo(applicationFolder).canonicalFilePath();
    if (root.isEmpty())
        return QString();
    // "data/x.bin" and "/data/x.bin" name the same place: the destination
    // is always below the folder, never beside it.
    const QString below = destination.startsWith('/') ? destination : '/' + destination;
    QString existing = QDir::cleanPath(applicationFolder + below);
    QString missing;   // the part still to be made, below `existing`
    for (;;) {
        const QFileInfo info(existing);
        if (info.exists())
            break;
        // A dangling link would be followed when the file is written.
        if (info.isSymLink())
            return QString();
        const int slash = existing.lastIndexOf('/');
        if (slash <= 0)
            return QString();
        missing.prepend(existing.mid(slash));
        existing.truncate(slash);
    }
    const QString target = QFileInfo(existing).canonicalFilePath() + missing;
    const QString inside = root.endsWith('/') ? root : root + '/';
    return target.startsWith(inside) && target.size() > inside.size() ? target : QString();
}

// True when `target` (a download's resolved file) is one of the program's
// own files: the program itself, as it lies in the application folder, or
// anything of the page that the folder's "data/html" holds. Replacing one
// would break the next start.
bool isProgramFile(const QString& applicationFolder, const QString& target)
{
    const QString root = QFileInfo(applicationFolder).canonicalFilePath();
    const QStringList own{root + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
                          QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()};
    if (own.contains(target))
        return true;
    const QString page = QFileInfo(root + "/data/html").canonicalFilePath();
    const QString pageFolder = page.isEmpty() ? root + "/data/html" : page;
    return target == pageFolder || target.startsWith(pageFolder + "/");
}

} // namespace

DownloadTarget DownloadTarget::of(const QString& applicationFolder, const QString& destination)
{
    DownloadTarget out;
    const QString target = downloadTarget(applicationFolder, destination);
    if (target.isEmpty())
        out.refusal = "The destination is not below the application folder: " + destination;
    else if (isProgramFile(applicationFolder, target))
        out.refusal = "The destination is one of the program's own files: " + destination;
    else
        // The download would take the place of a FIFO, a socket or a device.
        out.refusal = LocalFile::refusal(target);
    if (out.refusal.isEmpty())
        out.file = target;
    return out;
}
