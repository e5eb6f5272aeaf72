/*
 * Runs one server-side connection over a real loopback socket pair and checks what its direct
 * frame calls return and how its two workers start, run and end. Connect builds the pair; after
 * that, bytes written to peer reach connection through ReadFrame or a worker, and frames given to
 * SendFrame or QueueFrame are read back at peer. What the command worker passes on lands in
 * RecordingServer. A worker is started only after Connect, and the zombie state shows a test that
 * it has ended.
 */
#include "kav_veltservertcpclient.h"

#include "kav_ostcpsocket.h"
#include "kav_ostcpsocketserver.h"
#include "kav_veltframe.h"
#include "kav_veltservertcp.h"
#include "report_capture.h"
#include "velt_server_checks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using kav::kavVeltFrame;
using kav::kavVeltSeverTcpClient;
using kavtest::ImageOf;
using kavtest::Reported;
using kavtest::WaitFor;

// Bounds the accept and the peer's receives, so a frame that does not come fails the test instead
// of hanging it.
const int kWaitMs = 5000;

kavVeltFrame UIntFrame(uint32_t command, uint32_t value)
{
    kavVeltFrame frame;
    frame.SetCommand(command);
    frame.SetAsUInt(value);
    return frame;
}

// A server that is never started; it only collects what command workers
// pass on.
class RecordingServer : public kav::kavVeltServerTcp {
public:
    // Stop has to run here, while m_lock and m_frames still exist. When the base destructor runs,
    // both are gone and a virtual call no longer reaches this class.
    ~RecordingServer() override { Stop(); }
    void OnClientCommand(uint32_t handle, const kav::kavIVeltFrame* frame) override
    {
        // The call comes from a command worker while the test thread polls Frames.
        std::lock_guard<std::mutex> guard(m_lock);
        // Stored as wire bytes, so the record does not depend on how long the frame lives and can
        // be compared byte for byte.
        m_frames.push_back({handle, ImageOf(*frame)});
    }
    // Returns a copy made under the lock, so the caller can index it while a worker goes on adding
    // frames.
    std::vector<std::pair<uint32_t, Bytes>> Frames()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_frames;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<uint32_t, Bytes>> m_frames;
};

// One accepted loopback connection: the server end goes into a
// kavVeltSeverTcpClient, the peer end stays a plain socket.
class ServerClientTest : public ::testing::Test {
protected:
    void Connect(int timeOut = 2000)
    {
        // Port 0 lets the system pick a free port, so the real number has to be read back from the
        // listener's name.
        ASSERT_EQ(0, listener.Bind("127.0.0.1", 0));
        ASSERT_EQ(0, listener.Listen(4));
        const std::string name = listener.GetName();
        const unsigned short port = static_cast<unsigned short>(std::stoi(name.substr(name.rfind(':') + 1)));
        ASSERT_EQ(0, peer.Open("127.0.0.1", port));
        ASSERT_TRUE(peer.SetReceiveTimeOut(kWaitMs));
        kav::kavOsTcpSocket* accepted = listener.Accept(kWaitMs);
        ASSERT_NE(nullptr, accepted);
        // timeOut is the socket's time-out in milliseconds, and the final 3 is the level that
        // GetLevel returns.
        connection.reset(new kavVeltSeverTcpClient(&server, accepted, timeOut, 3));
        // Set before a worker starts. StopWakesAWorkerBlockedInsideAFrame puts the default back,
        // so that a short poll cannot explain a quick stop.
        connection->SetPollPeriod(20);
    }
    bool PeerSend(const Bytes& bytes)
    {
        return peer.Send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    // Reads exactly n bytes. A short read, a time-out or a close gives an empty result, which
    // cannot equal the image of a frame.
    Bytes PeerRead(int n)
    {
        Bytes b(static_cast<size_t>(n));
        int received = 0;
        if (peer.Receive(reinterpret_cast<char*>(b.data()), n, &received) != n)
            return Bytes();
        return b;
    }

    // Members are destroyed from the bottom up: connection goes first, while the server it points
    // to and the report capture are still alive.
    kavtest::ReportCapture reports;
    RecordingServer server;
    kav::kavOsTcpSocketServer listener;
    kav::kavOsTcpSocket peer;
    std::unique_ptr<kavVeltSeverTcpClient> connection;
};

TEST_F(ServerClientTest, FreshConnectionIsLocalConnectedAndIdle)
{
    Connect();
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_TRUE(connection->IsLocal()) << "a loopback peer runs on this host";
    // The four states are joined by "or", so a single one being set fails the check.
    EXPECT_FALSE(connection->IsAuthenticated() || connection->IsZombie() || connection->IsReady() ||
                 connection->IsCommand());
    EXPECT_EQ(3, connection->GetLevel());
    EXPECT_NE(0u, connection->GetHandle());
    EXPECT_EQ(connection.get(), connection->Self());
    std::string name, peerName;
    connection->GetNames(&name, &peerName);
    // An accepted socket keeps the listener's address and port as its own name; its peer name is
    // the local name of the other end.
    EXPECT_EQ(listener.GetName(), name);
    EXPECT_EQ(peer.GetName(), peerName);
}

TEST_F(ServerClientTest, LoginAnswerGoesOutWholeAndAZombieRefusesToSend)
{
    Connect();
    kavVeltFrame answer;
    answer.SetScope(2);
    answer.SetCommand(1000001);
    const unsigned char payload[5] = {0, 1, 2, 3, 4};
    answer.SetAsData(payload, 5);
    // 9 header bytes and 5 payload bytes make 14. The refusal codes 7 and 2 below are smaller than
    // a header, so they cannot be mistaken for the count of a whole frame.
    EXPECT_EQ(14, connection->SendFrame(&answer));
    EXPECT_EQ(ImageOf(answer), PeerRead(14));
    EXPECT_EQ(7, connection->SendFrame(nullptr));

    connection->SetState(kavVeltSeverTcpClient::StateZombie);
    // Refused before the frame is looked at.
    EXPECT_EQ(2, connection->SendFrame(nullptr));
    EXPECT_EQ(1u, Reported(reports, 2, "kav::kavVeltSeverTcpClient::SendFrame", "Client is Zombie"));
    kavVeltFrame* frame = new kavVeltFrame(answer);
    // QueueFrame takes ownership only when it returns true; after a refusal the caller has to
    // delete the frame.
    EXPECT_FALSE(connection->QueueFrame(frame));
    delete frame;  // still the caller's
}

TEST_F(ServerClientTest, ReadFrameReadsPayloadFramesWholeAndTimesOutMidFrame)
{
    Connect(200);
    kavVeltFrame sent;
    sent.SetCommand(33);
    sent.SetAsString("abcdefg");
    ASSERT_TRUE(PeerSend(ImageOf(sent)));
    kavVeltFrame got;
    int received = -1;
    // The text travels with its zero byte: 7 characters and 1 make a payload of 8, and 9 more for
    // the header make 17.
    EXPECT_EQ(17, connection->ReadFrame(&got, &received));
    EXPECT_EQ(ImageOf(sent), ImageOf(got));
    EXPECT_EQ(1u, Reported(reports, 0, "kav::kavVeltSeverTcpClient::ReadFrame", "Thread continue to receive 8"));

    // The peer stops three bytes into the payload.
    Bytes partial = ImageOf(sent);
    partial.resize(12);
    ASSERT_TRUE(PeerSend(partial));
    EXPECT_EQ(-2, connection->ReadFrame(&got, &received));
    // The count covers the payload alone: 12 bytes were sent, 9 of them header, which leaves 3.
    EXPECT_EQ(3, received);
    EXPECT_EQ(1u, Reported(reports, 0, "kav::kavVeltSeverTcpClient::ReadFrame",
                           "Socket connection too slow requested 8 recv:3"));
}

// What a peer announces costs memory only as its bytes arrive: a header
// announcing 60 MiB followed by silence leaves the buffer at one step.
TEST_F(ServerClientTest, ReadFrameTakesPayloadMemoryAsBytesArrive)
{
    Connect(300);
    const uint32_t announced = 60u * 1024u * 1024u;
    kavVeltFrame header;
    header.SetCommand(5);
    header.SetValueType(kav::kavValue_DataBuffer);
    Bytes image = ImageOf(header);
    image.resize(kavVeltFrame::HeaderSize);
    // Writes the length little-endian into bytes 4 to 7: 62914560 is 0x03C00000, stored as 00 00
    // C0 03.
    for (int i = 0; i < 4; ++i)
        image[4 + i] = static_cast<unsigned char>(announced >> (8 * i));
    // Cleared first because the loop below folds the first eight bytes into it; the old check byte
    // would otherwise stay mixed in.
    image[8] = 0;
    for (int i = 0; i < 8; ++i)
        image[8] ^= image[i];
    image.insert(image.end(), 100, 0x5A);
    ASSERT_TRUE(PeerSend(image));

    kavVeltFrame got;
    int received = 0;
    EXPECT_EQ(-2, connection->ReadFrame(&got, &received));
    EXPECT_EQ(100, received);
    EXPECT_LE(got.GetBufferSize(), kavVeltFrame::HeaderSize + 1024u * 1024u)
        << "the buffer never runs ahead of the bytes by more than one step";
    EXPECT_EQ(1u, Reported(reports, 0, "kav::kavVeltSeverTcpClient::ReadFrame",
                           "Socket connection too slow requested 62914560 recv:100"));
}

TEST_F(ServerClientTest, ReadFrameAssemblesPayloadsLargerThanOneStep)
{
    Connect();
    // The sizes are exactly one step, one byte more, and three steps with a remainder of 17.
    for (uint32_t size : {1024u * 1024u, 1024u * 1024u + 1u, 3u * 1024u * 1024u + 17u}) {
        SCOPED_TRACE(size);
        Bytes data(size);
        // The shifted term changes the pattern every 8192 bytes. Data put one 1 MiB step too far
        // is off by 128 in each byte, where i * 7 alone would repeat and hide the mistake.
        for (uint32_t i = 0; i < size; ++i)
            data[i] = static_cast<unsigned char>(i * 7 + (i >> 13));
        kavVeltFrame sent;
        sent.SetCommand(9);
        sent.SetAsData(data.data(), size);
        // The send needs its own thread: it may block once the socket buffers are full, and
        // ReadFrame on this thread is what empties them.
        std::thread writer([&] { PeerSend(ImageOf(sent)); });
        kavVeltFrame got;
        EXPECT_EQ(static_cast<int>(kavVeltFrame::HeaderSize + size), connection->ReadFrame(&got, nullptr));
        writer.join();
        EXPECT_TRUE(ImageOf(sent) == ImageOf(got));
    }
}

// The login wait covers the whole frame: a peer that drips its bytes, each
// well inside the socket's time-out, is still cut off at the deadline.
TEST_F(ServerClientTest, ReadFrameWithinADeadlineDropsASlowDripPeer)
{
    Connect(5000);
    kavVeltFrame sent;
    sent.SetCommand(1000001);
    sent.SetAsString("user:password");
    const Bytes image = ImageOf(sent);

    // A frame that comes whole within the deadline is read as usual.
    ASSERT_TRUE(PeerSend(image));
    kavVeltFrame got;
    // The third argument limits the whole frame in milliseconds, independently of the time-out
    // given to Connect.
    EXPECT_EQ(static_cast<int>(image.size()), connection->ReadFrame(&got, nullptr, 2000));
    EXPECT_EQ(image, ImageOf(got));

    // Each byte comes well inside the socket's 5 s time-out, the whole frame
    // would take over a second: the 250 ms deadline ends it.
    std::atomic<bool> done{false};
    std::thread dripper([&] {
        // The image has 23 bytes, 9 of header and 14 of text, so at 60 ms each the drip would last
        // about 1.4 s.
        for (size_t i = 0; i < image.size() && !done; ++i) {
            if (!PeerSend(Bytes(1, image[i])))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
    });
    int received = 0;
    EXPECT_EQ(-2, connection->ReadFrame(&got, &received, 250));
    done = true;
    dripper.join();
    // About five bytes are out after 250 ms, fewer than a header, so here the count is of header
    // bytes.
    EXPECT_GT(received, 0) << "the drip had begun";
}

TEST_F(ServerClientTest, ReadFrameRefusesLengthsBeyondTheCapBeforeAllocating)
{
    Connect();
    connection->SetMaxPayloadSize(16);
    kavVeltFrame sent;
    sent.SetCommand(1);
    Bytes data(17, 7);
    sent.SetAsData(data.data(), 17);
    ASSERT_TRUE(PeerSend(ImageOf(sent)));
    kavVeltFrame got;
    EXPECT_EQ(kavVeltSeverTcpClient::ReadInvalidData, connection->ReadFrame(&got, nullptr));
    // 9 is the header alone: the length 17 is compared with the cap of 16 before the buffer grows.
    EXPECT_EQ(9u, got.GetBufferSize()) << "nothing was grown for the refused payload";

    // A cap beyond what one socket transfer can move is clamped.
    connection->SetMaxPayloadSize(0xFFFFFFFFu);
    // Header and payload together then still fit a signed 32-bit count: 2147483638 + 9 is
    // 2147483647.
    EXPECT_EQ(0x7FFFFFFFu - 9u, connection->GetMaxPayloadSize());
}

TEST_F(ServerClientTest, MonitorWorkerSendsInQueueOrderAndEndsWhenThePeerTalks)
{
    Connect();
    ASSERT_EQ(0, connection->start_monitor());
    ASSERT_TRUE(WaitFor([&] { return connection->IsReady(); }));
    // A frame accepted by the queue belongs to the connection, so the test does not delete it.
    for (uint32_t i = 0; i < 50; ++i)
        ASSERT_TRUE(connection->QueueFrame(new kavVeltFrame(UIntFrame(10, i))));
    for (uint32_t i = 0; i < 50; ++i)
        ASSERT_EQ(ImageOf(UIntFrame(10, i)), PeerRead(9)) << "frame " << i;

    // This worker only sends. A single byte from the peer, not even a frame, is enough to end it.
    ASSERT_TRUE(PeerSend(Bytes{0x42}));
    ASSERT_TRUE(WaitFor([&] { return connection->IsZombie(); }));
    EXPECT_FALSE(connection->IsReady());
    EXPECT_FALSE(connection->IsConnected());
    EXPECT_EQ(1u, Reported(reports, 0, "kav::kavVeltSeverTcpClient::thread_monitor",
                           "Exit Thread monitor socket, it ready to receive data ?"));
    kavVeltFrame* late = new kavVeltFrame(UIntFrame(10, 99));
    EXPECT_FALSE(connection->QueueFrame(late)) << "a dead connection takes no frames";
    delete late;
    EXPECT_EQ(0, connection->stop());
    EXPECT_EQ(0, connection->stop()) << "a second stop finds nothing left";
}

TEST_F(ServerClientTest, CommandWorkerPassesFramesToTheServerUnderItsHandle)
{
    Connect();
    // The states are bit flags and are set here by hand, since no login runs in this test.
    connection->SetState(kavVeltSeverTcpClient::StateAuthenticated | kavVeltSeverTcpClient::StateCommand);
    ASSERT_EQ(0, connection->start_command());
    ASSERT_TRUE(PeerSend(ImageOf(UIntFrame(20, 1))));
    ASSERT_TRUE(PeerSend(ImageOf(UIntFrame(21, 2))));
    ASSERT_TRUE(WaitFor([&] { return server.Frames().size() == 2; }));
    EXPECT_EQ(connection->GetHandle(), server.Frames()[0].first);
    EXPECT_EQ(ImageOf(UIntFrame(21, 2)), server.Frames()[1].second);

    peer.Close();
    ASSERT_TRUE(WaitFor([&] { return connection->IsZombie(); }));
    EXPECT_EQ(1u, Reported(reports, 0, "kav::kavVeltSeverTcpClient::thread_command",
                           "Exit Thread command socket close externally"));
}

TEST_F(ServerClientTest, CommandWorkerStuckMidFrameReportsNineAndTheCountRead)
{
    Connect(150);
    ASSERT_EQ(0, connection->start_command());
    kavVeltFrame sent;
    sent.SetCommand(5);
    sent.SetAsString("0123456789");
    Bytes partial = ImageOf(sent);
    partial.resize(9 + 4);
    ASSERT_TRUE(PeerSend(partial));
    ASSERT_TRUE(WaitFor([&] { return connection->IsZombie(); }));
    // The payload is 11 bytes, of which 4 came. The worker's report names 9 next to that count,
    // unlike ReadFrame's own report, which names the payload length.
    EXPECT_EQ(1u, Reported(reports, 0, "kav::kavVeltSeverTcpClient::thread_command",
                           "Exit Thread command socket connection too slow requested 9 recv:4"));
    EXPECT_TRUE(server.Frames().empty());
}

TEST_F(ServerClientTest, StopWakesAWorkerBlockedInsideAFrame)
{
    Connect(30000);
    connection->SetPollPeriod(kavVeltSeverTcpClient::kDefaultPollPeriod);
    ASSERT_EQ(0, connection->start_command());
    kavVeltFrame sent;
    sent.SetCommand(5);
    sent.SetAsString("0123456789");
    Bytes partial = ImageOf(sent);
    partial.resize(10);
    ASSERT_TRUE(PeerSend(partial));
    ASSERT_TRUE(WaitFor([&] {
        // This report comes once the header is read, so the worker is at the payload: 11 bytes
        // announced, 1 of them sent.
        return Reported(reports, 0, "kav::kavVeltSeverTcpClient::ReadFrame", "Thread continue to receive 11") == 1;
    }));
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(0, connection->stop());
    // Generous: only shows that the 30 s receive was not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    EXPECT_TRUE(connection->IsZombie());
    EXPECT_FALSE(connection->IsConnected());
    int received = 0;
    kavVeltFrame got;
    // After the stop a read gives -3 and a send gives 2, the same codes as for a connection that
    // never had a socket.
    EXPECT_EQ(-3, connection->ReadFrame(&got, &received)) << "no socket left";
    EXPECT_EQ(2, connection->SendFrame(&got));
    char byte = 0;
    EXPECT_EQ(-3, peer.Receive(&byte, 1, &received)) << "the peer sees the close";
}

TEST(ServerClientNoSocket, ConnectionWithoutSocketRefusesEverything)
{
    kavtest::ReportCapture reports;
    kavVeltSeverTcpClient connection(nullptr, nullptr, 1000, 0);
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_FALSE(connection.IsLocal());
    kavVeltFrame frame;
    int received = 0;
    EXPECT_EQ(-3, connection.ReadFrame(&frame, &received));
    EXPECT_EQ(2, connection.SendFrame(&frame));
    EXPECT_EQ(1u, reports.Count(2, "kav::kavVeltSeverTcpClient::SendFrame", "m_pSocket == 0"));
    kavVeltFrame* queued = new kavVeltFrame;
    EXPECT_FALSE(connection.QueueFrame(queued));
    delete queued;
    // GetNames leaves the string untouched when there is no socket, and accepts null for a name
    // that is not wanted.
    std::string name = "kept";
    connection.GetNames(&name, nullptr);
    EXPECT_EQ("kept", name);
    EXPECT_EQ(0, connection.stop());
}

} // namespace
