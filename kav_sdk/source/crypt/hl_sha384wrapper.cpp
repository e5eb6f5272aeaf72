/*
 * Wraps the SHA-384 half of sha2extengine: clearContext begins a digest, feedContext adds data,
 * and finishToText returns the hex text and leaves the context zeroed, so clearContext must
 * precede the next digest.
 */
#include "hl_sha384wrapper.h"

sha384wrapper::sha384wrapper() : m_engine(new sha2extengine()) {}

sha384wrapper::~sha384wrapper() { delete m_engine; }

std::string sha384wrapper::expectedTestHash()
{
    return "ca737f1014a48f4c0b6dd43cb177b0afd9e5169367544c494011e3317dbf9a509cb1e5dc1e85a941bbee3d7f2afbc9b1";
}

std::string sha384wrapper::finishToText()
{
    // This engine writes the hex text itself.
    char text[2 * 48 + 1];
    m_engine->FinalToText384(&m_context, text);
    return bytesToText(reinterpret_cast<const unsigned char*>(text));
}

std::string sha384wrapper::bytesToText(const unsigned char* digest)
{
    // Copies 96 characters, two per digest byte, without the terminator.
    return std::string(reinterpret_cast<const char*>(digest), 2 * 48);
}

void sha384wrapper::feedContext(const unsigned char* data, unsigned int length)
{
    m_engine->Update384(&m_context, data, length);
}

void sha384wrapper::clearContext() { m_engine->Init384(&m_context); }
