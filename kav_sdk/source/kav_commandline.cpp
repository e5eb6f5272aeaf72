/*
 * Splits a command line into arguments, looks up options in the resulting list, and turns a tick
 * count into whole seconds and clock text. FromArguments and Parse both build the list that
 * GetOption searches, one from an argv array and the other from a single string. The elapsed-time
 * class takes the tick frequency from a variable shared by the whole process, which its
 * constructor refreshes, and its text form is built on GetSeconds.
 */
#include "kav_commandline.h"

#include <atomic>

#include "kav_time.h"

namespace kav {

namespace {

const char kBlank = ' ';
const char kQuote = '"';

// Ticks per second, refreshed from the kit's cached counter frequency by
// every kavElapsedTime construction. Atomic because objects may be made on
// several threads at once.
std::atomic<uint64_t> s_elapsedFrequency(0);

const size_t npos = kavString::npos;

// First position at or after from whose character is c (is) or is not c
// (!is), or npos.
size_t FindFrom(const kavString& text, size_t from, char c, bool is)
{
    for (size_t i = from; i < text.size(); ++i) {
        if ((text[i] == c) == is)
            return i;
    }
    return npos;
}

} // namespace

kavCommandLineArguments kavCommandLine::FromArguments(const char* const* argv, int32_t count)
{
    // A null array or a count of zero or less gives an empty list. A null entry becomes an empty
    // string, so later arguments keep their positions.
    kavCommandLineArguments arguments;
    if (argv == nullptr)
        return arguments;
    for (int32_t i = 0; i < count; ++i)
        arguments.push_back(kavString(argv[i] != nullptr ? argv[i] : ""));
    return arguments;
}

kavCommandLineArguments kavCommandLine::Parse(const char* commandLine)
{
    kavCommandLineArguments arguments;

    // Trim the blanks at both ends, then fold every run of blanks into one.
    const kavString raw(commandLine != nullptr ? commandLine : "");
    kavString text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        // Folding happens before quotes are looked at, so blanks inside a quoted value are folded
        // too. Only the space character counts; a tab stays part of its token.
        if (raw[i] == kBlank && (text.empty() || text.back() == kBlank))
            continue;
        text.push_back(raw[i]);
    }
    if (!text.empty() && text.back() == kBlank)
        text.pop_back();

    size_t p = 0;
    // Each round stores one plain token and, if the next one opens with a quote, that quoted value
    // as well. For a -b "c d" e the first round stores a, the second stores -b and c d, and the
    // third stores e.
    while (p != npos) {
        const size_t start = FindFrom(text, p, kBlank, false);
        const size_t end = start == npos ? npos : FindFrom(text, start, kBlank, true);
        if (end == npos) {
            if (start != npos)
                arguments.push_back(kavString(text.substr(start)));
            break;
        }
        const size_t next = FindFrom(text, end, kBlank, false);
        if (next == npos)
            break;
        arguments.push_back(kavString(text.substr(start, end - start)));

        size_t resume = end;
        if (text[next] == kQuote) {
            const size_t qs = FindFrom(text, next, kQuote, false);
            if (qs == npos)
                break;
            const size_t qe = FindFrom(text, qs, kQuote, true);
            if (qe == npos)
                break;
            arguments.push_back(kavString(text.substr(qs, qe - qs)));
            // Skips the closing quote. When nothing follows it, resume becomes npos and that ends
            // the loop.
            resume = FindFrom(text, qe, kQuote, false);
        }
        p = resume;
    }
    return arguments;
}

bool kavCommandLine::GetOption(const kavCommandLineArguments& arguments,
                               const kavString& name,
                               kavString* value)
{
    if (value != nullptr)
        value->clear();
    // The first match wins, ignoring case. The value is whatever argument comes next, even if it
    // looks like another option; a name in last place returns true with an empty value.
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (!kavString::IsEqualNoCase(arguments[i], name))
            continue;
        if (value != nullptr && i + 1 < arguments.size())
            *value = arguments[i + 1];
        return true;
    }
    return false;
}

kavElapsedTime::kavElapsedTime()
    : m_ticks(0), m_factor(1.0f), m_flag(false)
{
    const int64_t frequency = kavGetPerformanceFrequency();
    s_elapsedFrequency.store(frequency > 0 ? static_cast<uint64_t>(frequency) : 0,
                             std::memory_order_relaxed);
}

kavElapsedTime::~kavElapsedTime()
{
}

uint64_t kavElapsedTime::GetSeconds(uint64_t* seconds) const
{
    // Relaxed order is enough, because no other data depends on this value. A zero frequency gives
    // zero seconds instead of a division by zero.
    const uint64_t frequency = s_elapsedFrequency.load(std::memory_order_relaxed);
    const uint64_t whole = frequency != 0 ? m_ticks / frequency : 0;
    if (seconds != nullptr)
        *seconds = whole;
    return whole;
}

kavString kavElapsedTime::ToString() const
{
    uint64_t seconds64 = 0;
    const uint32_t seconds = static_cast<uint32_t>(GetSeconds(&seconds64));
    // Hours are not wrapped at 24: 3725 seconds give 01:02:05 and 90000 give 25:00:00.
    const uint32_t hours = seconds / 3600;
    const uint32_t minutes = (seconds % 3600) / 60;
    const uint32_t secs = seconds % 60;
    kavString text;
    text.Format(128, "%.2lu:%.2lu:%.2lu",
                static_cast<unsigned long>(hours),
                static_cast<unsigned long>(minutes),
                static_cast<unsigned long>(secs));
    return text;
}

} // namespace kav
