#ifndef KAV_TIMER_H
#define KAV_TIMER_H

#include <cstdint>

#include "kav_osmutex.h"

namespace kav {

class kavOsThread;
class kavIOsThread;

// Calls OnTimer once per period on a thread of its own, optionally a fixed
// number of times, framed by OnTimerStart and OnTimerStop. Timing rests on
// the kit's 32-bit tick, with every difference taken in unsigned 32-bit
// arithmetic, so the wrap of the tick neither stops nor hurries it.
//
// The setters and getters may be called from any thread, the handlers
// included. Start, Stop and the destructor belong to the owner's thread and
// never to a handler (they wait for the timer thread). A derived timer stops
// itself in its own destructor, so that its OnTimerStop still runs; this
// class's destructor reports a derived timer that it finds still running,
// then stops it.
class kavTimer {
public:
    kavTimer();
    virtual ~kavTimer();

    kavTimer(const kavTimer&) = delete;
    kavTimer& operator=(const kavTimer&) = delete;

    // The step of the thread's waits; 0 is stored as 1.
    void SetResolution(uint32_t milliseconds);
    uint32_t GetResolution();
    // The least time between two firings; 0 fires at every pass.
    void SetPeriod(uint32_t milliseconds);
    uint32_t GetPeriod();
    // Firings after which a run ends; 0 = endless.
    void SetRepeatLimit(uint32_t limit);
    uint32_t GetRepeatLimit();
    // Firings of the current (or last) run; inside OnTimer the number of
    // this firing, starting at 1.
    uint32_t GetCount();

    // Ends a run in progress, resets the count and begins a new run: 0, or 2
    // when no thread could be started (the timer is then without thread).
    int Start(uint32_t stackSize);
    // Ends a run in progress (after its OnTimerStop) and leaves an idle
    // thread object: 0, or 6 when that object cannot be created.
    int Stop();

    virtual void OnTimer();
    virtual void OnTimerStart();
    virtual void OnTimerStop();

private:
    void delete_thread();
    static void thread_timer(kavIOsThread* thread, void* userData);

    uint32_t m_resolution;
    uint32_t m_period;
    uint32_t m_repeatLimit;
    uint32_t m_count;
    kavOsMutex m_lock;
    kavOsThread* m_pThread;
    // The started timer is of a derived class.
    bool m_derived;
    // A run was started and may still call a handler (under the lock).
    bool m_runActive;
};

} // namespace kav

#endif
