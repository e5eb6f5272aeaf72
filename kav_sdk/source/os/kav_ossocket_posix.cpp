/*
 * Thin wrappers over the Linux socket calls: a caller passes a descriptor and gets a result
 * together with the errno that belongs to it, mostly by way of Captured. They keep no state of
 * their own except in DescriptorUsers, which counts the operations running on a socket and holds
 * back the close of a released descriptor until that count falls to zero. Addresses go through
 * MakeAddress, which splits the text, resolves the host and fills the sockaddr_in that Connect,
 * Bind and SendTo take. Wait only tells readiness; the transfer and accept calls then block or not
 * as the descriptor's own mode dictates.
 */
#include "os/kav_ossocket_posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>

#include "kav_error.h"
#include "kav_string.h"

namespace kav {
namespace ossock {

namespace {

// Stores the errno of the call that just failed (0 on success) and passes the
// call's own result through.
template <typename T>
T Captured(T result, bool failed, int* error) {
  // errno is read only here, so callers may put nothing between the failed call and this line that
  // could change it. A null error pointer drops the number.
  if (error) *error = failed ? errno : 0;
  return result;
}

}  // namespace

// A non-blocking descriptor gives the same numbers when it cannot proceed at once, so the answer
// means a time-out only for a blocking one.
bool IsTimeOutError(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool IsConnectPendingError(int error) { return error == EINPROGRESS; }

bool IsNotConnectedError(int error) { return error == ENOTCONN; }

bool IsInterruptedError(int error) { return error == EINTR; }

std::string ErrorSuffix(int error) { return kavErrorWindowsSuffix(error); }

int CreateTcpSocket(int* error) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return Captured(fd < 0 ? kInvalidSocket : fd, fd < 0, error);
}

int CreateUdpSocket(int* error) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  return Captured(fd < 0 ? kInvalidSocket : fd, fd < 0, error);
}

bool Shutdown(int fd, int* error) {
  int r = shutdown(fd, SHUT_RDWR);
  return Captured(r == 0, r != 0, error);
}

bool CloseDescriptor(int fd, int* error) {
  int r = close(fd);
  return Captured(r == 0, r != 0, error);
}

DescriptorUsers::~DescriptorUsers() {
  // No lock is taken: no other thread may be inside Begin, End or Release by now. Close failures
  // are dropped here and not passed to m_closeFailed.
  int ignored = 0;
  for (int fd : m_released) CloseDescriptor(fd, &ignored);
}

int DescriptorUsers::Begin(const std::atomic<int>& socket) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The use is counted even when the descriptor turns out to be kInvalidSocket, so an End is due
  // in either case.
  ++m_users;
  return socket.load();
}

void DescriptorUsers::End() {
  std::vector<int> release;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The count covers the whole object, not one descriptor: if the socket is reopened while an
    // old use runs, the old descriptor also waits for the uses of the new one. The list is swapped
    // out so that neither close nor the callback runs with m_mutex held.
    if (--m_users == 0) release.swap(m_released);
  }
  for (int fd : release) {
    int err = 0;
    if (!CloseDescriptor(fd, &err) && m_closeFailed) m_closeFailed(err);
  }
}

bool DescriptorUsers::Release(std::atomic<int>* socket, int* shutdownError, int* closeError) {
  *shutdownError = 0;
  *closeError = 0;
  // This must come before m_users is checked: a use that begins after the check then finds
  // kInvalidSocket, and one that began earlier is seen in the count and defers the close.
  int fd = socket->exchange(kInvalidSocket);
  if (fd == kInvalidSocket) return false;
  // Shut down before closing even when not connected: that wakes a thread
  // blocked in recv, send, poll or a pending connect on this descriptor,
  // which a bare close does not do on Linux. An unconnected datagram socket
  // answers ENOTCONN but is woken all the same.
  Shutdown(fd, shutdownError);
  bool releaseNow = false;
  {
    // Check and push share one lock. Otherwise the last End could run between them, find an empty
    // list and leave fd open with no use left to close it.
    std::lock_guard<std::mutex> lock(m_mutex);
    releaseNow = m_users == 0;
    if (!releaseNow) m_released.push_back(fd);
  }
  // When the close is deferred, *closeError stays 0 and a later failure goes to m_closeFailed
  // instead.
  if (releaseNow) CloseDescriptor(fd, closeError);
  return true;
}

bool SetNonBlocking(int fd, bool on, int* error) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return Captured(false, true, error);
  // F_SETFL replaces the whole set of status flags, so the current ones are carried over and only
  // O_NONBLOCK changes.
  int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  int r = wanted == flags ? 0 : fcntl(fd, F_SETFL, wanted);
  return Captured(r == 0, r != 0, error);
}

bool SetIntOption(int fd, int name, int value, int* error, int level) {
  int r = setsockopt(fd, level, name, &value, sizeof(value));
  return Captured(r == 0, r != 0, error);
}

bool GetIntOption(int fd, int name, int* value, int* error, int level) {
  int v = 0;
  socklen_t len = sizeof(v);
  int r = getsockopt(fd, level, name, &v, &len);
  if (r == 0 && value) *value = v;
  return Captured(r == 0, r != 0, error);
}

bool SetTimeOutOption(int fd, int name, int ms, int* error) {
  // The count is an unsigned 32-bit option value, as callers of the kit have
  // always handed it over: -1 is the longest time-out, not an error.
  const uint32_t count = static_cast<uint32_t>(ms);
  timeval tv{};
  // 2500 ms becomes 2 s and 500000 us; -1 becomes 4294967 s and 295000 us.
  tv.tv_sec = static_cast<time_t>(count / 1000u);
  tv.tv_usec = static_cast<suseconds_t>(count % 1000u) * 1000;
  int r = setsockopt(fd, SOL_SOCKET, name, &tv, sizeof(tv));
  return Captured(r == 0, r != 0, error);
}

bool GetTimeOutOption(int fd, int name, int* ms, int* error) {
  timeval tv{};
  socklen_t len = sizeof(tv);
  int r = getsockopt(fd, SOL_SOCKET, name, &tv, &len);
  if (r == 0 && ms) {
    // Read back as the same unsigned 32-bit count (the system may round it
    // up to its clock tick).
    long long total = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    // Rounding up can push the longest time-out past 32 bits; uncapped, 4294967296 would wrap to
    // 0, which reads as no time-out.
    if (total > static_cast<long long>(UINT32_MAX)) total = UINT32_MAX;
    *ms = static_cast<int>(static_cast<uint32_t>(total));
  }
  return Captured(r == 0, r != 0, error);
}

// Two results to check: true only means that the query worked, while *pending may still hold an
// error, such as the outcome of a non-blocking connect.
bool GetPendingError(int fd, int* pending, int* error) { return GetIntOption(fd, SO_ERROR, pending, error); }

int Wait(int fd, short events, unsigned int ms, int* error, short* revents) {
  if (revents) *revents = 0;
  if (fd < 0) {
    // poll() would silently ignore a negative descriptor and sleep the whole
    // time; a closed socket has nothing to wait for.
    if (error) *error = EBADF;
    return -1;
  }
  using Clock = std::chrono::steady_clock;
  const bool forever = ms == kWaitForever;
  // Fixed once, so that signals and early returns do not lengthen the wait. Not used when waiting
  // forever.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : ms);
  pollfd p{fd, events, 0};
  for (;;) {
    int timeout = -1;
    if (!forever) {
      // Rounded up: with 0.4 ms left, truncation would give a time-out of 0 and the loop would
      // spin until the deadline.
      long long left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left < 0) left = 0;
      // A wait of 3000000000 ms first polls for 2147483647 ms, then goes round for the remaining
      // 852516353.
      timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    int r = poll(&p, 1, timeout);
    if (r > 0) {
      // poll() reports a number that is not open as a ready event, not as a failure; here it gets
      // the same EBADF as a negative one.
      if (p.revents & POLLNVAL) {
        if (error) *error = EBADF;
        return -1;
      }
      if (revents) *revents = p.revents;
      if (error) *error = 0;
      return 1;
    }
    if (r == 0) {
      // poll() can come back a little early, and a wait longer than one
      // poll() can take goes round again.
      if (forever || Clock::now() < deadline) continue;
      if (error) *error = 0;
      return 0;
    }
    // After EINTR the loop works out the time left from the deadline again.
    if (errno != EINTR) return Captured(-1, true, error);
  }
}

int AvailableBytes(int fd) {
  int available = 0;
  if (fd < 0 || ioctl(fd, FIONREAD, &available) != 0 || available < 0) return 0;
  return available;
}

ssize_t ReceiveSome(int fd, void* buffer, size_t length, int flags, int* error) {
  for (;;) {
    ssize_t r = recv(fd, buffer, length, flags);
    if (r < 0 && errno == EINTR) continue;
    // A result of 0 counts as success with *error 0; on a stream it is the peer's orderly end.
    return Captured(r, r < 0, error);
  }
}

ssize_t SendSome(int fd, const void* buffer, size_t length, int* error) {
  for (;;) {
    ssize_t r = send(fd, buffer, length, MSG_NOSIGNAL);
    // EINTR means that nothing was sent yet, so the retry cannot send bytes twice. A partial send
    // comes back as a short count, and the caller must send the rest.
    if (r < 0 && errno == EINTR) continue;
    return Captured(r, r < 0, error);
  }
}

ssize_t ReceiveFrom(int fd, void* buffer, size_t length, int flags, sockaddr_in* from, int* error) {
  for (;;) {
    sockaddr_in a{};
    // Reset for each attempt, because the call overwrites the length.
    socklen_t len = sizeof(a);
    // MSG_TRUNC makes the call answer the datagram's real length, so a cut
    // one can be told from a whole one.
    ssize_t r = recvfrom(fd, buffer, length, flags | MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &len);
    if (r < 0 && errno == EINTR) continue;
    // A 1500-byte datagram read into 1000 bytes answers 1500 and ends here, with *from untouched.
    // An empty datagram answers 0 and is a valid result.
    if (r > static_cast<ssize_t>(length)) {
      if (error) *error = EMSGSIZE;
      return -1;
    }
    if (r >= 0 && from) *from = a;
    return Captured(r, r < 0, error);
  }
}

ssize_t SendTo(int fd, const void* buffer, size_t length, const sockaddr_in& to, int* error) {
  for (;;) {
    ssize_t r = sendto(fd, buffer, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    if (r < 0 && errno == EINTR) continue;
    return Captured(r, r < 0, error);
  }
}

bool SetByteOption(int fd, int level, int name, unsigned char value, int* error) {
  int r = setsockopt(fd, level, name, &value, sizeof(value));
  return Captured(r == 0, r != 0, error);
}

bool SetMulticastInterface(int fd, in_addr interfaceAddress, int* error) {
  int r = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress, sizeof(interfaceAddress));
  return Captured(r == 0, r != 0, error);
}

bool ChangeMembership(int fd, in_addr group, bool join, int* error) {
  ip_mreq request{};
  request.imr_multiaddr = group;
  // Join and drop name the same interface, so a drop matches the membership that the join made.
  request.imr_interface.s_addr = htonl(INADDR_ANY);
  int r = setsockopt(fd, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request, sizeof(request));
  return Captured(r == 0, r != 0, error);
}

int Connect(int fd, const sockaddr_in& address, int* error) {
  int r = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  return Captured(r == 0 ? 0 : -1, r != 0, error);
}

bool Bind(int fd, const sockaddr_in& address, int* error) {
  int r = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  return Captured(r == 0, r != 0, error);
}

bool Listen(int fd, int backlog, int* error) {
  int r = listen(fd, backlog);
  return Captured(r == 0, r != 0, error);
}

int Accept(int fd, sockaddr_in* peer, int* error) {
  for (;;) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    // On Linux the accepted descriptor does not inherit O_NONBLOCK from the listener, so it starts
    // out blocking.
    int r = accept4(fd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (r < 0 && errno == EINTR) continue;
    if (r >= 0 && peer) *peer = a;
    return Captured(r < 0 ? kInvalidSocket : r, r < 0, error);
  }
}

void SplitAddress(const std::string& address, unsigned short port, std::string* host,
                  unsigned short* outPort) {
  std::deque<kavString> pieces;
  kavString::Split(kavString(address), ":", &pieces);
  if (pieces.size() >= 2) {
    kavString h = pieces[0];
    h.Trim(" ", true);
    h.Trim(" ", false);
    if (host) *host = h;
    if (outPort) *outPort = static_cast<unsigned short>(pieces[1].ToUInt(10));
  } else {
    if (host) *host = address;
    if (outPort) *outPort = port;
  }
}

bool ResolveIPv4(const std::string& host, bool emptyIsAny, in_addr* out) {
  in_addr a{};
  if (host.empty()) {
    if (!emptyIsAny) return false;
    a.s_addr = htonl(INADDR_ANY);
    if (out) *out = a;
    return true;
  }
  // inet_aton takes the same dotted forms as the classic inet_addr
  // ("127.1" included) and also 255.255.255.255.
  if (inet_aton(host.c_str(), &a) != 0) {
    if (out) *out = a;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Keeps the list from repeating each address once per socket type. Only the address is used, so
  // the result serves UDP as well.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
  bool found = false;
  for (addrinfo* i = list; i != nullptr; i = i->ai_next) {
    if (i->ai_family == AF_INET && i->ai_addr != nullptr) {
      // Copied by value, since freeaddrinfo releases the entry below.
      a = reinterpret_cast<sockaddr_in*>(i->ai_addr)->sin_addr;
      found = true;
      break;
    }
  }
  freeaddrinfo(list);
  if (found && out) *out = a;
  return found;
}

bool MakeAddress(const std::string& address, unsigned short port, bool emptyIsAny, sockaddr_in* out,
                 std::string* host, unsigned short* outPort) {
  std::string h;
  unsigned short p = 0;
  SplitAddress(address, port, &h, &p);
  if (host) *host = h;
  if (outPort) *outPort = p;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(p);
  // *out is written only after the host resolved; on failure the caller's address stays as it was.
  if (!ResolveIPv4(h, emptyIsAny, &a.sin_addr)) return false;
  if (out) *out = a;
  return true;
}

std::string AddressToText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {0};
  if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)) == nullptr) text[0] = '\0';
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// After a Bind to port 0 this tells which port the system picked.
bool LocalName(int fd, std::string* text, int* error) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  int r = getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (r == 0 && text) *text = AddressToText(a);
  return Captured(r == 0, r != 0, error);
}

// Fails with ENOTCONN while the socket has no peer.
bool PeerName(int fd, std::string* text, int* error) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  int r = getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (r == 0 && text) *text = AddressToText(a);
  return Captured(r == 0, r != 0, error);
}

}  // namespace ossock
}  // namespace kav
