// Decodes Base128 numbers from arbitrary bytes: never beyond the bytes given,
// and what decodes must encode back to the same number.
#include "kav_value.h"

#include <cstdint>
#include <deque>
#include <vector>

#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact copy, so reading one byte too far is seen by the sanitizer.
    std::vector<unsigned char> bytes(data, data + size);
    size_t pos = 0;
    while (pos < bytes.size()) {
        uint64_t number = 0;
        const int used = kav::kavValue::DecodeBase128(bytes.data() + pos, bytes.size() - pos, number);
        kavfuzz::Require(used >= 0 && static_cast<size_t>(used) <= bytes.size() - pos);
        if (used == 0)
            break;
        std::deque<unsigned char> encoded;
        kav::kavValue::EncodeBase128(number, encoded);
        std::vector<unsigned char> flat(encoded.begin(), encoded.end());
        uint64_t again = 0;
        kavfuzz::Require(kav::kavValue::DecodeBase128(flat.data(), flat.size(), again) ==
                         static_cast<int>(flat.size()));
        kavfuzz::Require(again == number);
        pos += static_cast<size_t>(used);
    }
    if (bytes.size() >= 10) {
        uint64_t number = 0;
        kav::kavValue::DecodeBase128(bytes.data(), number);
    }
    return 0;
}
