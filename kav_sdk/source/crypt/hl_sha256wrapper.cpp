/*
 * Wraps a SHA-256 engine and one context: clearContext begins a digest, feedContext adds data in
 * pieces, and finishToText closes it and returns the hex text.
 */
#include "hl_sha256wrapper.h"

sha256wrapper::sha256wrapper() : m_engine(new sha256engine()) {}

sha256wrapper::~sha256wrapper() { delete m_engine; }

std::string sha256wrapper::expectedTestHash()
{
    return "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592";
}

std::string sha256wrapper::finishToText()
{
    // This engine writes the hex text itself.
    char text[2 * 32 + 1];
    m_engine->FinalToText(&m_context, text);
    return bytesToText(reinterpret_cast<const unsigned char*>(text));
}

std::string sha256wrapper::bytesToText(const unsigned char* digest)
{
    // The length is explicit: 64 hex characters are copied, not 32 raw bytes, and no terminator is
    // looked for.
    return std::string(reinterpret_cast<const char*>(digest), 2 * 32);
}

void sha256wrapper::feedContext(const unsigned char* data, unsigned int length)
{
    m_engine->Update(&m_context, data, length);
}

void sha256wrapper::clearContext() { m_engine->Init(&m_context); }
