// Settings of the serial port that tests replace, and a hook into its
// reconnect thread. Not public API.
#ifndef KAV_OSSERIALCOM_P_H
#define KAV_OSSERIALCOM_P_H

#include <cstdint>
#include <string>
#include <vector>

namespace kav {
namespace serialcom {

// Path patterns (glob) that GetSerialPorts probes, in order. Matches of one
// pattern are taken in natural order (ttyS2 before ttyS10).
std::vector<std::string> DefaultPortPatterns();
std::vector<std::string> GetPortPatterns();
void SetPortPatterns(const std::vector<std::string>& patterns);

// Pause between two reopen attempts of the reconnect thread (1000 ms).
constexpr uint32_t kDefaultReconnectPeriodMs = 1000;
uint32_t GetReconnectPeriodMs();
void SetReconnectPeriodMs(uint32_t ms);

// Runs on the reconnect thread each time the last open of a pass has
// succeeded, before the thread decides whether it is done: a test holds the
// moment in which the port is open again while the reconnect still counts as
// running. Null removes it.
void SetReconnectOpenedHook(void (*hook)(void* context), void* context);

} // namespace serialcom
} // namespace kav

#endif
