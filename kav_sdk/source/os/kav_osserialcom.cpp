#include "kav_osserialcom.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>

#include "kav_error.h"
#include "kav_string.h"
#include "kav_time.h"
#include "os/kav_osserialcom_p.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\os\\kav_osserialcom";
const int kInvalidHandle = -1;
// State flags: a reconnect thread is under way; a reopen was asked for while
// it was (it may be about the port that thread has just opened).
const uint8_t kReconnectRunning = 0x1;
const uint8_t kReopenAgain = 0x2;

int report(int code, const std::string& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

#define KAV_SERIAL_REPORT(code, message, function) report((code), (message), (function), __LINE__)

std::string Suffix(int err) { return kavErrorWindowsSuffix(err); }

// The port that the announcement running on this thread is about. Open and
// Close name it around their notifications: by the time the kit's own
// announcement prints, the name stored in the port may already be another
// one (a close is announced outside the lock, and a notification may itself
// open another port).
struct Announced {
    const kavOsSerialCom* port;
    const std::string* name;
};
thread_local Announced t_announced{nullptr, nullptr};

class AnnouncedScope {
public:
    AnnouncedScope(const kavOsSerialCom* port, const std::string& name) : m_saved(t_announced)
    {
        t_announced = {port, &name};
    }
    ~AnnouncedScope() { t_announced = m_saved; }
    AnnouncedScope(const AnnouncedScope&) = delete;
    AnnouncedScope& operator=(const AnnouncedScope&) = delete;

private:
    Announced m_saved;
};

std::mutex g_settingsLock;
std::vector<std::string> g_patterns = serialcom::DefaultPortPatterns();
std::atomic<uint32_t> g_reconnectPeriodMs{serialcom::kDefaultReconnectPeriodMs};
void (*g_reconnectOpenedHook)(void* context) = nullptr;
void* g_reconnectOpenedHookContext = nullptr;

void RunReconnectOpenedHook()
{
    void (*hook)(void* context) = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_settingsLock);
        hook = g_reconnectOpenedHook;
        context = g_reconnectOpenedHookContext;
    }
    if (hook != nullptr) hook(context);
}

// ---- terminal settings ----------------------------------------------------------

bool BaudConstant(int baud, speed_t* out)
{
    static const struct {
        int baud;
        speed_t constant;
    } kRates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& r : kRates)
        if (r.baud == baud) {
            *out = r.constant;
            return true;
        }
    return false;
}

// Applies the five line settings to t in raw mode. False (EINVAL) for a
// value the terminal interface has no setting for.
bool ApplyLineSettings(termios* t, int baud, int dataBits, int parity, int stopBits, int flowControl)
{
    speed_t speed = 0;
    if (!BaudConstant(baud, &speed)) return false;
    tcflag_t size = 0;
    switch (dataBits & 0xFF) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
    }
    tcflag_t parityBits = 0;
    switch (parity & 0xFF) {
    case 0: break;
    case 1: parityBits = PARENB | PARODD; break;
    case 2: parityBits = PARENB; break;
    case 3: parityBits = PARENB | PARODD | CMSPAR; break;
    case 4: parityBits = PARENB | CMSPAR; break;
    default: return false;
    }
    tcflag_t stopBit = 0;
    switch (stopBits & 0xFF) {
    case 0: break;
    // One and a half stop bits are what two give with five data bits.
    case 1:
    case 2: stopBit = CSTOPB; break;
    default: return false;
    }
    // Any other flow control keeps what the device had; raw mode clears the
    // software flow bits, so they are put back afterwards.
    const tcflag_t keptInput = t->c_iflag & (IXON | IXOFF | IXANY);
    const tcflag_t keptControl = t->c_cflag & CRTSCTS;
    cfmakeraw(t);
    t->c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t->c_cflag |= size | parityBits | stopBit | CLOCAL | CREAD;
    t->c_iflag &= ~(IXON | IXOFF | IXANY);
    switch (flowControl) {
    case 0: break;
    case 1: t->c_cflag |= CRTSCTS; break;
    case 2: t->c_iflag |= IXON | IXOFF; break;
    default:
        t->c_iflag |= keptInput;
        t->c_cflag |= keptControl;
        break;
    }
    cfsetispeed(t, speed);
    cfsetospeed(t, speed);
    return true;
}

int SetAttributes(int fd, const termios& t)
{
    for (;;) {
        if (tcsetattr(fd, TCSANOW, &t) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// Natural order of device names: "ttyS2" before "ttyS10".
bool NaturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isdigit(static_cast<unsigned char>(a[i])) && isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ei = i, ej = j;
            while (ei < a.size() && isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            unsigned long long va = std::stoull(a.substr(i, std::min<size_t>(ei - i, 18)));
            unsigned long long vb = std::stoull(b.substr(j, std::min<size_t>(ej - j, 18)));
            if (va != vb) return va < vb;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

// Opens a terminal device that no other program holds: the descriptor,
// holding the device's file lock, or -1 with *err (EBUSY when another
// program holds it). Programs claim a serial port with the terminal's
// exclusive-use flag, a file lock, or both. The flag refuses opens by
// ordinary users only; an administrator's open goes through it, so it is
// read rather than trusted, and a device that carries it is left alone
// without a change to it.
int OpenUnlessHeld(const std::string& path, int* err)
{
    // Non-blocking so the open does not wait for a carrier.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return kInvalidHandle;
    }
    int flagged = 0;
    if (ioctl(fd, TIOCGEXCL, &flagged) == 0 && flagged != 0) {
        close(fd);
        *err = EBUSY;
        return kInvalidHandle;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *err = errno == EWOULDBLOCK ? EBUSY : errno;
        close(fd);
        return kInvalidHandle;
    }
    *err = 0;
    return fd;
}

// Opens a terminal device for the port's exclusive use, marked with both
// claims so that other programs see it as taken.
int OpenExclusive(const std::string& path, int* err)
{
    const int fd = OpenUnlessHeld(path, err);
    if (fd != kInvalidHandle) ioctl(fd, TIOCEXCL);
    return fd;
}

// The terminal lock outlives the descriptor on devices whose terminal stays
// (the terminal side of a pair while the other side is open), so it is given
// back before closing.
void ReleaseExclusive(int fd) { ioctl(fd, TIOCNXCL); }

} // namespace

// ---- settings for tests -------------------------------------------------------------

namespace serialcom {

std::vector<std::string> DefaultPortPatterns()
{
    return {"/dev/ttyS*", "/dev/ttyUSB*", "/dev/ttyACM*", "/dev/ttyAMA*", "/dev/rfcomm*"};
}

std::vector<std::string> GetPortPatterns()
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return g_patterns;
}

void SetPortPatterns(const std::vector<std::string>& patterns)
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_patterns = patterns;
}

uint32_t GetReconnectPeriodMs() { return g_reconnectPeriodMs.load(); }
void SetReconnectPeriodMs(uint32_t ms) { g_reconnectPeriodMs = ms; }

void SetReconnectOpenedHook(void (*hook)(void* context), void* context)
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_reconnectOpenedHook = hook;
    g_reconnectOpenedHookContext = context;
}

} // namespace serialcom

// ---- construction ---------------------------------------------------------------------

kavOsSerialCom::kavOsSerialCom(bool autoReconnect)
    : m_handle(kInvalidHandle), m_baudRate(-1), m_dataBits(-1), m_parity(-1), m_stopBits(-1), m_flowControl(-1),
      m_autoReconnect(autoReconnect), m_frameBits(0), m_bytesPerSecond(0), m_pThreadReconnect(nullptr),
      m_onOpen(nullptr), m_onClose(nullptr), m_pUserData(nullptr)
{
}

kavOsSerialCom::~kavOsSerialCom()
{
    kavErrorNoThrowScope noThrow;
    stop_reconnect();
    if (Close() != 0)
        KAV_SERIAL_REPORT(2, "Can not close com port " + m_port, "kav::kavOsSerialCom::~kavOsSerialCom");
}

// ---- listing ------------------------------------------------------------------------------

int kavOsSerialCom::GetSerialPorts(std::deque<std::string>* io_list)
{
    const char* const fn = "kav::kavOsSerialCom::GetSerialPorts";
    if (io_list == nullptr)
        return KAV_SERIAL_REPORT(7, "io_list == 0", fn);
    for (const std::string& pattern : serialcom::GetPortPatterns()) {
        glob_t found{};
        if (glob(pattern.c_str(), 0, nullptr, &found) != 0) {
            globfree(&found);
            continue;
        }
        std::vector<std::string> names(found.gl_pathv, found.gl_pathv + found.gl_pathc);
        globfree(&found);
        std::sort(names.begin(), names.end(), NaturalLess);
        for (const std::string& name : names) {
            int err = 0;
            // The probe never marks the device, so it has no flag to give
            // back; its file lock goes with the descriptor.
            int fd = OpenUnlessHeld(name, &err);
            if (fd == kInvalidHandle) continue;
            // A serial driver node without hardware behind it opens but does
            // not answer for its line settings.
            termios t{};
            const bool answers = tcgetattr(fd, &t) == 0;
            if (close(fd) != 0) {
                err = errno;
                return KAV_SERIAL_REPORT(2, "Can not close Serial handler " + name + Suffix(err), fn);
            }
            if (answers) io_list->push_back(name);
        }
    }
    return 0;
}

void kavOsSerialCom::SetCallbacks(void* userData, kavOsSerialComCallback onOpen, kavOsSerialComCallback onClose)
{
    kavOsScopedLock lock(m_mutex);
    m_pUserData = userData;
    m_onOpen = onOpen;
    m_onClose = onClose;
}

// ---- opening and closing ---------------------------------------------------------------------

bool kavOsSerialCom::open_handle(int* fd, std::string* port, const char* function) const
{
    {
        kavOsScopedLock lock(m_mutex);
        *fd = m_handle;
        *port = m_port;
    }
    if (*fd != kInvalidHandle) return true;
    KAV_SERIAL_REPORT(2, "Invalid handle", function);
    return false;
}

void kavOsSerialCom::discard_handle()
{
    if (m_handle != kInvalidHandle) {
        ReleaseExclusive(m_handle);
        close(m_handle);
        m_handle = kInvalidHandle;
    }
}

int kavOsSerialCom::Open(const std::string& port, const int& baudRate, const int& dataBits, const int& parity,
                         const int& stopBits, const int& flowControl)
{
    const char* const fn = "kav::kavOsSerialCom::Open";
    if (Close() != 0)
        return KAV_SERIAL_REPORT(2, "Can not close device", fn);

    kavOsScopedLock lock(m_mutex);
    m_port = port;
    m_baudRate = baudRate;
    m_dataBits = dataBits;
    m_parity = parity;
    m_stopBits = stopBits;
    m_flowControl = flowControl;

    // A step that fails leaves no half-open port behind: the descriptor is
    // closed before the failure is passed on.
    auto fail = [this, fn](const char* step, int err) {
        discard_handle();
        on_reopen();
        return KAV_SERIAL_REPORT(2, step + m_port + Suffix(err), fn);
    };

    int err = 0;
    m_handle = OpenExclusive(port, &err);
    if (m_handle == kInvalidHandle)
        return fail("CreateFile(...) == INVALID_HANDLE_VALUE at ", err);
    termios t{};
    if (tcgetattr(m_handle, &t) != 0)
        return fail("GetCommState(...) at ", errno);
    if (!ApplyLineSettings(&t, baudRate, dataBits, parity, stopBits, flowControl))
        return fail("SetCommState(...) at ", EINVAL);
    if ((err = SetAttributes(m_handle, t)) != 0)
        return fail("SetCommState(...) at ", err);
    // Reads return at once with what is waiting.
    if (tcgetattr(m_handle, &t) != 0)
        return fail("GetCommTimeouts(...) at ", errno);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if ((err = SetAttributes(m_handle, t)) != 0)
        return fail("SetCommTimeouts(...) at ", err);
    // Writes wait for room like any blocking write; reads do not wait
    // because of VMIN and VTIME.
    const int fileFlags = fcntl(m_handle, F_GETFL);
    if (fileFlags < 0 || fcntl(m_handle, F_SETFL, fileFlags & ~O_NONBLOCK) != 0)
        return fail("SetCommTimeouts(...) at ", errno);

    uint8_t frame = 1;
    if (dataBits >= 5 && dataBits <= 8) frame = static_cast<uint8_t>(frame + dataBits);
    if (parity != 0) ++frame;
    if (stopBits == 0)
        frame += 1;
    else if (stopBits == 2)
        frame += 2;
    m_frameBits = frame;
    static const int kPacedRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    if (std::find(std::begin(kPacedRates), std::end(kPacedRates), baudRate) != std::end(kPacedRates))
        m_bytesPerSecond = static_cast<uint32_t>(baudRate) / m_frameBits;

    const std::string opened = m_port;
    AnnouncedScope announced(this, opened);
    OnOpened();
    if (m_onOpen) m_onOpen(this, m_pUserData);
    return 0;
}

int kavOsSerialCom::Close()
{
    kavOsSerialComCallback onClose = nullptr;
    void* userData = nullptr;
    std::string closed;
    {
        kavOsScopedLock lock(m_mutex);
        if (m_handle == kInvalidHandle) return 0;
        // Linux releases the descriptor even when close fails, so the port
        // counts as closed either way; the failure is still told.
        const int fd = m_handle;
        m_handle = kInvalidHandle;
        ReleaseExclusive(fd);
        if (close(fd) != 0 && errno != EINTR) {
            const int err = errno;
            return KAV_SERIAL_REPORT(2, "Can not close Serial handler" + Suffix(err), "kav::kavOsSerialCom::Close");
        }
        onClose = m_onClose;
        userData = m_pUserData;
        closed = m_port;
    }
    AnnouncedScope announced(this, closed);
    OnClosed();
    if (onClose) onClose(this, userData);
    return 0;
}

bool kavOsSerialCom::IsOpen() const
{
    kavOsScopedLock lock(m_mutex);
    return m_handle != kInvalidHandle;
}

bool kavOsSerialCom::IsAutoReconnect() const
{
    kavOsScopedLock lock(m_mutex);
    return m_autoReconnect;
}

uint8_t kavOsSerialCom::GetFrameBits() const
{
    kavOsScopedLock lock(m_mutex);
    return m_frameBits;
}

uint32_t kavOsSerialCom::GetBytesPerSecond() const
{
    kavOsScopedLock lock(m_mutex);
    return m_bytesPerSecond;
}

unsigned int kavOsSerialCom::GetTransmitTime(unsigned int byteCount) const
{
    kavOsScopedLock lock(m_mutex);
    if (m_bytesPerSecond == 0) return 0;
    return static_cast<unsigned int>(static_cast<double>(byteCount) / m_bytesPerSecond * 1000.0);
}

std::string kavOsSerialCom::announced_name() const
{
    if (t_announced.port == this) return *t_announced.name;
    // Called by a derived class outside any Open or Close.
    kavOsScopedLock lock(m_mutex);
    return m_port;
}

void kavOsSerialCom::OnClosed() { std::printf("Serial connection %s closed\n", announced_name().c_str()); }

void kavOsSerialCom::OnOpened() { std::printf("Serial connection %s Opened\n", announced_name().c_str()); }

// ---- transfers -----------------------------------------------------------------------------------

int kavOsSerialCom::Send(const void* data, const unsigned int& length)
{
    const char* const fn = "kav::kavOsSerialCom::Send";
    int fd = kInvalidHandle;
    std::string port;
    if (!open_handle(&fd, &port, fn))
        return -1;
    if (data == nullptr && length > 0) {
        KAV_SERIAL_REPORT(7, "Invalid buffer or length", fn);
        return -1;
    }
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    while (written < length) {
        ssize_t r = write(fd, bytes + written, length - written);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            const int err = r < 0 ? errno : EIO;
            KAV_SERIAL_REPORT(2, "Can not send data to serial " + port + Suffix(err), fn);
            on_reopen();
            return -1;
        }
        written += static_cast<size_t>(r);
    }
    const unsigned int pace = GetTransmitTime(length);
    if (pace > 0) kavOsThread::Sleep(pace);
    return static_cast<int>(written);
}

int kavOsSerialCom::Receive(void* buffer, const int& length)
{
    const char* const fn = "kav::kavOsSerialCom::Receive";
    int fd = kInvalidHandle;
    std::string port;
    if (!open_handle(&fd, &port, fn))
        return -1;
    if (length < 0 || (buffer == nullptr && length > 0)) {
        KAV_SERIAL_REPORT(7, "Invalid buffer or length", fn);
        return -1;
    }
    // A device that went away (unplugged, or the other end of a terminal
    // pair closed) reads as "nothing waiting" for ever; its hang-up is the
    // sign that it is gone.
    pollfd p{fd, POLLIN, 0};
    int r = 0;
    do {
        r = poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    int err = 0;
    ssize_t n = -1;
    if (r < 0)
        err = errno;
    else if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        err = (p.revents & POLLNVAL) ? EBADF : EIO;
    else {
        do {
            n = read(fd, buffer, static_cast<size_t>(length));
        } while (n < 0 && errno == EINTR);
        if (n < 0 && errno == EAGAIN) n = 0;
        if (n < 0) err = errno;
    }
    if (n < 0) {
        KAV_SERIAL_REPORT(2, "Can not read data from serial " + port + Suffix(err), fn);
        on_reopen();
        return -1;
    }
    return static_cast<int>(n);
}

int kavOsSerialCom::Receive(void* buffer, const int& length, const unsigned int& sleepMs,
                            const unsigned int& timeOutMs)
{
    if (!IsOpen()) {
        KAV_SERIAL_REPORT(2, "Invalid handle", "kav::kavOsSerialCom::Receive");
        return -1;
    }
    int remaining = length;
    const uint32_t start = kavGetTickCount();
    char* at = static_cast<char*>(buffer);
    for (;;) {
        const int r = Receive(at, remaining);
        if (r < 0) return length - remaining;
        remaining -= r;
        if (remaining <= 0) return length;
        at += r;
        if (sleepMs > 0) kavOsThread::Sleep(sleepMs);
        if (static_cast<uint32_t>(kavGetTickCount() - start) > timeOutMs) return length - remaining;
    }
}

bool kavOsSerialCom::IsReadyToReceive(unsigned int ms)
{
    const char* const fn = "kav::kavOsSerialCom::IsReadyToReceive";
    int fd = kInvalidHandle;
    std::string port;
    if (!open_handle(&fd, &port, fn))
        return false;
    auto waiting = [&](bool* ready) {
        int count = 0;
        if (ioctl(fd, FIONREAD, &count) != 0) {
            const int err = errno;
            KAV_SERIAL_REPORT(2, "Can not get ClearCommError from serial " + port + Suffix(err), fn);
            return false;
        }
        *ready = count != 0;
        return true;
    };
    bool ready = false;
    if (ms == 0) return waiting(&ready) && ready;
    const uint32_t step = ms / 10 == 0 ? 1 : ms / 10;
    const uint32_t start = kavGetTickCount();
    for (;;) {
        if (!waiting(&ready)) return false;
        if (ready) return true;
        kavOsThread::Sleep(step);
        if (static_cast<uint32_t>(kavGetTickCount() - start) > ms) return false;
    }
}

int kavOsSerialCom::Flush()
{
    const char* const fn = "kav::kavOsSerialCom::Flush";
    int fd = kInvalidHandle;
    std::string port;
    if (!open_handle(&fd, &port, fn))
        return -1;
    if (tcflush(fd, TCIOFLUSH) != 0) {
        const int err = errno;
        return KAV_SERIAL_REPORT(2, "PurgeComm(...) at " + port + Suffix(err), fn);
    }
    return 0;
}

int kavOsSerialCom::Flush(const unsigned int& sleepMs, const unsigned int& timeOutMs)
{
    char scratch = 0;
    int r = 0;
    while ((r = Receive(&scratch, 1, sleepMs, timeOutMs)) == 1) {
    }
    if (r < 0)
        return KAV_SERIAL_REPORT(2, "Communication error", "kav::kavOsSerialCom::Flush");
    return 0;
}

// ---- line control placeholders -------------------------------------------------------------

int kavOsSerialCom::SetDTR(bool) { return KAV_SERIAL_REPORT(2, "MUST BE DEFINED", "kav::kavOsSerialCom::SetDTR"); }
int kavOsSerialCom::GetDTR(bool*) { return KAV_SERIAL_REPORT(2, "MUST BE DEFINED", "kav::kavOsSerialCom::GetDTR"); }
int kavOsSerialCom::SetRTS(bool) { return KAV_SERIAL_REPORT(2, "MUST BE DEFINED", "kav::kavOsSerialCom::SetRTS"); }
int kavOsSerialCom::GetRTS(bool*) { return KAV_SERIAL_REPORT(2, "MUST BE DEFINED", "kav::kavOsSerialCom::GetRTS"); }

// ---- reconnecting ------------------------------------------------------------------------------

void kavOsSerialCom::on_reopen()
{
    const char* const fn = "kav::kavOsSerialCom::on_reopen";
    std::string port;
    {
        kavOsScopedLock lock(m_mutex);
        if (!m_autoReconnect) return;
        if (m_state.IsSet(kReconnectRunning)) {
            // The reconnect under way may already have made its last open and
            // this failure be about that very port (the open's notifications
            // run inside it, and a transfer may come before the thread ends):
            // the thread looks for this before it ends and goes on instead.
            m_state.Set(kReopenAgain);
            return;
        }
        port = m_port;
    }
    if (Close() != 0)
        KAV_SERIAL_REPORT(2, "Can not close serial " + port, fn);
    {
        kavOsScopedLock lock(m_mutex);
        m_state.Set(kReconnectRunning);
    }
    stop_reconnect();
    m_pThreadReconnect = new (std::nothrow) kavOsThread(&kavOsSerialCom::thread_reconnect, this, false);
    if (m_pThreadReconnect == nullptr) {
        KAV_SERIAL_REPORT(5, "m_pThreadReconnect == 0", fn);
        // Let a later failure try again.
        kavOsScopedLock lock(m_mutex);
        m_state.Clear(kReconnectRunning | kReopenAgain);
        return;
    }
    if (!m_pThreadReconnect->Start(0x40000)) {
        delete m_pThreadReconnect;
        m_pThreadReconnect = nullptr;
        KAV_SERIAL_REPORT(2, "Can not start reconnect thread", fn);
        kavOsScopedLock lock(m_mutex);
        m_state.Clear(kReconnectRunning | kReopenAgain);
    }
}

void kavOsSerialCom::stop_reconnect()
{
    if (m_pThreadReconnect != nullptr) {
        m_pThreadReconnect->Stop();
        delete m_pThreadReconnect;
        m_pThreadReconnect = nullptr;
    }
}

void kavOsSerialCom::thread_reconnect(kavIOsThread* thread, void* userData)
{
    kavOsSerialCom* self = static_cast<kavOsSerialCom*>(userData);
    std::string port;
    int baud = 0, dataBits = 0, parity = 0, stopBits = 0, flow = 0;
    {
        kavOsScopedLock lock(self->m_mutex);
        port = self->m_port;
        baud = self->m_baudRate;
        dataBits = self->m_dataBits;
        parity = self->m_parity;
        stopBits = self->m_stopBits;
        flow = self->m_flowControl;
    }
    for (;;) {
        // One open to empty what piled up while the port was away, then the
        // open that stays. A device that comes back after the first open of
        // a pass found nothing waits for the next pass, so it is never taken
        // without that emptying.
        if (self->Open(port, baud, dataBits, parity, stopBits, flow) == 0) {
            self->Flush();
            self->Close();
            // What failed until now was a port that is closed by now; the
            // open that follows answers it.
            {
                kavOsScopedLock lock(self->m_mutex);
                self->m_state.Clear(kReopenAgain);
            }
            if (self->Open(port, baud, dataBits, parity, stopBits, flow) == 0) {
                RunReconnectOpenedHook();
                // A failure on the port just opened (inside its notifications,
                // or on another thread once it returned) found the reconnect
                // still running and left its reopen to this thread. The end
                // is decided under the lock that failure looks under, so a
                // reopen asked for later starts a reconnect of its own.
                bool again = false;
                {
                    kavOsScopedLock lock(self->m_mutex);
                    again = self->m_state.IsSet(kReopenAgain);
                    if (!again) {
                        self->m_state.Clear(kReconnectRunning);
                        return;
                    }
                    self->m_state.Clear(kReopenAgain);
                }
                // Closed as the failure's own reopen would have, then tried
                // again at the usual pace.
                self->Close();
            }
        }
        if (!thread->WaitForStop(serialcom::GetReconnectPeriodMs())) break;
    }
    kavOsScopedLock lock(self->m_mutex);
    self->m_state.Clear(kReconnectRunning | kReopenAgain);
}

} // namespace kav
