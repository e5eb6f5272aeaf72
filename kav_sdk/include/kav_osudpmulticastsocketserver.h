#ifndef KAV_OSUDPMULTICASTSOCKETSERVER_H
#define KAV_OSUDPMULTICASTSOCKETSERVER_H

#include "kav_osudpmulticastsocket.h"

#include <string>

namespace kav {

// Multicast receiver: construct (socket made, with address reuse), Bind,
// JoinGroup for each group, Receive in a loop (bounded with SetReceiveTimeOut
// or IsReadyToReceive), DropGroup, Close. The sender's SetTTL, SetLoopBack,
// SetTo and Send stay callable.
class kavOsUdpMulticastSocketServer : public kavOsUdpMulticastSocket {
public:
    // Type 512; the socket is made at once, not bound.
    kavOsUdpMulticastSocketServer();
    ~kavOsUdpMulticastSocketServer() override;

    int GetType() const override;
    bool IsValid() const override;
    bool SetReceiveTimeOut(const int& ms) override;
    int GetReceiveTimeOut() const override;

    // Closes, makes a new socket with address reuse: 0 or 10. Not bound.
    int Reset();
    // "host", "host:port" or "" for every local address: 0 or 10. Already
    // bound: 0 at once, the first binding stays.
    int Bind(const std::string& address, unsigned short port);
    // Group given as a dotted address, on the default interface: 0 or 10.
    int JoinGroup(const std::string& group);
    int DropGroup(const std::string& group);
    // As the sender's Receive, and only once bound.
    int Receive(char* buffer, int size, std::string* fromIp, unsigned short* fromPort);
    int Close() override;
};

} // namespace kav

#endif
