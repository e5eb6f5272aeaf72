// A raw ZOR server on 127.0.0.1 driven step by step by the test's own
// thread: it takes a client's two connections, answers their logins when
// and how the test says, reads what the command connection sends frame by
// frame and sends exact bytes on the monitor connection. Every wait is
// bounded.
#ifndef KAV_TEST_ZOR_RAW_SERVER_H
#define KAV_TEST_ZOR_RAW_SERVER_H

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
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

    // The next frame that the command connection sends.
    bool ReadCommandFrame(Bytes* image, int ms = kPeerWaitMs)
    {
        return m_command >= 0 && ReadFrameImage(m_command, image, ms);
    }
    // True when the command connection sends nothing for ms.
    bool CommandStaysSilent(int ms) { return m_command >= 0 && !WaitFd(m_command, POLLIN, ms); }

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
};

} // namespace kavtest

#endif
