// Loopback test peers for socket tests: a scripted TCP peer on 127.0.0.1 that
// runs on its own thread, plus small raw-socket helpers (a port that refuses,
// a listener whose full accept queue keeps connects pending, a plain client).
// Everything binds 127.0.0.1 port 0 and every wait is bounded, so tests can
// run in parallel and never hang.
#ifndef KAV_TEST_LOOPBACK_PEER_H
#define KAV_TEST_LOOPBACK_PEER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kavtest {

// Default bound of every single wait inside the helpers.
constexpr int kPeerWaitMs = 5000;

inline sockaddr_in LoopbackAddress(unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

inline unsigned short LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// A TCP socket bound to 127.0.0.1 on a free port; listening when backlog >= 0.
inline int BoundLoopbackSocket(int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = LoopbackAddress(0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      (backlog >= 0 && listen(fd, backlog) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits up to ms for events on fd; true when any event (or error) is flagged.
inline bool WaitFd(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left < 0) left = 0;
    int r = poll(&p, 1, left);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A plain blocking client connected to 127.0.0.1:port, or -1.
inline int ConnectLoopback(unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = LoopbackAddress(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Holds a port that refuses connections: bound, never listening, so no other
// test can take the port while it is in use.
class RefusingPort {
 public:
  RefusingPort() : fd_(BoundLoopbackSocket(-1)), port_(fd_ >= 0 ? LocalPort(fd_) : 0) {}
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  bool Ok() const { return port_ != 0; }
  unsigned short Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  unsigned short port_;
};

// A listener that never accepts and whose accept queue is filled, so that a
// further connect stays pending: the kernel drops SYNs for a full queue
// (with or without SYN cookies). Filling goes on until a probe connect has
// stayed pending for a while; Ok() tells whether that state was reached.
class FullBacklogListener {
 public:
  FullBacklogListener() : fd_(BoundLoopbackSocket(0)), port_(fd_ >= 0 ? LocalPort(fd_) : 0) {
    if (fd_ < 0) return;
    for (int i = 0; i < 16 && !full_; ++i) {
      int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (c < 0) break;
      fillers_.push_back(c);
      sockaddr_in a = LoopbackAddress(port_);
      if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) continue;
      if (errno != EINPROGRESS) break;
      // Still not writable after a while: this connect is pending, so the
      // queue is full.
      if (!WaitFd(c, POLLOUT, 300)) full_ = true;
    }
  }
  ~FullBacklogListener() {
    for (int c : fillers_) close(c);
    if (fd_ >= 0) close(fd_);
  }
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;
  bool Ok() const { return full_; }
  unsigned short Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  unsigned short port_;
  bool full_ = false;
  std::vector<int> fillers_;
};

// A scripted peer. Build the script with the step methods, then Start(); the
// script runs on its own thread against the one connection it accepts (or,
// with Connect(), that it makes). Join() waits (bounded) for the end of the
// script. Every step that waits gives up after kPeerWaitMs and marks the
// script failed.
class LoopbackPeer {
 public:
  LoopbackPeer() : listen_fd_(BoundLoopbackSocket(16)), port_(listen_fd_ >= 0 ? LocalPort(listen_fd_) : 0) {}

  ~LoopbackPeer() {
    OpenGate();
    if (thread_.joinable()) thread_.join();
    CloseConnection();
    if (listen_fd_ >= 0) close(listen_fd_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  unsigned short Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // --- script steps ---
  LoopbackPeer& Accept() {
    return Step([this] {
      if (!WaitFd(listen_fd_, POLLIN, kPeerWaitMs)) return Fail("no connection to accept");
      conn_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn_ < 0) return Fail("accept failed");
      return true;
    });
  }
  // Reads exactly n bytes (appended to Received()).
  LoopbackPeer& Read(size_t n) {
    return Step([this, n] {
      size_t want = Received().size() + n;
      while (ReceivedSize() < want) {
        if (!ReadSome(want - ReceivedSize())) return Fail("peer read short");
      }
      return true;
    });
  }
  // Reads until everything received so far ends with marker.
  LoopbackPeer& ReadUntil(const std::string& marker) {
    return Step([this, marker] {
      for (;;) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (received_.size() >= marker.size() &&
              received_.compare(received_.size() - marker.size(), marker.size(), marker) == 0)
            return true;
        }
        if (!ReadSome(1)) return Fail("marker not received");
      }
    });
  }
  // Reads the request head up to the blank line, then the body its
  // Content-length line announces.
  LoopbackPeer& ReadHttpRequest() {
    ReadUntil("\r\n\r\n");
    return Step([this] {
      std::string head = Received();
      std::string lower = head;
      for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      size_t p = lower.find("content-length:");
      if (p == std::string::npos) return true;
      size_t n = std::strtoul(head.c_str() + p + 15, nullptr, 10);
      size_t want = head.size() + n;
      while (ReceivedSize() < want) {
        if (!ReadSome(want - ReceivedSize())) return Fail("request body short");
      }
      return true;
    });
  }
  // Reads until the other side closes.
  LoopbackPeer& ReadUntilClosed() {
    return Step([this] {
      for (;;) {
        if (!WaitFd(conn_, POLLIN, kPeerWaitMs)) return Fail("other side never closed");
        char buf[4096];
        ssize_t r = recv(conn_, buf, sizeof(buf), 0);
        if (r <= 0) return true;
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buf, static_cast<size_t>(r));
      }
    });
  }
  LoopbackPeer& Send(const std::string& bytes) {
    return Step([this, bytes] { return SendAll(bytes.data(), bytes.size()) || Fail("peer send failed"); });
  }
  // Sends bytes in random pieces of 1..maxPiece bytes with short pauses, so
  // that the other side sees them arrive in many reads.
  LoopbackPeer& SendInPieces(const std::string& bytes, unsigned seed, size_t maxPiece = 7) {
    return Step([this, bytes, seed, maxPiece] {
      std::mt19937 rng(seed);
      std::uniform_int_distribution<size_t> piece(1, maxPiece);
      size_t off = 0;
      int one = 1;
      setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      while (off < bytes.size()) {
        size_t n = std::min(piece(rng), bytes.size() - off);
        if (!SendAll(bytes.data() + off, n)) return Fail("peer send failed");
        off += n;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
      return true;
    });
  }
  LoopbackPeer& Pause(int ms) {
    return Step([ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return true;
    });
  }
  // Waits until the test calls OpenGate() (bounded).
  LoopbackPeer& WaitGate() {
    return Step([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!gate_cv_.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs), [this] { return gate_; }))
        return FailLocked("gate never opened");
      gate_ = false;
      return true;
    });
  }
  // Orderly close: the other side reads end of stream.
  LoopbackPeer& Close() {
    return Step([this] {
      CloseConnection();
      return true;
    });
  }
  // Abortive close (SO_LINGER 0): the other side gets a reset.
  LoopbackPeer& Reset() {
    return Step([this] {
      linger l{1, 0};
      setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
      CloseConnection();
      return true;
    });
  }
  // Any other action on the connected descriptor.
  LoopbackPeer& Do(std::function<bool(int fd)> action) {
    return Step([this, action] { return action(conn_) || Fail("custom step failed"); });
  }

  // --- running ---
  void Start() {
    thread_ = std::thread([this] {
      for (auto& s : steps_) {
        if (!s()) break;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      done_cv_.notify_all();
    });
  }
  // Waits for the script to end; false when it did not end in time.
  bool Join(int ms = 3 * kPeerWaitMs) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; })) return false;
    }
    if (thread_.joinable()) thread_.join();
    return true;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gate_ = true;
    gate_cv_.notify_all();
  }
  std::string Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  // Empty when every step succeeded.
  std::string Failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }

 private:
  LoopbackPeer& Step(std::function<bool()> s) {
    steps_.push_back(std::move(s));
    return *this;
  }
  bool Fail(const char* why) {
    std::lock_guard<std::mutex> lock(mutex_);
    return FailLocked(why);
  }
  bool FailLocked(const char* why) {
    if (failure_.empty()) failure_ = why;
    return false;
  }
  size_t ReceivedSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
  }
  bool ReadSome(size_t max) {
    if (!WaitFd(conn_, POLLIN, kPeerWaitMs)) return false;
    char buf[4096];
    ssize_t r = recv(conn_, buf, std::min(max, sizeof(buf)), 0);
    if (r <= 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(buf, static_cast<size_t>(r));
    return true;
  }
  bool SendAll(const char* p, size_t n) {
    while (n > 0) {
      if (!WaitFd(conn_, POLLOUT, kPeerWaitMs)) return false;
      ssize_t r = send(conn_, p, n, MSG_NOSIGNAL);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  void CloseConnection() {
    if (conn_ >= 0) close(conn_);
    conn_ = -1;
  }

  int listen_fd_;
  unsigned short port_;
  int conn_ = -1;
  std::vector<std::function<bool()>> steps_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable done_cv_, gate_cv_;
  bool done_ = false;
  bool gate_ = false;
  std::string received_;
  std::string failure_;
};

}  // namespace kavtest

#endif  // KAV_TEST_LOOPBACK_PEER_H
