// AES-128: single blocks and cipher-block chaining over buffers.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kav_aes.h"
#include "openssl_cli.h"

namespace {

using kavtest::BytesOfHex;
using kavtest::HexOf;
using Bytes = std::vector<unsigned char>;

// SP 800-38A, F.2.1 and F.2.2.
const char* const kCbcKey = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kCbcIv = "000102030405060708090a0b0c0d0e0f";
// Four blocks of 16 bytes, so 128 hex digits. Other tests cut it at multiples of 16 bytes and pass
// its length as 64.
const char* const kCbcPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
// Compared as text with what HexOf returns, so the digits must stay in lower case.
const char* const kCbcCipher =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";

// The output is exactly as long as the input, with no padding added. A null key or IV is passed
// straight on, which the chaining test relies on.
Bytes CbcEncrypt(const Bytes& plain, const unsigned char* key, const unsigned char* iv)
{
    Bytes out(plain.size());
    kav::Aes128CbcEncryptBuffer(out.data(), plain.data(), static_cast<uint32_t>(plain.size()), key, iv);
    return out;
}

Bytes CbcDecrypt(const Bytes& cipher, const unsigned char* key, const unsigned char* iv)
{
    Bytes out(cipher.size());
    kav::Aes128CbcDecryptBuffer(out.data(), cipher.data(), static_cast<uint32_t>(cipher.size()), key, iv);
    return out;
}

TEST(AesEcb, Fips197ExampleVectorBothWaysAndInPlace)
{
    const Bytes key = BytesOfHex("000102030405060708090a0b0c0d0e0f");
    Bytes block = BytesOfHex("00112233445566778899aabbccddeeff");
    unsigned char out[16];
    kav::Aes128EcbEncrypt(block.data(), key.data(), out);
    EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", HexOf(out, 16));
    // Input and output are the same buffer here, so this also covers decryption in place;
    // encryption in place follows below.
    kav::Aes128EcbDecrypt(out, key.data(), out);
    EXPECT_EQ("00112233445566778899aabbccddeeff", HexOf(out, 16));

    kav::Aes128EcbEncrypt(block.data(), key.data(), block.data());
    EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", HexOf(block));
}

TEST(AesCbc, Sp80038AVectorsEncryptAndDecrypt)
{
    const Bytes key = BytesOfHex(kCbcKey);
    const Bytes iv = BytesOfHex(kCbcIv);
    const Bytes plain = BytesOfHex(kCbcPlain);
    const Bytes cipher = CbcEncrypt(plain, key.data(), iv.data());
    EXPECT_EQ(kCbcCipher, HexOf(cipher));
    EXPECT_EQ(kCbcPlain, HexOf(plain)) << "the caller's input was changed";
    EXPECT_EQ(kCbcPlain, HexOf(CbcDecrypt(cipher, key.data(), iv.data())));
}

TEST(AesCbc, BothDirectionsWorkInPlace)
{
    const Bytes key = BytesOfHex(kCbcKey);
    const Bytes iv = BytesOfHex(kCbcIv);
    Bytes data = BytesOfHex(kCbcPlain);
    // Working in place is hardest for decryption: each plain block needs the cipher block before
    // it, which has been overwritten by then, so the function must keep a copy of it.
    kav::Aes128CbcEncryptBuffer(data.data(), data.data(), 64, key.data(), iv.data());
    EXPECT_EQ(kCbcCipher, HexOf(data));
    kav::Aes128CbcDecryptBuffer(data.data(), data.data(), 64, key.data(), iv.data());
    EXPECT_EQ(kCbcPlain, HexOf(data));
}

// A null key keeps the last key and a null IV continues the chain, also
// after the previous call's buffers are gone.
TEST(AesCbc, NullKeyAndIvContinueTheChainAcrossCalls)
{
    const Bytes key = BytesOfHex(kCbcKey);
    const Bytes iv = BytesOfHex(kCbcIv);
    const Bytes plain = BytesOfHex(kCbcPlain);
    Bytes joined;
    // Only the first of the four blocks brings a key and an IV. The others depend on state kept
    // from the call before, so no other chaining call may come in between.
    for (size_t offset = 0; offset < plain.size(); offset += 16) {
        const Bytes part(plain.begin() + offset, plain.begin() + offset + 16);
        Bytes out = offset == 0 ? CbcEncrypt(part, key.data(), iv.data()) : CbcEncrypt(part, nullptr, nullptr);
        joined.insert(joined.end(), out.begin(), out.end());
        // Overwrites the last cipher block in the caller's buffer. A chain that kept only a
        // pointer to it would now go on from the wrong bytes.
        std::fill(out.begin(), out.end(), 0xEE);
    }
    EXPECT_EQ(kCbcCipher, HexOf(joined));

    const Bytes cipher = BytesOfHex(kCbcCipher);
    // Decryption is split after two blocks, so the second call must chain from the second cipher
    // block, bytes 16 to 31.
    Bytes back = CbcDecrypt(Bytes(cipher.begin(), cipher.begin() + 32), key.data(), iv.data());
    const Bytes rest = CbcDecrypt(Bytes(cipher.begin() + 32, cipher.end()), nullptr, nullptr);
    back.insert(back.end(), rest.begin(), rest.end());
    EXPECT_EQ(kCbcPlain, HexOf(back));

    // A single-block call in between sets the key but leaves the chain alone.
    Bytes first = CbcEncrypt(Bytes(plain.begin(), plain.begin() + 16), key.data(), iv.data());
    unsigned char scratch[16];
    kav::Aes128EcbEncrypt(plain.data(), key.data(), scratch);
    const Bytes second = CbcEncrypt(Bytes(plain.begin() + 16, plain.begin() + 32), nullptr, nullptr);
    // Each 16-byte block takes 32 hex digits, so digits 32 to 63 are the second cipher block.
    EXPECT_EQ(std::string(kCbcCipher).substr(32, 32), HexOf(second));
}

// Every length from 0 to 3 blocks and a bit: exactly length bytes are read
// and written (the buffers are exactly that long, and AddressSanitizer
// builds catch any access beyond them), whole blocks match the standard
// chaining, and the short last block decrypts back.
TEST(AesCbc, EveryLengthTouchesOnlyItsBytesAndRoundTrips)
{
    const Bytes key = BytesOfHex(kCbcKey);
    const Bytes iv = BytesOfHex(kCbcIv);
    const Bytes all = BytesOfHex(kCbcPlain);
    const Bytes allCipher = BytesOfHex(kCbcCipher);
    for (size_t length = 0; length <= all.size(); ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        const Bytes plain(all.begin(), all.begin() + length);
        const Bytes cipher = CbcEncrypt(plain, key.data(), iv.data());
        // Rounds down to whole blocks: length 37 gives 37 / 16 * 16 = 32, which leaves a tail of 5
        // bytes.
        const size_t whole = length / 16 * 16;
        EXPECT_EQ(HexOf(allCipher.data(), whole), HexOf(cipher.data(), whole));
        if (length % 16 != 0) {
            // The vectors hold no value for a short tail, so it is only required to differ from
            // the plain text here and to decrypt back below.
            EXPECT_NE(HexOf(plain.data() + whole, length - whole), HexOf(cipher.data() + whole, length - whole));
        }
        EXPECT_EQ(HexOf(plain), HexOf(CbcDecrypt(cipher, key.data(), iv.data())));

        // Bytes of the output beyond the length stay as they were.
        Bytes wide(length + 16, 0xA5);
        kav::Aes128CbcEncryptBuffer(wide.data(), plain.data(), static_cast<uint32_t>(length), key.data(), iv.data());
        // The 16 bytes behind the output act as a guard. Writing a full last block for length 37
        // would reach byte 47 and destroy 11 of them.
        EXPECT_EQ("a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5",
                  HexOf(wide.data() + length, 16));
    }
}

TEST(AesCbc, AgreesWithOpensslOverRandomData)
{
    if (!kavtest::OpensslAvailable())
        GTEST_SKIP() << "the openssl program is not installed";
    // A fixed seed, so a mismatch can be repeated with the same key, IV and data.
    std::mt19937 rng(3561);
    Bytes key(16), iv(16), plain(16 * 300);
    for (Bytes* b : {&key, &iv, &plain})
        for (unsigned char& c : *b)
            c = static_cast<unsigned char>(rng());

    Bytes expected;
    // An assertion and not an expectation, since the comparisons below mean nothing without the
    // reference output.
    ASSERT_TRUE(kavtest::OpensslEnc("aes-128-cbc", HexOf(key), HexOf(iv), false, plain, &expected));
    const Bytes cipher = CbcEncrypt(plain, key.data(), iv.data());
    EXPECT_EQ(HexOf(expected), HexOf(cipher));
    EXPECT_EQ(HexOf(plain), HexOf(CbcDecrypt(cipher, key.data(), iv.data())));

    // The random bytes serve as cipher text this time. That works because any 16-byte block
    // decrypts to some block, and ECB treats each one alone, so the loop can go block by block.
    ASSERT_TRUE(kavtest::OpensslEnc("aes-128-ecb", HexOf(key), "", true, plain, &expected));
    Bytes out(plain.size());
    for (size_t i = 0; i < plain.size(); i += 16)
        kav::Aes128EcbDecrypt(plain.data() + i, key.data(), out.data() + i);
    EXPECT_EQ(HexOf(expected), HexOf(out));
}

} // namespace
