/*
 * Computes digests, random identifiers, Base64 and hex text, a repeating-key XOR and three-key DES
 * over caller buffers. The public digest methods only choose a wrapper type for one of three
 * templates, which hash text, a file or a memory block. The hex and DES methods check their
 * arguments first and pass failures to report, which hands them to the kit's error reporting and
 * gives back the code. Depending on the error mode that reporting may throw, so a failed check
 * does not have to end in a normal return. No state is kept between calls.
 */
#include "kav_crypt.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hl_md5wrapper.h"
#include "hl_sha1wrapper.h"
#include "hl_sha256wrapper.h"
#include "hl_sha384wrapper.h"
#include "hl_sha512wrapper.h"
#include "kav_des.h"
#include "kav_error.h"
#include "kav_startup.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\kav_crypt";
const char kHexDigits[] = "0123456789abcdef";

// Codes used here are 2 for a failed operation, 7 for an invalid argument and 8 for out of range.
// The line is passed in because __LINE__ has to be expanded where the check stands.
int report(int code, const char* message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

// Each digest uses a wrapper of its own, so calls never share a context.
template <class Wrapper>
kavString digest_of_text(const std::string& text)
{
    Wrapper wrapper;
    return kavString(wrapper.hashFromText(text));
}

template <class Wrapper>
kavString digest_of_file(const std::string& fileName)
{
    Wrapper wrapper;
    return kavString(wrapper.hashFromFile(fileName));
}

template <class Wrapper>
kavString digest_of_data(const unsigned char* data, uint32_t length)
{
    Wrapper wrapper;
    return kavString(wrapper.hashFromBuffer(data, length));
}

// Fills the buffer from the kernel's random source; false if it gives none.
bool random_bytes(unsigned char* out, size_t length)
{
    size_t got = 0;
    // One call may deliver fewer bytes than asked for, so the loop continues behind those already
    // received. A call interrupted by a signal is simply repeated.
    while (got < length) {
        const ssize_t n = getrandom(out + got, length - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (got == length)
        return true;

    // Kernels without getrandom(2): the device gives the same pool.
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Starts again from the first byte, overwriting whatever the first attempt delivered.
    got = 0;
    while (got < length) {
        const ssize_t n = read(fd, out + got, length - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fd);
    // On false the buffer may be only partly filled, so the caller must not use it.
    return got == length;
}

bool is_accepted_base64(unsigned char c)
{
    // isalnum of the default ("C") locale, whatever locale the process set.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Gives 0 to 15 for a hex digit of either case and -1 for other characters, so callers test the
// sign before shifting.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Low 8 bits of the number that the kit's hex reading gives for one or two
// characters; plain digit pairs are read directly, anything else the slow way.
unsigned char hex_byte(const char* p, size_t count)
{
    // The pair 4f gives (4 << 4) | 15 = 79, and a single a gives 10.
    const int high = hex_value(p[0]);
    if (count == 1 && high >= 0)
        return static_cast<unsigned char>(high);
    if (count == 2 && high >= 0) {
        const int low = hex_value(p[1]);
        if (low >= 0)
            return static_cast<unsigned char>((high << 4) | low);
    }
    // Starts at zero so that a byte is defined even if the conversion stores nothing.
    unsigned value = 0;
    kavString::HexToUInt(kavString(std::string(p, count)), &value);
    return static_cast<unsigned char>(value & 0xFF);
}

} // namespace

// Returns 36 characters in lower case, or an empty string when no random bytes could be had.
// Callers should test for the empty result.
kavString kavCrypt::GetGUIDString()
{
    unsigned char u[16];
    if (!random_bytes(u, sizeof u))
        return kavString();
    // Only the marker bits are replaced and the rest stay random: in byte 6, 0xA7 becomes 0x47; in
    // byte 8, 0xFF becomes 0xBF.
    u[6] = static_cast<unsigned char>((u[6] & 0x0F) | 0x40);   // version 4: random
    u[8] = static_cast<unsigned char>((u[8] & 0x3F) | 0x80);   // variant of RFC 4122

    kavString text;
    text.reserve(36);
    // Dashes before bytes 4, 6, 8 and 10 split the 32 digits into groups of 8, 4, 4, 4 and 12.
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(kHexDigits[u[i] >> 4]);
        text.push_back(kHexDigits[u[i] & 0x0F]);
    }
    return text;
}

kavString kavCrypt::GetMD5FromString(const std::string& text) { return digest_of_text<md5wrapper>(text); }
kavString kavCrypt::GetMD5FromFile(const std::string& fileName) { return digest_of_file<md5wrapper>(fileName); }
kavString kavCrypt::GetMD5FromData(const unsigned char* data, const uint32_t& length)
{
    return digest_of_data<md5wrapper>(data, length);
}

kavString kavCrypt::GetSHA1FromString(const std::string& text) { return digest_of_text<sha1wrapper>(text); }
kavString kavCrypt::GetSHA1FromFile(const std::string& fileName) { return digest_of_file<sha1wrapper>(fileName); }
kavString kavCrypt::GetSHA1FromData(const unsigned char* data, const uint32_t& length)
{
    return digest_of_data<sha1wrapper>(data, length);
}

kavString kavCrypt::GetSHA256FromString(const std::string& text) { return digest_of_text<sha256wrapper>(text); }
kavString kavCrypt::GetSHA256FromFile(const std::string& fileName)
{
    return digest_of_file<sha256wrapper>(fileName);
}
kavString kavCrypt::GetSHA256FromData(const unsigned char* data, const uint32_t& length)
{
    return digest_of_data<sha256wrapper>(data, length);
}

kavString kavCrypt::GetSHA384FromString(const std::string& text) { return digest_of_text<sha384wrapper>(text); }
kavString kavCrypt::GetSHA384FromFile(const std::string& fileName)
{
    return digest_of_file<sha384wrapper>(fileName);
}
kavString kavCrypt::GetSHA384FromData(const unsigned char* data, const uint32_t& length)
{
    return digest_of_data<sha384wrapper>(data, length);
}

kavString kavCrypt::GetSHA512FromString(const std::string& text) { return digest_of_text<sha512wrapper>(text); }
kavString kavCrypt::GetSHA512FromFile(const std::string& fileName)
{
    return digest_of_file<sha512wrapper>(fileName);
}
kavString kavCrypt::GetSHA512FromData(const unsigned char* data, const uint32_t& length)
{
    return digest_of_data<sha512wrapper>(data, length);
}

kavString kavCrypt::Base64Encode(const unsigned char* data, const uint32_t& length)
{
    kavString text;
    if (length == 0)
        return text;
    const char* alphabet = kavBase64Alphabet.data();
    // Every started group of three bytes takes four characters, so 4 bytes need 4 * ((4 + 2) / 3)
    // = 8. The size is exact, and the writes below rely on it.
    text.resize(4 * ((static_cast<size_t>(length) + 2) / 3));
    char* out = &text[0];

    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Regroups 24 bits as four 6-bit indexes. Bytes 77, 97, 110 give 19, 22, 5 and 46. An
        // index can reach 63, so the alphabet must hold 64 characters.
        const unsigned b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
        out[0] = alphabet[b0 >> 2];
        out[1] = alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        out[2] = alphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
        out[3] = alphabet[b2 & 0x3F];
        out += 4;
    }
    // One or two bytes may remain. One gives two characters and two "=", two give three characters
    // and one "="; the missing low bits are zero.
    const size_t left = length - i;
    if (left > 0) {
        const unsigned b0 = data[i];
        const unsigned b1 = left > 1 ? data[i + 1] : 0;
        out[0] = alphabet[b0 >> 2];
        out[1] = alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        out[2] = left > 1 ? alphabet[(b1 & 0x0F) << 2] : '=';
        out[3] = '=';
    }
    return text;
}

// Decodes up to the first character that is not accepted and returns the bytes gained so far,
// without reporting an error. A line break or blank therefore ends the result just as padding
// does.
kavString kavCrypt::Base64Decode(const std::string& text)
{
    // 0xFF marks a character that ends the walk ("=" among them).
    unsigned char value[256];
    std::memset(value, 0xFF, sizeof value);
    // Builds the reverse table from the alphabet the encoder uses, so both directions follow the
    // same constant. An alphabet character outside letters, digits, "+" and "/" stays marked as a
    // stop.
    for (size_t i = 0; i < kavBase64Alphabet.size() && i < 64; ++i) {
        const unsigned char c = static_cast<unsigned char>(kavBase64Alphabet[i]);
        if (is_accepted_base64(c))
            value[c] = static_cast<unsigned char>(i);
    }

    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
    const size_t length = text.size();
    kavString bytes;
    // An upper bound: three bytes for each full group plus three for the rest. It is never zero,
    // so taking the address of the first byte is valid; the final resize cuts it to what was
    // written.
    bytes.resize(length / 4 * 3 + 3);
    unsigned char* out = reinterpret_cast<unsigned char*>(&bytes[0]);
    unsigned char* const start = out;

    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        const unsigned s0 = value[in[i]], s1 = value[in[i + 1]], s2 = value[in[i + 2]], s3 = value[in[i + 3]];
        // Accepted values are below 64, so bit 0x80 can come only from the 0xFF marker. One test
        // thus covers all four characters, and nothing of this group has been written yet.
        if ((s0 | s1 | s2 | s3) & 0x80)
            break;
        // The casts drop the bits that already went into the previous byte. Values 19, 22, 5, 46
        // give 77, 97 and 110 again.
        out[0] = static_cast<unsigned char>((s0 << 2) | (s1 >> 4));
        out[1] = static_cast<unsigned char>((s1 << 4) | (s2 >> 2));
        out[2] = static_cast<unsigned char>((s2 << 6) | s3);
        out += 3;
    }
    // The group that holds the stopping character (or the end of the text):
    // k accepted characters give k - 1 bytes.
    unsigned s[4] = {0, 0, 0, 0};
    size_t k = 0;
    while (i < length && k < 4 && !(value[in[i]] & 0x80))
        s[k++] = value[in[i++]];
    // Two characters are the least that hold a whole byte: 19 and 16 followed by padding give 76 |
    // 1 = 77. A lone character yields nothing.
    if (k >= 2)
        *out++ = static_cast<unsigned char>((s[0] << 2) | (s[1] >> 4));
    if (k >= 3)
        *out++ = static_cast<unsigned char>((s[1] << 4) | (s[2] >> 2));
    if (k == 4)
        *out++ = static_cast<unsigned char>((s[2] << 6) | s[3]);

    bytes.resize(static_cast<size_t>(out - start));
    return bytes;
}

// Appends two lower-case digits per byte to what the string already holds, so a caller wanting
// only the new digits must clear it first. Byte 0x3C adds 3c.
int kavCrypt::GetHexStringFromData(std::string* o_pString, const unsigned char* data, const uint32_t& length)
{
    if (o_pString == nullptr)
        return report(7, "o_pString == 0", "kav::kavCrypt::GetHexStringFromData", __LINE__);
    const size_t old = o_pString->size();
    o_pString->resize(old + 2 * static_cast<size_t>(length));
    char* out = &(*o_pString)[old];
    for (uint32_t i = 0; i < length; ++i) {
        out[2 * i] = kHexDigits[data[i] >> 4];
        out[2 * i + 1] = kHexDigits[data[i] & 0x0F];
    }
    return 0;
}

// Reads digit pairs from the left into a buffer of lenData bytes. Shorter text leaves the
// remaining bytes untouched and still returns 0, and the number of bytes written is not passed
// back.
int kavCrypt::GetDataFromHexString(unsigned char* o_pData, const uint32_t& lenData, const std::string& text)
{
    if (o_pData == nullptr)
        return report(7, "o_pData == 0", "kav::kavCrypt::GetDataFromHexString", __LINE__);
    if (lenData == 0)
        return report(7, "lenData == 0", "kav::kavCrypt::GetDataFromHexString", __LINE__);

    uint64_t count = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        // Checked before the store, so nothing is written past the buffer. The bytes that fitted
        // are already stored by then: five digits with lenData 2 fill both bytes and then give
        // code 8.
        if (++count > lenData)
            return report(8, "count > lenData", "kav::kavCrypt::GetDataFromHexString", __LINE__);
        // With an odd number of digits the last one makes a byte of its own, so abc becomes 0xAB,
        // 0x0C.
        const size_t take = text.size() - pos >= 2 ? 2 : 1;
        o_pData[count - 1] = hex_byte(text.data() + pos, take);
        pos += take;
    }
    return 0;
}

// Works in place and is its own inverse: a second call with the same key restores the data. The
// key restarts at its first byte when used up, so with a 3-byte key data[3] is combined with
// key[0].
int kavCrypt::XorWithKey(const unsigned char* key, const uint32_t& keyLength, unsigned char* data,
                         const uint32_t& dataLength)
{
    // Without a key byte to repeat there is nothing to apply.
    if (keyLength == 0)
        return 0;
    for (uint32_t i = 0, k = 0; i < dataLength; ++i) {
        data[i] ^= key[k];
        if (++k == keyLength)
            k = 0;
    }
    return 0;
}

namespace {

// Checks the arguments in the documented order, then runs every 8-byte block
// of the data through the three-key context in place.
int crypt_3des(const unsigned char* key0, const unsigned char* key1, const unsigned char* key2, unsigned char* data,
               uint32_t length, bool decrypt, const char* function)
{
    // All checks come before the first block, so a rejected call leaves the data unchanged, and
    // the first failing check decides the code. The function name comes from the caller, so a
    // report names the public method.
    if (key0 == nullptr)
        return report(7, "pKey8_0 == 0", function, __LINE__);
    if (key1 == nullptr)
        return report(7, "pKey8_1 == 0", function, __LINE__);
    if (key2 == nullptr)
        return report(7, "pKey8_2 == 0", function, __LINE__);
    if (data == nullptr)
        return report(7, "io_pData == 0", function, __LINE__);
    if (length == 0)
        return report(7, "lenData == 0", function, __LINE__);
    // No padding is added or removed here; the caller must bring the data to full blocks and
    // remember its true length.
    if (length % 8 != 0)
        return report(2, "Data must be multiple of 8", function, __LINE__);

    TripleDesContext context;
    context.SetKey3(key0, key1, key2);
    // Input and output are the same block, so the result replaces the data. The loop itself
    // carries nothing over from one block to the next.
    for (uint32_t offset = 0; offset < length; offset += 8) {
        if (decrypt)
            context.DecryptBlock(data + offset, data + offset);
        else
            context.EncryptBlock(data + offset, data + offset);
    }
    return 0;
}

} // namespace

int kavCrypt::Encrypt3Des(const unsigned char* pKey8_0, const unsigned char* pKey8_1,
                          const unsigned char* pKey8_2, unsigned char* io_pData, const uint32_t& lenData)
{
    return crypt_3des(pKey8_0, pKey8_1, pKey8_2, io_pData, lenData, false, "kav::kavCrypt::Encrypt3Des");
}

int kavCrypt::Decrypt3Des(const unsigned char* pKey8_0, const unsigned char* pKey8_1,
                          const unsigned char* pKey8_2, unsigned char* io_pData, const uint32_t& lenData)
{
    return crypt_3des(pKey8_0, pKey8_1, pKey8_2, io_pData, lenData, true, "kav::kavCrypt::Decrypt3Des");
}

} // namespace kav
