// A loopback peer plays the server for a real client connection: it reads
// the login and answers with arbitrary bytes, which the client takes as its
// login answer and then, once admitted, as the monitor stream. The client
// must end every such exchange cleanly and stop when asked.
#include "kav_error.h"
#include "kav_ostcpsocket.h"
#include "kav_ostcpsocketserver.h"
#include "kav_velttcpclient.h"
#include "os/kav_ostcpsocketconnector_p.h"
#include "velt/kav_velttcpclient_p.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/fuzz_input.h"

namespace {

struct Listener {
    kav::kavOsTcpSocketServer socket;
    unsigned short port = 0;
    Listener()
    {
        kav::kavErrorSilenceScope quiet;
        kavfuzz::Require(socket.Bind("127.0.0.1", 0) == 0 && socket.Listen(8) == 0);
        const std::string name = socket.GetName();
        port = static_cast<unsigned short>(std::stoi(name.substr(name.rfind(':') + 1)));
    }
};

Listener& TheListener()
{
    static Listener* listener = new Listener();
    return *listener;
}

struct Outcome {
    std::mutex lock;
    std::condition_variable changed;
    bool heard = false;
};

void OnAuthentication(void* owner, const kav::kavVeltTcpClient*, int code, const std::string&)
{
    kavfuzz::Require(code >= 0 && code <= 2);
    Outcome* outcome = static_cast<Outcome*>(owner);
    std::lock_guard<std::mutex> guard(outcome->lock);
    outcome->heard = true;
    outcome->changed.notify_all();
}

// The link's outcome after the login: a connection state other than
// "connecting" ends the wait as well.
void OnConnection(void* owner, const kav::kavVeltTcpClient*, int socketState, int connectionState)
{
    if (socketState != 0 || connectionState == 3)
        return;
    Outcome* outcome = static_cast<Outcome*>(owner);
    std::lock_guard<std::mutex> guard(outcome->lock);
    outcome->heard = true;
    outcome->changed.notify_all();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 100000)
        return 0;
    kav::kavErrorSilenceScope quiet;
    // The client's own threads report too.
    static const bool silenced = [] {
        kav::kavErrorMode = 0;
        return true;
    }();
    (void)silenced;
    Listener& listener = TheListener();
    // Connections left from a client of an earlier input, still queued.
    while (kav::kavOsTcpSocket* stale = listener.socket.Accept(0))
        delete stale;
    const bool monitor = (data[0] & 1) != 0;
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);

    Outcome outcome;
    kav::kavVeltTcpClient client;
    client.SetCallbacks(&outcome, nullptr, &OnConnection, &OnAuthentication, nullptr);
    kav::kavVeltTcpClientTiming timing;
    timing.socketTimeOut = 300;
    timing.receivePoll = 20;
    timing.sendPause = 1;
    kav::kavVeltTcpClientAccess::SetTiming(client, timing);
    kav::kavOsTcpSocketConnectorTiming pace;
    pace.waitStep = 20;
    pace.retryPause = 20;
    kav::kavOsTcpSocketConnectorAccess::SetTiming(client, pace);
    client.Start("127.0.0.1", listener.port, monitor, "admin", "admin");

    std::unique_ptr<kav::kavOsTcpSocket> peer(listener.socket.Accept(3000));
    if (peer) {
        peer->SetReceiveTimeOut(1000);
        // The login request: header, then its payload.
        char header[9];
        if (peer->Receive(header, 9, nullptr) == 9) {
            const uint32_t length = static_cast<unsigned char>(header[4]) |
                                    (static_cast<unsigned char>(header[5]) << 8);
            std::string payload(length, '\0');
            if (length == 0 || peer->Receive(&payload[0], static_cast<int>(length), nullptr) ==
                                   static_cast<int>(length)) {
                if (!answer.empty())
                    peer->Send(answer.data(), static_cast<int>(answer.size()));
            }
        }
        peer->Close();
        std::unique_lock<std::mutex> wait(outcome.lock);
        outcome.changed.wait_for(wait, std::chrono::seconds(2), [&] { return outcome.heard; });
    }
    client.Stop();
    return 0;
}
