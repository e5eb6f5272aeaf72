/*
 * Pins down the text class kavString: editing, formatting, searching, splitting, number reading,
 * byte scrambling and character set conversion. Many tests run a table of inputs with expected
 * results, and several put the same input through the member and the static form, which must
 * agree. Tests on the KavStringReporting fixture also watch the error reports: the bad arguments
 * they pass must give exactly one report, and valid input none. The capture gathers reports over a
 * whole test, so a test that provokes a second one has to clear the first.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kav_error.h"
#include "kav_string.h"
#include "report_capture.h"

using kav::kavString;

namespace {

// Routes reports to the test and restores the settings after.
class KavStringReporting : public ::testing::Test {
protected:
    std::vector<kavtest::CapturedReport> Reports() const { return m_capture.Reports(); }

    // The closing "\n" in each search text keeps a longer message or function name from matching
    // by its beginning. The count is asserted before reports[0] is read, and it covers everything
    // since the last clear, so a caller must clear between two expected reports.
    void ExpectOneReport(int code, const std::string& message, const std::string& function)
    {
        const std::vector<kavtest::CapturedReport> reports = Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, code);
        EXPECT_NE(reports[0].text.find("Custom Message - : " + message + "\n"), std::string::npos)
            << reports[0].text;
        EXPECT_NE(reports[0].text.find("Function ------- : " + function + "\n"), std::string::npos);
        EXPECT_NE(reports[0].text.find("File ----------- : kav_sdk\\source\\kav_string\n"),
                  std::string::npos);
    }

private:
    // The framework builds a new fixture for each test, so capturing starts before the test body
    // and ends after it, even when an assertion leaves the body early.
    kavtest::ReportCapture m_capture;
};

// Keeps empty strings as entries: pieces({""}) is a list with one empty piece, not an empty list,
// and the split tests rely on that difference.
std::deque<kavString> pieces(std::initializer_list<const char*> list)
{
    std::deque<kavString> out;
    for (const char* p : list)
        out.push_back(p);
    return out;
}

} // namespace

TEST(KavStringText, NullPointerConstructsEmptyText)
{
    const char* none = nullptr;
    kavString text(none);
    EXPECT_TRUE(text.empty());
    // The text is filled first, so the empty result shows that assigning a null pointer clears old
    // content and does not just leave it alone.
    text = "abc";
    text = none;
    EXPECT_TRUE(text.empty());
}

TEST(KavStringEdit, RemoveFirstLastAndAtFollowTheCountRules)
{
    // For RemoveLast and RemoveFirst, n is a count: 0 changes nothing, and a count at or above the
    // length empties the text. For RemoveAt, n is a zero-based index, so "abc" with 1 becomes
    // "ac", while an index at or past the end, such as 2 in "ab", changes nothing.
    struct Case {
        const char* text;
        unsigned n;
        const char* last;
        const char* first;
        const char* at;
    } cases[] = {
        {"ab", 3, "", "", "ab"},
        {"ab", 2, "", "", "ab"},
        {"abc", 0, "abc", "abc", "bc"},
        {"abc", 1, "ab", "bc", "ac"},
        {"", 1, "", "", ""},
    };
    for (const Case& c : cases) {
        kavString last(c.text), first(c.text), at(c.text);
        std::string plain(c.text);
        last.RemoveLast(c.n);
        first.RemoveFirst(c.n);
        at.RemoveAt(c.n);
        kavString::RemoveLast(plain, c.n);
        EXPECT_EQ(last, c.last) << c.text << " RemoveLast " << c.n;
        EXPECT_EQ(plain, c.last) << c.text << " static RemoveLast " << c.n;
        EXPECT_EQ(first, c.first) << c.text << " RemoveFirst " << c.n;
        EXPECT_EQ(at, c.at) << c.text << " RemoveAt " << c.n;
    }
}

TEST(KavStringFormat, TextLongerThanCapacityIsCutNeverOverrun)
{
    kavString text("keep");
    // The capacity includes the closing NUL, so 8 keeps seven characters. In AppendFormat it
    // limits only the new part: 4 lets "987" of "98765" through, whatever the text already holds.
    // A capacity of 0 still replaces the old text, with nothing.
    EXPECT_EQ(text.Format(8, "%s", "0123456789"), "0123456");
    EXPECT_EQ(text.AppendFormat(4, "%i", 98765), "0123456987");
    EXPECT_EQ(text.Format(0, "%s", "x"), "");
    EXPECT_EQ(text.Format(64, "%i-%u-%s", -5, 7u, "z"), "-5-7-z");

    std::string target = "old";
    // The static forms count the same way on a std::string: 6 keeps "abcde", then 3 adds "12"
    // although the target is already longer than 3.
    kavString::Format(target, 6, "%s", "abcdefgh");
    EXPECT_EQ(target, "abcde");
    kavString::AppendFormat(target, 3, "%d", 1234);
    EXPECT_EQ(target, "abcde12");
    kavString::AppendFormat(target, 16, "%s", "");
    EXPECT_EQ(target, "abcde12");
}

TEST(KavStringFormat, NumberTexts)
{
    EXPECT_EQ(kavString::FromDouble(1.0, 3), "1.000");
    // 2.5 lies exactly between two whole numbers and goes to the even one, as C library formatting
    // does in the default rounding mode. The 3.75 further down is no tie and goes to 4.
    EXPECT_EQ(kavString::FromDouble(2.5, 0), "2");
    EXPECT_EQ(kavString::FromFloat(0.25f, 2), "0.25");
    EXPECT_EQ(kavString::FromInt(-5), "-5");
    EXPECT_EQ(kavString::FromInt(INT_MIN), "-2147483648");
    EXPECT_EQ(kavString::FromUInt(4294967295u), "4294967295");
    EXPECT_EQ(kavString::FromLong(-7L), "-7");
    // The smallest value is written as a subtraction because 9223372036854775808 does not fit a
    // long long before the minus sign is applied to it.
    EXPECT_EQ(kavString::FromLongLong(-9223372036854775807LL - 1), "-9223372036854775808");
    // A negative count of decimals gives no decimals rather than a bad format.
    EXPECT_EQ(kavString::FromDouble(3.75, -2), "4");
}

TEST(KavStringFormat, HugeDoubleIsCutToItsBuffer)
{
    // DBL_MAX with 60 decimals needs 370 characters, beyond the 352-byte buffer.
    kavString text = kavString::FromDouble(DBL_MAX, 60);
    // One of the 352 bytes is the closing NUL. The other 351 hold the 309 digits before the point,
    // the point and 41 of the 60 decimals, so the cut falls at the end and the leading digits stay
    // right.
    EXPECT_EQ(text.size(), 351u);
    EXPECT_EQ(text.substr(0, 4), "1797");
}

TEST(KavStringSearch, FindForwardReverseAndNoCase)
{
    // In a reverse search pos counts back from the end: a match may start no later than the length
    // minus pos. In "abcb", pos 1 allows starts up to 3 and finds 3, while pos 2 allows starts up
    // to 2 and finds 1. The result still counts from the front, and a pos beyond the length finds
    // nothing.
    const size_t none = kavString::npos;
    struct Case {
        const char* text;
        const char* what;
        size_t pos;
        bool noCase;
        bool reverse;
        size_t expected;
    } cases[] = {
        {"abcb", "b", 0, false, false, 1},
        {"abcb", "b", 0, false, true, 3},
        {"abcb", "B", 0, true, false, 1},
        {"abcb", "B", 0, true, true, 3},
        {"abcb", "B", 0, false, false, none},
        {"abcb", "b", 2, false, false, 3},
        {"abcb", "b", 1, false, true, 3},
        {"abcb", "b", 2, false, true, 1},
        {"abcb", "x", 0, false, false, none},
        {"abcb", "b", 9, false, true, none},
        {"", "", 0, false, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kavString(c.text).Find(c.what, c.pos, c.noCase, c.reverse), c.expected)
            << c.text << " / " << c.what << " pos " << c.pos << " noCase " << c.noCase
            << " reverse " << c.reverse;
}

TEST(KavStringSearch, GetBetweenReadsHeaderValue)
{
    kavString header("HTTP/1.0 200 OK\r\nContent-Length: 12\r\nX: y\r\n");
    kavString out("unchanged");
    // The result is where the opening mark starts, not the value: 15 characters of status line
    // plus "\r\n" give 17. The value runs from the end of that mark to the next closing mark, so
    // its leading blank is kept.
    EXPECT_EQ(header.GetBetween(&out, "content-length:", "\r\n", true), 17u);
    EXPECT_EQ(out, " 12");

    out = "unchanged";
    // Each of these fails for its own reason: the case differs, no "\r\n" follows the opening mark
    // because the header ends there, or the closing mark does not occur at all. None of them may
    // touch the output, which is why one check after them is enough.
    EXPECT_EQ(header.GetBetween(&out, "content-length:", "\r\n", false), kavString::npos);
    EXPECT_EQ(header.GetBetween(&out, "X: y\r\n", "\r\n", false), kavString::npos);
    EXPECT_EQ(header.GetBetween(&out, "X:", "#", false), kavString::npos);
    EXPECT_EQ(out, "unchanged");
    // A null output is answered with npos even though both marks are present.
    EXPECT_EQ(header.GetBetween(nullptr, "X:", "\r\n", false), kavString::npos);
    // Extracted text keeps its own case under noCase.
    kavString mixed("<A>MiXeD</a>");
    EXPECT_EQ(mixed.GetBetween(&out, "<a>", "</A>", true), 0u);
    EXPECT_EQ(out, "MiXeD");
}

TEST(KavStringSearch, ReplaceAndReplaceAll)
{
    kavString text("aXbxc");
    // The last three arguments are noCase, reverse and the start position, and the result is the
    // index of the one match replaced. Ignoring case, the "X" at 1 is taken before the "x"; that
    // makes the text one longer, so the remaining "x" is then found at 4.
    EXPECT_EQ(text.Replace("x", "--", true, false, 0), 1u);
    EXPECT_EQ(text, "a--bxc");
    EXPECT_EQ(text.Replace("x", "+", false, true, 0), 4u);
    EXPECT_EQ(text, "a--b+c");
    EXPECT_EQ(text.Replace("q", "+"), kavString::npos);

    kavString all("aAbA");
    // The replacement contains the search text, so the search has to resume behind what was
    // inserted; resuming at its start would match again without end. The three letters become two
    // each: "aa", "aa", "b", "aa".
    all.ReplaceAll("a", "aa", true);
    EXPECT_EQ(all, "aaaabaa") << "replaced text must not be searched again";
    kavString same("abc");
    same.ReplaceAll("", "x");
    EXPECT_EQ(same, "abc") << "an empty search text must end without change";
    kavString shrink("a--b--c");
    shrink.ReplaceAll("--", "");
    EXPECT_EQ(shrink, "abc");
}

TEST(KavStringSplit, PiecesBetweenSeparators)
{
    // An empty piece in front of a separator is dropped, but whatever follows the last separator
    // is kept even when empty. So ":a" gives one piece, "a:" gives two, and "a::b:" gives "a", "b"
    // and "". An empty text gives one empty piece, and an empty separator leaves the text whole.
    struct Case {
        const char* text;
        const char* separator;
        std::deque<kavString> expected;
    } cases[] = {
        {"a:b", ":", pieces({"a", "b"})},
        {":a", ":", pieces({"a"})},
        {"a:", ":", pieces({"a", ""})},
        {"a::b:", ":", pieces({"a", "b", ""})},
        {"", ":", pieces({""})},
        {"abc", ":", pieces({"abc"})},
        {"1.2.3.4:80", ":", pieces({"1.2.3.4", "80"})},
        {"a<>b<><>c", "<>", pieces({"a", "b", "c"})},
        {"abc", "", pieces({"abc"})},
    };
    for (const Case& c : cases) {
        // The list starts with an old entry, so a match also proves that Split replaces the
        // content of its output and does not append to it.
        std::deque<kavString> out = pieces({"stale"});
        kavString(c.text).Split(&out, c.separator);
        EXPECT_EQ(out, c.expected) << "'" << c.text << "' by '" << c.separator << "'";

        std::deque<kavString> byStatic;
        kavString::Split(c.text, c.separator, &byStatic);
        EXPECT_EQ(byStatic, c.expected);

        std::deque<std::string> plain{"stale"};
        kavString::Split(c.text, c.separator, &plain);
        // The sizes are asserted first because the loop below uses an index of one list to read
        // the other.
        ASSERT_EQ(plain.size(), c.expected.size());
        for (size_t i = 0; i < plain.size(); ++i)
            EXPECT_EQ(plain[i], c.expected[i]);
    }
    // Nothing is compared here: the call only has to return when there is no list to fill.
    kavString("a:b").Split(nullptr, ":");
}

TEST(KavStringSplit, KeyValuePairs)
{
    using Map = std::map<kavString, kavString>;
    // One separator divides everything, and the pieces are taken in turn as key and value:
    // "a=x=b=y" gives a with x and b with y. A key left without a value gets the empty text.
    Map out;
    kavString("a=x=b=y").SplitKeyValue(&out, "=");
    EXPECT_EQ(out, (Map{{"a", "x"}, {"b", "y"}}));

    // Unlike Split, SplitKeyValue adds to what the map already holds, so entries of the previous
    // case have to be removed first.
    out.clear();
    kavString("k").SplitKeyValue(&out, "=");
    EXPECT_EQ(out, (Map{{"k", ""}}));

    out.clear();
    kavString("").SplitKeyValue(&out, "=");
    EXPECT_EQ(out, (Map{{"", ""}}));

    // A stored key keeps its value for an inner pair, but the pair that ends
    // the text replaces it.
    out = Map{{"a", "old"}};
    kavString("a=x=b=y").SplitKeyValue(&out, "=");
    EXPECT_EQ(out["a"], "old");
    out = Map{{"a", "old"}};
    kavString("b=y=a=x").SplitKeyValue(&out, "=");
    EXPECT_EQ(out["a"], "x");

    out.clear();
    // With three pieces, b is a key at the end of the text with no value behind it, and it is
    // still stored.
    kavString("a=x=b").SplitKeyValue(&out, "=");
    EXPECT_EQ(out, (Map{{"a", "x"}, {"b", ""}}));
    kavString("a=b").SplitKeyValue(nullptr, "=");
}

TEST(KavStringTrim, LeadingAndTrailing)
{
    // The set is a list of single characters, so "\n\t" strips a newline and a tab in a row. Only
    // one end is trimmed per call, chosen by the flag: true for the front, false for the back. A
    // text made up wholly of set characters is left as it is, so three blanks stay three blanks.
    struct Case {
        const char* text;
        const char* set;
        const char* leading;
        const char* trailing;
    } cases[] = {
        {"  a b  ", " ", "a b  ", "  a b"},
        {"   ", " ", "   ", "   "},
        {"", " ", "", ""},
        {"\n\tThu Dec 10 05:24:12 2026\n", "\n\t", "Thu Dec 10 05:24:12 2026\n",
         "\n\tThu Dec 10 05:24:12 2026"},
        {"xyz", " ", "xyz", "xyz"},
    };
    for (const Case& c : cases) {
        kavString text(c.text);
        // Both copies are checked before Trim runs, because Trim changes the text itself and the
        // trailing case needs the original.
        EXPECT_EQ(text.TrimCopy(c.set, true), c.leading) << "'" << c.text << "'";
        EXPECT_EQ(text.TrimCopy(c.set, false), c.trailing) << "'" << c.text << "'";
        EXPECT_EQ(text, c.text) << "TrimCopy changed its source";
        EXPECT_EQ(text.Trim(c.set, true), c.leading);
    }
}

TEST(KavStringCase, LowerUpperReverseAndNoCaseEquality)
{
    kavString text("AbC-9");
    EXPECT_EQ(text.ToLowerCopy(), "abc-9");
    EXPECT_EQ(text.ToUpperCopy(), "ABC-9");
    EXPECT_EQ(text.ReverseCopy(), "9-CbA");
    EXPECT_EQ(text, "AbC-9");
    EXPECT_EQ(kavString::ToLowerCopy(std::string("XyZ")), "xyz");
    // From here the calls change the text itself, so each one works on the result of the one
    // before. That is why Reverse now gives "9-CBA", while the copy taken above gave "9-CbA".
    EXPECT_EQ(text.ToLower(), "abc-9");
    EXPECT_EQ(text.ToUpper(), "ABC-9");
    EXPECT_EQ(text.Reverse(), "9-CBA");

    std::string a = "Content-Length", b = "content-LENGTH";
    EXPECT_TRUE(kavString::IsEqualNoCase(a, b));
    // The arguments are named strings so that this can show the comparison did not convert them in
    // place.
    EXPECT_EQ(a, "Content-Length");
    EXPECT_FALSE(kavString::IsEqualNoCase("abc", "abd"));
    EXPECT_FALSE(kavString::IsEqualNoCase("abc", "abcd"));
    EXPECT_TRUE(kavString::IsEqualNoCase("", ""));
}

TEST_F(KavStringReporting, ScramblingRoundTripsAndNullBufferIsReported)
{
    // Holds each byte value once, zero included, so a step that stopped at a NUL or mishandled
    // bytes above 127 would break the round trip.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    kavString data(all);
    kavString scrambled = data.DataCryptCopy("key");
    EXPECT_NE(scrambled, data);
    EXPECT_EQ(scrambled.DataDeCryptCopy("key"), data);
    EXPECT_EQ(data.DataCryptCopy(""), data.DataCryptCopy("{5D1C4E27-A90F-4c62-B713-2E8F0B6D94A1}"));
    // Net effect: one XOR with the XOR of all key characters.
    EXPECT_EQ(kavString("A").DataCrypt("ab"), std::string(1, static_cast<char>('A' ^ 'a' ^ 'b')));

    // The static forms work in place on raw memory and take the length as an argument, so the
    // buffer needs no closing NUL and the zero byte in it does not end the work.
    std::vector<char> buffer(all.begin(), all.end());
    kavString::DataCrypt(buffer.data(), static_cast<unsigned>(buffer.size()), "k2");
    kavString::DataDeCrypt(buffer.data(), static_cast<unsigned>(buffer.size()), "k2");
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), all);
    EXPECT_TRUE(Reports().empty());

    // Comes after the check for no reports, since the single report expected next must be from
    // this call. The length of 4 is not zero, so the null pointer alone has to trigger it.
    kavString::DataCrypt(nullptr, 4, "k");
    ExpectOneReport(7, "io_buffer == 0", "kav::kavString::DataCrypt");
}

TEST(KavStringNumbers, ReadingsStopAtFirstBadCharacterAndSaturateAt32Bits)
{
    // Reading skips leading blanks, stops at the first character that does not fit and returns
    // what it has, or 0 if there was no digit. Base 0 takes the base from the prefix, so "0x1A" is
    // read as hexadecimal 26.
    EXPECT_EQ(kavString("ff").ToUInt(16), 255u);
    EXPECT_EQ(kavString("12abc").ToInt(10), 12);
    EXPECT_EQ(kavString("  -42").ToInt(10), -42);
    EXPECT_EQ(kavString("x").ToDouble(), 0.0);
    EXPECT_EQ(kavString(" 2.5e1z").ToDouble(), 25.0);
    EXPECT_EQ(kavString("x").ToInt(10), 0);
    EXPECT_EQ(kavString("0x1A").ToInt(0), 26);

    // Out of range values stop at the 32-bit limits, for ToLong too, even on platforms where long
    // has 64 bits. Only ToLongLong goes further and stops at the 64-bit limit.
    EXPECT_EQ(kavString("99999999999").ToInt(10), INT32_MAX);
    EXPECT_EQ(kavString("-99999999999").ToInt(10), INT32_MIN);
    EXPECT_EQ(kavString("99999999999").ToLong(10), INT32_MAX);
    EXPECT_EQ(kavString("99999999999").ToUInt(10), UINT32_MAX);
    EXPECT_EQ(kavString("-99999999999").ToUInt(10), UINT32_MAX);
    EXPECT_EQ(kavString("4294967295").ToUInt(10), 4294967295u);
    // A minus sign in front of a value that fits wraps round modulo 2^32: 4294967296 - 5 =
    // 4294967291. A magnitude that does not fit gives the maximum instead, with or without the
    // sign.
    EXPECT_EQ(kavString("-1").ToUInt(10), 4294967295u);
    EXPECT_EQ(kavString("-5").ToUInt(10), 4294967291u);
    // The blank after the sign ends the number before any digit was read, so the result is 0 and
    // not a wrapped 5.
    EXPECT_EQ(kavString("- 5").ToUInt(10), 0u);
    EXPECT_EQ(kavString("99999999999").ToLongLong(10), 99999999999LL);
    EXPECT_EQ(kavString("99999999999999999999").ToLongLong(10), INT64_MAX);
}

TEST(KavStringNumbers, HexAndDigitClasses)
{
    unsigned value = 7;
    kavString::HexToUInt("1aF", &value);
    EXPECT_EQ(value, 0x1AFu);
    // The variable still holds 0x1AF here, so the 0 shows that text without hex digits is written
    // as zero and does not leave the old value standing.
    kavString::HexToUInt("zz", &value);
    EXPECT_EQ(value, 0u);
    kavString::HexToUInt("1", nullptr);
    EXPECT_TRUE(kavString::IsHexDigit('f'));
    EXPECT_TRUE(kavString::IsHexDigit('F'));
    EXPECT_FALSE(kavString::IsHexDigit('g'));
    EXPECT_TRUE(kavString::IsDigit('0'));
    EXPECT_FALSE(kavString::IsDigit('a'));
}

TEST_F(KavStringReporting, SerialCommandTextsDecodeToBytes)
{
    // Text outside a separator's reach goes through byte for byte. Hex digits right after a
    // separator form one number, stored low byte first in one, two or four bytes: "$A" gives 0A,
    // "$0D0A" gives 0A 0D, and "$1A2B3" gives B3 A2 01 00. The first character that is no hex
    // digit ends the number, and a separator with no digits behind it adds nothing. An empty
    // separator turns decoding off.
    struct Case {
        const char* text;
        const char* separator;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"AT$0D", "$", {'A', 'T', 0x0D}},
        {"$41$0D0A", "$", {0x41, 0x0A, 0x0D}},
        {"$0Dxyz", "$", {0x0D, 'x', 'y', 'z'}},
        {"$0D0A", "$", {0x0A, 0x0D}},
        {"$1A2B3", "$", {0xB3, 0xA2, 0x01, 0x00}},
        {"$12345678", "$", {0x78, 0x56, 0x34, 0x12}},
        {"$A", "$", {0x0A}},
        {"$$zz$", "$", {'z', 'z'}},
        {"plain", "$", {'p', 'l', 'a', 'i', 'n'}},
        {"a$41", "", {'a', '$', '4', '1'}},
        {"x#0D#0A", "#", {'x', 0x0D, 0x0A}},
    };
    for (const Case& c : cases) {
        // The 0xEE is old content that has to be gone afterwards, so successful decoding replaces
        // the output.
        std::deque<uint8_t> out{0xEE};
        kavString::SerialStringToData(&out, c.text, c.separator);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), c.expected) << c.text;
    }
    EXPECT_TRUE(Reports().empty());

    // An empty command text counts as a bad argument: it is reported, and the output keeps its two
    // bytes where a successful call would have replaced them.
    std::deque<uint8_t> untouched{1, 2};
    kavString::SerialStringToData(&untouched, "", "$");
    EXPECT_EQ(untouched, (std::deque<uint8_t>{1, 2}));
    ExpectOneReport(7, "strSerial == 0", "kav::kavString::SerialStringToData");
    kavtest::ReportCapture::Clear();
    kavString::SerialStringToData(nullptr, "$41", "$");
    ExpectOneReport(7, "o_data == 0", "kav::kavString::SerialStringToData");
}

TEST_F(KavStringReporting, WideBufferGetsOneCharacterPerByteAndAlwaysItsNul)
{
    wchar_t buffer[8];
    // The filler makes untouched places visible. With a length of 3, the call may write two
    // characters and the NUL at index 2, so index 3 must still hold the filler.
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    kavString("abc").AsWide(buffer, 3);
    EXPECT_EQ(std::wstring(buffer), L"ab");
    EXPECT_EQ(buffer[3], L'#') << "written past the buffer";

    kavString("abc").AsWide(buffer, 8);
    EXPECT_EQ(std::wstring(buffer), L"abc");
    // A length of 1 leaves room for the NUL alone. The buffer began with "a" from the call before,
    // so the NUL found there was really written.
    kavString("abc").AsWide(buffer, 1);
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_TRUE(Reports().empty());

    // With a length of 0 not even the NUL fits, so this is treated as the same error as a null
    // buffer and gives the same report text.
    kavString("abc").AsWide(buffer, 0);
    ExpectOneReport(7, "io_buffer or len_buffer == 0", "kav::kavString::AsWide");
    kavtest::ReportCapture::Clear();
    kavString("abc").AsWide(nullptr, 4);
    ExpectOneReport(7, "io_buffer or len_buffer == 0", "kav::kavString::AsWide");
}

TEST_F(KavStringReporting, Utf8ConversionsRoundTripAndRejectBadInput)
{
    // Covers sequences of two, three and four bytes. Each must become a single wide character,
    // 0x1F600 included, which needs a wchar_t wider than 16 bits.
    const char* utf8 = "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80";
    std::wstring wide = kavString::FromUTF8(utf8);
    EXPECT_EQ(wide, (std::wstring{L'g', L'r', 0xFC, 0xDF, L' ', 0x20AC, L' ', 0x1F600}));
    EXPECT_EQ(kavString::AsUTF8(wide.c_str()), utf8);
    EXPECT_EQ(kavString::AsUTF8(L""), "");
    // The byte C3 opens a two-byte sequence that "(" cannot continue. Malformed text is signalled
    // by an exception and not by a report, as the empty list checked next confirms.
    EXPECT_ANY_THROW(kavString::FromUTF8("bad \xC3("));
    EXPECT_TRUE(Reports().empty());

    // A null pointer takes the other path: one report and an empty result, with no exception.
    EXPECT_EQ(kavString::AsUTF8(nullptr), "");
    ExpectOneReport(7, "pBuffer == 0", "kav::kavString::AsUTF8");
    kavtest::ReportCapture::Clear();
    EXPECT_EQ(kavString::FromUTF8(nullptr), L"");
    ExpectOneReport(7, "pBuffer == 0", "kav::kavString::FromUTF8");
}

TEST_F(KavStringReporting, EachReportNamesTheLineOfItsOwnSite)
{
    // SerialStringToData is listed twice because it reports from two places, one for a missing
    // output and one for an empty text. The function name cannot tell those apart, only the line
    // number can.
    struct Site {
        const char* function;
        std::function<void()> fail;
    } sites[] = {
        {"kav::kavString::DataCrypt", [] { kavString::DataCrypt(nullptr, 1, "k"); }},
        {"kav::kavString::DataDeCrypt", [] { kavString::DataDeCrypt(nullptr, 1, "k"); }},
        {"kav::kavString::AsUTF8", [] { kavString::AsUTF8(nullptr); }},
        {"kav::kavString::FromUTF8", [] { kavString::FromUTF8(nullptr); }},
        {"kav::kavString::AsWide", [] { kavString("a").AsWide(nullptr, 1); }},
        {"kav::kavString::SerialStringToData", [] { kavString::SerialStringToData(nullptr, "x", "$"); }},
        {"kav::kavString::SerialStringToData", [] {
             std::deque<uint8_t> out;
             kavString::SerialStringToData(&out, "", "$");
         }},
    };
    const std::string label = "Line Number ---- : ";
    std::set<std::string> lines;
    for (const Site& site : sites) {
        kavtest::ReportCapture::Clear();
        site.fail();
        ASSERT_EQ(Reports().size(), 1u) << site.function;
        const std::string text = Reports()[0].text;
        EXPECT_NE(text.find("Function ------- : " + std::string(site.function) + "\n"), std::string::npos);
        const size_t at = text.find(label);
        ASSERT_NE(at, std::string::npos) << text;
        // The number lies between the label and the next line break. With the 19-character label
        // at 100 and the break at 122, the length is 122 - 100 - 19 = 3 digits.
        const std::string line = text.substr(at + label.size(), text.find('\n', at) - at - label.size());
        EXPECT_TRUE(lines.insert(line).second)
            << site.function << " reports line " << line << ", the line of another report site";
    }
}

TEST(KavStringWide, MultibyteBufferHoldsUtf8OfEveryCharacter)
{
    // The locale belongs to the whole process, so it is put back at the end. The name is copied
    // into a string because later setlocale calls may overwrite the text behind the returned
    // pointer.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const wchar_t text[] = {0xE4, 0xF6, 0xFC, 0x20AC, 0x1F600, 0};
    kavString out = kavString::FromWide(text);
    // 2 + 2 + 2 + 3 + 4 bytes from five wide characters.
    EXPECT_EQ(out, "\xC3\xA4\xC3\xB6\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80");
    // The second argument counts wide characters, not bytes: two of them give four bytes here.
    EXPECT_EQ(kavString::FromWide(text, 2), "\xC3\xA4\xC3\xB6");
    EXPECT_EQ(kavString::FromWide(L"plain"), "plain");

    // The "C" locale has no multibyte form for these characters, so the conversion gives up on the
    // text. Plain ASCII still converts under it, which ties the empty result to the characters
    // themselves.
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(kavString::FromWide(text), "") << "unrepresentable character must give the empty text";
    EXPECT_EQ(kavString::FromWide(L"ascii", 3), "asc");
    std::setlocale(LC_CTYPE, saved.c_str());
}
