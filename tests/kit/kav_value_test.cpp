/*
 * Pins down the behaviour of a tagged value: its text forms, conversions, parsing, equality,
 * copying, allocation limits and Base128 coding. Most tests walk a table of inputs and expected
 * results, with SCOPED_TRACE naming the row that failed. Text is checked in both directions, since
 * what ToString prints is fed back through Set by tag number and by type name. A tag can exist
 * with no storage behind it, and several tests separate that state from storage that is present
 * but has no content. Where a call should be refused, a ReportCapture made beforehand collects the
 * reports, which are then matched by code, scope and message.
 */
#include "kav_value.h"

#include "report_capture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using kav::kavString;
using kav::kavValue;
using kav::kavValueArray;

// Scope that a captured report must name when Set refuses a text, whichever overload was called.
const char* const kSet = "kav::kavValue::Set";

// The vector dies on return, so these tests depend on the constructor copying the bytes into the
// value's own storage. An empty list gives a count of 0, which still yields a buffer with storage
// and so reads as true.
kavValue Bytes(std::vector<unsigned char> bytes)
{
    return kavValue(bytes.data(), static_cast<uint64_t>(bytes.size()));
}

// Naming the array type makes the array constructor the one chosen. With bare braces, a list
// holding a single kavValue could be taken as a plain copy of that element.
kavValueArray ArrayOf(std::initializer_list<kavValue> elements)
{
    return kavValueArray(elements);
}

// ---- empty values and names ----

TEST(kavValueEmpty, DefaultValueIsUnknownEmptyAndZeroEverywhere)
{
    const kavValue value;
    // Tag 0 is the unknown type, and each getter must have a zero answer for it rather than read
    // whatever the value happens to hold.
    EXPECT_EQ(0, value.GetType());
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_EQ("unknown", value.GetTypeName());
    EXPECT_EQ("", value.ToString());
    EXPECT_FALSE(value.GetAsBool());
    EXPECT_EQ(0, value.GetAsChar());
    EXPECT_EQ(0u, value.GetAsUChar());
    EXPECT_EQ(0, value.GetAsShort());
    EXPECT_EQ(0u, value.GetAsUShort());
    EXPECT_EQ(0, value.GetAsInt());
    EXPECT_EQ(0u, value.GetAsUInt());
    EXPECT_EQ(0, value.GetAsLong());
    EXPECT_EQ(0u, value.GetAsULong());
    EXPECT_EQ(0, value.GetAsLongLong());
    EXPECT_EQ(0.0f, value.GetAsFloat());
    EXPECT_EQ(0.0, value.GetAsDouble());
    EXPECT_EQ(0u, value.GetDataLength());
    EXPECT_EQ(nullptr, value.GetData());
}

// A value built from a tag alone has a type but no storage, so readers of text, buffers and arrays
// must cope with a null pointer.
TEST(kavValueEmpty, OwningTagsWithoutStorageReadAsEmpty)
{
    const kavValue buffer(kav::kavValue_DataBuffer);
    EXPECT_EQ(kav::kavValue_DataBuffer, buffer.GetType());
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ("", buffer.ToString());
    EXPECT_EQ(0u, buffer.GetDataLength());
    EXPECT_FALSE(buffer.GetAsBool());
    EXPECT_EQ(0, buffer.GetAsInt());

    const kavValue text(kav::kavValue_CharString);
    EXPECT_EQ("", text.ToString());
    // Equality goes by content: a text without storage equals a stored empty text, and the same
    // holds for arrays below.
    EXPECT_TRUE(text == kavValue(""));

    const kavValue array(kav::kavValue_ValueArray);
    EXPECT_EQ("", array.ToString());
    EXPECT_FALSE(array.GetAsBool());
    EXPECT_TRUE(array == kavValue(kavValueArray()));

    // A copy (or an assignment) takes the source's content, read as empty,
    // into storage of its own: it compares equal and keeps the empty flag,
    // but now holds storage.
    const struct {
        kav::kavValueType tag;
        int asInt; // storage present: 1 for an array, 0 for an empty text or buffer
    } owning[] = {
        {kav::kavValue_CharString, 0},
        {kav::kavValue_DataBuffer, 0},
        {kav::kavValue_ValueArray, 1},
    };
    for (const auto& o : owning) {
        SCOPED_TRACE(o.tag);
        const kavValue absent(o.tag);
        const kavValue copy(absent);
        // Starting from an int makes the assignment replace the tag, the content and the empty
        // flag together.
        kavValue assigned(7);
        assigned = absent;
        // The two addresses differ in constness, and a braced list needs one element type, hence
        // the cast.
        for (const kavValue* v : {&copy, static_cast<const kavValue*>(&assigned)}) {
            EXPECT_EQ(o.tag, v->GetType());
            EXPECT_TRUE(v->IsEmpty());
            EXPECT_TRUE(*v == absent);
            EXPECT_EQ("", v->ToString());
            // An array converts to 1 as soon as it has storage, even with no elements. An empty
            // text or buffer still converts to 0, because there the content is read.
            EXPECT_EQ(o.asInt, v->GetAsInt());
        }
        // Text is left out because its truth comes from the number it spells, so an empty text is
        // false with or without storage. Buffers and arrays are true once storage exists.
        if (o.tag != kav::kavValue_CharString) {
            EXPECT_FALSE(absent.GetAsBool());
            EXPECT_TRUE(copy.GetAsBool()) << "the copy holds storage of its own";
            EXPECT_TRUE(assigned.GetAsBool());
        }
    }
}

TEST(kavValueNames, EveryTagHasItsNameAndTheNameLeadsBack)
{
    // The position in this table is the tag number, for example 13 for "unsigned char*" and 15 for
    // "long long". Reordering it, or the enumeration, breaks the lookup in both directions.
    const char* const names[] = {"unknown",        "bool",          "char",   "unsigned char",
                                 "short",          "unsigned short", "int",   "unsigned int",
                                 "long",           "unsigned long", "float",  "double",
                                 "char*",          "unsigned char*", "array", "long long",
                                 "void*"};
    for (int tag = 0; tag <= 16; ++tag) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(names[tag], kav::kavValueTypeName(tag));
        EXPECT_EQ(tag, kav::kavValueTypeFromName(names[tag]));
    }
    // Numbers just outside either end of the range must give the fallback name instead of indexing
    // past a table.
    EXPECT_EQ("unknown", kav::kavValueTypeName(17));
    EXPECT_EQ("unknown", kav::kavValueTypeName(-1));
    EXPECT_EQ("double", kavValue(1.0).GetTypeName());
}

TEST(kavValueNames, NamesMatchIgnoringCaseButNothingIsTrimmed)
{
    // An unmatched name yields 0, the same number as the type "unknown", so a caller cannot tell
    // the two apart from the result alone. "uint" is not an alias for "unsigned int".
    const struct {
        const char* name;
        int tag;
    } cases[] = {
        {"Int", 6},       {"Unsigned Int", 7}, {"UNSIGNED CHAR*", 13}, {"Long Long", 15},
        {" int", 0},      {"int ", 0},         {"uint", 0},            {"", 0},
        {"unsigned", 0},  {"VOID*", 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tag, kav::kavValueTypeFromName(c.name));
    }
}

// ---- text forms ----

TEST(kavValueText, EachTagPrintsItsTextForm)
{
    const unsigned char bytes[] = {0x0A, 0xFF, 0x00};
    const struct {
        const char* name;
        kavValue value;
        // Null marks a row whose exact text is not pinned down; the check then only asks that
        // something is printed.
        const char* text;
    } cases[] = {
        {"bool true", kavValue(true), "true"},
        {"bool false", kavValue(false), "false"},
        {"char", kavValue('x'), "x"},
        {"char zero", kavValue('\0'), ""},
        {"unsigned char", kavValue(static_cast<unsigned char>(255)), "255"},
        {"short", kavValue(static_cast<short>(-32768)), "-32768"},
        {"unsigned short", kavValue(static_cast<unsigned short>(65535)), "65535"},
        {"int", kavValue(INT_MIN), "-2147483648"},
        {"unsigned int", kavValue(4294967295u), "4294967295"},
        {"long", kavValue(-7L), "-7"},
        {"unsigned long", kavValue(4294967295UL), "4294967295"},
        {"float", kavValue(1.5f), "1.5000"},
        {"double", kavValue(3.14159), "3.1416"},
        {"long long", kavValue(LLONG_MIN), "-9223372036854775808"},
        {"text", kavValue("a b,c"), "a b,c"},
        {"text from kavString", kavValue(kavString("kit")), "kit"},
        {"bytes", kavValue(bytes, 2), "0A,FF"},
        {"bytes with zero", kavValue(bytes, 3), "0A,FF,00"},
        {"no bytes", kavValue(bytes, 0), ""},
        {"array", kavValue(ArrayOf({kavValue(5), kavValue("ab")})), "\"6\",\"5\",\"12\",\"ab\""},
        {"empty array", kavValue(kavValueArray()), ""},
        {"null pointer", kavValue(static_cast<void*>(nullptr)), nullptr},
        {"unknown tag", kavValue(static_cast<kav::kavValueType>(99)), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text)
            EXPECT_EQ(c.text, c.value.ToString());
        else
            EXPECT_FALSE(c.value.ToString().empty());
        // Tag 99 was built from a tag without content. The other rows were given content, so they
        // must not count as empty, even where the text is "", as for a zero char or a buffer of no
        // bytes.
        if (c.value.GetType() != 99) {
            EXPECT_FALSE(c.value.IsEmpty());
        }
    }
}

// ToString would print this buffer as "61,00,62", while GetAsString hands over the three bytes
// themselves, including the zero in the middle.
TEST(kavValueText, GetAsStringGivesRawBytesOfABufferAndTheTextOtherwise)
{
    const unsigned char bytes[] = {'a', 0x00, 'b'};
    kavString out = "old";
    kavValue(bytes, 3).GetAsString(&out);
    // The explicit length matters: built from the literal alone, the expected string would end at
    // the zero byte after one character.
    EXPECT_EQ(std::string("a\0b", 3), out);
    kavValue(12).GetAsString(&out);
    EXPECT_EQ("12", out);
    // A buffer without storage must clear the output, not leave the earlier "12" in it.
    kavValue(kav::kavValue_DataBuffer).GetAsString(&out);
    EXPECT_EQ("", out);
    // There is nothing to compare here; the call passes if a null output is tolerated.
    kavValue(1).GetAsString(nullptr);
}

// A negative first count gives the usual four decimals and the second is ignored, as in -1, 7
// giving "3.1416". Otherwise a second count of zero or more replaces the first: 2, 3 gives
// "3.142", not "3.140", so the number is not rounded twice. Tags other than float and double
// ignore both counts.
TEST(kavValueText, FixedDecimalsFollowTheFirstThenTheSecondCount)
{
    const struct {
        kavValue value;
        int decimals;
        int fixed;
        const char* text;
    } cases[] = {
        {kavValue(3.14159), -1, 7, "3.1416"},
        {kavValue(3.14159), 2, -1, "3.14"},
        {kavValue(3.14159), 2, 3, "3.142"},
        {kavValue(3.14159), 0, -1, "3"},
        {kavValue(2.5f), 2, 2, "2.50"},
        {kavValue(2.5f), 4, -1, "2.5000"},
        {kavValue(5), 2, 2, "5"},
        {kavValue("x"), 4, -1, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        kavString out = "old";
        c.value.ToStringFixed(&out, c.decimals, c.fixed);
        EXPECT_EQ(c.text, out);
    }
    kavValue(1.0).ToStringFixed(nullptr, 2, 2);

    // More decimals than the work buffer holds: cut, never overrun.
    kavString longText;
    kavValue(1.0).ToStringFixed(&longText, 2, 100000);
    // That is "1." followed by 509 decimals.
    EXPECT_EQ(511u, longText.size());
    EXPECT_EQ("1.000", longText.substr(0, 5));
}

// ---- conversions ----

TEST(kavValueConversion, EveryTagConvertsToEveryPlainType)
{
    // Expected results are kept in wide types and narrowed at the comparison, so one row can serve
    // all twelve getters. Integers wrap when they do not fit: 70000 is 0x11170, so a char gets
    // 0x70 and a short gets 70000 - 65536 = 4464. Floating values saturate instead, so 300.75
    // becomes 127 as a char.
    const struct {
        const char* name;
        kavValue value;
        // True means greater than zero, not merely non-zero: -2, -2.9 and the text "-3" are all
        // false. So is "abc", which reads as the number 0.
        bool b;
        // Two tags do not convert numerically here: a bool gives the character '1' or '0', and a
        // text gives its first character, so "42abc" yields '4' although it yields 42 as an
        // unsigned char.
        int c;
        unsigned uc;
        int s;
        unsigned us;
        long long i;
        unsigned long long ui;
        // Long is 32 bits wide, so the largest unsigned int turns into -1 here, while the long
        // long column keeps 4294967295.
        long long l;
        unsigned long long ul;
        long long ll;
        double f;
        double d;
    } cases[] = {
        {"bool", kavValue(true), true, '1', 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {"bool false", kavValue(false), false, '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"char -1", kavValue(static_cast<char>(-1)), false, -1, 255, -1, 65535, -1, 4294967295u,
         -1, 4294967295u, -1, -1, -1},
        {"unsigned char 200", kavValue(static_cast<unsigned char>(200)), true, -56, 200, 200, 200,
         200, 200, 200, 200, 200, 200, 200},
        {"short -2", kavValue(static_cast<short>(-2)), false, -2, 254, -2, 65534, -2, 4294967294u,
         -2, 4294967294u, -2, -2, -2},
        {"unsigned short", kavValue(static_cast<unsigned short>(65535)), true, -1, 255, -1, 65535,
         65535, 65535, 65535, 65535, 65535, 65535, 65535},
        {"int 70000", kavValue(70000), true, 0x70, 0x70, 4464, 4464, 70000, 70000, 70000, 70000,
         70000, 70000, 70000},
        {"unsigned int max", kavValue(4294967295u), true, -1, 255, -1, 65535, -1, 4294967295u, -1,
         4294967295u, 4294967295LL, 4294967295.0, 4294967295.0},
        {"long -3", kavValue(-3L), false, -3, 253, -3, 65533, -3, 4294967293u, -3, 4294967293u, -3,
         -3, -3},
        {"long long", kavValue(0x100000001LL), true, 1, 1, 1, 1, 1, 1, 1, 1, 0x100000001LL,
         4294967297.0, 4294967297.0},
        {"double -2.9", kavValue(-2.9), false, -2, 0, -2, 0, -2, 0, -2, 0, -2, -2.9, -2.9},
        {"double 2.9", kavValue(2.9), true, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2.9, 2.9},
        {"float 300.75", kavValue(300.75f), true, 127, 255, 300, 300, 300, 300, 300, 300, 300,
         300.75, 300.75},
        // Out-of-range floating values saturate at the target's bounds.
        {"double 1e20", kavValue(1e20), true, 127, 255, 32767, 65535, INT_MAX, UINT_MAX, INT_MAX,
         UINT_MAX, LLONG_MAX, 1e20, 1e20},
        {"double -1e20", kavValue(-1e20), false, -128, 0, -32768, 0, INT_MIN, 0, INT_MIN, 0,
         LLONG_MIN, -1e20, -1e20},
        {"text 42abc", kavValue("42abc"), true, '4', 42, 42, 42, 42, 42, 42, 42, 42, 42, 42},
        {"text -3", kavValue("-3"), false, '-', 253, -3, 65533, -3, 4294967293u, -3, 4294967293u,
         -3, -3, -3},
        {"text 2.5", kavValue("2.5"), true, '2', 2, 2, 2, 2, 2, 2, 2, 2, 2.5, 2.5},
        {"text abc", kavValue("abc"), false, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"empty text", kavValue(""), false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"array", kavValue(ArrayOf({kavValue(9)})), true, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {"array absent", kavValue(kav::kavValue_ValueArray), false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
         0},
        {"null pointer", kavValue(static_cast<void*>(nullptr)), false, 0, 0, 0, 0, 0, 0, 0, 0, 0,
         0, 0},
        {"unknown tag", kavValue(static_cast<kav::kavValueType>(42)), false, 0, 0, 0, 0, 0, 0, 0,
         0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.b, c.value.GetAsBool());
        // The cast brings the table's number to the getter's width, so 255 and -1 written for a
        // char mean the same bits.
        EXPECT_EQ(static_cast<char>(c.c), c.value.GetAsChar());
        EXPECT_EQ(static_cast<unsigned char>(c.uc), c.value.GetAsUChar());
        EXPECT_EQ(static_cast<short>(c.s), c.value.GetAsShort());
        EXPECT_EQ(static_cast<unsigned short>(c.us), c.value.GetAsUShort());
        EXPECT_EQ(static_cast<int>(c.i), c.value.GetAsInt());
        EXPECT_EQ(static_cast<unsigned int>(c.ui), c.value.GetAsUInt());
        EXPECT_EQ(static_cast<int32_t>(c.l), c.value.GetAsLong());
        EXPECT_EQ(static_cast<uint32_t>(c.ul), c.value.GetAsULong());
        EXPECT_EQ(c.ll, c.value.GetAsLongLong());
        // The float comparison allows a few units in the last place, and the expected value is
        // first narrowed from double, as 2.9 has no exact float form.
        EXPECT_FLOAT_EQ(static_cast<float>(c.f), c.value.GetAsFloat());
        EXPECT_DOUBLE_EQ(c.d, c.value.GetAsDouble());
    }
}

TEST(kavValueConversion, NotANumberReadsAsZeroAndHugeDoublesNarrowToInfinity)
{
    // Converting NaN to an integer is undefined in C++, so it needs a case of its own. A range
    // check alone would miss it, because comparisons with NaN are false.
    const kavValue nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(nan.GetAsBool());
    EXPECT_EQ(0, nan.GetAsInt());
    EXPECT_EQ(0u, nan.GetAsUInt());
    EXPECT_EQ(0, nan.GetAsLongLong());
    EXPECT_EQ(0, nan.GetAsChar());
    EXPECT_TRUE(std::isnan(nan.GetAsFloat()));

    // Narrowing a double beyond float's range is undefined as well, so infinity has to be chosen
    // explicitly. FLT_MAX below is the boundary and must stay finite.
    EXPECT_EQ(std::numeric_limits<float>::infinity(), kavValue(1e300).GetAsFloat());
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), kavValue(-1e300).GetAsFloat());
    EXPECT_EQ(std::numeric_limits<float>::infinity(), kavValue("1e300").GetAsFloat());
    EXPECT_EQ(FLT_MAX, kavValue(static_cast<double>(FLT_MAX)).GetAsFloat());

    const kavValue infinite(std::numeric_limits<double>::infinity());
    EXPECT_EQ(INT_MAX, infinite.GetAsInt());
    EXPECT_EQ(LLONG_MAX, infinite.GetAsLongLong());
    EXPECT_EQ(INT_MIN, kavValue(-std::numeric_limits<float>::infinity()).GetAsInt());
}

TEST(kavValueConversion, BuffersAndPointersAreReadAsLittleEndianNumbers)
{
    // The last byte has its top bit set, so a 64-bit reading that used all eight bytes would come
    // out negative. The lowest address holds the lowest byte: 01 02 as a short is 0x0201.
    const kavValue bytes = Bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88});
    EXPECT_TRUE(bytes.GetAsBool());
    EXPECT_EQ(0x01, bytes.GetAsChar());
    EXPECT_EQ(0x01u, bytes.GetAsUChar());
    EXPECT_EQ(0x0201, bytes.GetAsShort());
    EXPECT_EQ(0x04030201, bytes.GetAsInt());
    EXPECT_EQ(0x04030201u, bytes.GetAsULong());
    // 64-bit readings of raw memory take four bytes, unsigned.
    EXPECT_EQ(0x04030201LL, bytes.GetAsLongLong());
    // The sign comes from the width being read, so FF FF as a short is -1. A long long reads four
    // bytes without a sign, so the next line gives 4294967295 and ignores the fifth byte.
    EXPECT_EQ(-1, Bytes({0xFF, 0xFF}).GetAsShort());
    EXPECT_EQ(4294967295LL, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).GetAsLongLong());

    double one = 1.0;
    unsigned char doubleBytes[8];
    std::memcpy(doubleBytes, &one, 8);
    // Floating getters reinterpret the stored bytes as a double or float; they do not convert an
    // integer reading of them.
    EXPECT_EQ(1.0, kavValue(doubleBytes, 8).GetAsDouble());
    float half = 0.5f;
    EXPECT_EQ(0.5f, kavValue(&half, 4).GetAsFloat());

    // Shorter than the width read: the missing high bytes are zero.
    EXPECT_EQ(0x7F, Bytes({0x7F}).GetAsInt());
    EXPECT_EQ(0, Bytes({}).GetAsInt());
    EXPECT_EQ(0, Bytes({}).GetAsChar());
    // Truth depends on storage being present, not on the bytes, so an empty buffer is true
    // although it reads as 0.
    EXPECT_TRUE(Bytes({}).GetAsBool());

    // Numeric getters on a pointer read the memory it points to, not the address, so the target
    // must outlive the reads. -5 is stored as FB FF FF FF: the char is 0xFB, and the unsigned
    // four-byte reading is 4294967291.
    int32_t target = -5;
    const kavValue pointer(static_cast<void*>(&target));
    EXPECT_TRUE(pointer.GetAsBool());
    EXPECT_EQ(-5, pointer.GetAsInt());
    EXPECT_EQ(static_cast<char>(0xFB), pointer.GetAsChar());
    EXPECT_EQ(4294967291LL, pointer.GetAsLongLong());
}

TEST(kavValueConversion, LongHoldsThirtyTwoBitsWhateverTheCompilersLong)
{
    // Where the compiler's long has 64 bits, the value must drop the top part and keep 0x23456789.
    // Where it has 32, the cast has already done so, and the expectations hold either way.
    const kavValue value(static_cast<long>(0x123456789LL));
    EXPECT_EQ(kav::kavValue_Long, value.GetType());
    EXPECT_EQ(0x23456789LL, value.GetAsLongLong());
    EXPECT_EQ(kavValue(static_cast<long>(0x23456789)), value);
    EXPECT_EQ(4294967295LL, kavValue(static_cast<unsigned long>(0xFFFFFFFFFFULL)).GetAsLongLong());
}

// ---- setting from text ----

TEST(kavValueSetText, PrintedTextsReadBackToEqualValues)
{
    // Gives the pointer row a real address to print and parse back.
    int anchor = 0;
    // Only values that survive their printed form belong here. 0.25 and -1234.5 fit in four
    // decimals, while 3.14159 would return as 3.1416. An empty buffer would come back as one zero
    // byte, and the text of an empty array is refused.
    const kavValue cases[] = {
        kavValue(true),
        kavValue(false),
        kavValue('z'),
        kavValue('\0'),
        kavValue(static_cast<unsigned char>(255)),
        kavValue(static_cast<short>(-32768)),
        kavValue(static_cast<unsigned short>(65535)),
        kavValue(INT_MIN),
        kavValue(INT_MAX),
        kavValue(4294967295u),
        kavValue(static_cast<long>(INT32_MIN)),
        kavValue(4294967295UL),
        kavValue(0.25f),
        kavValue(-1234.5),
        kavValue(LLONG_MIN),
        kavValue(LLONG_MAX),
        kavValue("hello, world"),
        kavValue(""),
        Bytes({0x00, 0x0A, 0xFF}),
        kavValue(static_cast<void*>(&anchor)),
        kavValue(ArrayOf({kavValue(5), kavValue("ab"), Bytes({1, 2}), kavValue(true)})),
        // An empty text inside an array keeps its place.
        kavValue(ArrayOf({kavValue(""), kavValue(7), kavValue(""), kavValue("")})),
    };
    for (const kavValue& value : cases) {
        SCOPED_TRACE(value.GetTypeName() + " " + value.ToString());
        kavValue byTag;
        EXPECT_EQ(0, kavValue::Set(value.GetType(), value.ToString(), &byTag));
        EXPECT_EQ(value, byTag);
        EXPECT_FALSE(byTag.IsEmpty());
        // Beginning with an owned text makes Set replace earlier storage, whereas the value above
        // starts out empty.
        kavValue byName("previous");
        EXPECT_EQ(0, kavValue::Set(value.GetTypeName(), value.ToString(), &byName));
        EXPECT_EQ(value, byName);
    }
}

TEST(kavValueSetText, TextsAreReadAsTheTagsType)
{
    // Integers wrap as in the getters: "300" as an unsigned char is 300 - 256 = 44. A bool is true
    // when "true" occurs anywhere in the text, ignoring case, so "untrue" is true and "1" is
    // false.
    const struct {
        int tag;
        // Buffer text is split at commas into hexadecimal pieces, each keeping its low byte, so
        // 1FF gives FF and 100 gives 00. An empty piece in the middle is skipped, but one at the
        // end counts as a zero byte: "0A,,FF" has two bytes and so has "0A,".
        const char* text;
        kavValue expected;
    } cases[] = {
        {1, "TRUE", kavValue(true)},
        {1, "untrue", kavValue(true)},
        {1, "1", kavValue(false)},
        {1, "yes", kavValue(false)},
        {2, "", kavValue('\0')},
        {2, "abc", kavValue('a')},
        {3, "300", kavValue(static_cast<unsigned char>(44))},
        {4, "70000", kavValue(static_cast<short>(4464))},
        {6, "12abc", kavValue(12)},
        {6, "abc", kavValue(0)},
        {8, "-9", kavValue(-9L)},
        {10, "1e300", kavValue(std::numeric_limits<float>::infinity())},
        {11, " 0.5", kavValue(0.5)},
        {13, "", Bytes({0x00})},
        {13, "0A,", Bytes({0x0A, 0x00})},
        {13, "0A,FF", Bytes({0x0A, 0xFF})},
        {13, "0A,,FF", Bytes({0x0A, 0xFF})},
        {13, "0a,1FF,zz", Bytes({0x0A, 0xFF, 0x00})},
        {15, "-9223372036854775808", kavValue(LLONG_MIN)},
        {16, "ff", kavValue(reinterpret_cast<void*>(0xff))},
        {16, "xyz", kavValue(static_cast<void*>(nullptr))},
        // Hexadecimal numbers too large for their width hold at its largest
        // value, as a standard stream leaves them.
        {13, "12345,100", Bytes({0xFF, 0x00})},
        {16, "1ffffffffffffffff", kavValue(reinterpret_cast<void*>(UINTPTR_MAX))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kavString::FromInt(c.tag) + " '" + c.text + "'");
        kavValue out("old");
        // A text with no readable number is not an error: "abc" succeeds and stores 0, so the
        // return code cannot be used to validate input.
        EXPECT_EQ(0, kavValue::Set(c.tag, c.text, &out));
        EXPECT_EQ(c.expected, out);
        EXPECT_FALSE(out.IsEmpty());
    }
}

TEST(kavValueSetText, RefusedTextsReportAndLeaveTheValueAlone)
{
    kavtest::ReportCapture capture;
    const kavValue original("keep");

    const struct {
        const char* name;
        // A function pointer lets the rows with a null target ignore the value passed in, and lets
        // each row pick the overload by tag or by name.
        int (*call)(kavValue*);
        int code;
        const char* message;
    } cases[] = {
        {"null value by tag", [](kavValue*) { return kavValue::Set(6, "1", nullptr); }, 5,
         "!io_value\n"},
        {"null value by name", [](kavValue*) { return kavValue::Set(kavString("int"), "1", nullptr); },
         5, "!io_value\n"},
        {"tag 0", [](kavValue* v) { return kavValue::Set(0, "1", v); }, 2, "Not implemented\n"},
        {"tag 17", [](kavValue* v) { return kavValue::Set(17, "1", v); }, 2, "Not implemented\n"},
        {"unknown name", [](kavValue* v) { return kavValue::Set(kavString("uint"), "1", v); }, 2,
         "Unsupported type uint\n"},
        {"empty array text", [](kavValue* v) { return kavValue::Set(14, "", v); }, 2,
         "Invalid elements count, must be % 2\n"},
        {"odd array text", [](kavValue* v) { return kavValue::Set(14, "\"6\",\"5\",\"6", v); }, 2,
         "Invalid elements count, must be % 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reports from the previous row must go first, because exactly one is expected below.
        capture.Clear();
        kavValue value(original);
        EXPECT_EQ(c.code, c.call(&value));
        EXPECT_EQ(original, value);
        // Stops the test before the first report is indexed when none was captured.
        ASSERT_EQ(1u, capture.Reports().size());
        EXPECT_EQ(c.code, capture.Reports()[0].code);
        EXPECT_TRUE(capture.Reports()[0].Names(kSet));
        EXPECT_TRUE(capture.Reports()[0].Says(c.message)) << capture.Reports()[0].text;
    }
}

TEST(kavValueSetText, ArrayPairsThatFailAreLeftOutAndOnlyTheLastCounts)
{
    kavtest::ReportCapture capture;

    kavValue value;
    // Array text is a flat list of type and text pairs. The pair 99, x is reported and skipped, 6,
    // 5 adds the int 5, and the result is 0 because the last pair succeeded.
    EXPECT_EQ(0, kavValue::Set(14, "\"99\",\"x\",\"6\",\"5\"", &value));
    EXPECT_EQ(kavValue(ArrayOf({kavValue(5)})), value);
    EXPECT_EQ(1u, capture.Count(2, kSet, "Not implemented"));

    capture.Clear();
    // With the same pairs reversed the failing one comes last, so its code 2 is returned even
    // though the other pair was good. A caller cannot read 0 as meaning that all elements were
    // taken.
    EXPECT_EQ(2, kavValue::Set(14, "\"6\",\"5\",\"99\",\"x\"", &value));
    EXPECT_EQ(kavValue(ArrayOf({kavValue(5)})), value);
    EXPECT_EQ(1u, capture.Count(2, kSet, "Not implemented"));
}

// ---- equality, copies and assignment ----

TEST(kavValueEquality, ContentsDecideAndArraysCompareElementByElement)
{
    // Plain values compare by tag and bits, which is why 0.0 differs from -0.0 and a NaN equals
    // the same NaN. The two rows that call Set on an existing value check that a narrower type
    // leaves no bytes of the wider one behind to upset that comparison.
    const struct {
        const char* name;
        kavValue a;
        kavValue b;
        bool equal;
    } cases[] = {
        {"same int", kavValue(1), kavValue(1), true},
        {"int and unsigned int", kavValue(1), kavValue(1u), false},
        {"texts by content", kavValue("ab"), kavValue(kavString("ab")), true},
        {"different texts", kavValue("ab"), kavValue("ac"), false},
        {"zero and negative zero", kavValue(0.0), kavValue(-0.0), false},
        {"same NaN", kavValue(std::numeric_limits<double>::quiet_NaN()),
         kavValue(std::numeric_limits<double>::quiet_NaN()), true},
        {"buffers by bytes", Bytes({1, 2}), Bytes({1, 2}), true},
        {"buffers of other length", Bytes({1, 2}), Bytes({1, 2, 0}), false},
        {"arrays with equal elements", kavValue(ArrayOf({kavValue(1), kavValue("x")})),
         kavValue(ArrayOf({kavValue(1), kavValue("x")})), true},
        {"arrays of one length, other elements", kavValue(ArrayOf({kavValue(1), kavValue("x")})),
         kavValue(ArrayOf({kavValue(2), kavValue("x")})), false},
        {"nested arrays differ deep inside",
         kavValue(ArrayOf({kavValue(ArrayOf({kavValue(1)}))})),
         kavValue(ArrayOf({kavValue(ArrayOf({kavValue(2)}))})), false},
        {"arrays of other length", kavValue(ArrayOf({kavValue(1)})), kavValue(kavValueArray()),
         false},
        {"emptiness is not compared", kavValue(kav::kavValue_Int), kavValue(0), true},
        {"int then bool equals bool", kavValue(7).Set(true), kavValue(true), true},
        {"double then char equals char", kavValue(-1.5).Set('c'), kavValue('c'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.equal, c.a == c.b);
        // The swapped comparison catches a rule that looks at only one side, such as the length of
        // the first array.
        EXPECT_EQ(c.equal, c.b == c.a);
    }
}

TEST(kavValueCopy, CopiesAreDeepAndCarryTheEmptyFlag)
{
    kavValue source(ArrayOf({kavValue("inner"), Bytes({1, 2, 3}),
                             kavValue(ArrayOf({kavValue(4)}))}));
    kavValue copy(source);
    EXPECT_EQ(source, copy);
    EXPECT_FALSE(copy.IsEmpty());
    // Overwriting the source releases its storage, so a copy that shared any of it would show up
    // in the next check.
    source.Set("changed");
    // A nested array's text is wrapped in quotes without escaping its own, which gives the doubled
    // quotes around the inner pair.
    EXPECT_EQ("\"12\",\"inner\",\"13\",\"01,02,03\",\"14\",\"\"6\",\"4\"\"", copy.ToString());

    kavValue assigned(3.5);
    assigned = kavValue(kav::kavValue_Int);
    EXPECT_TRUE(assigned.IsEmpty());
    EXPECT_EQ(kav::kavValue_Int, assigned.GetType());

    const kavValue text("abc");
    kavValue target(Bytes({9}));
    target = text;
    EXPECT_EQ(text, target);
}

TEST(kavValueCopy, AssigningOverOwnedStorageReplacesIt)
{
    kavValue value("a text that is owned");
    value = kavValue(42);
    EXPECT_EQ(kav::kavValue_Int, value.GetType());
    EXPECT_EQ("42", value.ToString());
    EXPECT_EQ(0u, value.GetDataLength());

    // The temporary buffer lives until the end of this statement, so Set must have copied the byte
    // by then. The value then passes from buffer to array to short, releasing owned storage at
    // each change.
    value.Set(Bytes({1}).GetData(), 1);
    value = kavValue(ArrayOf({kavValue(1)}));
    value.Set(static_cast<short>(-1));
    EXPECT_EQ("-1", value.ToString());
    EXPECT_EQ(kavValue(static_cast<short>(-1)), value);
}

TEST(kavValueCopy, SelfAssignmentAndSelfSourcedSetsKeepTheValue)
{
    const kavValue samples[] = {
        kavValue("self"),
        Bytes({0x0A, 0x00, 0xFF}),
        kavValue(ArrayOf({kavValue("x"), kavValue(ArrayOf({kavValue(1)}))})),
        kavValue(2.25),
    };
    for (const kavValue& sample : samples) {
        SCOPED_TRACE(sample.ToString());
        kavValue value(sample);
        kavValue& alias = value;
        // Releasing the old storage before copying would destroy the source, since both sides are
        // the same object.
        value = alias;
        EXPECT_EQ(sample, value);
        EXPECT_EQ(sample.ToString(), value.ToString());
    }

    kavValue buffer = Bytes({5, 6, 7});
    // The source pointer is the very storage being replaced, so the bytes must be copied before it
    // is released.
    buffer.Set(buffer.GetData(), buffer.GetDataLength());
    EXPECT_EQ(Bytes({5, 6, 7}), buffer);
}

// ---- allocation bounds ----

TEST(kavValueBounds, ByteCountsThatCannotBeAllocatedAreRefusedNotWrapped)
{
    kavtest::ReportCapture capture;
    // Far smaller than the counts claimed, so the refusal has to come before any byte is copied.
    const unsigned char data[16] = {};
    const uint64_t counts[] = {
        UINT64_MAX,
        UINT64_MAX - 7, // count + 8 would wrap to 0
        static_cast<uint64_t>(PTRDIFF_MAX),
    };
    for (uint64_t count : counts) {
        SCOPED_TRACE(count);
        capture.Clear();
        const kavValue value(data, count);
        // A constructor has no return code, so failure shows as a buffer tag without storage plus
        // one report with code 6. Reading false as a bool tells this apart from an empty buffer,
        // which reads true.
        EXPECT_EQ(kav::kavValue_DataBuffer, value.GetType());
        EXPECT_EQ(0u, value.GetDataLength());
        EXPECT_EQ(nullptr, value.GetData());
        EXPECT_EQ("", value.ToString());
        EXPECT_FALSE(value.GetAsBool());
        EXPECT_EQ(1u, capture.Count(6, "kav::kavValue::set_databuffer", "pObj->m_val.pData == 0"));
    }
}

// ---- Base128 ----

TEST(kavValueBase128, NumbersEncodeToSevenBitGroupsAndDecodeBack)
{
    // The most significant group comes first, and the top bit is set on each byte but the last.
    // 300 is 2 * 128 + 44, giving 0x82, 0x2C. 64 bits make nine groups of seven with one bit over,
    // so the largest number takes ten bytes and starts with 0x81.
    const struct {
        uint64_t number;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {300, {0x82, 0x2C}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {UINT64_MAX, {0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // Eleven leftover bytes, one more than the longest encoding, show that encoding replaces
        // the earlier content and does not append to it.
        std::deque<unsigned char> encoded = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xAA, 0xBB, 0xCC,
                                             0xDD, 0xEE, 0xAA};
        kavValue::EncodeBase128(c.number, encoded);
        EXPECT_EQ(c.bytes, std::vector<unsigned char>(encoded.begin(), encoded.end()));

        // Non-zero at the start, so the row for number 0 proves that the result is written.
        uint64_t decoded = 1;
        // The return value is the number of bytes consumed. This overload is given no length and
        // finds the end by the first byte with a clear top bit.
        EXPECT_EQ(static_cast<int>(c.bytes.size()), kavValue::DecodeBase128(c.bytes.data(), decoded));
        EXPECT_EQ(c.number, decoded);
        EXPECT_EQ(static_cast<int>(c.bytes.size()),
                  kavValue::DecodeBase128(c.bytes.data(), c.bytes.size(), decoded));
        EXPECT_EQ(c.number, decoded);
    }
    // Decoding stops at the first final byte.
    const unsigned char two[] = {0x82, 0x2C, 0x05};
    uint64_t decoded = 0;
    EXPECT_EQ(2, kavValue::DecodeBase128(two, decoded));
    EXPECT_EQ(300u, decoded);
}

TEST(kavValueBase128, DecodingNeverReadsPastItsBound)
{
    // Exactly as many bytes as given, so a sanitizer build sees any overread.
    const std::vector<unsigned char> endless(10, 0xFF);
    uint64_t decoded = 1;
    EXPECT_EQ(0, kavValue::DecodeBase128(endless.data(), decoded));

    // Both bytes announce a successor, so the given length is what stops the decoder. A number cut
    // short counts as a failure, not as a partial result.
    const std::vector<unsigned char> cut = {0x82, 0x80};
    EXPECT_EQ(0, kavValue::DecodeBase128(cut.data(), cut.size(), decoded));
    EXPECT_EQ(0, kavValue::DecodeBase128(cut.data(), 0, decoded));
    // Failed decoding leaves 0 in the output, not the 1 it started with.
    EXPECT_EQ(0u, decoded);
    EXPECT_EQ(0, kavValue::DecodeBase128(nullptr, decoded));
}

} // namespace
