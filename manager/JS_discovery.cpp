// Server discovery on the local network.
#include "JS.h"

// The operations below are not available yet.

void JS::sendDatagram() {}
void JS::resendBroadcastSearch() {}
void JS::readPendingDatagrams() {}
void JS::stopSearch() {}
void JS::processPendingDatagrams() {}
void JS::discover(QString) {}
