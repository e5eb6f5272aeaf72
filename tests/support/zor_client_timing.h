// The short connection timing that tests give ZOR clients facing a server on
// this machine: quick retries and polls, socket time-outs well inside the
// tests' own bounded waits.
#ifndef KAV_TEST_ZOR_CLIENT_TIMING_H
#define KAV_TEST_ZOR_CLIENT_TIMING_H

#include "kav_velttcpclientzor.h"
#include "velt/kav_velttcpclientzor_p.h"

namespace kavtest {

inline void UseShortTiming(kav::kavVeltTcpClientZor& client, unsigned socketTimeOut = 5000)
{
    kav::kavVeltTcpClientTiming timing;
    timing.socketTimeOut = socketTimeOut;
    timing.receivePoll = 50;
    timing.sendPause = 1;
    kav::kavOsTcpSocketConnectorTiming connect;
    connect.defaultTimeOut = 2000;
    connect.minimumTimeOut = 100;
    connect.waitStep = 50;
    connect.retryPause = 100;
    kav::kavVeltTcpClientZorAccess::SetConnectionTiming(client, timing, connect);
}

} // namespace kavtest

#endif
