// Crypt facade: GUID texts, digests as text, Base64, hex text and XOR.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hl_exception.h"
#include "kav_crypt.h"
#include "report_capture.h"

namespace {

using kav::kavCrypt;
using kav::kavString;

// Gives a view of the string's own buffer without copying. It is valid only while the string
// lives; for a temporary as in Bytes("abc") that is until the end of the full expression, which
// covers the call it is passed to.
const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
// The facade takes 32-bit lengths, hence the narrowing; the longest text used here is 1 MiB.
uint32_t Size(const std::string& s) { return static_cast<uint32_t>(s.size()); }

// Keeps the low byte of each draw, so the text may hold zeros and bytes above 0x7F. Callers seed
// the generator with a constant, which makes a failure repeatable.
std::string RandomText(size_t n, std::mt19937& rng)
{
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(rng());
    return out;
}

// ---------------------------------------------------------------------------
// GUID

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

TEST(CryptGuid, TextIsARandomVersionFourUuidInLowercase)
{
    for (int i = 0; i < 200; ++i) {
        const kavString guid = kavCrypt::GetGUIDString();
        SCOPED_TRACE(guid);
        // Fatal on purpose: the fixed positions 14 and 19 are read below and need the full length.
        ASSERT_EQ(36u, guid.size());
        for (size_t p = 0; p < guid.size(); ++p) {
            // The groups have 8, 4, 4, 4 and 12 digits, which puts the dashes at 8, 13, 18 and 23
            // and leaves 32 digits for 16 bytes.
            if (p == 8 || p == 13 || p == 18 || p == 23) {
                EXPECT_EQ('-', guid[p]) << "at " << p;
            } else {
                EXPECT_TRUE(IsLowerHex(guid[p])) << "at " << p;
            }
        }
        EXPECT_EQ('4', guid[14]) << "version nibble";
        // The variant sets the top two bits of this digit to 10, so it ranges from binary 1000 to
        // 1011, that is 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find(guid[19]), std::string::npos) << "variant bits";
    }
}

TEST(CryptGuid, TextsAreUniqueOverThousands)
{
    // insert reports false in its second member when the text is already in the set, so a single
    // repetition among the 5000 fails.
    std::set<std::string> seen;
    for (int i = 0; i < 5000; ++i)
        EXPECT_TRUE(seen.insert(kavCrypt::GetGUIDString()).second) << "repeated GUID after " << i;
}

// ---------------------------------------------------------------------------
// Digests

struct DigestOps {
    const char* name;
    // The three function pointers let one loop put each algorithm through the same checks for
    // text, file and raw data.
    kavString (*fromString)(const std::string&);
    kavString (*fromFile)(const std::string&);
    kavString (*fromData)(const unsigned char*, const uint32_t&);
    // Digest of the three bytes "abc" as lowercase hex, two digits per byte: 32 characters for
    // MD5, 128 for SHA512.
    const char* ofAbc;
};

const DigestOps kDigests[] = {
    {"MD5", kavCrypt::GetMD5FromString, kavCrypt::GetMD5FromFile, kavCrypt::GetMD5FromData,
     "900150983cd24fb0d6963f7d28e17f72"},
    {"SHA1", kavCrypt::GetSHA1FromString, kavCrypt::GetSHA1FromFile, kavCrypt::GetSHA1FromData,
     "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"SHA256", kavCrypt::GetSHA256FromString, kavCrypt::GetSHA256FromFile, kavCrypt::GetSHA256FromData,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"SHA384", kavCrypt::GetSHA384FromString, kavCrypt::GetSHA384FromFile, kavCrypt::GetSHA384FromData,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"SHA512", kavCrypt::GetSHA512FromString, kavCrypt::GetSHA512FromFile, kavCrypt::GetSHA512FromData,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
};

// Gives each test a new folder of its own, so files of one test cannot be seen by another, and
// removes it with its contents afterwards.
class CryptDigestFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/kav_crypt_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_dir = pattern;
    }
    void TearDown() override
    {
        // The quotes keep the path a single word for the shell.
        const std::string command = "rm -rf '" + m_dir + "'";
        EXPECT_EQ(0, std::system(command.c_str()));
    }
    // Writes content to a file in the test's folder and returns its path, ready to be passed to
    // the FromFile functions.
    std::string File(const std::string& name, const std::string& content)
    {
        const std::string path = m_dir + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        // ASSERT cannot be used here, because it returns without a value and this function returns
        // a string; the if below guards against the null handle instead.
        EXPECT_NE(nullptr, f);
        if (f) {
            if (!content.empty()) {
                EXPECT_EQ(content.size(), std::fwrite(content.data(), 1, content.size(), f));
            }
            // Closing flushes the buffered bytes; a digest taken earlier could see a shorter file.
            std::fclose(f);
        }
        return path;
    }
    std::string m_dir;
};

TEST_F(CryptDigestFile, TextDataAndFileGiveTheSameDigest)
{
    const std::string abcPath = File("abc", "abc");
    std::mt19937 rng(5);
    // 70000 is a multiple of neither 64 nor 128: it leaves 48 bytes over 64-byte blocks and 112
    // over 128-byte ones, so a partial last block is hashed after many full ones.
    const std::string bulk = RandomText(70000, rng);
    const std::string bulkPath = File("bulk", bulk);
    for (const DigestOps& d : kDigests) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(d.ofAbc, d.fromString("abc"));
        EXPECT_EQ(d.ofAbc, d.fromData(Bytes("abc"), 3));
        EXPECT_EQ(d.ofAbc, d.fromFile(abcPath));
        // No known answer exists for the random text, so the digest of the string serves as the
        // reference for the other two routes.
        const kavString ofBulk = d.fromString(bulk);
        EXPECT_EQ(ofBulk, d.fromData(Bytes(bulk), Size(bulk)));
        EXPECT_EQ(ofBulk, d.fromFile(bulkPath));
    }
}

TEST_F(CryptDigestFile, EmptyFileGivesTheDigestOfTheEmptyMessage)
{
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", kavCrypt::GetMD5FromFile(File("empty", "")));
    // A null pointer is accepted when the length is zero and counts as the empty message.
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", kavCrypt::GetMD5FromData(nullptr, 0));
}

TEST_F(CryptDigestFile, UnreadableFilesLetTheWrapperExceptionThrough)
{
    // A missing file cannot be opened; a folder opens but its reads fail, and
    // that must not pass for an empty file.
    const std::string missing = m_dir + "/missing.cfg";
    for (const std::string& path : {missing, m_dir}) {
        for (const DigestOps& d : kDigests) {
            SCOPED_TRACE(std::string(d.name) + " of " + path);
            try {
                const kavString digest = d.fromFile(path);
                // Reached only if no exception came. One of another type would pass the handler
                // below and fail the test as well.
                ADD_FAILURE() << "unreadable file gave the digest " << digest;
            } catch (const hlException& e) {
                EXPECT_EQ(1, e.error_number());
                // The message must carry the path as it was given, so the two passes expect
                // different texts.
                EXPECT_EQ("Cannot read file \"" + path + "\".", e.error_message());
            }
        }
    }
}

// The facade keeps nothing between calls: digests and Base64 of different
// data on several threads at once give what they give on one thread.
TEST(CryptConcurrency, ThreadsHashingAtOnceDoNotDisturbEachOther)
{
    const int kThreads = 4;
    std::vector<std::string> inputs;
    std::vector<std::string> expected;
    std::mt19937 rng(77);
    for (int t = 0; t < kThreads; ++t) {
        // The lengths are 5000, 5333, 5666 and 5999, so the threads work on different data with
        // different block counts, and any mixing of state would show.
        inputs.push_back(RandomText(5000 + 333 * t, rng));
        const std::string& in = inputs.back();
        // Computed before any thread starts, so the reference comes from undisturbed
        // single-threaded calls.
        expected.push_back(kavCrypt::GetMD5FromString(in) + kavCrypt::GetSHA256FromString(in) +
                           kavCrypt::GetSHA512FromString(in) + kavCrypt::Base64Encode(Bytes(in), Size(in)));
    }
    // Each thread writes only its own element, which needs no lock. The counts are checked after
    // the threads have ended.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the vectors are captured by
        // reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            const std::string& in = inputs[t];
            for (int round = 0; round < 100; ++round) {
                const std::string got = kavCrypt::GetMD5FromString(in) + kavCrypt::GetSHA256FromString(in) +
                                        kavCrypt::GetSHA512FromString(in) +
                                        kavCrypt::Base64Encode(Bytes(in), Size(in));
                // The joined text starts with 32, 64 and 128 hex digits of the three digests, so
                // the Base64 part begins at 224. Decoding it again also runs the decoder
                // concurrently.
                if (got != expected[t] || kavCrypt::Base64Decode(expected[t].substr(32 + 64 + 128)) != in)
                    ++mismatches[t];
            }
        });
    }
    // Has to come before the counts are read; destroying a thread that is still joinable would end
    // the program.
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(0, mismatches[t]) << "thread " << t;
}

// ---------------------------------------------------------------------------
// Base64

TEST(CryptBase64, MatchesTheRfc4648Vectors)
{
    // The lengths 0 to 6 pass twice through each remainder of three. For "f", 0x66 is 01100110:
    // the first six bits give 25 (Z), the last two filled up with zeros give 32 (g), and two
    // padding characters complete "Zg==".
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE("\"" + v.first + "\"");
        EXPECT_EQ(v.second, kavCrypt::Base64Encode(Bytes(v.first), Size(v.first)));
        EXPECT_EQ(v.first, kavCrypt::Base64Decode(v.second));
    }
}

TEST(CryptBase64, EncodesEveryByteValueAndZeros)
{
    // The length is given explicitly because the constructor would otherwise stop at the first
    // zero and yield an empty string.
    const std::string zeros("\0\0\0\0", 4);
    EXPECT_EQ("AAAAAA==", kavCrypt::Base64Encode(Bytes(zeros), 4));
    // The 24 bits split into 63, 63, 59 and 59, which are '/', '/', '7' and '7'; this reaches the
    // last character of the alphabet.
    const std::string high("\xff\xfe\xfb", 3);
    EXPECT_EQ("//77", kavCrypt::Base64Encode(Bytes(high), 3));
    EXPECT_EQ(high, kavCrypt::Base64Decode("//77"));
}

TEST(CryptBase64, RandomBytesRoundTrip)
{
    std::mt19937 rng(42);
    for (size_t length = 0; length < 200; ++length) {
        const std::string data = RandomText(length, rng);
        const kavString text = kavCrypt::Base64Encode(Bytes(data), Size(data));
        // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 =
        // 8.
        ASSERT_EQ((length + 2) / 3 * 4, text.size());
        ASSERT_EQ(data, kavCrypt::Base64Decode(text)) << "length " << length;
    }
    const std::string large = RandomText(1 << 20, rng);
    EXPECT_EQ(large, kavCrypt::Base64Decode(kavCrypt::Base64Encode(Bytes(large), Size(large))));
}

TEST(CryptBase64, DecodingStopsAtTheFirstCharacterOutsideTheAlphabet)
{
    struct Case {
        std::string text;
        std::string bytes;
        const char* why;
    };
    // Whole bytes gathered before the stop are kept and leftover bits dropped: "Zm-9" has 12 valid
    // bits, which give 'f' and four unused ones. The 0x80 row is written as two literals because
    // the digit 9 would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"Zm9v\nYmFy", "foo", "line break in the middle"},
        {"Zm9vY", "foo", "a last group of one character is dropped"},
        {"Zm9vYm", "foob", "two characters give one byte"},
        {"Zm9vYmE", "fooba", "three characters give two bytes"},
        {"Zg==Zm8=", "f", "text after the padding is ignored"},
        {"Zm-9", "f", "minus of the URL-safe alphabet"},
        {"Zm_9", "f", "underscore of the URL-safe alphabet"},
        {"Zm\x80" "9", "f", "byte 0x80"},
        {"Zm9v\xffYmFy", "foo", "byte 0xff"},
        {" Zm9v", "", "leading blank"},
        {"", "", "empty text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.bytes, kavCrypt::Base64Decode(c.text));
    }
}

// ---------------------------------------------------------------------------
// Hex text

class CryptHex : public ::testing::Test {
protected:
    // Lives as long as the fixture, so each test starts with its own capture and can check that a
    // call reported nothing as well as what it reported.
    kavtest::ReportCapture reports;
};

TEST_F(CryptHex, DataIsAppendedAsLowercasePairs)
{
    const unsigned char bytes[] = {0x00, 0xAB, 0xFF};
    // The leading "x" shows that the output is extended and not replaced; the second call then
    // continues after the first one's digits.
    std::string text = "x";
    EXPECT_EQ(0, kavCrypt::GetHexStringFromData(&text, bytes, 3));
    EXPECT_EQ("x00abff", text);
    EXPECT_EQ(0, kavCrypt::GetHexStringFromData(&text, bytes, 3));
    EXPECT_EQ("x00abff00abff", text);
    EXPECT_EQ(0, kavCrypt::GetHexStringFromData(&text, bytes, 0));
    EXPECT_EQ("x00abff00abff", text);
    EXPECT_TRUE(reports.Reports().empty());
}

TEST_F(CryptHex, NullOutputStringIsReported)
{
    const unsigned char bytes[] = {1};
    // The code returned is also the code reported, together with the function's name and the
    // condition that was met.
    EXPECT_EQ(7, kavCrypt::GetHexStringFromData(nullptr, bytes, 1));
    EXPECT_EQ(1u, reports.Count(7, "kav::kavCrypt::GetHexStringFromData", "o_pString == 0"));
}

TEST_F(CryptHex, TextIsReadIntoBytes)
{
    struct Case {
        std::string text;
        // Number of bytes the call is told it may write. The real buffer is larger, so writing
        // past this limit is visible.
        uint32_t room;
        int result;
        std::vector<unsigned char> written;   // the first bytes of the output afterwards
        const char* why;
    };
    // Three digits need two bytes: "a1f" becomes 0xA1 and 0x0F. With room for one byte the call
    // returns 8, but 0xA1 has already been written, so a failed call can leave partial output.
    const Case cases[] = {
        {"00abff", 3, 0, {0x00, 0xAB, 0xFF}, "lowercase pairs"},
        {"00ABFF", 8, 0, {0x00, 0xAB, 0xFF, 0xEE}, "uppercase pairs, spare room untouched"},
        {"a1f", 2, 0, {0xA1, 0x0F}, "a last single digit is a byte of its own"},
        {"a1f", 1, 8, {0xA1, 0xEE}, "more bytes than room: the first ones stay"},
        {"", 1, 0, {0xEE}, "empty text writes nothing"},
        {"1g", 1, 0, {0x01}, "a pair that is not hex reads as far as it is hex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // One capture serves all the rows; without clearing it, the report of the row with result
        // 8 would fail the rows after it.
        reports.Clear();
        // The filler 0xEE marks bytes that were not touched, which is how a trailing 0xEE in the
        // expected bytes proves that writing stopped.
        std::vector<unsigned char> out(8, 0xEE);
        EXPECT_EQ(c.result, kavCrypt::GetDataFromHexString(out.data(), c.room, c.text));
        EXPECT_EQ(c.written, std::vector<unsigned char>(out.begin(), out.begin() + c.written.size()));
        if (c.result == 8) {
            EXPECT_EQ(1u, reports.Count(8, "kav::kavCrypt::GetDataFromHexString", "count > lenData"));
        } else {
            EXPECT_TRUE(reports.Reports().empty());
        }
    }
}

TEST_F(CryptHex, MissingOutputOrRoomIsReported)
{
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(7, kavCrypt::GetDataFromHexString(nullptr, 4, "00"));
    EXPECT_EQ(1u, reports.Count(7, "kav::kavCrypt::GetDataFromHexString", "o_pData == 0"));
    // The pointer is valid this time, so the zero room alone causes the error; the last check
    // shows that nothing was written.
    EXPECT_EQ(7, kavCrypt::GetDataFromHexString(out, 0, "00"));
    EXPECT_EQ(1u, reports.Count(7, "kav::kavCrypt::GetDataFromHexString", "lenData == 0"));
    EXPECT_EQ(0xEE, out[0]);
}

TEST_F(CryptHex, RandomBytesRoundTrip)
{
    std::mt19937 rng(9);
    const std::string data = RandomText(4096, rng);
    std::string text;
    ASSERT_EQ(0, kavCrypt::GetHexStringFromData(&text, Bytes(data), Size(data)));
    ASSERT_EQ(2 * data.size(), text.size());
    std::vector<unsigned char> back(data.size());
    // The room is exactly the number of bytes needed, the edge at which the call must still
    // succeed.
    ASSERT_EQ(0, kavCrypt::GetDataFromHexString(back.data(), Size(data), text));
    EXPECT_EQ(data, std::string(back.begin(), back.end()));
}

// ---------------------------------------------------------------------------
// XOR

TEST(CryptXor, KeyRepeatsOverTheData)
{
    // The key index starts over after three bytes: the fourth byte is 0x10 ^ 0x01 = 0x11 again and
    // the fifth 0x10 ^ 0x02 = 0x12.
    const unsigned char key[] = {0x01, 0x02, 0x04};
    unsigned char data[] = {0x10, 0x10, 0x10, 0x10, 0x10};
    EXPECT_EQ(0, kavCrypt::XorWithKey(key, 3, data, 5));
    const unsigned char expected[] = {0x11, 0x12, 0x14, 0x11, 0x12};
    EXPECT_EQ(0, std::memcmp(expected, data, 5));
}

TEST(CryptXor, KeyLongerThanTheDataUsesItsFirstBytes)
{
    // Only 0xF0 and 0x0F are used, giving 0xFF ^ 0xF0 = 0x0F and 0xFF ^ 0x0F = 0xF0; the call must
    // not go on to the other key bytes.
    const unsigned char key[] = {0xF0, 0x0F, 0xAA, 0x55};
    unsigned char data[] = {0xFF, 0xFF};
    kavCrypt::XorWithKey(key, 4, data, 2);
    EXPECT_EQ(0x0F, data[0]);
    EXPECT_EQ(0xF0, data[1]);
}

TEST(CryptXor, OneByteKeyAndTwiceRestores)
{
    std::mt19937 rng(1);
    const std::string original = RandomText(1000, rng);
    std::string data = original;
    const unsigned char key[] = {0x5A};
    // Stays valid for both calls because data is not resized in between.
    unsigned char* p = reinterpret_cast<unsigned char*>(&data[0]);
    kavCrypt::XorWithKey(key, 1, p, Size(data));
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(original[i] ^ 0x5A), static_cast<unsigned char>(data[i]));
    // XOR with the same key cancels itself, so encoding and decoding are the same call.
    kavCrypt::XorWithKey(key, 1, p, Size(data));
    EXPECT_EQ(original, data);
}

// A key of no bytes has nothing to repeat: the data stays as it is instead
// of a division by zero.
TEST(CryptXor, EmptyKeyLeavesTheDataUnchanged)
{
    unsigned char data[] = {1, 2, 3};
    const unsigned char key[] = {0x77};
    EXPECT_EQ(0, kavCrypt::XorWithKey(key, 0, data, 3));
    // With a length of zero the key pointer does not matter either, so null is accepted.
    EXPECT_EQ(0, kavCrypt::XorWithKey(nullptr, 0, data, 3));
    EXPECT_EQ(1, data[0]);
    EXPECT_EQ(2, data[1]);
    EXPECT_EQ(3, data[2]);
}

} // namespace

// ---------------------------------------------------------------------------
// Triple DES over a buffer

namespace {

// Each key is the previous one rotated left by one byte. All three differ, so passing them in the
// wrong order changes the ciphertext.
const unsigned char kKey1[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
const unsigned char kKey2[8] = {0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01};
const unsigned char kKey3[8] = {0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23};

std::string Hex(const std::string& bytes)
{
    std::string out;
    kavCrypt::GetHexStringFromData(&out, Bytes(bytes), Size(bytes));
    return out;
}

using TripleDesOp = int (*)(const unsigned char*, const unsigned char*, const unsigned char*, unsigned char*,
                            const uint32_t&);

} // namespace

TEST(Crypt3Des, EncryptsBlockByBlockInPlaceAndDecryptsBack)
{
    // 24 characters make three whole 8-byte blocks. The odd spelling belongs to the known answer:
    // correcting it would change the ciphertext.
    std::string data = "The qufck brown fox jump";
    EXPECT_EQ(0, kavCrypt::Encrypt3Des(kKey1, kKey2, kKey3, reinterpret_cast<unsigned char*>(&data[0]), Size(data)));
    EXPECT_EQ("a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900", Hex(data));
    EXPECT_EQ(0, kavCrypt::Decrypt3Des(kKey1, kKey2, kKey3, reinterpret_cast<unsigned char*>(&data[0]), Size(data)));
    EXPECT_EQ("The qufck brown fox jump", data);
}

TEST(Crypt3Des, EqualBlocksGiveEqualCiphertextsAndEqualKeysAreSingleDes)
{
    // Two equal blocks of eight bytes. They encrypt alike because each block is handled on its
    // own, without chaining to the one before.
    std::string data = "sameblocsamebloc";
    kavCrypt::Encrypt3Des(kKey1, kKey2, kKey3, reinterpret_cast<unsigned char*>(&data[0]), Size(data));
    EXPECT_EQ(data.substr(0, 8), data.substr(8, 8));

    std::string fips81 = "Now is t";
    // Triple DES encrypts, decrypts and encrypts again. With one key throughout, the middle step
    // undoes the first, which leaves plain single DES.
    kavCrypt::Encrypt3Des(kKey1, kKey1, kKey1, reinterpret_cast<unsigned char*>(&fips81[0]), Size(fips81));
    EXPECT_EQ("3fa40e8a984d4815", Hex(fips81));
}

TEST(Crypt3Des, ArgumentsAreCheckedInOrderAndLeaveTheDataAlone)
{
    // Each row repairs one more argument than the one before, until only the length is wrong, so
    // the expected message shows which check comes first. The first row has everything wrong and
    // must name pKey8_0.
    const struct {
        const char* name;
        const unsigned char* key0;
        const unsigned char* key1;
        const unsigned char* key2;
        // Tells whether a real buffer is passed; it is created anew for each call, so the table
        // cannot hold its address.
        bool data;
        uint32_t length;
        int code;
        const char* message;
    } cases[] = {
        {"all null", nullptr, nullptr, nullptr, false, 0, 7, "pKey8_0 == 0"},
        {"second key", kKey1, nullptr, nullptr, false, 0, 7, "pKey8_1 == 0"},
        {"third key", kKey1, kKey2, nullptr, false, 0, 7, "pKey8_2 == 0"},
        {"data before length", kKey1, kKey2, kKey3, false, 0, 7, "io_pData == 0"},
        {"zero length", kKey1, kKey2, kKey3, true, 0, 7, "lenData == 0"},
        {"twelve bytes", kKey1, kKey2, kKey3, true, 12, 2, "Data must be multiple of 8"},
        {"one byte", kKey1, kKey2, kKey3, true, 1, 2, "Data must be multiple of 8"},
    };
    const struct {
        const char* function;
        TripleDesOp op;
    } ops[] = {{"kav::kavCrypt::Encrypt3Des", kavCrypt::Encrypt3Des},
               {"kav::kavCrypt::Decrypt3Des", kavCrypt::Decrypt3Des}};
    for (const auto& op : ops) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(op.function) + ": " + c.name);
            // Created inside the loop so that the counts below cover this one call.
            kavtest::ReportCapture reports;
            std::string data = "0123456789abcdef";
            unsigned char* p = c.data ? reinterpret_cast<unsigned char*>(&data[0]) : nullptr;
            EXPECT_EQ(c.code, op.op(c.key0, c.key1, c.key2, p, c.length));
            EXPECT_EQ("0123456789abcdef", data);
            // Exactly one report means that checking ends at the first bad argument, even if later
            // ones are bad too.
            ASSERT_EQ(1u, reports.Count()) << reports.All();
            EXPECT_EQ(1u, reports.Count(c.code, op.function, c.message)) << reports.All();
            // Each doubled backslash in the literal is a single one in the reported text.
            EXPECT_TRUE(reports.Saw("kav_sdk\\source\\kav_crypt")) << reports.All();
        }
    }
}
