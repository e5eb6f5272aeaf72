// Throughput of the kit's ciphers over 16 MiB, beside OpenSSL's in the same
// run: after the benchmarks this program runs `openssl speed -evp` (16 KiB
// blocks) for the same ciphers and prints the ratios. The AES figure is set
// beside OpenSSL both with its AES instructions and with them masked off
// (OPENSSL_ia32cap="~0x200000200000000"), since the kit's table code uses
// none; OpenSSL's speed test of aes-128-cbc and des-ede3 encrypts only.
//
//   kav_cipher_bench [--benchmark_* options] [--openssl_seconds=N]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kav_aes.h"
#include "kav_crypt.h"

namespace {

const uint32_t kSize = 16u << 20;

std::vector<unsigned char> RandomBytes(size_t size, unsigned seed)
{
    std::vector<unsigned char> data(size);
    std::mt19937_64 rng(seed);
    for (unsigned char& b : data)
        b = static_cast<unsigned char>(rng());
    return data;
}

const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const unsigned char kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const unsigned char kDesKeys[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x23, 0x45, 0x67, 0x89,
                                    0xAB, 0xCD, 0xEF, 0x01, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23};

void BM_Aes128CbcEncrypt16MiB(benchmark::State& state)
{
    const std::vector<unsigned char> input = RandomBytes(kSize, 1);
    std::vector<unsigned char> output(kSize);
    for (auto _ : state) {
        kav::Aes128CbcEncryptBuffer(output.data(), input.data(), kSize, kKey, kIv);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}
BENCHMARK(BM_Aes128CbcEncrypt16MiB)->Unit(benchmark::kMillisecond);

void BM_Aes128CbcDecrypt16MiB(benchmark::State& state)
{
    const std::vector<unsigned char> input = RandomBytes(kSize, 2);
    std::vector<unsigned char> output(kSize);
    for (auto _ : state) {
        kav::Aes128CbcDecryptBuffer(output.data(), input.data(), kSize, kKey, kIv);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}
BENCHMARK(BM_Aes128CbcDecrypt16MiB)->Unit(benchmark::kMillisecond);

void BM_TripleDesEncrypt16MiB(benchmark::State& state)
{
    std::vector<unsigned char> data = RandomBytes(kSize, 3);
    for (auto _ : state) {
        kav::kavCrypt::Encrypt3Des(kDesKeys, kDesKeys + 8, kDesKeys + 16, data.data(), kSize);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}
BENCHMARK(BM_TripleDesEncrypt16MiB)->Unit(benchmark::kMillisecond);

void BM_TripleDesDecrypt16MiB(benchmark::State& state)
{
    std::vector<unsigned char> data = RandomBytes(kSize, 4);
    for (auto _ : state) {
        kav::kavCrypt::Decrypt3Des(kDesKeys, kDesKeys + 8, kDesKeys + 16, data.data(), kSize);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}
BENCHMARK(BM_TripleDesDecrypt16MiB)->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each benchmark's bytes per second.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> bytesPerSecond;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                bytesPerSecond[run.benchmark_name()] = it->second.value;
        }
    }
};

// Bytes per second of `openssl speed -evp <cipher>` over 16 KiB blocks, read
// from its machine-readable "+F:" line; 0 when it cannot be run.
double OpensslSpeed(const std::string& cipher, const std::string& environment, int seconds)
{
    const std::string command = environment + " openssl speed -evp " + cipher + " -bytes 16384 -seconds " +
                                std::to_string(seconds) + " -mr 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return 0;
    double result = 0;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // +F:<index>:<cipher name>:<bytes per second for 16384-byte blocks>
        if (std::strncmp(line, "+F:", 3) == 0) {
            const char* last = std::strrchr(line, ':');
            if (last != nullptr)
                result = std::atof(last + 1);
        }
    }
    return pclose(pipe) == 0 ? result : 0;
}

void PrintRow(const char* what, double ours, const char* reference, double theirs)
{
    const double mb = 1024.0 * 1024.0;
    if (theirs <= 0) {
        std::printf("%-28s %9.1f MiB/s   %-34s (openssl not available)\n", what, ours / mb, reference);
        return;
    }
    std::printf("%-28s %9.1f MiB/s   %-34s %9.1f MiB/s   kit/openssl %.2f\n", what, ours / mb, reference,
                theirs / mb, ours / theirs);
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 3;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--openssl_seconds=", 18) == 0)
            seconds = std::max(1, std::atoi(argv[i] + 18));
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto ours = [&](const char* name) {
        const auto it = reporter.bytesPerSecond.find(name);
        return it != reporter.bytesPerSecond.end() ? it->second : 0.0;
    };
    const char* noAesNi = "OPENSSL_ia32cap=\"~0x200000200000000\"";
    const double aesPlain = OpensslSpeed("aes-128-cbc", noAesNi, seconds);
    const double aesHardware = OpensslSpeed("aes-128-cbc", "", seconds);
    const double tripleDes = OpensslSpeed("des-ede3", "", seconds);

    // Both rates are bytes per second of CPU time (Google Benchmark's default,
    // and openssl speed's without -elapsed), so a loaded machine skews neither.
    std::printf("\nKit beside openssl speed -evp (16 KiB blocks, %d s each, CPU time), same run:\n", seconds);
    if (ours("BM_Aes128CbcEncrypt16MiB") > 0) {
        PrintRow("AES-128-CBC encrypt", ours("BM_Aes128CbcEncrypt16MiB"), "aes-128-cbc, AES-NI masked off", aesPlain);
        PrintRow("AES-128-CBC encrypt", ours("BM_Aes128CbcEncrypt16MiB"), "aes-128-cbc, AES-NI", aesHardware);
    }
    if (ours("BM_Aes128CbcDecrypt16MiB") > 0)
        PrintRow("AES-128-CBC decrypt", ours("BM_Aes128CbcDecrypt16MiB"), "aes-128-cbc encrypt, AES-NI off",
                 aesPlain);
    if (ours("BM_TripleDesEncrypt16MiB") > 0)
        PrintRow("Triple DES (ECB) encrypt", ours("BM_TripleDesEncrypt16MiB"), "des-ede3 (ECB)", tripleDes);
    if (ours("BM_TripleDesDecrypt16MiB") > 0)
        PrintRow("Triple DES (ECB) decrypt", ours("BM_TripleDesDecrypt16MiB"), "des-ede3 (ECB) encrypt", tripleDes);
    benchmark::Shutdown();
    return 0;
}
