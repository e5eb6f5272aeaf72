// Waits on a recorder's condition variable for a predicate that may also read
// state no recorded event announces: a client's silence grows with the clock,
// a library's queue empties on its own thread after the last callback. Such a
// predicate is read again every few milliseconds, not only when an event is
// recorded, so a change that comes between two events is not missed.
#ifndef KAV_TEST_REREADING_WAIT_H
#define KAV_TEST_REREADING_WAIT_H

#include <algorithm>
#include <chrono>

namespace kavtest {

// Bounded by ms; whether the predicate held. The lock is held whenever the
// predicate is read.
template <typename Condition, typename Lock, typename Predicate>
bool WaitRereading(Condition& changed, Lock& lock, int ms, Predicate done)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    const Clock::duration reread = std::chrono::milliseconds(10);
    while (!done()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        changed.wait_for(lock, std::min<Clock::duration>(deadline - now, reread));
    }
    return true;
}

} // namespace kavtest

#endif
