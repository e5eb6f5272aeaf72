/*
 * Searches the process's own descriptors for the listener and replaces it with a new IPv4 socket
 * under the same number. The first match decides the result, and no further descriptor is tried
 * after it. Once dup3 has run the old listener is gone, so false can mean either that nothing was
 * changed or that the new socket failed to bind or listen.
 */
#include "LoopbackListener.h"

#include <QDebug>
#include <QDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool isWildcardListener(int fd, quint16 port)
{
    sockaddr_storage address;
    socklen_t length = sizeof address;
    // Fails for descriptors that are not sockets, which drops files and pipes from the search.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    int listening = 0;
    socklen_t size = sizeof listening;
    // Connections accepted by the server share its local port; only the socket that listens has
    // this option set.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
        return false;
    if (address.ss_family == AF_INET) {
        const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(&address);
        return ntohs(in->sin_port) == port && in->sin_addr.s_addr == htonl(INADDR_ANY);
    }
    if (address.ss_family == AF_INET6) {
        // A listener on the IPv6 wildcard matches too, though its replacement is IPv4 in either
        // case.
        const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        return ntohs(in6->sin6_port) == port && IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr);
    }
    return false;
}

} // namespace

bool moveListenerToLoopback(quint16 port)
{
    // QDir::System is needed because sockets are not regular files and QDir::Files alone would
    // leave them out.
    const QStringList entries = QDir("/proc/self/fd").entryList(QDir::Files | QDir::System);
    for (const QString& entry : entries) {
        bool ok = false;
        const int fd = entry.toInt(&ok);
        if (!ok || !isWildcardListener(fd, port))
            continue;

        // Non-blocking mode belongs to the socket, not to the descriptor number, so it has to be
        // set anew here.
        const int replacement = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (replacement < 0)
            return false;
        const int on = 1;
        // Lets bind succeed while earlier connections on this port are still in TIME_WAIT.
        setsockopt(replacement, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The wildcard socket holds the port: it has to go before the
        // loopback one can take it. dup3 closes it and puts the new socket
        // in its place under the same number in one step.
        if (dup3(replacement, fd, O_CLOEXEC) < 0) {
            close(replacement);
            return false;
        }
        // Frees only the spare number; the socket stays open through fd.
        close(replacement);

        sockaddr_in loopback;
        std::memset(&loopback, 0, sizeof loopback);
        loopback.sin_family = AF_INET;
        loopback.sin_port = htons(port);
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) != 0 ||
            listen(fd, SOMAXCONN) != 0) {
            qWarning() << "Can not listen on 127.0.0.1 port" << port << ":" << std::strerror(errno);
            return false;
        }
        return true;
    }
    return false;
}
