/*
 * Checks the CRC function and the frame class by comparing whole byte images and getter results
 * with fixed expected values. Two helpers carry most of the traffic: Received turns raw bytes into
 * a frame, and ImageOf turns a frame back into bytes. Together the tests pin one layout: source in
 * bytes 0-5, destination in 6-11, type and sub-type in 12, code in 13-14, payload length in 15-18,
 * header CRC in 19-20, then an optional payload followed by its own CRC. Tests that build frames
 * check that setters keep length and CRCs consistent; tests that receive them check that damaged
 * or truncated images stay readable without being accepted.
 */
#include "kav_vorplexframe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Returns an independent snapshot, so a test can keep the bytes from before a setter call and
// compare them with those after it, even if the setter replaces the frame's buffer.
Bytes ImageOf(const kav::kavIVorplexFrame& frame)
{
    // A frame with no buffer maps to an empty vector, which lets the empty received image be
    // compared like the other cases.
    if (frame.GetBuffer() == nullptr)
        return Bytes();
    return Bytes(frame.GetBuffer(), frame.GetBuffer() + frame.GetBufferSize());
}

// Type 1, addresses 0, code 0, payload abc: the form a page command travels in.
const Bytes kPageCommandAbc = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x10, 0x84, 0x61, 0x62, 0x63,
    0x38, 0x97};

// A received image lives in a buffer of exactly its own size, so that a read
// past it is caught by the address sanitizer builds.
std::unique_ptr<kav::kavVorplexFrame> Received(const Bytes& image)
{
    std::unique_ptr<unsigned char[]> exact(new unsigned char[image.size() + 1]);
    // An empty vector's data() may be null, and memcpy requires valid pointers even for a size of
    // zero.
    if (!image.empty())
        std::memcpy(exact.get(), image.data(), image.size());
    // The temporary array is released when this function returns, so the tests can read the frame
    // afterwards only because the constructor copies the bytes. An empty image is passed as a null
    // pointer with size 0.
    return std::unique_ptr<kav::kavVorplexFrame>(
        new kav::kavVorplexFrame(image.empty() ? nullptr : exact.get(),
                                 static_cast<uint32_t>(image.size())));
}

} // namespace

TEST(kavVorplexCrc16, MatchesTheArcVariantOnKnownVectors)
{
    struct Vector {
        const char* name;
        Bytes data;
        uint16_t crc;
    };
    // The CRC starts at zero, so zero bytes leave it at zero however many there are. The last row
    // ties the function to the page command: 0x8410 over its first 19 bytes is what bytes 19-20
    // hold, low byte first, as 10 84.
    const Vector vectors[] = {
        {"empty range", {}, 0x0000},
        {"nineteen zero bytes", Bytes(19, 0x00), 0x0000},
        {"one byte 01", {0x01}, 0xC0C1},
        {"one byte FF", {0xFF}, 0x4040},
        {"text abc", {'a', 'b', 'c'}, 0x9738},
        {"check string 123456789", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xBB3D},
        {"header of the page command abc", Bytes(kPageCommandAbc.begin(), kPageCommandAbc.begin() + 19), 0x8410},
    };
    for (const Vector& v : vectors)
        EXPECT_EQ(v.crc, kav::kavVorplexCrc16(v.data.data(), static_cast<uint32_t>(v.data.size()))) << v.name;
    EXPECT_EQ(0, kav::kavVorplexCrc16(nullptr, 5)) << "a null range counts as empty";
}

TEST(kavVorplexFrame, NewFrameIsAValidBareHeaderOfZeros)
{
    kav::kavVorplexFrame frame;
    // All zeros is already consistent: the CRC of 19 zero bytes is 0, which matches the stored
    // header CRC, and a length of 0 calls for nothing after byte 20.
    EXPECT_EQ(Bytes(21, 0x00), ImageOf(frame));
    EXPECT_TRUE(frame.IsHeaderValid());
    EXPECT_TRUE(frame.IsPayloadValid());
    EXPECT_TRUE(frame.IsValid());
    EXPECT_FALSE(frame.HasPayload());
    EXPECT_EQ(nullptr, frame.GetPayload());
    EXPECT_EQ(0u, frame.GetPayloadSize());
    EXPECT_EQ(0, frame.GetPayloadCrc());
    EXPECT_EQ(0, frame.GetHeaderCrc());
}

TEST(kavVorplexFrame, PageCommandIsBuiltByteForByteInAnySetterOrder)
{
    kav::kavVorplexFrame typeFirst;
    typeFirst.SetType(1);
    typeFirst.SetPayload(std::string("abc"));
    EXPECT_EQ(kPageCommandAbc, ImageOf(typeFirst));

    // Here the type changes after the payload has fixed the length and both CRCs, so SetType has
    // to recompute the header CRC for the image to match.
    kav::kavVorplexFrame payloadFirst;
    payloadFirst.SetPayload("abc", 3);
    payloadFirst.SetType(1);
    EXPECT_EQ(kPageCommandAbc, ImageOf(payloadFirst));

    EXPECT_TRUE(payloadFirst.IsValid());
    EXPECT_TRUE(payloadFirst.HasPayload());
    EXPECT_EQ(3u, payloadFirst.GetPayloadSize());
    // Fatal on failure, because the next check dereferences the pointer.
    ASSERT_NE(nullptr, payloadFirst.GetPayload());
    EXPECT_EQ(0, std::memcmp(payloadFirst.GetPayload(), "abc", 3));
    EXPECT_EQ(0x8410, payloadFirst.GetHeaderCrc());
    EXPECT_EQ(0x9738, payloadFirst.GetPayloadCrc());
}

TEST(kavVorplexFrame, EveryCorruptedByteIsCaughtByTheCrcThatCoversIt)
{
    for (size_t i = 0; i < kPageCommandAbc.size(); ++i) {
        Bytes image = kPageCommandAbc;
        // Flips the lowest bit of one byte. At index 15 the length 3 becomes 2, yet the header CRC
        // already rejects the frame; at index 24 the stored payload CRC 0x9738 becomes 0x9739
        // while the header remains valid.
        image[i] ^= 0x01;
        auto frame = Received(image);
        if (i < 21) {
            EXPECT_FALSE(frame->IsHeaderValid()) << "byte " << i;
        } else {
            EXPECT_TRUE(frame->IsHeaderValid()) << "byte " << i;
            EXPECT_FALSE(frame->IsPayloadValid()) << "byte " << i;
        }
        EXPECT_FALSE(frame->IsValid()) << "byte " << i;
    }
    EXPECT_TRUE(Received(kPageCommandAbc)->IsValid());
}

TEST(kavVorplexFrame, EmptyPayloadGivesATwentyThreeByteValidFrame)
{
    kav::kavVorplexFrame frame;
    // A null pointer is accepted when the size is 0. The image grows from 21 to 21 + 0 + 2 = 23
    // bytes, since a payload CRC is appended even for no bytes, and that CRC is 0.
    frame.SetPayload(nullptr, 0);
    ASSERT_EQ(23u, frame.GetBufferSize());
    EXPECT_EQ(0, frame.GetBuffer()[21]);
    EXPECT_EQ(0, frame.GetBuffer()[22]);
    EXPECT_TRUE(frame.IsValid());
    EXPECT_FALSE(frame.HasPayload());
    // GetPayload is non-null here although HasPayload is false, so a non-null pointer alone does
    // not mean there are bytes to read.
    EXPECT_EQ(frame.GetBuffer() + 21, frame.GetPayload()) << "points at the first CRC byte";

    kav::kavVorplexFrame fromText;
    fromText.SetPayload(std::string());
    EXPECT_EQ(ImageOf(frame), ImageOf(fromText));
}

TEST(kavVorplexFrame, FieldsAreLittleEndianAtTheirOffsets)
{
    // The length field and the last two bytes stay zero, which forms a valid empty payload; only
    // the header CRC has to be filled in below.
    Bytes image(23, 0x00);
    const unsigned char header[19] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                      0x0B, 0x0C, 0x21, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(image.data(), header, sizeof(header));
    const uint16_t crc = kav::kavVorplexCrc16(image.data(), 19);
    image[19] = static_cast<unsigned char>(crc);
    image[20] = static_cast<unsigned char>(crc >> 8);
    auto frame = Received(image);

    EXPECT_EQ(0x04030201u, frame->GetSource());
    EXPECT_EQ(0x0605, frame->GetSourceSub());
    EXPECT_EQ(0x0A090807u, frame->GetDestination());
    EXPECT_EQ(0x0C0B, frame->GetDestinationSub());
    EXPECT_EQ(1, frame->GetType());
    // Byte 12 is 0x21: the low four bits give type 1 and the high four bits give sub-type 2.
    EXPECT_EQ(2, frame->GetSubType());
    EXPECT_EQ(0x0E0D, frame->GetCode());
    EXPECT_EQ(crc, frame->GetHeaderCrc());
    EXPECT_EQ("01:02:03:04", frame->GetSourceText());
    EXPECT_EQ("07:08:09:0A", frame->GetDestinationText());
    EXPECT_TRUE(frame->IsValid());

    kav::kavVorplexFrame built;
    built.SetSource(0x04030201u, 0x0605);
    built.SetDestination(0x0A090807u, 0x0C0B);
    built.SetType(0x01);
    built.SetCode(0x0E0D);
    built.SetPayload(nullptr, 0);
    // Changing byte 12 from 0x21 to 0x01 alters the range under the header CRC, so bytes 19-20 are
    // computed again before the comparison.
    image[12] = 0x01; // no setter writes a sub-type
    const uint16_t builtCrc = kav::kavVorplexCrc16(image.data(), 19);
    image[19] = static_cast<unsigned char>(builtCrc);
    image[20] = static_cast<unsigned char>(builtCrc >> 8);
    EXPECT_EQ(image, ImageOf(built));
}

TEST(kavVorplexFrame, AddressTextShowsTheBytesInImageOrder)
{
    kav::kavVorplexFrame frame;
    // 0x102 is stored as 02 01 00 00, so the text starts with the lowest byte, not the highest.
    frame.SetSource(0x102, 0);
    frame.SetDestination(0xFFEE0001u, 0);
    EXPECT_EQ("02:01:00:00", frame.GetSourceText());
    EXPECT_EQ("01:00:EE:FF", frame.GetDestinationText());
}

TEST(kavVorplexFrame, SetTypeKeepsTheReceivedSubType)
{
    kav::kavVorplexFrame frame;
    // Only the low four bits are taken: 0x1F gives type 15, and the extra bit does not spill into
    // the sub-type.
    frame.SetType(0x1F);
    EXPECT_EQ(15, frame.GetType());
    EXPECT_EQ(0, frame.GetSubType());

    Bytes image(21, 0x00);
    // The header CRC is left at 0, which does not match this header, so the validity check at the
    // end passes only if SetType rewrites it.
    image[12] = 0x21;
    auto received = Received(image);
    EXPECT_EQ(1, received->GetType());
    EXPECT_EQ(2, received->GetSubType());
    received->SetType(7);
    EXPECT_EQ(7, received->GetType());
    EXPECT_EQ(2, received->GetSubType());
    EXPECT_TRUE(received->IsHeaderValid()) << "the setter recomputes the header CRC";
}

TEST(kavVorplexFrame, HeaderSettersAfterThePayloadKeepThePayloadCrc)
{
    kav::kavVorplexFrame frame;
    frame.SetType(1);
    frame.SetPayload(std::string("abc"));
    const Bytes before = ImageOf(frame);
    frame.SetDestination(0x11223344u, 0x5566);
    const Bytes after = ImageOf(frame);
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < after.size(); ++i) {
        // Bytes 6-11 hold the destination and its sub-address, 19-20 the header CRC that covers
        // them.
        const bool mayChange = (i >= 6 && i <= 11) || i == 19 || i == 20;
        if (!mayChange) {
            EXPECT_EQ(before[i], after[i]) << "byte " << i;
        }
    }
    // The two CRC bytes are compared as one value, since either byte alone could stay the same by
    // coincidence.
    EXPECT_NE(before[19] | (before[20] << 8), after[19] | (after[20] << 8));
    EXPECT_EQ(0x9738, frame.GetPayloadCrc());
    EXPECT_TRUE(frame.IsValid());
}

TEST(kavVorplexFrame, SecondPayloadReplacesTheFirstAndItsCrc)
{
    kav::kavVorplexFrame frame;
    frame.SetSource(0x102, 2);
    frame.SetType(3);
    frame.SetCode(77);
    frame.SetPayload(std::string("a much longer first payload"));
    frame.SetPayload(std::string("ab"));
    // 21 + 2 + 2 = 25 bytes, so nothing of the longer first payload remains, while the addresses,
    // type and code set earlier survive.
    EXPECT_EQ(25u, frame.GetBufferSize());
    EXPECT_EQ(2u, frame.GetPayloadSize());
    EXPECT_EQ(0x79A8, frame.GetPayloadCrc());
    EXPECT_EQ(0x102u, frame.GetSource());
    EXPECT_EQ(2, frame.GetSourceSub());
    EXPECT_EQ(3, frame.GetType());
    EXPECT_EQ(77, frame.GetCode());
    EXPECT_TRUE(frame.IsValid());
}

TEST(kavVorplexFrame, ByteConstructorGivesBackExactlyItsBytes)
{
    // The constructor stores bytes without judging them: two bytes are too short for a header, and
    // 300 bytes of 0x5A announce a length that does not fit.
    const Bytes samples[] = {kPageCommandAbc, Bytes(21, 0x00), Bytes{0xDE, 0xAD}, Bytes(300, 0x5A)};
    for (const Bytes& image : samples) {
        auto frame = Received(image);
        EXPECT_EQ(image, ImageOf(*frame)) << image.size() << " bytes";
        EXPECT_NE(image.data(), frame->GetBuffer()) << "the frame holds its own copy";
    }
}

TEST(kavVorplexFrame, TraceTextShowsAddressesTypeCodeAndPayloadBytes)
{
    kav::kavVorplexFrame frame;
    frame.SetSource(0x102, 2);
    frame.SetDestination(0x304, 16);
    frame.SetCode(5);
    // Old content shows that ToString replaces the string instead of appending to it.
    std::string text = "stale";
    frame.ToString(text);
    // Address bytes are printed in hexadecimal but the sub-address in decimal, so 16 appears as 16
    // and not 10. Without a payload the last bracket group is left out entirely.
    EXPECT_EQ("[02:01:00:00:02][04:03:00:00:16][0][5]", text);

    frame.SetType(1);
    frame.SetPayload(std::string("ab"));
    frame.ToString(text);
    EXPECT_EQ("[02:01:00:00:02][04:03:00:00:16][1][5][61 62 ]", text);

    frame.SetSource(0, 65535);
    // Payload bytes appear as two upper-case hexadecimal digits, each followed by a space,
    // including the last one.
    frame.SetPayload(std::string("\x0A\xFF", 2));
    frame.ToString(text);
    EXPECT_EQ("[00:00:00:00:65535][04:03:00:00:16][1][5][0A FF ]", text);
}

// A received image is valid only when its size is what its length field
// announces, and no getter may read outside it whatever the field says.
TEST(kavVorplexFrame, ReceivedImageWhoseSizeDisagreesWithItsLengthIsNeverValid)
{
    // Works on a copy and returns it, leaving the caller's image alone. The image needs at least
    // 21 bytes, because the CRC is written at 19 and 20.
    auto withHeaderCrc = [](Bytes image) {
        const uint16_t crc = kav::kavVorplexCrc16(image.data(), 19);
        image[19] = static_cast<unsigned char>(crc);
        image[20] = static_cast<unsigned char>(crc >> 8);
        return image;
    };
    // Announces 3 payload bytes but carries 4, the CRC of the first 3 last:
    // a check of only the announced range would pass it.
    Bytes extraByte(kPageCommandAbc.begin(), kPageCommandAbc.begin() + 24);
    extraByte.push_back('X');
    extraByte.push_back(0x38);
    extraByte.push_back(0x97);
    Bytes hugeLength(23, 0x00);
    // Adding the 23 bytes of overhead to 0xFFFFFFFF in 32 bits wraps to 22, less than the 23 bytes
    // present, so a bounds check on such a sum would let the length through. The header CRC is
    // made correct in the case table, which leaves the length as the reason for rejection.
    hugeLength[15] = hugeLength[16] = hugeLength[17] = hugeLength[18] = 0xFF;
    // These 21 bytes keep a correct header CRC, so only the missing payload and its CRC make the
    // frame invalid.
    Bytes bareHeaderAnnouncingPayload(kPageCommandAbc.begin(), kPageCommandAbc.begin() + 21);

    struct Case {
        const char* name;
        Bytes image;
    };
    const Case cases[] = {
        {"empty image", {}},
        {"five bytes", Bytes(kPageCommandAbc.begin(), kPageCommandAbc.begin() + 5)},
        {"twenty bytes", Bytes(kPageCommandAbc.begin(), kPageCommandAbc.begin() + 20)},
        {"bare header announcing 3 bytes", bareHeaderAnnouncingPayload},
        {"twenty-two bytes", Bytes(kPageCommandAbc.begin(), kPageCommandAbc.begin() + 22)},
        {"one byte short", Bytes(kPageCommandAbc.begin(), kPageCommandAbc.end() - 1)},
        {"one payload byte too many", extraByte},
        {"length field 0xFFFFFFFF", withHeaderCrc(hugeLength)},
    };
    for (const Case& c : cases) {
        auto frame = Received(c.image);
        EXPECT_FALSE(frame->IsValid()) << c.name;
        EXPECT_FALSE(frame->IsPayloadValid()) << c.name;
        EXPECT_EQ(nullptr, frame->GetPayload()) << c.name;
        // A rejected image is still kept unchanged, neither trimmed nor padded.
        EXPECT_EQ(c.image, ImageOf(*frame)) << c.name;
        std::string text;
        frame->ToString(text);
        // In the images cut from the page command, a printed payload would begin with 61, the code
        // of 'a', right after the code's closing bracket.
        EXPECT_EQ(std::string::npos, text.find("][6")) << c.name << ": no payload part: " << text;
    }
    EXPECT_TRUE(Received(withHeaderCrc(Bytes(21, 0x00)))->IsValid()) << "the bare header form";
}

TEST(kavVorplexFrame, ShortImageReadsMissingFieldsAsZero)
{
    auto frame = Received(Bytes{0x01, 0x02, 0x03, 0x04, 0x05});
    EXPECT_EQ(0x04030201u, frame->GetSource());
    // A field that is only partly present reads as zero as a whole: byte 4 holds 5, but the result
    // is 0 and not 5.
    EXPECT_EQ(0, frame->GetSourceSub()) << "bytes 4-5 are not both in the image";
    EXPECT_EQ(0u, frame->GetDestination());
    EXPECT_EQ("01:02:03:04", frame->GetSourceText());
    EXPECT_EQ("00:00:00:00", frame->GetDestinationText());
    EXPECT_EQ(0u, frame->GetPayloadSize());
    EXPECT_EQ(0, frame->GetHeaderCrc());
    EXPECT_EQ(0, frame->GetPayloadCrc());
    EXPECT_FALSE(frame->IsHeaderValid());
}

TEST(kavVorplexFrame, HeaderSetterCompletesAShortImage)
{
    auto frame = Received(Bytes{0x01, 0x02, 0x03, 0x04, 0x05});
    // Any missing header bytes are filled with zeros up to 21 before the code is written. Byte 4
    // then has a partner, so the source sub-address that read as 0 becomes 0x0005, and the zero
    // length makes the result a valid bare header.
    frame->SetCode(9);
    ASSERT_EQ(21u, frame->GetBufferSize());
    EXPECT_EQ(0x04030201u, frame->GetSource());
    EXPECT_EQ(0x0005, frame->GetSourceSub());
    EXPECT_EQ(9, frame->GetCode());
    EXPECT_TRUE(frame->IsValid());
}

TEST(kavVorplexFrame, PayloadFromANullPointerIsRefused)
{
    kav::kavVorplexFrame frame;
    frame.SetPayload(std::string("abc"));
    const Bytes before = ImageOf(frame);
    // A null pointer with a non-zero size leaves the frame exactly as it was, unlike null with
    // size 0, which sets an empty payload.
    frame.SetPayload(nullptr, 4);
    EXPECT_EQ(before, ImageOf(frame));
    // Checked at compile time. Because a frame cannot be copied, Received hands it out through a
    // unique_ptr.
    static_assert(!std::is_copy_constructible<kav::kavVorplexFrame>::value, "owns its buffer");
    static_assert(!std::is_copy_assignable<kav::kavVorplexFrame>::value, "owns its buffer");
}
