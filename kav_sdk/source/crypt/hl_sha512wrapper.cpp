/*
 * Wraps the SHA-512 half of sha2extengine: clearContext begins a digest, feedContext adds data,
 * and finishToText returns the hex text and leaves the context zeroed, so clearContext must
 * precede the next digest.
 */
#include "hl_sha512wrapper.h"

sha512wrapper::sha512wrapper() : m_engine(new sha2extengine()) {}

sha512wrapper::~sha512wrapper() { delete m_engine; }

std::string sha512wrapper::expectedTestHash()
{
    return "07e547d9586f6a73f73fbac0435ed76951218fb7d0c8d788a309d785436bbb642e93a252a954f23912547d1e8a3b5ed6e1bfd7097821233fa0538f3db854fee6";
}

std::string sha512wrapper::finishToText()
{
    // This engine writes the hex text itself.
    char text[2 * 64 + 1];
    m_engine->FinalToText512(&m_context, text);
    return bytesToText(reinterpret_cast<const unsigned char*>(text));
}

std::string sha512wrapper::bytesToText(const unsigned char* digest)
{
    // Copies 128 characters, two per digest byte, without the terminator.
    return std::string(reinterpret_cast<const char*>(digest), 2 * 64);
}

void sha512wrapper::feedContext(const unsigned char* data, unsigned int length)
{
    m_engine->Update512(&m_context, data, length);
}

void sha512wrapper::clearContext() { m_engine->Init512(&m_context); }
