/*
 * Runs the life of the simulated server and stands between the Velt server's hooks and the Engine
 * that makes the answers. The constructor settles the root folder and the engine, Start opens the
 * engine and listens, and the destructor stops the server before it removes a temporary root. A
 * login goes through OnAuthentication; a later request reaches OnClientCommand, may wait there on
 * a held line, then goes to the engine, whose replies must pass take_answer to be sent. Counters
 * are atomic and the held line has a mutex, since connection threads share them with the
 * controlling thread.
 */
#include "zor_sim.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "kav_error.h"
#include "kav_osthread.h"

namespace fs = std::filesystem;

namespace zorsim {

const char* const ZorSim::kAddress = "127.0.0.1";

namespace {

// Returns an empty string on failure, which Start later reports. Sets owned only for a folder made
// here, so the destructor never deletes one the user named.
std::string make_root(const std::string& wanted, bool* owned)
{
    *owned = false;
    std::error_code ec;
    if (!wanted.empty()) {
        fs::create_directories(wanted, ec);
        // The folder test decides, not the result of the creation: an existing folder is fine,
        // while a path that names a plain file gives an empty string.
        return fs::is_directory(wanted, ec) ? wanted : std::string();
    }
    std::string pattern = (fs::temp_directory_path(ec) / "zor-sim-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        return std::string();
    *owned = true;
    return buffer.data();
}

EngineConfig engine_config(const Options& options, const std::string& root)
{
    EngineConfig config = options.engine;
    config.root = root;
    return config;
}

} // namespace

ZorSim::ZorSim(const Options& options)
    : m_options(options),
      m_port(options.port),
      m_ownsRoot(false),
      m_answersLeft(-1),
      m_refusedLogins(0)
{
    // The root comes first, as the engine's configuration takes a copy of its path.
    m_root = make_root(options.root, &m_ownsRoot);
    m_engine.reset(new Engine(engine_config(options, m_root)));
}

ZorSim::~ZorSim()
{
    // No hook may run into a half-destroyed object: stop while whole.
    ReleaseCommandLine();
    Stop();
    if (m_ownsRoot) {
        // With an error code remove_all reports a failed deletion there and does not throw a
        // filesystem error out of the destructor.
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
}

int ZorSim::Start()
{
    if (m_root.empty() || !m_engine->Open()) {
        return kav::kavErrorReport(kav::kavErrorCreate(
            2, "Can not prepare the root folder " + m_options.root, "tools\\zor-sim\\zor_sim",
            "zorsim::ZorSim::Start", __LINE__));
    }
    // Starts from the current settings, so that fields not named below keep their values.
    Settings settings = GetSettings();
    settings.address = kAddress;
    settings.port = m_port;
    settings.timeOut = m_options.timeOut;
    settings.maxClients = m_options.maxClients;
    settings.maxPendingLogins = m_options.maxPendingLogins;
    settings.pollPeriod = m_options.pollPeriod;
    // Every client of a loopback-only server is local: without this a wrong
    // password would still be let in.
    settings.allowLocal = false;
    SetSettings(settings);
    int result = kav::kavVeltServerTcp::Start();
    if (result != 0)
        return result;
    // The base Start can return before the socket listens, and GetPort gives 0 until then. With
    // the default listenWait of 5000 and steps of 5 this gives up after 1000 sleeps.
    for (unsigned waited = 0; GetPort() == 0; waited += 5) {
        if (waited >= m_options.listenWait) {
            Stop();
            return kav::kavErrorReport(kav::kavErrorCreate(
                2, "Can not listen on " + std::string(kAddress) + ":" +
                       std::to_string(m_port),
                "tools\\zor-sim\\zor_sim", "zorsim::ZorSim::Start", __LINE__));
        }
        kav::kavOsThread::Sleep(5);
    }
    return 0;
}

int ZorSim::DropConnections()
{
    // A held request would keep its connection's thread from ending.
    ReleaseCommandLine();
    // Read before Stop and kept in m_port: after a start on port 0 the next Start would otherwise
    // pick another port, and clients could not reconnect.
    uint16_t port = GetPort();
    if (port == 0)
        return 2;
    Stop();
    m_port = port;
    return Start();
}

bool ZorSim::DecodeLogin(const kav::kavIVeltFrame* frame, std::string* user,
                         std::string* password)
{
    if (!frame || frame->GetValueType() != 13 || frame->GetBufferSize() <= 9)
        return false;
    uint32_t command = frame->GetCommand();
    if (command != CommandLoginMonitor && command != CommandLoginCommand)
        return false;
    std::string text;
    const unsigned char* payload = frame->GetPayload();
    // XOR with the same byte undoes itself: 'a' (0x61) travels as 0xC4, and 0xC4 ^ 0xA5 is 0x61
    // again.
    for (uint32_t i = 0; i < frame->GetPayloadSize(); ++i)
        text += static_cast<char>(payload[i] ^ 0xA5);
    // The first bar splits, so a password may contain bars but a user name may not: "admin|a|b"
    // gives "admin" and "a|b".
    size_t bar = text.find('|');
    if (bar == std::string::npos)
        return false;
    *user = text.substr(0, bar);
    *password = text.substr(bar + 1);
    return true;
}

bool ZorSim::OnAuthentication(const kav::kavIVeltFrame* frame, std::string* user, int* level)
{
    std::string name, password;
    if (!DecodeLogin(frame, &name, &password) || name != m_options.user ||
        password != m_options.password) {
        // Counts frames that do not decode as well as wrong names and passwords; user and level
        // stay untouched.
        ++m_refusedLogins;
        return false;
    }
    *user = name;
    *level = m_options.level;
    return true;
}

// Decides whether one answer may go out. From an allowance of 2, two counted answers pass and
// leave 0, and the third is withheld. An uncounted one only looks at the allowance: it neither
// lowers it nor adds to m_withheld.
bool ZorSim::take_answer(bool counted)
{
    long left = m_answersLeft.load();
    if (!counted)
        return left != 0;
    // A failed exchange reloads left, so the loop tests the fresh value and two threads can not
    // both take the last answer.
    while (left != 0) {
        if (left < 0 || m_answersLeft.compare_exchange_weak(left, left - 1))
            return true;
    }
    ++m_withheld;
    return false;
}

void ZorSim::HoldCommandLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_holdMutex);
    m_heldLine = line;
}

void ZorSim::ReleaseCommandLine()
{
    std::lock_guard<std::mutex> lock(m_holdMutex);
    // Cleared under the lock before the wake-up, because the waiting thread goes on only when it
    // finds the line empty.
    m_heldLine.clear();
    m_holdChanged.notify_all();
}

bool ZorSim::IsHoldingCommandLine() const
{
    std::lock_guard<std::mutex> lock(m_holdMutex);
    return m_holding;
}

// Runs on the requesting connection's own thread: waiting here keeps every
// later request of that client waiting too, in its turn.
void ZorSim::wait_while_held(const kav::kavIVeltFrame& frame)
{
    if (frame.GetCommand() != kCmdExecuteCommandLine)
        return;
    std::unique_lock<std::mutex> lock(m_holdMutex);
    if (m_heldLine.empty() || RequestText(frame) != m_heldLine)
        return;
    m_holding = true;
    // The wait gives up the mutex while it sleeps, so ReleaseCommandLine can get in; the condition
    // sends a spurious wake-up back to sleep.
    m_holdChanged.wait(lock, [this] { return m_heldLine.empty(); });
    m_holding = false;
}

void ZorSim::OnClientCommand(uint32_t handle, const kav::kavIVeltFrame* frame)
{
    if (!frame)
        return;
    // A silent server drops the request before the engine sees it, so the request has no effect
    // either.
    if (IsSilent()) {
        if (frame->GetCommand() != kCmdSystemTimeStamp)
            ++m_withheld;
        return;
    }
    wait_while_held(*frame);
    if (m_options.verbose)
        std::printf("[zor-sim] 0x%X %s\n", handle, frame->ToString(48, true).c_str());
    RequestContext context;
    int level = 0;
    if (GetClientLevel(handle, &level))
        context.level = level;
    context.clientsCount = GetMonitorCount();
    // Each answer is queued as soon as it is made: the monitor connection
    // sends a download's first pieces while later ones are still being read.
    const bool heartbeat = frame->GetCommand() == kCmdSystemTimeStamp;
    // The callback returns false once the allowance is spent, which tells the engine that this
    // reply was not sent; this can happen between two replies to one request.
    m_engine->Handle(*frame, context, [this, handle, heartbeat](Reply&& reply) {
        if (!take_answer(!heartbeat))
            return false;
        SendFrame(reply.target == kToEveryone ? 0 : handle, &reply.frame);
        return true;
    });
}

void ZorSim::OnZombie(uint32_t handle)
{
    if (m_options.verbose)
        std::printf("[zor-sim] connection 0x%X gone\n", handle);
}

} // namespace zorsim
