// What tests observe and inject in the counted socket start-up. Not public
// API.
#ifndef KAV_OSSOCKET_DECL_P_H
#define KAV_OSSOCKET_DECL_P_H

#include <cstdint>

namespace kav {

// The number of start-ups not yet matched by a clean-up.
int32_t kavOsWSocketGetCount();
// How many times the system start-up and clean-up were called (successful or
// not) since the process began.
uint32_t kavOsWSocketGetSystemStartupCalls();
uint32_t kavOsWSocketGetSystemCleanupCalls();
// Makes the next system start-up answer with result (0 is success, other
// values are the system's failure numbers such as 10091) and, on success,
// grant version (0x0202 is the one asked for). Applies once.
void kavOsWSocketTestSetNextStartup(const int& result, const uint16_t& version = 0x0202);

} // namespace kav

#endif
