#ifndef KAV_VALUE_H
#define KAV_VALUE_H

#include "kav_string.h"

#include <cstddef>
#include <cstdint>
#include <deque>

namespace kav {

// The tag numbers travel on the wire (the value-type field of frames), so
// they are fixed and must never be renumbered. The fixed underlying type makes
// any 32-bit number a valid kavValueType, as unknown tags from peers must be.
enum kavValueType : int32_t {
    kavValue_Bool = 1,
    kavValue_Char = 2,
    kavValue_UChar = 3,
    kavValue_Short = 4,
    kavValue_UShort = 5,
    kavValue_Int = 6,
    kavValue_UInt = 7,
    kavValue_Long = 8,
    kavValue_ULong = 9,
    kavValue_Float = 10,
    kavValue_Double = 11,
    kavValue_CharString = 12,
    kavValue_DataBuffer = 13,
    kavValue_ValueArray = 14,
    kavValue_LongLong = 15,
    kavValue_Pointer = 16
};

class kavValue;
typedef std::deque<kavValue> kavValueArray;

kavString kavValueTypeName(const int& type);
int kavValueTypeFromName(const kavString& name);

// A tagged value held by value. Texts, byte buffers and arrays are owned and
// copied deeply; a pointer value only points and owns nothing.
//
// "long" and "unsigned long" (tags 8 and 9) are 32-bit on the wire, so they
// hold 32 bits here too even where the compiler's long is wider.
class kavValue {
public:
    kavValue();
    explicit kavValue(const kavValueType& type);
    kavValue(bool value);
    kavValue(char value);
    kavValue(unsigned char value);
    kavValue(short value);
    kavValue(unsigned short value);
    kavValue(int value);
    kavValue(unsigned int value);
    kavValue(long value);
    kavValue(unsigned long value);
    kavValue(float value);
    kavValue(double value);
    kavValue(long long value);
    kavValue(void* value);
    kavValue(const char* text);
    kavValue(const kavString& text);
    kavValue(const void* data, uint64_t count);
    kavValue(const kavValueArray& array);
    kavValue(const kavValue& other);
    kavValue& operator=(const kavValue& other);
    ~kavValue();

    kavValue& Set(bool value);
    kavValue& Set(char value);
    kavValue& Set(unsigned char value);
    kavValue& Set(short value);
    kavValue& Set(unsigned short value);
    kavValue& Set(int value);
    kavValue& Set(unsigned int value);
    kavValue& Set(long value);
    kavValue& Set(unsigned long value);
    kavValue& Set(float value);
    kavValue& Set(double value);
    kavValue& Set(long long value);
    kavValue& Set(void* value);
    kavValue& Set(const char* text);
    kavValue& Set(const kavString& text);
    kavValue& Set(const kavValueArray& array);
    kavValue& Set(const void* data, uint64_t count);

    int GetType() const { return m_type; }
    bool IsEmpty() const { return m_empty; }
    kavString GetTypeName() const;
    uint64_t GetDataLength() const;
    // Null for any tag but a byte buffer that holds storage.
    const unsigned char* GetData() const;
    // The elements of an array value; null for any other tag.
    const kavValueArray* GetArray() const
    {
        return m_type == kavValue_ValueArray ? m_val.pArray : nullptr;
    }

    bool operator==(const kavValue& other) const;
    bool operator!=(const kavValue& other) const { return !(*this == other); }

    bool GetAsBool() const;
    char GetAsChar() const;
    unsigned char GetAsUChar() const;
    short GetAsShort() const;
    unsigned short GetAsUShort() const;
    int GetAsInt() const;
    unsigned int GetAsUInt() const;
    int32_t GetAsLong() const;
    uint32_t GetAsULong() const;
    long long GetAsLongLong() const;
    float GetAsFloat() const;
    double GetAsDouble() const;

    kavString ToString() const;
    void ToStringFixed(std::string* out, int decimals, int fixedDecimals) const;
    void GetAsString(std::string* out) const;

    static int Set(const int& type, const kavString& text, kavValue* io_value);
    static int Set(const kavString& typeName, const kavString& text, kavValue* io_value);

    static void EncodeBase128(uint64_t number, std::deque<unsigned char>& out);
    // Both forms give the number of bytes read, or 0 (null data, or no final
    // byte within reach). This one reads at most the ten bytes that a 64-bit
    // number takes.
    static int DecodeBase128(const unsigned char* data, uint64_t& out);
    // Reads no further than `available` bytes.
    static int DecodeBase128(const unsigned char* data, size_t available, uint64_t& out);

private:
    void set_charstring(const char* text);
    void set_databuffer(const void* data, uint64_t count);
    void set_valuearray(const kavValueArray& array);
    void release_storage();
    void copy_from(const kavValue& other);
    void store(int type, const void* bytes, size_t size);
    template <typename T, typename Raw> T convert(int textReading) const;

    int32_t m_type;
    union {
        unsigned char bytes[8];
        char* pChar;
        unsigned char* pData;
        kavValueArray* pArray;
        void* pVoid;
    } m_val;
    bool m_empty;
};

} // namespace kav

#endif
