/*
 * Computes SHA-384 and SHA-512 over data that arrives in pieces. Both variants run the same 64-bit
 * block function; they differ in the starting state and in how many state words are written out,
 * six or eight. A context carries the state, a 128-byte buffer for an unfinished block and a
 * 128-bit count of message bits. Init has to come first, then any number of updates, then one
 * final call, which zeroes the context so that it needs Init again.
 */
#include "hl_sha2ext.h"

#include <cassert>
#include <cstring>

#include "crypt/hl_bytes.h"

namespace {

using hl_bytes::LoadBe64;
using hl_bytes::Rotr64;

// Indexed by the round number, so the order of the entries is part of the algorithm.
const uint64_t kRound[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

const uint64_t kInitial512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                 0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

const uint64_t kInitial384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                 0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};

// Takes the bit of y where x has a 1 and the bit of z where x has a 0, with three operations
// instead of four.
inline uint64_t Ch(uint64_t x, uint64_t y, uint64_t z) { return z ^ (x & (y ^ z)); }
// Each result bit is the value at least two inputs agree on: 1, 0, 1 gives (1 & 0) | (1 & (1 | 0))
// = 1.
inline uint64_t Maj(uint64_t x, uint64_t y, uint64_t z) { return (x & y) | (z & (x | y)); }
inline uint64_t BigSigma0(uint64_t x) { return Rotr64(x, 28) ^ Rotr64(x, 34) ^ Rotr64(x, 39); }
inline uint64_t BigSigma1(uint64_t x) { return Rotr64(x, 14) ^ Rotr64(x, 18) ^ Rotr64(x, 41); }
inline uint64_t SmallSigma0(uint64_t x) { return Rotr64(x, 1) ^ Rotr64(x, 8) ^ (x >> 7); }
inline uint64_t SmallSigma1(uint64_t x) { return Rotr64(x, 19) ^ Rotr64(x, 61) ^ (x >> 6); }

// The schedule lives in a 16-word ring: word t replaces word t - 16.
#define HL_SHA512_W(t) w[(t) & 15]
// Indexes wrap modulo 16, so t + 14, t + 9 and t + 1 reach words t - 2, t - 7 and t - 15, and +=
// adds word t - 16, still in the slot. For t = 16 these are slots 14, 9, 1 and 0. The macro
// changes the ring, so each word must be expanded once and in rising order.
#define HL_SHA512_EXPAND(t)                                                                  \
    (HL_SHA512_W(t) += SmallSigma1(HL_SHA512_W((t) + 14)) + HL_SHA512_W((t) + 9) +           \
                       SmallSigma0(HL_SHA512_W((t) + 1)))

// One round; instead of shifting the eight variables, callers rotate their roles.
#define HL_SHA512_ROUND(a, b, c, d, e, f, g, h, t, word)                 \
    h += BigSigma1(e) + Ch(e, f, g) + kRound[t] + (word);                \
    d += h;                                                              \
    h += BigSigma0(a) + Maj(a, b, c)

// After eight rounds the roles are back under their own names, so these groups can follow each
// other without moving a variable. wordOf is the name of a macro, either the plain ring read or
// the expansion; the round uses its word argument once, which the expansion depends on.
#define HL_SHA512_EIGHT(t, wordOf)                                        \
    HL_SHA512_ROUND(a, b, c, d, e, f, g, h, (t), wordOf((t)));           \
    HL_SHA512_ROUND(h, a, b, c, d, e, f, g, (t) + 1, wordOf((t) + 1));   \
    HL_SHA512_ROUND(g, h, a, b, c, d, e, f, (t) + 2, wordOf((t) + 2));   \
    HL_SHA512_ROUND(f, g, h, a, b, c, d, e, (t) + 3, wordOf((t) + 3));   \
    HL_SHA512_ROUND(e, f, g, h, a, b, c, d, (t) + 4, wordOf((t) + 4));   \
    HL_SHA512_ROUND(d, e, f, g, h, a, b, c, (t) + 5, wordOf((t) + 5));   \
    HL_SHA512_ROUND(c, d, e, f, g, h, a, b, (t) + 6, wordOf((t) + 6));   \
    HL_SHA512_ROUND(b, c, d, e, f, g, h, a, (t) + 7, wordOf((t) + 7))

// A count of zero blocks leaves the state as it was; sha512_update relies on this when less than a
// whole block remains.
void sha512_blocks(uint64_t state[8], const unsigned char* p, size_t blocks)
{
    uint64_t w[16];
    while (blocks--) {
        for (int t = 0; t < 16; ++t)
            w[t] = LoadBe64(p + 8 * t);
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];

        // Rounds 0 to 15 use the loaded words as they are. The loop then makes four passes of 16
        // rounds, each renewing the whole ring.
        HL_SHA512_EIGHT(0, HL_SHA512_W);
        HL_SHA512_EIGHT(8, HL_SHA512_W);
        for (int t = 16; t < 80; t += 16) {
            HL_SHA512_EIGHT(t, HL_SHA512_EXPAND);
            HL_SHA512_EIGHT(t + 8, HL_SHA512_EXPAND);
        }

        // The result is added to the old state, not stored over it. This links the block to those
        // before it, and without the addition the rounds could be run backwards.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
        p += 128;
    }
}

#undef HL_SHA512_EIGHT
#undef HL_SHA512_ROUND
#undef HL_SHA512_EXPAND
#undef HL_SHA512_W

void sha512_update(HL_SHA512_CTX* context, const sha2_byte* data, unsigned int length)
{
    // The fill level of the buffer is derived from the bit count: after 200 bytes, 1600 >> 3 is
    // 200 and 200 & 127 is 72. It must be read before the count is raised.
    const unsigned int pending = static_cast<unsigned int>((context->bitcount[0] >> 3) & 127);
    // Widened before the shift, since 32 bits would lose the top of a length of 512 MiB or more.
    const uint64_t added = static_cast<uint64_t>(length) << 3;
    context->bitcount[0] += added;
    // An unsigned sum smaller than the amount added has wrapped, so one is carried into the high
    // word.
    if (context->bitcount[0] < added)
        ++context->bitcount[1];

    if (pending != 0) {
        const unsigned int room = 128 - pending;
        // Strictly less: with 100 bytes pending, 27 more are only stored, while 28 complete the
        // block and it is processed at once. The buffer therefore never waits with 128 bytes in
        // it.
        if (length < room) {
            std::memcpy(context->buffer + pending, data, length);
            return;
        }
        std::memcpy(context->buffer + pending, data, room);
        sha512_blocks(context->state, context->buffer, 1);
        data += room;
        length -= room;
    }
    // Whole blocks straight from the caller's bytes; only the tail is kept.
    sha512_blocks(context->state, data, length / 128);
    // For a length of 300, two blocks cover 256 bytes and the last 44 move to the start of the
    // buffer, where the next call expects them.
    std::memcpy(context->buffer, data + (length & ~127u), length & 127u);
}

// Pads, counts in the 128-bit length and writes the first `words` state words.
void sha512_finish(HL_SHA512_CTX* context, sha2_byte* digest, int words)
{
    // At most 127 bytes are pending here, so there is room for the 0x80 marker.
    unsigned int index = static_cast<unsigned int>((context->bitcount[0] >> 3) & 127);
    context->buffer[index++] = 0x80;
    // The length needs the last 16 bytes of a block. With 111 pending bytes index is now 112 and
    // one block is enough; with 112 it is 113, so this block is filled with zeros and processed,
    // and the length goes into a second one.
    if (index > 112) {
        std::memset(context->buffer + index, 0, 128 - index);
        sha512_blocks(context->state, context->buffer, 1);
        index = 0;
    }
    std::memset(context->buffer + index, 0, 112 - index);
    // The high word comes first, making one 128-bit length out of the two.
    hl_bytes::StoreBe64(context->buffer + 112, context->bitcount[1]);
    hl_bytes::StoreBe64(context->buffer + 120, context->bitcount[0]);
    sha512_blocks(context->state, context->buffer, 1);
    for (int i = 0; i < words; ++i)
        hl_bytes::StoreBe64(digest + 8 * i, context->state[i]);
}

} // namespace

void sha2extengine::Init384(HL_SHA_384_CTX* context)
{
    assert(context != (HL_SHA_384_CTX*)0);
    std::memcpy(context->state, kInitial384, sizeof kInitial384);
    std::memset(context->buffer, 0, sizeof context->buffer);
    context->bitcount[0] = context->bitcount[1] = 0;
}

// Only the start and the output differ between the variants, so a SHA-384 context must stay usable
// where a SHA-512 one is expected.
void sha2extengine::Update384(HL_SHA_384_CTX* context, const sha2_byte* data, unsigned int length)
{
    Update512(context, data, length);
}

void sha2extengine::Final384(sha2_byte digest[48], HL_SHA_384_CTX* context)
{
    assert(context != (HL_SHA_384_CTX*)0);
    // With a null digest nothing is computed, but the context is still zeroed below and the
    // message is lost.
    if (digest)
        sha512_finish(context, digest, 6);
    std::memset(context, 0, sizeof *context);
}

char* sha2extengine::FinalToText384(HL_SHA_384_CTX* context, char buffer[97])
{
    assert(context != (HL_SHA_384_CTX*)0);
    if (buffer) {
        sha2_byte digest[48];
        // Final384 zeroes the context itself, so only the branch without a buffer has to do it
        // here.
        Final384(digest, context);
        hl_bytes::HexText(buffer, digest, sizeof digest);
    } else {
        std::memset(context, 0, sizeof *context);
    }
    return buffer;
}

void sha2extengine::Init512(HL_SHA512_CTX* context)
{
    assert(context != (HL_SHA512_CTX*)0);
    std::memcpy(context->state, kInitial512, sizeof kInitial512);
    std::memset(context->buffer, 0, sizeof context->buffer);
    context->bitcount[0] = context->bitcount[1] = 0;
}

void sha2extengine::Update512(HL_SHA512_CTX* context, const sha2_byte* data, unsigned int length)
{
    // Tested before the assert, so an empty piece may come with a null data pointer.
    if (length == 0)
        return;
    assert(context != (HL_SHA512_CTX*)0 && data != (sha2_byte*)0);
    sha512_update(context, data, length);
}

void sha2extengine::Final512(sha2_byte digest[64], HL_SHA512_CTX* context)
{
    assert(context != (HL_SHA512_CTX*)0);
    if (digest)
        sha512_finish(context, digest, 8);
    std::memset(context, 0, sizeof *context);
}

// Needs 129 characters, two for each of the 64 digest bytes and one more. A null buffer drops the
// digest and null is returned.
char* sha2extengine::FinalToText512(HL_SHA512_CTX* context, char buffer[129])
{
    assert(context != (HL_SHA512_CTX*)0);
    if (buffer) {
        sha2_byte digest[64];
        Final512(digest, context);
        hl_bytes::HexText(buffer, digest, sizeof digest);
    } else {
        std::memset(context, 0, sizeof *context);
    }
    return buffer;
}
