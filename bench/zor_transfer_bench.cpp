// Throughput of the configuration download and upload of a 32 MiB database
// through the zor-sim program over loopback, next to a raw loopback TCP copy
// of the same bytes and one MD5 of them.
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
// Shared with the tests, whose helper folder is not on this program's path.
#include "temp_files.h"

namespace {

namespace fs = std::filesystem;
using kavtest::Pattern;

const size_t kDatabaseSize = 32u * 1024u * 1024u;
const char* const kUser = "bench";
const char* const kPassword = "bench";
const int kWaitMs = 120000;

std::string SimulatorPath()
{
    if (const char* path = std::getenv("ZOR_SIM"))
        return path;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "tools" / "zor-sim" / "zor-sim").string();
}

// The zor-sim program on a free port with its own root folder, holding a
// 32 MiB database.
class Simulator {
public:
    Simulator()
    {
        std::string pattern = (fs::temp_directory_path() / "zorbenchXXXXXX").string();
        if (mkdtemp(&pattern[0]) == nullptr)
            return;
        m_folder = pattern;
        fs::create_directories(m_folder + "/root");
        std::ofstream(m_folder + "/root/configuration.db", std::ios::binary)
            << Pattern(kDatabaseSize, 1);
        const std::string program = SimulatorPath();
        const std::string log = m_folder + "/zor-sim.log";
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            const std::string root = m_folder + "/root";
            execl(program.c_str(), program.c_str(), "--port", "0", "--user", kUser, "--password",
                  kPassword, "--root", root.c_str(), static_cast<char*>(nullptr));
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

// The client with its traces left out and a wait for the end of a transfer.
class BenchClient : public kav::kavVeltTcpClientZor {
public:
    BenchClient()
    {
        SetCallbacks(this, &BenchClient::Ready, nullptr, nullptr, &BenchClient::Downloaded,
                     &BenchClient::Uploaded);
    }
    ~BenchClient() override { Stop(); }

    void OnReady() override {}
    void OnConnection(const kav::kavVeltTcpClient*, int, int) override {}
    void OnFrame(const kav::kavIVeltFrame*) override {}
    void OnDownloadConfiguration(const DownloadConfiguration*) override {}
    void OnUploadConfiguration(const UploadConfiguration*) override {}

    bool WaitReady()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_ready; });
    }
    // The error of the transfer, or -1000 when it did not end in time.
    int WaitEnd()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_ended; }))
            return -1000;
        m_ended = false;
        return m_error;
    }
    std::string Info()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_info;
    }

private:
    template <typename Record> static void End(void* context, const Record* record)
    {
        if (!record->IsEnd())
            return;
        BenchClient* self = static_cast<BenchClient*>(context);
        {
            std::lock_guard<std::mutex> lock(self->m_lock);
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
    static void Downloaded(void* context, const DownloadConfiguration* record)
    {
        End(context, record);
    }
    static void Uploaded(void* context, const UploadConfiguration* record) { End(context, record); }

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_ready = false;
    bool m_ended = false;
    int m_error = 0;
    std::string m_info;
};

void Quiet()
{
    kav::kavErrorMode = 0;
    std::fflush(stdout);
}

bool Connect(benchmark::State& state, Simulator& sim, BenchClient& client)
{
    if (sim.Port() == 0) {
        state.SkipWithError(sim.Error().c_str());
        return false;
    }
    client.Start("127.0.0.1", sim.Port(), kUser, kPassword);
    if (!client.WaitReady()) {
        state.SkipWithError("no ready report");
        return false;
    }
    return true;
}

void BM_ConfigurationDownload(benchmark::State& state)
{
    Quiet();
    Simulator sim;
    BenchClient client;
    if (!Connect(state, sim, client))
        return;
    const std::string local = sim.Folder() + "/download.db";
    for (auto _ : state) {
        client.QueryDownloadConfiguration(local, "");
        const int error = client.WaitEnd();
        if (error != 0) {
            state.SkipWithError(("download failed: " + client.Info()).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDatabaseSize));
}
BENCHMARK(BM_ConfigurationDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ConfigurationUpload(benchmark::State& state)
{
    Quiet();
    Simulator sim;
    BenchClient client;
    if (!Connect(state, sim, client))
        return;
    // Two databases that differ from the server's and from each other, sent
    // in turn, so that no upload ends early as "same".
    const std::string files[2] = {sim.Folder() + "/a.db", sim.Folder() + "/b.db"};
    for (int i = 0; i < 2; ++i)
        std::ofstream(files[i], std::ios::binary) << Pattern(kDatabaseSize, 2 + i);
    size_t turn = 0;
    for (auto _ : state) {
        client.QueryUploadConfiguration(files[turn++ % 2],
                                         kav::kavVeltTcpClientZor::kDefaultUploadChunkSize);
        const int error = client.WaitEnd();
        if (error != 0) {
            state.SkipWithError(("upload failed: " + client.Info()).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDatabaseSize));
}
BENCHMARK(BM_ConfigurationUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The reference: the same bytes through one loopback TCP connection, written
// by one thread and read by another.
void BM_LoopbackTcpCopy(benchmark::State& state)
{
    const std::string data = Pattern(kDatabaseSize, 4);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        state.SkipWithError("no loopback listener");
        if (listener >= 0)
            close(listener);
        return;
    }
    const int writer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        state.SkipWithError("no loopback connection");
        close(writer);
        close(listener);
        return;
    }
    const int reader = accept(listener, nullptr, nullptr);
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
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
        benchmark::DoNotOptimize(received);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDatabaseSize));
    close(reader);
    close(writer);
    close(listener);
}
BENCHMARK(BM_LoopbackTcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// One MD5 of a 32 MiB file: each transfer digests the whole database
// several times (the client's file, and on the server the database and the
// uploaded file), so this is the part of a transfer's time that pacing does
// not explain.
void BM_Md5Of32MiBFile(benchmark::State& state)
{
    std::string pattern = (fs::temp_directory_path() / "zormd5XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = pattern + "/database.db";
    std::ofstream(path, std::ios::binary) << Pattern(kDatabaseSize, 5);
    for (auto _ : state)
        benchmark::DoNotOptimize(kav::kavCrypt::GetMD5FromFile(path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDatabaseSize));
    std::error_code ec;
    fs::remove_all(pattern, ec);
}
BENCHMARK(BM_Md5Of32MiBFile)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
