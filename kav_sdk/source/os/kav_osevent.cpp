#include "kav_osevent.h"

#include <chrono>

namespace kav {

// The platform objects behind this event (std::mutex and
// std::condition_variable) cannot fail to be created, signalled or waited on,
// so the event has no failure path to report.

kavOsEvent::kavOsEvent() : m_signaled(false) {}

kavOsEvent::kavOsEvent(bool initialState) : m_signaled(initialState) {}

kavOsEvent::~kavOsEvent() {}

bool kavOsEvent::Signal()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_signaled = true;
    }
    m_condition.notify_all();
    return true;
}

bool kavOsEvent::Reset()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_signaled = false;
    return true;
}

bool kavOsEvent::Wait(const uint32_t& milliseconds)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    if (m_signaled)
        return true;
    if (milliseconds == 0)
        return false;
    if (milliseconds == kavOsEventInfinite) {
        m_condition.wait(guard, [this] { return m_signaled; });
        return true;
    }
    // A deadline on the steady clock keeps spurious wake-ups and wall-clock
    // changes from stretching or cutting the wait short.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    return m_condition.wait_until(guard, deadline, [this] { return m_signaled; });
}

bool kavOsEvent::IsSignaled()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_signaled;
}

} // namespace kav
