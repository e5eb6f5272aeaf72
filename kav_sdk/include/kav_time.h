#ifndef KAV_TIME_H
#define KAV_TIME_H

#include <cstdint>

#include "kav_string.h"

namespace kav {

// Counts per second of the performance counter (monotonic nanoseconds here).
// Constant-initialised, so it is valid before any start-up code runs; only
// read afterwards.
extern int64_t kavPerformanceFrequency;

// 32-bit millisecond tick (monotonic clock, cut to 32 bits). Durations are
// unsigned 32-bit differences of two ticks, right across the wrap.
uint32_t kavGetTickCount();

int64_t kavQueryPerformanceFrequency();
int64_t kavQueryPerformanceCounter();
int64_t kavGetPerformanceFrequency();
// Counter in whole milliseconds; 0 while the frequency is 0.
int64_t kavGetPerformanceMs();
int64_t kavGetPerformanceTimeMs();

// Seconds since 1 January 1970.
int64_t kavGetTime();
// Seconds of a local date and time; a year below 1900 counts as 1900, and
// out-of-range fields roll over.
int64_t kavMakeTime(int year, int month, int day, int hour, int minute, int second);
// Current local time as 'Thu Dec 10 05:24:12 2026'.
kavString kavGetTimeStampText();
// Current local time as "YYYY.MM.DD hh:mm:ss"; a null out does nothing.
void kavGetDateTimeText(kavString* out);
// Current local time; month, dayOfYear and dayOfWeek 0-based. Null outputs
// are skipped.
void kavGetLocalTime(int* year, int* dayOfYear, int* month, int* day, int* dayOfWeek, int* hour,
                     int* minute, int* second);
void kavSplitSeconds(unsigned seconds, unsigned* hours, unsigned char* minutes,
                     unsigned char* secs);
// Milliseconds from now to the next local minute that is a multiple of
// `minutes` (a whole period when now is exactly on one). minutes <= 0 is
// taken as 1.
void kavGetMsToAlignedMinute(unsigned& ms, int minutes);

// A local date and time.
class kavDateTime {
public:
    kavDateTime();
    // Reads "%d/%d/%d/ %d:%d:%d" (year/month/day/ hour:minute:second);
    // missing leading fields default to 1900/1/1.
    explicit kavDateTime(const kavString& text);
    ~kavDateTime() {}

    // "YYYY/MM/DD hh:mm:ss"
    kavString ToString() const;
    int64_t ToTime() const;
    // Fills every field from now; dayOfYear, month and dayOfWeek 1-based.
    void SetNow();
    // first <= this <= last, by 64-bit seconds (any year).
    bool IsBetween(const kavDateTime& first, const kavDateTime& last) const;

    int32_t year;
    int32_t dayOfYear;
    int32_t month;
    int32_t day;
    int32_t dayOfWeek;
    int32_t hour;
    int32_t minute;
    int32_t second;
};

} // namespace kav

#endif
