// Internal: tells ThreadSanitizer of an order between two threads that it
// cannot see for itself; tests use it too. Qt is not built for the
// sanitizer, so the locks with which it hands an object from one thread to
// another (a runnable to a pool's thread, a posted event, the end of a
// thread to QThread::wait) are invisible to it, and what the receiving
// thread reads of the object would be reported as a race. The thread that
// hands an object over calls happensBefore() on it once it has written
// everything the other thread reads and will touch it no more; the thread
// that takes it calls happensAfter() on the same address before it reads.
//
// Only objects that cross through Qt alone are annotated: the address must
// reach the other thread without anything written after happensBefore()
// (a lambda that QMetaObject::invokeMethod copies into Qt's event is
// written after it, and so cannot carry one; a signal's queued arguments of
// Qt's own types can). Without ThreadSanitizer both compile to nothing.
#ifndef HAPPENSBEFORE_P_H
#define HAPPENSBEFORE_P_H

#if defined(__SANITIZE_THREAD__)
#define ZOR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZOR_THREAD_SANITIZER 1
#endif
#endif

#ifdef ZOR_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>

inline void happensBefore(const void* handedOver)
{
    __tsan_release(const_cast<void*>(handedOver));
}

inline void happensAfter(const void* handedOver)
{
    __tsan_acquire(const_cast<void*>(handedOver));
}
#else
inline void happensBefore(const void*) {}
inline void happensAfter(const void*) {}
#endif

#endif
