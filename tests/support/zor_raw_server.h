// A raw ZOR server on 127.0.0.1 driven step by step by the test's own
// thread: it takes a client's two connections, answers their logins when
// and how the test says, reads what the command connection sends frame by
// frame and sends exact bytes on the monitor connection. Every wait is
// bounded. The time-stamp queries of the client's heartbeat come whenever its
// period comes round, between any two of the test's frames: the server takes
// them as a server does and never hands them out as the test's frames.
#ifndef KAV_TEST_ZOR_RAW_SERVER_H
#define KAV_TEST_ZOR_RAW_SERVER_H

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "loopback_peer.h"
#include "zor_client_probe.h"

namespace kavtest {

// Reads exactly n bytes, each wait bounded; false on close, error or time-out.
inline bool ReadExactly(int fd, size_t n, Bytes* out, int ms = kPeerWaitMs)
{
    out->clear();
    while (out->size() < n) {
        if (!WaitFd(fd, POLLIN, ms))
            return false;
        unsigned char buffer[4096];
        const size_t want = std::min(sizeof(buffer), n - out->size());
        const ssize_t got = recv(fd, buffer, want, 0);
        if (got <= 0)
            return false;
        out->insert(out->end(), buffer, buffer + got);
    }
    return true;
}

inline uint32_t Le32(const Bytes& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// One whole frame: the header, and the payload that a header of a payload
// type (text, bytes) announces. Payloads above 1 MiB are refused.
inline bool ReadFrameImage(int fd, Bytes* image, int ms = kPeerWaitMs)
{
    if (!ReadExactly(fd, 9, image, ms))
        return false;
    const unsigned type = (Le32(*image, 0) >> 4) & 0xFF;
    if (type != 12 && type != 13)
        return true;
    const uint32_t length = Le32(*image, 4);
    Bytes payload;
    if (length > (1u << 20) || !ReadExactly(fd, length, &payload, ms))
        return false;
    image->insert(image->end(), payload.begin(), payload.end());
    return true;
}

// The query a client's heartbeat sends on its own, at any moment.
inline bool IsHeartbeatQuery(const Bytes& image)
{
    return image.size() >= 4 && Le32(image, 0) >> 12 == kav::kavVeltTcpClientZor::CmdSystemTimeStamp;
}

class ZorRawServer {
public:
    ZorRawServer() : m_listen(BoundLoopbackSocket(4)), m_port(LocalPort(m_listen)) {}
    ~ZorRawServer()
    {
        CloseCommand();
        if (m_monitor >= 0)
            close(m_monitor);
        if (m_listen >= 0)
            close(m_listen);
    }
    ZorRawServer(const ZorRawServer&) = delete;
    ZorRawServer& operator=(const ZorRawServer&) = delete;

    unsigned short Port() const { return m_port; }

    // Accepts the client's two connections and reads both login requests,
    // telling the connections apart by the login command; answers nothing.
    bool AcceptPair()
    {
        for (int i = 0; i < 2; ++i) {
            if (!WaitFd(m_listen, POLLIN, kPeerWaitMs))
                return false;
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return false;
            Bytes login;
            if (!ReadFrameImage(fd, &login)) {
                close(fd);
                return false;
            }
            const uint32_t command = Le32(login, 0) >> 12;
            int& slot = command == 1000001 ? m_monitor : m_command;
            if (slot >= 0 || (command != 1000001 && command != 1000002)) {
                close(fd);
                return false;
            }
            slot = fd;
        }
        return true;
    }

    // Accepts the login of one connection with the client id given.
    bool AcceptMonitorLogin(uint32_t id) { return AnswerLogin(m_monitor, 1000001, id); }
    bool AcceptCommandLogin(uint32_t id) { return AnswerLogin(m_command, 1000002, id); }

    // The next frame that the command connection sends, heartbeat queries
    // left out: they are taken and counted as they come.
    bool ReadCommandFrame(Bytes* image, int ms = kPeerWaitMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (!ReadAnyCommandFrame(image, MsUntil(deadline)))
                return false;
            if (!IsHeartbeatQuery(*image))
                return true;
            ++m_heartbeatQueries;
        }
    }
    // The next frame that the command connection sends, a heartbeat query too.
    bool ReadAnyCommandFrame(Bytes* image, int ms = kPeerWaitMs)
    {
        if (!m_unread.empty()) {
            *image = m_unread.front();
            m_unread.pop_front();
            return true;
        }
        return m_command >= 0 && ReadFrameImage(m_command, image, ms);
    }
    // True when the command connection sends nothing but heartbeat queries
    // for ms; a frame of the test's that comes meanwhile is kept for the
    // next read.
    bool CommandStaysSilent(int ms)
    {
        if (m_command < 0 || !m_unread.empty())
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const int left = MsUntil(deadline);
            if (left == 0 || !WaitFd(m_command, POLLIN, left))
                return true;
            Bytes image;
            if (!ReadFrameImage(m_command, &image))
                return false;
            if (!IsHeartbeatQuery(image)) {
                m_unread.push_back(image);
                return false;
            }
            ++m_heartbeatQueries;
        }
    }
    // How many heartbeat queries the reads have taken so far.
    int HeartbeatQueries() const { return m_heartbeatQueries; }

    bool SendOnMonitor(const Bytes& bytes)
    {
        return m_monitor >= 0 && send(m_monitor, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                     static_cast<ssize_t>(bytes.size());
    }

    // Orderly close of the command connection: the client learns of it at
    // its next sends.
    void CloseCommand()
    {
        if (m_command >= 0)
            close(m_command);
        m_command = -1;
    }

private:
    static int MsUntil(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

    static bool AnswerLogin(int fd, uint32_t command, uint32_t id)
    {
        Bytes status{0};
        PutLe32(&status, id);
        const Bytes answer = WireData(2, command, status);
        return fd >= 0 &&
               send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size());
    }

    int m_listen;
    unsigned short m_port;
    int m_monitor = -1;
    int m_command = -1;
    std::deque<Bytes> m_unread;   // test frames read while waiting for silence
    int m_heartbeatQueries = 0;
};

} // namespace kavtest

#endif
