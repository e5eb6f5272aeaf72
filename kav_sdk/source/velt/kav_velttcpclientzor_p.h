// The pace of the ZOR client's two connections, which tests shorten so that
// a whole exchange runs in milliseconds. Not public API.
#ifndef KAV_VELTTCPCLIENTZOR_P_H
#define KAV_VELTTCPCLIENTZOR_P_H

#include "kav_velttcpclientzor.h"
#include "os/kav_ostcpsocketconnector_p.h"

namespace kav {

class kavVeltTcpClientZorAccess {
public:
    // For the next Start. The defaults are what every server relies on.
    static void SetConnectionTiming(kavVeltTcpClientZor& client, const kavVeltTcpClientTiming& timing,
                                    const kavOsTcpSocketConnectorTiming& connectTiming);
};

} // namespace kav

#endif
