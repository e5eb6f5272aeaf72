#include "kav_osthread.h"

#include <sys/prctl.h>

#include <chrono>
#include <exception>
#include <thread>

#include "kav_error.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\os\\kav_osthread";

int report(int code, const kavString& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

} // namespace

kavOsThread::kavOsThread(kavOsThreadProcedure procedure, void* userData, bool autoDelete)
    : m_flags(0),
      m_pProcedure(procedure),
      m_pUserData(userData),
      m_handle(),
      m_hasHandle(false),
      m_runDeletesObject(false)
{
    m_stopEvent.Reset();
    kavOsScopedLock guard(m_mutex);
    if (autoDelete)
        m_flags |= kFlagAutoDelete;
    else
        m_flags &= ~static_cast<uint32_t>(kFlagAutoDelete);
}

kavOsThread::~kavOsThread()
{
    Stop();
}

bool kavOsThread::Start(const uint32_t& stackSize)
{
    Stop();
    if (m_pProcedure == nullptr) {
        report(2, "m_pProcedure == 0", "kav::kavOsThread::Start", __LINE__);
        return false;
    }

    int err = 0;
    pthread_attr_t attributes;
    bool haveAttributes = false;
    {
        kavOsScopedLock guard(m_mutex);
        err = pthread_attr_init(&attributes);
        haveAttributes = (err == 0);
        // The kit asks for stacks as small as 8 bytes, sizes that only made
        // sense where the system rounds them up; here they are raised so the
        // procedure always gets a usable stack.
        if (err == 0 && stackSize != 0) {
            const size_t size = stackSize < kMinimumStackSize ? kMinimumStackSize : stackSize;
            err = pthread_attr_setstacksize(&attributes, size);
        }
        if (err == 0) {
            // The new run starts only once the handle is stored: its routine
            // takes this lock first.
            pthread_t handle;
            err = pthread_create(&handle, &attributes, &kavOsThread::thread_routine, this);
            if (err == 0) {
                m_handle = handle;
                m_hasHandle = true;
                if (m_flags & kFlagAutoDelete) {
                    m_runDeletesObject = true;
                    pthread_detach(handle); // never joined; frees itself at the end
                }
            }
        }
        if (haveAttributes)
            pthread_attr_destroy(&attributes);
    }
    if (err != 0) {
        report(2, kavString("Can not create Thread") + kavErrorWindowsSuffix(err), "kav::kavOsThread::Start",
               __LINE__);
        return false;
    }
    return true;
}

void kavOsThread::Stop()
{
    pthread_t handle;
    bool autoDelete = false;
    {
        kavOsScopedLock guard(m_mutex);
        if (!m_hasHandle)
            return;
        handle = m_handle;
        autoDelete = (m_flags & kFlagAutoDelete) != 0;
    }
    m_stopEvent.Signal();
    if (!autoDelete) {
        if (pthread_join(handle, nullptr) != 0) {
            // Only a call from the procedure itself gets here (against the
            // contract); detaching at least frees the thread when it ends.
            pthread_detach(handle);
        } else {
            // The run has ended. A run that ended by itself had already
            // cleared the request it never saw; clear it again so that no
            // request outlives the run and the next Start begins clear.
            m_stopEvent.Reset();
        }
    }
    kavOsScopedLock guard(m_mutex);
    m_hasHandle = false;
}

void kavOsThread::Release()
{
    bool deleteNow = false;
    {
        kavOsScopedLock guard(m_mutex);
        if (!(m_flags & kFlagAutoDelete))
            return;
        m_flags |= kFlagReleased;
        deleteNow = !m_runDeletesObject;
    }
    if (deleteNow)
        delete this;
}

bool kavOsThread::is_flag_set(const uint32_t& mask) const
{
    kavOsScopedLock guard(m_mutex);
    return (m_flags & mask) != 0;
}

bool kavOsThread::IsAutoDelete() const
{
    return is_flag_set(kFlagAutoDelete);
}

bool kavOsThread::IsCreated() const
{
    kavOsScopedLock guard(m_mutex);
    return m_hasHandle;
}

bool kavOsThread::IsStarted() const
{
    return is_flag_set(kFlagStarted);
}

bool kavOsThread::IsRunning() const
{
    return is_flag_set(kFlagRunning);
}

bool kavOsThread::IsStopRequested() const
{
    return m_stopEvent.IsSignaled();
}

bool kavOsThread::WaitForStop(const uint32_t& milliseconds) const
{
    return !m_stopEvent.Wait(milliseconds);
}

void kavOsThread::Sleep(const uint32_t& milliseconds)
{
    if (milliseconds == 0)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void kavOsThread::SleepMicro(const uint32_t& microseconds)
{
    (void)microseconds;
    report(2, "not implemented in this platform", "kav::kavOsThread::SleepMicro", __LINE__);
}

void* kavOsThread::thread_routine(void* parameter)
{
    kavOsThread* self = static_cast<kavOsThread*>(parameter);
    // Worker loops pace themselves with waits of a few milliseconds (1 ms
    // after every received frame); the default 50 us of timer slack would
    // stretch each of them.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    {
        kavOsScopedLock guard(self->m_mutex);
        self->m_flags |= kFlagRunning | kFlagStarted;
    }

    // An exception leaving the procedure would end the process; it is
    // reported instead and the run ends as if the procedure had returned.
    // The reports here must not throw again (mode bit 4).
    try {
        self->m_pProcedure(self, self->m_pUserData);
    } catch (const kavError& error) {
        kavErrorNoThrowScope noThrow;
        kavErrorReport(error);
    } catch (const std::exception& error) {
        kavErrorNoThrowScope noThrow;
        report(3, kavString("Thread procedure ended by an exception: ") + error.what(),
               "kav::kavOsThread::thread_routine", __LINE__);
    }

    {
        kavOsScopedLock guard(self->m_mutex);
        self->m_flags &= ~static_cast<uint32_t>(kFlagRunning);
    }
    self->m_stopEvent.Reset();

    if (!self->IsAutoDelete())
        return nullptr;
    while (!self->is_flag_set(kFlagReleased))
        Sleep(1);
    delete self;
    return nullptr;
}

} // namespace kav
