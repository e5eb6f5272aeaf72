/*
 * Drives a frame queue with its own worker thread and checks it from outside: which frames it
 * takes, in what order and how early it hands them over, what a stop or start keeps, and when
 * frames are deleted. Most tests go through Owner, whose static callbacks run on the worker,
 * record each frame under a mutex and wake the waiting test thread. Frames count their own
 * deletion, so ownership can be followed without touching a frame that is already gone. Timing
 * checks use lower bounds only, and long waits have a limit, so a slow machine does not fail a
 * test but a stuck worker does.
 */
#include "kav_tframequeue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kav_time.h"
#include "report_capture.h"
#include "watchdog.h"

namespace {

// Upper limit for one wait. A wait ends as soon as its condition holds, so only a failing test
// spends the full time.
const int kWaitMs = 20000;

// Adds one to a shared counter when destroyed. The counter must outlive every frame that points to
// it.
struct TestFrame {
    TestFrame(int id_, std::atomic<int>* deletions_) : id(id_), deletions(deletions_) {}
    ~TestFrame() { ++*deletions; }
    int id;
    std::atomic<int>* deletions;
};

// Holds copies instead of the frame pointer, because the queue deletes a frame after handing it
// over.
struct Handed {
    int id;
    bool timed;
    uint32_t tick;
};

// The owner of a queue: records every frame handed over and when.
class Owner {
public:
    typedef kav::kavTFrameQueue<TestFrame, 1024> Queue;

    // Passing this is possible here because queue is the last member, so the mutex and the records
    // exist before the queue does. The third argument, the test for duplicates, stays null.
    Owner() : queue(&Owner::OnFrame, &Owner::OnTimedFrame, nullptr, this) {}

    // The queue takes plain function pointers, so the object travels as the context argument and
    // is cast back here. The two callbacks differ only in the flag they record.
    static int OnFrame(TestFrame* frame, void* self) { return static_cast<Owner*>(self)->Record(frame, false); }
    static int OnTimedFrame(TestFrame* frame, void* self) { return static_cast<Owner*>(self)->Record(frame, true); }

    // The queue owns the frame once an add accepts it, and deletes it later.
    TestFrame* Frame(int id) { return new TestFrame(id, &deletions); }

    // Waits for at least n records, not exactly n. The condition is tested before sleeping too, so
    // callbacks that came before this call are counted and no wake-up is missed.
    bool WaitForHanded(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_handed.size() >= n; });
    }
    std::vector<Handed> HandedFrames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handed;
    }
    std::vector<int> Ids()
    {
        std::vector<int> ids;
        for (const Handed& h : HandedFrames())
            ids.push_back(h.id);
        return ids;
    }
    // The tick at which the last callback returned.
    uint32_t LastReturn()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastReturn;
    }

    // Atomic because the worker deletes frames while a test reads the count. It is declared before
    // queue, so it still exists when the queue's destructor deletes the rest.
    std::atomic<int> deletions{0};
    std::function<void(TestFrame*)> onFrame; // set before Start only

private:
    int Record(TestFrame* frame, bool timed)
    {
        // Taken before the hook and the lock, so that neither can make the tick later and hide a
        // callback that came too early.
        const uint32_t tick = kav::kavGetTickCount();
        // The hook runs outside the lock and before the id is stored, so a change it makes to the
        // frame shows up in the record.
        if (onFrame)
            onFrame(frame);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handed.push_back({frame->id, timed, tick});
        m_lastReturn = kav::kavGetTickCount();
        m_changed.notify_all();
        return 0;
    }

    // Guards m_handed and m_lastReturn, which the worker writes and the test thread reads.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Handed> m_handed;
    uint32_t m_lastReturn = 0;

public:
    // Last, so that it stops before the records it writes to go.
    Queue queue;
};

// Both ends are included: Range(1, 4) gives 1, 2, 3, 4. It is empty when from is above to.
std::vector<int> Range(int from, int to)
{
    std::vector<int> ids;
    for (int i = from; i <= to; ++i)
        ids.push_back(i);
    return ids;
}

// The queue is never started here, so each result comes from the adding call itself and not from
// the worker.
TEST(FrameQueue, RefusedFramesStayWithTheCaller)
{
    kavtest::ReportCapture reports;
    // Must be declared before the queue, whose destructor deletes the accepted frame and so still
    // counts here.
    std::atomic<int> deletions{0};
    // Frames with the same id count as duplicates.
    kav::kavTFrameQueue<TestFrame, 1024> queue(
        nullptr, nullptr, [](TestFrame* queued, TestFrame* added, void*) { return queued->id == added->id; }, nullptr);

    EXPECT_FALSE(queue.AddFrame(nullptr, 0, 0));
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Reports()[0].code, 2);
    EXPECT_TRUE(reports.Reports()[0].Says("ptrFrame == 0")) << reports.All();
    EXPECT_TRUE(reports.Saw("kav::kavTFrameQueue<class (anonymous namespace)::TestFrame,1024>::AddFrame\n"))
        << reports.All();

    // This frame lives on the stack because the queue must refuse it and leave it alone. The next
    // one is accepted and deleted by the queue, so it has to come from new.
    TestFrame first(1, &deletions);
    TestFrame* queued = new TestFrame(1, &deletions);
    EXPECT_TRUE(queue.AddFrame(queued, 0, 0));
    const size_t before = reports.Count();
    EXPECT_FALSE(queue.AddFrame(&first, 0, 0)) << "a duplicate was accepted";
    EXPECT_EQ(reports.Count(), before) << "a duplicate is refused without a report";
    EXPECT_EQ(deletions.load(), 0) << "the refused frame was deleted";
    EXPECT_FALSE(queue.AddTimedFrame(nullptr, 0, 0, true));
}

TEST(FrameQueue, FramesAreHandedOverInOrderAndDeleted)
{
    Owner owner;
    ASSERT_EQ(owner.queue.Start(true), 0);
    for (int id = 1; id <= 200; ++id)
        ASSERT_TRUE(owner.queue.AddFrame(owner.Frame(id), 0, 0));
    // The last record is made while its callback is still running, so the frame may not be deleted
    // yet. WaitForDrained closes that gap before the deletions are counted.
    ASSERT_TRUE(owner.WaitForHanded(200));
    EXPECT_TRUE(owner.queue.WaitForDrained(kWaitMs));
    EXPECT_EQ(owner.Ids(), Range(1, 200));
    EXPECT_EQ(owner.deletions.load(), 200);
}

// The second argument of AddFrame is a pause after the frame, the third a delay before it. Frame 2
// can therefore go at once, frame 3 at least 80 ms after it, and frame 1 at least 120 ms after it
// was added.
TEST(FrameQueue, DelaysAndPausesHoldFramesBack)
{
    Owner owner;
    ASSERT_EQ(owner.queue.Start(true), 0);
    // Read before the add, so the measured time can only be longer than the real delay, never
    // shorter.
    const uint32_t added = kav::kavGetTickCount();
    ASSERT_TRUE(owner.queue.AddFrame(owner.Frame(1), 0, 120)); // waits for its delay
    ASSERT_TRUE(owner.queue.AddFrame(owner.Frame(2), 80, 0));  // goes first, then pauses
    ASSERT_TRUE(owner.queue.AddFrame(owner.Frame(3), 0, 0));
    ASSERT_TRUE(owner.WaitForHanded(3));

    // Only the ticks are checked, never how soon: a busy machine may hand
    // everything over late, but never early.
    uint32_t tick[4] = {};
    std::vector<int> due;
    for (const Handed& h : owner.HandedFrames()) {
        tick[h.id] = h.tick;
        // Frame 1 is left out of the order check, since on a slow machine it may fall due before,
        // between or after the others.
        if (h.id != 1)
            due.push_back(h.id);
    }
    EXPECT_EQ(due, (std::vector<int>{2, 3})) << "frames without a delay came out of order";
    EXPECT_GE(tick[3] - tick[2], 80u) << "the pause after frame 2 was cut short";
    EXPECT_GE(tick[1] - added, 120u) << "frame 1 came before its delay";
}

// A worker that slept until the timed frame was due would sleep for an hour, and the wait for
// frame 1 would run out after 20 seconds.
TEST(FrameQueue, ADelayedFrameIsServedWhileTimedFramesWait)
{
    Owner owner;
    ASSERT_EQ(owner.queue.Start(true), 0);
    ASSERT_TRUE(owner.queue.AddTimedFrame(owner.Frame(100), 0, 3600000, false)); // never due here
    const uint32_t added = kav::kavGetTickCount();
    ASSERT_TRUE(owner.queue.AddFrame(owner.Frame(1), 0, 50));
    ASSERT_TRUE(owner.WaitForHanded(1));
    EXPECT_EQ(owner.Ids(), (std::vector<int>{1}));
    EXPECT_GE(owner.HandedFrames()[0].tick - added, 50u);
}

// The last argument of AddTimedFrame tells one-shot (true) from repeating (false): frame 7 comes
// once, frame 8 every 25 ms.
TEST(FrameQueue, TimedFramesFireWhenDueAndRepeatUntilStopped)
{
    Owner owner;
    ASSERT_EQ(owner.queue.Start(true), 0);
    const uint32_t added = kav::kavGetTickCount();
    ASSERT_TRUE(owner.queue.AddTimedFrame(owner.Frame(7), 0, 40, true));
    ASSERT_TRUE(owner.queue.AddTimedFrame(owner.Frame(8), 0, 25, false));
    // At most one of these five can be frame 7, so at least four are repetitions of frame 8.
    ASSERT_TRUE(owner.WaitForHanded(5));
    ASSERT_EQ(owner.queue.Stop(false), 0);

    int oneShots = 0;
    int repeats = 0;
    for (const Handed& h : owner.HandedFrames()) {
        EXPECT_TRUE(h.timed);
        if (h.id == 7) {
            ++oneShots;
            EXPECT_GE(h.tick - added, 40u) << "the one-shot frame came before its delay";
        } else {
            ++repeats;
            // The n-th repetition has n periods behind it, so the third must not come before 75
            // ms.
            EXPECT_GE(h.tick - added, repeats * 25u) << "repetition " << repeats << " came early";
        }
    }
    EXPECT_LE(oneShots, 1);
    EXPECT_GE(repeats, 3);

    // The repeating frame survives a stop that keeps the queues and goes on
    // after the next start; a clearing stop deletes it.
    const size_t before = owner.HandedFrames().size();
    const int deletedBefore = owner.deletions.load();
    ASSERT_EQ(owner.queue.Start(false), 0);
    ASSERT_TRUE(owner.WaitForHanded(before + 2));
    ASSERT_EQ(owner.queue.Stop(true), 0);
    // If frame 7 fired before the first stop, its deletion is already in deletedBefore and only
    // frame 8 is added. Otherwise both go after the restart, whether frame 7 fires first or is
    // cleared.
    EXPECT_EQ(owner.deletions.load(), deletedBefore + (oneShots == 1 ? 1 : 2));
}

TEST(FrameQueue, StopDuringAPauseKeepsTheFramesNotYetHandedOver)
{
    Owner owner;
    ASSERT_TRUE(owner.queue.AddFrame(owner.Frame(1), 3600000, 0)); // a pause that never ends by itself
    ASSERT_TRUE(owner.queue.AddFrame(owner.Frame(2), 0, 0));
    ASSERT_TRUE(owner.queue.AddFrame(owner.Frame(3), 0, 0));
    ASSERT_EQ(owner.queue.Start(false), 0);
    ASSERT_TRUE(owner.WaitForHanded(1));

    // The time limit matters because a stop that sat out the pause would take an hour.
    kavtest::RunBounded("stop during a pause", kWaitMs, [&] { EXPECT_EQ(owner.queue.Stop(false), 0); });
    EXPECT_EQ(owner.Ids(), (std::vector<int>{1}));
    EXPECT_EQ(owner.deletions.load(), 1) << "only the frame handed over goes";

    // The kept frames run at once, without waiting for another AddFrame.
    ASSERT_EQ(owner.queue.Start(false), 0);
    // Frames 2 and 3 arriving within the wait also shows that the rest of the interrupted pause is
    // not resumed.
    ASSERT_TRUE(owner.WaitForHanded(3));
    EXPECT_EQ(owner.Ids(), Range(1, 3));
}

TEST(FrameQueue, StopAndStartKeepOrClearTheQueues)
{
    struct Case {
        const char* what;
        bool clearOnStart;
        // Number of earlier frames that are handed over in addition to frame 4.
        int handed;
    };
    for (const Case& c : {Case{"start(true) drops earlier frames", true, 0}, Case{"start(false) keeps them", false, 3}}) {
        SCOPED_TRACE(c.what);
        kavtest::ReportCapture reports;
        Owner owner;
        for (int id = 1; id <= 3; ++id)
            owner.queue.AddFrame(owner.Frame(id), 0, 0);
        // A frame waiting for its delay while the worker stops and starts is
        // kept too, never lost.
        owner.queue.AddFrame(owner.Frame(99), 0, 3600000);
        ASSERT_EQ(owner.queue.Start(c.clearOnStart), 0);
        ASSERT_TRUE(owner.queue.AddFrame(owner.Frame(4), 0, 0));
        ASSERT_TRUE(owner.WaitForHanded(c.handed + 1));
        // Repeating the pair right after the hand-over catches the worker at varying moments,
        // where a frame being moved or waited for could get lost.
        for (int round = 0; round < 20; ++round) {
            ASSERT_EQ(owner.queue.Stop(false), 0);
            ASSERT_EQ(owner.queue.Start(false), 0);
        }
        ASSERT_EQ(owner.queue.Stop(false), 0);
        const std::vector<int> expected = c.clearOnStart ? std::vector<int>{4} : Range(1, 4);
        EXPECT_EQ(owner.Ids(), expected);
        // Start(true) deletes 1, 2, 3 and 99 unhanded; frame 99 must
        // otherwise survive every stop.
        EXPECT_EQ(owner.deletions.load(), c.clearOnStart ? 5 : 4) << "a frame was lost by a stop";
        size_t stopped = 0;
        for (const kavtest::CapturedReport& r : reports.Reports())
            stopped += r.code == 0 && r.text.find("FrameQueue Stopped.") != std::string::npos;
        // One stop inside the first start, two in each of the 20 rounds (the stop and the one
        // inside the start), and the final stop: 1 + 40 + 1 = 42.
        EXPECT_EQ(stopped, 42u) << "every stop reports, the one inside each start too";
    }
}

TEST(FrameQueue, StopReportsEveryTimeAndDestructionDeletesWhatIsLeft)
{
    kavtest::ReportCapture reports;
    std::atomic<int> handed{0};
    std::atomic<int> deletions{0};
    {
        kav::kavTFrameQueue<TestFrame, 1024> queue(
            [](TestFrame*, void* handed) { return ++*static_cast<std::atomic<int>*>(handed); }, nullptr, nullptr,
            &handed);
        // Stopping a queue that was never started succeeds and still reports.
        EXPECT_EQ(queue.Stop(true), 0);
        EXPECT_EQ(reports.Count(), 1u);
        EXPECT_TRUE(reports.Saw("FrameQueue Stopped.", ",1024>::stop]")) << reports.All();
        queue.AddFrame(new TestFrame(1, &deletions), 0, 0);
        queue.AddTimedFrame(new TestFrame(2, &deletions), 0, 0, false);
    }
    EXPECT_EQ(reports.Count(), 2u) << "the destructor stops the queue once more";
    EXPECT_EQ(deletions.load(), 2);
    // Frames left over at destruction are deleted without being handed to the callback.
    EXPECT_EQ(handed.load(), 0);
}

TEST(FrameQueue, WorkerAnnouncesItsEnd)
{
    kavtest::ReportCapture reports;
    Owner owner;
    // Text still buffered from earlier output would otherwise be flushed into the capture and
    // spoil the exact comparison.
    fflush(stdout);
    testing::internal::CaptureStdout();
    ASSERT_EQ(owner.queue.Start(true), 0);
    ASSERT_EQ(owner.queue.Stop(true), 0);
    fflush(stdout);
    // The line appears once, because the stop inside Start finds no worker to end.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Exit thread kavTFrameQueue\n");
}

TEST(FrameQueue, CallbacksGetAUsableStackWhateverTheSizeAsked)
{
    Owner owner;
    owner.onFrame = [](TestFrame* frame) {
        // Far more than the 1024 bytes the queue type names.
        volatile char scratch[64 * 1024];
        std::memset(const_cast<char*>(scratch), frame->id, sizeof(scratch));
        // Reads the far end of the buffer back: for id 5 the last byte is 5 and 5 - 5 adds
        // nothing. A wrong byte would change the recorded id. The id must fit in a char.
        frame->id += scratch[sizeof(scratch) - 1] - frame->id;
    };
    ASSERT_EQ(owner.queue.Start(true), 0);
    ASSERT_TRUE(owner.queue.AddFrame(owner.Frame(5), 0, 0));
    ASSERT_TRUE(owner.WaitForHanded(1));
    EXPECT_EQ(owner.Ids(), (std::vector<int>{5}));
}

// Each id encodes its producer and position: frame 7 of producer 2 is 2 * 1500 + 7 = 3007, and
// dividing by 1500 gives both back.
TEST(FrameQueue, ManyProducersEachFrameArrivesExactlyOnce)
{
    const int producers = 8;
    const int perProducer = 1500;
    Owner owner;
    kavtest::RunBounded("many producers with stops and starts", 120000, [&] {
        ASSERT_EQ(owner.queue.Start(true), 0);
        std::atomic<bool> producing{true};
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&, p] {
                for (int i = 0; i < perProducer; ++i)
                    owner.queue.AddFrame(owner.Frame(p * perProducer + i), 0, 0);
            });
        // Each round ends with a start, so the worker is running when the loop ends and can hand
        // over what is still queued.
        std::thread cycler([&] {
            while (producing) {
                EXPECT_EQ(owner.queue.Stop(false), 0);
                EXPECT_EQ(owner.queue.Start(false), 0);
            }
        });
        for (std::thread& t : threads)
            t.join();
        // Cleared only after the producers are joined, so stops and starts go on during all the
        // adding. The cycler would never end if it were joined first.
        producing = false;
        cycler.join();
        EXPECT_TRUE(owner.WaitForHanded(producers * perProducer));
        EXPECT_TRUE(owner.queue.WaitForDrained(kWaitMs));
    });

    // Holds the position expected next from each producer; after id 3007, next[2] is 8. Frames of
    // different producers may mix freely, so only the order within one producer is checked.
    std::vector<int> next(producers, 0);
    std::vector<int> seen(producers * perProducer, 0);
    bool inOrder = true;
    for (int id : owner.Ids()) {
        ++seen[id];
        if (id % perProducer != next[id / perProducer])
            inOrder = false;
        next[id / perProducer] = id % perProducer + 1;
    }
    for (int id = 0; id < producers * perProducer; ++id)
        ASSERT_EQ(seen[id], 1) << "frame " << id;
    EXPECT_TRUE(inOrder) << "a producer's frames were overtaken";
    EXPECT_EQ(owner.deletions.load(), producers * perProducer);
}

} // namespace
