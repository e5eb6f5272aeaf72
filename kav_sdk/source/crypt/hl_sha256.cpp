/*
 * Computes a SHA-256 digest from a message fed in pieces, as 32 bytes or as hex text. Init loads
 * the starting state, Update compresses whole 64-byte blocks and buffers the tail, and Final pads,
 * writes the digest and wipes the context; FinalToText does the same through Final and converts
 * the bytes. The bit count serves both as the message length and as the buffer's fill level. After
 * either ending, Init is needed before the context can be used again.
 */
#include "hl_sha256.h"

#include <cassert>
#include <cstring>

#include "crypt/hl_bytes.h"

namespace {

using hl_bytes::LoadBe32;
using hl_bytes::Rotr32;

// One constant per round, indexed by the round number; the order matters as much as the values.
const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t Ch(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// The majority bit of the three inputs, with one operation fewer than the usual form of three
// ANDs.
inline uint32_t Maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }
inline uint32_t BigSigma0(uint32_t x) { return Rotr32(x, 2) ^ Rotr32(x, 13) ^ Rotr32(x, 22); }
inline uint32_t BigSigma1(uint32_t x) { return Rotr32(x, 6) ^ Rotr32(x, 11) ^ Rotr32(x, 25); }
// Unlike the two big sigmas, the small ones end in a plain shift, which drops the low bits instead
// of bringing them round.
inline uint32_t SmallSigma0(uint32_t x) { return Rotr32(x, 7) ^ Rotr32(x, 18) ^ (x >> 3); }
inline uint32_t SmallSigma1(uint32_t x) { return Rotr32(x, 17) ^ Rotr32(x, 19) ^ (x >> 10); }

// The schedule lives in a 16-word ring: word t replaces word t - 16.
#define HL_SHA256_W(t) w[(t) & 15]
// Slot t still holds word t - 16, so += supplies that term. Modulo 16, t + 14, t + 9 and t + 1 are
// words t - 2, t - 7 and t - 15: for t = 16 these are slots 14, 9 and 1, with the result in slot
// 0. It must run once per t, in rising order.
#define HL_SHA256_EXPAND(t)                                                                  \
    (HL_SHA256_W(t) += SmallSigma1(HL_SHA256_W((t) + 14)) + HL_SHA256_W((t) + 9) +           \
                       SmallSigma0(HL_SHA256_W((t) + 1)))

// One round; instead of shifting the eight variables, callers rotate their roles.
#define HL_SHA256_ROUND(a, b, c, d, e, f, g, h, t, word)                 \
    h += BigSigma1(e) + Ch(e, f, g) + kRound[t] + (word);                \
    d += h;                                                              \
    h += BigSigma0(a) + Maj(a, b, c)

// Eight rounds bring the roles back to a through h, so the groups below can be chained without
// moving a value.
#define HL_SHA256_EIGHT(t, wordOf)                                        \
    HL_SHA256_ROUND(a, b, c, d, e, f, g, h, (t), wordOf((t)));           \
    HL_SHA256_ROUND(h, a, b, c, d, e, f, g, (t) + 1, wordOf((t) + 1));   \
    HL_SHA256_ROUND(g, h, a, b, c, d, e, f, (t) + 2, wordOf((t) + 2));   \
    HL_SHA256_ROUND(f, g, h, a, b, c, d, e, (t) + 3, wordOf((t) + 3));   \
    HL_SHA256_ROUND(e, f, g, h, a, b, c, d, (t) + 4, wordOf((t) + 4));   \
    HL_SHA256_ROUND(d, e, f, g, h, a, b, c, (t) + 5, wordOf((t) + 5));   \
    HL_SHA256_ROUND(c, d, e, f, g, h, a, b, (t) + 6, wordOf((t) + 6));   \
    HL_SHA256_ROUND(b, c, d, e, f, g, h, a, (t) + 7, wordOf((t) + 7))

void sha256_blocks(uint32_t state[8], const unsigned char* p, size_t blocks)
{
    uint32_t w[16];
    while (blocks--) {
        for (int t = 0; t < 16; ++t)
            w[t] = LoadBe32(p + 4 * t);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];

        HL_SHA256_EIGHT(0, HL_SHA256_W);
        HL_SHA256_EIGHT(8, HL_SHA256_W);
        // The first 16 rounds use the block's own words; from here a word is made just before its
        // round, replacing one that is no longer needed.
        HL_SHA256_EIGHT(16, HL_SHA256_EXPAND);
        HL_SHA256_EIGHT(24, HL_SHA256_EXPAND);
        HL_SHA256_EIGHT(32, HL_SHA256_EXPAND);
        HL_SHA256_EIGHT(40, HL_SHA256_EXPAND);
        HL_SHA256_EIGHT(48, HL_SHA256_EXPAND);
        HL_SHA256_EIGHT(56, HL_SHA256_EXPAND);

        // Adding to the previous state, instead of replacing it, makes the result depend on the
        // blocks before this one.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
        p += 64;
    }
}

#undef HL_SHA256_EIGHT
#undef HL_SHA256_ROUND
#undef HL_SHA256_EXPAND
#undef HL_SHA256_W

} // namespace

void sha256engine::Init(HL_SHA256_CTX* context)
{
    // A precondition, not a handled error: with NDEBUG defined the assert vanishes and a null
    // context is dereferenced.
    assert(context != (HL_SHA256_CTX*)0);
    std::memcpy(context->state, kInitial, sizeof kInitial);
    std::memset(context->buffer, 0, sizeof context->buffer);
    context->bitcount = 0;
}

void sha256engine::Update(HL_SHA256_CTX* context, const sha2_byte* data, unsigned int length)
{
    if (length == 0)
        return;
    assert(context != (HL_SHA256_CTX*)0 && data != (sha2_byte*)0);

    // Has to be read before bitcount grows, or it would include the new bytes. After 70 bytes
    // bitcount is 560, and (560 >> 3) & 63 = 6.
    const unsigned int pending = static_cast<unsigned int>((context->bitcount >> 3) & 63);
    // Widened before the shift, so the top three bits of a large length are not lost.
    context->bitcount += static_cast<uint64_t>(length) << 3;
    if (pending != 0) {
        const unsigned int room = 64 - pending;
        // An exact fit takes the other path, so a full block doesn't stay in the buffer and the
        // fill level remains 0 to 63.
        if (length < room) {
            std::memcpy(context->buffer + pending, data, length);
            return;
        }
        std::memcpy(context->buffer + pending, data, room);
        sha256_blocks(context->state, context->buffer, 1);
        data += room;
        length -= room;
    }
    // Whole blocks straight from the caller's bytes; only the tail is kept.
    sha256_blocks(context->state, data, length / 64);
    // For 200 bytes, three blocks cover 192 and the last 8 are copied to the start of the buffer.
    // If nothing is left, this copies zero bytes.
    std::memcpy(context->buffer, data + (length & ~63u), length & 63u);
}

void sha256engine::Final(sha2_byte digest[32], HL_SHA256_CTX* context)
{
    assert(context != (HL_SHA256_CTX*)0);
    // With a null digest the padding and compression are skipped, but the context is still wiped
    // below.
    if (digest) {
        unsigned int index = static_cast<unsigned int>((context->bitcount >> 3) & 63);
        context->buffer[index++] = 0x80;
        // At 55 pending bytes index is 56 and the length fits behind it. At 63 it is 64: the
        // memset clears nothing, the full block is compressed, and the length goes into a block of
        // its own.
        if (index > 56) {
            std::memset(context->buffer + index, 0, 64 - index);
            sha256_blocks(context->state, context->buffer, 1);
            index = 0;
        }
        std::memset(context->buffer + index, 0, 56 - index);
        // The padding went straight into the buffer and not through Update, so bitcount still
        // holds the length of the message alone.
        hl_bytes::StoreBe64(context->buffer + 56, context->bitcount);
        sha256_blocks(context->state, context->buffer, 1);
        for (int i = 0; i < 8; ++i)
            hl_bytes::StoreBe32(digest + 4 * i, context->state[i]);
    }
    // Clears the state and leftover message bytes; the digest has been copied out by now.
    std::memset(context, 0, sizeof *context);
}

// Returns the buffer it was given, holding 64 hex digits and a NUL, or null if it was given null.
char* sha256engine::FinalToText(HL_SHA256_CTX* context, char buffer[65])
{
    assert(context != (HL_SHA256_CTX*)0);
    if (buffer) {
        sha2_byte digest[32];
        Final(digest, context);
        hl_bytes::HexText(buffer, digest, sizeof digest);
    } else {
        // Final isn't called on this path, so the context is wiped here to end the same way.
        std::memset(context, 0, sizeof *context);
    }
    return buffer;
}
