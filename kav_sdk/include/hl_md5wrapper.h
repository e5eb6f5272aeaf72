/*
 * Supplies the MD5 steps behind the hashwrapper interface, keeping the running state of one
 * message at a time inside the object.
 */
#ifndef KAV_HL_MD5WRAPPER_H
#define KAV_HL_MD5WRAPPER_H

#include "hl_hashwrapper.h"
#include "hl_md5.h"

// MD5 (RFC 1321) digests as lowercase hex text.
class md5wrapper : public hashwrapper {
public:
    md5wrapper();
    ~md5wrapper() override;

    std::string expectedTestHash() override;

protected:
    std::string finishToText() override;
    // No length is passed: digest must hold 16 bytes, giving 32 digits.
    std::string bytesToText(const unsigned char* digest) override;
    void feedContext(const unsigned char* data, unsigned int length) override;
    void clearContext() override;

private:
    md5engine* m_engine;
    HL_MD5_CONTEXT m_context;
};

#endif
