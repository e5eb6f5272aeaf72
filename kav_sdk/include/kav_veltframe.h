#ifndef KAV_VELTFRAME_H
#define KAV_VELTFRAME_H

#include <cstdint>
#include <string>

#include "kav_value.h"

namespace kav {

// Read access to one Velt frame, through which frames are lent to
// notifications and callbacks. A lent frame is valid only during the call.
class kavIVeltFrame {
public:
    virtual ~kavIVeltFrame() {}

    // A heap copy owned by the caller, who deletes it through this interface.
    virtual kavIVeltFrame* Clone() const = 0;
    virtual std::string ToString(int maxPayload, bool readable) const = 0;
    virtual unsigned char GetCheckSum() const = 0;
    virtual bool IsCheckSumValid() const = 0;
    virtual bool IsInlineValue() const = 0;
    virtual const unsigned char* GetBuffer() const = 0;
    virtual uint32_t GetBufferSize() const = 0;
    virtual unsigned char GetScope() const = 0;
    virtual unsigned char GetValueType() const = 0;
    virtual uint32_t GetCommand() const = 0;
    virtual const unsigned char* GetPayload() const = 0;
    virtual uint32_t GetPayloadSize() const = 0;
    virtual bool GetAsBool() const = 0;
    virtual char GetAsChar() const = 0;
    virtual unsigned char GetAsUChar() const = 0;
    virtual short GetAsShort() const = 0;
    virtual unsigned short GetAsUShort() const = 0;
    virtual int GetAsInt() const = 0;
    virtual unsigned int GetAsUInt() const = 0;
    // "long" and "unsigned long" are 32-bit on the wire on every host.
    virtual int32_t GetAsLong() const = 0;
    virtual uint32_t GetAsULong() const = 0;
    virtual const char* GetAsString() const = 0;
    virtual void GetAsFloat(float* out) const = 0;
    virtual void GetAsDouble(double* out) const = 0;
    virtual const unsigned char* GetAsData() const = 0;
    virtual kavValue GetAsValue() const = 0;
};

// One Velt frame held as its wire image: the buffer is exactly the bytes on
// the socket (all fields little-endian on every host):
//   0-3  header word: bits 0-3 scope, 4-11 value type, 12-31 command
//   4-7  the value itself for value types 0 to 10, else the payload length
//   8    check byte, XOR of bytes 0-7 (the payload has no check)
//   9... payload, for value types above 10 only
//
// A reader receives a frame in two steps:
//   frame.adjust_buffer(kavVeltFrame::HeaderSize);   // receive 9 bytes into GetBuffer()
//   if (!frame.IsCheckSumValid())                     // skip it
//   if (!frame.IsHeaderAcceptable(cap))               // invalid data: nothing allocated yet
//   if (!frame.reinterpret_frame()) {
//       if (frame.GetBuffer() == nullptr)             // could not allocate
//       // receive GetBufferSize() - HeaderSize bytes into GetBuffer() + HeaderSize
//       if (!frame.IsWellFormed())                    // invalid data
//   }
// A reader facing untrusted peers takes the payload in steps instead of
// reinterpret_frame, growing the image with extend_buffer as bytes arrive.
//
// Every getter stays inside the image whatever it holds, also when an
// allocation failed (then the frame holds no buffer and its size is 0).
class kavVeltFrame : public kavIVeltFrame {
public:
    static const uint32_t HeaderSize = 9;

    kavVeltFrame();
    kavVeltFrame(const kavVeltFrame& other);
    kavVeltFrame& operator=(const kavVeltFrame& other);
    // A moved-from frame holds no image (GetBuffer() is null, size 0) until
    // it is set again.
    kavVeltFrame(kavVeltFrame&& other) noexcept;
    kavVeltFrame& operator=(kavVeltFrame&& other) noexcept;
    ~kavVeltFrame() override;
    bool operator==(const kavVeltFrame& other) const;

    kavIVeltFrame* Clone() const override;
    std::string ToString(int maxPayload, bool readable) const override;
    unsigned char GetCheckSum() const override;
    bool IsCheckSumValid() const override;
    bool IsInlineValue() const override;
    const unsigned char* GetBuffer() const override;
    // The image to receive into.
    unsigned char* GetBuffer();
    uint32_t GetBufferSize() const override;
    unsigned char GetScope() const override;
    unsigned char GetValueType() const override;
    uint32_t GetCommand() const override;
    const unsigned char* GetPayload() const override;
    uint32_t GetPayloadSize() const override;
    bool GetAsBool() const override;
    char GetAsChar() const override;
    unsigned char GetAsUChar() const override;
    short GetAsShort() const override;
    unsigned short GetAsUShort() const override;
    int GetAsInt() const override;
    unsigned int GetAsUInt() const override;
    int32_t GetAsLong() const override;
    uint32_t GetAsULong() const override;
    // The text of a text frame; the shared empty text for any other frame and
    // for a text frame whose image does not end with its zero byte.
    const char* GetAsString() const override;
    void GetAsFloat(float* out) const override;
    // Leaves *out as it was unless the frame is a double with its 8 bytes.
    void GetAsDouble(double* out) const override;
    const unsigned char* GetAsData() const override;
    kavValue GetAsValue() const override;

    void SetScope(unsigned scope);
    void SetValueType(unsigned type);
    void SetCommand(unsigned command);
    void SetAsBool(bool value);
    void SetAsChar(char value);
    void SetAsUChar(unsigned char value);
    void SetAsShort(short value);
    void SetAsUShort(unsigned short value);
    void SetAsInt(int value);
    void SetAsUInt(unsigned int value);
    void SetAsLong(int32_t value);
    void SetAsULong(uint32_t value);
    void SetAsFloat(float value);
    void SetAsDouble(double value);
    void SetAsString(const char* text, unsigned length);
    void SetAsString(const std::string& text);
    void SetAsData(const void* data, unsigned length);

    // For a reader holding a just-received 9-byte header: true for an inline
    // value type; for a payload type true only when the announced length is
    // 1 to maxPayloadSize (and at least 8 for a double). Lets the reader end
    // the connection before anything is allocated.
    bool IsHeaderAcceptable(uint32_t maxPayloadSize) const;
    // True when a complete image is one that the setters could have written:
    // 9 bytes for an inline type; for a payload type exactly 9 + length bytes
    // with a length of at least 1, 8 or more for a double, and a text ending
    // with its zero byte.
    bool IsWellFormed() const;

    unsigned char* reset_buffer(unsigned size);
    unsigned char* adjust_buffer(unsigned size);
    // Resizes the image keeping its first bytes (the header included); bytes
    // beyond the old size are zero, or left as they are with zeroTail false
    // (for a reader about to receive into them). Lets a reader take memory
    // for a payload as its bytes arrive. Null, with no buffer left, when it
    // cannot.
    unsigned char* extend_buffer(unsigned size, bool zeroTail = true);
    bool reinterpret_frame();

private:
    unsigned char* reset_image(uint64_t size, const char* function);
    unsigned char* adjust_image(uint64_t size, const char* function);
    uint32_t read_header_word() const;
    void write_header_word(uint32_t word);
    uint32_t read_le32(uint32_t offset) const;
    void write_le32(uint32_t offset, uint32_t value);
    void update_check_sum();
    void set_inline(unsigned type, uint32_t value, const char* function);
    void set_payload(unsigned type, const void* data, uint32_t length, bool terminate,
                     const char* function);
    std::string value_text(int maxPayload) const;

    unsigned char* m_pBuffer;
    uint32_t m_uiSize;
    // Bytes allocated behind m_pBuffer: a frame that is read into again and
    // again (a receive loop) keeps its buffer instead of allocating per frame.
    uint32_t m_uiCapacity;
};

} // namespace kav

#endif
