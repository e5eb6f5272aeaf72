/*
 * Builds and checks a frame held as one contiguous byte image: a 21-byte header and, after it, an
 * optional payload followed by its two-byte CRC. Getters decode straight from the image through
 * read_field, so received bytes are taken in unjudged and checked only when IsValid or one of its
 * parts is called. Setters write into the same image and finish by renewing the header CRC, so a
 * frame built with them needs no closing step. Growing a short image or setting a payload replaces
 * the buffer, which ends pointers handed out earlier.
 */
#include "kav_vorplexframe.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "kav_string.h"

namespace kav {

namespace {

// Fields are packed without padding, each starting where the one before ends, so changing a width
// shifts the later offsets, the header size and the range the header CRC covers.
const uint32_t kOffsetSource = 0;
const uint32_t kOffsetSourceSub = 4;
const uint32_t kOffsetDestination = 6;
const uint32_t kOffsetDestinationSub = 10;
const uint32_t kOffsetType = 12;
const uint32_t kOffsetCode = 13;
const uint32_t kOffsetLength = 15;
const uint32_t kOffsetHeaderCrc = 19;
// Bytes 0 to 18, which is everything before the header CRC. Neither that CRC nor the payload is
// included.
const uint32_t kCoveredByHeaderCrc = 19;
// The payload CRC after the payload.
const uint32_t kTrailerSize = 2;

} // namespace

// Bitwise CRC-16, low bit first, with the reflected polynomial 0xA001 and start value 0. The
// single byte 0x01 gives 0xC0C1. Null data, a length of 0 and any run of zero bytes give 0.
uint16_t kavVorplexCrc16(const void* data, uint32_t length)
{
    uint16_t crc = 0;
    if (data == nullptr)
        return crc;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (uint32_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>(crc ^ bytes[i]);
        for (int bit = 0; bit < 8; ++bit) {
            if (crc & 1u)
                crc = static_cast<uint16_t>((crc >> 1) ^ 0xA001u);
            else
                crc = static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

kavVorplexFrame::kavVorplexFrame()
    : m_pData(new unsigned char[HeaderSize]()), m_uiLength(HeaderSize)
{
    // The CRC of 19 zero bytes is 0, so a new frame passes IsValid at once as a header without
    // payload.
    UpdateHeaderCrc();
}

kavVorplexFrame::kavVorplexFrame(const void* data, uint32_t length)
    : m_pData(nullptr), m_uiLength(0)
{
    // A null source or a failed copy leaves an empty image, which is never valid.
    if (data == nullptr || length == 0)
        return;
    m_pData = new (std::nothrow) unsigned char[length];
    if (m_pData == nullptr)
        return;
    std::memcpy(m_pData, data, length);
    m_uiLength = length;
}

kavVorplexFrame::~kavVorplexFrame()
{
    delete[] m_pData;
}

// Joins up to 4 bytes, lowest byte first: 0x34 followed by 0x12 reads as 0x1234. In a 14-byte
// image the code field, which needs bytes 13 and 14, reads as 0.
uint32_t kavVorplexFrame::read_field(uint32_t offset, uint32_t width) const
{
    // Fields that a short received image does not hold read as 0.
    if (m_pData == nullptr || static_cast<uint64_t>(offset) + width > m_uiLength)
        return 0;
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i)
        value |= static_cast<uint32_t>(m_pData[offset + i]) << (8 * i);
    return value;
}

// Has no range check of its own: callers first make sure that the image reaches offset + width.
void kavVorplexFrame::write_field(uint32_t offset, uint32_t width, uint32_t value)
{
    for (uint32_t i = 0; i < width; ++i)
        m_pData[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Compares the bytes held with the length the header announces. A payload of 5 needs 21 + 5 + 2 =
// 28 bytes. An announced length of 0 fits both a bare header of 21 bytes and the 23 bytes
// SetPayload makes for an empty payload.
bool kavVorplexFrame::is_size_consistent() const
{
    if (m_uiLength < HeaderSize)
        return false;
    const uint64_t announced = GetPayloadSize();
    if (m_uiLength == HeaderSize)
        return announced == 0;
    // Summed in 64 bits, because an announced length near the 32-bit limit would otherwise wrap
    // and could match a small image.
    return static_cast<uint64_t>(m_uiLength) == HeaderSize + announced + kTrailerSize;
}

bool kavVorplexFrame::ensure_header()
{
    if (m_uiLength >= HeaderSize)
        return true;
    // A short received image is completed with zeros so that the header
    // setters have all 21 bytes to write.
    unsigned char* grown = new (std::nothrow) unsigned char[HeaderSize]();
    if (grown == nullptr)
        return false;
    // The image is shorter than the header here, so all of it fits and the rest stays zero.
    if (m_pData != nullptr)
        std::memcpy(grown, m_pData, m_uiLength);
    delete[] m_pData;
    m_pData = grown;
    m_uiLength = HeaderSize;
    return true;
}

// Shows the four bytes in image order, not as the number reads: address 0x0A0B0C0D is stored low
// byte first and prints as 0D:0C:0B:0A.
std::string kavVorplexFrame::address_text(uint32_t offset) const
{
    char text[16];
    std::snprintf(text, sizeof(text), "%.2X:%.2X:%.2X:%.2X",
                  read_field(offset, 1), read_field(offset + 1, 1),
                  read_field(offset + 2, 1), read_field(offset + 3, 1));
    return text;
}

bool kavVorplexFrame::IsValid() const
{
    return IsHeaderValid() && IsPayloadValid();
}

const unsigned char* kavVorplexFrame::GetBuffer() const
{
    return m_pData;
}

uint32_t kavVorplexFrame::GetBufferSize() const
{
    return m_uiLength;
}

// Null unless the whole announced payload and its CRC are held, so a non-null result may be read
// for GetPayloadSize bytes.
const unsigned char* kavVorplexFrame::GetPayload() const
{
    if (m_uiLength <= HeaderSize || !is_size_consistent())
        return nullptr;
    return m_pData + HeaderSize;
}

// The announced length, not a measured one: in a damaged or cut image it can exceed the bytes
// held, so it must not bound a read before GetPayload or IsPayloadValid has succeeded.
uint32_t kavVorplexFrame::GetPayloadSize() const
{
    return read_field(kOffsetLength, 4);
}

uint32_t kavVorplexFrame::GetSource() const
{
    return read_field(kOffsetSource, 4);
}

std::string kavVorplexFrame::GetSourceText() const
{
    return address_text(kOffsetSource);
}

uint16_t kavVorplexFrame::GetSourceSub() const
{
    return static_cast<uint16_t>(read_field(kOffsetSourceSub, 2));
}

uint32_t kavVorplexFrame::GetDestination() const
{
    return read_field(kOffsetDestination, 4);
}

std::string kavVorplexFrame::GetDestinationText() const
{
    return address_text(kOffsetDestination);
}

uint16_t kavVorplexFrame::GetDestinationSub() const
{
    return static_cast<uint16_t>(read_field(kOffsetDestinationSub, 2));
}

unsigned char kavVorplexFrame::GetType() const
{
    return static_cast<unsigned char>(read_field(kOffsetType, 1) & 0x0Fu);
}

unsigned char kavVorplexFrame::GetSubType() const
{
    return static_cast<unsigned char>((read_field(kOffsetType, 1) >> 4) & 0x0Fu);
}

uint16_t kavVorplexFrame::GetCode() const
{
    return static_cast<uint16_t>(read_field(kOffsetCode, 2));
}

bool kavVorplexFrame::IsHeaderValid() const
{
    if (m_uiLength < HeaderSize)
        return false;
    return kavVorplexCrc16(m_pData, kCoveredByHeaderCrc) == GetHeaderCrc();
}

uint16_t kavVorplexFrame::GetHeaderCrc() const
{
    return static_cast<uint16_t>(read_field(kOffsetHeaderCrc, 2));
}

// The size check comes first because the CRC then reads as many bytes as the header announces.
bool kavVorplexFrame::IsPayloadValid() const
{
    if (!is_size_consistent())
        return false;
    if (m_uiLength == HeaderSize)
        return true;
    return kavVorplexCrc16(m_pData + HeaderSize, GetPayloadSize()) == GetPayloadCrc();
}

// Read from the last two bytes of the image, wherever the announced length would put them.
// IsPayloadValid uses it only once both agree.
uint16_t kavVorplexFrame::GetPayloadCrc() const
{
    if (m_uiLength <= HeaderSize)
        return 0;
    return static_cast<uint16_t>(read_field(m_uiLength - kTrailerSize, 2));
}

bool kavVorplexFrame::HasPayload() const
{
    return GetPayloadSize() != 0;
}

void kavVorplexFrame::ToString(std::string& out) const
{
    kavString::Format(out, 512, "[%s:%.2u][%s:%.2u][%u][%u]", GetSourceText().c_str(),
                      static_cast<unsigned>(GetSourceSub()), GetDestinationText().c_str(),
                      static_cast<unsigned>(GetDestinationSub()), static_cast<unsigned>(GetType()),
                      static_cast<unsigned>(GetCode()));
    // An image that does not hold its announced payload shows no payload part.
    const unsigned char* payload = GetPayload();
    if (!HasPayload() || payload == nullptr)
        return;
    const uint32_t size = GetPayloadSize();
    // Two brackets plus two digits and a space for each byte: the payload 0x0A 0xFF adds "[0A FF
    // ]".
    out.reserve(out.size() + 2 + 3 * static_cast<size_t>(size));
    out += "[";
    static const char digits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < size; ++i) {
        out += digits[payload[i] >> 4];
        out += digits[payload[i] & 0x0F];
        out += ' ';
    }
    out += "]";
}

void kavVorplexFrame::SetSource(uint32_t address, uint16_t subAddress)
{
    if (!ensure_header())
        return;
    write_field(kOffsetSource, 4, address);
    write_field(kOffsetSourceSub, 2, subAddress);
    UpdateHeaderCrc();
}

void kavVorplexFrame::SetDestination(uint32_t address, uint16_t subAddress)
{
    if (!ensure_header())
        return;
    write_field(kOffsetDestination, 4, address);
    write_field(kOffsetDestinationSub, 2, subAddress);
    UpdateHeaderCrc();
}

void kavVorplexFrame::SetType(const unsigned char& type)
{
    if (!ensure_header())
        return;
    // Only the low four bits change, as the high four hold the subtype: 0x35 with type 2 becomes
    // 0x32.
    m_pData[kOffsetType] = static_cast<unsigned char>((m_pData[kOffsetType] & 0xF0u) | (type & 0x0Fu));
    UpdateHeaderCrc();
}

void kavVorplexFrame::SetCode(uint16_t code)
{
    if (!ensure_header())
        return;
    write_field(kOffsetCode, 2, code);
    UpdateHeaderCrc();
}

// Replaces any earlier payload and its CRC but keeps the other header fields. Null data is
// accepted only with length 0. A refused or failed call changes nothing and is not reported, so
// GetPayloadSize tells whether it took effect.
void kavVorplexFrame::SetPayload(const void* data, uint32_t length)
{
    if (data == nullptr && length != 0)
        return;
    const uint64_t total = static_cast<uint64_t>(HeaderSize) + length + kTrailerSize;
    if (total > UINT32_MAX)
        return;
    // The new image is built aside, so a failed allocation leaves the frame as it was.
    unsigned char* image = new (std::nothrow) unsigned char[static_cast<size_t>(total)]();
    if (image == nullptr)
        return;
    if (m_pData != nullptr)
        std::memcpy(image, m_pData, m_uiLength < HeaderSize ? m_uiLength : HeaderSize);
    if (length != 0)
        std::memcpy(image + HeaderSize, data, length);
    // Released only after the copy, so data may point into this frame's own image.
    delete[] m_pData;
    m_pData = image;
    m_uiLength = static_cast<uint32_t>(total);
    // The length has to be in place before the header CRC is renewed, as the CRC covers it. For 5
    // bytes of payload the trailer then goes to offset 26.
    write_field(kOffsetLength, 4, length);
    UpdateHeaderCrc();
    write_field(HeaderSize + length, 2, kavVorplexCrc16(m_pData + HeaderSize, length));
}

void kavVorplexFrame::SetPayload(const std::string& text)
{
    if (text.size() > UINT32_MAX)
        return;
    SetPayload(text.data(), static_cast<uint32_t>(text.size()));
}

void kavVorplexFrame::UpdateHeaderCrc()
{
    if (m_uiLength < HeaderSize)
        return;
    write_field(kOffsetHeaderCrc, 2, kavVorplexCrc16(m_pData, kCoveredByHeaderCrc));
}

} // namespace kav
