/*
 * Runs the kit's file class against real files, directories, a FIFO and /dev/full, and checks both
 * the answer of a call and the error report it leaves behind. Each test works in a folder of its
 * own, which the fixture makes before and removes after it, and reads the reports from the
 * fixture's capture. Loops clear the capture at the start of a round, so that the counts belong to
 * one case. Result codes run through all tests: 0 is success, 2 a failed operation and 7 a missing
 * pointer, while calls that answer a count or a position can use a negative value for failure.
 */
#include "kav_osfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kav_error.h"
#include "report_capture.h"
#include "watchdog.h"

namespace {

namespace fs = std::filesystem;

// Holds the test's folder and the report capture. Tests build their paths from m_dir, so whatever
// they create there disappears in TearDown.
class OsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/kav_osfile_XXXXXX";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_dir = pattern;
    }
    void TearDown() override
    {
        // The overload with an error code keeps a failed clean-up from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::string PathOf(const std::string& name) const { return m_dir + "/" + name; }

    // Creates the file or empties an existing one, so loops can use one name again and again.
    // Writing by length in binary mode keeps NUL bytes and line ends as given, and the stream
    // closes on return, so the caller finds the bytes in the file.
    std::string MakeFile(const std::string& name, const std::string& content) const
    {
        const std::string path = PathOf(name);
        std::ofstream out(path, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        return path;
    }

    static std::string Contents(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string m_dir;
    kavtest::ReportCapture m_reports;
};

// The flag tells whether a line feed ended the line, not whether text was read. For "a\nb" the
// calls give "a" with true, "b" with false, then "" with false, so a reader that stops at the
// first false must still use the text it got with it.
TEST_F(OsFile, ReadNextLineSplitsOnLineFeedsAndFlagsAnUnterminatedLastLine)
{
    struct Step {
        const char* line;
        bool whole;
    };
    struct Case {
        const char* name;
        std::string content;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a LF b", "a\nb", {{"a", true}, {"b", false}, {"", false}}},
        {"empty file", "", {{"", false}, {"", false}}},
        {"only a line feed", "\n", {{"", true}, {"", false}}},
        {"carriage return stays", "x\r\ny\n", {{"x\r", true}, {"y", true}, {"", false}}},
        {"empty line in between", "ab\n\ncd", {{"ab", true}, {"", true}, {"cd", false}, {"", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kav::kavOsFile file(MakeFile("lines", c.content), "rb");
        ASSERT_TRUE(file.IsOpen());
        // The old text shows that a call replaces the string, also when an empty line or the end
        // of the file leaves nothing to put in it.
        std::string line = "stale";
        for (const Step& step : c.steps) {
            EXPECT_EQ(step.whole, file.ReadNextLine(&line));
            EXPECT_EQ(step.line, line);
        }
    }
    EXPECT_TRUE(m_reports.Reports().empty());
}

// On an object that was never opened IsEof answers true, so a loop that runs until the end of the
// file stops. ReadNextLine answers false, Read and Write -1, and the others code 2.
TEST_F(OsFile, EveryOperationOnAClosedObjectReportsAndAnswersItsFailureValue)
{
    struct Case {
        const char* function;
        // The common int result lets calls that answer bool, a count or a code share one table;
        // the bool ones are mapped to 1 and 0.
        std::function<int(kav::kavOsFile&)> call;
        int expected;
    };
    char buffer[4] = {};
    std::string line;
    const Case cases[] = {
        {"kav::kavOsFile::IsEof", [](kav::kavOsFile& f) { return f.IsEof() ? 1 : 0; }, 1},
        {"kav::kavOsFile::SetToStart", [](kav::kavOsFile& f) { return f.SetToStart(); }, 2},
        {"kav::kavOsFile::SetToEnd", [](kav::kavOsFile& f) { return f.SetToEnd(); }, 2},
        {"kav::kavOsFile::SetTo", [](kav::kavOsFile& f) { return f.SetTo(5); }, 2},
        {"kav::kavOsFile::Advance", [](kav::kavOsFile& f) { return f.Advance(1); }, 2},
        {"kav::kavOsFile::GetPosition", [](kav::kavOsFile& f) { return f.GetPosition(); }, 2},
        {"kav::kavOsFile::Read", [&](kav::kavOsFile& f) { return f.Read(buffer, 4); }, -1},
        {"kav::kavOsFile::Write", [&](kav::kavOsFile& f) { return f.Write(buffer, 4); }, -1},
        {"kav::kavOsFile::WriteText", [](kav::kavOsFile& f) { return f.WriteText("%d", 1); }, 2},
        {"kav::kavOsFile::ReadNextLine", [&](kav::kavOsFile& f) { return f.ReadNextLine(&line) ? 1 : 0; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        m_reports.Clear();
        kav::kavOsFile file;
        EXPECT_EQ(c.expected, c.call(file));
        // The total together with the exact match below proves that the expected report came and
        // that no second one came with it.
        ASSERT_EQ(1u, m_reports.Reports().size());
        EXPECT_EQ(1u, m_reports.Count(2, c.function, "ileFile handle is invalid, == 0\nStd Error "));
    }
}

// Read and Write answer -1 and ReadNextLine false, so for them code 7 appears only in the report;
// the two static functions also return it.
TEST_F(OsFile, MissingPointersAreRefusedAsInvalidArguments)
{
    kav::kavOsFile file(MakeFile("data", "abc"), "rb");
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(-1, file.Read(nullptr, 1));
    // The file is open for reading only, yet the report names the pointer with code 7, so the
    // pointer is checked before a write is tried.
    EXPECT_EQ(-1, file.Write(nullptr, 1));
    EXPECT_FALSE(file.ReadNextLine(nullptr));
    EXPECT_EQ(7, kav::kavOsFile::GetFileSize(PathOf("data"), nullptr));
    EXPECT_EQ(7, kav::kavOsFile::GetFileTextSource(PathOf("data"), nullptr));

    EXPECT_EQ(1u, m_reports.Count(7, "kav::kavOsFile::Read", "o_pBuffer pointer == 0"));
    EXPECT_EQ(1u, m_reports.Count(7, "kav::kavOsFile::Write", "pBuffer pointer == 0"));
    EXPECT_EQ(1u, m_reports.Count(7, "kav::kavOsFile::ReadNextLine", "io_size pointer == 0"));
    EXPECT_EQ(1u, m_reports.Count(7, "kav::kavOsFile::GetFileSize", "io_size pointer == 0"));
    EXPECT_EQ(1u, m_reports.Count(7, "kav::kavOsFile::GetFileTextSource", "io_source pointer == 0"));
    EXPECT_EQ(5u, m_reports.Reports().size());
}

// The file ends up as "0123456789ab12", 14 bytes. Reading 4 bytes from position 3 leads to 7, and
// moving by -5 leads to 2. From position 11 only "b12" is left, so a request for 10 bytes gives 3.
TEST_F(OsFile, PositionsReadsAndWritesMoveThroughTheFile)
{
    kav::kavOsFile file;
    // This mode empties or creates the file and allows reading back what was written through the
    // same object.
    ASSERT_EQ(0, file.Open(PathOf("digits"), "wb+"));
    ASSERT_EQ(10, file.Write("0123456789", 10));
    EXPECT_EQ(10, file.GetPosition());
    EXPECT_EQ(4, file.WriteText("%s%d", "ab", 12));

    char buffer[16] = {};
    // A C stream opened for update needs a positioning call between a write and the read after it;
    // this call stands between them.
    ASSERT_EQ(0, file.SetTo(3));
    ASSERT_EQ(4, file.Read(buffer, 4));
    EXPECT_EQ("3456", std::string(buffer, 4));
    EXPECT_EQ(7, file.GetPosition());
    ASSERT_EQ(0, file.Advance(-5));
    EXPECT_EQ(2, file.GetPosition());
    EXPECT_EQ(0, file.Read(buffer, 0)) << "a read of nothing reads nothing";
    ASSERT_EQ(0, file.SetToEnd());
    EXPECT_EQ(14, file.GetPosition());
    ASSERT_EQ(0, file.SetTo(11));
    EXPECT_FALSE(file.IsEof());
    EXPECT_EQ(3, file.Read(buffer, 10)) << "a read past the end gives what was left";
    EXPECT_EQ("b12", std::string(buffer, 3));
    // The end is noticed by the read that came up short, not by the position alone: before that
    // read, three bytes from the end, the answer was still false.
    EXPECT_TRUE(file.IsEof());
    ASSERT_EQ(0, file.SetToStart());
    EXPECT_EQ(0, file.GetPosition());
    EXPECT_TRUE(m_reports.Reports().empty());

    // Targets before the start of the file are refused with system error 22, invalid argument.
    // Advance starts from position 0 here, so -100 would land at -100.
    EXPECT_EQ(2, file.SetTo(-1));
    EXPECT_EQ(2, file.Advance(-100));
    EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::SetTo", "Setting pointer to -1\nStd Error 22 "));
    EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::Advance", "Advanced pointer about -100\nStd Error 22 "));
}

TEST_F(OsFile, OpenClosesThePreviousFileAndCloseIsRepeatable)
{
    kav::kavOsFile file(PathOf("first"), "wb");
    ASSERT_TRUE(file.IsOpen());
    ASSERT_EQ(3, file.Write("abc", 3));
    // Opening the next file must close (and so flush) the first one.
    ASSERT_EQ(0, file.Open(PathOf("first"), "rb"));
    char buffer[3] = {};
    ASSERT_EQ(3, file.Read(buffer, 3));
    EXPECT_EQ("abc", std::string(buffer, 3));
    EXPECT_NE(nullptr, file.GetHandle());
    EXPECT_EQ(0, file.Close());
    // With nothing left to close the answer is still 0 and no report is made, so a caller need not
    // ask IsOpen first.
    EXPECT_EQ(0, file.Close());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(nullptr, file.GetHandle());
    EXPECT_TRUE(m_reports.Reports().empty());
}

TEST_F(OsFile, MissingFilesAndDirectoriesCannotBeOpened)
{
    struct Case {
        const char* name;
        std::string path;
        const char* mode;
        const char* error;
    };
    // On Linux the C library opens a directory for reading without complaint and only a later read
    // fails. The reading case therefore shows that Open itself turns directories away, with the
    // same error 21 that the system gives for writing and appending.
    const Case cases[] = {
        {"missing file", PathOf("nothing"), "rb", "2 No such file or directory"},
        {"directory for reading", m_dir, "rb", "21 Is a directory"},
        {"directory for writing", m_dir, "wb", "21 Is a directory"},
        {"directory for appending", m_dir, "ab", "21 Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_reports.Clear();
        kav::kavOsFile file;
        EXPECT_EQ(2, file.Open(c.path, c.mode));
        EXPECT_FALSE(file.IsOpen());
        const std::string message =
            "ileFile handle is invalid, == 0 " + c.path + " mode:" + c.mode + "\nStd Error " + c.error;
        EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::Open", message));
        EXPECT_EQ(1u, m_reports.Reports().size());
    }
}

// A FIFO opened for reading waits for a writer, for ever when none comes;
// its open fails at once instead. The file's other users read whole files
// by their size and positions, which a FIFO has not.
TEST_F(OsFile, AFifoIsNotOpenedForReading)
{
    const std::string fifo = PathOf("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    for (const char* mode : {"r", "rb"}) {
        SCOPED_TRACE(mode);
        m_reports.Clear();
        kav::kavOsFile file;
        int result = 0;
        // The open runs under a time limit, so one that waits for a writer ends as a failure
        // instead of blocking the whole run.
        kavtest::RunBounded(std::string("opening a FIFO with mode ") + mode, 20000,
                            [&] { result = file.Open(fifo, mode); });
        EXPECT_EQ(2, result);
        EXPECT_FALSE(file.IsOpen());
        const std::string message = "ileFile handle is invalid, == 0 " + fifo + " mode:" + mode +
                                    "\nStd Error 6 No such device or address";
        EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::Open", message));
    }
    // Starting from -1 makes the final 0 meaningful: the failed call has set the size itself.
    int32_t size = -1;
    kavtest::RunBounded("the size of a FIFO", 20000, [&] { EXPECT_EQ(2, kav::kavOsFile::GetFileSize(fifo, &size)); });
    EXPECT_EQ(0, size);
}

TEST_F(OsFile, WholeFileSizeAndTextOfPresentEmptyMissingAndDirectoryPaths)
{
    // The length is given because the text holds a NUL; without it the string would end after "a".
    // The six bytes are a, NUL, b, CR, LF and 0xff.
    const std::string binary("a\0b\r\n\xff", 6);
    struct Case {
        const char* name;
        std::string path;
        int result;
        int32_t size;
        std::string text;
        size_t reports; // per call: the open's own report plus "Invalid file"
    };
    const Case cases[] = {
        {"bytes with NUL and CR LF", MakeFile("binary", binary), 0, 6, binary, 0},
        {"empty file", MakeFile("empty", ""), 0, 0, "", 0},
        {"missing file", PathOf("missing"), 2, 0, "", 2},
        {"directory", m_dir, 2, 0, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_reports.Clear();
        // Neither 77 nor the stale text below may survive: a failed call sets its output to 0 or
        // to the empty string.
        int32_t size = 77;
        EXPECT_EQ(c.result, kav::kavOsFile::GetFileSize(c.path, &size));
        EXPECT_EQ(c.size, size);
        std::string text = "stale";
        EXPECT_EQ(c.result, kav::kavOsFile::GetFileTextSource(c.path, &text));
        EXPECT_EQ(c.text, text);
        // Two calls were made since the capture was cleared, so a missing file with 2 reports per
        // call gives 4.
        EXPECT_EQ(2 * c.reports, m_reports.Reports().size());
        if (c.reports != 0) {
            EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::GetFileSize", "Invalid file"));
            EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::GetFileTextSource", "Invalid file"));
        }
    }
}

TEST_F(OsFile, CopyAndPasteCopiesEveryByteOrReportsWhyNot)
{
    // Because 7 is odd, i * 7 passes through all 256 byte values before it repeats, for example
    // 259 becomes 3 at i = 37. NUL bytes and line ends thus occur all over the 300 KiB, and a copy
    // that treats the data as text would differ.
    std::string big(300 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    const std::string small = MakeFile("small", "xyz");
    struct Case {
        const char* name;
        std::string source;
        std::string destination;
        int result;
        std::string report; // empty: no report
    };
    const Case cases[] = {
        {"large binary file", MakeFile("big", big), PathOf("big.copy"), 0, ""},
        {"empty file gives an empty copy", MakeFile("empty", ""), PathOf("empty.copy"), 0, ""},
        {"missing source", PathOf("missing"), PathOf("missing.copy"), 2, "Invalid copy file: " + PathOf("missing")},
        {"directory source", m_dir, PathOf("dir.copy"), 2, "Invalid copy file: " + m_dir},
        {"destination folder missing", small, PathOf("no/such/folder"), 2,
         "Invalid paste file: " + PathOf("no/such/folder")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_reports.Clear();
        EXPECT_EQ(c.result, kav::kavOsFile::CopyAndPaste(c.source, c.destination));
        if (c.report.empty()) {
            // Contents gives an empty string for a file it cannot open, so the comparison alone
            // would accept a missing copy of the empty file.
            EXPECT_TRUE(fs::exists(c.destination));
            EXPECT_EQ(Contents(c.source), Contents(c.destination));
            EXPECT_TRUE(m_reports.Reports().empty());
        } else {
            EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::CopyAndPaste", c.report));
            // A source that cannot be read must be found out before the destination is created, or
            // a failed copy would leave an empty file behind.
            EXPECT_FALSE(fs::exists(c.destination));
        }
    }
}

// The answer is the number of characters added: "n=1\n" makes 4. When the file cannot be opened it
// is code 2, reported once by Open and once by AppendToFile.
TEST_F(OsFile, AppendToFileAddsFormattedTextAtTheEnd)
{
    const std::string path = MakeFile("log", "start\n");
    EXPECT_EQ(4, kav::kavOsFile::AppendToFile(path, "n=%d\n", 1));
    EXPECT_EQ(4, kav::kavOsFile::AppendToFile(path, "%s=%d\n", "n", 2));
    EXPECT_EQ("start\nn=1\nn=2\n", Contents(path));
    EXPECT_TRUE(m_reports.Reports().empty());

    EXPECT_EQ(2, kav::kavOsFile::AppendToFile(PathOf("no/folder/log"), "x"));
    EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::AppendToFile", "Invalid file"));
    // Only the start of Open's message is given, since the path, the mode and the system error
    // follow it.
    EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::Open", "ileFile handle is invalid, == 0 "));
}

// /dev/full accepts the open and fails every write with "No space left on
// device"; small writes only fail when the stream's buffer is written out.
TEST_F(OsFile, WritesToAFullDeviceAreReportedAsFailures)
{
    const std::string small = MakeFile("small", "tiny");
    // 1 MiB does not fit in a stream's buffer, so this copy fails while it is writing, whereas the
    // four bytes of the small file fail only when the buffer is written out. Both must end in the
    // same result and the same report.
    const std::string large = MakeFile("large", std::string(1 << 20, 'L'));
    for (const std::string& source : {small, large}) {
        SCOPED_TRACE(source);
        m_reports.Clear();
        EXPECT_EQ(2, kav::kavOsFile::CopyAndPaste(source, "/dev/full")) << "a lost copy was reported as done";
        EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::CopyAndPaste",
                                      "Writing data to file paste: /dev/full\nStd Error 28 "));
    }

    m_reports.Clear();
    EXPECT_LT(kav::kavOsFile::AppendToFile("/dev/full", "%s", "line\n"), 0)
        << "appended text that never reached the file was reported as written";
    EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::AppendToFile", "can no write data to file\nStd Error 28 "));

    m_reports.Clear();
    {
        kav::kavOsFile file("/dev/full", "wb");
        ASSERT_TRUE(file.IsOpen());
        // 128 KiB is more than a stream usually buffers, so the bytes have to reach the device
        // within WriteText and the failure shows in its answer, not first at the close.
        const std::string text(1 << 17, 'T');
        EXPECT_LT(file.WriteText("%s", text.c_str()), 0);
        EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::WriteText", "can no write data to file\nStd Error 28 "));
    }
}

TEST_F(OsFile, FailedCloseForgetsTheStreamAndNeverThrowsFromTheDestructor)
{
    {
        kav::kavOsFile file("/dev/full", "wb");
        ASSERT_EQ(3, file.Write("abc", 3)) << "the bytes only reach the stream's buffer";
        // Closing writes the three buffered bytes out, which fails. The C library releases a
        // stream even when closing it fails, so the handle must be dropped here: a second close of
        // the same stream would be undefined behaviour.
        EXPECT_EQ(2, file.Close());
        EXPECT_FALSE(file.IsOpen()) << "a stream released by a failed close must not be used again";
        EXPECT_EQ(0, file.Close());
        EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::Close", "Can not close file handle"));
        EXPECT_EQ(1u, m_reports.Reports().size());
    }
    EXPECT_EQ(1u, m_reports.Reports().size()) << "the destructor closed a forgotten stream again";

    // Open first closes the held file; when that close fails nothing new is
    // opened.
    m_reports.Clear();
    {
        kav::kavOsFile file("/dev/full", "wb");
        ASSERT_EQ(3, file.Write("abc", 3));
        EXPECT_EQ(2, file.Open(MakeFile("next", "n"), "rb"));
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::Close", "Can not close file handle"));
        EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::Open", "can not close the file handle"));
    }
    // One report comes from Close and one from Open. The destructor adds none, because the failed
    // close left the object empty.
    EXPECT_EQ(2u, m_reports.Reports().size());

    // Under the throw mode, a destructor whose close fails reports twice and
    // still returns normally.
    kavtest::ReportCapture throwing(kav::kavErrorModeThrow | kav::kavErrorModeCallback);
    // The object is created and destroyed inside the checked block, so its destructor runs there
    // too. Destructors are noexcept by default: an exception that got out of this one would end
    // the test program instead of failing the check.
    EXPECT_NO_THROW({
        kav::kavOsFile file("/dev/full", "wb");
        file.Write("abc", 3);
    });
    EXPECT_EQ(1u, throwing.Count(2, "kav::kavOsFile::Close", "Can not close file handle"));
    EXPECT_EQ(1u, throwing.Count(2, "kav::kavOsFile::~kavOsFile", "can not close the file handle"));
}

TEST_F(OsFile, FilesOf2GiBOrMoreAreReportedAsTooLargeNotCut)
{
    struct Case {
        const char* name;
        off_t size;
        bool fits;
    };
    // 0x7FFFFFFF is the last size an int32_t can hold, and 2 GiB is one more. Cut to 32 bits, 2
    // GiB would turn negative, while 5 GiB would become 1073741824, a believable 1 GiB; a test for
    // a negative size alone would miss that one.
    const Case cases[] = {
        {"largest 32-bit size", 0x7FFFFFFF, true},
        {"2 GiB", static_cast<off_t>(1) << 31, false},
        {"5 GiB", static_cast<off_t>(5) << 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_reports.Clear();
        const std::string path = PathOf("sparse");
        // Sparse: takes no disk space.
        ASSERT_EQ(0, truncate(MakeFile("sparse", "").c_str(), c.size));

        int32_t size = 77;
        const int result = kav::kavOsFile::GetFileSize(path, &size);
        if (c.fits) {
            EXPECT_EQ(0, result);
            EXPECT_EQ(0x7FFFFFFF, size);
            EXPECT_TRUE(m_reports.Reports().empty());
            // The largest size that fits is only measured, since reading its text would take 2 GiB
            // of memory.
            continue;
        }
        EXPECT_EQ(2, result);
        EXPECT_EQ(0, size);
        const std::string message = "File of " + std::to_string(c.size) + " bytes is too large: " + path;
        EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::GetFileSize", message));

        std::string text = "stale";
        EXPECT_EQ(2, kav::kavOsFile::GetFileTextSource(path, &text));
        EXPECT_EQ("", text);
        EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::GetFileTextSource", message));

        EXPECT_EQ(2, kav::kavOsFile::CopyAndPaste(path, PathOf("copy")));
        EXPECT_FALSE(fs::exists(PathOf("copy")));
        EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::CopyAndPaste", message));

        kav::kavOsFile file(path, "rb");
        // Moving to the end works for a file of this size; it is only the 32-bit answer of
        // GetPosition that cannot express where that is.
        ASSERT_EQ(0, file.SetToEnd());
        EXPECT_EQ(-1, file.GetPosition()) << "a position past 32 bits must not come back cut";
        EXPECT_EQ(1u, m_reports.Count(2, "kav::kavOsFile::GetPosition",
                                      "Position " + std::to_string(c.size) + " does not fit in 32 bits"));
    }
}

} // namespace
