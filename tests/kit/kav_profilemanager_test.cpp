/*
 * Tests a manager that keeps one duration in milliseconds per name, and the scope object that
 * measures its own lifetime and stores it in the current manager when it ends. Time is moved by
 * hand through an offset on the tick, so long durations need no waiting, though real milliseconds
 * still add a little. The scope object is never given a manager but finds it through GetInstance,
 * so a test must have one alive when the scope ends. The tick offset, the instance and the error
 * mode are global, and a test has to leave them as it found them.
 */
#include "kav_profilemanager.h"

#include "kav_error.h"
#include "report_capture.h"
#include "kav_time.h"
#include "kav_time_internal.h"

#include <gtest/gtest.h>

#include "kav_string_print.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Generous bound for the real milliseconds that pass between two lines of a
// test; it only proves nothing hung, the measured part comes from the seam.
const int kSlackMs = 60000;

// Reports go to the test; the tick is moved by hand through its test seam.
class kavProfileManagerTest : public ::testing::Test {
protected:
    void SetUp() override { m_savedOffset = kav::kavGetTickCountOffset(); }
    // TearDown also runs after a failed ASSERT, so a moved tick does not leak into later tests.
    void TearDown() override { kav::kavSetTickCountOffset(m_savedOffset); }

    std::vector<kavtest::CapturedReport> Reports() const { return m_capture.Reports(); }

    // Moves the tick forward by ms without waiting.
    static void Advance(uint32_t ms)
    {
        // Adds to the current offset instead of setting it, so several advances within a test add
        // up.
        kav::kavSetTickCountOffset(kav::kavGetTickCountOffset() + ms);
    }

    // Runs a scope object named name that lasts ms on the tick.
    static void Measure(const char* name, uint32_t ms)
    {
        // This must be a named variable. A temporary would end on this line, before the tick
        // moves, and measure next to nothing.
        kav::kavAutoProfile profile(name);
        Advance(ms);
    }

    static void ExpectEntry(kav::kavProfileManager& manager, uint32_t index, const char* name,
                            int atLeastMs)
    {
        kav::kavString gotName;
        // Starts below any expected duration, so a GetProfile that writes nothing fails the lower
        // bound.
        int gotMs = -1;
        manager.GetProfile(index, &gotName, &gotMs);
        EXPECT_EQ(gotName, name) << "index " << index;
        EXPECT_GE(gotMs, atLeastMs) << name;
        EXPECT_LT(gotMs, atLeastMs + kSlackMs) << name;
    }

private:
    kavtest::ReportCapture m_capture;
    uint32_t m_savedOffset = 0;
};

TEST_F(kavProfileManagerTest, ScopeObjectStoresItsDurationUnderItsName)
{
    kav::kavProfileManager manager;
    Measure("A", 50);
    ASSERT_EQ(manager.GetProfileCount(), 1u);
    ExpectEntry(manager, 0, "A", 50);

    // A second measurement under the same name replaces the first.
    Measure("A", 20);
    ASSERT_EQ(manager.GetProfileCount(), 1u);
    ExpectEntry(manager, 0, "A", 20);
    kav::kavString name;
    int ms = 0;
    manager.GetProfile(0, &name, &ms);
    // ExpectEntry for 20 accepts values up to 60019, so it would also pass with the old 50 or with
    // a sum of 70. This bound proves the replacement.
    EXPECT_LT(ms, 50);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(kavProfileManagerTest, EntriesComeBackInByteWiseNameOrder)
{
    kav::kavProfileManager manager;
    Measure("b", 30);
    Measure("a", 10);
    Measure("B", 20);
    ASSERT_EQ(manager.GetProfileCount(), 3u);
    // Bytes decide the order, not the alphabet or the order of storing: "B" is 0x42, "a" is 0x61
    // and "b" is 0x62.
    ExpectEntry(manager, 0, "B", 20);
    ExpectEntry(manager, 1, "a", 10);
    ExpectEntry(manager, 2, "b", 30);

    int direct = 0;
    // Stored without a scope, so no real time is added and the value can be compared exactly.
    // Index 1 is still "a", as replacing a value does not move the entry.
    manager.SetProfile("a", 7);
    manager.GetProfile(1, nullptr, &direct);
    EXPECT_EQ(direct, 7);

    manager.Clear();
    EXPECT_EQ(manager.GetProfileCount(), 0u);
}

TEST_F(kavProfileManagerTest, DurationIsRightAcrossTheTickWrap)
{
    kav::kavProfileManager manager;
    // Put the tick 16 ms before its wrap, then let the scope last 48 ms.
    const uint32_t realTick = kav::kavGetTickCount() - kav::kavGetTickCountOffset();
    // The tick now reads about 0xFFFFFFF0. After 48 ms it reads about 0x20, and the unsigned
    // difference of the two is still 48.
    kav::kavSetTickCountOffset(0xFFFFFFF0u - realTick);
    {
        kav::kavAutoProfile profile("wrap");
        Advance(48);
        // A small tick proves that the wrap really happened inside the scope.
        EXPECT_LT(kav::kavGetTickCount(), 0x80000000u);
    }
    ExpectEntry(manager, 0, "wrap", 48);
}

TEST_F(kavProfileManagerTest, IndexPastTheEndReportsCode8AndLeavesOutputs)
{
    kav::kavProfileManager manager;
    kav::kavString name("keep");
    int ms = 123;
    manager.GetProfile(0, &name, &ms);
    EXPECT_EQ(name, "keep");
    EXPECT_EQ(ms, 123);

    manager.SetProfile("x", 1);
    manager.SetProfile("y", 2);
    manager.GetProfile(2, &name, &ms);
    // The largest index would be -1 if read as signed, and could then slip past a check against
    // the count.
    manager.GetProfile(4294967295u, &name, &ms);
    EXPECT_EQ(name, "keep");
    EXPECT_EQ(ms, 123);

    const std::vector<kavtest::CapturedReport> reports = Reports();
    ASSERT_EQ(reports.size(), 3u);
    const char* messages[] = {"id 0 is invalid", "id 2 is invalid", "id 4294967295 is invalid"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[i].code, 8);
        EXPECT_NE(reports[i].text.find(std::string("Custom Message - : ") + messages[i]),
                  std::string::npos)
            << reports[i].text;
        EXPECT_NE(reports[i].text.find("Function ------- : kav::kavProfileManager::GetProfile\n"),
                  std::string::npos);
        EXPECT_NE(reports[i].text.find("File ----------- : kav_sdk\\source\\kav_profilemanager\n"),
                  std::string::npos);
    }
}

TEST_F(kavProfileManagerTest, NullOutputsAreSkipped)
{
    kav::kavProfileManager manager;
    manager.SetProfile("only", 5);
    kav::kavString name;
    manager.GetProfile(0, &name, nullptr);
    EXPECT_EQ(name, "only");
    manager.GetProfile(0, nullptr, nullptr);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(kavProfileManagerTest, ScopeEndingWithoutAManagerReportsCode2)
{
    // A manager left behind by another test would take the measurement silently, and no report
    // would come.
    ASSERT_EQ(kav::kavProfileManager::GetInstance(), nullptr);
    Measure("never", 5);

    auto* manager = new kav::kavProfileManager;
    {
        // This scope begins with a valid manager and ends without one. That it reports shows that
        // the manager is looked up at the end of the scope.
        kav::kavAutoProfile outlives("late");
        Advance(5);
        delete manager;   // the manager ends before the scope object
    }
    EXPECT_EQ(kav::kavProfileManager::GetInstance(), nullptr);

    ASSERT_EQ(Reports().size(), 2u);
    for (const kavtest::CapturedReport& report : Reports()) {
        EXPECT_EQ(report.code, 2);
        EXPECT_NE(report.text.find(
                      "Custom Message - : kavProfileManager not valid, please create an instance"),
                  std::string::npos)
            << report.text;
        EXPECT_NE(report.text.find("Function ------- : kav::kavAutoProfile::~kavAutoProfile\n"),
                  std::string::npos);
    }
}

TEST_F(kavProfileManagerTest, NewestManagerIsTheInstanceAndAnyDestructionClearsIt)
{
    auto* first = new kav::kavProfileManager;
    auto* second = new kav::kavProfileManager;
    EXPECT_EQ(kav::kavProfileManager::GetInstance(), second);
    Measure("to-second", 1);
    EXPECT_EQ(second->GetProfileCount(), 1u);
    EXPECT_EQ(first->GetProfileCount(), 0u);

    // The first manager is no longer the instance, yet deleting it clears the instance. The second
    // one lives on but can not be reached, so the next measurement is reported and not stored.
    delete first;
    EXPECT_EQ(kav::kavProfileManager::GetInstance(), nullptr);
    Measure("dropped", 1);
    EXPECT_EQ(second->GetProfileCount(), 1u);
    delete second;
    EXPECT_EQ(kav::kavProfileManager::GetInstance(), nullptr);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].code, 2);
}

TEST_F(kavProfileManagerTest, ThrowingReportModeCannotEscapeTheScopeDestructor)
{
    ASSERT_EQ(kav::kavProfileManager::GetInstance(), nullptr);
    // Destructors are noexcept by default, so an exception leaving the scope object would end the
    // whole program. The callback mode stays on so that the report can still be counted.
    kav::kavErrorMode = kav::kavErrorModeThrow | kav::kavErrorModeCallback;
    EXPECT_NO_THROW(Measure("lost", 1));
    kav::kavErrorMode = kav::kavErrorModeCallback;
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].code, 2);
}

} // namespace
