// Reads hex text into buffers of every size up to the text's own: never
// beyond the buffer, and hex the kit wrote reads back to the same bytes.
#include "kav_crypt.h"
#include "kav_error.h"
#include "kav_string.h"

#include <cstdint>
#include <string>
#include <vector>

#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kav::kavErrorSilenceScope quiet;
    kavfuzz::Input in(data, size);
    const uint32_t room = in.Byte();
    const std::string text = in.Rest();
    std::vector<unsigned char> buffer(room);
    kav::kavCrypt::GetDataFromHexString(buffer.data(), room, text);

    std::string hex;
    kav::kavCrypt::GetHexStringFromData(&hex, reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<uint32_t>(text.size()));
    if (text.empty())
        return 0;
    std::vector<unsigned char> back(text.size());
    kavfuzz::Require(kav::kavCrypt::GetDataFromHexString(back.data(), static_cast<uint32_t>(back.size()), hex) == 0);
    kavfuzz::Require(std::string(back.begin(), back.end()) == text);

    unsigned number = 0;
    kav::kavString::HexToUInt(text, &number);
    return 0;
}
