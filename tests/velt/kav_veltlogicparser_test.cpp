// The logic layer's parser on its own: the message texts it writes, the ids
// it draws, how loosely it reads what peers send, echo detection, the
// pairing of acknowledgements and answers with pending frames, and expiry.
#include "kav_veltlogicparser.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "kav_time.h"
#include "kav_time_internal.h"
#include "report_capture.h"
#include "velt/kav_veltlogic_internal.h"
#include "velt_logic_recorder.h"

namespace {

using kav::kavVeltLogicFrame;
using kav::kavVeltLogicParser;
using kavtest::LogicEvent;
using kavtest::LogicRecorder;

const char* const kParse = "kav::kavVeltLogicParser::Parse";

// Warnings carry their function name in a trailer of their own, so they are
// counted by code and message alone.
size_t CountWarnings(const kavtest::ReportCapture& reports, const std::string& message)
{
    size_t n = 0;
    for (const kavtest::CapturedReport& r : reports.Reports())
        n += r.code == 1 && r.text.find(message) != std::string::npos &&
             r.text.find(kParse) != std::string::npos;
    return n;
}

bool IsJson(const std::string& text)
{
    // The last argument demands that the text end right after the value, so a valid object
    // followed by other characters does not pass. cJSON_Delete accepts null, so a failed parse
    // needs no branch of its own.
    cJSON* parsed = cJSON_ParseWithOpts(text.c_str(), nullptr, 1);
    cJSON_Delete(parsed);
    return parsed != nullptr;
}

// The parser with every callback recorded and ids drawn from a counter
// (101, 102, ...), so that texts can be compared whole.
class LogicParser : public ::testing::Test {
protected:
    void SetUp() override { ids.Install(); }
    void TearDown() override
    {
        ids.Uninstall();
        kav::kavSetTickCountOffset(0);
    }

    // Makes a command and gives back its pending frame.
    const kav::kavIVeltLogicFrame* Command(const std::string& cmd, bool wantsReturn,
                                           int timeOut = 0, const std::string& tag = "t")
    {
        // Comparing the counts before and after shows that the command raised one event, its Send,
        // so back() is that event.
        const size_t before = recorder.events.size();
        EXPECT_EQ(0, parser.NewCommand(40, cmd, "{}", wantsReturn, tag, timeOut));
        EXPECT_EQ(before + 1, recorder.events.size());
        // The frame stays in the parser's list. Tests copy its fid, mid or raw text before they
        // feed a text that may remove it, and use the pointer afterwards just while the frame is
        // still pending.
        return recorder.events.back().frame;
    }

    kavtest::CountingIds ids{101};
    kavtest::ReportCapture reports;
    kavVeltLogicParser parser;
    LogicRecorder recorder{&parser};
};

// ------------------------------------------------------------ writing

TEST_F(LogicParser, WritesCommandsAnswersAndAcknowledgementsAsCompactTexts)
{
    ASSERT_EQ(0, parser.NewCommand(40, "light.on", "{\"room\":\"hall\"}", true, "first", 0));
    ASSERT_EQ(0, parser.NewAnswer(41, 9, "light.done", "[1,2]", "second", 0));

    ASSERT_EQ(2u, recorder.events.size());
    const LogicEvent& command = recorder.events[0];
    EXPECT_EQ(LogicEvent::Send, command.kind);
    EXPECT_EQ(40u, command.id);
    EXPECT_EQ("{\"src\":\"unknow@unknow\",\"fid\":\"101\",\"msg\":{\"mid\":\"102\","
              "\"cmd\":\"light.on\",\"args\":{\"room\":\"hall\"}}}",
              command.text);
    // The frame keeps the text as it was sent, byte for byte; Parse compares incoming texts with
    // it to spot an echo.
    EXPECT_EQ(command.text, command.frame->GetRawCommand());
    EXPECT_EQ(101, command.frame->GetFid());
    EXPECT_EQ(102, command.frame->GetMid());
    EXPECT_TRUE(command.frame->WantsReturn());
    EXPECT_EQ("first", command.frame->GetTag());

    // An answer draws its fid only and repeats the mid it was given.
    const LogicEvent& answer = recorder.events[1];
    EXPECT_EQ(41u, answer.id);
    EXPECT_EQ("{\"src\":\"unknow@unknow\",\"fid\":\"103\",\"msg\":{\"mid\":\"9\","
              "\"cmd\":\"light.done\",\"args\":[1,2]}}",
              answer.text);
    // The 9 stands in the text alone. The frame's own mid stays 0, which keeps a later message
    // with mid 9 from being paired with this answer.
    EXPECT_EQ(0, answer.frame->GetMid());
    EXPECT_FALSE(answer.frame->WantsReturn());

    EXPECT_EQ(2u, parser.GetFramesCount());
    EXPECT_EQ("{\"src\":\"unknow@unknow\",\"fid\":\"77\"}",
              kavVeltLogicFrame::BuildAcknowledgement(77));
    EXPECT_EQ(0u, reports.Count());
}

TEST_F(LogicParser, CommandTextIsEscapedAndReadBackUnchanged)
{
    // The commands cover quotes, a backslash, a line break and a tab, control bytes that have no
    // short JSON escape (0x07 and 0x1f), a text that itself looks like JSON, and two-byte UTF-8
    // characters.
    const std::string commands[] = {
        "say \"hi\"", "back\\slash", "line\nbreak\ttab", std::string("bell\x07") + "\x1f",
        "{\"not\":\"an object\"}", "\xc3\xa9t\xc3\xa9"};
    for (const std::string& cmd : commands) {
        SCOPED_TRACE(cmd);
        recorder.events.clear();
        ASSERT_EQ(0, parser.NewCommand(40, cmd, "{\"k\":1}", false, "", 0));
        const std::string text = recorder.events.back().text;
        EXPECT_TRUE(IsJson(text)) << text;

        // A second peer reads the same command back.
        kavVeltLogicParser peer;
        LogicRecorder seen(&peer);
        // This parser has no pending frames, so the text is neither an echo nor an answer to it.
        // It acknowledges first, which puts the request at index 1.
        peer.Parse(40, text);
        ASSERT_EQ(2u, seen.events.size());
        EXPECT_EQ(LogicEvent::Request, seen.events[1].kind);
        EXPECT_EQ(cmd, seen.events[1].cmd);
        EXPECT_EQ("{\"k\":1}", seen.events[1].args);
    }
}

TEST_F(LogicParser, MessagesNoPeerCouldReadAreRefusedAndNothingIsSent)
{
    // The explicit length of 5 keeps the zero byte and what follows it in the string. A check that
    // stopped at the zero byte would see a valid {} and let it pass.
    const std::string refused[] = {"", "   ", "{", "{\"a\":1} tail", "abc", "{'a':1}",
                                   std::string("{}\0{}", 5), "[1,2"};
    for (const std::string& args : refused) {
        SCOPED_TRACE(args);
        kavtest::ReportCapture::Clear();
        EXPECT_EQ(7, parser.NewCommand(40, "go", args, true, "", 0));
        EXPECT_EQ(7, parser.NewAnswer(40, 5, "done", args, "", 0));
        EXPECT_EQ(1u, reports.Count(7, "kav::kavVeltLogicParser::NewCommand", "args is not a JSON value"));
        EXPECT_EQ(1u, reports.Count(7, "kav::kavVeltLogicParser::NewAnswer", "args is not a JSON value"));
    }
    // Receivers ignore a message without a command.
    kavtest::ReportCapture::Clear();
    EXPECT_EQ(7, parser.NewCommand(40, "", "{}", true, "", 0));
    EXPECT_EQ(7, parser.NewAnswer(40, 5, "", "{}", "", 0));
    EXPECT_EQ(1u, reports.Count(7, "kav::kavVeltLogicParser::NewCommand", "cmd is empty"));
    EXPECT_EQ(1u, reports.Count(7, "kav::kavVeltLogicParser::NewAnswer", "cmd is empty"));
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(0u, parser.GetFramesCount());

    // Any JSON value is taken and written exactly as given.
    const std::string accepted[] = {"{}", "[]", "3", "\"text\"", "null", " { \"a\" : [ 1 ] } "};
    for (const std::string& args : accepted) {
        SCOPED_TRACE(args);
        ASSERT_EQ(0, parser.NewCommand(40, "go", args, false, "", 0));
        const std::string& text = recorder.events.back().text;
        // The args are looked for verbatim, inner spaces included, followed by the two braces that
        // close msg and the whole object.
        EXPECT_NE(std::string::npos, text.find("\"args\":" + args + "}}"));
        EXPECT_TRUE(IsJson(text)) << text;
    }
}

// ------------------------------------------------------------ ids

TEST(LogicIds, NoIdIsEverZero)
{
    // Raw draws whose low 31 bits are 0 give no id: the next draw is taken.
    kavtest::ListedIds ids({0, 5, 0x80000000u, 0, 0x80000007u});
    ids.Install();
    // The fid skips 0 and takes 5. The mid then skips 0x80000000, whose low 31 bits are 0, and the
    // second 0, and takes 0x80000007, which masked to 31 bits is 7.
    kavVeltLogicFrame command("go", "{}", false, "", -1);
    ids.Uninstall();
    EXPECT_EQ(5, command.GetFid());
    EXPECT_EQ(7, command.GetMid());

    // A source that never yields an id still ends.
    kavtest::ListedIds zeros({0});
    zeros.Install();
    kavVeltLogicFrame answer(3, "done", "{}", "", -1);
    zeros.Uninstall();
    // The value cannot come from the source, which yields nothing but 0, so the test asks just for
    // a positive id.
    EXPECT_GT(answer.GetFid(), 0);

    for (int i = 0; i < 2000; ++i) {
        // No test source is installed by now, so these ids come from the layer's own generator.
        // Being random, they can be checked for their range alone.
        const int id = kav::kavVeltLogicDrawId();
        ASSERT_GT(id, 0);
    }
}

TEST(LogicIds, IndependentlySeededGeneratorsDrawDifferentIds)
{
    // Each peer seeds its own generator: two peers starting at the same
    // moment must not draw the same ids, or each takes the other's
    // acknowledgements for its own.
    kav::kavVeltLogicIdGenerator first;
    kav::kavVeltLogicIdGenerator second;
    std::vector<int> a, b;
    for (int i = 0; i < 8; ++i) {
        a.push_back(first.Draw());
        b.push_back(second.Draw());
    }
    // Whole runs are compared and not single ids: one chance match in 31 bits does not fail the
    // test, while equal seeds would make all 8 pairs alike.
    EXPECT_NE(a, b);

    // The same seed gives the same ids, so only the seed sets them apart.
    kav::kavVeltLogicIdGenerator x(42), y(42);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(x.Draw(), y.Draw());
}

TEST(LogicIds, FramesDoNotDrawFromTheStandardGenerator)
{
    // Whatever else in the process seeds or draws from rand(), the layer's
    // ids do not follow it.
    std::set<int> fids;
    for (int round = 0; round < 2; ++round) {
        // The same seed in each round would make rand() give the same numbers twice. If the frame
        // drew from it, both fids would be equal and the set would hold one entry.
        srand(1);
        kavVeltLogicFrame frame("go", "{}", false, "", -1);
        fids.insert(frame.GetFid());
    }
    EXPECT_EQ(2u, fids.size());
}

// ------------------------------------------------------------ reading

TEST_F(LogicParser, MembersAreMatchedWithoutCaseInAnyOrderAndTheLastDuplicateWins)
{
    // The fields from src to args are what the request callback should get for each text. In the
    // duplicate row fid goes from 1 to 7, mid from 2 to 9, cmd from a to go and args from 1 to
    // {"b":2}, since a later member replaces an earlier one even when its case differs.
    const struct {
        const char* name;
        std::string text;
        std::string src;
        int fid;
        int mid;
        std::string cmd;
        std::string args;
    } cases[] = {
        {"as written", R"({"src":"a@b","fid":"7","msg":{"mid":"9","cmd":"go","args":{"x":1}}})",
         "a@b", 7, 9, "go", "{\"x\":1}"},
        {"capitals", R"({"SRC":"a@b","FID":"7","MSG":{"MID":"9","CMD":"go","ARGS":{"x":1}}})",
         "a@b", 7, 9, "go", "{\"x\":1}"},
        {"mixed case", R"({"Src":"a@b","fId":7,"mSg":{"Mid":9,"cMd":"go","aRGs":[1]}})", "a@b",
         7, 9, "go", "[1]"},
        {"numbers and strings alike", R"({"fid":7,"msg":{"mid":"9","cmd":"go"}})", "", 7, 9,
         "go", "{}"},
        {"missing args", R"({"src":"p","fid":"7","msg":{"mid":"9","cmd":"go"}})", "p", 7, 9,
         "go", "{}"},
        {"last duplicate wins",
         R"({"fid":"1","FID":"7","msg":{"mid":"2","cmd":"a","Mid":"9","CMD":"go","args":1,"args":{"b":2}}})",
         "", 7, 9, "go", "{\"b\":2}"},
        {"any order, other members skipped",
         R"({"x":[1,{"fid":"3"}],"msg":{"args":null,"extra":{},"cmd":"go","mid":"9"},"fid":"7","src":"s"})",
         "s", 7, 9, "go", "null"},
        {"args printed compact", "{ \"fid\" : \"7\" , \"msg\" : { \"mid\" : \"9\" , \"cmd\" : \"go\" , \"args\" : { \"a\" : [ 1 , 2 ] } } }",
         "", 7, 9, "go", "{\"a\":[1,2]}"},
        {"ids read from the start of a string",
         R"({"fid":"7abc","msg":{"mid":"9.9","cmd":"go"}})", "", 7, 9, "go", "{}"},
        {"number ids truncated", R"({"fid":7.9,"msg":{"mid":9.2,"cmd":"go"}})", "", 7, 9, "go",
         "{}"},
        {"true counts as 1", R"({"fid":true,"msg":{"mid":true,"cmd":"go"}})", "", 1, 1, "go",
         "{}"},
        {"texts from numbers and truth values", R"({"src":12,"fid":"7","msg":{"mid":"9","cmd":true}})",
         "12.000", 7, 9, "1", "{}"},
    };
    // Some conversions in the rows: "7abc" gives 7 and "9.9" gives 9, as reading an id stops at
    // the first character that does not belong to a whole number. The number 12 becomes the text
    // 12.000 and true becomes 1. Absent args are passed on as {}, yet an explicit null stays null.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.events.clear();
        parser.Parse(40, c.text);
        // Each text leads to two events, the acknowledgement and then the request. The rows can
        // share fid 7 and mid 9 because a request leaves nothing in the pending list, so no row is
        // paired with an earlier one.
        ASSERT_EQ(2u, recorder.events.size()) << c.text;
        const LogicEvent& reply = recorder.events[0];
        EXPECT_EQ(LogicEvent::Reply, reply.kind);
        EXPECT_EQ(40u, reply.id);
        EXPECT_EQ(kavVeltLogicFrame::BuildAcknowledgement(c.fid), reply.text);
        const LogicEvent& request = recorder.events[1];
        EXPECT_EQ(LogicEvent::Request, request.kind);
        EXPECT_EQ(c.src, request.src);
        EXPECT_EQ(c.mid, request.mid);
        EXPECT_EQ(c.cmd, request.cmd);
        EXPECT_EQ(c.args, request.args);
        // The frame made for the request: an answer with its own fid, an
        // empty tag, the default time-out, never queued.
        EXPECT_EQ("", request.tag);
        EXPECT_EQ(0, request.frameMid);
        EXPECT_EQ(25000, request.expiringTime);
    }
    EXPECT_EQ(0u, parser.GetFramesCount());
    EXPECT_EQ(0u, reports.Count()) << reports.All();
}

TEST_F(LogicParser, TextsWithoutAUsableIdAreIgnoredQuietly)
{
    // Several of these have a good fid of 7 but no usable mid or cmd, and they are not
    // acknowledged either: the reply is sent for a message that will be handed on. An empty text
    // is also dropped without a report, unlike the broken texts of TextThatIsNotJsonIsReported.
    const char* const texts[] = {
        "",
        R"({"src":"a","msg":{"mid":"9","cmd":"go"}})",
        R"({"fid":"0","msg":{"mid":"9","cmd":"go"}})",
        R"({"fid":"abc","msg":{"mid":"9","cmd":"go"}})",
        R"({"fid":null})",
        R"({"fid":"7","msg":{"mid":"0","cmd":"go"}})",
        R"({"fid":"7","msg":{"cmd":"go"}})",
        R"({"fid":"7","msg":{"mid":"9","cmd":""}})",
        R"({"fid":"7","msg":{"mid":"9"}})",
        R"({"fid":"7","msg":5})",
        R"({"fid":"7","msg":[{"mid":"9","cmd":"go"}]})",
        R"([{"fid":"7"}])",
        "42",
        R"("{\"fid\":\"7\"}")",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        parser.Parse(40, text);
    }
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(0u, reports.Count()) << reports.All();
}

TEST_F(LogicParser, MembersOfUnusableTypesAreReportedAndCountAsMissing)
{
    parser.Parse(40, R"({"fid":{"n":7},"msg":{"mid":"9","cmd":"go"}})");
    EXPECT_TRUE(recorder.events.empty());
    // The fid is an object, which has no reading as an int. It then counts as missing and the text
    // is dropped, but with a report, while an absent fid is dropped without one.
    EXPECT_EQ(1u, reports.Count(2, "kav::kavJson::GetNodeValueAsInt", "Invalid Data type"));

    parser.Parse(40, R"({"fid":"7","msg":{"mid":"9","cmd":["go"]}})");
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(1u, reports.Count(2, "kav::kavJson::GetNodeValueAsString", "Invalid Data type"));
}

TEST_F(LogicParser, TextThatIsNotJsonIsReported)
{
    // The last text is 14 bytes: {} is 2, the zero byte 1 and the object after it 11. Reading up
    // to the zero byte would find a valid empty object, so the report shows that the rest is
    // looked at too.
    const std::string texts[] = {"{\"fid\":", "hello", std::string("{}\0{\"fid\":\"7\"}", 14)};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        kavtest::ReportCapture::Clear();
        parser.Parse(40, text);
        EXPECT_EQ(1u, reports.Count(2, kParse, "Invalid json[")) << reports.All();
    }
    EXPECT_TRUE(recorder.events.empty());
}

// ------------------------------------------------------------ echo, acks, answers

TEST_F(LogicParser, OwnTextComingBackIsMarkedAndNothingElse)
{
    const kav::kavIVeltLogicFrame* frame = Command("go", true);
    const std::string raw = frame->GetRawCommand();
    recorder.events.clear();
    // The echo is matched as often as it arrives: the flag is already set the second time, and the
    // frame stays in the list, still waiting for its answer.
    for (int i = 0; i < 3; ++i)
        parser.Parse(40, raw);
    EXPECT_TRUE(recorder.events.empty()) << "no acknowledgement, no callback";
    EXPECT_EQ(kavVeltLogicFrame::FlagEchoSeen, frame->GetFlags());
    EXPECT_EQ(1u, parser.GetFramesCount());

    // Only the exact bytes are an echo: the same message laid out
    // differently is read as a message, and its mid is the command's own.
    std::string spaced = raw;
    // One space after the opening brace keeps the JSON the same but not the bytes. The text is
    // then paired by its mid with the pending command, is acknowledged, and completes it as an
    // answer.
    spaced.insert(1, " ");
    parser.Parse(40, spaced);
    ASSERT_EQ(2u, recorder.events.size());
    EXPECT_EQ(LogicEvent::Reply, recorder.events[0].kind);
    EXPECT_EQ(LogicEvent::Answer, recorder.events[1].kind);
    EXPECT_EQ(0u, parser.GetFramesCount());
}

TEST_F(LogicParser, AcknowledgementCompletesAFrameThatWantsNoReturn)
{
    const kav::kavIVeltLogicFrame* frame = Command("go", false);
    const int fid = frame->GetFid();
    recorder.events.clear();

    // The command drew 101 and 102, so fid + 1 is its own mid. An acknowledgement is paired by fid
    // alone and must not find the frame through that number.
    parser.Parse(40, kavVeltLogicFrame::BuildAcknowledgement(fid + 1));
    EXPECT_TRUE(recorder.events.empty()) << "another fid matches nothing";

    // Every member name in capitals and the fid as a number: the same ack.
    parser.Parse(40, "{\"SRC\":\"x\",\"FID\":" + std::to_string(fid) + "}");
    ASSERT_EQ(1u, recorder.events.size());
    const LogicEvent& ack = recorder.events[0];
    EXPECT_EQ(LogicEvent::Ack, ack.kind);
    EXPECT_EQ(fid, ack.fid);
    EXPECT_EQ(40u, ack.id);
    EXPECT_EQ("t", ack.tag);
    EXPECT_TRUE(ack.completed);
    EXPECT_EQ(0u, parser.GetFramesCount());

    // A later acknowledgement of the same fid (another peer's) finds nothing.
    parser.Parse(40, kavVeltLogicFrame::BuildAcknowledgement(fid));
    EXPECT_EQ(1u, recorder.events.size());
}

TEST_F(LogicParser, FrameThatWantsAReturnWaitsForItsAnswer)
{
    const kav::kavIVeltLogicFrame* frame = Command("go", true, 0, "asker");
    const int fid = frame->GetFid();
    const int mid = frame->GetMid();
    recorder.events.clear();

    for (int i = 0; i < 2; ++i)
        parser.Parse(40, kavVeltLogicFrame::BuildAcknowledgement(fid));
    ASSERT_EQ(2u, recorder.events.size()) << "each acknowledgement is reported";
    EXPECT_EQ(LogicEvent::Ack, recorder.events[1].kind);
    EXPECT_FALSE(recorder.events[1].completed);
    EXPECT_EQ(1u, parser.GetFramesCount());
    EXPECT_FALSE(frame->IsCompleted());

    recorder.events.clear();
    // The command went out on 40 and the answer comes in on 41: the pairing goes by mid and not by
    // id, and the acknowledgement of 555 goes back on 41, where the message came from.
    parser.Parse(41, R"({"src":"peer","fid":"555","msg":{"mid":")" + std::to_string(mid) +
                         R"(","cmd":"gone","args":{"ok":true}}})");
    ASSERT_EQ(2u, recorder.events.size());
    const LogicEvent& reply = recorder.events[0];
    EXPECT_EQ(LogicEvent::Reply, reply.kind);
    EXPECT_EQ(kavVeltLogicFrame::BuildAcknowledgement(555), reply.text);
    EXPECT_EQ(41u, reply.id);
    EXPECT_EQ(fid, reply.frameFid) << "the reply names the answered command";
    const LogicEvent& answer = recorder.events[1];
    EXPECT_EQ(LogicEvent::Answer, answer.kind);
    EXPECT_EQ("peer", answer.src);
    EXPECT_EQ(mid, answer.mid);
    EXPECT_EQ(mid, answer.frameMid);
    EXPECT_EQ("asker", answer.tag);
    EXPECT_EQ("gone", answer.cmd);
    EXPECT_EQ("{\"ok\":true}", answer.args);
    EXPECT_TRUE(answer.completed);
    EXPECT_EQ(0u, parser.GetFramesCount());
}

TEST_F(LogicParser, AnswerFramesLeaveOnlyThroughTheirAcknowledgement)
{
    ASSERT_EQ(0, parser.NewAnswer(40, 9, "done", "{}", "reply", 0));
    const int fid = recorder.events.back().frame->GetFid();
    recorder.events.clear();

    // A message with the mid it answered is not matched with it: its own
    // mid is 0.
    parser.Parse(40, R"({"fid":"600","msg":{"mid":"9","cmd":"again"}})");
    ASSERT_EQ(2u, recorder.events.size());
    EXPECT_EQ(LogicEvent::Request, recorder.events[1].kind);
    EXPECT_EQ(1u, parser.GetFramesCount());

    recorder.events.clear();
    // An answer wants no return, so this acknowledgement is enough to complete it and take it off
    // the list.
    parser.Parse(40, kavVeltLogicFrame::BuildAcknowledgement(fid));
    ASSERT_EQ(1u, recorder.events.size());
    EXPECT_TRUE(recorder.events[0].completed);
    EXPECT_EQ("reply", recorder.events[0].tag);
    EXPECT_EQ(0u, parser.GetFramesCount());
}

TEST_F(LogicParser, CallbacksMayAnswerAndSendFromInsideParse)
{
    // NewAnswer adds a frame to the list while Parse is still running, so Parse has to cope with a
    // list that grows under it. The request is recorded before this runs, which is why the Send
    // comes third, after Reply and Request.
    recorder.onRequest = [this](const LogicEvent& request) {
        parser.NewAnswer(request.id, request.mid, "re:" + request.cmd, request.args, "", 0);
    };
    parser.Parse(40, R"({"fid":"7","msg":{"mid":"9","cmd":"go","args":[3]}})");
    ASSERT_EQ(3u, recorder.events.size());
    EXPECT_EQ(LogicEvent::Send, recorder.events[2].kind);
    EXPECT_EQ("{\"src\":\"unknow@unknow\",\"fid\":\"102\",\"msg\":{\"mid\":\"9\","
              "\"cmd\":\"re:go\",\"args\":[3]}}",
              recorder.events[2].text)
        << "the request frame drew 101";
    EXPECT_EQ(1u, parser.GetFramesCount());
}

// ------------------------------------------------------------ expiry

TEST_F(LogicParser, TimeOutZeroMeansTheDefaultAndMinusOneNever)
{
    const kav::kavIVeltLogicFrame* byDefault = Command("a", true, 0);
    const kav::kavIVeltLogicFrame* never = Command("b", true, -1);
    // The default is read when a frame is made. Changing it to 1000 after byDefault exists leaves
    // that frame at 25000, and the one made next gets 1000.
    parser.SetDefaultTimeOut(1000);
    const kav::kavIVeltLogicFrame* shorter = Command("c", true, 0);
    EXPECT_EQ(25000, byDefault->GetExpiringTime());
    EXPECT_EQ(-1, never->GetExpiringTime());
    EXPECT_EQ(1000, shorter->GetExpiringTime());
    const std::string neverText = never->ToString();
    EXPECT_TRUE(IsJson(neverText)) << neverText;
    // The time-out of -1 is printed as an unsigned 32-bit number, 4294967295.
    EXPECT_NE(std::string::npos, neverText.find("\"ms_expiring_time\":\"4294967295\""));

    // Well inside both time-outs nothing expires.
    EXPECT_FALSE(byDefault->IsExpired());
    // At 20000 the frame with 1000 is past its time-out and the one with 25000 is not; the 25001
    // further down is just beyond the latter.
    kav::kavSetTickCountOffset(20000);
    EXPECT_TRUE(shorter->IsExpired());
    EXPECT_FALSE(byDefault->IsExpired());
    kav::kavSetTickCountOffset(25001);
    EXPECT_TRUE(byDefault->IsExpired());
    // Even the largest positive 32-bit offset does not expire a frame with -1.
    kav::kavSetTickCountOffset(0x7FFFFFFF);
    EXPECT_FALSE(never->IsExpired());
}

TEST_F(LogicParser, ExpiredFramesAreDroppedOnlyWhenAWalkMeetsThem)
{
    // The frame "old" runs out after 1000 and "kept" has no time-out, so the offset of 5000
    // expires the first alone. The second wants no return, so its acknowledgement removes it in
    // the same Parse and the list ends empty.
    Command("old", true, 1000, "old");
    const kav::kavIVeltLogicFrame* kept = Command("kept", false, -1, "kept");
    const int keptFid = kept->GetFid();
    kav::kavSetTickCountOffset(5000);
    recorder.events.clear();

    // Nothing watches the clock.
    EXPECT_EQ(2u, parser.GetFramesCount());

    // The search for an echo walks the whole list and meets the expired
    // frame before the acknowledgement is looked at.
    parser.Parse(40, kavVeltLogicFrame::BuildAcknowledgement(keptFid));
    ASSERT_EQ(2u, recorder.events.size());
    EXPECT_EQ(LogicEvent::Zombie, recorder.events[0].kind);
    EXPECT_EQ("old", recorder.events[0].tag);
    EXPECT_TRUE(recorder.events[0].expired);
    EXPECT_EQ(LogicEvent::Ack, recorder.events[1].kind);
    EXPECT_EQ("kept", recorder.events[1].tag);
    EXPECT_EQ(0u, parser.GetFramesCount());
    EXPECT_EQ(1u, CountWarnings(reports, "Not Implemented m_onZombieCallback"));
}

TEST_F(LogicParser, EchoStopsTheWalkAndLeavesLaterZombiesWaiting)
{
    const kav::kavIVeltLogicFrame* first = Command("first", false, -1, "first");
    Command("late", false, 1000, "late");
    const std::string echo = first->GetRawCommand();
    kav::kavSetTickCountOffset(5000);
    recorder.events.clear();

    // The frame "first" stands at the head of the list and matches, so the walk ends before
    // "late", which is expired by then (1000 against 5000). It stays counted until some walk goes
    // past the head.
    parser.Parse(40, echo);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(2u, parser.GetFramesCount()) << "the expired frame was not reached";

    // The next walk reaches it.
    parser.Parse(40, kavVeltLogicFrame::BuildAcknowledgement(1));
    ASSERT_EQ(1u, recorder.events.size());
    EXPECT_EQ(LogicEvent::Zombie, recorder.events[0].kind);
    EXPECT_EQ("late", recorder.events[0].tag);
    EXPECT_EQ(1u, parser.GetFramesCount());
    EXPECT_EQ(1u, CountWarnings(reports, "Not Implemented m_onZombieCallback"));
}

TEST_F(LogicParser, OwnTextAfterItsFrameExpiredIsTakenForARequest)
{
    const kav::kavIVeltLogicFrame* frame = Command("go", true, 1000);
    const std::string raw = frame->GetRawCommand();
    const int fid = frame->GetFid();
    kav::kavSetTickCountOffset(5000);
    recorder.events.clear();

    // The walk drops the expired frame before its text can be compared, so the text is no longer
    // an echo. Nor is its mid pending any more, so the parser acknowledges its own fid and hands
    // the command on as a request.
    parser.Parse(40, raw);
    ASSERT_EQ(3u, recorder.events.size());
    EXPECT_EQ(LogicEvent::Zombie, recorder.events[0].kind);
    EXPECT_EQ(LogicEvent::Reply, recorder.events[1].kind);
    EXPECT_EQ(kavVeltLogicFrame::BuildAcknowledgement(fid), recorder.events[1].text);
    EXPECT_EQ(LogicEvent::Request, recorder.events[2].kind);
    EXPECT_EQ(1u, CountWarnings(reports, "Not Implemented m_onZombieCallback"));
}

TEST_F(LogicParser, ClearingTheFramesFromAZombieCallbackDropsEachFrameOnce)
{
    Command("a", true, 1000);
    Command("b", true, 1000);
    Command("c", true, 1000);
    kav::kavSetTickCountOffset(5000);
    // The callback empties the list while Parse is walking it. The walk must not touch "b" and "c"
    // afterwards, or they would be dropped twice; "a" is the one that gets a zombie event, since
    // ClearFrames raises none.
    recorder.onZombie = [this] { parser.ClearFrames(); };
    recorder.events.clear();
    parser.Parse(40, kavVeltLogicFrame::BuildAcknowledgement(1));
    ASSERT_EQ(1u, recorder.events.size()) << "the others went with the list";
    EXPECT_EQ(0u, parser.GetFramesCount());
}

// ------------------------------------------------------------ the frame itself

TEST(LogicFrame, DefaultFrameAndJsonForm)
{
    kavVeltLogicFrame empty;
    EXPECT_EQ("", empty.GetSrc());
    EXPECT_EQ("", empty.GetRawCommand());
    // A frame made without arguments draws no ids, so 0 stands here, and its time-out of -1 keeps
    // it from expiring.
    EXPECT_EQ(0, empty.GetFid());
    EXPECT_EQ(0, empty.GetMid());
    EXPECT_EQ(-1, empty.GetExpiringTime());
    EXPECT_FALSE(empty.IsExpired());
    EXPECT_TRUE(IsJson(empty.ToString())) << empty.ToString();

    kavtest::ListedIds ids({31, 32});
    ids.Install();
    kavVeltLogicFrame frame("go", "{\"a\":1}", true, "tag \"quoted\"", 500);
    ids.Uninstall();
    frame.SetFlag(0x102);   // only the low 8 bits count
    EXPECT_EQ(0x02, frame.GetFlags());
    EXPECT_TRUE(frame.HasFlag(kavVeltLogicFrame::FlagEchoSeen));
    EXPECT_FALSE(frame.IsCompleted());

    const std::string text = frame.ToString();
    ASSERT_TRUE(IsJson(text)) << text;
    // The text is compared from both ends because the start value between them depends on the
    // clock. The tag is escaped as a string, while the raw command is put in as a JSON object
    // without quotes around it.
    const std::string expectedStart = "{\"src\":\"unknow@unknow\",\"mid\":\"32\",\"fid\":\"31\","
                                      "\"tag\":\"tag \\\"quoted\\\"\",\"start\":\"";
    EXPECT_EQ(expectedStart, text.substr(0, expectedStart.size()));
    const std::string expectedEnd =
        "\",\"ms_expiring_time\":\"500\",\"is_expired\":\"0\",\"flags\":\"02\","
        "\"wants_return\":\"1\",\"raw_command\":" + frame.GetRawCommand() + "}";
    // Both sizes are unsigned, so a text shorter than expectedEnd would make the subtraction below
    // wrap round. The assertion ends the test first.
    ASSERT_GT(text.size(), expectedEnd.size());
    EXPECT_EQ(expectedEnd, text.substr(text.size() - expectedEnd.size()));
}

TEST_F(LogicParser, VersionAndClearingWithoutCallbacks)
{
    EXPECT_EQ("2.3.2", parser.GetVersion());
    EXPECT_EQ(25000, parser.GetDefaultTimeOut());
    Command("a", true);
    Command("b", false);
    recorder.events.clear();
    // Clearing is silent: unlike expiry, it raises no zombie event for the frames it drops.
    parser.ClearFrames();
    EXPECT_EQ(0u, parser.GetFramesCount());
    EXPECT_TRUE(recorder.events.empty());
}

} // namespace
