/*
 * Builds, reads and prints a frame held in one byte image. A 9-byte header carries a 32-bit word
 * with scope, type and command, then a 32-bit value or payload length, then a check byte; a
 * payload follows for the larger types. The value setters go through set_inline or set_payload,
 * which resize the image, keep scope and command, and renew the check byte last. For a received
 * header, IsCheckSumValid and IsHeaderAcceptable come first, then reinterpret_frame makes room for
 * the payload, and IsWellFormed judges the filled image. A failed allocation leaves a frame
 * without buffer and with size 0, a state the methods have to cope with.
 */
#include "kav_veltframe.h"

#include <cstring>
#include <new>
#include <vector>

#include "kav_error.h"
#include "kav_string.h"
#include "kav_time.h"

namespace kav {

namespace {

const char kSourceFile[] = "kav_sdk\\source\\velt\\kav_veltframe";
const char kAllocationFailed[] = "Can not allocate frame data m_pBuffer";
// These four bytes hold the value itself for inline types and the payload length for all others.
const uint32_t kValueOffset = 4;
const uint32_t kCheckOffset = 8;
// Types 0 to 10 fit into the value field and need no payload.
const unsigned kLastInlineType = 10;
const uint32_t kDoubleSize = 8;
// Spare room a frame keeps when its image shrinks: enough for the pieces of
// a configuration transfer, never a whole large payload.
const uint32_t kKeptCapacity = 1024u * 1024u + 9u;

int report(int code, const kavString& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

// GetScope delivers 0 to 15, so 4 to 15 end in the default.
const char* scope_word(unsigned scope)
{
    switch (scope) {
    case 0:
        return "[Read]";
    case 1:
        return "[Write]";
    case 2:
        return "[Response]";
    case 3:
        return "[Physical]";
    default:
        return "[UnKnown]";
    }
}

} // namespace

kavVeltFrame::kavVeltFrame() : m_pBuffer(nullptr), m_uiSize(0), m_uiCapacity(0)
{
    // A new frame is all zero, and its check byte is already right, since the XOR of zeros is 0.
    // If the allocation fails, the object still exists, without a buffer.
    if (reset_image(HeaderSize, "kav::kavVeltFrame::reset_buffer") == nullptr)
        report(6, kAllocationFailed, "kav::kavVeltFrame::kavVeltFrame", __LINE__);
}

kavVeltFrame::kavVeltFrame(const kavVeltFrame& other)
    : m_pBuffer(nullptr), m_uiSize(0), m_uiCapacity(0)
{
    if (other.m_pBuffer == nullptr)
        return;
    // Allocates just the image; spare capacity of the source is not carried over.
    m_pBuffer = new (std::nothrow) unsigned char[other.m_uiSize];
    if (m_pBuffer == nullptr) {
        report(6, kAllocationFailed, "kav::kavVeltFrame::kavVeltFrame", __LINE__);
        return;
    }
    std::memcpy(m_pBuffer, other.m_pBuffer, other.m_uiSize);
    m_uiSize = other.m_uiSize;
    m_uiCapacity = other.m_uiSize;
}

kavVeltFrame::kavVeltFrame(kavVeltFrame&& other) noexcept
    : m_pBuffer(other.m_pBuffer), m_uiSize(other.m_uiSize), m_uiCapacity(other.m_uiCapacity)
{
    // The source must give up the pointer, or both destructors would free it. It is left without a
    // header: SetScope, SetValueType and SetCommand then do nothing, while a value setter
    // allocates a new image.
    other.m_pBuffer = nullptr;
    other.m_uiSize = 0;
    other.m_uiCapacity = 0;
}

kavVeltFrame& kavVeltFrame::operator=(kavVeltFrame&& other) noexcept
{
    // Without this test a self-move would free the buffer and then lose it.
    if (this == &other)
        return *this;
    delete[] m_pBuffer;
    m_pBuffer = other.m_pBuffer;
    m_uiSize = other.m_uiSize;
    m_uiCapacity = other.m_uiCapacity;
    other.m_pBuffer = nullptr;
    other.m_uiSize = 0;
    other.m_uiCapacity = 0;
    return *this;
}

kavVeltFrame& kavVeltFrame::operator=(const kavVeltFrame& other)
{
    // Resetting our own buffer first would wipe the bytes we are to copy.
    if (this == &other)
        return *this;
    if (other.m_pBuffer == nullptr) {
        delete[] m_pBuffer;
        m_pBuffer = nullptr;
        m_uiSize = 0;
        m_uiCapacity = 0;
        return *this;
    }
    // May reuse the present buffer. On failure the old content is gone too, and the frame ends up
    // empty.
    if (reset_image(other.m_uiSize, "kav::kavVeltFrame::reset_buffer") == nullptr) {
        report(6, kAllocationFailed, "kav::kavVeltFrame::operator=", __LINE__);
        return *this;
    }
    std::memcpy(m_pBuffer, other.m_pBuffer, other.m_uiSize);
    return *this;
}

kavVeltFrame::~kavVeltFrame()
{
    delete[] m_pBuffer;
}

bool kavVeltFrame::operator==(const kavVeltFrame& other) const
{
    // Only the images count, not the capacities. Two frames without a buffer are equal.
    if (m_uiSize != other.m_uiSize)
        return false;
    if (m_pBuffer == nullptr || other.m_pBuffer == nullptr)
        return m_pBuffer == other.m_pBuffer;
    return std::memcmp(m_pBuffer, other.m_pBuffer, m_uiSize) == 0;
}

// ---- image management ----

unsigned char* kavVeltFrame::reset_image(uint64_t size, const char* function)
{
    if (size < HeaderSize)
        size = HeaderSize;
    if (m_pBuffer != nullptr && size == m_uiSize) {
        std::memset(m_pBuffer, 0, m_uiSize);
        return m_pBuffer;
    }
    // The buffer we have is reused when it is large enough, unless that would
    // keep a large buffer behind a much smaller image.
    const bool reuse = m_pBuffer != nullptr && size <= m_uiCapacity &&
                       (m_uiCapacity <= kKeptCapacity || size >= m_uiCapacity / 2);
    // With a capacity of 4 MiB, an image of 3 MiB reuses the buffer, while one of 1 MiB is below
    // half and gets a new one. The old buffer is freed before the new one is requested, so the two
    // never take up memory together.
    if (!reuse) {
        delete[] m_pBuffer;
        m_pBuffer = nullptr;
        m_uiSize = 0;
        m_uiCapacity = 0;
        // Sizes are summed in 64 bits by the callers: an image that the 32-bit
        // size cannot describe fails like an allocation instead of wrapping round.
        if (size <= UINT32_MAX)
            m_pBuffer = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
        if (m_pBuffer == nullptr) {
            // Size and buffer agree: no buffer, size 0.
            report(6, kAllocationFailed, function, __LINE__);
            return nullptr;
        }
        m_uiCapacity = static_cast<uint32_t>(size);
    }
    // The cast loses nothing: the size either fits the old capacity or has passed the UINT32_MAX
    // test.
    m_uiSize = static_cast<uint32_t>(size);
    std::memset(m_pBuffer, 0, m_uiSize);
    // Keeps the length field in step with the image: 25 bytes in total store 16.
    if (m_uiSize > HeaderSize)
        write_le32(kValueOffset, m_uiSize - HeaderSize);
    return m_pBuffer;
}

unsigned char* kavVeltFrame::adjust_image(uint64_t size, const char* function)
{
    if (size < HeaderSize)
        size = HeaderSize;
    // At the right size nothing is touched, not even old payload bytes. This differs from
    // reset_image, which zeroes the image.
    if (m_pBuffer != nullptr && size == m_uiSize)
        return m_pBuffer;
    // Read before the reset wipes it; without a buffer it is 0. Only this word survives a resize,
    // so callers must fill in value or payload and then renew the check byte.
    const uint32_t word = read_header_word();
    if (reset_image(size, "kav::kavVeltFrame::reset_buffer") == nullptr) {
        report(6, kAllocationFailed, function, __LINE__);
        return nullptr;
    }
    write_header_word(word);
    return m_pBuffer;
}

unsigned char* kavVeltFrame::reset_buffer(unsigned size)
{
    return reset_image(size, "kav::kavVeltFrame::reset_buffer");
}

unsigned char* kavVeltFrame::adjust_buffer(unsigned size)
{
    return adjust_image(size, "kav::kavVeltFrame::adjust_buffer");
}

// Unlike adjust_buffer this keeps the bytes already present, whether it grows or shrinks the
// image. The length field and the check byte stay as they were.
unsigned char* kavVeltFrame::extend_buffer(unsigned size, bool zeroTail)
{
    if (size < HeaderSize)
        size = HeaderSize;
    if (m_pBuffer != nullptr && size == m_uiSize)
        return m_pBuffer;
    // The smaller of old and new size: going from 9 to 25 bytes keeps 9 and leaves a tail of 16.
    const uint32_t kept = m_pBuffer == nullptr ? 0 : (m_uiSize < size ? m_uiSize : size);
    // Within the capacity no memory moves and only m_uiSize changes.
    if (m_pBuffer == nullptr || size > m_uiCapacity) {
        unsigned char* grown = new (std::nothrow) unsigned char[size];
        if (grown == nullptr) {
            delete[] m_pBuffer;
            m_pBuffer = nullptr;
            m_uiSize = 0;
            m_uiCapacity = 0;
            report(6, kAllocationFailed, "kav::kavVeltFrame::extend_buffer", __LINE__);
            return nullptr;
        }
        if (kept != 0)
            std::memcpy(grown, m_pBuffer, kept);
        delete[] m_pBuffer;
        m_pBuffer = grown;
        m_uiCapacity = size;
    }
    // When shrinking, kept equals size and nothing is cleared. Without zeroTail the new bytes are
    // undefined until the caller writes them.
    if (zeroTail)
        std::memset(m_pBuffer + kept, 0, size - kept);
    m_uiSize = size;
    return m_pBuffer;
}

// True means that no further bytes belong to this frame. False means either that room was made for
// a payload still to be read, or that there is no usable image; the buffer pointer and size tell
// which.
bool kavVeltFrame::reinterpret_frame()
{
    if (m_pBuffer == nullptr || m_uiSize < HeaderSize)
        return false;
    if (IsInlineValue()) {
        // The value already sits in the header, so anything behind it is cut off. The capacity
        // stays for later use.
        m_uiSize = HeaderSize;
        return true;
    }
    const uint32_t length = read_le32(kValueOffset);
    // A payload type that announces no payload has nothing more to read; the
    // getters treat it as holding no value.
    if (length == 0)
        return true;
    // The sum is made in 64 bits, so a huge announced length fails in reset_image instead of
    // wrapping to a small image.
    if (adjust_image(static_cast<uint64_t>(HeaderSize) + length, "kav::kavVeltFrame::adjust_buffer") ==
        nullptr) {
        report(6, kAllocationFailed, "kav::kavVeltFrame::reinterpret_frame", __LINE__);
        return false;
    }
    // The resize zeroed the check byte, and the one written here is calculated, not received.
    // IsCheckSumValid must therefore be asked before this method.
    update_check_sum();
    return false;
}

// Judges the header alone, before memory is set aside for the length it announces. The check byte
// is not looked at here.
bool kavVeltFrame::IsHeaderAcceptable(uint32_t maxPayloadSize) const
{
    if (m_pBuffer == nullptr || m_uiSize < HeaderSize)
        return false;
    if (IsInlineValue())
        return true;
    const uint32_t length = read_le32(kValueOffset);
    // The last test keeps header and payload within 32 bits: the largest length that passes it is
    // 4294967286.
    if (length == 0 || length > maxPayloadSize || length > UINT32_MAX - HeaderSize)
        return false;
    if (GetValueType() == kavValue_Double && length < kDoubleSize)
        return false;
    return true;
}

// Stricter than the header test, as the payload is now present: the size must match the length
// exactly and a text must end in a zero byte. The check byte is a separate question for
// IsCheckSumValid.
bool kavVeltFrame::IsWellFormed() const
{
    if (m_pBuffer == nullptr || m_uiSize < HeaderSize)
        return false;
    if (IsInlineValue())
        return m_uiSize == HeaderSize;
    const uint32_t length = read_le32(kValueOffset);
    if (length == 0 || static_cast<uint64_t>(m_uiSize) != HeaderSize + static_cast<uint64_t>(length))
        return false;
    if (GetValueType() == kavValue_Double && length < kDoubleSize)
        return false;
    if (GetValueType() == kavValue_CharString && m_pBuffer[m_uiSize - 1] != 0)
        return false;
    return true;
}

// ---- header ----

uint32_t kavVeltFrame::read_le32(uint32_t offset) const
{
    // An access beyond the image reads as 0, so the getters need no test of their own. The sum is
    // 64 bits wide so that a large offset can not wrap.
    if (m_pBuffer == nullptr || static_cast<uint64_t>(offset) + 4 > m_uiSize)
        return 0;
    // Built byte by byte, so neither the byte order nor the alignment of the machine matters: 78
    // 56 34 12 gives 0x12345678.
    return static_cast<uint32_t>(m_pBuffer[offset]) | (static_cast<uint32_t>(m_pBuffer[offset + 1]) << 8) |
           (static_cast<uint32_t>(m_pBuffer[offset + 2]) << 16) |
           (static_cast<uint32_t>(m_pBuffer[offset + 3]) << 24);
}

void kavVeltFrame::write_le32(uint32_t offset, uint32_t value)
{
    if (m_pBuffer == nullptr || static_cast<uint64_t>(offset) + 4 > m_uiSize)
        return;
    for (uint32_t i = 0; i < 4; ++i)
        m_pBuffer[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t kavVeltFrame::read_header_word() const
{
    return read_le32(0);
}

void kavVeltFrame::write_header_word(uint32_t word)
{
    write_le32(0, word);
}

// XOR over bytes 0 to 7 only, so the payload is not covered. It must run after each change of the
// header word or the value field.
void kavVeltFrame::update_check_sum()
{
    if (m_pBuffer == nullptr || m_uiSize < HeaderSize)
        return;
    unsigned char check = 0;
    for (uint32_t i = 0; i < kCheckOffset; ++i)
        check = static_cast<unsigned char>(check ^ m_pBuffer[i]);
    m_pBuffer[kCheckOffset] = check;
}

unsigned char kavVeltFrame::GetCheckSum() const
{
    if (m_pBuffer == nullptr || m_uiSize < HeaderSize)
        return 0;
    return m_pBuffer[kCheckOffset];
}

bool kavVeltFrame::IsCheckSumValid() const
{
    if (m_pBuffer == nullptr || m_uiSize < HeaderSize)
        return false;
    unsigned char check = 0;
    for (uint32_t i = 0; i < kCheckOffset; ++i)
        check = static_cast<unsigned char>(check ^ m_pBuffer[i]);
    return check == m_pBuffer[kCheckOffset];
}

bool kavVeltFrame::IsInlineValue() const
{
    // Without a buffer the type reads as 0 and counts as inline, which is why the image tests
    // above check the buffer first.
    return GetValueType() <= kLastInlineType;
}

const unsigned char* kavVeltFrame::GetBuffer() const
{
    return m_pBuffer;
}

unsigned char* kavVeltFrame::GetBuffer()
{
    // Writing through this pointer does not renew the check byte. The pointer becomes invalid as
    // soon as a resize or an assignment replaces the buffer.
    return m_pBuffer;
}

uint32_t kavVeltFrame::GetBufferSize() const
{
    return m_uiSize;
}

unsigned char kavVeltFrame::GetScope() const
{
    // The word holds scope in bits 0 to 3, type in bits 4 to 11 and command in bits 12 to 31:
    // 0x000120B1 is scope 1, type 0x0B, command 0x12.
    return static_cast<unsigned char>(read_header_word() & 0x0Fu);
}

unsigned char kavVeltFrame::GetValueType() const
{
    return static_cast<unsigned char>((read_header_word() >> 4) & 0xFFu);
}

uint32_t kavVeltFrame::GetCommand() const
{
    return read_header_word() >> 12;
}

void kavVeltFrame::SetScope(unsigned scope)
{
    if (m_pBuffer == nullptr)
        return;
    // The mask keeps an oversized scope from spilling into the type bits: 17 is stored as 1.
    write_header_word((read_header_word() & ~0x0Fu) | (scope & 0x0Fu));
    update_check_sum();
}

void kavVeltFrame::SetValueType(unsigned type)
{
    if (m_pBuffer == nullptr)
        return;
    // Changes only the type bits; image size and value bytes stay. Going from an inline to a
    // payload type this way leaves a frame that IsWellFormed rejects until a payload is set.
    write_header_word((read_header_word() & ~0xFF0u) | ((type & 0xFFu) << 4));
    update_check_sum();
}

void kavVeltFrame::SetCommand(unsigned command)
{
    if (m_pBuffer == nullptr)
        return;
    // Keeps the lowest 20 bits of the command: 0x100001 is stored as 1.
    write_header_word((read_header_word() & 0xFFFu) | ((command & 0xFFFFFu) << 12));
    update_check_sum();
}

// ---- payload ----

const unsigned char* kavVeltFrame::GetPayload() const
{
    if (m_pBuffer == nullptr)
        return nullptr;
    // An image of header size shows the value field as its payload, so GetPayload and
    // GetPayloadSize must treat this case alike.
    return m_uiSize == HeaderSize ? m_pBuffer + kValueOffset : m_pBuffer + HeaderSize;
}

uint32_t kavVeltFrame::GetPayloadSize() const
{
    if (m_pBuffer == nullptr)
        return 0;
    if (m_uiSize == HeaderSize)
        return 4;
    // Never more than the image holds, whatever the length field says.
    const uint32_t length = read_le32(kValueOffset);
    const uint32_t available = m_uiSize - HeaderSize;
    // A length field of 100 in a 25-byte image gives 16.
    return length < available ? length : available;
}

// ---- getters ----

bool kavVeltFrame::GetAsBool() const
{
    // This and the following integer getters do not test the type: on a frame with a payload they
    // return bytes of the length field.
    return (read_le32(kValueOffset) & 0xFFu) != 0;
}

char kavVeltFrame::GetAsChar() const
{
    return static_cast<char>(read_le32(kValueOffset) & 0xFFu);
}

unsigned char kavVeltFrame::GetAsUChar() const
{
    return static_cast<unsigned char>(read_le32(kValueOffset) & 0xFFu);
}

short kavVeltFrame::GetAsShort() const
{
    // Going through 16 bits restores the sign: 0xFFFF becomes -1.
    return static_cast<short>(static_cast<uint16_t>(read_le32(kValueOffset) & 0xFFFFu));
}

unsigned short kavVeltFrame::GetAsUShort() const
{
    return static_cast<unsigned short>(read_le32(kValueOffset) & 0xFFFFu);
}

int kavVeltFrame::GetAsInt() const
{
    return static_cast<int>(read_le32(kValueOffset));
}

unsigned int kavVeltFrame::GetAsUInt() const
{
    return read_le32(kValueOffset);
}

int32_t kavVeltFrame::GetAsLong() const
{
    return static_cast<int32_t>(read_le32(kValueOffset));
}

uint32_t kavVeltFrame::GetAsULong() const
{
    return read_le32(kValueOffset);
}

const char* kavVeltFrame::GetAsString() const
{
    // Static, so the result is never null and outlives the frame.
    static const char empty[] = "";
    // A received text without its zero byte would run past the image.
    if (GetValueType() != kavValue_CharString || m_uiSize <= HeaderSize || m_pBuffer[m_uiSize - 1] != 0)
        return empty;
    // Points into the image and is valid only until the next resize. Read as a C string, a text
    // with a zero byte inside ends there.
    return reinterpret_cast<const char*>(m_pBuffer + HeaderSize);
}

void kavVeltFrame::GetAsFloat(float* out) const
{
    if (out == nullptr)
        return;
    const uint32_t bits = read_le32(kValueOffset);
    // Copies the bit pattern, as a pointer cast would break the aliasing rules: 0x3F800000 gives
    // 1.0.
    std::memcpy(out, &bits, sizeof(bits));
}

void kavVeltFrame::GetAsDouble(double* out) const
{
    // On a wrong type or a short image *out keeps its value, so callers should set it beforehand,
    // as GetAsValue does.
    if (out == nullptr || GetValueType() != kavValue_Double ||
        static_cast<uint64_t>(m_uiSize) < HeaderSize + kDoubleSize)
        return;
    // Low half first, matching the byte order SetAsDouble writes.
    const uint64_t bits = static_cast<uint64_t>(read_le32(HeaderSize)) |
                          (static_cast<uint64_t>(read_le32(HeaderSize + 4)) << 32);
    std::memcpy(out, &bits, sizeof(bits));
}

const unsigned char* kavVeltFrame::GetAsData() const
{
    if (GetValueType() != kavValue_DataBuffer || m_uiSize <= HeaderSize)
        return nullptr;
    return m_pBuffer + HeaderSize;
}

kavValue kavVeltFrame::GetAsValue() const
{
    const unsigned type = GetValueType();
    switch (type) {
    case kavValue_Bool:
        return kavValue(GetAsBool());
    case kavValue_Char:
        return kavValue(GetAsChar());
    case kavValue_UChar:
        return kavValue(GetAsUChar());
    case kavValue_Short:
        return kavValue(GetAsShort());
    case kavValue_UShort:
        return kavValue(GetAsUShort());
    case kavValue_Int:
        return kavValue(GetAsInt());
    case kavValue_UInt:
        return kavValue(GetAsUInt());
    case kavValue_Long:
        // The frame carries 32 bits. GetAsLong restores the sign first, so -1 stays -1 where long
        // has 64 bits.
        return kavValue(static_cast<long>(GetAsLong()));
    case kavValue_ULong:
        return kavValue(static_cast<unsigned long>(GetAsULong()));
    case kavValue_Float: {
        float value = 0.0f;
        GetAsFloat(&value);
        return kavValue(value);
    }
    case kavValue_Double: {
        double value = 0.0;
        GetAsDouble(&value);
        return kavValue(value);
    }
    case kavValue_CharString:
        return kavValue(GetAsString());
    case kavValue_DataBuffer: {
        // A data frame without payload bytes holds an empty buffer, not the
        // length field that a 9-byte image shows as its payload.
        const unsigned char* data = GetAsData();
        return kavValue(static_cast<const void*>(data), data != nullptr ? GetPayloadSize() : 0);
    }
    default:
        report(2, kavString("UnKnown Data ") + kavString::FromUInt(type) + "!", "kav::kavVeltFrame::GetAsValue",
               __LINE__);
        return kavValue();
    }
}

// ---- setters ----

void kavVeltFrame::set_inline(unsigned type, uint32_t value, const char* function)
{
    // Drops a former payload and shrinks the image to the header; adjust_image carries scope and
    // command over.
    if (adjust_image(HeaderSize, "kav::kavVeltFrame::adjust_buffer") == nullptr) {
        report(6, kAllocationFailed, function, __LINE__);
        return;
    }
    write_header_word((read_header_word() & ~0xFF0u) | (type << 4));
    write_le32(kValueOffset, value);
    update_check_sum();
}

void kavVeltFrame::set_payload(unsigned type, const void* data, uint32_t length, bool terminate,
                               const char* function)
{
    // Source bytes inside our own image would be freed or overwritten by the resize.
    std::vector<unsigned char> aside;
    const unsigned char* source = static_cast<const unsigned char*>(data);
    // Happens for instance when a frame's own GetAsString result is passed back to SetAsString.
    if (m_pBuffer != nullptr && source >= m_pBuffer && source < m_pBuffer + m_uiSize) {
        aside.assign(source, source + length);
        source = aside.data();
    }
    // The closing zero counts as payload: "abc" has length 3, a payload of 4 and an image of 13
    // bytes.
    const uint64_t payloadSize = static_cast<uint64_t>(length) + (terminate ? 1 : 0);
    if (adjust_image(HeaderSize + payloadSize, "kav::kavVeltFrame::adjust_buffer") == nullptr) {
        report(6, kAllocationFailed, function, __LINE__);
        return;
    }
    write_header_word((read_header_word() & ~0xFF0u) | (type << 4));
    // Written even though reset_image also stores a length: at an unchanged size adjust_image
    // returns early and leaves the old field.
    write_le32(kValueOffset, static_cast<uint32_t>(payloadSize));
    if (length != 0)
        std::memcpy(m_pBuffer + HeaderSize, source, length);
    if (terminate)
        m_pBuffer[HeaderSize + length] = 0;
    // Last, because the check byte covers the word and the length written above.
    update_check_sum();
}

void kavVeltFrame::SetAsBool(bool value)
{
    set_inline(kavValue_Bool, value ? 1u : 0u, "kav::kavVeltFrame::SetAsBool");
}

void kavVeltFrame::SetAsChar(char value)
{
    // Going through unsigned char prevents sign extension: -1 is stored as 0x000000FF and not as
    // 0xFFFFFFFF.
    set_inline(kavValue_Char, static_cast<unsigned char>(value), "kav::kavVeltFrame::SetAsChar");
}

void kavVeltFrame::SetAsUChar(unsigned char value)
{
    set_inline(kavValue_UChar, value, "kav::kavVeltFrame::SetAsUChar");
}

void kavVeltFrame::SetAsShort(short value)
{
    // The upper half stays zero here too: -2 is stored as 0x0000FFFE.
    set_inline(kavValue_Short, static_cast<uint16_t>(value), "kav::kavVeltFrame::SetAsShort");
}

void kavVeltFrame::SetAsUShort(unsigned short value)
{
    set_inline(kavValue_UShort, value, "kav::kavVeltFrame::SetAsUShort");
}

void kavVeltFrame::SetAsInt(int value)
{
    set_inline(kavValue_Int, static_cast<uint32_t>(value), "kav::kavVeltFrame::SetAsInt");
}

void kavVeltFrame::SetAsUInt(unsigned int value)
{
    set_inline(kavValue_UInt, value, "kav::kavVeltFrame::SetAsUInt");
}

void kavVeltFrame::SetAsLong(int32_t value)
{
    set_inline(kavValue_Long, static_cast<uint32_t>(value), "kav::kavVeltFrame::SetAsLong");
}

void kavVeltFrame::SetAsULong(uint32_t value)
{
    set_inline(kavValue_ULong, value, "kav::kavVeltFrame::SetAsULong");
}

void kavVeltFrame::SetAsFloat(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    set_inline(kavValue_Float, bits, "kav::kavVeltFrame::SetAsFloat");
}

void kavVeltFrame::SetAsDouble(double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    unsigned char bytes[kDoubleSize];
    // Lowest byte first whatever the machine: 1.0 becomes six zero bytes, then F0 3F. The image is
    // 17 bytes long.
    for (uint32_t i = 0; i < kDoubleSize; ++i)
        bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    set_payload(kavValue_Double, bytes, kDoubleSize, false, "kav::kavVeltFrame::SetAsDouble");
}

void kavVeltFrame::SetAsString(const char* text, unsigned length)
{
    // A null text leaves the frame as it was. Otherwise length bytes must be readable; a closing
    // zero is not required, since set_payload adds one.
    if (text == nullptr) {
        report(5, "!pStr", "kav::kavVeltFrame::SetAsString", __LINE__);
        return;
    }
    set_payload(kavValue_CharString, text, length, true, "kav::kavVeltFrame::SetAsString");
}

void kavVeltFrame::SetAsString(const std::string& text)
{
    // The cast below would drop the upper bits: a size of 4294967296 would become 0.
    if (text.size() > UINT32_MAX) {
        report(6, kAllocationFailed, "kav::kavVeltFrame::SetAsString", __LINE__);
        return;
    }
    SetAsString(text.c_str(), static_cast<unsigned>(text.size()));
}

void kavVeltFrame::SetAsData(const void* data, unsigned length)
{
    // Returns without a report and leaves type and value as they were, so an empty buffer can not
    // be stored this way.
    if (data == nullptr || length == 0)
        return;
    set_payload(kavValue_DataBuffer, data, length, false, "kav::kavVeltFrame::SetAsData");
}

// ---- copies and text ----

kavIVeltFrame* kavVeltFrame::Clone() const
{
    // The caller owns the result and has to delete it. If only the copying of the image fails, a
    // frame without a buffer is returned, not null.
    kavVeltFrame* copy = new (std::nothrow) kavVeltFrame();
    if (copy == nullptr) {
        report(6, kAllocationFailed, "kav::kavVeltFrame::Clone", __LINE__);
        return nullptr;
    }
    *copy = *this;
    return copy;
}

std::string kavVeltFrame::value_text(int maxPayload) const
{
    // A trace with a limit shows only the start of a long text or data value,
    // so only that start is converted: a frame of many megabytes is not
    // turned into a text three times its size to print sixteen characters.
    // Enough is kept for the caller to see that the value was longer.
    const unsigned type = GetValueType();
    if (maxPayload > 0 && type == kavValue_CharString) {
        const char* text = GetAsString();
        // One character more than the limit, so ToString can tell a cut text from one that just
        // fits: a limit of 16 keeps up to 17.
        const size_t keep = static_cast<size_t>(maxPayload) + 1;
        return std::string(text, strnlen(text, keep));
    }
    if (maxPayload > 0 && type == kavValue_DataBuffer) {
        const unsigned char* data = GetAsData();
        const uint64_t count = data != nullptr ? GetPayloadSize() : 0;
        // Each byte prints as three characters ("XX,"), the last as two.
        const uint64_t keep = static_cast<uint64_t>(maxPayload) / 3 + 2;
        // For a limit of 16 this takes up to 7 bytes, which print as 20 characters, enough for
        // ToString to cut and add the ellipsis.
        return kavValue(static_cast<const void*>(data), count < keep ? count : keep).ToString();
    }
    // An unknown type makes GetAsValue file a report, so tracing such a frame in readable form
    // does as well.
    return GetAsValue().ToString();
}

std::string kavVeltFrame::ToString(int maxPayload, bool readable) const
{
    const kavString time = kavGetTimeStampText();
    std::string text;
    if (readable) {
        const unsigned type = GetValueType();
        kavString::Format(text, 128, "[VELT][%s][%u]%s[%s]", time.c_str(), static_cast<unsigned>(GetCommand()),
                          scope_word(GetScope()), kavValueTypeName(static_cast<int>(type)).c_str());
        std::string value = value_text(maxPayload);
        // Counts characters of the converted value. Zero or a negative limit means no limit in
        // this form.
        if (maxPayload > 0 && value.size() > static_cast<size_t>(maxPayload)) {
            value.resize(static_cast<size_t>(maxPayload));
            value += "...";
        }
        text += "[";
        text += value;
        text += "]";
        return text;
    }

    kavString::Format(text, 256, "[VELT][%s][0x%.1X][0x%.2X][0x%.5X][0x%.8X][0x%.2X][", time.c_str(),
                      static_cast<unsigned>(GetScope()), static_cast<unsigned>(GetValueType()),
                      static_cast<unsigned>(GetCommand()), static_cast<unsigned>(GetPayloadSize()),
                      static_cast<unsigned>(GetCheckSum()));
    static const char digits[] = "0123456789ABCDEF";
    // Null without a buffer, but then the size is 0 and the loop does not run. An inline frame
    // shows its four value bytes.
    const unsigned char* payload = GetPayload();
    const uint32_t size = GetPayloadSize();
    for (uint32_t i = 0; i < size; ++i) {
        text += "0x";
        // High half first, so 0xA5 prints as "0xA5".
        text += digits[payload[i] >> 4];
        text += digits[payload[i] & 0x0F];
        text += ' ';
        // The limit is the index of the last byte shown; the ellipsis follows
        // that byte whether or not more remain, as existing traces show it.
        if (maxPayload >= 0 && i == static_cast<uint32_t>(maxPayload)) {
            // A limit of 3 therefore shows four bytes, and 0 shows one. Only a negative limit
            // prints the whole payload in this form.
            text += "...";
            break;
        }
    }
    text += "]";
    return text;
}

} // namespace kav
