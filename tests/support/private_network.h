// Moves a test process into a network namespace of its own, so datagram,
// broadcast and multicast tests neither see nor disturb the machine's network
// and may use fixed ports. Inside, the loopback interface is up and carries
// the limited broadcast address, and multicast goes out through a veth pair
// (kavmc0 <-> kavmc1, 10.231.0.1/24 on kavmc0): the loopback device would
// hand every multicast datagram back to its sender's host whether or not the
// socket asked for its own datagrams, a veth end does not.
//
// Only the calling thread (and what it starts afterwards) enters the
// namespace; call it at the start of a test, before any thread is made.
#ifndef KAV_TEST_PRIVATE_NETWORK_H
#define KAV_TEST_PRIVATE_NETWORK_H

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace kavtest {

// The address of the multicast side of the private network.
constexpr const char* kPrivateMulticastInterface = "10.231.0.1";

namespace detail {

inline bool WriteProcFile(const std::string& path, const std::string& text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Runs `ip` with the arguments (no shell); true when it exits with 0.
inline bool RunIp(const std::vector<std::string>& arguments, std::string* why)
{
    static const char* const kCandidates[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
    const char* ip = nullptr;
    for (const char* c : kCandidates)
        if (access(c, X_OK) == 0) {
            ip = c;
            break;
        }
    if (ip == nullptr) {
        *why = "the ip tool (iproute2) is not installed";
        return false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ip));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child < 0) {
        *why = std::string("fork failed: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        execv(ip, argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::string command = "ip";
    for (const std::string& a : arguments) command += " " + a;
    *why = "'" + command + "' failed";
    return false;
}

inline bool& MulticastOverVeth()
{
    static bool overVeth = false;
    return overVeth;
}

} // namespace detail

// True when multicast leaves through the veth pair, so a datagram the sender
// does not loop back is really not received (on the loopback device it is).
inline bool PrivateNetworkSeparatesOwnMulticast() { return detail::MulticastOverVeth(); }

// The source address that multicast datagrams sent in the private network carry.
inline std::string PrivateMulticastSource()
{
    return detail::MulticastOverVeth() ? kPrivateMulticastInterface : "127.0.0.1";
}

// True once the process is inside its private network; false with the
// reason (for GTEST_SKIP) when namespaces cannot be made here.
inline bool EnterPrivateNetwork(std::string* why)
{
    static int state = 0; // 0 not tried, 1 inside, -1 failed
    static std::string failure;
    if (state == 0) {
        state = -1;
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        // As root a network namespace alone is enough; otherwise a user
        // namespace in which we are root comes with it (unshare -rn).
        bool made = uid == 0 && unshare(CLONE_NEWNET) == 0;
        if (!made) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
                failure = std::string("cannot make a network namespace: ") + std::strerror(errno);
            } else {
                detail::WriteProcFile("/proc/self/setgroups", "deny");
                made = detail::WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") &&
                       detail::WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
                if (!made) failure = "cannot map the user into the new user namespace";
            }
        }
        if (made) {
            const std::vector<std::vector<std::string>> needed = {
                {"link", "set", "lo", "up"},
                {"link", "set", "lo", "multicast", "on"},
                {"route", "add", "broadcast", "255.255.255.255", "dev", "lo", "table", "local"},
            };
            const std::vector<std::vector<std::string>> veth = {
                {"link", "add", "kavmc0", "type", "veth", "peer", "name", "kavmc1"},
                {"link", "set", "kavmc1", "up"},
                {"link", "set", "kavmc0", "up"},
                {"addr", "add", std::string(kPrivateMulticastInterface) + "/24", "dev", "kavmc0"},
                {"route", "add", "224.0.0.0/4", "dev", "kavmc0"},
            };
            bool ok = true;
            for (const auto& step : needed)
                if (ok && !detail::RunIp(step, &failure)) ok = false;
            if (ok) {
                std::string vethFailure;
                bool overVeth = true;
                for (const auto& step : veth)
                    if (overVeth && !detail::RunIp(step, &vethFailure)) overVeth = false;
                // Without veth pairs multicast stays on the loopback device.
                if (!overVeth)
                    ok = detail::RunIp({"route", "replace", "224.0.0.0/4", "dev", "lo", "src", "127.0.0.1"}, &failure);
                detail::MulticastOverVeth() = overVeth;
            }
            if (ok) state = 1;
        }
    }
    if (state != 1 && why) *why = "no private network namespace for this test: " + failure;
    return state == 1;
}

} // namespace kavtest

// Skips the test, with the reason, when no private network can be made.
#define KAV_ENTER_PRIVATE_NETWORK()                                  \
    do {                                                             \
        std::string kavPrivateNetworkWhy;                            \
        if (!::kavtest::EnterPrivateNetwork(&kavPrivateNetworkWhy))  \
            GTEST_SKIP() << kavPrivateNetworkWhy;                    \
    } while (0)

#endif
