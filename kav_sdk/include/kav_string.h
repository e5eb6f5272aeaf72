#ifndef KAV_STRING_H
#define KAV_STRING_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace kav {

#if defined(__GNUC__)
#define KAV_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KAV_PRINTF_LIKE(fmt, args)
#endif

// The kit's text type: a byte string with the kit's text operations. Adds no
// data to std::string, so the two convert freely. Positions count bytes and a
// search that finds nothing gives npos (-1).
class kavString : public std::string {
public:
    using std::string::string;

    kavString() {}
    // A null pointer is the empty text (std::string would be undefined here).
    kavString(const char* text) : std::string(text ? text : "") {}
    kavString(const std::string& text) : std::string(text) {}
    kavString(std::string&& text) : std::string(std::move(text)) {}
    kavString(const kavString& other) = default;
    kavString(kavString&& other) = default;
    kavString& operator=(const kavString& other) = default;
    kavString& operator=(kavString&& other) = default;
    kavString& operator=(const char* text)
    {
        assign(text ? text : "");
        return *this;
    }
    ~kavString() {}

    // ---- editing ----
    void RemoveLast(const unsigned& n);
    void RemoveFirst(const unsigned& n);
    void RemoveAt(const unsigned& index);
    static void RemoveLast(std::string& text, const unsigned& n);

    // printf-style formatting through a buffer of `capacity` bytes (NUL
    // included). A longer text is cut to capacity - 1 bytes; capacity 0 gives
    // nothing. Never writes beyond the buffer.
    kavString& Format(size_t capacity, const char* format, ...) KAV_PRINTF_LIKE(3, 4);
    kavString& AppendFormat(size_t capacity, const char* format, ...) KAV_PRINTF_LIKE(3, 4);
    static std::string& Format(std::string& target, size_t capacity, const char* format, ...)
        KAV_PRINTF_LIKE(3, 4);
    static std::string& AppendFormat(std::string& target, size_t capacity, const char* format, ...)
        KAV_PRINTF_LIKE(3, 4);

    // ---- searching ----
    size_t Count(char c) const;
    // Reverse: the last occurrence starting at or before length - pos.
    size_t Find(const kavString& what, const size_t& pos = 0, bool noCase = false,
                bool reverse = false) const;
    // Position of begin (or npos); the text between begin and end into *out.
    size_t GetBetween(kavString* out, const kavString& begin, const kavString& end,
                      bool noCase = false, const size_t& pos = 0) const;
    size_t Replace(const kavString& what, const kavString& with, bool noCase = false,
                   bool reverse = false, const size_t& pos = 0);
    // An empty `what` changes nothing.
    void ReplaceAll(const kavString& what, const kavString& with, bool noCase = false);

    // ---- splitting ----
    // Clears *out, then appends the non-empty pieces between separators and
    // always the piece after the last one. An empty separator gives the whole
    // text as one piece.
    void Split(std::deque<kavString>* out, const kavString& separator) const;
    static void Split(const kavString& text, const kavString& separator,
                      std::deque<kavString>* out);
    static void Split(const kavString& text, const kavString& separator,
                      std::deque<std::string>* out);
    // Alternating keys and values; *out is not cleared.
    void SplitKeyValue(std::map<kavString, kavString>* out, const kavString& separator) const;

    // ---- trimming, case, order ----
    kavString& Trim(const kavString& set, bool leading);
    kavString TrimCopy(const kavString& set, bool leading) const;
    kavString& ToLower();
    kavString& ToUpper();
    kavString& Reverse();
    kavString ToLowerCopy() const;
    kavString ToUpperCopy() const;
    kavString ReverseCopy() const;
    static kavString ToLowerCopy(const std::string& text);
    static bool IsEqualNoCase(const kavString& a, const kavString& b);

    // ---- keyed XOR scrambling (an empty key means the built-in one) ----
    kavString& DataCrypt(kavString key);
    kavString& DataDeCrypt(kavString key);
    kavString DataCryptCopy(kavString key) const;
    kavString DataDeCryptCopy(kavString key) const;
    static void DataCrypt(char* io_buffer, unsigned length, kavString key);
    static void DataDeCrypt(char* io_buffer, unsigned length, kavString key);

    // ---- number readings (never fail; 32-bit results saturate at 32 bits) ----
    uint32_t ToUInt(int base = 10) const;
    int32_t ToInt(int base = 10) const;
    int32_t ToLong(int base = 10) const;
    int64_t ToLongLong(int base = 10) const;
    double ToDouble() const;

    // ---- number texts ----
    static bool IsHexDigit(char c);
    static bool IsDigit(char c);
    static void HexToUInt(const kavString& text, unsigned* out);
    static kavString FromInt(int value);
    static kavString FromLong(long value);
    static kavString FromUInt(unsigned value);
    static kavString FromLongLong(long long value);
    // Texts beyond 351 characters are cut; a negative count means 0 decimals.
    static kavString FromDouble(double value, int decimals);
    static kavString FromFloat(float value, int decimals);

    // ---- wide and UTF-8 (wide text is UTF-32 here) ----
    // utfcpp's exceptions for invalid input reach the caller.
    static kavString AsUTF8(const wchar_t* pBuffer);
    static std::wstring FromUTF8(const char* pBuffer);
    // Multibyte text in the current locale; count 0 means up to the NUL.
    // A character the locale cannot represent gives the empty text.
    static kavString FromWide(const wchar_t* text, size_t count = 0);
    // One wide character per byte, at most len_buffer - 1 of them, then NUL.
    void AsWide(wchar_t* io_buffer, size_t len_buffer) const;
    static wchar_t* CopyToWide(wchar_t* out, size_t outCount, const char* in, size_t inCount);

    // ---- serial command texts ("AT$0D" -> 'A','T',0x0D) ----
    static void SerialStringToData(std::deque<uint8_t>* o_data, const kavString& strSerial,
                                   const kavString& separator);
};

} // namespace kav

#endif
