#ifndef KAV_CRYPT_H
#define KAV_CRYPT_H

#include <cstdint>
#include <string>

#include "kav_string.h"

namespace kav {

// GUID texts, message digests as lowercase hex text, Base64, hex text and a
// repeating-key XOR, and Triple DES over a buffer. Static operations only; nothing is kept between calls,
// so every operation may run on any number of threads at once.
class kavCrypt {
public:
    // A new random (version 4) UUID: 36 characters, lowercase hex digits in
    // groups of 8-4-4-4-12 joined by hyphens, no braces. Empty only when the
    // system gives no random bytes at all.
    static kavString GetGUIDString();

    // Digests. The file forms read the file with stdio and let the wrapper's
    // hlException (code 1: cannot open, or a read failed part-way) pass.
    static kavString GetMD5FromString(const std::string& text);
    static kavString GetMD5FromFile(const std::string& fileName);
    static kavString GetMD5FromData(const unsigned char* data, const uint32_t& length);
    static kavString GetSHA1FromString(const std::string& text);
    static kavString GetSHA1FromFile(const std::string& fileName);
    static kavString GetSHA1FromData(const unsigned char* data, const uint32_t& length);
    static kavString GetSHA256FromString(const std::string& text);
    static kavString GetSHA256FromFile(const std::string& fileName);
    static kavString GetSHA256FromData(const unsigned char* data, const uint32_t& length);
    static kavString GetSHA384FromString(const std::string& text);
    static kavString GetSHA384FromFile(const std::string& fileName);
    static kavString GetSHA384FromData(const unsigned char* data, const uint32_t& length);
    static kavString GetSHA512FromString(const std::string& text);
    static kavString GetSHA512FromFile(const std::string& fileName);
    static kavString GetSHA512FromData(const unsigned char* data, const uint32_t& length);

    // RFC 4648 alphabet, "=" padding, no line breaks.
    static kavString Base64Encode(const unsigned char* data, const uint32_t& length);
    // Decodes up to the end, the first "=" or the first character outside the
    // alphabet, whichever comes first; never fails.
    static kavString Base64Decode(const std::string& text);

    // Appends two lowercase hex digits per byte to *o_pString (not cleared).
    static int GetHexStringFromData(std::string* o_pString, const unsigned char* data,
                                    const uint32_t& length);
    // Reads pairs of hex digits (a last odd digit alone) into at most lenData
    // bytes; code 8 when the text holds more, with the first lenData written.
    static int GetDataFromHexString(unsigned char* o_pData, const uint32_t& lenData,
                                    const std::string& text);

    // data[i] ^= key[i % keyLength], in place; an empty key leaves the data as it is.
    static int XorWithKey(const unsigned char* key, const uint32_t& keyLength, unsigned char* data,
                          const uint32_t& dataLength);

    // Three-key Triple DES (E(K1) D(K2) E(K3)) over lenData bytes in place,
    // block by block with no chaining and no padding: lenData must be a
    // non-zero multiple of 8. Code 7 for a null pointer or a zero length,
    // 2 for a length that is not a multiple of 8; the data is then unchanged.
    static int Encrypt3Des(const unsigned char* pKey8_0, const unsigned char* pKey8_1,
                           const unsigned char* pKey8_2, unsigned char* io_pData, const uint32_t& lenData);
    static int Decrypt3Des(const unsigned char* pKey8_0, const unsigned char* pKey8_1,
                           const unsigned char* pKey8_2, unsigned char* io_pData, const uint32_t& lenData);
};

} // namespace kav

#endif
