// Settings of the network utility that tests replace. Not public API.
#ifndef KAV_OSNETWORKUTILITY_P_H
#define KAV_OSNETWORKUTILITY_P_H

#include <string>

namespace kav {
namespace netutil {

// The two public host names the internet check resolves, in order.
struct InternetCheckHosts {
    std::string first;
    std::string second;
};

// The names in use; the defaults unless replaced.
InternetCheckHosts GetInternetCheckHosts();
// Replaces the names; DefaultInternetCheckHosts() brings the defaults back.
void SetInternetCheckHosts(const InternetCheckHosts& hosts);
InternetCheckHosts DefaultInternetCheckHosts();

} // namespace netutil
} // namespace kav

#endif
