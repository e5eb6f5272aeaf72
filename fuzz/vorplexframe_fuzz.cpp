// Feeds arbitrary received images to the Vorplex byte constructor: every
// getter must stay inside the image, and an image that tests valid must be
// exactly what the setters build from its fields.
#include "kav_vorplexframe.h"
#include "fuzz_require.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1u << 20)
        return 0;
    const uint32_t length = static_cast<uint32_t>(size);
    kav::kavVorplexFrame frame(data, length);

    kavfuzz::Require(frame.GetBufferSize() == length);
    kavfuzz::Require(length == 0 || std::memcmp(frame.GetBuffer(), data, length) == 0);

    std::string text;
    frame.ToString(text);
    const uint32_t payloadSize = frame.GetPayloadSize();
    const unsigned char* payload = frame.GetPayload();
    volatile unsigned sink = frame.GetSource() ^ frame.GetSourceSub() ^ frame.GetDestination() ^
                             frame.GetDestinationSub() ^ frame.GetType() ^ frame.GetSubType() ^
                             frame.GetCode() ^ frame.GetHeaderCrc() ^ frame.GetPayloadCrc() ^
                             static_cast<unsigned>(frame.HasPayload()) ^
                             static_cast<unsigned>(frame.GetSourceText().size() + frame.GetDestinationText().size());
    (void)sink;
    if (payload != nullptr) {
        // The payload and its CRC lie inside the image.
        kavfuzz::Require(payload == frame.GetBuffer() + 21);
        kavfuzz::Require(21ull + payloadSize + 2 == length);
    }

    if (frame.IsValid()) {
        kavfuzz::Require(length == 21 ? payloadSize == 0 : length == 23ull + payloadSize);
        if (frame.GetSubType() == 0) {
            kav::kavVorplexFrame built;
            built.SetSource(frame.GetSource(), frame.GetSourceSub());
            built.SetDestination(frame.GetDestination(), frame.GetDestinationSub());
            built.SetType(frame.GetType());
            built.SetCode(frame.GetCode());
            if (length > 21)
                built.SetPayload(payload, payloadSize);
            kavfuzz::Require(built.GetBufferSize() == length);
            kavfuzz::Require(std::memcmp(built.GetBuffer(), data, length) == 0);
        }
    }

    // Setters on whatever arrived leave a header whose CRC holds.
    frame.SetCode(static_cast<uint16_t>(length));
    kavfuzz::Require(frame.IsHeaderValid());
    kavfuzz::Require(frame.GetBufferSize() >= 21);
    frame.SetPayload(data, length);
    kavfuzz::Require(frame.IsValid());
    kavfuzz::Require(frame.GetPayloadSize() == length);
    return 0;
}
