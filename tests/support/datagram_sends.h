// Sends from one thread while the owner's thread sets the destination anew
// and then closes the socket: what the kit's datagram sockets allow. Works on
// loopback with receivers of its own.
#ifndef KAV_TEST_DATAGRAM_SENDS_H
#define KAV_TEST_DATAGRAM_SENDS_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

namespace kavtest {

namespace detail {

// A datagram socket outside the kit on a loopback address; port 0 takes a
// free one.
struct LoopbackReceiver {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    unsigned short port = 0;

    LoopbackReceiver(const char* address, unsigned short wanted)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(wanted);
        inet_pton(AF_INET, address, &a.sin_addr);
        socklen_t length = sizeof(a);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~LoopbackReceiver() { close(fd); }
    LoopbackReceiver(const LoopbackReceiver&) = delete;
    LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

    // Datagrams that came before `marker` (bounded wait for it).
    int CountBefore(const std::string& marker)
    {
        char buffer[64];
        int before = 0;
        for (;;) {
            const ssize_t r = recv(fd, buffer, sizeof buffer, 0);
            if (r < 0 || std::string(buffer, static_cast<size_t>(r)) == marker)
                return before;
            ++before;
        }
    }
};

// A send must go to a destination that was set, whole: the destination is
// 127.0.0.2 and a second receiver on the same port of 127.0.0.1 catches
// datagrams sent to a half-written one (its address still zero, which Linux
// sends to 127.0.0.1).
template <class Socket>
void ExpectSendsSurviveNewDestinationsAndClose(Socket& socket)
{
    detail::LoopbackReceiver target("127.0.0.2", 0);
    ASSERT_NE(target.port, 0);
    detail::LoopbackReceiver stray("127.0.0.1", target.port);
    ASSERT_EQ(stray.port, target.port);
    const std::string destination = "127.0.0.2:" + std::to_string(target.port);
    ASSERT_EQ(socket.SetTo(destination, 0), 0);

    // The sender stops at its first failed send; only the Close may cause it.
    std::atomic<bool> closing{false};
    std::atomic<bool> stop{false};
    struct Stopper {
        std::atomic<bool>& stop;
        ~Stopper() { stop = true; }
    } stopper{stop};
    std::promise<void> sending;
    auto sender = std::async(std::launch::async, [&] {
        sending.set_value();
        while (!stop.load())
            if (socket.Send("race", 4) != 4)
                return !closing.load();
        return false;
    });
    sending.get_future().wait();
    for (int i = 0; i < 100000; ++i)
        if (socket.SetTo(destination, 0) != 0) {
            ADD_FAILURE() << "SetTo failed";
            break;
        }
    closing = true;
    EXPECT_EQ(socket.Close(), 0);
    ASSERT_EQ(sender.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "sends go on after Close";
    EXPECT_FALSE(sender.get()) << "a send failed while the destination was only set anew";

    detail::LoopbackReceiver marker("127.0.0.1", 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(stray.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(marker.fd, "end", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 3);
    EXPECT_EQ(stray.CountBefore("end"), 0) << "datagrams went to a destination that was never set";
}

} // namespace detail

// Sockets: kit datagram socket classes with SetTo, Send and Close; each is
// tried on a fresh object.
template <class... Sockets>
void ExpectSendsSurviveNewDestinationsAndClose()
{
    auto one = [](auto&& socket) {
        SCOPED_TRACE(socket.GetType());
        detail::ExpectSendsSurviveNewDestinationsAndClose(socket);
    };
    (one(Sockets()), ...);
}

} // namespace kavtest

#endif
