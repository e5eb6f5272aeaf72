/*
 * Answers three questions about the machine's network: its host name, its non-loopback adapters
 * with their IPv4 addresses, and whether a public name resolves. Failures in the first two go
 * through one helper that builds and reports a kit error. The pair of names for the internet check
 * is process-wide state behind a mutex, so it can be replaced while checks run.
 */
#include "kav_osnetworkutility.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "kav_error.h"
#include "kav_ossocket_decl.h"
#include "kav_string.h"
#include "os/kav_osnetworkutility_p.h"
#include "os/kav_ossocket_posix.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\os\\kav_osnetworkutility";

// The answer the system gives for "no adapter" on the platform the kit was
// first written for; callers may compare the text.
const int kNoAdapters = 232;

int report(int code, const std::string& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

std::mutex g_hostsLock;
netutil::InternetCheckHosts g_hosts = netutil::DefaultInternetCheckHosts();

struct Adapter {
    std::string name;
    std::string address; // first IPv4 address, dotted; empty when none yet
};

} // namespace

namespace netutil {

InternetCheckHosts DefaultInternetCheckHosts() { return {"www.google.com", "www.cloudflare.com"}; }

InternetCheckHosts GetInternetCheckHosts()
{
    // The return value is copied while the lock is held, so the caller's strings stay intact if
    // another thread replaces the pair.
    std::lock_guard<std::mutex> guard(g_hostsLock);
    return g_hosts;
}

void SetInternetCheckHosts(const InternetCheckHosts& hosts)
{
    std::lock_guard<std::mutex> guard(g_hostsLock);
    g_hosts = hosts;
}

} // namespace netutil

std::string kavOsNetworkUtility::GetLocalHostName()
{
    kavOsWSocketScope scope;
    char name[256] = {0};
    // The last byte is never offered to the call and stays zero, so even a name cut at 255 bytes
    // is terminated.
    if (gethostname(name, sizeof(name) - 1) != 0) {
        // Saved first, because building the message may overwrite errno.
        const int err = errno;
        report(10, "Can not get gethostname" + ossock::ErrorSuffix(err), "kav::kavOsNetworkUtility::GetLocalHostName",
               __LINE__);
        return std::string();
    }
    return std::string(name);
}

// Appends name and address alternately without clearing the list, so two adapters add four
// strings. A failure returns before anything is appended.
int kavOsNetworkUtility::GetHostIPs(std::deque<std::string>* list)
{
    const char* const fn = "kav::kavOsNetworkUtility::GetHostIPs";
    if (list == nullptr)
        return report(7, "out_data = 0", fn, __LINE__);

    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) {
        const int err = errno;
        kavString text;
        text.AppendFormat(512, "GetAdaptersInfo failed with error: %d\n", err);
        return report(2, text, fn, __LINE__);
    }
    // Every interface appears once per address family; gather them by index
    // so the list follows the system's interface order.
    std::map<unsigned int, Adapter> adapters;
    for (ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
        if (i->ifa_name == nullptr || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const unsigned int index = if_nametoindex(i->ifa_name);
        // Index 0 means the name no longer maps to an interface, for example one removed since the
        // snapshot.
        if (index == 0) continue;
        Adapter& a = adapters[index];
        a.name = i->ifa_name;
        // Entries of other families still create the adapter but leave its address empty; later
        // IPv4 entries don't replace the first.
        if (a.address.empty() && i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {0};
            const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) a.address = text;
        }
    }
    // The names and addresses were copied into strings, so the system's list can go before either
    // return below.
    freeifaddrs(all);

    if (adapters.empty()) {
        kavString text;
        text.AppendFormat(512, "GetAdaptersInfo failed with error: %d\n", kNoAdapters);
        return report(2, text, fn, __LINE__);
    }
    // The map iterates by ascending index: interfaces met as 3, 2 are listed as 2, 3.
    for (const auto& entry : adapters) {
        list->push_back(entry.second.name);
        // An adapter without an IPv4 address still gets its pair.
        list->push_back(entry.second.address.empty() ? "0.0.0.0" : entry.second.address);
    }
    return 0;
}

bool kavOsNetworkUtility::IsInternetAvailable()
{
    kavOsWSocketScope scope;
    const netutil::InternetCheckHosts hosts = netutil::GetInternetCheckHosts();
    // The second name is tried only when the first fails, so being offline costs two lookups.
    return ossock::ResolveIPv4(hosts.first, false, nullptr) || ossock::ResolveIPv4(hosts.second, false, nullptr);
}

} // namespace kav
