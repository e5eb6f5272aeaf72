/*
 * Computes the MD5 digest of a byte stream that may arrive in pieces. Init sets the four chaining
 * words and a zero bit count, Update compresses whole 64-byte blocks and keeps the tail in the
 * context's buffer, and Final pads the message and writes 16 little-endian bytes. How full the
 * buffer is isn't stored anywhere: Update and Final derive it from the bit count, so the two must
 * stay in step. Final wipes the context, so Init has to run before the same context takes another
 * message.
 */
#include "hl_md5.h"

#include <cstring>

#include "crypt/hl_bytes.h"

namespace {

using hl_bytes::LoadLe32;
using hl_bytes::Rotl32;

// The four auxiliary functions, in forms with fewer operations than the
// textbook ones but the same truth tables. In G the two terms never share a
// set bit, so + may stand for |, which lets the add chain start earlier.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) + (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Mixes one message word and one constant into a, rotates, then adds b. The steps below pass the
// four variables in rotated order (a b c d, then d a b c, ...), so no values are moved between
// steps. It expands to two statements and can't serve as the body of an unbraced if or loop.
#define HL_MD5_STEP(f, a, b, c, d, x, s, t) \
    a += f(b, c, d) + (x) + (t);            \
    a = Rotl32(a, s) + b

// Runs the compression over `blocks` whole 64-byte blocks read in place.
void md5_blocks(uint32_t state[4], const unsigned char* p, size_t blocks)
{
    // The state lives in locals across the whole run and is written back once after the last
    // block. With zero blocks it goes back unchanged, so Update may call this with nothing to
    // compress.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    while (blocks--) {
        // MD5 reads its words low byte first: bytes 01 00 00 00 give x0 = 1 on either kind of
        // host.
        const uint32_t x0 = LoadLe32(p), x1 = LoadLe32(p + 4), x2 = LoadLe32(p + 8),
                       x3 = LoadLe32(p + 12), x4 = LoadLe32(p + 16), x5 = LoadLe32(p + 20),
                       x6 = LoadLe32(p + 24), x7 = LoadLe32(p + 28), x8 = LoadLe32(p + 32),
                       x9 = LoadLe32(p + 36), x10 = LoadLe32(p + 40), x11 = LoadLe32(p + 44),
                       x12 = LoadLe32(p + 48), x13 = LoadLe32(p + 52), x14 = LoadLe32(p + 56),
                       x15 = LoadLe32(p + 60);
        // Kept because the 64 steps overwrite a to d, and the block's result is added to the
        // values from before it.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // First round: words in message order, shifts 7, 12, 17, 22 in turn. Four steps update
        // each variable once and bring the roles back to a b c d.
        HL_MD5_STEP(F, a, b, c, d, x0, 7, 0xd76aa478);
        HL_MD5_STEP(F, d, a, b, c, x1, 12, 0xe8c7b756);
        HL_MD5_STEP(F, c, d, a, b, x2, 17, 0x242070db);
        HL_MD5_STEP(F, b, c, d, a, x3, 22, 0xc1bdceee);
        HL_MD5_STEP(F, a, b, c, d, x4, 7, 0xf57c0faf);
        HL_MD5_STEP(F, d, a, b, c, x5, 12, 0x4787c62a);
        HL_MD5_STEP(F, c, d, a, b, x6, 17, 0xa8304613);
        HL_MD5_STEP(F, b, c, d, a, x7, 22, 0xfd469501);
        HL_MD5_STEP(F, a, b, c, d, x8, 7, 0x698098d8);
        HL_MD5_STEP(F, d, a, b, c, x9, 12, 0x8b44f7af);
        HL_MD5_STEP(F, c, d, a, b, x10, 17, 0xffff5bb1);
        HL_MD5_STEP(F, b, c, d, a, x11, 22, 0x895cd7be);
        HL_MD5_STEP(F, a, b, c, d, x12, 7, 0x6b901122);
        HL_MD5_STEP(F, d, a, b, c, x13, 12, 0xfd987193);
        HL_MD5_STEP(F, c, d, a, b, x14, 17, 0xa679438e);
        HL_MD5_STEP(F, b, c, d, a, x15, 22, 0x49b40821);

        // Second round: step i takes word (5i + 1) mod 16, so 1, 6, 11, then 16 mod 16 = 0.
        HL_MD5_STEP(G, a, b, c, d, x1, 5, 0xf61e2562);
        HL_MD5_STEP(G, d, a, b, c, x6, 9, 0xc040b340);
        HL_MD5_STEP(G, c, d, a, b, x11, 14, 0x265e5a51);
        HL_MD5_STEP(G, b, c, d, a, x0, 20, 0xe9b6c7aa);
        HL_MD5_STEP(G, a, b, c, d, x5, 5, 0xd62f105d);
        HL_MD5_STEP(G, d, a, b, c, x10, 9, 0x02441453);
        HL_MD5_STEP(G, c, d, a, b, x15, 14, 0xd8a1e681);
        HL_MD5_STEP(G, b, c, d, a, x4, 20, 0xe7d3fbc8);
        HL_MD5_STEP(G, a, b, c, d, x9, 5, 0x21e1cde6);
        HL_MD5_STEP(G, d, a, b, c, x14, 9, 0xc33707d6);
        HL_MD5_STEP(G, c, d, a, b, x3, 14, 0xf4d50d87);
        HL_MD5_STEP(G, b, c, d, a, x8, 20, 0x455a14ed);
        HL_MD5_STEP(G, a, b, c, d, x13, 5, 0xa9e3e905);
        HL_MD5_STEP(G, d, a, b, c, x2, 9, 0xfcefa3f8);
        HL_MD5_STEP(G, c, d, a, b, x7, 14, 0x676f02d9);
        HL_MD5_STEP(G, b, c, d, a, x12, 20, 0x8d2a4c8a);

        // Third round: step i takes word (3i + 5) mod 16, so 5, 8, 11, 14, then 17 mod 16 = 1.
        HL_MD5_STEP(H, a, b, c, d, x5, 4, 0xfffa3942);
        HL_MD5_STEP(H, d, a, b, c, x8, 11, 0x8771f681);
        HL_MD5_STEP(H, c, d, a, b, x11, 16, 0x6d9d6122);
        HL_MD5_STEP(H, b, c, d, a, x14, 23, 0xfde5380c);
        HL_MD5_STEP(H, a, b, c, d, x1, 4, 0xa4beea44);
        HL_MD5_STEP(H, d, a, b, c, x4, 11, 0x4bdecfa9);
        HL_MD5_STEP(H, c, d, a, b, x7, 16, 0xf6bb4b60);
        HL_MD5_STEP(H, b, c, d, a, x10, 23, 0xbebfbc70);
        HL_MD5_STEP(H, a, b, c, d, x13, 4, 0x289b7ec6);
        HL_MD5_STEP(H, d, a, b, c, x0, 11, 0xeaa127fa);
        HL_MD5_STEP(H, c, d, a, b, x3, 16, 0xd4ef3085);
        HL_MD5_STEP(H, b, c, d, a, x6, 23, 0x04881d05);
        HL_MD5_STEP(H, a, b, c, d, x9, 4, 0xd9d4d039);
        HL_MD5_STEP(H, d, a, b, c, x12, 11, 0xe6db99e5);
        HL_MD5_STEP(H, c, d, a, b, x15, 16, 0x1fa27cf8);
        HL_MD5_STEP(H, b, c, d, a, x2, 23, 0xc4ac5665);

        // Fourth round: step i takes word 7i mod 16, so 0, 7, 14, then 21 mod 16 = 5.
        HL_MD5_STEP(I, a, b, c, d, x0, 6, 0xf4292244);
        HL_MD5_STEP(I, d, a, b, c, x7, 10, 0x432aff97);
        HL_MD5_STEP(I, c, d, a, b, x14, 15, 0xab9423a7);
        HL_MD5_STEP(I, b, c, d, a, x5, 21, 0xfc93a039);
        HL_MD5_STEP(I, a, b, c, d, x12, 6, 0x655b59c3);
        HL_MD5_STEP(I, d, a, b, c, x3, 10, 0x8f0ccc92);
        HL_MD5_STEP(I, c, d, a, b, x10, 15, 0xffeff47d);
        HL_MD5_STEP(I, b, c, d, a, x1, 21, 0x85845dd1);
        HL_MD5_STEP(I, a, b, c, d, x8, 6, 0x6fa87e4f);
        HL_MD5_STEP(I, d, a, b, c, x15, 10, 0xfe2ce6e0);
        HL_MD5_STEP(I, c, d, a, b, x6, 15, 0xa3014314);
        HL_MD5_STEP(I, b, c, d, a, x13, 21, 0x4e0811a1);
        HL_MD5_STEP(I, a, b, c, d, x4, 6, 0xf7537e82);
        HL_MD5_STEP(I, d, a, b, c, x11, 10, 0xbd3af235);
        HL_MD5_STEP(I, c, d, a, b, x2, 15, 0x2ad7d2bb);
        HL_MD5_STEP(I, b, c, d, a, x9, 21, 0xeb86d391);

        // Without this addition the steps could be run backwards from the result; it also chains
        // the block to those before it.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
        p += 64;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef HL_MD5_STEP

} // namespace

void md5engine::Init(HL_MD5_CONTEXT* context)
{
    // The starting values fixed by MD5; a different value here changes the digest of every
    // message.
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->count[0] = 0;
    context->count[1] = 0;
}

void md5engine::Update(HL_MD5_CONTEXT* context, const unsigned char* input, unsigned int length)
{
    // Returns before input is touched, so a null pointer is fine with length 0.
    if (length == 0)
        return;
    // Bytes already waiting in the buffer, read before the count grows. After 100 bytes the count
    // is 800 bits: 800 >> 3 = 100, and 100 & 63 = 36.
    const unsigned int pending = (context->count[0] >> 3) & 0x3f;

    // Joining the halves lets a carry pass from count[0] into count[1]. The length is widened
    // before the shift because 512 MiB or more, times 8, no longer fits 32 bits. The total wraps
    // at 2^64, as MD5 defines it.
    const uint64_t bits = (static_cast<uint64_t>(context->count[1]) << 32 | context->count[0]) +
                          (static_cast<uint64_t>(length) << 3);
    context->count[0] = static_cast<uint32_t>(bits);
    context->count[1] = static_cast<uint32_t>(bits >> 32);

    if (pending != 0) {
        const unsigned int room = 64 - pending;
        // Strictly less: with 36 bytes pending there is room for 28, so 27 more are only stored
        // while 28 complete the block and compress it.
        if (length < room) {
            std::memcpy(context->buffer + pending, input, length);
            return;
        }
        std::memcpy(context->buffer + pending, input, room);
        md5_blocks(context->state, context->buffer, 1);
        input += room;
        length -= room;
    }
    // Whole blocks straight from the caller's bytes; only the tail is kept.
    md5_blocks(context->state, input, length / 64);
    // The offset is the length rounded down to whole blocks: of 150 bytes, two blocks take 128 and
    // the last 22 are kept. Older bytes in the buffer may be overwritten, since a pending block
    // has been compressed by now.
    std::memcpy(context->buffer, input + (length & ~63u), length & 63u);
}

void md5engine::Final(unsigned char digest[16], HL_MD5_CONTEXT* context)
{
    // The length is captured before padding, because the Update calls below count the padding
    // bytes as well.
    unsigned char lengthBytes[8];
    hl_bytes::StoreLe32(lengthBytes, context->count[0]);
    hl_bytes::StoreLe32(lengthBytes + 4, context->count[1]);

    // One 0x80 byte, then zeros up to 56 bytes into a block, then the length.
    static const unsigned char padding[64] = {0x80};
    const unsigned int pending = (context->count[0] >> 3) & 0x3f;
    // The result is between 1 and 64, so the 0x80 byte fits in and the padding array suffices.
    // With 55 bytes pending it is 1; with 56 the length no longer fits in this block and it is 64,
    // which ends 56 bytes into the next one.
    const unsigned int padLength = pending < 56 ? 56 - pending : 120 - pending;
    Update(context, padding, padLength);
    // These 8 bytes fill the block from 56 to 64, so Update compresses it and the state is final.
    Update(context, lengthBytes, 8);

    for (int i = 0; i < 4; ++i)
        hl_bytes::StoreLe32(digest + 4 * i, context->state[i]);
    // Removes the chaining state and buffered message bytes; it must follow the digest output,
    // which reads the state.
    std::memset(context, 0, sizeof *context);
}
