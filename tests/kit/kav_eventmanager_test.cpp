/*
 * Checks an event queue whose single worker thread passes each posted event to OnEvent and then to
 * a callback. A recording subclass notes, under one mutex, what the worker saw and signals a
 * condition variable; the tests wait for a number of events and then compare ids, values and
 * order. Events may be posted before Start, from several threads or from inside a handler, and
 * those still queued at Stop are kept for the next Start. Ids are numbered so that a lost,
 * repeated or overtaken event shows up as a break in the sequence.
 */
#include "kav_eventmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "watchdog.h"

namespace {

// An upper limit, not a delay: the waits end as soon as their condition holds, so the full 20
// seconds pass only when something is wrong.
const int kWaitMs = 20000;

// Holds copies of an event's data, so the tests can examine them without touching the event after
// its handler has returned.
struct Seen {
    int id;
    std::string name;
    std::string type;
    std::string text;
    std::string bytes; // the byte buffer, when the value is one
};

// Records every dispatched event, and the callback's view of it, in order.
class RecordingManager : public kav::kavEventManager {
public:
    // The object passes itself as user data, which the static Callback casts back to reach the
    // recorder.
    RecordingManager() { SetCallback(&RecordingManager::Callback, this); }
    // The worker uses the mutex and containers below, so it has to be ended before they are
    // destroyed. Leaving this to the base destructor would be too late.
    ~RecordingManager() override { Stop(); }

    void OnEvent(kav::kavIEventManager* manager, kav::kavIEvent* event) override
    {
        // Counts the handlers in progress. With one worker the count should never go above 1.
        const int busy = ++m_busy;
        if (busy > m_maxBusy)
            m_maxBusy = busy;
        const kav::kavValue& value = event->GetValue();
        Seen seen{event->GetId(), event->GetName(), value.GetTypeName(), value.ToString(), std::string()};
        // Copied by length and not as a C string, so zero bytes inside the value are kept.
        if (value.GetType() == kav::kavValue_DataBuffer)
            seen.bytes.assign(reinterpret_cast<const char*>(value.GetData()), value.GetDataLength());
        {
            // The wait below needs a unique_lock, since it gives up the mutex while it sleeps and
            // the tests can then read the records.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_trace.push_back("on:" + std::to_string(event->GetId()));
            m_threads[std::this_thread::get_id()]++;
            m_seen.push_back(seen);
            // A test may hold the worker inside one event.
            m_changed.notify_all();
            // Returns at once unless this event's id is the held one. The event is recorded before
            // the wait, so WaitForSeen can succeed while the worker is still inside the handler.
            // The time limit frees the worker if Release is never called.
            m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_held != event->GetId(); });
        }
        (void)manager;
        --m_busy;
    }

    static void Callback(kav::kavIEventManager* manager, void* userData, kav::kavIEvent* event)
    {
        RecordingManager* self = static_cast<RecordingManager*>(userData);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        // The other prefix does not begin with "cb:", so a call with the wrong manager is not
        // counted by WaitForCallbacks and also shows up in the trace.
        self->m_trace.push_back(std::string(manager == self ? "cb:" : "cb-wrong-manager:") +
                                std::to_string(event->GetId()));
        self->m_changed.notify_all();
    }

    bool WaitForSeen(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_seen.size() >= n; });
    }
    // Waits until the callback has run for n events.
    bool WaitForCallbacks(size_t n)
    {
        // The callback runs after OnEvent, so waiting for seen events alone could return before
        // the last "cb:" entry is written. Tests that compare the trace wait here instead.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
            size_t callbacks = 0;
            for (const std::string& t : m_trace)
                callbacks += t.compare(0, 3, "cb:") == 0;
            return callbacks >= n;
        });
    }
    void Hold(int id)
    {
        // Has to be called before the worker reaches the event, since the handler looks at m_held
        // just after recording it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = id;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The tests post no negative ids, so -1 holds nothing. The notification is needed to wake
        // a worker that is already waiting.
        m_held = -1;
        m_changed.notify_all();
    }
    std::vector<Seen> SeenEvents()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    std::vector<int> Ids()
    {
        // Does not lock here, because SeenEvents takes the same mutex and std::mutex cannot be
        // locked twice by one thread.
        std::vector<int> ids;
        for (const Seen& s : SeenEvents())
            ids.push_back(s.id);
        return ids;
    }
    std::vector<std::string> Trace()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_trace;
    }
    size_t WorkerThreads()
    {
        // Counts distinct thread ids. An id may be reused once its thread has ended, so the number
        // is meaningful for a manager that was not restarted.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads.size();
    }
    int MaxBusy() const { return m_maxBusy; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
    std::vector<std::string> m_trace;
    std::map<std::thread::id, int> m_threads;
    int m_held = -1;
    std::atomic<int> m_busy{0};
    std::atomic<int> m_maxBusy{0};
};

std::vector<int> Range(int from, int to)
{
    std::vector<int> ids;
    for (int i = from; i <= to; ++i)
        ids.push_back(i);
    return ids;
}

TEST(EventManager, DefaultHandlerPrintsIdNameAndValue)
{
    struct Case {
        const char* what;
        int id;
        kav::kavValue value;
        bool empty;
        std::string line;
    };
    // Without a value the line ends after the name; with one, its type and text follow in two more
    // brackets.
    const std::vector<Case> cases = {
        {"no value", 7, kav::kavValue(), true, "[kavEventManager::OnEvent][7][ping]\n"},
        {"an int", 8, kav::kavValue(5), false, "[kavEventManager::OnEvent][8][ping][int][5]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> calls{0};
        kav::kavEventManager manager;
        // The callback comes after OnEvent, so once the counter reaches 1 the default handler has
        // already printed its line.
        manager.SetCallback([](kav::kavIEventManager*, void* calls, kav::kavIEvent*) { ++*static_cast<std::atomic<int>*>(calls); },
                            &calls);
        fflush(stdout);
        // Capturing starts before the worker does, so its first "Wait for event" line is caught
        // too.
        testing::internal::CaptureStdout();
        if (c.empty)
            manager.Post(c.id, "ping");
        else
            manager.Post(c.id, "ping", c.value);
        manager.Start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (calls == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Stop has to come before the output is collected, because the exit line is printed when
        // the worker ends.
        manager.Stop();
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(calls.load(), 1);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_NE(out.find("[kavEventManager]Wait for event...\n"), std::string::npos) << out;
        EXPECT_NE(out.find("[kavEventManager]Exit thread queue\n"), std::string::npos) << out;
    }
}

TEST(EventManager, EventsPostedBeforeStartAreDispatchedInOrderWithTheirValues)
{
    RecordingManager manager;
    // The explicit length 3 keeps the zero byte and the "b"; built from the literal alone, the
    // string would end after "a".
    const std::string withZero("a\0b", 3);
    const char raw[] = {1, 2, 3, 4};
    EXPECT_EQ(manager.Post(1, "text", kav::kavString(withZero)), 0);
    EXPECT_EQ(manager.Post(2, "raw", raw, 4), 0);
    EXPECT_EQ(manager.Post(3, "none"), 0);
    EXPECT_EQ(manager.Post(4, "double", kav::kavValue(2.5)), 0);
    // A null buffer with length 12 and a negative length are both accepted. The events keep their
    // place in the queue and arrive with no bytes.
    EXPECT_EQ(manager.Post(5, "null bytes", nullptr, 12), 0);
    EXPECT_EQ(manager.Post(6, "negative length", raw, -1), 0);
    ASSERT_EQ(manager.Start(), 0);
    ASSERT_TRUE(manager.WaitForCallbacks(6));

    const std::vector<Seen> seen = manager.SeenEvents();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(manager.Ids(), Range(1, 6));
    EXPECT_EQ(seen[0].name, "text");
    EXPECT_EQ(seen[0].bytes, withZero) << "the byte after the zero byte was lost";
    EXPECT_EQ(seen[1].bytes, std::string(raw, 4));
    EXPECT_EQ(seen[2].name, "none");
    EXPECT_EQ(seen[3].type, "double");
    EXPECT_EQ(seen[4].bytes, "");
    EXPECT_EQ(seen[5].bytes, "");
    // The callback sees each event right after OnEvent, before the next one.
    std::vector<std::string> expected;
    // Builds on:1, cb:1, on:2, cb:2 and so on, 12 entries in all. Two handlers in a row without
    // the callback between them would break the match.
    for (int id = 1; id <= 6; ++id) {
        expected.push_back("on:" + std::to_string(id));
        expected.push_back("cb:" + std::to_string(id));
    }
    EXPECT_EQ(manager.Trace(), expected);
}

TEST(EventManager, StopKeepsQueuedEventsForTheNextStart)
{
    RecordingManager manager;
    // Set before Start, so the worker is certain to stop inside event 1 while the other four are
    // still to be dispatched.
    manager.Hold(1);
    for (int id = 1; id <= 5; ++id)
        manager.Post(id, "e");
    ASSERT_EQ(manager.Start(), 0);
    ASSERT_TRUE(manager.WaitForSeen(1));

    // Stop waits for the event in hand and leaves what follows queued (the
    // worker may have taken some more before the stop request came).
    kavtest::RunBounded("stop while an event is in hand", kWaitMs, [&] {
        std::atomic<bool> stopping{false};
        // Stop does not return while the handler is held, so another thread must release it. The
        // flag delays the release until this thread is about to call Stop.
        std::thread releaser([&] {
            while (!stopping)
                std::this_thread::yield();
            manager.Release();
        });
        stopping = true;
        EXPECT_EQ(manager.Stop(), 0);
        releaser.join();
    });
    const std::vector<int> beforeRestart = manager.Ids();
    ASSERT_FALSE(beforeRestart.empty());
    // How many events got through depends on timing, but they must be the first ones in order:
    // three events, for example, have to be 1, 2, 3.
    EXPECT_EQ(beforeRestart, Range(1, static_cast<int>(beforeRestart.size())));

    // No post wakes the new worker: it finds the kept events by itself.
    ASSERT_EQ(manager.Start(), 0);
    ASSERT_TRUE(manager.WaitForSeen(5));
    // Covers both runs together: an event dropped by Stop or dispatched a second time after the
    // restart would break the sequence.
    EXPECT_EQ(manager.Ids(), Range(1, 5));
}

TEST(EventManager, StartingTwiceLeavesOneWorker)
{
    RecordingManager manager;
    ASSERT_EQ(manager.Start(), 0);
    // A second Start on a running manager reports success but must not add a worker. A second one
    // could overtake the first, which the order, thread and overlap checks would show.
    ASSERT_EQ(manager.Start(), 0);
    for (int id = 0; id < 500; ++id)
        manager.Post(id, "e");
    ASSERT_TRUE(manager.WaitForSeen(500));
    EXPECT_EQ(manager.Ids(), Range(0, 499));
    EXPECT_EQ(manager.WorkerThreads(), 1u);
    EXPECT_EQ(manager.MaxBusy(), 1) << "two events were dispatched at the same time";
}

// Every event of every poster arrives once, each poster's in its own order.
void ExpectEveryPosterInOrder(RecordingManager& manager, int posters, int perPoster)
{
    // next[p] is the sequence number expected from poster p. An id is poster * perPoster +
    // sequence, so with 2000 per poster id 4005 is number 5 of poster 2.
    std::vector<int> next(posters, 0);
    bool inOrder = true;
    for (const Seen& s : manager.SeenEvents()) {
        const int poster = s.id / perPoster;
        const int sequence = s.id % perPoster;
        ASSERT_LT(poster, posters);
        if (sequence != next[poster])
            inOrder = false;
        next[poster] = sequence + 1;
    }
    EXPECT_TRUE(inOrder) << "an event was lost, repeated or overtaken within its poster";
    // Catches events missing at the end of a poster's run, which leave no gap for the loop above
    // to notice.
    for (int p = 0; p < posters; ++p)
        EXPECT_EQ(next[p], perPoster) << "poster " << p;
}

TEST(EventManager, ManyPostersLoseNothingAndKeepTheirOrder)
{
    const int posters = 8;
    const int perPoster = 2000;
    RecordingManager manager;
    ASSERT_EQ(manager.Start(), 0);
    std::vector<std::thread> threads;
    // The posters run at the same time, so the order between them is open; only the order within
    // each one can be checked. Together they post 16000 events.
    for (int p = 0; p < posters; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < perPoster; ++i)
                manager.Post(p * perPoster + i, "e", kav::kavValue(i));
        });
    for (std::thread& t : threads)
        t.join();
    ASSERT_TRUE(manager.WaitForSeen(posters * perPoster));
    ExpectEveryPosterInOrder(manager, posters, perPoster);
}

TEST(EventManager, StartAndStopWhilePostingNeitherLoseNorHang)
{
    const int posters = 4;
    const int perPoster = 3000;
    RecordingManager manager;
    kavtest::RunBounded("start and stop while posting", 120000, [&] {
        std::atomic<bool> posting{true};
        std::vector<std::thread> threads;
        for (int p = 0; p < posters; ++p)
            threads.emplace_back([&, p] {
                for (int i = 0; i < perPoster; ++i)
                    manager.Post(p * perPoster + i, "e");
            });
        // Cycles for as long as events are being posted, so posts meet a running, a stopping and a
        // stopped manager.
        std::thread cycler([&] {
            while (posting) {
                EXPECT_EQ(manager.Start(), 0);
                EXPECT_EQ(manager.Stop(), 0);
            }
        });
        for (std::thread& t : threads)
            t.join();
        // Cleared after the posters are joined; the cycler then finishes its round with a Stop.
        posting = false;
        cycler.join();
        // The last Stop may have left events queued, so one more Start is needed to dispatch the
        // rest.
        EXPECT_EQ(manager.Start(), 0);
        EXPECT_TRUE(manager.WaitForSeen(posters * perPoster));
    });
    ExpectEveryPosterInOrder(manager, posters, perPoster);
}

TEST(EventManager, HandlersMayPostAndThoseEventsAreDispatchedToo)
{
    struct Chain : RecordingManager {
        void OnEvent(kav::kavIEventManager* manager, kav::kavIEvent* event) override
        {
            // Records the event before the next one is posted. Post is called here on the worker
            // thread, so the manager must not hold its queue lock while a handler runs, or this
            // would block.
            RecordingManager::OnEvent(manager, event);
            // Ends the chain: event 1 posts 2 and so on up to 10, which posts nothing, so exactly
            // ten events are seen.
            if (event->GetId() < 10)
                Post(event->GetId() + 1, "next");
        }
    } manager;
    ASSERT_EQ(manager.Start(), 0);
    manager.Post(1, "first");
    ASSERT_TRUE(manager.WaitForSeen(10));
    EXPECT_EQ(manager.Ids(), Range(1, 10));
}

} // namespace
