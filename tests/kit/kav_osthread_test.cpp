/*
 * Tests the kit's thread class by running small procedures on it and watching them through atomic
 * counters and flags. Most tests pass a Probe as the user data: the test sets the behaviour before
 * Start, the procedure records what it saw, and the test polls with a time bound until the
 * expected state is reached. Stop requests are cooperative, so a procedure has to look for them,
 * and Stop is expected to return after the run has ended. The remaining tests cover stack sizes,
 * exceptions leaving a procedure, objects that delete themselves and a system that refuses the
 * thread.
 */
#include "kav_osthread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "kav_error.h"
#include "report_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bound of every wait for a thread to reach a state; only ever reached when
// something is broken.
const auto kBound = std::chrono::seconds(20);

// Asks the predicate before looking at the clock, then about once per millisecond. A false result
// means the bound ran out, so callers assert on it rather than go on with a state that was not
// reached.
template <typename Predicate>
bool WaitUntil(Predicate done)
{
    const auto deadline = Clock::now() + kBound;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        kav::kavOsThread::Sleep(1);
    }
    return true;
}

// The two polling styles end on a stop request, ReturnAtOnce ends by itself, and WaitForGate
// ignores stop requests and ends when the test opens the gate.
enum class Behaviour { ReturnAtOnce, PollWaitForStop, PollIsStopRequested, WaitForGate };

// What a test procedure did. Shared with the procedure through the user data.
struct Probe {
    std::atomic<Behaviour> behaviour{Behaviour::PollWaitForStop};
    std::atomic<int> runs{0};
    // Counts runs that found a stop request already set when they began; a request left over from
    // an earlier run would show up here.
    std::atomic<int> stopPendingAtEntry{0};
    std::atomic<int> endedByStop{0};
    std::atomic<int> endedByDeadline{0};
    std::atomic<bool> gate{false};
    std::atomic<bool> stopSeenAsFalseByWaitForStop{false};
    // Set about 20 ms after the stop request was seen, so whoever finds it true right after a
    // destructor knows that the destructor waited.
    std::atomic<bool> finishedAfterStop{false};
};

void Procedure(kav::kavIOsThread* thread, void* userData)
{
    Probe& probe = *static_cast<Probe*>(userData);
    if (thread->IsStopRequested())
        ++probe.stopPendingAtEntry;
    // Raised after the look at the stop request. Once a test sees the new count, a stop it then
    // makes can no longer be counted as pending at entry.
    ++probe.runs;
    // Keeps a run from looping for ever if its request or gate does not come; it then ends and is
    // counted in endedByDeadline instead of endedByStop.
    const auto deadline = Clock::now() + kBound;
    switch (probe.behaviour.load()) {
    case Behaviour::ReturnAtOnce:
        return;
    case Behaviour::PollWaitForStop:
        // WaitForStop returns true when the time passed without a request and false once one is
        // pending, so the loop goes on in steps of up to 5 ms.
        while (thread->WaitForStop(5)) {
            if (Clock::now() > deadline) {
                ++probe.endedByDeadline;
                return;
            }
        }
        break;
    case Behaviour::PollIsStopRequested:
        while (!thread->IsStopRequested()) {
            if (Clock::now() > deadline) {
                ++probe.endedByDeadline;
                return;
            }
            kav::kavOsThread::Sleep(1);
        }
        // A pending request answers every later wait at once, as false.
        probe.stopSeenAsFalseByWaitForStop = !thread->WaitForStop(0) && !thread->WaitForStop(60000);
        // The delay widens the gap between seeing the request and finishing. A Stop or destructor
        // that did not join the thread would return within it, with the flag still false.
        kav::kavOsThread::Sleep(20);
        probe.finishedAfterStop = true;
        break;
    case Behaviour::WaitForGate:
        while (!probe.gate.load()) {
            if (Clock::now() > deadline) {
                ++probe.endedByDeadline;
                return;
            }
            kav::kavOsThread::Sleep(1);
        }
        return;
    }
    // Reached by the two polling loops when a request ended them; the other behaviours and the
    // deadline exits return earlier.
    ++probe.endedByStop;
}

// Uses a 64 KiB local buffer: more than the system's smallest stack.
void DeepStackProcedure(kav::kavIOsThread*, void* userData)
{
    // volatile keeps the writes from being optimised away. One write every 4096 bytes makes 16 in
    // all, spread over the whole buffer, so the stack memory is really used.
    volatile char buffer[64 * 1024];
    for (size_t i = 0; i < sizeof(buffer); i += 4096)
        buffer[i] = static_cast<char>(i);
    // Adds 1 either way; the comparison serves to read the buffer back.
    static_cast<std::atomic<int>*>(userData)->fetch_add(buffer[4096] == 0 ? 1 : 1);
}

TEST(OsThread, FreshObjectIsIdleAndStopReturnsAtOnce)
{
    for (bool autoDelete : {false, true}) {
        SCOPED_TRACE(autoDelete ? "auto-delete" : "owned");
        Probe probe;
        kav::kavOsThread* thread = new kav::kavOsThread(&Procedure, &probe, autoDelete);
        EXPECT_EQ(autoDelete, thread->IsAutoDelete());
        EXPECT_FALSE(thread->IsCreated());
        EXPECT_FALSE(thread->IsStarted());
        EXPECT_FALSE(thread->IsRunning());
        // Called twice with no run to end. A request left behind here would make a later run stop
        // as soon as it looked.
        thread->Stop();
        thread->Stop();
        EXPECT_FALSE(thread->IsStopRequested()) << "a Stop with nothing started must leave no request";
        EXPECT_TRUE(thread->WaitForStop(0));
        if (autoDelete)
            thread->Release(); // never started: goes at once (the sanitizer build sees a leak otherwise)
        else
            delete thread;
        EXPECT_EQ(0, probe.runs.load());
    }
}

TEST(OsThread, PollingLoopsEndWhenStopIsRequested)
{
    const Behaviour styles[] = {Behaviour::PollWaitForStop, Behaviour::PollIsStopRequested};
    for (Behaviour style : styles) {
        SCOPED_TRACE(style == Behaviour::PollWaitForStop ? "WaitForStop loop" : "IsStopRequested loop");
        Probe probe;
        probe.behaviour = style;
        kav::kavOsThread thread(&Procedure, &probe, false);
        ASSERT_TRUE(thread.Start(0x40000));
        // Waits until the procedure is past its entry, so that the Stop below meets a run that is
        // really polling.
        ASSERT_TRUE(WaitUntil([&] { return thread.IsRunning() && probe.runs.load() == 1; }));
        EXPECT_TRUE(thread.IsCreated());
        EXPECT_TRUE(thread.IsStarted());
        EXPECT_FALSE(thread.IsStopRequested());

        thread.Stop();
        // Read without waiting: this holds because Stop returns after the procedure has ended, not
        // merely after the request was set.
        EXPECT_EQ(1, probe.endedByStop.load()) << "the procedure did not see the stop request";
        EXPECT_EQ(0, probe.endedByDeadline.load());
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_TRUE(thread.IsStarted()) << "started stays set for the life of the object";
        EXPECT_FALSE(thread.IsCreated());
        EXPECT_FALSE(thread.IsStopRequested()) << "no stop request may outlive the run it ended";
        if (style == Behaviour::PollIsStopRequested) {
            EXPECT_TRUE(probe.stopSeenAsFalseByWaitForStop.load());
        }
    }
}

TEST(OsThread, RunThatEndedByItselfLeavesCleanStateAndRestartsWithoutStopRequest)
{
    Probe probe;
    probe.behaviour = Behaviour::ReturnAtOnce;
    kav::kavOsThread thread(&Procedure, &probe, false);
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        // The same object is started five times with no Stop in between, so each Start after the
        // first has to clean up a run that ended by itself.
        ASSERT_TRUE(thread.Start(0));
        ASSERT_TRUE(WaitUntil([&] { return probe.runs.load() == round && !thread.IsRunning(); }));
        EXPECT_TRUE(thread.IsStarted());
        EXPECT_TRUE(thread.IsCreated()) << "created until the next Stop";
        EXPECT_FALSE(thread.IsStopRequested());
    }
    EXPECT_EQ(0, probe.stopPendingAtEntry.load())
        << "a Start after a self-ended run began with a stop request pending";

    // A polling run after a self-ended one must keep running until stopped.
    probe.behaviour = Behaviour::PollWaitForStop;
    ASSERT_TRUE(thread.Start(0));
    ASSERT_TRUE(WaitUntil([&] { return probe.runs.load() == 6; }));
    // 50 ms covers about ten 5 ms waits of the procedure. A stale stop request would have ended
    // the run at the first of them.
    kav::kavOsThread::Sleep(50);
    EXPECT_TRUE(thread.IsRunning()) << "the polling run ended without being asked to";
    thread.Stop();
    EXPECT_EQ(1, probe.endedByStop.load());
    EXPECT_EQ(0, probe.stopPendingAtEntry.load());
}

TEST(OsThread, StartWhileRunningStopsThePreviousRunFirst)
{
    Probe probe;
    kav::kavOsThread thread(&Procedure, &probe, false);
    ASSERT_TRUE(thread.Start(0));
    // Past the procedure's first look at the stop request, or the Start
    // below could be seen there as a request pending at entry.
    ASSERT_TRUE(WaitUntil([&] { return thread.IsRunning() && probe.runs.load() == 1; }));
    ASSERT_TRUE(thread.Start(0));
    // Checked right after Start returns: the old run must be over by then, as both runs share one
    // object and one probe.
    EXPECT_EQ(1, probe.endedByStop.load()) << "the first run was not ended before the second began";
    ASSERT_TRUE(WaitUntil([&] { return probe.runs.load() == 2; }));
    EXPECT_EQ(0, probe.stopPendingAtEntry.load()) << "the new run began with the old stop request";
    EXPECT_TRUE(thread.IsRunning());
    thread.Stop();
    EXPECT_EQ(2, probe.endedByStop.load());
}

TEST(OsThread, RepeatedStartStopCyclesEachEndTheirRun)
{
    Probe probe;
    kav::kavOsThread thread(&Procedure, &probe, false);
    // Another thread reads the state all along, as owners' queries do: once
    // a run has begun, started never goes back (the sanitizer builds also see
    // whether the handle and flags are read under the lock).
    std::atomic<bool> watching{true};
    std::atomic<bool> startedWentBack{false};
    std::thread watcher([&] {
        bool seenStarted = false;
        while (watching.load()) {
            thread.IsCreated();
            thread.IsRunning();
            const bool started = thread.IsStarted();
            if (seenStarted && !started)
                startedWentBack = true;
            seenStarted = seenStarted || started;
        }
    });
    const int cycles = 100;
    for (int i = 0; i < cycles; ++i) {
        EXPECT_TRUE(thread.Start(8));
        // Stop may come before the new thread has reached the procedure. The counts below still
        // demand 100 runs, so an early request must not cancel a run, only end it. Such a request
        // may be seen at entry, which is why stopPendingAtEntry is not checked here.
        thread.Stop();
        EXPECT_FALSE(thread.IsRunning());
    }
    watching = false;
    // The watcher uses the thread object and the local flags, so it has to be joined before they
    // are read for the result and go out of scope.
    watcher.join();
    EXPECT_FALSE(startedWentBack.load());
    EXPECT_EQ(cycles, probe.runs.load());
    EXPECT_EQ(cycles, probe.endedByStop.load());
    EXPECT_EQ(0, probe.endedByDeadline.load());
    EXPECT_FALSE(thread.IsStopRequested());
}

TEST(OsThread, TinyRequestedStacksAreRaisedToAUsableSize)
{
    // The sizes the kit's users ask for.
    const uint32_t sizes[] = {0u, 8u, 1024u, 0x40000u, 0x100000u};
    for (uint32_t size : sizes) {
        SCOPED_TRACE(size);
        std::atomic<int> done{0};
        kav::kavOsThread thread(&DeepStackProcedure, &done, false);
        ASSERT_TRUE(thread.Start(size)) << "a small stack size must be raised, never refused";
        // The count is raised after the 64 KiB buffer was written, so reaching 1 shows that even a
        // request for 8 bytes got a stack large enough for it.
        ASSERT_TRUE(WaitUntil([&] { return done.load() == 1; }));
        thread.Stop();
    }
}

TEST(OsThread, DestroyingARunningThreadJoinsItFirst)
{
    Probe probe;
    // This style sets finishedAfterStop late, which is what exposes a destructor that does not
    // wait. The probe is declared outside the block so that it outlives the thread.
    probe.behaviour = Behaviour::PollIsStopRequested;
    {
        kav::kavOsThread thread(&Procedure, &probe, false);
        ASSERT_TRUE(thread.Start(0));
        ASSERT_TRUE(WaitUntil([&] { return thread.IsRunning(); }));
    }
    EXPECT_TRUE(probe.finishedAfterStop.load()) << "the destructor returned before the run ended";
}

TEST(OsThread, StartWithoutProcedureIsRefusedAndReported)
{
    kavtest::ReportCapture capture;
    kav::kavOsThread thread(nullptr, nullptr, false);
    EXPECT_FALSE(thread.Start(0));
    EXPECT_FALSE(thread.IsCreated());
    EXPECT_EQ(1u, capture.Count(2, "kav::kavOsThread::Start", "m_pProcedure == 0"));
}

// An exception that leaves a procedure must not end the process: the run
// reports it and ends as if the procedure had returned.
void ThrowKitError(kav::kavIOsThread*, void*)
{
    // Under the throw mode the report throws the record.
    kav::kavErrorReport(kav::kavErrorCreate(2, "procedure gave up", "test", "ThrowKitError", 1));
}

void ThrowStandardError(kav::kavIOsThread*, void*)
{
    throw std::runtime_error("procedure broke");
}

TEST(OsThread, ExceptionsLeavingTheProcedureAreReportedInsteadOfEndingTheProcess)
{
    struct Case {
        const char* name;
        kav::kavOsThreadProcedure procedure;
        int code;
        const char* function;
        const char* message;
    };
    // The two rows differ in origin: a kit error keeps its own code and function name, while a
    // standard exception is reported by the thread class under code 3 with the exception's text
    // appended.
    const Case cases[] = {
        {"kit error", &ThrowKitError, 2, "ThrowKitError", "procedure gave up"},
        {"standard exception", &ThrowStandardError, 3, "kav::kavOsThread::thread_routine",
         "Thread procedure ended by an exception: procedure broke"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kavtest::ReportCapture capture(kav::kavErrorModeThrow | kav::kavErrorModeCallback);
        kav::kavOsThread thread(c.procedure, nullptr, false);
        ASSERT_TRUE(thread.Start(0));
        // IsRunning is false before a run begins as well as after it ends, so IsStarted is needed
        // to tell the two apart.
        ASSERT_TRUE(WaitUntil([&] { return thread.IsStarted() && !thread.IsRunning(); }));
        thread.Stop();
        EXPECT_EQ(1u, capture.Count(c.code, c.function, c.message));
    }
}

// Makes the deletion visible from outside. The flag is reached through a pointer because it has to
// be read after the object is gone.
struct AutoDeleteThread : kav::kavOsThread {
    AutoDeleteThread(Probe* probe, std::atomic<bool>* destroyed)
        : kav::kavOsThread(&Procedure, probe, true), m_destroyed(destroyed)
    {
    }
    ~AutoDeleteThread() override { *m_destroyed = true; }
    std::atomic<bool>* m_destroyed;
};

TEST(OsThread, AutoDeleteObjectFreesItselfOnceReleasedAndReturned)
{
    for (bool releaseFirst : {true, false}) {
        SCOPED_TRACE(releaseFirst ? "released while running" : "released after the procedure returned");
        // Static: a run left behind by a failing case must not outlive them.
        static Probe probe;
        static std::atomic<bool> destroyed;
        // The statics keep their values from the first pass, so everything the second pass relies
        // on is set again before the new thread starts.
        probe.behaviour = Behaviour::WaitForGate;
        probe.gate = false;
        probe.runs = 0;
        destroyed = false;

        AutoDeleteThread* thread = new AutoDeleteThread(&probe, &destroyed);
        ASSERT_TRUE(thread->Start(0));
        ASSERT_TRUE(WaitUntil([&] { return probe.runs.load() == 1; }));
        if (releaseFirst) {
            // From here on the object may delete itself as soon as the procedure returns, so the
            // pointer is not used again; the test watches the flag instead.
            thread->Release();
            kav::kavOsThread::Sleep(20);
            EXPECT_FALSE(destroyed.load()) << "deleted while its procedure still ran";
            probe.gate = true;
        } else {
            probe.gate = true;
            kav::kavOsThread::Sleep(20);
            EXPECT_FALSE(destroyed.load()) << "deleted before its owner let it go";
            thread->Release();
        }
        // Polled rather than checked once, since in the first case the deletion follows the
        // procedure's return on the other thread.
        EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); })) << "the object never freed itself";
    }
}

TEST(OsThread, SleepZeroReturnsAndMicrosecondSleepIsReportedAsNotProvided)
{
    kavtest::ReportCapture capture;
    const auto begin = Clock::now();
    kav::kavOsThread::Sleep(0);
    kav::kavOsThread::Sleep(5);
    // Sleep may last longer than asked, so the test sets a lower bound and no upper one.
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(5));
    kav::kavOsThread::SleepMicro(10);
    EXPECT_EQ(1u, capture.Count(2, "kav::kavOsThread::SleepMicro", "not implemented in this platform"));
}

#if defined(__SANITIZE_ADDRESS__)
#define KAV_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check sits in a nested #if because a preprocessor without __has_feature could not parse the
// call if it stood in the #elif line.
#define KAV_TEST_UNDER_ASAN 1
#endif
#endif

TEST(OsThread, SystemRefusingTheThreadIsReported)
{
#ifdef KAV_TEST_UNDER_ASAN
    GTEST_SKIP() << "the address-space limit used here conflicts with the sanitizer's shadow memory";
#else
    // Limit the address space to what the process has plus some room, then
    // ask for a 4 GiB stack, which cannot be mapped.
    unsigned long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    ASSERT_NE(nullptr, statm);
    // The first number in statm is the total size of the process in pages.
    ASSERT_EQ(1, std::fscanf(statm, "%lu", &pages));
    std::fclose(statm);
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_AS, &saved));
    rlimit tight = saved;
    // Pages are counted as 4096 bytes and 256 MiB are added: 50000 pages give 204800000 +
    // 268435456 = 473235456 bytes, far below the stack asked for. The hard limit stays as it was,
    // so the soft one can be raised again.
    tight.rlim_cur = static_cast<rlim_t>(pages) * 4096u + (256u << 20);
    ASSERT_EQ(0, setrlimit(RLIMIT_AS, &tight));

    kavtest::ReportCapture capture;
    Probe probe;
    kav::kavOsThread thread(&Procedure, &probe, false);
    // The result is kept and checked later, so that the limit is lifted first whatever the
    // outcome; the checks themselves may need memory.
    const bool started = thread.Start(0xFFFFFFFFu);
    setrlimit(RLIMIT_AS, &saved);
    thread.Stop();

    EXPECT_FALSE(started);
    EXPECT_FALSE(thread.IsCreated());
    EXPECT_EQ(1u, capture.Count(2, "kav::kavOsThread::Start", "Can not create Thread\nWindows Error "));
#endif
}

} // namespace
