/*
 * Checks a manual-reset event: once signalled it stays signalled through waits and polls until
 * Reset, and a wait answers true on a signal and false when its time runs out. Waits that could
 * block for long run on detached threads, which hand their answer back through a promise, so the
 * test thread itself waits only up to a bound. Event and promise are held by shared pointers
 * there, because a detached thread can outlive the test body.
 */
#include "kav_osevent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Generous bound that only proves a wake-up did not hang.
const auto kNoHang = std::chrono::seconds(30);

TEST(OsEvent, InitialStateFollowsTheConstructor)
{
    struct Case {
        const char* name;
        int form; // 0 default, 1 explicit false, 2 explicit true
        bool signaled;
    };
    const Case cases[] = {
        {"default is not signalled", 0, false},
        {"initialState false", 1, false},
        {"initialState true", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<kav::kavOsEvent> event;
        if (c.form == 0)
            event.reset(new kav::kavOsEvent());
        else
            event.reset(new kav::kavOsEvent(c.form == 2));
        EXPECT_EQ(c.signaled, event->IsSignaled());
        EXPECT_EQ(c.signaled, event->Wait(0));
    }
}

TEST(OsEvent, SignalStaysUntilResetWhateverWaitsAndPollsHappen)
{
    kav::kavOsEvent event;
    ASSERT_TRUE(event.Signal());
    std::vector<std::future<bool>> pollers;
    for (int t = 0; t < 4; ++t) {
        // The async policy gives each poller a thread of its own. A deferred task would run only
        // inside get(), one after the other, and the pollers would never overlap.
        pollers.push_back(std::async(std::launch::async, [&event] {
            bool all = true;
            // The old value of all stands last in the chain, so a failed round is remembered while
            // the later rounds still poll the event.
            for (int i = 0; i < 100; ++i)
                all = event.Wait(0) && event.IsSignaled() && event.Wait(1000) && all;
            return all;
        }));
    }
    for (auto& p : pollers)
        EXPECT_TRUE(p.get()) << "a wait or poll must never clear a manual-reset event";
    EXPECT_TRUE(event.IsSignaled());

    ASSERT_TRUE(event.Reset());
    EXPECT_FALSE(event.IsSignaled());
    EXPECT_FALSE(event.Wait(0));
    ASSERT_TRUE(event.Signal());
    ASSERT_TRUE(event.Signal()) << "signalling twice is harmless";
    EXPECT_TRUE(event.IsSignaled());
}

TEST(OsEvent, SignalledEventAnswersAtOnceForAnyWaitTime)
{
    // Shared ownership keeps the event alive for a waiter left behind by a
    // failing run.
    auto event = std::make_shared<kav::kavOsEvent>(true);
    const uint32_t times[] = {0u, 1u, 60000u, kav::kavOsEventInfinite};
    for (uint32_t ms : times) {
        SCOPED_TRACE(ms);
        // Done on a helper so that a wait which wrongly blocks fails the test
        // instead of hanging it.
        auto waiter = std::make_shared<std::promise<bool>>();
        auto answer = waiter->get_future();
        std::thread([event, waiter, ms] { waiter->set_value(event->Wait(ms)); }).detach();
        ASSERT_EQ(std::future_status::ready, answer.wait_for(kNoHang));
        EXPECT_TRUE(answer.get());
    }
}

TEST(OsEvent, TimedWaitOnQuietEventRunsOutAndAnswersFalse)
{
    kav::kavOsEvent event;
    // Taken before both waits, so the measured span covers the whole timed wait and a correct 60
    // ms wait cannot fall below the bound.
    const auto begin = Clock::now();
    EXPECT_FALSE(event.Wait(0));
    EXPECT_FALSE(event.Wait(60));
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(60)) << "a timed wait must not end early";
}

TEST(OsEvent, SignalWakesEveryWaiterIncludingUnlimitedOnes)
{
    // Shared ownership keeps the event alive for a waiter left behind by a
    // failing run.
    auto event = std::make_shared<kav::kavOsEvent>();
    auto woken = std::make_shared<std::atomic<int>>(0);
    const uint32_t times[] = {kav::kavOsEventInfinite, 60000u, kav::kavOsEventInfinite, 60000u, 120000u};
    std::vector<std::future<bool>> results;
    for (uint32_t ms : times) {
        auto waiter = std::make_shared<std::promise<bool>>();
        results.push_back(waiter->get_future());
        std::thread([event, waiter, ms, woken] {
            const bool r = event->Wait(ms);
            // Counted before the promise is set, so once all five futures are ready the five
            // increments are done and the final load reads 5.
            ++*woken;
            waiter->set_value(r);
        }).detach();
    }
    // Gives the threads time to enter their waits. One that arrives later still gets true because
    // the event stays signalled, so the pause decides how much is tested, not the result.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(event->Signal());
    for (auto& r : results) {
        ASSERT_EQ(std::future_status::ready, r.wait_for(kNoHang)) << "a waiter was not woken by Signal";
        EXPECT_TRUE(r.get());
    }
    EXPECT_EQ(5, woken->load());
}

TEST(OsEvent, ResetBeforeAWaitMakesTheWaitTimeOut)
{
    kav::kavOsEvent event(true);
    ASSERT_TRUE(event.Reset());
    EXPECT_FALSE(event.Wait(20));
    EXPECT_FALSE(event.IsSignaled());
}

} // namespace
