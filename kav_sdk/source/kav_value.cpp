/*
 * Holds one value whose type is chosen at run time: a number or address kept in place, or a text,
 * byte block or array in heap storage that the value owns. Typed setters go through store for
 * in-place values and through the set_ methods for owned ones, and each replaces the old content.
 * Getters go mostly through convert, which switches on the stored type. Text output and setting
 * from text use the same type numbers and separators. The type and the storage must change
 * together, because the type decides how the storage is freed. The Base128 functions at the end
 * work on plain numbers and do not touch a value.
 */
#include "kav_value.h"

#include "kav_error.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>
#include <type_traits>
#include <vector>

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\kav_value";

// Hands back the code from kavErrorReport, so that a caller can report and return in one
// statement.
int report(int code, const kavString& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

// A byte block is the 8-byte count followed by the data. No object can be
// larger than PTRDIFF_MAX; refusing bigger counts up front also keeps the
// block size (count + 8) from wrapping around.
const uint64_t kMaxDataCount = static_cast<uint64_t>(PTRDIFF_MAX) - 8;

// How a text value is read as a number, per target (the kit's parsers).
enum TextReading { ReadNothing, ReadUInt, ReadLong, ReadInt, ReadLongLong, ReadDouble };

// Copying the bytes avoids reading them through a pointer of the wrong type or alignment. The
// source must have at least sizeof(S) readable bytes.
template <typename S> S load(const unsigned char* bytes)
{
    S value;
    std::memcpy(&value, bytes, sizeof(S));
    return value;
}

// Reads sizeof(S) bytes as S; bytes beyond `available` read as zero.
template <typename S> S read_bytes(const unsigned char* data, uint64_t available)
{
    // Starting from zeros lets a short buffer count as padded: on a little-endian machine the two
    // bytes 01 02 read as a 32-bit number give 513.
    unsigned char bytes[sizeof(S)] = {};
    std::memcpy(bytes, data, available < sizeof(S) ? static_cast<size_t>(available) : sizeof(S));
    return load<S>(bytes);
}

// A floating value outside the target's range is undefined behaviour in a
// plain cast: clamp it to the range instead; NaN reads as 0.
template <typename T> T saturate_from_floating(double value)
{
    // NaN fails both comparisons below and would otherwise reach the cast.
    if (std::isnan(value))
        return T(0);
    // Both bounds are exact as doubles: the lowest value, and the highest
    // value + 1 (a power of two).
    const double lowest = static_cast<double>(std::numeric_limits<T>::lowest());
    // Half the maximum is taken first because the maximum + 1 does not fit in a wide T. For a
    // 32-bit int, 1073741823 + 1 doubled is 2147483648. Values between the maximum and this bound,
    // such as 2147483647.5, still truncate to a valid result.
    const double beyond = 2.0 * static_cast<double>(std::numeric_limits<T>::max() / 2 + 1);
    if (value <= lowest)
        return std::numeric_limits<T>::lowest();
    if (value >= beyond)
        return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// Narrowing beyond float's range is undefined as well; such values go to the
// infinity of their sign, as the runtime's strtof gives them.
float narrow_to_float(double value)
{
    // NaN passes both tests and stays NaN in the final cast.
    if (value > static_cast<double>(FLT_MAX))
        return std::numeric_limits<float>::infinity();
    if (value < -static_cast<double>(FLT_MAX))
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// The branch is chosen at compile time from the two types. Floating to integer clamps, double to
// float may become infinity, and the rest is a plain cast. Integers therefore wrap when narrowed:
// 300 as unsigned char is 44, while 300.0 is clamped to 255.
template <typename T, typename S> T convert_number(S value)
{
    if constexpr (std::is_floating_point<S>::value && std::is_integral<T>::value)
        return saturate_from_floating<T>(static_cast<double>(value));
    else if constexpr (std::is_same<T, float>::value && std::is_same<S, double>::value)
        return narrow_to_float(value);
    else
        return static_cast<T>(value);
}

// The reading picks the parser and T the final narrowing, so a number the parser accepts can still
// wrap or clamp on its way to T. ReadNothing has no parser and gives 0.
template <typename T> T read_text(const char* text, int reading)
{
    const kavString value(text);
    switch (reading) {
    case ReadUInt:
        return convert_number<T>(value.ToUInt(10));
    case ReadLong:
        return convert_number<T>(value.ToLong(10));
    case ReadInt:
        return convert_number<T>(value.ToInt(10));
    case ReadLongLong:
        return convert_number<T>(static_cast<long long>(value.ToLongLong(10)));
    case ReadDouble:
        return convert_number<T>(value.ToDouble());
    default:
        return T(0);
    }
}

// The writer's separator between array items; the reader splits on it and
// keeps empty pieces, so that an empty text inside an array stays in place.
const char* const kArraySeparator = "\",\"";

// Text with n separators gives n + 1 pieces, so even an empty text yields one piece. The array
// reader counts on this when it checks for pairs.
void split_keeping_empty(const kavString& text, const std::string& separator,
                         std::deque<kavString>* pieces)
{
    pieces->clear();
    size_t start = 0;
    for (;;) {
        const size_t hit = text.find(separator, start);
        if (hit == std::string::npos) {
            pieces->push_back(text.substr(start));
            return;
        }
        pieces->push_back(text.substr(start, hit - start));
        start = hit + separator.size();
    }
}

// Reads a hexadecimal number the way a standard input stream does: text that
// holds no number gives 0, a number too large for T gives T's largest value.
template <typename T> T read_hex(const kavString& text)
{
    // With std::hex the stream also accepts a leading 0x, and it stops at the first character that
    // is no hexadecimal digit.
    std::istringstream stream(text);
    T value = 0;
    stream >> std::hex >> value;
    return value;
}

} // namespace

// These names are also keys: kavValueTypeFromName must list the same spellings, or a name written
// here could not be turned back into its type. "unknown" is absent there and maps to 0.
kavString kavValueTypeName(const int& type)
{
    switch (type) {
    case kavValue_Bool: return "bool";
    case kavValue_Char: return "char";
    case kavValue_UChar: return "unsigned char";
    case kavValue_Short: return "short";
    case kavValue_UShort: return "unsigned short";
    case kavValue_Int: return "int";
    case kavValue_UInt: return "unsigned int";
    case kavValue_Long: return "long";
    case kavValue_ULong: return "unsigned long";
    case kavValue_Float: return "float";
    case kavValue_Double: return "double";
    case kavValue_CharString: return "char*";
    case kavValue_DataBuffer: return "unsigned char*";
    case kavValue_ValueArray: return "array";
    case kavValue_LongLong: return "long long";
    case kavValue_Pointer: return "void*";
    default: return "unknown";
    }
}

int kavValueTypeFromName(const kavString& name)
{
    // Each entry pairs a spelling from kavValueTypeName with its type. Keep the names in lower
    // case, since the search compares them with a lowered copy of the input.
    static const struct {
        const char* name;
        int type;
    } names[] = {
        {"bool", kavValue_Bool},           {"char", kavValue_Char},
        {"unsigned char", kavValue_UChar}, {"short", kavValue_Short},
        {"unsigned short", kavValue_UShort}, {"int", kavValue_Int},
        {"unsigned int", kavValue_UInt},   {"long", kavValue_Long},
        {"unsigned long", kavValue_ULong}, {"float", kavValue_Float},
        {"double", kavValue_Double},       {"char*", kavValue_CharString},
        {"unsigned char*", kavValue_DataBuffer}, {"void*", kavValue_Pointer},
        {"array", kavValue_ValueArray},    {"long long", kavValue_LongLong},
    };
    const kavString lower = name.ToLowerCopy();
    for (const auto& entry : names) {
        if (lower == entry.name)
            return entry.type;
    }
    // 0 stands for no known type, and the caller that sets by type name treats it as an error.
    return 0;
}

// ---- construction, assignment, destruction ----

kavValue::kavValue() : m_type(0), m_empty(true)
{
    // Cleared bytes matter beyond tidiness: operator== compares the whole storage of in-place
    // values, so leftovers would make equal values differ.
    std::memset(m_val.bytes, 0, sizeof(m_val.bytes));
}

// The type is set but no content: an owned type starts with a null pointer, which the getters and
// comparisons treat as missing storage. m_empty stays true until a Set call.
kavValue::kavValue(const kavValueType& type) : m_type(type), m_empty(true)
{
    std::memset(m_val.bytes, 0, sizeof(m_val.bytes));
}

// Starting from type 0 is required, because Set releases the old storage according to m_type and
// there is none yet.
#define KAV_VALUE_CONSTRUCTOR(ArgType)                                                            \
    kavValue::kavValue(ArgType value) : m_type(0), m_empty(true)                                  \
    {                                                                                             \
        std::memset(m_val.bytes, 0, sizeof(m_val.bytes));                                         \
        Set(value);                                                                               \
    }

KAV_VALUE_CONSTRUCTOR(bool)
KAV_VALUE_CONSTRUCTOR(char)
KAV_VALUE_CONSTRUCTOR(unsigned char)
KAV_VALUE_CONSTRUCTOR(short)
KAV_VALUE_CONSTRUCTOR(unsigned short)
KAV_VALUE_CONSTRUCTOR(int)
KAV_VALUE_CONSTRUCTOR(unsigned int)
KAV_VALUE_CONSTRUCTOR(long)
KAV_VALUE_CONSTRUCTOR(unsigned long)
KAV_VALUE_CONSTRUCTOR(float)
KAV_VALUE_CONSTRUCTOR(double)
KAV_VALUE_CONSTRUCTOR(long long)
KAV_VALUE_CONSTRUCTOR(void*)
KAV_VALUE_CONSTRUCTOR(const char*)
KAV_VALUE_CONSTRUCTOR(const kavString&)
KAV_VALUE_CONSTRUCTOR(const kavValueArray&)

#undef KAV_VALUE_CONSTRUCTOR

kavValue::kavValue(const void* data, uint64_t count) : m_type(0), m_empty(true)
{
    // The type is still 0 here, so Set finds nothing to free before it builds the block.
    std::memset(m_val.bytes, 0, sizeof(m_val.bytes));
    Set(data, count);
}

kavValue::kavValue(const kavValue& other) : m_type(0), m_empty(true)
{
    std::memset(m_val.bytes, 0, sizeof(m_val.bytes));
    copy_from(other);
    // copy_from does not touch m_empty, so it is copied separately; a value that was typed but not
    // set stays marked as such in the copy.
    m_empty = other.m_empty;
}

kavValue& kavValue::operator=(const kavValue& other)
{
    // Assigning a value to itself would only rebuild the same content, and for in-place types it
    // would copy the bytes onto themselves with memcpy, which does not allow overlap.
    if (this != &other) {
        copy_from(other);
        m_empty = other.m_empty;
    }
    return *this;
}

kavValue::~kavValue()
{
    release_storage();
}

void kavValue::copy_from(const kavValue& other)
{
    // Owned content is copied into storage of this value's own; a source
    // without storage reads as empty, so its copy holds an empty text, buffer
    // or array.
    switch (other.m_type) {
    // The text is duplicated up to its terminating zero, so both values can later free their own
    // storage.
    case kavValue_CharString:
        set_charstring(other.m_val.pChar);
        return;
    case kavValue_DataBuffer:
        set_databuffer(other.GetData(), other.GetDataLength());
        return;
    case kavValue_ValueArray:
        if (other.m_val.pArray)
            set_valuearray(*other.m_val.pArray);
        else
            set_valuearray(kavValueArray());
        return;
    default:
        break;
    }
    // In-place values are copied as raw bytes. For a pointer type this copies the address, so both
    // values then refer to the same memory.
    release_storage();
    m_type = other.m_type;
    std::memcpy(m_val.bytes, other.m_val.bytes, sizeof(m_val.bytes));
}

// Frees what the type says is owned and clears the pointer, which makes a second call harmless.
// The type itself is left as it was, so callers set type and storage right afterwards. An address
// held as kavValue_Pointer is not owned and is left alone.
void kavValue::release_storage()
{
    switch (m_type) {
    case kavValue_CharString:
        delete[] m_val.pChar;
        m_val.pChar = nullptr;
        break;
    case kavValue_DataBuffer:
        delete[] m_val.pData;
        m_val.pData = nullptr;
        break;
    case kavValue_ValueArray:
        delete m_val.pArray;
        m_val.pArray = nullptr;
        break;
    default:
        break;
    }
}

// size must fit in m_val.bytes, and the source must lie outside this value, because its storage is
// released and cleared before the copy. The typed setters meet this by passing a local variable or
// their parameter.
void kavValue::store(int type, const void* bytes, size_t size)
{
    release_storage();
    m_empty = false;
    m_type = type;
    // Types shorter than the storage leave bytes unused; zeroing them keeps the byte comparison in
    // operator== meaningful.
    std::memset(m_val.bytes, 0, sizeof(m_val.bytes));
    std::memcpy(m_val.bytes, bytes, size);
}

// The new storage is built before the old one goes, so a source that points
// into this value's own storage (GetData of itself) is still readable.
void kavValue::set_charstring(const char* text)
{
    // A null text is stored as an empty one, so it still gets storage of its own.
    if (!text)
        text = "";
    // The length ends at the first zero byte. Content with zeros inside belongs in a data buffer,
    // which carries its own count.
    const size_t length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy)
        std::memcpy(copy, text, length + 1);
    // The old content goes even when the allocation failed. The value is then a text with a null
    // pointer, and since type and pointer already agree, the report can follow last.
    release_storage();
    m_type = kavValue_CharString;
    m_val.pChar = copy;
    if (!copy)
        report(6, "pObj->m_val.pChar == 0", "kav::kavValue::set_charstring", __LINE__);
}

void kavValue::set_databuffer(const void* data, uint64_t count)
{
    // Without data there is nothing to copy: an empty buffer.
    if (!data)
        count = 0;
    unsigned char* block = nullptr;
    // A count above the limit takes the same path as a failed allocation: the block stays null,
    // the old content is dropped and error 6 is reported.
    if (count <= kMaxDataCount) {
        block = new (std::nothrow) unsigned char[static_cast<size_t>(count) + 8];
        if (block) {
            // The count is stored lowest byte first whatever the machine's byte order: 300 becomes
            // 2C 01 and six zeros. GetDataLength depends on this layout.
            for (int i = 0; i < 8; ++i)
                block[i] = static_cast<unsigned char>(count >> (8 * i));
            if (count)
                std::memcpy(block + 8, data, static_cast<size_t>(count));
        }
    }
    release_storage();
    // Type and pointer are set before the report, so the value can be read or destroyed whatever
    // the report does.
    m_type = kavValue_DataBuffer;
    m_val.pData = block;
    if (!block)
        report(6, "pObj->m_val.pData == 0", "kav::kavValue::set_databuffer", __LINE__);
}

void kavValue::set_valuearray(const kavValueArray& array)
{
    kavValueArray* copy = nullptr;
    // Copying an array also allocates for its elements, so a non-throwing new on the array object
    // alone would not be enough; the exception is turned into a null pointer here.
    try {
        copy = new kavValueArray(array);
    } catch (const std::bad_alloc&) {
        copy = nullptr;
    }
    // Released after the copy is built, so an array nested inside this value's own array can still
    // serve as the source.
    release_storage();
    m_type = kavValue_ValueArray;
    m_val.pArray = copy;
    if (!copy)
        report(6, "pObj->m_val.pArray == 0", "kav::kavValue::set_valuearray", __LINE__);
}

// ---- typed Set ----

kavValue& kavValue::Set(bool value)
{
    // Stored as one byte that is exactly 0 or 1, so two true values always compare equal.
    const unsigned char flag = value ? 1 : 0;
    store(kavValue_Bool, &flag, 1);
    return *this;
}

kavValue& kavValue::Set(char value)
{
    store(kavValue_Char, &value, sizeof(value));
    return *this;
}

kavValue& kavValue::Set(unsigned char value)
{
    store(kavValue_UChar, &value, sizeof(value));
    return *this;
}

kavValue& kavValue::Set(short value)
{
    // Fixed-width copies keep the stored size the same on each platform, matching the widths that
    // the getters load.
    const int16_t stored = value;
    store(kavValue_Short, &stored, sizeof(stored));
    return *this;
}

kavValue& kavValue::Set(unsigned short value)
{
    const uint16_t stored = value;
    store(kavValue_UShort, &stored, sizeof(stored));
    return *this;
}

kavValue& kavValue::Set(int value)
{
    const int32_t stored = value;
    store(kavValue_Int, &stored, sizeof(stored));
    return *this;
}

kavValue& kavValue::Set(unsigned int value)
{
    const uint32_t stored = value;
    store(kavValue_UInt, &stored, sizeof(stored));
    return *this;
}

kavValue& kavValue::Set(long value)
{
    // A long is kept in 32 bits even where the platform's long has 64, so 4294967297 is stored as
    // 1. Use the long long overload for larger numbers.
    const int32_t stored = static_cast<int32_t>(value);
    store(kavValue_Long, &stored, sizeof(stored));
    return *this;
}

kavValue& kavValue::Set(unsigned long value)
{
    // Also cut to 32 bits, as for the signed long.
    const uint32_t stored = static_cast<uint32_t>(value);
    store(kavValue_ULong, &stored, sizeof(stored));
    return *this;
}

kavValue& kavValue::Set(float value)
{
    store(kavValue_Float, &value, sizeof(value));
    return *this;
}

kavValue& kavValue::Set(double value)
{
    store(kavValue_Double, &value, sizeof(value));
    return *this;
}

kavValue& kavValue::Set(long long value)
{
    const int64_t stored = value;
    store(kavValue_LongLong, &stored, sizeof(stored));
    return *this;
}

kavValue& kavValue::Set(void* value)
{
    // Stores the address, not what it points to. The numeric getters later read through it, so the
    // memory has to stay valid as long as the value may be read as a number.
    store(kavValue_Pointer, &value, sizeof(value));
    return *this;
}

kavValue& kavValue::Set(const char* text)
{
    // Marked as set even for a null text, which counts as an explicitly empty one.
    m_empty = false;
    set_charstring(text);
    return *this;
}

kavValue& kavValue::Set(const kavString& text)
{
    // Passing the C string means that anything after a zero byte inside the text is dropped.
    return Set(text.c_str());
}

kavValue& kavValue::Set(const kavValueArray& array)
{
    m_empty = false;
    set_valuearray(array);
    return *this;
}

kavValue& kavValue::Set(const void* data, uint64_t count)
{
    // Null data gives an empty buffer whatever the count, and the value still counts as set.
    m_empty = false;
    set_databuffer(data, count);
    return *this;
}

// ---- queries ----

kavString kavValue::GetTypeName() const
{
    return kavValueTypeName(m_type);
}

uint64_t kavValue::GetDataLength() const
{
    if (m_type != kavValue_DataBuffer || !m_val.pData)
        return 0;
    uint64_t count = 0;
    // Goes from the highest byte down, the reverse of how set_databuffer wrote them: for 2C 01 the
    // last two steps give 1 and then 1 * 256 + 44 = 300.
    for (int i = 7; i >= 0; --i)
        count = (count << 8) | m_val.pData[i];
    return count;
}

// Points into the block this value owns, so the pointer ends with the next Set, assignment or
// destruction. For an empty buffer it is not null but has no bytes to read; check GetDataLength
// first.
const unsigned char* kavValue::GetData() const
{
    if (m_type != kavValue_DataBuffer || !m_val.pData)
        return nullptr;
    return m_val.pData + 8;
}

bool kavValue::operator==(const kavValue& other) const
{
    // No conversion takes place: an int 5 and a long 5 are unequal. m_empty is not compared
    // either.
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case kavValue_CharString: {
        // A text whose storage is missing equals an empty text.
        const char* a = m_val.pChar ? m_val.pChar : "";
        const char* b = other.m_val.pChar ? other.m_val.pChar : "";
        return std::strcmp(a, b) == 0;
    }
    case kavValue_DataBuffer: {
        const uint64_t count = GetDataLength();
        if (count != other.GetDataLength())
            return false;
        // The test for 0 comes first because GetData may be null on either side, and memcmp must
        // not be given a null pointer.
        return count == 0 || std::memcmp(GetData(), other.GetData(), static_cast<size_t>(count)) == 0;
    }
    case kavValue_ValueArray: {
        // Element by element: two arrays of the same length are not equal
        // merely because they are equally long.
        static const kavValueArray none;
        // Missing storage is compared as an array without elements.
        const kavValueArray& a = m_val.pArray ? *m_val.pArray : none;
        const kavValueArray& b = other.m_val.pArray ? *other.m_val.pArray : none;
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            // Calls this operator again for each element, so nested arrays are compared to their
            // full depth.
            if (!(a[i] == b[i]))
                return false;
        }
        return true;
    }
    default:
        // Floating values are compared by their bits: 0.0 and -0.0 differ, while two NaNs with the
        // same bits are equal.
        return std::memcmp(m_val.bytes, other.m_val.bytes, sizeof(m_val.bytes)) == 0;
    }
}

// ---- conversions ----

template <typename T, typename Raw> T kavValue::convert(int textReading) const
{
    // T is the result type, Raw the type read from a buffer or through a pointer, and textReading
    // the parser for text. The stored type decides the rounding rule: read as a short, the int
    // 70000 wraps to 4464, while the double 70000.0 clamps to 32767.
    switch (m_type) {
    case kavValue_Bool:
        return T(m_val.bytes[0] ? 1 : 0);
    case kavValue_Char:
        return convert_number<T>(load<char>(m_val.bytes));
    case kavValue_UChar:
        return convert_number<T>(load<unsigned char>(m_val.bytes));
    case kavValue_Short:
        return convert_number<T>(load<int16_t>(m_val.bytes));
    case kavValue_UShort:
        return convert_number<T>(load<uint16_t>(m_val.bytes));
    case kavValue_Int:
    case kavValue_Long:
        return convert_number<T>(load<int32_t>(m_val.bytes));
    case kavValue_UInt:
    case kavValue_ULong:
        return convert_number<T>(load<uint32_t>(m_val.bytes));
    case kavValue_Float:
        return convert_number<T>(load<float>(m_val.bytes));
    case kavValue_Double:
        return convert_number<T>(load<double>(m_val.bytes));
    case kavValue_LongLong:
        return convert_number<T>(static_cast<long long>(load<int64_t>(m_val.bytes)));
    case kavValue_CharString:
        return read_text<T>(m_val.pChar, textReading);
    // The buffer's bytes are taken as a Raw in the machine's byte order. A shorter buffer is
    // padded with zeros and bytes beyond sizeof(Raw) are ignored.
    case kavValue_DataBuffer:
        if (!m_val.pData)
            return T(0);
        return convert_number<T>(read_bytes<Raw>(GetData(), GetDataLength()));
    // An array has no numeric content; 1 says that it has storage, even without elements.
    case kavValue_ValueArray:
        return T(m_val.pArray ? 1 : 0);
    // Reads sizeof(Raw) bytes at the stored address, for example 8 for GetAsDouble, so that many
    // bytes must be readable there. A null address gives 0.
    case kavValue_Pointer:
        if (!m_val.pVoid)
            return T(0);
        return convert_number<T>(read_bytes<Raw>(static_cast<const unsigned char*>(m_val.pVoid),
                                                 sizeof(Raw)));
    default:
        return T(0);
    }
}

bool kavValue::GetAsBool() const
{
    // Signed and floating numbers are true only above zero, so -1 and NaN give false, whereas
    // unsigned types need only be non-zero.
    switch (m_type) {
    case kavValue_Bool:
        return m_val.bytes[0] != 0;
    case kavValue_Char:
        return load<char>(m_val.bytes) > 0;
    case kavValue_Short:
        return load<int16_t>(m_val.bytes) > 0;
    case kavValue_Int:
    case kavValue_Long:
        return load<int32_t>(m_val.bytes) > 0;
    case kavValue_LongLong:
        return load<int64_t>(m_val.bytes) > 0;
    case kavValue_UChar:
        return load<unsigned char>(m_val.bytes) != 0;
    case kavValue_UShort:
        return load<uint16_t>(m_val.bytes) != 0;
    case kavValue_UInt:
    case kavValue_ULong:
        return load<uint32_t>(m_val.bytes) != 0;
    case kavValue_Float:
        return load<float>(m_val.bytes) > 0.0f;
    case kavValue_Double:
        return load<double>(m_val.bytes) > 0.0;
    case kavValue_CharString:
        // The text is parsed as a decimal number and not matched against a word, unlike setting a
        // bool from text.
        return kavString(m_val.pChar).ToLong(10) > 0;
    // For buffers, arrays and pointers only presence counts: an empty buffer, or one full of
    // zeros, still gives true.
    case kavValue_DataBuffer:
        return m_val.pData != nullptr;
    case kavValue_ValueArray:
        return m_val.pArray != nullptr;
    case kavValue_Pointer:
        return m_val.pVoid != nullptr;
    default:
        return false;
    }
}

char kavValue::GetAsChar() const
{
    // Gives the digit character and not the number 1 or 0, unlike the numeric getters.
    if (m_type == kavValue_Bool)
        return m_val.bytes[0] ? '1' : '0';
    if (m_type == kavValue_CharString)
        return m_val.pChar ? m_val.pChar[0] : 0;
    // Text has been dealt with above, so ReadNothing is not reached and merely fills the
    // parameter.
    return convert<char, char>(ReadNothing);
}

// The second template argument sets how many bytes are taken from a buffer or address: 1 here, 2
// for the short forms, 4 for int, long and float, 8 for double.
unsigned char kavValue::GetAsUChar() const { return convert<unsigned char, unsigned char>(ReadUInt); }
short kavValue::GetAsShort() const { return convert<short, int16_t>(ReadLong); }
unsigned short kavValue::GetAsUShort() const { return convert<unsigned short, uint16_t>(ReadUInt); }
int kavValue::GetAsInt() const { return convert<int, int32_t>(ReadLong); }
unsigned int kavValue::GetAsUInt() const { return convert<unsigned int, uint32_t>(ReadUInt); }
int32_t kavValue::GetAsLong() const { return convert<int32_t, int32_t>(ReadInt); }
uint32_t kavValue::GetAsULong() const { return convert<uint32_t, uint32_t>(ReadUInt); }
// A buffer or a pointed-to number is read as 32 bits unsigned here, as
// peers that wrote such values expect.
long long kavValue::GetAsLongLong() const { return convert<long long, uint32_t>(ReadLongLong); }
// Text is parsed as a double and then narrowed, so a number such as 1e39 becomes infinity.
float kavValue::GetAsFloat() const { return convert<float, float>(ReadDouble); }
double kavValue::GetAsDouble() const { return convert<double, double>(ReadDouble); }

// ---- text forms ----

kavString kavValue::ToString() const
{
    // The static Set that takes a type and a text reads these forms, so a change to a format here
    // needs the matching change there.
    switch (m_type) {
    case kavValue_Bool:
        return m_val.bytes[0] ? "true" : "false";
    case kavValue_Char: {
        const char c = load<char>(m_val.bytes);
        // A zero character gives an empty text and not a string holding a zero byte; Set turns the
        // empty text back into a zero character.
        return c ? kavString(1, c) : kavString();
    }
    case kavValue_UChar:
        // Printed as a number: an unsigned char of 65 gives "65", while a char of 65 gives "A".
        return kavString::FromUInt(load<unsigned char>(m_val.bytes));
    case kavValue_UShort:
        return kavString::FromUInt(load<uint16_t>(m_val.bytes));
    case kavValue_UInt:
    case kavValue_ULong:
        return kavString::FromUInt(load<uint32_t>(m_val.bytes));
    case kavValue_Short:
        return kavString::FromInt(load<int16_t>(m_val.bytes));
    case kavValue_Int:
        return kavString::FromInt(load<int32_t>(m_val.bytes));
    case kavValue_Long:
        return kavString::FromLong(load<int32_t>(m_val.bytes));
    case kavValue_LongLong:
        return kavString::FromLongLong(load<int64_t>(m_val.bytes));
    case kavValue_Float:
        return kavString::FromDouble(load<float>(m_val.bytes), 4);
    case kavValue_Double:
        return kavString::FromDouble(load<double>(m_val.bytes), 4);
    case kavValue_CharString:
        return kavString(m_val.pChar);
    case kavValue_DataBuffer: {
        static const char digits[] = "0123456789ABCDEF";
        const uint64_t count = GetDataLength();
        const unsigned char* data = GetData();
        kavString text;
        // Room for two digits and a comma per byte.
        text.reserve(static_cast<size_t>(count) * 3);
        for (uint64_t i = 0; i < count; ++i) {
            if (i)
                text.push_back(',');
            // High half first, so the bytes 0A and FF come out as "0A,FF".
            text.push_back(digits[data[i] >> 4]);
            text.push_back(digits[data[i] & 0x0F]);
        }
        return text;
    }
    case kavValue_ValueArray: {
        kavString text;
        if (!m_val.pArray)
            return text;
        bool first = true;
        for (const kavValue& element : *m_val.pArray) {
            // The comma falls between the closing quote of one element and the opening quote of
            // the next, which together spell kArraySeparator. Type numbers and texts are thus
            // divided by the same separator throughout, and the reader needs a single split.
            if (!first)
                text += ",";
            first = false;
            text += "\"";
            text += kavString::FromInt(element.GetType());
            text += kArraySeparator;
            text += element.ToString();
            text += "\"";
        }
        return text;
    }
    case kavValue_Pointer: {
        kavString text;
        text.Format(32, "%p", m_val.pVoid);
        return text;
    }
    default:
        return kavString();
    }
}

void kavValue::ToStringFixed(std::string* out, int decimals, int fixedDecimals) const
{
    if (!out)
        return;
    out->clear();
    // Decimals concern floating values only; other types take their usual text.
    if (m_type != kavValue_Float && m_type != kavValue_Double) {
        *out = ToString();
        return;
    }
    const double value = m_type == kavValue_Float ? static_cast<double>(load<float>(m_val.bytes))
                                                  : load<double>(m_val.bytes);
    // A negative decimals falls back to 4. Otherwise a non-negative fixedDecimals takes over and
    // the value of decimals no longer matters: 2.5 with decimals 0 and fixedDecimals 3 gives
    // "2.500".
    if (decimals < 0) {
        *out = kavString::FromDouble(value, 4);
    } else if (fixedDecimals < 0) {
        *out = kavString::FromDouble(value, decimals);
    } else {
        // A 512-byte work buffer: more decimals than it can hold are never
        // asked of the formatter, and a longer text is cut at 511 characters.
        char buffer[512];
        const int precision = fixedDecimals < 511 ? fixedDecimals : 511;
        std::snprintf(buffer, sizeof(buffer), "%.*f", precision, value);
        *out = buffer;
    }
}

void kavValue::GetAsString(std::string* out) const
{
    if (!out)
        return;
    // A buffer is handed over as its raw bytes, zeros included, and not as hexadecimal: the bytes
    // 41 42 give "AB" here but "41,42" from ToString.
    if (m_type == kavValue_DataBuffer) {
        const unsigned char* data = GetData();
        if (data)
            out->assign(reinterpret_cast<const char*>(data), static_cast<size_t>(GetDataLength()));
        else
            out->clear();
        return;
    }
    *out = ToString();
}

// ---- setting from text ----

int kavValue::Set(const int& type, const kavString& text, kavValue* io_value)
{
    if (!io_value)
        return report(5, "!io_value", "kav::kavValue::Set", __LINE__);

    // The given type decides how the text is read, and the previous type of io_value plays no
    // part. An unknown type is reported and leaves io_value unchanged.
    switch (type) {
    case kavValue_Bool:
        // Finding the word is what counts, so the text "1" gives false.
        io_value->Set(text.Find("true", 0, true, false) != std::string::npos);
        return 0;
    case kavValue_Char:
        // Takes the first character and ignores the rest.
        io_value->Set(text.empty() ? char(0) : text[0]);
        return 0;
    case kavValue_UChar:
        // Parsed as a number, the counterpart of ToString: "65" gives 65. The cast keeps the low 8
        // bits, so "300" gives 44.
        io_value->Set(static_cast<unsigned char>(text.ToUInt(10)));
        return 0;
    case kavValue_UShort:
        io_value->Set(static_cast<unsigned short>(text.ToUInt(10)));
        return 0;
    case kavValue_UInt:
        io_value->Set(static_cast<unsigned int>(text.ToUInt(10)));
        return 0;
    case kavValue_ULong:
        io_value->Set(static_cast<unsigned long>(text.ToUInt(10)));
        return 0;
    case kavValue_Short:
        io_value->Set(static_cast<short>(text.ToLong(10)));
        return 0;
    case kavValue_Int:
        io_value->Set(static_cast<int>(text.ToLong(10)));
        return 0;
    case kavValue_Long:
        // Uses the same parser as GetAsLong, so a text gives the same number whether it is
        // converted here or on reading.
        io_value->Set(static_cast<long>(text.ToInt(10)));
        return 0;
    case kavValue_Float:
        // Goes through the range check because a plain cast of a double beyond float's range is
        // undefined.
        io_value->Set(narrow_to_float(text.ToDouble()));
        return 0;
    case kavValue_Double:
        io_value->Set(text.ToDouble());
        return 0;
    case kavValue_CharString:
        io_value->Set(text.c_str());
        return 0;
    case kavValue_LongLong:
        io_value->Set(static_cast<long long>(text.ToLongLong(10)));
        return 0;
    case kavValue_Pointer:
        // Takes the hexadecimal address that ToString printed. Only the number is restored; it is
        // useful as an address just within the process where that memory exists.
        io_value->Set(reinterpret_cast<void*>(static_cast<uintptr_t>(read_hex<uint64_t>(text))));
        return 0;
    case kavValue_DataBuffer: {
        // "0A,FF": each piece a hexadecimal byte; empty inner pieces are
        // skipped, a trailing empty piece reads as 00.
        std::deque<kavString> pieces;
        text.Split(&pieces, ",");
        std::vector<unsigned char> bytes;
        bytes.reserve(pieces.size());
        // Read as 16 bits because a stream would take an unsigned char as a single character and
        // not as a number. The mask keeps the low byte, so "1FF" gives FF.
        for (const kavString& piece : pieces)
            bytes.push_back(static_cast<unsigned char>(read_hex<uint16_t>(piece) & 0xFF));
        // With no bytes, data() may be null, which Set accepts as an empty buffer.
        io_value->Set(bytes.data(), static_cast<uint64_t>(bytes.size()));
        return 0;
    }
    case kavValue_ValueArray: {
        std::deque<kavString> pieces;
        split_keeping_empty(text, kArraySeparator, &pieces);
        // Pieces come in pairs of type number and text. An even count also means at least two
        // pieces, so front and back below are different elements.
        if (pieces.size() % 2 != 0)
            return report(2, "Invalid elements count, must be % 2", "kav::kavValue::Set", __LINE__);
        // The outer quotes are not part of any separator and remain on the end pieces: "3","42"
        // splits into "3 and 42" and these two steps strip them.
        pieces.front().RemoveFirst(1);
        pieces.back().RemoveLast(1);
        kavValueArray array;
        kavValue work;
        int result = 0;
        for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
            // Calls this function for the element with its own type number. push_back copies work,
            // so the same object can be refilled in the next round.
            result = Set(static_cast<int>(pieces[i].ToLong(10)), pieces[i + 1], &work);
            if (result == 0)
                array.push_back(work);
        }
        // The array is built on the side, so io_value keeps its old content until the pieces have
        // been read.
        io_value->Set(array);
        return result;
    }
    default:
        return report(2, "Not implemented", "kav::kavValue::Set", __LINE__);
    }
}

int kavValue::Set(const kavString& typeName, const kavString& text, kavValue* io_value)
{
    if (!io_value)
        return report(5, "!io_value", "kav::kavValue::Set", __LINE__);
    // The name is looked up before anything is written, so an unsupported name leaves io_value as
    // it was.
    const int type = kavValueTypeFromName(typeName);
    if (type == 0)
        return report(2, "Unsupported type " + typeName, "kav::kavValue::Set", __LINE__);
    return Set(type, text, io_value);
}

// ---- Base128 ----

void kavValue::EncodeBase128(uint64_t number, std::deque<unsigned char>& out)
{
    // Finds the highest 7-bit group that is not zero; ten groups, 0 to 9, cover 64 bits. For 0
    // none is found, highest stays 0 and one byte 00 is written.
    int highest = 0;
    for (int group = 9; group > 0; --group) {
        if ((number >> (7 * group)) & 0x7F) {
            highest = group;
            break;
        }
    }
    // Replaces whatever the deque held before; nothing is appended.
    out.resize(static_cast<size_t>(highest) + 1);
    // Highest group first, each with the top bit set to say that more follows. 300 is 2 * 128 + 44
    // and becomes 82 AC at this point.
    for (int i = 0; i <= highest; ++i)
        out[i] = static_cast<unsigned char>(((number >> (7 * (highest - i))) & 0x7F) | 0x80);
    // The last byte loses its top bit to mark the end, so 300 finally reads 82 2C.
    out[highest] &= 0x7F;
}

int kavValue::DecodeBase128(const unsigned char* data, uint64_t& out)
{
    // Without a length from the caller, up to ten bytes may be read. The data must hold an end
    // byte, one with its top bit clear, within that span or have ten readable bytes.
    return DecodeBase128(data, 10, out);
}

int kavValue::DecodeBase128(const unsigned char* data, size_t available, uint64_t& out)
{
    out = 0;
    if (!data)
        return 0;
    // Each step moves the earlier groups up by 7 bits: 82 2C gives 2, then 2 * 128 + 44 = 300, and
    // the return value is 2, the bytes used.
    for (size_t i = 0; i < available && i < 10; ++i) {
        out = (out << 7) | (data[i] & 0x7F);
        if (!(data[i] & 0x80))
            return static_cast<int>(i + 1);
    }
    // No end byte within the limit. 0 cannot be mistaken for a length, since a decoded number uses
    // at least one byte; out then holds a partial number, so check the result before using it.
    return 0;
}

} // namespace kav
