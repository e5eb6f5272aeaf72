// Bounds a test step that could deadlock: the step runs on its own thread
// and, when it has not ended in time, the whole test program is aborted with
// a message instead of hanging until the test runner's time-out.
#ifndef KAV_TEST_WATCHDOG_H
#define KAV_TEST_WATCHDOG_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>

namespace kavtest {

template <typename Step>
void RunBounded(const std::string& what, int ms, Step step)
{
    std::future<void> done = std::async(std::launch::async, std::move(step));
    if (done.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready) {
        std::fprintf(stderr, "watchdog: '%s' did not end within %d ms (deadlock?)\n", what.c_str(), ms);
        std::fflush(stderr);
        std::abort();
    }
    done.get();
}

}  // namespace kavtest

#endif  // KAV_TEST_WATCHDOG_H
