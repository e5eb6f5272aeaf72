/*
 * Encrypts and decrypts with AES-128, either one block alone or a buffer in CBC mode with a short
 * last block allowed. The lookup tables are computed at compile time. Key schedules and chaining
 * value are file-level variables shared by all public functions, so calls must not run at the same
 * time. A CBC call may pass a null key or iv to go on with what an earlier call left there.
 */
#include "kav_aes.h"

#include <array>
#include <cstring>

namespace kav {

namespace {

// GF(2^8) with the AES polynomial x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication: a is doubled for each bit of b and XORed in where the bit is set.
// 0x57 times 3 is 0x57 ^ 0xAE = 0xF9.
constexpr uint8_t gf_mul(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    while (b != 0) {
        if (b & 1)
            product ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

// The S-box as the standard defines it: the multiplicative inverse (a^254)
// followed by the affine map.
constexpr std::array<uint8_t, 256> make_sbox()
{
    std::array<uint8_t, 256> box{};
    for (int x = 0; x < 256; ++x) {
        uint8_t inverse = 1;
        uint8_t square = static_cast<uint8_t>(x);
        // Square-and-multiply: 254 is 11111110 in binary, so the powers x^2, x^4 up to x^128 are
        // multiplied together and x itself is left out.
        for (int e = 254; e != 0; e >>= 1) {
            if (e & 1)
                inverse = gf_mul(inverse, square);
            square = gf_mul(square, square);
        }
        // Zero has no inverse and counts as its own, which makes box[0] equal to 0x63.
        if (x == 0)
            inverse = 0;
        uint8_t b = inverse;
        uint8_t s = 0x63;
        // XORs in the inverse and its left rotations by 1 to 4. For x = 1 the terms 01, 02, 04, 08
        // and 10 give 1F, and 63 ^ 1F = 7C.
        for (int i = 0; i < 5; ++i) {
            s ^= b;
            b = static_cast<uint8_t>((b << 1) | (b >> 7));
        }
        box[x] = s;
    }
    return box;
}

// Relies on box being a permutation, so that each of the 256 slots is written exactly once.
constexpr std::array<uint8_t, 256> make_inverse(const std::array<uint8_t, 256>& box)
{
    std::array<uint8_t, 256> inverse{};
    for (int x = 0; x < 256; ++x)
        inverse[box[x]] = static_cast<uint8_t>(x);
    return inverse;
}

// The first byte, row 0 of a state column, is the top byte of the word; the table lookups count on
// this order.
constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return (uint32_t(b0) << 24) | (uint32_t(b1) << 16) | (uint32_t(b2) << 8) | b3;
}

// n must lie between 1 and 31, because with 0 the second shift would be by 32, which is undefined.
constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

using Tables = std::array<std::array<uint32_t, 256>, 4>;

// SubBytes and MixColumns folded into one lookup per state byte; table r is
// table 0 rotated by 8r bits for the byte in row r.
constexpr Tables make_tables(const std::array<uint8_t, 256>& box, uint8_t m0, uint8_t m1, uint8_t m2, uint8_t m3)
{
    Tables t{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = box[x];
        // m0 to m3 are the factors for rows 0 to 3. In kEncrypt, x = 0 has s = 63 and the products
        // C6, 63, 63, A5, so the word is C66363A5.
        const uint32_t w = word(gf_mul(s, m0), gf_mul(s, m1), gf_mul(s, m2), gf_mul(s, m3));
        t[0][x] = w;
        t[1][x] = rotr(w, 8);
        t[2][x] = rotr(w, 16);
        t[3][x] = rotr(w, 24);
    }
    return t;
}

constexpr std::array<uint8_t, 256> kSBox = make_sbox();
constexpr std::array<uint8_t, 256> kInvSBox = make_inverse(kSBox);
constexpr Tables kEncrypt = make_tables(kSBox, 2, 1, 1, 3);
constexpr Tables kDecrypt = make_tables(kInvSBox, 14, 9, 13, 11);

// The module state. The decryption schedule is the standard's equivalent
// inverse cipher form, derived with the encryption schedule.
uint32_t aesRoundKeys[44];
uint32_t aesInverseRoundKeys[44];
// Holds the last whole ciphertext block between calls, in both directions.
uint8_t aesChainingValue[16];

uint32_t load(const uint8_t* p) { return word(p[0], p[1], p[2], p[3]); }

void store(uint32_t w, uint8_t* p)
{
    p[0] = static_cast<uint8_t>(w >> 24);
    p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8);
    p[3] = static_cast<uint8_t>(w);
}

uint32_t sub_word(uint32_t w)
{
    return word(kSBox[w >> 24], kSBox[(w >> 16) & 0xFF], kSBox[(w >> 8) & 0xFF], kSBox[w & 0xFF]);
}

void expand_key(const uint8_t* key)
{
    uint8_t rcon = 1;
    for (int i = 0; i < 4; ++i)
        aesRoundKeys[i] = load(key + 4 * i);
    for (int i = 4; i < 44; ++i) {
        uint32_t t = aesRoundKeys[i - 1];
        if (i % 4 == 0) {
            // Rotating right by 24 is a rotation left by one byte. rcon doubles every fourth word:
            // 01, 02 up to 80, then 1B and 36 for words 36 and 40.
            t = sub_word(rotr(t, 24)) ^ (uint32_t(rcon) << 24);
            rcon = xtime(rcon);
        }
        aesRoundKeys[i] = aesRoundKeys[i - 4] ^ t;
    }
    // Decryption uses the round keys from last to first, but the four words of a round keep their
    // order. The first and last keys are copied unchanged, as only the nine inner rounds mix
    // columns after the lookup.
    for (int round = 0; round <= 10; ++round) {
        for (int c = 0; c < 4; ++c) {
            const uint32_t w = aesRoundKeys[4 * (10 - round) + c];
            // InvMixColumns of the inner round keys: the decryption tables
            // applied to S(byte) undo the S-box they contain.
            aesInverseRoundKeys[4 * round + c] =
                (round == 0 || round == 10)
                    ? w
                    : kDecrypt[0][kSBox[w >> 24]] ^ kDecrypt[1][kSBox[(w >> 16) & 0xFF]] ^
                          kDecrypt[2][kSBox[(w >> 8) & 0xFF]] ^ kDecrypt[3][kSBox[w & 0xFF]];
        }
    }
}

// The input is loaded completely before the first store, so in and out may be the same block.
void encipher(const uint8_t* in, uint8_t* out)
{
    const uint32_t* rk = aesRoundKeys;
    uint32_t s0 = load(in) ^ rk[0];
    uint32_t s1 = load(in + 4) ^ rk[1];
    uint32_t s2 = load(in + 8) ^ rk[2];
    uint32_t s3 = load(in + 12) ^ rk[3];
    const auto& T = kEncrypt;
    for (int round = 1; round < 10; ++round) {
        rk += 4;
        // Taking the bytes from s0, s1, s2, s3 in turn performs ShiftRows: row r of column c comes
        // from column c + r, modulo 4. All four results are needed before any s word may change.
        const uint32_t t0 = T[0][s0 >> 24] ^ T[1][(s1 >> 16) & 0xFF] ^ T[2][(s2 >> 8) & 0xFF] ^ T[3][s3 & 0xFF] ^ rk[0];
        const uint32_t t1 = T[0][s1 >> 24] ^ T[1][(s2 >> 16) & 0xFF] ^ T[2][(s3 >> 8) & 0xFF] ^ T[3][s0 & 0xFF] ^ rk[1];
        const uint32_t t2 = T[0][s2 >> 24] ^ T[1][(s3 >> 16) & 0xFF] ^ T[2][(s0 >> 8) & 0xFF] ^ T[3][s1 & 0xFF] ^ rk[2];
        const uint32_t t3 = T[0][s3 >> 24] ^ T[1][(s0 >> 16) & 0xFF] ^ T[2][(s1 >> 8) & 0xFF] ^ T[3][s2 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const auto& S = kSBox;
    // The last round has no MixColumns, so it reads the plain S-box instead of the tables.
    store(word(S[s0 >> 24], S[(s1 >> 16) & 0xFF], S[(s2 >> 8) & 0xFF], S[s3 & 0xFF]) ^ rk[0], out);
    store(word(S[s1 >> 24], S[(s2 >> 16) & 0xFF], S[(s3 >> 8) & 0xFF], S[s0 & 0xFF]) ^ rk[1], out + 4);
    store(word(S[s2 >> 24], S[(s3 >> 16) & 0xFF], S[(s0 >> 8) & 0xFF], S[s1 & 0xFF]) ^ rk[2], out + 8);
    store(word(S[s3 >> 24], S[(s0 >> 16) & 0xFF], S[(s1 >> 8) & 0xFF], S[s2 & 0xFF]) ^ rk[3], out + 12);
}

// Has the same shape as encipher because the inner keys in aesInverseRoundKeys already went
// through InvMixColumns; with the plain reversed schedule the result would be wrong.
void decipher(const uint8_t* in, uint8_t* out)
{
    const uint32_t* rk = aesInverseRoundKeys;
    uint32_t s0 = load(in) ^ rk[0];
    uint32_t s1 = load(in + 4) ^ rk[1];
    uint32_t s2 = load(in + 8) ^ rk[2];
    uint32_t s3 = load(in + 12) ^ rk[3];
    const auto& T = kDecrypt;
    for (int round = 1; round < 10; ++round) {
        rk += 4;
        // The columns step the other way here, s0, s3, s2, s1, which undoes ShiftRows.
        const uint32_t t0 = T[0][s0 >> 24] ^ T[1][(s3 >> 16) & 0xFF] ^ T[2][(s2 >> 8) & 0xFF] ^ T[3][s1 & 0xFF] ^ rk[0];
        const uint32_t t1 = T[0][s1 >> 24] ^ T[1][(s0 >> 16) & 0xFF] ^ T[2][(s3 >> 8) & 0xFF] ^ T[3][s2 & 0xFF] ^ rk[1];
        const uint32_t t2 = T[0][s2 >> 24] ^ T[1][(s1 >> 16) & 0xFF] ^ T[2][(s0 >> 8) & 0xFF] ^ T[3][s3 & 0xFF] ^ rk[2];
        const uint32_t t3 = T[0][s3 >> 24] ^ T[1][(s2 >> 16) & 0xFF] ^ T[2][(s1 >> 8) & 0xFF] ^ T[3][s0 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const auto& S = kInvSBox;
    store(word(S[s0 >> 24], S[(s3 >> 16) & 0xFF], S[(s2 >> 8) & 0xFF], S[s1 & 0xFF]) ^ rk[0], out);
    store(word(S[s1 >> 24], S[(s0 >> 16) & 0xFF], S[(s3 >> 8) & 0xFF], S[s2 & 0xFF]) ^ rk[1], out + 4);
    store(word(S[s2 >> 24], S[(s1 >> 16) & 0xFF], S[(s0 >> 8) & 0xFF], S[s3 & 0xFF]) ^ rk[2], out + 8);
    store(word(S[s3 >> 24], S[(s2 >> 16) & 0xFF], S[(s1 >> 8) & 0xFF], S[s0 & 0xFF]) ^ rk[3], out + 12);
}

// A long message can be passed in pieces by giving null for key and iv after the first. Pieces
// before the last must be multiples of 16 bytes, since crypt_residue does not advance the chaining
// value.
void start_chain(const uint8_t* key, const uint8_t* iv)
{
    if (key != nullptr)
        expand_key(key);
    if (iv != nullptr)
        std::memcpy(aesChainingValue, iv, 16);
}

// A last block shorter than 16 bytes: XOR with the encipherment of the
// chaining value, the same in both directions, so only the real bytes are
// read and written.
void crypt_residue(uint8_t* output, const uint8_t* input, uint32_t length)
{
    if (length == 0)
        return;
    uint8_t stream[16];
    // Decryption also enciphers here: its chaining value is the same ciphertext block that
    // encryption had, so both get the same stream.
    encipher(aesChainingValue, stream);
    for (uint32_t i = 0; i < length; ++i)
        output[i] = input[i] ^ stream[i];
}

} // namespace

void Aes128EcbEncrypt(const uint8_t* input, const uint8_t* key, uint8_t* output)
{
    // This replaces the shared schedules, so a later CBC call with a null key would use this key.
    // The chaining value is not touched.
    expand_key(key);
    encipher(input, output);
}

void Aes128EcbDecrypt(const uint8_t* input, const uint8_t* key, uint8_t* output)
{
    expand_key(key);
    decipher(input, output);
}

void Aes128CbcEncryptBuffer(uint8_t* output, const uint8_t* input, uint32_t length, const uint8_t* key,
                            const uint8_t* iv)
{
    start_chain(key, iv);
    uint32_t offset = 0;
    // Comparing the remainder avoids the overflow that offset + 16 could have near the top of the
    // range. A length of 40 gives blocks at 0 and 16 and a residue of 8.
    for (; length - offset >= 16; offset += 16) {
        uint8_t block[16];
        for (int i = 0; i < 16; ++i)
            block[i] = input[offset + i] ^ aesChainingValue[i];
        // The ciphertext is written to the chaining value first and copied out from there, ready
        // for the next block or call.
        encipher(block, aesChainingValue);
        std::memcpy(output + offset, aesChainingValue, 16);
    }
    crypt_residue(output + offset, input + offset, length - offset);
}

void Aes128CbcDecryptBuffer(uint8_t* output, const uint8_t* input, uint32_t length, const uint8_t* key,
                            const uint8_t* iv)
{
    start_chain(key, iv);
    uint32_t offset = 0;
    for (; length - offset >= 16; offset += 16) {
        // Kept aside first, so the output may be the input.
        uint8_t cipher[16];
        std::memcpy(cipher, input + offset, 16);
        uint8_t plain[16];
        decipher(cipher, plain);
        for (int i = 0; i < 16; ++i)
            output[offset + i] = plain[i] ^ aesChainingValue[i];
        // Replaced only after the XOR above, which still needs the previous ciphertext block.
        std::memcpy(aesChainingValue, cipher, 16);
    }
    crypt_residue(output + offset, input + offset, length - offset);
}

} // namespace kav
