// Reads a typed value from text (hex lists, nested arrays, numbers) with
// every type code and name, and turns what was read back into text.
#include "kav_error.h"
#include "kav_value.h"

#include <cstdint>
#include <string>

#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kav::kavErrorSilenceScope quiet;
    kavfuzz::Input in(data, size);
    const int type = static_cast<int>(in.Byte()) - 8;
    const std::string typeName = in.Text();
    const kav::kavString text = in.Rest();

    kav::kavValue byCode;
    if (kav::kavValue::Set(type, text, &byCode) == 0) {
        std::string out;
        byCode.GetAsString(&out);
        byCode.ToStringFixed(&out, 3, 2);
        kav::kavValue copy = byCode;
        (void)copy.ToString();
    }
    kav::kavValue byName;
    if (kav::kavValue::Set(typeName, text, &byName) == 0)
        (void)byName.ToString();
    kav::kavValue plain(text.c_str());
    (void)plain.ToString();
    return 0;
}
