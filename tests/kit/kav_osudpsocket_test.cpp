/*
 * Checks the unicast and broadcast UDP socket and its bindable server: address parsing, error
 * reports, descriptor ownership, closing during a receive, and whole-datagram transfer. The first
 * group of tests works on loopback with ports the system picks, often against RawReceiver, a plain
 * system socket that verifies sends independently of the server class. The later tests enter a
 * private network first, which lets them use fixed port numbers and broadcast. Datagrams go from
 * SetTo and Send to a bound peer's Receive, and replies use the sender address that Receive handed
 * out. Results separate failure (-1, with a report) from a passed time-out (-2, without one).
 */
#include "kav_osudpsocket.h"
#include "kav_osudpsocketserver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "datagram_sends.h"
#include "kav_ossocket_decl.h"
#include "os/kav_ossocket_decl_p.h"
#include "private_network.h"
#include "refusal_cases.h"
#include "report_capture.h"

namespace {

using kav::kavOsUdpSocket;
using kav::kavOsUdpSocketServer;
using kavtest::ReportCapture;

// Bound of every wait for a datagram: a lost one shows up as a failure.
const int kWaitMs = 10000;

// A name that fails inside the resolver itself, so no query leaves the machine.
const std::string kUnresolvableName = std::string(64, 'a') + ".invalid";

// Fills n bytes with values that step by 7 from 3 and wrap at 256: 3, 10, 17, with byte 36 being
// 255 and byte 37 being 6. As 7 is odd, the sequence repeats only after 256 bytes, so lost or
// shifted data shows up in a comparison. For n of 0 the result is empty.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
}

// A plain datagram socket on 127.0.0.1 with a free port, outside the kit.
struct RawReceiver {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Stays 0 if any step of the set-up fails, which a test can check before it uses the port.
    unsigned short port = 0;
    RawReceiver()
    {
        // The port in the zeroed address is 0, which asks the kernel for a free one; getsockname
        // then reads back which it chose.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        timeval tv{kWaitMs / 1000, 0};
        // Bounds recv in Next; without it a lost datagram would block the test forever.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    // The receiver owns its descriptor and releases it at the end of the test's scope.
    ~RawReceiver() { close(fd); }
    // The next datagram, or "<nothing>" after the bounded wait.
    std::string Next()
    {
        // More than the 65507 bytes a datagram can carry, because a plain recv cuts a longer one
        // without an error.
        std::vector<char> buffer(70000);
        ssize_t r = recv(fd, buffer.data(), buffer.size(), 0);
        return r < 0 ? std::string("<nothing>") : std::string(buffer.data(), static_cast<size_t>(r));
    }
};

// A bound server in the private network with a bounded receive.
struct BoundServer {
    kavOsUdpSocketServer server;
    // EXPECT and not ASSERT, since ASSERT returns from the function and cannot be used in a
    // constructor. A test goes on after a failed Bind and then fails at its first receive.
    explicit BoundServer(unsigned short port)
    {
        EXPECT_EQ(server.Bind("", port), 0);
        EXPECT_TRUE(server.SetReceiveTimeOut(kWaitMs));
    }
};

// ---- without a network namespace: loopback unicast ------------------------------

TEST(UdpSocketState, FreshSocketsAnswerTypeValidityAndSize)
{
    ReportCapture reports;
    kavOsUdpSocket so;
    EXPECT_EQ(so.GetType(), 16);
    EXPECT_TRUE(so.IsValid());
    EXPECT_EQ(so.GetFlags(), 0);
    EXPECT_EQ(so.GetMaxMessageSize(), 65507);
    // A wait of 0 only polls, so neither of these two checks can block.
    EXPECT_TRUE(so.IsReadyToSend(0));
    EXPECT_FALSE(so.IsReadyToReceive(0)) << "nothing was sent to it";

    kavOsUdpSocketServer server;
    EXPECT_EQ(server.GetType(), 32);
    EXPECT_TRUE(server.IsValid());
    EXPECT_EQ(server.GetFlags(), 0) << "not bound before Bind";
    EXPECT_EQ(reports.Count(), 0u) << reports.All();

    // Not a whole number of seconds, so a conversion that lost the half second would show in the
    // value read back.
    const int ms = 1500;
    EXPECT_TRUE(so.SetReceiveTimeOut(ms));
    EXPECT_EQ(so.GetReceiveTimeOut(), ms);
    EXPECT_TRUE(server.SetSendTimeOut(ms));
    EXPECT_EQ(server.GetSendTimeOut(), ms);
}

TEST(UdpSocketAddress, DestinationTextFormsReachTheSamePort)
{
    RawReceiver peer;
    ASSERT_NE(peer.port, 0);
    const std::string p = std::to_string(peer.port);
    // Wherever the text has a port, the argument is 1, so a datagram sent to the argument's port
    // would never reach the peer. In the last case a peer on port 40000 is written as 105536,
    // whose low 16 bits are 40000 again.
    struct Case {
        const char* what;
        std::string address;
        unsigned short portArgument;
    } cases[] = {
        {"dotted host, port from the argument", "127.0.0.1", peer.port},
        {"port in the text beats the argument", "127.0.0.1:" + p, 1},
        {"blanks around the host are trimmed", " 127.0.0.1 :" + p, 1},
        {"name resolved", "localhost:" + p, 1},
        {"port text above 65535 cut to 16 bits", "127.0.0.1:" + std::to_string(peer.port + 65536u), 1},
    };
    // One socket serves all cases, so each SetTo must fully replace the destination before it.
    kavOsUdpSocket so;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(so.SetTo(c.address, c.portArgument), 0);
        // The description is the payload, which ties each received datagram to its case.
        ASSERT_EQ(so.Send(c.what, static_cast<int>(std::string(c.what).size())),
                  static_cast<int>(std::string(c.what).size()));
        EXPECT_EQ(peer.Next(), c.what);
    }
}

TEST(UdpSocketAddress, UnresolvableHostIsReportedAndLookupIsSkippedForBroadcast)
{
    ReportCapture reports;
    kavOsUdpSocket so;
    EXPECT_EQ(so.SetTo(kUnresolvableName, 9), 10);
    EXPECT_EQ(reports.Count(10, "kav::kavOsUdpSocket::SetTo", "gethostbyname failed"), 1u) << reports.All();

    kavOsUdpSocketServer server;
    EXPECT_EQ(server.Bind(kUnresolvableName + ":9", 0), 10);
    EXPECT_EQ(reports.Count(10, "kav::kavOsUdpSocketServer::Bind", "gethostbyname failed"), 1u) << reports.All();
    // A Bind that fails in the lookup leaves the server unbound.
    EXPECT_EQ(server.GetFlags(), 0);

    ReportCapture::Clear();
    // Taken as the limited broadcast address, also without a socket.
    kavOsUdpSocket closed;
    // Closed first, to show that SetTo only stores the destination and needs no descriptor.
    closed.Close();
    // These bits equal the failure value of inet_addr, so that value alone cannot tell this
    // address from a host name. Result 0 and no report show it is not treated as a failed lookup.
    EXPECT_EQ(closed.SetTo("255.255.255.255", 9), 0);
    EXPECT_EQ(reports.Count(), 0u) << reports.All();
}

TEST(UdpSocketErrors, FailuresReportTheirTextAndTheLineOfTheirOperation)
{
    ReportCapture reports;
    kavOsUdpSocket so;
    ASSERT_EQ(so.Close(), 0);
    ASSERT_FALSE(so.IsValid());
    kavOsUdpSocketServer server;
    ASSERT_EQ(server.Close(), 0);
    // Stays open, so the SetTo row below fails because of the name and not because of a closed
    // socket.
    kavOsUdpSocket live;
    char buffer[4];
    const int ms = 100;
    // Each row names the expected code, operation and text, and its call yields true when the
    // operation answers with its own failure value. WakeOnLan is static and involves none of the
    // sockets above; its missing argument is reported as 7, while the socket and lookup failures
    // carry 10.
    kavtest::ExpectEachRefusedAtItsOwnLine(reports, {
        {10, "kav::kavOsUdpSocket::SetTo", "gethostbyname failed",
         [&] { return live.SetTo(kUnresolvableName, 9) == 10; }},
        {7, "kav::kavOsUdpSocket::WakeOnLan", "mac == 0", [&] { return kavOsUdpSocket::WakeOnLan(nullptr, 9) == 7; }},
        {10, "kav::kavOsUdpSocket::SetBroadcast", "Socket is invalid.", [&] { return !so.SetBroadcast(true); }},
        {10, "kav::kavOsUdpSocket::Send", "Socket is invalid.", [&] { return so.Send("x", 1) == -1; }},
        {10, "kav::kavOsUdpSocket::Receive", "Socket is invalid", [&] { return so.Receive(buffer, 4, nullptr, nullptr) == -1; }},
        {10, "kav::kavOsUdpSocket::IsReadyToReceive", "Socket is not valid.", [&] { return !so.IsReadyToReceive(0); }},
        {10, "kav::kavOsUdpSocket::IsReadyToSend", "Socket is not valid.", [&] { return !so.IsReadyToSend(10); }},
        {10, "kav::kavOsUdpSocket::SetReceiveTimeOut", "Socket is invalid.", [&] { return !so.SetReceiveTimeOut(ms); }},
        {10, "kav::kavOsUdpSocket::GetReceiveTimeOut", "Socket is invalid.", [&] { return so.GetReceiveTimeOut() == 0; }},
        {10, "kav::kavOsUdpSocket::SetSendTimeOut", "Socket is invalid.", [&] { return !so.SetSendTimeOut(ms); }},
        {10, "kav::kavOsUdpSocket::GetSendTimeOut", "Socket is invalid.", [&] { return so.GetSendTimeOut() == 0; }},
        {10, "kav::kavOsUdpSocket::GetMaxMessageSize", "Socket is invalid.", [&] { return so.GetMaxMessageSize() == 0; }},
        {10, "kav::kavOsUdpSocketServer::Receive", "Socket is invalid or not binded.",
         [&] { return server.Receive(buffer, 4, nullptr, nullptr) == -1; }},
        {10, "kav::kavOsUdpSocketServer::Bind", "Can not bind socket", [&] { return server.Bind("127.0.0.1", 0) == 10; }},
    });

    // Removes the reports of the refused calls, so that the count below judges only the second
    // Close of both sockets.
    ReportCapture::Clear();
    EXPECT_EQ(so.Close(), 0);
    EXPECT_EQ(server.Close(), 0);
    EXPECT_EQ(reports.Count(), 0u) << "closing twice is quiet\n" << reports.All();
    // A closed socket is not finished: Reset gives it a valid descriptor again.
    EXPECT_EQ(so.Reset(), 0);
    EXPECT_TRUE(so.IsValid());
}

TEST(UdpSocketErrors, SendWithoutDestinationAndBadArgumentsFailWithoutSending)
{
    ReportCapture reports;
    kavOsUdpSocket so;
    // No SetTo has been called, so the send itself has to fail.
    EXPECT_EQ(so.Send("x", 1), -1) << "the all-zero destination is refused";
    EXPECT_EQ(reports.Count(10, "kav::kavOsUdpSocket::Send", "send error\nWindows Error "), 1u) << reports.All();

    RawReceiver peer;
    // With a valid destination, the failures below can only come from the arguments.
    ASSERT_EQ(so.SetTo("127.0.0.1", peer.port), 0);
    ReportCapture::Clear();
    char buffer[8];
    EXPECT_EQ(so.Send("x", -1), -1);
    EXPECT_EQ(so.Send(nullptr, 3), -1);
    // The socket has no receive time-out and nothing was sent to it, so the bad length must be
    // refused before any waiting starts.
    EXPECT_EQ(so.Receive(buffer, -1, nullptr, nullptr), -1);
    // The two are the negative length and the null buffer with length 3. Bad arguments carry code
    // 7, unlike the 10 of a failed system call.
    EXPECT_EQ(reports.Count(7, "kav::kavOsUdpSocket::Send", "Invalid buffer or length"), 2u) << reports.All();
    EXPECT_EQ(reports.Count(7, "kav::kavOsUdpSocket::Receive", "Invalid buffer or length"), 1u) << reports.All();
}

TEST(UdpSocketLifetime, EverySocketGivesItsStartUpReferenceBack)
{
    const int32_t before = kav::kavOsWSocketGetCount();
    {
        kavOsUdpSocket a;
        kavOsUdpSocketServer b;
        // Even a socket built on an invalid descriptor takes a start-up reference, hence 3, and
        // must return it when destroyed.
        kavOsUdpSocket adopted(16, -1);
        EXPECT_EQ(kav::kavOsWSocketGetCount(), before + 3);
    }
    EXPECT_EQ(kav::kavOsWSocketGetCount(), before);
}

TEST(UdpSocketLifetime, AdoptedDescriptorIsUsedAndClosedByTheSocket)
{
    ReportCapture reports;
    RawReceiver peer;
    // Made outside the class, so the test knows the number and can look at the descriptor after
    // the socket is gone.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    {
        kavOsUdpSocket adopted(16, fd);
        EXPECT_TRUE(adopted.IsValid());
        ASSERT_EQ(adopted.SetTo("127.0.0.1", peer.port), 0);
        ASSERT_EQ(adopted.Send("adopted", 7), 7);
        EXPECT_EQ(peer.Next(), "adopted");
    }
    // fcntl fails with -1 on a descriptor that is not open. Keep this directly after the block: a
    // descriptor opened in between could get the same number and hide the close.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the socket closes the descriptor it adopted";
    EXPECT_EQ(reports.Count(), 0u) << reports.All();

    // The constructor cannot return an error, so it reports the bad descriptor and leaves an
    // object that answers IsValid with false.
    kavOsUdpSocket invalid(16, -1);
    EXPECT_FALSE(invalid.IsValid());
    EXPECT_EQ(reports.Count(10, "kav::kavOsUdpSocket::kavOsUdpSocket", "Socket is invalid"), 1u) << reports.All();
}

// True once the thread is asleep in the kernel (bounded wait).
bool WaitUntilBlocked(pid_t tid)
{
    // The kernel shows each thread's state in this file, under the thread's own id rather than the
    // process id.
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // Reads the file afresh each round. If the thread has already ended, the line stays empty and
    // the loop runs on to the deadline, giving false.
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat(path);
        std::string line;
        std::getline(stat, line);
        // The thread's name stands in parentheses and may itself contain ')', so only the last one
        // ends it. The state letter follows after one blank: in "12 (a) b) S 1" it is two places
        // behind the second ')'.
        const size_t close = line.rfind(')');
        // 'S' means an interruptible sleep of whatever cause. It points to Receive only because
        // the caller's thread does little else after announcing its id.
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') return true;
        std::this_thread::yield();
    }
    return false;
}

TEST(UdpSocketLifetime, CloseFromAnotherThreadEndsABlockedReceive)
{
    ReportCapture reports;
    kavOsUdpSocketServer server;
    ASSERT_EQ(server.Bind("127.0.0.1", 0), 0);
    std::promise<pid_t> started;
    // launch::async forces a separate thread; a deferred call would run only at get() and never
    // block while Close is called.
    auto receiving = std::async(std::launch::async, [&server, &started] {
        // Hands over the kernel's thread id just before the blocking call, the same id that names
        // the directory under /proc.
        started.set_value(gettid());
        char buffer[16];
        return server.Receive(buffer, sizeof(buffer), nullptr, nullptr);
    });
    auto tid = started.get_future();
    ASSERT_EQ(tid.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    // Must stay an EXPECT: returning here would skip Close, and the destructor of the std::async
    // future would then wait for a receive that never ends.
    EXPECT_TRUE(WaitUntilBlocked(tid.get()));
    EXPECT_EQ(server.Close(), 0);
    ASSERT_EQ(receiving.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready)
        << "a receive without time-out must end when the socket closes";
    EXPECT_EQ(receiving.get(), -1) << "a closed socket must not pass for an empty datagram";
    // 9 is the errno EBADF, so the interrupted receive reports a closed descriptor and not a
    // time-out.
    EXPECT_EQ(reports.Count(10, "kav::kavOsUdpSocketServer::Receive", "recv error\nWindows Error 9 "), 1u)
        << reports.All();
}

TEST(UdpSocketLifetime, SendsFromAnotherThreadSurviveNewDestinationsAndClose)
{
    ReportCapture reports;
    // The same scenario as for the multicast pair, here with the plain socket as sender and its
    // server as receiver.
    kavtest::ExpectSendsSurviveNewDestinationsAndClose<kavOsUdpSocket, kavOsUdpSocketServer>();
}

// ---- inside a private network namespace ---------------------------------------

TEST(UdpSocketTransfer, DatagramsArriveWholeWithTheirSender)
{
    KAV_ENTER_PRIVATE_NETWORK();
    BoundServer s(40001);
    kavOsUdpSocket client;
    // The port in the text wins over the argument 0.
    ASSERT_EQ(client.SetTo("127.0.0.1:40001", 0), 0);
    ASSERT_TRUE(client.SetReceiveTimeOut(kWaitMs));

    std::vector<char> buffer(70000);
    // The sizes are the edges: empty, one byte, 1472 (a 1500-byte Ethernet packet less 28 bytes of
    // headers) and 65507, the most UDP over IPv4 can carry.
    for (size_t size : {size_t(0), size_t(1), size_t(1472), size_t(65507)}) {
        SCOPED_TRACE(size);
        const std::string payload = Pattern(size);
        ASSERT_EQ(client.Send(payload.data(), static_cast<int>(size)), static_cast<int>(size));
        std::string fromIp;
        unsigned short fromPort = 0;
        ASSERT_EQ(s.server.Receive(buffer.data(), static_cast<int>(buffer.size()), &fromIp, &fromPort),
                  static_cast<int>(size));
        EXPECT_EQ(std::string(buffer.data(), size), payload);
        EXPECT_EQ(fromIp, "127.0.0.1");

        // The reply goes back to the sender's port; the plain socket also
        // names its sender.
        ASSERT_EQ(s.server.SetTo(fromIp, fromPort), 0);
        ASSERT_EQ(s.server.Send("back", 4), 4);
        fromIp.clear();
        ASSERT_EQ(client.Receive(buffer.data(), 16, &fromIp, &fromPort), 4);
        EXPECT_EQ(std::string(buffer.data(), 4), "back");
        EXPECT_EQ(fromIp, "127.0.0.1");
        // fromPort held the client's own port until this receive replaced it with the server's.
        EXPECT_EQ(fromPort, 40001);
    }
    // Without places for the sender only the count comes back.
    ASSERT_EQ(client.Send("abc", 3), 3);
    EXPECT_EQ(s.server.Receive(buffer.data(), 16, nullptr, nullptr), 3);
}

TEST(UdpSocketTransfer, OversizeDatagramsAreRefusedNeverCut)
{
    KAV_ENTER_PRIVATE_NETWORK();
    ReportCapture reports;
    BoundServer s(40002);
    kavOsUdpSocket client;
    ASSERT_EQ(client.SetTo("127.0.0.1", 40002), 0);

    // One byte over the limit of 65507, so the system refuses the whole send with 90, the errno
    // EMSGSIZE.
    const std::string tooLong = Pattern(65508);
    EXPECT_EQ(client.Send(tooLong.data(), static_cast<int>(tooLong.size())), -1);
    EXPECT_EQ(reports.Count(10, "kav::kavOsUdpSocket::Send", "send error\nWindows Error 90 "), 1u) << reports.All();

    // A buffer too small for the datagram: a failure, the sender places are
    // left alone, and the next datagram comes whole.
    ReportCapture::Clear();
    ASSERT_EQ(client.Send("0123456789", 10), 10);
    // Both datagrams are queued before the first receive, so the test can tell whether the failed
    // one uses up just its own.
    ASSERT_EQ(client.Send("next", 4), 4);
    char buffer[16] = {0};
    // Marker values that no real sender would leave, so any write to the two places is noticed.
    std::string fromIp = "untouched";
    unsigned short fromPort = 7;
    EXPECT_EQ(s.server.Receive(buffer, 4, &fromIp, &fromPort), -1);
    EXPECT_EQ(fromIp, "untouched");
    EXPECT_EQ(fromPort, 7);
    EXPECT_EQ(reports.Count(10, "kav::kavOsUdpSocketServer::Receive", "recv error\nWindows Error 90 "), 1u)
        << reports.All();
    // The failed receive has removed the ten-byte datagram, so "next" is now first in the queue.
    EXPECT_EQ(s.server.Receive(buffer, sizeof(buffer), nullptr, nullptr), 4);
    EXPECT_EQ(std::string(buffer, 4), "next");

    // Peeking with a small buffer leaves the datagram for a larger one.
    s.server.SetPeek(true);
    ASSERT_EQ(client.Send("0123456789", 10), 10);
    // The same failure as above, but with peek on the datagram stays queued, and the receive after
    // SetPeek(false) gets all ten bytes.
    EXPECT_EQ(s.server.Receive(buffer, 4, nullptr, nullptr), -1);
    s.server.SetPeek(false);
    EXPECT_EQ(s.server.Receive(buffer, sizeof(buffer), nullptr, nullptr), 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
}

TEST(UdpSocketTransfer, PeekKeepsTheDatagramUntilPeekIsOff)
{
    KAV_ENTER_PRIVATE_NETWORK();
    BoundServer s(40003);
    kavOsUdpSocket client;
    ASSERT_EQ(client.SetTo("127.0.0.1", 40003), 0);
    ASSERT_EQ(client.Send("first", 5), 5);
    ASSERT_EQ(client.Send("second", 6), 6);

    char buffer[16];
    s.server.SetPeek(true);
    // A single peek would look like an ordinary receive; the second one returning "first" again
    // proves that nothing was removed.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(s.server.Receive(buffer, sizeof(buffer), nullptr, nullptr), 5);
        EXPECT_EQ(std::string(buffer, 5), "first");
    }
    s.server.SetPeek(false);
    // The first receive after peek is off still returns "first" and now takes it out, which brings
    // "second" to the front.
    ASSERT_EQ(s.server.Receive(buffer, sizeof(buffer), nullptr, nullptr), 5);
    ASSERT_EQ(s.server.Receive(buffer, sizeof(buffer), nullptr, nullptr), 6);
    EXPECT_EQ(std::string(buffer, 6), "second");
    EXPECT_FALSE(s.server.IsReadyToReceive(0));
}

TEST(UdpSocketTransfer, ReceiveTimeOutAnswersMinusTwoWithoutReport)
{
    KAV_ENTER_PRIVATE_NETWORK();
    ReportCapture reports;
    // Bound directly and not through BoundServer, whose ten-second limit would make the wait long.
    kavOsUdpSocketServer server;
    ASSERT_EQ(server.Bind("", 40004), 0);
    ASSERT_TRUE(server.SetReceiveTimeOut(50));
    char buffer[8];
    EXPECT_EQ(server.Receive(buffer, sizeof(buffer), nullptr, nullptr), -2);
    // Unlike an unbound server, which refuses with -1, the plain socket may wait without a Bind
    // and reports the passed time as -2.
    kavOsUdpSocket plain;
    ASSERT_TRUE(plain.SetReceiveTimeOut(50));
    EXPECT_EQ(plain.Receive(buffer, sizeof(buffer), nullptr, nullptr), -2);
    EXPECT_EQ(reports.Count(), 0u) << reports.All();
}

TEST(UdpSocketServer, SecondBindKeepsTheFirstAndResetAllowsANewOne)
{
    KAV_ENTER_PRIVATE_NETWORK();
    kavOsUdpSocketServer server;
    ASSERT_EQ(server.Bind("127.0.0.1:40005", 1), 0);
    EXPECT_EQ(server.GetFlags(), kavOsUdpSocket::FlagBound);
    // Answers 0 although the new address is ignored; the datagram sent to 40005 below shows which
    // binding holds.
    EXPECT_EQ(server.Bind("127.0.0.1", 40006), 0);
    ASSERT_TRUE(server.SetReceiveTimeOut(kWaitMs));

    kavOsUdpSocket client;
    ASSERT_EQ(client.SetTo("127.0.0.1", 40005), 0);
    ASSERT_EQ(client.Send("one", 3), 3);
    char buffer[8];
    EXPECT_EQ(server.Receive(buffer, sizeof(buffer), nullptr, nullptr), 3) << "still on the first port";

    // Address reuse lets a second server share the port.
    kavOsUdpSocketServer sharing;
    EXPECT_EQ(sharing.Bind("127.0.0.1", 40005), 0);

    // The order matters: Close clears the bound flag, Reset supplies a new descriptor, and only
    // then does Bind take the new port instead of keeping the old binding.
    ASSERT_EQ(server.Close(), 0);
    EXPECT_EQ(server.GetFlags(), 0);
    ASSERT_EQ(server.Reset(), 0);
    ASSERT_EQ(server.Bind("", 40006), 0);
    // Set once more because a receive time-out belongs to the descriptor, and this one is new.
    ASSERT_TRUE(server.SetReceiveTimeOut(kWaitMs));
    ASSERT_EQ(client.SetTo("127.0.0.1", 40006), 0);
    ASSERT_EQ(client.Send("two", 3), 3);
    EXPECT_EQ(server.Receive(buffer, sizeof(buffer), nullptr, nullptr), 3);
}

TEST(UdpSocketBroadcast, BroadcastNeedsTheOptionAndReachesBoundSockets)
{
    KAV_ENTER_PRIVATE_NETWORK();
    ReportCapture reports;
    BoundServer s(40007);
    kavOsUdpSocket client;
    // Storing the broadcast address succeeds without the option; the refusal comes only with Send.
    ASSERT_EQ(client.SetTo("255.255.255.255", 40007), 0);
    EXPECT_EQ(client.Send("no", 2), -1) << "broadcast without the option is refused";
    EXPECT_EQ(reports.Count(10, "kav::kavOsUdpSocket::Send", "send error"), 1u) << reports.All();

    ASSERT_TRUE(client.SetBroadcast(true));
    ASSERT_EQ(client.Send("all", 3), 3);
    char buffer[8];
    // The first datagram to arrive is "all", which also shows that the refused "no" was never
    // sent.
    ASSERT_EQ(s.server.Receive(buffer, sizeof(buffer), nullptr, nullptr), 3);
    EXPECT_EQ(std::string(buffer, 3), "all");
}

TEST(UdpSocketBroadcast, WakeOnLanSendsTheMagicPacketToBroadcast)
{
    KAV_ENTER_PRIVATE_NETWORK();
    ReportCapture reports;
    BoundServer s(40009);
    // The bytes include 0x00, which would end a C string early, and values above 0x7F, which are
    // negative as signed chars.
    const unsigned char mac[6] = {0x00, 0x1A, 0xFF, 0x80, 0x7F, 0x01};
    // No socket is passed in and no broadcast option is set here, so the call has to arrange both
    // itself.
    ASSERT_EQ(kavOsUdpSocket::WakeOnLan(mac, 40009), 0) << reports.All();

    // Six bytes of 0xFF and sixteen copies of the six-byte address make 6 + 96 = 102 bytes.
    std::string expected(6, static_cast<char>(0xFF));
    for (int i = 0; i < 16; ++i) expected.append(reinterpret_cast<const char*>(mac), 6);
    // Larger than the expected 102 bytes, so a packet that is too long would show in the count.
    char buffer[200];
    ASSERT_EQ(s.server.Receive(buffer, sizeof(buffer), nullptr, nullptr), 102);
    EXPECT_EQ(std::string(buffer, 102), expected);
    EXPECT_EQ(reports.Count(), 0u) << reports.All();

    // Placed after the check for no reports, because a null address is reported as well as
    // refused.
    EXPECT_EQ(kavOsUdpSocket::WakeOnLan(nullptr, 40009), 7);
}

} // namespace
