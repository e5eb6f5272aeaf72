#ifndef KAV_OSUDPSOCKET_H
#define KAV_OSUDPSOCKET_H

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

// Pure interface of the kit's UDP sockets. The handle is a POSIX descriptor
// (-1 when there is none).
class kavIOsUdpSocket {
public:
    kavIOsUdpSocket() {}
    virtual ~kavIOsUdpSocket() {}

    virtual int GetType() const = 0;
    virtual bool IsValid() const = 0;
    // Waits up to ms (0 polls) for a datagram to read / room to send.
    virtual bool IsReadyToReceive(unsigned int ms) = 0;
    virtual bool IsReadyToSend(unsigned int ms) = 0;
    // 0 means no time-out (a receive waits without limit).
    virtual bool SetReceiveTimeOut(const int& ms) = 0;
    virtual int GetReceiveTimeOut() const = 0;
    virtual bool SetSendTimeOut(const int& ms) = 0;
    virtual int GetSendTimeOut() const = 0;
    // The largest datagram in bytes (65507).
    virtual int GetMaxMessageSize() const = 0;
    virtual int Close() = 0;
};

// IPv4 UDP socket that sends to one destination set in advance (SetTo) and
// receives from anyone:
//
//   kavOsUdpSocket so;                     // socket made at once
//   so.SetTo("192.168.1.20:17001", 0);     // "host" or "host:port"
//   so.Send(data, length);
//
// Transfers move one whole datagram and answer its byte count, -2 when the
// socket's time-out passed (nothing reported) or -1 after a report. A
// datagram longer than the receive buffer is such a failure: it is never
// handed over cut.
//
// One thread drives a socket at a time, with two exceptions: Close may be
// called from any thread, and wakes a thread blocked in Receive; and SetTo
// may set a new destination while another thread sends.
class kavOsUdpSocket : public kavIOsUdpSocket {
public:
    enum StateFlag : int { FlagBound = 1 };

    // Type 16 with a fresh socket; whether that worked is IsValid.
    kavOsUdpSocket();
    // Given type, no socket (derived classes make their own).
    explicit kavOsUdpSocket(const int& type);
    // Adopts an open descriptor.
    kavOsUdpSocket(const int& type, int handle);
    ~kavOsUdpSocket() override;

    kavOsUdpSocket(const kavOsUdpSocket&) = delete;
    kavOsUdpSocket& operator=(const kavOsUdpSocket&) = delete;

    // Closes (through the virtual Close) and makes a new socket: 0 or 10.
    int Reset();
    // Where Send sends; needs no socket. "255.255.255.255" is the limited
    // broadcast address. 0, or 10 when the host does not resolve.
    int SetTo(const std::string& address, unsigned short port);
    bool SetBroadcast(bool on);
    int Send(const char* data, int length);
    int Receive(char* buffer, int size, std::string* fromIp, unsigned short* fromPort);

    // Sends the 102-byte Wake-on-LAN packet for the six MAC bytes to
    // 255.255.255.255 on port: 0, or 2.
    static int WakeOnLan(const unsigned char* mac, unsigned short port);

    int GetType() const override;
    bool IsValid() const override;
    bool IsReadyToReceive(unsigned int ms) override;
    bool IsReadyToSend(unsigned int ms) override;
    bool SetReceiveTimeOut(const int& ms) override;
    int GetReceiveTimeOut() const override;
    bool SetSendTimeOut(const int& ms) override;
    int GetSendTimeOut() const override;
    int GetMaxMessageSize() const override;
    // 0, also when there is no socket, or 10. Clears the destination and the
    // bound state.
    int Close() override;

    // The raw state flags (StateFlag bits).
    int GetFlags() const { return m_flags.load(); }

protected:
    std::atomic<int> m_flags;
    std::atomic<int> m_socket;
    // The operations using the descriptor, which keep a closed one open
    // until the last of them ends.
    std::unique_ptr<ossock::DescriptorUsers> m_users;
    // The destination of Send; the server binds with it.
    std::unique_ptr<osdgram::AddressRecord> m_address;
    int m_type;
};

} // namespace kav

#endif
