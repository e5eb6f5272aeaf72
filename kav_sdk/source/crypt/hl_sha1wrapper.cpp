/*
 * Fits the SHA-1 engine to the hashwrapper steps: clearContext, then feedContext for the data,
 * then finishToText for the hex text. The engine refuses data after a finished digest, so
 * clearContext must come before the next message.
 */
#include "hl_sha1wrapper.h"

#include "crypt/hl_bytes.h"

sha1wrapper::sha1wrapper() : m_engine(new sha1engine()) {}

sha1wrapper::~sha1wrapper() { delete m_engine; }

std::string sha1wrapper::expectedTestHash() { return "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"; }

std::string sha1wrapper::finishToText()
{
    unsigned char digest[20];
    m_engine->Result(&m_context, digest);
    return bytesToText(digest);
}

std::string sha1wrapper::bytesToText(const unsigned char* digest)
{
    // One extra char for the NUL that HexText writes.
    char text[2 * 20 + 1];
    hl_bytes::HexText(text, digest, 20);
    return std::string(text, 2 * 20);
}

void sha1wrapper::feedContext(const unsigned char* data, unsigned int length)
{
    m_engine->Input(&m_context, data, length);
}

void sha1wrapper::clearContext() { m_engine->Reset(&m_context); }
