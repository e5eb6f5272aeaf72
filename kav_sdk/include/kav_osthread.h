#ifndef KAV_OSTHREAD_H
#define KAV_OSTHREAD_H

#include <cstdint>
#include <pthread.h>

#include "kav_osevent.h"
#include "kav_osmutex.h"

namespace kav {

class kavIOsThread;

// The function a kavOsThread runs: the thread object that runs it and the
// user data given at construction (by the kit's habit, the owning object).
typedef void (*kavOsThreadProcedure)(kavIOsThread* thread, void* userData);

// What a running procedure (and any other thread) may ask of its thread.
class kavIOsThread {
public:
    virtual ~kavIOsThread() {}
    virtual bool IsAutoDelete() const = 0;
    virtual bool IsCreated() const = 0;
    virtual bool IsStarted() const = 0;
    virtual bool IsRunning() const = 0;
    virtual bool IsStopRequested() const = 0;
    // Waits on the stop request. Note the inverted sense: true when the time
    // passed without a stop request, false as soon as a stop is requested (at
    // once when one is already pending). Worker loops repeat while it is true.
    virtual bool WaitForStop(const uint32_t& milliseconds) const = 0;
};

// One thread that runs a plain procedure with a stop request to poll.
//
// The owner constructs, starts, stops and destroys the object from one thread
// at a time, never from the object's own procedure (Stop would wait for
// itself). The queries may be called from any thread.
//
// Auto-delete objects (autoDelete true) are never joined and never deleted by
// their owner: the owner starts the object once, then calls Release when it
// no longer touches it; the object deletes itself once its procedure has
// returned and it has been released. Objects that are not auto-delete are
// joined by Stop (and by the destructor) and deleted by their owner.
class kavOsThread : public kavIOsThread {
public:
    kavOsThread(kavOsThreadProcedure procedure, void* userData, bool autoDelete);
    virtual ~kavOsThread();

    kavOsThread(const kavOsThread&) = delete;
    kavOsThread& operator=(const kavOsThread&) = delete;

    // Stops any previous run, then creates a thread that runs the procedure at
    // once. stackSize 0 takes the system default; a size below what the
    // system accepts is raised to a safe minimum. True when a thread was
    // created; false with a report when there is no procedure or the system
    // refuses the thread. The new run always begins with no stop request.
    bool Start(const uint32_t& stackSize);
    // Requests a stop and, unless the object is auto-delete, waits without
    // limit for the procedure to return. Returns at once when no thread was
    // created since the last Stop. Leaves no stop request pending once the
    // run it waited for has ended.
    void Stop();
    // Auto-delete objects only: the owner lets go. An object whose thread was
    // never created is deleted at once; otherwise the run deletes it after its
    // procedure returns. Nothing happens for other objects.
    void Release();

    bool IsAutoDelete() const override;
    // A thread was created and not yet stopped.
    bool IsCreated() const override;
    // A run has begun at some time in the object's life.
    bool IsStarted() const override;
    // The procedure is running now.
    bool IsRunning() const override;
    bool IsStopRequested() const override;
    bool WaitForStop(const uint32_t& milliseconds) const override;

    // Sleeps the calling thread; 0 returns at once.
    static void Sleep(const uint32_t& milliseconds);
    // Not provided: reports and returns at once without sleeping.
    static void SleepMicro(const uint32_t& microseconds);

    // The smallest stack a thread is given when a size is asked for.
    static const uint32_t kMinimumStackSize = 0x40000;

private:
    static void* thread_routine(void* parameter);
    bool is_flag_set(const uint32_t& mask) const;

    enum : uint32_t {
        kFlagAutoDelete = 1,
        kFlagRunning = 2,
        kFlagStarted = 4,
        kFlagReleased = 8
    };

    uint32_t m_flags;
    mutable kavOsEvent m_stopEvent;
    mutable kavOsMutex m_mutex;
    kavOsThreadProcedure m_pProcedure;
    void* m_pUserData;
    pthread_t m_handle;
    bool m_hasHandle;
    // An auto-delete run was created and will delete the object itself.
    bool m_runDeletesObject;
};

} // namespace kav

#endif
