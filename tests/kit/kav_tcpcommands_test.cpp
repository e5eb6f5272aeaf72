/*
 * Drives kavTcpCommands against scripted loopback peers, either by calling execute_command
 * directly or through the queue with Start, AddCommand and Stop. Results come back by a callback
 * into Collector, whose mutex lets a test read them while the runner may still deliver more. Tests
 * compare those outcomes with what the peer received; a direct call also returns 0 for success and
 * 2 for failure. A peer gets its script before Start, and one that waits at its gate needs
 * OpenGate before Join.
 */
#include "kav_tcpcommands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_peer.h"
#include "report_capture.h"
#include "watchdog.h"

namespace {

// An upper limit in milliseconds and not a delay: WaitFor returns as soon as enough outcomes are
// there.
const int kWaitMs = 20000;

struct Outcome {
    int id;
    bool success;
    std::string response;
};

// Collects the runner's outcomes in the order they came.
class Collector {
public:
    // A plain function pointer carries no object, so the collector travels as userData; whoever
    // registers this function must pass a Collector there. The answer is copied into a string, so
    // the stored outcome does not depend on how long the runner keeps its deque.
    static void Callback(kav::kavTcpCommands* runner, void* userData, int id, bool success,
                         std::deque<unsigned char>* response)
    {
        Collector* self = static_cast<Collector*>(userData);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_runner = runner;
        self->m_outcomes.push_back({id, success, std::string(response->begin(), response->end())});
        self->m_changed.notify_all();
    }
    // Returns false if fewer than n outcomes came in time. The condition is tested before
    // sleeping, so outcomes delivered before the call count as well.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_outcomes.size() >= n; });
    }
    // Hands out a copy, so the caller can go through it without the lock while further outcomes
    // arrive.
    std::vector<Outcome> Outcomes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outcomes;
    }
    kav::kavTcpCommands* Runner()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_runner;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Outcome> m_outcomes;
    kav::kavTcpCommands* m_runner = nullptr;
};

// One exchange against a scripted loopback peer, run on the test's thread.
TEST(TcpCommands, ExchangesWithLoopbackPeers)
{
    // The first case allows 1500 ms, which is 15 tenths of a second, for these 20 bytes; reading
    // one byte per tenth would lose the end of the answer.
    const std::string answer = "0123456789abcdefghij"; // 20 bytes
    // Ten bytes more than the runner keeps, so the flooding case must end in failure with exactly
    // the first kResponseMaxLength bytes.
    const std::string big(kav::kavTcpCommands::kResponseMaxLength + 10, 'x');
    struct Case {
        const char* what;
        std::function<void(kavtest::LoopbackPeer&)> script;
        std::string data; // "" sends nothing
        unsigned responseTimeOut;
        bool success;
        std::string response;
        std::string peerReceived;
    };
    // Scripts ending in WaitGate hold the connection open, so the command has to finish by itself
    // and counts as a success, even with an empty answer. A peer that closes while the answer is
    // awaited turns the command into a failure, but the bytes received before that are still
    // delivered.
    const std::vector<Case> cases = {
        {"echo peer: the whole answer is kept, more bytes than tenths of a second in the budget",
         [&](kavtest::LoopbackPeer& p) { p.Accept().Read(5).Send(answer).WaitGate(); }, "hello", 1500, true, answer,
         "hello"},
        {"slow peer: pieces arriving within the budget are all kept",
         [&](kavtest::LoopbackPeer& p) { p.Accept().Read(4).SendInPieces(answer + answer, 3, 4).WaitGate(); }, "ping",
         2000, true, answer + answer, "ping"},
        {"silent peer: success with an empty answer", [](kavtest::LoopbackPeer& p) { p.Accept().Read(2).WaitGate(); },
         "hi", 300, true, "", "hi"},
        {"closing peer: failure with the bytes that came first",
         [](kavtest::LoopbackPeer& p) { p.Accept().Read(2).Send("abc").Close(); }, "hi", 5000, false, "abc", "hi"},
        {"no data: only connects", [](kavtest::LoopbackPeer& p) { p.Accept().WaitGate(); }, "", 5000, true, "", ""},
        {"response time-out 0: sends and reads nothing",
         [&](kavtest::LoopbackPeer& p) { p.Accept().Read(5).Send(answer).WaitGate(); }, "hello", 0, true, "", "hello"},
        {"flooding peer: failure past the answer cap",
         [&](kavtest::LoopbackPeer& p) { p.Accept().Read(1).Send(big).Close(); }, "?", 60000, false,
         big.substr(0, kav::kavTcpCommands::kResponseMaxLength), "?"},
    };
    kavtest::ReportCapture reports; // the runner's queue reports its stops
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kavtest::LoopbackPeer peer;
        c.script(peer);
        peer.Start();
        Collector collector;
        kav::kavTcpCommands runner;
        runner.SetCallback(&collector, &Collector::Callback);
        kav::kavTcpCommands::kavTcpCommand command("127.0.0.1", peer.Port(), 5000, c.responseTimeOut,
                                                   c.data.empty() ? nullptr : c.data.data(),
                                                   static_cast<unsigned>(c.data.size()), 42);
        int result = -1;
        kavtest::RunBounded(c.what, 60000, [&] { result = runner.execute_command(&command); });
        // Opened only after the command has returned: a peer released earlier could close the
        // connection and turn an expected success into a failure. Without it, a peer waiting at
        // the gate would keep Join from finishing. What the peer received is read after Join, when
        // its script is over.
        peer.OpenGate();
        ASSERT_TRUE(peer.Join());
        EXPECT_EQ(peer.Failure(), "");
        EXPECT_EQ(peer.Received(), c.peerReceived);
        EXPECT_EQ(result, c.success ? 0 : 2);
        const std::vector<Outcome> outcomes = collector.Outcomes();
        // Each command must call back exactly once, whichever way it ends; the assertion also
        // protects the index used below.
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].id, 42);
        EXPECT_EQ(outcomes[0].success, c.success);
        EXPECT_EQ(outcomes[0].response.size(), c.response.size());
        // Compared as a plain truth value, so a mismatch in the flooding case does not print two
        // very long texts; the size check before it shows how far apart they are.
        EXPECT_TRUE(outcomes[0].response == c.response);
        EXPECT_EQ(collector.Runner(), &runner);
    }
}

TEST(TcpCommands, UnreachablePeersFail)
{
    kavtest::ReportCapture reports; // the socket reports its own failures
    kavtest::RefusingPort refusing;
    ASSERT_TRUE(refusing.Ok());
    kavtest::FullBacklogListener pending;
    struct Case {
        const char* what;
        std::string host;
        unsigned short port;
        unsigned connectTimeOut;
    };
    // The second entry carries the refused port inside the host text and passes 1 as the separate
    // port argument.
    std::vector<Case> cases = {
        {"refused port", "127.0.0.1", refusing.Port(), 5000},
        {"refused port named in the host text", refusing.Address(), 1, 5000},
    };
    // This case is added only when the listener could be set up. It has to sit out its whole
    // time-out, so that is kept to 100 ms.
    if (pending.Ok())
        cases.push_back({"connect still pending past its time-out", "127.0.0.1", pending.Port(), 100});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Collector collector;
        kav::kavTcpCommands runner;
        runner.SetCallback(&collector, &Collector::Callback);
        kav::kavTcpCommands::kavTcpCommand command(c.host, c.port, c.connectTimeOut, 1000, "x", 1, 3);
        kavtest::RunBounded(c.what, 60000, [&] { EXPECT_EQ(runner.execute_command(&command), 2); });
        // A command that never connected must still deliver its one outcome, marked as failed and
        // with no answer bytes.
        const std::vector<Outcome> outcomes = collector.Outcomes();
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(outcomes[0].success);
        EXPECT_EQ(outcomes[0].response, "");
    }
}

// A stop request seen while connecting ends the command as a failure; one
// seen while the answer comes keeps what was received as a success.
TEST(TcpCommands, StopRequestEndsTheCommandInHand)
{
    Collector collector;
    kav::kavTcpCommands runner;
    runner.SetCallback(&collector, &Collector::Callback);
    // The runner is never started here. Stop succeeds all the same and leaves its request
    // standing, so both commands below, run directly, meet it while they work.
    ASSERT_EQ(runner.Stop(), 0); // sets the stop request the command polls

    kavtest::FullBacklogListener pending;
    if (pending.Ok()) {
        kavtest::ReportCapture reports;
        kavtest::RunBounded("stop while connecting", 60000, [&] {
            // A connect step is half the time-out: short here, so the check comes soon.
            kav::kavTcpCommands::kavTcpCommand shortSteps("127.0.0.1", pending.Port(), 20, 1000, "x", 1, 1);
            EXPECT_EQ(runner.execute_command(&shortSteps), 2);
        });
        ASSERT_TRUE(collector.WaitFor(1));
        EXPECT_FALSE(collector.Outcomes()[0].success) << "an exchange that never happened counted as success";
    }

    kavtest::LoopbackPeer peer;
    peer.Accept().Read(2).Send("part").WaitGate();
    peer.Start();
    // The answer budget of 3600000 ms is an hour, and the peer keeps the connection open, so only
    // the stop request can end this command within the 60 seconds allowed.
    kav::kavTcpCommands::kavTcpCommand answering("127.0.0.1", peer.Port(), 5000, 3600000, "hi", 2, 2);
    kavtest::RunBounded("stop while the answer comes", 60000, [&] { EXPECT_EQ(runner.execute_command(&answering), 0); });
    peer.OpenGate();
    ASSERT_TRUE(peer.Join());
    const std::vector<Outcome> outcomes = collector.Outcomes();
    ASSERT_FALSE(outcomes.empty());
    // The last outcome is used and not a fixed index, because the first half adds one only when
    // the pending listener was available.
    EXPECT_EQ(outcomes.back().id, 2);
    EXPECT_TRUE(outcomes.back().success);
    // How much arrives before the stop is noticed depends on timing, so any beginning of "part" is
    // accepted, the empty one included. For "pa", the first two characters of "part" are compared
    // with it.
    EXPECT_TRUE(std::string("part").compare(0, outcomes.back().response.size(), outcomes.back().response) == 0)
        << outcomes.back().response;
}

TEST(TcpCommands, QueuedCommandsRunOneAtATimeInOrder)
{
    kavtest::ReportCapture reports; // the queue reports each stop
    const int commands = 4;
    // Held by pointer, so a peer that has already been started stays at its address when the
    // vector grows.
    std::vector<std::unique_ptr<kavtest::LoopbackPeer>> peers;
    for (int i = 0; i < commands; ++i) {
        peers.emplace_back(new kavtest::LoopbackPeer);
        // Each peer answers with its own letter, "a" to "d", so an answer delivered under the
        // wrong id would show.
        peers.back()->Accept().Read(1).Send(std::string(1, static_cast<char>('a' + i))).Close();
        peers.back()->Start();
    }
    Collector collector;
    kav::kavTcpCommands runner;
    runner.SetCallback(&collector, &Collector::Callback);
    // Commands queued before the start are dropped by it.
    runner.AddCommand("127.0.0.1", peers[0]->Port(), 5000, 5000, "!", 1, 99);
    ASSERT_EQ(runner.Start(), 0);
    for (int i = 0; i < commands; ++i)
        EXPECT_EQ(runner.AddCommand("127.0.0.1", peers[i]->Port(), 5000, 5000, "?", 1, i), 0);
    ASSERT_TRUE(collector.WaitFor(commands));
    EXPECT_EQ(runner.Stop(), 0);

    const std::vector<Outcome> outcomes = collector.Outcomes();
    // Four outcomes with ids 0 to 3, and "?" as all that peer 0 received, show that the command
    // with id 99 and its "!" never ran.
    ASSERT_EQ(outcomes.size(), static_cast<size_t>(commands));
    for (int i = 0; i < commands; ++i) {
        EXPECT_EQ(outcomes[i].id, i);
        EXPECT_EQ(outcomes[i].response, std::string(1, static_cast<char>('a' + i)));
        ASSERT_TRUE(peers[i]->Join());
        EXPECT_EQ(peers[i]->Received(), "?") << "peer " << i;
    }
}

TEST(TcpCommands, WithoutACallbackCommandsStillRun)
{
    kavtest::ReportCapture reports;
    kavtest::LoopbackPeer peer;
    // With no callback, the peer is the only witness. It reads until the runner closes the
    // connection, so Join returns only after the command has sent its data and ended.
    peer.Accept().ReadUntilClosed();
    peer.Start();
    kav::kavTcpCommands runner;
    // Start has to come before AddCommand, since it drops whatever was queued earlier and the peer
    // would then wait for a connection in vain.
    ASSERT_EQ(runner.Start(), 0);
    runner.AddCommand("127.0.0.1", peer.Port(), 5000, 100, "sent", 4, 1);
    ASSERT_TRUE(peer.Join());
    EXPECT_EQ(peer.Received(), "sent");
}

TEST(TcpCommands, CommandCopiesItsBytes)
{
    // A writable array, so that the source can be changed after the command is built and shared
    // storage would show up as "zbc".
    char bytes[] = "abc";
    kav::kavTcpCommands::kavTcpCommand command("h", 1, 2, 3, bytes, 3, 4);
    bytes[0] = 'z';
    ASSERT_NE(command.data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(command.data), command.length), "abc");
    // A length of 0 leaves data null even though the pointer passed in is valid, so null is the
    // sign for nothing to send.
    kav::kavTcpCommands::kavTcpCommand empty("h", 1, 2, 3, bytes, 0, 4);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.length, 0u);
}

} // namespace
