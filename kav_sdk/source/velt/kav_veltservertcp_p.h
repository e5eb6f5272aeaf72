// What the Velt server still holds of the connections it accepted, for
// programs that must know when the server has finished with a connection
// (every thread that served it ended, OnZombie called). Not public API.
#ifndef KAV_VELTSERVERTCP_P_H
#define KAV_VELTSERVERTCP_P_H

#include <cstdint>

#include "kav_veltservertcp.h"

namespace kav {

class kavVeltServerTcpAccess {
public:
    // Sockets that the server thread has accepted since the server was made.
    static uint64_t CountAcceptedConnections(const kavVeltServerTcp& server);
    // Accepted connections still logging in, listed (dead ones included) or
    // being deleted.
    static unsigned CountHeldConnections(const kavVeltServerTcp& server);
};

} // namespace kav

#endif
