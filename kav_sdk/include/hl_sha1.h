#ifndef KAV_HL_SHA1_H
#define KAV_HL_SHA1_H

#include <cstdint>

// Statuses of the SHA-1 operations.
enum {
    hlSha1Success = 0,
    hlSha1Null = 1,        // null context or data pointer; also a message too long to count
    hlSha1StateError = 3   // input offered after the digest was produced
};

// SHA-1 (FIPS 180) running state.
struct HL_SHA1_CONTEXT {
    uint32_t intermediateHash[5];
    uint32_t lengthLow;             // message length in bits
    uint32_t lengthHigh;
    uint16_t blockIndex;            // bytes waiting in messageBlock
    unsigned char messageBlock[64];
    int computed;                   // 1 once the digest has been produced
    int corrupted;                  // 0, or the status that spoiled the context
};

// The SHA-1 operations. It holds no data: every call takes the context.
class sha1engine {
public:
    int Reset(HL_SHA1_CONTEXT* context);
    int Input(HL_SHA1_CONTEXT* context, const unsigned char* data, unsigned int length);
    // Writes the 20 digest bytes.
    int Result(HL_SHA1_CONTEXT* context, unsigned char digest[20]);
};

#endif
