/*
 * Classifies what a path names by the mode bits stat reports, and opens it only if it is a regular
 * file. openForReading checks twice, by path before the open and by descriptor after it, and both
 * checks go through kindOfMode, so they agree on what counts as plain. The refusal functions turn
 * a Kind into text or JSON on top of kindCode, whose empty result means there is nothing to
 * refuse. No state is kept between calls.
 */
#include "LocalFile_p.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LocalFile {

namespace {

Kind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return Kind::Plain;
    if (S_ISDIR(mode))
        return Kind::Folder;
    if (S_ISFIFO(mode))
        return Kind::Fifo;
    if (S_ISSOCK(mode))
        return Kind::Socket;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return Kind::Device;
    return Kind::Other;
}

} // namespace

Kind kindOf(const QString& path)
{
    struct stat info;
    // Any failure of stat counts as Missing: a dangling link, or a parent folder that may not be
    // searched, as well as a path that does not exist.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return Kind::Missing;
    return kindOfMode(info.st_mode);
}

QString kindCode(Kind kind)
{
    switch (kind) {
    case Kind::Folder: return "folder";
    case Kind::Fifo: return "fifo";
    case Kind::Socket: return "socket";
    case Kind::Device: return "device";
    case Kind::Other: return "other";
    case Kind::Missing:
    case Kind::Plain: break;
    }
    return QString();
}

QString refusalText(const QString& path, Kind kind)
{
    const QString code = kindCode(kind);
    if (code.isEmpty())
        return QString();
    // Only these two kinds need wording of their own; the rest use their code, so Kind::Device at
    // /dev/null gives "/dev/null is not a plain file (a device)".
    const QString what = kind == Kind::Fifo ? QString("a FIFO")
                         : kind == Kind::Other ? QString("neither a file nor a folder")
                                               : "a " + code;
    return path + " is not a plain file (" + what + ")";
}

QString refusal(const QString& path)
{
    return refusalText(path, kindOf(path));
}

QJsonObject notPlainCause(const QString& path, Kind kind)
{
    return QJsonObject{{"code", "not-plain"}, {"path", path}, {"kind", kindCode(kind)}};
}

bool openForReading(QFile& file, const QString& path, Kind* kind, QIODevice::OpenMode extra)
{
    Kind found = kindOf(path);
    // Looked at first, so that nothing else is opened at all: opening some
    // devices does something of its own.
    if (found == Kind::Plain) {
        // O_NONBLOCK is what keeps this from hanging on a FIFO put there since kindOf looked;
        // O_NOCTTY keeps a terminal from becoming the controlling one.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        struct stat info;
        if (fd < 0) {
            // Looked at again, since the path may have changed: one removed meanwhile becomes
            // Missing, while a plain file without read permission stays Plain although the result
            // is false.
            found = kindOf(path);
        } else if (::fstat(fd, &info) != 0) {
            ::close(fd);
        } else if ((found = kindOfMode(info.st_mode)) != Kind::Plain) {
            ::close(fd);
        } else {
            // Reads of a plain file wait for the disk alone, as they always do.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            // Named, so that what reads it can tell its kind by its suffix.
            if (!file.isOpen())
                file.setFileName(path);
            // On success the QFile owns the descriptor and closes it; on failure it is still
            // closed here.
            if (file.open(fd, QIODevice::ReadOnly | extra, QFileDevice::AutoCloseHandle)) {
                if (kind)
                    *kind = Kind::Plain;
                return true;
            }
            ::close(fd);
        }
    }
    if (kind)
        *kind = found;
    return false;
}

} // namespace LocalFile
