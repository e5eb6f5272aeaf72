#ifndef KAV_HL_MD5_H
#define KAV_HL_MD5_H

#include <cstdint>

// MD5 (RFC 1321) running state.
struct HL_MD5_CONTEXT {
    uint32_t state[4];
    uint32_t count[2];          // message length in bits, low word first
    unsigned char buffer[64];   // input waiting for a whole block
};

// The MD5 operations. It holds no data: every call takes the context.
class md5engine {
public:
    void Init(HL_MD5_CONTEXT* context);
    void Update(HL_MD5_CONTEXT* context, const unsigned char* input, unsigned int length);
    // Writes the 16 digest bytes. The context must be initialised again before reuse.
    void Final(unsigned char digest[16], HL_MD5_CONTEXT* context);
};

#endif
