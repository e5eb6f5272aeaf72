/*
 * Supplies the SHA-512 steps behind the hashwrapper interface, using an engine that also serves
 * SHA-384.
 */
#ifndef KAV_HL_SHA512WRAPPER_H
#define KAV_HL_SHA512WRAPPER_H

#include "hl_hashwrapper.h"
#include "hl_sha2ext.h"

// SHA-512 digests as lowercase hex text.
class sha512wrapper : public hashwrapper {
public:
    sha512wrapper();
    ~sha512wrapper() override;

    std::string expectedTestHash() override;

protected:
    std::string finishToText() override;
    std::string bytesToText(const unsigned char* digest) override;
    void feedContext(const unsigned char* data, unsigned int length) override;
    void clearContext() override;

private:
    sha2extengine* m_engine;
    // HL_SHA_384_CTX is the same type, so the compiler would accept the engine's 384 calls here
    // too.
    HL_SHA512_CTX m_context;
};

#endif
