#ifndef KAV_HL_SHA2EXT_H
#define KAV_HL_SHA2EXT_H

#include <cstdint>

typedef uint8_t sha2_byte;

// SHA-512 (FIPS 180) running state; SHA-384 runs on the same record.
struct HL_SHA512_CTX {
    uint64_t state[8];
    uint64_t bitcount[2];   // message length in bits, low word first
    sha2_byte buffer[128];
};
typedef HL_SHA512_CTX HL_SHA_384_CTX;

// The SHA-384 and SHA-512 operations. It holds no data: every call takes the context.
class sha2extengine {
public:
    void Init384(HL_SHA_384_CTX* context);
    void Update384(HL_SHA_384_CTX* context, const sha2_byte* data, unsigned int length);
    // Writes the 48 digest bytes (none when digest is null) and wipes the context.
    void Final384(sha2_byte digest[48], HL_SHA_384_CTX* context);
    // Finishes into 96 lowercase hex digits and a NUL: buffer needs 97 bytes.
    char* FinalToText384(HL_SHA_384_CTX* context, char buffer[97]);

    void Init512(HL_SHA512_CTX* context);
    void Update512(HL_SHA512_CTX* context, const sha2_byte* data, unsigned int length);
    // Writes the 64 digest bytes (none when digest is null) and wipes the context.
    void Final512(sha2_byte digest[64], HL_SHA512_CTX* context);
    // Finishes into 128 lowercase hex digits and a NUL: buffer needs 129 bytes.
    char* FinalToText512(HL_SHA512_CTX* context, char buffer[129]);
};

#endif
