// The logic layer over a ZOR client whose requests stay with the test: what
// it sends, which frames it accepts, and what reaches the application.
#include "kav_veltlogic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kav_time.h"
#include "kav_time_internal.h"
#include "report_capture.h"
#include "velt_logic_recorder.h"
#include "zor_client_probe.h"

namespace {

using kav::kavVeltLogic;
using kav::kavVeltLogicFrame;
using kavtest::Answer;
using kavtest::ImageOf;
using kavtest::WireText;

const char* const kParse = "kav::kavVeltLogic::Parse";
const unsigned kWrite = 1;
const unsigned kChannel = 4000;

// One record serves both callbacks, and ack tells which one filled it. An acknowledgement leaves
// src, mid, cmd and args empty or 0, and a message leaves fid at 0. Both callbacks fill it by
// position, so a change in the field order must be made there too.
struct AppEvent {
    bool ack;
    kavVeltLogic* logic;
    void* context;
    kav::kavVeltLogicParser* parser;
    unsigned id;
    int fid;
    std::string src;
    int mid;
    std::string cmd;
    std::string args;
    std::string tag;
    int frameMid;
};

class VeltLogic : public ::testing::Test {
protected:
    VeltLogic() { logic.SetCallbacks(this, &VeltLogic::OnAck, &VeltLogic::OnMessage); }
    void SetUp() override { ids.Install(); }
    // The tick offset outlives the test that set it, so it goes back to 0 here; otherwise a later
    // test's frames would be timed by a shifted clock.
    void TearDown() override
    {
        ids.Uninstall();
        kav::kavSetTickCountOffset(0);
    }

    void Feed(const std::string& text, unsigned scope = kWrite, unsigned id = kChannel)
    {
        const kav::kavVeltFrame frame = Answer(id, text, scope);
        logic.Parse(&frame);
    }
    // The texts the client was asked to write, each checked to be a Write
    // text frame of the channel.
    std::vector<std::string> TakeTexts()
    {
        std::vector<std::string> texts;
        for (const kavtest::Bytes& image : client.TakeSent()) {
            // The text sits between 9 leading bytes and one trailing byte. Rebuilding the full
            // image from the cut-out text and comparing it checks those outer bytes as well.
            const std::string text(image.begin() + 9, image.end() - 1);
            EXPECT_EQ(WireText(kWrite, kChannel, text), image);
            texts.push_back(text);
        }
        return texts;
    }

    static void OnAck(kavVeltLogic* logic, void* context, kav::kavVeltLogicParser* parser,
                      const kav::kavIVeltLogicFrame* frame, unsigned id, int fid)
    {
        VeltLogic* self = static_cast<VeltLogic*>(context);
        // The tag and mid are taken out during the callback, since the frame may have left the
        // pending list by the time the test looks at the event.
        self->events.push_back({true, logic, context, parser, id, fid, "", 0, "", "",
                                frame->GetTag(), frame->GetMid()});
    }
    static void OnMessage(kavVeltLogic* logic, void* context, kav::kavVeltLogicParser* parser,
                          const kav::kavIVeltLogicFrame* frame, const std::string& src,
                          unsigned id, int mid, const std::string& cmd, const std::string& args)
    {
        VeltLogic* self = static_cast<VeltLogic*>(context);
        self->events.push_back({false, logic, context, parser, id, 0, src, mid, cmd, args,
                                frame->GetTag(), frame->GetMid()});
        // A mid of 0 marks the frame made for a request; an answer to an own command comes with
        // that command's frame, whose mid is not 0. Without this test the fixture would answer
        // answers too.
        if (self->answerRequests && frame->GetMid() == 0)
            parser->NewAnswer(id, mid, cmd + ".done", "{\"ok\":1}", "", 0);
    }

    kavtest::CountingIds ids{500};
    kavtest::ReportCapture reports;
    kavtest::ZorClientProbe client;
    // The logic layer is given the address of client, so client has to be declared before it: it
    // is then built first and destroyed later.
    kavVeltLogic logic{&client};
    std::vector<AppEvent> events;
    bool answerRequests = false;
};

TEST_F(VeltLogic, CommandIsWrittenToTheChannelAndItsAnswerComesBack)
{
    // The command draws 500 as its fid and 501 as its mid. With a return wanted, the
    // acknowledgement of 500 leaves the frame pending, and the message with mid 501 completes it.
    ASSERT_EQ(0, logic.SendCommand(kChannel, "ping", "{\"n\":1}", true, "asker", 0));
    const std::string command = "{\"src\":\"unknow@unknow\",\"fid\":\"500\",\"msg\":{\"mid\":"
                                "\"501\",\"cmd\":\"ping\",\"args\":{\"n\":1}}}";
    EXPECT_EQ(std::vector<std::string>{command}, TakeTexts());
    EXPECT_EQ(1u, logic.GetFramesCount());

    // The channel was registered by the send: the echo and the answers of
    // the other peer are taken.
    Feed(command);
    Feed(kavVeltLogicFrame::BuildAcknowledgement(500));
    // Fid 900 is the peer's own and is what gets acknowledged, while mid 501 leads to the waiting
    // command, hence the tag "asker" below. Scope 3 passes because the check refuses the read
    // scope, 0.
    Feed(R"({"src":"other","fid":"900","msg":{"mid":"501","cmd":"pong","args":{"n":2}}})", 3);
    EXPECT_EQ(std::vector<std::string>{kavVeltLogicFrame::BuildAcknowledgement(900)},
              TakeTexts());

    ASSERT_EQ(2u, events.size());
    EXPECT_TRUE(events[0].ack);
    EXPECT_EQ(&logic, events[0].logic);
    EXPECT_EQ(this, events[0].context);
    EXPECT_NE(nullptr, events[0].parser);
    EXPECT_EQ(kChannel, events[0].id);
    EXPECT_EQ(500, events[0].fid);
    EXPECT_EQ("asker", events[0].tag);
    EXPECT_FALSE(events[1].ack);
    EXPECT_EQ("other", events[1].src);
    EXPECT_EQ(501, events[1].mid);
    EXPECT_EQ("pong", events[1].cmd);
    EXPECT_EQ("{\"n\":2}", events[1].args);
    EXPECT_EQ("asker", events[1].tag);
    EXPECT_EQ(501, events[1].frameMid);
    EXPECT_EQ(0u, logic.GetFramesCount());
    EXPECT_EQ(0u, reports.Count()) << reports.All();
}

TEST_F(VeltLogic, RequestIsAcknowledgedAndAnsweredThroughTheParser)
{
    // Nothing was sent on the channel yet, so it must be registered by hand or the request would
    // be refused.
    logic.AddParameter(kChannel);
    answerRequests = true;
    Feed(R"({"src":"other","fid":"70","msg":{"mid":"71","cmd":"status"}})", 2);

    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("status", events[0].cmd);
    EXPECT_EQ("{}", events[0].args);
    EXPECT_EQ("", events[0].tag) << "a request comes with a fresh frame";
    EXPECT_EQ(0, events[0].frameMid);
    // The acknowledgement first, then the application's answer (the request
    // frame drew 500).
    EXPECT_EQ((std::vector<std::string>{
                  kavVeltLogicFrame::BuildAcknowledgement(70),
                  "{\"src\":\"unknow@unknow\",\"fid\":\"501\",\"msg\":{\"mid\":\"71\","
                  "\"cmd\":\"status.done\",\"args\":{\"ok\":1}}}"}),
              TakeTexts());
    EXPECT_EQ(1u, logic.GetFramesCount()) << "the answer waits for its acknowledgement";

    Feed(kavVeltLogicFrame::BuildAcknowledgement(501));
    ASSERT_EQ(2u, events.size());
    EXPECT_TRUE(events[1].ack);
    EXPECT_EQ(0u, logic.GetFramesCount());
}

TEST_F(VeltLogic, FramesOutsideTheChannelsAreRefused)
{
    logic.AddParameter(kChannel);
    // Each of these three frames breaks one condition and meets the others: the number, for
    // example, comes on the registered channel with write scope. That way the message shows which
    // check refused it.
    const kav::kavVeltFrame number = kavtest::AnswerULong(kChannel, 5, kWrite);
    const kav::kavVeltFrame unregistered = Answer(77, "{\"fid\":\"1\"}", kWrite);
    const kav::kavVeltFrame read = Answer(kChannel, "{\"fid\":\"1\"}", 0);
    const struct {
        const char* name;
        const kav::kavIVeltFrame* frame;
        int code;
        const char* message;
    } cases[] = {
        {"unregistered parameter", &unregistered, 2, "Parameter 77 not in map"},
        {"not a text", &number, 2, "Only frame with kavValue_CharString can be processed"},
        {"read scope", &read, 2,
         "Only frame != kavProtocolDataFrameScope_Read can be processed"},
        {"no frame", nullptr, 7, "frame == 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kavtest::ReportCapture::Clear();
        logic.Parse(c.frame);
        EXPECT_EQ(1u, reports.Count(c.code, kParse, c.message)) << reports.All();
    }
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(client.TakeSent().empty());

    // Removing the channel refuses its frames again.
    logic.RemoveParameter(kChannel);
    kavtest::ReportCapture::Clear();
    Feed(R"({"fid":"5","msg":{"mid":"6","cmd":"x"}})");
    EXPECT_EQ(1u, reports.Count(2, kParse, "Parameter 4000 not in map"));
    logic.AddParameter(kChannel);
    logic.ClearParameters();
    Feed(R"({"fid":"5","msg":{"mid":"6","cmd":"x"}})");
    // The reports are not cleared after the first refusal, so the count goes from 1 to 2.
    EXPECT_EQ(2u, reports.Count(2, kParse, "Parameter 4000 not in map"));
    EXPECT_TRUE(events.empty());
}

TEST_F(VeltLogic, ExpiredFrameIsReportedWithItsJson)
{
    ASSERT_EQ(0, logic.SendCommand(kChannel, "slow", "{}", true, "lost", 1000));
    // The frame was given 1000 ms, so an offset of 5000 puts it well past its time-out. The
    // acknowledgement of 12345 matches nothing and serves to make the parser walk its pending
    // frames.
    kav::kavSetTickCountOffset(5000);
    Feed(kavVeltLogicFrame::BuildAcknowledgement(12345));
    EXPECT_EQ(0u, logic.GetFramesCount());
    EXPECT_TRUE(reports.Saw("[Zombie][{\"src\":\"unknow@unknow\",\"mid\":\"501\",\"fid\":\"500\","
                            "\"tag\":\"lost\"",
                            "kav::kavVeltLogic::onZombieCallback"))
        << reports.All();
    // The expiry ends up in the report and not with the application, whose callbacks get nothing.
    EXPECT_TRUE(events.empty());
}

TEST_F(VeltLogic, WithoutAClientNothingIsSentAndTheFrameWaits)
{
    kavVeltLogic alone(nullptr);
    // Sending succeeds without a client, and the frame is queued all the same. No acknowledgement
    // arrives here, so ClearFrames is what empties the list.
    ASSERT_EQ(0, alone.SendCommand(kChannel, "ping", "{}", false, "", 0));
    EXPECT_EQ(1u, alone.GetFramesCount());
    alone.ClearFrames();
    EXPECT_EQ(0u, alone.GetFramesCount());
    ASSERT_EQ(0, alone.SendCommand(kChannel, "ping", "{}", false, "", 0));
    // Destroyed with a frame pending: nothing leaks, nothing is sent.
}

TEST_F(VeltLogic, RefusedArgumentsSendNothing)
{
    // The parser's code 7 comes back through SendCommand, and the bad arguments leave neither a
    // written text nor a pending frame behind.
    EXPECT_EQ(7, logic.SendCommand(kChannel, "ping", "{broken", true, "", 0));
    EXPECT_TRUE(client.TakeSent().empty());
    EXPECT_EQ(0u, logic.GetFramesCount());
    EXPECT_EQ(1u, reports.Count(7, "kav::kavVeltLogicParser::NewCommand",
                                "args is not a JSON value [{broken]"));
}

} // namespace
