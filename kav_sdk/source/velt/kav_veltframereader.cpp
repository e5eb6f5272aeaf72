#include "velt/kav_veltframereader.h"

#include <climits>

#include "kav_error.h"

namespace kav {
namespace veltread {

namespace {

void report(int code, const kavString& message, const ReaderTexts& texts, int line)
{
    kavErrorReport(kavErrorCreate(code, message, texts.sourceFile, texts.function, line));
}

} // namespace

int ReadFrame(kavOsTcpSocket& socket, kavVeltFrame* frame, int* received, uint32_t maxPayload,
              const ReaderTexts& texts)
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

    if (frame->adjust_buffer(kavVeltFrame::HeaderSize) == nullptr) {
        if (texts.noHeaderBuffer != nullptr)
            report(6, texts.noHeaderBuffer, texts, __LINE__);
        return -1;
    }
    uint32_t offset = 0;
    int pending = static_cast<int>(kavVeltFrame::HeaderSize);
    int total = 0;
    bool readingPayload = false;
    for (;;) {
        *received = 0;
        const int r = socket.Receive(reinterpret_cast<char*>(frame->GetBuffer()) + offset, pending, received);
        if (r == -3) {
            report(0, "Socket close externally", texts, __LINE__);
            return -3;
        }
        if (r == -2) {
            report(0,
                   "Socket connection too slow requested " + kavString::FromInt(pending) + " recv:" +
                       kavString::FromInt(*received),
                   texts, __LINE__);
            return -2;
        }
        if (r < 0) {
            report(0, "Socket error", texts, __LINE__);
            return -1;
        }
        total += r;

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
        if (frame->reinterpret_frame())
            return total;
        if (frame->GetBuffer() == nullptr || frame->GetBufferSize() <= kavVeltFrame::HeaderSize) {
            report(texts.noPayloadBufferCode, texts.noPayloadBuffer, texts, __LINE__);
            return kInvalidData;
        }
        const uint32_t payloadLength = frame->GetBufferSize() - kavVeltFrame::HeaderSize;
        report(0, "Thread continue to receive " + kavString::FromUInt(payloadLength), texts, __LINE__);
        offset = kavVeltFrame::HeaderSize;
        pending = static_cast<int>(payloadLength);
        readingPayload = true;
    }
}

} // namespace veltread
} // namespace kav
