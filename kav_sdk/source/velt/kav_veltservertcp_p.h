// What the Velt server still holds of the connections it accepted, for
// programs that must know when the server has finished with a connection
// (every thread that served it ended, OnZombie called), and a hook into the
// moment a socket has been accepted. Not public API.
#ifndef KAV_VELTSERVERTCP_P_H
#define KAV_VELTSERVERTCP_P_H

#include <cstdint>

#include "kav_veltservertcp.h"

namespace kav {

class kavVeltServerTcpAccess {
public:
    // The wait for a stop request that ends each turn of the server's accept
    // loop and of every connection's worker: one frame read or one batch
    // of frames sent, then this pause.
    static constexpr uint32_t kDefaultLoopPause = 1;

    // Sockets that the server thread has accepted since the server was made.
    static uint64_t CountAcceptedConnections(const kavVeltServerTcp& server);
    // Accepted connections not yet finished with: from the moment they are
    // counted as accepted, while logging in, listed (dead ones included) or
    // being deleted.
    static unsigned CountHeldConnections(const kavVeltServerTcp& server);
    // Runs on the server thread once an accepted socket has been counted,
    // before its login thread is made: a test holds that moment open and
    // looks at the counts. Set before Start; null removes it.
    // That pause, in milliseconds, for the next Start and the connections
    // it accepts; 0 goes straight on. The blocking waits of the loops
    // (accept, readiness, send queue) keep their poll period, so no loop spins.
    static void SetLoopPause(kavVeltServerTcp& server, uint32_t milliseconds);
    static void SetAcceptedHook(kavVeltServerTcp& server, void (*hook)(void* context), void* context);
};

} // namespace kav

#endif
