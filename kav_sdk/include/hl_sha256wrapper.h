/*
 * Supplies the SHA-256 steps behind the hashwrapper interface, passing the wrapper's own context
 * to an engine that stores nothing.
 */
#ifndef KAV_HL_SHA256WRAPPER_H
#define KAV_HL_SHA256WRAPPER_H

#include "hl_hashwrapper.h"
#include "hl_sha256.h"

// SHA-256 digests as lowercase hex text.
class sha256wrapper : public hashwrapper {
public:
    sha256wrapper();
    ~sha256wrapper() override;

    std::string expectedTestHash() override;

protected:
    std::string finishToText() override;
    std::string bytesToText(const unsigned char* digest) override;
    void feedContext(const unsigned char* data, unsigned int length) override;
    void clearContext() override;

private:
    sha256engine* m_engine;
    // Final wipes this, so each message yields its digest once and the next needs Init first.
    HL_SHA256_CTX m_context;
};

#endif
