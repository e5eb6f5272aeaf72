/*
 * Checks the time helpers: splitting seconds, parsing and printing dates, conversion to seconds
 * since 1970, delays to an aligned minute, the millisecond tick and the performance counter. Tests
 * that depend on local time use a fixture that sets the process-wide TZ variable, to UTC at first,
 * and puts it back afterwards; expected values come from a conversion that ignores TZ. The tick
 * test moves an offset shared by the whole process and must restore it as well. Most checks are
 * tables of cases chosen at limits such as wraps, overflows and rolled-over fields.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>

#include "kav_time.h"
#include "kav_time_internal.h"

using kav::kavDateTime;

namespace {

// Runs each test in a fixed time zone and restores the caller's afterwards.
class KavTimeInZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied into a string, because the pointer from getenv may no longer hold
        // after setenv changes the variable.
        const char* tz = std::getenv("TZ");
        // Kept apart from the text, so that TearDown can tell a variable that was unset from one
        // that was empty.
        m_hadTz = tz != nullptr;
        if (m_hadTz)
            m_savedTz = tz;
        UseZone("UTC0");
    }
    void TearDown() override
    {
        if (m_hadTz)
            setenv("TZ", m_savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps its own zone state, which changes with TZ only when it is read
        // again.
        tzset();
    }
    // POSIX zone texts give the offset west of UTC, so "CET-1" is one hour ahead of UTC.
    static void UseZone(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }
    // Seconds of a UTC date, independent of the zone under test.
    static int64_t Utc(int year, int month, int day, int hour, int minute, int second)
    {
        struct tm parts = {};
        parts.tm_year = year - 1900;
        parts.tm_mon = month - 1;
        parts.tm_mday = day;
        parts.tm_hour = hour;
        parts.tm_min = minute;
        parts.tm_sec = second;
        return static_cast<int64_t>(timegm(&parts));
    }

private:
    bool m_hadTz = false;
    std::string m_savedTz;
};

} // namespace

// 3725 is 1 * 3600 + 2 * 60 + 5. Hours are not cut at a day: 86400 gives 24, and UINT_MAX gives
// 1193046 hours with 1695 seconds left, which is 28:15.
TEST(KavTimeSplit, SecondsIntoHoursMinutesSeconds)
{
    struct Case {
        unsigned seconds, hours;
        unsigned char minutes, secs;
    } cases[] = {
        {3725, 1, 2, 5},
        {0, 0, 0, 0},
        {59, 0, 0, 59},
        {86400, 24, 0, 0},
        {UINT_MAX, 1193046, 28, 15},
    };
    for (const Case& c : cases) {
        // No case expects 9, so an output that was not written is noticed.
        unsigned hours = 9;
        unsigned char minutes = 9, secs = 9;
        kav::kavSplitSeconds(c.seconds, &hours, &minutes, &secs);
        EXPECT_EQ(hours, c.hours) << c.seconds;
        EXPECT_EQ(minutes, c.minutes) << c.seconds;
        EXPECT_EQ(secs, c.secs) << c.seconds;
    }
    // Outputs passed as null are skipped, and the remaining one still gets its value.
    unsigned char onlySecs = 0;
    kav::kavSplitSeconds(61, nullptr, nullptr, &onlySecs);
    EXPECT_EQ(onlySecs, 1);
}

// The slash after the day decides whether a time is read: with it the time counts, with or without
// a space, and without it the time stays 0:0:0. Years below 1900 become 1900, and a missing month
// or day becomes 1.
TEST_F(KavTimeInZone, DateTextIsParsedWithDefaultsAndYearFloor)
{
    struct Case {
        const char* text;
        int year, month, day, hour, minute, second;
    } cases[] = {
        {"2024/5/17/ 10:20:30", 2024, 5, 17, 10, 20, 30},
        {"2024/5/17/10:20:30", 2024, 5, 17, 10, 20, 30},
        {"2024/05/17 10:20:30", 2024, 5, 17, 0, 0, 0},
        {"1850/1/1/ 0:0:0", 1900, 1, 1, 0, 0, 0},
        {"x", 1900, 1, 1, 0, 0, 0},
        {"2024", 2024, 1, 1, 0, 0, 0},
        {"2024/7", 2024, 7, 1, 0, 0, 0},
        {"2024/7/3/ 5", 2024, 7, 3, 5, 0, 0},
        // The end of the text at once sets no defaults.
        {"", 1900, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        kavDateTime date{kav::kavString(c.text)};
        EXPECT_EQ(date.year, c.year) << c.text;
        EXPECT_EQ(date.month, c.month) << c.text;
        EXPECT_EQ(date.day, c.day) << c.text;
        EXPECT_EQ(date.hour, c.hour) << c.text;
        EXPECT_EQ(date.minute, c.minute) << c.text;
        EXPECT_EQ(date.second, c.second) << c.text;
    }
    // 2024-05-17 was a Friday, the 138th day of a leap year (0-based 137).
    kavDateTime friday{kav::kavString("2024/5/17/ 10:20:30")};
    EXPECT_EQ(friday.dayOfWeek, 5);
    EXPECT_EQ(friday.dayOfYear, 137);
}

TEST_F(KavTimeInZone, DateTextPrintsPaddedAndReadsBackDateOnly)
{
    EXPECT_EQ(kavDateTime().ToString(), "0000/00/00 00:00:00");
    kavDateTime date{kav::kavString("2024/5/7/ 1:2:3")};
    EXPECT_EQ(date.ToString(), "2024/05/07 01:02:03");
    // ToString puts no slash after the day, so the parser drops the time when it reads the text
    // back.
    kavDateTime back{date.ToString()};
    EXPECT_EQ(back.ToString(), "2024/05/07 00:00:00");
}

// Six fields of 11 characters and five separators would need 71 characters, but only 63 are kept.
// The beginning must survive the cut.
TEST(KavTimeText, WorstCaseDateTextIsCutToItsBuffer)
{
    kavDateTime date;
    date.year = date.month = date.day = INT_MIN;
    date.hour = date.minute = date.second = INT_MIN;
    const kav::kavString text = date.ToString();
    EXPECT_EQ(text.size(), 63u);
    EXPECT_EQ(text.substr(0, 12), "-2147483648/");
}

// Fields beyond their range carry over: month 13 of 2023 is January 2024, and 10:75 is 11:15. The
// year 2200 needs more than 32 bits of seconds.
TEST_F(KavTimeInZone, MakeTimeUsesLocalZoneFloorsYearAndRollsOver)
{
    EXPECT_EQ(kav::kavMakeTime(1970, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(kav::kavMakeTime(1899, 3, 4, 5, 6, 7), kav::kavMakeTime(1900, 3, 4, 5, 6, 7));
    EXPECT_EQ(kav::kavMakeTime(2023, 13, 1, 0, 0, 0), Utc(2024, 1, 1, 0, 0, 0));
    EXPECT_EQ(kav::kavMakeTime(2024, 1, 1, 10, 75, 0), Utc(2024, 1, 1, 11, 15, 0));
    EXPECT_EQ(kav::kavMakeTime(2200, 6, 1, 0, 0, 0), Utc(2200, 6, 1, 0, 0, 0));

    UseZone("CET-1");
    // One o'clock local time in this zone is midnight UTC, which is second 0.
    EXPECT_EQ(kav::kavMakeTime(1970, 1, 1, 1, 0, 0), 0);
    kavDateTime date{kav::kavString("2024/5/17/ 10:20:30")};
    EXPECT_EQ(date.ToTime(), Utc(2024, 5, 17, 9, 20, 30));
}

// The month counts from January of the given year: 0 is one month earlier, December 2023, and -12
// is thirteen months earlier, December 2022. Month 25 is 24 months later, January 2026.
TEST_F(KavTimeInZone, MonthsOutsideTheYearRollIntoEarlierOrLaterYears)
{
    struct Case {
        int year, month;
        int64_t expected;
    } cases[] = {
        {2024, 0, Utc(2023, 12, 1, 0, 0, 0)},
        {2024, -11, Utc(2023, 1, 1, 0, 0, 0)},
        {2024, -12, Utc(2022, 12, 1, 0, 0, 0)},
        {2024, 25, Utc(2026, 1, 1, 0, 0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kav::kavMakeTime(c.year, c.month, 1, 0, 0, 0), c.expected) << c.year << "/" << c.month;

    // The most negative month a text can hold lies far before any ordinary
    // date instead of wrapping round into the far future.
    const kavDateTime lowest{kav::kavString("2024/-2147483648/1/ 0:0:0")};
    const kavDateTime ordinary{kav::kavString("2024/1/1/ 0:0:0")};
    EXPECT_LT(lowest.ToTime(), ordinary.ToTime());
    // The floor at 1900 applies to the year passed in, not to the year reached after the months
    // are rolled.
    EXPECT_LT(kav::kavMakeTime(2024, INT_MIN, 1, 0, 0, 0), kav::kavMakeTime(1900, 1, 1, 0, 0, 0));
}

// Both ends belong to the range, as the case with three equal dates shows. Dates before 1970 have
// negative seconds and 2107 lies beyond 32 unsigned bits; in such a type 2107 would fall back to
// 1970 and the case from 2100 to 2200 would turn false.
TEST_F(KavTimeInZone, IsBetweenOrdersDatesBefore1970AndAfter2106)
{
    struct Case {
        const char* first;
        const char* self;
        const char* last;
        bool expected;
    } cases[] = {
        {"2024/1/1/ 0:0:0", "2024/6/1/ 0:0:0", "2024/12/31/ 0:0:0", true},
        {"2024/1/1/ 0:0:0", "2024/1/1/ 0:0:0", "2024/1/1/ 0:0:0", true},
        {"2024/1/1/ 0:0:1", "2024/1/1/ 0:0:0", "2024/12/31/ 0:0:0", false},
        {"1950/1/1/ 0:0:0", "1960/1/1/ 0:0:0", "2024/1/1/ 0:0:0", true},
        {"1965/1/1/ 0:0:0", "1960/1/1/ 0:0:0", "2024/1/1/ 0:0:0", false},
        {"2100/1/1/ 0:0:0", "2107/1/1/ 0:0:0", "2200/1/1/ 0:0:0", true},
        {"2000/1/1/ 0:0:0", "2107/1/1/ 0:0:0", "2106/1/1/ 0:0:0", false},
        {"1969/12/31/ 23:59:59", "2150/1/1/ 0:0:0", "2300/1/1/ 0:0:0", true},
    };
    for (const Case& c : cases) {
        kavDateTime first{kav::kavString(c.first)}, self{kav::kavString(c.self)},
            last{kav::kavString(c.last)};
        EXPECT_EQ(self.IsBetween(first, last), c.expected)
            << c.first << " <= " << c.self << " <= " << c.last;
    }
}

// The delay runs to the next minute divisible by the period: 10:07:30 with period 5 waits for
// 10:10, 150 seconds. A time exactly on such a minute waits a whole period, so the result is never
// 0.
TEST_F(KavTimeInZone, AlignedMinuteDelay)
{
    struct Case {
        int hour, minute, second, period;
        uint32_t expected;
    } cases[] = {
        {10, 7, 30, 5, 150000},
        {10, 10, 0, 5, 300000},
        {10, 20, 59, 1, 1000},
        {10, 20, 0, 1, 60000},
        {10, 58, 10, 15, 60000 + 50000},
        {10, 50, 30, 7, (5 * 60 + 30) * 1000},
        // The minute counts on past 59 (58, 59, 60 ... 63) instead of wrapping to 0.
        {10, 57, 30, 7, (5 * 60 + 30) * 1000},
        {23, 59, 59, 60, 1000},
        // A period of no minutes is taken as one minute instead of dividing by zero.
        {10, 20, 30, 0, 30000},
        {10, 20, 0, -4, 60000},
    };
    for (const Case& c : cases) {
        int64_t now = Utc(2024, 3, 5, c.hour, c.minute, c.second);
        EXPECT_EQ(kav::kavMsToAlignedMinuteAt(now, c.period), c.expected)
            << c.hour << ":" << c.minute << ":" << c.second << " every " << c.period;
    }
    // Alignment follows local minutes: 00:10 UTC is 05:40 at UTC+5:30.
    UseZone("IST-5:30");
    // From 05:40 to 06:00 is 20 minutes; counting in UTC minutes would give 50.
    EXPECT_EQ(kav::kavMsToAlignedMinuteAt(Utc(2024, 3, 5, 0, 10, 0), 60), 20u * 60000u);

    // This call reads the real clock, so only the range of a one-minute period can be checked.
    unsigned ms = 0;
    kav::kavGetMsToAlignedMinute(ms, 0);
    EXPECT_GE(ms, 1u);
    EXPECT_LE(ms, 60000u);
}

TEST_F(KavTimeInZone, TimeStampTextHasAsctimeLayoutWithoutLineEnd)
{
    // The match must cover the whole text, so the newline that asctime adds would fail it.
    const std::regex layout("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
    const std::string stamp = kav::kavGetTimeStampText();
    EXPECT_TRUE(std::regex_match(stamp, layout)) << "'" << stamp << "'";

    // The old content shows that the text is replaced and not appended to.
    kav::kavString text = "stale";
    kav::kavGetDateTimeText(&text);
    EXPECT_TRUE(std::regex_match(std::string(text),
                                 std::regex("[0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << text;
    // A null target is ignored; there is no result to compare, so only a crash would show here.
    kav::kavGetDateTimeText(nullptr);

    int year = 0, month = -1;
    // Here the month counts from 0, while the month of kavDateTime below counts from 1.
    kav::kavGetLocalTime(&year, nullptr, &month, nullptr, nullptr, nullptr, nullptr, nullptr);
    kavDateTime now;
    now.SetNow();
    EXPECT_GE(year, 2024);
    EXPECT_GE(month, 0);
    EXPECT_LE(month, 11);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.dayOfWeek, 1);
    EXPECT_LE(now.dayOfWeek, 7);
    // The day of the year counts from 1 after SetNow, unlike the parsed date above, where the
    // 138th day reads 137.
    EXPECT_GE(now.dayOfYear, 1);
    EXPECT_LE(now.dayOfYear, 366);
}

TEST(KavTimeTick, DifferencesStayRightAcrossTheWrap)
{
    const uint32_t saved = kav::kavGetTickCountOffset();
    // Put the tick 30 ms before its wrap.
    const uint32_t raw = kav::kavGetTickCount() - saved;
    kav::kavSetTickCountOffset(0xFFFFFFFFu - 30u - raw);
    const uint32_t start = kav::kavGetTickCount();
    EXPECT_GT(start, 0xFFFFFF00u);

    uint32_t now = start;
    // Up to 400 sleeps of at least 5 ms leave two seconds or more for a wrap about 30 ms away, and
    // the loop still ends if none comes.
    for (int i = 0; i < 400 && now >= start; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now = kav::kavGetTickCount();
    }
    // Restored before the ASSERT, which leaves the test on failure and would let the moved tick
    // reach other tests.
    kav::kavSetTickCountOffset(saved);
    ASSERT_LT(now, start) << "the tick did not wrap";
    // Unsigned subtraction works modulo 2^32: from 0xFFFFFFE1 to 4 it gives 31 + 4 = 35.
    const uint32_t elapsed = now - start;
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 60000u);
}

TEST(KavTimePerformance, CounterConversionsDoNotOverflowOrDivideByZero)
{
    EXPECT_EQ(kav::kavQueryPerformanceFrequency(), 1000000000);
    EXPECT_EQ(kav::kavGetPerformanceFrequency(), kav::kavPerformanceFrequency);
    // A frequency of zero or below gives 0 instead of a division.
    EXPECT_EQ(kav::kavCounterToMs(0, 0), 0);
    EXPECT_EQ(kav::kavCounterToMs(123456, -5), 0);
    struct Case {
        int64_t counter, frequency;
    } cases[] = {
        {1999999, 1000000000},
        {INT64_MAX / 2, 1000000000},
        {INT64_MAX, 1000000000},
        {INT64_MAX, 3},
        {INT64_MAX - 1, 10000000},
    };
    for (const Case& c : cases) {
        // Multiplying by 1000 first overflows 64 bits for the large counters, so the reference is
        // computed in 128 bits. The result is cut, not rounded: 1999999 at 1000000000 gives 1.
        __int128 exact = static_cast<__int128>(c.counter) * 1000 / c.frequency;
        // Only INT64_MAX at frequency 3 is skipped, as its milliseconds do not fit in 64 bits.
        if (exact > INT64_MAX)
            continue;
        EXPECT_EQ(kav::kavCounterToMs(c.counter, c.frequency), static_cast<int64_t>(exact))
            << c.counter << " at " << c.frequency;
    }
    const int64_t a = kav::kavGetPerformanceMs();
    const int64_t b = kav::kavGetPerformanceTimeMs();
    EXPECT_GE(b, a);
    // At 1000000000 counts per second, dividing by 1000000 gives milliseconds. The counter is read
    // after b, so it must not lie behind it.
    EXPECT_GE(kav::kavQueryPerformanceCounter() / 1000000, b);
}
