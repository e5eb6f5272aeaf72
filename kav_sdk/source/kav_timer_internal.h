#ifndef KAV_TIMER_INTERNAL_H
#define KAV_TIMER_INTERNAL_H

namespace kav {

// Test seam: the next `count` creations of a timer's thread object fail as if
// memory had run out. 0 (the default) lets every creation succeed.
void kavTimerFailThreadCreations(int count);

} // namespace kav

#endif
