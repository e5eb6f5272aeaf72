/*
 * Sends datagrams to an address chosen beforehand with SetTo and receives them on the same UDP
 * descriptor. An operation on the socket first takes a DescriptorUse on m_users and m_socket and
 * then works with the descriptor that gives, so the whole call stays with one descriptor even if
 * another thread closes the object. The osdgram and ossock helpers do the system calls and get the
 * origin and texts for their reports from here. Reset binds at once, so a default-constructed
 * object needs only SetTo before Send.
 */
#include "kav_osudpmulticastsocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include "kav_error.h"
#include "kav_ossocket_decl.h"
#include "os/kav_osdatagram.h"
#include "os/kav_osreport.h"
#include "os/kav_ossocket_posix.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\os\\kav_osudpmulticastsocket";

// The origin of a report of this file: the line is the one of the operation.
#define HERE(function) KAV_REPORT_ORIGIN(kSourceFile, function)

// Handed to the DescriptorUsers of every constructor, so a close failure that surfaces there is
// reported under the name of Close.
void ReportCloseFailure(int error) { osdgram::ReportCloseFailure(error, HERE("kav::kavOsUdpMulticastSocket::Close")); }

} // namespace

kavOsUdpMulticastSocket::kavOsUdpMulticastSocket()
    : m_flags(0), m_socket(ossock::kInvalidSocket),
      m_users(new ossock::DescriptorUsers(&ReportCloseFailure)), m_address(new osdgram::AddressRecord), m_type(256)
{
    ___kav___init___wsocket___dll();
    if (kavOsUdpMulticastSocket::Reset() != 0)
        osreport::Report(10, "Can not reset socket", HERE("kav::kavOsUdpMulticastSocket::kavOsUdpMulticastSocket"));
}

// Opens no socket: a derived class calls its own Reset from its constructor. A Reset called here
// would be the one of this class, which also binds to a port the system picks.
kavOsUdpMulticastSocket::kavOsUdpMulticastSocket(const int& type)
    : m_flags(0), m_socket(ossock::kInvalidSocket),
      m_users(new ossock::DescriptorUsers(&ReportCloseFailure)), m_address(new osdgram::AddressRecord), m_type(type)
{
    ___kav___init___wsocket___dll();
}

// Takes over an open descriptor, which the destructor then closes. Every negative handle is stored
// as kInvalidSocket, since IsValid compares with that one value. FlagBound stays clear, even if
// the handle is already bound.
kavOsUdpMulticastSocket::kavOsUdpMulticastSocket(const int& type, int handle)
    : m_flags(0), m_socket(handle < 0 ? ossock::kInvalidSocket : handle),
      m_users(new ossock::DescriptorUsers(&ReportCloseFailure)), m_address(new osdgram::AddressRecord), m_type(type)
{
    ___kav___init___wsocket___dll();
    if (handle < 0)
        osreport::Report(10, "Socket is invalid", HERE("kav::kavOsUdpMulticastSocket::kavOsUdpMulticastSocket"));
}

kavOsUdpMulticastSocket::~kavOsUdpMulticastSocket()
{
    // A report that throws out of a destructor would end the process.
    kavErrorNoThrowScope noThrow;
    if (kavOsUdpMulticastSocket::Close() == 0)
        ___kav___term___wsocket___dll();
    else
        osreport::Report(10, "Can not close socket", HERE("kav::kavOsUdpMulticastSocket::~kavOsUdpMulticastSocket"));
}

int kavOsUdpMulticastSocket::Reset()
{
    const char* const fn = "kav::kavOsUdpMulticastSocket::Reset";
    // Close runs first, as an argument, and Recreate gets its result along with the member to
    // fill.
    if (osdgram::Recreate(Close(), &m_socket, false, HERE(fn)) != 0)
        return 10;
    int err = 0;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    m_address->Set(any);
    // Taken only after Recreate, because before it m_socket still held the old descriptor.
    ossock::DescriptorUse use(*m_users, m_socket);
    if (!ossock::Bind(use.fd(), any, &err))
        return osreport::Report(10, "Can not bind socket" + ossock::ErrorSuffix(err), HERE(fn));
    m_flags |= FlagBound;
    // The wildcard address leaves the choice of the outgoing interface to the system's routing.
    if (!ossock::SetMulticastInterface(use.fd(), any.sin_addr, &err))
        return osreport::Report(10, "setsockopt(...) failed" + ossock::ErrorSuffix(err), HERE(fn));
    return 0;
}

namespace {

// Tests the descriptor itself so that a closed socket gets its own message instead of a failed
// setsockopt.
bool SetMulticastByte(int fd, int option, unsigned char value, const osdgram::Origin& at)
{
    if (fd == ossock::kInvalidSocket) {
        osreport::Report(10, "Socket is invalid.", at);
        return false;
    }
    int err = 0;
    if (!ossock::SetByteOption(fd, IPPROTO_IP, option, value, &err)) {
        osreport::Report(10, "setsockopt(...) failed" + ossock::ErrorSuffix(err), at);
        return false;
    }
    return true;
}

} // namespace

// Counts router hops for outgoing group datagrams: 1 keeps them in the local network, 0 on this
// host.
bool kavOsUdpMulticastSocket::SetTTL(unsigned char ttl)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return SetMulticastByte(use.fd(), IP_MULTICAST_TTL, ttl, HERE("kav::kavOsUdpMulticastSocket::SetTTL"));
}

// Acts on the sending side: when off, group members on this host do not get what this socket
// sends.
bool kavOsUdpMulticastSocket::SetLoopBack(bool on)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return SetMulticastByte(use.fd(), IP_MULTICAST_LOOP, on ? 1 : 0,
                            HERE("kav::kavOsUdpMulticastSocket::SetLoopBack"));
}

// Only stores the destination and returns 0 for any text, so an unusable address shows up no
// earlier than in Send. Short dotted forms pass as well: 127.1 is read as 127.0.0.1.
int kavOsUdpMulticastSocket::SetTo(const std::string& address, unsigned short port)
{
    std::string host;
    unsigned short toPort = 0;
    ossock::SplitAddress(address, port, &host, &toPort);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(toPort);
    // Group addresses are never looked up: anything but a dotted address
    // becomes 255.255.255.255, as the classic address parser answers.
    if (inet_aton(host.c_str(), &to.sin_addr) == 0)
        to.sin_addr.s_addr = htonl(INADDR_NONE);
    m_address->Set(to);
    return 0;
}

int kavOsUdpMulticastSocket::Send(const char* data, int length)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::Send(use.fd(), data, length, m_address->Get(),
                         "Socket is invalid.", HERE("kav::kavOsUdpMulticastSocket::Send"));
}

int kavOsUdpMulticastSocket::Receive(char* buffer, int size, std::string* fromIp, unsigned short* fromPort)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    // Both go in because m_socket can change during the call, while the held descriptor stays the
    // same.
    return osdgram::Receive(m_socket, use.fd(), buffer, size, 0, fromIp,
                            fromPort, "Socket is invalid", HERE("kav::kavOsUdpMulticastSocket::Receive"));
}

int kavOsUdpMulticastSocket::GetType() const { return m_type; }
// Holds no DescriptorUse, so the answer can be outdated as soon as another thread calls Close.
bool kavOsUdpMulticastSocket::IsValid() const { return m_socket.load() != ossock::kInvalidSocket; }

bool kavOsUdpMulticastSocket::IsReadyToReceive(unsigned int ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::IsReady(use.fd(), POLLIN, ms,
                            "Socket is not valid.", HERE("kav::kavOsUdpMulticastSocket::IsReadyToReceive"));
}

bool kavOsUdpMulticastSocket::IsReadyToSend(unsigned int ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::IsReady(use.fd(), POLLOUT, ms,
                            "Socket is not valid.", HERE("kav::kavOsUdpMulticastSocket::IsReadyToSend"));
}

// Limits a blocking Receive; IsReadyToReceive is not affected and goes by its own ms.
bool kavOsUdpMulticastSocket::SetReceiveTimeOut(const int& ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::SetTimeOut(use.fd(), SO_RCVTIMEO, ms,
                               "Socket is invalid.", HERE("kav::kavOsUdpMulticastSocket::SetReceiveTimeOut"));
}

// Asked from the descriptor, as no member keeps the value. Time-outs, TTL and loopback therefore
// do not survive a Reset and must be set again.
int kavOsUdpMulticastSocket::GetReceiveTimeOut() const
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::GetTimeOut(use.fd(), SO_RCVTIMEO,
                               "Socket is invalid.", HERE("kav::kavOsUdpMulticastSocket::GetReceiveTimeOut"));
}

bool kavOsUdpMulticastSocket::SetSendTimeOut(const int& ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::SetTimeOut(use.fd(), SO_SNDTIMEO, ms,
                               "Socket is invalid.", HERE("kav::kavOsUdpMulticastSocket::SetSendTimeOut"));
}

int kavOsUdpMulticastSocket::GetSendTimeOut() const
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::GetTimeOut(use.fd(), SO_SNDTIMEO,
                               "Socket is invalid.", HERE("kav::kavOsUdpMulticastSocket::GetSendTimeOut"));
}

int kavOsUdpMulticastSocket::GetMaxMessageSize() const
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::GetMaxMessageSize(use.fd(), "Socket is invalid.",
                                      HERE("kav::kavOsUdpMulticastSocket::GetMaxMessageSize"));
}

int kavOsUdpMulticastSocket::Close()
{
    // Address and flags go along with the socket because they describe this descriptor: a
    // FlagBound left over would be wrong for the next one.
    return osdgram::Close(&m_socket, *m_users, m_address.get(), &m_flags, HERE("kav::kavOsUdpMulticastSocket::Close"));
}

} // namespace kav
