#include "zor_sim_discovery.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kav_osthread.h"
#include "kav_osudpmulticastsocketserver.h"
#include "kav_osudpsocket.h"
#include "kav_osudpsocketserver.h"

namespace zorsim {

const char* const DiscoveryResponder::kProbe = "zor-wa-doko-desu-ka";
const char* const DiscoveryResponder::kMarker = "zor-kore-wa-desu";

namespace {

// How long a receive thread waits for a datagram before it looks at its
// stop request again.
const unsigned kPollPeriod = 100;

bool is_group(const std::string& address)
{
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && IN_MULTICAST(ntohl(parsed.s_addr));
}

} // namespace

DiscoveryResponder::DiscoveryResponder(const DiscoveryOptions& options)
    : m_options(options), m_answered(0)
{
}

DiscoveryResponder::~DiscoveryResponder()
{
    Stop();
}

std::string DiscoveryResponder::AnswerText() const
{
    return std::string(kMarker) + ";name=" + m_options.name + ";address=" + m_options.serverAddress +
           ";port=" + std::to_string(m_options.serverPort);
}

int DiscoveryResponder::Start()
{
    Stop();
    m_groupSocket.reset(new kav::kavOsUdpMulticastSocketServer());
    m_broadcastSocket.reset(new kav::kavOsUdpSocketServer());
    bool bound;
    if (is_group(m_options.groupAddress)) {
        // Bound to the group itself, so that the answers the group port gets
        // on this host reach a manager listening there and not this socket.
        bound = m_groupSocket->Bind(m_options.groupAddress, m_options.groupPort) == 0 &&
                m_groupSocket->JoinGroup(m_options.groupAddress) == 0;
    } else {
        bound = m_groupSocket->Bind(m_options.groupAddress, m_options.groupPort) == 0;
    }
    bound = bound && m_broadcastSocket->Bind("", m_options.broadcastPort) == 0;
    m_groupThread.reset(new kav::kavOsThread(&DiscoveryResponder::thread_group, this, false));
    m_broadcastThread.reset(new kav::kavOsThread(&DiscoveryResponder::thread_broadcast, this, false));
    if (!bound || !m_groupThread->Start(0) || !m_broadcastThread->Start(0)) {
        Stop();
        return 2;
    }
    return 0;
}

void DiscoveryResponder::Stop()
{
    if (m_groupThread)
        m_groupThread->Stop();
    if (m_broadcastThread)
        m_broadcastThread->Stop();
    m_groupThread.reset();
    m_broadcastThread.reset();
    m_groupSocket.reset();
    m_broadcastSocket.reset();
}

bool DiscoveryResponder::is_probe(const char* data, int length) const
{
    // The text ends at the first zero byte, as the manager reads its answers.
    const size_t size = strnlen(data, static_cast<size_t>(length));
    return size == std::strlen(kProbe) && std::memcmp(data, kProbe, size) == 0;
}

void DiscoveryResponder::answer(const std::string& ip, uint16_t port)
{
    const std::string text = AnswerText();
    kav::kavOsUdpSocket sender;
    if (sender.SetTo(ip, port) != 0 || sender.Send(text.data(), static_cast<int>(text.size())) < 0)
        return;
    ++m_answered;
    if (m_options.verbose) {
        std::printf("zor-sim: discovery probe answered to %s:%u\n", ip.c_str(), static_cast<unsigned>(port));
        std::fflush(stdout);
    }
}

// Answers every probe that reaches `socket` until a stop is requested: on
// the group road to the group port of the prober, otherwise to the prober's
// own port.
template <class Socket>
void DiscoveryResponder::serve(kav::kavIOsThread* thread, Socket* socket, bool groupRoad)
{
    std::vector<char> buffer(65536);
    while (!thread->IsStopRequested()) {
        if (!socket->IsReadyToReceive(kPollPeriod))
            continue;
        std::string ip;
        unsigned short port = 0;
        const int length = socket->Receive(buffer.data(), static_cast<int>(buffer.size()), &ip, &port);
        if (length > 0 && is_probe(buffer.data(), length))
            answer(ip, groupRoad ? m_options.answerPort : port);
    }
}

void DiscoveryResponder::thread_group(kav::kavIOsThread* thread, void* self)
{
    DiscoveryResponder* responder = static_cast<DiscoveryResponder*>(self);
    responder->serve(thread, responder->m_groupSocket.get(), true);
}

void DiscoveryResponder::thread_broadcast(kav::kavIOsThread* thread, void* self)
{
    DiscoveryResponder* responder = static_cast<DiscoveryResponder*>(self);
    responder->serve(thread, responder->m_broadcastSocket.get(), false);
}

} // namespace zorsim
