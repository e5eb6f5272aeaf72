// Decodes arbitrary text as Base64; whatever it gives must encode and decode
// back to itself.
#include "kav_crypt.h"

#include <cstdint>
#include <string>

#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = kav::kavCrypt::Base64Decode(text);
    const std::string encoded = kav::kavCrypt::Base64Encode(reinterpret_cast<const unsigned char*>(decoded.data()),
                                                            static_cast<uint32_t>(decoded.size()));
    kavfuzz::Require(static_cast<std::string>(kav::kavCrypt::Base64Decode(encoded)) == decoded);
    return 0;
}
