/*
 * Extends the UDP socket with a local address to receive on. Bind passes FlagBound in the shared
 * m_flags to BindOnce, and Receive refuses to work until that flag is set, so the order is Bind,
 * then Receive. The remaining methods mostly forward to the base class.
 */
#include "kav_osudpsocketserver.h"

#include <sys/socket.h>

#include "kav_error.h"
#include "os/kav_osdatagram.h"
#include "os/kav_osreport.h"
#include "os/kav_ossocket_posix.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\os\\kav_osudpsocketserver";

// The origin of a report of this file: the line is the one of the operation.
#define HERE(function) KAV_REPORT_ORIGIN(kSourceFile, function)

} // namespace

kavOsUdpSocketServer::kavOsUdpSocketServer() : kavOsUdpSocket(32), m_receiveFlags(0)
{
    // The base constructor used here makes no descriptor, so this call is what creates it, with
    // true passed to Recreate where the base class passes false.
    if (kavOsUdpSocketServer::Reset() != 0)
        osreport::Report(10, "Can not reset socket", HERE("kav::kavOsUdpSocketServer::kavOsUdpSocketServer"));
}

kavOsUdpSocketServer::~kavOsUdpSocketServer() {}

int kavOsUdpSocketServer::GetType() const { return kavOsUdpSocket::GetType(); }
bool kavOsUdpSocketServer::IsValid() const { return kavOsUdpSocket::IsValid(); }
bool kavOsUdpSocketServer::SetReceiveTimeOut(const int& ms) { return kavOsUdpSocket::SetReceiveTimeOut(ms); }
int kavOsUdpSocketServer::GetReceiveTimeOut() const { return kavOsUdpSocket::GetReceiveTimeOut(); }
bool kavOsUdpSocketServer::SetBroadcast(bool on) { return kavOsUdpSocket::SetBroadcast(on); }

int kavOsUdpSocketServer::Reset()
{
    return osdgram::Recreate(Close(), &m_socket, true, HERE("kav::kavOsUdpSocketServer::Reset"));
}

int kavOsUdpSocketServer::Bind(const std::string& address, unsigned short port)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::BindOnce(use.fd(), &m_flags, FlagBound, address, port, m_address.get(),
                             HERE("kav::kavOsUdpSocketServer::Bind"));
}

int kavOsUdpSocketServer::Receive(char* buffer, int size, std::string* fromIp, unsigned short* fromPort)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    // An unbound socket is passed on as an invalid one, so a single error path and text serve both
    // cases.
    const bool usable = IsValid() && (m_flags.load() & FlagBound) != 0;
    return osdgram::Receive(m_socket, usable ? use.fd() : ossock::kInvalidSocket, buffer, size, m_receiveFlags,
                            fromIp, fromPort, "Socket is invalid or not binded.",
                            HERE("kav::kavOsUdpSocketServer::Receive"));
}

void kavOsUdpSocketServer::SetPeek(bool on)
{
    // With MSG_PEEK a datagram stays in the queue after it is read, so the next Receive returns
    // the same one again. The setting is kept in the object and holds until it is switched off.
    if (on)
        m_receiveFlags |= MSG_PEEK;
    else
        m_receiveFlags &= ~MSG_PEEK;
}

int kavOsUdpSocketServer::Close()
{
    if (kavOsUdpSocket::Close() != 0)
        return osreport::Report(10, "Can not close the socket", HERE("kav::kavOsUdpSocketServer::Close"));
    return 0;
}

} // namespace kav
