#include "kav_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "kav_time.h"
#include "kav_time_internal.h"
#include "kav_timer_internal.h"
#include "report_capture.h"
#include "thread_end.h"

namespace {

const int kWaitMs = 20000;

// Records the handlers' calls ("start", "fire:<count>", "stop") with the tick
// each one saw, and lets a test act inside OnTimer.
class RecordingTimer : public kav::kavTimer {
public:
    explicit RecordingTimer(bool stopsItself = true) : m_stopsItself(stopsItself) {}
    // A timer that does not stop itself is what the base must notice.
    ~RecordingTimer() override
    {
        if (m_stopsItself)
            Stop();
    }

    void OnTimerStart() override
    {
        // Moving the tick here, on the timer's own thread, makes sure that
        // the wrap comes while the run goes on, however late the run began.
        if (m_msBeforeWrap != 0)
            PutTickBeforeWrap(m_msBeforeWrap);
        Record("start");
    }
    void OnTimer() override
    {
        const uint32_t count = GetCount();
        Record("fire:" + std::to_string(count));
        if (m_onFire)
            m_onFire(count);
    }
    void OnTimerStop() override { Record("stop"); }

    std::function<void(uint32_t)> m_onFire;
    uint32_t m_msBeforeWrap = 0; // 0: leave the tick as it is

    static void PutTickBeforeWrap(uint32_t ms)
    {
        kav::kavSetTickCountOffset(0);
        kav::kavSetTickCountOffset(0xFFFFFFFFu - kav::kavGetTickCount() - ms);
    }

    // Waits until n calls named `what` were recorded.
    bool WaitFor(const std::string& what, size_t n = 1)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return Number(what) >= n; });
    }
    bool WaitForFirings(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return Firings() >= n; });
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<uint32_t> Ticks()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ticks;
    }
    // The system's number of the thread that made the last call.
    pid_t LastCaller()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastCaller;
    }

private:
    void Record(const std::string& what)
    {
        const uint32_t tick = kav::kavGetTickCount();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(what);
        m_ticks.push_back(tick);
        m_lastCaller = kavtest::ThisThread();
        m_changed.notify_all();
    }
    size_t Number(const std::string& what) const
    {
        size_t n = 0;
        for (const std::string& c : m_calls)
            n += c == what;
        return n;
    }
    size_t Firings() const
    {
        size_t n = 0;
        for (const std::string& c : m_calls)
            n += c.compare(0, 5, "fire:") == 0;
        return n;
    }

    const bool m_stopsItself;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    std::vector<uint32_t> m_ticks;
    pid_t m_lastCaller = 0;
};

std::vector<std::string> ExpectedRun(uint32_t limit)
{
    std::vector<std::string> calls = {"start"};
    for (uint32_t i = 1; i <= limit; ++i)
        calls.push_back("fire:" + std::to_string(i));
    calls.push_back("stop");
    return calls;
}

// Restores the tick offset that a test moves.
class TickOffsetRestore {
public:
    TickOffsetRestore() : m_saved(kav::kavGetTickCountOffset()) {}
    ~TickOffsetRestore() { kav::kavSetTickCountOffset(m_saved); }

private:
    uint32_t m_saved;
};

TEST(Timer, SettersAndTheirDefaults)
{
    RecordingTimer timer;
    EXPECT_EQ(timer.GetResolution(), 1u);
    EXPECT_EQ(timer.GetPeriod(), 0u);
    EXPECT_EQ(timer.GetRepeatLimit(), 0u);
    EXPECT_EQ(timer.GetCount(), 0u);
    timer.SetResolution(0);
    EXPECT_EQ(timer.GetResolution(), 1u) << "a resolution of 0 would make the thread spin";
    timer.SetResolution(25);
    timer.SetPeriod(300);
    timer.SetRepeatLimit(4);
    EXPECT_EQ(timer.GetResolution(), 25u);
    EXPECT_EQ(timer.GetPeriod(), 300u);
    EXPECT_EQ(timer.GetRepeatLimit(), 4u);
}

// A run with a repeat limit fires exactly that often, each firing at least a
// period after the run began (the tick may wrap on the way), then stops.
TEST(Timer, RepeatLimitEndsTheRunAfterThatManyPeriods)
{
    struct Case {
        const char* what;
        uint32_t period;
        uint32_t resolution;
        uint32_t limit;
        uint32_t msBeforeWrap; // 0: the tick as it is
    };
    const std::vector<Case> cases = {
        {"period 0 fires at every pass", 0, 1, 5, 0},
        {"short period", 10, 1, 3, 0},
        {"resolution above the period", 15, 40, 3, 0},
        {"single firing", 30, 5, 1, 0},
        {"the tick wraps during the run", 10, 1, 8, 35},
        {"the tick wraps at once", 20, 5, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TickOffsetRestore restore;
        RecordingTimer timer;
        timer.m_msBeforeWrap = c.msBeforeWrap;
        timer.SetPeriod(c.period);
        timer.SetResolution(c.resolution);
        timer.SetRepeatLimit(c.limit);
        ASSERT_EQ(timer.Start(0), 0);
        ASSERT_TRUE(timer.WaitFor("stop"));
        EXPECT_EQ(timer.Calls(), ExpectedRun(c.limit));
        EXPECT_EQ(timer.GetCount(), c.limit) << "the count keeps its last value after the run";

        const std::vector<uint32_t> ticks = timer.Ticks();
        ASSERT_EQ(ticks.size(), c.limit + 2);
        for (uint32_t k = 1; k <= c.limit; ++k)
            EXPECT_GE(ticks[k] - ticks[0], k * c.period) << "firing " << k << " came early";
        if (c.msBeforeWrap != 0) {
            EXPECT_LT(ticks.back(), ticks.front()) << "the run did not cross the wrap of the tick";
        }
    }
}

TEST(Timer, PeriodChangesTakeEffectWhileRunning)
{
    RecordingTimer timer;
    timer.SetPeriod(3600000);
    // Lengthening it inside the third firing holds every later one back.
    timer.m_onFire = [&](uint32_t count) {
        if (count == 3)
            timer.SetPeriod(3600000);
    };
    ASSERT_EQ(timer.Start(0), 0);
    ASSERT_TRUE(timer.WaitFor("start"));
    // Shortening it from outside releases the firings.
    timer.SetPeriod(0);
    ASSERT_TRUE(timer.WaitForFirings(3));
    EXPECT_EQ(timer.Stop(), 0);
    EXPECT_EQ(timer.Calls(), ExpectedRun(3));
    EXPECT_EQ(timer.GetCount(), 3u);
}

TEST(Timer, LoweringTheLimitBelowTheCountEndsTheRunWithoutFiring)
{
    RecordingTimer timer;
    timer.SetPeriod(1);
    timer.m_onFire = [&](uint32_t count) {
        if (count == 4)
            timer.SetRepeatLimit(2);
    };
    ASSERT_EQ(timer.Start(0), 0);
    ASSERT_TRUE(timer.WaitFor("stop"));
    EXPECT_EQ(timer.Calls(), ExpectedRun(4));
    EXPECT_EQ(timer.GetCount(), 4u);
}

TEST(Timer, StartOnARunningTimerEndsTheOldRunAndBeginsAfresh)
{
    RecordingTimer timer;
    timer.SetPeriod(0);
    ASSERT_EQ(timer.Start(0), 0);
    ASSERT_TRUE(timer.WaitForFirings(3));
    ASSERT_EQ(timer.Start(0x10000), 0);
    ASSERT_TRUE(timer.WaitFor("start", 2));
    ASSERT_EQ(timer.Stop(), 0);
    const std::vector<std::string> calls = timer.Calls();
    size_t starts = 0, stops = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == "start") {
            ++starts;
            EXPECT_EQ(stops, starts - 1) << "a run began before the previous one stopped";
        }
        if (calls[i] == "stop")
            ++stops;
    }
    EXPECT_EQ(starts, 2u);
    EXPECT_EQ(stops, 2u);
    // The count of the second run began again at 1.
    const auto second = std::find(calls.begin() + 1, calls.end(), "start");
    ASSERT_NE(second, calls.end());
    if (second + 1 != calls.end() && *(second + 1) != "stop") {
        EXPECT_EQ(*(second + 1), "fire:1");
    }
}

TEST(Timer, StopWithoutAStartCallsNoHandler)
{
    RecordingTimer timer;
    EXPECT_EQ(timer.Stop(), 0);
    EXPECT_EQ(timer.Stop(), 0);
    EXPECT_TRUE(timer.Calls().empty());
}

TEST(Timer, StartAfterAFailedStopReportsInsteadOfUsingNoThread)
{
    kavtest::ReportCapture reports;
    RecordingTimer timer;
    timer.SetPeriod(0);
    timer.SetRepeatLimit(1);
    kav::kavTimerFailThreadCreations(1);
    EXPECT_EQ(timer.Start(0), 2);
    kav::kavTimerFailThreadCreations(0);
    EXPECT_EQ(reports.Count(6, "kav::kavTimer::Stop", "Can not create Thread"), 1u) << reports.All();
    EXPECT_EQ(reports.Count(2, "kav::kavTimer::Start", "Can not start Thread"), 1u) << reports.All();
    EXPECT_TRUE(timer.Calls().empty());
    EXPECT_EQ(timer.GetCount(), 0u);

    // The timer recovers with the next start.
    ASSERT_EQ(timer.Start(0), 0);
    ASSERT_TRUE(timer.WaitFor("stop"));
    EXPECT_EQ(timer.Calls(), ExpectedRun(1));
}

// A derived timer destroyed while its thread runs has lost its handlers
// before the base stops the thread: the base says so, then still stops it.
// A bare timer loses nothing and may be stopped by its destructor, and a run
// that ended by its repeat limit has no thread left to stop.
TEST(Timer, ADerivedTimerLeftRunningIsReportedWhenDestroyed)
{
    const char* const kDestructor = "kav::kavTimer::~kavTimer";
    const char* const kLeftRunning =
        "Destroyed while the timer thread runs: a derived timer must stop itself in its own destructor";
    // Every case's timer fires never or only within its repeat limit, so a
    // thread left running calls no derived handler while the test destroys it.
    const struct {
        const char* what;
        bool derived;
        bool stopsItself;
        uint32_t repeatLimit;
        bool start;
        size_t reported;
    } cases[] = {
        {"derived, left running", true, false, 0, true, 1},
        {"derived, stops itself", true, true, 0, true, 0},
        {"derived, run ended by its repeat limit", true, false, 1, true, 0},
        {"derived, never started", true, false, 0, false, 0},
        {"bare timer, left running", false, false, 0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kavtest::ReportCapture reports;
        std::unique_ptr<kav::kavTimer> timer;
        RecordingTimer* recording = nullptr;
        if (c.derived) {
            recording = new RecordingTimer(c.stopsItself);
            timer.reset(recording);
        } else {
            timer.reset(new kav::kavTimer);
        }
        timer->SetPeriod(c.repeatLimit != 0 ? 0 : 3600000);
        timer->SetRepeatLimit(c.repeatLimit);
        if (c.start) {
            ASSERT_EQ(timer->Start(0), 0);
            if (recording != nullptr) {
                ASSERT_TRUE(recording->WaitFor(c.repeatLimit != 0 ? "stop" : "start"));
            }
            // A run that ended by itself is over only once its thread is:
            // its last handler may still be returning.
            if (c.repeatLimit != 0) {
                ASSERT_TRUE(kavtest::WaitForThreadEnd(recording->LastCaller(), kWaitMs));
            }
        }
        kavtest::ReportCapture::Clear();
        // The run is still going when the report comes: the base's own
        // OnTimerStop, which ends it, has not reported yet.
        std::atomic<bool> stoppedBeforeReport{false};
        reports.OnEachReport([&](const kavtest::CapturedReport& r) {
            if (r.Names("kav::kavTimer::OnTimerStop"))
                stoppedBeforeReport = true;
            else if (r.Names(kDestructor) && stoppedBeforeReport)
                ADD_FAILURE() << "reported after the thread was stopped";
        });
        timer.reset();
        reports.OnEachReport(nullptr);
        EXPECT_EQ(reports.Count(2, kDestructor, kLeftRunning), c.reported) << reports.All();
    }
}

// Information reports: "<message>[FILE:..][FUNCTION:<function>][LINE:..]".
size_t InformationCount(const kavtest::ReportCapture& reports, const std::string& function,
                        const std::string& message)
{
    size_t n = 0;
    for (const kavtest::CapturedReport& r : reports.Reports())
        n += r.code == 0 && r.text.find("[FUNCTION:" + function + "]") != std::string::npos &&
             r.text.find("Info : " + message) != std::string::npos;
    return n;
}

TEST(Timer, DefaultHandlersReportInformation)
{
    kavtest::ReportCapture reports;
    {
        kav::kavTimer timer;
        timer.SetRepeatLimit(2);
        ASSERT_EQ(timer.Start(0), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (InformationCount(reports, "kav::kavTimer::OnTimerStop", "Timer stop at ") == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(timer.Stop(), 0);
    }
    EXPECT_EQ(InformationCount(reports, "kav::kavTimer::OnTimerStart", "Timer start at "), 1u) << reports.All();
    EXPECT_EQ(InformationCount(reports, "kav::kavTimer::OnTimer", "Timer count:1 with time "), 1u) << reports.All();
    EXPECT_EQ(InformationCount(reports, "kav::kavTimer::OnTimer", "Timer count:2 with time "), 1u) << reports.All();
    EXPECT_EQ(InformationCount(reports, "kav::kavTimer::OnTimerStop", "Timer stop at "), 1u) << reports.All();
}

} // namespace
