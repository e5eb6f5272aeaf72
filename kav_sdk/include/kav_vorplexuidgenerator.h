#ifndef KAV_VORPLEXUIDGENERATOR_H
#define KAV_VORPLEXUIDGENERATOR_H

#include <atomic>
#include <cstdint>

#include "kav_string.h"

namespace kav {

// Hands out process-unique texts made of a fixed prefix and a running
// decimal counter: prefix + "0", prefix + "1", ... The counter wraps to 0
// after 4294967295. The counter is atomic (no lock), so two threads that
// draw at the same moment still get different texts.
class kavVorplexUidGenerator {
public:
    explicit kavVorplexUidGenerator(const kavString& prefix);
    ~kavVorplexUidGenerator();

    kavVorplexUidGenerator(const kavVorplexUidGenerator&) = delete;
    kavVorplexUidGenerator& operator=(const kavVorplexUidGenerator&) = delete;

    // The next text; the counter then grows by one.
    kavString GetUid();

    const kavString& GetPrefix() const { return m_prefix; }

private:
    std::atomic<uint32_t> m_counter;
    kavString m_prefix;
};

} // namespace kav

#endif
