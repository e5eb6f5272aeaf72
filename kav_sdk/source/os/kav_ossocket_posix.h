// Private socket layer of the kit over POSIX sockets, shared by every socket
// class (TCP, TCP server, connector, UDP, multicast). Not public API.
//
// Every call that can fail hands back the errno it failed with through an
// `int* error` (captured right after the failed call, before anything else
// can change it; 0 on success), so callers build their report from the value
// that belongs to the failure. EINTR is retried inside; all descriptors are
// created close-on-exec; every send uses MSG_NOSIGNAL so a closed peer gives
// EPIPE instead of killing the process.
//
// The system error numbers the socket logic tests map as follows:
//   time-out of a blocking receive/send (SO_RCVTIMEO/SO_SNDTIMEO expired)
//       -> EAGAIN/EWOULDBLOCK                      IsTimeOutError
//   non-blocking connect under way -> EINPROGRESS  IsConnectPendingError
//   shutdown of a socket that is not connected -> ENOTCONN   IsNotConnectedError
//   datagram longer than the receive buffer -> EMSGSIZE (ReceiveFrom)
#ifndef KAV_OSSOCKET_POSIX_H
#define KAV_OSSOCKET_POSIX_H

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kav {
namespace ossock {

constexpr int kInvalidSocket = -1;

// ---- errors ----------------------------------------------------------------

bool IsTimeOutError(int error);
bool IsConnectPendingError(int error);
bool IsNotConnectedError(int error);
// A blocking call that a signal cut short.
bool IsInterruptedError(int error);

// The socket error suffix of reports: "\nWindows Error " followed by the
// error number, a blank and the system's text ("0 No error" for 0).
std::string ErrorSuffix(int error);

// ---- descriptors -----------------------------------------------------------

// socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP), or kInvalidSocket.
int CreateTcpSocket(int* error);
// socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP), or kInvalidSocket.
int CreateUdpSocket(int* error);

// Shuts both directions down, so a thread blocked in recv/send/poll/accept on
// this descriptor wakes up. ENOTCONN is reported through *error like any other
// failure; callers decide whether to ignore it (IsNotConnectedError).
bool Shutdown(int fd, int* error);
// close(); EINTR is not retried (Linux has released the descriptor anyway).
bool CloseDescriptor(int fd, int* error);

bool SetNonBlocking(int fd, bool on, int* error);

// ---- a descriptor shared between an operation and Close --------------------

// The uses of one socket's descriptor. Close may run on any thread while
// another is inside recv, send or poll on the descriptor: releasing it then
// would let the system hand the same number to a new descriptor under that
// call. So Release shuts the descriptor down at once (which wakes the blocked
// call) and leaves the close to the end of the last use still running.
class DescriptorUsers {
public:
    // Told the error number of a close that the end of a use did and that
    // failed: nobody is there to answer to any more.
    using CloseFailed = void (*)(int error);
    explicit DescriptorUsers(CloseFailed closeFailed) : m_closeFailed(closeFailed) {}
    // Closes what a use still running would have released: such a use is the
    // owner's fault, and the descriptor must not leak for it.
    ~DescriptorUsers();
    DescriptorUsers(const DescriptorUsers&) = delete;
    DescriptorUsers& operator=(const DescriptorUsers&) = delete;

    // Counts a use and gives the descriptor in socket at that moment.
    int Begin(const std::atomic<int>& socket);
    void End();

    // Takes the descriptor out of *socket (so only one of several closers
    // gets it), shuts it down and closes it now or when the last use ends.
    // False when there was none. *shutdownError: the errno of a failed
    // shutdown (ENOTCONN included: callers decide), else 0. *closeError: the
    // errno of a failed close done here, else 0.
    bool Release(std::atomic<int>* socket, int* shutdownError, int* closeError);

private:
    CloseFailed m_closeFailed;
    std::mutex m_mutex;
    int m_users = 0;
    std::vector<int> m_released;
};

// The descriptor held for one operation (kInvalidSocket when there is none):
// it stays open, and keeps its number, until the operation ends.
class DescriptorUse {
public:
    DescriptorUse(DescriptorUsers& users, const std::atomic<int>& socket)
        : m_users(users), m_fd(users.Begin(socket)) {}
    ~DescriptorUse() { m_users.End(); }
    DescriptorUse(const DescriptorUse&) = delete;
    DescriptorUse& operator=(const DescriptorUse&) = delete;
    int fd() const { return m_fd; }

private:
    DescriptorUsers& m_users;
    int m_fd;
};

// ---- options (level SOL_SOCKET unless given) -------------------------------

bool SetIntOption(int fd, int name, int value, int* error, int level = SOL_SOCKET);
bool GetIntOption(int fd, int name, int* value, int* error, int level = SOL_SOCKET);
// SO_RCVTIMEO / SO_SNDTIMEO from and to milliseconds (struct timeval). 0 means
// no time-out. The count is taken and given back as an unsigned 32-bit value
// in an int, so -1 stands for 4294967295 ms.
bool SetTimeOutOption(int fd, int name, int ms, int* error);
bool GetTimeOutOption(int fd, int name, int* ms, int* error);
// Reads and clears the pending error of the socket (SO_ERROR) into *pending.
bool GetPendingError(int fd, int* pending, int* error);

// ---- waiting ---------------------------------------------------------------

// Waits up to ms (0 polls, kWaitForever waits without limit) for events on fd.
// 1: some event is flagged (*revents, when given, holds them; POLLERR and
// POLLHUP count as ready like select does), 0: time-out, -1: failure. An
// invalid descriptor fails with EBADF instead of sleeping. EINTR restarts the
// wait with the time that is left.
constexpr unsigned int kWaitForever = 0xFFFFFFFFu;
int Wait(int fd, short events, unsigned int ms, int* error, short* revents = nullptr);

// ---- transfers ---------------------------------------------------------------

// One recv/send call (EINTR retried). Returns what the call returned (-1 on
// failure with *error set).
ssize_t ReceiveSome(int fd, void* buffer, size_t length, int flags, int* error);
// Bytes that a receive on fd would return at once (FIONREAD); 0 when none or
// on failure.
int AvailableBytes(int fd);
ssize_t SendSome(int fd, const void* buffer, size_t length, int* error);
// One datagram (EINTR retried). A datagram longer than length is never
// handed over cut: the call fails with EMSGSIZE instead (the datagram is gone
// unless flags hold MSG_PEEK). *from is set only on success.
ssize_t ReceiveFrom(int fd, void* buffer, size_t length, int flags, sockaddr_in* from, int* error);
ssize_t SendTo(int fd, const void* buffer, size_t length, const sockaddr_in& to, int* error);

// The largest payload of one IPv4 UDP datagram (65535 - 20 - 8).
constexpr int kMaxDatagramSize = 65507;

// ---- IPv4 multicast --------------------------------------------------------

// IP_MULTICAST_TTL / IP_MULTICAST_LOOP take one byte, as the kit always gave.
bool SetByteOption(int fd, int level, int name, unsigned char value, int* error);
// The outgoing interface of multicast datagrams (INADDR_ANY: the system's).
bool SetMulticastInterface(int fd, in_addr interfaceAddress, int* error);
// IP_ADD_MEMBERSHIP (join) or IP_DROP_MEMBERSHIP on the default interface.
bool ChangeMembership(int fd, in_addr group, bool join, int* error);

// ---- connection set-up -----------------------------------------------------

// connect(). 0 connected, -1 failed with *error. On a non-blocking socket a
// connect under way fails with EINPROGRESS. A blocking connect that a signal
// interrupts fails with EINTR and carries on in the background (it is not
// retried: a second connect would fail with EALREADY).
int Connect(int fd, const sockaddr_in& address, int* error);
bool Bind(int fd, const sockaddr_in& address, int* error);
bool Listen(int fd, int backlog, int* error);
// accept4(SOCK_CLOEXEC); the accepted descriptor or kInvalidSocket. The peer's
// address goes to *peer when given.
int Accept(int fd, sockaddr_in* peer, int* error);

// ---- addresses -------------------------------------------------------------

// The kit's address forms: when the text holds a ":", the part before it,
// trimmed of blanks, is the host and the decimal number after it (cut to 16
// bits) replaces the port; otherwise the whole text is the host and the port
// argument is used.
void SplitAddress(const std::string& address, unsigned short port, std::string* host,
                  unsigned short* outPort);

// A dotted IPv4 address, else the first IPv4 address the name resolves to
// (getaddrinfo, thread-safe). An empty host is the any-address when
// emptyIsAny, otherwise it does not resolve. False when it does not resolve.
bool ResolveIPv4(const std::string& host, bool emptyIsAny, in_addr* out);

// SplitAddress then ResolveIPv4 into a ready socket address. *host and
// *outPort (when given) receive the parsed host and port, also on failure.
bool MakeAddress(const std::string& address, unsigned short port, bool emptyIsAny, sockaddr_in* out,
                 std::string* host = nullptr, unsigned short* outPort = nullptr);

// "a.b.c.d:port" (inet_ntop, thread-safe).
std::string AddressToText(const sockaddr_in& address);
// getsockname / getpeername as text; false on failure.
bool LocalName(int fd, std::string* text, int* error);
bool PeerName(int fd, std::string* text, int* error);

}  // namespace ossock
}  // namespace kav

#endif  // KAV_OSSOCKET_POSIX_H
