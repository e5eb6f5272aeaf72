// Paths that are no plain file, made where a test names: a FIFO with no
// writer, a folder, a listening socket's file, a device that ends at once.
#ifndef ZOR_TEST_PATH_NODES_H
#define ZOR_TEST_PATH_NODES_H

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <vector>

namespace bridgetest {

class PathNodes {
public:
    PathNodes() = default;
    ~PathNodes()
    {
        for (const int fd : m_sockets)
            ::close(fd);
    }
    PathNodes(const PathNodes&) = delete;
    PathNodes& operator=(const PathNodes&) = delete;

    static QStringList kinds() { return {"fifo", "folder", "socket", "device"}; }

    // How the manager names each kind.
    static QString words(const QString& kind) { return kind == "fifo" ? QString("a FIFO") : "a " + kind; }

    // The file type of what `path` names itself (a link is not followed); 0
    // when nothing is there.
    static mode_t typeAt(const QString& path)
    {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
    }

    // Makes a path of `kind` at `path`; false, with why, when this system
    // does not let the test make one.
    bool make(const QString& kind, const QString& path, QString* why)
    {
        const QByteArray name = QFile::encodeName(path);
        QDir().mkpath(path.left(path.lastIndexOf('/')));
        bool made = false;
        if (kind == "fifo") {
            made = ::mkfifo(name.constData(), 0600) == 0;
        } else if (kind == "folder") {
            made = QDir().mkpath(path);
        } else if (kind == "device") {
            // One that ends at once, as /dev/null does: a reader that reads
            // it anyway stands still nowhere.
            made = ::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
        } else if (kind == "socket") {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0)
                m_sockets.push_back(fd);
            if (fd >= 0 && name.size() < int(sizeof address.sun_path)) {
                std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
                made = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            }
        }
        if (!made && why)
            *why = "no " + kind + " can be made at " + path + ": " + QString::fromLocal8Bit(std::strerror(errno));
        return made;
    }

private:
    std::vector<int> m_sockets;
};

} // namespace bridgetest

#endif
