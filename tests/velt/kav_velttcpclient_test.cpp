// The client side of the authenticated Velt link against a scripted raw peer
// on 127.0.0.1: the login exchange byte for byte, every login answer, the
// one-way workers, the connection states of each way a link can end, the
// frame reader's limits and the stop that wakes and joins a blocked worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kav_velttcpclient.h"
#include "os/kav_ostcpsocketconnector_p.h"
#include "velt/kav_velttcpclient_p.h"
#include "report_capture.h"
#include "velt_raw_peer.h"

using namespace kav;
using namespace kavtest;

namespace {

// The command number of the login frame tells the server which kind of connection is being opened;
// the answer has to carry the same number.
const uint32_t kMonitorLogin = 1000001;
const uint32_t kCommandLogin = 1000002;
// Bound of every wait for something the client must do.
const int kWaitMs = 10000;
const char* const kLoginFunction = "kav::kavVeltTcpClient::OnTcpSocketConnector";

// Everything a connection tells its owner, in arrival order.
struct Recorder {
    // Guards the fields below. Callbacks write them from the connection's threads while the test
    // thread reads them.
    std::mutex mutex;
    std::condition_variable changed;
    // Pairs of socket state and connection state. A successful connect is (0, 3), a failed attempt
    // (1, 3), and the end of a worker (2, 0).
    std::vector<std::pair<int, int>> connection;
    std::vector<std::pair<int, std::string>> auth;
    int ready = 0;
    std::vector<std::string> frames;

    // Changes the record under the lock and wakes the waiters.
    template <class Change>
    static void Record(void* owner, Change change)
    {
        // The owner is the pointer given to SetCallbacks, so it has to be a Recorder.
        Recorder* r = static_cast<Recorder*>(owner);
        std::lock_guard<std::mutex> lock(r->mutex);
        change(*r);
        r->changed.notify_all();
    }
    static void Ready(void* owner, const kavVeltTcpClient*)
    {
        Record(owner, [](Recorder& r) { ++r.ready; });
    }
    static void Connection(void* owner, const kavVeltTcpClient*, int socketState, int connectionState)
    {
        Record(owner, [&](Recorder& r) { r.connection.emplace_back(socketState, connectionState); });
    }
    static void Authentication(void* owner, const kavVeltTcpClient*, int code, const std::string& message)
    {
        Record(owner, [&](Recorder& r) { r.auth.emplace_back(code, message); });
    }
    static void Frame(void* owner, const kavVeltTcpClient*, const kavIVeltFrame* frame)
    {
        // Keeps the wire image rather than the pointer, so the record stays valid after the
        // callback has returned.
        Record(owner, [&](Recorder& r) { r.frames.push_back(FrameImage(*frame)); });
    }

    // Waits (bounded) until pred, evaluated under the lock, holds.
    bool WaitUntil(const std::function<bool()>& pred, int ms = kWaitMs)
    {
        // The predicate runs with the mutex held, and the mutex is not recursive. A predicate must
        // therefore read the fields directly and not call Frames, Auths, Ready or another method
        // that locks.
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), pred);
    }
    bool SawConnection(int socketState, int connectionState)
    {
        // Takes no lock itself, which is what allows WaitUntil predicates to call it.
        for (const auto& c : connection)
            if (c.first == socketState && c.second == connectionState)
                return true;
        return false;
    }
    // The connection states reported with socket state 0 after the login
    // (the connector's own outcome, 3, left out).
    std::vector<int> LinkStates()
    {
        // Locks, so it cannot be used inside a WaitUntil predicate. Reports of (0, 3), (0, 7), (2,
        // 0) give {7}.
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int> states;
        for (const auto& c : connection)
            if (c.first == 0 && c.second != 3)
                states.push_back(c.second);
        return states;
    }
    // A copy of one part of the record, taken under the lock.
    template <class T>
    T Copy(const T& part)
    {
        // The part comes in by reference and is copied by the return, before the lock is released.
        // Taking it by value would copy it before the lock was held.
        std::lock_guard<std::mutex> lock(mutex);
        return part;
    }
    std::vector<std::pair<int, int>> Connections() { return Copy(connection); }
    std::vector<std::pair<int, std::string>> Auths() { return Copy(auth); }
    std::vector<std::string> Frames() { return Copy(frames); }
    int Ready() { return Copy(ready); }
};

kavVeltTcpClientTiming FastTiming()
{
    // maxPayload keeps its default. Tests that need a stall to end early or a small cap start from
    // this and change that one field.
    kavVeltTcpClientTiming t;
    t.socketTimeOut = 5000;
    t.receivePoll = 50;
    t.receivePause = 0;
    t.sendPause = 0;
    return t;
}

kavOsTcpSocketConnectorTiming FastConnect()
{
    kavOsTcpSocketConnectorTiming t;
    t.defaultTimeOut = 3000;
    t.minimumTimeOut = 100;
    t.waitStep = 20;
    // This pause paces new attempts; RefusedLoginIsNotRetried waits 200 ms, ten of these, to show
    // that none is made.
    t.retryPause = 20;
    return t;
}

void Prepare(kavVeltTcpClient& client, Recorder& rec, const kavVeltTcpClientTiming& timing = FastTiming())
{
    // The client keeps a pointer to rec, so rec must outlive it. The tests declare the recorder
    // before the client, and locals are destroyed in reverse order.
    client.SetCallbacks(&rec, &Recorder::Ready, &Recorder::Connection, &Recorder::Authentication,
                        &Recorder::Frame);
    // Both timings are set before Start, so they already hold for the first connection attempt.
    kavVeltTcpClientAccess::SetTiming(client, timing);
    kavOsTcpSocketConnectorAccess::SetTiming(client, FastConnect());
}

const std::string kUser = "user";
const std::string kPassword = "pw";
// The payload is the user, a bar and the password, so "user|pw" takes 7 bytes and the request 16.
// Both login commands give the same size. It must stay below the two strings: objects in one file
// are initialised in the order they are defined.
const size_t kRequestSize = VeltLoginRequest(kMonitorLogin, kUser, kPassword).size();

int StartOn(kavVeltTcpClient& client, const LoopbackPeer& peer, bool monitor)
{
    return client.Start("127.0.0.1", peer.Port(), monitor, kUser, kPassword);
}

// Starts the scripted peer, then the client, prepared with the timing
// given, against it.
int StartAgainst(LoopbackPeer& peer, kavVeltTcpClient& client, Recorder& rec, bool monitor,
                 const kavVeltTcpClientTiming& timing = FastTiming())
{
    // The script has to be complete by now, because the peer begins to play it here. The value
    // returned is that of Start and says nothing about the login: Start gives 0 even for a port
    // that refuses connections.
    peer.Start();
    Prepare(client, rec, timing);
    return StartOn(client, peer, monitor);
}

// Waits, bounded, until the peer holds at least size bytes from the client.
void WaitForReceived(const LoopbackPeer& peer, size_t size)
{
    // Returns without a word when the time is up; the caller's comparison of the received bytes is
    // what fails then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (peer.Received().size() < size && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Far more than the socket buffers hold: its send blocks on a peer that
// does not read.
void QueueFrameLargerThanTheSocketBuffers(kavVeltTcpClient& client)
{
    std::string big(32u * 1024u * 1024u, 'z');
    kavVeltFrame* f = new kavVeltFrame();
    f->SetAsData(big.data(), static_cast<unsigned>(big.size()));
    // The queue takes the frame over, so it is not deleted here.
    client.QueueFrame(f);
}

// Information reports carry the message and the function inline rather than
// on labelled lines, so they are matched on the text.
bool WaitForReport(const ReportCapture& reports, int code, const std::string& function,
                   const std::string& message, int ms = kWaitMs)
{
    // Polls the captured reports, since nothing signals a new one. Code, message and function must
    // all match within the same report.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const CapturedReport& r : reports.Reports())
            if (r.code == code && r.text.find(message) != std::string::npos &&
                r.text.find(function) != std::string::npos)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string Image(const kavVeltFrame& frame) { return FrameImage(frame); }

kavVeltFrame IntFrame(uint32_t command, int value)
{
    kavVeltFrame f;
    f.SetScope(1);
    f.SetCommand(command);
    f.SetAsInt(value);
    return f;
}

class VeltTcpClientTest : public ::testing::Test {
protected:
    // Keeps the many informational reports of the workers off the console
    // and lets tests wait for a particular one.
    ReportCapture reports;
};

// ---- the login exchange ------------------------------------------------------

TEST_F(VeltTcpClientTest, LoginRequestIsTheXoredUserAndPasswordOnTheConnectionsCommand)
{
    struct Case {
        const char* name;
        bool monitor;
        std::string user;
        std::string password;
    };
    const Case cases[] = {
        {"monitor connection", true, "admin", "secret"},
        {"command connection", false, "admin", "secret"},
        {"empty user and password", true, "", ""},
        {"bytes above 0x7f and a bar inside the password", false, "\xc3\xbc-user", "p|w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The command follows from the kind of connection alone; user and password do not affect
        // it.
        const uint32_t command = c.monitor ? kMonitorLogin : kCommandLogin;
        const std::string expected = VeltLoginRequest(command, c.user, c.password);
        LoopbackPeer peer;
        // Reads exactly the expected number of bytes and hangs up, so a request that is too short
        // leaves the script waiting and the Join below fails.
        peer.Accept().Read(expected.size()).Close();
        peer.Start();
        Recorder rec;
        kavVeltTcpClient client;
        Prepare(client, rec);
        ASSERT_EQ(0, client.Start("127.0.0.1", peer.Port(), c.monitor, c.user, c.password));
        // Once the script has ended, the received bytes no longer change and can be compared.
        ASSERT_TRUE(peer.Join());
        EXPECT_EQ("", peer.Failure());
        EXPECT_EQ(Hex(expected), Hex(peer.Received()));
        // The peer hung up instead of answering.
        ASSERT_TRUE(rec.WaitUntil([&] { return !rec.auth.empty(); }));
        EXPECT_EQ(2, rec.Auths()[0].first);
        EXPECT_EQ("Can not receive Authnetication response", rec.Auths()[0].second);
        // The name is kept although the login did not succeed.
        EXPECT_EQ(c.user, client.GetUserName());
        client.Stop();
    }
}

TEST_F(VeltTcpClientTest, LoginRequestOfAnEmptyMonitorLoginMatchesTheWireBytes)
{
    // Scope 1, type 13, command 1000001; length 1; check byte; "|" ^ 0xA5.
    const std::string expected("\xd1\x10\x24\xf4\x01\x00\x00\x00\x10\xd9", 10);
    // The first four bytes are one little-endian word: the command shifted left by 12, the type by
    // 4, and the scope. 1000001 is 0xF4241, which gives 0xF42410D1 and so d1 10 24 f4. The check
    // byte is the XOR of the eight bytes before it, here 0x10.
    EXPECT_EQ(Hex(expected), Hex(VeltLoginRequest(kMonitorLogin, "", "")));
    // The relation frame of client id 5, built by the same helper.
    EXPECT_EQ("91 30 24 f4 05 00 00 00 74", Hex(VeltHeader(1, 9, 1000003, 5)));

    LoopbackPeer peer;
    peer.Accept().Read(expected.size()).Close();
    peer.Start();
    Recorder rec;
    kavVeltTcpClient client;
    Prepare(client, rec);
    ASSERT_EQ(0, client.Start("127.0.0.1", peer.Port(), true, "", ""));
    ASSERT_TRUE(peer.Join());
    EXPECT_EQ(Hex(expected), Hex(peer.Received()));
    client.Stop();
}

struct AnswerCase {
    const char* name;
    bool monitor;
    std::string answer;
    // -1: the login ends without a login result.
    int auth;
    const char* message;
    // True when the answer breaks the protocol, so that the link is announced as (0, 7) right
    // after the connect.
    bool invalidData;
    bool ready;
    // The id the client must hold afterwards; it stays 0 unless the login was accepted.
    uint32_t id;
};

std::string StatusPayload(unsigned char status, size_t idBytes)
{
    std::string p(1, static_cast<char>(status));
    // The id bytes count up from 7: status 0 with two of them gives 00 07 08. An acceptance needs
    // four, so it takes 5 bytes in all.
    for (size_t i = 0; i < idBytes; ++i)
        p.push_back(static_cast<char>(0x07 + i));
    return p;
}

TEST_F(VeltTcpClientTest, EveryLoginAnswerLeadsToItsResult)
{
    const char* const ok = "Authentication success";
    const char* const full = "Authentication success but max clients reached";
    const char* const refused = "Authentication failed";
    const char* const unread = "Can not receive Authnetication response";
    // The same five bytes would be an acceptance with id 7 in a data frame, and they end in zero
    // as a text must, so the value type is the one thing wrong with this answer.
    const std::string textAnswer = VeltPayloadFrame(2, 12, kMonitorLogin, std::string("\0\7\0\0\0", 5));
    const AnswerCase cases[] = {
        {"status 0 on a monitor connection", true, VeltLoginAnswer(kMonitorLogin, 0, 7), 0, ok, false, true, 7},
        {"status 0 on a command connection, id read little-endian", false,
         VeltLoginAnswer(kCommandLogin, 0, 0x89ABCDEFu), 0, ok, false, true, 0x89ABCDEFu},
        {"status 1", true, VeltLoginAnswer(kMonitorLogin, 1, 0), 1, full, false, false, 0},
        {"status 1 without an id", false, VeltLoginAnswerPayload(kCommandLogin, StatusPayload(1, 0)), 1, full,
         false, false, 0},
        {"status 2", true, VeltLoginAnswer(kMonitorLogin, 2, 0), 2, refused, false, false, 0},
        {"status 5", true, VeltLoginAnswer(kMonitorLogin, 5, 0), 2, refused, false, false, 0},
        // An acceptance too short to carry the id is no acceptance.
        {"status 0 without an id", true, VeltLoginAnswerPayload(kMonitorLogin, StatusPayload(0, 0)), 2, refused,
         false, false, 0},
        {"status 0 with a 3-byte payload", false, VeltLoginAnswerPayload(kCommandLogin, StatusPayload(0, 2)), 2,
         refused, false, false, 0},
        {"status 0 with a 4-byte payload", true, VeltLoginAnswerPayload(kMonitorLogin, StatusPayload(0, 3)), 2,
         refused, false, false, 0},
        {"answer to the other login command", true, VeltLoginAnswer(kCommandLogin, 0, 7), -1, "", true, false,
         0},
        {"answer of value type 12", true, textAnswer, -1, "", true, false, 0},
        {"inline answer", true, VeltHeader(2, 6, kMonitorLogin, 0), -1, "", true, false, 0},
        {"answer with a bad check byte", true, VeltHeader(2, 13, kMonitorLogin, 5, false) + StatusPayload(0, 4),
         -1, "", true, false, 0},
        // Lengths no server sends end the link before anything is allocated.
        {"answer announcing no payload", true, VeltHeader(2, 13, kMonitorLogin, 0), 2, unread, true, false, 0},
        {"answer longer than a login answer can be", false,
         VeltHeader(2, 13, kCommandLogin, 4097) + std::string(4097, '\0'), 2, unread, true, false, 0},
        {"answer announcing almost 4 GiB", true, VeltHeader(2, 13, kMonitorLogin, 0xFFFFFFFFu), 2, unread, true,
         false, 0},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's capture is shared by the cases; without this, a report from an earlier
        // case would satisfy WaitForReport at once.
        reports.Clear();
        LoopbackPeer peer;
        // The peer holds the connection open at its gate, so an end of the link comes from the
        // answer and not from a close by the peer.
        ScriptLogin(peer, kRequestSize, c.answer).WaitGate();
        Recorder rec;
        kavVeltTcpClient client;
        ASSERT_EQ(0, StartAgainst(peer, client, rec, c.monitor));
        // No authentication callback comes in these cases, so the report is the event to wait for.
        if (c.auth < 0) {
            ASSERT_TRUE(WaitForReport(reports, 0, kLoginFunction,
                                      "Authnetication response does not answer the request"));
            EXPECT_TRUE(rec.Auths().empty());
        } else {
            ASSERT_TRUE(rec.WaitUntil([&] { return !rec.auth.empty(); }));
            ASSERT_EQ(1u, rec.Auths().size());
            EXPECT_EQ(c.auth, rec.Auths()[0].first);
            EXPECT_EQ(c.message, rec.Auths()[0].second);
        }
        // The link is announced as ended after the report is written.
        if (c.invalidData) {
            EXPECT_TRUE(rec.WaitUntil([&] { return rec.connection.size() >= 2; }));
        }
        // Checked in both directions: an answer that is merely a refusal must not be announced as
        // (0, 7) either. The entry before it is the connect itself.
        EXPECT_EQ(c.invalidData, rec.Connections().size() >= 2 && rec.Connections()[1] == std::make_pair(0, 7));
        if (c.ready) {
            ASSERT_TRUE(rec.WaitUntil([&] { return rec.ready == 1; }));
            EXPECT_TRUE(client.IsAuthenticated());
            EXPECT_TRUE(client.IsReady());
            // Of two accepted logins, only the one on a command connection makes the client a
            // sender.
            EXPECT_EQ(!c.monitor, client.IsSender());
        } else {
            EXPECT_FALSE(client.IsAuthenticated());
            EXPECT_FALSE(client.IsReady());
            EXPECT_EQ(0, rec.Ready());
        }
        // The id 0x89ABCDEF has its top bit set, so a signed or byte-swapped read would show here.
        EXPECT_EQ(c.id, client.GetClientId());
        // Stop comes before the gate opens, so the client ends the connection while the peer is
        // still holding it.
        EXPECT_EQ(0, client.Stop());
        peer.OpenGate();
        EXPECT_FALSE(client.IsAuthenticated());
        EXPECT_FALSE(client.IsReady());
        EXPECT_FALSE(client.IsSender());
        // The id outlives the stop.
        EXPECT_EQ(c.id, client.GetClientId());
    }
}

TEST_F(VeltTcpClientTest, LoginThatCannotReadItsAnswerFailsWithoutAWorker)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // An answer is 14 bytes, 9 of header and 5 of payload: cutting at 4 ends inside the header,
    // cutting at 11 leaves two payload bytes.
    const Case cases[] = {
        {"peer closes before answering", ""},
        {"peer closes inside the header", VeltLoginAnswer(kMonitorLogin, 0, 7).substr(0, 4)},
        {"peer closes inside the payload", VeltLoginAnswer(kMonitorLogin, 0, 7).substr(0, 11)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        ScriptLogin(peer, kRequestSize, c.bytes).Close();
        Recorder rec;
        kavVeltTcpClient client;
        ASSERT_EQ(0, StartAgainst(peer, client, rec, true));
        ASSERT_TRUE(rec.WaitUntil([&] { return !rec.auth.empty(); }));
        EXPECT_EQ(2, rec.Auths()[0].first);
        EXPECT_EQ("Can not receive Authnetication response", rec.Auths()[0].second);
        EXPECT_FALSE(client.IsAuthenticated());
        // A failed login must not go on to start a worker or announce the client as ready.
        EXPECT_EQ(0, rec.Ready());
        client.Stop();
        EXPECT_TRUE(peer.Join());
    }
}

// A login that gets no answer (the server stalled past the login wait) is
// no refusal: the connection is made again at the connector's pace and logs
// in once the server answers. A refused login stays final.
TEST_F(VeltTcpClientTest, UnansweredLoginIsRetriedUntilTheServerAnswers)
{
    LoopbackPeer peer;
    // The first connection gets no answer; the second one is admitted.
    ScriptLogin(peer, kRequestSize, "").Accept().Read(kRequestSize).Send(VeltLoginAnswer(kMonitorLogin, 0, 9)).WaitGate();
    Recorder rec;
    kavVeltTcpClient client;
    kavVeltTcpClientTiming timing = FastTiming();
    // The login wait follows this time-out, so the first connection is given up after about 200
    // ms.
    timing.socketTimeOut = 200;
    ASSERT_EQ(0, StartAgainst(peer, client, rec, true, timing));
    ASSERT_TRUE(rec.WaitUntil([&] { return rec.ready == 1; })) << "the link came back";
    const auto auths = rec.Auths();
    // Exactly one result for each connection: the failure of the first and the success of the
    // second.
    ASSERT_EQ(2u, auths.size());
    EXPECT_EQ(std::make_pair(2, std::string("Can not receive Authnetication response")), auths[0]);
    EXPECT_EQ(0, auths[1].first);
    // At least the first connect, its time-out and the second connect.
    EXPECT_TRUE(rec.Copy(rec.connection).size() >= 3);
    EXPECT_TRUE(rec.SawConnection(0, 6)) << "the first login is announced as too slow";
    EXPECT_TRUE(client.IsAuthenticated());
    // The mark left by the first login must be gone after the second one succeeded.
    EXPECT_FALSE(client.IsLoginUnanswered());
    EXPECT_EQ(9u, client.GetClientId());
    client.Stop();
    peer.OpenGate();
}

TEST_F(VeltTcpClientTest, RefusedLoginIsNotRetried)
{
    LoopbackPeer peer;
    ScriptLogin(peer, kRequestSize, VeltLoginAnswer(kMonitorLogin, 2, 0)).WaitGate();
    Recorder rec;
    kavVeltTcpClient client;
    ASSERT_EQ(0, StartAgainst(peer, client, rec, true));
    ASSERT_TRUE(rec.WaitUntil([&] { return !rec.auth.empty(); }));
    // The server did answer, though with a refusal, and that is what sets this case apart from the
    // retried one above.
    EXPECT_FALSE(client.IsLoginUnanswered());
    // Taken after the login result, so the connect that led to it is already counted and a higher
    // number means a new attempt.
    const size_t seen = rec.Connections().size();
    // Ten retry pauses: an attempt would have been announced by now.
    EXPECT_FALSE(rec.WaitUntil([&] { return rec.connection.size() > seen || rec.auth.size() > 1; }, 200));
    client.Stop();
    peer.OpenGate();
}

TEST_F(VeltTcpClientTest, UnreachableServerGivesOnlyFailedAttemptsUntilStop)
{
    RefusingPort refusing;
    ASSERT_TRUE(refusing.Ok());
    Recorder rec;
    kavVeltTcpClient client;
    Prepare(client, rec);
    ASSERT_EQ(0, client.Start("127.0.0.1", refusing.Port(), true, kUser, kPassword));
    // Three entries show that the client goes on trying by itself after a failure.
    ASSERT_TRUE(rec.WaitUntil([&] { return rec.connection.size() >= 3; }));
    EXPECT_EQ(0, client.Stop());
    // Socket state 1 marks a failed attempt. A 0 would mean that something had accepted the
    // connection.
    for (const auto& c : rec.Connections())
        EXPECT_EQ(std::make_pair(1, 3), c);
    EXPECT_TRUE(rec.Auths().empty());
    EXPECT_EQ(0, rec.Ready());
}

// ---- the monitor connection ------------------------------------------------------

TEST_F(VeltTcpClientTest, MonitorDeliversEveryFrameByteForByteAndSkipsABadCheckByte)
{
    // The six frames mix values held in the header with values that need a payload, so the reader
    // has to find the next header after both kinds.
    std::vector<kavVeltFrame> sent(6);
    sent[0] = IntFrame(0x12345, -5);
    sent[1].SetCommand(77);
    sent[1].SetAsString("hello");
    sent[2].SetScope(2);
    sent[2].SetCommand(0xFFFFF);
    // The length is given explicitly because the data starts with a zero byte, where a text would
    // end.
    sent[2].SetAsData("\x00\x01\x02\xff", 4);
    sent[3].SetAsDouble(3.25);
    sent[4].SetAsULong(0xFFFFFFFFu);
    sent[5].SetAsUChar(9);
    std::string stream;
    for (size_t i = 0; i < 5; ++i)
        stream += Image(sent[i]);
    // An inline frame whose check byte is wrong never reaches the owner; the
    // frame after it does.
    stream += VeltHeader(1, 4, 77, 1, false);
    stream += Image(sent[5]);

    // The second round sends 11 bytes at a time. That does not divide evenly into 9-byte headers,
    // so frames are split at changing places.
    for (int pieces = 0; pieces < 2; ++pieces) {
        SCOPED_TRACE(pieces ? "arriving in small pieces" : "arriving at once");
        LoopbackPeer peer;
        ScriptLogin(peer, kRequestSize, VeltLoginAnswer(kMonitorLogin, 0, 3));
        if (pieces)
            peer.SendInPieces(stream, 11);
        else
            peer.Send(stream);
        peer.WaitGate();
        Recorder rec;
        kavVeltTcpClient client;
        ASSERT_EQ(0, StartAgainst(peer, client, rec, true));
        ASSERT_TRUE(rec.WaitUntil([&] { return rec.frames.size() >= sent.size(); }));
        const std::vector<std::string> got = rec.Frames();
        ASSERT_EQ(sent.size(), got.size());
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(Hex(Image(sent[i])), Hex(got[i])) << "frame " << i;
        // A wrong check byte costs that one frame; it does not end the link.
        EXPECT_TRUE(rec.LinkStates().empty());
        client.Stop();
        peer.OpenGate();
    }
}

TEST_F(VeltTcpClientTest, MonitorEndsTheLinkWithInvalidDataOnALengthOrPayloadNoServerSends)
{
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t cap;
    };
    // Read from a default-made timing, so the cases follow the real default. The case of 64 MiB
    // and one byte needs that default to be no more than 64 MiB.
    const uint32_t defaultCap = kavVeltTcpClientTiming().maxPayload;
    const Case cases[] = {
        {"data frame announcing no payload", VeltHeader(1, 13, 5, 0), defaultCap},
        {"text frame announcing no payload", VeltHeader(1, 12, 5, 0), defaultCap},
        {"length one past the cap", VeltPayloadFrame(1, 13, 5, std::string(65, 'x')), 64},
        {"length of almost 4 GiB", VeltHeader(1, 13, 5, 0xFFFFFFFFu), defaultCap},
        {"length of 64 MiB and one", VeltHeader(1, 13, 5, 64u * 1024u * 1024u + 1u), defaultCap},
        {"text without its zero byte", VeltPayloadFrame(1, 12, 5, "abc"), defaultCap},
        {"double shorter than 8 bytes", VeltPayloadFrame(1, 11, 5, "abcd"), defaultCap},
    };
    // One valid frame on either side of the bad one: the first must arrive, the second must not,
    // which shows where reading stopped.
    const kavVeltFrame before = IntFrame(1, 1);
    const kavVeltFrame after = IntFrame(2, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        ScriptLogin(peer, kRequestSize, VeltLoginAnswer(kMonitorLogin, 0, 3))
            .Send(Image(before) + c.bytes + Image(after))
            .WaitGate();
        Recorder rec;
        kavVeltTcpClient client;
        kavVeltTcpClientTiming timing = FastTiming();
        // The 65-byte case runs with a cap of 64; the other cases keep the default and fail for
        // other reasons.
        timing.maxPayload = c.cap;
        ASSERT_EQ(0, StartAgainst(peer, client, rec, true, timing));
        ASSERT_TRUE(rec.WaitUntil([&] { return rec.SawConnection(2, 0); }));
        // Exactly one reason is given, and the (2, 0) that ends the worker is not counted among
        // the link states.
        EXPECT_EQ(std::vector<int>{7}, rec.LinkStates());
        // Nothing after the refused frame is taken from the stream.
        ASSERT_EQ(1u, rec.Frames().size());
        EXPECT_EQ(Hex(Image(before)), Hex(rec.Frames()[0]));
        // IsReady tells that the login succeeded and no Stop has come since, not that the link is
        // alive. IsSocketConnected answers that.
        EXPECT_TRUE(client.IsReady());
        EXPECT_FALSE(client.IsSocketConnected());
        client.Stop();
        peer.OpenGate();
    }
}

// The counterpart of the case one past the cap: 64 bytes with a cap of 64 are still delivered.
TEST_F(VeltTcpClientTest, MonitorAcceptsAPayloadOfExactlyTheCap)
{
    LoopbackPeer peer;
    const std::string payload(64, 'y');
    ScriptLogin(peer, kRequestSize, VeltLoginAnswer(kMonitorLogin, 0, 3))
        .Send(VeltPayloadFrame(1, 13, 5, payload))
        .WaitGate();
    Recorder rec;
    kavVeltTcpClient client;
    kavVeltTcpClientTiming timing = FastTiming();
    timing.maxPayload = 64;
    ASSERT_EQ(0, StartAgainst(peer, client, rec, true, timing));
    ASSERT_TRUE(rec.WaitUntil([&] { return !rec.frames.empty(); }));
    EXPECT_EQ(VeltPayloadFrame(1, 13, 5, payload), rec.Frames()[0]);
    client.Stop();
    peer.OpenGate();
}

TEST_F(VeltTcpClientTest, MonitorReportsHowTheLinkEnded)
{
    struct Case {
        const char* name;
        std::function<void(LoopbackPeer&)> script;
        int state;
    };
    const std::string frame = Image(IntFrame(4, 4));
    // Cut at 12 below, this leaves the whole header and 3 of the 10 payload bytes.
    const std::string payloadFrame = VeltPayloadFrame(1, 13, 6, "0123456789");
    // Each script sends one whole frame before the link ends. The reset waits 100 ms after it,
    // because a reset may discard bytes the client has not read yet. State 8 stands for a close by
    // the server, 4 for a reset and 6 for a stall.
    const Case cases[] = {
        {"server closes between frames", [&](LoopbackPeer& p) { p.Send(frame).Close(); }, 8},
        {"server closes inside a header", [&](LoopbackPeer& p) { p.Send(frame + frame.substr(0, 4)).Close(); }, 8},
        {"server closes inside a payload",
         [&](LoopbackPeer& p) { p.Send(frame + payloadFrame.substr(0, 12)).Close(); }, 8},
        {"server resets the connection", [&](LoopbackPeer& p) { p.Send(frame).Pause(100).Reset(); }, 4},
        {"server stalls inside a header", [&](LoopbackPeer& p) { p.Send(frame + frame.substr(0, 4)).WaitGate(); },
         6},
        {"server stalls inside a payload",
         [&](LoopbackPeer& p) { p.Send(frame + payloadFrame.substr(0, 12)).WaitGate(); }, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        ScriptLogin(peer, kRequestSize, VeltLoginAnswer(kMonitorLogin, 0, 3));
        c.script(peer);
        Recorder rec;
        kavVeltTcpClient client;
        kavVeltTcpClientTiming timing = FastTiming();
        // Lets the two stalled cases end after about 300 ms instead of 5 s.
        timing.socketTimeOut = 300;
        ASSERT_EQ(0, StartAgainst(peer, client, rec, true, timing));
        ASSERT_TRUE(rec.WaitUntil([&] { return rec.SawConnection(2, 0); }));
        EXPECT_EQ(std::vector<int>{c.state}, rec.LinkStates());
        // The end of the link comes last.
        EXPECT_EQ(std::make_pair(2, 0), rec.Connections().back());
        // The part of a frame that did arrive is dropped and not handed to the owner.
        ASSERT_EQ(1u, rec.Frames().size());
        EXPECT_EQ(frame, rec.Frames()[0]);
        // Only the owner's stop clears the state.
        EXPECT_TRUE(client.IsReady());
        EXPECT_TRUE(client.IsAuthenticated());
        client.Stop();
        EXPECT_FALSE(client.IsReady());
        peer.OpenGate();
    }
}

TEST_F(VeltTcpClientTest, MonitorKeepsTenThousandFramesInOrder)
{
    const int count = 10000;
    std::string stream;
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) {
        kavVeltFrame f;
        f.SetScope(2);
        // The command field is 20 bits wide, hence the mask; with 10000 frames each number still
        // stays distinct.
        f.SetCommand(static_cast<unsigned>(i) & 0xFFFFF);
        // Alternates values held in the header with text payloads of changing length, so a reader
        // that loses its place shows soon.
        if (i % 2)
            f.SetAsUInt(static_cast<unsigned>(i));
        else
            f.SetAsString("frame " + std::to_string(i));
        expected.push_back(Image(f));
        stream += expected.back();
    }
    LoopbackPeer peer;
    ScriptLogin(peer, kRequestSize, VeltLoginAnswer(kMonitorLogin, 0, 3)).Send(stream).WaitGate();
    Recorder rec;
    kavVeltTcpClient client;
    ASSERT_EQ(0, StartAgainst(peer, client, rec, true));
    // The longer bound leaves time for ten thousand callbacks, each of which takes the recorder's
    // lock.
    ASSERT_TRUE(rec.WaitUntil([&] { return rec.frames.size() >= static_cast<size_t>(count); }, 60000));
    const std::vector<std::string> got = rec.Frames();
    ASSERT_EQ(expected.size(), got.size());
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(expected[i], got[i]) << "frame " << i;
    EXPECT_TRUE(rec.LinkStates().empty());
    client.Stop();
    peer.OpenGate();
}

// ---- direction rules and the send queue -------------------------------------------

TEST_F(VeltTcpClientTest, CommandSendsFramesQueuedDuringTheLoginInTheirOrder)
{
    std::vector<kavVeltFrame> frames(5);
    std::string expected;
    for (size_t i = 0; i < frames.size(); ++i) {
        frames[i].SetScope(1);
        frames[i].SetCommand(static_cast<unsigned>(100 + i));
        // One frame with a payload among inline ones, so the order is also checked across
        // different sizes.
        if (i == 2)
            frames[i].SetAsString("third");
        else
            frames[i].SetAsInt(static_cast<int>(i));
        expected += Image(frames[i]);
    }
    LoopbackPeer peer;
    // The first gate holds back the login answer while the test queues its frames; the second
    // keeps the connection open after they were read. Hence the two OpenGate calls.
    peer.Accept().Read(kRequestSize).WaitGate().Send(VeltLoginAnswer(kCommandLogin, 0, 9)).Read(expected.size())
        .WaitGate();
    Recorder rec;
    kavVeltTcpClient client;
    ASSERT_EQ(0, StartAgainst(peer, client, rec, false));
    // The login is under way: the client waits for its answer.
    WaitForReceived(peer, kRequestSize);
    // Without this check the frames might be queued before the login had begun.
    ASSERT_EQ(kRequestSize, peer.Received().size());
    for (const kavVeltFrame& f : frames)
        client.QueueFrame(new kavVeltFrame(f));
    // A null frame is accepted without effect: nothing of it may appear in the bytes compared
    // below.
    client.QueueFrame(nullptr);
    peer.OpenGate();
    ASSERT_TRUE(rec.WaitUntil([&] { return rec.ready == 1; }));
    WaitForReceived(peer, kRequestSize + expected.size());
    // The login request comes first in what the peer received, so the comparison starts behind it.
    EXPECT_EQ(Hex(expected), Hex(peer.Received().substr(kRequestSize)));
    EXPECT_TRUE(client.IsSender());
    EXPECT_EQ(9u, client.GetClientId());
    client.Stop();
    peer.OpenGate();
    EXPECT_EQ("", peer.Failure());
}

TEST_F(VeltTcpClientTest, CommandConnectionNeverDeliversWhatTheServerSends)
{
    const kavVeltFrame queued = IntFrame(50, 50);
    LoopbackPeer peer;
    // The peer sends its frame before it reads, so that frame is on its way before the queued one
    // is taken.
    ScriptLogin(peer, kRequestSize, VeltLoginAnswer(kCommandLogin, 0, 9))
        .Send(Image(IntFrame(60, 60)))
        .Read(Image(queued).size())
        .WaitGate();
    Recorder rec;
    kavVeltTcpClient client;
    ASSERT_EQ(0, StartAgainst(peer, client, rec, false));
    ASSERT_TRUE(rec.WaitUntil([&] { return rec.ready == 1; }));
    client.QueueFrame(new kavVeltFrame(queued));
    // The queued frame went out after the server's frame had arrived.
    WaitForReceived(peer, kRequestSize + Image(queued).size());
    EXPECT_EQ(Image(queued), peer.Received().substr(kRequestSize));
    client.Stop();
    peer.OpenGate();
    // Checked after the stop, when the worker has ended and a late delivery can no longer come.
    EXPECT_TRUE(rec.Frames().empty());
}

TEST_F(VeltTcpClientTest, QueuedFramesLeaveOnlyThroughACommandConnectionsWorker)
{
    struct Case {
        const char* name;
        bool monitor;
        std::string answer;
    };
    const Case cases[] = {
        {"logged-in monitor connection", true, VeltLoginAnswer(kMonitorLogin, 0, 3)},
        {"refused command connection", false, VeltLoginAnswer(kCommandLogin, 2, 0)},
        {"command connection whose server is full", false, VeltLoginAnswer(kCommandLogin, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        // The peer collects what arrives until the client's stop closes the connection, so a stray
        // frame would be found in the final count.
        ScriptLogin(peer, kRequestSize, c.answer).ReadUntilClosed();
        Recorder rec;
        kavVeltTcpClient client;
        ASSERT_EQ(0, StartAgainst(peer, client, rec, c.monitor));
        ASSERT_TRUE(rec.WaitUntil([&] { return !rec.auth.empty(); }));
        for (int i = 0; i < 3; ++i)
            client.QueueFrame(new kavVeltFrame(IntFrame(70, i)));
        // Time for a worker to send the three frames, if one were wrongly running.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Frames still queued at the stop are deleted unsent.
        client.Stop();
        ASSERT_TRUE(peer.Join());
        // Only the login request went out.
        EXPECT_EQ(kRequestSize, peer.Received().size());
    }
}

TEST_F(VeltTcpClientTest, CommandReportsHowTheLinkEnded)
{
    struct Case {
        const char* name;
        bool reset;
        // Acceptable link states: a reset may surface as an error or as the
        // peer's close, depending on when the system notices it.
        std::vector<int> states;
    };
    // State 5 is a send that could not finish within the socket time-out.
    const Case cases[] = {
        {"server resets the connection", true, {4, 8}},
        {"server stops reading", false, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        ScriptLogin(peer, kRequestSize, VeltLoginAnswer(kCommandLogin, 0, 9));
        if (c.reset)
            peer.Reset();
        else
            peer.WaitGate();
        Recorder rec;
        kavVeltTcpClient client;
        kavVeltTcpClientTiming timing = FastTiming();
        timing.socketTimeOut = 300;
        ASSERT_EQ(0, StartAgainst(peer, client, rec, false, timing));
        ASSERT_TRUE(rec.WaitUntil([&] { return rec.ready == 1; }));
        if (c.reset) {
            // Once the script has ended, the reset has been issued, so the frames queued below
            // meet a connection already broken.
            ASSERT_TRUE(peer.Join());
            // The send thread only learns of the reset when it sends; the
            // first send after it may still be taken by the system.
            for (int i = 0; i < 200 && !rec.WaitUntil([&] { return rec.SawConnection(2, 0); }, 10); ++i)
                client.QueueFrame(new kavVeltFrame(IntFrame(80, i)));
        } else {
            QueueFrameLargerThanTheSocketBuffers(client);
        }
        ASSERT_TRUE(rec.WaitUntil([&] { return rec.SawConnection(2, 0); }));
        const std::vector<int> states = rec.LinkStates();
        // One ending gives one link state, although several frames may still have been waiting
        // when it came.
        ASSERT_EQ(1u, states.size());
        EXPECT_NE(c.states.end(), std::find(c.states.begin(), c.states.end(), states[0])) << states[0];
        EXPECT_EQ(std::make_pair(2, 0), rec.Connections().back());
        EXPECT_TRUE(client.IsReady());
        EXPECT_TRUE(client.IsSender());
        client.Stop();
        peer.OpenGate();
    }
}

// ---- stopping ------------------------------------------------------------------------------

TEST_F(VeltTcpClientTest, StopWakesAndJoinsWhateverIsBlockedOnTheSocket)
{
    // Every wait below runs with the real 30 s socket time-out; the stop
    // must not sit it out.
    struct Case {
        const char* name;
        bool monitor;
        std::function<void(LoopbackPeer&)> script;
        // False for the login case, where no worker starts and the received request is the sign
        // that the client is waiting.
        bool worker;
    };
    const Case cases[] = {
        {"login waiting for its answer", true, [](LoopbackPeer& p) { p.Accept().Read(kRequestSize).WaitGate(); },
         false},
        {"monitor worker inside a frame", true,
         [](LoopbackPeer& p) {
             // The header announces 100 bytes and none follow, which leaves the worker waiting for
             // the payload.
             ScriptLogin(p, kRequestSize, VeltLoginAnswer(kMonitorLogin, 0, 3)).Send(VeltHeader(1, 13, 5, 100))
                 .WaitGate();
         },
         true},
        {"monitor worker waiting for a frame", true,
         [](LoopbackPeer& p) { ScriptLogin(p, kRequestSize, VeltLoginAnswer(kMonitorLogin, 0, 3)).WaitGate(); },
         true},
        {"command worker sending to a server that does not read", false,
         [](LoopbackPeer& p) { ScriptLogin(p, kRequestSize, VeltLoginAnswer(kCommandLogin, 0, 3)).WaitGate(); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        c.script(peer);
        Recorder rec;
        kavVeltTcpClient client;
        // Not FastTiming: the socket time-out has to keep its default, or a short wait could pass
        // for a stop that wakes the thread.
        kavVeltTcpClientTiming timing;
        timing.receivePause = 0;
        timing.sendPause = 0;
        ASSERT_EQ(0, StartAgainst(peer, client, rec, c.monitor, timing));
        if (c.worker) {
            ASSERT_TRUE(rec.WaitUntil([&] { return rec.ready == 1; }));
        } else {
            WaitForReceived(peer, kRequestSize);
        }
        if (!c.monitor) {
            QueueFrameLargerThanTheSocketBuffers(client);
        }
        // Time for the thread to enter the blocking call that the stop must interrupt.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(0, client.Stop());
        // Generous: only shows that the stop did not wait out the 30 s.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(15));
        if (c.worker) {
            // The worker had ended (and said so) before the stop returned,
            // and our own wake-up is not reported as a lost link.
            EXPECT_EQ(std::make_pair(2, 0), rec.Connections().back());
            EXPECT_TRUE(rec.LinkStates().empty());
        } else {
            // The interrupted login still gives its one result, the same code 2 as an answer that
            // could not be read.
            ASSERT_EQ(1u, rec.Auths().size());
            EXPECT_EQ(2, rec.Auths()[0].first);
            EXPECT_EQ(0, rec.Ready());
        }
        EXPECT_FALSE(client.IsSocketConnected());
        peer.OpenGate();
    }
}

// Holds the receive thread inside its frame notification until the owner has
// begun to stop, then looks whether the descriptor is still the connection's.
class LingeringFrameClient : public kavVeltTcpClient {
public:
    // The fields are atomic because the receive thread and the test thread share them without a
    // lock.
    std::atomic<bool> inFrame{false};
    std::atomic<bool> stopping{false};
    // -1 means that OnFrame did not get as far as looking, so it cannot be mistaken for either
    // answer.
    std::atomic<int> socketHeldDuringStop{-1};
    void OnFrame(const kavIVeltFrame*) override
    {
        inFrame = true;
        // Waits at most 1000 times 5 ms, about 5 s, so a test that failed early does not hold the
        // thread for good.
        for (int i = 0; i < 1000 && !stopping; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Give the stop every chance to release the descriptor if it would.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        socketHeldDuringStop = IsSocketConnected() ? 1 : 0;
    }
};

TEST_F(VeltTcpClientTest, StopReleasesTheDescriptorOnlyAfterTheWorkerHasReturned)
{
    LoopbackPeer peer;
    ScriptLogin(peer, kRequestSize, VeltLoginAnswer(kMonitorLogin, 0, 3)).Send(Image(IntFrame(1, 1))).WaitGate();
    peer.Start();
    Recorder rec;
    LingeringFrameClient client;
    // No frame callback is given: OnFrame is overridden and takes the frame itself.
    client.SetCallbacks(&rec, &Recorder::Ready, &Recorder::Connection, &Recorder::Authentication, nullptr);
    kavVeltTcpClientAccess::SetTiming(client, FastTiming());
    kavOsTcpSocketConnectorAccess::SetTiming(client, FastConnect());
    ASSERT_EQ(0, StartOn(client, peer, true));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!client.inFrame && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(client.inFrame);
    // Has to come before Stop. Stop waits for the worker, and the worker is waiting for this flag;
    // the other way round, the stop would last until the loop in OnFrame ran out.
    client.stopping = true;
    client.Stop();
    // A descriptor released under the running worker could be handed to
    // another socket of the process while the worker still reads it.
    EXPECT_EQ(1, client.socketHeldDuringStop.load());
    EXPECT_FALSE(client.IsSocketConnected());
    EXPECT_EQ(std::make_pair(2, 0), rec.Connections().back());
    peer.OpenGate();
}

TEST_F(VeltTcpClientTest, StopOnAnIdleConnectionDoesNothing)
{
    Recorder rec;
    kavVeltTcpClient client;
    Prepare(client, rec);
    EXPECT_EQ(0, client.Stop());
    EXPECT_EQ(0, client.Stop());
    // A stop with nothing to end announces nothing, not even the (2, 0) of a worker.
    EXPECT_TRUE(rec.Connections().empty());
    EXPECT_TRUE(rec.Auths().empty());
    EXPECT_FALSE(client.IsReady());
    EXPECT_EQ(0u, client.GetClientId());
    EXPECT_EQ("", client.GetUserName());
}

TEST_F(VeltTcpClientTest, RestartLogsInAgainWithTheNewServersId)
{
    Recorder rec;
    kavVeltTcpClient client;
    Prepare(client, rec);
    for (uint32_t id : {11u, 12u}) {
        SCOPED_TRACE(id);
        // A new peer for each round, usually on another port, while client and recorder stay the
        // same.
        LoopbackPeer peer;
        ScriptLogin(peer, kRequestSize, VeltLoginAnswer(kMonitorLogin, 0, id))
            .Send(Image(IntFrame(1, static_cast<int>(id))))
            .WaitGate();
        peer.Start();
        // The recorder keeps the frames of the earlier round, so the wait is for growth and not
        // for a fixed number.
        const size_t framesBefore = rec.Frames().size();
        // Start stops the previous link itself.
        ASSERT_EQ(0, StartOn(client, peer, true));
        ASSERT_TRUE(rec.WaitUntil([&] { return rec.frames.size() > framesBefore; }));
        EXPECT_EQ(Image(IntFrame(1, static_cast<int>(id))), rec.Frames().back());
        EXPECT_EQ(id, client.GetClientId());
        EXPECT_TRUE(client.IsReady());
        client.Stop();
        peer.OpenGate();
    }
}

TEST_F(VeltTcpClientTest, SendingWithoutAFrameIsRefused)
{
    kavVeltTcpClient client;
    // The client was never started, and still the answer is 7: the missing frame is reported
    // whether or not there is a connection.
    EXPECT_EQ(7, client.SendFrame(nullptr));
    EXPECT_EQ(1u, reports.Count(7, "kav::kavVeltTcpClient::SendFrame", "pFrame == 0"));
}

// ---- notifications without callbacks -------------------------------------------------------

// Overrides the notifications, as a subclass would instead of callbacks,
// and still lets the connection print its defaults.
class NotifyingClient : public kavVeltTcpClient {
public:
    // A member of the derived class is gone before the base destructor runs, so the client has to
    // be stopped while it is still whole, as the test below does.
    Recorder rec;
    void OnConnection(int socketState, int connectionState) override
    {
        // The default goes first and the record second. A test woken by the record can then rely
        // on the line having been printed.
        kavVeltTcpClient::OnConnection(socketState, connectionState);
        Recorder::Connection(&rec, this, socketState, connectionState);
    }
    void OnAuthentication(int code, const std::string& message) override
    {
        // Calling the base keeps the printed default, which an override alone would replace.
        kavVeltTcpClient::OnAuthentication(code, message);
        Recorder::Authentication(&rec, this, code, message);
    }
    void OnReady(const kavVeltTcpClient* client) override
    {
        kavVeltTcpClient::OnReady(client);
        Recorder::Ready(&rec, client);
    }
    void OnFrame(const kavIVeltFrame* frame) override
    {
        kavVeltTcpClient::OnFrame(frame);
        Recorder::Frame(&rec, this, frame);
    }
};

TEST_F(VeltTcpClientTest, NotificationsWithoutCallbacksPrintTheirDefaults)
{
    kavVeltFrame frame;
    frame.SetScope(2);
    frame.SetCommand(42);
    frame.SetAsString("abcdefghijklmnopqrst");
    LoopbackPeer peer;
    ScriptLogin(peer, kRequestSize, VeltLoginAnswer(kMonitorLogin, 0, 3)).Send(Image(frame)).WaitGate();
    peer.Start();
    NotifyingClient client;
    kavVeltTcpClientAccess::SetTiming(client, FastTiming());
    kavOsTcpSocketConnectorAccess::SetTiming(client, FastConnect());
    // Begins before Start, so the line for the first connect is captured too.
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, StartOn(client, peer, true));
    const bool delivered = client.rec.WaitUntil([&] { return client.rec.frames.size() == 1; });
    // The stop comes before the capture ends, because the worker prints its last line, the (2, 0),
    // on the way out.
    client.Stop();
    // Pushes out what the C library still buffers; otherwise the last lines could miss the
    // capture.
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    peer.OpenGate();
    // Asserted only now: leaving the test earlier would have left stdout captured and the gate
    // shut.
    ASSERT_TRUE(delivered);
    EXPECT_NE(std::string::npos, out.find("Socket State 0 Connection State 3\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Authentication state 0 msg:Authentication success\n")) << out;
    char ready[64];
    // The text for %p differs between platforms, so the expected line is made with the same
    // conversion instead of being written out.
    snprintf(ready, sizeof(ready), "Client %p ready\n", static_cast<const void*>(&client));
    EXPECT_NE(std::string::npos, out.find(ready)) << out;
    // The frame's readable text, its value cut at 16 characters, on a line
    // of its own.
    EXPECT_NE(std::string::npos, out.find("][42][Response][char*][abcdefghijklmnop...]\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Socket State 2 Connection State 0\n")) << out;
}

} // namespace
