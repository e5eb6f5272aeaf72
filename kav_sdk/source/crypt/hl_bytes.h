#ifndef KAV_HL_BYTES_H
#define KAV_HL_BYTES_H

// Word loads and stores for the digest engines. memcpy keeps unaligned
// caller buffers legal; the compiler turns each into one move (plus a byte
// swap where the algorithm's order differs from the host's).

#include <cstdint>
#include <cstring>

namespace hl_bytes {

#if defined(__BYTE_ORDER__) && (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
inline uint32_t ToLe32(uint32_t v) { return __builtin_bswap32(v); }
inline uint32_t ToBe32(uint32_t v) { return v; }
inline uint64_t ToBe64(uint64_t v) { return v; }
#else
inline uint32_t ToLe32(uint32_t v) { return v; }
inline uint32_t ToBe32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t ToBe64(uint64_t v) { return __builtin_bswap64(v); }
#endif

inline uint32_t LoadLe32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return ToLe32(v);
}

inline void StoreLe32(unsigned char* p, uint32_t v)
{
    v = ToLe32(v);
    std::memcpy(p, &v, sizeof v);
}

inline uint32_t LoadBe32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return ToBe32(v);
}

inline void StoreBe32(unsigned char* p, uint32_t v)
{
    v = ToBe32(v);
    std::memcpy(p, &v, sizeof v);
}

inline uint64_t LoadBe64(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return ToBe64(v);
}

inline void StoreBe64(unsigned char* p, uint64_t v)
{
    v = ToBe64(v);
    std::memcpy(p, &v, sizeof v);
}

inline uint32_t Rotl32(uint32_t v, unsigned s) { return (v << s) | (v >> (32 - s)); }
inline uint32_t Rotr32(uint32_t v, unsigned s) { return (v >> s) | (v << (32 - s)); }
inline uint64_t Rotr64(uint64_t v, unsigned s) { return (v >> s) | (v << (64 - s)); }

// Lowercase hex, high nibble first, NUL-terminated: out needs 2 * len + 1 bytes.
inline void HexText(char* out, const unsigned char* bytes, unsigned len)
{
    static const char digits[] = "0123456789abcdef";
    for (unsigned i = 0; i < len; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    out[2 * len] = '\0';
}

} // namespace hl_bytes

#endif
