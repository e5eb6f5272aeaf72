/*
 * Receives datagrams sent to multicast groups on a port the caller chooses. The descriptor, its
 * users, the address and the flags all live in the base class; this class replaces the way the
 * socket is opened and adds Bind and group membership. Receive refuses to work before Bind, and
 * JoinGroup is what brings in the traffic of a group.
 */
#include "kav_osudpmulticastsocketserver.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "kav_error.h"
#include "os/kav_osdatagram.h"
#include "os/kav_osreport.h"
#include "os/kav_ossocket_posix.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\os\\kav_osudpmulticastsocketserver";

// The origin of a report of this file: the line is the one of the operation.
#define HERE(function) KAV_REPORT_ORIGIN(kSourceFile, function)

// The group text read as a dotted address, unchecked: anything else becomes
// 255.255.255.255, which the system then refuses.
in_addr GroupAddress(const std::string& group)
{
    in_addr a{};
    if (inet_aton(group.c_str(), &a) == 0) a.s_addr = htonl(INADDR_NONE);
    return a;
}

} // namespace

// The base constructor used here opens nothing, so the descriptor comes from the Reset below.
kavOsUdpMulticastSocketServer::kavOsUdpMulticastSocketServer() : kavOsUdpMulticastSocket(512)
{
    if (kavOsUdpMulticastSocketServer::Reset() != 0)
        osreport::Report(10, "Can not reset socket",
                         HERE("kav::kavOsUdpMulticastSocketServer::kavOsUdpMulticastSocketServer"));
}

// Nothing to do here: the base destructor closes the descriptor.
kavOsUdpMulticastSocketServer::~kavOsUdpMulticastSocketServer() {}

int kavOsUdpMulticastSocketServer::GetType() const { return kavOsUdpMulticastSocket::GetType(); }
bool kavOsUdpMulticastSocketServer::IsValid() const { return kavOsUdpMulticastSocket::IsValid(); }
bool kavOsUdpMulticastSocketServer::SetReceiveTimeOut(const int& ms)
{
    return kavOsUdpMulticastSocket::SetReceiveTimeOut(ms);
}
int kavOsUdpMulticastSocketServer::GetReceiveTimeOut() const { return kavOsUdpMulticastSocket::GetReceiveTimeOut(); }

// Unlike the base version, leaves the socket unbound, so that the port is still open for Bind to
// choose.
int kavOsUdpMulticastSocketServer::Reset()
{
    return osdgram::Recreate(Close(), &m_socket, true, HERE("kav::kavOsUdpMulticastSocketServer::Reset"));
}

int kavOsUdpMulticastSocketServer::Bind(const std::string& address, unsigned short port)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    // BindOnce gets the flags and the bit to set in them; Receive depends on that bit, and no
    // other line of this class sets it.
    return osdgram::BindOnce(use.fd(), &m_flags, FlagBound, address, port, m_address.get(),
                             HERE("kav::kavOsUdpMulticastSocketServer::Bind"));
}

namespace {

// The descriptor is not tested first; the system refuses an invalid one, which is then reported as
// a failed setsockopt.
int ChangeMembership(int fd, const std::string& group, bool join, const osdgram::Origin& at)
{
    int err = 0;
    if (!ossock::ChangeMembership(fd, GroupAddress(group), join, &err))
        return osreport::Report(10, "setsockopt(...) failed" + ossock::ErrorSuffix(err), at);
    return 0;
}

} // namespace

// Can be called once for each of several groups. Membership belongs to the descriptor, so after a
// Reset the groups must be joined again.
int kavOsUdpMulticastSocketServer::JoinGroup(const std::string& group)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return ChangeMembership(use.fd(), group, true, HERE("kav::kavOsUdpMulticastSocketServer::JoinGroup"));
}

// Dropping a group that was not joined is refused by the system and reported.
int kavOsUdpMulticastSocketServer::DropGroup(const std::string& group)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return ChangeMembership(use.fd(), group, false, HERE("kav::kavOsUdpMulticastSocketServer::DropGroup"));
}

int kavOsUdpMulticastSocketServer::Receive(char* buffer, int size, std::string* fromIp, unsigned short* fromPort)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    // An unbound socket has no port to get datagrams on, so a read could wait without end. Passing
    // kInvalidSocket instead makes the call fail with the message below.
    const bool usable = IsValid() && (m_flags.load() & FlagBound) != 0;
    return osdgram::Receive(m_socket, usable ? use.fd() : ossock::kInvalidSocket, buffer, size, 0, fromIp, fromPort,
                            "Socket is invalid or not binded.",
                            HERE("kav::kavOsUdpMulticastSocketServer::Receive"));
}

int kavOsUdpMulticastSocketServer::Close()
{
    if (kavOsUdpMulticastSocket::Close() != 0)
        return osreport::Report(10, "Can not close the socket", HERE("kav::kavOsUdpMulticastSocketServer::Close"));
    return 0;
}

} // namespace kav
