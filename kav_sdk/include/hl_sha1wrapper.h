/*
 * Supplies the SHA-1 steps behind the hashwrapper interface; the engine stores nothing, so the
 * message in progress lives in the wrapper's own context.
 */
#ifndef KAV_HL_SHA1WRAPPER_H
#define KAV_HL_SHA1WRAPPER_H

#include "hl_hashwrapper.h"
#include "hl_sha1.h"

// SHA-1 digests as lowercase hex text.
class sha1wrapper : public hashwrapper {
public:
    sha1wrapper();
    ~sha1wrapper() override;

    std::string expectedTestHash() override;

protected:
    std::string finishToText() override;
    std::string bytesToText(const unsigned char* digest) override;
    void feedContext(const unsigned char* data, unsigned int length) override;
    void clearContext() override;

private:
    sha1engine* m_engine;
    // After the digest is produced, further input gets status 3 until a reset.
    HL_SHA1_CONTEXT m_context;
};

#endif
