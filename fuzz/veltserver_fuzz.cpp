// A hostile peer against the server side: arbitrary frames (a login first,
// then relations, commands and anything else) go to a running simulated
// server over loopback, on a monitor and a command connection at once. The
// server must keep serving: a well-formed login still gets its answer
// afterwards.
#include "kav_error.h"
#include "kav_ostcpsocket.h"
#include "velt/kav_veltservertcp_p.h"
#include "zor_sim.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "support/fuzz_input.h"

namespace {

zorsim::Options ServerOptions()
{
    kav::kavErrorMode = 0;
    zorsim::Options options;
    options.port = 0;
    options.timeOut = 300;
    // The server notices a connection that has ended, and deletes it, within
    // a poll period: each input waits for that, so the period sets the pace.
    options.pollPeriod = 1;
    return options;
}

// Held by value, not leaked: its destruction at exit stops the server, which
// joins every thread it started (server, logins, connections).
struct RunningServer {
    zorsim::ZorSim sim;
    RunningServer() : sim(ServerOptions())
    {
        // Its connections read a whole input's frames back to back.
        kav::kavVeltServerTcpAccess::SetLoopPause(sim, 0);
        kavfuzz::Require(sim.Start() == 0);
    }
};

zorsim::ZorSim& TheServer()
{
    static RunningServer server;
    return server.sim;
}

std::string LoginRequest(uint32_t command)
{
    std::string text = "admin|admin";
    for (char& c : text)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ 0xA5);
    kav::kavVeltFrame frame;
    frame.SetScope(1);
    frame.SetCommand(command);
    frame.SetAsData(text.data(), static_cast<unsigned>(text.size()));
    return std::string(reinterpret_cast<const char*>(frame.GetBuffer()), frame.GetBufferSize());
}

// Connections this target has opened to the server.
uint64_t g_opened = 0;

// A closed peer is done with within a few poll periods or a login time-out,
// far below this bound: a server that takes longer has hung on it.
const auto kServerBound = std::chrono::seconds(10);

// libFuzzer looks for leaks as soon as an input returns; a block that a
// server thread still holds then (the report of a worker that is closing)
// may be taken for lost. So every input waits until the server has accepted
// each of its connections and finished with it: its threads ended, the
// connection deleted.
void WaitUntilServerIsDone(const zorsim::ZorSim& server)
{
    using kav::kavVeltServerTcpAccess;
    const auto deadline = std::chrono::steady_clock::now() + kServerBound;
    while (kavVeltServerTcpAccess::CountAcceptedConnections(server) < g_opened ||
           kavVeltServerTcpAccess::CountHeldConnections(server) != 0) {
        kavfuzz::Require(std::chrono::steady_clock::now() < deadline);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Tells the server that the peer has sent all it will, then reads what comes
// back until the server closes: every path of the server ends a connection
// at the end of its stream (the login read, a command connection's reader,
// a monitor connection that hears anything), so the close comes as soon as
// the server is through with the input, with no quiet period to wait out.
void ReadUntilServerCloses(kav::kavOsTcpSocket& peer)
{
    ::shutdown(peer.GetSocket(), SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + kServerBound;
    char answer[4096];
    for (;;) {
        kavfuzz::Require(std::chrono::steady_clock::now() < deadline);
        if (!peer.IsReadyToReceive(10))
            continue;
        const ssize_t got = ::recv(peer.GetSocket(), answer, sizeof(answer), 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 100000)
        return 0;
    kav::kavErrorSilenceScope quiet;
    zorsim::ZorSim& server = TheServer();
    const std::string address = "127.0.0.1";
    const unsigned short port = server.GetPort();
    const uint8_t mode = data[0];
    // Either the raw bytes as they are, or frames cut from them with sound
    // check bytes, after a proper login or none.
    std::string stream;
    if (mode & 1)
        stream = LoginRequest((mode & 2) ? 1000001u : 1000002u);
    stream += (mode & 4) ? kavfuzz::StreamFrom(data + 1, size - 1)
                         : std::string(reinterpret_cast<const char*>(data + 1), size - 1);

    kav::kavOsTcpSocket peer;
    if (peer.Open(address, port) != 0)
        return 0;
    ++g_opened;
    peer.SetReceiveTimeOut(500);
    peer.SetSendTimeOut(500);
    peer.Send(stream.data(), static_cast<int>(stream.size()));
    ReadUntilServerCloses(peer);
    peer.Close();

    static unsigned runs = 0;
    if (++runs % 128 == 0) {
        kav::kavOsTcpSocket probe;
        kavfuzz::Require(probe.Open(address, port) == 0);
        ++g_opened;
        probe.SetReceiveTimeOut(5000);
        const std::string login = LoginRequest(1000002u);
        kavfuzz::Require(probe.Send(login.data(), static_cast<int>(login.size())) ==
                         static_cast<int>(login.size()));
        char reply[14];
        kavfuzz::Require(probe.Receive(reply, 14, nullptr) == 14 && reply[9] == 0);
    }
    WaitUntilServerIsDone(server);
    return 0;
}
