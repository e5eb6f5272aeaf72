// Tables of operations that must each fail with exactly one report: its
// code, the function it names and the start of its message.
#ifndef KAV_TEST_REFUSAL_CASES_H
#define KAV_TEST_REFUSAL_CASES_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "report_capture.h"

namespace kavtest {

struct RefusalCase {
    int code;
    const char* function;
    std::string text;
    // Runs the operation; true when it answered with its failure value.
    std::function<bool()> failed;
};

inline void ExpectEachRefusedWithOneReport(const ReportCapture& reports, const std::vector<RefusalCase>& cases)
{
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.function);
        ReportCapture::Clear();
        EXPECT_TRUE(c.failed());
        EXPECT_EQ(reports.Count(), 1u) << reports.All();
        EXPECT_EQ(reports.Count(c.code, c.function, c.text), 1u) << reports.All();
    }
}

} // namespace kavtest

#endif
