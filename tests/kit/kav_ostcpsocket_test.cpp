#include "kav_ostcpsocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loopback_peer.h"
#include "refusal_cases.h"
#include "report_capture.h"

namespace {

using kav::kavOsTcpSocket;
using kavtest::LoopbackPeer;
using kavtest::ReportCapture;

// A name that fails inside the resolver itself (a label longer than 63
// bytes), so no query ever leaves the machine.
const std::string kUnresolvableName = std::string(64, 'a') + ".invalid";

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Accepts one connection on a raw listener (bounded) and returns the local
// port the client used, or 0. The accepted descriptor goes to *kept when
// given, otherwise it is closed.
unsigned short AcceptedClientPort(int listenFd, int* kept = nullptr) {
  if (!kavtest::WaitFd(listenFd, POLLIN, kavtest::kPeerWaitMs)) return 0;
  sockaddr_in peer{};
  socklen_t len = sizeof(peer);
  int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (fd < 0) return 0;
  if (kept)
    *kept = fd;
  else
    close(fd);
  return ntohs(peer.sin_port);
}

unsigned short PortOf(const std::string& name) {
  return static_cast<unsigned short>(std::stoul(name.substr(name.rfind(':') + 1)));
}

// A connected pair: the kit socket `so` and the scripted peer.
struct Connected {
  LoopbackPeer peer;
  kavOsTcpSocket so;
  bool Open() { return so.Open(peer.Address(), 0) == 0 && so.IsConnected(); }
};

// ---- address forms ---------------------------------------------------------------

TEST(TcpSocketAddress, TextPortWinsOverArgumentAndHostIsTrimmedOrResolved) {
  int listenFd = kavtest::BoundLoopbackSocket(8);
  ASSERT_GE(listenFd, 0);
  const unsigned short port = kavtest::LocalPort(listenFd);
  const std::string p = std::to_string(port);
  struct Case {
    const char* what;
    std::string address;
    unsigned short portArgument;
  } cases[] = {
      {"dotted host, port from the argument", "127.0.0.1", port},
      {"blanks around the host, port in the text beats the argument", "  127.0.0.1  :" + p, 1},
      {"name resolved, port in the text", "localhost:" + p, 1},
      {"name resolved, port from the argument", "localhost", port},
      {"port text above 65535 cut to 16 bits", "127.0.0.1:" + std::to_string(port + 65536u), 1},
      {"short dotted form", "127.1:" + p, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kavOsTcpSocket so;
    ASSERT_EQ(so.Open(c.address, c.portArgument), 0);
    EXPECT_TRUE(so.IsConnected());
    EXPECT_EQ(so.GetPeerName(), "127.0.0.1:" + p);
    EXPECT_EQ(AcceptedClientPort(listenFd), PortOf(so.GetName()));
  }
  close(listenFd);
}

TEST(TcpSocketAddress, UnresolvableNameFailsEveryConnectKind) {
  ReportCapture reports;
  {
    kavOsTcpSocket so;
    EXPECT_EQ(so.Open(kUnresolvableName, 80), 10);
    EXPECT_FALSE(so.IsConnected());
  }
  {
    kavOsTcpSocket so;
    EXPECT_EQ(so.OpenAsyncBegin(kUnresolvableName + ":80", 0), 10);
    EXPECT_FALSE(so.IsConnected());
  }
  {
    kavOsTcpSocket so;
    EXPECT_EQ(so.OpenWithTimeOut(kUnresolvableName, 80, 100), 10);
    EXPECT_FALSE(so.IsConnected());
  }
  EXPECT_TRUE(reports.Saw("gethostbyname failed", "kav::kavOsTcpSocket::Open\n")) << reports.All();
  EXPECT_TRUE(reports.Saw("gethostbyname failed", "kav::kavOsTcpSocket::OpenAsyncBegin")) << reports.All();
  EXPECT_TRUE(reports.Saw("gethostbyname failed", "kav::kavOsTcpSocket::OpenWithTimeOut")) << reports.All();
}

// ---- connect outcomes ----------------------------------------------------------------

// Runs the three-step connect the way the connector does, waiting at most
// `waits` steps of 100 ms. Returns OpenAsyncEnd's result.
int AsyncConnect(kavOsTcpSocket& so, const std::string& address, int waits, int* beginResult) {
  *beginResult = so.OpenAsyncBegin(address, 0);
  if (*beginResult == -4) {
    for (int i = 0; i < waits && so.OpenAsyncWait(100); ++i) {
    }
  }
  return so.OpenAsyncEnd();
}

TEST(TcpSocketConnect, RefusedPortIsNeverTakenAsConnected) {
  kavtest::RefusingPort refusing;
  ASSERT_TRUE(refusing.Ok());
  ReportCapture reports;

  kavOsTcpSocket blocking;
  EXPECT_EQ(blocking.Open(refusing.Address(), 0), 10);
  EXPECT_FALSE(blocking.IsConnected());
  EXPECT_TRUE(reports.Saw("Can not connect socket 127.0.0.1:" + std::to_string(refusing.Port()),
                          "\nWindows Error 111 "))
      << reports.All();

  // The three steps: the refusal must survive OpenAsyncWait reading SO_ERROR.
  ReportCapture::Clear();
  kavOsTcpSocket async;
  int begin = 0;
  int end = AsyncConnect(async, refusing.Address(), 50, &begin);
  EXPECT_TRUE(begin == -4 || begin == 10) << begin;
  if (begin == -4) {
    EXPECT_EQ(end, -1);
  }
  EXPECT_FALSE(async.IsConnected());
  EXPECT_TRUE(reports.Saw("\nWindows Error 111 Connection refused")) << reports.All();

  kavOsTcpSocket timed;
  EXPECT_EQ(timed.OpenWithTimeOut(refusing.Address(), 0, 2000), 10);
  EXPECT_FALSE(timed.IsConnected());
}

TEST(TcpSocketConnect, ConnectStillPendingIsNotTakenAsConnected) {
  kavtest::FullBacklogListener full;
  if (!full.Ok()) GTEST_SKIP() << "could not fill a loopback accept queue here";

  kavOsTcpSocket so;
  ASSERT_EQ(so.OpenAsyncBegin(full.Address(), 0), -4);
  EXPECT_TRUE(so.GetFlags() & kavOsTcpSocket::FlagPending);
  EXPECT_TRUE(so.OpenAsyncWait(200)) << "a connect nobody answers must still be pending";
  // Giving up while pending (as the connector does on a stop request).
  EXPECT_EQ(so.OpenAsyncEnd(), 0);
  EXPECT_FALSE(so.IsConnected());

  kavOsTcpSocket timed;
  EXPECT_EQ(timed.OpenWithTimeOut(full.Address(), 0, 200), -2);
  EXPECT_FALSE(timed.IsConnected());
  EXPECT_TRUE(timed.IsValid());
  EXPECT_TRUE(timed.GetFlags() & kavOsTcpSocket::FlagPending);

  // A time-out of 0 polls once.
  kavOsTcpSocket polled;
  EXPECT_EQ(polled.OpenWithTimeOut(full.Address(), 0, 0), -2);
}

TEST(TcpSocketConnect, GivingUpByClosingEndsTheWaitAndLeavesItUnconnected) {
  kavtest::FullBacklogListener full;
  if (!full.Ok()) GTEST_SKIP() << "could not fill a loopback accept queue here";
  kavOsTcpSocket so;
  ASSERT_EQ(so.OpenAsyncBegin(full.Address(), 0), -4);
  EXPECT_EQ(so.Close(), 0);
  EXPECT_FALSE(so.OpenAsyncWait(10000)) << "waiting on a closed socket must end at once";
  EXPECT_EQ(so.OpenAsyncEnd(), 0);
  EXPECT_FALSE(so.IsConnected());
}

TEST(TcpSocketConnect, ThreeStepsConnectAndReconnectOnAConnectedSocket) {
  int listenFd = kavtest::BoundLoopbackSocket(8);
  ASSERT_GE(listenFd, 0);
  const std::string address = "127.0.0.1:" + std::to_string(kavtest::LocalPort(listenFd));
  kavOsTcpSocket so;
  int begin = 0;
  EXPECT_EQ(AsyncConnect(so, address, 50, &begin), 0);
  EXPECT_TRUE(begin == -4 || begin == 0);
  ASSERT_TRUE(so.IsConnected());
  EXPECT_EQ(so.GetFlags(), kavOsTcpSocket::FlagCreated | kavOsTcpSocket::FlagConnected);
  EXPECT_FALSE(so.OpenAsyncWait(10000)) << "a connected socket has nothing to wait for";
  const unsigned short first = AcceptedClientPort(listenFd);
  EXPECT_EQ(first, PortOf(so.GetName()));

  // Beginning again drops the connection and makes a new one.
  EXPECT_EQ(AsyncConnect(so, address, 50, &begin), 0);
  ASSERT_TRUE(so.IsConnected());
  int accepted = -1;
  EXPECT_EQ(AcceptedClientPort(listenFd, &accepted), PortOf(so.GetName()));
  EXPECT_NE(PortOf(so.GetName()), first);

  // Blocking mode is back: a receive with a time-out waits instead of failing.
  const int ms = 100;
  ASSERT_TRUE(so.SetReceiveTimeOut(ms));
  char c;
  EXPECT_EQ(so.Receive(&c, 1, nullptr), -2);
  close(accepted);
  close(listenFd);
}

TEST(TcpSocketConnect, BlockingConnectLeavesANonBlockingSocketUnconnected) {
  int listenFd = kavtest::BoundLoopbackSocket(8);
  ASSERT_GE(listenFd, 0);
  const unsigned short port = kavtest::LocalPort(listenFd);
  ReportCapture reports;
  kavOsTcpSocket so;
  ASSERT_EQ(so.SetNonBlocking(true), 0);
  // The connect is merely under way when the call returns: that is a failure
  // here, not a reason to wait.
  EXPECT_EQ(so.Open("127.0.0.1", port), 10);
  EXPECT_FALSE(so.IsConnected());
  EXPECT_TRUE(reports.Saw("Can not connect socket 127.0.0.1:" + std::to_string(port) + "\nWindows Error 115 "))
      << reports.All();
  close(listenFd);
}

TEST(TcpSocketConnect, TimedConnectToAListenerConnectsAndIsBlockingAgain) {
  Connected t;
  t.peer.Accept().Send("x").WaitGate().Start();
  ASSERT_EQ(t.so.OpenWithTimeOut("localhost:" + std::to_string(t.peer.Port()), 1, 3000), 0);
  ASSERT_TRUE(t.so.IsConnected());
  EXPECT_FALSE(t.so.GetFlags() & kavOsTcpSocket::FlagPending);
  const int ms = 100;
  ASSERT_TRUE(t.so.SetReceiveTimeOut(ms));
  char in[2];
  int received = 0;
  // Blocking: the second byte is waited for until the time-out.
  EXPECT_EQ(t.so.Receive(in, 2, &received), -2);
  EXPECT_EQ(received, 1);
  t.peer.OpenGate();
}

TEST(TcpSocketConnect, PeerThatClosesBeforeTheDecisionLeavesItUnconnected) {
  LoopbackPeer peer;
  peer.Accept().Close().Start();
  kavOsTcpSocket so;
  int begin = so.OpenAsyncBegin(peer.Address(), 0);
  ASSERT_TRUE(begin == -4 || begin == 0);
  ASSERT_TRUE(peer.Join());
  // Let the peer's close arrive.
  ASSERT_TRUE(kavtest::WaitFd(so.GetSocket(), POLLIN, kavtest::kPeerWaitMs));
  EXPECT_EQ(so.OpenAsyncEnd(), 0);
  EXPECT_FALSE(so.IsConnected());
}

// ---- transfers -----------------------------------------------------------------------

TEST(TcpSocketTransfer, AllOrNothingReassemblesRandomPieces) {
  struct Case {
    size_t size;
    unsigned seed;
    size_t maxPiece;
  } cases[] = {{1, 1, 1}, {100, 2, 3}, {3000, 3, 17}, {65536, 4, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string data = RandomBytes(c.size, c.seed);
    Connected t;
    t.peer.Accept().SendInPieces(data, c.seed, c.maxPiece).Read(data.size()).Start();
    ASSERT_TRUE(t.Open());
    std::string in(data.size(), '\0');
    int received = -1;
    EXPECT_EQ(t.so.Receive(&in[0], static_cast<int>(in.size()), &received), static_cast<int>(data.size()));
    EXPECT_EQ(received, static_cast<int>(data.size()));
    EXPECT_TRUE(in == data);
    // And back again in one call.
    EXPECT_EQ(t.so.Send(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    ASSERT_TRUE(t.peer.Join());
    EXPECT_EQ(t.peer.Failure(), "");
    EXPECT_TRUE(t.peer.Received() == data);
  }
}

TEST(TcpSocketTransfer, LargeSendIsWhole) {
  const std::string data = RandomBytes(4 * 1024 * 1024, 9);
  Connected t;
  t.peer.Accept().Read(data.size()).Start();
  ASSERT_TRUE(t.Open());
  EXPECT_EQ(t.so.Send(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
  ASSERT_TRUE(t.peer.Join());
  EXPECT_TRUE(t.peer.Received() == data);
}

TEST(TcpSocketTransfer, ZeroLengthMovesNothing) {
  Connected t;
  t.peer.Accept().WaitGate().Start();
  ASSERT_TRUE(t.Open());
  int received = -1;
  char c = 0;
  EXPECT_EQ(t.so.Receive(&c, 0, &received), 0);
  EXPECT_EQ(received, 0);
  EXPECT_EQ(t.so.Send(&c, 0), 0);
  EXPECT_TRUE(t.so.IsConnected());
  t.peer.OpenGate();
}

TEST(TcpSocketTransfer, NegativeLengthIsAnErrorAndLeavesTheConnectionUsable) {
  ReportCapture reports;
  Connected t;
  t.peer.Accept().Send("xy").Read(2).Start();
  ASSERT_TRUE(t.Open());
  char buffer[4] = {0};
  int received = 5;
  EXPECT_EQ(t.so.Receive(buffer, -1, &received), -1);
  EXPECT_EQ(received, 0);
  EXPECT_EQ(t.so.Receive(buffer, INT32_MIN, nullptr), -1);
  EXPECT_EQ(t.so.Send(buffer, -7), -1);
  EXPECT_EQ(t.so.Receive(nullptr, 2, nullptr), -1);
  EXPECT_EQ(reports.Count(), 4u);
  ASSERT_TRUE(t.so.IsConnected());
  EXPECT_EQ(t.so.Receive(buffer, 2, &received), 2);
  EXPECT_EQ(std::string(buffer, 2), "xy");
  EXPECT_EQ(t.so.Send("ok", 2), 2);
  ASSERT_TRUE(t.peer.Join());
  EXPECT_EQ(t.peer.Received(), "ok");
}

// Result codes of a receive, by what the peer does.
TEST(TcpSocketTransfer, ReceiveResultFollowsWhatThePeerDid) {
  struct Case {
    const char* what;
    std::function<void(LoopbackPeer&)> script;
    int expected;
    int receivedBefore;
    bool stillConnected;
    const char* report;
  } cases[] = {
      {"orderly close after 3 bytes gives -3", [](LoopbackPeer& p) { p.Send("abc").Close(); }, -3, 3, false, nullptr},
      {"reset gives -1", [](LoopbackPeer& p) { p.Send("ab").Pause(50).Reset(); }, -1, 2, true,
       "recv error\nWindows Error 104 "},
      {"silence past the receive time-out gives -2", [](LoopbackPeer& p) { p.Send("ab").WaitGate(); }, -2, 2, true,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportCapture reports;
    Connected t;
    t.peer.Accept();
    c.script(t.peer);
    t.peer.Start();
    ASSERT_TRUE(t.Open());
    const int ms = 300;
    ASSERT_TRUE(t.so.SetReceiveTimeOut(ms));
    char buffer[10];
    int received = -1;
    EXPECT_EQ(t.so.Receive(buffer, sizeof(buffer), &received), c.expected);
    EXPECT_EQ(received, c.receivedBefore);
    EXPECT_EQ(t.so.IsConnected(), c.stillConnected);
    EXPECT_EQ(t.so.IsValid(), c.stillConnected);
    if (c.report) {
      EXPECT_TRUE(reports.Saw(c.report)) << reports.All();
    }
    // Closing afterwards succeeds, also on a connection the peer reset.
    ReportCapture::Clear();
    EXPECT_EQ(t.so.Close(), 0);
    EXPECT_EQ(reports.Count(), 0u) << reports.All();
    t.peer.OpenGate();
  }
}

TEST(TcpSocketTransfer, SendToAClosedPeerFailsWithoutKillingTheProcess) {
  Connected t;
  t.peer.Accept().Reset().Start();
  ASSERT_TRUE(t.Open());
  ASSERT_TRUE(t.peer.Join());
  const std::string chunk(64 * 1024, 'x');
  int result = 0;
  // The first sends may still be buffered; the reset must surface as -1
  // (EPIPE/ECONNRESET), never as SIGPIPE.
  for (int i = 0; i < 200 && result >= 0; ++i) result = t.so.Send(chunk.data(), static_cast<int>(chunk.size()));
  EXPECT_EQ(result, -1);
  // The first failure consumes the reset; later sends fail with EPIPE, the
  // error that comes with SIGPIPE.
  EXPECT_EQ(t.so.Send(chunk.data(), static_cast<int>(chunk.size())), -1);
  EXPECT_EQ(t.so.Send("x", 1), -1);
}

TEST(TcpSocketTransfer, NotConnectedSocketRefusesTransfers) {
  ReportCapture reports;
  kavOsTcpSocket so;
  char c = 0;
  int received = 3;
  EXPECT_EQ(so.Receive(&c, 1, &received), -1);
  EXPECT_EQ(received, 0);
  EXPECT_EQ(so.Send(&c, 1), -1);
  EXPECT_FALSE(so.IsReadyToReceive(0));
  EXPECT_FALSE(so.IsReadyToSend(0));
  EXPECT_EQ(reports.Count(), 4u);
  EXPECT_TRUE(reports.Saw("Socket is close.", "kav::kavOsTcpSocket::Receive")) << reports.All();
  EXPECT_TRUE(reports.Saw("kav_sdk\\source\\os\\kav_ostcpsocket\n")) << reports.All();
}

// ---- readiness and flush -------------------------------------------------------------

TEST(TcpSocketReadiness, ReadyWhenDataOrThePeersCloseCanBeRead) {
  Connected t;
  t.peer.Accept().WaitGate().Send("z").WaitGate().Close().Start();
  ASSERT_TRUE(t.Open());
  EXPECT_FALSE(t.so.IsReadyToReceive(0));
  EXPECT_TRUE(t.so.IsReadyToSend(0));
  t.peer.OpenGate();
  EXPECT_TRUE(t.so.IsReadyToReceive(kavtest::kPeerWaitMs));
  char c;
  EXPECT_EQ(t.so.Receive(&c, 1, nullptr), 1);
  t.peer.OpenGate();
  EXPECT_TRUE(t.so.IsReadyToReceive(kavtest::kPeerWaitMs));
  EXPECT_EQ(t.so.Receive(&c, 1, nullptr), -3);
}

TEST(TcpSocketFlush, DiscardsUntilTheLineFallsQuietAndRestoresTheTimeOut) {
  const std::string noise = RandomBytes(500, 5);
  Connected t;
  t.peer.Accept().SendInPieces(noise, 5, 9).WaitGate().Send("after").Start();
  ASSERT_TRUE(t.Open());
  const int before = 1500;
  ASSERT_TRUE(t.so.SetReceiveTimeOut(before));
  // Wait for the first bytes so the flush starts while the peer is sending.
  ASSERT_TRUE(t.so.IsReadyToReceive(kavtest::kPeerWaitMs));
  int discarded = -1;
  EXPECT_EQ(t.so.FlushReceive(150, &discarded), 0);
  EXPECT_EQ(discarded, static_cast<int>(noise.size()));
  EXPECT_EQ(t.so.GetReceiveTimeOut(), before);
  t.peer.OpenGate();
  char after[5];
  EXPECT_EQ(t.so.Receive(after, 5, nullptr), 5);
  EXPECT_EQ(std::string(after, 5), "after");
}

TEST(TcpSocketFlush, NotConnectedOrWithoutHandle) {
  ReportCapture reports;
  kavOsTcpSocket created;
  int discarded = -1;
  EXPECT_EQ(created.FlushReceive(0, &discarded), 0);
  EXPECT_EQ(discarded, 0);
  EXPECT_TRUE(reports.Saw("Socket is close.", "IsReadyToReceive")) << reports.All();

  kavOsTcpSocket none(1);
  EXPECT_EQ(none.FlushReceive(10, nullptr), 10);
  EXPECT_TRUE(reports.Saw("Socket is invalid.")) << reports.All();
  EXPECT_TRUE(reports.Saw("Can not set receive timeout")) << reports.All();
}

// ---- options, names, construction ------------------------------------------------------

TEST(TcpSocketOptions, TimeOutsAndKeepAliveReadBackWhatWasSet) {
  Connected t;
  t.peer.Accept().WaitGate().Start();
  ASSERT_TRUE(t.Open());
  const int receiveMs = 1500, sendMs = 2000, none = 0;
  EXPECT_TRUE(t.so.SetReceiveTimeOut(receiveMs));
  EXPECT_TRUE(t.so.SetSendTimeOut(sendMs));
  EXPECT_EQ(t.so.GetReceiveTimeOut(), receiveMs);
  EXPECT_EQ(t.so.GetSendTimeOut(), sendMs);
  EXPECT_TRUE(t.so.SetReceiveTimeOut(none));
  EXPECT_EQ(t.so.GetReceiveTimeOut(), 0);
  {
    // The count is an unsigned 32-bit value: -1 is the longest time-out, set
    // without complaint and read back as the same value.
    ReportCapture reports;
    const int longest = -1;
    EXPECT_TRUE(t.so.SetSendTimeOut(longest));
    EXPECT_EQ(t.so.GetSendTimeOut(), longest);
    EXPECT_EQ(reports.Count(), 0u) << reports.All();
  }
  EXPECT_TRUE(t.so.SetKeepAlive(true));
  EXPECT_TRUE(t.so.GetKeepAlive());
  EXPECT_TRUE(t.so.SetKeepAlive(false));
  EXPECT_FALSE(t.so.GetKeepAlive());
  EXPECT_TRUE(t.so.HasNoError());
  EXPECT_EQ(t.so.GetType(), 1);
  EXPECT_EQ(t.so.GetPeerName(), t.peer.Address());
  EXPECT_GE(t.so.GetConnectionTime(), 0);
  t.peer.OpenGate();
}

TEST(TcpSocketOptions, WithoutHandleEveryOptionReportsInvalid) {
  ReportCapture reports;
  kavOsTcpSocket so(2);
  const int ms = 100;
  EXPECT_EQ(so.GetType(), 2);
  EXPECT_FALSE(so.IsValid());
  EXPECT_EQ(so.GetName(), "");
  EXPECT_EQ(so.GetPeerName(), "");
  EXPECT_FALSE(so.SetKeepAlive(true));
  EXPECT_FALSE(so.GetKeepAlive());
  EXPECT_FALSE(so.SetReceiveTimeOut(ms));
  EXPECT_EQ(so.GetReceiveTimeOut(), 0);
  EXPECT_FALSE(so.SetSendTimeOut(ms));
  EXPECT_EQ(so.GetSendTimeOut(), 0);
  EXPECT_FALSE(so.HasNoError());
  EXPECT_EQ(so.GetConnectionTime(), 0);
  EXPECT_EQ(reports.Count(), 9u);
  for (const std::string& text : reports.TextsSeen()) EXPECT_NE(text.find("Socket is invalid."), std::string::npos);
  EXPECT_EQ(so.SetNonBlocking(true), 10);
  EXPECT_TRUE(reports.Saw("Invalid socket")) << reports.All();
}

// Steps that several operations share report with the line of the operation
// that met the failure.
TEST(TcpSocketOptions, FailuresReportTheLineOfTheirOperation) {
  ReportCapture reports;
  kavOsTcpSocket closed(2);
  kavOsTcpSocket unconnected;
  char c = 0;
  const int ms = 100;
  kavtest::ExpectEachRefusedAtItsOwnLine(reports, {
      {10, "kav::kavOsTcpSocket::GetName", "Socket is invalid.", [&] { return closed.GetName().empty(); }},
      {10, "kav::kavOsTcpSocket::GetPeerName", "Socket is invalid.", [&] { return closed.GetPeerName().empty(); }},
      {10, "kav::kavOsTcpSocket::SetKeepAlive", "Socket is invalid.", [&] { return !closed.SetKeepAlive(true); }},
      {10, "kav::kavOsTcpSocket::GetKeepAlive", "Socket is invalid.", [&] { return !closed.GetKeepAlive(); }},
      {10, "kav::kavOsTcpSocket::HasNoError", "Socket is invalid.", [&] { return !closed.HasNoError(); }},
      {10, "kav::kavOsTcpSocket::SetReceiveTimeOut", "Socket is invalid.", [&] { return !closed.SetReceiveTimeOut(ms); }},
      {10, "kav::kavOsTcpSocket::GetReceiveTimeOut", "Socket is invalid.", [&] { return closed.GetReceiveTimeOut() == 0; }},
      {10, "kav::kavOsTcpSocket::SetSendTimeOut", "Socket is invalid.", [&] { return !closed.SetSendTimeOut(ms); }},
      {10, "kav::kavOsTcpSocket::GetSendTimeOut", "Socket is invalid.", [&] { return closed.GetSendTimeOut() == 0; }},
      {10, "kav::kavOsTcpSocket::Receive", "Socket is close.", [&] { return unconnected.Receive(&c, 1, nullptr) == -1; }},
      {10, "kav::kavOsTcpSocket::Send", "Socket is close.", [&] { return unconnected.Send(&c, 1) == -1; }},
      {10, "kav::kavOsTcpSocket::IsReadyToReceive", "Socket is close.", [&] { return !unconnected.IsReadyToReceive(0); }},
      {10, "kav::kavOsTcpSocket::IsReadyToSend", "Socket is close.", [&] { return !unconnected.IsReadyToSend(0); }},
  });
}

TEST(TcpSocketLifecycle, AdoptedDescriptorIsConnectedAndAnInvalidOneIsNot) {
  int listenFd = kavtest::BoundLoopbackSocket(4);
  ASSERT_GE(listenFd, 0);
  int client = kavtest::ConnectLoopback(kavtest::LocalPort(listenFd));
  ASSERT_GE(client, 0);
  int accepted = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  {
    kavOsTcpSocket so(1, accepted);
    EXPECT_EQ(so.GetFlags(), kavOsTcpSocket::FlagConnected);
    EXPECT_EQ(so.Send("hi", 2), 2);
    char in[2];
    ASSERT_EQ(recv(client, in, 2, MSG_WAITALL), 2);
  }
  // The destructor closed the adopted descriptor: the client reads the end.
  char c;
  EXPECT_EQ(recv(client, &c, 1, 0), 0);
  close(client);
  close(listenFd);

  ReportCapture reports;
  kavOsTcpSocket invalid(1, -1);
  EXPECT_EQ(invalid.GetFlags(), 0);
  EXPECT_FALSE(invalid.IsConnected());
  EXPECT_TRUE(reports.Saw("Socket is invalid\n")) << reports.All();
}

TEST(TcpSocketLifecycle, CloseWithoutHandleKeepsFlagsAndSecondCloseSucceeds) {
  kavOsTcpSocket so;
  EXPECT_EQ(so.GetFlags(), kavOsTcpSocket::FlagCreated);
  EXPECT_EQ(so.GetConnectionTime(), 0);
  EXPECT_EQ(so.Close(), 0);
  EXPECT_EQ(so.GetFlags(), 0);
  EXPECT_FALSE(so.IsValid());
  EXPECT_EQ(so.Close(), 0);
  EXPECT_EQ(so.Reset(), 0);
  EXPECT_TRUE(so.IsValid());
  EXPECT_EQ(so.GetFlags(), kavOsTcpSocket::FlagCreated);
}

TEST(TcpSocketLifecycle, CloseFromAnotherThreadWakesABlockedReceive) {
  Connected t;
  t.peer.Accept().WaitGate().Close().Start();
  ASSERT_TRUE(t.Open());
  std::promise<int> started;
  auto result = std::async(std::launch::async, [&] {
    started.set_value(0);
    char c;
    return t.so.Receive(&c, 1, nullptr);  // no time-out set: blocks
  });
  started.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(t.so.Close(), 0);
  const bool woke = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // The peer's close ends a receive that Close failed to wake.
  t.peer.OpenGate();
  ASSERT_TRUE(woke) << "Close did not wake the receive";
  EXPECT_EQ(result.get(), -3);
  EXPECT_FALSE(t.so.IsValid());
}

TEST(TcpSocketLifecycle, CloseFromAnotherThreadWakesAPendingConnectWait) {
  kavtest::FullBacklogListener full;
  if (!full.Ok()) GTEST_SKIP() << "could not fill a loopback accept queue here";
  kavOsTcpSocket so;
  ASSERT_EQ(so.OpenAsyncBegin(full.Address(), 0), -4);
  auto waited = std::async(std::launch::async, [&] { return so.OpenAsyncWait(20000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(so.Close(), 0);
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "Close did not wake the wait";
  EXPECT_FALSE(waited.get());
  EXPECT_EQ(so.OpenAsyncEnd(), 0);
  EXPECT_FALSE(so.IsConnected());
}

TEST(TcpSocketLifecycle, ConcurrentClosesReleaseTheHandleExactlyOnce) {
  ReportCapture reports;
  LoopbackPeer peer;
  for (int i = 0; i < 100; ++i) peer.Accept();
  peer.Start();
  for (int round = 0; round < 100; ++round) {
    kavOsTcpSocket so;
    ASSERT_EQ(so.Open(peer.Address(), 0), 0);
    std::atomic<int> ready{0};
    std::vector<std::future<int>> closers;
    for (int i = 0; i < 4; ++i) {
      closers.push_back(std::async(std::launch::async, [&] {
        ++ready;
        while (ready.load() < 4) {
        }
        return so.Close();
      }));
    }
    for (auto& c : closers) EXPECT_EQ(c.get(), 0);
    EXPECT_FALSE(so.IsValid());
  }
  EXPECT_EQ(reports.Count(), 0u) << reports.All();
  ASSERT_TRUE(peer.Join());
}

}  // namespace
