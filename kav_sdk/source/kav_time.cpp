/*
 * Reads the system clocks and converts between seconds since 1970, local calendar fields and text.
 * Ticks and performance counters come from the monotonic clock, so changes to the wall clock do
 * not move them; calendar functions start from time(). localTime turns seconds into fields and
 * makeLocal turns fields into seconds, and kavDateTime is built on these two directions. The state
 * shared between calls is the tick offset and the performance frequency.
 */
#include "kav_time.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kav_time_internal.h"

namespace kav {

// Counter units per second. kavGetPerformanceMs divides by this variable, so it has to match the
// nanosecond unit of kavQueryPerformanceCounter.
int64_t kavPerformanceFrequency = 1000000000;

namespace {

// Atomic because ticks may be read on one thread while another sets the offset. Relaxed order is
// enough, as no other data is published through it.
std::atomic<uint32_t> g_tickOffset{0};

// Returns false when the moment has no calendar form. The output is cleared first, so a caller
// that ignores the result does not read uninitialised fields.
bool localTime(int64_t seconds, struct tm* out)
{
    time_t t = static_cast<time_t>(seconds);
    std::memset(out, 0, sizeof(*out));
    return localtime_r(&t, out) != nullptr;
}

// Seconds of a local date and time as mktime normalises it; the normalised
// calendar goes to *normalised when given.
int64_t makeLocal(int year, int month, int day, int hour, int minute, int second,
                  struct tm* normalised = nullptr)
{
    struct tm parts;
    std::memset(&parts, 0, sizeof(parts));
    // A negative value lets mktime find out itself whether daylight saving applies at that date.
    parts.tm_isdst = -1;
    // mktime ignores the weekday and day of year on input and fills them on success, so -1 in them
    // marks a calendar that was not computed.
    parts.tm_wday = -1;
    parts.tm_yday = -1;
    // Whole years of the month count go to the year first, as mktime would
    // roll them over: month - 1 alone overflows for a month read as INT_MIN.
    const int64_t monthIndex = static_cast<int64_t>(month) - 1;
    // Division rounded down, so that the month left over is 0 to 11. Month 0 has index -1 and
    // gives -1 year and month 11, December of the year before; month 14 has index 13 and gives 1
    // year and month 1, February.
    const int64_t extraYears = monthIndex >= 0 ? monthIndex / 12 : -((11 - monthIndex) / 12);
    // The year is raised to 1900 before the month's years are added, so 1800 with month 0 becomes
    // December 1899.
    const int64_t tmYear = static_cast<int64_t>(year < 1900 ? 1900 : year) - 1900 + extraYears;
    if (tmYear > INT_MAX || tmYear < INT_MIN) {
        // Beyond the calendar's range: mktime's own failure value.
        if (normalised != nullptr)
            *normalised = parts;
        return -1;
    }
    parts.tm_year = static_cast<int>(tmYear);
    parts.tm_mon = static_cast<int>(monthIndex - extraYears * 12);
    // Day and time go in as given; mktime carries any excess, so 31 April becomes 1 May.
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    const int64_t seconds = static_cast<int64_t>(mktime(&parts));
    if (normalised != nullptr)
        *normalised = parts;
    return seconds;
}

} // namespace

// The 32-bit tick wraps about every 49.7 days, so measure a span by unsigned subtraction: from
// 0xFFFFFFFB to 5 gives 10.
uint32_t kavGetTickCount()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u +
                  static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms) + g_tickOffset.load(std::memory_order_relaxed);
}

void kavSetTickCountOffset(uint32_t offset)
{
    g_tickOffset.store(offset, std::memory_order_relaxed);
}

uint32_t kavGetTickCountOffset()
{
    return g_tickOffset.load(std::memory_order_relaxed);
}

int64_t kavQueryPerformanceFrequency()
{
    return 1000000000;
}

int64_t kavQueryPerformanceCounter()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t kavGetPerformanceFrequency()
{
    return kavPerformanceFrequency;
}

// With 2500000000 units at 1000000000 per second, the whole seconds give 2000 and the remainder
// 500, together 2500.
int64_t kavCounterToMs(int64_t counter, int64_t frequency)
{
    if (frequency <= 0)
        return 0;
    // Whole seconds and the remainder apart: counter * 1000 alone overflows
    // after about 106 days of nanoseconds.
    return (counter / frequency) * 1000 + (counter % frequency) * 1000 / frequency;
}

int64_t kavGetPerformanceMs()
{
    return kavCounterToMs(kavQueryPerformanceCounter(), kavPerformanceFrequency);
}

int64_t kavGetPerformanceTimeMs()
{
    return kavGetPerformanceMs();
}

int64_t kavGetTime()
{
    return static_cast<int64_t>(time(nullptr));
}

int64_t kavMakeTime(int year, int month, int day, int hour, int minute, int second)
{
    return makeLocal(year, month, day, hour, minute, second);
}

kavString kavGetTimeStampText()
{
    struct tm parts;
    if (!localTime(kavGetTime(), &parts))
        return kavString();
    // asctime_r needs 26 bytes for four-digit years; more room for the rest.
    char buffer[64];
    std::memset(buffer, 0, sizeof(buffer));
    if (asctime_r(&parts, buffer) == nullptr)
        return kavString();
    kavString text(buffer);
    // asctime_r ends its text with a newline, which would otherwise reach the caller.
    text.Trim("\n\t", true);
    text.Trim("\n\t", false);
    return text;
}

void kavGetDateTimeText(kavString* out)
{
    if (out == nullptr)
        return;
    out->clear();
    kavDateTime now;
    now.SetNow();
    out->Format(64, "%.4i.%.2i.%.2i %.2i:%.2i:%.2i", now.year, now.month, now.day, now.hour,
                now.minute, now.second);
}

// Apart from the year, fields keep the counting of struct tm: months and days of the year from 0,
// weekdays from Sunday as 0. Null pointers are skipped.
void kavGetLocalTime(int* year, int* dayOfYear, int* month, int* day, int* dayOfWeek, int* hour,
                     int* minute, int* second)
{
    struct tm parts;
    localTime(kavGetTime(), &parts);
    if (year)
        *year = parts.tm_year + 1900;
    if (dayOfYear)
        *dayOfYear = parts.tm_yday;
    if (month)
        *month = parts.tm_mon;
    if (day)
        *day = parts.tm_mday;
    if (dayOfWeek)
        *dayOfWeek = parts.tm_wday;
    if (hour)
        *hour = parts.tm_hour;
    if (minute)
        *minute = parts.tm_min;
    if (second)
        *second = parts.tm_sec;
}

// Hours are not reduced to days: 90061 seconds give 25 hours, 1 minute and 1 second.
void kavSplitSeconds(unsigned seconds, unsigned* hours, unsigned char* minutes,
                     unsigned char* secs)
{
    if (hours)
        *hours = seconds / 3600;
    if (minutes)
        *minutes = static_cast<unsigned char>((seconds % 3600) / 60);
    if (secs)
        *secs = static_cast<unsigned char>(seconds % 60);
}

uint32_t kavMsToAlignedMinuteAt(int64_t now, int minutes)
{
    // A period of no minutes has no aligned minute; one minute is the
    // nearest sensible period.
    const int period = minutes < 1 ? 1 : minutes;
    struct tm parts;
    localTime(now, &parts);
    // First up to the next full minute, then on by minutes to a multiple of the period. At
    // 10:07:30 with a period of 5, the target moves to 10:08 and then 10:10, giving 150000 ms.
    int64_t target = now;
    if (parts.tm_sec != 0)
        target += 60 - parts.tm_sec;
    struct tm at;
    localTime(target, &at);
    int m = at.tm_min;
    // m may run past 59: from minute 50 with a period of 15 it stops at 60, the next full hour.
    while (m % period != 0) {
        ++m;
        target += 60;
    }
    uint32_t ms = static_cast<uint32_t>((target - now) * 1000);
    // Already on an aligned minute: wait a whole period, since a delay of 0 would fire again at
    // once.
    if (ms == 0)
        ms = static_cast<uint32_t>(period) * 60000u;
    return ms;
}

void kavGetMsToAlignedMinute(unsigned& ms, int minutes)
{
    ms = kavMsToAlignedMinuteAt(kavGetTime(), minutes);
}

// ---- kavDateTime ----

kavDateTime::kavDateTime()
    : year(0), dayOfYear(0), month(0), day(0), dayOfWeek(0), hour(0), minute(0), second(0)
{
}

kavDateTime::kavDateTime(const kavString& text) : kavDateTime()
{
    // Fields that are not matched keep the 0 from the default constructor, so "2024" alone becomes
    // midnight on 1 January 2024.
    int matched = std::sscanf(text.c_str(), "%d/%d/%d/ %d:%d:%d", &year, &month, &day, &hour,
                              &minute, &second);
    if (matched == 0) {
        year = 1900;
        month = 1;
        day = 1;
    } else if (matched == 1) {
        month = 1;
        day = 1;
    } else if (matched == 2) {
        day = 1;
    }
    if (year < 1900)
        year = 1900;
    struct tm parts;
    makeLocal(year, month, day, hour, minute, second, &parts);
    dayOfYear = parts.tm_yday;
    dayOfWeek = parts.tm_wday;
}

kavString kavDateTime::ToString() const
{
    kavString text;
    return text.Format(64, "%.4i/%.2i/%.2i %.2i:%.2i:%.2i", year, month, day, hour, minute,
                       second);
}

// dayOfYear and dayOfWeek take no part, so changing them does not move the time.
int64_t kavDateTime::ToTime() const
{
    return makeLocal(year, month, day, hour, minute, second);
}

void kavDateTime::SetNow()
{
    kavGetLocalTime(&year, &dayOfYear, &month, &day, &dayOfWeek, &hour, &minute, &second);
    // kavGetLocalTime counts these three from 0 and this class from 1 here; makeLocal relies on
    // that for the month, as it subtracts 1 again.
    ++dayOfYear;
    ++month;
    ++dayOfWeek;
}

// Both ends belong to the range; if first is later than last, nothing lies between them.
bool kavDateTime::IsBetween(const kavDateTime& first, const kavDateTime& last) const
{
    // 64-bit seconds: a 32-bit unsigned count would misorder dates before
    // 1970 and after 2106.
    const int64_t self = ToTime();
    return first.ToTime() <= self && self <= last.ToTime();
}

} // namespace kav
