#ifndef KAV_COMMANDLINE_H
#define KAV_COMMANDLINE_H

#include <cstdint>
#include <deque>

#include "kav_string.h"

namespace kav {

// A program's arguments as an ordered list of texts, first argument first.
typedef std::deque<kavString> kavCommandLineArguments;

class kavCommandLine {
public:
    // The first count entries of the vector; a null entry gives an empty
    // text, a count of 0 or less an empty list.
    static kavCommandLineArguments FromArguments(const char* const* argv, int32_t count);

    // Splits one command-line text. Only the space character separates
    // (tabs are ordinary characters) and runs of spaces count as one, also
    // inside quotes. An argument that follows a space-ended one and starts
    // with a double quote runs up to the next double quote, quotes dropped;
    // every other argument is a run of non-spaces taken quotes and all. A
    // quote that is never closed ends the list. A null text is empty.
    static kavCommandLineArguments Parse(const char* commandLine);

    // True when an argument equals name, ignoring case (dashes are part of
    // the name). value (optional) receives the argument after the match, or
    // the empty text when there is none or the option is missing.
    static bool GetOption(const kavCommandLineArguments& arguments,
                          const kavString& name,
                          kavString* value);
};

// A duration counted in performance-counter ticks (see kav_time.h),
// given as whole seconds or as "hh:mm:ss".
class kavElapsedTime {
public:
    kavElapsedTime();
    ~kavElapsedTime();

    // The duration, in counter ticks.
    void SetTicks(const uint64_t& ticks) { m_ticks = ticks; }
    uint64_t GetTicks() const { return m_ticks; }

    // Whole seconds (fraction dropped), also stored through seconds when
    // it is not null. 0 while the counter frequency is unknown (0).
    uint64_t GetSeconds(uint64_t* seconds) const;

    // Hours, minutes and seconds of the duration cut to 32-bit seconds,
    // at least two digits each: 3725 s gives "01:02:05", hours beyond 99
    // take more digits.
    kavString ToString() const;

private:
    uint64_t m_ticks;
    [[maybe_unused]] float m_factor; // kept in the layout; no operation reads it
    [[maybe_unused]] bool m_flag;
};

} // namespace kav

#endif
