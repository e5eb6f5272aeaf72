/*
 * Carries out the operations datagram sockets share, using the ossock wrappers. The wait, option
 * and transfer functions work on a descriptor the caller already holds: they turn away the invalid
 * one, make their call, and turn an error number into a report that bears the caller's origin. A
 * socket's life is kept in three shared objects: the atomic descriptor, the atomic flags and the
 * locked address record. Recreate publishes a descriptor, BindOnce fills the record and sets the
 * flag, and Close resets all three, so BindOnce binds again only after the flag is cleared.
 */
#include "os/kav_osdatagram.h"

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

#include "kav_error.h"
#include "os/kav_ossocket_posix.h"

namespace kav {
namespace osdgram {

using osreport::Report;

// Hands out a copy made under the lock, so the port and the IP address in it come from the same
// Set.
sockaddr_in AddressRecord::Get() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_address;
}

void AddressRecord::Set(const sockaddr_in& address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_address = address;
}

namespace {

// True means the failure is already reported with the caller's own text, so callers just return
// their failure value.
bool Invalid(int fd, const char* invalidText, const Origin& at)
{
    if (fd != ossock::kInvalidSocket) return false;
    Report(10, invalidText, at);
    return true;
}

} // namespace

bool IsReady(int fd, short events, unsigned int ms, const char* invalidText, const Origin& at)
{
    if (Invalid(fd, invalidText, at)) return false;
    int err = 0;
    int r = ossock::Wait(fd, events, ms, &err);
    if (r < 0) {
        Report(10, "select(...) failed" + ossock::ErrorSuffix(err), at);
        return false;
    }
    return r > 0;
}

bool SetTimeOut(int fd, int option, int ms, const char* invalidText, const Origin& at)
{
    if (Invalid(fd, invalidText, at)) return false;
    int err = 0;
    if (!ossock::SetTimeOutOption(fd, option, ms, &err)) {
        Report(10, "setsockopt(...) failed" + ossock::ErrorSuffix(err), at);
        return false;
    }
    return true;
}

int GetTimeOut(int fd, int option, const char* invalidText, const Origin& at)
{
    if (Invalid(fd, invalidText, at)) return 0;
    int ms = 0, err = 0;
    if (!ossock::GetTimeOutOption(fd, option, &ms, &err)) {
        Report(10, "getsockopt(...) failed" + ossock::ErrorSuffix(err), at);
        return 0;
    }
    return ms;
}

int GetMaxMessageSize(int fd, const char* invalidText, const Origin& at)
{
    if (Invalid(fd, invalidText, at)) return 0;
    // Linux has no option for it: the size is the one of an IPv4 UDP
    // datagram. Asking for the socket's type still proves the handle.
    int type = 0, err = 0;
    if (!ossock::GetIntOption(fd, SO_TYPE, &type, &err)) {
        Report(10, "getsockopt(...) failed" + ossock::ErrorSuffix(err), at);
        return 0;
    }
    return ossock::kMaxDatagramSize;
}

int Send(int fd, const char* data, int length, const sockaddr_in& to, const char* invalidText, const Origin& at)
{
    if (Invalid(fd, invalidText, at)) return -1;
    // A null pointer passes with length 0, which sends an empty datagram. The sign has to be
    // checked before the cast to size_t, where -1 would become a huge length.
    if (length < 0 || (data == nullptr && length > 0)) {
        Report(7, "Invalid buffer or length", at);
        return -1;
    }
    int err = 0;
    ssize_t r = ossock::SendTo(fd, data, static_cast<size_t>(length), to, &err);
    if (r >= 0) return static_cast<int>(r);
    if (ossock::IsTimeOutError(err)) return -2;
    Report(10, "send error" + ossock::ErrorSuffix(err), at);
    return -1;
}

int Receive(const std::atomic<int>& socket, int fd, char* buffer, int size, int flags, std::string* fromIp,
            unsigned short* fromPort, const char* invalidText, const Origin& at)
{
    if (Invalid(fd, invalidText, at)) return -1;
    if (size < 0 || (buffer == nullptr && size > 0)) {
        Report(7, "Invalid buffer or length", at);
        return -1;
    }
    sockaddr_in from{};
    int err = 0;
    ssize_t r = ossock::ReceiveFrom(fd, buffer, static_cast<size_t>(size), flags, &from, &err);
    // Tested before r, because a wake-up by shutdown can give r = 0, which would otherwise be
    // returned as an empty datagram. A datagram that did arrive is dropped as well once the
    // descriptor has been taken.
    if (socket.load() != fd) {
        // Closed while waiting: the shutdown that woke the call made it
        // answer like an empty datagram. The held descriptor is still open,
        // so no new socket can have taken its number meanwhile.
        r = -1;
        err = EBADF;
    }
    if (r < 0) {
        if (ossock::IsTimeOutError(err)) return -2;
        Report(10, "recv error" + ossock::ErrorSuffix(err), at);
        return -1;
    }
    if (fromIp) {
        char text[INET_ADDRSTRLEN] = {0};
        *fromIp = inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text)) ? text : "";
    }
    // The port is in network byte order: 5000 is stored as the bytes 0x13 0x88, which a
    // little-endian machine would read as 34835 without ntohs.
    if (fromPort) *fromPort = ntohs(from.sin_port);
    return static_cast<int>(r);
}

int Recreate(int closeResult, std::atomic<int>* fd, bool reuseAddress, const Origin& at)
{
    // A failed Close ends the reset before *fd is written, so no new socket is made.
    if (closeResult != 0)
        return Report(10, "Can not close socket", at);
    int err = 0;
    const int made = ossock::CreateUdpSocket(&err);
    if (made == ossock::kInvalidSocket)
        return Report(10, "Can not create socket" + ossock::ErrorSuffix(err), at);
    // Set up before it is published: from then on a Close on another thread
    // may take it.
    const bool reused = !reuseAddress || ossock::SetIntOption(made, SO_REUSEADDR, 1, &err);
    *fd = made;
    // The socket is already in *fd when this failure is returned, so a later Close can still
    // release it; returning before the store would leak it.
    if (!reused)
        return Report(10, "Can not set socket option" + ossock::ErrorSuffix(err), at);
    return 0;
}

int BindOnce(int fd, std::atomic<int>* flags, int boundFlag, const std::string& address, unsigned short port,
             AddressRecord* record, const Origin& at)
{
    if ((flags->load() & boundFlag) != 0)
        return 0;
    sockaddr_in local{};
    if (!ossock::MakeAddress(address, port, true, &local))
        return Report(10, "gethostbyname failed", at);
    // Written before the bind, so the record holds the address even when the bind fails; the flag
    // alone tells whether the socket is bound.
    record->Set(local);
    int err = 0;
    // Leaving here keeps the flag clear, so the next call resolves the address and tries the bind
    // again.
    if (!ossock::Bind(fd, local, &err))
        return Report(10, "Can not bind socket" + ossock::ErrorSuffix(err), at);
    *flags |= boundFlag;
    return 0;
}

void ReportCloseFailure(int error, const Origin& at)
{
    Report(10, "closesocket(...) failed" + ossock::ErrorSuffix(error), at);
}

int Close(std::atomic<int>* fd, ossock::DescriptorUsers& users, AddressRecord* record, std::atomic<int>* flags,
          const Origin& at)
{
    int shutdownErr = 0, closeErr = 0;
    const bool released = users.Release(fd, &shutdownErr, &closeErr);
    // The record and the flags are cleared even when no descriptor was released. A bound flag left
    // set would make BindOnce answer 0 for the next socket without binding it.
    record->Set(sockaddr_in{});
    *flags = 0;
    if (!released) return 0;
    int result = 0;
    // An unconnected datagram socket answers the shutdown with ENOTCONN, but
    // Linux still wakes a receive that waits on it.
    if (shutdownErr != 0 && !ossock::IsNotConnectedError(shutdownErr)) {
        Report(10, "shutdown(...) failed" + ossock::ErrorSuffix(shutdownErr), at);
        result = 10;
    }
    // Checked independently of the shutdown, so one Close can report both failures and still
    // returns a single 10.
    if (closeErr != 0) {
        ReportCloseFailure(closeErr, at);
        result = 10;
    }
    return result;
}

} // namespace osdgram
} // namespace kav
