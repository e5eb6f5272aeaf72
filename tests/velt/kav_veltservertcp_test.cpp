/*
 * Drives a kavVeltServerTcp over real loopback sockets and checks the bytes it answers, where it
 * routes frames, and how it counts, deletes and stops connections. RawClient is the network side
 * and sends exact bytes; TestServer is the owner side and records, under one lock, what its hooks
 * receive. The fixture joins the two: StartServer runs first and stores the port, Admit and
 * AdmitPair then log clients in, and the tests compare answers, hook records and captured reports.
 * Effects that appear on another thread are awaited with WaitFor when nothing else orders them.
 */
#include "kav_veltservertcp.h"

#include "kav_error.h"
#include "kav_ostcpsocket.h"
#include "kav_osthread.h"
#include "kav_veltframe.h"
#include "kav_velttcpclient.h"
#include "hook_gate.h"
#include "report_capture.h"
#include "velt/kav_velttcpclient_p.h"
#include "velt_raw_peer.h"
#include "velt_server_checks.h"
#include "velt/kav_veltservertcp_p.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using kav::kavVeltFrame;
using kav::kavVeltServerTcp;
using kavtest::ImageOf;
using kavtest::Reported;
using kavtest::WaitFor;

// Milliseconds. An upper bound for socket time-outs, condition waits and gates, so a broken server
// makes a test fail instead of hang; a passing test normally returns from these waits much
// earlier.
const int kWaitMs = 5000;

// A header with a correct check byte for any command, type and value word.
Bytes Header(unsigned scope, unsigned type, uint32_t command, uint32_t value)
{
    // The header is binary and may hold zero bytes, so it is copied by iterators over its full
    // length and not as a C string.
    const std::string h = kavtest::VeltHeader(scope, type, command, value);
    return Bytes(h.begin(), h.end());
}

// Builds the login payload as user, a bar and password, with each byte XORed with 0xA5, the bar
// included: 'u' (0x75) becomes 0xD0 and '|' (0x7C) becomes 0xD9. For "user" and "secret" that is
// 11 payload bytes behind the 9 header bytes, 20 in all.
kavVeltFrame LoginFrame(uint32_t command, const std::string& user, const std::string& password)
{
    std::string text = user + "|" + password;
    for (char& c : text)
        c = static_cast<char>(c ^ 0xA5);
    kavVeltFrame frame;
    frame.SetScope(1);
    frame.SetCommand(command);
    // The length is passed explicitly and no zero byte is added, because the XORed text is plain
    // data and could itself contain a zero.
    frame.SetAsData(text.data(), static_cast<unsigned>(text.size()));
    return frame;
}

// The value travels inside the header, so such a frame is exactly 9 bytes long and RawClient::Read
// returns 9 for it.
kavVeltFrame UIntFrame(uint32_t command, uint32_t value)
{
    kavVeltFrame frame;
    frame.SetScope(1);
    frame.SetCommand(command);
    frame.SetAsUInt(value);
    return frame;
}

kavVeltFrame RelationFrame(uint32_t monitorHandle)
{
    kavVeltFrame frame;
    frame.SetScope(1);
    frame.SetCommand(kavVeltServerTcp::CommandRelation);
    // The handle must be sent as an unsigned long value. The same command carrying a UInt is
    // dropped by the server without relating anything, which the routing tests below rely on.
    frame.SetAsULong(monitorHandle);
    return frame;
}

// A raw client socket on 127.0.0.1 that sends exact bytes and reads frames
// with bounded waits.
class RawClient {
public:
    bool Connect(uint16_t port)
    {
        // Both time-outs are set right after the connect, so that a server that stops answering or
        // reading cannot block a test for good.
        return m_socket.Open("127.0.0.1", port) == 0 && m_socket.SetReceiveTimeOut(kWaitMs) &&
               m_socket.SetSendTimeOut(kWaitMs);
    }
    // True only when the socket took the whole buffer; a partial send counts as a failure.
    bool Send(const Bytes& bytes)
    {
        return m_socket.Send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    bool Send(const kavVeltFrame& frame) { return Send(ImageOf(frame)); }
    // 9 or 9 + payload, or the socket's negative result.
    int Read(kavVeltFrame* frame)
    {
        // The buffer is cut back to header size first, because the same frame object is reused for
        // several reads and may still be sized for an earlier payload.
        frame->adjust_buffer(kavVeltFrame::HeaderSize);
        int received = 0;
        int r = m_socket.Receive(reinterpret_cast<char*>(frame->GetBuffer()), 9, &received);
        if (r != 9)
            return r;
        // A true result means the header is the whole frame. Otherwise the frame has now been
        // resized to hold the announced payload, and its new buffer size tells how much is still
        // to come.
        if (frame->reinterpret_frame())
            return 9;
        // For a login answer the buffer size is 14, so 5 bytes are still pending and the method
        // returns 14 in the end.
        int pending = static_cast<int>(frame->GetBufferSize()) - 9;
        r = m_socket.Receive(reinterpret_cast<char*>(frame->GetBuffer()) + 9, pending, &received);
        return r == pending ? 9 + r : r;
    }
    // Logs in; false when no answer came. The answer is kept in *answer.
    bool Login(uint32_t command, kavVeltFrame* answer, const std::string& user = "user",
               const std::string& password = "secret")
    {
        return Send(LoginFrame(command, user, password)) && Read(answer) > 0;
    }
    // True when the server ends the connection (orderly close or reset)
    // within ms, reading and dropping whatever arrives before.
    bool ClosedByPeer(int ms = kWaitMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buffer[256];
        while (std::chrono::steady_clock::now() < deadline) {
            // The socket is polled in slices of 20 ms so that the deadline is looked at again
            // between them. Even a call with ms set to 1 can therefore take about 20 ms on an
            // open, quiet connection.
            if (!m_socket.IsReadyToReceive(20))
                continue;
            ssize_t r = ::recv(m_socket.GetSocket(), buffer, sizeof(buffer), 0);
            // Zero is an orderly close and a negative result an error such as a reset; both count
            // as the end of the connection.
            if (r <= 0)
                return true;
        }
        return false;
    }
    // True when nothing arrives within ms (and the link stays open).
    bool Silent(int ms) { return !m_socket.IsReadyToReceive(static_cast<unsigned>(ms)); }
    void Close() { m_socket.Close(); }
    std::string LocalName() const { return m_socket.GetName(); }

private:
    kav::kavOsTcpSocket m_socket;
};

// Returns 0xFF when the answer has no payload, so that a missing status can't be mistaken for 0
// (admitted), 1 (full) or 2 (refused).
uint8_t StatusOf(const kavVeltFrame& answer)
{
    return answer.GetPayloadSize() >= 1 ? answer.GetPayload()[0] : 0xFF;
}

// The handle sits behind the status byte in payload bytes 1 to 4, lowest byte first: 04 03 02 01
// gives 0x01020304. A payload too short to hold it gives 0, a value the tests never expect for an
// admitted client.
uint32_t HandleOf(const kavVeltFrame& answer)
{
    if (answer.GetPayloadSize() < 5)
        return 0;
    const unsigned char* p = answer.GetPayload();
    return static_cast<uint32_t>(p[1]) | (static_cast<uint32_t>(p[2]) << 8) |
           (static_cast<uint32_t>(p[3]) << 16) | (static_cast<uint32_t>(p[4]) << 24);
}

// The owner's hooks, recording what reaches them.
class TestServer : public kavVeltServerTcp {
public:
    // The threads must be ended here and not in the base destructor: by then the overrides and the
    // records they write to would already be gone, while a worker could still be calling a hook.
    ~TestServer() override { Stop(); }

    // Each login is recorded before the verdict, so refused logins count in LoginCount too. A
    // refusal returns without touching *user and *level, which leaves the server's starting values
    // in place for the case where its local rule admits the client after all.
    bool OnAuthentication(const kav::kavIVeltFrame* frame, std::string* user, int* level) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_logins.push_back(ImageOf(*frame));
        m_arrivingUser = *user;
        m_arrivingLevel = *level;
        if (!m_accept)
            return false;
        // An empty name means that the test did not choose one, and the user that arrived is kept.
        if (!m_userToGive.empty())
            *user = m_userToGive;
        *level = m_levelToGive;
        return true;
    }
    // The command is recorded before it is echoed. A test that has read the echo from a monitor
    // can therefore look at Commands() at once, with no further wait.
    void OnClientCommand(uint32_t handle, const kav::kavIVeltFrame* frame) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_commands.push_back({handle, ImageOf(*frame)});
        }
        // Called after the lock is released, so that no other hook or test thread waits on m_lock
        // while the server is writing to its sockets.
        if (m_echo)
            SendFrame(handle, frame);
    }
    // Records the handle and wakes WaitForZombie before it possibly blocks, so a test can see that
    // the hook was entered while the server is still held inside it.
    void OnZombie(uint32_t handle) override
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_zombies.push_back(handle);
        m_zombieArrived.notify_all();
        // Returns at once unless the test holds zombies. The wait gives up m_lock, so the record
        // getters and HoldZombies still get in, and it is bounded, so a test that fails before it
        // opens the gate does not block the server forever.
        m_zombieGate.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return !m_holdZombies; });
    }

    // While held, OnZombie keeps the server's sweep inside it.
    void HoldZombies(bool hold)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_holdZombies = hold;
        m_zombieGate.notify_all();
    }
    bool WaitForZombie(uint32_t handle)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // The predicate searches the whole record, so a handle that arrived before this call is
        // found as well and no wakeup can be missed.
        return m_zombieArrived.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] {
            return std::find(m_zombies.begin(), m_zombies.end(), handle) != m_zombies.end();
        });
    }

    // Sets the verdict for the logins that follow. An empty user keeps the arriving one, but the
    // level is always overwritten on acceptance, with 0 unless given.
    void Accept(bool accept, const std::string& user = "", int level = 0)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_accept = accept;
        m_userToGive = user;
        m_levelToGive = level;
    }
    void Echo(bool on) { m_echo = on; }
    size_t LoginCount()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_logins.size();
    }
    Bytes LastLogin()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Empty when no login has arrived yet, which differs from the 9 byte image of an empty
        // frame.
        return m_logins.empty() ? Bytes() : m_logins.back();
    }
    std::vector<std::pair<uint32_t, Bytes>> Commands() { return Copy(m_commands); }
    std::vector<uint32_t> Zombies() { return Copy(m_zombies); }
    std::string ArrivingUser() { return Copy(m_arrivingUser); }
    int ArrivingLevel() { return Copy(m_arrivingLevel); }

private:
    // A copy of one record, taken under the lock the hooks write under.
    template <class T>
    T Copy(const T& record)
    {
        // The guard is released only after the returned copy has been made, so the caller gets a
        // consistent record even while hooks keep appending.
        std::lock_guard<std::mutex> guard(m_lock);
        return record;
    }

    std::mutex m_lock;
    bool m_accept = true;
    std::string m_userToGive;
    int m_levelToGive = 0;
    // Atomic because OnClientCommand reads it outside m_lock.
    std::atomic<bool> m_echo{false};
    std::vector<Bytes> m_logins;
    std::vector<std::pair<uint32_t, Bytes>> m_commands;
    std::vector<uint32_t> m_zombies;
    bool m_holdZombies = false;
    std::condition_variable m_zombieArrived;
    std::condition_variable m_zombieGate;
    std::string m_arrivingUser;
    // Starts at -1 so that a hook that never ran can be told from one that received level 0.
    int m_arrivingLevel = -1;
};

// Short periods keep the tests quick. Tests that depend on a wait being long or short copy these
// settings and change just that field.
kavVeltServerTcp::Settings TestSettings()
{
    kavVeltServerTcp::Settings s;
    s.address = "127.0.0.1";
    // Port 0 lets the system pick a free port, so tests don't collide with other programs. The
    // real port is known only once the server listens, through GetPort().
    s.port = 0;
    s.timeOut = 2000;
    s.pollPeriod = 20;
    s.listenRetryPeriod = 20;
    return s;
}

// A client's monitor and command connections.
struct Pair {
    // Either pointer is null when its login failed, and the handle beside it then stays 0.
    std::unique_ptr<RawClient> monitor;
    std::unique_ptr<RawClient> command;
    uint32_t monitorHandle = 0;
    uint32_t commandHandle = 0;
};

class VeltServerTest : public ::testing::Test {
protected:
    // Start returns before the listening socket exists, since the server binds on its own thread;
    // the nonzero port is the sign that clients can connect. The port is stored for Admit, so a
    // test that restarts the server must read it again.
    void StartServer(const kavVeltServerTcp::Settings& settings = TestSettings())
    {
        server.SetSettings(settings);
        ASSERT_EQ(0, server.Start());
        ASSERT_TRUE(WaitFor([&] { return server.GetPort() != 0; })) << "the server never listened";
        port = server.GetPort();
    }

    // A logged-in raw connection; its handle in *handle.
    std::unique_ptr<RawClient> Admit(uint32_t command, uint32_t* handle)
    {
        std::unique_ptr<RawClient> c(new RawClient);
        kavVeltFrame answer;
        // Null stands for a failed connect, a missing answer and any status but 0 alike, and
        // *handle is left as it was. Tests that need the exact refusal use RawClient directly.
        if (!c->Connect(port) || !c->Login(command, &answer) || StatusOf(answer) != 0)
            return nullptr;
        *handle = HandleOf(answer);
        return c;
    }

    // A monitor and then a command connection logged in; either is null when
    // its login failed.
    Pair AdmitPair()
    {
        Pair pair;
        // Login command 1000001 asks for a monitor connection, which receives frames; 1000002 asks
        // for a command connection, which sends them.
        pair.monitor = Admit(1000001, &pair.monitorHandle);
        pair.command = Admit(1000002, &pair.commandHandle);
        return pair;
    }

    // Waits until the listed connections, dead ones included, reach the counts.
    bool WaitCounts(unsigned monitors, unsigned commands)
    {
        // The two counts are read one after the other and not as one snapshot, so while
        // connections come and go the condition is simply tried again until both match.
        return WaitFor([&] { return server.GetMonitorCount() == monitors && server.GetCommandCount() == commands; });
    }

    // Declared before the server and so destroyed after it: the server's threads are joined while
    // the capture still exists.
    kavtest::ReportCapture reports;
    TestServer server;
    uint16_t port = 0;
};

// ---- login ----------------------------------------------------------------

struct LoginCase {
    const char* name;
    uint32_t command;
    bool hookAccepts;
    // With this on, a client on the server's own host is admitted even when the hook refuses it,
    // but at level 1 and under the starting user name.
    bool allowLocal;
    uint8_t status;
    int level;        // stored for an admitted connection
};

TEST_F(VeltServerTest, LoginAnswersEachOutcomeWithTheExactFourteenBytes)
{
    const LoginCase cases[] = {
        {"monitor admitted", 1000001, true, true, 0, 7},
        {"command admitted", 1000002, true, true, 0, 7},
        {"refused login from this host admitted by the local rule", 1000001, false, true, 0, 1},
        {"refused login with the local rule off", 1000002, false, false, 2, 0},
    };
    StartServer();
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        kavVeltServerTcp::Settings s = TestSettings();
        s.allowLocal = c.allowLocal;
        // Changed while the server runs and without a restart; the next login must already be
        // judged by the new settings.
        server.SetSettings(s);
        server.Accept(c.hookAccepts, "alice", 7);

        RawClient client;
        ASSERT_TRUE(client.Connect(port));
        kavVeltFrame answer;
        ASSERT_TRUE(client.Login(c.command, &answer, "bob", "pw"));

        // The hook saw the login exactly as sent, with the starting user and level.
        EXPECT_EQ(ImageOf(LoginFrame(c.command, "bob", "pw")), server.LastLogin());
        // This is the name the server puts in before it asks the hook, and the one an admitted
        // client keeps when the hook supplies none.
        EXPECT_EQ("UnKnown", server.ArrivingUser());
        EXPECT_EQ(0, server.ArrivingLevel());

        const uint32_t handle = HandleOf(answer);
        // The answer has scope 2, where client frames use 1, and its value word is the payload
        // length: one status byte and four handle bytes. With the 9 byte header that makes the 14
        // bytes checked below.
        Bytes expected = Header(2, 13, c.command, 5);
        expected.push_back(c.status);
        for (int i = 0; i < 4; ++i)
            expected.push_back(c.status == 0 ? static_cast<unsigned char>(handle >> (8 * i)) : 0);
        EXPECT_EQ(expected, ImageOf(answer));
        ASSERT_EQ(14u, answer.GetBufferSize());

        if (c.status == 0) {
            EXPECT_NE(0u, handle);
            int level = -1;
            ASSERT_TRUE(WaitFor([&] { return server.GetClientLevel(handle, &level); }));
            EXPECT_EQ(c.level, level);
            std::string user, peer;
            EXPECT_TRUE(server.GetClientUser(handle, &user, &peer));
            EXPECT_EQ(c.hookAccepts ? "alice" : "UnKnown", user);
            // The peer stored by the server is the client's own end of the connection, so it must
            // match the local address and port of the client's socket.
            EXPECT_EQ(client.LocalName(), peer);
            EXPECT_TRUE(client.Silent(50)) << "an admitted connection stays open and silent";
        } else {
            EXPECT_TRUE(client.ClosedByPeer()) << "refused connection stayed open";
        }
    }
}

TEST_F(VeltServerTest, KitHooksAdmitEveryLoginAsUnknownAtLevelZero)
{
    // The base class's own hooks, not the test subclass's.
    kavVeltServerTcp bare;
    bare.SetSettings(TestSettings());
    ASSERT_EQ(0, bare.Start());
    ASSERT_TRUE(WaitFor([&] { return bare.GetPort() != 0; }));
    RawClient client;
    ASSERT_TRUE(client.Connect(bare.GetPort()));
    kavVeltFrame answer;
    ASSERT_TRUE(client.Login(1000002, &answer));
    EXPECT_EQ(0, StatusOf(answer));
    const uint32_t handle = HandleOf(answer);
    std::string user;
    int level = -1;
    // A null output is allowed and means that the caller does not want that value.
    ASSERT_TRUE(WaitFor([&] { return bare.GetClientUser(handle, &user, nullptr); }));
    EXPECT_EQ("UnKnown", user);
    EXPECT_TRUE(bare.GetClientLevel(handle, &level));
    EXPECT_EQ(0, level);
    EXPECT_EQ(1u, Reported(reports, 0, "kav::kavVeltServerTcp::OnAuthentication", "Authentication in process with frame:"));

    // A command reaches the kit's command hook, which only reports it.
    ASSERT_TRUE(client.Send(UIntFrame(42, 5)));
    std::string hex;
    // Built at run time because the report contains the handle in upper case hex, for instance
    // 0x1F for handle 31.
    kav::kavString::Format(hex, 32, "0x%X", handle);
    EXPECT_TRUE(WaitFor([&] {
        return Reported(reports, 0, "kav::kavVeltServerTcp::OnClientCommand",
                             "Command received from client " + hex + " with frame:") == 1;
    }));
    EXPECT_EQ(0, bare.Stop());
}

TEST_F(VeltServerTest, FullServerAnswersStatusOneAndClosesTheConnection)
{
    kavVeltServerTcp::Settings s = TestSettings();
    // The limit covers monitors and commands together and lets in one more than its value: with 1,
    // one monitor and one command fit and the third login is turned away.
    s.maxClients = 1;
    StartServer(s);
    uint32_t h1 = 0, h2 = 0;
    auto first = Admit(1000001, &h1);
    ASSERT_TRUE(first);
    ASSERT_TRUE(WaitCounts(1, 0));
    auto second = Admit(1000002, &h2);
    ASSERT_TRUE(second) << "up to maxClients + 1 connections are listed";
    ASSERT_TRUE(WaitCounts(1, 1));

    RawClient third;
    ASSERT_TRUE(third.Connect(port));
    kavVeltFrame answer;
    ASSERT_TRUE(third.Login(1000002, &answer));
    Bytes expected = Header(2, 13, 1000002, 5);
    // Status 1 means the server is full; the handle bytes are zero because no handle is given out.
    expected.insert(expected.end(), {1, 0, 0, 0, 0});
    EXPECT_EQ(expected, ImageOf(answer));
    EXPECT_TRUE(third.ClosedByPeer());
    EXPECT_EQ(1u, server.GetCommandCount());
}

TEST_F(VeltServerTest, LoginsArrivingTogetherNeverOverfillTheServer)
{
    kavVeltServerTcp::Settings s = TestSettings();
    s.maxClients = 1;
    // The logins leave only once all 24 threads are up, which on a loaded
    // machine can outlast the usual login wait: every login must be read.
    s.timeOut = 30000;
    StartServer(s);
    for (int round = 0; round < 5; ++round) {
        // Many logins at once against two seats: exactly two are admitted.
        constexpr int kLogins = 24;
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < kLogins; ++i) {
            clients.emplace_back(new RawClient);
            ASSERT_TRUE(clients.back()->Connect(port));
        }
        std::atomic<int> admitted(0), refused(0), ready(0);
        std::vector<std::thread> logins;
        for (int i = 0; i < kLogins; ++i)
            logins.emplace_back([&, i] {
                // Every login leaves at the same moment.
                ++ready;
                // A start line for the threads: each one counts itself in and spins until all 24
                // are there, so that the logins compete for the last seat instead of arriving one
                // by one.
                while (ready.load() < kLogins)
                    std::this_thread::yield();
                kavVeltFrame answer;
                // A login without an answer raises neither counter, so the check for exactly 22
                // refusals also catches a login that was lost.
                if (clients[i]->Login(i % 2 ? 1000002 : 1000001, &answer))
                    ++(StatusOf(answer) == 0 ? admitted : refused);
            });
        for (std::thread& t : logins)
            t.join();
        EXPECT_EQ(2, admitted.load()) << "round " << round;
        EXPECT_EQ(kLogins - 2, refused.load()) << "round " << round;
        // The clients go before the stop, and the restart then gives the next round an empty
        // server. It listens on a newly chosen port, so the port is read again below.
        clients.clear();
        // The closed connections are swept before the next round's logins.
        server.Stop();
        ASSERT_EQ(0, server.Start());
        ASSERT_TRUE(WaitFor([&] { return server.GetPort() != 0; }));
        port = server.GetPort();
    }
}

TEST_F(VeltServerTest, OnceFullServerAdmitsAgainWhenAListedClientHasDied)
{
    kavVeltServerTcp::Settings s = TestSettings();
    s.maxClients = 1;
    StartServer(s);
    Pair pair = AdmitPair();
    ASSERT_TRUE(pair.monitor && pair.command);
    ASSERT_TRUE(WaitCounts(1, 1));

    // The command connection dies; its seat must not stay taken until another
    // command connection happens to be admitted.
    pair.command->Close();
    uint32_t newHandle = 0;
    std::unique_ptr<RawClient> next;
    // The dead connection is noticed with some delay, so logins may still be refused at first. The
    // login is repeated until one gets in, and the refused attempts leave nothing listed.
    ASSERT_TRUE(WaitFor([&] {
        next = Admit(1000001, &newHandle);
        return next != nullptr;
    })) << "a once-full server kept refusing after a client died";
    EXPECT_TRUE(WaitFor([&] { return server.Zombies() == std::vector<uint32_t>{pair.commandHandle}; }));
    // The newcomer is a monitor although a command connection died, which shows that the freed
    // seat isn't bound to one kind.
    EXPECT_TRUE(WaitCounts(2, 0));
    // One report in total: the only command connection ever listed is the first one, however many
    // attempts the loop needed.
    EXPECT_EQ(1u, Reported(reports, 0, "kav::kavVeltServerTcp::add_command_client", "Clinet Command "));
}

TEST_F(VeltServerTest, ClientsThatLogOutAreDeletedWithoutWaitingForAnotherLogin)
{
    StartServer();
    Pair pair = AdmitPair();
    ASSERT_TRUE(pair.monitor && pair.command);
    ASSERT_TRUE(WaitCounts(1, 1));

    // Both clients go and nobody logs in after them: their workers end, and
    // the server itself joins them, deletes the connections and tells the
    // owner, instead of keeping the finished threads until the next login.
    pair.monitor->Close();
    pair.command->Close();
    EXPECT_TRUE(WaitCounts(0, 0)) << "finished connections stayed listed";
    std::vector<uint32_t> expected{pair.monitorHandle, pair.commandHandle};
    // The two workers end independently, so the order of deletion isn't fixed and both lists are
    // sorted before they are compared.
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(WaitFor([&] {
        std::vector<uint32_t> zombies = server.Zombies();
        std::sort(zombies.begin(), zombies.end());
        return zombies == expected;
    }));
    EXPECT_EQ(2u, server.LoginCount()) << "no login came after the two";
}

TEST_F(VeltServerTest, ConnectionsCountAsHeldUntilTheServerHasFinishedWithThem)
{
    using kav::kavVeltServerTcpAccess;
    kavVeltServerTcp::Settings settings = TestSettings();
    // Without this the refused login at the end would be admitted by the local rule, since the
    // client runs on the same host.
    settings.allowLocal = false;
    StartServer(settings);
    uint32_t handle = 0;
    std::unique_ptr<RawClient> command = Admit(1000002, &handle);
    ASSERT_TRUE(command);
    // The accepted count only grows, while the held count falls again once the server is done with
    // a connection. Together they let a caller tell "nothing has come yet" from "all finished".
    EXPECT_EQ(1u, kavVeltServerTcpAccess::CountAcceptedConnections(server));
    // Listed, and its login thread (which may still be ending after the
    // answer went out) gone: held once.
    EXPECT_TRUE(WaitFor([&] {
        return server.GetCommandCount() == 1 && kavVeltServerTcpAccess::CountHeldConnections(server) == 1;
    }));

    // Taken off the list, but its deletion has not finished while the
    // owner's OnZombie runs: the server still holds it.
    server.HoldZombies(true);
    command->Close();
    ASSERT_TRUE(server.WaitForZombie(handle));
    EXPECT_EQ(0u, server.GetCommandCount());
    EXPECT_EQ(1u, kavVeltServerTcpAccess::CountHeldConnections(server))
        << "a connection being deleted counted as finished";
    server.HoldZombies(false);
    EXPECT_TRUE(WaitFor([&] { return kavVeltServerTcpAccess::CountHeldConnections(server) == 0; }));

    // A refused login is held until its authentication thread has ended.
    server.Accept(false);
    RawClient refused;
    kavVeltFrame answer;
    ASSERT_TRUE(refused.Connect(port) && refused.Login(1000002, &answer));
    EXPECT_EQ(2, StatusOf(answer));
    EXPECT_TRUE(WaitFor([&] { return kavVeltServerTcpAccess::CountHeldConnections(server) == 0; }));
    // Two accepted in all, the admitted one and the refused one, though none is held any more.
    EXPECT_EQ(2u, kavVeltServerTcpAccess::CountAcceptedConnections(server));
}

// Holds the server thread at the moment a socket has been accepted, until
// opened (or a bounded wait ends).
struct AcceptGate : kavtest::HookGate {
    AcceptGate() : HookGate(kWaitMs) {}
};

struct AcceptedCase {
    const char* name;
    // With 0 even the first connection is over the cap, which gives the test a socket that never
    // gets a login thread.
    uint32_t maxPendingLogins;
    bool served;      // its login is answered, or it is closed unread
};

// A program that waits until the server has accepted its connections and
// finished with them must never see a socket that is accepted but not yet
// handed to its login thread as finished.
TEST_F(VeltServerTest, AcceptedSocketCountsAsHeldFromTheMomentItIsAccepted)
{
    using kav::kavVeltServerTcpAccess;
    const AcceptedCase cases[] = {
        {"served by a login thread", 64, true},
        {"beyond the cap of pending logins", 0, false},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the server, so that it outlives the server's thread,
        // which may still be inside the hook when a failed check ends the case.
        AcceptGate gate;
        TestServer local;
        // Installed before Start, so that the hook is in place before any socket can be accepted.
        kavVeltServerTcpAccess::SetAcceptedHook(local, &AcceptGate::Hook, &gate);
        kavVeltServerTcp::Settings settings = TestSettings();
        settings.maxPendingLogins = c.maxPendingLogins;
        local.SetSettings(settings);
        ASSERT_EQ(0, local.Start());
        ASSERT_TRUE(WaitFor([&] { return local.GetPort() != 0; }));

        RawClient client;
        ASSERT_TRUE(client.Connect(local.GetPort()));
        // From here until Open the server thread stands still between accepting the socket and
        // acting on it, so the two counts below are read in exactly that gap.
        ASSERT_TRUE(gate.WaitReached()) << "the server never accepted the connection";
        EXPECT_EQ(1u, kavVeltServerTcpAccess::CountAcceptedConnections(local));
        EXPECT_EQ(1u, kavVeltServerTcpAccess::CountHeldConnections(local))
            << "an accepted socket counted as finished before the server had done anything with it";
        gate.Open();

        if (c.served) {
            kavVeltFrame answer;
            ASSERT_TRUE(client.Login(1000002, &answer));
            EXPECT_EQ(0, StatusOf(answer));
        } else {
            EXPECT_TRUE(client.ClosedByPeer());
        }
        // An admitted connection would stay held for as long as its client lives, so it is closed
        // before the count is expected to drop to 0.
        client.Close();
        EXPECT_TRUE(WaitFor([&] { return kavVeltServerTcpAccess::CountHeldConnections(local) == 0; }));
        EXPECT_EQ(1u, kavVeltServerTcpAccess::CountAcceptedConnections(local));
    }
}

TEST_F(VeltServerTest, LoginWithAnotherCommandGetsNoAnswerAndIsClosed)
{
    StartServer();
    RawClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(LoginFrame(1000003, "u", "p")));
    EXPECT_TRUE(client.ClosedByPeer()) << "closed without any answer byte";
    // The hook is asked, and accepts, before the command decides the kind of connection;
    // acceptance alone doesn't admit a client that asked for neither kind.
    EXPECT_EQ(1u, server.LoginCount());
    EXPECT_EQ(0u, server.GetMonitorCount() + server.GetCommandCount());
}

TEST_F(VeltServerTest, SilentPeerGetsTheEmptyFrameAfterTheLoginWait)
{
    kavVeltServerTcp::Settings s = TestSettings();
    s.timeOut = 200;
    StartServer(s);
    RawClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(WaitFor([&] { return server.LoginCount() == 1; }));
    // When the wait ends with nothing received the hook still runs, on a frame equal to a newly
    // made one. An owner must therefore expect an empty login frame with command 0.
    EXPECT_EQ(ImageOf(kavVeltFrame()), server.LastLogin());
    EXPECT_TRUE(client.ClosedByPeer()) << "a command 0 login is closed without an answer";
}

// The login wait covers the whole login frame: a peer that drips it, each
// byte well inside the socket's time-out, is closed at the wait's end
// instead of being served once it has finished.
TEST_F(VeltServerTest, SlowDripLoginIsDroppedAtTheLoginWait)
{
    kavVeltServerTcp::Settings s = TestSettings();
    s.timeOut = 400;
    StartServer(s);
    RawClient client;
    ASSERT_TRUE(client.Connect(port));
    const Bytes login = ImageOf(LoginFrame(1000001, "user", "secret"));
    std::atomic<bool> stop{false};
    // This thread only sends while the test thread only receives, so both can use the one socket
    // at the same time.
    std::thread dripper([&] {
        for (size_t i = 0; i < login.size() && !stop; ++i) {
            if (!client.Send(Bytes(1, login[i])))
                return;
            // The login is 20 bytes, so the drip needs about 3 seconds. Each gap of 150 ms stays
            // below the 400 ms wait; only a limit on the whole frame can end it, after about three
            // bytes.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    });
    // The whole frame would take over two seconds; no answer may come first.
    const bool closed = client.ClosedByPeer();
    // Set before the join so that the dripper gives up after its current pause, even when the
    // server never closed and its sends keep succeeding.
    stop = true;
    dripper.join();
    EXPECT_TRUE(closed) << "the server ended the login at its wait";
    EXPECT_EQ(0u, server.GetMonitorCount()) << "the dripped login was never admitted";
}

// Connections that never log in are capped: beyond the cap each is closed
// at once with a report, while those within it keep waiting for their login.
TEST_F(VeltServerTest, PendingLoginsBeyondTheCapAreClosedAtOnce)
{
    kavVeltServerTcp::Settings s = TestSettings();
    // Long enough that no pending login runs out during the test, so that every close seen here
    // comes from the cap.
    s.timeOut = 60000;
    s.maxPendingLogins = 64;
    StartServer(s);
    const size_t total = 200;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (size_t i = 0; i < total; ++i) {
        clients.emplace_back(new RawClient);
        ASSERT_TRUE(clients.back()->Connect(port)) << i;
    }
    std::vector<bool> closed(total, false);
    size_t closedCount = 0;
    ASSERT_TRUE(WaitFor([&] {
        for (size_t i = 0; i < total; ++i) {
            // A connection found closed isn't asked again. Each one still open costs about 20 ms,
            // so with 64 waiting a pass takes around 1.3 seconds, which is why this wait gets 20
            // seconds.
            if (!closed[i] && clients[i]->ClosedByPeer(1)) {
                closed[i] = true;
                ++closedCount;
            }
        }
        return closedCount >= total - 64;
    }, 20000)) << closedCount << " closed";
    // The loop stops at 136 or more; the exact check then fails if a connection within the cap was
    // closed as well.
    EXPECT_EQ(total - 64, closedCount);
    // A connection is closed before its report is made.
    EXPECT_TRUE(WaitFor([&] {
        return Reported(reports, 2, "kav::kavVeltServerTcp::on_authenticate",
                        "Too many connections waiting for their login, connection closed") == total - 64;
    }));
    // The pending ones are still served: a login on one of them is answered.
    for (size_t i = 0; i < total; ++i) {
        if (closed[i])
            continue;
        kavVeltFrame answer;
        ASSERT_TRUE(clients[i]->Login(1000002, &answer));
        EXPECT_EQ(0, StatusOf(answer));
        break;
    }
}

struct BadLogin {
    const char* name;
    Bytes bytes;
};

TEST_F(VeltServerTest, LoginFrameThatAnnouncesTooMuchOrNothingIsRejectedUnread)
{
    // The first three cases send only a header, so the rejection has to come from the announced
    // length, with no payload byte read. The length 0xFFFFFFFF plus 9 header bytes wraps to 8 in
    // 32 bits, so a size check made after such a sum would let it through.
    const BadLogin cases[] = {
        {"payload beyond the login cap", Header(1, 13, 1000001, 4097)},
        {"payload of 4 GiB - 1", Header(1, 13, 1000001, 0xFFFFFFFFu)},
        {"payload type with length 0", Header(1, 13, 1000001, 0)},
        {"text without its zero byte", [] {
             Bytes b = Header(1, 12, 1000002, 3);
             b.insert(b.end(), {'a', 'b', 'c'});
             return b;
         }()},
    };
    StartServer();
    for (const BadLogin& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Send(c.bytes));
        EXPECT_TRUE(client.ClosedByPeer());
    }
    EXPECT_EQ(0u, server.LoginCount()) << "the hook judged a frame that was never read whole";
    // Read without a wait, which holds only while the rejection is reported before the connection
    // is closed.
    EXPECT_EQ(4u, Reported(reports, 0, "kav::kavVeltServerTcp::thread_authenticate",
                                "Authentication frame rejected, invalid data"));
}

// ---- after the login ------------------------------------------------------------

TEST_F(VeltServerTest, CommandConnectionEndsOnInvalidDataWithoutPassingItOn)
{
    // Here the cap is the 1024 set below for admitted connections, not the one for logins. A
    // double needs 8 bytes, so an announced length of 4 is invalid although it is well under the
    // cap.
    const BadLogin cases[] = {
        {"payload beyond the cap", Header(1, 13, 77, 1025)},
        {"payload type with length 0", Header(1, 12, 77, 0)},
        {"double shorter than 8 bytes", [] {
             Bytes b = Header(1, 11, 77, 4);
             b.insert(b.end(), {1, 2, 3, 4});
             return b;
         }()},
    };
    kavVeltServerTcp::Settings s = TestSettings();
    s.maxPayloadSize = 1024;
    StartServer(s);
    for (const BadLogin& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t handle = 0;
        // Invalid data ends the connection for good, so every case logs in anew.
        auto client = Admit(1000002, &handle);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->Send(c.bytes));
        EXPECT_TRUE(client->ClosedByPeer());
    }
    EXPECT_TRUE(server.Commands().empty());
    EXPECT_EQ(3u, Reported(reports, 0, "kav::kavVeltSeverTcpClient::thread_command", "Exit Thread command invalid data"));

    // A payload right at the cap still passes.
    uint32_t handle = 0;
    auto client = Admit(1000002, &handle);
    ASSERT_TRUE(client);
    Bytes big(1024, 0x5A);
    kavVeltFrame frame;
    frame.SetCommand(78);
    frame.SetAsData(big.data(), 1024);
    ASSERT_TRUE(client->Send(frame));
    ASSERT_TRUE(WaitFor([&] { return server.Commands().size() == 1; }));
    // The whole image of 1033 bytes is compared, header included, and the handle shows which
    // connection it came from.
    EXPECT_EQ(ImageOf(frame), server.Commands()[0].second);
    EXPECT_EQ(handle, server.Commands()[0].first);
}

TEST_F(VeltServerTest, CommandConnectionSkipsBadCheckBytesAndReportsTypeZero)
{
    StartServer();
    uint32_t handle = 0;
    auto client = Admit(1000002, &handle);
    ASSERT_TRUE(client);

    Bytes badCheck = Header(1, 6, 50, 1);
    // Byte 8, the last one of the header, is the check byte; flipping all its bits is sure to make
    // it wrong.
    badCheck[8] ^= 0xFF;
    Bytes typeZero = Header(1, 0, 51, 0);
    kavVeltFrame payload;
    payload.SetCommand(52);
    payload.SetAsString("hello");
    Bytes stream = badCheck;
    stream.insert(stream.end(), typeZero.begin(), typeZero.end());
    Bytes image = ImageOf(payload);
    stream.insert(stream.end(), image.begin(), image.end());
    // All three frames leave in one send of 9 + 9 + 15 bytes. The reader must drop exactly 9 bytes
    // for each bad header, or it would lose its place and never find the good frame.
    ASSERT_TRUE(client->Send(stream));

    ASSERT_TRUE(WaitFor([&] { return server.Commands().size() == 1; }));
    EXPECT_EQ(image, server.Commands()[0].second) << "only the well-formed frame reaches the owner";
    EXPECT_EQ(1u, Reported(reports, 0, "kav::kavVeltSeverTcpClient::ReadFrame", "Thread command frame skipped, invalid CHK"));
    EXPECT_EQ(1u, Reported(reports, 2, "kav::kavVeltSeverTcpClient::thread_command", "Unknown frame revived ["));
    // The 6 bytes are "hello" and its closing zero byte, the part of the frame that follows the
    // header.
    EXPECT_EQ(1u, Reported(reports, 0, "kav::kavVeltSeverTcpClient::ReadFrame", "Thread continue to receive 6"));
    EXPECT_TRUE(client->Silent(100)) << "the command connection stays open and silent";
}

TEST_F(VeltServerTest, MonitorConnectionEndsWhenItsClientSendsAnything)
{
    StartServer();
    uint32_t h1 = 0, h2 = 0;
    auto talker = Admit(1000001, &h1);
    ASSERT_TRUE(talker);
    // One byte that isn't even a frame is enough: a monitor connection only carries traffic to the
    // client, and its worker takes readable data as the reason to end.
    ASSERT_TRUE(talker->Send(Bytes{0x01}));
    EXPECT_TRUE(talker->ClosedByPeer());
    EXPECT_TRUE(WaitFor([&] {
        return Reported(reports, 0, "kav::kavVeltSeverTcpClient::thread_monitor",
                             "Exit Thread monitor socket, it ready to receive data ?") == 1;
    }));

    // It is swept and the owner told, at the latest by the next admission.
    auto next = Admit(1000001, &h2);
    ASSERT_TRUE(next);
    EXPECT_TRUE(WaitFor([&] { return server.Zombies() == std::vector<uint32_t>{h1}; }));
    EXPECT_TRUE(WaitCounts(1, 0));
    int level = 5;
    EXPECT_FALSE(server.GetClientLevel(h1, &level));
    // An unknown handle differs here from handle 0, which resets the outputs to empty values.
    EXPECT_EQ(5, level) << "a lookup that finds nothing leaves the output as it was";
}

// ---- routing --------------------------------------------------------------------

TEST_F(VeltServerTest, RelatedCommandConnectionsGetTheirAnswersOnTheirOwnMonitorOnly)
{
    StartServer();
    server.Echo(true);
    Pair a = AdmitPair();
    Pair b = AdmitPair();
    ASSERT_TRUE(a.monitor && a.command && b.monitor && b.command);
    std::set<uint32_t> handles = {a.monitorHandle, a.commandHandle, b.monitorHandle, b.commandHandle};
    EXPECT_EQ(4u, handles.size());
    // An answer goes to the monitors that are listed at that moment, so both pairs must be in
    // place before any command is sent.
    ASSERT_TRUE(WaitCounts(2, 2));

    ASSERT_TRUE(a.command->Send(RelationFrame(a.monitorHandle)));
    ASSERT_TRUE(b.command->Send(RelationFrame(b.monitorHandle)));
    // A second relation from the same command connection changes nothing.
    ASSERT_TRUE(a.command->Send(RelationFrame(b.monitorHandle)));

    ASSERT_TRUE(a.command->Send(UIntFrame(100, 1)));
    ASSERT_TRUE(b.command->Send(UIntFrame(200, 2)));
    kavVeltFrame got;
    ASSERT_EQ(9, a.monitor->Read(&got));
    EXPECT_EQ(ImageOf(UIntFrame(100, 1)), ImageOf(got));
    ASSERT_EQ(9, b.monitor->Read(&got));
    EXPECT_EQ(ImageOf(UIntFrame(200, 2)), ImageOf(got));
    EXPECT_TRUE(a.monitor->Silent(100));
    // No extra time is needed, since the check before it has already waited 100 ms for stray
    // frames.
    EXPECT_TRUE(b.monitor->Silent(0));

    // The relation frames never reached the owner's command hook.
    auto commands = server.Commands();
    ASSERT_EQ(2u, commands.size());
    // The command number takes 20 bits of the header, from the upper half of byte 1 through byte
    // 3. For command 100 (0x64) byte 1 has 4 in its upper half and byte 2 is 0x06, giving 4 | 0x06
    // << 4 = 0x64.
    for (const auto& c : commands)
        EXPECT_NE(kavVeltServerTcp::CommandRelation, (static_cast<uint32_t>(c.second[1]) >> 4 |
                                                       static_cast<uint32_t>(c.second[2]) << 4 |
                                                       static_cast<uint32_t>(c.second[3]) << 12));
}

TEST_F(VeltServerTest, UnrelatedOrBadlyRelatedAnswersGoToEveryMonitor)
{
    StartServer();
    server.Echo(true);
    Pair a, b;
    a.monitor = Admit(1000001, &a.monitorHandle);
    b.monitor = Admit(1000001, &b.monitorHandle);
    uint32_t h[3] = {0, 0, 0};
    auto unrelated = Admit(1000002, &h[0]);
    auto uintRelated = Admit(1000002, &h[1]);
    auto unknownRelated = Admit(1000002, &h[2]);
    ASSERT_TRUE(a.monitor && b.monitor && unrelated && uintRelated && unknownRelated);
    ASSERT_TRUE(WaitCounts(2, 3));

    // The handle is right but the value has the wrong type, so this connection must stay
    // unrelated.
    ASSERT_TRUE(uintRelated->Send(UIntFrame(kavVeltServerTcp::CommandRelation, a.monitorHandle)));
    ASSERT_TRUE(unknownRelated->Send(RelationFrame(h[0])));  // a command handle names no monitor
    RawClient* senders[3] = {unrelated.get(), uintRelated.get(), unknownRelated.get()};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(senders[i]->Send(UIntFrame(300 + i, i)));
        // Both monitors are read before the next sender goes, so each read can expect precisely
        // the frame just sent.
        for (RawClient* monitor : {a.monitor.get(), b.monitor.get()}) {
            kavVeltFrame got;
            ASSERT_EQ(9, monitor->Read(&got));
            EXPECT_EQ(ImageOf(UIntFrame(300 + i, i)), ImageOf(got));
        }
    }
    // Only the three test frames are recorded; neither of the two failed relations reaches the
    // owner.
    EXPECT_EQ(3u, server.Commands().size()) << "the UInt relation frame is dropped, not passed on";
}

TEST_F(VeltServerTest, RelationSentTheMomentTheMonitorAnswerArrivesStillRelates)
{
    StartServer();
    server.Echo(true);
    // A bystander monitor that must never see another client's answers.
    uint32_t bystanderHandle = 0;
    // It stays connected through every round. An answer whose relation was not in place goes to
    // all monitors, so this one would receive it.
    auto bystander = Admit(1000001, &bystanderHandle);
    ASSERT_TRUE(bystander);

    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        uint32_t commandHandle = 0;
        auto command = Admit(1000002, &commandHandle);
        ASSERT_TRUE(command);
        RawClient monitor;
        ASSERT_TRUE(monitor.Connect(port));
        ASSERT_TRUE(monitor.Send(LoginFrame(1000001, "u", "p")));
        kavVeltFrame answer;
        ASSERT_EQ(14, monitor.Read(&answer));
        // Listed no later than its answer went out.
        EXPECT_TRUE(server.GetClientLevel(HandleOf(answer), nullptr));
        // No pause between the answer and the relation, nor before the command.
        Bytes burst = ImageOf(RelationFrame(HandleOf(answer)));
        Bytes cmd = ImageOf(UIntFrame(400, static_cast<uint32_t>(round)));
        burst.insert(burst.end(), cmd.begin(), cmd.end());
        // Relation and command leave in one send, so the server can read both at once and has no
        // time between them to catch up on listing the monitor.
        ASSERT_TRUE(command->Send(burst));
        kavVeltFrame got;
        ASSERT_EQ(9, monitor.Read(&got));
        EXPECT_EQ(static_cast<unsigned>(round), got.GetAsUInt());
    }
    EXPECT_TRUE(bystander->Silent(100)) << "an answer was sprayed to every monitor";
}

TEST_F(VeltServerTest, SendFrameCopiesToEveryMonitorAndLeavesTheCallersFrame)
{
    StartServer();
    kavVeltFrame frame = UIntFrame(9, 99);
    server.SendFrame(0, &frame);  // no monitor yet: nothing happens
    std::unique_ptr<RawClient> monitors[3];
    uint32_t handles[3];
    for (auto& m : monitors) {
        // The distance of the element from the start of the array is its index, so each monitor's
        // handle lands in the slot of the same number.
        m = Admit(1000001, &handles[&m - monitors]);
        ASSERT_TRUE(m);
    }
    ASSERT_TRUE(WaitCounts(3, 0));
    const Bytes before = ImageOf(frame);
    // Handle 0 belongs to no connection and so has no related monitor, which makes this a message
    // to all of them.
    server.SendFrame(0, &frame);
    // A null frame is ignored; the silence checked after each read shows that nothing was sent for
    // it.
    server.SendFrame(0, nullptr);
    EXPECT_EQ(before, ImageOf(frame));
    for (auto& m : monitors) {
        kavVeltFrame got;
        ASSERT_EQ(9, m->Read(&got));
        EXPECT_EQ(before, ImageOf(got));
        EXPECT_TRUE(m->Silent(50)) << "one copy each";
    }
}

TEST_F(VeltServerTest, CommandsRelatedToADeletedMonitorFallBackToEveryMonitor)
{
    StartServer();
    server.Echo(true);
    Pair a = AdmitPair();
    uint32_t otherHandle = 0;
    auto other = Admit(1000001, &otherHandle);
    ASSERT_TRUE(a.monitor && a.command && other);
    ASSERT_TRUE(a.command->Send(RelationFrame(a.monitorHandle)));
    ASSERT_TRUE(a.command->Send(UIntFrame(500, 1)));
    kavVeltFrame got;
    ASSERT_EQ(9, a.monitor->Read(&got));
    // While the relation holds the second monitor gets nothing, which gives the later fallback
    // something to be compared with.
    EXPECT_TRUE(other->Silent(50));

    a.monitor->Close();
    ASSERT_TRUE(WaitFor([&] {
        return Reported(reports, 0, "kav::kavVeltSeverTcpClient::thread_monitor", "Exit Thread monitor kavVeltSeverTcpClient") == 1;
    }));
    uint32_t thirdHandle = 0;
    auto third = Admit(1000001, &thirdHandle);
    ASSERT_TRUE(third);
    // The command is held back until the owner has been told of the deletion, so the server no
    // longer has the old monitor when it picks the receivers.
    ASSERT_TRUE(WaitFor([&] { return server.Zombies() == std::vector<uint32_t>{a.monitorHandle}; }));
    ASSERT_TRUE(a.command->Send(UIntFrame(501, 2)));
    for (RawClient* m : {other.get(), third.get()}) {
        ASSERT_EQ(9, m->Read(&got));
        EXPECT_EQ(2u, got.GetAsUInt());
    }
}

// ---- lookups, bind, stop ------------------------------------------------------------

TEST_F(VeltServerTest, LookupsWithHandleZeroOrUnknownHandles)
{
    StartServer();
    int level = 9;
    std::string name = "x", peer = "y";
    // Handle 0 is answered with false and also clears the outputs: the level 9 becomes 0 and the
    // names become empty.
    EXPECT_FALSE(server.GetClientLevel(0, &level));
    EXPECT_EQ(0, level);
    EXPECT_FALSE(server.GetClientNames(0, &name, &peer));
    EXPECT_EQ("", name);
    EXPECT_EQ("", peer);
    name = "x";
    peer = "y";
    EXPECT_FALSE(server.GetClientUser(0, &name, &peer));
    // The sum is empty only if both strings are, so one check covers the two outputs.
    EXPECT_EQ("", name + peer);

    uint32_t handle = 0;
    auto client = Admit(1000001, &handle);
    ASSERT_TRUE(client);
    ASSERT_TRUE(WaitCounts(1, 0));
    name = "x";
    // With a single client listed the next number is unknown, and the output must keep its old
    // text.
    EXPECT_FALSE(server.GetClientNames(handle + 1, &name, nullptr));
    EXPECT_EQ("x", name);
    EXPECT_TRUE(server.GetClientNames(handle, &name, &peer));
    // The first name is the server's end of the connection and the second the client's end.
    EXPECT_EQ("127.0.0.1:" + std::to_string(port), name);
    EXPECT_EQ(client->LocalName(), peer);
}

TEST_F(VeltServerTest, BindFailureKeepsRetryingUntilStop)
{
    // Take a port with a live listener so the server's bind fails.
    kav::kavOsTcpSocketServer listener;
    ASSERT_EQ(0, listener.Bind("127.0.0.1", 0));
    ASSERT_EQ(0, listener.Listen(1));
    const std::string bound = listener.GetName();
    kavVeltServerTcp::Settings s = TestSettings();
    s.port = static_cast<uint16_t>(std::stoi(bound.substr(bound.rfind(':') + 1)));
    server.SetSettings(s);
    // Start succeeds although the bind can't, because the bind is tried on the server thread.
    // StartServer isn't used here, as it would wait in vain for a port.
    ASSERT_EQ(0, server.Start());
    EXPECT_TRUE(WaitFor([&] {
        // At least three reports prove a repeated attempt and not just one retry; with a retry
        // period of 20 ms they come quickly.
        return Reported(reports, 2, "kav::kavVeltServerTcp::reset_server", "Can not bind server sosket") >= 3;
    }));
    EXPECT_EQ(0, server.GetPort());
    EXPECT_EQ(0, server.Stop());
    EXPECT_EQ(1u, Reported(reports, 0, "kav::kavVeltServerTcp::thread_server", "Exit Thread kavVeltServerTcp"));
}

TEST_F(VeltServerTest, StopWakesWorkersBlockedInsideAFrameAndDeletesEverything)
{
    kavVeltServerTcp::Settings s = TestSettings();
    s.timeOut = 30000;         // a worker inside a frame would wait this long
    s.pollPeriod = 2500;
    StartServer(s);
    uint32_t mh = 0, ch = 0;
    auto monitor = Admit(1000001, &mh);
    auto command = Admit(1000002, &ch);
    ASSERT_TRUE(monitor && command);
    ASSERT_TRUE(WaitCounts(1, 1));
    // The header announces 100 bytes and only 3 follow, so the worker keeps waiting for the other
    // 97. The report awaited below shows that it has entered that wait before Stop is called.
    Bytes partial = Header(1, 13, 60, 100);
    partial.insert(partial.end(), {1, 2, 3});
    ASSERT_TRUE(command->Send(partial));
    ASSERT_TRUE(WaitFor([&] {
        return Reported(reports, 0, "kav::kavVeltSeverTcpClient::ReadFrame", "Thread continue to receive 100") == 1;
    }));

    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(0, server.Stop());
    // Generous bound: only proves that nothing waited for the 30 s time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    EXPECT_EQ(0u, server.GetMonitorCount() + server.GetCommandCount());
    EXPECT_TRUE(monitor->ClosedByPeer());
    EXPECT_TRUE(command->ClosedByPeer());
    EXPECT_TRUE(server.Commands().empty());
    // The counts are reported as they stood when Stop began, although both are 0 by the time it
    // returns.
    EXPECT_EQ(1u, Reported(reports, 0, "kav::kavVeltServerTcp::Stop", "Client monitor count:1"));
    EXPECT_EQ(1u, Reported(reports, 0, "kav::kavVeltServerTcp::Stop", "Client commands count:1"));

    // And the server starts again on a fresh socket.
    ASSERT_EQ(0, server.Start());
    ASSERT_TRUE(WaitFor([&] { return server.GetPort() != 0; }));
    port = server.GetPort();
    uint32_t again = 0;
    EXPECT_TRUE(Admit(1000001, &again));
}

TEST_F(VeltServerTest, StopWaitsForAnAuthenticationThreadOfASilentPeer)
{
    kavVeltServerTcp::Settings s = TestSettings();
    s.timeOut = 300;
    StartServer(s);
    RawClient silent;
    ASSERT_TRUE(silent.Connect(port));
    // The report shows that the authentication thread exists. Without this wait Stop could come
    // before the connection was even accepted, and there would be nothing to wait for.
    ASSERT_TRUE(WaitFor([&] {
        return Reported(reports, 0, "kav::kavVeltServerTcp::on_authenticate", "Authentication thread count:1") == 1;
    }));
    EXPECT_EQ(0, server.Stop());
    // Stop came back only after the login wait ended: the hook has run.
    EXPECT_EQ(1u, server.LoginCount());
    EXPECT_TRUE(silent.ClosedByPeer());
}

// Stop needs no earlier Start: with nothing to join or delete it still succeeds and makes its
// closing reports. Sending on such a server does nothing.
TEST(VeltServerIdle, StopOnAServerThatNeverRanReportsThreeZeroCounts)
{
    kavtest::ReportCapture reports;
    kavVeltServerTcp server;
    EXPECT_EQ(0, server.Stop());
    EXPECT_EQ(1u, Reported(reports, 0, "kav::kavVeltServerTcp::Stop", "Clients relations count:0"));
    EXPECT_EQ(1u, Reported(reports, 0, "kav::kavVeltServerTcp::Stop", "Client monitor count:0"));
    EXPECT_EQ(1u, Reported(reports, 0, "kav::kavVeltServerTcp::Stop", "Client commands count:0"));
    kavVeltFrame frame = UIntFrame(1, 1);
    server.SendFrame(0, &frame);
    EXPECT_EQ(0u, server.GetMonitorCount());
}

// ---- load -------------------------------------------------------------------------

TEST_F(VeltServerTest, ManyConnectsAndDisconnectsGetUniqueHandlesAndAreSwept)
{
    StartServer();
    std::set<uint32_t> seen;
    for (int i = 0; i < 200; ++i) {
        uint32_t handle = 0;
        auto client = Admit(i % 2 ? 1000002 : 1000001, &handle);
        ASSERT_TRUE(client) << "login " << i;
        EXPECT_NE(0u, handle);
        // The set holds the handles of closed connections too, so a handle may not be used again
        // after its client has gone.
        EXPECT_TRUE(seen.insert(handle).second) << "handle given twice: " << handle;
        client->Close();
    }
    // Dead connections were swept as they ended or by the admissions after them.
    EXPECT_LE(server.GetMonitorCount(), 100u);
    EXPECT_EQ(0, server.Stop());
    EXPECT_EQ(0u, server.GetMonitorCount() + server.GetCommandCount());
}

TEST_F(VeltServerTest, TenThousandFramesReachTheKitClientInOrder)
{
    StartServer();
    // Declared before the client so that it outlives it, since the callbacks get its address as
    // their owner. The -1 tells "no callback yet" from a successful code 0.
    struct Sink {
        std::mutex lock;
        std::vector<uint32_t> values;
        std::atomic<int> authentication{-1};
    } sink;
    kav::kavVeltTcpClient client;
    kav::kavVeltTcpClientTiming timing;
    timing.receivePoll = 50;
    timing.receivePause = 0;
    kav::kavVeltTcpClientAccess::SetTiming(client, timing);
    client.SetCallbacks(
        &sink, nullptr, [](void*, const kav::kavVeltTcpClient*, int, int) {},
        [](void* owner, const kav::kavVeltTcpClient*, int code, const std::string&) {
            static_cast<Sink*>(owner)->authentication = code;
        },
        [](void* owner, const kav::kavVeltTcpClient*, const kav::kavIVeltFrame* frame) {
            Sink* s = static_cast<Sink*>(owner);
            std::lock_guard<std::mutex> guard(s->lock);
            s->values.push_back(frame->GetAsUInt());
        });
    // The true asks for a monitor connection, as the wait on the monitor count below shows; the
    // other kit client test passes false for a command connection.
    ASSERT_EQ(0, client.Start("127.0.0.1", port, true, "user", "pw"));
    ASSERT_TRUE(WaitFor([&] { return client.IsReady() && server.GetMonitorCount() == 1; }));
    EXPECT_EQ(0, sink.authentication.load());

    const uint32_t kFrames = 10000;
    for (uint32_t i = 0; i < kFrames; ++i) {
        kavVeltFrame frame = UIntFrame(1234, i);
        server.SendFrame(0, &frame);
    }
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(sink.lock);
        return sink.values.size() >= kFrames;
    }, 30000));
    // Stopped before the lock is taken, because the frame callback needs the same lock and
    // stopping while holding it could block both sides.
    client.Stop();
    std::lock_guard<std::mutex> guard(sink.lock);
    // The wait was content with 10000 or more, so this exact count catches frames delivered twice;
    // the loop then checks their order by the number each one carries.
    ASSERT_EQ(kFrames, sink.values.size());
    for (uint32_t i = 0; i < kFrames; ++i)
        ASSERT_EQ(i, sink.values[i]) << "frame lost or out of order at " << i;
}

TEST_F(VeltServerTest, KitClientPairRelatesAndGetsItsAnswers)
{
    StartServer();
    server.Echo(true);
    struct Sink {
        std::mutex lock;
        std::vector<uint32_t> values;
    } sink;
    kav::kavVeltTcpClient monitor, command;
    kav::kavVeltTcpClientTiming timing;
    timing.receivePoll = 50;
    timing.sendPause = 1;
    kav::kavVeltTcpClientAccess::SetTiming(monitor, timing);
    kav::kavVeltTcpClientAccess::SetTiming(command, timing);
    monitor.SetCallbacks(&sink, nullptr, nullptr, nullptr,
                         [](void* owner, const kav::kavVeltTcpClient*, const kav::kavIVeltFrame* frame) {
                             Sink* s = static_cast<Sink*>(owner);
                             std::lock_guard<std::mutex> guard(s->lock);
                             s->values.push_back(frame->GetAsUInt());
                         });
    {
        kav::kavErrorSilenceScope quiet;
        ASSERT_EQ(0, monitor.Start("127.0.0.1", port, true, "u", "p"));
        ASSERT_EQ(0, command.Start("127.0.0.1", port, false, "u", "p"));
    }
    ASSERT_TRUE(WaitFor([&] { return monitor.IsReady() && command.IsReady(); }));
    // The client id is read only after the monitor is ready, because it is the handle from the
    // login answer. The relation is queued first, so it is sent ahead of the commands that depend
    // on it.
    kavVeltFrame* relation = new kavVeltFrame(RelationFrame(monitor.GetClientId()));
    // Queued frames are made with new and not deleted here; the client takes them over with this
    // call, so they must not be touched afterwards.
    command.QueueFrame(relation);
    for (uint32_t i = 0; i < 20; ++i)
        command.QueueFrame(new kavVeltFrame(UIntFrame(600, i)));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(sink.lock);
        return sink.values.size() == 20;
    }));
    // Both clients are stopped before the sink is locked, for the same reason as in the test
    // above.
    command.Stop();
    monitor.Stop();
    std::lock_guard<std::mutex> guard(sink.lock);
    for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(i, sink.values[i]);
    // Of the 21 frames queued the relation is handled inside the server, so the owner sees only
    // the 20 commands.
    EXPECT_EQ(20u, server.Commands().size());
}

} // namespace
