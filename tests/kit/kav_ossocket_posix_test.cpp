#include "os/kav_ossocket_posix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace {

using kav::ossock::DescriptorUse;
using kav::ossock::DescriptorUsers;
using kav::ossock::kInvalidSocket;

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Close failures that the end of a use met, in order.
std::vector<int> g_closeFailures;
void RecordCloseFailure(int error) { g_closeFailures.push_back(error); }

// A fresh datagram socket held the way the socket classes hold theirs.
struct HeldSocket {
  std::atomic<int> socket{kInvalidSocket};
  DescriptorUsers users{&RecordCloseFailure};
  int fd = kInvalidSocket;
  HeldSocket() {
    g_closeFailures.clear();
    int err = 0;
    fd = kav::ossock::CreateUdpSocket(&err);
    socket = fd;
  }
  ~HeldSocket() {
    if (IsOpen(fd) && socket.load() == fd) close(fd);
  }
};

TEST(DescriptorUses, ReleaseWithoutUsersClosesAtOnceAndOnlyOnce) {
  HeldSocket h;
  ASSERT_NE(h.fd, kInvalidSocket);
  int shutdownErr = -1, closeErr = -1;
  EXPECT_TRUE(h.users.Release(&h.socket, &shutdownErr, &closeErr));
  EXPECT_EQ(h.socket.load(), kInvalidSocket);
  EXPECT_FALSE(IsOpen(h.fd));
  // Unconnected: the shutdown is refused, which the caller decides about.
  EXPECT_TRUE(kav::ossock::IsNotConnectedError(shutdownErr)) << shutdownErr;
  EXPECT_EQ(closeErr, 0);
  // A second closer finds nothing and touches nothing.
  EXPECT_FALSE(h.users.Release(&h.socket, &shutdownErr, &closeErr));
  EXPECT_EQ(shutdownErr, 0);
  EXPECT_EQ(closeErr, 0);
  EXPECT_TRUE(g_closeFailures.empty());
}

TEST(DescriptorUses, ReleasedDescriptorKeepsItsNumberUntilTheLastUseEnds) {
  HeldSocket h;
  ASSERT_NE(h.fd, kInvalidSocket);
  {
    DescriptorUse outer(h.users, h.socket);
    EXPECT_EQ(outer.fd(), h.fd);
    {
      DescriptorUse inner(h.users, h.socket);
      int shutdownErr = 0, closeErr = 0;
      EXPECT_TRUE(h.users.Release(&h.socket, &shutdownErr, &closeErr));
      EXPECT_EQ(h.socket.load(), kInvalidSocket);
      EXPECT_TRUE(IsOpen(h.fd)) << "closed under a running use";
      // A use that starts after the release sees no descriptor.
      DescriptorUse late(h.users, h.socket);
      EXPECT_EQ(late.fd(), kInvalidSocket);
      // The number cannot go to a new descriptor meanwhile.
      int err = 0;
      const int other = kav::ossock::CreateUdpSocket(&err);
      EXPECT_NE(other, h.fd);
      close(other);
    }
    EXPECT_TRUE(IsOpen(h.fd)) << "closed before the last use ended";
  }
  EXPECT_FALSE(IsOpen(h.fd)) << "the last use must release it";
  EXPECT_TRUE(g_closeFailures.empty());
}

TEST(DescriptorUses, LeftoversAndFailedLateClosesAreNotLost) {
  {
    // An owner that goes away while a use never ended still releases it.
    HeldSocket h;
    ASSERT_NE(h.fd, kInvalidSocket);
    {
      DescriptorUsers users(&RecordCloseFailure);
      users.Begin(h.socket);
      int shutdownErr = 0, closeErr = 0;
      EXPECT_TRUE(users.Release(&h.socket, &shutdownErr, &closeErr));
      EXPECT_TRUE(IsOpen(h.fd));
    }
    EXPECT_FALSE(IsOpen(h.fd));
  }
  {
    // A close at the end of a use that fails is handed to the owner's report.
    HeldSocket h;
    ASSERT_NE(h.fd, kInvalidSocket);
    {
      DescriptorUse use(h.users, h.socket);
      int shutdownErr = 0, closeErr = 0;
      EXPECT_TRUE(h.users.Release(&h.socket, &shutdownErr, &closeErr));
      ASSERT_EQ(close(h.fd), 0);  // gone behind the guard's back
    }
    ASSERT_EQ(g_closeFailures.size(), 1u);
    EXPECT_EQ(g_closeFailures[0], EBADF);
  }
}

}  // namespace
