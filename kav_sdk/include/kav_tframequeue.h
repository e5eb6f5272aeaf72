#ifndef KAV_TFRAMEQUEUE_H
#define KAV_TFRAMEQUEUE_H

#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <new>
#include <string>
#include <typeinfo>

#include "kav_error.h"
#include "kav_osevent.h"
#include "kav_osmutex.h"
#include "kav_osthread.h"
#include "kav_time.h"

namespace kav {

// Hands heap objects ("frames") to its owner one at a time on a worker thread
// of its own, through plain callbacks given to the constructor.
//
// The immediate queue hands its entries over first in, first out, each once
// its delay has passed since it was added, and deletes them. The timed queue
// hands each entry over when due and then deletes it (one-shot) or re-arms it
// for another period. After an entry with a pause the worker waits that long
// before it goes on.
//
// The queue owns every frame it accepted; a callback gets the frame for the
// duration of the call only. AddFrame and AddTimedFrame may be called from
// any thread, the callbacks included. Start, Stop and the destructor belong
// to the owner's thread, never to a callback (Stop waits for the worker).
//
// stackSize is the worker's stack size; the thread layer raises a size below
// what a callback can live with to its minimum.
template <typename T, int stackSize>
class kavTFrameQueue {
public:
    typedef int (*FrameCallback)(T* frame, void* userData);
    typedef bool (*CompareCallback)(T* queuedFrame, T* newFrame, void* userData);

    struct kavFrameEntry {
        T* frame;
        uint32_t pause;
        uint32_t delay;
        bool oneShot;
        uint32_t stamp;

        ~kavFrameEntry() { delete frame; }
        bool IsDue(uint32_t now) const { return now - stamp >= delay; }
        // Milliseconds until the entry is due; 0 when it is.
        uint32_t Remaining(uint32_t now) const { return IsDue(now) ? 0 : delay - (now - stamp); }
    };

    // How long an idle worker sleeps between two looks at its queues.
    static const uint32_t kIdleWaitMs = 250;

    kavTFrameQueue(FrameCallback onFrame, FrameCallback onTimedFrame, CompareCallback onCompare, void* userData)
        : m_pUserData(userData),
          m_onFrame(onFrame),
          m_onTimedFrame(onTimedFrame),
          m_onCompare(onCompare),
          m_pThread(nullptr)
    {
    }

    virtual ~kavTFrameQueue()
    {
        kavErrorNoThrowScope noThrow;
        stop(true);
    }

    kavTFrameQueue(const kavTFrameQueue&) = delete;
    kavTFrameQueue& operator=(const kavTFrameQueue&) = delete;

    // Queues the frame for the immediate queue. False when ptrFrame is null
    // (reported) or the compare callback finds a duplicate among the queued
    // immediate frames (not reported); the caller then keeps the frame.
    bool AddFrame(T* ptrFrame, unsigned pause, unsigned delay)
    {
        if (ptrFrame == nullptr) {
            report(2, "ptrFrame == 0", "AddFrame", __LINE__);
            return false;
        }
        kavFrameEntry* entry = new kavFrameEntry{ptrFrame, pause, delay, true, kavGetTickCount()};
        {
            kavOsScopedLock guard(m_lock);
            if (m_onCompare != nullptr) {
                for (kavFrameEntry* queued : m_immediate) {
                    if (m_onCompare(queued->frame, ptrFrame, m_pUserData)) {
                        entry->frame = nullptr; // the caller keeps it
                        delete entry;
                        return false;
                    }
                }
            }
            m_immediate.push_back(entry);
            // Under the lock, so a worker that empties the queue afterwards
            // always leaves the drained event signalled.
            m_drained.Reset();
        }
        // The worker clears pending only in the locked step that finds the
        // queue empty, so signalling after the append can never be lost.
        m_pending.Signal();
        return true;
    }

    // Queues the frame for the timed queue: handed over once delay has passed
    // and, unless oneShot, again every delay after each hand-over. False only
    // for a null frame (reported).
    bool AddTimedFrame(T* ptrFrame, unsigned pause, unsigned delay, bool oneShot)
    {
        if (ptrFrame == nullptr) {
            report(2, "ptrFrame == 0", "AddTimedFrame", __LINE__);
            return false;
        }
        kavFrameEntry* entry = new kavFrameEntry{ptrFrame, pause, delay, oneShot, kavGetTickCount()};
        {
            kavOsScopedLock guard(m_lock);
            m_timed.push_back(entry);
        }
        m_pending.Signal();
        return true;
    }

    // True once the worker has handed over everything the immediate queue
    // held (signalled whenever it finds that queue empty), within ms.
    bool WaitForDrained(uint32_t ms) { return m_drained.Wait(ms); }

    int Start(bool clearQueues) { return start(clearQueues); }
    int Stop(bool clearQueues) { return stop(clearQueues); }

    // (Re)starts the worker: 0, 6 when the thread object cannot be created,
    // 2 when the thread does not start. With clearQueues every queued frame
    // is deleted first; without, the kept frames are served at once.
    int start(bool clearQueues)
    {
        stop(clearQueues);
        m_pending.Reset();
        m_pThread = new (std::nothrow) kavOsThread(&kavTFrameQueue::thread, this, false);
        if (m_pThread == nullptr)
            return report(6, "m_pThread==0", "start", __LINE__);
        if (!m_pThread->Start(stackSize))
            return report(2, "Can not start Thread", "start", __LINE__);
        return 0;
    }

    // Stops the worker between two frames; a frame it had taken but not yet
    // handed over goes back to the front of its queue. With clearQueues every
    // queued frame is deleted. Always 0.
    int stop(bool clearQueues)
    {
        m_pending.Signal();
        if (m_pThread != nullptr) {
            m_pThread->Stop();
            delete m_pThread;
            m_pThread = nullptr;
        }
        if (clearQueues) {
            std::deque<kavFrameEntry*> immediate;
            std::deque<kavFrameEntry*> timed;
            {
                kavOsScopedLock guard(m_lock);
                immediate.swap(m_immediate);
                timed.swap(m_timed);
            }
            // Frames are destroyed outside the lock: their destructors may
            // be slow or add frames of their own.
            for (kavFrameEntry* entry : immediate)
                delete entry;
            for (kavFrameEntry* entry : timed)
                delete entry;
        }
        return report(0, "FrameQueue Stopped.", "stop", __LINE__);
    }

private:
    enum Outcome { kGoOn, kEnd };

    static kavString type_name()
    {
        int status = 0;
        char* demangled = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
        kavString name = status == 0 && demangled != nullptr ? demangled : typeid(T).name();
        std::free(demangled);
        return "kav::kavTFrameQueue<class " + name + "," + std::to_string(stackSize) + ">";
    }

    static int report(int code, const char* message, const char* operation, int line)
    {
        const kavString function = type_name() + "::" + operation;
        return kavErrorReport(
            kavErrorCreate(code, message, "kav_sdk\\include\\kav_tframequeue", function.c_str(), line));
    }

    // Waits on the pending event for up to ms; true when it was signalled
    // (new work). *took receives the ticks the wait lasted.
    bool wait_pending(uint32_t ms, uint32_t* took)
    {
        const uint32_t begin = kavGetTickCount();
        const bool signalled = m_pending.Wait(ms);
        *took = kavGetTickCount() - begin;
        return signalled;
    }

    // Hands over every due entry of the immediate queue. *wait receives how
    // long the worker may sleep before an entry that is not yet due will be
    // (at most kIdleWaitMs).
    Outcome serve_immediate(kavIOsThread* pThread, uint32_t* wait)
    {
        *wait = kIdleWaitMs;
        size_t notDueInARow = 0;
        for (;;) {
            kavFrameEntry* entry = nullptr;
            {
                kavOsScopedLock guard(m_lock);
                if (m_immediate.empty()) {
                    // Reset in the same locked step that saw the queue empty,
                    // so that an AddFrame after it signals anew.
                    m_pending.Reset();
                    m_drained.Signal();
                    return kGoOn;
                }
                if (notDueInARow >= m_immediate.size()) {
                    // A whole round and nothing due: sleep until the earliest
                    // entry is, instead of cycling through the queue.
                    m_pending.Reset();
                    return kGoOn;
                }
                entry = m_immediate.front();
                m_immediate.pop_front();
            }
            if (pThread->IsStopRequested()) {
                kavOsScopedLock guard(m_lock);
                m_immediate.push_front(entry);
                return kEnd;
            }
            const uint32_t now = kavGetTickCount();
            if (!entry->IsDue(now)) {
                const uint32_t remaining = entry->Remaining(now);
                if (remaining < *wait)
                    *wait = remaining;
                ++notDueInARow;
                kavOsScopedLock guard(m_lock);
                m_immediate.push_back(entry);
                continue;
            }
            notDueInARow = 0;
            *wait = kIdleWaitMs;
            if (m_onFrame != nullptr)
                m_onFrame(entry->frame, m_pUserData);
            const bool stopped = entry->pause != 0 && !pThread->WaitForStop(entry->pause);
            delete entry;
            if (stopped)
                return kEnd;
        }
    }

    // Takes at most one entry of the timed queue, never sleeping past cap so
    // that a waiting immediate entry is served in time. `remainder` carries
    // the rest of a pause that new immediate work cut short.
    Outcome serve_timed(kavIOsThread* pThread, uint32_t* remainder, uint32_t cap)
    {
        uint32_t took = 0;
        bool empty = false;
        {
            kavOsScopedLock guard(m_lock);
            empty = m_timed.empty();
        }
        if (empty) {
            wait_pending(cap, &took);
            return kGoOn;
        }
        if (*remainder != 0) {
            if (pThread->IsStopRequested())
                return kEnd;
            const uint32_t wait = *remainder < cap ? *remainder : cap;
            const bool signalled = wait_pending(wait, &took);
            if (signalled || wait < *remainder) {
                *remainder = took >= *remainder ? 0 : *remainder - took;
                return kGoOn;
            }
            *remainder = 0;
        }
        kavFrameEntry* entry = nullptr;
        {
            kavOsScopedLock guard(m_lock);
            if (m_timed.empty())
                return kGoOn;
            entry = m_timed.front();
            m_timed.pop_front();
        }
        const uint32_t now = kavGetTickCount();
        if (!entry->IsDue(now)) {
            uint32_t wait = cap;
            {
                kavOsScopedLock guard(m_lock);
                m_timed.push_back(entry);
                for (kavFrameEntry* queued : m_timed) {
                    const uint32_t remaining = queued->Remaining(now);
                    if (remaining < wait)
                        wait = remaining;
                }
            }
            wait_pending(wait, &took);
            return kGoOn;
        }
        if (m_onTimedFrame != nullptr)
            m_onTimedFrame(entry->frame, m_pUserData);
        if (entry->pause != 0) {
            const uint32_t wait = entry->pause < cap ? entry->pause : cap;
            const bool signalled = wait_pending(wait, &took);
            *remainder = (signalled || wait < entry->pause) && took < entry->pause ? entry->pause - took : 0;
        }
        // A repeating entry stays even when the queue stops now, so that a
        // later Start(false) carries on with it.
        if (entry->oneShot) {
            delete entry;
        } else {
            entry->stamp = kavGetTickCount();
            kavOsScopedLock guard(m_lock);
            m_timed.push_back(entry);
        }
        return pThread->IsStopRequested() ? kEnd : kGoOn;
    }

    static void thread(kavIOsThread* pThread, void* userData)
    {
        kavTFrameQueue* self = static_cast<kavTFrameQueue*>(userData);
        uint32_t remainder = 0;
        while (!pThread->IsStopRequested()) {
            uint32_t cap = kIdleWaitMs;
            if (self->serve_immediate(pThread, &cap) == kEnd)
                break;
            if (self->serve_timed(pThread, &remainder, cap) == kEnd)
                break;
        }
        printf("Exit thread kavTFrameQueue\n");
    }

    void* m_pUserData;
    FrameCallback m_onFrame;
    FrameCallback m_onTimedFrame;
    CompareCallback m_onCompare;
    kavOsEvent m_pending;
    kavOsEvent m_drained;
    std::deque<kavFrameEntry*> m_immediate;
    std::deque<kavFrameEntry*> m_timed;
    kavOsThread* m_pThread;
    kavOsMutex m_lock;
};

} // namespace kav

#endif
