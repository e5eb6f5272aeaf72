/*
 * Checks how a command line becomes a list of arguments and how performance-counter ticks become
 * seconds and clock text. The command-line cases hand a string to Parse or an array to
 * FromArguments, then compare the resulting list or search it with GetOption. The elapsed-time
 * cases load ticks with SetTicks, scaled by the frequency read at run time so that they hold on
 * differing counters, and read them back through GetSeconds and ToString. One case sets the global
 * kavPerformanceFrequency to zero and has to put it back, because the remaining time cases in the
 * same process depend on it.
 */
#include "kav_commandline.h"

#include "kav_time.h"

#include <gtest/gtest.h>

#include "kav_string_print.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Copies into a standard vector so that EXPECT_EQ can compare whole lists and print both of them
// on a mismatch.
std::vector<std::string> ToVector(const kav::kavCommandLineArguments& arguments)
{
    return std::vector<std::string>(arguments.begin(), arguments.end());
}

struct ParseCase {
    // Printed on failure and also turned into the gtest name, so two rows must not differ in
    // punctuation alone: the names would collide.
    const char* name;
    const char* text;
    std::vector<std::string> expected;
};

// The expected lists are not shell rules. A quoted first word keeps its quotes and is split at its
// blank, and of two quoted arguments in a row only the first loses its quotes.
const ParseCase kParseCases[] = {
    {"null text", nullptr, {}},
    {"empty text", "", {}},
    {"blanks only", "     ", {}},
    {"single word", "prog", {"prog"}},
    {"blank runs at both ends and between", "  a   b  ", {"a", "b"}},
    {"quoted argument after a blank", "prog -f \"a b\" c", {"prog", "-f", "a b", "c"}},
    {"blank run inside quotes is folded", "prog -f \"a   b\" c", {"prog", "-f", "a b", "c"}},
    {"leading quoted path is split with its quotes",
     "\"C:\\my prog\\run.exe\" -v",
     {"\"C:\\my", "prog\\run.exe\"", "-v"}},
    {"unterminated quote ends the list", "a \"b", {"a"}},
    {"unterminated quote drops later words too", "a \"b c d", {"a"}},
    {"empty quotes before a word end the list", "a \"\" b", {"a"}},
    {"empty quotes glued to a word end the list", "a \"\"b", {"a"}},
    {"second of two quoted arguments keeps its quotes",
     "a \"b c\" \"d e\"",
     {"a", "b c", "\"d", "e\""}},
    {"quoted argument as the last one", "a \"b\"", {"a", "b"}},
    {"text glued to the closing quote starts a new argument", "a \"b c\"d", {"a", "b c", "d"}},
    {"doubled quotes around a quoted argument", "a \"\"b\"\" c", {"a", "b", "c"}},
    {"quote inside a word is kept", "a key=\"x y\"", {"a", "key=\"x", "y\""}},
    {"tabs are ordinary characters", "a\tb c", {"a\tb", "c"}},
    {"tab-only text is one argument", "  \t  ", {"\t"}},
    {"single quoted word as the whole text", "\"a\"", {"\"a\""}},
};

class kavCommandLineParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(kavCommandLineParse, SplitsIntoTheExpectedArguments)
{
    const ParseCase& c = GetParam();
    EXPECT_EQ(ToVector(kav::kavCommandLine::Parse(c.text)), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, kavCommandLineParse, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                             // gtest takes only letters, digits and underscores in a parameter
                             // name, so "null text" is registered as "null_text".
                             std::string name;
                             // isalnum is undefined for negative values, which a plain char may
                             // hold, hence the cast to unsigned char.
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(kavCommandLine, ArgumentVectorIsCopiedUpToTheCount)
{
    // The null entry lies within the count of 3 and must become an empty argument instead of
    // ending the list; "tail" lies beyond the count and must not appear.
    const char* argv[] = {"prog", nullptr, "-x", "tail"};
    EXPECT_EQ(ToVector(kav::kavCommandLine::FromArguments(argv, 3)),
              (std::vector<std::string>{"prog", "", "-x"}));
    EXPECT_TRUE(kav::kavCommandLine::FromArguments(argv, 0).empty());
    // A negative count read as unsigned would run far past the array, so it has to give an empty
    // list just as zero does.
    EXPECT_TRUE(kav::kavCommandLine::FromArguments(argv, -1).empty());
    EXPECT_TRUE(kav::kavCommandLine::FromArguments(argv, INT32_MIN).empty());
    EXPECT_TRUE(kav::kavCommandLine::FromArguments(nullptr, 2).empty());
}

TEST(kavCommandLine, OptionLookupIgnoresCaseAndTakesTheNextArgument)
{
    const kav::kavCommandLineArguments arguments =
        kav::kavCommandLine::Parse("prog -File \"my file.txt\" -a -b -v");

    struct Case {
        const char* option;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {"-file", true, "my file.txt"},
        {"-FILE", true, "my file.txt"},
        {"-a", true, "-b"},       // whatever follows, even another option
        {"-V", true, ""},         // last argument: no value
        {"file", false, ""},      // dashes are part of the name
        {"-x", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        // The preset text shows that GetOption writes the output even on a miss: a row with found
        // == false still expects an empty value, not "stale".
        kav::kavString value("stale");
        EXPECT_EQ(kav::kavCommandLine::GetOption(arguments, c.option, &value), c.found) << c.option;
        EXPECT_EQ(value, c.value) << c.option;
        // The output pointer is optional; without it the call only tells whether the option is
        // present.
        EXPECT_EQ(kav::kavCommandLine::GetOption(arguments, c.option, nullptr), c.found) << c.option;
    }
}

TEST(kavCommandLine, OptionLookupUsesTheFirstMatch)
{
    // Both -p and -P match when case is ignored, so the order in the list decides and the value is
    // "1", not "2".
    const kav::kavCommandLineArguments arguments = kav::kavCommandLine::Parse("-p 1 -P 2");
    kav::kavString value;
    EXPECT_TRUE(kav::kavCommandLine::GetOption(arguments, "-p", &value));
    EXPECT_EQ(value, "1");
    EXPECT_FALSE(kav::kavCommandLine::GetOption(kav::kavCommandLineArguments(), "-p", &value));
}

TEST(kavElapsedTime, NewObjectIsZero)
{
    kav::kavElapsedTime elapsed;
    // Starts at a nonzero value so that the check below proves the zero was really written.
    uint64_t seconds = 99;
    EXPECT_EQ(elapsed.GetSeconds(&seconds), 0u);
    EXPECT_EQ(seconds, 0u);
    EXPECT_EQ(elapsed.ToString(), "00:00:00");
}

TEST(kavElapsedTime, SecondsAndTextForms)
{
    struct Case {
        uint64_t seconds;
        bool withFraction;   // ticks just short of the next whole second
        const char* text;
    };
    // ToString works on the low 32 bits of the seconds while GetSeconds keeps all 64. 4294967295
    // is 1193046 hours, 28 minutes and 15 seconds; six seconds more wraps the text to 00:00:05,
    // yet GetSeconds still returns 4294967301.
    const Case cases[] = {
        {0, true, "00:00:00"},
        {59, false, "00:00:59"},
        {60, false, "00:01:00"},
        {3599, true, "00:59:59"},
        {3725, false, "01:02:05"},
        {86399, false, "23:59:59"},
        {86400, false, "24:00:00"},      // hours are not reduced to days
        {359999, false, "99:59:59"},
        {360000, false, "100:00:00"},    // more hours take more digits
        {4294967295ull, true, "1193046:28:15"},
        {4294967296ull + 5, false, "00:00:05"},   // the text counts 32-bit seconds
    };
    kav::kavElapsedTime elapsed;
    const uint64_t frequency = static_cast<uint64_t>(kav::kavGetPerformanceFrequency());
    // With a frequency of 1 the fraction would be zero ticks and the withFraction rows would test
    // nothing.
    ASSERT_GT(frequency, 1u);
    for (const Case& c : cases) {
        // Adding frequency - 1 ticks stops one tick short of the next second, so rounding instead
        // of truncating would turn 3599 into 3600. The product fits in 64 bits while the frequency
        // stays below about 4.29 billion.
        elapsed.SetTicks(c.seconds * frequency + (c.withFraction ? frequency - 1 : 0));
        uint64_t stored = 0;
        EXPECT_EQ(elapsed.GetSeconds(&stored), c.seconds) << c.text;
        EXPECT_EQ(stored, c.seconds) << c.text;
        EXPECT_EQ(elapsed.ToString(), c.text);
    }
}

TEST(kavElapsedTime, LargestTickCountDoesNotOverflow)
{
    kav::kavElapsedTime elapsed;
    elapsed.SetTicks(UINT64_MAX);
    const uint64_t frequency = static_cast<uint64_t>(kav::kavGetPerformanceFrequency());
    EXPECT_EQ(elapsed.GetSeconds(nullptr), UINT64_MAX / frequency);
    // Repeats the 32-bit cut of the text form. At a frequency of 1000000000, for example,
    // 18446744073 seconds are cut to 1266874889, which prints as 351909:41:29.
    const uint32_t cut = static_cast<uint32_t>(UINT64_MAX / frequency);
    char expected[64];
    snprintf(expected, sizeof(expected), "%.2u:%.2u:%.2u", cut / 3600, (cut % 3600) / 60, cut % 60);
    EXPECT_EQ(elapsed.ToString(), expected);
}

TEST(kavElapsedTime, SecondsWithoutAnOutputPointerAreOnlyReturned)
{
    kav::kavElapsedTime elapsed;
    elapsed.SetTicks(7 * static_cast<uint64_t>(kav::kavGetPerformanceFrequency()));
    EXPECT_EQ(elapsed.GetSeconds(nullptr), 7u);
}

TEST(kavElapsedTime, UnknownCounterFrequencyGivesZeroInsteadOfDividing)
{
    const int64_t saved = kav::kavPerformanceFrequency;
    kav::kavPerformanceFrequency = 0;
    {
        // The object is created and used while the frequency is zero, so neither its constructor
        // nor its getters can rely on a valid one.
        kav::kavElapsedTime elapsed;
        elapsed.SetTicks(123456789);
        uint64_t seconds = 5;
        EXPECT_EQ(elapsed.GetSeconds(&seconds), 0u);
        EXPECT_EQ(seconds, 0u);
        EXPECT_EQ(elapsed.ToString(), "00:00:00");
    }
    // The checks above are EXPECT and not ASSERT, so a failed one does not return early and leave
    // the global at zero.
    kav::kavPerformanceFrequency = saved;
    kav::kavElapsedTime refreshed;
    refreshed.SetTicks(2 * static_cast<uint64_t>(saved));
    EXPECT_EQ(refreshed.GetSeconds(nullptr), 2u);
}

} // namespace
