#ifndef KAV_HL_SHA256_H
#define KAV_HL_SHA256_H

#include <cstdint>

typedef uint8_t sha2_byte;

// SHA-256 (FIPS 180) running state.
struct HL_SHA256_CTX {
    uint32_t state[8];
    uint64_t bitcount;
    sha2_byte buffer[64];
};

// The SHA-256 operations. It holds no data: every call takes the context.
class sha256engine {
public:
    void Init(HL_SHA256_CTX* context);
    void Update(HL_SHA256_CTX* context, const sha2_byte* data, unsigned int length);
    // Writes the 32 digest bytes (none when digest is null) and wipes the context.
    void Final(sha2_byte digest[32], HL_SHA256_CTX* context);
    // Finishes into 64 lowercase hex digits and a NUL: buffer needs 65 bytes.
    char* FinalToText(HL_SHA256_CTX* context, char buffer[65]);
};

#endif
