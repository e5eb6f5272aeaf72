// Waits and report checks shared by the tests of the Velt server and of its
// per-connection clients.
#ifndef KAV_TEST_VELT_SERVER_CHECKS_H
#define KAV_TEST_VELT_SERVER_CHECKS_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kav_veltframe.h"
#include "report_capture.h"

namespace kavtest {

// Polls a condition for up to ms; true as soon as it holds.
inline bool WaitFor(const std::function<bool()>& condition, int ms = 5000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// Reports of this code from this function whose message starts with the
// text. Information and warnings carry the function in a trailing
// "[FUNCTION:...]" tag, errors on a labelled line.
inline size_t Reported(const ReportCapture& reports, int code, const std::string& function,
                       const std::string& message)
{
    if (code >= 2)
        return reports.Count(code, function, message);
    size_t n = 0;
    for (const CapturedReport& r : reports.Reports()) {
        const size_t at = r.text.find(message);
        if (r.code == code && at != std::string::npos && at > 0 && r.text[at - 1] == ' ' &&
            r.text.find("[FUNCTION:" + function + "]") != std::string::npos)
            ++n;
    }
    return n;
}

inline std::vector<unsigned char> ImageOf(const kav::kavIVeltFrame& frame)
{
    return std::vector<unsigned char>(frame.GetBuffer(), frame.GetBuffer() + frame.GetBufferSize());
}

}  // namespace kavtest

#endif  // KAV_TEST_VELT_SERVER_CHECKS_H
