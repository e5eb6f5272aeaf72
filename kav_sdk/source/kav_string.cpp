/*
 * Extends std::string with editing, searching, splitting, scrambling and conversions to and from
 * numbers, wide text and bytes. Positions and lengths count bytes, not characters. Much of the
 * work sits in a few helpers: formatted texts are built by formatBounded, the Split variants share
 * splitInto, and scrambling and unscrambling are the same XOR pass. Searches that ignore case run
 * on lowered copies, which keep the length, so the positions found there hold in the original
 * text.
 */
#include "kav_string.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <sstream>
#include <vector>

#include <utf8.h>

#include "kav_error.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\kav_string";
const char* const kDefaultKey = "{5D1C4E27-A90F-4c62-B713-2E8F0B6D94A1}";

void report(int code, const char* message, const char* function, int line)
{
    kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

// Formats into a buffer of exactly `capacity` bytes; a longer text is cut.
std::string formatBounded(size_t capacity, const char* format, va_list args)
{
    if (capacity == 0 || format == nullptr)
        return std::string();
    std::vector<char> buffer(capacity);
    // vsnprintf returns the length the whole text would need, not what was written, so it is
    // capped at capacity - 1, the last byte being the terminator. A capacity of 4 with "hello"
    // gives "hel".
    int written = vsnprintf(buffer.data(), capacity, format, args);
    if (written < 0)
        return std::string();
    size_t length = std::min(static_cast<size_t>(written), capacity - 1);
    return std::string(buffer.data(), length);
}

std::string lowerCopy(const std::string& text)
{
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// Every key character in turn on every byte nets out to one XOR mask.
uint8_t keyMask(const kavString& key)
{
    const std::string used = key.empty() ? std::string(kDefaultKey) : std::string(key);
    uint8_t mask = 0;
    for (char c : used)
        mask = static_cast<uint8_t>(mask ^ static_cast<uint8_t>(c));
    return mask;
}

// Doing it twice with the same key restores the bytes: with mask 0x03, 'a' (0x61) becomes 'b'
// (0x62) and then 'a' again.
void xorBuffer(char* buffer, size_t length, const kavString& key)
{
    const uint8_t mask = keyMask(key);
    for (size_t i = 0; i < length; ++i)
        buffer[i] = static_cast<char>(static_cast<uint8_t>(buffer[i]) ^ mask);
}

// Empty pieces between separators are dropped, but the last piece is added even when empty:
// "a,,b," split at "," gives "a", "b" and "", and an empty text gives one empty piece. An empty
// separator yields the whole text. The old content of out is discarded, so text must not be one of
// its elements.
template <typename Deque>
void splitInto(const std::string& text, const std::string& separator, Deque* out)
{
    if (out == nullptr)
        return;
    out->clear();
    if (separator.empty()) {
        out->push_back(text);
        return;
    }
    size_t start = 0;
    for (;;) {
        size_t hit = text.find(separator, start);
        if (hit == std::string::npos)
            break;
        if (hit > start)
            out->push_back(text.substr(start, hit - start));
        start = hit + separator.size();
    }
    out->push_back(text.substr(start));
}

} // namespace

// ---- editing ----

void kavString::RemoveLast(const unsigned& n)
{
    RemoveLast(*this, n);
}

// The size is checked first because size() - n would wrap for a larger n; asking for too much just
// empties the text.
void kavString::RemoveLast(std::string& text, const unsigned& n)
{
    if (n == 0)
        return;
    if (n >= text.size())
        text.clear();
    else
        text.erase(text.size() - n);
}

void kavString::RemoveFirst(const unsigned& n)
{
    if (n == 0)
        return;
    if (n >= size())
        clear();
    else
        erase(0, n);
}

void kavString::RemoveAt(const unsigned& index)
{
    if (index < size())
        erase(index, 1);
}

// Replaces the text with at most capacity - 1 formatted characters. The result is built apart and
// then assigned, so an argument may point into this very string. A null format or zero capacity
// empties it.
kavString& kavString::Format(size_t capacity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    assign(formatBounded(capacity, format, args));
    va_end(args);
    return *this;
}

// Here capacity bounds only the added piece, not the total length.
kavString& kavString::AppendFormat(size_t capacity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    append(formatBounded(capacity, format, args));
    va_end(args);
    return *this;
}

std::string& kavString::Format(std::string& target, size_t capacity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    target = formatBounded(capacity, format, args);
    va_end(args);
    return target;
}

std::string& kavString::AppendFormat(std::string& target, size_t capacity, const char* format,
                                     ...)
{
    va_list args;
    va_start(args, format);
    target += formatBounded(capacity, format, args);
    va_end(args);
    return target;
}

// ---- searching ----

size_t kavString::Count(char c) const
{
    return static_cast<size_t>(std::count(begin(), end(), c));
}

// In reverse, pos counts back from the end and sets the last index where a match may begin: for
// "abcabc" and "abc", pos 0 finds index 3, while pos 4 limits the start to 6 - 4 = 2 and finds 0.
// The result is an index from the front either way.
size_t kavString::Find(const kavString& what, const size_t& pos, bool noCase, bool reverse) const
{
    const std::string hay = noCase ? lowerCopy(*this) : static_cast<const std::string&>(*this);
    const std::string needle = noCase ? lowerCopy(what) : static_cast<const std::string&>(what);
    if (!reverse)
        return hay.find(needle, pos);
    if (pos > hay.size())
        return npos;
    return hay.rfind(needle, hay.size() - pos);
}

// Returns where beginToken starts, not where the text between begins: in "a(hi)b" with "(" and
// ")", out gets "hi" from index 2 and the result is 1. On a miss out is left alone, so the return
// value is what tells a miss from an empty text between the tokens.
size_t kavString::GetBetween(kavString* out, const kavString& beginToken,
                             const kavString& endToken, bool noCase, const size_t& pos) const
{
    if (out == nullptr)
        return npos;
    const std::string hay = noCase ? lowerCopy(*this) : static_cast<const std::string&>(*this);
    const std::string b = noCase ? lowerCopy(beginToken) : static_cast<const std::string&>(beginToken);
    const std::string e = noCase ? lowerCopy(endToken) : static_cast<const std::string&>(endToken);
    size_t at = hay.find(b, pos);
    if (at == npos)
        return npos;
    size_t start = at + b.size();
    if (start >= hay.size())
        return npos;
    size_t stop = hay.find(e, start);
    if (stop == npos)
        return npos;
    out->assign(substr(start, stop - start));
    return at;
}

size_t kavString::Replace(const kavString& what, const kavString& with, bool noCase,
                          bool reverse, const size_t& pos)
{
    size_t at = Find(what, pos, noCase, reverse);
    if (at == npos)
        return npos;
    replace(at, what.size(), with);
    return at;
}

void kavString::ReplaceAll(const kavString& what, const kavString& with, bool noCase)
{
    // An empty what would match at each position and the loop would not end.
    if (what.empty())
        return;
    std::string hay = noCase ? lowerCopy(*this) : std::string();
    const std::string needle = noCase ? lowerCopy(what) : static_cast<const std::string&>(what);
    const std::string withLower = noCase ? lowerCopy(with) : std::string();
    size_t at = 0;
    for (;;) {
        at = noCase ? hay.find(needle, at) : find(needle, at);
        if (at == npos)
            break;
        replace(at, what.size(), with);
        // The lowered copy gets the same change, so its indexes stay in step with the text.
        if (noCase)
            hay.replace(at, needle.size(), withLower);
        // Skips the inserted text, so replacing "a" by "aa" does not match its own output.
        at += with.size();
    }
}

// ---- splitting ----

void kavString::Split(std::deque<kavString>* out, const kavString& separator) const
{
    splitInto(*this, separator, out);
}

void kavString::Split(const kavString& text, const kavString& separator,
                      std::deque<kavString>* out)
{
    splitInto(text, separator, out);
}

void kavString::Split(const kavString& text, const kavString& separator,
                      std::deque<std::string>* out)
{
    splitInto(text, separator, out);
}

// Takes pieces in turn as key and value, with one separator for both: "a,1,b,2" gives a=1 and b=2.
// A key left without a value, as b in "a,1,b", gets an empty one. Entries already in the map are
// not cleared.
void kavString::SplitKeyValue(std::map<kavString, kavString>* out,
                              const kavString& separator) const
{
    if (out == nullptr)
        return;
    if (separator.empty()) {
        out->emplace(*this, kavString());
        return;
    }
    size_t start = 0;
    bool haveKey = false;
    kavString key;
    for (;;) {
        size_t hit = find(separator, start);
        if (hit == npos)
            break;
        kavString piece = substr(start, hit - start);
        start = hit + separator.size();
        if (!haveKey) {
            key = piece;
            haveKey = true;
        } else {
            // emplace keeps the value of a key that is already in the map.
            out->emplace(key, piece);
            haveKey = false;
        }
    }
    kavString rest = substr(start);
    // The last pair is assigned instead, so it replaces the value of an existing key.
    if (haveKey)
        (*out)[key] = rest;
    else
        out->emplace(rest, kavString());
}

// ---- trimming, case, order ----

kavString& kavString::Trim(const kavString& set, bool leading)
{
    if (empty())
        return *this;
    if (leading) {
        // The argument is a set of single characters, not a prefix, and one call trims one end. A
        // text made up entirely of such characters has no position to keep and stays as it is.
        size_t first = find_first_not_of(set);
        if (first != npos)
            erase(0, first);
    } else {
        size_t last = find_last_not_of(set);
        if (last != npos)
            erase(last + 1);
    }
    return *this;
}

kavString kavString::TrimCopy(const kavString& set, bool leading) const
{
    kavString copy(*this);
    copy.Trim(set, leading);
    return copy;
}

kavString& kavString::ToLower()
{
    for (char& c : *this)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return *this;
}

kavString& kavString::ToUpper()
{
    for (char& c : *this)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return *this;
}

kavString& kavString::Reverse()
{
    std::reverse(begin(), end());
    return *this;
}

kavString kavString::ToLowerCopy() const
{
    return lowerCopy(*this);
}

kavString kavString::ToUpperCopy() const
{
    kavString copy(*this);
    return copy.ToUpper();
}

kavString kavString::ReverseCopy() const
{
    kavString copy(*this);
    return copy.Reverse();
}

kavString kavString::ToLowerCopy(const std::string& text)
{
    return lowerCopy(text);
}

bool kavString::IsEqualNoCase(const kavString& a, const kavString& b)
{
    return a.size() == b.size() && lowerCopy(a) == lowerCopy(b);
}

// ---- scrambling ----

kavString& kavString::DataCrypt(kavString key)
{
    if (!empty())
        xorBuffer(&(*this)[0], size(), key);
    return *this;
}

kavString& kavString::DataDeCrypt(kavString key)
{
    return DataCrypt(key);
}

kavString kavString::DataCryptCopy(kavString key) const
{
    kavString copy(*this);
    return copy.DataCrypt(key);
}

kavString kavString::DataDeCryptCopy(kavString key) const
{
    kavString copy(*this);
    return copy.DataDeCrypt(key);
}

void kavString::DataCrypt(char* io_buffer, unsigned length, kavString key)
{
    if (io_buffer == nullptr) {
        report(7, "io_buffer == 0", "kav::kavString::DataCrypt", __LINE__);
        return;
    }
    xorBuffer(io_buffer, length, key);
}

void kavString::DataDeCrypt(char* io_buffer, unsigned length, kavString key)
{
    if (io_buffer == nullptr) {
        report(7, "io_buffer == 0", "kav::kavString::DataDeCrypt", __LINE__);
        return;
    }
    xorBuffer(io_buffer, length, key);
}

// ---- number readings ----

uint32_t kavString::ToUInt(int base) const
{
    // Read as a 32-bit strtoul would: the magnitude saturates at 32 bits and a
    // minus sign negates modulo 2^32.
    const char* p = c_str();
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    // The sign is taken off here, because strtoull would negate modulo 2^64 and "-1" would then
    // exceed 32 bits. Handled this way, "-1" gives 0 - 1 = 4294967295.
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
        // strtoull would itself accept another space or sign here; texts like "--5" or "- 5" count
        // as 0.
        if (*p == '+' || *p == '-' || std::isspace(static_cast<unsigned char>(*p)))
            return 0;
    }
    // strtoull does not reset errno on success, so a stale ERANGE has to be cleared. The saturated
    // value is returned without negation: "-5000000000" gives 4294967295.
    errno = 0;
    unsigned long long magnitude = std::strtoull(p, nullptr, base);
    if (errno == ERANGE || magnitude > UINT32_MAX)
        return UINT32_MAX;
    uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

// Clamps to the 32-bit range: "3000000000" gives 2147483647. A text that does not begin with a
// number gives 0, which cannot be told from a real 0.
int32_t kavString::ToInt(int base) const
{
    long long value = std::strtoll(c_str(), nullptr, base);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t kavString::ToLong(int base) const
{
    return ToInt(base);
}

int64_t kavString::ToLongLong(int base) const
{
    return std::strtoll(c_str(), nullptr, base);
}

double kavString::ToDouble() const
{
    return std::strtod(c_str(), nullptr);
}

// ---- number texts ----

bool kavString::IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool kavString::IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

void kavString::HexToUInt(const kavString& text, unsigned* out)
{
    if (out == nullptr)
        return;
    std::istringstream stream(text);
    unsigned value = 0;
    stream >> std::hex >> value;
    // A failed read leaves 0 (an overflowing one the largest value).
    *out = value;
}

kavString kavString::FromInt(int value)
{
    kavString text;
    return text.Format(64, "%i", value);
}

kavString kavString::FromLong(long value)
{
    kavString text;
    return text.Format(64, "%li", value);
}

kavString kavString::FromUInt(unsigned value)
{
    kavString text;
    return text.Format(64, "%u", value);
}

kavString kavString::FromLongLong(long long value)
{
    kavString text;
    return text.Format(64, "%lld", value);
}

// Builds a format such as "%.2f" from decimals, a negative count meaning none. The largest double
// has 309 digits before the point, so 351 characters leave room for about 40 decimals; what goes
// beyond is cut.
kavString kavString::FromDouble(double value, int decimals)
{
    kavString format = "%." + FromUInt(decimals < 0 ? 0u : static_cast<unsigned>(decimals)) + "f";
    kavString text;
    return text.Format(352, format.c_str(), value);
}

kavString kavString::FromFloat(float value, int decimals)
{
    return FromDouble(static_cast<double>(value), decimals);
}

// ---- wide and UTF-8 ----

kavString kavString::AsUTF8(const wchar_t* pBuffer)
{
    if (pBuffer == nullptr) {
        report(7, "pBuffer == 0", "kav::kavString::AsUTF8", __LINE__);
        return kavString();
    }
    std::string result;
    const wchar_t* end = pBuffer + std::wcslen(pBuffer);
    // Each wchar_t is taken as a full code point, which needs a 32-bit wchar_t. This checked utf8
    // function throws on an invalid code point.
    utf8::utf32to8(pBuffer, end, std::back_inserter(result));
    return result;
}

std::wstring kavString::FromUTF8(const char* pBuffer)
{
    if (pBuffer == nullptr) {
        report(7, "pBuffer == 0", "kav::kavString::FromUTF8", __LINE__);
        return std::wstring();
    }
    std::wstring result;
    const char* end = pBuffer + std::strlen(pBuffer);
    utf8::utf8to32(pBuffer, end, std::back_inserter(result));
    return result;
}

// Converts to the current locale's encoding, which need not be UTF-8. A count of 0 means up to the
// terminator. A character the locale cannot express makes the whole result empty.
kavString kavString::FromWide(const wchar_t* text, size_t count)
{
    if (text == nullptr)
        return kavString();
    if (count == 0)
        count = std::wcslen(text);
    // One wide character may take up to MB_CUR_MAX bytes (4 in UTF-8).
    const size_t capacity = count * MB_CUR_MAX + 1;
    char* buffer = new (std::nothrow) char[capacity];
    if (buffer == nullptr) {
        report(6, "pBuffer == 0", "kav::kavString::FromWide", __LINE__);
        return kavString();
    }
    std::mbstate_t state{};
    const wchar_t* source = text;
    size_t written = ::wcsnrtombs(buffer, &source, count, capacity - 1, &state);
    kavString result;
    if (written != static_cast<size_t>(-1)) {
        // When count ends the conversion before a terminator is met, wcsnrtombs writes none; the
        // byte kept back by capacity - 1 takes it.
        buffer[written] = '\0';
        result.assign(buffer);
    }
    delete[] buffer;
    return result;
}

void kavString::AsWide(wchar_t* io_buffer, size_t len_buffer) const
{
    if (io_buffer == nullptr || len_buffer == 0) {
        report(7, "io_buffer or len_buffer == 0", "kav::kavString::AsWide", __LINE__);
        return;
    }
    CopyToWide(io_buffer, len_buffer, c_str(), size());
}

// Writes at most outCount - 1 elements and then a terminator, so "hello" with outCount 4 gives
// "hel". A null in gives an empty text.
wchar_t* kavString::CopyToWide(wchar_t* out, size_t outCount, const char* in, size_t inCount)
{
    if (out == nullptr || outCount == 0)
        return out;
    size_t i = 0;
    for (; in != nullptr && i < inCount && i + 1 != outCount; ++i) {
        // Fresh for each round, since a failed mbrtowc leaves the state unusable for the next
        // byte.
        std::mbstate_t state{};
        wchar_t wc = 0;
        size_t used = std::mbrtowc(&wc, in + i, inCount - i, &state);
        // A byte the locale rejects is taken as its own value.
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2))
            wc = static_cast<wchar_t>(static_cast<unsigned char>(in[i]));
        out[i] = wc;
    }
    out[i] = 0;
    return out;
}

// ---- serial command texts ----

void kavString::SerialStringToData(std::deque<uint8_t>* o_data, const kavString& strSerial,
                                   const kavString& separator)
{
    if (o_data == nullptr) {
        report(7, "o_data == 0", "kav::kavString::SerialStringToData", __LINE__);
        return;
    }
    if (strSerial.empty()) {
        report(7, "strSerial == 0", "kav::kavString::SerialStringToData", __LINE__);
        return;
    }
    // Cleared only after the checks, so a rejected call leaves the old data in place.
    o_data->clear();
    if (separator.empty()) {
        o_data->insert(o_data->end(), strSerial.begin(), strSerial.end());
        return;
    }
    size_t hit = strSerial.find(separator);
    if (hit == npos) {
        o_data->insert(o_data->end(), strSerial.begin(), strSerial.end());
        return;
    }
    // Text before the first separator is copied as it is; hex numbers are looked for only after
    // one. With "$" as separator, "AT$0D" gives 'A', 'T' and 0x0D.
    o_data->insert(o_data->end(), strSerial.begin(), strSerial.begin() + hit);
    size_t start = hit + separator.size();
    for (;;) {
        size_t next = strSerial.find(separator, start);
        const std::string piece =
            strSerial.substr(start, next == npos ? npos : next - start);
        if (!piece.empty()) {
            size_t n = 0;
            // Takes as many hex digits as follow each other, so plain text that begins with one is
            // drawn into the number: "0AOK" gives 0x0A and "OK", but "0ABC" is read as one
            // four-digit number.
            while (n < piece.size() && IsHexDigit(piece[n]))
                ++n;
            if (n >= 1 && n <= 4) {
                uint16_t value =
                    static_cast<uint16_t>(std::strtoul(piece.substr(0, n).c_str(), nullptr, 16));
                o_data->push_back(static_cast<uint8_t>(value & 0xFF));
                // One or two digits make one byte, three or four make two with the low byte first:
                // "1234" gives 0x34, 0x12.
                if (n >= 3)
                    o_data->push_back(static_cast<uint8_t>(value >> 8));
            } else if (n > 4) {
                unsigned value = 0;
                HexToUInt(piece.substr(0, n), &value);
                // Five or more digits make four bytes, low byte first: "12345" gives 0x45, 0x23,
                // 0x01, 0x00. A value beyond 32 bits saturates, so all four bytes are 0xFF.
                for (int b = 0; b < 4; ++b)
                    o_data->push_back(static_cast<uint8_t>((value >> (8 * b)) & 0xFF));
            }
            o_data->insert(o_data->end(), piece.begin() + n, piece.end());
        }
        if (next == npos)
            break;
        start = next + separator.size();
    }
}

} // namespace kav
