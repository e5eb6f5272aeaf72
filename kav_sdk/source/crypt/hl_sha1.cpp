/*
 * Computes a SHA-1 digest from a message fed in pieces. Reset starts a context, Input compresses
 * whole 64-byte blocks and keeps the tail in messageBlock, with blockIndex as its fill level, and
 * Result pads the message and writes 20 big-endian bytes. The computed flag divides feeding from
 * finished: Result can then be called again for the same digest, while more data is refused until
 * Reset. Outcomes are reported as return codes.
 */
#include "hl_sha1.h"

#include <cstring>

#include "crypt/hl_bytes.h"

namespace {

using hl_bytes::LoadBe32;
using hl_bytes::Rotl32;

// Takes the bit of y where x has a 1 and the bit of z where x has a 0.
inline uint32_t Ch(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t Parity(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// Sets a bit where at least two of the three inputs have it.
inline uint32_t Maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }

// The schedule lives in a 16-word ring: word t replaces word t - 16.
#define HL_SHA1_W(t) w[(t) & 15]
// Modulo 16, t + 13, t + 8 and t + 2 are the slots of words t - 3, t - 8 and t - 14, and slot t
// still holds word t - 16. It overwrites that slot, so it must run once per t, in rising order;
// the round macro uses its word argument just once for this reason.
#define HL_SHA1_EXPAND(t) \
    (HL_SHA1_W(t) = Rotl32(HL_SHA1_W((t) + 13) ^ HL_SHA1_W((t) + 8) ^ HL_SHA1_W((t) + 2) ^ HL_SHA1_W(t), 1))

// One round; instead of shifting the five variables, callers rotate their roles.
#define HL_SHA1_ROUND(f, k, a, b, c, d, e, word)            \
    e += Rotl32(a, 5) + f(b, c, d) + (k) + (word);           \
    b = Rotl32(b, 30)

// After five rounds the roles are back at a b c d e, so these groups can follow one another
// unchanged. The wordOf argument is the name of a macro: HL_SHA1_W reads a word, HL_SHA1_EXPAND
// makes it first.
#define HL_SHA1_FIVE(f, k, t, wordOf)                          \
    HL_SHA1_ROUND(f, k, a, b, c, d, e, wordOf((t)));         \
    HL_SHA1_ROUND(f, k, e, a, b, c, d, wordOf((t) + 1));     \
    HL_SHA1_ROUND(f, k, d, e, a, b, c, wordOf((t) + 2));     \
    HL_SHA1_ROUND(f, k, c, d, e, a, b, wordOf((t) + 3));     \
    HL_SHA1_ROUND(f, k, b, c, d, e, a, wordOf((t) + 4))

void sha1_blocks(uint32_t hash[5], const unsigned char* p, size_t blocks)
{
    uint32_t w[16];
    while (blocks--) {
        // SHA-1 words are big-endian: bytes 00 00 00 01 load as 1.
        for (int t = 0; t < 16; ++t)
            w[t] = LoadBe32(p + 4 * t);
        uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];

        HL_SHA1_FIVE(Ch, 0x5a827999, 0, HL_SHA1_W);
        HL_SHA1_FIVE(Ch, 0x5a827999, 5, HL_SHA1_W);
        HL_SHA1_FIVE(Ch, 0x5a827999, 10, HL_SHA1_W);
        // Written out singly because the group straddles the change of source: word 15 comes from
        // the block, and 16 is the first that must be expanded.
        HL_SHA1_ROUND(Ch, 0x5a827999, a, b, c, d, e, HL_SHA1_W(15));
        HL_SHA1_ROUND(Ch, 0x5a827999, e, a, b, c, d, HL_SHA1_EXPAND(16));
        HL_SHA1_ROUND(Ch, 0x5a827999, d, e, a, b, c, HL_SHA1_EXPAND(17));
        HL_SHA1_ROUND(Ch, 0x5a827999, c, d, e, a, b, HL_SHA1_EXPAND(18));
        HL_SHA1_ROUND(Ch, 0x5a827999, b, c, d, e, a, HL_SHA1_EXPAND(19));

        HL_SHA1_FIVE(Parity, 0x6ed9eba1, 20, HL_SHA1_EXPAND);
        HL_SHA1_FIVE(Parity, 0x6ed9eba1, 25, HL_SHA1_EXPAND);
        HL_SHA1_FIVE(Parity, 0x6ed9eba1, 30, HL_SHA1_EXPAND);
        HL_SHA1_FIVE(Parity, 0x6ed9eba1, 35, HL_SHA1_EXPAND);

        HL_SHA1_FIVE(Maj, 0x8f1bbcdc, 40, HL_SHA1_EXPAND);
        HL_SHA1_FIVE(Maj, 0x8f1bbcdc, 45, HL_SHA1_EXPAND);
        HL_SHA1_FIVE(Maj, 0x8f1bbcdc, 50, HL_SHA1_EXPAND);
        HL_SHA1_FIVE(Maj, 0x8f1bbcdc, 55, HL_SHA1_EXPAND);

        HL_SHA1_FIVE(Parity, 0xca62c1d6, 60, HL_SHA1_EXPAND);
        HL_SHA1_FIVE(Parity, 0xca62c1d6, 65, HL_SHA1_EXPAND);
        HL_SHA1_FIVE(Parity, 0xca62c1d6, 70, HL_SHA1_EXPAND);
        HL_SHA1_FIVE(Parity, 0xca62c1d6, 75, HL_SHA1_EXPAND);

        // The working variables are added to the earlier hash, not stored over it, which links the
        // blocks in order.
        hash[0] += a;
        hash[1] += b;
        hash[2] += c;
        hash[3] += d;
        hash[4] += e;
        p += 64;
    }
}

#undef HL_SHA1_FIVE
#undef HL_SHA1_ROUND
#undef HL_SHA1_EXPAND
#undef HL_SHA1_W

} // namespace

int sha1engine::Reset(HL_SHA1_CONTEXT* context)
{
    if (!context)
        return hlSha1Null;
    context->lengthLow = 0;
    context->lengthHigh = 0;
    context->blockIndex = 0;
    context->intermediateHash[0] = 0x67452301;
    context->intermediateHash[1] = 0xefcdab89;
    context->intermediateHash[2] = 0x98badcfe;
    context->intermediateHash[3] = 0x10325476;
    context->intermediateHash[4] = 0xc3d2e1f0;
    context->computed = 0;
    context->corrupted = 0;
    return hlSha1Success;
}

int sha1engine::Input(HL_SHA1_CONTEXT* context, const unsigned char* data, unsigned int length)
{
    // Tested ahead of the pointers, so an empty piece succeeds even with a null context or null
    // data, and also after Result.
    if (length == 0)
        return hlSha1Success;
    if (!context || !data)
        return hlSha1Null;
    // The hash already includes the padding by then, so further bytes could not extend the
    // message. The error is recorded in the context as well as returned.
    if (context->computed) {
        context->corrupted = hlSha1StateError;
        return hlSha1StateError;
    }
    if (context->corrupted)
        return context->corrupted;

    const uint64_t before = static_cast<uint64_t>(context->lengthHigh) << 32 | context->lengthLow;
    const uint64_t added = static_cast<uint64_t>(length) << 3;
    // An unsigned sum smaller than one of its parts has wrapped, meaning the message would exceed
    // what the 64-bit bit count can hold. The check precedes the stores, so the old length stays
    // in place.
    if (before + added < before) {
        context->corrupted = hlSha1Null;
        return hlSha1Null;
    }
    context->lengthLow = static_cast<uint32_t>(before + added);
    context->lengthHigh = static_cast<uint32_t>((before + added) >> 32);

    const unsigned int pending = context->blockIndex;
    if (pending != 0) {
        const unsigned int room = 64 - pending;
        // With 60 bytes pending there is room for 4: 3 more are only stored, 4 or more complete
        // the block.
        if (length < room) {
            std::memcpy(context->messageBlock + pending, data, length);
            context->blockIndex = static_cast<uint16_t>(pending + length);
            return hlSha1Success;
        }
        std::memcpy(context->messageBlock + pending, data, room);
        sha1_blocks(context->intermediateHash, context->messageBlock, 1);
        data += room;
        length -= room;
    }
    sha1_blocks(context->intermediateHash, data, length / 64);
    // Of 130 bytes, two blocks cover 128 and the last 2 are kept, giving blockIndex 2. A multiple
    // of 64 leaves it at 0.
    std::memcpy(context->messageBlock, data + (length & ~63u), length & 63u);
    context->blockIndex = static_cast<uint16_t>(length & 63u);
    return hlSha1Success;
}

int sha1engine::Result(HL_SHA1_CONTEXT* context, unsigned char digest[20])
{
    if (!context || !digest)
        return hlSha1Null;
    if (context->corrupted)
        return context->corrupted;

    // Padding changes the hash, so it happens on the first call only; later calls skip to the
    // output loop.
    if (!context->computed) {
        unsigned int index = context->blockIndex;
        // There is room for this byte, since Input leaves blockIndex at 63 or less.
        context->messageBlock[index++] = 0x80;
        // The length needs bytes 56 to 63. With 55 bytes pending index is 56 and it still fits;
        // with 56 it is 57, so this block is filled with 7 zeros and the length goes into another
        // one.
        if (index > 56) {
            std::memset(context->messageBlock + index, 0, 64 - index);
            sha1_blocks(context->intermediateHash, context->messageBlock, 1);
            index = 0;
        }
        std::memset(context->messageBlock + index, 0, 56 - index);
        hl_bytes::StoreBe32(context->messageBlock + 56, context->lengthHigh);
        hl_bytes::StoreBe32(context->messageBlock + 60, context->lengthLow);
        sha1_blocks(context->intermediateHash, context->messageBlock, 1);

        // The message is no longer needed once the digest exists.
        std::memset(context->messageBlock, 0, sizeof context->messageBlock);
        // Cleared only after the length has been written into the last block; intermediateHash
        // stays, as it is the digest.
        context->lengthLow = 0;
        context->lengthHigh = 0;
        context->blockIndex = 0;
        context->computed = 1;
    }
    for (int i = 0; i < 5; ++i)
        hl_bytes::StoreBe32(digest + 4 * i, context->intermediateHash[i]);
    return hlSha1Success;
}
