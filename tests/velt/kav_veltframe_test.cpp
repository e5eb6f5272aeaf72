/*
 * Checks the frame's wire image byte by byte, then its getters, trace text, copies, moves and
 * buffer handling. Expected images come from Header and Xor8, which compute the header word and
 * check byte without calling the frame, so a mistake in its encoder cannot cancel itself out.
 * Received frames follow the reader's path: ReceiveHeader puts nine bytes in place,
 * reinterpret_frame sizes the image for the payload, and the test then copies the payload in. The
 * fixture captures error reports for each test, and a replaced allocation operator driven by one
 * shared global simulates running out of memory.
 */
#include "kav_veltframe.h"

#include "kav_error.h"
#include "report_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

// ---- allocation failure on demand ----
//
// The frame allocates its image with the nothrow array form. Replacing that
// form here lets a test make the allocation of one exact size fail; every
// other allocation goes to the ordinary allocator (and so pairs with its
// delete[]).
namespace {
// Size in bytes of the one nothrow array request that is to fail; 0 switches the failure off. The
// match is exact, so a test has to work out the whole image size, such as 9 header bytes plus the
// payload.
size_t g_failArraySize = 0;
} // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    // The test against 0 comes first so that a request for zero bytes does not fail while the
    // switch is off.
    if (g_failArraySize != 0 && size == g_failArraySize)
        return nullptr;
    // The ordinary array form reports failure by throwing, and this function is noexcept: an
    // exception that left it would end the program, so it becomes a null pointer here.
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the image so that it can be compared after the frame has changed. A frame without a
// buffer gives an empty vector, which keeps null out of the pointer arithmetic.
Bytes ImageOf(const kav::kavIVeltFrame& frame)
{
    if (frame.GetBuffer() == nullptr)
        return Bytes();
    return Bytes(frame.GetBuffer(), frame.GetBuffer() + frame.GetBufferSize());
}

// The check byte computed independently of the frame.
unsigned char Xor8(const Bytes& image)
{
    unsigned char check = 0;
    // Byte 8 is left out because it holds the check byte itself, so the result is the same before
    // and after that byte is stored. Images shorter than eight bytes are summed as far as they go.
    for (size_t i = 0; i < 8 && i < image.size(); ++i)
        check ^= image[i];
    return check;
}

// A 9-byte header as a peer would send it, check byte included.
Bytes Header(unsigned scope, unsigned type, uint32_t command, uint32_t field)
{
    // Scope takes bits 0-3, type bits 4-11 and command bits 12-31. Scope 1, type 12 and command
    // 1010011 (0xF695B) give 0xF695B0C1, which goes out low byte first as c1 b0 95 f6.
    const uint32_t word = (scope & 0xF) | ((type & 0xFF) << 4) | ((command & 0xFFFFF) << 12);
    Bytes image(9, 0);
    for (int i = 0; i < 4; ++i) {
        image[i] = static_cast<unsigned char>(word >> (8 * i));
        image[4 + i] = static_cast<unsigned char>(field >> (8 * i));
    }
    // Has to come after the loop, since the check covers all eight bytes written there.
    image[8] = Xor8(image);
    return image;
}

// Receives a header into a frame the way a connection's reader does.
void ReceiveHeader(kav::kavVeltFrame& frame, const Bytes& header)
{
    // The image must be nine bytes long before the copy writes into it. A failed ASSERT in a
    // helper leaves only the helper; the calling test carries on.
    ASSERT_NE(nullptr, frame.adjust_buffer(kav::kavVeltFrame::HeaderSize));
    std::memcpy(frame.GetBuffer(), header.data(), kav::kavVeltFrame::HeaderSize);
}

// The trace text without its "[VELT][<time>]" opening.
std::string AfterTime(const std::string& text)
{
    const std::string opening = "[VELT][";
    // A trace of the wrong form comes back as a describing text instead of failing here, so the
    // caller's comparison fails and prints what was really there.
    if (text.compare(0, opening.size(), opening) != 0)
        return "missing opening: " + text;
    // The search starts behind the opening, so it finds the bracket that closes the time and not
    // the one after VELT.
    const size_t close = text.find(']', opening.size());
    return close == std::string::npos ? "missing time: " + text : text.substr(close + 1);
}

// Collects reports instead of printing them; no allocation is made to fail
// past the test that asked for it.
class kavVeltFrameTest : public ::testing::Test {
protected:
    // Also runs when a fatal assertion leaves a test before its own reset to 0, which would
    // otherwise carry the failing size into the next test.
    void TearDown() override { g_failArraySize = 0; }

    std::vector<kavtest::CapturedReport> Reports() const { return m_capture.Reports(); }

    // The code must match exactly, while the message need only occur somewhere in the report's
    // text. Reports of the whole test so far are searched, not just the latest.
    bool Reported(int code, const std::string& message) const
    {
        for (const kavtest::CapturedReport& report : Reports())
            if (report.code == code && report.text.find(message) != std::string::npos)
                return true;
        return false;
    }

private:
    // GoogleTest builds a new fixture for each test, so each one has a capture of its own.
    kavtest::ReportCapture m_capture;
};

// Write request 1010011 with the text "abc": header word 0xF695B0C1, length 4 for three letters
// and the closing zero byte, then the check byte. c1^b0^95^f6 is 12, and 12^04 is 16.
const Bytes kWriteTextAbc = {0xc1, 0xb0, 0x95, 0xf6, 0x04, 0x00, 0x00, 0x00, 0x16, 0x61, 0x62, 0x63, 0x00};

} // namespace

// Type 0 counts as inline although it holds no value, so a fresh frame is a complete nine-byte
// image. The XOR of eight zero bytes is 0, which is why the zero check byte is already right.
TEST_F(kavVeltFrameTest, DefaultFrameIsNineZeroBytesWithAValidCheckByte)
{
    kav::kavVeltFrame frame;
    EXPECT_EQ(Bytes(9, 0x00), ImageOf(frame));
    EXPECT_TRUE(frame.IsCheckSumValid());
    EXPECT_TRUE(frame.IsInlineValue());
    EXPECT_EQ(0, frame.GetValueType());
    EXPECT_TRUE(Reports().empty());
}

// Each setter has to keep the fields the others wrote and bring the check byte up to date, because
// callers set value, scope and command in no fixed order. The text setter also changes the image
// size and must carry scope and command over to the new image.
TEST_F(kavVeltFrameTest, WriteTextFrameIsBuiltByteForByteInAnySetterOrder)
{
    kav::kavVeltFrame headerFirst;
    headerFirst.SetCommand(1010011);
    headerFirst.SetScope(1);
    headerFirst.SetAsString(std::string("abc"));
    EXPECT_EQ(kWriteTextAbc, ImageOf(headerFirst));

    kav::kavVeltFrame valueFirst;
    valueFirst.SetAsString("abc", 3);
    valueFirst.SetScope(1);
    valueFirst.SetCommand(1010011);
    EXPECT_EQ(kWriteTextAbc, ImageOf(valueFirst));

    // The payload size counts the closing zero byte: three letters make 4.
    EXPECT_EQ(4u, valueFirst.GetPayloadSize());
    EXPECT_STREQ("abc", valueFirst.GetAsString());
    EXPECT_EQ(1010011u, valueFirst.GetCommand());
    EXPECT_EQ(1, valueFirst.GetScope());
    EXPECT_EQ(12, valueFirst.GetValueType());
    EXPECT_EQ(0x16, valueFirst.GetCheckSum());
    EXPECT_TRUE(valueFirst.IsCheckSumValid());
    EXPECT_FALSE(valueFirst.IsInlineValue());
    EXPECT_TRUE(valueFirst.IsWellFormed());
    EXPECT_EQ("[1010011][Write][char*][abc]", AfterTime(valueFirst.ToString(16, true)));
}

// Every inline setter, applied over a frame that held an int of all ones,
// writes its value little-endian into bytes 4-7 with the unused high bytes
// zero, keeps scope and command, and reads back through its getter, the
// typed value and the trace text.
TEST_F(kavVeltFrameTest, InlineValuesTravelLittleEndianInBytesFourToSeven)
{
    struct Row {
        // Serves as the failure label and also as the type word expected in the trace.
        const char* name;
        unsigned type;
        std::function<void(kav::kavVeltFrame&)> set;
        Bytes value;
        std::function<bool(const kav::kavVeltFrame&)> readsBack;
        // Expected both from the typed value's ToString and inside the trace.
        const char* text;
    };
    const Row rows[] = {
        {"bool", 1, [](kav::kavVeltFrame& f) { f.SetAsBool(true); }, {0x01, 0, 0, 0},
         [](const kav::kavVeltFrame& f) { return f.GetAsBool(); }, "true"},
        {"char", 2, [](kav::kavVeltFrame& f) { f.SetAsChar('A'); }, {0x41, 0, 0, 0},
         [](const kav::kavVeltFrame& f) { return f.GetAsChar() == 'A'; }, "A"},
        {"unsigned char", 3, [](kav::kavVeltFrame& f) { f.SetAsUChar(0xFE); }, {0xFE, 0, 0, 0},
         [](const kav::kavVeltFrame& f) { return f.GetAsUChar() == 0xFE; }, "254"},
        {"short", 4, [](kav::kavVeltFrame& f) { f.SetAsShort(-2); }, {0xFE, 0xFF, 0, 0},
         [](const kav::kavVeltFrame& f) { return f.GetAsShort() == -2; }, "-2"},
        {"unsigned short", 5, [](kav::kavVeltFrame& f) { f.SetAsUShort(0xBEEF); }, {0xEF, 0xBE, 0, 0},
         [](const kav::kavVeltFrame& f) { return f.GetAsUShort() == 0xBEEF; }, "48879"},
        {"int", 6, [](kav::kavVeltFrame& f) { f.SetAsInt(-123456789); }, {0xEB, 0x32, 0xA4, 0xF8},
         [](const kav::kavVeltFrame& f) { return f.GetAsInt() == -123456789; }, "-123456789"},
        {"unsigned int", 7, [](kav::kavVeltFrame& f) { f.SetAsUInt(0xDEADBEEF); }, {0xEF, 0xBE, 0xAD, 0xDE},
         [](const kav::kavVeltFrame& f) { return f.GetAsUInt() == 0xDEADBEEF; }, "3735928559"},
        {"long", 8, [](kav::kavVeltFrame& f) { f.SetAsLong(-2); }, {0xFE, 0xFF, 0xFF, 0xFF},
         [](const kav::kavVeltFrame& f) { return f.GetAsLong() == -2; }, "-2"},
        {"unsigned long", 9, [](kav::kavVeltFrame& f) { f.SetAsULong(0xFFFFFFFFu); }, {0xFF, 0xFF, 0xFF, 0xFF},
         [](const kav::kavVeltFrame& f) { return f.GetAsULong() == 0xFFFFFFFFu; }, "4294967295"},
        {"float", 10, [](kav::kavVeltFrame& f) { f.SetAsFloat(1.5f); }, {0x00, 0x00, 0xC0, 0x3F},
         [](const kav::kavVeltFrame& f) {
             // Starts at 0 so that a getter which writes nothing is noticed.
             float v = 0;
             f.GetAsFloat(&v);
             return v == 1.5f;
         },
         "1.5000"},
    };
    for (const Row& row : rows) {
        kav::kavVeltFrame frame;
        frame.SetScope(2);
        frame.SetCommand(0x12345);
        // Fills bytes 4-7 with ff. A setter that wrote only its own width would then leave 01 ff
        // ff ff for the bool instead of 01 00 00 00.
        frame.SetAsInt(-1);
        row.set(frame);

        // The header is built with an empty value field and the row's bytes are laid over it, so
        // the check byte has to be computed again afterwards.
        Bytes expected = Header(2, row.type, 0x12345, 0);
        std::copy(row.value.begin(), row.value.end(), expected.begin() + 4);
        expected[8] = Xor8(expected);
        EXPECT_EQ(expected, ImageOf(frame)) << row.name;
        EXPECT_TRUE(frame.IsCheckSumValid()) << row.name;
        EXPECT_TRUE(frame.IsInlineValue()) << row.name;
        EXPECT_TRUE(frame.IsWellFormed()) << row.name;
        EXPECT_TRUE(row.readsBack(frame)) << row.name;

        const kav::kavValue value = frame.GetAsValue();
        EXPECT_EQ(static_cast<int>(row.type), value.GetType()) << row.name;
        EXPECT_EQ(row.text, value.ToString()) << row.name;
        // Command 0x12345 is printed in decimal as 74565, and scope 2 as Response. A limit of 0
        // leaves the readable value uncut.
        EXPECT_EQ(std::string("[74565][Response][") + row.name + "][" + row.text + "]",
                  AfterTime(frame.ToString(0, true)))
            << row.name;
    }
    EXPECT_TRUE(Reports().empty());
}

// A host's long may be 64 bits wide, while the value field has only four bytes. The getters
// therefore return 32-bit types, and INT32_MIN tests the sign bit at the edge of that range.
TEST_F(kavVeltFrameTest, LongTypesAreThirtyTwoBitsOnTheWire)
{
    static_assert(sizeof(kav::kavVeltFrame().GetAsLong()) == 4, "32-bit long on the wire");
    static_assert(sizeof(kav::kavVeltFrame().GetAsULong()) == 4, "32-bit unsigned long on the wire");
    kav::kavVeltFrame frame;
    frame.SetAsLong(INT32_MIN);
    EXPECT_EQ(9u, frame.GetBufferSize());
    EXPECT_EQ(INT32_MIN, frame.GetAsLong());
    EXPECT_EQ(INT32_MIN, frame.GetAsValue().GetAsLong());

    // A received "long" of 0x80000000 is negative on every host.
    kav::kavVeltFrame received;
    // Only the top bit of the field is set. Widened to a 64-bit long without its sign, it would
    // read as 2147483648.
    ReceiveHeader(received, Header(0, 8, 1, 0x80000000u));
    EXPECT_TRUE(received.reinterpret_frame());
    EXPECT_EQ(INT32_MIN, received.GetAsLong());
    EXPECT_EQ("-2147483648", received.GetAsValue().ToString());
}

// A double does not fit the four-byte field, so it travels as a payload: the field holds the
// length 8 and the image grows to 17 bytes.
TEST_F(kavVeltFrameTest, DoubleGrowsTheImageAndAnInlineValueShrinksItBack)
{
    kav::kavVeltFrame frame;
    frame.SetScope(3);
    frame.SetCommand(777);
    frame.SetAsDouble(1.5);
    Bytes expected = Header(3, 11, 777, 8);
    // 1.5 is 0x3FF8000000000000 as an IEEE double, sent low byte first.
    const Bytes value = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F};
    expected.insert(expected.end(), value.begin(), value.end());
    EXPECT_EQ(expected, ImageOf(frame));
    double out = 0;
    frame.GetAsDouble(&out);
    EXPECT_EQ(1.5, out);
    EXPECT_EQ("1.5000", frame.GetAsValue().ToString());
    EXPECT_TRUE(frame.IsWellFormed());

    // Going back to an inline value drops the payload, and scope and command must survive the
    // shrinking as they did the growing.
    frame.SetAsInt(5);
    EXPECT_EQ(9u, frame.GetBufferSize());
    EXPECT_EQ(3, frame.GetScope());
    EXPECT_EQ(777u, frame.GetCommand());
    EXPECT_EQ(5, frame.GetAsInt());
    EXPECT_TRUE(frame.IsCheckSumValid());
}

// Raw data gets no closing zero byte, so three bytes announce length 3, and a zero within the data
// does not end it.
TEST_F(kavVeltFrameTest, DataFrameCarriesTheRawBytes)
{
    kav::kavVeltFrame frame;
    const unsigned char data[] = {0x0A, 0xFF, 0x00};
    frame.SetAsData(data, sizeof(data));
    Bytes expected = Header(0, 13, 0, 3);
    expected.insert(expected.end(), data, data + sizeof(data));
    EXPECT_EQ(expected, ImageOf(frame));
    ASSERT_NE(nullptr, frame.GetAsData());
    EXPECT_EQ(0, std::memcmp(data, frame.GetAsData(), sizeof(data)));
    EXPECT_EQ(3u, frame.GetPayloadSize());
    EXPECT_EQ("0A,FF,00", frame.GetAsValue().ToString());
    // The limit counts characters of the printed text, not bytes of data: five characters of
    // "0A,FF,00" are "0A,FF".
    EXPECT_EQ("[0][Read][unsigned char*][0A,FF...]", AfterTime(frame.ToString(5, true)));
}

// Each value is one bit too wide for its field: 0x1FFFFF for 20 bits, 0x13 for 4 and 0x1FF for 8.
// The surplus must be cut off and not spill into the neighbouring field, so the other fields are
// read again after the last setter.
TEST_F(kavVeltFrameTest, HeaderFieldsKeepOnlyTheirBits)
{
    kav::kavVeltFrame frame;
    frame.SetAsUInt(0xFFFFFFFF);
    frame.SetCommand(0x1FFFFF);
    EXPECT_EQ(0xFFFFFu, frame.GetCommand());
    frame.SetScope(0x13);
    EXPECT_EQ(3, frame.GetScope());
    frame.SetValueType(0x1FF);
    EXPECT_EQ(0xFF, frame.GetValueType());
    EXPECT_EQ(0xFFFFFu, frame.GetCommand());
    EXPECT_EQ(3, frame.GetScope());
    EXPECT_EQ(0xFFFFFFFFu, frame.GetAsUInt());
    EXPECT_TRUE(frame.IsCheckSumValid());
    EXPECT_EQ(Header(3, 0xFF, 0xFFFFF, 0xFFFFFFFF), ImageOf(frame));
}

// A refused value must not alter even the old type or length. Null or empty data is dropped
// silently, while null text is reported with code 5, so the check for no reports has to stand
// before the text call.
TEST_F(kavVeltFrameTest, RefusedValuesLeaveTheFrameUnchanged)
{
    kav::kavVeltFrame frame;
    frame.SetCommand(42);
    frame.SetAsInt(7);
    const Bytes before = ImageOf(frame);

    const unsigned char data[] = {1, 2, 3};
    frame.SetAsData(nullptr, 3);
    frame.SetAsData(data, 0);
    EXPECT_EQ(before, ImageOf(frame));
    EXPECT_TRUE(Reports().empty()) << "refusing empty data reports nothing";

    frame.SetAsString(nullptr, 3);
    EXPECT_EQ(before, ImageOf(frame));
    EXPECT_TRUE(Reported(5, "!pStr"));
}

// Text carries its zero byte even when empty, so its length is 1. A text header of length 0 is
// therefore not a valid way to send an empty string.
TEST_F(kavVeltFrameTest, EmptyTextIsOneZeroByte)
{
    kav::kavVeltFrame frame;
    frame.SetAsString(std::string());
    Bytes expected = Header(0, 12, 0, 1);
    expected.push_back(0x00);
    EXPECT_EQ(expected, ImageOf(frame));
    EXPECT_STREQ("", frame.GetAsString());
    EXPECT_TRUE(frame.IsWellFormed());
}

TEST_F(kavVeltFrameTest, TypedGettersAnswerOnlyForTheirOwnType)
{
    kav::kavVeltFrame frame;
    // In memory these four bytes spell "DCBA", so a text getter that ignored the type would return
    // visible letters.
    frame.SetAsInt(0x41424344);
    // For a frame of another type the text getter gives an empty string, never null, while the
    // data getter gives null. The double getter leaves the caller's variable as it was, so callers
    // must set it beforehand.
    ASSERT_NE(nullptr, frame.GetAsString());
    EXPECT_STREQ("", frame.GetAsString());
    EXPECT_EQ(nullptr, frame.GetAsData());
    double untouched = -3.25;
    frame.GetAsDouble(&untouched);
    EXPECT_EQ(-3.25, untouched);
    frame.GetAsDouble(nullptr);
    frame.GetAsFloat(nullptr);

    frame.SetAsString(std::string("text"));
    EXPECT_EQ(nullptr, frame.GetAsData());
    frame.SetAsData("data", 4);
    EXPECT_STREQ("", frame.GetAsString());
}

// With no bytes after the header, the payload accessors point at the value field, bytes 4-7, and
// report four bytes.
TEST_F(kavVeltFrameTest, NineByteImagesShowTheValueFieldAsTheirPayload)
{
    kav::kavVeltFrame frame;
    frame.SetAsUInt(0x04030201);
    ASSERT_EQ(9u, frame.GetBufferSize());
    EXPECT_EQ(frame.GetBuffer() + 4, frame.GetPayload());
    EXPECT_EQ(4u, frame.GetPayloadSize());
    // The check byte is 0x74: type 7 makes byte 0 equal to 0x70, and the value bytes 01, 02, 03
    // and 04 together XOR to 04.
    EXPECT_EQ("[0x0][0x07][0x00000][0x00000004][0x74][0x01 0x02 0x03 0x04 ]", AfterTime(frame.ToString(-1, false)));
}

// Flipping any single header bit flips one bit of the XOR, so each of the 64 must be noticed. The
// second flip in the loop restores the frame for the next round.
TEST_F(kavVeltFrameTest, CheckByteCoversTheHeaderOnly)
{
    kav::kavVeltFrame frame;
    frame.SetCommand(1010011);
    frame.SetScope(1);
    frame.SetAsString(std::string("abc"));
    for (int bit = 0; bit < 64; ++bit) {
        frame.GetBuffer()[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        EXPECT_FALSE(frame.IsCheckSumValid()) << "header bit " << bit;
        frame.GetBuffer()[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    }
    // Byte 10 is the second payload byte. Damage there passes the check, so a valid check byte
    // says nothing about the payload.
    frame.GetBuffer()[10] ^= 0xFF;
    EXPECT_TRUE(frame.IsCheckSumValid()) << "a payload byte is not covered";
}

// Asking for the value of a type that has no conversion gives an empty value of type 0 and a
// report with code 2. Type 14 has a name in the trace but no conversion, so tracing it reports as
// well.
TEST_F(kavVeltFrameTest, ValueOfAnUnknownTypeIsEmptyAndReported)
{
    kav::kavVeltFrame fresh;
    kav::kavValue value = fresh.GetAsValue();
    EXPECT_EQ(0, value.GetType());
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_TRUE(Reported(2, "UnKnown Data 0!"));

    kav::kavVeltFrame array;
    array.SetValueType(14);
    EXPECT_EQ("[0][Read][array][]", AfterTime(array.ToString(0, true)));
    EXPECT_TRUE(Reported(2, "UnKnown Data 14!"));
}

// The limit counts characters of the value: 3 cuts "abcdef" to "abc...", 6 fits exactly and adds
// no dots, and 0 means no limit.
TEST_F(kavVeltFrameTest, ReadableTraceNamesTheScopeAndCutsLongValues)
{
    struct Row {
        unsigned scope;
        const char* word;
    };
    const Row rows[] = {{0, "[Read]"}, {1, "[Write]"}, {2, "[Response]"}, {3, "[Physical]"}, {7, "[UnKnown]"}};
    for (const Row& row : rows) {
        kav::kavVeltFrame frame;
        frame.SetCommand(5);
        frame.SetScope(row.scope);
        frame.SetAsString(std::string("abcdef"));
        EXPECT_EQ(std::string("[5]") + row.word + "[char*][abc...]", AfterTime(frame.ToString(3, true)));
        EXPECT_EQ(std::string("[5]") + row.word + "[char*][abcdef]", AfterTime(frame.ToString(0, true)));
        EXPECT_EQ(std::string("[5]") + row.word + "[char*][abcdef]", AfterTime(frame.ToString(6, true)));
    }
}

// A cut may fall within a byte's two digits or just after a comma. Sixteen characters hold five
// whole "XX," groups and the first digit of the sixth byte.
TEST_F(kavVeltFrameTest, ReadableTraceOfAHugeValueShowsOnlyItsStart)
{
    Bytes data(1 << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i);
    kav::kavVeltFrame frame;
    frame.SetAsData(data.data(), static_cast<unsigned>(data.size()));
    // Each limit around a byte boundary of the "XX," text.
    EXPECT_EQ("[0][Read][unsigned char*][00,01,02,03,04,0...]", AfterTime(frame.ToString(16, true)));
    EXPECT_EQ("[0][Read][unsigned char*][00,01,...]", AfterTime(frame.ToString(6, true)));
    EXPECT_EQ("[0][Read][unsigned char*][00,01...]", AfterTime(frame.ToString(5, true)));
    EXPECT_EQ("[0][Read][unsigned char*][00,0...]", AfterTime(frame.ToString(4, true)));

    kav::kavVeltFrame two;
    two.SetAsData("\x0A\xFF", 2);
    EXPECT_EQ("[0][Read][unsigned char*][0A,FF]", AfterTime(two.ToString(5, true))) << "exactly the limit";
    EXPECT_EQ("[0][Read][unsigned char*][0A,F...]", AfterTime(two.ToString(4, true)));

    frame.SetAsString(std::string(1 << 20, 'q'));
    EXPECT_EQ("[0][Read][char*][qqqqqqqqqqqqqqqq...]", AfterTime(frame.ToString(16, true)));
    frame.SetAsString(std::string(16, 'q'));
    EXPECT_EQ("[0][Read][char*][qqqqqqqqqqqqqqqq]", AfterTime(frame.ToString(16, true)));
}

// In hex form the limit is the index of the last byte shown, so 0 shows one byte, unlike the
// readable form where 0 shows everything; -1 shows all bytes.
TEST_F(kavVeltFrameTest, HexTraceShowsTheHeaderFieldsAndPayloadBytes)
{
    kav::kavVeltFrame frame;
    frame.SetCommand(1010011);
    frame.SetScope(1);
    frame.SetAsString(std::string("abc"));
    const std::string header = "[0x1][0x0C][0xF695B][0x00000004][0x16][";
    EXPECT_EQ(header + "0x61 0x62 0x63 0x00 ]", AfterTime(frame.ToString(-1, false)));
    EXPECT_EQ(header + "0x61 0x62 ...]", AfterTime(frame.ToString(1, false)));
    EXPECT_EQ(header + "0x61 ...]", AfterTime(frame.ToString(0, false)));
    // The limit names the last byte shown; the ellipsis follows it even when
    // that byte is the last of the payload.
    EXPECT_EQ(header + "0x61 0x62 0x63 0x00 ...]", AfterTime(frame.ToString(3, false)));
    EXPECT_EQ(header + "0x61 0x62 0x63 0x00 ]", AfterTime(frame.ToString(4, false)));
}

// Copies, assignments and clones each own a buffer, so changing one leaves the others alone. Clone
// returns an object that the caller must delete.
TEST_F(kavVeltFrameTest, CopiesCompareByImage)
{
    kav::kavVeltFrame original;
    original.SetCommand(99);
    original.SetAsString(std::string("payload"));

    kav::kavVeltFrame copy(original);
    EXPECT_TRUE(copy == original);
    EXPECT_NE(copy.GetBuffer(), original.GetBuffer());

    kav::kavVeltFrame assigned;
    // The double makes a 17-byte image, the same size as "payload" with its zero byte, so the
    // assignment has to replace the contents although the size stays the same.
    assigned.SetAsDouble(2.0);
    assigned = original;
    EXPECT_TRUE(assigned == original);

    std::unique_ptr<kav::kavIVeltFrame> clone(original.Clone());
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(ImageOf(original), ImageOf(*clone));

    copy.SetAsString(std::string("payloae"));
    EXPECT_FALSE(copy == original) << "same size, one byte differs";
    copy.SetAsString(std::string("payload!"));
    EXPECT_FALSE(copy == original) << "different size";
}

// An assignment that gave up its own buffer before copying would lose the source, since both sides
// are the same frame.
TEST_F(kavVeltFrameTest, SelfAssignmentKeepsTheFrame)
{
    kav::kavVeltFrame frame;
    frame.SetCommand(1010011);
    frame.SetScope(1);
    frame.SetAsString(std::string("abc"));
    kav::kavVeltFrame& alias = frame;
    frame = alias;
    EXPECT_EQ(kWriteTextAbc, ImageOf(frame));
}

// The source pointer lies inside the buffer about to be resized. "bc" sits at bytes 10 and 11 and
// has to end up at 9 and 10, so it must be saved before the resize or the clearing of the image
// can destroy it.
TEST_F(kavVeltFrameTest, ValueFromTheFramesOwnImageIsCopiedBeforeTheResize)
{
    kav::kavVeltFrame frame;
    frame.SetAsString(std::string("abcdef"));
    frame.SetAsString(frame.GetAsString() + 1, 2);
    EXPECT_STREQ("bc", frame.GetAsString());
    frame.SetAsData(frame.GetBuffer() + 9, 2);
    ASSERT_NE(nullptr, frame.GetAsData());
    EXPECT_EQ(0, std::memcmp("bc", frame.GetAsData(), 2));
}

// An address taken from the frame stays valid across a value of the same size, but the bytes
// behind it change.
TEST_F(kavVeltFrameTest, SameSizeValueReusesTheBuffer)
{
    kav::kavVeltFrame frame;
    frame.SetAsString(std::string("abc"));
    const unsigned char* buffer = frame.GetBuffer();
    frame.SetAsString(std::string("xyz"));
    EXPECT_EQ(buffer, frame.GetBuffer());
    EXPECT_STREQ("xyz", frame.GetAsString());
}

// ---- the reader's side ----

TEST_F(kavVeltFrameTest, MovesHandOverTheImageAndLeaveAnEmptyFrame)
{
    // A standard vector moves its elements when it grows only if their move constructor cannot
    // throw; otherwise it copies those that can be copied.
    static_assert(std::is_nothrow_move_constructible<kav::kavVeltFrame>::value, "noexcept move");
    static_assert(std::is_nothrow_move_assignable<kav::kavVeltFrame>::value, "noexcept move");
    kav::kavVeltFrame source;
    source.SetCommand(1010006);
    source.SetAsData("piece", 5);
    const Bytes image = ImageOf(source);
    const unsigned char* buffer = source.GetBuffer();

    kav::kavVeltFrame moved(std::move(source));
    EXPECT_EQ(image, ImageOf(moved));
    EXPECT_EQ(buffer, moved.GetBuffer()) << "a move copies no bytes";
    // The source is read after the move on purpose: it must have no buffer and size 0, not a
    // pointer shared with the new owner, which both would free.
    EXPECT_EQ(nullptr, source.GetBuffer());
    EXPECT_EQ(0u, source.GetBufferSize());
    EXPECT_EQ(0u, source.GetPayloadSize());

    kav::kavVeltFrame target;
    target.SetAsString("to be replaced");
    target = std::move(moved);
    EXPECT_EQ(image, ImageOf(target));
    EXPECT_EQ(buffer, target.GetBuffer());
    target = std::move(target);
    EXPECT_EQ(image, ImageOf(target)) << "moving onto itself keeps the frame";

    // A moved-from frame is whole again once it is set.
    source.SetAsUInt(7);
    // Setting a value on a frame without a buffer starts from a zero header, so the old command
    // 1010006 is gone.
    EXPECT_EQ(Header(0, 7, 0, 7), ImageOf(source));
    source = kav::kavVeltFrame(target);
    EXPECT_EQ(image, ImageOf(source));
    EXPECT_TRUE(Reports().empty());
}

// A frame read into again and again keeps its buffer: smaller images reuse
// it, while a large buffer is not kept behind a small image.
TEST_F(kavVeltFrameTest, ReadingIntoTheSameFrameReusesItsBuffer)
{
    kav::kavVeltFrame frame;
    const std::string piece(256 * 1024, 'p');
    frame.SetAsData(piece.data(), static_cast<unsigned>(piece.size()));
    const unsigned char* buffer = frame.GetBuffer();
    // Only the image size drops to nine; the buffer with room for 256 KiB stays, so the 1009-byte
    // image that follows fits without an allocation.
    ASSERT_NE(nullptr, frame.adjust_buffer(kav::kavVeltFrame::HeaderSize));
    EXPECT_EQ(buffer, frame.GetBuffer());
    EXPECT_EQ(9u, frame.GetBufferSize());
    frame.SetAsData(piece.data(), 1000);
    EXPECT_EQ(buffer, frame.GetBuffer());
    EXPECT_EQ(1009u, frame.GetBufferSize());
    EXPECT_EQ(1000u, frame.GetPayloadSize());
    EXPECT_EQ(0, std::memcmp(piece.data(), frame.GetAsData(), 1000));
    EXPECT_TRUE(frame.IsCheckSumValid());

    const std::string large(8 * 1024 * 1024, 'L');
    frame.SetAsData(large.data(), static_cast<unsigned>(large.size()));
    EXPECT_EQ(large.size(), frame.GetPayloadSize());
    // From 8 MiB down to a single byte: the frame and a copy of it must both be exactly nine
    // bytes, with nothing left of the large payload.
    frame.SetAsUChar(1);
    EXPECT_EQ(Header(0, 3, 0, 1), ImageOf(frame));
    kav::kavVeltFrame copy(frame);
    EXPECT_EQ(Header(0, 3, 0, 1), ImageOf(copy));
}

// The reader grows a frame as payload bytes arrive: what came keeps its
// place, the rest is zero, and room the frame already has is used first.
TEST_F(kavVeltFrameTest, ExtendingKeepsTheBytesAndUsesTheRoomThereIs)
{
    kav::kavVeltFrame frame;
    const std::string piece(256 * 1024, 'p');
    frame.SetAsData(piece.data(), static_cast<unsigned>(piece.size()));
    const unsigned char* buffer = frame.GetBuffer();
    ASSERT_NE(nullptr, frame.adjust_buffer(kav::kavVeltFrame::HeaderSize));

    // The argument is the size of the whole image, header included. The room behind the header
    // still held 'p' bytes from the first value, so the zeros checked below show that reused room
    // is cleared.
    ASSERT_NE(nullptr, frame.extend_buffer(9 + 1000));
    EXPECT_EQ(buffer, frame.GetBuffer());
    EXPECT_EQ(Bytes(1000, 0), Bytes(frame.GetBuffer() + 9, frame.GetBuffer() + 1009));
    std::memset(frame.GetBuffer() + 9, 'a', 1000);
    ASSERT_NE(nullptr, frame.extend_buffer(9 + 2000));
    EXPECT_EQ(buffer, frame.GetBuffer());
    EXPECT_EQ(Bytes(1000, 'a'), Bytes(frame.GetBuffer() + 9, frame.GetBuffer() + 1009));
    EXPECT_EQ(Bytes(1000, 0), Bytes(frame.GetBuffer() + 1009, frame.GetBuffer() + 2009));

    // Beyond the room there is: a larger buffer, the bytes moved along.
    ASSERT_NE(nullptr, frame.extend_buffer(9 + 300 * 1024));
    EXPECT_EQ(9u + 300 * 1024, frame.GetBufferSize());
    EXPECT_EQ(Bytes(1000, 'a'), Bytes(frame.GetBuffer() + 9, frame.GetBuffer() + 1009));
    EXPECT_EQ(Bytes(300 * 1024 - 1000, 0),
              Bytes(frame.GetBuffer() + 1009, frame.GetBuffer() + 9 + 300 * 1024));
    const unsigned char* larger = frame.GetBuffer();
    std::memset(frame.GetBuffer() + 9, 'b', 300 * 1024);

    // Shrunk and grown again within its room: the stale bytes are gone.
    ASSERT_NE(nullptr, frame.extend_buffer(9 + 10));
    ASSERT_NE(nullptr, frame.extend_buffer(9 + 300 * 1024));
    EXPECT_EQ(larger, frame.GetBuffer());
    EXPECT_EQ(Bytes(10, 'b'), Bytes(frame.GetBuffer() + 9, frame.GetBuffer() + 19));
    EXPECT_EQ(Bytes(300 * 1024 - 10, 0),
              Bytes(frame.GetBuffer() + 19, frame.GetBuffer() + 9 + 300 * 1024));
    EXPECT_TRUE(Reports().empty());
}

// reinterpret_frame returns false while payload bytes are still to come and true when the nine
// bytes are the whole frame. Here it grows the image to 9 + 5 = 14 bytes and keeps the header.
TEST_F(kavVeltFrameTest, ReinterpretGrowsATextHeaderToItsAnnouncedSize)
{
    kav::kavVeltFrame frame;
    ReceiveHeader(frame, Header(1, 12, 1010011, 5));
    EXPECT_FALSE(frame.reinterpret_frame()) << "payload still to come";
    ASSERT_EQ(14u, frame.GetBufferSize());
    const Bytes header = Header(1, 12, 1010011, 5);
    EXPECT_EQ(Bytes(header.begin(), header.begin() + 8), Bytes(frame.GetBuffer(), frame.GetBuffer() + 8));
    EXPECT_EQ(5u, frame.GetPayloadSize());
    EXPECT_TRUE(frame.IsCheckSumValid());

    // The announced length includes the zero byte, so five letters leave no room for it. The text
    // getter then returns an empty string, because handing out the bytes would let a caller read
    // past the image.
    std::memcpy(frame.GetBuffer() + 9, "hello", 5);
    EXPECT_FALSE(frame.IsWellFormed()) << "no zero byte at the end";
    EXPECT_STREQ("", frame.GetAsString());
    frame.GetBuffer()[13] = 0;
    EXPECT_TRUE(frame.IsWellFormed());
    EXPECT_STREQ("hell", frame.GetAsString());

    kav::kavVeltFrame inlineFrame;
    ReceiveHeader(inlineFrame, Header(2, 6, 9, 1234));
    EXPECT_TRUE(inlineFrame.reinterpret_frame());
    EXPECT_EQ(9u, inlineFrame.GetBufferSize());
    EXPECT_EQ(1234, inlineFrame.GetAsInt());
}

// The cap limits the payload length and not the whole image, so exactly 4096 bytes pass. For
// inline types the same field is a value and may be anything; types outside the inline ones need
// at least one byte, and a double exactly eight.
TEST_F(kavVeltFrameTest, HeaderIsJudgedAgainstTheCapBeforeAnyAllocation)
{
    const uint32_t cap = 4096;
    struct Row {
        const char* name;
        unsigned type;
        uint32_t field;
        bool acceptable;
    };
    const Row rows[] = {
        {"inline int, any value", 6, 0xFFFFFFFF, true},
        {"fresh type 0", 0, 0, true},
        {"text of length 0", 12, 0, false},
        {"data of length 0", 13, 0, false},
        {"unknown payload type of length 0", 200, 0, false},
        {"text of length 1", 12, 1, true},
        {"data at the cap", 13, cap, true},
        {"data one past the cap", 13, cap + 1, false},
        {"data of 4 GiB - 1", 13, 0xFFFFFFFF, false},
        {"double of 7 bytes", 11, 7, false},
        {"double of 8 bytes", 11, 8, true},
        {"unknown payload type of 3 bytes", 200, 3, true},
    };
    for (const Row& row : rows) {
        kav::kavVeltFrame frame;
        ReceiveHeader(frame, Header(1, row.type, 1, row.field));
        EXPECT_EQ(row.acceptable, frame.IsHeaderAcceptable(cap)) << row.name;
        EXPECT_EQ(9u, frame.GetBufferSize()) << row.name << ": judging allocates nothing";
    }
    kav::kavVeltFrame big;
    // Even the largest possible cap must not let this through: 9 + 4294967295 is 4294967304, more
    // than a 32-bit size can hold.
    ReceiveHeader(big, Header(1, 13, 1, 0xFFFFFFFF));
    EXPECT_FALSE(big.IsHeaderAcceptable(0xFFFFFFFF)) << "9 + length must fit the 32-bit size";
}

TEST_F(kavVeltFrameTest, ImageSizeIsSummedWithoutWrappingRound)
{
    // 9 + length wraps to 0..8 in 32 bits; the frame must not end up with a
    // buffer smaller than what the reader will then receive into it.
    for (uint32_t length : {0xFFFFFFFFu, 0xFFFFFFF7u}) {
        // The two lengths are the ends of the wrapping range: 9 + 0xFFFFFFFF would become 8 and 9
        // + 0xFFFFFFF7 would become 0. The frame gives up its buffer, header included, instead of
        // keeping one that is too small.
        kav::kavVeltFrame frame;
        ReceiveHeader(frame, Header(1, 13, 1, length));
        EXPECT_FALSE(frame.reinterpret_frame());
        EXPECT_EQ(nullptr, frame.GetBuffer()) << length;
        EXPECT_EQ(0u, frame.GetBufferSize()) << length;
        EXPECT_TRUE(Reported(6, "Can not allocate frame data m_pBuffer"));
    }
}

// True from reinterpret_frame means only that nothing more is to be read. A payload type of length
// 0 is complete in that sense and still not well formed, so a reader needs both answers.
TEST_F(kavVeltFrameTest, PayloadTypeWithoutPayloadIsCompleteAndHoldsNoValue)
{
    for (unsigned type : {11u, 12u, 13u, 99u}) {
        kav::kavVeltFrame frame;
        ReceiveHeader(frame, Header(1, type, 1, 0));
        EXPECT_TRUE(frame.reinterpret_frame()) << type << ": nothing more to read";
        EXPECT_EQ(9u, frame.GetBufferSize());
        EXPECT_FALSE(frame.IsWellFormed()) << type;
        EXPECT_STREQ("", frame.GetAsString());
        EXPECT_EQ(nullptr, frame.GetAsData());
        double out = 4.0;
        frame.GetAsDouble(&out);
        EXPECT_EQ(4.0, out);
    }
    kav::kavVeltFrame data;
    ReceiveHeader(data, Header(1, 13, 1, 0));
    data.reinterpret_frame();
    // The payload accessors fall back to bytes 4-7 for a nine-byte image; the typed value must not
    // take those for data.
    EXPECT_EQ(0u, data.GetAsValue().GetDataLength()) << "not the length field's 4 bytes";
}

// Four announced bytes make a 13-byte image, and reading a double from it would run four bytes
// past the end. The getter writes nothing and the typed value becomes zero.
TEST_F(kavVeltFrameTest, ShortDoubleIsRejectedAndNeverReadPastItsImage)
{
    kav::kavVeltFrame frame;
    ReceiveHeader(frame, Header(1, 11, 1, 4));
    EXPECT_FALSE(frame.reinterpret_frame());
    ASSERT_EQ(13u, frame.GetBufferSize());
    std::memcpy(frame.GetBuffer() + 9, "\x01\x02\x03\x04", 4);
    EXPECT_FALSE(frame.IsWellFormed());
    double out = 9.0;
    frame.GetAsDouble(&out);
    EXPECT_EQ(9.0, out);
    EXPECT_EQ("0.0000", frame.GetAsValue().ToString());
}

// The payload size comes from the image that is really held, not from the length field. The trace
// therefore prints 4 and not 200, next to the stored check byte 0xD4, which is 0xD0 for type 13
// XOR the old length 4.
TEST_F(kavVeltFrameTest, LengthFieldBeyondTheImageIsNotBelieved)
{
    kav::kavVeltFrame frame;
    frame.SetAsData("abcd", 4);
    frame.GetBuffer()[4] = 200; // the image still holds 4 bytes
    EXPECT_EQ(4u, frame.GetPayloadSize());
    EXPECT_FALSE(frame.IsWellFormed());
    EXPECT_EQ("[0x0][0x0D][0x00000][0x00000004][0xD4][0x61 0x62 0x63 0x64 ]",
              AfterTime(frame.ToString(-1, false)));
}

// ---- failed allocations ----

TEST_F(kavVeltFrameTest, FailedAllocationLeavesNoBufferAndSizeZero)
{
    kav::kavVeltFrame frame;
    frame.SetCommand(77);
    // The whole image for this text: 9 header bytes, 100 letters and the closing zero byte, 110 in
    // all.
    g_failArraySize = 9 + 100 + 1;
    frame.SetAsString(std::string(100, 'x'));
    // Switched off before the checks, so that later allocations of the same size succeed again.
    g_failArraySize = 0;

    EXPECT_TRUE(Reported(6, "Can not allocate frame data m_pBuffer"));
    EXPECT_GE(Reports().size(), 2u) << "each operation on the way reports";
    // The failed resize leaves no image at all: the old header and its command 77 are lost too.
    EXPECT_EQ(nullptr, frame.GetBuffer());
    EXPECT_EQ(0u, frame.GetBufferSize());

    // Nothing touches the missing buffer.
    EXPECT_EQ(nullptr, frame.GetPayload());
    EXPECT_EQ(0u, frame.GetPayloadSize());
    EXPECT_FALSE(frame.IsCheckSumValid());
    EXPECT_FALSE(frame.IsWellFormed());
    EXPECT_FALSE(frame.IsHeaderAcceptable(1000));
    EXPECT_FALSE(frame.reinterpret_frame());
    EXPECT_STREQ("", frame.GetAsString());
    EXPECT_EQ(nullptr, frame.GetAsData());
    EXPECT_EQ(0, frame.GetAsInt());
    EXPECT_EQ(0u, frame.GetCommand());
    // Header setters on a frame without a buffer neither crash nor allocate one, as the null
    // buffer of the copy made below shows.
    frame.SetScope(1);
    frame.SetCommand(2);
    frame.ToString(16, true);
    frame.ToString(16, false);

    kav::kavVeltFrame copy(frame);
    EXPECT_EQ(nullptr, copy.GetBuffer());
    // Two frames without a buffer count as equal.
    EXPECT_TRUE(copy == frame);
    kav::kavVeltFrame assigned;
    assigned = frame;
    EXPECT_EQ(0u, assigned.GetBufferSize());
    std::unique_ptr<kav::kavIVeltFrame> clone(frame.Clone());
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(nullptr, clone->GetBuffer());

    // The next value allocates afresh.
    frame.SetAsInt(3);
    EXPECT_EQ(9u, frame.GetBufferSize());
    EXPECT_EQ(3, frame.GetAsInt());
    EXPECT_TRUE(frame.IsCheckSumValid());
}

TEST_F(kavVeltFrameTest, FailedPayloadAllocationWhileReadingIsReported)
{
    kav::kavVeltFrame frame;
    ReceiveHeader(frame, Header(1, 13, 1, 50));
    // 9 header bytes plus the 50 announced. It is set after the header has been received, so only
    // the growth for the payload fails; the frame then loses the header as well.
    g_failArraySize = 59;
    EXPECT_FALSE(frame.reinterpret_frame());
    g_failArraySize = 0;
    EXPECT_EQ(nullptr, frame.GetBuffer());
    EXPECT_EQ(0u, frame.GetBufferSize());
    EXPECT_TRUE(Reported(6, "Can not allocate frame data m_pBuffer"));
}
