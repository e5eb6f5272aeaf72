// Frame and message ids of the logic layer. Every peer on a channel draws
// its ids on its own, and a receiver tells messages apart only by them, so
// two peers must not draw the same sequence: the process-wide generator is
// seeded from the system's entropy once, never from a fixed value.
#ifndef KAV_VELTLOGIC_INTERNAL_H
#define KAV_VELTLOGIC_INTERNAL_H

#include <cstdint>
#include <mutex>
#include <random>

namespace kav {

class kavVeltLogicIdGenerator {
public:
    // Seeded from the system's entropy.
    kavVeltLogicIdGenerator();
    explicit kavVeltLogicIdGenerator(uint32_t seed);

    // 1 to 2147483647: receivers ignore an id of 0, and ids travel as
    // signed decimal texts.
    int Draw();

    // The id that a raw 32-bit draw gives, 0 when it gives none (the caller
    // draws again).
    static int IdOf(uint32_t raw) { return static_cast<int>(raw & 0x7FFFFFFFu); }

private:
    std::mutex m_lock;   // peers of one process may draw from several threads
    std::mt19937 m_engine;
};

// What the logic frames draw their ids from.
int kavVeltLogicDrawId();

// Test seam: raw draws come from `source` (with `context`) instead of the
// process-wide generator; a null source restores it. Raw values are turned
// into ids as the generator's are, so a source that yields 0 shows that no
// id of 0 is ever handed out.
typedef uint32_t (*kavVeltLogicIdSource)(void* context);
void kavVeltLogicSetIdSource(kavVeltLogicIdSource source, void* context);

} // namespace kav

#endif
