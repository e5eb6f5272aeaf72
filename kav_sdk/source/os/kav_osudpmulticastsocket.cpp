#include "kav_osudpmulticastsocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include "kav_error.h"
#include "kav_ossocket_decl.h"
#include "os/kav_osdatagram.h"
#include "os/kav_ossocket_posix.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\os\\kav_osudpmulticastsocket";

osdgram::Origin At(const char* function) { return osdgram::Origin{kSourceFile, function}; }

int report(int code, const std::string& message, const char* function)
{
    return osdgram::Report(code, message, At(function));
}

void ReportCloseFailure(int error) { osdgram::ReportCloseFailure(error, At("kav::kavOsUdpMulticastSocket::Close")); }

} // namespace

kavOsUdpMulticastSocket::kavOsUdpMulticastSocket()
    : m_flags(0), m_socket(ossock::kInvalidSocket),
      m_users(new ossock::DescriptorUsers(&ReportCloseFailure)), m_address{}, m_type(256)
{
    ___kav___init___wsocket___dll();
    if (kavOsUdpMulticastSocket::Reset() != 0)
        report(10, "Can not reset socket", "kav::kavOsUdpMulticastSocket::kavOsUdpMulticastSocket");
}

kavOsUdpMulticastSocket::kavOsUdpMulticastSocket(const int& type)
    : m_flags(0), m_socket(ossock::kInvalidSocket),
      m_users(new ossock::DescriptorUsers(&ReportCloseFailure)), m_address{}, m_type(type)
{
    ___kav___init___wsocket___dll();
}

kavOsUdpMulticastSocket::kavOsUdpMulticastSocket(const int& type, int handle)
    : m_flags(0), m_socket(handle < 0 ? ossock::kInvalidSocket : handle),
      m_users(new ossock::DescriptorUsers(&ReportCloseFailure)), m_address{}, m_type(type)
{
    ___kav___init___wsocket___dll();
    if (handle < 0)
        report(10, "Socket is invalid", "kav::kavOsUdpMulticastSocket::kavOsUdpMulticastSocket");
}

kavOsUdpMulticastSocket::~kavOsUdpMulticastSocket()
{
    kavErrorNoThrowScope noThrow;
    if (kavOsUdpMulticastSocket::Close() == 0)
        ___kav___term___wsocket___dll();
    else
        report(10, "Can not close socket", "kav::kavOsUdpMulticastSocket::~kavOsUdpMulticastSocket");
}

int kavOsUdpMulticastSocket::Reset()
{
    const char* const fn = "kav::kavOsUdpMulticastSocket::Reset";
    if (osdgram::Recreate(Close(), &m_socket, false, At(fn)) != 0)
        return 10;
    int err = 0;
    m_address = sockaddr_in{};
    m_address.sin_family = AF_INET;
    m_address.sin_addr.s_addr = htonl(INADDR_ANY);
    ossock::DescriptorUse use(*m_users, m_socket);
    if (!ossock::Bind(use.fd(), m_address, &err))
        return report(10, "Can not bind socket" + ossock::ErrorSuffix(err), fn);
    m_flags |= FlagBound;
    in_addr any{};
    any.s_addr = htonl(INADDR_ANY);
    if (!ossock::SetMulticastInterface(use.fd(), any, &err))
        return report(10, "setsockopt(...) failed" + ossock::ErrorSuffix(err), fn);
    return 0;
}

namespace {

bool SetMulticastByte(int fd, int option, unsigned char value, const char* function)
{
    if (fd == ossock::kInvalidSocket) {
        report(10, "Socket is invalid.", function);
        return false;
    }
    int err = 0;
    if (!ossock::SetByteOption(fd, IPPROTO_IP, option, value, &err)) {
        report(10, "setsockopt(...) failed" + ossock::ErrorSuffix(err), function);
        return false;
    }
    return true;
}

} // namespace

bool kavOsUdpMulticastSocket::SetTTL(unsigned char ttl)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return SetMulticastByte(use.fd(), IP_MULTICAST_TTL, ttl, "kav::kavOsUdpMulticastSocket::SetTTL");
}

bool kavOsUdpMulticastSocket::SetLoopBack(bool on)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return SetMulticastByte(use.fd(), IP_MULTICAST_LOOP, on ? 1 : 0,
                            "kav::kavOsUdpMulticastSocket::SetLoopBack");
}

int kavOsUdpMulticastSocket::SetTo(const std::string& address, unsigned short port)
{
    std::string host;
    unsigned short toPort = 0;
    ossock::SplitAddress(address, port, &host, &toPort);
    m_address = sockaddr_in{};
    m_address.sin_family = AF_INET;
    m_address.sin_port = htons(toPort);
    // Group addresses are never looked up: anything but a dotted address
    // becomes 255.255.255.255, as the classic address parser answers.
    if (inet_aton(host.c_str(), &m_address.sin_addr) == 0)
        m_address.sin_addr.s_addr = htonl(INADDR_NONE);
    return 0;
}

int kavOsUdpMulticastSocket::Send(const char* data, int length)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::Send(use.fd(), data, length, m_address,
                         "Socket is invalid.", At("kav::kavOsUdpMulticastSocket::Send"));
}

int kavOsUdpMulticastSocket::Receive(char* buffer, int size, std::string* fromIp, unsigned short* fromPort)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::Receive(m_socket, use.fd(), buffer, size, 0, fromIp,
                            fromPort, "Socket is invalid", At("kav::kavOsUdpMulticastSocket::Receive"));
}

int kavOsUdpMulticastSocket::GetType() const { return m_type; }
bool kavOsUdpMulticastSocket::IsValid() const { return m_socket.load() != ossock::kInvalidSocket; }

bool kavOsUdpMulticastSocket::IsReadyToReceive(unsigned int ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::IsReady(use.fd(), POLLIN, ms,
                            "Socket is not valid.", At("kav::kavOsUdpMulticastSocket::IsReadyToReceive"));
}

bool kavOsUdpMulticastSocket::IsReadyToSend(unsigned int ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::IsReady(use.fd(), POLLOUT, ms,
                            "Socket is not valid.", At("kav::kavOsUdpMulticastSocket::IsReadyToSend"));
}

bool kavOsUdpMulticastSocket::SetReceiveTimeOut(const int& ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::SetTimeOut(use.fd(), SO_RCVTIMEO, ms,
                               "Socket is invalid.", At("kav::kavOsUdpMulticastSocket::SetReceiveTimeOut"));
}

int kavOsUdpMulticastSocket::GetReceiveTimeOut() const
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::GetTimeOut(use.fd(), SO_RCVTIMEO,
                               "Socket is invalid.", At("kav::kavOsUdpMulticastSocket::GetReceiveTimeOut"));
}

bool kavOsUdpMulticastSocket::SetSendTimeOut(const int& ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::SetTimeOut(use.fd(), SO_SNDTIMEO, ms,
                               "Socket is invalid.", At("kav::kavOsUdpMulticastSocket::SetSendTimeOut"));
}

int kavOsUdpMulticastSocket::GetSendTimeOut() const
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::GetTimeOut(use.fd(), SO_SNDTIMEO,
                               "Socket is invalid.", At("kav::kavOsUdpMulticastSocket::GetSendTimeOut"));
}

int kavOsUdpMulticastSocket::GetMaxMessageSize() const
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::GetMaxMessageSize(use.fd(), "Socket is invalid.",
                                      At("kav::kavOsUdpMulticastSocket::GetMaxMessageSize"));
}

int kavOsUdpMulticastSocket::Close()
{
    int result = osdgram::Close(&m_socket, *m_users, At("kav::kavOsUdpMulticastSocket::Close"));
    m_address = sockaddr_in{};
    m_flags = 0;
    return result;
}

} // namespace kav
