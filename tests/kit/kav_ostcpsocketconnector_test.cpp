#include "kav_ostcpsocketconnector.h"
#include "os/kav_ostcpsocketconnector_p.h"

#include "kav_error.h"
#include "hook_gate.h"
#include "report_capture.h"
#include "loopback_peer.h"
#include "thread_end.h"
#include "watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Bound of every wait in these tests: long enough never to fail on a busy
// machine, short enough that a hang shows up as a failure.
const int kWaitMs = 10000;

// Reports made while it lives, instead of printing them.
class ReportCapture : public kavtest::ReportCapture {
public:
    // Reports with this code whose text holds the given piece.
    int Count(int code, const std::string& piece) const
    {
        int n = 0;
        for (const auto& r : Reports())
            if (r.code == code && r.text.find(piece) != std::string::npos)
                ++n;
        return n;
    }
    bool WaitFor(int code, const std::string& piece) const
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Count(code, piece) < 1) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

const char* const kExitReport = "Exit kavOsTcpSocketConnector::thread";

// Records every outcome the connector reports and when it came.
class RecordingConnector : public kav::kavOsTcpSocketConnector {
public:
    explicit RecordingConnector(kav::kavOsTcpSocket* pSo, bool stopsItself = true)
        : kavOsTcpSocketConnector(pSo), m_stopsItself(stopsItself)
    {
    }
    // A connector that does not stop itself is what the base must notice.
    ~RecordingConnector() override
    {
        if (m_stopsItself)
            Stop();
    }

    void OnTcpSocketConnector(int state) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastCaller = kavtest::ThisThread();
        m_states.push_back(state);
        m_times.push_back(Clock::now());
        m_changed.notify_all();
    }

    bool WaitForStates(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_states.size() >= n; });
    }
    // Waits until the given state has been reported.
    bool WaitForState(int state)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
            for (int s : m_states)
                if (s == state)
                    return true;
            return false;
        });
    }
    std::vector<int> States()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_states;
    }
    // The system's number of the thread that told the last outcome.
    pid_t LastCaller()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastCaller;
    }
    Clock::time_point FirstOutcomeTime()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times.front();
    }

    // Stop, bounded: false when it did not come back in time.
    bool StopInTime()
    {
        auto done = std::async(std::launch::async, [this] { return Stop(); });
        if (done.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready)
            return false;
        return done.get() == 0;
    }

private:
    const bool m_stopsItself;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_states;
    std::vector<Clock::time_point> m_times;
    pid_t m_lastCaller = 0;
};

// A rhythm short enough for tests.
kav::kavOsTcpSocketConnectorTiming FastTiming()
{
    kav::kavOsTcpSocketConnectorTiming t;
    t.defaultTimeOut = 300;
    t.minimumTimeOut = 150;
    t.waitStep = 20;
    t.retryPause = 20;
    return t;
}

// Gives the connector the test rhythm and where to connect.
void Aim(kav::kavOsTcpSocketConnector& connector, const std::string& address, unsigned short port,
         int timeOut = 0)
{
    kav::kavOsTcpSocketConnectorAccess::SetTiming(connector, FastTiming());
    connector.SetSettings(address, port, timeOut);
}

bool OnlyFailures(const std::vector<int>& states)
{
    for (int s : states)
        if (s != 1)
            return false;
    return true;
}

std::string LoopbackName(unsigned short port)
{
    return "127.0.0.1:" + std::to_string(port);
}

TEST(kavOsTcpSocketConnector, RefusesToStartWithoutSocketAndStopsWithoutThread)
{
    ReportCapture reports;
    RecordingConnector connector(nullptr);
    EXPECT_EQ(7, connector.Start());
    EXPECT_EQ(1u, reports.kavtest::ReportCapture::Count(7, "kav::kavOsTcpSocketConnector::Start",
                                                        "m_pSo == 0, can not start reconnect thre with invalid argument"));
    EXPECT_EQ(0, connector.Stop());
    EXPECT_EQ(0, connector.Stop());
    EXPECT_EQ(0, reports.Count(0, kExitReport)) << "no thread may have run";
    EXPECT_TRUE(connector.States().empty());
}

TEST(kavOsTcpSocketConnector, KeepsSettingsAndReconnectDelayAsGiven)
{
    kav::kavOsTcpSocket socket;
    kav::kavOsTcpSocketConnector connector(&socket);

    std::string address = "x";
    unsigned short port = 1;
    int timeOut = 1;
    connector.GetSettings(&address, &port, &timeOut);
    EXPECT_EQ("", address);
    EXPECT_EQ(0, port);
    EXPECT_EQ(0, timeOut);
    EXPECT_EQ(5000, connector.GetReconnectDelay());

    connector.SetSettings("10.1.2.3:99", 18000, 2500);
    connector.GetSettings(nullptr, nullptr, nullptr);
    connector.GetSettings(&address, nullptr, nullptr);
    EXPECT_EQ("10.1.2.3:99", address);
    connector.GetSettings(nullptr, &port, &timeOut);
    EXPECT_EQ(18000, port);
    EXPECT_EQ(2500, timeOut);

    const struct {
        int given;
        int kept;
    } delays[] = {{0, 1}, {1, 1}, {250, 250}, {-3, -3}};
    for (const auto& d : delays) {
        connector.SetReconnectDelay(d.given);
        EXPECT_EQ(d.kept, connector.GetReconnectDelay()) << "reconnect delay " << d.given;
    }
}

TEST(kavOsTcpSocketConnector, AttemptTimeOutHasDefaultAndFloor)
{
    const kav::kavOsTcpSocketConnectorTiming kit;
    EXPECT_EQ(10000u, kit.defaultTimeOut);
    EXPECT_EQ(1000u, kit.minimumTimeOut);
    EXPECT_EQ(1000u, kit.waitStep);
    EXPECT_EQ(1000u, kit.retryPause);

    const struct {
        int configured;
        uint32_t attempt;
    } cases[] = {
        {0, 10000},           // 0 means the default
        {500, 1000},          // never below the floor
        {999, 1000},
        {1000, 1000},
        {2500, 2500},
        {60000, 60000},
        {-1, 0xFFFFFFFFu},    // compared as unsigned: practically for ever
        {-500, 0xFFFFFE0Cu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.attempt, kit.AttemptTimeOut(c.configured)) << "connect time-out " << c.configured;

    const kav::kavOsTcpSocketConnectorTiming fast = FastTiming();
    EXPECT_EQ(300u, fast.AttemptTimeOut(0));
    EXPECT_EQ(150u, fast.AttemptTimeOut(10));
}

TEST(kavOsTcpSocketConnector, ConnectsOnceToLoopbackListenerThenEnds)
{
    const struct {
        const char* name;
        std::string address; // "@" stands for the listener's port
        bool portInText;
    } forms[] = {
        {"plain address and port", "127.0.0.1", false},
        {"port in the text wins", "127.0.0.1:@", true},
        {"blanks around the host", "  127.0.0.1 :@", true},
        {"host name", "localhost", false},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        ReportCapture reports;
        int listener = kavtest::BoundLoopbackSocket(16);
        ASSERT_GE(listener, 0);
        const unsigned short port = kavtest::LocalPort(listener);

        std::string address = f.address;
        if (f.portInText)
            address.replace(address.find('@'), 1, std::to_string(port));

        kav::kavOsTcpSocket socket;
        RecordingConnector connector(&socket);
        Aim(connector, address, f.portInText ? 1 : port);
        ASSERT_EQ(0, connector.Start());
        ASSERT_TRUE(connector.WaitForStates(1));
        ASSERT_TRUE(reports.WaitFor(0, kExitReport));

        EXPECT_EQ(std::vector<int>{0}, connector.States());
        EXPECT_TRUE(socket.IsConnected());
        EXPECT_EQ(LoopbackName(port), std::string(socket.GetPeerName()));

        // The thread has ended: nothing more happens, and the connection stays.
        ASSERT_TRUE(connector.StopInTime());
        EXPECT_EQ(std::vector<int>{0}, connector.States());
        EXPECT_EQ(1, reports.Count(0, kExitReport));
        EXPECT_TRUE(socket.IsConnected());
        socket.Close();
        close(listener);
    }
}

TEST(kavOsTcpSocketConnector, DefaultOutcomeHandlerPrintsTheState)
{
    ReportCapture reports;
    int listener = kavtest::BoundLoopbackSocket(4);
    ASSERT_GE(listener, 0);
    kav::kavOsTcpSocket socket;
    kav::kavOsTcpSocketConnector connector(&socket);
    Aim(connector, "127.0.0.1", kavtest::LocalPort(listener));

    testing::internal::CaptureStdout();
    ASSERT_EQ(0, connector.Start());
    const bool ended = reports.WaitFor(0, kExitReport);
    connector.Stop();
    fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_EQ("kavOsTcpSocketConnector::OnTcpSocketConnector(0)\n", printed);
    socket.Close();
    close(listener);
}

TEST(kavOsTcpSocketConnector, ReportsEveryFailedAttemptAgainstClosedPort)
{
    ReportCapture reports;
    kavtest::RefusingPort refusing;
    ASSERT_TRUE(refusing.Ok());
    kav::kavOsTcpSocket socket;
    RecordingConnector connector(&socket);
    Aim(connector, "127.0.0.1", refusing.Port());
    // Stored only: were it to pace the attempts, three would not come in time.
    connector.SetReconnectDelay(600000);
    ASSERT_EQ(0, connector.Start());
    ASSERT_TRUE(connector.WaitForStates(3));
    ASSERT_TRUE(connector.StopInTime());

    EXPECT_TRUE(OnlyFailures(connector.States()));
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(1, reports.Count(0, kExitReport));
}

// A derived connector destroyed while its thread runs has lost its handlers
// before the base stops the thread: the base says so, then still stops it.
// A bare connector loses nothing and may be stopped by its destructor, and a
// thread that ended with its connect has nothing left to stop.
TEST(kavOsTcpSocketConnector, ADerivedConnectorLeftRunningIsReportedWhenDestroyed)
{
    const char* const kDestructor = "kav::kavOsTcpSocketConnector::~kavOsTcpSocketConnector";
    const char* const kLeftRunning =
        "Destroyed while the connector thread runs: a derived connector must stop itself in its own destructor";
    kavtest::RefusingPort refusing;
    ASSERT_TRUE(refusing.Ok());
    const int listener = kavtest::BoundLoopbackSocket(16);
    ASSERT_GE(listener, 0);
    const unsigned short listening = kavtest::LocalPort(listener);
    const struct {
        const char* what;
        bool derived;
        bool stopsItself;
        unsigned short port;
        size_t reported;
    } cases[] = {
        {"derived, left running", true, false, refusing.Port(), 1},
        {"derived, stops itself", true, true, refusing.Port(), 0},
        {"derived, ended with its connect", true, false, listening, 0},
        {"bare connector, left running", false, false, refusing.Port(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportCapture reports;
        kav::kavOsTcpSocket socket;
        std::unique_ptr<kav::kavOsTcpSocketConnector> connector;
        RecordingConnector* recording = nullptr;
        if (c.derived) {
            recording = new RecordingConnector(&socket, c.stopsItself);
            connector.reset(recording);
        } else {
            connector.reset(new kav::kavOsTcpSocketConnector(&socket));
        }
        Aim(*connector, "127.0.0.1", c.port);
        // After its first failed attempt the thread only waits for the next
        // one, so a thread left running calls no handler while it goes.
        kav::kavOsTcpSocketConnectorTiming pace = FastTiming();
        pace.retryPause = 3600000;
        kav::kavOsTcpSocketConnectorAccess::SetTiming(*connector, pace);
        testing::internal::CaptureStdout();
        ASSERT_EQ(0, connector->Start());
        if (recording != nullptr) {
            ASSERT_TRUE(recording->WaitForStates(1));
        }
        // A thread that ended with its connect is over only once the
        // system says so: its last steps may still be returning.
        if (c.port == listening) {
            ASSERT_TRUE(kavtest::WaitForThreadEnd(recording->LastCaller(), kWaitMs));
        }
        kavtest::ReportCapture::Clear();
        // The destructor's report comes while the thread is still there.
        std::atomic<bool> threadEnded{false};
        reports.OnEachReport([&](const kavtest::CapturedReport& r) {
            if (r.Says(kExitReport))
                threadEnded = true;
            else if (r.Names(kDestructor) && threadEnded)
                ADD_FAILURE() << "reported after the thread had ended";
        });
        kavtest::RunBounded("destroying the connector", kWaitMs, [&] { connector.reset(); });
        reports.OnEachReport(nullptr);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.reported, reports.kavtest::ReportCapture::Count(2, kDestructor, kLeftRunning)) << reports.All();
        socket.Close();
    }
    close(listener);
}

// A name that does not resolve fails each attempt with two reports: the
// resolution, then the peek that decides on the unconnected socket.
TEST(kavOsTcpSocketConnector, UnresolvableNameFailsEveryAttemptWithBothReports)
{
    ReportCapture reports;
    kav::kavOsTcpSocket socket;
    RecordingConnector connector(&socket);
    // A label longer than 63 bytes fails inside the resolver: no query leaves
    // the machine.
    Aim(connector, std::string(64, 'a') + ".invalid", 80);
    ASSERT_EQ(0, connector.Start());
    ASSERT_TRUE(connector.WaitForStates(2));
    ASSERT_TRUE(connector.StopInTime());

    const std::vector<int> states = connector.States();
    EXPECT_TRUE(OnlyFailures(states));
    // A stop that lands inside an attempt ends it without an outcome, after
    // its reports.
    const int attempts = static_cast<int>(states.size());
    for (const char* piece : {"gethostbyname failed", "recv error\nWindows Error "}) {
        SCOPED_TRACE(piece);
        const int seen = reports.Count(10, piece);
        EXPECT_GE(seen, attempts);
        EXPECT_LE(seen, attempts + 1);
    }
    EXPECT_FALSE(socket.IsConnected());
}

TEST(kavOsTcpSocketConnector, ReachesListenerThatAppearsLater)
{
    ReportCapture reports;
    // Bound but not listening: refuses until listen() is called on it, and no
    // one else can take the port in between.
    int late = kavtest::BoundLoopbackSocket(-1);
    ASSERT_GE(late, 0);
    kav::kavOsTcpSocket socket;
    RecordingConnector connector(&socket);
    Aim(connector, LoopbackName(kavtest::LocalPort(late)), 0);
    ASSERT_EQ(0, connector.Start());
    ASSERT_TRUE(connector.WaitForStates(2));
    ASSERT_EQ(0, listen(late, 4));
    ASSERT_TRUE(connector.WaitForState(0));
    ASSERT_TRUE(reports.WaitFor(0, kExitReport));

    std::vector<int> states = connector.States();
    EXPECT_EQ(0, states.back());
    states.pop_back();
    EXPECT_GE(states.size(), 2u);
    EXPECT_TRUE(OnlyFailures(states));
    EXPECT_TRUE(socket.IsConnected());
    ASSERT_TRUE(connector.StopInTime());
    socket.Close();
    close(late);
}

TEST(kavOsTcpSocketConnector, NewSettingsReachTheNextAttempt)
{
    ReportCapture reports;
    kavtest::RefusingPort refusing;
    ASSERT_TRUE(refusing.Ok());
    int listener = kavtest::BoundLoopbackSocket(4);
    ASSERT_GE(listener, 0);

    kav::kavOsTcpSocket socket;
    RecordingConnector connector(&socket);
    Aim(connector, refusing.Address(), 0);
    ASSERT_EQ(0, connector.Start());
    ASSERT_TRUE(connector.WaitForStates(1));
    connector.SetSettings("127.0.0.1", kavtest::LocalPort(listener), 0);
    ASSERT_TRUE(connector.WaitForState(0));
    EXPECT_EQ(LoopbackName(kavtest::LocalPort(listener)), std::string(socket.GetPeerName()));
    ASSERT_TRUE(connector.StopInTime());
    socket.Close();
    close(listener);
}

// A connect that stays pending ends with a failure once the attempt's wait is
// used up, never earlier: the attempt's time-out is the configured one, the
// default for 0, and never below the floor.
TEST(kavOsTcpSocketConnector, PendingAttemptGivesUpAfterItsTimeOut)
{
    const struct {
        int configured;
        int atLeastMs;
    } cases[] = {{0, 300}, {10, 150}, {200, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE("connect time-out " + std::to_string(c.configured));
        ReportCapture reports;
        kavtest::FullBacklogListener pending;
        if (!pending.Ok())
            GTEST_SKIP() << "could not make a connect stay pending here";

        kav::kavOsTcpSocket socket;
        RecordingConnector connector(&socket);
        Aim(connector, pending.Address(), 0, c.configured);
        const Clock::time_point started = Clock::now();
        ASSERT_EQ(0, connector.Start());
        ASSERT_TRUE(connector.WaitForStates(2));
        ASSERT_TRUE(connector.StopInTime());

        EXPECT_TRUE(OnlyFailures(connector.States())) << "a pending connect was taken as connected";
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(connector.FirstOutcomeTime() - started).count(),
                  c.atLeastMs);
        EXPECT_FALSE(socket.IsConnected());
    }
}

TEST(kavOsTcpSocketConnector, StopDuringPendingAttemptEndsWithoutOutcome)
{
    ReportCapture reports;
    kavtest::FullBacklogListener pending;
    if (!pending.Ok())
        GTEST_SKIP() << "could not make a connect stay pending here";

    kav::kavOsTcpSocket socket;
    RecordingConnector connector(&socket);
    kav::kavOsTcpSocketConnectorTiming timing = FastTiming();
    timing.waitStep = 50;
    kav::kavOsTcpSocketConnectorAccess::SetTiming(connector, timing);
    // Negative: the attempt would wait practically for ever.
    connector.SetSettings(pending.Address(), 0, -1);
    ASSERT_EQ(0, connector.Start());
    // Several wait steps pass without an outcome.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(connector.States().empty());

    ASSERT_TRUE(connector.StopInTime());
    EXPECT_TRUE(connector.States().empty());
    EXPECT_EQ(1, reports.Count(0, kExitReport));
    EXPECT_FALSE(socket.IsConnected());
}

TEST(kavOsTcpSocketConnector, SecondStartWhileUnderWayKeepsOneThread)
{
    ReportCapture reports;
    kavtest::RefusingPort refusing;
    ASSERT_TRUE(refusing.Ok());
    kav::kavOsTcpSocket socket;
    RecordingConnector connector(&socket);
    Aim(connector, refusing.Address(), 0);
    // Back to back: the second call may come before the first thread ran.
    ASSERT_EQ(0, connector.Start());
    EXPECT_EQ(0, connector.Start());
    ASSERT_TRUE(connector.WaitForStates(1));
    EXPECT_EQ(0, connector.Start());
    ASSERT_TRUE(connector.StopInTime());
    EXPECT_EQ(1, reports.Count(0, kExitReport)) << "a second connector thread ran";
}

// After a second Start that followed a connect (accepted as `first`): a
// second connect is reported, the first connection closed and a new one made.
// Stops the connector and closes every descriptor.
void ExpectTheConnectionRemade(RecordingConnector& connector, kav::kavOsTcpSocket& socket, int listener, int first)
{
    EXPECT_TRUE(connector.WaitForStates(2)) << "the second Start was lost";
    EXPECT_EQ((std::vector<int>{0, 0}), connector.States());

    // The first connection was closed by the new attempt.
    EXPECT_TRUE(kavtest::WaitFd(first, POLLIN, kWaitMs));
    char byte = 0;
    EXPECT_EQ(0, recv(first, &byte, 1, MSG_DONTWAIT));
    int second = -1;
    if (kavtest::WaitFd(listener, POLLIN, kWaitMs))
        second = accept(listener, nullptr, nullptr);
    EXPECT_GE(second, 0);

    EXPECT_TRUE(connector.StopInTime());
    socket.Close();
    close(first);
    if (second >= 0)
        close(second);
    close(listener);
}

TEST(kavOsTcpSocketConnector, StartAfterConnectDropsAndRemakesTheConnection)
{
    ReportCapture reports;
    int listener = kavtest::BoundLoopbackSocket(4);
    ASSERT_GE(listener, 0);
    kav::kavOsTcpSocket socket;
    RecordingConnector connector(&socket);
    Aim(connector, "127.0.0.1", kavtest::LocalPort(listener));

    ASSERT_EQ(0, connector.Start());
    ASSERT_TRUE(connector.WaitForStates(1));
    ASSERT_TRUE(reports.WaitFor(0, kExitReport));
    ASSERT_TRUE(kavtest::WaitFd(listener, POLLIN, kWaitMs));
    int first = accept(listener, nullptr, nullptr);
    ASSERT_GE(first, 0);

    ASSERT_EQ(0, connector.Start());
    ExpectTheConnectionRemade(connector, socket, listener, first);
}

// Where the first thread is held when the second Start comes.
enum class HeldAt { ReportingTheConnect, AfterItsExitReport };

const char* Name(HeldAt heldAt)
{
    return heldAt == HeldAt::ReportingTheConnect ? "ReportingTheConnect" : "AfterItsExitReport";
}
void PrintTo(HeldAt heldAt, std::ostream* os)
{
    *os << Name(heldAt);
}

class HeldConnector : public RecordingConnector {
public:
    HeldConnector(kav::kavOsTcpSocket* pSo, kavtest::HookGate* pGate, HeldAt heldAt)
        : RecordingConnector(pSo), m_pGate(pGate), m_heldAt(heldAt)
    {
        if (heldAt == HeldAt::AfterItsExitReport)
            kav::kavOsTcpSocketConnectorAccess::SetRunEndHook(*this, &kavtest::HookGate::Hook, pGate);
    }
    ~HeldConnector() override { Stop(); }
    void OnTcpSocketConnector(int state) override
    {
        RecordingConnector::OnTcpSocketConnector(state);
        if (m_heldAt == HeldAt::ReportingTheConnect)
            m_pGate->Hold();
    }

private:
    kavtest::HookGate* const m_pGate;
    const HeldAt m_heldAt;
};

class StartWhileTheConnectedThreadEnds : public ::testing::TestWithParam<HeldAt> {};

// However late in the connected thread's life Start comes, it is a start
// after the connect: the connection is dropped and made anew.
TEST_P(StartWhileTheConnectedThreadEnds, DropsAndRemakesTheConnection)
{
    ReportCapture reports;
    int listener = kavtest::BoundLoopbackSocket(4);
    ASSERT_GE(listener, 0);
    kav::kavOsTcpSocket socket;
    kavtest::HookGate gate(kWaitMs);
    HeldConnector connector(&socket, &gate, GetParam());
    Aim(connector, "127.0.0.1", kavtest::LocalPort(listener));

    ASSERT_EQ(0, connector.Start());
    ASSERT_TRUE(gate.WaitReached());
    ASSERT_TRUE(kavtest::WaitFd(listener, POLLIN, kWaitMs));
    int first = accept(listener, nullptr, nullptr);
    ASSERT_GE(first, 0);

    // From beside the held thread: a Start that must wait for the ending
    // thread can only return once the gate opens. One that does not wait has
    // decided before the gate opens.
    auto started = std::async(std::launch::async, [&] { return connector.Start(); });
    started.wait_for(std::chrono::milliseconds(200));
    gate.Open();
    ASSERT_EQ(std::future_status::ready, started.wait_for(std::chrono::milliseconds(kWaitMs)));
    EXPECT_EQ(0, started.get());

    ExpectTheConnectionRemade(connector, socket, listener, first);
}

INSTANTIATE_TEST_SUITE_P(kavOsTcpSocketConnector, StartWhileTheConnectedThreadEnds,
                         ::testing::Values(HeldAt::ReportingTheConnect, HeldAt::AfterItsExitReport),
                         [](const ::testing::TestParamInfo<HeldAt>& info) { return std::string(Name(info.param)); });

TEST(kavOsTcpSocketConnector, SurvivesStartStopChurn)
{
    ReportCapture reports;
    kavtest::RefusingPort refusing;
    ASSERT_TRUE(refusing.Ok());
    kav::kavOsTcpSocket socket;
    RecordingConnector connector(&socket);
    Aim(connector, refusing.Address(), 0);

    const int cycles = 60;
    for (int i = 0; i < cycles; ++i) {
        ASSERT_EQ(0, connector.Start()) << "cycle " << i;
        if (i % 3 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(connector.StopInTime()) << "cycle " << i;
    }
    EXPECT_TRUE(OnlyFailures(connector.States()));
    EXPECT_LE(reports.Count(0, kExitReport), cycles);

    // Still usable afterwards.
    ASSERT_EQ(0, connector.Start());
    ASSERT_TRUE(connector.WaitForStates(connector.States().size() + 1));
    ASSERT_TRUE(connector.StopInTime());
}

} // namespace
