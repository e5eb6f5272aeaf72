// Configuration downloads and uploads through the zor-sim program over
// loopback, each judged against the protocol's own pacing floor, beside a raw
// loopback TCP copy of the same bytes; the server-push rate against its floor
// and the round trip of one request.
//
// The protocol paces itself: the client's send thread sends at most one frame
// per pass of `sendPause` (10 ms), and every receive thread rests
// `receivePause` (1 ms) after each frame. A transfer can be no faster than
//   (requests - 1) x sendPause          the requests leave one pass apart
// + frames received x receivePause      (the download's pieces)
// + one MD5 of the database on the client (it checks what it sent or got).
// The counts are those the run observes; the periods are the defaults; the
// MD5 is measured in the same run. "ratio" is the median time over that floor.
//
// zor-sim runs as a child process: the program next to this one in the build
// tree (../tools/zor-sim/zor-sim), or the one named by ZOR_SIM. Reports of the
// kit are switched off in this process, so console output does not weigh on
// the figures (the simulated server's own output goes to a file).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kav_crypt.h"
#include "kav_error.h"
#include "kav_velttcpclientzor.h"
#include "velt/kav_velttcpclient_p.h"
#include "zor_sim.h"
// Shared with the tests, whose helper folder is not on this program's path.
#include "temp_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kavtest::Pattern;

const char* const kUser = "bench";
const char* const kPassword = "bench";
const int kWaitMs = 120000;
const kav::kavVeltTcpClientTiming kPacing;   // the defaults: what the floor is made of

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

size_t MiB(const benchmark::State& state)
{
    return static_cast<size_t>(state.range(0)) * 1024u * 1024u;
}

std::string SimulatorPath()
{
    if (const char* path = std::getenv("ZOR_SIM"))
        return path;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "tools" / "zor-sim" / "zor-sim").string();
}

// The zor-sim program on a free port with its own root folder, holding a
// database of the given size.
class Simulator {
public:
    explicit Simulator(size_t databaseSize)
    {
        std::string pattern = (fs::temp_directory_path() / "zorbenchXXXXXX").string();
        if (mkdtemp(&pattern[0]) == nullptr)
            return;
        m_folder = pattern;
        fs::create_directories(m_folder + "/root");
        std::ofstream(m_folder + "/root/configuration.db", std::ios::binary)
            << Pattern(databaseSize, 1);
        const std::string program = SimulatorPath();
        const std::string log = m_folder + "/zor-sim.log";
        const std::string maxSize = std::to_string(2 * databaseSize + 1024);
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            const std::string root = m_folder + "/root";
            execl(program.c_str(), program.c_str(), "--port", "0", "--user", kUser, "--password",
                  kPassword, "--root", root.c_str(), "--max-db-size", maxSize.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // The program names its port on its "listening" line.
        for (int waited = 0; m_pid > 0 && waited < 10000 && m_port == 0; waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::ifstream in(log);
            std::string line;
            while (std::getline(in, line)) {
                const std::string marker = "zor-sim listening on 127.0.0.1:";
                const size_t at = line.find(marker);
                if (at != std::string::npos)
                    m_port = static_cast<unsigned short>(std::atoi(line.c_str() + at + marker.size()));
            }
        }
    }
    ~Simulator()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ec;
        if (!m_folder.empty())
            fs::remove_all(m_folder, ec);
    }
    unsigned short Port() const { return m_port; }
    std::string Folder() const { return m_folder; }
    std::string Error() const { return "zor-sim did not start: " + SimulatorPath(); }

private:
    std::string m_folder;
    pid_t m_pid = -1;
    unsigned short m_port = 0;
};

// The client with its traces left out, a wait for the end of a transfer and
// the counts the pacing floor is made of: requests queued and frames that
// reached the transfer.
class BenchClient : public kav::kavVeltTcpClientZor {
public:
    BenchClient()
    {
        SetCallbacks(this, &BenchClient::Ready, nullptr, &BenchClient::Frame,
                     &BenchClient::Downloaded, &BenchClient::Uploaded);
    }
    ~BenchClient() override { Stop(); }

    void OnReady() override {}
    void OnConnection(const kav::kavVeltTcpClient*, int, int) override {}
    void OnFrame(const kav::kavIVeltFrame*) override {}
    void OnDownloadConfiguration(const DownloadConfiguration*) override {}
    void OnUploadConfiguration(const UploadConfiguration*) override {}

    // The requests a transfer makes, counted on their way to the queue.
    int QueryDbMd5() override { return counted(kav::kavVeltTcpClientZor::QueryDbMd5()); }
    int QueryDbMaxSize() override { return counted(kav::kavVeltTcpClientZor::QueryDbMaxSize()); }
    int QueryFileDelete(const std::string& path) override
    {
        return counted(kav::kavVeltTcpClientZor::QueryFileDelete(path));
    }
    int QueryFileMd5(const std::string& path) override
    {
        return counted(kav::kavVeltTcpClientZor::QueryFileMd5(path));
    }
    int QueryDbChange(const std::string& md5, const std::string& file) override
    {
        return counted(kav::kavVeltTcpClientZor::QueryDbChange(md5, file));
    }
    int QueryFileAppendData(const std::string& serverFile, const std::string& localFile,
                            int offset, int length) override
    {
        return counted(
            kav::kavVeltTcpClientZor::QueryFileAppendData(serverFile, localFile, offset, length));
    }
    int QueryDownloadConfiguration(const std::string& localFile, const std::string& md5) override
    {
        // The download request itself goes out beside the digest question.
        return counted(kav::kavVeltTcpClientZor::QueryDownloadConfiguration(localFile, md5));
    }

    bool WaitReady()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_ready; });
    }
    void ResetCounts()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requests = 0;
        m_frames = 0;
        m_ended = false;
    }
    // The error of the transfer, or -1000 when it did not end in time.
    int WaitEnd()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_ended; }))
            return -1000;
        return m_error;
    }
    std::string Info()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_info;
    }
    unsigned Requests()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }
    unsigned Frames()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_frames;
    }
    // Frames that reach the frame callback, and a wait for a number of them.
    uint64_t Pushed() const { return m_pushed.load(); }
    bool WaitPushed(uint64_t count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                  [&] { return m_pushed.load() >= count; });
    }

private:
    int counted(int result)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_requests;
        return result;
    }
    template <typename Record> static void Progress(void* context, const Record* record)
    {
        BenchClient* self = static_cast<BenchClient*>(context);
        {
            std::lock_guard<std::mutex> lock(self->m_lock);
            ++self->m_frames;
            if (!record->IsEnd())
                return;
            self->m_ended = true;
            self->m_error = record->GetError();
            self->m_info = record->GetInfo();
        }
        self->m_changed.notify_all();
    }
    static void Ready(void* context)
    {
        BenchClient* self = static_cast<BenchClient*>(context);
        {
            std::lock_guard<std::mutex> lock(self->m_lock);
            self->m_ready = true;
        }
        self->m_changed.notify_all();
    }
    static void Frame(void* context, const kav::kavIVeltFrame*)
    {
        BenchClient* self = static_cast<BenchClient*>(context);
        {
            std::lock_guard<std::mutex> lock(self->m_lock);
            ++self->m_pushed;
        }
        self->m_changed.notify_all();
    }
    static void Downloaded(void* context, const DownloadConfiguration* record)
    {
        Progress(context, record);
    }
    static void Uploaded(void* context, const UploadConfiguration* record)
    {
        Progress(context, record);
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_ready = false;
    bool m_ended = false;
    int m_error = 0;
    std::string m_info;
    unsigned m_requests = 0;
    unsigned m_frames = 0;
    std::atomic<uint64_t> m_pushed{0};
};

void Quiet()
{
    kav::kavErrorMode = 0;
    std::fflush(stdout);
}

bool Connect(benchmark::State& state, unsigned short port, BenchClient& client)
{
    client.Start("127.0.0.1", port, kUser, kPassword);
    if (!client.WaitReady()) {
        state.SkipWithError("no ready report");
        return false;
    }
    return true;
}

// One loopback TCP connection, written by one thread and read by another:
// what the same bytes cost without any protocol.
double LoopbackCopyMs(const std::string& data)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            close(listener);
        return -1;
    }
    const int writer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(writer);
        close(listener);
        return -1;
    }
    const int reader = accept(listener, nullptr, nullptr);
    std::vector<char> buffer(1 << 20);
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point start = Clock::now();
        std::thread send([&] {
            size_t sent = 0;
            while (sent < data.size()) {
                const ssize_t n = ::send(writer, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
        });
        size_t received = 0;
        while (received < data.size()) {
            const ssize_t n = recv(reader, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            received += static_cast<size_t>(n);
        }
        send.join();
        times.push_back(Ms(Clock::now() - start));
    }
    close(reader);
    close(writer);
    close(listener);
    return Median(times);
}

// The client's own MD5 of a file of this size, part of every transfer's floor.
double ClientMd5Ms(const std::string& path)
{
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(kav::kavCrypt::GetMD5FromFile(path));
        times.push_back(Ms(Clock::now() - start));
    }
    return Median(times);
}

// Runs `transfer` once per iteration, timing it by hand, and reports the
// median beside its pacing floor and a raw TCP copy of the same bytes.
template <typename Transfer>
void RunTransfer(benchmark::State& state, BenchClient& client, const std::string& sample,
                 Transfer transfer)
{
    const size_t size = MiB(state);
    const double md5 = ClientMd5Ms(sample);
    const double tcp = LoopbackCopyMs(Pattern(size, 9));
    std::vector<double> times, floors;
    unsigned requests = 0, frames = 0;
    for (auto _ : state) {
        client.ResetCounts();
        const Clock::time_point start = Clock::now();
        transfer();
        const int error = client.WaitEnd();
        const double elapsed = Ms(Clock::now() - start);
        if (error != 0) {
            state.SkipWithError(("transfer failed: " + client.Info()).c_str());
            return;
        }
        state.SetIterationTime(elapsed / 1000.0);
        requests = client.Requests();
        frames = client.Frames();
        times.push_back(elapsed);
        floors.push_back((requests > 0 ? requests - 1 : 0) * double(kPacing.sendPause) +
                         frames * double(kPacing.receivePause) + md5);
    }
    const double median = Median(times);
    const double floor = Median(floors);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["median_ms"] = median;
    state.counters["floor_ms"] = floor;
    state.counters["ratio"] = floor > 0 ? median / floor : 0;
    state.counters["requests"] = requests;
    state.counters["frames"] = frames;
    state.counters["md5_ms"] = md5;
    state.counters["tcp_ms"] = tcp;
}

// The zor-sim program running with the client logged in; false (the run
// marked as skipped) when either did not come up.
bool Connected(benchmark::State& state, Simulator& sim, BenchClient& client)
{
    if (sim.Port() == 0) {
        state.SkipWithError(sim.Error().c_str());
        return false;
    }
    return Connect(state, sim.Port(), client);
}

void BM_ConfigurationDownload(benchmark::State& state)
{
    Quiet();
    Simulator sim(MiB(state));
    BenchClient client;
    if (!Connected(state, sim, client))
        return;
    const std::string local = sim.Folder() + "/download.db";
    std::ofstream(local, std::ios::binary) << Pattern(MiB(state), 3);
    RunTransfer(state, client, local, [&] { client.QueryDownloadConfiguration(local, ""); });
}

void BM_ConfigurationUpload(benchmark::State& state)
{
    Quiet();
    Simulator sim(MiB(state));
    BenchClient client;
    if (!Connected(state, sim, client))
        return;
    // Two databases that differ from the server's and from each other, sent
    // in turn, so that no upload ends early as "same".
    const std::string files[2] = {sim.Folder() + "/a.db", sim.Folder() + "/b.db"};
    for (int i = 0; i < 2; ++i)
        std::ofstream(files[i], std::ios::binary) << Pattern(MiB(state), 2 + i);
    size_t turn = 0;
    RunTransfer(state, client, files[0], [&] {
        client.QueryUploadConfiguration(files[turn++ % 2],
                                         kav::kavVeltTcpClientZor::kDefaultUploadChunkSize);
    });
}

BENCHMARK(BM_ConfigurationDownload)
    ->Arg(8)->Arg(32)->Arg(128)
    ->ArgName("MiB")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_ConfigurationUpload)
    ->Arg(8)->Arg(32)->Arg(128)
    ->ArgName("MiB")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// Runs the simulated server in this process with one client logged in, and
// times each iteration from `step` until `frames` more frames have reached
// the client's frame callback. Empty when the run could not be made.
template <typename Step>
std::vector<double> TimeFramesReceived(benchmark::State& state, uint64_t frames, Step step)
{
    Quiet();
    zorsim::Options options;
    options.port = 0;
    options.user = kUser;
    options.password = kPassword;
    zorsim::ZorSim sim(options);
    if (sim.Start() != 0) {
        state.SkipWithError("the simulated server did not start");
        return {};
    }
    BenchClient client;
    if (!Connect(state, sim.GetPort(), client))
        return {};
    std::vector<double> times;
    for (auto _ : state) {
        const uint64_t before = client.Pushed();
        const Clock::time_point start = Clock::now();
        step(sim, client);
        if (!client.WaitPushed(before + frames)) {
            state.SkipWithError("the frames did not arrive");
            return {};
        }
        const double elapsed = Ms(Clock::now() - start);
        state.SetIterationTime(elapsed / 1000.0);
        times.push_back(elapsed);
    }
    return times;
}

// The simulated server pushes parameter frames to one client as fast as it
// can; the client rests 1 ms after each frame it receives, so 1 frame per
// receivePause is the floor.
void BM_ServerPush(benchmark::State& state)
{
    const uint64_t count = static_cast<uint64_t>(state.range(0));
    kav::kavVeltFrame frame;
    frame.SetScope(1);
    frame.SetCommand(100);
    const std::vector<double> times =
        TimeFramesReceived(state, count, [&](zorsim::ZorSim& sim, BenchClient&) {
            for (uint64_t i = 0; i < count; ++i) {
                frame.SetAsUInt(static_cast<unsigned>(i));
                sim.SendFrame(0, &frame);
            }
        });
    if (times.empty())
        return;
    const double median = Median(times);
    const double floor = count * double(kPacing.receivePause);
    state.counters["frames"] = static_cast<double>(count);
    state.counters["median_ms"] = median;
    state.counters["floor_ms"] = floor;
    state.counters["ratio"] = floor > 0 ? median / floor : 0;
    state.counters["frames_per_s"] = median > 0 ? count * 1000.0 / median : 0;
}
BENCHMARK(BM_ServerPush)->Arg(1000)->ArgName("frames")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// One request and its answer: the request waits for the send thread's next
// pass, so the pacing bounds a round trip by sendPause + receivePause.
void BM_RequestRoundTrip(benchmark::State& state)
{
    const std::vector<double> times = TimeFramesReceived(
        state, 1, [](zorsim::ZorSim&, BenchClient& client) { client.QueryServserSerial(); });
    if (times.empty())
        return;
    state.counters["median_ms"] = Median(times);
    state.counters["bound_ms"] = kPacing.sendPause + kPacing.receivePause;
}
BENCHMARK(BM_RequestRoundTrip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

} // namespace
