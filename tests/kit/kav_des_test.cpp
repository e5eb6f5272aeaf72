// DES and Triple DES block contexts.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kav_des.h"
#include "openssl_cli.h"

namespace {

using kav::DesContext;
using kav::TripleDesContext;
using kavtest::BytesOfHex;
using kavtest::HexOf;

struct DesVector {
    const char* name;
    // Key, plaintext and ciphertext are hex text of 16 digits, that is 8 bytes each.
    const char* key;
    const char* plain;
    const char* cipher;
};

// Each checked against `openssl enc -des-ecb` on this machine.
const DesVector kDesVectors[] = {
    {"worked example", "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"FIPS 81 ECB", "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"SP 800-17 plaintext bit 1", "0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"SP 800-17 plaintext bit 2", "0101010101010101", "4000000000000000", "dd7f121ca5015619"},
    {"SP 800-17 plaintext bit 3", "0101010101010101", "2000000000000000", "2e8653104f3834ea"},
    {"SP 800-17 plaintext bit 64", "0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
};

// Returns the ciphertext as hex so that a mismatch is readable. EncryptBlock gets only a pointer,
// so the vector must hold at least 8 bytes.
std::string Encrypt(const DesContext& des, const std::vector<unsigned char>& block)
{
    unsigned char out[8];
    des.EncryptBlock(block.data(), out);
    return HexOf(out, 8);
}

TEST(Des, KnownAnswersInBothDirectionsAndThroughTripleDesWithEqualKeys)
{
    for (const DesVector& v : kDesVectors) {
        SCOPED_TRACE(v.name);
        const std::vector<unsigned char> key = BytesOfHex(v.key);
        const std::vector<unsigned char> plain = BytesOfHex(v.plain);
        const std::vector<unsigned char> cipher = BytesOfHex(v.cipher);

        DesContext des;
        EXPECT_EQ(0, des.SetKey(key.data()));
        EXPECT_EQ(v.cipher, Encrypt(des, plain));
        unsigned char back[8];
        // Starts from the table's ciphertext and not from the result above, so an error made in
        // both directions cannot cancel out.
        des.DecryptBlock(cipher.data(), back);
        EXPECT_EQ(v.plain, HexOf(back, 8));

        TripleDesContext triple;
        // Three equal keys reduce Triple DES to single DES, so the same table serves as known
        // answers for it too.
        EXPECT_EQ(0, triple.SetKey3(key.data(), key.data(), key.data()));
        unsigned char out[8];
        triple.EncryptBlock(plain.data(), out);
        EXPECT_EQ(v.cipher, HexOf(out, 8));
        triple.DecryptBlock(cipher.data(), out);
        EXPECT_EQ(v.plain, HexOf(out, 8));
    }
}

TEST(Des, ParityBitsOfTheKeyAreIgnored)
{
    const std::vector<unsigned char> key = BytesOfHex("133457799bbcdff1");
    std::vector<unsigned char> flipped = key;
    // The lowest bit of each key byte is the parity bit, which leaves 56 of the 64 bits in use. 13
    // 34 57 79 becomes 12 35 56 78, and so on, without any change to the cipher.
    for (unsigned char& b : flipped)
        b ^= 1;
    DesContext a;
    DesContext b;
    a.SetKey(key.data());
    b.SetKey(flipped.data());
    const std::vector<unsigned char> plain = BytesOfHex("0123456789abcdef");
    EXPECT_EQ(Encrypt(a, plain), Encrypt(b, plain));

    // Any other bit of the key does matter.
    std::vector<unsigned char> other = key;
    // Turns 0x79 into 0x69, a bit above the parity position, so the ciphertext has to change.
    other[3] ^= 0x10;
    DesContext c;
    c.SetKey(other.data());
    EXPECT_NE(Encrypt(a, plain), Encrypt(c, plain));
}

TEST(Des, BlocksMayBeTransformedInPlace)
{
    const std::vector<unsigned char> key = BytesOfHex("0123456789abcdef");
    std::vector<unsigned char> block = BytesOfHex("4e6f772069732074");
    DesContext des;
    des.SetKey(key.data());
    // Input and output are the same address, so the whole block has to be read before any of it is
    // overwritten.
    des.EncryptBlock(block.data(), block.data());
    EXPECT_EQ("3fa40e8a984d4815", HexOf(block));
    des.DecryptBlock(block.data(), block.data());
    EXPECT_EQ("4e6f772069732074", HexOf(block));

    TripleDesContext triple;
    // The second and third keys are temporaries that vanish at the end of this statement, so the
    // context must take what it needs from them during the call.
    triple.SetKey3(key.data(), BytesOfHex("23456789abcdef01").data(), BytesOfHex("456789abcdef0123").data());
    // The block holds the plaintext again after the single DES round trip, which is why the last
    // check expects the same text.
    triple.EncryptBlock(block.data(), block.data());
    triple.DecryptBlock(block.data(), block.data());
    EXPECT_EQ("4e6f772069732074", HexOf(block));
}

TEST(TripleDes, ThreeKeysGiveThePublishedCiphertext)
{
    const std::vector<unsigned char> k1 = BytesOfHex("0123456789abcdef");
    const std::vector<unsigned char> k2 = BytesOfHex("23456789abcdef01");
    const std::vector<unsigned char> k3 = BytesOfHex("456789abcdef0123");
    const std::string text = "The qufck brown fox jump";
    TripleDesContext triple;
    triple.SetKey3(k1.data(), k2.data(), k3.data());
    std::vector<unsigned char> out(text.size());
    // The context transforms one 8-byte block per call, so the caller steps through the 24 bytes
    // itself; the length has to be a multiple of 8.
    for (size_t i = 0; i < text.size(); i += 8)
        triple.EncryptBlock(reinterpret_cast<const unsigned char*>(text.data()) + i, out.data() + i);
    EXPECT_EQ("a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900", HexOf(out));
}

TEST(TripleDes, EqualsThreeSingleDesStagesAndTwoKeysEqualK1K2K1)
{
    // The constant seed repeats the same keys and blocks on each run, so a trial number in a
    // failure message can be reproduced.
    std::mt19937 rng(1162);
    for (int trial = 0; trial < 50; ++trial) {
        unsigned char k1[8], k2[8], k3[8], block[8];
        for (int i = 0; i < 8; ++i) {
            k1[i] = static_cast<unsigned char>(rng());
            k2[i] = static_cast<unsigned char>(rng());
            k3[i] = static_cast<unsigned char>(rng());
            block[i] = static_cast<unsigned char>(rng());
        }
        DesContext d1, d2, d3;
        d1.SetKey(k1);
        d2.SetKey(k2);
        d3.SetKey(k3);
        unsigned char staged[8];
        d1.EncryptBlock(block, staged);
        // The middle stage decrypts. Here k2 differs from k1, so it scrambles further instead of
        // restoring the block; the second and third stages also work in place.
        d2.DecryptBlock(staged, staged);
        d3.EncryptBlock(staged, staged);

        TripleDesContext three;
        three.SetKey3(k1, k2, k3);
        unsigned char out[8];
        three.EncryptBlock(block, out);
        ASSERT_EQ(HexOf(staged, 8), HexOf(out, 8)) << "trial " << trial;
        // Decrypts over its own input, so out holds the plaintext afterwards and is compared with
        // the untouched block.
        three.DecryptBlock(out, out);
        ASSERT_EQ(HexOf(block, 8), HexOf(out, 8)) << "trial " << trial;

        TripleDesContext two;
        TripleDesContext k1k2k1;
        EXPECT_EQ(0, two.SetKey2(k1, k2));
        // Using the first key again for the third stage is the definition of the two-key form, so
        // both contexts must agree on each block.
        k1k2k1.SetKey3(k1, k2, k1);
        unsigned char a[8], b[8];
        two.EncryptBlock(block, a);
        k1k2k1.EncryptBlock(block, b);
        ASSERT_EQ(HexOf(b, 8), HexOf(a, 8)) << "trial " << trial;
        two.DecryptBlock(a, a);
        ASSERT_EQ(HexOf(block, 8), HexOf(a, 8)) << "trial " << trial;
    }
}

// Random keys and data against the openssl program: ECB over many blocks
// reaches far more S-box entries than the published vectors.
TEST(TripleDes, AgreesWithOpensslOverRandomData)
{
    // Skips instead of failing, since the comparison depends on an external program that a machine
    // may lack.
    if (!kavtest::OpensslAvailable())
        GTEST_SKIP() << "the openssl program is not installed";
    std::mt19937 rng(3455);
    std::vector<unsigned char> keys(24);
    // 512 blocks, 4096 bytes, a whole multiple of 8, so the loops below end exactly at the end of
    // the buffer.
    std::vector<unsigned char> data(8 * 512);
    for (unsigned char& b : keys)
        b = static_cast<unsigned char>(rng());
    for (unsigned char& b : data)
        b = static_cast<unsigned char>(rng());

    std::vector<unsigned char> expected;
    // Fatal on failure: without the program's output there is nothing to compare with. The 24 key
    // bytes go over as 48 hex digits.
    ASSERT_TRUE(kavtest::OpensslEnc("des-ede3-ecb", HexOf(keys), "", false, data, &expected));
    TripleDesContext triple;
    // Offsets 0, 8 and 16 cut the 24 bytes into the three keys, in the order in which the program
    // receives them.
    triple.SetKey3(keys.data(), keys.data() + 8, keys.data() + 16);
    std::vector<unsigned char> out(data.size());
    for (size_t i = 0; i < data.size(); i += 8)
        triple.EncryptBlock(data.data() + i, out.data() + i);
    EXPECT_EQ(HexOf(expected), HexOf(out));

    // Single DES takes just the first 8 key bytes, and expected is filled anew for it.
    ASSERT_TRUE(kavtest::OpensslEnc("des-ecb", HexOf(keys.data(), 8), "", false, data, &expected));
    DesContext des;
    des.SetKey(keys.data());
    // out is reused without clearing; the loop overwrites each of its 512 blocks, so nothing of
    // the Triple DES result remains.
    for (size_t i = 0; i < data.size(); i += 8)
        des.EncryptBlock(data.data() + i, out.data() + i);
    EXPECT_EQ(HexOf(expected), HexOf(out));
}

} // namespace
