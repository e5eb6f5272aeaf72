#include "velt/kav_veltframereader.h"

#include <climits>

#include "kav_error.h"
#include "kav_time.h"
#include "os/kav_ossocket_posix.h"

namespace kav {
namespace veltread {

namespace {

void report(int code, const kavString& message, const ReaderTexts& texts, int line)
{
    kavErrorReport(kavErrorCreate(code, message, texts.sourceFile, texts.function, line));
}

// Receives length bytes to buffer, like the socket's Receive. With a deadline
// (a tick), only what has arrived is taken at each step, so a peer that
// drips its bytes cannot stretch the socket's time-out once per byte.
int receive(kavOsTcpSocket& socket, char* buffer, int length, int* received, bool timed, uint32_t deadline)
{
    if (!timed)
        return socket.Receive(buffer, length, received);
    int done = 0;
    while (done < length) {
        const int32_t left = static_cast<int32_t>(deadline - kavGetTickCount());
        if (left <= 0)
            return -2;
        if (!socket.IsReadyToReceive(static_cast<unsigned>(left))) {
            if (!socket.IsConnected())
                return -3;
            if (static_cast<int32_t>(deadline - kavGetTickCount()) <= 0)
                return -2;
            return -1;
        }
        int piece = ossock::AvailableBytes(socket.GetSocket());
        // Readable with nothing to read: the peer closed, which the receive
        // of one byte tells.
        if (piece < 1)
            piece = 1;
        if (piece > length - done)
            piece = length - done;
        int got = 0;
        const int r = socket.Receive(buffer + done, piece, &got);
        if (received != nullptr)
            *received += got;
        if (r < 0)
            return r;
        done += r;
    }
    return length;
}

} // namespace

int ReadFrame(kavOsTcpSocket& socket, kavVeltFrame* frame, int* received, uint32_t maxPayload,
              const ReaderTexts& texts, uint32_t wholeFrameTimeOut)
{
    if (frame == nullptr) {
        report(7, "pFrame == 0", texts, __LINE__);
        return -1;
    }
    int ignored = 0;
    if (received == nullptr)
        received = &ignored;
    // Receive counts are ints: no payload may make the image overflow one.
    const uint32_t intCap = static_cast<uint32_t>(INT_MAX) - kavVeltFrame::HeaderSize;
    if (maxPayload > intCap)
        maxPayload = intCap;
    const bool timed = wholeFrameTimeOut != 0;
    const uint32_t deadline = kavGetTickCount() + wholeFrameTimeOut;

    if (frame->adjust_buffer(kavVeltFrame::HeaderSize) == nullptr) {
        if (texts.noHeaderBuffer != nullptr)
            report(6, texts.noHeaderBuffer, texts, __LINE__);
        return -1;
    }
    // The announced length, pending is what is still to come of it.
    uint32_t payloadLength = 0;
    uint32_t offset = 0;
    uint32_t pending = kavVeltFrame::HeaderSize;
    int total = 0;
    bool readingPayload = false;
    for (;;) {
        uint32_t step = pending;
        if (readingPayload) {
            // Memory for the payload is taken as its bytes come, never ahead
            // of them by more than one step.
            if (step > kPayloadStep)
                step = kPayloadStep;
            // The step is received into at once: no need to clear it first.
            if (frame->extend_buffer(offset + step, false) == nullptr) {
                report(texts.noPayloadBufferCode, texts.noPayloadBuffer, texts, __LINE__);
                return kInvalidData;
            }
        }
        int got = 0;
        const int r = receive(socket, reinterpret_cast<char*>(frame->GetBuffer()) + offset, static_cast<int>(step),
                              &got, timed, deadline);
        *received += got;
        if (r == -3) {
            report(0, "Socket close externally", texts, __LINE__);
            return -3;
        }
        if (r == -2) {
            report(0,
                   "Socket connection too slow requested " +
                       kavString::FromUInt(readingPayload ? payloadLength : kavVeltFrame::HeaderSize) +
                       " recv:" + kavString::FromInt(*received),
                   texts, __LINE__);
            return -2;
        }
        if (r < 0) {
            report(0, "Socket error", texts, __LINE__);
            return -1;
        }
        total += r;
        offset += step;
        pending -= step;
        if (pending != 0)
            continue;

        if (readingPayload) {
            // A text without its zero byte cannot be told from a cut one.
            if (!frame->IsWellFormed()) {
                report(0, texts.badPayload, texts, __LINE__);
                return kInvalidData;
            }
            return total;
        }

        if (!frame->IsCheckSumValid()) {
            report(0, texts.badCheckSum, texts, __LINE__);
            return total;
        }
        // Judged before anything is allocated: a length of 0 for a payload
        // type, or one beyond the cap, is not something a peer sends.
        if (!frame->IsHeaderAcceptable(maxPayload)) {
            report(0, texts.badLength(*frame), texts, __LINE__);
            return kInvalidData;
        }
        if (frame->IsInlineValue()) {
            frame->reinterpret_frame();
            return total;
        }
        const unsigned char* header = frame->GetBuffer();
        payloadLength = static_cast<uint32_t>(header[4]) | (static_cast<uint32_t>(header[5]) << 8) |
                        (static_cast<uint32_t>(header[6]) << 16) | (static_cast<uint32_t>(header[7]) << 24);
        report(0, "Thread continue to receive " + kavString::FromUInt(payloadLength), texts, __LINE__);
        *received = 0;
        pending = payloadLength;
        readingPayload = true;
    }
}

} // namespace veltread
} // namespace kav
