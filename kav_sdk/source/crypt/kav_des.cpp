/*
 * Runs DES and triple DES on single 8-byte blocks. Setting a key stores round keys for both
 * directions, 32 words per DES operation; encryption and decryption then share crypt_block and
 * differ only in the key list they hand it. Triple DES is three stages over 96 words, the middle
 * one running in the opposite direction. The standard's bit tables are turned into lookup tables
 * at compile time. A key must be set before a block is processed, and the block methods only read
 * the context.
 */
#include "kav_des.h"

#include <array>
#include <cstring>

namespace kav {

namespace {

// Tables of FIPS 46-3, bit positions numbered from 1 at the most significant
// bit, as the standard writes them.
constexpr unsigned char kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr unsigned char kRoundPermutation[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// The first 28 entries form C and the rest D. Bits 8, 16 and so on up to 64, the parity bits, do
// not occur, so they have no influence on the round keys.
constexpr unsigned char kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// The first 24 entries are all 28 or less and the others larger, so S-boxes 0 to 3 get their key
// bits from C and 4 to 7 from D.
constexpr unsigned char kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, so C and D have made one full turn after the last round.
constexpr unsigned char kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S1 to S8, each four rows of sixteen.
constexpr unsigned char kSBoxes[8][64] = {
    {14, 4,  13, 1,  2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0,  7,
     0,  15, 7,  4,  14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3,  8,
     4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5,  0,
     15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0,  1,  10, 6,  9,  11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,  9,  3,  2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3,  4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15,
     13, 8,  11, 5,  6,  15, 0,  3,  4,  7,  2,  12, 1,  10, 14, 9,
     10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14, 5,  2,  8,  4,
     3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9,  8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3,  0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7,  12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,
     13, 0,  11, 7,  4,  9,  1,  10, 14, 3,  5,  12, 2,  15, 8,  6,
     1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,  0,  5,  9,  2,
     6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8,  10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Moves bit table[j] of a width-bit input (1 = most significant) to bit j + 1
// of the outWidth-bit output.
constexpr uint64_t permute(uint64_t input, int width, const unsigned char* table, int outWidth)
{
    uint64_t out = 0;
    // For the initial permutation, j = 0 reads table value 58, which is the input shifted right by
    // 64 - 58 = 6, and sets output bit 63.
    for (int j = 0; j < outWidth; ++j)
        if ((input >> (width - table[j])) & 1)
            out |= uint64_t(1) << (outWidth - 1 - j);
    return out;
}

// The S-box and the round permutation folded into one lookup per S-box: entry
// x of box i is P applied to S_i(x) standing in its own four bits.
constexpr std::array<std::array<uint32_t, 64>, 8> make_sp_tables()
{
    std::array<std::array<uint32_t, 64>, 8> sp{};
    for (int box = 0; box < 8; ++box) {
        for (int x = 0; x < 64; ++x) {
            // The outer two bits choose the row and the middle four the column. x = 27 is 011011,
            // which gives row 1 and column 13, and the first box holds 5 there.
            const int row = ((x >> 4) & 2) | (x & 1);
            const int column = (x >> 1) & 15;
            // Box 0 takes the top four bits and box 7 the lowest. As the permutation keeps the
            // eight groups apart, feistel can join the lookups with XOR.
            const uint64_t nibble = uint64_t(kSBoxes[box][row * 16 + column]) << (28 - 4 * box);
            sp[box][x] = static_cast<uint32_t>(permute(nibble, 32, kRoundPermutation, 32));
        }
    }
    return sp;
}

// Byte-wise tables for a 64-bit permutation: the output is the OR of one entry
// per input byte.
using ByteTables = std::array<std::array<uint64_t, 256>, 8>;

// A bit permutation treats every input byte independently, so the image of each can be stored by
// itself. One set takes 8 * 256 * 8 bytes, or 16 KiB.
constexpr ByteTables make_byte_tables(const unsigned char* table)
{
    ByteTables out{};
    for (int position = 0; position < 8; ++position)
        for (int value = 0; value < 256; ++value)
            out[position][value] = permute(uint64_t(value) << (56 - 8 * position), 64, table, 64);
    return out;
}

// Inverts the table by swapping index and value: output bit 1 came from input bit 58, so
// inverse[57] is 1 and sends it back.
constexpr std::array<unsigned char, 64> make_final_permutation()
{
    std::array<unsigned char, 64> inverse{};
    for (int j = 0; j < 64; ++j)
        inverse[kInitialPermutation[j] - 1] = static_cast<unsigned char>(j + 1);
    return inverse;
}

constexpr auto kSp = make_sp_tables();
constexpr auto kFinalPermutation = make_final_permutation();
constexpr ByteTables kInitialTables = make_byte_tables(kInitialPermutation);
constexpr ByteTables kFinalTables = make_byte_tables(kFinalPermutation.data());

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The expansion E hands S-box i the six bits of R that start at bit 4i (bit 0
// standing for bit 32). R rotated right by 3 holds the inputs of boxes 0, 2,
// 4, 6 in bits 29-24, 21-16, 13-8, 5-0; R rotated left by 1 those of boxes
// 1, 3, 5, 7. A round key is kept as the two words XORed onto these.
inline uint32_t feistel(uint32_t r, const uint32_t* key)
{
    // Neighbouring boxes share two bits of r. Splitting them over two words lets the six-bit
    // fields of each word lie side by side without overlapping.
    const uint32_t a = rotr(r, 3) ^ key[0];
    // Rotating right by 31 is the left rotation by 1.
    const uint32_t b = rotr(r, 31) ^ key[1];
    return kSp[0][(a >> 24) & 63] ^ kSp[2][(a >> 16) & 63] ^ kSp[4][(a >> 8) & 63] ^ kSp[6][a & 63] ^
           kSp[1][(b >> 24) & 63] ^ kSp[3][(b >> 16) & 63] ^ kSp[5][(b >> 8) & 63] ^ kSp[7][b & 63];
}

// Byte 0 ends up most significant, which matches the bit numbering of the tables.
uint64_t load_block(const unsigned char* in)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | in[i];
    return v;
}

void store_block(uint64_t v, unsigned char* out)
{
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

uint64_t permute_bytes(const ByteTables& tables, uint64_t v)
{
    uint64_t out = 0;
    for (int i = 0; i < 8; ++i)
        out |= tables[i][(v >> (56 - 8 * i)) & 0xFF];
    return out;
}

// The 16 round keys of one key, two words each, in encryption order.
void schedule(const unsigned char key[8], uint32_t* roundKeys)
{
    const uint64_t cd = permute(load_block(key), 64, kPermutedChoice1, 56);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
    for (int round = 0; round < 16; ++round) {
        const int n = kRotations[round];
        // Rotates within 28 bits. Without the mask, bits pushed above bit 27 would stay in the
        // word and spoil the next rotation.
        c = ((c << n) | (c >> (28 - n))) & 0x0FFFFFFF;
        d = ((d << n) | (d >> (28 - n))) & 0x0FFFFFFF;
        const uint64_t k = permute((uint64_t(c) << 28) | d, 56, kPermutedChoice2, 48);
        uint32_t even = 0;
        uint32_t odd = 0;
        for (int box = 0; box < 8; ++box) {
            const uint32_t six = static_cast<uint32_t>(k >> (42 - 6 * box)) & 63;
            // Gives 24, 16, 8 and 0, the positions feistel reads. Boxes 4 and 5 both use shift 8,
            // one in the even word and one in the odd.
            const int shift = 24 - 8 * (box / 2);
            if (box % 2 == 0)
                even |= six << shift;
            else
                odd |= six << shift;
        }
        roundKeys[2 * round] = even;
        roundKeys[2 * round + 1] = odd;
    }
}

// The 16 round keys of `from` in reverse round order.
void reverse_rounds(const uint32_t* from, uint32_t* to)
{
    // The two words of a round stay in their order; only the rounds are reversed. The arrays must
    // be different ones, or pairs still to be read would be overwritten.
    for (int round = 0; round < 16; ++round) {
        to[2 * round] = from[2 * (15 - round)];
        to[2 * round + 1] = from[2 * (15 - round) + 1];
    }
}

// Initial permutation, `stages` times 16 rounds (the halves swapped after
// each stage, as between stand-alone DES operations), final permutation.
void crypt_block(const uint32_t* keys, int stages, const unsigned char* input, unsigned char* output)
{
    const uint64_t permuted = permute_bytes(kInitialTables, load_block(input));
    uint32_t left = static_cast<uint32_t>(permuted >> 32);
    uint32_t right = static_cast<uint32_t>(permuted);
    for (int stage = 0; stage < stages; ++stage) {
        // Each pass does two rounds in which the halves trade roles, so no swap is needed between
        // rounds. It uses up four key words, 32 per stage.
        for (int round = 0; round < 16; round += 2) {
            left ^= feistel(right, keys);
            right ^= feistel(left, keys + 2);
            keys += 4;
        }
        // Between stages the final and the initial permutation would cancel out, so this swap is
        // all that remains of them.
        const uint32_t t = left;
        left = right;
        right = t;
    }
    // The input was read completely at the start, so output may be the same block.
    store_block(permute_bytes(kFinalTables, (uint64_t(left) << 32) | right), output);
}

} // namespace

// Returns 0 for any key; neither parity nor key value is checked.
int DesContext::SetKey(const unsigned char key[8])
{
    schedule(key, m_encryptKeys);
    reverse_rounds(m_encryptKeys, m_decryptKeys);
    return 0;
}

void DesContext::EncryptBlock(const unsigned char input[8], unsigned char output[8]) const
{
    crypt_block(m_encryptKeys, 1, input, output);
}

void DesContext::DecryptBlock(const unsigned char input[8], unsigned char output[8]) const
{
    crypt_block(m_decryptKeys, 1, input, output);
}

int TripleDesContext::SetKey2(const unsigned char key1[8], const unsigned char key2[8])
{
    schedule(key1, m_encryptKeys);
    // The middle stage encrypts with key2 when decrypting, so the forward schedule belongs in the
    // decrypt list and its reversal in the encrypt list.
    schedule(key2, m_decryptKeys + 32);
    reverse_rounds(m_encryptKeys, m_decryptKeys);
    reverse_rounds(m_decryptKeys + 32, m_encryptKeys + 32);
    // The third stage uses key1 again, in the same direction as the first. The first 32 words must
    // be complete before they are copied.
    std::memcpy(m_encryptKeys + 64, m_encryptKeys, 32 * sizeof(uint32_t));
    std::memcpy(m_decryptKeys + 64, m_decryptKeys, 32 * sizeof(uint32_t));
    return 0;
}

int TripleDesContext::SetKey3(const unsigned char key1[8], const unsigned char key2[8],
                              const unsigned char key3[8])
{
    schedule(key1, m_encryptKeys);
    schedule(key2, m_decryptKeys + 32);
    schedule(key3, m_encryptKeys + 64);
    // Decryption undoes the stages from the back, so key3 reversed comes first and key1 reversed
    // last. With three equal keys two stages cancel, leaving single DES.
    reverse_rounds(m_encryptKeys + 64, m_decryptKeys);
    reverse_rounds(m_decryptKeys + 32, m_encryptKeys + 32);
    reverse_rounds(m_encryptKeys, m_decryptKeys + 64);
    return 0;
}

void TripleDesContext::EncryptBlock(const unsigned char input[8], unsigned char output[8]) const
{
    // Three stages read all 96 words of the list.
    crypt_block(m_encryptKeys, 3, input, output);
}

void TripleDesContext::DecryptBlock(const unsigned char input[8], unsigned char output[8]) const
{
    crypt_block(m_decryptKeys, 3, input, output);
}

} // namespace kav
