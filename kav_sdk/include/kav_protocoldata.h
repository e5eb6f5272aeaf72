#ifndef KAV_PROTOCOLDATA_H
#define KAV_PROTOCOLDATA_H

#include <string>

#include "kav_osudpsocket.h"
#include "kav_osudpsocketserver.h"

namespace kav {

class kavIOsThread;
class kavOsThread;

// Endpoint of the kit's UDP protocol for numbered data points. A datagram is
// a scope byte (0 read, 1 write, 2 response), a 32-bit little-endian address
// and, for write and response, a value type tag (kavValue) and the value
// bytes. A thread of the endpoint receives on the server socket and hands
// every valid datagram to OnFrame; SendRaw and SendRead send through the
// client socket to the fixed destination.
//
// Start, Stop and the destructor belong to the owner's thread and must not be
// called from OnFrame (they join the server thread). SendRaw and SendRead may
// be called from any thread, OnFrame included.
//
// The server thread calls OnFrame until the endpoint stops, and this class's
// destructor runs only once a derived part is gone. A derived endpoint stops
// itself in its own destructor, so that no datagram reaches it, or this
// class's OnFrame, while it is being destroyed:
//
//   ~MyEndpoint() override { Stop(); }
//
// This class's destructor reports a derived endpoint that it finds still
// running, then stops it.
class kavProtocolDataUdp {
public:
    // The receive buffer: the longest datagram taken whole. One of exactly
    // this size has the size byte 0 and is invalid.
    static const int kBufferSize = 256;

    kavProtocolDataUdp();
    virtual ~kavProtocolDataUdp();
    kavProtocolDataUdp(const kavProtocolDataUdp&) = delete;
    kavProtocolDataUdp& operator=(const kavProtocolDataUdp&) = delete;

    // (Re)starts: binds the server socket ("" = any local address), sets the
    // client's destination and returns once the server thread runs. 0 or 2.
    int Start(const std::string& serverAddress, unsigned short serverPort, const std::string& clientAddress,
              unsigned short clientPort);
    // Stops the thread and renews both sockets. 0 or 2.
    int Stop();

    // One datagram of the bytes to the client destination; more than
    // kBufferSize bytes are refused. 0 or 2.
    int SendRaw(const void* data, unsigned short length);
    // The 5-byte read datagram for the address. 0 or 2.
    int SendRead(const unsigned int& address);

    // Called on the server thread for every valid datagram; data points into
    // the receive buffer (null for a read) and is valid only during the call.
    // The default prints the datagram on standard output.
    virtual void OnFrame(const int& scope, const unsigned int& address, const int& type, const unsigned char* data,
                         const unsigned char& dataLength);

    // Checks a datagram of `size` bytes (taken as one byte) and splits it:
    // the scope 0, 1 or 2, or -1 for an invalid datagram (outputs then
    // unspecified).
    static int ParseFrame(const unsigned char* frame, unsigned char size, unsigned int* address, int* type,
                          const unsigned char** data, unsigned char* dataLength);
    // Writes the read datagram for the address into out (5 bytes): 5.
    static int BuildRead(const unsigned int& address, unsigned char* out);

private:
    friend struct kavProtocolDataUdpTestAccess;

    int _start();
    int _stop();
    static void thread_server(kavIOsThread* thread, void* endpoint);

    std::string m_serverAddress;
    unsigned short m_serverPort;
    std::string m_clientAddress;
    unsigned short m_clientPort;
    kavOsUdpSocket m_client;
    kavOsUdpSocketServer m_server;
    kavOsThread* m_pServerThread;
    // The started endpoint is of a derived class.
    bool m_derived;
    unsigned char m_buffer[kBufferSize];
};

} // namespace kav

#endif
