// Settings of the discovery runs that only tests change: where the probes
// go, the port the group socket listens on and the rhythm of a run. The page
// cannot reach them; a run reads them when it starts.
#ifndef JS_DISCOVERY_P_H
#define JS_DISCOVERY_P_H

#include <QHostAddress>

struct DiscoverySettings {
    QHostAddress groupAddress{QStringLiteral("226.0.0.1")};
    quint16 groupPort = 17000;
    QHostAddress probeTarget{QStringLiteral("226.0.0.1")};
    quint16 probePort = 17000;
    QHostAddress broadcastTarget{QHostAddress::Broadcast};
    quint16 broadcastPort = 17001;
    int multicastTtl = 5;
    int resendInterval = 1000;   // ms between broadcast probes
    int searchDuration = 5000;   // ms a run collects answers
};

// The process-wide settings, read at the start of each run.
DiscoverySettings& discoverySettings();

#endif
