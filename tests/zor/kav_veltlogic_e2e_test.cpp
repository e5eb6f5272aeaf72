// Two peers exchanging commands and answers through a text parameter of the
// simulated server over loopback, each with a logic layer over a real ZOR
// client: the server passes every write on to both monitor connections, the
// writer's own included.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kav_veltlogic.h"
#include "kav_velttcpclientzor.h"
#include "report_capture.h"
#include "rereading_wait.h"
#include "temp_files.h"
#include "zor_client_timing.h"
#include "zor_sim_options.h"
#include "zor_sim.h"

namespace {

using kav::kavVeltLogic;

const int kWaitMs = 10000;
const unsigned kChannel = 4000;
const char* const kUser = "peer";
const char* const kPassword = "peer-pass";

struct Message {
    bool ack;
    bool request;   // a message of the other peer, not the answer to ours
    std::string src;
    int fid;
    int mid;
    std::string cmd;
    std::string args;
    std::string tag;
};

// A ZOR client whose monitor frames all go to its logic layer. The layer has
// no lock of its own: every call into it, from the receive thread or from
// the test, is made under the peer's lock.
class Peer : public kav::kavVeltTcpClientZor {
public:
    Peer() : m_logic(this)
    {
        SetCallbacks(this, &Peer::Ready, nullptr, &Peer::Frame, nullptr, nullptr);
        kavtest::UseShortTiming(*this);
        m_logic.AddParameter(kChannel);
        m_logic.SetCallbacks(this, &Peer::Ack, &Peer::OnMessage);
    }
    ~Peer() override { Stop(); }

    // Quiet: the default traces would only clutter the test output.
    void OnReady() override {}
    void OnConnection(const kav::kavVeltTcpClient*, int, int) override {}
    void OnFrame(const kav::kavIVeltFrame*) override {}

    int Send(const std::string& cmd, const std::string& args, bool wantsReturn,
             const std::string& tag)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_logic.SendCommand(kChannel, cmd, args, wantsReturn, tag, -1);
    }

    // The predicate may read the logic layer's queue, which empties on its
    // own thread and announces nothing.
    bool WaitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return kavtest::WaitRereading(m_changed, lock, kWaitMs, done);
    }
    bool WaitReady() { return WaitFor([this] { return m_ready; }); }

    // Only inside WaitFor's predicate, where the lock is held.
    unsigned Pending() const { return m_logic.GetFramesCount(); }
    size_t Count(bool ack, bool request) const { return CountOf(m_messages, ack, request); }

    std::vector<Message> Messages()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_messages;
    }
    static size_t CountOf(const std::vector<Message>& messages, bool ack, bool request)
    {
        size_t n = 0;
        for (const Message& m : messages)
            n += m.ack == ack && m.request == request;
        return n;
    }

    // Run on each request, under the lock, to answer it.
    std::function<void(kav::kavVeltLogicParser*, const Message&)> onRequest;

private:
    static Peer* Of(void* context) { return static_cast<Peer*>(context); }

    static void Ready(void* context)
    {
        Peer* self = Of(context);
        {
            std::lock_guard<std::mutex> lock(self->m_lock);
            self->m_ready = true;
        }
        self->m_changed.notify_all();
    }
    static void Frame(void* context, const kav::kavIVeltFrame* frame)
    {
        Peer* self = Of(context);
        if (frame->GetCommand() != kChannel)
            return;   // the server's other news (heartbeat answers...) is not for the layer
        {
            std::lock_guard<std::mutex> lock(self->m_lock);
            self->m_logic.Parse(frame);
        }
        self->m_changed.notify_all();
    }
    static void Ack(kavVeltLogic*, void* context, kav::kavVeltLogicParser*,
                    const kav::kavIVeltLogicFrame* frame, unsigned, int fid)
    {
        Of(context)->m_messages.push_back(
            {true, false, "", fid, frame->GetMid(), "", "", frame->GetTag()});
    }
    static void OnMessage(kavVeltLogic*, void* context, kav::kavVeltLogicParser* parser,
                          const kav::kavIVeltLogicFrame* frame, const std::string& src, unsigned,
                          int mid, const std::string& cmd, const std::string& args)
    {
        Peer* self = Of(context);
        const bool request = frame->GetMid() == 0;
        self->m_messages.push_back({false, request, src, 0, mid, cmd, args, frame->GetTag()});
        if (request && self->onRequest)
            self->onRequest(parser, self->m_messages.back());
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    kavVeltLogic m_logic;
    bool m_ready = false;
    std::vector<Message> m_messages;
};

class VeltLogicE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        zorsim::Options options = kavtest::LoopbackSimOptions(kUser, kPassword);
        options.root = root.Path("server");
        zorsim::Parameter channel;
        ASSERT_TRUE(zorsim::ParseParameter("4000:text:idle:Logic channel", &channel));
        options.engine.parameters.push_back(channel);
        sim.reset(new zorsim::ZorSim(options));
        ASSERT_EQ(0, sim->Start());
        for (Peer* peer : {&alice, &bob}) {
            ASSERT_EQ(0, peer->Start("127.0.0.1", sim->GetPort(), kUser, kPassword));
            ASSERT_TRUE(peer->WaitReady()) << "no ready report";
        }
    }
    void TearDown() override
    {
        alice.Stop();
        bob.Stop();
        // Nothing that travelled was broken or left to expire.
        EXPECT_FALSE(reports.Saw("Invalid json")) << reports.All();
        EXPECT_FALSE(reports.Saw("Zombie")) << reports.All();
    }

    kavtest::ReportCapture reports;
    kavtest::TempFolder root{"logice2e"};
    std::unique_ptr<zorsim::ZorSim> sim;
    // The peers go first: their threads must end before the server's.
    Peer alice;
    Peer bob;
};

TEST_F(VeltLogicE2E, CommandIsAcknowledgedAndAnsweredByTheOtherPeer)
{
    bob.onRequest = [](kav::kavVeltLogicParser* parser, const Message& request) {
        parser->NewAnswer(kChannel, request.mid, "pong", "{\"seen\":" + request.args + "}",
                          "bob-answer", -1);
    };
    ASSERT_EQ(0, alice.Send("ping", "{\"n\":1,\"text\":\"a \\\"quoted\\\" word\"}", true, "ask"));

    // Alice: the acknowledgement, then the answer.
    ASSERT_TRUE(alice.WaitFor([&] { return alice.Count(false, false) == 1 && alice.Pending() == 0; }))
        << "no answer reached the asker";
    // Bob: the request, then the acknowledgement of his answer.
    ASSERT_TRUE(bob.WaitFor([&] { return bob.Count(true, false) == 1 && bob.Pending() == 0; }))
        << "the answer was never acknowledged";

    const std::vector<Message> asked = alice.Messages();
    const std::vector<Message> answered = bob.Messages();
    EXPECT_EQ(1u, Peer::CountOf(asked, true, false));
    EXPECT_EQ(0u, Peer::CountOf(asked, false, true)) << "her own command coming back is no request";
    for (const Message& m : asked)
        if (!m.ack) {
            EXPECT_EQ("pong", m.cmd);
            EXPECT_EQ("{\"seen\":{\"n\":1,\"text\":\"a \\\"quoted\\\" word\"}}", m.args);
            EXPECT_EQ("ask", m.tag);
            EXPECT_EQ("unknow@unknow", m.src);
        }
    EXPECT_EQ(1u, Peer::CountOf(answered, false, true));
    EXPECT_EQ(0u, Peer::CountOf(answered, false, false));
    for (const Message& m : answered)
        if (!m.ack) {
            EXPECT_EQ("ping", m.cmd);
            EXPECT_EQ("{\"n\":1,\"text\":\"a \\\"quoted\\\" word\"}", m.args);
        } else {
            EXPECT_EQ("bob-answer", m.tag);
        }
}

TEST_F(VeltLogicE2E, PeersSendingAtOnceEachCompleteTheirCommands)
{
    const int kCommands = 5;
    for (int i = 0; i < kCommands; ++i) {
        ASSERT_EQ(0, alice.Send("a" + std::to_string(i), "[" + std::to_string(i) + "]", false, "a"));
        ASSERT_EQ(0, bob.Send("b" + std::to_string(i), "[" + std::to_string(i) + "]", false, "b"));
    }
    for (Peer* peer : {&alice, &bob})
        ASSERT_TRUE(peer->WaitFor([&] {
            return peer->Count(true, false) == kCommands && peer->Count(false, true) == kCommands &&
                   peer->Pending() == 0;
        })) << "a command was not acknowledged or not delivered";

    // Each saw exactly the other's commands, in the order they were sent.
    const struct {
        Peer* peer;
        const char* other;
    } sides[] = {{&alice, "b"}, {&bob, "a"}};
    for (const auto& side : sides) {
        std::vector<std::string> requests;
        for (const Message& m : side.peer->Messages())
            if (m.request)
                requests.push_back(m.cmd + m.args);
        std::vector<std::string> expected;
        for (int i = 0; i < kCommands; ++i)
            expected.push_back(side.other + std::to_string(i) + "[" + std::to_string(i) + "]");
        EXPECT_EQ(expected, requests);
    }
}

} // namespace
