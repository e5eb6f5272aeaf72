// Seams of kavProtocolDataUdp for tests only.
#ifndef KAV_PROTOCOLDATA_P_H
#define KAV_PROTOCOLDATA_P_H

#include "kav_osthread.h"
#include "kav_protocoldata.h"

namespace kav {

struct kavProtocolDataUdpTestAccess {
    // The procedure the next started server thread runs instead of the
    // endpoint's own receive loop (null: the endpoint's own).
    static kavOsThreadProcedure& ServerProcedure();
    // True while the endpoint has a server thread (from Start until it stops).
    static bool Serving(const kavProtocolDataUdp& endpoint) { return endpoint.m_pServerThread != nullptr; }
};

} // namespace kav

#endif
