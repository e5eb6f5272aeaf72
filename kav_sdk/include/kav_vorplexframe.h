#ifndef KAV_VORPLEXFRAME_H
#define KAV_VORPLEXFRAME_H

#include <cstdint>
#include <string>

namespace kav {

// CRC-16/ARC (reflected polynomial 0xA001, initial value 0, no final XOR).
// Serves both the header CRC and the payload CRC of a Vorplex frame.
uint16_t kavVorplexCrc16(const void* data, uint32_t length);

// Read-only view of a Vorplex frame. Every operation reads the wire image and
// changes nothing; none of them reads outside the image, whatever the image.
class kavIVorplexFrame {
public:
    virtual ~kavIVorplexFrame() {}

    virtual bool IsValid() const = 0;
    virtual const unsigned char* GetBuffer() const = 0;
    virtual uint32_t GetBufferSize() const = 0;
    virtual const unsigned char* GetPayload() const = 0;
    virtual uint32_t GetPayloadSize() const = 0;
    virtual uint32_t GetSource() const = 0;
    virtual std::string GetSourceText() const = 0;
    virtual uint16_t GetSourceSub() const = 0;
    virtual uint32_t GetDestination() const = 0;
    virtual std::string GetDestinationText() const = 0;
    virtual uint16_t GetDestinationSub() const = 0;
    virtual unsigned char GetType() const = 0;
    virtual unsigned char GetSubType() const = 0;
    virtual uint16_t GetCode() const = 0;
    virtual bool IsHeaderValid() const = 0;
    virtual uint16_t GetHeaderCrc() const = 0;
    virtual bool IsPayloadValid() const = 0;
    virtual uint16_t GetPayloadCrc() const = 0;
    virtual bool HasPayload() const = 0;
    virtual void ToString(std::string& out) const = 0;
};

// One Vorplex frame held as its wire image (all fields little-endian):
//   0-3 source, 4-5 source sub-address, 6-9 destination, 10-11 destination
//   sub-address, 12 type (bits 0-3) and sub-type (bits 4-7), 13-14 code,
//   15-18 payload length, 19-20 CRC-16 of bytes 0-18, then the payload and
//   the CRC-16 of the payload. A frame never given a payload is the bare
//   21-byte header.
class kavVorplexFrame : public kavIVorplexFrame {
public:
    static const uint32_t HeaderSize = 21;

    kavVorplexFrame();
    // Copies a received image as it is. An image whose size disagrees with its
    // length field (neither 21 with length 0 nor 23 + length) is kept but
    // never counts as valid.
    kavVorplexFrame(const void* data, uint32_t length);
    ~kavVorplexFrame() override;

    // Owns its buffer: copying the object would free it twice.
    kavVorplexFrame(const kavVorplexFrame&) = delete;
    kavVorplexFrame& operator=(const kavVorplexFrame&) = delete;

    bool IsValid() const override;
    const unsigned char* GetBuffer() const override;
    uint32_t GetBufferSize() const override;
    // Byte 21 when the image holds the whole announced payload and its CRC,
    // otherwise null (a bare header, or an image whose size disagrees with
    // its length field).
    const unsigned char* GetPayload() const override;
    uint32_t GetPayloadSize() const override;
    uint32_t GetSource() const override;
    std::string GetSourceText() const override;
    uint16_t GetSourceSub() const override;
    uint32_t GetDestination() const override;
    std::string GetDestinationText() const override;
    uint16_t GetDestinationSub() const override;
    unsigned char GetType() const override;
    unsigned char GetSubType() const override;
    uint16_t GetCode() const override;
    bool IsHeaderValid() const override;
    uint16_t GetHeaderCrc() const override;
    bool IsPayloadValid() const override;
    uint16_t GetPayloadCrc() const override;
    bool HasPayload() const override;
    void ToString(std::string& out) const override;

    void SetSource(uint32_t address, uint16_t subAddress);
    void SetDestination(uint32_t address, uint16_t subAddress);
    void SetType(const unsigned char& type);
    void SetCode(uint16_t code);
    void SetPayload(const void* data, uint32_t length);
    void SetPayload(const std::string& text);
    void UpdateHeaderCrc();

private:
    bool is_size_consistent() const;
    bool ensure_header();
    uint32_t read_field(uint32_t offset, uint32_t width) const;
    void write_field(uint32_t offset, uint32_t width, uint32_t value);
    std::string address_text(uint32_t offset) const;

    unsigned char* m_pData;
    uint32_t m_uiLength;
};

} // namespace kav

#endif
