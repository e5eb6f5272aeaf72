// The ZOR client's requests: the exact frame each one queues, the refusals
// of the file append, the texts of the command codes, a new client's state
// and the relation frame that pairs its two connections on the wire.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "report_capture.h"
#include "loopback_peer.h"
#include "temp_files.h"
#include "velt/kav_velttcpclientzor_p.h"
#include "zor_client_probe.h"
#include "zor_client_timing.h"
#include "zor_raw_server.h"

// While set, a frame object cannot be made: the requests build theirs with
// the non-throwing new, which this program replaces (over the ordinary new,
// so that the ordinary delete frees what it gives).
static std::atomic<bool> g_failFrameObjects{false};

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (g_failFrameObjects.load() && size == sizeof(kav::kavVeltFrame))
        return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using kav::kavVeltTcpClientZor;
using kavtest::Bytes;
using kavtest::Hex;
using kavtest::ReadExactly;
using kavtest::TempFolder;
using kavtest::ToHex;
using kavtest::Wire;
using kavtest::WireData;
using kavtest::WireText;
using kavtest::ZorClientProbe;

const char* const kFunctionAppend = "kav::kavVeltTcpClientZor::QueryFileAppendData";

uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

struct RequestCase {
    const char* name;
    std::function<int(kavVeltTcpClientZor&)> request;
    Bytes expected;
};

// Every request of the command set and the one frame it must queue. Where a
// known image exists it is written out byte by byte; the rest are encoded
// field by field by the test's own encoder.
std::vector<RequestCase> RequestTable()
{
    const Bytes vorplex = {0x5a, 0x01, 0x00, 0xff};
    return {
        {"parameter list query", [](kavVeltTcpClientZor& c) { return c.QueryParametersUID(); },
         Hex("10 10 95 f6 00 00 00 00 63")},
        {"parameter value query", [](kavVeltTcpClientZor& c) { return c.QueryParameterValue(1234); },
         Hex("70 20 4d 00 d2 04 00 00 cb")},
        {"parameter value query keeps only 20 bits of the command",
         [](kavVeltTcpClientZor& c) { return c.QueryParameterValue(0x1004D2); },
         Wire(0, 7, 0x4D2, 0x1004D2)},
        {"parameter configuration query",
         [](kavVeltTcpClientZor& c) { return c.QueryParameterConfiguration(1234); },
         Hex("70 20 95 f6 d2 04 00 00 e5")},
        {"parameter settings query",
         [](kavVeltTcpClientZor& c) { return c.QueryParameterSettings(77); },
         Wire(0, 7, 1010023, 77)},
        {"parameter UI configuration query",
         [](kavVeltTcpClientZor& c) { return c.QueryParameterUIConfiguration(78); },
         Wire(0, 7, 1010004, 78)},
        {"parameter custom data query",
         [](kavVeltTcpClientZor& c) { return c.QueryParameterCustomData(79); },
         Wire(0, 7, 1010029, 79)},
        {"parameter ready query", [](kavVeltTcpClientZor& c) { return c.QueryParameterReady(80); },
         Wire(0, 7, 1010018, 80)},
        {"server serial query", [](kavVeltTcpClientZor& c) { return c.QueryServserSerial(); },
         Wire(0, 3, 1010017, 0)},
        {"client level query", [](kavVeltTcpClientZor& c) { return c.QueryClientLevel(); },
         Wire(0, 3, 1010009, 0)},
        {"database MD5 query", [](kavVeltTcpClientZor& c) { return c.QueryDbMd5(); },
         Hex("30 70 95 f6 00 00 00 00 23")},
        {"database maximum size query", [](kavVeltTcpClientZor& c) { return c.QueryDbMaxSize(); },
         Wire(0, 3, 1010008, 0)},
        {"clients count query", [](kavVeltTcpClientZor& c) { return c.QueryClientsCount(); },
         Wire(0, 3, 1010019, 0)},
        {"time stamp query", [](kavVeltTcpClientZor& c) { return c.QuerySystemTimeStamp(); },
         Hex("30 50 96 f6 00 00 00 00 00")},
        {"server version query", [](kavVeltTcpClientZor& c) { return c.QueryServerVersion(); },
         Wire(0, 3, 1010028, 0)},
        {"raw bus state query", [](kavVeltTcpClientZor& c) { return c.QueryEnableRawBusMessage(); },
         Wire(0, 3, 1010030, 0)},
        {"log clients state query", [](kavVeltTcpClientZor& c) { return c.QueryEnableLogClients(); },
         Wire(0, 3, 1010035, 0)},
        {"project JSON query", [](kavVeltTcpClientZor& c) { return c.QueryProjectJson(); },
         Wire(0, 3, 1010034, 0)},
        {"user interface query", [](kavVeltTcpClientZor& c) { return c.QueryUserUI("admin"); },
         WireText(0, 1010005, "admin")},
        {"user interface write",
         [](kavVeltTcpClientZor& c) { return c.QuerySendUserUI("admin", "<ui/>"); },
         WireText(1, 1010005, "{\"key\":\"admin\",\"base64\":\"PHVpLz4=\"}")},
        {"user interface write with empty data",
         [](kavVeltTcpClientZor& c) { return c.QuerySendUserUI("k", ""); },
         WireText(1, 1010005, "{\"key\":\"k\",\"base64\":\"\"}")},
        {"user interface write escapes its key",
         [](kavVeltTcpClientZor& c) { return c.QuerySendUserUI("a\"b\\c\n\x01", "x"); },
         WireText(1, 1010005, "{\"key\":\"a\\\"b\\\\c\\n\\u0001\",\"base64\":\"eA==\"}")},
        {"database change",
         [](kavVeltTcpClientZor& c) { return c.QueryDbChange("0123abcd", ".pokayoka"); },
         WireText(1, 1010016, "{\"md5\":\"0123abcd\",\"file\":\".pokayoka\"}")},
        {"database change escapes both texts",
         [](kavVeltTcpClientZor& c) { return c.QueryDbChange("m\"d", "dir\\f\"ile\t"); },
         WireText(1, 1010016, "{\"md5\":\"m\\\"d\",\"file\":\"dir\\\\f\\\"ile\\t\"}")},
        {"folder create", [](kavVeltTcpClientZor& c) { return c.QueryFolderCreate("abc"); },
         Hex("c1 b0 95 f6 04 00 00 00 16 61 62 63 00")},
        {"folder delete", [](kavVeltTcpClientZor& c) { return c.QueryFolderDelete("a/b"); },
         WireText(1, 1010010, "a/b")},
        {"file create", [](kavVeltTcpClientZor& c) { return c.QueryFileCreate("C:\\x.txt"); },
         WireText(1, 1010013, "C:\\x.txt")},
        {"file delete", [](kavVeltTcpClientZor& c) { return c.QueryFileDelete("x.txt"); },
         WireText(1, 1010012, "x.txt")},
        {"file MD5 query", [](kavVeltTcpClientZor& c) { return c.QueryFileMd5("x.txt"); },
         WireText(0, 1010015, "x.txt")},
        {"command line", [](kavVeltTcpClientZor& c) { return c.QueryExecuteCommandLine("ls -l"); },
         WireText(1, 1010024, "ls -l")},
        {"raw bus on", [](kavVeltTcpClientZor& c) { return c.SendEnableRawBusMessage(true); },
         Wire(1, 3, 1010030, 1)},
        {"raw bus off", [](kavVeltTcpClientZor& c) { return c.SendEnableRawBusMessage(false); },
         Wire(1, 3, 1010030, 0)},
        {"log clients on", [](kavVeltTcpClientZor& c) { return c.SendEnableLogClients(true); },
         Hex("31 30 97 f6 01 00 00 00 61")},
        {"log clients off", [](kavVeltTcpClientZor& c) { return c.SendEnableLogClients(false); },
         Wire(1, 3, 1010035, 0)},
        {"broadcast message", [](kavVeltTcpClientZor& c) { return c.SendBroadcastMessage("hi", 2); },
         WireText(1, 1010022, "<message level=\"2\"><![CDATA[hi]]></message>")},
        {"broadcast message with a negative level and markup",
         [](kavVeltTcpClientZor& c) { return c.SendBroadcastMessage("<b>&amp;</b>", -1); },
         WireText(1, 1010022, "<message level=\"-1\"><![CDATA[<b>&amp;</b>]]></message>")},
        {"broadcast message cannot close its CDATA early",
         [](kavVeltTcpClientZor& c) { return c.SendBroadcastMessage("a]]>b", 0); },
         WireText(1, 1010022,
                  "<message level=\"0\"><![CDATA[a]]]]><![CDATA[>b]]></message>")},
        {"broadcast data", [](kavVeltTcpClientZor& c) { return c.SendBroadcastData("{\"a\":1}"); },
         WireText(1, 1010025, "{\"a\":1}")},
        {"byte write, physical",
         [](kavVeltTcpClientZor& c) { return c.SendParameterValueAsByte(1234, 1, true); },
         Hex("33 20 4d 00 01 00 00 00 5f")},
        {"byte write",
         [](kavVeltTcpClientZor& c) { return c.SendParameterValueAsByte(1234, 1, false); },
         Hex("31 20 4d 00 01 00 00 00 5d")},
        {"float write",
         [](kavVeltTcpClientZor& c) { return c.SendParameterValueAsFloat(1234, 21.5f, false); },
         Wire(1, 10, 1234, FloatBits(21.5f))},
        {"unsigned write, physical",
         [](kavVeltTcpClientZor& c) { return c.SendParameterValueAsUint(1234, 70000, true); },
         Wire(3, 7, 1234, 70000)},
        {"text write",
         [](kavVeltTcpClientZor& c) { return c.SendParameterValueAsString(1234, "on", false); },
         WireText(1, 1234, "on")},
        {"array write",
         [](kavVeltTcpClientZor& c) { return c.SendParameterValueAsArray(1234, "\x01\x00\x02", 3, true); },
         WireData(3, 1234, Bytes{1, 0, 2})},
        {"empty array write queues a bare frame",
         [](kavVeltTcpClientZor& c) { return c.SendParameterValueAsArray(1234, "x", 0, false); },
         Wire(1, 0, 1234, 0)},
        {"array write without data queues a bare frame",
         [](kavVeltTcpClientZor& c) { return c.SendParameterValueAsArray(1234, nullptr, 5, false); },
         Wire(1, 0, 1234, 0)},
        {"Vorplex frame",
         [vorplex](kavVeltTcpClientZor& c) {
             return c.SendVorplexFrame(reinterpret_cast<const char*>(vorplex.data()), 4, false);
         },
         WireData(1, 1010033, vorplex)},
        {"Vorplex frame, physical",
         [vorplex](kavVeltTcpClientZor& c) {
             return c.SendVorplexFrame(reinterpret_cast<const char*>(vorplex.data()), 4, true);
         },
         WireData(3, 1010033, vorplex)},
        {"caller's frame by query",
         [](kavVeltTcpClientZor& c) {
             kav::kavVeltFrame* frame = new kav::kavVeltFrame();
             frame->SetAsUInt(9);
             frame->SetScope(5);
             frame->SetCommand(42);
             return c.QueryFrame(frame);
         },
         Wire(5, 7, 42, 9)},
        {"caller's frame by send",
         [](kavVeltTcpClientZor& c) {
             kav::kavVeltFrame* frame = new kav::kavVeltFrame();
             frame->SetAsString("t");
             frame->SetScope(1);
             frame->SetCommand(43);
             return c.SendFrame(frame);
         },
         WireText(1, 43, "t")},
    };
}

TEST(ZorCommandSet, EveryRequestQueuesExactlyItsFrame)
{
    for (const RequestCase& c : RequestTable()) {
        SCOPED_TRACE(c.name);
        ZorClientProbe client;
        EXPECT_EQ(0, c.request(client));
        const std::vector<Bytes> sent = client.Sent();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(ToHex(c.expected), ToHex(sent[0]));
    }
}

TEST(ZorCommandSet, NullFramesAreIgnored)
{
    ZorClientProbe client;
    EXPECT_EQ(0, client.QueryFrame(nullptr));
    EXPECT_EQ(0, client.SendFrame(nullptr));
    EXPECT_TRUE(client.Sent().empty());
}

TEST(ZorCommandSet, RequestsWhileTheLinkIsDownAreAcceptedAndDroppedByStop)
{
    // A real command connection that never started: the frame waits in its
    // queue and the next stop deletes it (a leak checker sees the rest).
    kavVeltTcpClientZor client;
    EXPECT_EQ(0, client.QueryDbMd5());
    EXPECT_EQ(0, client.SendParameterValueAsString(5, "x", false));
    EXPECT_EQ(0, client.Stop());
}

struct AppendCase {
    const char* name;
    std::string serverFile;
    int offset;
    int length;
    Bytes payload; // what follows the name-length byte and the name
};

TEST(ZorCommandSet, FileAppendSendsTheNameAndOnlyTheBytesTheFileHolds)
{
    TempFolder folder("zorcmd");
    const std::string local = folder.File("piece.bin", "xyz");
    const std::vector<AppendCase> cases = {
        {"whole file", "ab", 0, 3, Bytes{'x', 'y', 'z'}},
        {"inner piece", "ab", 1, 1, Bytes{'y'}},
        {"length 0 sends the name alone", "ab", 0, 0, Bytes{}},
        {"piece past the end is cut to the file", "ab", 1, 10, Bytes{'y', 'z'}},
        {"offset past the end sends the name alone", "ab", 7, 4, Bytes{}},
        {"name of 255 bytes", std::string(255, 'n'), 2, 1, Bytes{'z'}},
    };
    for (const AppendCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZorClientProbe client;
        EXPECT_EQ(0, client.QueryFileAppendData(c.serverFile, local, c.offset, c.length));
        Bytes payload{static_cast<unsigned char>(c.serverFile.size())};
        payload.insert(payload.end(), c.serverFile.begin(), c.serverFile.end());
        payload.insert(payload.end(), c.payload.begin(), c.payload.end());
        const std::vector<Bytes> sent = client.Sent();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(ToHex(WireData(1, 1010014, payload)), ToHex(sent[0]));
    }
}

TEST(ZorCommandSet, FileAppendOfKnownPieceMatchesItsImage)
{
    TempFolder folder("zorcmd");
    ZorClientProbe client;
    EXPECT_EQ(0, client.QueryFileAppendData("ab", folder.File("xyz", "xyz"), 0, 3));
    ASSERT_EQ(1u, client.Sent().size());
    EXPECT_EQ("d1 e0 95 f6 06 00 00 00 54 02 61 62 78 79 7a", ToHex(client.Sent()[0]));
}

TEST(ZorCommandSet, FileAppendRefusesWhatItCannotSend)
{
    TempFolder folder("zorcmd");
    const std::string local = folder.File("piece.bin", "xyz");
    const std::string missing = folder.Path("missing.bin");
    struct Refusal {
        const char* name;
        std::string serverFile;
        std::string localFile;
        int offset;
        int length;
        int code;
        std::string message;
    } refusals[] = {
        {"missing local file", "ab", missing, 0, 1, 2, "Can not read file " + missing},
        {"name of 256 bytes", std::string(256, 'n'), local, 0, 1, 7, ""},
        {"negative offset", "ab", local, -1, 1, 7, ""},
        {"negative length", "ab", local, 0, -3, 7, ""},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        kavtest::ReportCapture capture;
        ZorClientProbe client;
        EXPECT_EQ(r.code, client.QueryFileAppendData(r.serverFile, r.localFile, r.offset, r.length));
        EXPECT_TRUE(client.Sent().empty());
        EXPECT_EQ(1u, capture.Count(r.code, kFunctionAppend, r.message));
    }
}

// Every request that cannot make its frame reports it under its own name,
// returns 6 and queues nothing.
TEST(ZorCommandSet, RequestWithoutAFrameReportsUnderItsOwnName)
{
    TempFolder folder("zorcmd");
    const std::string local = folder.File("piece.bin", "xyz");
    using Request = std::function<int(kavVeltTcpClientZor&)>;
    const struct {
        const char* operation;
        Request request;
    } cases[] = {
        {"QueryParametersUID", [](kavVeltTcpClientZor& c) { return c.QueryParametersUID(); }},
        {"QueryParameterValue", [](kavVeltTcpClientZor& c) { return c.QueryParameterValue(1); }},
        {"QueryParameterConfiguration",
         [](kavVeltTcpClientZor& c) { return c.QueryParameterConfiguration(1); }},
        {"QueryParameterSettings", [](kavVeltTcpClientZor& c) { return c.QueryParameterSettings(1); }},
        {"QueryParameterUIConfiguration",
         [](kavVeltTcpClientZor& c) { return c.QueryParameterUIConfiguration(1); }},
        {"QueryParameterCustomData",
         [](kavVeltTcpClientZor& c) { return c.QueryParameterCustomData(1); }},
        {"QueryParameterReady", [](kavVeltTcpClientZor& c) { return c.QueryParameterReady(1); }},
        {"QueryServserSerial", [](kavVeltTcpClientZor& c) { return c.QueryServserSerial(); }},
        {"QueryClientLevel", [](kavVeltTcpClientZor& c) { return c.QueryClientLevel(); }},
        {"QueryDbMd5", [](kavVeltTcpClientZor& c) { return c.QueryDbMd5(); }},
        {"QueryDbMaxSize", [](kavVeltTcpClientZor& c) { return c.QueryDbMaxSize(); }},
        {"QueryUserUI", [](kavVeltTcpClientZor& c) { return c.QueryUserUI("k"); }},
        {"QuerySendUserUI", [](kavVeltTcpClientZor& c) { return c.QuerySendUserUI("k", "d"); }},
        {"QueryDbChange", [](kavVeltTcpClientZor& c) { return c.QueryDbChange("m", "f"); }},
        {"QueryClientsCount", [](kavVeltTcpClientZor& c) { return c.QueryClientsCount(); }},
        {"QuerySystemTimeStamp", [](kavVeltTcpClientZor& c) { return c.QuerySystemTimeStamp(); }},
        {"QueryServerVersion", [](kavVeltTcpClientZor& c) { return c.QueryServerVersion(); }},
        {"QueryFolderCreate", [](kavVeltTcpClientZor& c) { return c.QueryFolderCreate("a"); }},
        {"QueryFolderDelete", [](kavVeltTcpClientZor& c) { return c.QueryFolderDelete("a"); }},
        {"QueryFileCreate", [](kavVeltTcpClientZor& c) { return c.QueryFileCreate("a"); }},
        {"QueryFileDelete", [](kavVeltTcpClientZor& c) { return c.QueryFileDelete("a"); }},
        {"QueryFileMd5", [](kavVeltTcpClientZor& c) { return c.QueryFileMd5("a"); }},
        {"QueryFileAppendData",
         [local](kavVeltTcpClientZor& c) { return c.QueryFileAppendData("ab", local, 0, 3); }},
        {"QueryExecuteCommandLine",
         [](kavVeltTcpClientZor& c) { return c.QueryExecuteCommandLine("ls"); }},
        {"QueryEnableRawBusMessage",
         [](kavVeltTcpClientZor& c) { return c.QueryEnableRawBusMessage(); }},
        {"QueryEnableLogClients", [](kavVeltTcpClientZor& c) { return c.QueryEnableLogClients(); }},
        {"QueryProjectJson", [](kavVeltTcpClientZor& c) { return c.QueryProjectJson(); }},
        {"SendEnableRawBusMessage",
         [](kavVeltTcpClientZor& c) { return c.SendEnableRawBusMessage(true); }},
        {"SendEnableLogClients", [](kavVeltTcpClientZor& c) { return c.SendEnableLogClients(true); }},
        {"SendBroadcastMessage", [](kavVeltTcpClientZor& c) { return c.SendBroadcastMessage("hi", 2); }},
        {"SendBroadcastData", [](kavVeltTcpClientZor& c) { return c.SendBroadcastData("d"); }},
        {"SendParameterValueAsByte",
         [](kavVeltTcpClientZor& c) { return c.SendParameterValueAsByte(5, 1, false); }},
        {"SendParameterValueAsFloat",
         [](kavVeltTcpClientZor& c) { return c.SendParameterValueAsFloat(5, 1.0f, false); }},
        {"SendParameterValueAsUint",
         [](kavVeltTcpClientZor& c) { return c.SendParameterValueAsUint(5, 1, false); }},
        {"SendParameterValueAsString",
         [](kavVeltTcpClientZor& c) { return c.SendParameterValueAsString(5, "x", false); }},
        {"SendParameterValueAsArray",
         [](kavVeltTcpClientZor& c) { return c.SendParameterValueAsArray(5, "x", 1, false); }},
        {"SendVorplexFrame", [](kavVeltTcpClientZor& c) { return c.SendVorplexFrame("x", 1, false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        ZorClientProbe client;
        kavtest::ReportCapture capture;
        g_failFrameObjects = true;
        const int result = c.request(client);
        g_failFrameObjects = false;
        EXPECT_EQ(6, result);
        EXPECT_TRUE(client.Sent().empty());
        EXPECT_EQ(1u, capture.Count(6, std::string("kav::kavVeltTcpClientZor::") + c.operation,
                                    "pFrame == 0"));
    }
}

TEST(ZorCommandSet, CommandTextsNameOnlyTheCodesOfTheSet)
{
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {1010001, "1010001 (ParametersUID)"},
        {1010021, "1010021 (SystemTimeStamp)"},
        {1010031, "1010031 (RuntimeChange)"},
        {1010032, "1010032"},
        {1010033, "1010033 (VorplexFrame)"},
        {1010035, "1010035 (VeltLogClients)"},
        {1010036, "1010036"},
        {1010000, "1010000"},
        {1000001, "1000001"},
        {7, "7"},
        {0xFFFFFFFFu, "4294967295"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, kavVeltTcpClientZor::CommandToString(c.code)) << c.code;
}

TEST(ZorClientLifeCycle, NewClientIsIdleWithDefaults)
{
    kavVeltTcpClientZor client;
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(5000u, client.GetHeartBeatTimeOut());
    EXPECT_EQ(5000u, client.GetHeartBeatPeriod());
    EXPECT_EQ("", client.GetUserName());
    EXPECT_EQ(0, client.Stop());
    EXPECT_FALSE(client.IsConnected());

    client.SetHeartBeatTimeOut(120000);
    EXPECT_EQ(120000u, client.GetHeartBeatTimeOut());
    EXPECT_EQ(0, client.Stop());
    EXPECT_EQ(120000u, client.GetHeartBeatTimeOut()) << "Stop keeps the time-out";
}

// A server that answers both logins (the monitor connection gets id 5, the
// command connection id 9) and keeps what the command connection sends
// after its login.
class TwoLoginPeer {
public:
    TwoLoginPeer() : m_listen(kavtest::BoundLoopbackSocket(4)), m_port(kavtest::LocalPort(m_listen))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~TwoLoginPeer()
    {
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : m_connections)
            close(fd);
        if (m_listen >= 0)
            close(m_listen);
    }
    unsigned short Port() const { return m_port; }
    // Waits (bounded) for the peer's script to end.
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    Bytes AfterCommandLogin() const { return m_afterCommandLogin; }

private:
    void Run()
    {
        int commandFd = -1;
        for (int i = 0; i < 2; ++i) {
            if (!kavtest::WaitFd(m_listen, POLLIN, kavtest::kPeerWaitMs))
                return;
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            m_connections.push_back(fd);
            Bytes header;
            Bytes payload;
            if (!ReadExactly(fd, 9, &header))
                return;
            const uint32_t word = header[0] | (header[1] << 8) | (header[2] << 16) |
                                  (static_cast<uint32_t>(header[3]) << 24);
            const uint32_t length = header[4] | (header[5] << 8) | (header[6] << 16) |
                                    (static_cast<uint32_t>(header[7]) << 24);
            if (length > 4096 || !ReadExactly(fd, length, &payload))
                return;
            const uint32_t command = word >> 12;
            Bytes answer{0};
            kavtest::PutLe32(&answer, command == 1000001 ? 5 : 9);
            const Bytes image = WireData(2, command, answer);
            if (send(fd, image.data(), image.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(image.size()))
                return;
            if (command == 1000002)
                commandFd = fd;
        }
        if (commandFd >= 0)
            ReadExactly(commandFd, 9, &m_afterCommandLogin);
    }

    int m_listen;
    unsigned short m_port;
    std::vector<int> m_connections;
    Bytes m_afterCommandLogin;
    std::thread m_thread;
};

TEST(ZorClientLifeCycle, RelationFrameCarriesTheMonitorsIdOnTheCommandConnection)
{
    TwoLoginPeer peer;
    std::atomic<int> readyCount{0};
    kavVeltTcpClientZor client;
    client.SetCallbacks(
        &readyCount, [](void* context) { ++*static_cast<std::atomic<int>*>(context); }, nullptr,
        nullptr, nullptr, nullptr);
    ASSERT_EQ(0, client.Start("127.0.0.1", peer.Port(), "u", "p"));
    peer.Join();
    EXPECT_EQ("91 30 24 f4 05 00 00 00 74", ToHex(peer.AfterCommandLogin()));
    client.Stop();
    EXPECT_EQ(1, readyCount.load());
}

// When the relation frame cannot be made, the ready handler of the
// connection that became ready second says so, and the link is not
// reported ready.
TEST(ZorClientLifeCycle, RelationThatCannotBeMadeIsReportedByTheReadyHandler)
{
    TwoLoginPeer peer;
    std::atomic<int> readyCount{0};
    kavtest::ReportCapture capture;
    kavVeltTcpClientZor client;
    client.SetCallbacks(
        &readyCount, [](void* context) { ++*static_cast<std::atomic<int>*>(context); }, nullptr,
        nullptr, nullptr, nullptr);
    g_failFrameObjects = true;
    ASSERT_EQ(0, client.Start("127.0.0.1", peer.Port(), "u", "p"));
    const char* const message = "Can not set relation between clients";
    auto reported = [&] {
        return capture.Count(2, "kav::kavVeltTcpClientZor::monitor_OnReady", message) +
               capture.Count(2, "kav::kavVeltTcpClientZor::command_OnReady", message);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reported() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_failFrameObjects = false;
    client.Stop();
    EXPECT_EQ(1u, reported());
    EXPECT_EQ(1u, capture.Count(6, "kav::kavVeltTcpClientZor::set_relations", "pFrame == 0"));
    EXPECT_EQ(0, readyCount.load());
}

// Requests made before the pair is ready (while the connections log in, or
// right after a new start) wait for the relation: the server must know whose
// they are before it answers them. The command connection's login is
// accepted well before the monitor's, so its send thread runs while the
// relation cannot exist yet; the first start and a start over a running
// link behave alike.
TEST(ZorClientLifeCycle, RequestsMadeWhileConnectingLeaveAfterTheRelationInTheirOrder)
{
    kavtest::ZorRawServer first;
    kavtest::ZorRawServer second;
    kavVeltTcpClientZor client;
    kavtest::UseShortTiming(client);
    const struct {
        const char* name;
        kavtest::ZorRawServer& server;
        uint32_t monitorId;
    } rounds[] = {{"first start", first, 5}, {"start over a running link", second, 6}};
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.name);
        ASSERT_EQ(0, client.Start("127.0.0.1", round.server.Port(), "u", "p"));
        ASSERT_EQ(0, client.QueryParametersUID());
        ASSERT_EQ(0, client.QueryDbMd5());
        ASSERT_TRUE(round.server.AcceptPair());
        ASSERT_TRUE(round.server.AcceptCommandLogin(9));
        EXPECT_TRUE(round.server.CommandStaysSilent(300)) << "a request left before the relation";
        ASSERT_TRUE(round.server.AcceptMonitorLogin(round.monitorId));
        Bytes frame;
        ASSERT_TRUE(round.server.ReadCommandFrame(&frame));
        EXPECT_EQ(ToHex(Wire(1, 9, 1000003, round.monitorId)), ToHex(frame)) << "the relation first";
        ASSERT_TRUE(round.server.ReadCommandFrame(&frame));
        EXPECT_EQ("10 10 95 f6 00 00 00 00 63", ToHex(frame));
        ASSERT_TRUE(round.server.ReadCommandFrame(&frame));
        EXPECT_EQ("30 70 95 f6 00 00 00 00 23", ToHex(frame));
    }
    client.Stop();
}

// The moment in which both connections are ready and IsConnected is true,
// but the relation is not yet queued, held open: a request made there (as
// the heartbeat's time-stamp query, or the application's first request
// once it sees the link connected) still leaves after the relation.
TEST(ZorClientLifeCycle, RequestMadeTheMomentTheLinkIsConnectedLeavesAfterTheRelation)
{
    struct Gap {
        kavVeltTcpClientZor client;
        std::atomic<int> requests{0};
    } gap;
    kavtest::UseShortTiming(gap.client);
    kav::kavVeltTcpClientZorAccess::SetReadyHook(
        gap.client,
        [](void* context) {
            Gap* g = static_cast<Gap*>(context);
            if (g->client.IsConnected() && g->requests++ == 0)
                g->client.QuerySystemTimeStamp();
        },
        &gap);
    kavtest::ZorRawServer server;
    ASSERT_EQ(0, gap.client.Start("127.0.0.1", server.Port(), "u", "p"));
    ASSERT_TRUE(server.AcceptPair());
    ASSERT_TRUE(server.AcceptCommandLogin(9));
    ASSERT_TRUE(server.AcceptMonitorLogin(5));
    Bytes frame;
    ASSERT_TRUE(server.ReadCommandFrame(&frame));
    EXPECT_EQ("91 30 24 f4 05 00 00 00 74", ToHex(frame)) << "the relation first";
    ASSERT_TRUE(server.ReadAnyCommandFrame(&frame));
    EXPECT_EQ("30 50 96 f6 00 00 00 00 00", ToHex(frame));
    gap.client.Stop();
    EXPECT_GE(gap.requests.load(), 1) << "the hook never saw the link connected";
}

} // namespace
