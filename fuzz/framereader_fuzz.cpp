// Feeds an arbitrary byte stream through a real socket to the frame reader
// that both ends of a connection use, with and without a whole-frame
// deadline and under small and large payload caps. Every frame it hands out
// must be one the setters could have written.
#include "kav_error.h"
#include "kav_ostcpsocket.h"
#include "kav_veltframe.h"
#include "velt/kav_veltframereader.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "support/fuzz_input.h"

namespace {

kav::kavString Refused(const kav::kavVeltFrame&) { return "refused"; }

const kav::veltread::ReaderTexts kTexts = {
    "fuzz", "fuzz", "no header", "bad check", &Refused, 6, "no payload", "bad payload",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 60000)
        return 0;
    kav::kavErrorSilenceScope quiet;
    const uint8_t mode = data[0];
    ++data;
    --size;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return 0;
    int bigBuffer = 1 << 20;
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &bigBuffer, sizeof(bigBuffer));
    setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &bigBuffer, sizeof(bigBuffer));
    size_t sent = 0;
    while (sent < size) {
        const ssize_t r = write(ends[1], data + sent, size - sent);
        if (r <= 0)
            break;
        sent += static_cast<size_t>(r);
    }
    close(ends[1]);

    kav::kavOsTcpSocket socket(1, ends[0]);
    socket.SetReceiveTimeOut(200);
    const uint32_t cap = (mode & 1) ? 64u : 64u * 1024u * 1024u;
    const uint32_t deadline = (mode & 2) ? 2000u : 0u;
    for (int i = 0; i < 256; ++i) {
        kav::kavVeltFrame frame;
        int received = 0;
        const int r = kav::veltread::ReadFrame(socket, &frame, &received, cap, kTexts, deadline);
        if (r < 0)
            break;
        kavfuzz::Require(received >= 0);
        if (r == static_cast<int>(kav::kavVeltFrame::HeaderSize) && !frame.IsCheckSumValid())
            continue;
        kavfuzz::Require(frame.IsWellFormed());
        kavfuzz::Require(static_cast<uint32_t>(r) == frame.GetBufferSize());
        kavfuzz::Require(frame.GetPayloadSize() <= cap);
    }
    return 0;
}
