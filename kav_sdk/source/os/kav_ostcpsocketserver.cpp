/*
 * Opens a listening TCP socket and turns each client that arrives into a socket object of its own.
 * The constructor calls Reset for a fresh descriptor; Bind, Listen and Accept then follow in that
 * order. Progress is kept in the bits of m_flags: Listen looks for the one Bind sets, Accept for
 * the one Listen sets. The setup steps report a failure and return the report's result, while
 * Accept answers null.
 */
#include "kav_ostcpsocketserver.h"

#include "kav_error.h"
#include "os/kav_ossocket_posix.h"

#include <poll.h>
#include <sys/socket.h>

#include <new>

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\os\\kav_ostcpsocketserver";

// The line comes in as an argument because __LINE__ must expand at the place of the failure;
// written here, it would give every report the same number.
int report(int code, const std::string& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

} // namespace

kavOsTcpSocketServer::kavOsTcpSocketServer() : kavOsTcpSocket(2)
{
    if (kavOsTcpSocketServer::Reset() != 0)
        report(10, "Can not reset socket", "kav::kavOsTcpSocketServer::kavOsTcpSocketServer", __LINE__);
}

kavOsTcpSocketServer::~kavOsTcpSocketServer() {}

int kavOsTcpSocketServer::GetType() const { return kavOsTcpSocket::GetType(); }
bool kavOsTcpSocketServer::IsConnected() const { return kavOsTcpSocket::IsConnected(); }
bool kavOsTcpSocketServer::IsValid() const { return kavOsTcpSocket::IsValid(); }
std::string kavOsTcpSocketServer::GetName() const { return kavOsTcpSocket::GetName(); }
int kavOsTcpSocketServer::GetConnectionTime() const { return kavOsTcpSocket::GetConnectionTime(); }

int kavOsTcpSocketServer::Reset()
{
    if (Close() != 0)
        return report(10, "Can not close socket", "kav::kavOsTcpSocketServer::Reset", __LINE__);

    int err = 0;
    m_socket = ossock::CreateTcpSocket(&err);
    if (!IsValid())
        return report(10, "Can not create socket" + ossock::ErrorSuffix(err), "kav::kavOsTcpSocketServer::Reset",
                      __LINE__);

    // Has to come before Bind to count: it lets a restarted server take its port again while old
    // connections are still in TIME_WAIT.
    if (!ossock::SetIntOption(m_socket.load(), SO_REUSEADDR, 1, &err))
        return report(10, "Can not set socket option" + ossock::ErrorSuffix(err),
                      "kav::kavOsTcpSocketServer::Reset", __LINE__);
    return 0;
}

int kavOsTcpSocketServer::Bind(const std::string& address, const unsigned short& port)
{
    // A second Bind is answered with 0 without a look at its arguments: after port 8000, a call
    // with 8001 leaves the socket on 8000.
    if ((m_flags.load() & (FlagConnected | FlagBound)) != 0)
        return 0;

    sockaddr_in local{};
    if (!ossock::MakeAddress(address, port, true, &local))
        return report(10, "gethostbyname failed", "kav::kavOsTcpSocketServer::Bind", __LINE__);

    int err = 0;
    if (!ossock::Bind(m_socket.load(), local, &err))
        return report(10, "Can not bind socket" + ossock::ErrorSuffix(err), "kav::kavOsTcpSocketServer::Bind",
                      __LINE__);

    // Set only once the system call has worked, so a failed Bind can be tried again.
    m_flags |= FlagBound;
    MarkConnectedNow();
    return 0;
}

int kavOsTcpSocketServer::Listen(const int& backlog)
{
    const int flags = m_flags.load();
    if ((flags & (FlagConnected | FlagBound)) == 0)
        return report(2, "Socket must be binded before listen.", "kav::kavOsTcpSocketServer::Listen", __LINE__);
    // A repeated Listen keeps the first backlog: 5, then 50, leaves it at 5.
    if ((flags & FlagListening) != 0)
        return 0;

    int err = 0;
    if (!ossock::Listen(m_socket.load(), backlog, &err))
        return report(10, "Can not listen socket" + ossock::ErrorSuffix(err), "kav::kavOsTcpSocketServer::Listen",
                      __LINE__);

    m_flags |= FlagListening;
    return 0;
}

// The caller owns the returned object. Null also stands for a time-out, a closed socket or a
// failed accept, which are not reported here; a missing Listen and a failed allocation are.
kavOsTcpSocket* kavOsTcpSocketServer::Accept(const uint32_t& timeOut)
{
    if (!IsValid() || !IsConnected())
        return nullptr;
    if ((m_flags.load() & FlagListening) == 0) {
        report(2, "Socket must be listen before accepet.", "kav::kavOsTcpSocketServer::Accept", __LINE__);
        return nullptr;
    }

    // One descriptor for the whole call: a Close from another thread swaps
    // the member out, and the shutdown that comes with it wakes the wait
    // below (or makes the accept fail), so a wait without limit ends too.
    const int fd = m_socket.load();
    int err = 0;
    if (ossock::Wait(fd, POLLIN, timeOut, &err) != 1)
        return nullptr;

    const int accepted = ossock::Accept(fd, nullptr, &err);
    if (accepted == ossock::kInvalidSocket)
        return nullptr;

    kavOsTcpSocket* pSo = create_accepted_socket(accepted);
    if (pSo == nullptr) {
        // Nobody owns the connection now: close it rather than leak it, so the
        // client sees the end of the connection.
        int ignored = 0;
        ossock::CloseDescriptor(accepted, &ignored);
        report(6, "Can not create kavOsTcpSocket", "kav::kavOsTcpSocketServer::Accept", __LINE__);
        return nullptr;
    }
    return pSo;
}

int kavOsTcpSocketServer::Close()
{
    if (kavOsTcpSocket::Close() != 0)
        return report(10, "Can not close the socket", "kav::kavOsTcpSocketServer::Close", __LINE__);
    return 0;
}

// The nothrow form turns a lack of memory into null, so that Accept gets the chance to close the
// descriptor.
kavOsTcpSocket* kavOsTcpSocketServer::create_accepted_socket(int handle)
{
    return new (std::nothrow) kavOsTcpSocket(1, handle);
}

} // namespace kav
