#ifndef KAV_OSUDPMULTICASTSOCKET_H
#define KAV_OSUDPMULTICASTSOCKET_H

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <string>

namespace kav {

namespace ossock {
class DescriptorUsers;
}
namespace osdgram {
class AddressRecord;
}

// Pure interface of the kit's IPv4 multicast sockets. It lists the same
// operations as the UDP socket interface but stands apart from it.
class kavIOsUdpMulticastSocket {
public:
    kavIOsUdpMulticastSocket() {}
    virtual ~kavIOsUdpMulticastSocket() {}

    virtual int GetType() const = 0;
    virtual bool IsValid() const = 0;
    virtual bool IsReadyToReceive(unsigned int ms) = 0;
    virtual bool IsReadyToSend(unsigned int ms) = 0;
    virtual bool SetReceiveTimeOut(const int& ms) = 0;
    virtual int GetReceiveTimeOut() const = 0;
    virtual bool SetSendTimeOut(const int& ms) = 0;
    virtual int GetSendTimeOut() const = 0;
    virtual int GetMaxMessageSize() const = 0;
    virtual int Close() = 0;
};

// Multicast sender: bound at once to any local address and a port the system
// chooses, with the outgoing interface left to the system.
//
//   kavOsUdpMulticastSocket so;
//   so.SetTTL(5);
//   so.SetTo("226.0.0.1", 17000);       // dotted address only, "a.b.c.d:port" too
//   so.Send(probe, length);
//   so.Receive(...);                     // answers sent to the sender's port
//
// Transfers move one whole datagram and answer its byte count, -2 when the
// socket's time-out passed (nothing reported) or -1 after a report; a
// datagram longer than the receive buffer is such a failure, never cut.
// One thread drives a socket at a time; Close may come from any thread and
// wakes a blocked Receive, and SetTo may set a new destination while another
// thread sends.
class kavOsUdpMulticastSocket : public kavIOsUdpMulticastSocket {
public:
    enum StateFlag : int { FlagBound = 1 };

    // Type 256, made and bound at once (see Reset).
    kavOsUdpMulticastSocket();
    // Given type, no socket (the receiver makes its own).
    explicit kavOsUdpMulticastSocket(const int& type);
    // Adopts an open descriptor.
    kavOsUdpMulticastSocket(const int& type, int handle);
    ~kavOsUdpMulticastSocket() override;

    kavOsUdpMulticastSocket(const kavOsUdpMulticastSocket&) = delete;
    kavOsUdpMulticastSocket& operator=(const kavOsUdpMulticastSocket&) = delete;

    // Closes, makes a new socket, binds it to any address and a system port
    // and leaves the multicast interface to the system: 0 or 10.
    int Reset();
    bool SetTTL(unsigned char ttl);
    // Whether the sender's own host receives what it sends to a group.
    bool SetLoopBack(bool on);
    // Always 0. A text that is not a dotted address stores 255.255.255.255.
    int SetTo(const std::string& address, unsigned short port);
    int Send(const char* data, int length);
    int Receive(char* buffer, int size, std::string* fromIp, unsigned short* fromPort);

    int GetType() const override;
    bool IsValid() const override;
    bool IsReadyToReceive(unsigned int ms) override;
    bool IsReadyToSend(unsigned int ms) override;
    bool SetReceiveTimeOut(const int& ms) override;
    int GetReceiveTimeOut() const override;
    bool SetSendTimeOut(const int& ms) override;
    int GetSendTimeOut() const override;
    int GetMaxMessageSize() const override;
    int Close() override;

    int GetFlags() const { return m_flags.load(); }

protected:
    std::atomic<int> m_flags;
    std::atomic<int> m_socket;
    // The operations using the descriptor, which keep a closed one open
    // until the last of them ends.
    std::unique_ptr<ossock::DescriptorUsers> m_users;
    // The sender's destination; the receiver's bound address.
    std::unique_ptr<osdgram::AddressRecord> m_address;
    int m_type;
};

} // namespace kav

#endif
