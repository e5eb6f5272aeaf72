// The configuration download and upload machines, fed with server answers
// directly: the requests each step queues, the record the application sees
// after each step, the routing of frames while a transfer runs, and the
// failures that must end a transfer instead of leaving it hanging.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include "kav_crypt.h"
#include "report_capture.h"
#include "temp_files.h"
#include "zor_client_probe.h"
#include "zor_client_timing.h"
#include "zor_raw_server.h"

namespace {

using kav::kavVeltTcpClientZor;
using kavtest::Answer;
using kavtest::AnswerData;
using kavtest::AnswerULong;
using kavtest::AnswerUChar;
using kavtest::Bytes;
using kavtest::ImageOf;
using kavtest::Md5;
using kavtest::ReadFile;
using kavtest::TempFolder;
using kavtest::ToHex;
using kavtest::Wire;
using kavtest::WireData;
using kavtest::WireText;
using kavtest::ZorClientProbe;

const uint32_t kDownload = 1010006;
const uint32_t kDbMd5 = 1010007;
const uint32_t kDbMaxSize = 1010008;
const uint32_t kFileDelete = 1010012;
const uint32_t kFileAppend = 1010014;
const uint32_t kFileMd5 = 1010015;
const uint32_t kDbChange = 1010016;
const char* const kTemp = ".pokayoka";
const char* const kUploadStep = "kav::kavVeltTcpClientZor::update_upload_configuration";
const char* const kDownloadStep = "kav::kavVeltTcpClientZor::update_download_configuration";

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string AppendAnswer(int err, int wrote, const std::string& file = kTemp,
                         const std::string& info = "")
{
    return "{\"err\":" + std::to_string(err) + ",\"info\":\"" + info + "\",\"file\":\"" + file +
           "\",\"wrotebytes\":" + std::to_string(wrote) + "}";
}

Bytes AppendRequest(const std::string& data, size_t offset, size_t length)
{
    Bytes payload{static_cast<unsigned char>(std::string(kTemp).size())};
    payload.insert(payload.end(), kTemp, kTemp + std::string(kTemp).size());
    payload.insert(payload.end(), data.begin() + static_cast<long>(offset),
                   data.begin() + static_cast<long>(offset + length));
    return WireData(1, kFileAppend, payload);
}

// ---------------------------------------------------------------- download

class DownloadTest : public ::testing::Test {
protected:
    void StartDownload(const std::string& md5 = "")
    {
        ASSERT_EQ(0, client.QueryDownloadConfiguration(local, md5));
        const std::vector<Bytes> sent = client.TakeSent();
        ASSERT_EQ(2u, sent.size());
        EXPECT_EQ(ToHex(Wire(0, 3, kDbMd5, 0)), ToHex(sent[0])) << "MD5 query first";
        EXPECT_EQ(ToHex(WireText(0, kDownload, md5)), ToHex(sent[1]));
    }
    // The server answers a download's MD5 query first: download answers
    // before it are taken for an earlier download's.
    void FeedServerMd5(const std::string& md5Text = Md5("server"))
    {
        client.Feed(Answer(kDbMd5, md5Text));
    }
    // The server's MD5 answer, its length, the pieces; no end status yet.
    void FeedFile(const std::string& data, size_t piece, const std::string& md5Text)
    {
        client.Feed(Answer(kDbMd5, md5Text));
        client.Feed(AnswerULong(kDownload, static_cast<uint32_t>(data.size())));
        for (size_t at = 0; at < data.size(); at += piece)
            client.Feed(AnswerData(kDownload, data.substr(at, piece)));
    }

    TempFolder folder{"zorxfer"};
    std::string local = folder.Path("download.db");
    ZorClientProbe client;
};

TEST_F(DownloadTest, PiecesAreWrittenAndEveryStepIsReported)
{
    const std::string data = "0123456789abcdefghij";
    StartDownload();
    // Upper-case digits from the server still match the local lower-case ones.
    FeedFile(data, 6, Upper(Md5(data)));
    client.Feed(AnswerUChar(kDownload, 0));

    EXPECT_EQ(data, ReadFile(local));
    const auto steps = client.Downloads();
    ASSERT_EQ(1u + 1u + 4u + 1u, steps.size()) << "MD5, length, four pieces, end";
    EXPECT_EQ("Save Server MD5", steps[0].GetInfo());
    EXPECT_EQ("Get Length of file to donwload", steps[1].GetInfo());
    EXPECT_EQ(20u, steps[1].GetServerBytes());
    float last = 0;
    for (size_t i = 2; i < 6; ++i) {
        EXPECT_EQ("Donwload Data", steps[i].GetInfo());
        EXPECT_GT(steps[i].GetPercentage(), last);
        EXPECT_FALSE(steps[i].IsEnd());
        last = steps[i].GetPercentage();
    }
    EXPECT_FLOAT_EQ(1.0f, last);
    const auto& end = steps.back();
    EXPECT_TRUE(end.IsEnd()) << "the last notification already sees the end";
    EXPECT_EQ(0, end.GetError());
    EXPECT_EQ("Donwload End", end.GetInfo());
    EXPECT_EQ(Md5(data), end.GetClientMd5File());
    EXPECT_EQ(Md5(data), end.GetServerMd5File());
    EXPECT_EQ(20u, end.GetReceivedBytes());
    EXPECT_TRUE(client.AppFrames().empty());
}

TEST_F(DownloadTest, EndStatusDecidesTheOutcome)
{
    const std::string data = "config";
    const struct {
        unsigned char status;
        bool goodMd5;
        int error;
        const char* info;
        bool reported;
    } cases[] = {
        {0, true, 0, "Donwload End", false},
        {0, false, 1, "Md5 do not match, you must download database again", false},
        {1, false, 0, "Database is synced, no need to update it", false},
        {2, true, 2, "No resources available in the server to send configuration file", true},
        {3, true, 3, "Error reading the server configuration file", true},
        {4, true, 4, "Can not finish download because server is shutdown", true},
        // An unknown status is checked like a finished download: a good file
        // passes, a broken one is never taken for a success.
        {9, true, 0, "Donwload End", false},
        {9, false, 1, "Md5 do not match, you must download database again", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.goodMd5 ? " good" : " bad"));
        kavtest::ReportCapture capture;
        ZorClientProbe probe;
        ASSERT_EQ(0, probe.QueryDownloadConfiguration(local, "ABC"));
        probe.Feed(Answer(kDbMd5, c.goodMd5 ? Md5(data) : Md5("other")));
        probe.Feed(AnswerULong(kDownload, 6));
        probe.Feed(AnswerData(kDownload, data));
        probe.Feed(AnswerUChar(kDownload, c.status));
        const auto steps = probe.Downloads();
        ASSERT_FALSE(steps.empty());
        EXPECT_TRUE(steps.back().IsEnd());
        EXPECT_EQ(c.error, steps.back().GetError());
        EXPECT_EQ(c.info, steps.back().GetInfo());
        const bool verified = c.error == 0 && c.status != 1;
        EXPECT_EQ(verified ? Md5(data) : "abc", steps.back().GetClientMd5File())
            << "the start's MD5, lower-cased, unless the file was verified";
        EXPECT_EQ(c.reported ? 1u : 0u, capture.Count(c.error, kDownloadStep, c.info));
    }
}

TEST_F(DownloadTest, SyncedDatabaseLeavesNoFileWithoutALengthAnswer)
{
    StartDownload();
    client.Feed(Answer(kDbMd5, Md5("x")));
    client.Feed(AnswerUChar(kDownload, 1));
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_EQ(0, client.Downloads().back().GetError());
}

TEST_F(DownloadTest, MissingLocalFileIsAMismatchNotASuccess)
{
    // An empty MD5 answer and no file: both digests would be empty texts.
    StartDownload();
    client.Feed(Answer(kDbMd5, ""));
    client.Feed(AnswerUChar(kDownload, 0));
    EXPECT_EQ(1, client.Downloads().back().GetError());
}

TEST_F(DownloadTest, ZeroLengthGivesZeroPercent)
{
    StartDownload();
    FeedServerMd5();
    client.Feed(AnswerULong(kDownload, 0));
    client.Feed(AnswerData(kDownload, "abc"));
    const auto steps = client.Downloads();
    ASSERT_EQ(3u, steps.size());
    EXPECT_EQ(0.0f, steps[2].GetPercentage());
    EXPECT_FALSE(steps[2].IsEnd());
}

TEST_F(DownloadTest, LocalFileThatCannotBeWrittenEndsTheDownload)
{
    kavtest::ReportCapture capture;
    local = folder.Path("no/such/folder/download.db");
    StartDownload();
    FeedServerMd5();
    client.Feed(AnswerULong(kDownload, 3));
    const auto steps = client.Downloads();
    ASSERT_EQ(2u, steps.size());
    EXPECT_TRUE(steps[1].IsEnd());
    EXPECT_EQ(2, steps[1].GetError());
    EXPECT_EQ("Can not write db in " + local, steps[1].GetInfo());
    EXPECT_EQ(1u, capture.Count(2, kDownloadStep, "Can not write db in "));
}

TEST_F(DownloadTest, PieceWrittenOnlyInPartIsAnError)
{
    // A file size limit lets the bytes into the stream's buffer and fails
    // them on the way to the disk, as a full disk does.
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    struct Restore {
        const struct rlimit& limit;
        void (*handler)(int);
        ~Restore()
        {
            setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, handler);
        }
    } restore{saved, oldHandler};
    kavtest::ReportCapture capture;
    StartDownload();
    FeedServerMd5();
    client.Feed(AnswerULong(kDownload, 8192));
    client.Feed(AnswerData(kDownload, std::string(8192, 'd')));
    const auto steps = client.Downloads();
    ASSERT_EQ(3u, steps.size());
    EXPECT_TRUE(steps[2].IsEnd());
    EXPECT_NE(0, steps[2].GetError());
    EXPECT_EQ("Can not write all data", steps[2].GetInfo());
}

TEST_F(DownloadTest, OtherScopesAndValueTypesAreNotifiedButChangeNothing)
{
    StartDownload();
    client.Feed(AnswerULong(kDownload, 10, 1));
    client.Feed(Answer(kDbMd5, "abc", 0));
    client.Feed(Answer(kDownload, "text"));
    const auto steps = client.Downloads();
    ASSERT_EQ(3u, steps.size());
    EXPECT_EQ(0u, steps[1].GetServerBytes());
    EXPECT_EQ("", steps[1].GetServerMd5File());
    EXPECT_EQ("Donwload Data", steps[2].GetInfo());
    EXPECT_FALSE(steps[2].IsEnd());
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_TRUE(client.AppFrames().empty());
}

TEST_F(DownloadTest, SecondStartWhileRunningIsRefused)
{
    kavtest::ReportCapture capture;
    StartDownload();
    EXPECT_EQ(2, client.QueryDownloadConfiguration(local, ""));
    EXPECT_TRUE(client.Sent().empty());
    EXPECT_EQ(1u, capture.Count(2, "kav::kavVeltTcpClientZor::QueryDownloadConfiguration",
                                "Download in precess..."));
    client.Feed(Answer(kDbMd5, Md5("x")));
    client.Feed(AnswerUChar(kDownload, 1));
    EXPECT_EQ(0, client.QueryDownloadConfiguration(local, "")) << "an ended one starts again";
}

// The server goes on streaming a download that has ended here. Its length,
// its pieces and its end status reach neither the application nor the next
// download, which takes download answers only from its own MD5 answer on;
// the drop is traced once per leftover stream, not once per piece.
TEST_F(DownloadTest, AnswersOfAnEndedDownloadReachNoOneAndNoLaterDownload)
{
    kavtest::ReportCapture capture;
    const std::string data = "the good database";
    const std::string leftover(64, 'x');
    const std::string good = local;
    local = folder.Path("no/such/folder/download.db");
    StartDownload();
    client.Feed(Answer(kDbMd5, Md5(data)));
    client.Feed(AnswerULong(kDownload, 3 * 64));
    ASSERT_TRUE(client.Downloads().back().IsEnd()) << "the file cannot be written";
    const size_t failed = client.Downloads().size();
    client.Feed(AnswerData(kDownload, leftover));

    local = good;
    StartDownload();
    client.Feed(AnswerULong(kDownload, 3 * 64));
    client.Feed(AnswerData(kDownload, leftover));
    client.Feed(AnswerData(kDownload, leftover));
    client.Feed(AnswerUChar(kDownload, 0));
    EXPECT_EQ(failed, client.Downloads().size()) << "a leftover is no step of the new download";
    FeedFile(data, 5, Md5(data));
    client.Feed(AnswerUChar(kDownload, 0));
    const auto end = client.Downloads().back();
    EXPECT_TRUE(end.IsEnd());
    EXPECT_EQ(0, end.GetError()) << end.GetInfo();
    EXPECT_EQ(17u, end.GetReceivedBytes());
    EXPECT_EQ(data, ReadFile(good));

    // Once it has ended, more of its answers are leftovers too.
    client.Feed(AnswerData(kDownload, leftover));
    client.Feed(AnswerUChar(kDownload, 0));
    EXPECT_EQ(failed + 1 + 1 + 4 + 1, client.Downloads().size()) << "MD5, length, four pieces, end";
    EXPECT_TRUE(client.AppFrames().empty());
    EXPECT_EQ(2u, capture.Count(0, "kav::kavVeltTcpClientZor::route_frame",
                                "Answers of an ended download dropped"));
}

// Parameter changes, time-stamp answers and log messages that arrive during
// a transfer must still reach the application.
TEST_F(DownloadTest, FramesTheTransferDoesNotKnowStillReachTheApplication)
{
    StartDownload();
    FeedServerMd5();
    const kav::kavVeltFrame parameter = AnswerULong(1234, 7, 1);
    const kav::kavVeltFrame timeStamp = Answer(1010021, "Sat Dec 12 10:00:00 2026");
    client.Feed(parameter);
    client.Feed(AnswerULong(kDownload, 4));
    client.Feed(timeStamp);
    const auto frames = client.AppFrames();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(ToHex(kavtest::ImageOf(parameter)), ToHex(frames[0]));
    EXPECT_EQ(ToHex(kavtest::ImageOf(timeStamp)), ToHex(frames[1]));
    EXPECT_EQ(2u, client.Downloads().size()) << "the MD5 answer and the length";
}

// A client on a real link whose transfer steps and application frames are
// kept, each wait for them bounded.
class WireClient : public kavVeltTcpClientZor {
public:
    using DownloadConfiguration = kavVeltTcpClientZor::DownloadConfiguration;
    using UploadConfiguration = kavVeltTcpClientZor::UploadConfiguration;

    WireClient()
    {
        SetCallbacks(this, nullptr, nullptr, &WireClient::AppFrame, &WireClient::DownloadStep,
                     &WireClient::UploadStep);
        kavtest::UseShortTiming(*this);
        // No restart by the heartbeat while the test holds the link silent;
        // its time-stamp queries come often, so that the server surely sees
        // them between the test's frames.
        SetHeartBeatTimeOut(600000);
        SetHeartBeatPeriod(10);
    }
    ~WireClient() override { Stop(); }

    void OnFrame(const kav::kavIVeltFrame*) override {}
    void OnDownloadConfiguration(const DownloadConfiguration*) override {}
    void OnUploadConfiguration(const UploadConfiguration*) override {}

    std::vector<DownloadConfiguration> Downloads()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_downloads;
    }
    bool WaitDownloads(size_t count, int ms = kavtest::kPeerWaitMs)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return m_downloads.size() >= count; });
    }
    std::vector<UploadConfiguration> Uploads()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_uploads;
    }
    bool WaitUploads(size_t count, int ms = kavtest::kPeerWaitMs)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return m_uploads.size() >= count; });
    }
    bool WaitAppFrame(uint32_t command)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kavtest::kPeerWaitMs), [&] {
            return std::find(m_appCommands.begin(), m_appCommands.end(), command) !=
                   m_appCommands.end();
        });
    }

private:
    static void AppFrame(void* context, const kav::kavIVeltFrame* frame)
    {
        WireClient* self = static_cast<WireClient*>(context);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_appCommands.push_back(frame->GetCommand());
        self->m_changed.notify_all();
    }
    static void DownloadStep(void* context, const DownloadConfiguration* record)
    {
        WireClient* self = static_cast<WireClient*>(context);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_downloads.push_back(*record);
        self->m_changed.notify_all();
    }

    static void UploadStep(void* context, const UploadConfiguration* record)
    {
        WireClient* self = static_cast<WireClient*>(context);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_uploads.push_back(*record);
        self->m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<DownloadConfiguration> m_downloads;
    std::vector<UploadConfiguration> m_uploads;
    std::vector<uint32_t> m_appCommands;
};

// The command connection breaks after the server has answered a download's
// MD5 query: the download ends here, and the next one, started at once,
// waits on the broken connection for answers of its own. Meanwhile the
// monitor connection brings what the server streams for the first one, in
// order: its length, its pieces, its end. None of it belongs to the new
// download, which has had no MD5 answer yet; taken for its own, they would
// end it as a failed check.
TEST(DownloadOverTheWire, LengthAnswerOfAnEndedDownloadDoesNotEndTheNextOne)
{
    TempFolder folder{"zorxfer"};
    const std::string data = "the server's database";
    const std::string first = folder.Path("first.db");
    const std::string next = folder.Path("next.db");
    kavtest::ZorRawServer server;
    WireClient client;
    ASSERT_EQ(0, client.Start("127.0.0.1", server.Port(), "u", "p"));
    ASSERT_TRUE(server.AcceptPair());
    ASSERT_TRUE(server.AcceptCommandLogin(9));
    ASSERT_TRUE(server.AcceptMonitorLogin(5));
    Bytes frame;
    ASSERT_TRUE(server.ReadCommandFrame(&frame)) << "no relation";

    // A time-stamp query of the heartbeat may reach the server before the
    // download's first: here one surely does.
    ASSERT_EQ(0, client.QuerySystemTimeStamp());
    ASSERT_EQ(0, client.QueryDownloadConfiguration(first, ""));
    ASSERT_TRUE(server.ReadCommandFrame(&frame));
    ASSERT_EQ(ToHex(Wire(0, 3, kDbMd5, 0)), ToHex(frame));
    ASSERT_TRUE(server.ReadCommandFrame(&frame));
    ASSERT_EQ(ToHex(WireText(0, kDownload, "")), ToHex(frame));
    ASSERT_TRUE(server.SendOnMonitor(WireText(2, kDbMd5, Md5(data))));
    ASSERT_TRUE(client.WaitDownloads(1));

    // The client learns of the broken connection when it next sends.
    server.CloseCommand();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (client.Downloads().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        client.QuerySystemTimeStamp();
        client.WaitDownloads(2, 20);
    }
    ASSERT_EQ(2u, client.Downloads().size());
    ASSERT_TRUE(client.Downloads().back().IsEnd());
    ASSERT_EQ(0, client.QueryDownloadConfiguration(next, ""));

    Bytes leftovers = ImageOf(AnswerULong(kDownload, static_cast<uint32_t>(data.size())));
    for (size_t at = 0; at < data.size(); at += 8) {
        const Bytes piece = ImageOf(AnswerData(kDownload, data.substr(at, 8)));
        leftovers.insert(leftovers.end(), piece.begin(), piece.end());
    }
    const Bytes end = ImageOf(AnswerUChar(kDownload, 0));
    leftovers.insert(leftovers.end(), end.begin(), end.end());
    // A parameter value after them: once it reaches the application, so have
    // they reached the client.
    const Bytes marker = Wire(2, 7, 1234, 42);
    leftovers.insert(leftovers.end(), marker.begin(), marker.end());
    ASSERT_TRUE(server.SendOnMonitor(leftovers));
    ASSERT_TRUE(client.WaitAppFrame(1234));

    const auto steps = client.Downloads();
    ASSERT_EQ(2u, steps.size()) << "the next download took a leftover: " << steps.back().GetInfo();
    EXPECT_FALSE(std::filesystem::exists(next));
    EXPECT_FALSE(std::filesystem::exists(next + ".part"));

    // Still waiting for its own answers, it ends only with the link.
    client.Stop();
    ASSERT_EQ(3u, client.Downloads().size());
    const auto last = client.Downloads().back();
    EXPECT_EQ(next, last.GetClientFile());
    EXPECT_EQ(2, last.GetError());
    EXPECT_EQ(0u, last.GetInfo().find("Download ended: ")) << last.GetInfo();
}

// ------------------------------------------------------------------ upload

class UploadTest : public ::testing::Test {
protected:
    using UploadConfiguration = kavVeltTcpClientZor::UploadConfiguration;

    // Starts the upload of `data` and walks it through the temporary file's
    // deletion and the database MD5 answer (which differs).
    void StartUpload(const std::string& data, unsigned chunk = 0x80000)
    {
        contents = data;
        local = folder.File("upload.db", data);
        ASSERT_EQ(0, client.QueryUploadConfiguration(local, chunk));
        std::vector<Bytes> sent = client.TakeSent();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(ToHex(WireText(1, kFileDelete, kTemp)), ToHex(sent[0]));

        // The temporary file may not have existed: its error is no reason to stop.
        client.Feed(Answer(kFileDelete, "{\"err\":1,\"info\":\"not found\",\"file\":\".pokayoka\"}"));
        sent = client.TakeSent();
        ASSERT_EQ(2u, sent.size());
        EXPECT_EQ(ToHex(Wire(0, 3, kDbMd5, 0)), ToHex(sent[0]));
        EXPECT_EQ(ToHex(Wire(0, 3, kDbMaxSize, 0)), ToHex(sent[1]));

        client.Feed(Answer(kDbMd5, Md5("server's own database")));
        EXPECT_TRUE(client.Sent().empty());
    }
    const UploadConfiguration& Last()
    {
        uploads = client.Uploads();
        return uploads.back();
    }
    TempFolder folder{"zorxfer"};
    std::string local;
    std::string contents;
    ZorClientProbe client;
    std::vector<UploadConfiguration> uploads;
};

TEST_F(UploadTest, FileOneByteOverTwoChunksGoesInThreePiecesThenIsVerified)
{
    std::string data(2 * 0x80000 + 1, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    StartUpload(data);
    EXPECT_EQ("Check Client - Server MD5 ... Upload configuration", Last().GetInfo());
    EXPECT_EQ(Md5(data), Last().GetClientMd5File());
    EXPECT_EQ(static_cast<unsigned>(data.size()), Last().GetClientBytes());

    client.Feed(AnswerULong(kDbMaxSize, static_cast<uint32_t>(data.size())));
    std::vector<Bytes> sent = client.TakeSent();
    ASSERT_EQ(1u, sent.size()) << "a file exactly as large as the maximum is accepted";
    EXPECT_EQ(ToHex(AppendRequest(data, 0, 0x80000)).substr(0, 200), ToHex(sent[0]).substr(0, 200));
    EXPECT_TRUE(AppendRequest(data, 0, 0x80000) == sent[0]);

    client.Feed(Answer(kFileAppend, AppendAnswer(0, 0x80000)));
    sent = client.TakeSent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(AppendRequest(data, 0x80000, 0x80000) == sent[0]);
    EXPECT_NEAR(0.5, Last().GetPercentage(), 0.001);

    client.Feed(Answer(kFileAppend, AppendAnswer(0, 0x80000)));
    sent = client.TakeSent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(ToHex(AppendRequest(data, 0x100000, 1)), ToHex(sent[0]));

    client.Feed(Answer(kFileAppend, AppendAnswer(0, 1)));
    sent = client.TakeSent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(ToHex(WireText(0, kFileMd5, kTemp)), ToHex(sent[0]));
    EXPECT_FLOAT_EQ(1.0f, Last().GetPercentage());

    client.Feed(Answer(kFileMd5, Upper(Md5(data))));
    sent = client.TakeSent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(ToHex(WireText(1, kDbChange, "{\"md5\":\"" + Md5(data) + "\",\"file\":\".pokayoka\"}")),
              ToHex(sent[0]));

    client.Feed(Answer(kDbChange, "{\"err\":0,\"info\":\"Database changed\",\"file\":\".pokayoka\",\"md5\":\"" +
                                      Md5(data) + "\"}"));
    EXPECT_TRUE(Last().IsEnd());
    EXPECT_EQ(0, Last().GetError());
    EXPECT_EQ("Database changed", Last().GetInfo());
    EXPECT_EQ(static_cast<unsigned>(data.size()), Last().GetSentBytes());
    EXPECT_TRUE(client.Sent().empty());
    EXPECT_TRUE(client.AppFrames().empty());
}

TEST_F(UploadTest, SameDatabaseEndsAtTheMd5Answer)
{
    const std::string data = "same database";
    local = folder.File("upload.db", data);
    ASSERT_EQ(0, client.QueryUploadConfiguration(local, 0x80000));
    client.Feed(Answer(kFileDelete, "{\"err\":0,\"info\":\"\",\"file\":\".pokayoka\"}"));
    client.TakeSent();
    client.Feed(Answer(kDbMd5, Upper(Md5(data))));
    EXPECT_TRUE(Last().IsEnd());
    EXPECT_EQ(0, Last().GetError());
    EXPECT_EQ(0.0f, Last().GetPercentage());
    EXPECT_EQ("Check Client - Server MD5 ... Same, upload not necessary", Last().GetInfo());
    // The maximum-size answer that was already asked for is an ordinary frame now.
    client.Feed(AnswerULong(kDbMaxSize, 100));
    EXPECT_EQ(1u, client.AppFrames().size());
    EXPECT_TRUE(client.Sent().empty());
}

TEST_F(UploadTest, ServerWritingLessMakesTheNextPieceStartThere)
{
    const std::string data = "abcdefghij";
    StartUpload(data, 4);
    client.Feed(AnswerULong(kDbMaxSize, 1000));
    EXPECT_EQ(ToHex(AppendRequest(data, 0, 4)), ToHex(client.TakeSent().at(0)));
    client.Feed(Answer(kFileAppend, AppendAnswer(0, 3)));
    EXPECT_EQ(ToHex(AppendRequest(data, 3, 4)), ToHex(client.TakeSent().at(0)));
    client.Feed(Answer(kFileAppend, AppendAnswer(0, 0)));
    EXPECT_EQ(ToHex(AppendRequest(data, 3, 4)), ToHex(client.TakeSent().at(0)));
    client.Feed(Answer(kFileAppend, AppendAnswer(0, 4)));
    EXPECT_EQ(ToHex(AppendRequest(data, 7, 3)), ToHex(client.TakeSent().at(0)));
    EXPECT_EQ(7u, Last().GetSentBytes());
}

TEST_F(UploadTest, AnswersThatWouldSkipOrRepeatDataEndTheUpload)
{
    const struct {
        const char* name;
        int wrote;
    } cases[] = {{"negative count", -1}, {"more than was sent", 5}, {"far too many", 1 << 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kavtest::ReportCapture capture;
        ZorClientProbe probe;
        const std::string path = folder.File("wrote.db", "abcdefghij");
        ASSERT_EQ(0, probe.QueryUploadConfiguration(path, 4));
        probe.Feed(Answer(kFileDelete, "{\"err\":0,\"file\":\".pokayoka\"}"));
        probe.Feed(Answer(kDbMd5, "00"));
        probe.Feed(AnswerULong(kDbMaxSize, 1000));
        probe.TakeSent();
        probe.Feed(Answer(kFileAppend, AppendAnswer(0, c.wrote)));
        const auto record = probe.Uploads().back();
        EXPECT_TRUE(record.IsEnd());
        EXPECT_EQ(2, record.GetError());
        EXPECT_EQ(0u, record.GetSentBytes());
        EXPECT_TRUE(probe.Sent().empty());
        EXPECT_EQ(1u, capture.Count(2, kUploadStep, "Invalid count of written bytes"));
    }
}

TEST_F(UploadTest, NothingToSendEndsTheUploadInsteadOfHanging)
{
    const struct {
        const char* name;
        std::string data;
        unsigned chunk;
        const char* info;
    } cases[] = {
        {"empty file", "", 0x80000, "Configuration file is empty"},
        {"zero chunk size", "abc", 0, "Upload chunk size is 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kavtest::ReportCapture capture;
        ZorClientProbe probe;
        ASSERT_EQ(0, probe.QueryUploadConfiguration(folder.File("n.db", c.data), c.chunk));
        probe.Feed(Answer(kFileDelete, "{\"err\":0,\"file\":\".pokayoka\"}"));
        probe.Feed(Answer(kDbMd5, "00"));
        probe.TakeSent();
        probe.Feed(AnswerULong(kDbMaxSize, 1000));
        const auto record = probe.Uploads().back();
        EXPECT_TRUE(record.IsEnd());
        EXPECT_EQ(2, record.GetError());
        EXPECT_EQ(c.info, record.GetInfo());
        EXPECT_TRUE(probe.Sent().empty());
        EXPECT_EQ(1u, capture.Count(2, kUploadStep, c.info));
    }
}

TEST_F(UploadTest, FailuresEndTheUploadWithTheirCodeAndText)
{
    const std::string data = "abcdef";
    struct Case {
        const char* name;
        // The server's answers after its database MD5, in order.
        std::vector<kav::kavVeltFrame> answers;
        int error;
        std::string info;
        bool reported;
    };
    const std::string good = Md5(data);
    const kav::kavVeltFrame room = AnswerULong(kDbMaxSize, 100);
    const kav::kavVeltFrame appended = Answer(kFileAppend, AppendAnswer(0, 6));
    const kav::kavVeltFrame verified = Answer(kFileMd5, good);
    const std::vector<Case> cases = {
        {"too big", {AnswerULong(kDbMaxSize, 5)}, 2, "Configuration file is too big", true},
        {"server error on append",
         {room, Answer(kFileAppend, AppendAnswer(28, 0, kTemp, "No space left"))},
         28, "No space left", true},
        {"append answer not JSON",
         {room, Answer(kFileAppend, "garbage")},
         2, "Can not load setting data from garbage", true},
        {"temporary file MD5 differs",
         {room, appended, Answer(kFileMd5, Md5("other"))},
         2, "MD5 do not match!", true},
        {"database change with another MD5",
         {room, appended, verified,
          Answer(kDbChange, "{\"err\":0,\"info\":\"ok\",\"file\":\".pokayoka\",\"md5\":\"" + Upper(good) +
                                "\"}")},
         2, "MD5 of new DB differ from source client file", false},
        {"database change refused by the server",
         {room, appended, verified,
          Answer(kDbChange, "{\"ERR\":5,\"Info\":\"busy\",\"FILE\":\".pokayoka\",\"md5\":\"" + good +
                                "\"}")},
         5, "busy", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kavtest::ReportCapture capture;
        ZorClientProbe probe;
        ASSERT_EQ(0, probe.QueryUploadConfiguration(folder.File("f.db", data), 0x80000));
        probe.Feed(Answer(kFileDelete, "{\"err\":0,\"file\":\".pokayoka\"}"));
        probe.Feed(Answer(kDbMd5, "00"));
        for (const kav::kavVeltFrame& answer : c.answers)
            probe.Feed(answer);
        const auto record = probe.Uploads().back();
        EXPECT_TRUE(record.IsEnd());
        EXPECT_EQ(c.error, record.GetError());
        EXPECT_EQ(c.info, record.GetInfo());
        EXPECT_EQ(c.reported ? 1u : 0u, capture.Count(c.error, kUploadStep, c.info));
    }
}

TEST_F(UploadTest, TemporaryFileAnswersForAnotherFile)
{
    kavtest::ReportCapture capture;
    local = folder.File("u.db", "abc");
    ASSERT_EQ(0, client.QueryUploadConfiguration(local, 0x80000));
    client.TakeSent();
    client.Feed(Answer(kFileDelete, "{\"err\":0,\"file\":\"other\"}"));
    EXPECT_TRUE(Last().IsEnd());
    EXPECT_EQ(2, Last().GetError());
    EXPECT_EQ("Can not free temporary server resources file", Last().GetInfo());

    // An append answer for another file changes only the info and is still notified.
    ZorClientProbe probe;
    ASSERT_EQ(0, probe.QueryUploadConfiguration(local, 0x80000));
    probe.Feed(Answer(kFileDelete, "{\"err\":0,\"file\":\".pokayoka\"}"));
    probe.Feed(Answer(kDbMd5, "00"));
    probe.Feed(AnswerULong(kDbMaxSize, 100));
    probe.TakeSent();
    const size_t before = probe.Uploads().size();
    probe.Feed(Answer(kFileAppend, AppendAnswer(0, 3, "another.db")));
    ASSERT_EQ(before + 1, probe.Uploads().size());
    EXPECT_EQ("Upload Data", probe.Uploads().back().GetInfo());
    EXPECT_FALSE(probe.Uploads().back().IsEnd());
    EXPECT_EQ(0u, probe.Uploads().back().GetSentBytes());
    EXPECT_TRUE(probe.Sent().empty());
}

TEST_F(UploadTest, UnreadableFileIsRefusedWithoutNotification)
{
    kavtest::ReportCapture capture;
    const std::string missing = folder.Path("missing.db");
    EXPECT_EQ(2, client.QueryUploadConfiguration(missing, 0x80000));
    EXPECT_EQ(1u, capture.Count(2, "kav::kavVeltTcpClientZor::QueryUploadConfiguration",
                                "Can not read file " + missing));
    EXPECT_TRUE(client.Sent().empty());
    client.Feed(Answer(kFileDelete, "{\"err\":0,\"file\":\".pokayoka\"}"));
    EXPECT_TRUE(client.Uploads().empty());
    EXPECT_EQ(1u, client.AppFrames().size()) << "no upload runs, so the answer is the application's";
}

// A caller that took the file's digest itself hands it over: the upload asks
// as ever, with that digest as the client's own, and the file is not read for
// it (the digest given here is another file's, and it is the one compared).
TEST_F(UploadTest, GivenDigestIsTheUploadsOwnAndTheFileIsNotReadForIt)
{
    kavtest::ReportCapture capture;
    const std::string data = "the database";
    local = folder.File("given.db", data);
    const std::string given = Md5("another database");
    ASSERT_EQ(0, client.QueryUploadConfigurationWithMd5(local, 0x80000, Upper(given)));
    std::vector<Bytes> sent = client.TakeSent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(ToHex(WireText(1, kFileDelete, kTemp)), ToHex(sent[0]));

    // Running: a second start is refused under the operation's own name.
    EXPECT_EQ(2, client.QueryUploadConfigurationWithMd5(local, 0x80000, given));
    EXPECT_EQ(1u, capture.Count(2, "kav::kavVeltTcpClientZor::QueryUploadConfigurationWithMd5",
                                "Upload in precess..."));
    EXPECT_TRUE(client.Sent().empty());

    client.Feed(Answer(kFileDelete, "{\"err\":0,\"info\":\"\",\"file\":\".pokayoka\"}"));
    ASSERT_EQ(2u, client.TakeSent().size());
    ASSERT_EQ(1u, client.Uploads().size());
    EXPECT_EQ(given, Last().GetClientMd5File()) << "lower-cased";
    EXPECT_EQ(static_cast<unsigned>(data.size()), Last().GetClientBytes());
    client.Feed(Answer(kDbMd5, given));
    EXPECT_TRUE(Last().IsEnd());
    EXPECT_EQ(0, Last().GetError());
    EXPECT_EQ("Check Client - Server MD5 ... Same, upload not necessary", Last().GetInfo());
}

TEST_F(UploadTest, GivenDigestOfAnotherFormOrAnUnreadableFileStartsNothing)
{
    const std::string good = Md5("x");
    const std::string existing = folder.File("there.db", "x");
    const std::string missing = folder.Path("missing.db");
    const char* const invalid = "The given MD5 is not 32 hexadecimal digits";
    const struct {
        const char* name;
        std::string path;
        std::string md5;
        int code;
        std::string info;
    } cases[] = {
        {"empty digest", existing, "", 7, invalid},
        {"31 digits", existing, good.substr(1), 7, invalid},
        {"33 digits", existing, good + "0", 7, invalid},
        {"a letter past f", existing, "g" + good.substr(1), 7, invalid},
        {"a blank after it", existing, good.substr(1) + " ", 7, invalid},
        {"missing file", missing, good, 2, "Can not read file " + missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kavtest::ReportCapture capture;
        ZorClientProbe probe;
        EXPECT_EQ(c.code, probe.QueryUploadConfigurationWithMd5(c.path, 0x80000, c.md5));
        EXPECT_EQ(1u, capture.Count(c.code, "kav::kavVeltTcpClientZor::QueryUploadConfigurationWithMd5", c.info));
        EXPECT_TRUE(probe.Sent().empty());
        EXPECT_TRUE(probe.Uploads().empty());
        // Nothing was left running: a good start goes.
        EXPECT_EQ(0, probe.QueryUploadConfigurationWithMd5(existing, 0x80000, good));
        EXPECT_EQ(1u, probe.TakeSent().size());
    }
}

TEST_F(UploadTest, SecondStartWhileRunningIsRefused)
{
    kavtest::ReportCapture capture;
    StartUpload("abc");
    EXPECT_EQ(2, client.QueryUploadConfiguration(local, 0x80000));
    EXPECT_EQ(1u, capture.Count(2, "kav::kavVeltTcpClientZor::QueryUploadConfiguration",
                                "Upload in precess..."));
    EXPECT_TRUE(client.Sent().empty());
}

TEST_F(UploadTest, BothTransfersShareTheMd5AnswerAndPassOtherFrames)
{
    const std::string data = "abc";
    local = folder.File("both.db", data);
    const std::string target = folder.Path("down.db");
    ASSERT_EQ(0, client.QueryUploadConfiguration(local, 0x80000));
    ASSERT_EQ(0, client.QueryDownloadConfiguration(target, ""));
    client.Feed(Answer(kFileDelete, "{\"err\":0,\"file\":\".pokayoka\"}"));
    client.Feed(Answer(kDbMd5, Md5(data)));
    EXPECT_EQ(Md5(data), client.Downloads().back().GetServerMd5File());
    EXPECT_TRUE(client.Uploads().back().IsEnd()) << "same database: nothing to upload";
    client.Feed(AnswerULong(4321, 1, 3));
    EXPECT_EQ(1u, client.AppFrames().size());
}

// The server answers requests in the order they came, so the answer to an
// earlier upload's delete request cannot be told from the new upload's own.
// Taking it for its own does no harm as long as the upload's own delete
// answer, which then comes while it waits for the database MD5, is not
// taken a second time: the digest and size would be asked for twice, and
// the second size answer would send the first piece again.
TEST_F(UploadTest, SecondDeleteAnswerIsNoStepAndTheUploadStillFinishes)
{
    kavtest::ReportCapture capture;
    const std::string data = "abcdef";
    local = folder.File("upload.db", data);
    ASSERT_EQ(0, client.QueryUploadConfiguration(local, 0x80000));
    ASSERT_EQ(1u, client.TakeSent().size());
    const kav::kavVeltFrame deleted =
        Answer(kFileDelete, "{\"err\":0,\"info\":\"\",\"file\":\".pokayoka\"}");
    client.Feed(deleted);
    ASSERT_EQ(2u, client.TakeSent().size()) << "database MD5 and maximum size";
    client.Feed(deleted);
    ASSERT_EQ(1u, client.Uploads().size()) << client.Uploads().back().GetInfo();
    EXPECT_TRUE(client.Sent().empty());
    EXPECT_TRUE(client.AppFrames().empty());

    client.Feed(Answer(kDbMd5, Md5("server's own database")));
    EXPECT_TRUE(client.Sent().empty());
    client.Feed(AnswerULong(kDbMaxSize, 100));
    ASSERT_EQ(1u, client.TakeSent().size());
    client.Feed(Answer(kFileAppend, AppendAnswer(0, 6)));
    ASSERT_EQ(1u, client.TakeSent().size());
    client.Feed(Answer(kFileMd5, Md5(data)));
    ASSERT_EQ(1u, client.TakeSent().size());
    client.Feed(Answer(kDbChange, "{\"err\":0,\"info\":\"Database changed\",\"file\":\".pokayoka\",\"md5\":\"" +
                                      Md5(data) + "\"}"));
    EXPECT_TRUE(Last().IsEnd());
    EXPECT_EQ(0, Last().GetError());
    EXPECT_EQ("Database changed", Last().GetInfo());
    EXPECT_EQ(6u, Last().GetSentBytes());
    EXPECT_EQ(1u, capture.Count(0, "kav::kavVeltTcpClientZor::route_frame",
                                "Answers of an ended upload dropped"));
}

// The command connection breaks while an upload waits for the server's
// answers: the upload ends here, and the next one, started at once, waits on
// the broken connection for answers of its own. Meanwhile the monitor
// connection brings the server's answers to what the first one had asked.
// None of them answers the new upload, which has not even had its temporary
// file deleted; taken for its own they would skip its steps, or end it with
// the first upload's outcome or a wrong one.
TEST(UploadOverTheWire, AnswersOfAnEndedUploadReachNoLaterUpload)
{
    TempFolder folder{"zorxfer"};
    const std::string firstData = "the first database";
    const std::string first = folder.File("first.db", firstData);
    const std::string next = folder.File("next.db", "the next database");
    const std::string firstMd5 = Md5(firstData);
    // The first upload, round by round: the requests the client sends and
    // the server's answers to them, which make the client send the next
    // round's.
    struct Round {
        const char* leftovers;
        std::vector<Bytes> requests;
        std::vector<Bytes> answers;
    };
    const std::vector<Round> rounds = {
        {"delete answer",
         {WireText(1, kFileDelete, kTemp)},
         {ImageOf(Answer(kFileDelete, "{\"err\":0,\"info\":\"\",\"file\":\".pokayoka\"}"))}},
        {"database MD5 and maximum size",
         {Wire(0, 3, kDbMd5, 0), Wire(0, 3, kDbMaxSize, 0)},
         {ImageOf(Answer(kDbMd5, Md5("the server's database"))),
          ImageOf(AnswerULong(kDbMaxSize, 1000))}},
        {"append answer",
         {AppendRequest(firstData, 0, firstData.size())},
         {ImageOf(Answer(kFileAppend, AppendAnswer(0, static_cast<int>(firstData.size()))))}},
        {"temporary file MD5",
         {WireText(0, kFileMd5, kTemp)},
         {ImageOf(Answer(kFileMd5, firstMd5))}},
        {"database change",
         {WireText(1, kDbChange, "{\"md5\":\"" + firstMd5 + "\",\"file\":\".pokayoka\"}")},
         {ImageOf(Answer(kDbChange, "{\"err\":0,\"info\":\"Database changed\",\"file\":\".pokayoka\","
                                    "\"md5\":\"" + firstMd5 + "\"}"))}},
    };
    // The connection breaks once the server has read the requests of round
    // `broken` and before it answers them. A leftover delete answer is left
    // out: it is the same as the next upload's own.
    for (size_t broken = 1; broken < rounds.size(); ++broken) {
        SCOPED_TRACE(rounds[broken].leftovers);
        kavtest::ReportCapture capture;
        kavtest::ZorRawServer server;
        WireClient client;
        ASSERT_EQ(0, client.Start("127.0.0.1", server.Port(), "u", "p"));
        ASSERT_TRUE(server.AcceptPair());
        ASSERT_TRUE(server.AcceptCommandLogin(9));
        ASSERT_TRUE(server.AcceptMonitorLogin(5));
        Bytes frame;
        ASSERT_TRUE(server.ReadCommandFrame(&frame)) << "no relation";

        ASSERT_EQ(0, client.QueryUploadConfiguration(first, 0x80000));
        size_t steps = 0;
        for (size_t round = 0; round <= broken; ++round) {
            for (const Bytes& request : rounds[round].requests) {
                ASSERT_TRUE(server.ReadCommandFrame(&frame));
                ASSERT_EQ(ToHex(request).substr(0, 300), ToHex(frame).substr(0, 300));
            }
            if (round == broken)
                break;
            for (const Bytes& answer : rounds[round].answers)
                ASSERT_TRUE(server.SendOnMonitor(answer));
            steps += rounds[round].answers.size();
        }
        ASSERT_TRUE(client.WaitUploads(steps));

        // The client learns of the broken connection when it next sends.
        server.CloseCommand();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (client.Uploads().size() < steps + 1 && std::chrono::steady_clock::now() < deadline) {
            client.QuerySystemTimeStamp();
            client.WaitUploads(steps + 1, 20);
        }
        ASSERT_EQ(steps + 1, client.Uploads().size());
        ASSERT_TRUE(client.Uploads().back().IsEnd());
        ASSERT_EQ(0, client.QueryUploadConfiguration(next, 0x80000));

        Bytes leftovers;
        for (const Bytes& answer : rounds[broken].answers)
            leftovers.insert(leftovers.end(), answer.begin(), answer.end());
        // A parameter value after them: once it reaches the application, so
        // have they reached the client.
        const Bytes marker = Wire(2, 7, 1234, 42);
        leftovers.insert(leftovers.end(), marker.begin(), marker.end());
        ASSERT_TRUE(server.SendOnMonitor(leftovers));
        ASSERT_TRUE(client.WaitAppFrame(1234));

        const auto uploads = client.Uploads();
        if (uploads.size() != steps + 1) {
            ADD_FAILURE() << "the next upload took a leftover: " << uploads.back().GetInfo()
                          << (uploads.back().IsEnd() ? ", and ended with error " : ", error ")
                          << uploads.back().GetError();
            continue;
        }
        EXPECT_EQ(1u, capture.Count(0, "kav::kavVeltTcpClientZor::route_frame",
                                    "Answers of an ended upload dropped"));

        // Still waiting for its own answers, it ends only with the link.
        client.Stop();
        ASSERT_EQ(steps + 2, client.Uploads().size());
        const auto last = client.Uploads().back();
        EXPECT_EQ(next, last.GetClientFile());
        EXPECT_EQ(2, last.GetError());
        EXPECT_EQ(0u, last.GetInfo().find("Upload ended: ")) << last.GetInfo();
    }
}

// Starts on one thread, steps on another and stops on a third all touch the
// records; every notification must see a record that one of them finished
// writing, never a mix.
TEST(ZorTransferRecords, NotificationsSeeWholeRecordsWhileOtherThreadsStartAndStop)
{
    TempFolder folder{"zorxfer"};
    const std::string target = folder.Path("race.db");
    ZorClientProbe client;
    std::atomic<int> torn{0};
    client.onDownload = [&](const kavVeltTcpClientZor::DownloadConfiguration* record) {
        // A record being stepped always names the file its start gave; a
        // reset one names none and is never lent.
        if (record->GetClientFile() != target)
            ++torn;
        if (record->GetInfo().empty())
            ++torn;
    };
    std::atomic<bool> done{false};
    std::thread starter([&] {
        for (int i = 0; i < 300 && !done; ++i) {
            client.QueryDownloadConfiguration(target, "");
            client.TakeSent();
        }
    });
    std::thread stopper([&] {
        for (int i = 0; i < 300 && !done; ++i)
            client.Stop();
    });
    const kav::kavVeltFrame md5 = Answer(kDbMd5, "abc");
    const kav::kavVeltFrame other = Answer(kDownload, "x");
    for (int i = 0; i < 3000; ++i)
        client.Feed(i % 2 ? md5 : other);
    done = true;
    starter.join();
    stopper.join();
    EXPECT_EQ(0, torn.load());
}

} // namespace
