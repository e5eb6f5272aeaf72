// UDP data protocol: frame checks, sending, and an endpoint receiving real
// datagrams inside the test's own network namespace.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kav_protocoldata.h"
#include "kav_protocoldata_p.h"
#include "kav_value.h"
#include "private_network.h"
#include "report_capture.h"

namespace {

using kav::kavProtocolDataUdp;
using kavtest::ReportCapture;

// Bound of every wait for a datagram or a frame.
const auto kWait = std::chrono::seconds(10);
const char* const kInvalid = "Invalid Frame Scope, possible attack";
const char* const kThreadServer = "kav::kavProtocolDataUdp::thread_server";

// Fixed ports: the tests run in a network namespace of their own.
const unsigned short kEndpointPort = 17001;
const unsigned short kPeerPort = 17002;

std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// A datagram socket outside the kit, bound to 127.0.0.1:port.
class RawPeer {
public:
    explicit RawPeer(unsigned short port) : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a = Loopback(port);
        m_bound = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        timeval tv{std::chrono::duration_cast<std::chrono::seconds>(kWait).count(), 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~RawPeer() { close(m_fd); }
    bool Bound() const { return m_bound; }

    bool SendTo(unsigned short port, const std::string& bytes)
    {
        sockaddr_in a = Loopback(port);
        return sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) ==
               static_cast<ssize_t>(bytes.size());
    }
    // The next datagram, or "<nothing>" after the bounded wait.
    std::string Next()
    {
        char buffer[2048];
        const ssize_t r = recv(m_fd, buffer, sizeof buffer, 0);
        return r < 0 ? std::string("<nothing>") : std::string(buffer, static_cast<size_t>(r));
    }

private:
    static sockaddr_in Loopback(unsigned short port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    int m_fd;
    bool m_bound = false;
};

struct Frame {
    int scope;
    unsigned int address;
    int type;
    std::string data;

    bool operator==(const Frame& o) const
    {
        return scope == o.scope && address == o.address && type == o.type && data == o.data;
    }
};

std::ostream& operator<<(std::ostream& os, const Frame& f)
{
    os << "{scope " << f.scope << ", address " << f.address << ", type " << f.type << ", " << f.data.size()
       << " bytes}";
    return os;
}

// Records every frame the server thread hands over; optionally also prints
// it the default way, or answers reads with a response of four bytes.
class RecordingEndpoint : public kavProtocolDataUdp {
public:
    bool print = false;
    bool answerReads = false;
    // Runs while the endpoint's own members are destroyed, after its
    // destructor's body; frames handled from then on are counted in
    // *handledWhileDestroyed.
    std::function<void(RecordingEndpoint&)> whileDestroyed;
    std::atomic<int>* handledWhileDestroyed = nullptr;

    // The server thread must not outlive this part of the endpoint.
    ~RecordingEndpoint() override { Stop(); }

    void OnFrame(const int& scope, const unsigned int& address, const int& type, const unsigned char* data,
                 const unsigned char& dataLength) override
    {
        if (m_destroying.load() && handledWhileDestroyed != nullptr)
            ++*handledWhileDestroyed;
        if (print)
            kavProtocolDataUdp::OnFrame(scope, address, type, data, dataLength);
        if (answerReads && scope == 0) {
            const unsigned char response[] = {2,
                                              static_cast<unsigned char>(address),
                                              static_cast<unsigned char>(address >> 8),
                                              static_cast<unsigned char>(address >> 16),
                                              static_cast<unsigned char>(address >> 24),
                                              6,
                                              0x2A,
                                              0,
                                              0,
                                              0};
            SendRaw(response, sizeof response);
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_frames.push_back({scope, address, type,
                            data != nullptr ? std::string(reinterpret_cast<const char*>(data), dataLength) : ""});
        m_changed.notify_all();
    }

    // Waits (bounded) until at least n frames came; all frames seen so far.
    std::vector<Frame> WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, kWait, [&] { return m_frames.size() >= n; });
        return m_frames;
    }

private:
    // Destroyed first of the members.
    struct DestructionWitness {
        RecordingEndpoint& endpoint;
        ~DestructionWitness()
        {
            endpoint.m_destroying = true;
            if (endpoint.whileDestroyed)
                endpoint.whileDestroyed(endpoint);
        }
    };

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Frame> m_frames;
    std::atomic<bool> m_destroying{false};
    DestructionWitness m_witness{*this};
};

// Waits (bounded) until the condition holds; whether it does.
bool WaitUntil(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// ---- frame checks --------------------------------------------------------------

TEST(ProtocolDataFrame, EveryScopeAndSizeIsCheckedAndSplit)
{
    unsigned char frame[256];
    for (int i = 0; i < 256; ++i)
        frame[i] = static_cast<unsigned char>(i * 13 + 7);
    frame[1] = 0x78;
    frame[2] = 0x56;
    frame[3] = 0x34;
    frame[4] = 0x12;
    frame[5] = 0x06;
    for (int scope = 0; scope < 256; ++scope) {
        frame[0] = static_cast<unsigned char>(scope);
        for (int size = 0; size <= 256; ++size) {
            const unsigned char sizeByte = static_cast<unsigned char>(size);
            int expected = -1;
            if (sizeByte >= 5 && scope == 0)
                expected = 0;
            else if (sizeByte >= 6 && (scope == 1 || scope == 2))
                expected = scope;

            unsigned int address = 1;
            int type = -5;
            const unsigned char* data = frame;
            unsigned char dataLength = 99;
            const int got = kavProtocolDataUdp::ParseFrame(frame, sizeByte, &address, &type, &data, &dataLength);
            ASSERT_EQ(expected, got) << "scope " << scope << ", size " << size;
            if (got < 0)
                continue;
            ASSERT_EQ(0x12345678u, address) << "scope " << scope << ", size " << size;
            if (got == 0) {
                ASSERT_EQ(0, type);
                ASSERT_EQ(nullptr, data);
                ASSERT_EQ(0, dataLength);
            } else {
                ASSERT_EQ(6, type);
                ASSERT_EQ(frame + 6, data);
                ASSERT_EQ(size - 6, dataLength) << "scope " << scope << ", size " << size;
            }
        }
    }
}

TEST(ProtocolDataFrame, ReadDatagramIsScopeZeroAndTheAddressLittleEndian)
{
    const struct {
        unsigned int address;
        std::string bytes;
    } cases[] = {
        {258, Bytes({0, 0x02, 0x01, 0, 0})},
        {0x1234, Bytes({0, 0x34, 0x12, 0, 0})},
        {0xFFFFFFFFu, Bytes({0, 0xFF, 0xFF, 0xFF, 0xFF})},
        {0, Bytes({0, 0, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        unsigned char out[5];
        EXPECT_EQ(5, kavProtocolDataUdp::BuildRead(c.address, out));
        EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char*>(out), 5)) << c.address;
    }
}

TEST(ProtocolDataFrame, DefaultPrintoutShowsEachScope)
{
    const unsigned char value[] = {0x2A, 0x00, 0xff, 0x10};
    kavProtocolDataUdp endpoint;
    testing::internal::CaptureStdout();
    endpoint.OnFrame(0, 4660, 0, nullptr, 0);
    endpoint.OnFrame(1, 1, 6, value, 4);
    endpoint.OnFrame(2, 0xFFFFFFFFu, 200, value, 0);
    endpoint.OnFrame(3, 1, 6, value, 4);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ("[KAV][Read][4660u]\n"
              "[KAV][Write][1u][" + kav::kavValueTypeName(6) + "][0x2A 0x00 0xFF 0x10 ]\n"
              "[KAV][Response][-1u][" + kav::kavValueTypeName(200) + "][]\n",
              printed);
}

// ---- over the network -----------------------------------------------------------

class ProtocolDataNet : public ::testing::Test {
protected:
    void SetUp() override { KAV_ENTER_PRIVATE_NETWORK(); }

    ReportCapture reports;
};

// A raw peer on kPeerPort and a recording endpoint that sends to it; both are
// made once the test is inside its own network.
class ProtocolDataPeer : public ProtocolDataNet {
protected:
    void SetUp() override
    {
        ProtocolDataNet::SetUp();
        if (IsSkipped())
            return;
        peerSocket = std::make_unique<RawPeer>(kPeerPort);
        ASSERT_TRUE(peerSocket->Bound());
    }
    void StartEndpoint(const std::string& serverAddress)
    {
        ASSERT_EQ(0, endpoint.Start(serverAddress, kEndpointPort, "127.0.0.1", kPeerPort)) << reports.All();
    }

    std::unique_ptr<RawPeer> peerSocket;
    RecordingEndpoint endpoint;
};

TEST_F(ProtocolDataPeer, DatagramsReachOnFrameAndMalformedOnesAreReported)
{
    RawPeer& peer = *peerSocket;
    StartEndpoint("");

    const struct {
        const char* name;
        std::string bytes;
        bool valid;
        Frame frame;
    } cases[] = {
        {"read", Bytes({0, 0x34, 0x12, 0, 0}), true, {0, 4660, 0, ""}},
        {"longer read", Bytes({0, 1, 0, 0, 0, 9, 9}), true, {0, 1, 0, ""}},
        {"write", Bytes({1, 1, 0, 0, 0, 6, 0x2A, 0, 0, 0}), true, {1, 1, 6, Bytes({0x2A, 0, 0, 0})}},
        {"response with no value bytes", Bytes({2, 0xFF, 0xFF, 0xFF, 0xFF, 99}), true, {2, 0xFFFFFFFFu, 99, ""}},
        {"longest valid", Bytes({1, 5, 0, 0, 0, 13}) + std::string(249, 'v'), true, {1, 5, 13, std::string(249, 'v')}},
        {"empty", "", false, {}},
        {"four bytes", Bytes({0, 1, 2, 3}), false, {}},
        {"scope 3", Bytes({3, 1, 0, 0, 0, 6}), false, {}},
        {"scope 255", Bytes({255, 1, 0, 0, 0, 6}), false, {}},
        {"write without type", Bytes({1, 1, 0, 0, 0}), false, {}},
        {"response without type", Bytes({2, 1, 0, 0, 0}), false, {}},
        {"256 bytes: size byte 0", Bytes({1, 5, 0, 0, 0, 13}) + std::string(250, 'v'), false, {}},
    };
    const Frame marker{0, 0xABCDEF, 0, ""};
    const std::string markerBytes = Bytes({0, 0xEF, 0xCD, 0xAB, 0});
    size_t expectedFrames = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture::Clear();
        // The marker behind each datagram shows that the thread has dealt with it.
        ASSERT_TRUE(peer.SendTo(kEndpointPort, c.bytes));
        ASSERT_TRUE(peer.SendTo(kEndpointPort, markerBytes));
        expectedFrames += c.valid ? 2 : 1;
        const std::vector<Frame> frames = endpoint.WaitFor(expectedFrames);
        ASSERT_EQ(expectedFrames, frames.size());
        EXPECT_EQ(marker, frames.back());
        if (c.valid) {
            EXPECT_EQ(c.frame, frames[frames.size() - 2]);
            EXPECT_EQ(0u, reports.Count()) << reports.All();
        } else {
            EXPECT_EQ(1u, reports.Count(2, kThreadServer, kInvalid)) << reports.All();
            EXPECT_EQ(1u, reports.Count()) << reports.All();
        }
    }

    // Too long for the receive buffer: the socket reports it and it is dropped.
    ReportCapture::Clear();
    ASSERT_TRUE(peer.SendTo(kEndpointPort, std::string(300, '\1')));
    ASSERT_TRUE(peer.SendTo(kEndpointPort, markerBytes));
    const std::vector<Frame> frames = endpoint.WaitFor(expectedFrames + 1);
    ASSERT_EQ(expectedFrames + 1, frames.size());
    EXPECT_EQ(marker, frames.back());
    EXPECT_EQ(0u, reports.Count(2, kThreadServer, kInvalid)) << reports.All();
    EXPECT_TRUE(reports.Saw("kav::kavOsUdpSocketServer::Receive")) << reports.All();
    EXPECT_EQ(0, endpoint.Stop());
}

TEST_F(ProtocolDataPeer, DefaultEndpointPrintsWhatArrives)
{
    RawPeer& peer = *peerSocket;
    endpoint.print = true;
    StartEndpoint("127.0.0.1");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(peer.SendTo(kEndpointPort, Bytes({0, 0x34, 0x12, 0, 0})));
    ASSERT_TRUE(peer.SendTo(kEndpointPort, Bytes({1, 1, 0, 0, 0, 6, 0x2A, 0, 0, 0})));
    const size_t got = endpoint.WaitFor(2).size();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(2u, got);
    EXPECT_EQ("[KAV][Read][4660u]\n[KAV][Write][1u][" + kav::kavValueTypeName(6) + "][0x2A 0x00 0x00 0x00 ]\n",
              printed);
}

TEST_F(ProtocolDataPeer, SendsReachTheClientDestination)
{
    RawPeer& peer = *peerSocket;
    StartEndpoint("");

    EXPECT_EQ(0, endpoint.SendRead(258));
    EXPECT_EQ(Bytes({0, 0x02, 0x01, 0, 0}), peer.Next());

    const std::string full(256, 'f');
    EXPECT_EQ(0, endpoint.SendRaw(full.data(), 256));
    EXPECT_EQ(full, peer.Next());
    EXPECT_EQ(0, endpoint.SendRaw("", 0));
    EXPECT_EQ("", peer.Next());
    EXPECT_EQ(0u, reports.Count()) << reports.All();

    // Too long: refused and reported, nothing (not even an empty datagram)
    // goes out; the next datagram the peer sees is the one sent after it.
    const std::string tooLong(300, 'x');
    for (unsigned short length : {257, 300}) {
        SCOPED_TRACE(length);
        ReportCapture::Clear();
        EXPECT_EQ(2, endpoint.SendRaw(tooLong.data(), length));
        EXPECT_EQ(1u, reports.Count(2, "kav::kavProtocolDataUdp::SendRaw", "Data frame longer than 256 bytes"))
            << reports.All();
        EXPECT_EQ(0, endpoint.SendRead(7));
        EXPECT_EQ(Bytes({0, 7, 0, 0, 0}), peer.Next());
    }

    // Stopped: the destination is cleared and a send is a reported failure.
    ASSERT_EQ(0, endpoint.Stop());
    ReportCapture::Clear();
    EXPECT_EQ(2, endpoint.SendRead(1));
    EXPECT_EQ(1u, reports.Count(2, "kav::kavProtocolDataUdp::SendRead", "Can not send all data frame"))
        << reports.All();
    EXPECT_EQ(2, endpoint.SendRaw("ab", 2));
    EXPECT_EQ(1u, reports.Count(2, "kav::kavProtocolDataUdp::SendRaw", "Can not send all data frame"))
        << reports.All();
}

// Two endpoints facing each other: reads are answered from OnFrame on the
// server thread, and a restart moves both to new ports.
TEST_F(ProtocolDataNet, EndpointsAnswerEachOtherAndRestartOnNewPorts)
{
    RecordingEndpoint asker;
    RecordingEndpoint answerer;
    answerer.answerReads = true;
    ASSERT_EQ(0, answerer.Start("", kPeerPort, "127.0.0.1", kEndpointPort)) << reports.All();
    ASSERT_EQ(0, asker.Start("", kEndpointPort, "127.0.0.1", kPeerPort)) << reports.All();
    EXPECT_EQ(0, asker.SendRead(0x01020304));
    std::vector<Frame> frames = asker.WaitFor(1);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ((Frame{2, 0x01020304, 6, Bytes({0x2A, 0, 0, 0})}), frames[0]);

    ASSERT_EQ(0, answerer.Start("", kPeerPort + 10, "127.0.0.1", kEndpointPort + 10)) << reports.All();
    ASSERT_EQ(0, asker.Start("", kEndpointPort + 10, "127.0.0.1", kPeerPort + 10)) << reports.All();
    EXPECT_EQ(0, asker.SendRead(5));
    frames = asker.WaitFor(2);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(5u, frames[1].address);
    EXPECT_EQ(0u, reports.Count()) << reports.All();

    // The old port is free again: the restart released it.
    RawPeer old(kEndpointPort);
    EXPECT_TRUE(old.Bound());
}

// A derived endpoint goes while datagrams arrive: no datagram may be handed
// to it, or to the base's OnFrame, once its destruction has begun.
TEST_F(ProtocolDataNet, NoDatagramIsHandledWhileADerivedEndpointIsDestroyed)
{
    RawPeer peer(kPeerPort);
    ASSERT_TRUE(peer.Bound());
    std::atomic<int> handled{0};
    bool servedWhileDestroyed = false;
    auto endpoint = std::make_unique<RecordingEndpoint>();
    endpoint->handledWhileDestroyed = &handled;
    endpoint->whileDestroyed = [&](RecordingEndpoint& self) {
        servedWhileDestroyed = kav::kavProtocolDataUdpTestAccess::Serving(self);
        if (!servedWhileDestroyed)
            return;
        // A server thread still running is shown at work: a read, then an
        // invalid datagram whose report tells that the read was handled.
        peer.SendTo(kEndpointPort, Bytes({0, 0x34, 0x12, 0, 0}));
        peer.SendTo(kEndpointPort, Bytes({9, 0, 0, 0, 0}));
        WaitUntil([&] { return reports.Count(2, kThreadServer, kInvalid) > 0; });
    };
    ASSERT_EQ(0, endpoint->Start("", kEndpointPort, "127.0.0.1", kPeerPort)) << reports.All();
    ASSERT_TRUE(peer.SendTo(kEndpointPort, Bytes({0, 1, 0, 0, 0})));
    ASSERT_EQ(1u, endpoint->WaitFor(1).size());

    endpoint.reset();
    EXPECT_FALSE(servedWhileDestroyed) << "the server thread outlived the derived endpoint";
    EXPECT_EQ(0, handled.load()) << "a datagram was handled while the endpoint was destroyed";
}

// The base cannot stop a derived endpoint that forgets to stop itself in
// time, but it says so (before it stops the thread itself, which it still
// does). A bare endpoint has no derived part to lose, and its own destructor
// stopping it is its normal end.
TEST_F(ProtocolDataNet, ADerivedEndpointLeftRunningIsReportedWhenDestroyed)
{
    // Overrides OnFrame like any real endpoint, but has no destructor that
    // stops it. No datagram is sent to it, so its thread never calls into
    // the part that is gone.
    struct Forgetful : kavProtocolDataUdp {
        void OnFrame(const int&, const unsigned int&, const int&, const unsigned char*,
                     const unsigned char&) override
        {
        }
    };
    const char* const kDestructor = "kav::kavProtocolDataUdp::~kavProtocolDataUdp";
    const char* const kLeftRunning =
        "Destroyed while the server thread runs: a derived endpoint must stop itself in its own destructor";
    const struct {
        const char* what;
        std::function<std::unique_ptr<kavProtocolDataUdp>()> make;
        bool start;
        bool stopFirst;
        size_t reported;
    } cases[] = {
        {"derived, left running", [] { return std::make_unique<Forgetful>(); }, true, false, 1},
        {"derived, stops itself", [] { return std::make_unique<RecordingEndpoint>(); }, true, false, 0},
        {"derived, stopped by its owner", [] { return std::make_unique<Forgetful>(); }, true, true, 0},
        {"derived, never started", [] { return std::make_unique<Forgetful>(); }, false, false, 0},
        {"bare endpoint, left running", [] { return std::make_unique<kavProtocolDataUdp>(); }, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<kavProtocolDataUdp> endpoint = c.make();
        if (c.start) {
            ASSERT_EQ(0, endpoint->Start("", kEndpointPort, "127.0.0.1", kPeerPort)) << reports.All();
        }
        if (c.stopFirst) {
            ASSERT_EQ(0, endpoint->Stop()) << reports.All();
        }
        ReportCapture::Clear();
        // Whether the thread was still serving when the report came.
        std::atomic<bool> servingWhenReported{false};
        const kavProtocolDataUdp* raw = endpoint.get();
        reports.OnEachReport([&](const kavtest::CapturedReport&) {
            servingWhenReported = kav::kavProtocolDataUdpTestAccess::Serving(*raw);
        });
        endpoint.reset();
        reports.OnEachReport(nullptr);
        EXPECT_EQ(c.reported, reports.Count(2, kDestructor, kLeftRunning)) << reports.All();
        EXPECT_EQ(c.reported, reports.Count()) << reports.All();
        if (c.reported != 0) {
            EXPECT_TRUE(servingWhenReported.load()) << "reported after the thread was stopped";
        }
        // The destructor still stopped the endpoint: its port is free again.
        RawPeer after(kEndpointPort);
        EXPECT_TRUE(after.Bound());
    }
}

// SendRaw and SendRead may run on any thread while the owner restarts and
// stops the endpoint, which sets and clears the destination they send to.
TEST_F(ProtocolDataPeer, SendsFromAnotherThreadWhileTheOwnerRestarts)
{
    StartEndpoint("");
    std::atomic<bool> done{false};
    std::promise<void> sending;
    auto sender = std::async(std::launch::async, [&] {
        sending.set_value();
        for (unsigned int n = 0; !done.load(); ++n) {
            endpoint.SendRead(n);
            const unsigned char write[] = {1, 1, 0, 0, 0, 6, 0x2A};
            endpoint.SendRaw(write, sizeof write);
            // Paces the sends: each one sent while stopped is reported.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    struct Finish {
        std::atomic<bool>& done;
        ~Finish() { done = true; }
    } finish{done};
    sending.get_future().wait();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(0, endpoint.Stop()) << reports.All();
        StartEndpoint("");
    }
    done = true;
    ASSERT_EQ(std::future_status::ready, sender.wait_for(kWait));
}

TEST_F(ProtocolDataNet, StartFailuresNameTheFailingStep)
{
    RawPeer holder(kEndpointPort);
    ASSERT_TRUE(holder.Bound());
    kavProtocolDataUdp endpoint;
    EXPECT_EQ(2, endpoint.Start("", kEndpointPort, "127.0.0.1", kPeerPort));
    EXPECT_EQ(1u, reports.Count(2, "kav::kavProtocolDataUdp::_start", "Can not bind server socket")) << reports.All();
    EXPECT_EQ(1u, reports.Count(2, "kav::kavProtocolDataUdp::Start", "Can not start service")) << reports.All();

    ReportCapture::Clear();
    EXPECT_EQ(2, endpoint.Start("", kPeerPort, "", 0));
    EXPECT_EQ(1u, reports.Count(2, "kav::kavProtocolDataUdp::_start", "Can not set client socket")) << reports.All();
    EXPECT_EQ(0, endpoint.Stop());
}

// A server thread that ends before Start looks at it must not keep Start
// waiting for it to run.
TEST_F(ProtocolDataNet, StartReturnsWhenTheWorkerEndsAtOnce)
{
    struct Restore {
        ~Restore() { kav::kavProtocolDataUdpTestAccess::ServerProcedure() = nullptr; }
    } restore;
    kav::kavProtocolDataUdpTestAccess::ServerProcedure() = [](kav::kavIOsThread*, void*) {};
    // Start runs on a thread of its own so that a hanging Start fails the
    // test instead of hanging it; the endpoint is then left behind on purpose.
    auto* endpoint = new kavProtocolDataUdp;
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> started = result->get_future();
    std::thread([endpoint, result] { result->set_value(endpoint->Start("", kEndpointPort, "127.0.0.1", kPeerPort)); })
        .detach();
    ASSERT_EQ(std::future_status::ready, started.wait_for(kWait)) << "Start still waits for a thread that has ended";
    EXPECT_EQ(0, started.get());
    EXPECT_EQ(0, endpoint->Stop());
    delete endpoint;
}

} // namespace
