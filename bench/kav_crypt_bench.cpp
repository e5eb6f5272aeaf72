// Throughput of the digests and of Base64 (bytes per second of input for the
// digests and the encoder, of Base64 text for the decoder).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kav_crypt.h"

namespace {

// The benchmarks draw on one buffer of pseudo-random bytes, built on first use and shared for the
// rest of the run. Input is prepared before the timed loop, so the digest or Base64 call is what
// gets measured, and the rate is iterations times bytes. The file digest needs more setup: it
// first puts those bytes in a temporary file, and skips with an error if it cannot.
const size_t kDigestSize = 64u << 20;
const size_t kBase64Size = 16u << 20;

const std::vector<unsigned char>& Input(size_t size)
{
    static std::vector<unsigned char> data;
    // The buffer only grows, so a 16 MiB request after a 64 MiB one gets all 64 MiB back; callers
    // therefore pass their own length on, not size(). Growing refills from the first byte with the
    // same seed, so the data does not depend on which benchmark ran first.
    if (data.size() < size) {
        std::mt19937_64 rng(1);
        data.resize(size);
        for (unsigned char& b : data)
            b = static_cast<unsigned char>(rng());
    }
    return data;
}

void BM_MD5Buffer64MiB(benchmark::State& state)
{
    const auto& data = Input(kDigestSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(kav::kavCrypt::GetMD5FromData(data.data(), kDigestSize));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDigestSize);
}
BENCHMARK(BM_MD5Buffer64MiB)->Unit(benchmark::kMillisecond);

void BM_SHA256Buffer64MiB(benchmark::State& state)
{
    const auto& data = Input(kDigestSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(kav::kavCrypt::GetSHA256FromData(data.data(), kDigestSize));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDigestSize);
}
BENCHMARK(BM_SHA256Buffer64MiB)->Unit(benchmark::kMillisecond);

// The file path as the Velt client uses it: the same data from a file in
// /dev/shm (memory, as md5sum would read it there), 1024-byte stdio reads.
void BM_MD5File64MiB(benchmark::State& state)
{
    const auto& data = Input(kDigestSize);
    // A writable array, because mkstemp replaces the X's in place with the name it created.
    char path[] = "/dev/shm/kav_crypt_bench.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("cannot create a file in /dev/shm");
        return;
    }
    // A short write counts as a failure too, since the rate below assumes all 64 MiB are read.
    const bool written = write(fd, data.data(), kDigestSize) == static_cast<ssize_t>(kDigestSize);
    close(fd);
    if (!written) {
        unlink(path);
        state.SkipWithError("cannot write the file in /dev/shm");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(kav::kavCrypt::GetMD5FromFile(path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDigestSize);
    unlink(path);
}
BENCHMARK(BM_MD5File64MiB)->Unit(benchmark::kMillisecond);

void BM_Base64Encode16MiB(benchmark::State& state)
{
    const auto& data = Input(kBase64Size);
    for (auto _ : state)
        benchmark::DoNotOptimize(kav::kavCrypt::Base64Encode(data.data(), kBase64Size));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBase64Size);
}
BENCHMARK(BM_Base64Encode16MiB)->Unit(benchmark::kMillisecond);

void BM_Base64Decode16MiB(benchmark::State& state)
{
    const auto& data = Input(kBase64Size);
    // In Base64 without line breaks 16777216 bytes become 22369624 characters; cutting at
    // 16777216, a multiple of 4, keeps whole groups and drops the padded end.
    const std::string text = kav::kavCrypt::Base64Encode(data.data(), kBase64Size).substr(0, kBase64Size);
    for (auto _ : state)
        benchmark::DoNotOptimize(kav::kavCrypt::Base64Decode(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_Base64Decode16MiB)->Unit(benchmark::kMillisecond);

} // namespace
