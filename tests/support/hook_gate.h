// Holds a worker thread at a hook of the code under test until the test
// opens the gate (or a bounded wait ends), so that a test can act while the
// worker stands at that moment.
#ifndef KAV_TEST_HOOK_GATE_H
#define KAV_TEST_HOOK_GATE_H

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kavtest {

class HookGate {
public:
    // ms bounds every wait, the worker's included.
    explicit HookGate(int ms) : m_ms(ms) {}

    // The hook: a void(*)(void* context) with the gate as its context.
    static void Hook(void* context) { static_cast<HookGate*>(context)->Hold(); }

    // Once opened, the gate stays open: later passes go straight through.
    void Hold()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait_for(guard, std::chrono::milliseconds(m_ms), [&] { return m_open; });
    }
    bool WaitReached()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(m_ms), [&] { return m_reached; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    const int m_ms;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

} // namespace kavtest

#endif
