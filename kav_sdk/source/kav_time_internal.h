#ifndef KAV_TIME_INTERNAL_H
#define KAV_TIME_INTERNAL_H

#include <cstdint>

namespace kav {

// Test seam: an offset added to every tick, so that a test can put the tick
// just before its wrap. 0 unless a test sets it; restore it afterwards.
void kavSetTickCountOffset(uint32_t offset);
uint32_t kavGetTickCountOffset();

// The aligned-minute delay for a given moment (seconds since 1970), so that
// the rule can be checked at chosen instants.
uint32_t kavMsToAlignedMinuteAt(int64_t now, int minutes);

// Milliseconds of a performance-counter value at a given frequency, without
// overflow; 0 for a frequency of 0 or less.
int64_t kavCounterToMs(int64_t counter, int64_t frequency);

} // namespace kav

#endif
