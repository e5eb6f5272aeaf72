// Serves an arbitrary answer from a loopback peer to the socket's HTTP
// helpers (header fields, Content-Length, chunked bodies): a clear result,
// no read beyond what arrived, no allocation beyond the caps.
#include "kav_error.h"
#include "kav_ostcpsocket.h"
#include "kav_ostcpsocketserver.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "support/fuzz_input.h"

namespace {

struct Peer {
    kav::kavOsTcpSocketServer listener;
    std::string host;
    Peer()
    {
        kav::kavErrorSilenceScope quiet;
        kavfuzz::Require(listener.Bind("127.0.0.1", 0) == 0 && listener.Listen(8) == 0);
        const std::string name = listener.GetName();
        host = "127.0.0.1:" + name.substr(name.rfind(':') + 1);
    }
};

Peer& TheServer()
{
    static Peer* peer = new Peer();
    return *peer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 200000)
        return 0;
    kav::kavErrorSilenceScope quiet;
    Peer& peer = TheServer();
    const bool post = (data[0] & 1) != 0;
    const bool withHeader = (data[0] & 2) != 0;
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);

    std::thread server([&] {
        kav::kavErrorSilenceScope quietServer;
        std::unique_ptr<kav::kavOsTcpSocket> so(peer.listener.Accept(5000));
        if (!so)
            return;
        so->SetReceiveTimeOut(2000);
        so->SetSendTimeOut(2000);
        // The request ends with an empty line (the post has its body after it).
        std::string request;
        char c = 0;
        while (request.size() < 65536 && so->Receive(&c, 1, nullptr) == 1) {
            request += c;
            if (request.size() >= 4 && request.compare(request.size() - 4, 4, "\r\n\r\n") == 0)
                break;
        }
        if (!answer.empty())
            so->Send(answer.data(), static_cast<int>(answer.size()));
        so->Close();
    });
    std::string body;
    int r;
    if (post) {
        std::map<std::string, std::string> form{{"a", "1"}};
        r = kav::kavOsTcpSocket::PostUrl(&body, peer.host, "/p", "", "", &form, withHeader, 3000);
    } else {
        r = kav::kavOsTcpSocket::GetUrl(&body, peer.host, "/g", withHeader, 3000);
    }
    server.join();
    if (r == 0)
        kavfuzz::Require(body.size() <= answer.size() * 2 + 1);
    return 0;
}
