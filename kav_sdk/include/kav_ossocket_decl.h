#ifndef KAV_OSSOCKET_DECL_H
#define KAV_OSSOCKET_DECL_H

#include <cstdint>

namespace kav {

// Process-wide counted start-up of the system's socket services. Every socket
// object takes one reference in its constructor and gives it back in its
// destructor once its socket has closed; only the first start-up and the last
// clean-up reach the system. Safe to call from any thread. Linux needs no
// socket start-up: the system side is a stand-in that always succeeds unless a
// test says otherwise (see kavOsWSocketTestSetNextStartup).
void ___kav___init___wsocket___dll();
void ___kav___term___wsocket___dll();

// Holds one start-up reference for its own lifetime, for code that needs
// socket services without holding a socket object.
class kavOsWSocketScope {
public:
    kavOsWSocketScope();
    ~kavOsWSocketScope();

    kavOsWSocketScope(const kavOsWSocketScope&) = delete;
    kavOsWSocketScope& operator=(const kavOsWSocketScope&) = delete;
};

// Test seams. The number of start-ups not yet matched by a clean-up.
int32_t kavOsWSocketGetCount();
// How many times the system start-up and clean-up were called (successful or
// not) since the process began.
uint32_t kavOsWSocketGetSystemStartupCalls();
uint32_t kavOsWSocketGetSystemCleanupCalls();
// Makes the next system start-up answer with result (0 is success, other
// values are the system's failure numbers such as 10091) and, on success,
// grant version (0x0202 is the one asked for). Applies once.
void kavOsWSocketTestSetNextStartup(const int& result, const uint16_t& version = 0x0202);

} // namespace kav

#endif
