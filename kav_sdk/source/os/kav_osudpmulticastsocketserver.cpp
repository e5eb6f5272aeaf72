#include "kav_osudpmulticastsocketserver.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "kav_error.h"
#include "os/kav_osdatagram.h"
#include "os/kav_ossocket_posix.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\os\\kav_osudpmulticastsocketserver";

int report(int code, const std::string& message, const char* function)
{
    return osdgram::Report(code, message, osdgram::Origin{kSourceFile, function});
}

// The group text read as a dotted address, unchecked: anything else becomes
// 255.255.255.255, which the system then refuses.
in_addr GroupAddress(const std::string& group)
{
    in_addr a{};
    if (inet_aton(group.c_str(), &a) == 0) a.s_addr = htonl(INADDR_NONE);
    return a;
}

} // namespace

kavOsUdpMulticastSocketServer::kavOsUdpMulticastSocketServer() : kavOsUdpMulticastSocket(512)
{
    if (kavOsUdpMulticastSocketServer::Reset() != 0)
        report(10, "Can not reset socket", "kav::kavOsUdpMulticastSocketServer::kavOsUdpMulticastSocketServer");
}

kavOsUdpMulticastSocketServer::~kavOsUdpMulticastSocketServer() {}

int kavOsUdpMulticastSocketServer::GetType() const { return kavOsUdpMulticastSocket::GetType(); }
bool kavOsUdpMulticastSocketServer::IsValid() const { return kavOsUdpMulticastSocket::IsValid(); }
bool kavOsUdpMulticastSocketServer::SetReceiveTimeOut(const int& ms)
{
    return kavOsUdpMulticastSocket::SetReceiveTimeOut(ms);
}
int kavOsUdpMulticastSocketServer::GetReceiveTimeOut() const { return kavOsUdpMulticastSocket::GetReceiveTimeOut(); }

int kavOsUdpMulticastSocketServer::Reset()
{
    const char* const fn = "kav::kavOsUdpMulticastSocketServer::Reset";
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

int kavOsUdpMulticastSocketServer::Bind(const std::string& address, unsigned short port)
{
    const char* const fn = "kav::kavOsUdpMulticastSocketServer::Bind";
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

namespace {

int ChangeMembership(int fd, const std::string& group, bool join, const char* function)
{
    int err = 0;
    if (!ossock::ChangeMembership(fd, GroupAddress(group), join, &err))
        return report(10, "setsockopt(...) failed" + ossock::ErrorSuffix(err), function);
    return 0;
}

} // namespace

int kavOsUdpMulticastSocketServer::JoinGroup(const std::string& group)
{
    return ChangeMembership(m_socket.load(), group, true, "kav::kavOsUdpMulticastSocketServer::JoinGroup");
}

int kavOsUdpMulticastSocketServer::DropGroup(const std::string& group)
{
    return ChangeMembership(m_socket.load(), group, false, "kav::kavOsUdpMulticastSocketServer::DropGroup");
}

int kavOsUdpMulticastSocketServer::Receive(char* buffer, int size, std::string* fromIp, unsigned short* fromPort)
{
    const bool usable = IsValid() && (m_flags.load() & FlagBound) != 0;
    return osdgram::Receive(usable ? m_socket.load() : ossock::kInvalidSocket, buffer, size, 0, fromIp, fromPort,
                            "Socket is invalid or not binded.",
                            osdgram::Origin{kSourceFile, "kav::kavOsUdpMulticastSocketServer::Receive"});
}

int kavOsUdpMulticastSocketServer::Close()
{
    if (kavOsUdpMulticastSocket::Close() != 0)
        return report(10, "Can not close the socket", "kav::kavOsUdpMulticastSocketServer::Close");
    return 0;
}

} // namespace kav
