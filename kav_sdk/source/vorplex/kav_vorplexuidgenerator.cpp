#include "kav_vorplexuidgenerator.h"

namespace kav {

kavVorplexUidGenerator::kavVorplexUidGenerator(const kavString& prefix)
    : m_counter(0), m_prefix(prefix)
{
}

kavVorplexUidGenerator::~kavVorplexUidGenerator()
{
}

kavString kavVorplexUidGenerator::GetUid()
{
    // fetch_add wraps modulo 2^32 like the plain counter it stands for.
    const uint32_t value = m_counter.fetch_add(1, std::memory_order_relaxed);
    kavString uid(m_prefix);
    uid += kavString::FromUInt(value);
    return uid;
}

} // namespace kav
