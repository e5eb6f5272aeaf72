#include "kav_osudpsocketserver.h"

#include <sys/socket.h>

#include "kav_error.h"
#include "os/kav_osdatagram.h"
#include "os/kav_ossocket_posix.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\os\\kav_osudpsocketserver";

int report(int code, const std::string& message, const char* function)
{
    return osdgram::Report(code, message, osdgram::Origin{kSourceFile, function});
}

} // namespace

kavOsUdpSocketServer::kavOsUdpSocketServer() : kavOsUdpSocket(32), m_receiveFlags(0)
{
    if (kavOsUdpSocketServer::Reset() != 0)
        report(10, "Can not reset socket", "kav::kavOsUdpSocketServer::kavOsUdpSocketServer");
}

kavOsUdpSocketServer::~kavOsUdpSocketServer() {}

int kavOsUdpSocketServer::GetType() const { return kavOsUdpSocket::GetType(); }
bool kavOsUdpSocketServer::IsValid() const { return kavOsUdpSocket::IsValid(); }
bool kavOsUdpSocketServer::SetReceiveTimeOut(const int& ms) { return kavOsUdpSocket::SetReceiveTimeOut(ms); }
int kavOsUdpSocketServer::GetReceiveTimeOut() const { return kavOsUdpSocket::GetReceiveTimeOut(); }
bool kavOsUdpSocketServer::SetBroadcast(bool on) { return kavOsUdpSocket::SetBroadcast(on); }

int kavOsUdpSocketServer::Reset()
{
    const char* const fn = "kav::kavOsUdpSocketServer::Reset";
    if (Close() != 0)
        return report(10, "Can not close socket", fn);
    int err = 0;
    m_socket = ossock::CreateUdpSocket(&err);
    if (!IsValid())
        return report(10, "Can not create socket" + ossock::ErrorSuffix(err), fn);
    if (!ossock::SetIntOption(m_socket.load(), SO_REUSEADDR, 1, &err))
        return report(10, "Can not set socket option" + ossock::ErrorSuffix(err), fn);
    return 0;
}

int kavOsUdpSocketServer::Bind(const std::string& address, unsigned short port)
{
    const char* const fn = "kav::kavOsUdpSocketServer::Bind";
    if ((m_flags.load() & FlagBound) != 0)
        return 0;
    sockaddr_in local{};
    if (!ossock::MakeAddress(address, port, true, &local))
        return report(10, "gethostbyname failed", fn);
    m_address = local;
    int err = 0;
    if (!ossock::Bind(m_socket.load(), local, &err))
        return report(10, "Can not bind socket" + ossock::ErrorSuffix(err), fn);
    m_flags |= FlagBound;
    return 0;
}

int kavOsUdpSocketServer::Receive(char* buffer, int size, std::string* fromIp, unsigned short* fromPort)
{
    const bool usable = IsValid() && (m_flags.load() & FlagBound) != 0;
    return osdgram::Receive(usable ? m_socket.load() : ossock::kInvalidSocket, buffer, size, m_receiveFlags,
                            fromIp, fromPort, "Socket is invalid or not binded.",
                            osdgram::Origin{kSourceFile, "kav::kavOsUdpSocketServer::Receive"});
}

void kavOsUdpSocketServer::SetPeek(bool on)
{
    if (on)
        m_receiveFlags |= MSG_PEEK;
    else
        m_receiveFlags &= ~MSG_PEEK;
}

int kavOsUdpSocketServer::Close()
{
    if (kavOsUdpSocket::Close() != 0)
        return report(10, "Can not close the socket", "kav::kavOsUdpSocketServer::Close");
    return 0;
}

} // namespace kav
