// The simulated server's answer to discovery probes: it joins the group on
// the group port, listens for the broadcast probe on the broadcast port and
// answers each probe with a text that names the server's address and port.
//
//     zorsim::DiscoveryOptions options;      // 226.0.0.1:17000 and :17001
//     options.serverPort = sim.GetPort();
//     zorsim::DiscoveryResponder responder(options);
//     responder.Start();                     // 0 once both sockets listen
//
// A group probe is answered to the prober's address on the group port, since
// the prober closes the socket it sent from; a broadcast probe is answered
// to the address and port it came from.
#ifndef ZOR_SIM_DISCOVERY_H
#define ZOR_SIM_DISCOVERY_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kav {
class kavIOsThread;
class kavOsThread;
class kavOsUdpMulticastSocketServer;
class kavOsUdpSocketServer;
} // namespace kav

namespace zorsim {

struct DiscoveryOptions {
    // The group the probe goes to; an address that is no group (a loopback
    // address in tests) is bound without joining anything.
    std::string groupAddress = "226.0.0.1";
    uint16_t groupPort = 17000;
    uint16_t broadcastPort = 17001;
    // Where group probes are answered, on the prober's host.
    uint16_t answerPort = 17000;
    // What the answer announces.
    std::string serverAddress = "127.0.0.1";
    uint16_t serverPort = 18000;
    std::string name = "ZOR-SIM-0001";
    bool verbose = false;
};

class DiscoveryResponder {
public:
    static const char* const kProbe;    // "zor-wa-doko-desu-ka"
    static const char* const kMarker;   // "zor-kore-wa-desu"

    explicit DiscoveryResponder(const DiscoveryOptions& options);
    ~DiscoveryResponder();

    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // Binds both sockets and starts answering: 0, or 2 when a socket could
    // not be bound or a thread not started (nothing then runs).
    int Start();
    void Stop();

    // The text every probe is answered with.
    std::string AnswerText() const;
    // Probes answered so far, both roads together.
    unsigned GetAnswered() const { return m_answered; }

private:
    static void thread_group(kav::kavIOsThread* thread, void* self);
    static void thread_broadcast(kav::kavIOsThread* thread, void* self);
    template <class Socket>
    void serve(kav::kavIOsThread* thread, Socket* socket, bool groupRoad);
    bool is_probe(const char* data, int length) const;
    void answer(const std::string& ip, uint16_t port);

    const DiscoveryOptions m_options;
    std::unique_ptr<kav::kavOsUdpMulticastSocketServer> m_groupSocket;
    std::unique_ptr<kav::kavOsUdpSocketServer> m_broadcastSocket;
    std::unique_ptr<kav::kavOsThread> m_groupThread;
    std::unique_ptr<kav::kavOsThread> m_broadcastThread;
    std::atomic<unsigned> m_answered;
};

} // namespace zorsim

#endif
