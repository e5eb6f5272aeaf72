// One datagram out and back in on 127.0.0.1 through the kit's UDP sockets,
// beside the same exchange on plain system sockets (the reference: what the
// kit adds on top of the two system calls).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kav_osudpsocket.h"
#include "kav_osudpsocketserver.h"

namespace {

// A port that was free a moment ago on 127.0.0.1.
unsigned short FreeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0, so bind lets the kernel pick an unused port and getsockname reads it back.
    // If a step fails the result is 0, which the caller takes as no port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    unsigned short port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

void BM_KitDatagramSendReceive(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    const unsigned short port = FreeLoopbackPort();
    kav::kavOsUdpSocketServer server;
    kav::kavOsUdpSocket client;
    const int waitMs = 5000;
    // The server is bound before the client sends anything, and its time-out makes a lost datagram
    // end the run after 5000 ms instead of blocking it.
    if (port == 0 || server.Bind("127.0.0.1", port) != 0 || !server.SetReceiveTimeOut(waitMs) ||
        client.SetTo("127.0.0.1", port) != 0) {
        state.SkipWithError("no loopback datagram socket");
        return;
    }
    // The 65536-byte receive buffer exceeds the largest datagram sent, 65507, so none is cut short
    // and the length check below is exact.
    std::vector<char> out(static_cast<size_t>(size), 'k'), in(65536);
    std::string fromIp;
    unsigned short fromPort = 0;
    for (auto _ : state) {
        // One datagram is in flight at a time. A failed Send short-circuits the test, so Receive
        // does not wait for something that was never sent.
        if (client.Send(out.data(), size) != size ||
            server.Receive(in.data(), static_cast<int>(in.size()), &fromIp, &fromPort) != size) {
            state.SkipWithError("datagram lost");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
// 1472 is the most that fits a 1500-byte Ethernet MTU (1500 - 20 IP - 8 UDP); 65507 is the IPv4
// limit (65535 - 20 - 8).
BENCHMARK(BM_KitDatagramSendReceive)->Arg(64)->Arg(1472)->Arg(65507);

void BM_SystemDatagramSendReceive(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    int server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int client = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // getsockname writes the port the kernel chose into a, which the loop then uses as the
    // destination.
    if (server < 0 || client < 0 || bind(server, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(server, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        state.SkipWithError("no loopback datagram socket");
        return;
    }
    timeval tv{5, 0};
    setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    std::vector<char> out(size, 's'), in(65536);
    char text[INET_ADDRSTRLEN];
    for (auto _ : state) {
        sockaddr_in from{};
        // recvfrom overwrites this with the address length, so it is set afresh for each call.
        socklen_t fromLen = sizeof(from);
        if (sendto(client, out.data(), size, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) !=
                static_cast<ssize_t>(size) ||
            recvfrom(server, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen) !=
                static_cast<ssize_t>(size)) {
            state.SkipWithError("datagram lost");
            // Leaves only the loop, so both sockets are still closed below.
            break;
        }
        // The kit's Receive hands back the sender's IP as a string, so the reference pays for a
        // conversion to text as well.
        benchmark::DoNotOptimize(inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text)));
    }
    close(server);
    close(client);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_SystemDatagramSendReceive)->Arg(64)->Arg(1472)->Arg(65507);

} // namespace
