/*
 * Implements a blocking TCP socket over POSIX calls, with connect available in plain, time-limited
 * and three-step asynchronous form. m_flags steers the connect methods: zero means that a handle
 * must be made first, FlagCreated alone that the present one can be used, FlagConnected that
 * transfers may run, FlagPending that a connect was begun and not finished. Options, waits and
 * transfers obtain the descriptor through a DescriptorUse on m_users, the object through which
 * Close also releases it. An asynchronous connect runs OpenAsyncBegin, then OpenAsyncWait until it
 * answers false, then OpenAsyncEnd, which decides whether the socket counts as connected. Send and
 * Receive share one loop that moves the full length or answers with a negative code, and that
 * closes the socket when the peer has closed.
 */
#include "kav_ostcpsocket.h"

#include <poll.h>
#include <sys/socket.h>

#include "kav_error.h"
#include "kav_ossocket_decl.h"
#include "kav_string.h"
#include "kav_time.h"
#include "os/kav_ossocket_posix.h"
#include "os/kav_ostcpsocket_report.h"

namespace kav {

namespace {

// Whole seconds, rounded down: 12,999 ms gives 12. Connection times are therefore exact only to
// the second.
int TickSeconds() { return static_cast<int>(kavGetTickCount() / 1000u); }

// Serves both as the callback handed to DescriptorUsers and as a direct call from Close, so a
// failed close reads the same in the log whichever of them reports it.
void ReportCloseFailure(int error)
{
    KAV_REPORT(10, "closesocket(...) failed" + ossock::ErrorSuffix(error), "kav::kavOsTcpSocket::Close");
}

} // namespace

// ---- construction -------------------------------------------------------------

kavOsTcpSocket::kavOsTcpSocket()
    : m_flags(0), m_socket(ossock::kInvalidSocket), m_connectTime(0), m_type(1), m_connectError(0),
      m_users(new ossock::DescriptorUsers(&ReportCloseFailure))
{
    ___kav___init___wsocket___dll();
    if (Reset() != 0)
        KAV_REPORT(10, "Can not reset socket", "kav::kavOsTcpSocket::kavOsTcpSocket");
}

// Creates no descriptor. The flags stay 0, which makes the first Open call Reset to create one;
// setting an option before that fails with an invalid socket.
kavOsTcpSocket::kavOsTcpSocket(const int& type)
    : m_flags(0), m_socket(ossock::kInvalidSocket), m_connectTime(0), m_type(type), m_connectError(0),
      m_users(new ossock::DescriptorUsers(&ReportCloseFailure))
{
    ___kav___init___wsocket___dll();
}

// Adopts a handle that is already connected, so the connection time counts from now and not from
// the real connect. Any negative handle becomes kInvalidSocket, because the other methods compare
// with that one value only.
kavOsTcpSocket::kavOsTcpSocket(const int& type, int handle)
    : m_flags(0), m_socket(handle < 0 ? ossock::kInvalidSocket : handle), m_connectTime(TickSeconds()),
      m_type(type), m_connectError(0), m_users(new ossock::DescriptorUsers(&ReportCloseFailure))
{
    ___kav___init___wsocket___dll();
    if (handle >= 0)
        m_flags = FlagConnected;
    else
        KAV_REPORT(10, "Socket is invalid", "kav::kavOsTcpSocket::kavOsTcpSocket");
}

kavOsTcpSocket::~kavOsTcpSocket()
{
    // Reports can throw, so this stands before Close, which may itself report.
    kavErrorNoThrowScope noThrow;
    // Virtual dispatch has already come back to this class here, as intended:
    // the derived part is gone.
    if (kavOsTcpSocket::Close() == 0)
        ___kav___term___wsocket___dll();
    else
        KAV_REPORT(10, "Can not close socket", "kav::kavOsTcpSocket::~kavOsTcpSocket");
}

// ---- state --------------------------------------------------------------------

int kavOsTcpSocket::GetSocket() const { return m_socket.load(); }
int kavOsTcpSocket::GetType() const { return m_type; }
bool kavOsTcpSocket::IsConnected() const { return (m_flags.load() & FlagConnected) != 0; }
bool kavOsTcpSocket::IsValid() const { return m_socket.load() != ossock::kInvalidSocket; }

// Adds the flag rather than assigning it, so FlagCreated survives. The flag is set before the
// time: a reader on another thread may briefly see a connected socket whose connection time is
// still 0.
void kavOsTcpSocket::MarkConnectedNow()
{
    m_flags |= FlagConnected;
    m_connectTime = TickSeconds();
}

int kavOsTcpSocket::GetConnectionTime() const
{
    // Read once, so that the test and the subtraction use the same value even if Close zeroes the
    // field in between. With 12 stored and a present tick second of 75 the answer is 63; a stored
    // 0 stands for no connection time.
    int stored = m_connectTime.load();
    if (stored == 0) return 0;
    return TickSeconds() - stored;
}

// Replaces the descriptor with a new one. Options set on the old descriptor, such as time-outs or
// keep-alive, do not carry over and must be set again.
int kavOsTcpSocket::Reset()
{
    // When this close fails no new socket is made, but Close has already cleared the flags, so the
    // next Open comes back here and tries again.
    int r = Close();
    if (r != 0)
        return KAV_REPORT(10, "Can not close socket", "kav::kavOsTcpSocket::Reset");
    int err = 0;
    int fd = ossock::CreateTcpSocket(&err);
    if (fd == ossock::kInvalidSocket)
        return KAV_REPORT(10, "Can not create socket" + ossock::ErrorSuffix(err), "kav::kavOsTcpSocket::Reset");
    m_connectError = 0;
    // The descriptor is stored before the flag is raised, so FlagCreated is not visible ahead of
    // the handle it speaks of.
    m_socket = fd;
    m_flags |= FlagCreated;
    return 0;
}

int kavOsTcpSocket::SetNonBlocking(bool on)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    // Fetched once, so that the check and the system call concern the same descriptor.
    const int fd = use.fd();
    if (fd == ossock::kInvalidSocket)
        return KAV_REPORT(10, "Invalid socket", "kav::kavOsTcpSocket::SetNonBlocking");
    int err = 0;
    if (!ossock::SetNonBlocking(fd, on, &err))
        return KAV_REPORT(10, "Can not set socket blocking state" + ossock::ErrorSuffix(err),
                          "kav::kavOsTcpSocket::SetNonBlocking");
    return 0;
}

int kavOsTcpSocket::Close()
{
    // Only the caller that takes the descriptor releases it; a concurrent or
    // repeated Close finds none and succeeds without touching anything.
    int shutdownErr = 0, closeErr = 0;
    if (!m_users->Release(&m_socket, &shutdownErr, &closeErr)) return 0;
    int result = 0;
    // A socket that was created but never connected answers shutdown with a not-connected error.
    // That is the normal case for Reset on an unused handle and does not count as a failure.
    if (shutdownErr != 0 && !ossock::IsNotConnectedError(shutdownErr)) {
        KAV_REPORT(10, "shutdown(...) failed" + ossock::ErrorSuffix(shutdownErr), "kav::kavOsTcpSocket::Close");
        result = 10;
    }
    if (closeErr != 0) {
        ReportCloseFailure(closeErr);
        result = 10;
    }
    // Cleared after a failed shutdown or close too, since the descriptor has been given up either
    // way. Zero flags are what make the next connect method create a new handle.
    m_flags = 0;
    m_connectTime = 0;
    m_connectError = 0;
    return result;
}

// ---- connecting -----------------------------------------------------------------

int kavOsTcpSocket::Open(const std::string& address, unsigned short port)
{
    const char* const fn = "kav::kavOsTcpSocket::Open";
    int flags = m_flags.load();
    // A socket with only FlagCreated set is used as it is, so options set before Open stay in
    // force: Exchange sets both time-outs on a new socket and then opens it. A connected socket is
    // replaced and loses them.
    if ((flags & FlagConnected) || flags == 0) {
        if (Reset() != 0)
            return KAV_REPORT(10, "Can not reset socket", fn);
    }
    sockaddr_in to{};
    std::string host;
    unsigned short toPort = 0;
    // The host and port handed back serve only the failure message below.
    if (!ossock::MakeAddress(address, port, false, &to, &host, &toPort))
        return KAV_REPORT(10, "gethostbyname failed", fn);
    int fd = m_socket.load();
    int err = 0;
    int r = ossock::Connect(fd, to, &err);
    // A non-blocking socket fails here with EINPROGRESS like any other
    // failure: this connect only ever connects a blocking socket.
    if (r != 0 && ossock::IsInterruptedError(err)) {
        // Interrupted by a signal: the connect carries on; wait for it.
        int waitErr = 0;
        int pending = 0;
        // Writable means that the connect has finished, not that it succeeded; the pending error
        // gives the outcome. Calling connect again instead would only report that one is already
        // in progress or done.
        if (ossock::Wait(fd, POLLOUT, ossock::kWaitForever, &waitErr) == 1 &&
            ossock::GetPendingError(fd, &pending, &waitErr))
            err = pending;
        else
            err = waitErr;
        // No pending error turns the interrupted connect into a success. A refused one leaves its
        // error in err and is reported below.
        if (err == 0) r = 0;
    }
    if (r != 0)
        return KAV_REPORT(10, "Can not connect socket " + host + ":" + kavString::FromUInt(toPort) +
                                  ossock::ErrorSuffix(err),
                          fn);
    MarkConnectedNow();
    return 0;
}

// Starts a connect without waiting for it. The answer -4 means under way: go on with
// OpenAsyncWait. The answer 0 means that it completed at once, but the socket is still
// non-blocking and not marked connected until OpenAsyncEnd has run.
int kavOsTcpSocket::OpenAsyncBegin(const std::string& address, unsigned short port)
{
    const char* const fn = "kav::kavOsTcpSocket::OpenAsyncBegin";
    int flags = m_flags.load();
    // Unlike a merely created handle, one with a connect begun on it cannot be used for another
    // address, so FlagPending also forces a new one.
    if ((flags & FlagConnected) || flags == 0 || (flags & FlagPending)) {
        if (Reset() != 0)
            return KAV_REPORT(10, "Can not reset socket", fn);
    }
    if (SetNonBlocking(true) != 0)
        return KAV_REPORT(2, "Can not set non blocking socket", fn);
    sockaddr_in to{};
    if (!ossock::MakeAddress(address, port, false, &to))
        return KAV_REPORT(10, "gethostbyname failed", fn);
    int err = 0;
    // A failure remembered from an earlier attempt would otherwise be taken by OpenAsyncEnd as the
    // result of this one.
    m_connectError = 0;
    if (ossock::Connect(m_socket.load(), to, &err) == 0) return 0;
    // Set before the error is looked at, so a connect that failed outright also marks the handle
    // as used, and the next OpenAsyncBegin replaces it.
    m_flags |= FlagPending;
    if (ossock::IsConnectPendingError(err)) return -4;
    return KAV_REPORT(10, "Can not connect socket" + ossock::ErrorSuffix(err), fn);
}

// True means only that ms passed with nothing decided, so the caller should wait again. False
// covers connected, failed and closed alike; OpenAsyncEnd and then IsConnected tell them apart.
bool kavOsTcpSocket::OpenAsyncWait(unsigned int ms)
{
    if (IsConnected()) return false;
    ossock::DescriptorUse use(*m_users, m_socket);
    const int fd = use.fd();
    // Closed meanwhile (the caller gave up): waiting is over.
    if (fd == ossock::kInvalidSocket) return false;
    int err = 0;
    int r = ossock::Wait(fd, POLLOUT, ms, &err);
    int pending = 0;
    if (!ossock::GetPendingError(fd, &pending, &err)) return false;
    // Reading SO_ERROR clears it: keep a failure for OpenAsyncEnd, or a
    // refused connect would look like a quiet, connected socket there.
    if (pending != 0) m_connectError = pending;
    return r == 0;
}

// The result alone does not prove a connection: 0 is also returned when the socket was closed
// meanwhile, when the handshake is unfinished and when the peer has already closed. Callers must
// ask IsConnected afterwards, as the connector's run does.
int kavOsTcpSocket::OpenAsyncEnd()
{
    const char* const fn = "kav::kavOsTcpSocket::OpenAsyncEnd";
    m_flags &= ~FlagPending;
    ossock::DescriptorUse use(*m_users, m_socket);
    const int fd = use.fd();
    if (fd == ossock::kInvalidSocket) return 0;

    // Takes the failure that OpenAsyncWait kept and clears it in one step, so it is reported once.
    // The socket itself is asked only when nothing was kept, for instance when no wait took place.
    int err = m_connectError.exchange(0);
    if (err == 0) {
        int pending = 0;
        int optErr = 0;
        if (ossock::GetPendingError(fd, &pending, &optErr)) err = pending;
    }
    if (err != 0) {
        KAV_REPORT(10, "recv error" + ossock::ErrorSuffix(err), fn);
        return -1;
    }

    bool connected = false;
    int waitErr = 0;
    if (ossock::Wait(fd, POLLOUT, 0, &waitErr) == 0) {
        // Not writable yet: the handshake is still under way (a peek would
        // answer "no data yet" and pass it off as connected). It stays
        // pending, so the next OpenAsyncBegin starts over with a new handle.
        m_flags |= FlagPending;
    } else {
        char probe = 0;
        // Peeking leaves the byte in the queue for the first Receive. A byte, or an error that
        // says no data yet, proves a live connection; 0 means that the peer has closed, and the
        // socket then stays unmarked.
        ssize_t r = ossock::ReceiveSome(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT, &err);
        if (r > 0)
            connected = true;
        else if (r < 0 && ossock::IsTimeOutError(err))
            connected = true;
        else if (r < 0) {
            KAV_REPORT(10, "recv error" + ossock::ErrorSuffix(err), fn);
            return -1;
        }
    }
    if (connected) MarkConnectedNow();
    // Receive and Send count on a blocking socket: in non-blocking mode a moment without data
    // would come back as their time-out, -2.
    if (SetNonBlocking(false) != 0)
        return KAV_REPORT(2, "Can not set non blocking socket", fn);
    return 0;
}

// Connects within ms and leaves the socket blocking again on success. Returns 0 when connected and
// -2 when the time ran out, the same time-out code that Receive and Send use.
int kavOsTcpSocket::OpenWithTimeOut(const std::string& address, unsigned short port, unsigned int ms)
{
    const char* const fn = "kav::kavOsTcpSocket::OpenWithTimeOut";
    // Failures after the switch to non-blocking mode switch back first; a
    // failure of that is reported but the operation keeps its own result.
    auto restoreBlocking = [this, fn]() {
        if (SetNonBlocking(false) != 0) KAV_REPORT(2, "Can not set non blocking socket", fn);
    };
    int flags = m_flags.load();
    if ((flags & FlagConnected) || flags == 0 || (flags & FlagPending)) {
        if (Reset() != 0)
            return KAV_REPORT(10, "Can not reset socket", fn);
    }
    if (SetNonBlocking(true) != 0)
        return KAV_REPORT(2, "Can not set non blocking socket", fn);
    sockaddr_in to{};
    if (!ossock::MakeAddress(address, port, false, &to)) {
        restoreBlocking();
        return KAV_REPORT(10, "gethostbyname failed", fn);
    }
    int fd = m_socket.load();
    int err = 0;
    m_connectError = 0;
    if (ossock::Connect(fd, to, &err) != 0) {
        // Stays set on the failure and time-out returns below, so the next OpenWithTimeOut or
        // OpenAsyncBegin drops this handle with its half-made connect. Only success clears it.
        m_flags |= FlagPending;
        if (!ossock::IsConnectPendingError(err)) {
            restoreBlocking();
            return KAV_REPORT(10, "Can not connect socket" + ossock::ErrorSuffix(err), fn);
        }
        int r = ossock::Wait(fd, POLLOUT, ms, &err);
        if (r < 0) {
            restoreBlocking();
            return KAV_REPORT(10, "select(...) failed" + ossock::ErrorSuffix(err), fn);
        }
        if (r == 0) {
            restoreBlocking();
            return -2;
        }
        // Linux also marks a failed connect writable: its pending error
        // tells a refused connect from a made one.
        int pending = 0;
        // If the outcome cannot be read, the error of that read stands in for it, so an unknown
        // result counts as a failed connect.
        if (!ossock::GetPendingError(fd, &pending, &err)) pending = err;
        if (pending != 0) {
            restoreBlocking();
            return KAV_REPORT(10, "Can not connect socket" + ossock::ErrorSuffix(pending), fn);
        }
    }
    m_flags &= ~FlagPending;
    // Comes before the return to blocking mode. If that switch fails the caller gets an error, yet
    // IsConnected already answers true.
    MarkConnectedNow();
    if (SetNonBlocking(false) != 0)
        return KAV_REPORT(2, "Can not set non blocking socket", fn);
    return 0;
}

// ---- options and names ------------------------------------------------------------

namespace {

// Returns false so that callers can report and leave in one statement; in GetTimeOut, which
// returns int, the same false becomes 0.
bool InvalidSocket(const osreport::Origin& at)
{
    osreport::Report(10, "Socket is invalid.", at);
    return false;
}

// Reads an integer option; false, reported, when there is no socket or the
// read fails.
bool ReadIntOption(int fd, int option, int* value, const osreport::Origin& at)
{
    if (fd == ossock::kInvalidSocket) return InvalidSocket(at);
    int err = 0;
    if (!ossock::GetIntOption(fd, option, value, &err)) {
        osreport::Report(10, "getsockopt(...) failed" + ossock::ErrorSuffix(err), at);
        return false;
    }
    return true;
}

// The local and the peer name are read alike: `call` is the system call that
// the report names. Empty, reported, on failure.
std::string ReadName(int fd, bool (*lookup)(int, std::string*, int*), const char* call,
                     const osreport::Origin& at)
{
    if (fd == ossock::kInvalidSocket) {
        InvalidSocket(at);
        return std::string();
    }
    std::string text;
    int err = 0;
    if (!lookup(fd, &text, &err)) {
        // The parentheses matter: call and " failed" are both plain character pointers, which
        // cannot be added, so the suffix has to join first to make a string.
        osreport::Report(10, call + (" failed" + ossock::ErrorSuffix(err)), at);
        return std::string();
    }
    return text;
}

} // namespace

// Reading SO_ERROR clears it, so a pending error makes this false once and the next call may
// answer true. A missing socket or a failed read also gives false.
bool kavOsTcpSocket::HasNoError() const
{
    int value = 0;
    ossock::DescriptorUse use(*m_users, m_socket);
    return ReadIntOption(use.fd(), SO_ERROR, &value, KAV_TCP_ORIGIN("kav::kavOsTcpSocket::HasNoError")) &&
           value == 0;
}

std::string kavOsTcpSocket::GetName() const
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return ReadName(use.fd(), &ossock::LocalName, "getsockname(...)",
                    KAV_TCP_ORIGIN("kav::kavOsTcpSocket::GetName"));
}

std::string kavOsTcpSocket::GetPeerName() const
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return ReadName(use.fd(), &ossock::PeerName, "getpeername(...)",
                    KAV_TCP_ORIGIN("kav::kavOsTcpSocket::GetPeerName"));
}

bool kavOsTcpSocket::SetKeepAlive(bool on)
{
    const char* const fn = "kav::kavOsTcpSocket::SetKeepAlive";
    ossock::DescriptorUse use(*m_users, m_socket);
    const int fd = use.fd();
    if (fd == ossock::kInvalidSocket) return InvalidSocket(KAV_TCP_ORIGIN(fn));
    int err = 0;
    if (!ossock::SetIntOption(fd, SO_KEEPALIVE, on ? 1 : 0, &err)) {
        KAV_REPORT(10, "setsockopt(...) failed" + ossock::ErrorSuffix(err), fn);
        return false;
    }
    return true;
}

// False can mean switched off, no socket or a failed read; the last two leave a report.
bool kavOsTcpSocket::GetKeepAlive() const
{
    int value = 0;
    ossock::DescriptorUse use(*m_users, m_socket);
    return ReadIntOption(use.fd(), SO_KEEPALIVE, &value, KAV_TCP_ORIGIN("kav::kavOsTcpSocket::GetKeepAlive")) &&
           value == 1;
}

namespace {

bool SetTimeOut(int fd, int option, int ms, const osreport::Origin& at)
{
    if (fd == ossock::kInvalidSocket) return InvalidSocket(at);
    int err = 0;
    if (!ossock::SetTimeOutOption(fd, option, ms, &err)) {
        osreport::Report(10, "setsockopt(...) failed" + ossock::ErrorSuffix(err), at);
        return false;
    }
    return true;
}

// 0 is the answer on failure, but zero in these socket options also stands for no time limit, so
// only the report shows that the read failed.
int GetTimeOut(int fd, int option, const osreport::Origin& at)
{
    if (fd == ossock::kInvalidSocket) return InvalidSocket(at);
    int ms = 0, err = 0;
    if (!ossock::GetTimeOutOption(fd, option, &ms, &err)) {
        osreport::Report(10, "getsockopt(...) failed" + ossock::ErrorSuffix(err), at);
        return 0;
    }
    return ms;
}

} // namespace

bool kavOsTcpSocket::SetReceiveTimeOut(const int& ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return SetTimeOut(use.fd(), SO_RCVTIMEO, ms, KAV_TCP_ORIGIN("kav::kavOsTcpSocket::SetReceiveTimeOut"));
}

int kavOsTcpSocket::GetReceiveTimeOut() const
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return GetTimeOut(use.fd(), SO_RCVTIMEO, KAV_TCP_ORIGIN("kav::kavOsTcpSocket::GetReceiveTimeOut"));
}

bool kavOsTcpSocket::SetSendTimeOut(const int& ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return SetTimeOut(use.fd(), SO_SNDTIMEO, ms, KAV_TCP_ORIGIN("kav::kavOsTcpSocket::SetSendTimeOut"));
}

int kavOsTcpSocket::GetSendTimeOut() const
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return GetTimeOut(use.fd(), SO_SNDTIMEO, KAV_TCP_ORIGIN("kav::kavOsTcpSocket::GetSendTimeOut"));
}

// ---- readiness and transfers ------------------------------------------------------

namespace {

// Ready means that the call will not block, not that data is there: poll also signals POLLIN once
// the peer has closed, and the following Receive then returns -3. A time-out gives false without a
// report.
bool IsReady(const kavOsTcpSocket& so, int fd, short events, unsigned int ms, const osreport::Origin& at)
{
    if (!so.IsConnected()) {
        osreport::Report(10, "Socket is close.", at);
        return false;
    }
    int err = 0;
    int r = ossock::Wait(fd, events, ms, &err);
    if (r < 0) {
        osreport::Report(10, "select(...) failed" + ossock::ErrorSuffix(err), at);
        return false;
    }
    return r > 0;
}

} // namespace

bool kavOsTcpSocket::IsReadyToReceive(unsigned int ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return IsReady(*this, use.fd(), POLLIN, ms, KAV_TCP_ORIGIN("kav::kavOsTcpSocket::IsReadyToReceive"));
}

bool kavOsTcpSocket::IsReadyToSend(unsigned int ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return IsReady(*this, use.fd(), POLLOUT, ms, KAV_TCP_ORIGIN("kav::kavOsTcpSocket::IsReadyToSend"));
}

// Reads and drops input byte by byte until none has come for ms. The limit applies to the silence
// and not to the whole call, so a peer that keeps sending keeps it running.
int kavOsTcpSocket::FlushReceive(unsigned int ms, int* discarded)
{
    const char* const fn = "kav::kavOsTcpSocket::FlushReceive";
    // Zero would end the loop at its first check, since 0 elapsed is already >= 0, and as a
    // receive time-out it would mean no limit.
    const unsigned int quiet = ms == 0 ? 1 : ms;
    if (discarded) *discarded = 0;
    // Kept because the quiet time replaces the caller's receive time-out for the length of the
    // loop; it is put back at the end whichever way the loop ends.
    const int remembered = GetReceiveTimeOut();
    // The option takes a signed int, so larger values are capped: 0xFFFFFFFF becomes 0x7FFFFFFF
    // instead of a negative number.
    const int quietMs = quiet > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(quiet);
    if (!SetReceiveTimeOut(quietMs))
        return KAV_REPORT(10, "Can not set receive timeout", fn);
    uint32_t start = kavGetTickCount();
    for (;;) {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 0x20, that is 32 ms.
        if (static_cast<uint32_t>(kavGetTickCount() - start) >= quiet) break;
        if (!IsReadyToReceive(quiet)) break;
        char scratch = 0;
        if (Receive(&scratch, 1, nullptr) < 1) {
            KAV_REPORT(10, "while receiving data", fn);
            break;
        }
        if (discarded) ++*discarded;
        // Each byte restarts the quiet period.
        start = kavGetTickCount();
    }
    // If the peer closed during the loop, Receive has closed the socket as well, so this fails and
    // the caller gets an error instead of 0.
    if (!SetReceiveTimeOut(remembered))
        return KAV_REPORT(10, "Can not set receive timeout", fn);
    return 0;
}

namespace {

// Receive and Send judge their arguments and the connection alike.
bool CanTransfer(const kavOsTcpSocket& so, const char* buffer, int length, const osreport::Origin& at)
{
    // A null buffer is accepted with length 0. The connection is checked even then, so an empty
    // transfer on a closed socket returns -1 and not 0.
    if (length < 0 || (buffer == nullptr && length > 0)) {
        osreport::Report(7, "Invalid buffer or length", at);
        return false;
    }
    if (!so.IsConnected()) {
        osreport::Report(10, "Socket is close.", at);
        return false;
    }
    return true;
}

// Moves all length bytes in as many pieces as the system takes: piece(done,
// left, &err) moves some of what is left and answers like recv/send. Returns
// length, -2 on a time-out, -3 when the peer has closed (the socket is closed
// too) or -1 on any other failure, reported with `failure`.
template <typename Piece>
int TransferAll(kavOsTcpSocket& so, int length, const char* failure, const osreport::Origin& at, Piece piece)
{
    int done = 0;
    // A length of 10 may go as 4 and then 6: done becomes 4, the second piece is offered the
    // remaining 6, and the loop ends at 10.
    while (done < length) {
        int err = 0;
        ssize_t r = piece(done, length - done, &err);
        if (r < 0) {
            // The time limit of the socket option applies to each system call, so a slow but
            // steady transfer may last much longer. Bytes moved before the time-out are not shown
            // in the result.
            if (ossock::IsTimeOutError(err)) return -2;
            osreport::Report(10, failure + ossock::ErrorSuffix(err), at);
            return -1;
        }
        if (r == 0) {
            // Closing clears FlagConnected, so later transfers are refused by CanTransfer. The
            // result stays -3 even if the close fails.
            if (so.Close() != 0) osreport::Report(10, "Can not close socket", at);
            return -3;
        }
        done += static_cast<int>(r);
    }
    return length;
}

} // namespace

// Waits for exactly length bytes. To take whatever arrives, pass received and read it whatever the
// result: with 4096 asked for and 1000 sent before the peer closes, the result is -3 and received
// is 1000. Exchange collects a body without a known length this way.
int kavOsTcpSocket::Receive(char* buffer, int length, int* received)
{
    const char* const fn = "kav::kavOsTcpSocket::Receive";
    // Zeroed before the checks, so the count is valid on a refused call too.
    if (received) *received = 0;
    if (!CanTransfer(*this, buffer, length, KAV_TCP_ORIGIN(fn))) return -1;
    if (length == 0) return 0;
    ossock::DescriptorUse use(*m_users, m_socket);
    return TransferAll(*this, length, "recv error", KAV_TCP_ORIGIN(fn), [&](int done, int left, int* err) {
        ssize_t r = ossock::ReceiveSome(use.fd(), buffer + done, static_cast<size_t>(left), 0, err);
        // Counted per piece rather than at the end, because TransferAll returns only a code when
        // it stops early.
        if (r > 0 && received) *received += static_cast<int>(r);
        return r;
    });
}

// Returns length or a negative code, with no count of what went out before a failure. After -2
// part of the buffer may already be sent, so sending it again from the start could repeat data to
// the peer.
int kavOsTcpSocket::Send(const char* buffer, int length)
{
    const char* const fn = "kav::kavOsTcpSocket::Send";
    if (!CanTransfer(*this, buffer, length, KAV_TCP_ORIGIN(fn))) return -1;
    if (length == 0) return 0;
    ossock::DescriptorUse use(*m_users, m_socket);
    return TransferAll(*this, length, "send error", KAV_TCP_ORIGIN(fn), [&](int done, int left, int* err) {
        return ossock::SendSome(use.fd(), buffer + done, static_cast<size_t>(left), err);
    });
}

} // namespace kav
