// The pace of the connector's connect loop, which tests shorten so that a
// whole retry rhythm runs in milliseconds, and a hook into the end of its
// thread. Not public API.
#ifndef KAV_OSTCPSOCKETCONNECTOR_P_H
#define KAV_OSTCPSOCKETCONNECTOR_P_H

#include <cstdint>

#include "kav_ostcpsocketconnector.h"

namespace kav {

// The defaults are the pace every caller of the kit relies on.
struct kavOsTcpSocketConnectorTiming {
    // Attempt time-out used when the configured connect time-out is 0.
    uint32_t defaultTimeOut = 10000;
    // No attempt waits less than this (the configured time-out is compared
    // as unsigned, so a negative one waits practically for ever).
    uint32_t minimumTimeOut = 1000;
    // Length of one wait for the pending connect; a stop request is noticed
    // within one step.
    uint32_t waitStep = 1000;
    // Pause after a failed attempt before the next one.
    uint32_t retryPause = 1000;

    // What one attempt waits at most for the configured connect time-out.
    uint32_t AttemptTimeOut(const int& connectTimeOut) const;
};

class kavOsTcpSocketConnectorAccess {
public:
    // Read afresh by every attempt, like the settings.
    static void SetTiming(kavOsTcpSocketConnector& connector, const kavOsTcpSocketConnectorTiming& timing);
    static kavOsTcpSocketConnectorTiming GetTiming(kavOsTcpSocketConnector& connector);
    // Runs on the connector thread after its exit report, before the thread
    // ends: a test holds open the moment an ending thread still runs. Set
    // before Start; null removes it.
    static void SetRunEndHook(kavOsTcpSocketConnector& connector, void (*hook)(void* context), void* context);
};

} // namespace kav

#endif
