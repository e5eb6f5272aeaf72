/*
 * Checks a recursive mutex and its scoped lock: the holding thread may lock again, others are kept
 * out until each lock has been matched by an unlock. Whether the mutex is held is always asked
 * from a second thread, because the holder's own try_lock would succeed.
 */
#include "kav_osmutex.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// try_lock never blocks, so asking from another thread needs no time-out.
int TryLockFromOtherThread(kav::kavOsMutex& mutex)
{
    return std::async(std::launch::async, [&mutex] {
               // A successful try is undone on the same thread, as only the owner may unlock, so
               // the question leaves the mutex as it was.
               const int result = mutex.try_lock();
               if (result == 0)
                   mutex.unlock();
               return result;
           }).get();
}

// The answer is 0 for acquired and 1 for held elsewhere, the reverse of the standard try_lock, so
// using it directly as a condition takes the wrong branch.
TEST(OsMutex, TryLockAnswersInResultCodeSense)
{
    kav::kavOsMutex mutex;
    EXPECT_EQ(0, TryLockFromOtherThread(mutex)) << "a free mutex must be acquired (0)";
    ASSERT_EQ(0, mutex.lock());
    EXPECT_EQ(1, TryLockFromOtherThread(mutex)) << "a mutex held elsewhere must answer 1";
    ASSERT_EQ(0, mutex.unlock());
    EXPECT_EQ(0, TryLockFromOtherThread(mutex));
}

TEST(OsMutex, HoldingThreadMayLockAgainAndMustUnlockEachTime)
{
    struct Case {
        const char* name;
        bool second_by_try_lock;
    };
    const Case cases[] = {{"lock twice", false}, {"lock then try_lock", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kav::kavOsMutex mutex;
        ASSERT_EQ(0, mutex.lock());
        if (c.second_by_try_lock)
            ASSERT_EQ(0, mutex.try_lock()) << "the holder must re-acquire without blocking";
        else
            ASSERT_EQ(0, mutex.lock());
        ASSERT_EQ(0, mutex.unlock());
        EXPECT_EQ(1, TryLockFromOtherThread(mutex)) << "one unlock of two must keep the mutex held";
        ASSERT_EQ(0, mutex.unlock());
        EXPECT_EQ(0, TryLockFromOtherThread(mutex));
    }
}

TEST(OsMutex, ScopedLockFreesTheMutexOnEveryExit)
{
    kav::kavOsMutex mutex;
    {
        // Two guards on one thread need the recursion; with a plain mutex the inner one would
        // block for ever.
        kav::kavOsScopedLock outer(mutex);
        kav::kavOsScopedLock inner(mutex);
        EXPECT_EQ(1, TryLockFromOtherThread(mutex));
    }
    EXPECT_EQ(0, TryLockFromOtherThread(mutex)) << "normal scope exit";

    EXPECT_THROW(
        {
            kav::kavOsScopedLock guard(mutex);
            throw std::runtime_error("leave by exception");
        },
        std::runtime_error);
    EXPECT_EQ(0, TryLockFromOtherThread(mutex)) << "exit by exception";
}

TEST(OsMutex, ExcludesOtherThreadsFromTheGuardedStretch)
{
    kav::kavOsMutex mutex;
    long counter = 0;
    const int threads = 8;
    const int rounds = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                kav::kavOsScopedLock guard(mutex);
                // Read, yield the chance to interleave, write: a lost update
                // shows up as a short count.
                const long seen = counter;
                counter = seen + 1;
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    // Read without the lock, which is sound only after all workers were joined. The full count is
    // 8 * 20000 = 160000.
    EXPECT_EQ(static_cast<long>(threads) * rounds, counter);
}

} // namespace
