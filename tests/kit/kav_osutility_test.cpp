/*
 * Tests the static helpers of kavOsUtility on Linux against real files, folders, processes and a
 * second file system. A typical test builds a kavtest::TempFolder, calls a helper and then checks
 * its answer together with the reports that a ReportCapture collected meanwhile. Reports are
 * counted by code, by the name of the reporting function and by message text, so changing one of
 * those strings in the kit breaks tests here. The codes seen are 2 for a failed operation and 7
 * for a null output pointer. Searches go through the local Search helper, which asks for the first
 * match and then for the next ones until there are none.
 */
#include "kav_osutility.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kav_error.h"
#include "report_capture.h"
#include "temp_files.h"

namespace {

using kav::kavOsUtility;

// Both functions cut at the last backslash and drop it: "D:\data\" gives an empty name and the
// folder "D:\data". Without a backslash the whole path is the name and the folder is empty, which
// is also what happens to a path with forward slashes.
TEST(OsUtility, PathsSplitAtTheLastBackslashOnly)
{
    struct Case {
        std::string path, fileName, folder;
    };
    const std::vector<Case> cases = {
        {"D:\\data\\file.txt", "file.txt", "D:\\data"},
        {"file.txt", "file.txt", ""},
        {"D:/data/file.txt", "D:/data/file.txt", ""},
        {"D:\\data\\", "", "D:\\data"},
        {"\\root", "root", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kavOsUtility::GetFileName(c.path), c.fileName) << c.path;
        EXPECT_EQ(kavOsUtility::GetPath(c.path), c.folder) << c.path;
    }
}

// Every name a search delivers, first match included, with "/" after folders.
std::multiset<std::string> Search(kavOsUtility::Folder& folder)
{
    // A multiset ignores the order in which the system lists a folder, but still shows an entry
    // that is delivered twice.
    std::multiset<std::string> names;
    kavOsUtility::FolderFile file;
    // GetFirstFile already delivers a match, so the loop below stores before it advances.
    // Advancing first would lose that match.
    if (!folder.GetFirstFile(&file))
        return names;
    do
        names.insert(file.GetName() + (file.IsFolder() ? "/" : ""));
    while (folder.GetNextFile(&file));
    return names;
}

TEST(OsUtility, FolderSearchMatchesPatternsWithoutCase)
{
    kavtest::TempFolder temp("kav_osutility_");
    ASSERT_FALSE(temp.Path().empty());
    temp.File("a.txt", "1");
    temp.File("B.TXT", "2");
    temp.File("c.log", "3");
    temp.File("notes", "4");
    ASSERT_EQ(mkdir(temp.Path("sub").c_str(), 0700), 0);
    // The link points to a folder and is expected as "link/", so IsFolder has to answer for the
    // target and not for the link itself.
    ASSERT_EQ(symlink(temp.Path("sub").c_str(), temp.Path("link").c_str()), 0);

    struct Case {
        std::string pattern;
        std::multiset<std::string> names;
    };
    // A full listing includes the entries "." and "..". The pattern "*.*" must give this same set,
    // with names that have no dot such as "notes", and a backslash before the pattern works like a
    // slash.
    const std::multiset<std::string> all = {"./", "../", "a.txt", "B.TXT", "c.log", "notes", "sub/", "link/"};
    const std::vector<Case> cases = {
        {"/*", all},
        {"/*.*", all},
        {"\\*", all},
        {"/*.txt", {"a.txt", "B.TXT"}},
        {"/*.TxT", {"a.txt", "B.TXT"}},
        {"/?.LOG", {"c.log"}},
        {"/n*s", {"notes"}},
        {"/SUB", {"sub/"}},
        {"/*b*", {"B.TXT", "sub/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        kavOsUtility::Folder folder;
        ASSERT_EQ(kavOsUtility::GetFolder(temp.Path() + c.pattern, &folder), 0);
        EXPECT_TRUE(folder.IsOpen());
        EXPECT_EQ(Search(folder), c.names);
        // Search has used up the matches, so one more call must keep answering false instead of
        // starting over or repeating the last entry.
        kavOsUtility::FolderFile file;
        EXPECT_FALSE(folder.GetNextFile(&file)) << "the search went on after its end";
        EXPECT_EQ(folder.close(), 0);
        EXPECT_EQ(folder.close(), 0) << "closing twice";
        EXPECT_FALSE(folder.IsOpen());
    }
}

TEST(OsUtility, FolderSearchFailuresAreReported)
{
    kavtest::TempFolder temp("kav_osutility_");
    // With a file present, the "*.zip" case fails because nothing matches and not because the
    // folder is missing or empty.
    temp.File("only.txt", "1");
    struct Case {
        const char* what;
        std::string pattern;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no match", temp.Path() + "/*.zip", "Can not open directory " + temp.Path() + "/*.zip\nWindows Error "},
        {"missing folder", temp.Path() + "/none/*", "Can not open directory " + temp.Path() + "/none/*\nWindows Error "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kavtest::ReportCapture reports;
        {
            // The folder lives in a block of its own so that its destructor has run before the
            // reports are counted. Otherwise the check that no failed close was reported would
            // miss the destructor.
            kavOsUtility::Folder folder;
            EXPECT_EQ(kavOsUtility::GetFolder(c.pattern, &folder), 2);
            EXPECT_FALSE(folder.IsOpen());
            // After a failed search the entry must stay as it was constructed: not valid, and with
            // an empty name.
            kavOsUtility::FolderFile file;
            EXPECT_FALSE(folder.GetFirstFile(&file));
            EXPECT_FALSE(folder.GetNextFile(&file));
            EXPECT_FALSE(file.IsValid());
            EXPECT_EQ(file.GetName(), "");
        }
        // One failure gives two reports, first from Folder::open with the system error and then
        // from GetFolder, which names the pattern.
        EXPECT_EQ(reports.Count(2, "kav::kavOsUtility::Folder::open", c.message), 1u) << reports.All();
        EXPECT_EQ(reports.Count(2, "kav::kavOsUtility::GetFolder", "Can not get folder " + c.pattern), 1u);
        EXPECT_FALSE(reports.Saw("can not close directory")) << "a folder that never opened reported its close";
    }

    kavtest::ReportCapture reports;
    EXPECT_EQ(kavOsUtility::GetFolder(temp.Path() + "/*", nullptr), 7);
    kavOsUtility::Folder folder;
    // The search is open and has matches, so the null pointer is the sole reason for the two false
    // answers below.
    ASSERT_EQ(folder.open(temp.Path() + "/*"), 0);
    EXPECT_FALSE(folder.GetFirstFile(nullptr));
    EXPECT_FALSE(folder.GetNextFile(nullptr));
    EXPECT_EQ(reports.Count(7, "kav::kavOsUtility::GetFolder", "io_pFolder == 0"), 1u);
    EXPECT_EQ(reports.Count(7, "kav::kavOsUtility::Folder::GetFirstFile", "io_pFolderFile == 0"), 1u);
    EXPECT_EQ(reports.Count(7, "kav::kavOsUtility::Folder::GetNextFile", "io_pFolderFile == 0"), 1u);
    // Opening again starts a new search.
    ASSERT_EQ(folder.open(temp.Path() + "/only.*"), 0);
    EXPECT_EQ(Search(folder), (std::multiset<std::string>{"only.txt"}));
}

TEST(OsUtility, MovesNeverReplaceAnExistingFile)
{
    kavtest::TempFolder temp("kav_osutility_");
    ASSERT_EQ(mkdir(temp.Path("dir").c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::string from, to;
        bool moved;
    };
    // The order matters: "dir" is renamed in the last case, and "dir/b" needs it before that.
    const std::vector<Case> cases = {
        {"a new name", "a", "a2", true},
        {"into a folder", "b", "dir/b", true},
        {"onto an existing file", "c", "d", false},
        {"a missing file", "none", "e", false},
        {"a folder", "dir", "dir2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kavtest::ReportCapture reports;
        // "dir" exists already and "none" must stay missing, so neither gets a file. The other
        // sources contain their own name, which shows at the target where the content came from.
        const bool folder = c.from == "dir";
        if (!folder && c.from != "none")
            temp.File(c.from, "from " + c.from);
        if (c.to == "d")
            temp.File(c.to, "kept");
        EXPECT_EQ(kavOsUtility::FileMove(temp.Path(c.from).c_str(), temp.Path(c.to).c_str()), c.moved);
        if (c.moved) {
            EXPECT_FALSE(std::filesystem::exists(temp.Path(c.from)));
            if (!folder) {
                EXPECT_EQ(kavtest::ReadFile(temp.Path(c.to)), "from " + c.from);
            }
            EXPECT_EQ(reports.Count(), 0u) << reports.All();
        } else {
            // A refused move makes exactly one report, while a successful one makes none.
            EXPECT_EQ(reports.Count(), 1u);
            EXPECT_TRUE(reports.Saw("Can not move " + temp.Path(c.from) + " to " + temp.Path(c.to), "\nWindows Error "))
                << reports.All();
        }
    }
    EXPECT_EQ(kavtest::ReadFile(temp.Path("c")), "from c") << "the source of a refused move changed";
    EXPECT_EQ(kavtest::ReadFile(temp.Path("d")), "kept") << "an existing file was overwritten";

    kavtest::ReportCapture reports;
    EXPECT_FALSE(kavOsUtility::FileMove(nullptr, temp.Path("x").c_str()));
    EXPECT_EQ(reports.Count(), 1u);
}

// A rename can not cross file systems, so here the move has to copy the data and remove the
// source, and must still refuse an existing target.
TEST(OsUtility, MovesAcrossFileSystemsCopyAndNeverReplace)
{
    kavtest::TempFolder local("kav_osutility_");
    const std::string shm = "/dev/shm";
    struct stat a, b;
    // Different st_dev values mean different file systems. If they are equal, or one path can not
    // be examined, the copying path would not be reached and the test is skipped.
    if (stat(local.Path().c_str(), &a) != 0 || stat(shm.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/dev/shm/kav_osutility_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string other = pattern;
    kavtest::ReportCapture reports;

    const std::string data = kavtest::Pattern(300000, 7);
    const std::string from = local.File("big.bin", data);
    EXPECT_TRUE(kavOsUtility::FileMove(from.c_str(), (other + "/big.bin").c_str())) << reports.All();
    EXPECT_FALSE(std::filesystem::exists(from));
    EXPECT_EQ(kavtest::ReadFile(other + "/big.bin"), data);

    // The target is left over from the first move. The refusal must keep both sides: the old data
    // there and the source here.
    const std::string second = local.File("second.bin", "second");
    EXPECT_FALSE(kavOsUtility::FileMove(second.c_str(), (other + "/big.bin").c_str()));
    EXPECT_EQ(kavtest::ReadFile(other + "/big.bin"), data) << "an existing file was overwritten";
    EXPECT_EQ(kavtest::ReadFile(second), "second");

    // This folder lies outside the TempFolder and must be removed by hand. The error code overload
    // keeps a failed cleanup from throwing, and since the checks after mkdtemp are EXPECTs, a
    // failed one still gets here.
    std::error_code ignored;
    std::filesystem::remove_all(other, ignored);
}

TEST(OsUtility, FileDeleteRemovesFilesAndReportsFailures)
{
    kavtest::TempFolder temp("kav_osutility_");
    kavtest::ReportCapture reports;
    const std::string file = temp.File("gone.txt", "x");
    EXPECT_TRUE(kavOsUtility::FileDelete(file.c_str()));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(kavOsUtility::FileDelete(file.c_str()));
    EXPECT_FALSE(kavOsUtility::FileDelete(temp.Path().c_str())) << "a folder is not a file";
    // Two of the three deletes fail, the repeated one and the one aimed at a folder, and both make
    // the same report.
    EXPECT_EQ(reports.Count(2, "kav::kavOsUtility::FileDelete", "::DeleteFileA(pFile) == FALSE\nWindows Error "), 2u)
        << reports.All();
}

TEST(OsUtility, DeletingTheLogFile)
{
    kavtest::TempFolder temp("kav_osutility_");
    // The log file name is shared by the whole program, so it is saved here and put back at the
    // end. The checks between are EXPECTs, which do not leave the test early.
    const kav::kavString savedName = kav::kavLogFileName();
    kav::kavLogFileName() = temp.Path("kav_system.log");
    {
        // The log file mode is needed besides the callback: the new folder has no log file, so the
        // delete fails, and its report then creates the file that the second block deletes.
        kavtest::ReportCapture reports(kav::kavErrorModeCallback | kav::kavErrorModeLogFile);
        EXPECT_FALSE(kav::kavErrorDeleteLogFile());
        // The report of the failed delete writes the log file anew.
        EXPECT_NE(kavtest::ReadFile(temp.Path("kav_system.log")).find("::DeleteFileA(pFile) == FALSE"), std::string::npos);
    }
    {
        kavtest::ReportCapture reports;
        EXPECT_TRUE(kav::kavErrorDeleteLogFile());
        EXPECT_FALSE(std::filesystem::exists(temp.Path("kav_system.log")));
    }
    kav::kavLogFileName() = savedName;
}

TEST(OsUtility, FileExistIsQuietOnItsOwnThreadOnly)
{
    kavtest::TempFolder temp("kav_osutility_");
    const std::string file = temp.File("here.txt", "x");
    kavtest::ReportCapture reports;
    // FileExist must keep quiet without touching this global mode, since a change would also
    // silence other threads.
    const int mode = kav::kavErrorMode;

    EXPECT_TRUE(kavOsUtility::FileExist(file.c_str()));
    EXPECT_FALSE(kavOsUtility::FileExist(temp.Path("missing.txt").c_str()));
    EXPECT_FALSE(kavOsUtility::FileExist(temp.Path().c_str())) << "a folder is not a file";
    EXPECT_FALSE(kavOsUtility::FileExist(nullptr));
    EXPECT_EQ(reports.Count(), 0u) << reports.All();
    EXPECT_EQ(kav::kavErrorMode, mode);

    // Reports made on other threads meanwhile all come through.
    const int made = 2000;
    std::atomic<bool> done{false};
    // The reporter runs while this thread keeps calling FileExist on a missing file. It sets done
    // after its last report, so the calls go on for as long as reports are being made.
    std::thread reporter([&] {
        for (int i = 0; i < made; ++i)
            kav::kavErrorReport(kav::kavErrorCreate(2, "from another thread", "f", "g", 1));
        done = true;
    });
    while (!done)
        ASSERT_FALSE(kavOsUtility::FileExist(temp.Path("missing.txt").c_str()));
    reporter.join();
    EXPECT_EQ(reports.Count(2, "g", "from another thread"), static_cast<size_t>(made))
        << "reports of another thread were swallowed";
    // The count above shows that no report was lost; this total shows that the failed lookups
    // added none of their own.
    EXPECT_EQ(reports.Count(), static_cast<size_t>(made));

    // Reports of this thread come through again afterwards.
    EXPECT_FALSE(kavOsUtility::FolderExist(temp.Path().c_str()));
    // FolderExist answers false and reports even for a folder that exists, which makes it a handy
    // probe for whether this thread reports again.
    EXPECT_EQ(reports.Count(2, "kav::kavOsUtility::FolderExist", "METHOD MUST BE IMPLEMENTED FRO THIS PLATFORM"), 1u);
}

TEST(OsUtility, ExecutableFolderAndCommandLines)
{
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(kavOsUtility::GetExecutableFolder(), exe.parent_path().string());
    // System hands back a wait status and not the plain exit code, so it has to be taken apart
    // with WIFEXITED and WEXITSTATUS.
    const int status = kavOsUtility::System("exit 3");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(OsUtility, ProcessFoundByItsExecutableNameWhateverTheCase)
{
    kavtest::TempFolder temp("kav_osutility_");
    // The process id in the name keeps test runs at the same time from finding each other's probe.
    const std::string name = "kavProbe" + std::to_string(getpid());
    const std::string copy = temp.Path(name);
    std::filesystem::copy_file("/bin/sleep", copy);
    ASSERT_EQ(chmod(copy.c_str(), 0700), 0);

    EXPECT_EQ(kavOsUtility::GetProcessIdByName(name), -1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The copied sleep runs for 60 seconds, well past the 20 second deadline below. If exec fails,
    // _exit ends the child without running the exit handlers inherited from the test program.
    if (child == 0) {
        execl(copy.c_str(), name.c_str(), "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The child becomes the probe once its exec is through.
    int found = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Between fork and exec the child still runs the test's own executable, so a first lookup may
    // rightly give -1. A probe that is never found ends the loop at the deadline and fails the
    // comparison further down.
    while (found == -1 && std::chrono::steady_clock::now() < deadline) {
        found = kavOsUtility::GetProcessIdByName(upper);
        if (found == -1)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child is ended and reaped before the checks. Without waitpid it would remain as a
    // zombie, and the last lookup could still meet its entry.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(found, child);
    EXPECT_EQ(kavOsUtility::GetProcessIdByName(name), -1) << "the ended process was still found";
}

TEST(OsUtility, UnprovidedOperationsReportAndAnswerFixedResults)
{
    kavtest::ReportCapture reports;
    std::deque<kav::kavString> macs;
    std::string out;
    // The null check comes before the report of the missing implementation, so a null pointer
    // gives 7 and a valid one 2.
    EXPECT_EQ(kavOsUtility::GetMacAddress(nullptr), 7);
    EXPECT_EQ(kavOsUtility::GetMacAddress(&macs), 2);
    EXPECT_TRUE(macs.empty());
    EXPECT_EQ(kavOsUtility::GetHostID(), 2);
    EXPECT_EQ(kavOsUtility::GetCpuSerial(), "0000000000000000");
    EXPECT_EQ(kavOsUtility::GetSourceSize("x"), 2);
    EXPECT_EQ(kavOsUtility::ExecuteCommandLine("ls", nullptr), 7);
    EXPECT_EQ(kavOsUtility::ExecuteCommandLine("ls", &out), 2);
    EXPECT_EQ(kavOsUtility::ExecuteScript("s", "a", nullptr), 7);
    EXPECT_EQ(kavOsUtility::ExecuteScript("s", "a", &out), 2);
    EXPECT_EQ(reports.Count(7, "kav::kavOsUtility::GetMacAddress", "o_aMacs == 0"), 1u);
    EXPECT_EQ(reports.Count(2, "kav::kavOsUtility::GetMacAddress", "Not implemented in this system!"), 1u);
    EXPECT_EQ(reports.Count(2, "kav::kavOsUtility::GetHostID", "Not implemented in this version!"), 1u);
    EXPECT_EQ(reports.Count(2, "kav::kavOsUtility::GetCpuSerial", "Not implemented in this version!"), 1u);
    EXPECT_EQ(reports.Count(2, "kav::kavOsUtility::GetSourceSize", "Not implemented in this version!"), 1u);
    EXPECT_EQ(reports.Count(7, "kav::kavOsUtility::ExecuteCommandLine", "o_pData == 0"), 1u);
    EXPECT_EQ(reports.Count(2, "kav::kavOsUtility::ExecuteScript", "Not implemented in this version!"), 1u);
    // Nine calls make nine reports. ExecuteCommandLine with a valid pointer and ExecuteScript with
    // a null one are covered by this total alone.
    EXPECT_EQ(reports.Count(), 9u);
}

} // namespace
