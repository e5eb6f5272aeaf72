// Tables of operations that must each fail with exactly one report: its
// code, the function it names and the start of its message; optionally also
// the line it names.
#ifndef KAV_TEST_REFUSAL_CASES_H
#define KAV_TEST_REFUSAL_CASES_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kav_source_dir.h"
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

namespace detail {

// The labelled line of a report ("Function ------- : name"), without the label.
inline std::string ReportField(const std::string& text, const std::string& label)
{
    const size_t at = text.find(label);
    if (at == std::string::npos) return std::string();
    const size_t start = at + label.size();
    const size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The qualified name of the function whose definition holds line `line` of
// the source file: the last definition head (a line at column 0 with a name
// before its first parenthesis) at or above it. Empty when there is none.
inline std::string FunctionAtLine(const std::string& path, int line)
{
    std::ifstream source(path);
    std::string text, found;
    for (int n = 1; n <= line && std::getline(source, text); ++n) {
        if (text.empty() || text[0] == ' ' || text[0] == '#' || text[0] == '/' || text[0] == '{' || text[0] == '}')
            continue;
        const size_t paren = text.find('(');
        if (paren == std::string::npos || text.compare(0, 10, "namespace ") == 0) continue;
        const size_t blank = text.find_last_of(" *&", paren);
        const size_t start = blank == std::string::npos ? 0 : blank + 1;
        found = text.substr(start, paren - start);
    }
    return found;
}

} // namespace detail

// As ExpectEachRefusedWithOneReport, and each report names the line of its
// own operation: a line inside the definition of the function it names, in
// the source file it names, and no line named for two operations of the
// table. KAV_SOURCE_DIR is the root of the kit's sources.
inline void ExpectEachRefusedAtItsOwnLine(const ReportCapture& reports, const std::vector<RefusalCase>& cases)
{
    std::map<std::pair<std::string, int>, std::string> seen;
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.function);
        ReportCapture::Clear();
        EXPECT_TRUE(c.failed());
        const std::vector<CapturedReport> got = reports.Reports();
        ASSERT_EQ(got.size(), 1u) << reports.All();
        EXPECT_EQ(reports.Count(c.code, c.function, c.text), 1u) << reports.All();
        std::string file = detail::ReportField(got[0].text, "File ----------- : ");
        for (char& ch : file)
            if (ch == '\\') ch = '/';
        const int line = std::atoi(detail::ReportField(got[0].text, "Line Number ---- : ").c_str());
        const std::string path = std::string(KAV_SOURCE_DIR) + "/" + file + ".cpp";
        EXPECT_EQ("kav::" + detail::FunctionAtLine(path, line), c.function)
            << "the report names line " << line << " of " << path;
        const std::string& first = seen.emplace(std::make_pair(file, line), c.function).first->second;
        EXPECT_EQ(first, c.function) << "line " << line << " of " << file << " is named for both";
    }
}

} // namespace kavtest

#endif
