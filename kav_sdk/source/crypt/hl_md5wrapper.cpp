/*
 * Fits the MD5 engine to the hashwrapper steps: clearContext, then feedContext for the data, then
 * finishToText for the hex text. Finishing wipes the context, so clearContext must precede the
 * next message.
 */
#include "hl_md5wrapper.h"

#include "crypt/hl_bytes.h"

md5wrapper::md5wrapper() : m_engine(new md5engine()) {}

md5wrapper::~md5wrapper() { delete m_engine; }

std::string md5wrapper::expectedTestHash() { return "9e107d9d372bb6826bd81d3542a419d6"; }

std::string md5wrapper::finishToText()
{
    unsigned char digest[16];
    m_engine->Final(digest, &m_context);
    return bytesToText(digest);
}

std::string md5wrapper::bytesToText(const unsigned char* digest)
{
    // One extra char for the NUL that HexText writes.
    char text[2 * 16 + 1];
    hl_bytes::HexText(text, digest, 16);
    return std::string(text, 2 * 16);
}

void md5wrapper::feedContext(const unsigned char* data, unsigned int length)
{
    m_engine->Update(&m_context, data, length);
}

void md5wrapper::clearContext() { m_engine->Init(&m_context); }
