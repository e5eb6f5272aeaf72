// Reads a stream of Velt frames the way a connection does (header, checks,
// payload) and runs every getter and both trace forms on what arrives, then
// rebuilds each sound frame with the setters. Nothing may read outside an
// image, and a sound frame must be exactly what the setters write.
#include "kav_error.h"
#include "kav_veltframe.h"
#include "fuzz_require.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool Inside(const kav::kavVeltFrame& frame, const unsigned char* p, uint64_t length)
{
    const unsigned char* begin = frame.GetBuffer();
    return p >= begin && p + length <= begin + frame.GetBufferSize();
}

void Exercise(const kav::kavVeltFrame& frame)
{
    const unsigned char* payload = frame.GetPayload();
    const uint32_t payloadSize = frame.GetPayloadSize();
    if (frame.GetBuffer() != nullptr)
        kavfuzz::Require(Inside(frame, payload, payloadSize));

    const char* text = frame.GetAsString();
    kavfuzz::Require(text != nullptr);
    if (*text != '\0')
        kavfuzz::Require(Inside(frame, reinterpret_cast<const unsigned char*>(text), std::strlen(text) + 1));
    if (frame.GetAsData() != nullptr)
        kavfuzz::Require(Inside(frame, frame.GetAsData(), payloadSize));

    double d = 0;
    float f = 0;
    frame.GetAsDouble(&d);
    frame.GetAsFloat(&f);
    // Summed as unsigned: the getters' values are arbitrary and must not overflow here.
    volatile unsigned sink = 0u + frame.GetAsBool() + frame.GetAsChar() + frame.GetAsUChar() +
                             unsigned(frame.GetAsShort()) + frame.GetAsUShort() + unsigned(frame.GetAsInt()) +
                             frame.GetAsUInt() + unsigned(frame.GetAsLong()) + frame.GetAsULong() +
                             frame.GetCheckSum() + frame.GetScope() + frame.GetCommand() + frame.IsInlineValue();
    (void)sink;

    const kav::kavValue value = frame.GetAsValue();
    if (value.GetType() == kav::kavValue_DataBuffer)
        kavfuzz::Require(value.GetDataLength() <= payloadSize);
    frame.ToString(16, true);
    frame.ToString(-1, false);
    frame.ToString(3, false);

    kav::kavVeltFrame copy(frame);
    kavfuzz::Require(copy == frame);
    std::unique_ptr<kav::kavIVeltFrame> clone(frame.Clone());
    kavfuzz::Require(clone != nullptr && clone->GetBufferSize() == frame.GetBufferSize());
}

// A sound frame rebuilt from what its getters give must have the same image.
void RequireRebuildable(const kav::kavVeltFrame& frame)
{
    kav::kavVeltFrame built;
    const unsigned type = frame.GetValueType();
    if (frame.IsInlineValue()) {
        built.SetAsUInt(frame.GetAsUInt());
        built.SetValueType(type);
    } else if (type == kav::kavValue_Double) {
        if (frame.GetBufferSize() != 17)
            return;
        double d = 0;
        frame.GetAsDouble(&d);
        if (std::isnan(d))
            return;
        built.SetAsDouble(d);
    } else if (type == kav::kavValue_CharString) {
        const std::string text = frame.GetAsString();
        if (text.size() + 1 != frame.GetPayloadSize())
            return; // a zero byte inside the text
        built.SetAsString(text);
    } else if (type == kav::kavValue_DataBuffer) {
        built.SetAsData(frame.GetAsData(), frame.GetPayloadSize());
    } else {
        built.SetAsData(frame.GetPayload(), frame.GetPayloadSize());
        built.SetValueType(type);
    }
    built.SetScope(frame.GetScope());
    built.SetCommand(frame.GetCommand());
    kavfuzz::Require(built == frame);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Unknown value types are reported; keep the console quiet.
    kav::kavErrorSilenceScope quiet;
    if (size < 1)
        return 0;
    // The first byte picks the reader's cap: 1 byte to about 64 KiB.
    const uint32_t cap = 1u + (static_cast<uint32_t>(data[0]) << 8);
    size_t pos = 1;

    kav::kavVeltFrame frame;
    while (size - pos >= kav::kavVeltFrame::HeaderSize) {
        kavfuzz::Require(frame.adjust_buffer(kav::kavVeltFrame::HeaderSize) != nullptr);
        kavfuzz::Require(frame.GetBufferSize() == kav::kavVeltFrame::HeaderSize);
        std::memcpy(frame.GetBuffer(), data + pos, kav::kavVeltFrame::HeaderSize);
        pos += kav::kavVeltFrame::HeaderSize;
        Exercise(frame);

        if (!frame.IsCheckSumValid())
            continue;
        if (!frame.IsHeaderAcceptable(cap))
            break;
        const uint32_t announced = frame.GetAsUInt();
        if (!frame.reinterpret_frame()) {
            kavfuzz::Require(frame.GetBuffer() != nullptr);
            const uint32_t pending = frame.GetBufferSize() - kav::kavVeltFrame::HeaderSize;
            kavfuzz::Require(pending == announced && pending <= cap);
            kavfuzz::Require(frame.IsCheckSumValid());
            if (size - pos < pending)
                break;
            std::memcpy(frame.GetBuffer() + kav::kavVeltFrame::HeaderSize, data + pos, pending);
            pos += pending;
        }
        Exercise(frame);
        if (frame.IsWellFormed())
            RequireRebuildable(frame);
    }

    // The setters on whatever bytes are left.
    const unsigned char* rest = data + pos;
    const uint32_t restSize = static_cast<uint32_t>(size - pos);
    kav::kavVeltFrame built;
    built.SetCommand(restSize);
    built.SetAsString(reinterpret_cast<const char*>(rest), restSize);
    kavfuzz::Require(built.IsWellFormed() && built.IsCheckSumValid());
    kavfuzz::Require(built.GetBufferSize() == restSize + 10u);
    Exercise(built);
    built.SetAsData(rest, restSize);
    kavfuzz::Require(restSize == 0 ? built.GetValueType() == kav::kavValue_CharString
                          : built.IsWellFormed() && std::memcmp(built.GetAsData(), rest, restSize) == 0);
    Exercise(built);
    return 0;
}
