#include "kav_osserialcom.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hook_gate.h"
#include "os/kav_osserialcom_p.h"
#include "refusal_cases.h"
#include "report_capture.h"
#include "temp_files.h"
#include "watchdog.h"

namespace {

using kav::kavOsSerialCom;
using kavtest::ReportCapture;

const int kWaitMs = 10000;

// A pseudo-terminal pair: the kit opens the terminal side by its path, the
// test plays the device on the controlling side.
struct Pty {
    int master = -1;
    std::string path;
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {0};
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof(name)) != 0)
            return;
        path = name;
        // The terminal side starts raw too, so the test's bytes are seen as
        // they are before the kit sets its own mode.
        termios t{};
        if (tcgetattr(master, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(master, TCSANOW, &t);
        }
    }
    ~Pty() { CloseMaster(); }
    void CloseMaster()
    {
        if (master >= 0) close(master);
        master = -1;
    }
    bool Ok() const { return !path.empty(); }
    bool Write(const std::string& bytes) const
    {
        return write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Reads exactly n bytes from the device side within the bounded wait.
    std::string Read(size_t n) const
    {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[512];
            ssize_t r = read(master, buffer, std::min(sizeof(buffer), n - got.size()));
            if (r <= 0) break;
            got.append(buffer, static_cast<size_t>(r));
        }
        return got;
    }
    // The terminal settings as the device side sees them.
    termios Settings() const
    {
        termios t{};
        tcgetattr(master, &t);
        return t;
    }
};

std::string AllByteValues()
{
    std::string s(256, '\0');
    for (int i = 0; i < 256; ++i) s[static_cast<size_t>(i)] = static_cast<char>(i);
    return s;
}

// Counts the open and close notifications and lets a test wait for them.
struct Notifications {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> seen;

    static void Opened(kavOsSerialCom*, void* self) { static_cast<Notifications*>(self)->Add("opened"); }
    static void Closed(kavOsSerialCom*, void* self) { static_cast<Notifications*>(self)->Add("closed"); }
    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(what);
        changed.notify_all();
    }
    std::vector<std::string> Seen()
    {
        std::lock_guard<std::mutex> g(lock);
        return seen;
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return seen.size() >= count; });
    }
};

// Replaces the reconnect period, the port patterns and the reconnect hook for
// one test.
struct SettingsScope {
    SettingsScope() = default;
    ~SettingsScope()
    {
        kav::serialcom::SetReconnectOpenedHook(nullptr, nullptr);
        kav::serialcom::SetReconnectPeriodMs(kav::serialcom::kDefaultReconnectPeriodMs);
        kav::serialcom::SetPortPatterns(kav::serialcom::DefaultPortPatterns());
    }
};

// ---- line settings -----------------------------------------------------------------------

TEST(SerialPortSettings, LineSettingsReachTheDeviceAndGiveTheFrameFigures)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    const struct Case {
        const char* what;
        int baud, dataBits, parity, stopBits, flow;
        speed_t speed;
        tcflag_t parityBits, stopBit;
        uint8_t frameBits;
        uint32_t bytesPerSecond;
    } cases[] = {
        {"9600 8N1", 9600, 8, 0, 0, 0, B9600, 0, 0, 10, 960},
        {"115200 7E2", 115200, 7, 2, 2, 0, B115200, PARENB, CSTOPB, 11, 10472},
        {"1200 7O1.5 adds no stop bit to the frame", 1200, 7, 1, 1, 0, B1200, PARENB | PARODD, CSTOPB, 9, 133},
        {"300 5 mark 1", 300, 5, 3, 0, 0, B300, PARENB | PARODD | CMSPAR, 0, 8, 37},
        {"38400 6 space 2", 38400, 6, 4, 2, 0, B38400, PARENB | CMSPAR, CSTOPB, 10, 3840},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kavOsSerialCom com(false);
        ASSERT_EQ(com.Open(pty.path, c.baud, c.dataBits, c.parity, c.stopBits, c.flow), 0);
        const termios t = pty.Settings();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        // A pseudo-terminal always answers eight data bits without a parity
        // bit, so only the kind of parity can be seen from the other side.
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parityBits & (PARODD | CMSPAR));
        EXPECT_EQ(t.c_cflag & CSTOPB, c.stopBit);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw mode";
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        EXPECT_EQ(com.GetFrameBits(), c.frameBits);
        EXPECT_EQ(com.GetBytesPerSecond(), c.bytesPerSecond);
    }
}

TEST(SerialPortSettings, FlowControlIsSetOrLeftAsTheDeviceHadIt)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    kavOsSerialCom com(false);
    struct Step {
        int flow;
        bool hardware, software;
    } steps[] = {{1, true, false}, {3, true, false}, {2, false, true}, {7, false, true}, {0, false, false}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.flow);
        ASSERT_EQ(com.Open(pty.path, 9600, 8, 0, 0, s.flow), 0);
        const termios t = pty.Settings();
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, s.hardware);
        EXPECT_EQ((t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), s.software);
    }
}

TEST(SerialPortSettings, PacingFiguresFollowTheLineSpeed)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    kavOsSerialCom com(false);
    EXPECT_EQ(com.GetTransmitTime(96), 0u) << "no speed known before the first Open";
    ASSERT_EQ(com.Open(pty.path, 9600, 8, 0, 0, 0), 0);
    EXPECT_EQ(com.GetTransmitTime(96), 100u);
    EXPECT_EQ(com.GetTransmitTime(1), 1u);

    // A rate outside the paced ones keeps the last figure.
    ASSERT_EQ(com.Open(pty.path, 230400, 8, 0, 0, 0), 0);
    EXPECT_EQ(com.GetBytesPerSecond(), 960u);
    ASSERT_EQ(com.Close(), 0);
    kavOsSerialCom fresh(false);
    ASSERT_EQ(fresh.Open(pty.path, 230400, 8, 0, 0, 0), 0);
    EXPECT_EQ(fresh.GetBytesPerSecond(), 0u);
    EXPECT_EQ(fresh.GetTransmitTime(96), 0u);
}

// ---- transfers -------------------------------------------------------------------------------

TEST(SerialPortTransfer, EveryByteValuePassesUnchangedBothWays)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    kavOsSerialCom com(false);
    ASSERT_EQ(com.Open(pty.path, 115200, 8, 0, 0, 0), 0);
    const std::string all = AllByteValues();

    ASSERT_EQ(com.Send(all.data(), 256), 256);
    EXPECT_EQ(pty.Read(256), all);

    ASSERT_TRUE(pty.Write(all));
    std::string got(256, '\0');
    EXPECT_EQ(com.Receive(&got[0], 256, 1, kWaitMs), 256);
    EXPECT_EQ(got, all);
}

TEST(SerialPortTransfer, SendAt9600WaitsTheTimeTheBytesTakeOnTheLine)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    kavOsSerialCom com(false);
    ASSERT_EQ(com.Open(pty.path, 9600, 8, 0, 0, 0), 0);
    const std::string bytes(96, 'p');
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(com.Send(bytes.data(), 96), 96);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 100)
        << "96 bytes at 960 bytes per second take 100 ms";
    EXPECT_EQ(pty.Read(96), bytes);
}

TEST(SerialPortTransfer, GatheringReceiveEndsWhenAllCameOrTheTimeOutPassed)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    kavOsSerialCom com(false);
    ASSERT_EQ(com.Open(pty.path, 9600, 8, 0, 0, 0), 0);
    char buffer[16];

    // Nothing arrives: 0 once the time-out passed, counted from the first read.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(com.Receive(buffer, 8, 5, 150), 0);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              150);
    EXPECT_EQ(com.Receive(buffer, 8), 0) << "a single read returns at once with nothing";

    // Part of it arrives: what came.
    ASSERT_TRUE(pty.Write("abc"));
    ASSERT_TRUE(com.IsReadyToReceive(kWaitMs));
    EXPECT_EQ(com.Receive(buffer, 8, 5, 150), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");

    // All of it waits already: the whole length, without waiting the time-out.
    ASSERT_TRUE(pty.Write("0123456789"));
    EXPECT_EQ(com.Receive(buffer, 10, 1, kWaitMs), 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_FALSE(com.IsReadyToReceive(0));
}

TEST(SerialPortTransfer, FlushEmptiesTheInputAndDrainingWaitsForQuiet)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    kavOsSerialCom com(false);
    ASSERT_EQ(com.Open(pty.path, 9600, 8, 0, 0, 0), 0);
    ASSERT_TRUE(pty.Write("stale"));
    ASSERT_TRUE(com.IsReadyToReceive(kWaitMs));
    EXPECT_EQ(com.Flush(), 0);
    EXPECT_FALSE(com.IsReadyToReceive(0));

    ASSERT_TRUE(pty.Write("drain me"));
    ASSERT_TRUE(com.IsReadyToReceive(kWaitMs));
    EXPECT_EQ(com.Flush(1, 100), 0);
    EXPECT_FALSE(com.IsReadyToReceive(0));
}

// ---- failures ------------------------------------------------------------------------------------

TEST(SerialPortErrors, ClosedPortRefusesEveryTransfer)
{
    ReportCapture reports;
    kavOsSerialCom com(true);
    char buffer[4];
    bool level = false;
    kavtest::ExpectEachRefusedWithOneReport(reports, {
        {2, "kav::kavOsSerialCom::Send", "Invalid handle", [&] { return com.Send("x", 1) == -1; }},
        {2, "kav::kavOsSerialCom::Receive", "Invalid handle", [&] { return com.Receive(buffer, 4) == -1; }},
        {2, "kav::kavOsSerialCom::Receive", "Invalid handle", [&] { return com.Receive(buffer, 4, 1, 10) == -1; }},
        {2, "kav::kavOsSerialCom::IsReadyToReceive", "Invalid handle", [&] { return !com.IsReadyToReceive(0); }},
        {2, "kav::kavOsSerialCom::Flush", "Invalid handle", [&] { return com.Flush() == -1; }},
        {2, "kav::kavOsSerialCom::SetDTR", "MUST BE DEFINED", [&] { return com.SetDTR(true) == 2; }},
        {2, "kav::kavOsSerialCom::GetRTS", "MUST BE DEFINED", [&] { return com.GetRTS(&level) == 2; }},
    });
    // The draining flush tells the failed read as a communication error.
    ReportCapture::Clear();
    EXPECT_EQ(com.Flush(1, 10), 2);
    EXPECT_EQ(reports.Count(2, "kav::kavOsSerialCom::Receive", "Invalid handle"), 1u) << reports.All();
    EXPECT_EQ(reports.Count(2, "kav::kavOsSerialCom::Flush", "Communication error"), 1u) << reports.All();
    EXPECT_EQ(com.Close(), 0);
    EXPECT_FALSE(com.IsOpen());
}

TEST(SerialPortErrors, FailedOpenLeavesThePortClosedAndTheDeviceFree)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    kavtest::TempFolder folder("kav_serial_");
    const std::string notATerminal = folder.Path("plain-file");
    { std::ofstream(notATerminal) << "x"; }
    ReportCapture reports;
    const struct Case {
        const char* what;
        std::string port;
        int baud, dataBits;
        const char* text;
    } cases[] = {
        {"missing device", folder.Path("nothing"), 9600, 8, "CreateFile(...) == INVALID_HANDLE_VALUE at "},
        {"not a terminal", notATerminal, 9600, 8, "GetCommState(...) at "},
        {"speed the line cannot take", pty.path, 12345, 8, "SetCommState(...) at "},
        {"nine data bits", pty.path, 9600, 9, "SetCommState(...) at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportCapture::Clear();
        kavOsSerialCom com(false);
        EXPECT_EQ(com.Open(c.port, c.baud, c.dataBits, 0, 0, 0), 2);
        EXPECT_FALSE(com.IsOpen()) << "a failed open must not leave the device open";
        EXPECT_EQ(reports.Count(2, "kav::kavOsSerialCom::Open", c.text + c.port), 1u) << reports.All();
    }
    kavOsSerialCom after(false);
    EXPECT_EQ(after.Open(pty.path, 9600, 8, 0, 0, 0), 0) << "the device must be free again";
}

TEST(SerialPortErrors, AnOpenPortIsExclusive)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    ReportCapture reports;
    kavOsSerialCom first(false), second(false);
    ASSERT_EQ(first.Open(pty.path, 9600, 8, 0, 0, 0), 0);
    EXPECT_EQ(second.Open(pty.path, 9600, 8, 0, 0, 0), 2);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(reports.Count(2, "kav::kavOsSerialCom::Open", "CreateFile(...) == INVALID_HANDLE_VALUE at " + pty.path),
              1u)
        << reports.All();
    ASSERT_EQ(first.Close(), 0);
    EXPECT_EQ(second.Open(pty.path, 9600, 8, 0, 0, 0), 0);
}

// Another program that holds a terminal the way programs claim a serial
// port: the terminal's exclusive-use flag, a file lock, or both. It runs in
// a child process and answers what it sees of its flag when asked.
class OtherProgram {
public:
    enum Hold { kFlag = 1, kLock = 2 };

    OtherProgram(const std::string& path, int hold)
    {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0) return;
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            // Only calls that are safe after a fork of a threaded process.
            close(toChild[1]);
            close(fromChild[0]);
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            bool held = fd >= 0;
            if (held && (hold & kFlag)) held = ioctl(fd, TIOCEXCL) == 0;
            if (held && (hold & kLock)) held = flock(fd, LOCK_EX | LOCK_NB) == 0;
            char answer = held ? 'h' : 'x';
            if (write(fromChild[1], &answer, 1) != 1) _exit(1);
            char command = 0;
            while (read(toChild[0], &command, 1) == 1) {
                int flag = 0;
                answer = ioctl(fd, TIOCGEXCL, &flag) == 0 ? (flag ? '1' : '0') : 'x';
                if (write(fromChild[1], &answer, 1) != 1) _exit(1);
            }
            // Gives its claim back as it goes: the flag of a terminal pair
            // outlives the descriptor.
            if (hold & kFlag) ioctl(fd, TIOCNXCL);
            _exit(0);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_toChild = toChild[1];
        m_fromChild = fromChild[0];
        m_holds = m_pid > 0 && Answer() == 'h';
    }
    ~OtherProgram() { End(); }

    bool Holds() const { return m_holds; }
    // The terminal's exclusive-use flag as the other program reads it.
    bool SeesItsFlag()
    {
        const char ask = '?';
        return write(m_toChild, &ask, 1) == 1 && Answer() == '1';
    }
    // The program ends and gives its hold on the terminal back.
    void End()
    {
        if (m_toChild >= 0) close(m_toChild);
        m_toChild = -1;
        if (m_pid > 0) {
            // Its end closes the other pipe; a child that does not end in
            // time is killed.
            pollfd p{m_fromChild, POLLIN, 0};
            if (poll(&p, 1, kWaitMs) != 1) kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_fromChild >= 0) close(m_fromChild);
        m_fromChild = -1;
        m_pid = -1;
    }

private:
    char Answer()
    {
        pollfd p{m_fromChild, POLLIN, 0};
        char answer = 0;
        if (poll(&p, 1, kWaitMs) != 1 || read(m_fromChild, &answer, 1) != 1) return 0;
        return answer;
    }

    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    bool m_holds = false;
};

// What another program sees when it looks at the terminal: an open refused
// because of the exclusive-use flag (as an ordinary user), or the flag and
// whether a file lock is held (as an administrator, whom the flag lets in).
struct OutsideView {
    bool refused = false;
    bool flag = false;
    bool locked = false;
    bool Taken() const { return refused || (flag && locked); }
    bool Free() const { return !refused && !flag && !locked; }
};

OutsideView LookFromOutside(const std::string& path)
{
    OutsideView view;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        view.refused = errno == EBUSY;
        return view;
    }
    int flag = 0;
    view.flag = ioctl(fd, TIOCGEXCL, &flag) == 0 && flag != 0;
    view.locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return view;
}

// Whether the system lets this process open a terminal that carries the
// exclusive-use flag. Only an administrator gets through it; for anyone else
// the system refuses such an open itself, before the kit could look at the
// flag.
bool SystemLetsUsPastTheExclusiveFlag()
{
    Pty pty;
    if (!pty.Ok()) return false;
    const int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool through = false;
    if (ioctl(fd, TIOCEXCL) == 0) {
        const int second = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        through = second >= 0;
        if (second >= 0) close(second);
        ioctl(fd, TIOCNXCL);
    }
    close(fd);
    return through;
}

// Another program holds the terminal: the listing skips it, Open refuses it,
// neither touches the other program's claim, and once the other program is
// gone the port is ours and others see it so.
void ExpectHeldPortSkippedRefusedAndLeftAsItWas(int hold)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    OtherProgram other(pty.path, hold);
    ASSERT_TRUE(other.Holds());
    kav::serialcom::SetPortPatterns({pty.path});
    ReportCapture reports;

    std::deque<std::string> list;
    EXPECT_EQ(kavOsSerialCom::GetSerialPorts(&list), 0);
    EXPECT_TRUE(list.empty()) << "a port in use by another program is not listed";
    const bool flagOfItsOwn = (hold & OtherProgram::kFlag) != 0;
    EXPECT_EQ(other.SeesItsFlag(), flagOfItsOwn) << "the probe may not change the other program's flag";

    kavOsSerialCom com(false);
    EXPECT_EQ(com.Open(pty.path, 9600, 8, 0, 0, 0), 2);
    EXPECT_FALSE(com.IsOpen());
    EXPECT_EQ(reports.Count(2, "kav::kavOsSerialCom::Open", "CreateFile(...) == INVALID_HANDLE_VALUE at " + pty.path),
              1u)
        << reports.All();
    EXPECT_EQ(other.SeesItsFlag(), flagOfItsOwn) << "the refused open may not change the other program's flag";

    other.End();
    ASSERT_EQ(com.Open(pty.path, 9600, 8, 0, 0, 0), 0);
    EXPECT_TRUE(LookFromOutside(pty.path).Taken());
    ASSERT_EQ(com.Close(), 0);
    EXPECT_TRUE(LookFromOutside(pty.path).Free()) << "Close gives both claims back";
}

TEST(SerialPortSharing, APortLockedByAnotherProgramIsSkippedRefusedAndLeftAsItWas)
{
    SettingsScope settings;
    ExpectHeldPortSkippedRefusedAndLeftAsItWas(OtherProgram::kLock);
}

TEST(SerialPortSharing, APortFlaggedByAnotherProgramIsSkippedRefusedAndLeftAsItWas)
{
    if (!SystemLetsUsPastTheExclusiveFlag())
        GTEST_SKIP() << "the system itself refuses this user a terminal that carries the exclusive-use flag, so "
                        "the kit's own check of the flag cannot be seen; run as an administrator";
    SettingsScope settings;
    const struct Case {
        const char* what;
        int hold;
    } cases[] = {
        {"exclusive-use flag", OtherProgram::kFlag},
        {"flag and lock", OtherProgram::kFlag | OtherProgram::kLock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectHeldPortSkippedRefusedAndLeftAsItWas(c.hold);
    }
}

// ---- notifications and reconnecting ----------------------------------------------------------------

TEST(SerialPortLifecycle, OpenOnAnOpenPortAnnouncesClosedThenOpened)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    Notifications n;
    kavOsSerialCom com(false);
    com.SetCallbacks(&n, &Notifications::Opened, &Notifications::Closed);
    ASSERT_EQ(com.Open(pty.path, 9600, 8, 0, 0, 0), 0);
    ASSERT_EQ(com.Open(pty.path, 19200, 8, 0, 0, 0), 0);
    ASSERT_EQ(com.Close(), 0);
    ASSERT_EQ(com.Close(), 0);
    EXPECT_EQ(n.Seen(), (std::vector<std::string>{"opened", "closed", "opened", "closed"}));
}

// Hangs the terminal up as the system does when a device is unplugged: reads
// then return 0 bytes as on a quiet line. Needs the system administration
// capability; false without it.
bool HangUp(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = ioctl(fd, TIOCVHANGUP) == 0;
    close(fd);
    return done;
}

TEST(SerialPortLifecycle, WithoutAutoReconnectAVanishedDeviceIsReportedAndNothingStarts)
{
    const struct Case {
        const char* what;
        std::function<bool(Pty&)> vanish;
    } cases[] = {
        {"the other end closed", [](Pty& pty) {
             pty.CloseMaster();
             return true;
         }},
        {"the line hung up (unplugged)", [](Pty& pty) { return HangUp(pty.path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        ASSERT_TRUE(pty.Ok());
        ReportCapture reports;
        kavOsSerialCom com(false);
        ASSERT_EQ(com.Open(pty.path, 9600, 8, 0, 0, 0), 0);
        if (!c.vanish(pty)) {
            std::printf("skipped: cannot hang a terminal up without the administration capability\n");
            continue;
        }
        char buffer[4];
        EXPECT_EQ(com.Receive(buffer, 4), -1) << "a vanished device must not read as a quiet line";
        EXPECT_EQ(reports.Count(2, "kav::kavOsSerialCom::Receive", "Can not read data from serial " + pty.path), 1u)
            << reports.All();
        EXPECT_EQ(com.Send("x", 1), -1);
        EXPECT_TRUE(com.IsOpen()) << "nothing closes or reopens it";
    }
}

TEST(SerialPortLifecycle, AutoReconnectReopensTheDeviceWhenItComesBack)
{
    SettingsScope settings;
    kav::serialcom::SetReconnectPeriodMs(1);
    kavtest::TempFolder folder("kav_serial_");
    const std::string port = folder.Path("ttyKAV0");
    auto first = std::make_unique<Pty>();
    ASSERT_TRUE(first->Ok());
    ASSERT_EQ(symlink(first->path.c_str(), port.c_str()), 0);
    // The device that comes back, with input that piled up while the port
    // was away: the reopen must empty it.
    Pty second;
    ASSERT_TRUE(second.Ok());
    ASSERT_TRUE(second.Write("stale"));

    ReportCapture reports;
    Notifications n;
    kavOsSerialCom com(true);
    com.SetCallbacks(&n, &Notifications::Opened, &Notifications::Closed);
    ASSERT_EQ(com.Open(port, 9600, 8, 0, 0, 0), 0);

    // The device comes back under the same name just after the reconnect
    // thread's first attempt found nothing, before it tries again.
    std::atomic<bool> back{false};
    reports.OnEachReport([&](const kavtest::CapturedReport& report) {
        if (!back && report.Says("CreateFile(...) == INVALID_HANDLE_VALUE at " + port))
            back = symlink(second.path.c_str(), port.c_str()) == 0;
    });

    // The device goes away: the next read fails, the port closes and the
    // reconnect thread takes over.
    first.reset();
    ASSERT_EQ(unlink(port.c_str()), 0);
    char buffer[8];
    EXPECT_EQ(com.Receive(buffer, 8), -1);

    EXPECT_TRUE(n.WaitFor(5)) << "opened, closed, then opened, closed, opened again by the reconnect";
    EXPECT_TRUE(back);
    EXPECT_TRUE(com.IsOpen());
    EXPECT_EQ(n.Seen(), (std::vector<std::string>{"opened", "closed", "opened", "closed", "opened"}));
    EXPECT_FALSE(com.IsReadyToReceive(0)) << "what piled up while the port was away must be emptied";

    ASSERT_TRUE(second.Write("back"));
    EXPECT_EQ(com.Receive(buffer, 4, 1, kWaitMs), 4);
    EXPECT_EQ(std::string(buffer, 4), "back");
    EXPECT_EQ(com.Send("ok", 2), 2);
    EXPECT_EQ(second.Read(2), "ok");
}

// Opens the kit's reopen path to a test.
struct ReopeningPort : kavOsSerialCom {
    explicit ReopeningPort(bool autoReconnect) : kavOsSerialCom(autoReconnect) {}
    using kavOsSerialCom::on_reopen;
};

// The device never comes back: the reconnect thread keeps trying, and
// failures meanwhile (its own failed attempts, the owner's failed Open, a
// further reopen request, transfers on the closed port) start nothing more.
// Every attempt comes from the one reconnect thread, and nothing is closed
// or opened again.
TEST(SerialPortLifecycle, FailuresWhileReconnectingStartNothingMore)
{
    SettingsScope settings;
    kav::serialcom::SetReconnectPeriodMs(1);
    kavtest::TempFolder folder("kav_serial_");
    const std::string port = folder.Path("ttyKAV0");
    auto device = std::make_unique<Pty>();
    ASSERT_TRUE(device->Ok());
    ASSERT_EQ(symlink(device->path.c_str(), port.c_str()), 0);

    ReportCapture reports;
    Notifications n;
    auto com = std::make_unique<ReopeningPort>(true);
    com->SetCallbacks(&n, &Notifications::Opened, &Notifications::Closed);
    ASSERT_EQ(com->Open(port, 9600, 8, 0, 0, 0), 0);

    // The system's own thread numbers, which are not handed out again soon,
    // tell a restarted reconnect thread from the first one. The owner's own
    // failed opens are not the reconnect thread's attempts.
    const pid_t owner = gettid();
    std::atomic<pid_t> ownerStep{0};
    struct Attempts {
        std::mutex lock;
        std::condition_variable changed;
        size_t count = 0;
        std::set<pid_t> threads;
    } attempts;
    reports.OnEachReport([&](const kavtest::CapturedReport& report) {
        const pid_t thread = gettid();
        if (thread == owner || thread == ownerStep.load() ||
            !report.Says("CreateFile(...) == INVALID_HANDLE_VALUE at " + port))
            return;
        std::lock_guard<std::mutex> g(attempts.lock);
        ++attempts.count;
        attempts.threads.insert(thread);
        attempts.changed.notify_all();
    });
    auto waitForAttempts = [&](size_t more) {
        std::unique_lock<std::mutex> g(attempts.lock);
        const size_t target = attempts.count + more;
        return attempts.changed.wait_for(g, std::chrono::milliseconds(kWaitMs),
                                         [&] { return attempts.count >= target; });
    };

    // The device goes away for good: the next read fails and the reconnect
    // thread takes over.
    device.reset();
    ASSERT_EQ(unlink(port.c_str()), 0);
    char buffer[8];
    EXPECT_EQ(com->Receive(buffer, 8), -1);
    ASSERT_TRUE(waitForAttempts(3)) << reports.All();

    // A failure that went on to reconnect now would have to stop the running
    // reconnect thread, which waits for the lock the failing Open holds.
    kavtest::RunBounded("failures while reconnecting", kWaitMs, [&] {
        ownerStep = gettid();
        EXPECT_EQ(com->Open(port, 9600, 8, 0, 0, 0), 2);
        com->on_reopen();
        EXPECT_EQ(com->Send("x", 1), -1);
        EXPECT_EQ(com->Receive(buffer, 8), -1);
    });
    ASSERT_TRUE(waitForAttempts(3)) << reports.All();

    {
        std::lock_guard<std::mutex> g(attempts.lock);
        EXPECT_EQ(attempts.threads.size(), 1u) << "a failure while reconnecting started another reconnect thread";
    }
    EXPECT_FALSE(com->IsOpen());
    EXPECT_EQ(n.Seen(), (std::vector<std::string>{"opened", "closed"}));
    for (const kavtest::CapturedReport& report : reports.Reports())
        EXPECT_FALSE(report.Names("kav::kavOsSerialCom::on_reopen")) << report.text;
    kavtest::RunBounded("the owner stops the reconnect", kWaitMs, [&] { com.reset(); });
}

TEST(SerialPortLifecycle, TheOwnerMayOpenWhileTheReconnectThreadAnnouncesAClose)
{
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    // Names of one length, so the owner's Open writes the name in place of
    // the one the reconnect thread reads.
    kavtest::TempFolder folder("kav_serial_");
    const std::string port = folder.Path("ttyKAV0");
    const std::string missing = folder.Path("ttyKAV1");
    ASSERT_EQ(symlink(pty.path.c_str(), port.c_str()), 0);
    ReportCapture reports;

    // The reconnect thread's close notification holds the thread until the
    // owner's Open has run. It tells the owner through a relaxed flag, which
    // orders nothing, so the race sanitizer sees the two threads' accesses
    // to the port as unordered as they are in use.
    struct Meeting {
        std::thread::id owner = std::this_thread::get_id();
        std::atomic<bool> closing{false};
        std::mutex lock;
        std::condition_variable changed;
        bool ownerOpened = false;
        Notifications n;
    } meeting;
    ReopeningPort com(true);
    com.SetCallbacks(
        &meeting, [](kavOsSerialCom*, void* data) { static_cast<Meeting*>(data)->n.Add("opened"); },
        [](kavOsSerialCom*, void* data) {
            Meeting* m = static_cast<Meeting*>(data);
            m->n.Add("closed");
            if (std::this_thread::get_id() == m->owner) return;
            m->closing.store(true, std::memory_order_relaxed);
            std::unique_lock<std::mutex> g(m->lock);
            m->changed.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return m->ownerOpened; });
        });
    ASSERT_EQ(com.Open(port, 9600, 8, 0, 0, 0), 0);
    com.on_reopen();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!meeting.closing.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(meeting.closing.load(std::memory_order_relaxed));
    EXPECT_EQ(com.Open(missing, 9600, 8, 0, 0, 0), 2);
    {
        std::lock_guard<std::mutex> g(meeting.lock);
        meeting.ownerOpened = true;
    }
    meeting.changed.notify_all();

    // The reconnect goes on with the port it was asked to reopen.
    EXPECT_TRUE(meeting.n.WaitFor(5));
    EXPECT_EQ(meeting.n.Seen(), (std::vector<std::string>{"opened", "closed", "opened", "closed", "opened"}));
    EXPECT_TRUE(com.IsOpen());
}

// The reconnect thread's last open of a pass succeeds, and in that moment
// the device goes away again and a read fails. The reopen that read asks for
// must not be taken for the one that is ending: the port is closed and
// reopened once the device is back. The moment is held either inside that
// open's own callback, on the reconnect thread, or on the owner's thread just
// after that open returned and before the reconnect thread ends.
enum class ReopenMoment { InsideTheOpenCallback, FromTheOwnerAsTheOpenReturns };

const char* MomentName(ReopenMoment moment)
{
    return moment == ReopenMoment::InsideTheOpenCallback ? "InsideTheOpenCallback" : "FromTheOwnerAsTheOpenReturns";
}
void PrintTo(ReopenMoment moment, std::ostream* out) { *out << MomentName(moment); }

class SerialPortReopenAsTheReconnectEnds : public testing::TestWithParam<ReopenMoment> {};

TEST_P(SerialPortReopenAsTheReconnectEnds, ClosesAndReopensWhenTheDeviceIsBack)
{
    const ReopenMoment moment = GetParam();
    SettingsScope settings;
    kav::serialcom::SetReconnectPeriodMs(1);
    kavtest::TempFolder folder("kav_serial_");
    const std::string port = folder.Path("ttyKAV0");
    auto first = std::make_unique<Pty>();
    ASSERT_TRUE(first->Ok());
    ASSERT_EQ(symlink(first->path.c_str(), port.c_str()), 0);
    Pty second;
    ASSERT_TRUE(second.Ok());

    kavtest::HookGate gate(kWaitMs);
    if (moment == ReopenMoment::FromTheOwnerAsTheOpenReturns)
        kav::serialcom::SetReconnectOpenedHook(&kavtest::HookGate::Hook, &gate);

    ReportCapture reports;
    // The device goes away for good: its terminal pair closes and its name
    // disappears, so the reopen finds nothing until the name is given to
    // the second device.
    auto vanish = [&] {
        first.reset();
        return unlink(port.c_str()) == 0;
    };
    struct Race {
        std::thread::id owner = std::this_thread::get_id();
        bool inCallback = false;
        std::function<bool()> vanish;
        int reconnectOpens = 0;  // only touched on the reconnect thread
        std::atomic<int> failedRead{0};
        Notifications n;
    } race;
    race.inCallback = moment == ReopenMoment::InsideTheOpenCallback;
    race.vanish = vanish;
    auto com = std::make_unique<ReopeningPort>(true);
    com->SetCallbacks(
        &race,
        [](kavOsSerialCom* p, void* data) {
            Race* r = static_cast<Race*>(data);
            // The second open of the reconnect thread is the last of its
            // pass: the one that would end the reconnect. The read is done
            // before the open is counted, so the test sees its outcome.
            if (r->inCallback && std::this_thread::get_id() != r->owner && ++r->reconnectOpens == 2 && r->vanish()) {
                char buffer[4];
                r->failedRead = p->Receive(buffer, 4) == -1 ? 1 : 2;
            }
            r->n.Add("opened");
        },
        [](kavOsSerialCom*, void* data) { static_cast<Race*>(data)->n.Add("closed"); });
    ASSERT_EQ(com->Open(port, 9600, 8, 0, 0, 0), 0);
    com->on_reopen();

    if (moment == ReopenMoment::FromTheOwnerAsTheOpenReturns) {
        ASSERT_TRUE(gate.WaitReached()) << reports.All();
        EXPECT_TRUE(com->IsOpen());
        const bool gone = vanish();
        char buffer[4];
        const int read = com->Receive(buffer, 4);
        gate.Open();
        ASSERT_TRUE(gone);
        EXPECT_EQ(read, -1);
    } else {
        ASSERT_TRUE(race.n.WaitFor(5)) << reports.All();
        EXPECT_EQ(race.failedRead.load(), 1) << reports.All();
    }

    // The owner's open, the owner's reopen request, the reconnect's pass,
    // then the close that the failed read asked for.
    const std::vector<std::string> untilGone{"opened", "closed", "opened", "closed", "opened", "closed"};
    const bool closed = race.n.WaitFor(untilGone.size());
    EXPECT_TRUE(closed) << "the reopen asked for as the reconnect ended was lost";
    EXPECT_EQ(race.n.Seen(), untilGone);
    EXPECT_FALSE(com->IsOpen()) << "the port stayed open on a device that has gone";

    if (closed) {
        // The device comes back: the reconnect that runs again finds it.
        ASSERT_EQ(symlink(second.path.c_str(), port.c_str()), 0);
        std::vector<std::string> back = untilGone;
        back.insert(back.end(), {"opened", "closed", "opened"});
        EXPECT_TRUE(race.n.WaitFor(back.size())) << reports.All();
        EXPECT_EQ(race.n.Seen(), back);
        EXPECT_TRUE(com->IsOpen());
        ASSERT_TRUE(second.Write("back"));
        char buffer[4] = {0};
        EXPECT_EQ(com->Receive(buffer, 4, 1, kWaitMs), 4);
        EXPECT_EQ(std::string(buffer, 4), "back");
        EXPECT_EQ(com->Send("ok", 2), 2);
        EXPECT_EQ(second.Read(2), "ok");
    }

    for (const kavtest::CapturedReport& report : reports.Reports())
        EXPECT_FALSE(report.Names("kav::kavOsSerialCom::on_reopen")) << report.text;
    kavtest::RunBounded("the owner stops the reconnect", kWaitMs, [&] { com.reset(); });
}

INSTANTIATE_TEST_SUITE_P(Moments, SerialPortReopenAsTheReconnectEnds,
                         testing::Values(ReopenMoment::InsideTheOpenCallback,
                                         ReopenMoment::FromTheOwnerAsTheOpenReturns),
                         [](const testing::TestParamInfo<ReopenMoment>& info) { return MomentName(info.param); });

// Lets a test act inside the kit's own announcements, just before they
// print. The actions are set before the port is used.
struct AnnouncingPort : kavOsSerialCom {
    explicit AnnouncingPort(bool autoReconnect) : kavOsSerialCom(autoReconnect) {}
    using kavOsSerialCom::on_reopen;

    std::function<void()> beforeClosed;
    std::function<void()> beforeOpened;

    void OnClosed() override
    {
        if (beforeClosed) beforeClosed();
        kavOsSerialCom::OnClosed();
    }
    void OnOpened() override
    {
        if (beforeOpened) beforeOpened();
        kavOsSerialCom::OnOpened();
    }
};

// Each announcement names the port it is about, even when another port has
// been opened by the time it prints.
TEST(SerialPortLifecycle, AnnouncementsNameThePortThatWasClosedOrOpened)
{
    Pty a, b;
    ASSERT_TRUE(a.Ok());
    ASSERT_TRUE(b.Ok());
    auto line = [](const std::string& port, const char* what) {
        return "Serial connection " + port + " " + what + "\n";
    };
    ReportCapture reports;

    {
        SCOPED_TRACE("the reconnect thread announces a close after the owner opened another port");
        // The reconnect thread's closes hold their announcement until the
        // owner has opened the other port; the owner's own close goes on.
        struct Meeting {
            std::thread::id owner = std::this_thread::get_id();
            std::mutex lock;
            std::condition_variable changed;
            bool closing = false;
            bool ownerOpened = false;
            Notifications n;
        } meeting;
        AnnouncingPort com(true);
        com.SetCallbacks(&meeting, [](kavOsSerialCom*, void* m) { static_cast<Meeting*>(m)->n.Add("opened"); },
                         [](kavOsSerialCom*, void* m) { static_cast<Meeting*>(m)->n.Add("closed"); });
        com.beforeClosed = [&meeting] {
            if (std::this_thread::get_id() == meeting.owner) return;
            std::unique_lock<std::mutex> g(meeting.lock);
            meeting.closing = true;
            meeting.changed.notify_all();
            meeting.changed.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return meeting.ownerOpened; });
        };
        testing::internal::CaptureStdout();
        EXPECT_EQ(com.Open(a.path, 9600, 8, 0, 0, 0), 0);
        com.on_reopen();
        bool reached = false;
        {
            std::unique_lock<std::mutex> g(meeting.lock);
            reached = meeting.changed.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return meeting.closing; });
        }
        EXPECT_EQ(com.Open(b.path, 9600, 8, 0, 0, 0), 0);
        {
            std::lock_guard<std::mutex> g(meeting.lock);
            meeting.ownerOpened = true;
        }
        meeting.changed.notify_all();
        // The reconnect thread goes on with the port it was asked to reopen:
        // it closes the owner's port and ends with its own open.
        const bool ended = meeting.n.WaitFor(7);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(reached) << "the reconnect thread never closed the port";
        ASSERT_TRUE(ended) << printed;
        EXPECT_EQ(printed, line(a.path, "Opened") + line(a.path, "closed") + line(a.path, "Opened") +
                               line(b.path, "Opened") + line(a.path, "closed") + line(b.path, "closed") +
                               line(a.path, "Opened"));
    }
    {
        SCOPED_TRACE("a handler opens another port before the open is announced");
        AnnouncingPort com(false);
        bool nested = false;
        com.beforeOpened = [&] {
            if (nested) return;
            nested = true;
            EXPECT_EQ(com.Open(b.path, 9600, 8, 0, 0, 0), 0);
        };
        testing::internal::CaptureStdout();
        EXPECT_EQ(com.Open(a.path, 9600, 8, 0, 0, 0), 0);
        EXPECT_EQ(com.Close(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  line(a.path, "closed") + line(b.path, "Opened") + line(a.path, "Opened") + line(b.path, "closed"));
    }
    EXPECT_EQ(reports.Count(), 0u) << reports.All();
}

// ---- listing -----------------------------------------------------------------------------------------

TEST(SerialPortList, ListsTerminalsThatOpenAfterWhatTheListHeld)
{
    SettingsScope settings;
    Pty a, b;
    ASSERT_TRUE(a.Ok());
    ASSERT_TRUE(b.Ok());
    kavtest::TempFolder folder("kav_serial_");
    { std::ofstream(folder.Path("ttyFILE1")) << "x"; }
    ReportCapture reports;
    EXPECT_EQ(kavOsSerialCom::GetSerialPorts(nullptr), 7);
    EXPECT_EQ(reports.Count(7, "kav::kavOsSerialCom::GetSerialPorts", "io_list == 0"), 1u) << reports.All();

    kavOsSerialCom busy(false);
    ASSERT_EQ(busy.Open(b.path, 9600, 8, 0, 0, 0), 0);
    kav::serialcom::SetPortPatterns({folder.Path("tty*"), a.path, b.path, folder.Path("none*")});
    std::deque<std::string> list = {"kept"};
    ReportCapture::Clear();
    EXPECT_EQ(kavOsSerialCom::GetSerialPorts(&list), 0);
    EXPECT_EQ(list, (std::deque<std::string>{"kept", a.path})) << "no plain file, no port in use, nothing missing";

    ASSERT_EQ(busy.Close(), 0);
    list.clear();
    EXPECT_EQ(kavOsSerialCom::GetSerialPorts(&list), 0);
    EXPECT_EQ(list, (std::deque<std::string>{a.path, b.path}));
    EXPECT_EQ(reports.Count(), 0u) << reports.All();
}

TEST(SerialPortList, NumberedDevicesComeInNumberOrder)
{
    SettingsScope settings;
    kavtest::TempFolder folder("kav_serial_");
    std::vector<std::unique_ptr<Pty>> ptys;
    for (int number : {10, 2, 1}) {
        ptys.push_back(std::make_unique<Pty>());
        ASSERT_TRUE(ptys.back()->Ok());
        ASSERT_EQ(symlink(ptys.back()->path.c_str(), folder.Path("ttyS" + std::to_string(number)).c_str()), 0);
    }
    kav::serialcom::SetPortPatterns({folder.Path("ttyS*")});
    std::deque<std::string> list;
    EXPECT_EQ(kavOsSerialCom::GetSerialPorts(&list), 0);
    EXPECT_EQ(list, (std::deque<std::string>{folder.Path("ttyS1"), folder.Path("ttyS2"), folder.Path("ttyS10")}));
}

} // namespace
