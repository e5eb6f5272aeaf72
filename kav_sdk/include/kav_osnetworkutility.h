#ifndef KAV_OSNETWORKUTILITY_H
#define KAV_OSNETWORKUTILITY_H

#include <deque>
#include <string>

namespace kav {

// Questions about the local machine's network. Static only; safe on any
// thread.
class kavOsNetworkUtility {
public:
    kavOsNetworkUtility() = delete;

    // The host name, or "" after a report.
    static std::string GetLocalHostName();
    // Appends two texts per network adapter, in the system's interface order
    // (loopback left out): its name, then its first IPv4 address as dotted
    // text ("0.0.0.0" when it has none). Entries already in the list stay in
    // front. 0; 7 for a null list; 2 when the system lists no adapter or
    // cannot be asked (the list is then unchanged).
    static int GetHostIPs(std::deque<std::string>* list);
    // True when one of two public host names resolves (the second is asked
    // only when the first does not). Nothing is reported.
    static bool IsInternetAvailable();
};

} // namespace kav

#endif
