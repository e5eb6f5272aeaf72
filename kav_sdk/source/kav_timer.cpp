#include "kav_timer.h"

#include <atomic>
#include <new>
#include <typeinfo>

#include "kav_error.h"
#include "kav_osthread.h"
#include "kav_time.h"
#include "kav_timer_internal.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\kav_timer";

std::atomic<int> g_failThreadCreations(0);

int report(int code, const kavString& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

} // namespace

void kavTimerFailThreadCreations(int count)
{
    g_failThreadCreations = count;
}

kavTimer::kavTimer()
    : m_resolution(1), m_period(0), m_repeatLimit(0), m_count(0), m_pThread(nullptr), m_derived(false),
      m_runActive(false)
{
}

kavTimer::~kavTimer()
{
    kavErrorNoThrowScope noThrow;
    // A derived timer's handlers are already gone while its run goes on:
    // the run ends with this class's OnTimerStop instead of its own, if the
    // thread does not call into the gone part first. Stopping now is too
    // late to prevent that, but the owner learns of it. A bare timer loses
    // nothing, and its own destructor is how it stops.
    bool runActive = false;
    {
        kavOsScopedLock guard(m_lock);
        runActive = m_runActive;
    }
    if (m_derived && runActive)
        report(2, "Destroyed while the timer thread runs: a derived timer must stop itself in its own destructor",
               "kav::kavTimer::~kavTimer", __LINE__);
    delete_thread();
}

void kavTimer::SetResolution(uint32_t milliseconds)
{
    kavOsScopedLock guard(m_lock);
    m_resolution = milliseconds == 0 ? 1 : milliseconds;
}

uint32_t kavTimer::GetResolution()
{
    kavOsScopedLock guard(m_lock);
    return m_resolution;
}

void kavTimer::SetPeriod(uint32_t milliseconds)
{
    kavOsScopedLock guard(m_lock);
    m_period = milliseconds;
}

uint32_t kavTimer::GetPeriod()
{
    kavOsScopedLock guard(m_lock);
    return m_period;
}

void kavTimer::SetRepeatLimit(uint32_t limit)
{
    kavOsScopedLock guard(m_lock);
    m_repeatLimit = limit;
}

uint32_t kavTimer::GetRepeatLimit()
{
    kavOsScopedLock guard(m_lock);
    return m_repeatLimit;
}

uint32_t kavTimer::GetCount()
{
    kavOsScopedLock guard(m_lock);
    return m_count;
}

void kavTimer::delete_thread()
{
    if (m_pThread == nullptr)
        return;
    m_pThread->Stop();
    delete m_pThread;
    m_pThread = nullptr;
}

int kavTimer::Stop()
{
    delete_thread();
    if (g_failThreadCreations > 0) {
        --g_failThreadCreations;
    } else {
        m_pThread = new (std::nothrow) kavOsThread(&kavTimer::thread_timer, this, false);
    }
    if (m_pThread == nullptr)
        return report(6, "Can not create Thread", "kav::kavTimer::Stop", __LINE__);
    return 0;
}

int kavTimer::Start(uint32_t stackSize)
{
    Stop();
    // Only a whole object knows its own type; the destructor needs to know
    // it when the derived part has already gone.
    m_derived = typeid(*this) != typeid(kavTimer);
    {
        kavOsScopedLock guard(m_lock);
        m_count = 0;
        m_runActive = true;
    }
    // A failed Stop has reported already and left no thread object to start.
    if (m_pThread == nullptr || !m_pThread->Start(stackSize)) {
        delete m_pThread;
        m_pThread = nullptr;
        {
            kavOsScopedLock guard(m_lock);
            m_runActive = false;
        }
        return report(2, "Can not start Thread", "kav::kavTimer::Start", __LINE__);
    }
    return 0;
}

void kavTimer::OnTimer()
{
    report(0, "Timer count:" + kavString::FromUInt(GetCount()) + " with time " + kavString::FromUInt(kavGetTickCount()),
           "kav::kavTimer::OnTimer", __LINE__);
}

void kavTimer::OnTimerStart()
{
    report(0, "Timer start at " + kavString::FromUInt(kavGetTickCount()), "kav::kavTimer::OnTimerStart", __LINE__);
}

void kavTimer::OnTimerStop()
{
    report(0, "Timer stop at " + kavString::FromUInt(kavGetTickCount()), "kav::kavTimer::OnTimerStop", __LINE__);
}

void kavTimer::thread_timer(kavIOsThread* thread, void* userData)
{
    kavTimer* self = static_cast<kavTimer*>(userData);
    // The run calls no handler once this goes, also when a handler's
    // report throws the run to its end.
    struct RunEnd {
        kavTimer* timer;
        ~RunEnd()
        {
            kavOsScopedLock guard(timer->m_lock);
            timer->m_runActive = false;
        }
    } runEnd{self};
    self->OnTimerStart();
    uint32_t last = kavGetTickCount();
    for (;;) {
        const uint32_t now = kavGetTickCount();
        const uint32_t period = self->GetPeriod();
        if (now - last >= period) {
            last = kavGetTickCount();
            const uint32_t limit = self->GetRepeatLimit();
            bool lastFiring = false;
            {
                kavOsScopedLock guard(self->m_lock);
                if (limit != 0 && self->m_count >= limit)
                    break;
                ++self->m_count;
                lastFiring = limit != 0 && self->m_count == limit;
            }
            self->OnTimer();
            if (lastFiring)
                break;
        }
        const uint32_t resolution = self->GetResolution();
        const uint32_t elapsed = kavGetTickCount() - now;
        const uint32_t remaining = resolution - elapsed;
        const uint32_t wait = (elapsed > resolution || remaining == 0 || remaining > period) ? 1 : remaining;
        if (!thread->WaitForStop(wait))
            break;
    }
    self->OnTimerStop();
}

} // namespace kav
