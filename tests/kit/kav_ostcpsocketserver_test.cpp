/*
 * Drives the kit's TCP server socket over loopback from bind to close and checks return codes,
 * state queries and error reports together. Servers bind to port 0, so the system picks a free
 * port, which is read back from the server's name and handed to plain client sockets. A report
 * capture stands beside the server under test, so an unexpected report fails the test as a wrong
 * result does. The calls have to come in the order bind, listen, accept; after a close, a reset is
 * needed before the next bind. Accepted sockets are owned by the test.
 */
#include "kav_ostcpsocketserver.h"

#include "kav_error.h"
#include "report_capture.h"
#include "loopback_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Bound of every wait in these tests: a hang shows up as a failure.
const int kWaitMs = 10000;

// Reports made while it lives, instead of printing them.
class ReportCapture : public kavtest::ReportCapture {
public:
    size_t Size() const { return Reports().size(); }
    // The one report made since the last Take, or a note that there was not
    // exactly one.
    kavtest::CapturedReport TakeOne()
    {
        std::vector<kavtest::CapturedReport> all = Reports();
        Clear();
        if (all.size() == 1)
            return all.front();
        // Code -1 matches none of the codes the tests expect, so the comparison fails and the
        // text, such as "0 reports" or "2 reports", tells why.
        return {-1, std::to_string(all.size()) + " reports"};
    }
};

bool Contains(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

unsigned short PortOf(const std::string& name)
{
    const size_t colon = name.rfind(':');
    return colon == std::string::npos ? 0 : static_cast<unsigned short>(std::stoul(name.substr(colon + 1)));
}

// A server bound to 127.0.0.1 on a free port and listening.
class kavOsTcpSocketServerListening : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests of this fixture can rely
    // on a listening server and a port other than 0.
    void SetUp() override
    {
        ASSERT_TRUE(server.IsValid());
        ASSERT_EQ(0, server.Bind("127.0.0.1", 0));
        ASSERT_EQ(0, server.Listen(8));
        port = PortOf(server.GetName());
        ASSERT_NE(0, port);
    }

    // Declared before the server, so it is built first and destroyed last and also covers reports
    // made while the server is constructed or destroyed.
    ReportCapture reports;
    kav::kavOsTcpSocketServer server;
    unsigned short port = 0;
};

TEST(kavOsTcpSocketServer, EnforcesBindListenAcceptOrder)
{
    ReportCapture reports;
    kav::kavOsTcpSocketServer server;
    EXPECT_EQ(0u, reports.Size());
    EXPECT_TRUE(server.IsValid());
    EXPECT_EQ(2, server.GetType());
    EXPECT_FALSE(server.IsConnected());
    EXPECT_EQ(0, server.GetConnectionTime());

    // Listening too early both returns 2 and makes one report. TakeOne clears the capture, which
    // is what lets the later checks expect a count of 0 again.
    EXPECT_EQ(2, server.Listen(4));
    auto notBound = reports.TakeOne();
    EXPECT_EQ(2, notBound.code);
    EXPECT_TRUE(Contains(notBound.text, "Socket must be binded before listen.")) << notBound.text;

    EXPECT_EQ(nullptr, server.Accept(0)) << "accept before bind";
    EXPECT_EQ(0u, reports.Size()) << "accept before bind is silent";

    ASSERT_EQ(0, server.Bind("127.0.0.1", 0));
    EXPECT_TRUE(server.IsConnected()) << "a bound server counts as connected";
    EXPECT_EQ(0u, reports.Size());

    EXPECT_EQ(nullptr, server.Accept(0)) << "accept before listen";
    auto notListening = reports.TakeOne();
    EXPECT_EQ(2, notListening.code);
    EXPECT_TRUE(Contains(notListening.text, "Socket must be listen before accepet.")) << notListening.text;

    EXPECT_EQ(0, server.Listen(4));
    EXPECT_EQ(0, server.Listen(4)) << "a second listen is a no-op";
    EXPECT_EQ(0u, reports.Size());

    // Close drops validity as well as the binding. A second close still returns 0, so callers need
    // not track whether they have closed already.
    ASSERT_EQ(0, server.Close());
    EXPECT_FALSE(server.IsConnected());
    EXPECT_FALSE(server.IsValid());
    EXPECT_EQ(0, server.GetConnectionTime());
    EXPECT_EQ(nullptr, server.Accept(0)) << "accept after close";
    EXPECT_EQ(0u, reports.Size()) << "accept after close is silent";
    EXPECT_EQ(0, server.Close()) << "closing twice";

    EXPECT_EQ(10, server.Bind("127.0.0.1", 0)) << "bind after close needs a reset";
    auto closedBind = reports.TakeOne();
    EXPECT_EQ(10, closedBind.code);
    EXPECT_TRUE(Contains(closedBind.text, "Can not bind socket\nWindows Error ")) << closedBind.text;

    // Reset gives a closed server a usable socket again but restores neither the address nor the
    // listening state, so bind and listen have to be repeated.
    ASSERT_EQ(0, server.Reset());
    EXPECT_TRUE(server.IsValid());
    EXPECT_FALSE(server.IsConnected());
    ASSERT_EQ(0, server.Bind("127.0.0.1", 0));
    ASSERT_EQ(0, server.Listen(4));
    int client = kavtest::ConnectLoopback(PortOf(server.GetName()));
    ASSERT_GE(client, 0);
    // The client could connect before this call because the system completes connections for a
    // listening socket and queues them. That lets one thread play both sides.
    std::unique_ptr<kav::kavOsTcpSocket> accepted(server.Accept(kWaitMs));
    EXPECT_NE(nullptr, accepted) << "a reset server serves again";
    close(client);
}

TEST(kavOsTcpSocketServer, BindsTheAddressFormsOfTheKit)
{
    // A port in use: binding it must fail, so a bind that succeeds with it as
    // the argument proves that the port in the text was taken instead.
    int holder = kavtest::BoundLoopbackSocket(1);
    ASSERT_GE(holder, 0);
    const unsigned short busy = kavtest::LocalPort(holder);

    const struct {
        const char* address;
        unsigned short port;
        int result;
        const char* nameStart; // of GetName after the bind
        const char* report;    // piece of the one report expected, or null
    } cases[] = {
        {"", 0, 0, "0.0.0.0:", nullptr},
        {"127.0.0.1:0", busy, 0, "127.0.0.1:", nullptr},
        {" 127.0.0.1 :0", busy, 0, "127.0.0.1:", nullptr},
        {"0.0.0.0:0", busy, 0, "0.0.0.0:", nullptr},
        {"127.0.0.1:65536", busy, 0, "127.0.0.1:", nullptr}, // port text cut to 16 bits: 0
        {"localhost", 0, 0, "127.0.0.1:", nullptr},
        {"127.0.0.1", busy, 10, nullptr, "Can not bind socket\nWindows Error "},
        {"no such host", 0, 10, nullptr, "gethostbyname failed"},
        {"no such host:0", 0, 10, nullptr, "gethostbyname failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("address \"") + c.address + "\" port " + std::to_string(c.port));
        ReportCapture reports;
        // A new server for each row, because a server that is already bound answers a further Bind
        // with 0 without looking at the address.
        kav::kavOsTcpSocketServer server;
        EXPECT_EQ(c.result, server.Bind(c.address, c.port));
        if (c.result == 0) {
            const std::string name = server.GetName();
            // Position 0 means the name begins with the expected address; a match further on or no
            // match at all fails. The port after it varies from run to run.
            EXPECT_EQ(0u, name.find(c.nameStart)) << name;
            EXPECT_NE(0, PortOf(name));
            EXPECT_NE(busy, PortOf(name));
            EXPECT_TRUE(server.IsConnected());
            EXPECT_EQ(0u, reports.Size());
        } else {
            EXPECT_FALSE(server.IsConnected()) << "a failed bind leaves the server unbound";
            auto r = reports.TakeOne();
            EXPECT_EQ(10, r.code);
            EXPECT_TRUE(Contains(r.text, c.report)) << r.text;
            // Result 2 is the answer of a server that was not bound, so the failed bind left
            // nothing half done. The report this call makes comes after TakeOne and is dropped
            // with the capture.
            EXPECT_EQ(2, server.Listen(1));
        }
    }
    close(holder);
}

TEST(kavOsTcpSocketServer, SecondBindKeepsTheFirstAddress)
{
    ReportCapture reports;
    kav::kavOsTcpSocketServer server;
    ASSERT_EQ(0, server.Bind("127.0.0.1:0", 0));
    const std::string first = server.GetName();
    EXPECT_EQ(0, server.Bind("0.0.0.0", 0));
    // On an unbound server this name gives 10 and a report. Getting 0 and silence here shows that
    // the second call does not even resolve its address.
    EXPECT_EQ(0, server.Bind("no such host", 0));
    EXPECT_EQ(first, server.GetName());
    EXPECT_EQ(0u, reports.Size());
}

TEST_F(kavOsTcpSocketServerListening, AcceptTimesOutSilentlyWithoutClient)
{
    // A time-out is an ordinary outcome, told by a null result alone. Zero is included as the pure
    // poll, which must not be taken for waiting without limit.
    for (uint32_t ms : {0u, 1u, 60u}) {
        EXPECT_EQ(nullptr, server.Accept(ms)) << "time-out " << ms;
        EXPECT_EQ(0u, reports.Size()) << "time-out " << ms;
    }
    EXPECT_TRUE(server.IsConnected()) << "still bound after time-outs";
}

TEST_F(kavOsTcpSocketServerListening, HandsOutEachClientAsItsOwnConnectedSocket)
{
    // Both clients are connected before the first accept, so two connections are waiting at once
    // and the server has to hand them out one by one.
    int clients[2] = {kavtest::ConnectLoopback(port), kavtest::ConnectLoopback(port)};
    ASSERT_GE(clients[0], 0);
    ASSERT_GE(clients[1], 0);

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("client " + std::to_string(i));
        std::unique_ptr<kav::kavOsTcpSocket> accepted(server.Accept(kWaitMs));
        ASSERT_NE(nullptr, accepted);
        EXPECT_EQ(1, accepted->GetType());
        EXPECT_TRUE(accepted->IsConnected());
        EXPECT_TRUE(accepted->IsValid());

        // Which client it is: its peer name is that client's local name.
        sockaddr_in local{};
        socklen_t len = sizeof(local);
        // The test does not assume that connections are accepted in the order the clients
        // connected; it finds the matching client by port number.
        const unsigned short peerPort = PortOf(accepted->GetPeerName());
        int client = -1;
        for (int c : clients) {
            // getsockname writes the actual length back into len, so it is set anew before each
            // call.
            len = sizeof(local);
            ASSERT_EQ(0, getsockname(c, reinterpret_cast<sockaddr*>(&local), &len));
            if (ntohs(local.sin_port) == peerPort)
                client = c;
        }
        ASSERT_GE(client, 0) << accepted->GetPeerName();

        const std::string ping = "ping " + std::to_string(i);
        // MSG_NOSIGNAL turns a send on a broken connection into an error return instead of a
        // SIGPIPE that would end the whole test program.
        ASSERT_EQ(static_cast<ssize_t>(ping.size()), send(client, ping.data(), ping.size(), MSG_NOSIGNAL));
        std::string got(ping.size(), '\0');
        int received = 0;
        EXPECT_EQ(static_cast<int>(ping.size()), accepted->Receive(&got[0], static_cast<int>(got.size()), &received));
        EXPECT_EQ(ping, got);
        // Sends three of the four letters, so the client must read "pon": the length argument
        // decides, not the end of the string.
        EXPECT_EQ(3, accepted->Send("pong", 3));
        char back[3] = {0};
        ASSERT_TRUE(kavtest::WaitFd(client, POLLIN, kWaitMs));
        EXPECT_EQ(3, recv(client, back, sizeof(back), MSG_WAITALL));
        EXPECT_EQ(std::string("pon"), std::string(back, 3));

        // Deleting the accepted socket ends that connection only.
        accepted.reset();
        ASSERT_TRUE(kavtest::WaitFd(client, POLLIN, kWaitMs));
        char byte = 0;
        // A recv result of 0 is the orderly end of the connection. Waiting for POLLIN first bounds
        // the test, as the end of a stream also makes a socket readable.
        EXPECT_EQ(0, recv(client, &byte, 1, 0));
        EXPECT_TRUE(server.IsConnected());
    }
    close(clients[0]);
    close(clients[1]);
    EXPECT_EQ(0u, reports.Size());
}

TEST_F(kavOsTcpSocketServerListening, AcceptWithoutLimitReturnsWhenClientArrives)
{
    auto waiting = std::async(std::launch::async, [this] { return server.Accept(kav::kavOsTcpSocketServer::kAcceptWaitForever); });
    // The pause makes it likely that Accept is already blocked when the client comes. If it is
    // not, the connection waits in the queue and the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int client = kavtest::ConnectLoopback(port);
    ASSERT_GE(client, 0);
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::milliseconds(kWaitMs)));
    std::unique_ptr<kav::kavOsTcpSocket> accepted(waiting.get());
    EXPECT_NE(nullptr, accepted);
    close(client);
}

// Another thread ends an accept that waits without limit by closing the
// server, or by resetting it (which closes first).
TEST(kavOsTcpSocketServer, AcceptWithoutLimitEndsWhenClosedFromAnotherThread)
{
    const struct {
        const char* name;
        bool reset;
    } ways[] = {{"Close", false}, {"Reset", true}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        ReportCapture reports;
        kav::kavOsTcpSocketServer server;
        ASSERT_EQ(0, server.Bind("127.0.0.1", 0));
        ASSERT_EQ(0, server.Listen(4));
        const unsigned short port = PortOf(server.GetName());

        auto waiting = std::async(std::launch::async, [&server] { return server.Accept(-1); });
        // Give the accept time to block; the outcome must be the same if it
        // has not got there yet.
        EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(100)));
        EXPECT_EQ(0, way.reset ? server.Reset() : server.Close());
        ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::milliseconds(kWaitMs)))
            << "a closed server left its accept waiting";
        EXPECT_EQ(nullptr, waiting.get());
        EXPECT_EQ(0u, reports.Size());

        EXPECT_FALSE(server.IsConnected());
        // The two ways differ here: a reset server has a valid socket again, a closed one does
        // not. Neither is bound any more.
        EXPECT_EQ(way.reset, server.IsValid());
        EXPECT_LT(kavtest::ConnectLoopback(port), 0) << "the old port still listens";
    }
}

// A server whose accepted connections cannot be given an object.
class NoObjectServer : public kav::kavOsTcpSocketServer {
protected:
    kav::kavOsTcpSocket* create_accepted_socket(int) override { return nullptr; }
};

TEST(kavOsTcpSocketServer, AcceptClosesConnectionItCannotWrap)
{
    ReportCapture reports;
    NoObjectServer server;
    ASSERT_EQ(0, server.Bind("127.0.0.1", 0));
    ASSERT_EQ(0, server.Listen(4));
    int client = kavtest::ConnectLoopback(PortOf(server.GetName()));
    ASSERT_GE(client, 0);

    // Null alone would look like a time-out; the report with code 6 is what tells the two apart.
    EXPECT_EQ(nullptr, server.Accept(kWaitMs));
    auto r = reports.TakeOne();
    EXPECT_EQ(6, r.code);
    EXPECT_TRUE(Contains(r.text, "Can not create kavOsTcpSocket")) << r.text;

    // The connection was closed, not leaked: the client reads its end.
    ASSERT_TRUE(kavtest::WaitFd(client, POLLIN, kWaitMs)) << "the unwrapped connection was left open";
    char byte = 0;
    EXPECT_EQ(0, recv(client, &byte, 1, 0));
    EXPECT_TRUE(server.IsConnected()) << "the server keeps listening";
    close(client);
}

TEST(kavOsTcpSocketServer, DestructionStopsListening)
{
    ReportCapture reports;
    unsigned short port = 0;
    {
        kav::kavOsTcpSocketServer server;
        ASSERT_EQ(0, server.Bind("127.0.0.1", 0));
        ASSERT_EQ(0, server.Listen(4));
        port = PortOf(server.GetName());
        // Proves that the port was really being served, so the refused connection after the block
        // can be put down to the destructor.
        int client = kavtest::ConnectLoopback(port);
        EXPECT_GE(client, 0);
        if (client >= 0)
            close(client);
    }
    EXPECT_LT(kavtest::ConnectLoopback(port), 0);
    EXPECT_EQ(0u, reports.Size());
}

} // namespace
