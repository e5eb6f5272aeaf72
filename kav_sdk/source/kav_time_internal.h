#ifndef KAV_TIME_INTERNAL_H
#define KAV_TIME_INTERNAL_H

#include <cstdint>

namespace kav {

// The aligned-minute delay for a given moment (seconds since 1970), so that
// the rule can be checked at chosen instants.
uint32_t kavMsToAlignedMinuteAt(int64_t now, int minutes);

// Milliseconds of a performance-counter value at a given frequency, without
// overflow; 0 for a frequency of 0 or less.
int64_t kavCounterToMs(int64_t counter, int64_t frequency);

} // namespace kav

#endif
