// Digest wrappers: published vectors, block-boundary lengths and large files
// checked against the coreutils digest tools, file failures, the factory.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hl_hashwrapper.h"
#include "hl_md5wrapper.h"
#include "hl_sha1wrapper.h"
#include "hl_sha256wrapper.h"
#include "hl_sha384wrapper.h"
#include "hl_sha512wrapper.h"

namespace {

// Ties a wrapper to the outside program that checks it. The make function returns a raw pointer
// that its caller must own; Make below puts it in a unique_ptr.
struct Algorithm {
    const char* name;   // name for createByName, also the coreutils prefix in lower case
    const char* tool;   // coreutils program giving the reference digest
    // Two hex digits for each digest byte, so the 16 bytes of MD5 give 32. The block-boundary test
    // uses it to tell a real digest from an error text.
    size_t hexLength;
    std::function<hashwrapper*()> make;
};

// The table is built on the first call and lives until the program ends, so the references that
// ByName returns stay valid.
const std::vector<Algorithm>& Algorithms()
{
    static const std::vector<Algorithm> all = {
        {"MD5", "md5sum", 32, [] { return new md5wrapper(); }},
        {"SHA1", "sha1sum", 40, [] { return new sha1wrapper(); }},
        {"SHA256", "sha256sum", 64, [] { return new sha256wrapper(); }},
        {"SHA384", "sha384sum", 96, [] { return new sha384wrapper(); }},
        {"SHA512", "sha512sum", 128, [] { return new sha512wrapper(); }},
    };
    return all;
}

// Compares the name with case and throws when it is not in the table, so a mistyped name in a test
// fails loudly instead of testing nothing.
const Algorithm& ByName(const std::string& name)
{
    for (const Algorithm& a : Algorithms())
        if (name == a.name)
            return a;
    throw std::runtime_error("no algorithm " + name);
}

std::unique_ptr<hashwrapper> Make(const std::string& name)
{
    return std::unique_ptr<hashwrapper>(ByName(name).make());
}

// Copies by range and not as a C string, so zero bytes inside the data are kept.
std::string AsText(const std::vector<unsigned char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The standard fixes the output of mt19937, so the same seed gives the same bytes on every run and
// a failure can be repeated. Each byte is the low 8 bits of one draw.
std::vector<unsigned char> RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> out(n);
    for (unsigned char& b : out)
        b = static_cast<unsigned char>(rng());
    return out;
}

// A temporary folder of the test's own, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the folder's real name over the six X characters, so this must be a
        // writable array and not a pointer to a literal. It is local, which is why the result is
        // copied into m_path.
        char pattern[] = "/tmp/hl_hash_test.XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            throw std::runtime_error("mkdtemp failed");
        m_path = made;
    }
    ~TempDir()
    {
        const std::string command = "rm -rf '" + m_path + "'";
        // A destructor must not throw, so a failed removal is only printed and does not fail the
        // test.
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", m_path.c_str());
    }
    // Writes the bytes under the given name, replacing a file that has it already, and returns the
    // full path. Empty input skips fwrite and leaves an empty file, which the zero-length case
    // needs.
    std::string File(const std::string& name, const std::vector<unsigned char>& bytes) const
    {
        const std::string path = m_path + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            throw std::runtime_error("cannot create " + path);
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
            throw std::runtime_error("cannot write " + path);
        std::fclose(f);
        return path;
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The digest that coreutils computes for a file (first field of its output).
std::string ToolDigest(const std::string& tool, const std::string& path)
{
    // The file is fed through standard input, so the tool prints "-" in place of a path and the
    // path cannot affect the output line.
    const std::string command = std::string(tool) + " < '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    // The longest digest is 128 hex digits and only a short tail follows it, so the whole line
    // fits.
    char line[512] = {0};
    const char* got = std::fgets(line, sizeof line, pipe);
    // Closed before the result is looked at, so the child process is reaped on the failure path
    // too.
    pclose(pipe);
    // The error text is returned as if it were the digest: the caller's comparison then fails and
    // shows the reason.
    if (!got)
        return "no output from " + tool;
    std::string text(line);
    // Cuts at the first space, so "900150...  -" becomes "900150...". Without a space, find gives
    // npos and the whole text is kept.
    return text.substr(0, text.find(' '));
}

// ---------------------------------------------------------------------------

struct Vector {
    const char* algorithm;
    // A std::string, so that the messages of a million bytes can be built in place and the length
    // goes with the data.
    std::string message;
    const char* digest;
};

// Each message goes through both entry points, text and buffer, so a fault in either one shows up
// against the published digest.
TEST(HashDigest, MatchesPublishedVectors)
{
    // 56 bytes, one too many for a single 64-byte block: 56 + 1 padding byte + 8 length bytes =
    // 65, so the padding spills into a second block.
    const std::string abc448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // The same case for 128-byte blocks, whose length field takes 16 bytes: 112 + 1 + 16 = 129.
    const std::string abc896 =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
    const std::vector<Vector> vectors = {
        // RFC 1321 test suite
        {"MD5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"MD5", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {"MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"MD5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"MD5", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"MD5", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"MD5", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // FIPS 180 examples
        {"SHA1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"SHA1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA1", abc448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"SHA256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"SHA256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA256", abc448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"SHA384", "",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {"SHA384", "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"SHA384", abc896,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {"SHA512", "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
         "63b931bd47417a81a538327af927da3e"},
        {"SHA512", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        {"SHA512", abc896,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
         "c7d329eeb6dd26545e96e55b874be909"},
        // One million "a"
        {"MD5", std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
        {"SHA1", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"SHA256", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"SHA384", std::string(1000000, 'a'),
         "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
        {"SHA512", std::string(1000000, 'a'),
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31b"
         "eb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    for (const Vector& v : vectors) {
        auto wrapper = Make(v.algorithm);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(v.message.data());
        const unsigned int length = static_cast<unsigned int>(v.message.size());
        // The trace names the length and not the message, which can be a million bytes long.
        SCOPED_TRACE(std::string(v.algorithm) + " of " + std::to_string(length) + " bytes");
        EXPECT_EQ(v.digest, wrapper->hashFromText(v.message));
        EXPECT_EQ(v.digest, wrapper->hashFromBuffer(bytes, length));
    }
}

TEST(HashDigest, SelfTestTextGivesThePublishedDigest)
{
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    for (const Algorithm& a : Algorithms()) {
        SCOPED_TRACE(a.name);
        auto wrapper = Make(a.name);
        EXPECT_NO_THROW(wrapper->selfTest());
        EXPECT_EQ(wrapper->expectedTestHash(), wrapper->hashFromText(fox));
    }
    // The loop only shows that each wrapper agrees with its own expectation. These fixed values
    // check the expectation itself, so a wrapper wrong in both places would not pass for MD5 and
    // SHA1.
    EXPECT_EQ("9e107d9d372bb6826bd81d3542a419d6", md5wrapper().expectedTestHash());
    EXPECT_EQ("2fd4e1c67a2d28fced849ee1bb76e7391b93eb12", sha1wrapper().expectedTestHash());
}

// A wrapper whose published value is wrong, to see the self-test fail.
class WrongExpectation : public md5wrapper {
public:
    // Has the length of a real MD5 digest, so the self-test fails on the value and not on the
    // size.
    std::string expectedTestHash() override { return "00000000000000000000000000000000"; }
};

TEST(HashDigest, SelfTestFailureNamesBothDigests)
{
    WrongExpectation wrapper;
    try {
        wrapper.selfTest();
        // Reached only when selfTest returns normally; without this the test would pass although
        // nothing was thrown.
        FAIL() << "a wrong digest passed the self-test";
    } catch (const hlException& e) {
        EXPECT_EQ(2, e.error_number());
        // The computed digest comes first in the message and the expected one second.
        EXPECT_EQ("hashlib test-error: \"9e107d9d372bb6826bd81d3542a419d6\" is not "
                  "\"00000000000000000000000000000000\" as supposed to be.",
                  e.error_message());
    }
}

// Lengths around the places where the padding moves to a second block (55/56
// for 64-byte blocks, 111/112 for 128-byte ones) and around whole blocks,
// checked against an independent implementation.
TEST(HashDigest, BlockBoundaryLengthsMatchCoreutils)
{
    TempDir dir;
    // With 64-byte blocks, 55 + 1 + 8 = 64 still fits one block and 56 does not; with 128-byte
    // blocks, 111 + 1 + 16 = 128 fits and 112 does not. 119 and 120 repeat the first border one
    // block later, as 64 + 55 = 119.
    const std::vector<size_t> lengths = {1, 55, 56, 57, 63, 64, 65, 111, 112, 113, 119, 120, 127, 128, 129, 255, 256};
    // Each message is a prefix of this one pool, so the pool must be at least as long as the
    // greatest length in the list.
    const std::vector<unsigned char> pool = RandomBytes(256, 7);
    for (size_t length : lengths) {
        const std::vector<unsigned char> bytes(pool.begin(), pool.begin() + length);
        const std::string path = dir.File("len" + std::to_string(length), bytes);
        for (const Algorithm& a : Algorithms()) {
            SCOPED_TRACE(std::string(a.name) + " of " + std::to_string(length) + " bytes");
            auto wrapper = Make(a.name);
            const std::string expected = ToolDigest(a.tool, path);
            // When the tool is missing, ToolDigest gives an error text of another length. The test
            // then stops here and prints that text, instead of reporting wrong digests for the
            // wrapper.
            ASSERT_EQ(a.hexLength, expected.size()) << expected;
            EXPECT_EQ(expected, wrapper->hashFromBuffer(bytes.data(), static_cast<unsigned int>(length)));
            EXPECT_EQ(expected, wrapper->hashFromText(AsText(bytes)));
        }
    }
}

// The engines keep a partial block between calls; however the input is cut,
// the digest must be the same as for one call over the whole message.
TEST(HashDigest, InputSplitAnywhereGivesTheSameDigest)
{
    // 300 bytes span four whole 64-byte blocks or two whole 128-byte blocks, with 44 bytes over in
    // both cases. The cuts therefore fall before, on and after block borders of both sizes.
    const std::vector<unsigned char> message = RandomBytes(300, 11);
    const unsigned int total = static_cast<unsigned int>(message.size());

    // One engine of each kind serves all the cuts, because each lambda call starts a context of
    // its own.
    md5engine md5;
    sha1engine sha1;
    sha256engine sha256;
    sha2extengine sha2ext;
    // The cut is the length of the first part; 0 leaves the first update empty and 300 the second.
    auto md5Of = [&](unsigned int cut) {
        HL_MD5_CONTEXT c;
        md5.Init(&c);
        md5.Update(&c, message.data(), cut);
        md5.Update(&c, message.data() + cut, total - cut);
        unsigned char d[16];
        md5.Final(d, &c);
        // Raw digest bytes are compared here, not hex. Building the string from a range keeps any
        // zero byte among them.
        return std::string(d, d + 16);
    };
    auto sha1Of = [&](unsigned int cut) {
        HL_SHA1_CONTEXT c;
        sha1.Reset(&c);
        sha1.Input(&c, message.data(), cut);
        sha1.Input(&c, message.data() + cut, total - cut);
        unsigned char d[20];
        // Here the context is the first argument and the digest the second; the Final calls of the
        // other engines take them the other way round.
        sha1.Result(&c, d);
        return std::string(d, d + 20);
    };
    auto sha256Of = [&](unsigned int cut) {
        HL_SHA256_CTX c;
        sha256.Init(&c);
        sha256.Update(&c, message.data(), cut);
        sha256.Update(&c, message.data() + cut, total - cut);
        unsigned char d[32];
        sha256.Final(d, &c);
        return std::string(d, d + 32);
    };
    auto sha384Of = [&](unsigned int cut) {
        HL_SHA_384_CTX c;
        sha2ext.Init384(&c);
        sha2ext.Update384(&c, message.data(), cut);
        sha2ext.Update384(&c, message.data() + cut, total - cut);
        unsigned char d[48];
        sha2ext.Final384(d, &c);
        return std::string(d, d + 48);
    };
    auto sha512Of = [&](unsigned int cut) {
        HL_SHA512_CTX c;
        sha2ext.Init512(&c);
        sha2ext.Update512(&c, message.data(), cut);
        sha2ext.Update512(&c, message.data() + cut, total - cut);
        unsigned char d[64];
        sha2ext.Final512(d, &c);
        return std::string(d, d + 64);
    };
    // A cut of 0 passes the whole message in the second update, which gives the reference for the
    // other cuts.
    const std::string whole[] = {md5Of(0), sha1Of(0), sha256Of(0), sha384Of(0), sha512Of(0)};
    // The last round has cut equal to total: the second update then gets the pointer just past the
    // data with a length of 0.
    for (unsigned int cut = 1; cut <= total; ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        EXPECT_EQ(whole[0], md5Of(cut));
        EXPECT_EQ(whole[1], sha1Of(cut));
        EXPECT_EQ(whole[2], sha256Of(cut));
        EXPECT_EQ(whole[3], sha384Of(cut));
        EXPECT_EQ(whole[4], sha512Of(cut));
    }
}

TEST(HashDigest, Sha1EngineRefusesInputAfterTheDigestAndKeepsRefusing)
{
    sha1engine engine;
    HL_SHA1_CONTEXT context;
    unsigned char digest[20];
    const unsigned char abc[] = {'a', 'b', 'c'};

    EXPECT_EQ(hlSha1Null, engine.Reset(nullptr));
    EXPECT_EQ(hlSha1Success, engine.Reset(&context));
    // A null input with a length is refused but must not spoil the context: the calls after it
    // succeed without a reset.
    EXPECT_EQ(hlSha1Null, engine.Input(&context, nullptr, 3));
    EXPECT_EQ(hlSha1Success, engine.Input(&context, nullptr, 0)) << "an empty update does nothing";
    EXPECT_EQ(hlSha1Success, engine.Input(&context, abc, 3));
    EXPECT_EQ(hlSha1Success, engine.Result(&context, digest));
    // The first and last bytes of the published SHA-1 digest of "abc", a9993e...d89d.
    EXPECT_EQ(0xa9, digest[0]);
    EXPECT_EQ(0x9d, digest[19]);
    // Asking again gives the same digest.
    unsigned char again[20];
    EXPECT_EQ(hlSha1Success, engine.Result(&context, again));
    EXPECT_EQ(0, std::memcmp(digest, again, 20));

    // Input after the digest is the step that spoils the context. Result had worked twice, yet
    // from here on it returns the state error as well.
    EXPECT_EQ(hlSha1StateError, engine.Input(&context, abc, 3));
    EXPECT_EQ(hlSha1StateError, engine.Result(&context, digest));
    EXPECT_EQ(hlSha1StateError, context.corrupted);
    // Only a reset makes the context usable again.
    EXPECT_EQ(hlSha1Success, engine.Reset(&context));
    EXPECT_EQ(hlSha1Success, engine.Input(&context, abc, 3));
    EXPECT_EQ(hlSha1Success, engine.Result(&context, again));
    // The refused Result call above was given digest too, so this match also needs that call to
    // have left those 20 bytes as they were.
    EXPECT_EQ(0, std::memcmp(digest, again, 20));
}

TEST(HashDigest, EmbeddedZeroBytesAreHashed)
{
    // The length of 3 is needed: built from the literal alone, the string would end at the zero
    // byte and hold just "a", and the comparison below would find equal digests.
    const std::string withZero("a\0b", 3);
    md5wrapper wrapper;
    EXPECT_NE(wrapper.hashFromText("a"), wrapper.hashFromText(withZero));
    EXPECT_EQ(wrapper.hashFromBuffer(reinterpret_cast<const unsigned char*>(withZero.data()), 3),
              wrapper.hashFromText(withZero));
}

TEST(HashDigest, LeadingZeroOfADigestByteIsKept)
{
    // MD5("a") starts with the byte 0x0c.
    const std::string text = md5wrapper().hashFromText("a");
    // Hex output that dropped leading zeros would write "c" for 0x0c and come out shorter than 32
    // digits. The size is asserted first, so that substr works on a full digest.
    ASSERT_EQ(32u, text.size());
    EXPECT_EQ("0c", text.substr(0, 2));
}

TEST(HashDigest, OneWrapperGivesTheSameDigestTwice)
{
    // The second call must start from a fresh state, as bytes left from the first would change the
    // digest. Changing the entry point for the third call must make no difference either.
    for (const Algorithm& a : Algorithms()) {
        SCOPED_TRACE(a.name);
        auto wrapper = Make(a.name);
        const std::string first = wrapper->hashFromText("repeat me");
        EXPECT_EQ(first, wrapper->hashFromText("repeat me"));
        // 9 is the length of "repeat me" without the terminating zero, which hashFromText does not
        // see.
        EXPECT_EQ(first, wrapper->hashFromBuffer(reinterpret_cast<const unsigned char*>("repeat me"), 9));
    }
}

// ---------------------------------------------------------------------------
// Files

class HashFile : public ::testing::Test {
protected:
    // gtest makes a new fixture object for each test, so each one gets an empty folder of its own
    // that is removed when the test ends.
    TempDir dir;
};

TEST_F(HashFile, MultiMegabyteFileMatchesCoreutils)
{
    // Not a multiple of the read block or of any digest block.
    const std::vector<unsigned char> bytes = RandomBytes(3 * 1024 * 1024 + 77, 3);
    const std::string path = dir.File("big.bin", bytes);
    for (const Algorithm& a : Algorithms()) {
        SCOPED_TRACE(a.name);
        auto wrapper = Make(a.name);
        const std::string fromFile = wrapper->hashFromFile(path);
        // The two comparisons tell faults apart: if only this one fails, the digest itself is
        // wrong, and if both fail while the buffer digest is right, the file reading is.
        EXPECT_EQ(ToolDigest(a.tool, path), fromFile);
        EXPECT_EQ(fromFile, wrapper->hashFromBuffer(bytes.data(), static_cast<unsigned int>(bytes.size())));
    }
}

TEST_F(HashFile, FilesAroundTheReadBlockMatchTheBuffer)
{
    // An empty file, one byte on either side of 1024, exactly 1024 and twice that. With reads of
    // 1024 bytes, 1025 leaves a last read of a single byte, where stale bytes from the read before
    // must not be hashed.
    for (size_t size : {size_t(0), size_t(1023), size_t(1024), size_t(1025), size_t(2048)}) {
        const std::vector<unsigned char> bytes = RandomBytes(size, static_cast<unsigned>(size));
        const std::string path = dir.File("f" + std::to_string(size), bytes);
        for (const Algorithm& a : Algorithms()) {
            SCOPED_TRACE(std::string(a.name) + " of a file of " + std::to_string(size) + " bytes");
            auto wrapper = Make(a.name);
            EXPECT_EQ(wrapper->hashFromBuffer(bytes.data(), static_cast<unsigned int>(size)),
                      wrapper->hashFromFile(path));
        }
    }
    // The file f0 was written in the loop's first round. The loop only compares the wrapper with
    // itself, so a fixed value for empty input is checked here.
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", md5wrapper().hashFromFile(dir.Path() + "/f0"));
}

TEST_F(HashFile, MissingFileThrowsCodeOneAndTheWrapperStaysUsable)
{
    const std::string missing = dir.Path() + "/no such file.bin";
    const std::string present = dir.File("present", {'a', 'b', 'c'});
    for (const Algorithm& a : Algorithms()) {
        SCOPED_TRACE(a.name);
        auto wrapper = Make(a.name);
        try {
            wrapper->hashFromFile(missing);
            // ADD_FAILURE records the failure and carries on, so the remaining algorithms are
            // still tried; FAIL would leave the test at the first one.
            ADD_FAILURE() << "a missing file gave a digest";
        } catch (const hlException& e) {
            EXPECT_EQ(1, e.error_number());
            EXPECT_EQ("Cannot read file \"" + missing + "\".", e.error_message());
        }
        // The same wrapper object is used again after the throw, so a failed open must leave
        // nothing behind that changes the next digest.
        EXPECT_EQ(wrapper->hashFromText("abc"), wrapper->hashFromFile(present));
    }
}

// fopen of a folder succeeds on Linux and the first read fails (EISDIR): a
// failed read must be reported, never turned into the digest of what was read.
TEST_F(HashFile, ReadErrorIsReportedInsteadOfAPartialDigest)
{
    for (const Algorithm& a : Algorithms()) {
        SCOPED_TRACE(a.name);
        auto wrapper = Make(a.name);
        try {
            const std::string digest = wrapper->hashFromFile(dir.Path());
            ADD_FAILURE() << "a folder that cannot be read gave the digest " << digest;
        } catch (const hlException& e) {
            // The code and the text are the same as for a missing file, so the exception does not
            // tell a failed open from a failed read.
            EXPECT_EQ(1, e.error_number());
            EXPECT_EQ("Cannot read file \"" + dir.Path() + "\".", e.error_message());
        }
    }
}

// ---------------------------------------------------------------------------
// Factory

TEST(HashFactory, NamesAreMatchedWithoutCaseAndExactlyOtherwise)
{
    struct Case {
        const char* name;
        const char* algorithm;   // null: no wrapper expected
    };
    // Three of the names that must be refused are near misses, with a hyphen or a space before or
    // after. An unknown name gives a null pointer and no exception.
    const Case cases[] = {
        {"MD5", "MD5"},       {"md5", "MD5"},       {"Sha1", "SHA1"},   {"sha256", "SHA256"},
        {"SHA384", "SHA384"}, {"sHa512", "SHA512"}, {"SHA-256", nullptr}, {" MD5", nullptr},
        {"MD5 ", nullptr},    {"", nullptr},        {"SHA224", nullptr},
    };
    hashfactory factory;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("name \"") + c.name + "\"");
        // The factory hands over a raw pointer; the unique_ptr deletes the wrapper at the end of
        // each round.
        std::unique_ptr<hashwrapper> made(factory.createByName(c.name));
        if (!c.algorithm) {
            EXPECT_EQ(nullptr, made.get());
            continue;
        }
        ASSERT_NE(nullptr, made.get());
        // The factory returns the base type, so the digest of "abc", which differs between the
        // five algorithms, shows which one was made.
        EXPECT_EQ(Make(c.algorithm)->hashFromText("abc"), made->hashFromText("abc"));
    }
}

TEST(HashFactory, TypesZeroToFourSelectTheAlgorithmsInOrder)
{
    hashfactory factory;
    // The position in this list is the type number: type 2 must give SHA256. Reordering the types
    // breaks callers that hold the numbers.
    const char* order[] = {"MD5", "SHA1", "SHA256", "SHA384", "SHA512"};
    for (int type = 0; type < 5; ++type) {
        SCOPED_TRACE(type);
        std::unique_ptr<hashwrapper> made(factory.createByType(type));
        ASSERT_NE(nullptr, made.get());
        EXPECT_EQ(Make(order[type])->hashFromText("abc"), made->hashFromText("abc"));
    }
    // The first number past the list and one below it. Unlike createByName, which gives null, an
    // unknown type throws, with code 4.
    for (int type : {5, -1}) {
        try {
            std::unique_ptr<hashwrapper> made(factory.createByType(type));
            ADD_FAILURE() << "type " << type << " created a wrapper";
        } catch (const hlException& e) {
            EXPECT_EQ(4, e.error_number());
            EXPECT_EQ("Unknown hashtype", e.error_message());
        }
    }
}

} // namespace
