// Waits for a thread of this process to end, as the system sees it: a
// worker's last step may still be returning after it has said its last word.
#ifndef KAV_TEST_THREAD_END_H
#define KAV_TEST_THREAD_END_H

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace kavtest {

// The system's number of the calling thread, for WaitForThreadEnd.
inline pid_t ThisThread() { return gettid(); }

// Waits (bounded by ms) until the thread numbered `thread` has ended:
// whether it did.
inline bool WaitForThreadEnd(pid_t thread, int ms)
{
    const std::string path = "/proc/self/task/" + std::to_string(thread);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (access(path.c_str(), F_OK) == 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace kavtest

#endif
