#ifndef KAV_OSEVENT_H
#define KAV_OSEVENT_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kav {

// Wait time that never runs out.
const uint32_t kavOsEventInfinite = 0xFFFFFFFFu;

// Manual-reset event: once signalled it stays signalled for every waiter and
// every later poll until Reset clears it; a wait never clears it. Shared by
// any number of threads; constructed and destroyed by its owner alone, never
// copied or moved.
class kavOsEvent {
public:
    // Not signalled.
    kavOsEvent();
    // Signalled from the start when initialState is true.
    explicit kavOsEvent(bool initialState);
    ~kavOsEvent();

    kavOsEvent(const kavOsEvent&) = delete;
    kavOsEvent& operator=(const kavOsEvent&) = delete;

    // Sets the event and wakes every waiter. True on success.
    bool Signal();
    // Clears the event. True on success.
    bool Reset();
    // True only when the event is, or becomes, signalled within the given
    // milliseconds (measured on the steady clock); false when the time runs
    // out. 0 polls without waiting; kavOsEventInfinite waits without limit.
    bool Wait(const uint32_t& milliseconds);
    // True when the event is signalled at the moment of the call.
    bool IsSignaled();

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_signaled;
};

} // namespace kav

#endif
