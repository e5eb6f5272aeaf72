// The fuzz targets' check: a broken property ends the run as a finding.
#ifndef KAV_FUZZ_REQUIRE_H
#define KAV_FUZZ_REQUIRE_H

#include <cstdlib>

namespace kavfuzz {

inline void Require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace kavfuzz

#endif
