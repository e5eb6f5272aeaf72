/*
 * Checks how error records are worded and where a report sends them: standard output, a log file,
 * a callback or a thrown exception. Tests that report run on a fixture that saves the library's
 * process-wide settings, points the log into a temporary folder and routes the callback into a
 * vector guarded by a mutex. They set the mode word, report a record and compare what arrived with
 * the record's own text. Texts begin with a time stamp, so comparisons with literals or with
 * separately built records strip that first line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "kav_error.h"
#include "kav_error_internal.h"

using kav::kavError;
using kav::kavString;

namespace {

// Guards g_seen, because reports made on worker threads run the callback on those threads.
std::mutex g_seenLock;
std::vector<std::string> g_seen;

// Installed as the report callback by the fixture. It stores the text rather than the record, so a
// test can compare it with GetText() of the record it reported.
void remember(const kavError& error)
{
    std::lock_guard<std::mutex> lock(g_seenLock);
    g_seen.push_back(error.GetText());
}

size_t seenCount()
{
    std::lock_guard<std::mutex> lock(g_seenLock);
    return g_seen.size();
}

// A file that cannot be opened yields an empty string. The mode test relies on this: it removes
// the log first and expects "" when the log bit is off.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Binary mode and truncation make the file exactly as long as the content, which the tests around
// the size cap depend on.
void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Everything after the bracketed time-stamp line.
std::string afterStamp(const std::string& text)
{
    // Skips the bracket and the newline, two characters. Without a stamp the whole text comes
    // back, so a comparison fails and shows what was there.
    size_t end = text.find("]\n");
    return end == std::string::npos ? text : text.substr(end + 2);
}

// The day field allows a leading space, so a one-digit day padded to two characters matches as
// well as a two-digit one.
const std::regex kStampLine("\\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\\]");

// Sends standard output to a file for a while (fd level, so printf output is
// caught too).
class StdoutCapture {
public:
    explicit StdoutCapture(const std::string& path) : m_path(path)
    {
        // Text already buffered by stdio must go to the old target first, or it would end up in
        // the capture file.
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        // O_TRUNC empties the file, so a test can capture to the same path repeatedly and see just
        // the latest output.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~StdoutCapture() { Stop(); }
    std::string Stop()
    {
        // m_saved doubles as the "still capturing" flag. Once it is -1 a second call, such as the
        // one from the destructor, leaves the descriptors alone and just reads the file again.
        if (m_saved >= 0) {
            // Flushing has to come before dup2, otherwise buffered output would reach the restored
            // target instead of the file.
            std::fflush(stdout);
            dup2(m_saved, STDOUT_FILENO);
            close(m_saved);
            m_saved = -1;
        }
        return readFile(m_path);
    }

private:
    std::string m_path;
    int m_saved = -1;
};

// Keeps the process-wide report settings of the test to itself and gives it a
// private folder for the log file.
class KavErrorReporting : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings are saved before the first assertion that can leave SetUp, because TearDown
        // still runs after such a failure and writes these members back.
        m_mode = kav::kavErrorMode;
        m_callback = kav::kavErrorCallback;
        m_cap = kav::kavLogFileMaxSize;
        m_name = kav::kavLogFileName();
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // holds the final folder name afterwards.
        char pattern[] = "/tmp/kav_error_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_log = m_dir + "/kav_system.log";
        kav::kavLogFileName() = m_log;
        kav::kavErrorCallback = &remember;
        std::lock_guard<std::mutex> lock(g_seenLock);
        g_seen.clear();
    }
    void TearDown() override
    {
        kav::kavErrorMode = m_mode;
        kav::kavErrorCallback = m_callback;
        kav::kavLogFileMaxSize = m_cap;
        kav::kavLogFileName() = m_name;
        // rmdir removes only empty folders, so the two files that tests may create here are
        // deleted first. A file that was not created does no harm.
        for (const char* name : {"/kav_system.log", "/stdout.txt"})
            std::remove((m_dir + name).c_str());
        rmdir(m_dir.c_str());
    }
    std::string StdoutPath() const { return m_dir + "/stdout.txt"; }

    std::string m_dir;
    std::string m_log;

private:
    int m_mode = 1;
    kav::kavErrorCallbackFunction m_callback = nullptr;
    uint32_t m_cap = 512000;
    kavString m_name;
};

} // namespace

TEST(KavErrorTexts, DescriptionsKeepTheirExactWording)
{
    // Codes 1, 11 and -3 share this fallback text. Code 1 has no description of its own because a
    // warning record is laid out without one.
    const char* notFound = "kavError description not found. Update kavErrorToString function.!";
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {0, "The operation completed succefully."},
        {1, notFound},
        {2, "The operation failed."},
        {3, "Standard Library kavError."},
        {4, "Unknown error."},
        {5, "Invalid Pointer."},
        {6, "Out of memory."},
        {7, "Invalid Argument."},
        {8, "Out of Range."},
        {9, "Division By Zero."},
        {10, "Network communication error."},
        {11, notFound},
        {-3, notFound},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kav::kavErrorToString(c.code), c.text) << "code " << c.code;
}

TEST(KavErrorRecord, ErrorRecordHasSevenLabelledLines)
{
    // The message contains a line break to show that it is copied as it is, without indentation or
    // escaping. The seven labelled lines therefore take up eight here.
    kavError error = kav::kavErrorCreate(7, "bad value\nsecond line", "kav_sdk\\source\\kav_x",
                                         "kav::kavX::Run", 42);
    EXPECT_EQ(error.GetCode(), 7);
    const std::string text = error.GetText();
    EXPECT_TRUE(std::regex_match(text.substr(0, text.find('\n')), kStampLine)) << text;
    EXPECT_EQ(afterStamp(text), "kavError Number : 7\n"
                                "Invalid Argument.\n"
                                "File ----------- : kav_sdk\\source\\kav_x\n"
                                "Function ------- : kav::kavX::Run\n"
                                "Line Number ---- : 42\n"
                                "Custom Message - : bad value\nsecond line\n");

    // Null file and function pointers become empty fields, and a code outside the table still gets
    // the full error layout with the fallback description.
    kavError unknown = kav::kavErrorCreate(-3, "m", nullptr, nullptr, -1);
    EXPECT_EQ(afterStamp(unknown.GetText()),
              "kavError Number : -3\n"
              "kavError description not found. Update kavErrorToString function.!\n"
              "File ----------- : \n"
              "Function ------- : \n"
              "Line Number ---- : -1\n"
              "Custom Message - : m\n");
}

TEST(KavErrorRecord, InformationAndWarningAreTwoLinesWithTrailer)
{
    // The code picks the layout: 0 gives "Info", 1 gives "Warning", and the other codes tested
    // give the long error form. Here file, function and line follow the message on the same line.
    kavError info = kav::kavErrorCreate(0, "started", "kav_sdk\\source\\kav_y", "kav::kavY::Start", 7);
    EXPECT_EQ(afterStamp(info.GetText()),
              "Info : started[FILE:kav_sdk\\source\\kav_y][FUNCTION:kav::kavY::Start][LINE:7]\n");
    kavError warning = kav::kavErrorCreate(1, "slow", nullptr, "f", 8);
    EXPECT_EQ(afterStamp(warning.GetText()), "Warning : slow[FILE:][FUNCTION:f][LINE:8]\n");

    // The five-argument constructor is the same record as kavErrorCreate.
    kavError direct(1, std::string("slow"), nullptr, "f", 8);
    EXPECT_EQ(direct.GetCode(), 1);
    EXPECT_EQ(afterStamp(direct.GetText()), afterStamp(warning.GetText()));
    // The two-argument constructor takes a ready body.
    EXPECT_EQ(afterStamp(kavError(0, "body").GetText()), "Info : body\n");
    // The given body takes the place of the file, function, line and message fields, while the
    // number and description are still put in front according to the code.
    EXPECT_EQ(afterStamp(kavError(2, "body").GetText()),
              "kavError Number : 2\nThe operation failed.\nbody\n");

    kavError copy = info;
    EXPECT_EQ(copy.GetText(), info.GetText());
}

TEST(KavErrorRecord, OverlongTrailerIsCutToItsCapacity)
{
    // "[FILE:file][FUNCTION:" takes 21 characters, so 234 of the 300 letters fit into the 255. The
    // closing bracket and the line field are lost, but the final newline is still added.
    const std::string function(300, 'f');
    kavError info = kav::kavErrorCreate(0, "m", "file", function.c_str(), 1);
    // "m" followed by the trailer cut to 255 characters.
    const std::string expected = "Info : m" + ("[FILE:file][FUNCTION:" + function).substr(0, 255) + "\n";
    EXPECT_EQ(afterStamp(info.GetText()), expected);
}

TEST(KavErrorRecord, RecordsBuiltLaterDifferOnlyInTheirStamp)
{
    kavError first = kav::kavErrorCreate(2, "same", "f", "g", 3);
    // Starting from a copy makes both texts equal, so the loop runs until a newly built record
    // carries a different stamp.
    kavError second = first;
    // The stamp counts whole seconds, so it should change within about one second. The five-second
    // limit keeps a stamp that never moves from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (second.GetText() == first.GetText() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        second = kav::kavErrorCreate(2, "same", "f", "g", 3);
    }
    ASSERT_NE(second.GetText(), first.GetText()) << "time stamp never changed";
    EXPECT_EQ(afterStamp(second.GetText()), afterStamp(first.GetText()));
}

// These are the values a process begins with. They can also be checked after other tests, because
// the reporting fixture restores all four settings.
TEST(KavErrorState, StartsWithConsoleModeAndDefaultLog)
{
    EXPECT_EQ(kav::kavErrorMode, 1);
    EXPECT_EQ(kav::kavLogFileMaxSize, 512000u);
    EXPECT_EQ(kav::kavErrorCallback, nullptr);
    EXPECT_EQ(kav::kavLogFileName(), "kav_system.log");
}

TEST_F(KavErrorReporting, ModeBitsRunInOrderAndThrowEndsTheReport)
{
    // Runs through the 16 combinations of the four bits: 1 console, 2 log file, 4 throw, 8
    // callback.
    for (int mode = 0; mode < 16; ++mode) {
        std::remove(m_log.c_str());
        {
            std::lock_guard<std::mutex> lock(g_seenLock);
            g_seen.clear();
        }
        // Using the mode as the line number gives each round its own text, so output left over
        // from another round could not pass for this one.
        kavError error = kav::kavErrorCreate(9, "mode test", "f", "g", mode);
        StdoutCapture capture(StdoutPath());
        kav::kavErrorMode = mode;
        bool thrown = false;
        // A start value that differs from the expected code 9, so a result that was never assigned
        // is noticed.
        int result = -100;
        try {
            result = kav::kavErrorReport(error);
        } catch (const kavError& caught) {
            thrown = true;
            EXPECT_EQ(caught.GetText(), error.GetText()) << "mode " << mode;
        }
        kav::kavErrorMode = 0;
        const std::string console = capture.Stop();

        const bool wantsThrow = (mode & 4) != 0;
        EXPECT_EQ(thrown, wantsThrow) << "mode " << mode;
        if (!wantsThrow) {
            EXPECT_EQ(result, 9) << "mode " << mode;
        }
        EXPECT_EQ(console, (mode & 1) ? error.GetText() : std::string()) << "mode " << mode;
        EXPECT_EQ(readFile(m_log), (mode & 2) ? error.GetText() : std::string()) << "mode " << mode;
        // The throw comes after console and log but before the callback. Mode 8 therefore records
        // one text, while mode 12 (8 + 4) records none; mode 6 (4 + 2) still writes the log.
        EXPECT_EQ(seenCount(), ((mode & 8) && !wantsThrow) ? 1u : 0u) << "mode " << mode;
    }
}

TEST_F(KavErrorReporting, ReportAndReturnGivesTheReportedRecord)
{
    kav::kavErrorMode = kav::kavErrorModeCallback;
    kavError error = kav::kavErrorCreate(10, "net", "f", "g", 1);
    // The returned record must carry the same stamp as the one passed in, so full texts are
    // compared. A record built anew could differ in its first line.
    kavError back = kav::kavErrorReportAndReturn(error);
    EXPECT_EQ(back.GetCode(), 10);
    EXPECT_EQ(back.GetText(), error.GetText());
    EXPECT_EQ(seenCount(), 1u);
}

TEST_F(KavErrorReporting, LogFileIsCutOnlyWhenPastTheCap)
{
    struct Case {
        uint32_t cap;
        size_t oldSize;
        bool cut;
    } cases[] = {
        {1000, 1000, false},
        {1000, 1001, true},
        {1001, 1500, true},
        {512000, 512000, false},
        {512000, 512001, true},
    };
    kav::kavErrorMode = kav::kavErrorModeLogFile;
    for (const Case& c : cases) {
        // The cut applies only when the old file is larger than the cap: 1000 bytes with cap 1000
        // stay, 1001 bytes are cut.
        kav::kavLogFileMaxSize = c.cap;
        // Numbered lines make the content differ from place to place, so a tail taken from the
        // wrong offset would not match.
        std::string old;
        for (size_t i = 0; old.size() < c.oldSize; ++i)
            old += "line " + std::to_string(i) + "\n";
        // The loop stops at or just past the wanted size; trimming makes it exact, since a single
        // byte decides between cutting and keeping.
        old.resize(c.oldSize);
        writeFile(m_log, old);

        kavError error = kav::kavErrorCreate(2, "appended", "f", "g", 1);
        kav::kavErrorReport(error);
        // kavLogFileSize holds the size found before the cut and before the new record is
        // appended.
        EXPECT_EQ(kav::kavLogFileSize, c.oldSize) << "measured size, cap " << c.cap;
        // A cut keeps the last cap / 2 bytes, rounded down. With cap 1001 and 1500 old bytes that
        // is 500 bytes, from offset 1000 on.
        const std::string kept = c.cut ? old.substr(old.size() - c.cap / 2) : old;
        EXPECT_EQ(readFile(m_log), kept + error.GetText())
            << "cap " << c.cap << ", old size " << c.oldSize;
    }
}

TEST_F(KavErrorReporting, NulInKeptTailEndsTheKeptText)
{
    kav::kavErrorMode = kav::kavErrorModeLogFile;
    kav::kavLogFileMaxSize = 100;
    std::string old(101, 'a');
    // With 101 bytes and cap 100 the kept tail is 50 bytes long and starts at offset 51. The zero
    // byte sits at offset 61, ten bytes into the tail, so just those ten letters survive ahead of
    // the new record.
    old[101 - 50 + 10] = '\0';
    writeFile(m_log, old);
    kavError error = kav::kavErrorCreate(0, "after", "f", "g", 1);
    kav::kavErrorReport(error);
    EXPECT_EQ(readFile(m_log), std::string(10, 'a') + error.GetText());
}

TEST_F(KavErrorReporting, UnopenableLogFileIsSkippedSilently)
{
    // Opening a file does not create missing folders, so the log cannot be opened here. The report
    // must still return its code and go on to the callback, without reporting the log failure as a
    // second record.
    kav::kavLogFileName() = m_dir + "/missing/folder/kav_system.log";
    kav::kavErrorMode = kav::kavErrorModeLogFile | kav::kavErrorModeCallback;
    EXPECT_EQ(kav::kavErrorReport(kav::kavErrorCreate(2, "x", "f", "g", 1)), 2);
    EXPECT_EQ(seenCount(), 1u) << "only the report itself reaches the callback";
}

TEST_F(KavErrorReporting, ConcurrentReportsKeepLinesWholeAndFileNearTheCap)
{
    const uint32_t cap = 20000;
    const int threads = 8, reports = 200;
    kav::kavLogFileMaxSize = cap;
    kav::kavErrorMode = kav::kavErrorModeConsole | kav::kavErrorModeLogFile;
    // "T7-199" is as long as a message gets in this test, and the other fields are constant, so no
    // record written by the workers is longer than this.
    const size_t longestRecord =
        kav::kavErrorCreate(0, "T7-199", "kav_sdk\\source\\stress", "stress", 1).GetText().size();

    std::atomic<size_t> largest{0};
    StdoutCapture capture(StdoutPath());
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < reports; ++i) {
                std::string message = "T" + std::to_string(t) + "-" + std::to_string(i);
                kav::kavErrorReport(kav::kavErrorCreate(0, message, "kav_sdk\\source\\stress", "stress", 1));
                // The size is sampled while other threads keep appending, so growth between two
                // cuts is seen and not just the final size.
                struct stat info;
                if (stat(m_log.c_str(), &info) == 0) {
                    size_t size = static_cast<size_t>(info.st_size);
                    size_t seen = largest.load();
                    // Raises the maximum without a lock. A failed exchange reloads seen, and the
                    // loop ends as soon as another thread has stored a value at least as large.
                    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
                    }
                }
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    kav::kavErrorMode = 0;
    const std::string console = capture.Stop();

    // The size is checked before a record is appended, so a file of exactly 20000 bytes may still
    // grow by one record before the next report cuts it.
    EXPECT_LE(largest.load(), cap + longestRecord);
    const std::regex stamp(
        "\\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\\]");
    const std::regex info("Info : T[0-7]-[0-9]{1,3}\\[FILE:kav_sdk\\\\source\\\\stress\\]"
                          "\\[FUNCTION:stress\\]\\[LINE:1\\]");
    // The cut counts bytes and not lines, so the oldest line left in the log may have lost its
    // beginning. Later lines must be whole.
    auto checkLines = [&](const std::string& text, bool firstMayBePartial, const char* what) {
        EXPECT_FALSE(text.empty()) << what;
        EXPECT_EQ(text.back(), '\n') << what;
        // A zero byte would point to a gap in the file, such as one left by a write at an offset
        // beyond the shortened end.
        EXPECT_EQ(text.find('\0'), std::string::npos) << what;
        std::istringstream lines(text);
        std::string line;
        bool first = true;
        while (std::getline(lines, line)) {
            if (!(first && firstMayBePartial)) {
                EXPECT_TRUE(std::regex_match(line, stamp) || std::regex_match(line, info))
                    << what << " has a broken line: '" << line << "'";
            }
            first = false;
        }
    };
    checkLines(readFile(m_log), true, "log file");
    size_t consoleLines = 0;
    std::istringstream lines(console);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, stamp) || std::regex_match(line, info))
            << "console has a broken line: '" << line << "'";
        ++consoleLines;
    }
    // Console output is never cut, so nothing may be missing: 8 threads times 200 reports times 2
    // lines gives 3200.
    EXPECT_EQ(consoleLines, static_cast<size_t>(2 * threads * reports));
}

TEST_F(KavErrorReporting, NoThrowScopeKeepsOtherBitsAndNests)
{
    kav::kavErrorMode = kav::kavErrorModeThrow | kav::kavErrorModeCallback;
    kavError error = kav::kavErrorCreate(2, "x", "f", "g", 1);
    {
        kav::kavErrorNoThrowScope outer;
        {
            kav::kavErrorNoThrowScope inner;
            EXPECT_EQ(kav::kavErrorReport(error), 2);
        }
        // The end of the inner scope must not lift the outer one, so a report made here still
        // returns instead of throwing.
        EXPECT_TRUE(kav::kavErrorNoThrowScope::IsActive());
        EXPECT_EQ(kav::kavErrorReport(error), 2);
    }
    EXPECT_EQ(seenCount(), 2u) << "the callback runs where the throw is left out";
    EXPECT_FALSE(kav::kavErrorNoThrowScope::IsActive());
    // With both scopes gone the throw bit works again, which shows that the scopes did not change
    // the mode word for good.
    EXPECT_THROW(kav::kavErrorReport(error), kavError);
}

namespace {

// Reports from its destructor, either under a no-throw scope or without one. Destructors are
// noexcept by default, so an exception leaving this one would call std::terminate and end the test
// program.
struct ReportsWhenDestroyed {
    bool scoped;
    ~ReportsWhenDestroyed()
    {
        if (scoped) {
            kav::kavErrorNoThrowScope noThrow;
            kav::kavErrorReport(kav::kavErrorCreate(2, "from destructor", "f", "g", 1));
        } else {
            kav::kavErrorReport(kav::kavErrorCreate(2, "while unwinding", "f", "g", 1));
        }
    }
};

} // namespace

TEST_F(KavErrorReporting, ThrowingModeDoesNotEscapeDestructorsOrUnwinding)
{
    kav::kavErrorMode = kav::kavErrorModeThrow | kav::kavErrorModeCallback;
    { ReportsWhenDestroyed object{true}; }
    // The object was destroyed in normal flow, with no exception in flight, so it was the scope
    // that suppressed the throw and let the report go on to the callback.
    EXPECT_EQ(seenCount(), 1u);

    bool caughtOriginal = false;
    try {
        // Destroyed while the runtime_error passes through. No scope is active, so the report
        // itself has to notice the unwinding and leave out its throw.
        ReportsWhenDestroyed object{false};
        throw std::runtime_error("original");
    } catch (const std::runtime_error&) {
        caughtOriginal = true;
    }
    EXPECT_TRUE(caughtOriginal) << "a report during unwinding replaced the exception";
    EXPECT_EQ(seenCount(), 2u);
}

TEST_F(KavErrorReporting, ScopesBelongToOneThread)
{
    kav::kavErrorMode = kav::kavErrorModeThrow | kav::kavErrorModeCallback;
    // Stays active until the test ends, so the first thread below shows that a scope held here
    // does not cover reports made elsewhere.
    kav::kavErrorNoThrowScope mainThreadScope;
    bool otherThrew = false;
    std::thread other([&] {
        // The exception must be caught inside the thread function; one that escaped it would call
        // std::terminate.
        try {
            kav::kavErrorReport(kav::kavErrorCreate(2, "other", "f", "g", 1));
        } catch (const kavError&) {
            otherThrew = true;
        }
    });
    other.join();
    EXPECT_TRUE(otherThrew);

    std::thread worker([] {
        kav::kavErrorNoThrowScope workerScope;
        kav::kavErrorReport(kav::kavErrorCreate(2, "worker", "f", "g", 1));
    });
    worker.join();
    // The first thread's report threw before reaching the callback, so the single entry comes from
    // the worker, whose own scope suppressed the throw.
    EXPECT_EQ(seenCount(), 1u) << "the worker's report reached the callback without ending it";
}

TEST_F(KavErrorReporting, SilenceScopeQuietsOnlyItsThreadAndLeavesTheModeWord)
{
    kav::kavErrorMode = kav::kavErrorModeCallback | kav::kavErrorModeThrow | kav::kavErrorModeLogFile;
    {
        kav::kavErrorSilenceScope quiet;
        EXPECT_TRUE(kav::kavErrorSilenceScope::IsActive());
        // Silence covers the callback, the log and the throw, yet the caller still gets the
        // record's code back.
        EXPECT_EQ(kav::kavErrorReport(kav::kavErrorCreate(2, "quiet", "f", "g", 1)), 2);
        std::thread other([] {
            // The silence on the main thread does not reach this one, so the throw bit is still in
            // force and needs a scope of its own to keep the exception inside the thread.
            kav::kavErrorNoThrowScope noThrow;
            kav::kavErrorReport(kav::kavErrorCreate(7, "loud", "f", "g", 1));
        });
        other.join();
    }
    EXPECT_FALSE(kav::kavErrorSilenceScope::IsActive());
    EXPECT_EQ(kav::kavErrorMode,
              kav::kavErrorModeCallback | kav::kavErrorModeThrow | kav::kavErrorModeLogFile);
    ASSERT_EQ(seenCount(), 1u);
    EXPECT_NE(g_seen[0].find("loud"), std::string::npos);
    // The log holds exactly the one text the callback saw, so the quiet report left nothing in the
    // file either. The other thread has been joined, so g_seen is read without the lock.
    EXPECT_EQ(readFile(m_log), g_seen[0]);
}

TEST_F(KavErrorReporting, SystemErrorTextsAndSuffixes)
{
    kav::kavErrorMode = kav::kavErrorModeCallback;
    struct Case {
        int code;
        const char* windows;
        const char* runtime;
    } cases[] = {
        {0, "0 No error", "0 No error"},
        {ENOENT, "2 No such file or directory", "2 No such file or directory"},
        {ECONNREFUSED, "111 Connection refused", "111 Connection refused"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kav::kavErrorWindowsToString(c.code), c.windows);
        EXPECT_EQ(kav::kavErrorErrnoToString(c.code), c.runtime);
        EXPECT_EQ(kav::kavErrorWindowsSuffix(c.code), std::string("\nWindows Error ") + c.windows);
        EXPECT_EQ(kav::kavErrorErrnoSuffix(c.code), std::string("\nStd Error ") + c.runtime);
        // errno is set again before each call that reads it, because the calls and checks in
        // between may change it.
        errno = c.code;
        EXPECT_EQ(kav::kavErrorWindowsToString(-1), c.windows) << "-1 reads errno";
        errno = c.code;
        EXPECT_EQ(kav::kavErrorErrnoToString(-1), c.runtime) << "-1 reads errno";
        errno = c.code;
        EXPECT_EQ(kav::kavErrorWindowsSuffix(), std::string("\nWindows Error ") + c.windows);
        errno = c.code;
        EXPECT_EQ(kav::kavErrorErrnoSuffix(), std::string("\nStd Error ") + c.runtime);
    }
    // Looking up known codes must not produce reports of its own.
    EXPECT_EQ(seenCount(), 0u);

    EXPECT_EQ(kav::kavErrorErrnoToString(99999), "99999 Unknown error 99999");
    // An unknown code is handled differently by the two lookups: the errno one builds a text
    // around the number, while this one returns a fixed text and also reports an error, the single
    // entry checked below.
    EXPECT_EQ(kav::kavErrorWindowsToString(99999), "System message not available.");
    ASSERT_EQ(seenCount(), 1u);
    // Ends before the line number, so the check does not depend on where in the library source the
    // report is made.
    const std::string head = "kavError Number : 2\nThe operation failed.\n"
                             "File ----------- : kav_sdk\\source\\kav_error\n"
                             "Function ------- : kav::kavErrorWindowsToString\n"
                             "Line Number ---- : ";
    EXPECT_EQ(afterStamp(g_seen[0]).substr(0, head.size()), head);
    EXPECT_NE(g_seen[0].find("Custom Message - : System message not available.\n"), std::string::npos);
}

TEST(KavErrorConsole, AttributesMapToAnsiSequences)
{
    // In an attribute 4 is red and 1 is blue, the reverse of the ANSI order, so 4 becomes 31 and 3
    // becomes 36. In 0x1C the low digit C gives bright red (91) and the high digit 1 a blue
    // background (44). Bits above the low byte are ignored, so 0x10007 equals 7.
    struct Case {
        int attribute;
        const char* sequence;
    } cases[] = {
        {7, "\033[0;37m"},
        {2, "\033[0;32m"},
        {3, "\033[0;36m"},
        {4, "\033[0;31m"},
        {5, "\033[0;35m"},
        {6, "\033[0;33m"},
        {0x1C, "\033[0;91;44m"},
        {0x10007, "\033[0;37m"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kav::kavConsoleColorSequence(c.attribute), c.sequence) << c.attribute;
}

TEST_F(KavErrorReporting, ColoursAreWrittenOnlyToATerminal)
{
    {
        // Standard output is a regular file here, so the colour calls must return false and write
        // nothing.
        StdoutCapture capture(StdoutPath());
        EXPECT_FALSE(kav::kavConsoleColorRed());
        EXPECT_FALSE(kav::kavConsoleColorReset());
        EXPECT_FALSE(kav::kavConsoleColorSet(2));
        EXPECT_EQ(capture.Stop(), "");
    }

    // A pseudo-terminal makes standard output a real terminal for the library, while the test
    // reads the written bytes from the master side. O_NOCTTY keeps it from becoming the
    // controlling terminal of the process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    struct termios raw;
    tcgetattr(terminal, &raw);
    // Raw mode turns off output processing; otherwise each "\n" would arrive as "\r\n" and the
    // comparison would fail.
    cfmakeraw(&raw);
    tcsetattr(terminal, TCSANOW, &raw);

    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(terminal, STDOUT_FILENO);
    const bool yellow = kav::kavConsoleColorYellow();
    kav::kavErrorMode = kav::kavErrorModeConsole;
    kavError error = kav::kavErrorCreate(2, "red", "f", "g", 1);
    kav::kavErrorReport(error);
    // Console and throw: the coloured text and the reset are out before the
    // record leaves the report.
    kav::kavErrorMode = kav::kavErrorModeConsole | kav::kavErrorModeThrow;
    kavError warning = kav::kavErrorCreate(1, "yellow", "f", "g", 2);
    bool thrown = false;
    try {
        kav::kavErrorReport(warning);
    } catch (const kavError&) {
        thrown = true;
    }
    kav::kavErrorMode = 0;
    // Buffered text has to reach the terminal before descriptor 1 is switched back.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(terminal);

    EXPECT_TRUE(yellow);
    EXPECT_TRUE(thrown);
    // The first sequence comes from the direct yellow call. After it the error record is wrapped
    // in red and the warning in yellow, each followed by a reset.
    const std::string expected = "\033[0;33m\033[0;31m" + std::string(error.GetText()) + "\033[0m" +
                                 "\033[0;33m" + std::string(warning.GetText()) + "\033[0m";
    std::string got;
    // The bytes may arrive in several pieces. Two seconds without data or a failed read ends the
    // loop, and the comparison then shows what had arrived.
    while (got.size() < expected.size()) {
        struct pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 2000) <= 0)
            break;
        char buffer[512];
        ssize_t n = read(master, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    EXPECT_EQ(got, expected);
}
