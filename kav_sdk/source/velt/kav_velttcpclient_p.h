// The pace and the limits of one Velt connection, which tests shorten so
// that a whole exchange runs in milliseconds. Not public API.
#ifndef KAV_VELTTCPCLIENT_P_H
#define KAV_VELTTCPCLIENT_P_H

#include <cstdint>

#include "kav_velttcpclient.h"

namespace kav {

// The defaults are what every server and owner rely on.
struct kavVeltTcpClientTiming {
    // Send and receive time-out of the socket from the login on (also for a
    // receive inside a frame on the monitor connection).
    uint32_t socketTimeOut = 30000;
    // Longest wait of the receive thread for the socket to become readable.
    uint32_t receivePoll = 2500;
    // Wait for a stop request after each pass of the receive thread.
    uint32_t receivePause = 1;
    // Wait for a stop request after each pass of the send thread, which sends
    // one frame per pass.
    uint32_t sendPause = 10;
    // Largest payload accepted in the login answer.
    uint32_t maxLoginPayload = 4096;
    // Largest payload accepted after the login.
    uint32_t maxPayload = 64u * 1024u * 1024u;
};

class kavVeltTcpClientAccess {
public:
    // Read by the next login and worker; set it before Start.
    static void SetTiming(kavVeltTcpClient& client, const kavVeltTcpClientTiming& timing);
    static kavVeltTcpClientTiming GetTiming(kavVeltTcpClient& client);
};

} // namespace kav

#endif
