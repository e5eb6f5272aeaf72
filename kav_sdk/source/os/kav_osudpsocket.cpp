#include "kav_osudpsocket.h"

#include <poll.h>
#include <sys/socket.h>

#include "kav_error.h"
#include "kav_ossocket_decl.h"
#include "os/kav_osdatagram.h"
#include "os/kav_ossocket_posix.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\os\\kav_osudpsocket";

osdgram::Origin At(const char* function) { return osdgram::Origin{kSourceFile, function}; }

int report(int code, const std::string& message, const char* function)
{
    return osdgram::Report(code, message, At(function));
}

void ReportCloseFailure(int error) { osdgram::ReportCloseFailure(error, At("kav::kavOsUdpSocket::Close")); }

} // namespace

// ---- construction -------------------------------------------------------------

kavOsUdpSocket::kavOsUdpSocket()
    : m_flags(0), m_socket(ossock::kInvalidSocket),
      m_users(new ossock::DescriptorUsers(&ReportCloseFailure)), m_address{}, m_type(16)
{
    ___kav___init___wsocket___dll();
    if (Reset() != 0)
        report(10, "Can not reset socket", "kav::kavOsUdpSocket::kavOsUdpSocket");
}

kavOsUdpSocket::kavOsUdpSocket(const int& type)
    : m_flags(0), m_socket(ossock::kInvalidSocket),
      m_users(new ossock::DescriptorUsers(&ReportCloseFailure)), m_address{}, m_type(type)
{
    ___kav___init___wsocket___dll();
}

kavOsUdpSocket::kavOsUdpSocket(const int& type, int handle)
    : m_flags(0), m_socket(handle < 0 ? ossock::kInvalidSocket : handle),
      m_users(new ossock::DescriptorUsers(&ReportCloseFailure)), m_address{}, m_type(type)
{
    ___kav___init___wsocket___dll();
    if (handle < 0)
        report(10, "Socket is invalid", "kav::kavOsUdpSocket::kavOsUdpSocket");
}

kavOsUdpSocket::~kavOsUdpSocket()
{
    kavErrorNoThrowScope noThrow;
    // The derived part is gone: this class's own Close, as intended.
    if (kavOsUdpSocket::Close() == 0)
        ___kav___term___wsocket___dll();
    else
        report(10, "Can not close socket", "kav::kavOsUdpSocket::~kavOsUdpSocket");
}

int kavOsUdpSocket::Reset()
{
    return osdgram::Recreate(Close(), &m_socket, false, At("kav::kavOsUdpSocket::Reset"));
}

int kavOsUdpSocket::Close()
{
    int result = osdgram::Close(&m_socket, *m_users, At("kav::kavOsUdpSocket::Close"));
    m_address = sockaddr_in{};
    m_flags = 0;
    return result;
}

// ---- destination and options --------------------------------------------------

int kavOsUdpSocket::SetTo(const std::string& address, unsigned short port)
{
    std::string host;
    unsigned short toPort = 0;
    ossock::SplitAddress(address, port, &host, &toPort);
    m_address = sockaddr_in{};
    m_address.sin_family = AF_INET;
    m_address.sin_port = htons(toPort);
    // The limited broadcast address is taken as it is, never looked up.
    if (!ossock::ResolveIPv4(host, false, &m_address.sin_addr))
        return report(10, "gethostbyname failed", "kav::kavOsUdpSocket::SetTo");
    return 0;
}

bool kavOsUdpSocket::SetBroadcast(bool on)
{
    const char* const fn = "kav::kavOsUdpSocket::SetBroadcast";
    ossock::DescriptorUse use(*m_users, m_socket);
    if (use.fd() == ossock::kInvalidSocket) {
        report(10, "Socket is invalid.", fn);
        return false;
    }
    int err = 0;
    if (!ossock::SetIntOption(use.fd(), SO_BROADCAST, on ? 1 : 0, &err)) {
        report(10, "setsockopt(...) failed" + ossock::ErrorSuffix(err), fn);
        return false;
    }
    return true;
}

int kavOsUdpSocket::GetType() const { return m_type; }
bool kavOsUdpSocket::IsValid() const { return m_socket.load() != ossock::kInvalidSocket; }

bool kavOsUdpSocket::IsReadyToReceive(unsigned int ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::IsReady(use.fd(), POLLIN, ms,
                            "Socket is not valid.", At("kav::kavOsUdpSocket::IsReadyToReceive"));
}

bool kavOsUdpSocket::IsReadyToSend(unsigned int ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::IsReady(use.fd(), POLLOUT, ms,
                            "Socket is not valid.", At("kav::kavOsUdpSocket::IsReadyToSend"));
}

bool kavOsUdpSocket::SetReceiveTimeOut(const int& ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::SetTimeOut(use.fd(), SO_RCVTIMEO, ms,
                               "Socket is invalid.", At("kav::kavOsUdpSocket::SetReceiveTimeOut"));
}

int kavOsUdpSocket::GetReceiveTimeOut() const
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::GetTimeOut(use.fd(), SO_RCVTIMEO,
                               "Socket is invalid.", At("kav::kavOsUdpSocket::GetReceiveTimeOut"));
}

bool kavOsUdpSocket::SetSendTimeOut(const int& ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::SetTimeOut(use.fd(), SO_SNDTIMEO, ms,
                               "Socket is invalid.", At("kav::kavOsUdpSocket::SetSendTimeOut"));
}

int kavOsUdpSocket::GetSendTimeOut() const
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::GetTimeOut(use.fd(), SO_SNDTIMEO,
                               "Socket is invalid.", At("kav::kavOsUdpSocket::GetSendTimeOut"));
}

int kavOsUdpSocket::GetMaxMessageSize() const
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::GetMaxMessageSize(use.fd(), "Socket is invalid.",
                                      At("kav::kavOsUdpSocket::GetMaxMessageSize"));
}

// ---- transfers -------------------------------------------------------------------

int kavOsUdpSocket::Send(const char* data, int length)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::Send(use.fd(), data, length, m_address,
                         "Socket is invalid.", At("kav::kavOsUdpSocket::Send"));
}

int kavOsUdpSocket::Receive(char* buffer, int size, std::string* fromIp, unsigned short* fromPort)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::Receive(m_socket, use.fd(), buffer, size, 0, fromIp,
                            fromPort, "Socket is invalid", At("kav::kavOsUdpSocket::Receive"));
}

int kavOsUdpSocket::WakeOnLan(const unsigned char* mac, unsigned short port)
{
    const char* const fn = "kav::kavOsUdpSocket::WakeOnLan";
    if (mac == nullptr)
        return report(7, "mac == 0", fn);
    kavOsUdpSocket so;
    so.SetBroadcast(true);
    so.SetTo("255.255.255.255", port);
    // Six bytes 0xFF, then the MAC sixteen times.
    char packet[102];
    for (int i = 0; i < 6; ++i) packet[i] = static_cast<char>(0xFF);
    for (int r = 0; r < 16; ++r)
        for (int i = 0; i < 6; ++i) packet[6 + r * 6 + i] = static_cast<char>(mac[i]);
    if (so.Send(packet, sizeof(packet)) != static_cast<int>(sizeof(packet)))
        return report(2, "can not send all packet data", fn);
    return 0;
}

} // namespace kav
