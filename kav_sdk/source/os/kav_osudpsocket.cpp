/*
 * Wraps one UDP descriptor, kept in m_socket, for sending and receiving datagrams. SetTo stores a
 * destination in m_address and Send reads it again on each call, so the destination has to be set
 * before the first Send. Options, waits and transfers first take a DescriptorUse on the shared
 * m_users and then hand its descriptor to the osdgram or ossock helpers. Reset closes the present
 * descriptor and has a new one made. Failures go to osreport::Report together with the name of the
 * method.
 */
#include "kav_osudpsocket.h"

#include <poll.h>
#include <sys/socket.h>

#include "kav_error.h"
#include "kav_ossocket_decl.h"
#include "os/kav_osdatagram.h"
#include "os/kav_osreport.h"
#include "os/kav_ossocket_posix.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\os\\kav_osudpsocket";

// The origin of a report of this file: the line is the one of the operation.
#define HERE(function) KAV_REPORT_ORIGIN(kSourceFile, function)

// Handed to DescriptorUsers by each constructor, so a close failure found there is still reported
// under the name of Close.
void ReportCloseFailure(int error) { osdgram::ReportCloseFailure(error, HERE("kav::kavOsUdpSocket::Close")); }

} // namespace

// ---- construction -------------------------------------------------------------

kavOsUdpSocket::kavOsUdpSocket()
    : m_flags(0), m_socket(ossock::kInvalidSocket),
      m_users(new ossock::DescriptorUsers(&ReportCloseFailure)), m_address(new osdgram::AddressRecord), m_type(16)
{
    ___kav___init___wsocket___dll();
    // A constructor runs this class's Reset even while a derived object is being built. A failure
    // is only reported, so callers find out through IsValid.
    if (Reset() != 0)
        osreport::Report(10, "Can not reset socket", HERE("kav::kavOsUdpSocket::kavOsUdpSocket"));
}

// Makes no descriptor: m_socket stays invalid until a Reset. The server class builds on this and
// then runs its own Reset.
kavOsUdpSocket::kavOsUdpSocket(const int& type)
    : m_flags(0), m_socket(ossock::kInvalidSocket),
      m_users(new ossock::DescriptorUsers(&ReportCloseFailure)), m_address(new osdgram::AddressRecord), m_type(type)
{
    ___kav___init___wsocket___dll();
}

// Takes over an existing descriptor, which the destructor passes to Close like one made here. Each
// negative handle is stored as kInvalidSocket, so the other methods have a single value to test.
kavOsUdpSocket::kavOsUdpSocket(const int& type, int handle)
    : m_flags(0), m_socket(handle < 0 ? ossock::kInvalidSocket : handle),
      m_users(new ossock::DescriptorUsers(&ReportCloseFailure)), m_address(new osdgram::AddressRecord), m_type(type)
{
    ___kav___init___wsocket___dll();
    if (handle < 0)
        osreport::Report(10, "Socket is invalid", HERE("kav::kavOsUdpSocket::kavOsUdpSocket"));
}

kavOsUdpSocket::~kavOsUdpSocket()
{
    // Must cover the whole destructor, since an exception leaving it would end the program.
    kavErrorNoThrowScope noThrow;
    // The derived part is gone: this class's own Close, as intended.
    if (kavOsUdpSocket::Close() == 0)
        ___kav___term___wsocket___dll();
    else
        osreport::Report(10, "Can not close socket", HERE("kav::kavOsUdpSocket::~kavOsUdpSocket"));
}

int kavOsUdpSocket::Reset()
{
    // Close() is an argument, so it has finished before Recreate starts, and its result is handed
    // in with the place for the new descriptor.
    return osdgram::Recreate(Close(), &m_socket, false, HERE("kav::kavOsUdpSocket::Reset"));
}

int kavOsUdpSocket::Close()
{
    return osdgram::Close(&m_socket, *m_users, m_address.get(), &m_flags, HERE("kav::kavOsUdpSocket::Close"));
}

// ---- destination and options --------------------------------------------------

int kavOsUdpSocket::SetTo(const std::string& address, unsigned short port)
{
    std::string host;
    unsigned short toPort = 0;
    // Only host and toPort are used from here on, so the port that counts is the one SplitAddress
    // delivers, not the parameter.
    ossock::SplitAddress(address, port, &host, &toPort);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(toPort);
    // The limited broadcast address is taken as it is, never looked up.
    const bool resolved = ossock::ResolveIPv4(host, false, &to.sin_addr);
    // Stored before the result is tested, so a failed lookup replaces the former destination too.
    m_address->Set(to);
    if (!resolved)
        return osreport::Report(10, "gethostbyname failed", HERE("kav::kavOsUdpSocket::SetTo"));
    return 0;
}

bool kavOsUdpSocket::SetBroadcast(bool on)
{
    const char* const fn = "kav::kavOsUdpSocket::SetBroadcast";
    // The test and the option call both go through this one object instead of reading m_socket
    // twice, because another thread may reset the socket in between.
    ossock::DescriptorUse use(*m_users, m_socket);
    if (use.fd() == ossock::kInvalidSocket) {
        osreport::Report(10, "Socket is invalid.", HERE(fn));
        return false;
    }
    int err = 0;
    if (!ossock::SetIntOption(use.fd(), SO_BROADCAST, on ? 1 : 0, &err)) {
        osreport::Report(10, "setsockopt(...) failed" + ossock::ErrorSuffix(err), HERE(fn));
        return false;
    }
    return true;
}

int kavOsUdpSocket::GetType() const { return m_type; }
// Only a snapshot, as no DescriptorUse is held: the socket may be closed right after the answer.
bool kavOsUdpSocket::IsValid() const { return m_socket.load() != ossock::kInvalidSocket; }

bool kavOsUdpSocket::IsReadyToReceive(unsigned int ms)
{
    // Lives until the return, so the use spans the whole wait.
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::IsReady(use.fd(), POLLIN, ms,
                            "Socket is not valid.", HERE("kav::kavOsUdpSocket::IsReadyToReceive"));
}

bool kavOsUdpSocket::IsReadyToSend(unsigned int ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::IsReady(use.fd(), POLLOUT, ms,
                            "Socket is not valid.", HERE("kav::kavOsUdpSocket::IsReadyToSend"));
}

bool kavOsUdpSocket::SetReceiveTimeOut(const int& ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::SetTimeOut(use.fd(), SO_RCVTIMEO, ms,
                               "Socket is invalid.", HERE("kav::kavOsUdpSocket::SetReceiveTimeOut"));
}

int kavOsUdpSocket::GetReceiveTimeOut() const
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::GetTimeOut(use.fd(), SO_RCVTIMEO,
                               "Socket is invalid.", HERE("kav::kavOsUdpSocket::GetReceiveTimeOut"));
}

bool kavOsUdpSocket::SetSendTimeOut(const int& ms)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::SetTimeOut(use.fd(), SO_SNDTIMEO, ms,
                               "Socket is invalid.", HERE("kav::kavOsUdpSocket::SetSendTimeOut"));
}

int kavOsUdpSocket::GetSendTimeOut() const
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::GetTimeOut(use.fd(), SO_SNDTIMEO,
                               "Socket is invalid.", HERE("kav::kavOsUdpSocket::GetSendTimeOut"));
}

int kavOsUdpSocket::GetMaxMessageSize() const
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::GetMaxMessageSize(use.fd(), "Socket is invalid.",
                                      HERE("kav::kavOsUdpSocket::GetMaxMessageSize"));
}

// ---- transfers -------------------------------------------------------------------

int kavOsUdpSocket::Send(const char* data, int length)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    return osdgram::Send(use.fd(), data, length, m_address->Get(),
                         "Socket is invalid.", HERE("kav::kavOsUdpSocket::Send"));
}

int kavOsUdpSocket::Receive(char* buffer, int size, std::string* fromIp, unsigned short* fromPort)
{
    ossock::DescriptorUse use(*m_users, m_socket);
    // Gets m_socket itself besides the descriptor of this call, so a change made during the wait
    // can be noticed. The 0 stands for no receive flags.
    return osdgram::Receive(m_socket, use.fd(), buffer, size, 0, fromIp,
                            fromPort, "Socket is invalid", HERE("kav::kavOsUdpSocket::Receive"));
}

int kavOsUdpSocket::WakeOnLan(const unsigned char* mac, unsigned short port)
{
    const char* const fn = "kav::kavOsUdpSocket::WakeOnLan";
    if (mac == nullptr)
        return osreport::Report(7, "mac == 0", HERE(fn));
    // A socket of its own keeps the destination and options of this object untouched.
    kavOsUdpSocket so;
    // Needed before Send, because the system refuses datagrams to a broadcast address without this
    // option.
    so.SetBroadcast(true);
    so.SetTo("255.255.255.255", port);
    // Six bytes 0xFF, then the MAC sixteen times.
    char packet[102];
    for (int i = 0; i < 6; ++i) packet[i] = static_cast<char>(0xFF);
    // mac must point to six readable bytes. Copy r starts at 6 + r * 6: the first fills 6 to 11,
    // the last 96 to 101, which ends the packet exactly.
    for (int r = 0; r < 16; ++r)
        for (int i = 0; i < 6; ++i) packet[6 + r * 6 + i] = static_cast<char>(mac[i]);
    if (so.Send(packet, sizeof(packet)) != static_cast<int>(sizeof(packet)))
        return osreport::Report(2, "can not send all packet data", HERE(fn));
    return 0;
}

} // namespace kav
