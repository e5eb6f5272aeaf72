#ifndef KAV_OSUDPSOCKETSERVER_H
#define KAV_OSUDPSOCKETSERVER_H

#include "kav_osudpsocket.h"

#include <string>

namespace kav {

// UDP socket bound to a local address that tells the sender of every
// datagram it receives. Calling order: construct (the socket is made, with
// address reuse), Bind, then Receive as often as wanted; Close or destruction
// ends it, and Reset starts over with a fresh socket. It can also send (SetTo,
// SetBroadcast, Send), from its bound address.
class kavOsUdpSocketServer : public kavOsUdpSocket {
public:
    // Type 32; the socket is made at once (see Reset).
    kavOsUdpSocketServer();
    ~kavOsUdpSocketServer() override;

    int GetType() const override;
    bool IsValid() const override;
    bool SetReceiveTimeOut(const int& ms) override;
    int GetReceiveTimeOut() const override;

    // Closes, makes a new socket and sets address reuse: 0 or 10. Not bound.
    int Reset();
    // Binds "host", "host:port" (the port in the text wins) or "" for every
    // local address: 0 or 10. Already bound: 0 at once, the first binding
    // stays.
    int Bind(const std::string& address, unsigned short port);
    // As kavOsUdpSocket::Receive, and only once bound.
    int Receive(char* buffer, int size, std::string* fromIp, unsigned short* fromPort);
    bool SetBroadcast(bool on);
    // With peek on, Receive leaves the datagram queued: the next Receive gets
    // it again.
    void SetPeek(bool on);
    int Close() override;

protected:
    // Flags of every receive (MSG_PEEK or 0).
    int m_receiveFlags;
};

} // namespace kav

#endif
