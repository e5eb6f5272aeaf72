#ifndef KAV_OSMUTEX_H
#define KAV_OSMUTEX_H

#include <mutex>

namespace kav {

// Re-entrant lock embedded by value in every kit object that shares fields
// between threads. The thread that holds it may lock it again and must unlock
// it once per lock.
//
// The lower-case names let the standard single-mutex guards hold it
// (std::lock_guard<kavOsMutex>, or kavOsScopedLock below). try_lock keeps the
// kit's result-code sense (0 = acquired, 1 = held by another thread), the
// reverse of the standard's bool: never hand this mutex to std::lock,
// std::try_lock, std::unique_lock::try_lock or a multi-mutex std::scoped_lock,
// which would read 0 as "not acquired".
class kavOsMutex {
public:
    kavOsMutex() {}
    ~kavOsMutex() {}

    kavOsMutex(const kavOsMutex&) = delete;
    kavOsMutex& operator=(const kavOsMutex&) = delete;

    // Blocks until the calling thread holds the mutex. Always 0.
    int lock()
    {
        m_mutex.lock();
        return 0;
    }

    // Never blocks: 0 when the calling thread now holds the mutex (also when
    // it already held it), 1 when another thread holds it.
    int try_lock() { return m_mutex.try_lock() ? 0 : 1; }

    // Always 0.
    int unlock()
    {
        m_mutex.unlock();
        return 0;
    }

private:
    std::recursive_mutex m_mutex;
};

// The kit's scoped lock: locks at construction, unlocks when it goes out of
// scope, so every return path and every exception leaves the mutex free.
typedef std::lock_guard<kavOsMutex> kavOsScopedLock;

} // namespace kav

#endif
