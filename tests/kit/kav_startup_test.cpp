/*
 * Checks that the process-wide settings and objects hold their initial values, both during static
 * initialisation, through the copies in g_early, and later when the tests run. It then exercises
 * the uid generator, which joins a prefix to a counter that starts at 0. The shared generator is
 * tested by exact ids, so those checks depend on nothing else having drawn from it first; the
 * other generator tests use local instances and are free of that limit.
 */
#include "kav_startup.h"

#include "kav_error.h"
#include "kav_time.h"
#include "kav_vorplexuidgenerator.h"

#include <gtest/gtest.h>

#include "kav_string_print.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Copies taken by an ordinary static initialiser of this file: the
// process-wide objects must already hold their values then, whatever order
// the linker gives the translation units.
struct EarlyReader {
    std::string sourceText = kav::kavDefaultSourceText;
    std::string alphabet = kav::kavBase64Alphabet;
    std::string uidPrefix = kav::kavVorplexNodeUidGenerator.GetPrefix();
};
// Filled during static initialisation, so it keeps what the shared objects held at that moment; a
// read made later in a test could not show that.
const EarlyReader g_early;

const char kRfc4648Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

TEST(kavStartup, PlainReportSettingsStartWithTheirInitialValues)
{
    // The settings are read when the test runs, so an earlier test in the same process that left
    // one changed would make these checks fail.
    EXPECT_EQ(kav::kavErrorMode, 1);
    EXPECT_EQ(kav::kavLogFileMaxSize, 512000u);
    EXPECT_EQ(kav::kavLogFileSize, 0u);
    EXPECT_EQ(kav::kavErrorCallback, nullptr);
}

TEST(kavStartup, ObjectsHoldTheirInitialValues)
{
    EXPECT_EQ(kav::kavDefaultSourceText, "unknow@unknow");
    EXPECT_EQ(kav::kavBase64Alphabet, kRfc4648Alphabet);
    EXPECT_EQ(kav::kavBase64Alphabet.size(), 64u);
    EXPECT_EQ(kav::kavLogFileName(), "kav_system.log");
    EXPECT_EQ(kav::kavVorplexNodeUidGenerator.GetPrefix(), "vorplex-");
    EXPECT_GT(kav::kavPerformanceFrequency, 0);
    EXPECT_EQ(kav::kavPerformanceFrequency, kav::kavQueryPerformanceFrequency());
    EXPECT_EQ(kav::kavGetPerformanceFrequency(), kav::kavPerformanceFrequency);
}

TEST(kavStartup, ObjectsAreReadyForStaticInitialisersOfOtherFiles)
{
    EXPECT_EQ(g_early.sourceText, "unknow@unknow");
    EXPECT_EQ(g_early.alphabet, kRfc4648Alphabet);
    EXPECT_EQ(g_early.uidPrefix, "vorplex-");
}

// The only test of this program that draws from the process-wide generator.
TEST(kavStartup, ProcessWideGeneratorCountsFromVorplexZero)
{
    // Nothing resets the counter, so a second run in the same process would start at "vorplex-3"
    // and fail.
    EXPECT_EQ(kav::kavVorplexNodeUidGenerator.GetUid(), "vorplex-0");
    EXPECT_EQ(kav::kavVorplexNodeUidGenerator.GetUid(), "vorplex-1");
    EXPECT_EQ(kav::kavVorplexNodeUidGenerator.GetUid(), "vorplex-2");
}

TEST(kavVorplexUidGenerator, DrawsPrefixAndRunningDecimalCounter)
{
    kav::kavVorplexUidGenerator generator(kav::kavString("node/"));
    // Twelve draws cross from "node/9" to "node/10", which shows that the number grows a digit and
    // is not padded.
    for (unsigned i = 0; i < 12; ++i)
        EXPECT_EQ(generator.GetUid(), "node/" + std::to_string(i));

    // Starting at "0" after twelve draws from the other instance also shows that each generator
    // has its own counter.
    kav::kavVorplexUidGenerator bare(kav::kavString(""));
    EXPECT_EQ(bare.GetUid(), "0");
    EXPECT_EQ(bare.GetUid(), "1");
}

TEST(kavVorplexUidGenerator, PrefixIsCopiedNotReferenced)
{
    kav::kavString prefix("a-");
    kav::kavVorplexUidGenerator generator(prefix);
    prefix = "changed-";
    EXPECT_EQ(generator.GetUid(), "a-0");
}

TEST(kavVorplexUidGenerator, ConcurrentDrawsNeverRepeatAnId)
{
    kav::kavVorplexUidGenerator generator(kav::kavString("t-"));
    const int kThreads = 4;
    const int kDraws = 2000;
    // Sized before the threads start and never resized after, so each thread appends only to its
    // own list and the generator is the only object they change together.
    std::vector<std::vector<std::string>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&generator, &drawn, t] {
            for (int i = 0; i < kDraws; ++i)
                drawn[t].push_back(generator.GetUid());
        });
    }
    for (auto& thread : threads)
        thread.join();

    // A repeated id would leave fewer than 4 * 2000 = 8000 entries. With "t-0" and "t-7999"
    // present and "t-8000" drawn next, no number was skipped either.
    std::set<std::string> unique;
    for (const auto& list : drawn)
        unique.insert(list.begin(), list.end());
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kDraws));
    EXPECT_EQ(unique.count("t-0"), 1u);
    EXPECT_EQ(unique.count("t-" + std::to_string(kThreads * kDraws - 1)), 1u);
    EXPECT_EQ(generator.GetUid(), "t-" + std::to_string(kThreads * kDraws));
}
