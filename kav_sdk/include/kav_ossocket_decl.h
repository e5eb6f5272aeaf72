#ifndef KAV_OSSOCKET_DECL_H
#define KAV_OSSOCKET_DECL_H

#include <cstdint>

namespace kav {

// Process-wide counted start-up of the system's socket services. Every socket
// object takes one reference in its constructor and gives it back in its
// destructor once its socket has closed; only the first start-up and the last
// clean-up reach the system. Safe to call from any thread. Linux needs no
// socket start-up: the system side is a stand-in that always succeeds.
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

} // namespace kav

#endif
