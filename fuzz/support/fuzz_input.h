// Helpers shared by the fuzz targets: a reader that takes typed pieces off
// the input, and the frames a peer could send cut out of it.
#ifndef KAV_FUZZ_INPUT_H
#define KAV_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kav_veltframe.h"

namespace kavfuzz {

inline void Require(bool condition)
{
    if (!condition)
        std::abort();
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_pos >= m_size; }
    size_t Left() const { return m_size - m_pos; }
    uint8_t Byte()
    {
        return m_pos < m_size ? m_data[m_pos++] : 0;
    }
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(Byte()) << (8 * i);
        return v;
    }
    // A piece whose length is the next byte (cut to what is left).
    std::string Text()
    {
        return Bytes(Byte());
    }
    std::string Bytes(size_t n)
    {
        if (n > Left())
            n = Left();
        std::string out(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += n;
        return out;
    }
    std::string Rest() { return Bytes(Left()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Cuts the input into frames as they travel: a 9-byte header, then for a
// payload type as many payload bytes as it announces (cut to what is left).
// The check byte is set right, so the fuzzer reaches what lies behind it.
inline std::vector<kav::kavVeltFrame> FramesFrom(const uint8_t* data, size_t size)
{
    std::vector<kav::kavVeltFrame> frames;
    size_t pos = 0;
    while (pos + kav::kavVeltFrame::HeaderSize <= size && frames.size() < 64) {
        unsigned char header[kav::kavVeltFrame::HeaderSize];
        for (unsigned i = 0; i < kav::kavVeltFrame::HeaderSize; ++i)
            header[i] = data[pos + i];
        pos += kav::kavVeltFrame::HeaderSize;
        const unsigned type = (header[0] >> 4) | ((header[1] & 0x0F) << 4);
        uint32_t length = 0;
        if (type > 10) {
            length = static_cast<uint32_t>(header[4]) | (static_cast<uint32_t>(header[5]) << 8);
            if (length > size - pos)
                length = static_cast<uint32_t>(size - pos);
            for (int i = 0; i < 4; ++i)
                header[4 + i] = static_cast<unsigned char>(length >> (8 * i));
        }
        header[8] = 0;
        for (int i = 0; i < 8; ++i)
            header[8] ^= header[i];
        kav::kavVeltFrame frame;
        unsigned char* image = frame.reset_buffer(kav::kavVeltFrame::HeaderSize + length);
        if (image == nullptr)
            break;
        for (unsigned i = 0; i < kav::kavVeltFrame::HeaderSize; ++i)
            image[i] = header[i];
        for (uint32_t i = 0; i < length; ++i)
            image[kav::kavVeltFrame::HeaderSize + i] = data[pos + i];
        pos += length;
        frames.push_back(frame);
    }
    return frames;
}

// The wire image of frames cut as FramesFrom cuts them.
inline std::string StreamFrom(const uint8_t* data, size_t size)
{
    std::string out;
    for (const kav::kavVeltFrame& frame : FramesFrom(data, size))
        out.append(reinterpret_cast<const char*>(frame.GetBuffer()), frame.GetBufferSize());
    return out;
}

} // namespace kavfuzz

#endif
