// The ZOR client against the simulated server over loopback: connecting and
// logging in, the command set's effects on the server, parameter writes
// coming back, both configuration transfers, a dropped link, the heartbeat's
// restart and bounded stress of start/stop cycles and of concurrent
// requests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kav_crypt.h"
#include "kav_ostcpsocketserver.h"
#include "kav_velttcpclientzor.h"
#include "velt/kav_velttcpclientzor_p.h"
#include "report_capture.h"
#include "rereading_wait.h"
#include "loopback_peer.h"
#include "temp_files.h"
#include "zor_client_timing.h"
#include "zor_sim_options.h"
#include "zor_sim.h"

namespace {

using kav::kavVeltTcpClient;
using kav::kavVeltTcpClientZor;
using Download = kavVeltTcpClientZor::DownloadConfiguration;
using Upload = kavVeltTcpClientZor::UploadConfiguration;
using kavtest::Md5;
using kavtest::Pattern;
using kavtest::ReadFile;
using kavtest::TempFolder;

// Bound of every wait for something the server or the client must do.
const int kWaitMs = 10000;
// Bound of a wait for megabytes to cross the link: under ThreadSanitizer on
// a busy machine that takes several times kWaitMs.
const int kBulkWaitMs = 120000;

const char* const kUser = "installer";
const char* const kPassword = "s3cret|x";

// One frame that reached the application, copied out of the callback.
struct SeenFrame {
    uint32_t command;
    unsigned scope;
    unsigned type;
    std::string text;
    uint32_t value;
    std::string payload;
};

struct ConnectionEvent {
    const kavVeltTcpClient* connection;
    int socketState;
    int connectionState;
};

// The client with every event recorded and every console trace left out.
class RecordingClient : public kavVeltTcpClientZor {
public:
    RecordingClient()
    {
        SetCallbacks(this, &RecordingClient::Ready, &RecordingClient::Connection,
                     &RecordingClient::Frame, &RecordingClient::DownloadStep,
                     &RecordingClient::UploadStep);
        kavtest::UseShortTiming(*this);
    }
    ~RecordingClient() override { Stop(); }

    // Both connections announce that they are ready, from two threads at
    // once, as their workers do when both logins finish together.
    void AnnounceReadyFromBothConnections()
    {
        std::thread monitor([this] { monitor_OnReady(this, nullptr); });
        std::thread command([this] { command_OnReady(this, nullptr); });
        monitor.join();
        command.join();
    }

    void OnReady() override {}
    void OnConnection(const kavVeltTcpClient*, int, int) override {}
    void OnFrame(const kav::kavIVeltFrame*) override {}
    void OnDownloadConfiguration(const Download*) override {}
    void OnUploadConfiguration(const Upload*) override {}

    // Waits until the predicate holds over the recorded events or the
    // client's own state, such as its silence.
    bool WaitFor(const std::function<bool()>& done, int ms = kWaitMs)
    {
        std::unique_lock<std::recursive_mutex> lock(m_lock);
        return kavtest::WaitRereading(m_changed, lock, ms, done);
    }
    bool WaitReady(int count = 1, int ms = kWaitMs)
    {
        return WaitFor([&] { return m_ready >= count; }, ms);
    }
    // The first frame of this command (and scope, unless -1) after `from`.
    bool WaitFrame(uint32_t command, SeenFrame* out, int scope = 2, size_t from = 0)
    {
        bool found = false;
        WaitFor([&] {
            for (size_t i = from; i < m_frames.size(); ++i)
                if (m_frames[i].command == command &&
                    (scope < 0 || m_frames[i].scope == static_cast<unsigned>(scope))) {
                    *out = m_frames[i];
                    found = true;
                    return true;
                }
            return false;
        });
        return found;
    }
    // The nth record (1 for the first) that a notification lent with the
    // transfer ended.
    bool WaitDownloadEnd(Download* out, size_t nth = 1)
    {
        return WaitFor([&] { return NthEnded(m_downloads, nth, out); });
    }
    // The most bytes any download step has seen so far.
    unsigned ReceivedBytes()
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return m_downloads.empty() ? 0u : m_downloads.back().GetReceivedBytes();
    }
    bool WaitUploadEnd(Upload* out, size_t nth = 1)
    {
        return WaitFor([&] { return NthEnded(m_uploads, nth, out); });
    }

    // Run after each download notification has been recorded, on the
    // receive thread; set before the download starts.
    std::function<void(const Download&)> afterDownloadStep;

    int ReadyCount()
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return m_ready;
    }
    size_t FrameCount()
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return m_frames.size();
    }
    std::vector<SeenFrame> Frames()
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return m_frames;
    }
    std::vector<ConnectionEvent> Events()
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return m_events;
    }
    size_t CountEvents(int socketState, int connectionState)
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        size_t n = 0;
        for (const ConnectionEvent& e : m_events)
            n += e.socketState == socketState && e.connectionState == connectionState;
        return n;
    }
    std::vector<Upload> Uploads()
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return m_uploads;
    }

private:
    template <typename Record>
    static bool NthEnded(const std::vector<Record>& records, size_t nth, Record* out)
    {
        size_t ended = 0;
        for (const Record& record : records)
            if (record.IsEnd() && ++ended == nth) {
                *out = record;
                return true;
            }
        return false;
    }
    static RecordingClient* Of(void* context) { return static_cast<RecordingClient*>(context); }
    template <typename F> static void Record(void* context, F change)
    {
        RecordingClient* self = Of(context);
        {
            std::lock_guard<std::recursive_mutex> lock(self->m_lock);
            change(self);
        }
        self->m_changed.notify_all();
    }
    static void Ready(void* context)
    {
        Record(context, [](RecordingClient* self) { ++self->m_ready; });
    }
    static void Connection(void* context, const kavVeltTcpClient* connection, int socketState,
                           int connectionState)
    {
        Record(context, [&](RecordingClient* self) {
            self->m_events.push_back({connection, socketState, connectionState});
        });
    }
    static void Frame(void* context, const kav::kavIVeltFrame* frame)
    {
        SeenFrame seen{frame->GetCommand(), frame->GetScope(), frame->GetValueType(),
                       frame->GetAsString(), frame->IsInlineValue() ? frame->GetAsUInt() : 0,
                       std::string(reinterpret_cast<const char*>(frame->GetPayload()),
                                   frame->GetPayloadSize())};
        Record(context, [&](RecordingClient* self) { self->m_frames.push_back(seen); });
    }
    static void DownloadStep(void* context, const Download* record)
    {
        Record(context, [&](RecordingClient* self) { self->m_downloads.push_back(*record); });
        if (Of(context)->afterDownloadStep)
            Of(context)->afterDownloadStep(*record);
    }
    static void UploadStep(void* context, const Upload* record)
    {
        Record(context, [&](RecordingClient* self) { self->m_uploads.push_back(*record); });
    }

    // Recursive: predicates given to WaitFor use the counting getters.
    std::recursive_mutex m_lock;
    std::condition_variable_any m_changed;
    int m_ready = 0;
    std::vector<ConnectionEvent> m_events;
    std::vector<SeenFrame> m_frames;
    std::vector<Download> m_downloads;
    std::vector<Upload> m_uploads;
};

class ZorClientE2E : public ::testing::Test {
protected:
    ZorClientE2E()
    {
        options = kavtest::LoopbackSimOptions(kUser, kPassword);
        options.root = root.Path("server");
        options.engine.downloadPieceSize = 4096;
        zorsim::Parameter parameter;
        for (const char* text : {"1234:uchar:5", "1235:float:1.5", "1236:uint:70000",
                                 "1237:text:off"}) {
            EXPECT_TRUE(zorsim::ParseParameter(text, &parameter)) << text;
            options.engine.parameters.push_back(parameter);
        }
    }

    void StartServer()
    {
        sim.reset(new zorsim::ZorSim(options));
        ASSERT_EQ(0, sim->Start());
    }
    void Connect(const std::string& password = kPassword)
    {
        ASSERT_EQ(0, client.Start("127.0.0.1", sim->GetPort(), kUser, password));
    }
    void StartAndConnect()
    {
        StartServer();
        Connect();
        ASSERT_TRUE(client.WaitReady()) << "no ready report";
    }
    std::string DatabasePath() { return sim->GetEngine().GetDatabasePath(); }
    // A link on which nothing has arrived is never taken for silent: the
    // heartbeat tests wait for its first answer.
    void WaitHeartbeatAnswer()
    {
        SeenFrame stamp;
        ASSERT_TRUE(client.WaitFrame(1010021, &stamp)) << "no answer to the heartbeat";
    }

    // The client goes first: its threads must end before the server's.
    TempFolder root{"zore2e"};
    zorsim::Options options;
    std::unique_ptr<zorsim::ZorSim> sim;
    RecordingClient client;

    void TearDown() override { client.Stop(); }
};

// ------------------------------------------------------------ connecting

TEST_F(ZorClientE2E, ConnectsLogsInAndReportsReadyOnce)
{
    StartAndConnect();
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(kUser, client.GetUserName());
    // Both connections connected and were accepted.
    EXPECT_EQ(2u, client.CountEvents(0, 3));
    EXPECT_EQ(2u, client.CountEvents(0, 0));
    // The relation was taken: the answer to a request on the command
    // connection comes back on the monitor connection.
    SeenFrame serial;
    ASSERT_EQ(0, client.QueryServserSerial());
    ASSERT_TRUE(client.WaitFrame(1010017, &serial));
    EXPECT_EQ("ZOR-SIM-0001", serial.text);
    EXPECT_EQ(1, client.ReadyCount());

    EXPECT_EQ(0, client.Stop());
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(kUser, client.GetUserName()) << "Stop keeps the user of the last start";
}

TEST_F(ZorClientE2E, ReadyIsReportedOnceEvenWhenBothConnectionsAnnounceIt)
{
    StartAndConnect();
    for (int i = 0; i < 20; ++i)
        client.AnnounceReadyFromBothConnections();
    EXPECT_EQ(1, client.ReadyCount());
    // The next start reports again, once.
    Connect();
    ASSERT_TRUE(client.WaitReady(2));
    client.AnnounceReadyFromBothConnections();
    EXPECT_FALSE(client.WaitReady(3, 200));
}

TEST_F(ZorClientE2E, ClientWithoutCallbacksWorksWithItsTracesOnly)
{
    StartServer();
    kavVeltTcpClientZor bare;
    ASSERT_EQ(0, bare.Start("127.0.0.1", sim->GetPort(), kUser, kPassword));
    for (int waited = 0; !bare.IsConnected() && waited < kWaitMs; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(bare.IsConnected());
    const std::string local = root.File("bare.db", "bare");
    EXPECT_EQ(0, bare.QueryServserSerial());
    EXPECT_EQ(0, bare.QueryUploadConfiguration(local, 2));
    EXPECT_EQ(0, bare.QueryDownloadConfiguration(root.Path("bare-copy.db"), ""));
    for (int waited = 0; ReadFile(DatabasePath()) != "bare" && waited < kWaitMs; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ("bare", ReadFile(DatabasePath()));
    EXPECT_EQ(0, bare.Stop());
}

TEST_F(ZorClientE2E, WrongPasswordGivesTheAuthenticationCodeAndNoReady)
{
    StartServer();
    Connect("wrong");
    ASSERT_TRUE(client.WaitFor([&] { return client.CountEvents(0, 2) >= 2; }))
        << "each connection reports the refused login";
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(0, client.ReadyCount());
    EXPECT_GE(sim->GetRefusedLogins(), 2u);
}

TEST_F(ZorClientE2E, FullServerGivesTheMaxClientsCode)
{
    // Room for the first of the two connections only.
    options.maxClients = 0;
    StartServer();
    Connect();
    ASSERT_TRUE(client.WaitFor([&] { return client.CountEvents(0, 1) >= 1; }));
    EXPECT_FALSE(client.WaitReady(1, 300));
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(ZorClientE2E, UnreachableHostIsRetriedWithoutReady)
{
    kavtest::RefusingPort refusing;
    ASSERT_TRUE(refusing.Ok());
    ASSERT_EQ(0, client.Start("127.0.0.1", refusing.Port(), kUser, kPassword));
    // Every attempt of each connection is reported, again and again.
    ASSERT_TRUE(client.WaitFor([&] { return client.CountEvents(1, 3) >= 6; }));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(0, client.ReadyCount());
    std::map<const kavVeltTcpClient*, int> perConnection;
    for (const ConnectionEvent& e : client.Events())
        ++perConnection[e.connection];
    EXPECT_EQ(2u, perConnection.size()) << "both connections try";
    EXPECT_EQ(0, client.Stop());
}

// --------------------------------------------------------- the command set

TEST_F(ZorClientE2E, QueriesAreAnsweredByTheServer)
{
    StartAndConnect();
    const struct {
        const char* name;
        std::function<int()> request;
        uint32_t answer;
        std::function<void(const SeenFrame&)> check;
    } cases[] = {
        {"serial", [&] { return client.QueryServserSerial(); }, 1010017,
         [](const SeenFrame& f) { EXPECT_EQ("ZOR-SIM-0001", f.text); }},
        {"version", [&] { return client.QueryServerVersion(); }, 1010028,
         [](const SeenFrame& f) { EXPECT_EQ("1.0.0-sim", f.text); }},
        {"project", [&] { return client.QueryProjectJson(); }, 1010034,
         [](const SeenFrame& f) { EXPECT_EQ("{}", f.text); }},
        {"maximum size", [&] { return client.QueryDbMaxSize(); }, 1010008,
         [](const SeenFrame& f) { EXPECT_EQ(64u * 1024u * 1024u, f.value); }},
        {"level", [&] { return client.QueryClientLevel(); }, 1010009,
         [](const SeenFrame& f) { EXPECT_EQ(1u, f.value); }},
        {"clients", [&] { return client.QueryClientsCount(); }, 1010019,
         [](const SeenFrame& f) { EXPECT_GE(f.value, 1u); }},
        {"time stamp", [&] { return client.QuerySystemTimeStamp(); }, 1010021,
         [](const SeenFrame& f) { EXPECT_EQ(9u, f.type); }},
        {"database MD5", [&] { return client.QueryDbMd5(); }, 1010007,
         [&](const SeenFrame& f) { EXPECT_EQ(Md5(ReadFile(DatabasePath())), f.text); }},
        {"parameter list", [&] { return client.QueryParametersUID(); }, 1010001,
         [](const SeenFrame& f) { EXPECT_EQ(16u, f.payload.size()) << "four UIDs"; }},
        {"parameter configuration", [&] { return client.QueryParameterConfiguration(1234); },
         1010002, [](const SeenFrame& f) { EXPECT_NE(std::string::npos, f.text.find("1234")); }},
        {"parameter ready", [&] { return client.QueryParameterReady(1236); }, 1010018,
         [](const SeenFrame& f) { EXPECT_EQ(1u, f.value); }},
        {"raw bus on", [&] { return client.SendEnableRawBusMessage(true); }, 1010030,
         [](const SeenFrame& f) { EXPECT_EQ(1u, f.value); }},
        {"log clients state", [&] { return client.QueryEnableLogClients(); }, 1010035,
         [](const SeenFrame& f) { EXPECT_EQ(0u, f.value); }},
        {"user interface", [&] { return client.QueryUserUI(kUser); }, 1010005,
         [](const SeenFrame& f) { EXPECT_EQ("<ui><main/></ui>", f.text); }},
        {"command line", [&] { return client.QueryExecuteCommandLine("gateway --start \"a b\""); },
         1010024, [&](const SeenFrame& f) {
             EXPECT_NE(std::string::npos, f.text.find("recorded"));
             EXPECT_EQ(std::vector<std::string>{"gateway --start \"a b\""},
                       sim->GetEngine().GetCommandLines());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = client.FrameCount();
        ASSERT_EQ(0, c.request());
        SeenFrame answer;
        ASSERT_TRUE(client.WaitFrame(c.answer, &answer, 2, from));
        c.check(answer);
    }
}

TEST_F(ZorClientE2E, FileRequestsActInsideTheServerRoot)
{
    StartAndConnect();
    const std::string local = root.File("piece.txt", "hello world");
    const std::string serverRoot = sim->GetRoot();
    auto ask = [&](std::function<int()> request, uint32_t answer) {
        const size_t from = client.FrameCount();
        EXPECT_EQ(0, request());
        SeenFrame frame;
        EXPECT_TRUE(client.WaitFrame(answer, &frame, 2, from));
        return frame;
    };
    EXPECT_NE(std::string::npos,
              ask([&] { return client.QueryFolderCreate("plugins"); }, 1010011).text.find("\"err\":0"));
    EXPECT_TRUE(std::filesystem::is_directory(serverRoot + "/plugins"));
    ask([&] { return client.QueryFileCreate("plugins/a.txt"); }, 1010013);
    EXPECT_TRUE(std::filesystem::exists(serverRoot + "/plugins/a.txt"));
    const SeenFrame appended =
        ask([&] { return client.QueryFileAppendData("plugins/a.txt", local, 6, 5); }, 1010014);
    EXPECT_NE(std::string::npos, appended.text.find("\"wrotebytes\":5"));
    ask([&] { return client.QueryFileAppendData("plugins/a.txt", local, 5, 100); }, 1010014);
    EXPECT_EQ("world world", ReadFile(serverRoot + "/plugins/a.txt"))
        << "a piece past the end of the local file carries only its real bytes";
    EXPECT_EQ(Md5("world world"),
              ask([&] { return client.QueryFileMd5("plugins/a.txt"); }, 1010015).text);
    ask([&] { return client.QueryFileDelete("plugins/a.txt"); }, 1010012);
    EXPECT_FALSE(std::filesystem::exists(serverRoot + "/plugins/a.txt"));
    ask([&] { return client.QueryFolderDelete("plugins"); }, 1010010);
    EXPECT_FALSE(std::filesystem::exists(serverRoot + "/plugins"));

    // Names that leave the root are refused by the server, and nothing is made.
    const SeenFrame refused = ask([&] { return client.QueryFolderCreate("../escape"); }, 1010011);
    EXPECT_EQ(std::string::npos, refused.text.find("\"err\":0"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(serverRoot).parent_path() / "escape"));
}

TEST_F(ZorClientE2E, UserInterfaceAndBroadcastsRoundTrip)
{
    StartAndConnect();
    size_t from = client.FrameCount();
    const std::string ui = "<ui><main><icon name=\"x\"/></main></ui>";
    ASSERT_EQ(0, client.QuerySendUserUI(kUser, ui));
    SeenFrame frame;
    ASSERT_TRUE(client.WaitFrame(1010005, &frame, 2, from));
    EXPECT_NE(std::string::npos, frame.text.find("\"err\":0")) << frame.text;
    EXPECT_EQ(ui, sim->GetEngine().GetUserUI(kUser));

    // A key that needs escaping still arrives whole.
    from = client.FrameCount();
    ASSERT_EQ(0, client.QuerySendUserUI("a \"quoted\" key", "<ui/>"));
    ASSERT_TRUE(client.WaitFrame(1010005, &frame, 2, from));
    EXPECT_EQ("<ui/>", sim->GetEngine().GetUserUI("a \"quoted\" key"));

    from = client.FrameCount();
    ASSERT_EQ(0, client.SendBroadcastMessage("x]]>y", 3));
    ASSERT_TRUE(client.WaitFrame(1010022, &frame, -1, from));
    EXPECT_EQ("<message level=\"3\"><![CDATA[x]]]]><![CDATA[>y]]></message>", frame.text);

    from = client.FrameCount();
    ASSERT_EQ(0, client.SendBroadcastData("{\"to\":\"all\"}"));
    ASSERT_TRUE(client.WaitFrame(1010025, &frame, -1, from));
    EXPECT_EQ("{\"to\":\"all\"}", frame.text);

    from = client.FrameCount();
    const std::string vorplex("\x01\x02\x00\x03", 4);
    ASSERT_EQ(0, client.SendVorplexFrame(vorplex.data(), 4, false));
    ASSERT_TRUE(client.WaitFrame(1010033, &frame, -1, from));
    EXPECT_EQ(vorplex, frame.payload);
}

TEST_F(ZorClientE2E, ParameterWritesComeBackWithTheWritersScope)
{
    StartAndConnect();
    float half = 0.5f;
    uint32_t halfBits;
    std::memcpy(&halfBits, &half, 4);
    const struct {
        const char* name;
        std::function<int()> write;
        uint32_t uid;
        unsigned scope;
        uint32_t value;
        std::string text;
    } cases[] = {
        {"byte", [&] { return client.SendParameterValueAsByte(1234, 9, true); }, 1234, 3, 9, ""},
        {"float", [&] { return client.SendParameterValueAsFloat(1235, 0.5f, false); }, 1235, 1,
         halfBits, ""},
        {"unsigned", [&] { return client.SendParameterValueAsUint(1236, 123456, false); }, 1236, 1,
         123456, ""},
        {"text", [&] { return client.SendParameterValueAsString(1237, "on", true); }, 1237, 3, 0,
         "on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t from = client.FrameCount();
        ASSERT_EQ(0, c.write());
        SeenFrame echo;
        ASSERT_TRUE(client.WaitFrame(c.uid, &echo, static_cast<int>(c.scope), from));
        EXPECT_EQ(c.value, echo.value);
        EXPECT_EQ(c.text, echo.text);
        from = client.FrameCount();
        ASSERT_EQ(0, client.QueryParameterValue(c.uid));
        SeenFrame stored;
        ASSERT_TRUE(client.WaitFrame(c.uid, &stored, 2, from));
        EXPECT_EQ(c.value, stored.value);
        EXPECT_EQ(c.text, stored.text);
    }
}

// ---------------------------------------------------------------- transfers

class ZorTransferE2E : public ZorClientE2E {
protected:
    void SetDatabase(const std::string& data)
    {
        std::filesystem::create_directories(options.root);
        std::ofstream(options.root + "/configuration.db", std::ios::binary) << data;
    }
};

TEST_F(ZorTransferE2E, DownloadFetchesTheDatabase)
{
    const std::string data = Pattern(50000, 1);
    SetDatabase(data);
    StartAndConnect();
    const std::string local = root.Path("copy.db");
    ASSERT_EQ(0, client.QueryDownloadConfiguration(local, ""));
    Download end;
    ASSERT_TRUE(client.WaitDownloadEnd(&end));
    EXPECT_EQ(0, end.GetError()) << end.GetInfo();
    EXPECT_EQ("Donwload End", end.GetInfo());
    EXPECT_EQ(50000u, end.GetServerBytes());
    EXPECT_EQ(50000u, end.GetReceivedBytes());
    EXPECT_EQ(Md5(data), end.GetClientMd5File());
    EXPECT_EQ(data, ReadFile(local));
}

TEST_F(ZorTransferE2E, DownloadOfADatabaseInSyncEndsAtOnce)
{
    const std::string data = Pattern(3000, 2);
    SetDatabase(data);
    StartAndConnect();
    const std::string local = root.Path("copy.db");
    ASSERT_EQ(0, client.QueryDownloadConfiguration(local, Md5(data)));
    Download end;
    ASSERT_TRUE(client.WaitDownloadEnd(&end));
    EXPECT_EQ(0, end.GetError());
    EXPECT_EQ("Database is synced, no need to update it", end.GetInfo());
    EXPECT_FALSE(std::filesystem::exists(local));
}

TEST_F(ZorTransferE2E, DownloadChecksTheServersDigest)
{
    const std::string data = Pattern(9000, 3);
    SetDatabase(data);
    StartAndConnect();
    const struct {
        const char* name;
        zorsim::Faults faults;
        int error;
    } cases[] = {
        {"upper-case digest", [] { zorsim::Faults f; f.upperCaseMd5 = true; return f; }(), 0},
        {"wrong digest", [] { zorsim::Faults f; f.md5Mismatch = true; return f; }(), 1},
    };
    size_t nth = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->SetFaults(c.faults);
        ASSERT_EQ(0, client.QueryDownloadConfiguration(root.Path(c.name), ""));
        Download end;
        ASSERT_TRUE(client.WaitDownloadEnd(&end, ++nth));
        EXPECT_EQ(c.error, end.GetError()) << end.GetInfo();
        // A file that fails its check never takes the target's place.
        if (c.error == 0)
            EXPECT_EQ(data, ReadFile(root.Path(c.name)));
        else
            EXPECT_FALSE(std::filesystem::exists(root.Path(c.name)));
        EXPECT_FALSE(std::filesystem::exists(root.Path(c.name) + ".part"));
    }
}

// The link breaks 30 % into a download: the transfer ends with an error and
// its last notification, the good copy that was there stays as it was and
// no temporary file is left behind.
TEST_F(ZorTransferE2E, DownloadCutByALostLinkKeepsThePreviousFile)
{
    // More than loopback's socket buffers hold, so the cut loses data.
    const std::string data = Pattern(32 * 1024 * 1024, 8);
    SetDatabase(data);
    options.engine.downloadPieceSize = 256 * 1024;
    StartAndConnect();
    const std::string local = root.Path("copy.db");
    const std::string previous = "the previous good copy";
    std::ofstream(local, std::ios::binary) << previous;
    ASSERT_EQ(0, client.QueryDownloadConfiguration(local, ""));
    ASSERT_TRUE(client.WaitFor([&] { return client.ReceivedBytes() >= data.size() * 3 / 10; }, kBulkWaitMs));
    ASSERT_EQ(0, sim->DropConnections());
    Download end;
    ASSERT_TRUE(client.WaitDownloadEnd(&end)) << "the application hears how the download ended";
    EXPECT_TRUE(end.IsEnd());
    EXPECT_NE(0, end.GetError());
    EXPECT_LT(end.GetReceivedBytes(), data.size());
    EXPECT_EQ(previous, ReadFile(local));
    EXPECT_FALSE(std::filesystem::exists(local + ".part"));
}

// A download into a folder that does not exist fails at the length answer,
// and the server streams the whole file all the same. The next download,
// started the moment the failure is known, must take none of those pieces
// and none may reach the application: ten rounds of a failing and a good
// download, back to back.
TEST_F(ZorTransferE2E, DownloadsRightAfterFailedOnesTakeNoneOfTheirPieces)
{
    const std::string data = Pattern(3 * 1024 * 1024, 9);
    SetDatabase(data);
    options.engine.downloadPieceSize = 64 * 1024;
    // Before any thread reports, and kept until the last one has ended.
    kavtest::ReportCapture capture;
    const std::string bad = root.Path("no/such/folder/copy.db");
    const std::string good = root.Path("copy.db");
    const size_t rounds = 10;
    std::atomic<size_t> started{1};
    // The hook sees this test's locals: the client and the server stop
    // before they go.
    struct StopFirst {
        RecordingClient& client;
        std::unique_ptr<zorsim::ZorSim>& sim;
        ~StopFirst()
        {
            client.Stop();
            sim.reset();
        }
    } stopFirst{client, sim};
    StartAndConnect();
    client.afterDownloadStep = [&](const Download& record) {
        if (record.IsEnd() && started < 2 * rounds) {
            EXPECT_EQ(0, client.QueryDownloadConfiguration(started++ % 2 ? good : bad, ""));
        }
    };
    ASSERT_EQ(0, client.QueryDownloadConfiguration(bad, ""));
    for (size_t nth = 1; nth <= 2 * rounds; ++nth) {
        SCOPED_TRACE(nth);
        Download end;
        ASSERT_TRUE(client.WaitDownloadEnd(&end, nth)) << "the download never ended";
        if (nth % 2) {
            EXPECT_EQ(2, end.GetError());
            EXPECT_EQ("Can not write db in " + bad, end.GetInfo());
        } else {
            EXPECT_EQ(0, end.GetError()) << end.GetInfo();
            EXPECT_EQ(data.size(), end.GetReceivedBytes());
            EXPECT_EQ(Md5(data), end.GetClientMd5File());
        }
    }
    EXPECT_EQ(data, ReadFile(good));
    for (const SeenFrame& frame : client.Frames())
        EXPECT_NE(1010006u, frame.command) << "a piece reached the application";
    EXPECT_EQ(rounds, capture.Count(0, "kav::kavVeltTcpClientZor::route_frame",
                                    "Answers of an ended download dropped"));
}

TEST_F(ZorTransferE2E, UploadReplacesTheDatabase)
{
    SetDatabase("old database");
    StartAndConnect();
    const std::string data = Pattern(70000, 4);
    const std::string local = root.File("new.db", data);
    ASSERT_EQ(0, client.QueryUploadConfiguration(local, 16384));
    Upload end;
    ASSERT_TRUE(client.WaitUploadEnd(&end));
    EXPECT_EQ(0, end.GetError()) << end.GetInfo();
    EXPECT_EQ("Database changed", end.GetInfo());
    EXPECT_EQ(70000u, end.GetSentBytes());
    EXPECT_FLOAT_EQ(1.0f, end.GetPercentage());
    EXPECT_EQ(data, ReadFile(DatabasePath()));
    EXPECT_FALSE(std::filesystem::exists(sim->GetRoot() + "/.pokayoka"));
}

TEST_F(ZorTransferE2E, UploadOutcomesAgainstAServerThatMisbehaves)
{
    const std::string data = Pattern(40000, 5);
    struct Case {
        const char* name;
        std::function<void(zorsim::Options&, zorsim::Faults&)> setup;
        std::string local;
        int error;
        std::string info;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"same database", [](zorsim::Options&, zorsim::Faults&) {}, "same", 0,
         "Check Client - Server MD5 ... Same, upload not necessary", false},
        {"partial writes", [](zorsim::Options&, zorsim::Faults& f) { f.partialWrite = true; },
         data, 0, "Database changed", true},
        {"upper-case digests", [](zorsim::Options&, zorsim::Faults& f) { f.upperCaseMd5 = true; },
         data, 0, "Database changed", true},
        {"wrong digests", [](zorsim::Options&, zorsim::Faults& f) { f.md5Mismatch = true; }, data,
         2, "MD5 do not match!", false},
        {"too big", [](zorsim::Options& o, zorsim::Faults&) { o.engine.databaseMaxSize = 39999; },
         data, 2, "Configuration file is too big", false},
        {"not JSON", [](zorsim::Options&, zorsim::Faults& f) { f.nonJson = true; }, data, 2,
         "Can not load setting data from not json: ", false},
        {"empty file", [](zorsim::Options&, zorsim::Faults&) {}, "", 2,
         "Configuration file is empty", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options.root = root.Path(std::string("server-") + c.name);
        options.engine.databaseMaxSize = 64u * 1024u * 1024u;
        SetDatabase("same");
        zorsim::Faults faults;
        c.setup(options, faults);
        // A server and a client of its own for each case; the client goes first.
        zorsim::ZorSim server(options);
        ASSERT_EQ(0, server.Start());
        server.SetFaults(faults);
        RecordingClient uploader;
        ASSERT_EQ(0, uploader.Start("127.0.0.1", server.GetPort(), kUser, kPassword));
        ASSERT_TRUE(uploader.WaitReady());
        const std::string local = root.File("upload.db", c.local);
        ASSERT_EQ(0, uploader.QueryUploadConfiguration(local, 8192));
        Upload end;
        ASSERT_TRUE(uploader.WaitUploadEnd(&end));
        EXPECT_EQ(c.error, end.GetError()) << end.GetInfo();
        EXPECT_EQ(0u, end.GetInfo().find(c.info)) << end.GetInfo();
        EXPECT_EQ(c.replaced ? c.local : std::string("same"),
                  ReadFile(server.GetEngine().GetDatabasePath()));
        uploader.Stop();
    }
}

// Nothing times a transfer out: a server that falls silent leaves it
// running until the heartbeat restarts the link, which clears it, so that
// a new transfer can start and finish.
TEST_F(ZorTransferE2E, SilentServerMidTransferIsRecoveredByTheHeartbeat)
{
    const std::string data = Pattern(64 * 1024, 6);
    SetDatabase(data);
    client.SetHeartBeatPeriod(50);
    client.SetHeartBeatTimeOut(300);
    StartAndConnect();
    sim->SetSilentAfter(4);
    const std::string local = root.Path("copy.db");
    ASSERT_EQ(0, client.QueryDownloadConfiguration(local, ""));
    ASSERT_TRUE(client.WaitReady(2)) << "the heartbeat restarts the silent link";
    Download end;
    ASSERT_TRUE(client.WaitDownloadEnd(&end)) << "the restart ends the stalled transfer";
    EXPECT_NE(0, end.GetError());
    EXPECT_FALSE(std::filesystem::exists(local));
    sim->SetSilentAfter(-1);
    ASSERT_EQ(0, client.QueryDownloadConfiguration(local, "")) << "the stalled transfer was cleared";
    ASSERT_TRUE(client.WaitDownloadEnd(&end, 2));
    EXPECT_EQ(0, end.GetError()) << end.GetInfo();
    EXPECT_EQ(data, ReadFile(local));
}

// ------------------------------------------------------ link and heartbeat

// A server that takes the connections but does not answer the logins (it is
// stalled) is no refusal: the owner is told the link is too slow, never that
// the authentication failed, and the client keeps trying.
TEST_F(ZorClientE2E, StalledServerIsNotReportedAsARefusedLogin)
{
    kav::kavOsTcpSocketServer stalled;
    ASSERT_EQ(0, stalled.Bind("127.0.0.1", 0));
    ASSERT_EQ(0, stalled.Listen(64));
    const std::string name = stalled.GetName();
    const unsigned short port = static_cast<unsigned short>(std::stoi(name.substr(name.rfind(':') + 1)));
    kav::kavVeltTcpClientTiming timing;
    timing.socketTimeOut = 150;
    timing.receivePoll = 50;
    kav::kavOsTcpSocketConnectorTiming connect;
    connect.minimumTimeOut = 100;
    connect.waitStep = 20;
    connect.retryPause = 20;
    kav::kavVeltTcpClientZorAccess::SetConnectionTiming(client, timing, connect);
    ASSERT_EQ(0, client.Start("127.0.0.1", port, kUser, kPassword));
    // The listen queue holds the connections; nobody ever answers them.
    ASSERT_TRUE(client.WaitFor([&] { return client.CountEvents(0, 6) >= 4; })) << "logins are retried";
    EXPECT_EQ(0u, client.CountEvents(0, 2)) << "no authentication failure while the server is only slow";
    client.Stop();
}

TEST_F(ZorClientE2E, DroppedLinkIsRestartedByTheHeartbeat)
{
    client.SetHeartBeatPeriod(50);
    client.SetHeartBeatTimeOut(200);
    StartAndConnect();
    WaitHeartbeatAnswer();
    ASSERT_EQ(0, sim->DropConnections());
    ASSERT_TRUE(client.WaitFor([&] { return client.CountEvents(2, 0) >= 2; }))
        << "both workers end with the link";
    ASSERT_TRUE(client.WaitReady(2)) << "the heartbeat brings the link back";
    SeenFrame serial;
    const size_t from = client.FrameCount();
    ASSERT_EQ(0, client.QueryServserSerial());
    EXPECT_TRUE(client.WaitFrame(1010017, &serial, 2, from));
}

// After a restart the silence counts from the restart: a server that
// answers again must not be restarted over and over because of the silence
// before the restart.
TEST_F(ZorClientE2E, HeartbeatRestartsASilentServerOnceAndThenLeavesItAlone)
{
    client.SetHeartBeatPeriod(50);
    client.SetHeartBeatTimeOut(1000);
    StartAndConnect();
    WaitHeartbeatAnswer();
    sim->SetSilent(true);
    ASSERT_TRUE(client.WaitReady(2)) << "no restart of a silent server";
    sim->SetSilent(false);
    // The silence before the restart is long past twice the time-out; had it
    // still counted, the next cycles would restart the new link at once.
    EXPECT_FALSE(client.WaitReady(3, 1500)) << "the answering server was restarted again";
    EXPECT_TRUE(client.IsConnected());
}

// The silence an application reads is the one the heartbeat weighs: none
// before the first frame and after Stop, growing while the server is silent,
// and counted from the restart once the heartbeat has restarted the link.
TEST_F(ZorClientE2E, SilenceIsTheHeartbeatsAndCountsFromARestart)
{
    client.SetHeartBeatPeriod(50);
    client.SetHeartBeatTimeOut(1000);
    StartServer();
    sim->SetSilent(true);
    Connect();
    ASSERT_TRUE(client.WaitReady());
    EXPECT_EQ(0u, client.GetSilence()) << "no frame has come yet";
    sim->SetSilent(false);
    WaitHeartbeatAnswer();
    sim->SetSilent(true);
    EXPECT_TRUE(client.WaitFor([&] { return client.GetSilence() > 500; })) << "the silence does not grow";
    ASSERT_TRUE(client.WaitReady(2)) << "no restart of a silent server";
    // Counted from the last frame it would be past twice the time-out.
    EXPECT_LT(client.GetSilence(), 2000u);
    client.Stop();
    EXPECT_EQ(0u, client.GetSilence());
}

TEST_F(ZorClientE2E, LinkWithoutAnyFrameIsNeverRestarted)
{
    client.SetHeartBeatPeriod(20);
    client.SetHeartBeatTimeOut(0);
    StartServer();
    sim->SetSilent(true);
    Connect();
    ASSERT_TRUE(client.WaitReady());
    EXPECT_FALSE(client.WaitReady(2, 500)) << "a link that never received is not silent";
}

// Twice a time-out above 2^31 ms does not fit in 32 bits; wrapped, it would
// be a threshold of a few milliseconds and restart a healthy link at once.
TEST_F(ZorClientE2E, HugeTimeOutDoesNotWrapIntoASmallThreshold)
{
    client.SetHeartBeatPeriod(20);
    client.SetHeartBeatTimeOut(0x80000001u);
    StartAndConnect();
    WaitHeartbeatAnswer();
    EXPECT_FALSE(client.WaitReady(2, 500)) << "a healthy link was restarted";
}

// ------------------------------------------------------------------ stress

TEST_F(ZorClientE2E, StartStopCyclesReportReadyExactlyOnceEach)
{
    StartServer();
    const int cycles = 15;
    for (int i = 1; i <= cycles; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(0, client.Start("127.0.0.1", sim->GetPort(), kUser, kPassword));
        ASSERT_TRUE(client.WaitReady(i));
        if (i % 3 == 0)
            client.QueryDbMd5();
        EXPECT_EQ(0, client.Stop());
        EXPECT_FALSE(client.IsConnected());
        // Stop has joined every thread: no report can still be on its way.
        EXPECT_EQ(i, client.ReadyCount());
    }
    // Stops in the middle of connecting or logging in: a start that got as
    // far as both logins reports once, any other not at all.
    for (int i = 0; i < 10; ++i) {
        const int before = client.ReadyCount();
        ASSERT_EQ(0, client.Start("127.0.0.1", sim->GetPort(), kUser, kPassword));
        if (i % 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(i));
        EXPECT_EQ(0, client.Stop());
        EXPECT_LE(client.ReadyCount() - before, 1);
    }
}

TEST_F(ZorClientE2E, RequestsFromSeveralThreadsAllArriveInEachThreadsOrder)
{
    StartAndConnect();
    const int threads = 4;
    const int perThread = 40;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                client.SendParameterValueAsUint(5000 + static_cast<unsigned>(t),
                                                static_cast<unsigned>(i), false);
        });
    for (std::thread& s : senders)
        s.join();
    // Heartbeat answers arrive among them: only the parameter frames count.
    const auto parameterFrames = [&] {
        size_t n = 0;
        for (const SeenFrame& f : client.Frames())
            if (f.command >= 5000 && f.command < 5000 + threads)
                ++n;
        return n;
    };
    ASSERT_TRUE(client.WaitFor([&] {
        return parameterFrames() >= static_cast<size_t>(threads * perThread);
    })) << parameterFrames();
    std::map<uint32_t, std::vector<uint32_t>> values;
    for (const SeenFrame& f : client.Frames())
        if (f.command >= 5000 && f.command < 5000 + threads)
            values[f.command].push_back(f.value);
    ASSERT_EQ(static_cast<size_t>(threads), values.size());
    for (const auto& entry : values) {
        ASSERT_EQ(static_cast<size_t>(perThread), entry.second.size());
        for (int i = 0; i < perThread; ++i)
            EXPECT_EQ(static_cast<uint32_t>(i), entry.second[static_cast<size_t>(i)]);
    }
}

} // namespace
