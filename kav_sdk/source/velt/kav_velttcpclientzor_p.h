// The pace of the ZOR client's two connections, which tests shorten so that
// a whole exchange runs in milliseconds, and a hook into the moment a
// connection becomes ready. Not public API.
#ifndef KAV_VELTTCPCLIENTZOR_P_H
#define KAV_VELTTCPCLIENTZOR_P_H

#include "kav_velttcpclientzor.h"
#include "os/kav_ostcpsocketconnector_p.h"
#include "velt/kav_velttcpclient_p.h"

namespace kav {

class kavVeltTcpClientZorAccess {
public:
    // For the next Start. The defaults are what every server relies on.
    static void SetConnectionTiming(kavVeltTcpClientZor& client, const kavVeltTcpClientTiming& timing,
                                    const kavOsTcpSocketConnectorTiming& connectTiming);
    // Runs on each connection's worker thread as that connection announces
    // that it is ready, before the client looks at the pair: there both
    // connections can be ready while the relation is not yet queued, and a
    // test holds that moment open. Set before Start; null removes it.
    static void SetReadyHook(kavVeltTcpClientZor& client, void (*hook)(void* context), void* context);
};

} // namespace kav

#endif
