#include "kav_ossocket_decl.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "kav_error.h"
#include "os/kav_ossocket_decl_p.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\os\\kav_ossocket_decl";
const char* const kInitName = "kav::___kav___init___wsocket___dll";
const char* const kTermName = "kav::___kav___term___wsocket___dll";
const uint16_t kRequestedVersion = 0x0202;

// Both are constant-initialised, so socket objects built by static
// initialisers of other files find them ready.
std::mutex g_lock;
std::atomic<int32_t> g_count{0};

// Stand-in for the system's socket start-up, which Linux does not need. It
// keeps the system's own count so that a clean-up without a start-up fails
// as it would there. Guarded by g_lock.
int32_t g_systemStarted = 0;
std::atomic<uint32_t> g_systemStartupCalls{0};
std::atomic<uint32_t> g_systemCleanupCalls{0};
bool g_injected = false;
int g_injectedResult = 0;
uint16_t g_injectedVersion = kRequestedVersion;

int system_startup(uint16_t* grantedVersion)
{
    ++g_systemStartupCalls;
    int result = 0;
    *grantedVersion = kRequestedVersion;
    if (g_injected) {
        g_injected = false;
        result = g_injectedResult;
        *grantedVersion = g_injectedVersion;
    }
    if (result == 0)
        ++g_systemStarted;
    return result;
}

// 0 on success, otherwise the error number.
int system_cleanup()
{
    ++g_systemCleanupCalls;
    if (g_systemStarted == 0)
        return EINVAL;
    --g_systemStarted;
    return 0;
}

const char* startup_failure_text(int result)
{
    switch (result) {
    case 10091:
        return "The underlying network subsystem is not ready for network communication.";
    case 10092:
        return " The version of Windows Sockets support requested is not provided by this particular Windows "
               "Sockets implementation.";
    case 10036:
        return " A blocking Windows Sockets 1.1 operation is in progress.";
    case 10067:
        return "A limit on the number of tasks supported by the Windows Sockets implementation has been reached.";
    case 10014:
        return "The lpWSAData parameter is not a valid pointer.";
    default:
        return "UnKnow Error.";
    }
}

// Reports are made after g_lock is released: a report may throw or call back
// into code that opens sockets.
struct PendingReport {
    int code;
    kavString message;
    int cleanupError; // non-zero: append the system error suffix for it
    int line;
};

void report_all(const std::vector<PendingReport>& reports, const char* function)
{
    for (const PendingReport& r : reports) {
        kavString message = r.message;
        if (r.cleanupError != 0)
            message += kavErrorWindowsSuffix(r.cleanupError);
        kavErrorReport(kavErrorCreate(r.code, message, kSourceFile, function, r.line));
    }
}

} // namespace

void ___kav___init___wsocket___dll()
{
    std::vector<PendingReport> reports;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_count.load() != 0) {
            ++g_count;
            return;
        }
        uint16_t granted = 0;
        const int result = system_startup(&granted);
        if (result == 0) {
            if (granted == kRequestedVersion) {
                g_count = 1;
                return;
            }
            reports.push_back({2, "Your system does not suppor socket 2.2", 0, __LINE__});
            const int err = system_cleanup();
            if (err != 0)
                reports.push_back({10, "WSACleanup() failed", err, __LINE__});
        } else {
            reports.push_back({10, startup_failure_text(result), 0, __LINE__});
        }
    }
    report_all(reports, kInitName);
}

void ___kav___term___wsocket___dll()
{
    std::vector<PendingReport> reports;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_count.load() > 1) {
            --g_count;
            return;
        }
        if (g_count.load() == 1) {
            g_count = 0;
        } else {
            // A clean-up without a start-up. The count stays at 0: were it
            // let go below, the next start-up would only bring it back to 0
            // and never start the system.
            reports.push_back({10, "Global count not match!!!", 0, __LINE__});
        }
        const int err = system_cleanup();
        if (err != 0)
            reports.push_back({10, "WSACleanup() failed", err, __LINE__});
    }
    report_all(reports, kTermName);
}

kavOsWSocketScope::kavOsWSocketScope()
{
    ___kav___init___wsocket___dll();
}

kavOsWSocketScope::~kavOsWSocketScope()
{
    kavErrorNoThrowScope noThrow;
    ___kav___term___wsocket___dll();
}

int32_t kavOsWSocketGetCount()
{
    return g_count.load();
}

uint32_t kavOsWSocketGetSystemStartupCalls()
{
    return g_systemStartupCalls.load();
}

uint32_t kavOsWSocketGetSystemCleanupCalls()
{
    return g_systemCleanupCalls.load();
}

void kavOsWSocketTestSetNextStartup(const int& result, const uint16_t& version)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_injected = true;
    g_injectedResult = result;
    g_injectedVersion = version;
}

} // namespace kav
