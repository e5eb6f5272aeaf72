#ifndef KAV_FLAGS_H
#define KAV_FLAGS_H

#include <cstdint>

namespace kav {

// One byte of state bits. Not atomic and not locked: owners that share it
// between threads guard it with their own lock.
class kavFlags {
public:
    kavFlags() : m_bits(0) {}
    kavFlags(const uint8_t& initial) : m_bits(initial) {}
    ~kavFlags() {}

    void Set(const uint8_t& mask) { m_bits = static_cast<uint8_t>(m_bits | mask); }
    void Clear(const uint8_t& mask) { m_bits = static_cast<uint8_t>(m_bits & ~mask); }
    bool IsSet(const uint8_t& mask) const { return (m_bits & mask) == mask; }

private:
    uint8_t m_bits;
};

} // namespace kav

#endif
