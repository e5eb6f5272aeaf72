#ifndef KAV_OSTCPSOCKET_H
#define KAV_OSTCPSOCKET_H

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace kav {

namespace ossock {
class DescriptorUsers;
}

// Pure interface of the kit's TCP sockets. The handle is a POSIX descriptor
// (-1 when there is none).
//
// Transfers answer the requested length when every byte moved, -1 on error
// (also for a negative length), -2 when the socket's time-out passed first and
// -3 when the peer closed the connection (the socket is closed before the
// call returns).
class kavIOsTcpSocket {
public:
    kavIOsTcpSocket() {}
    virtual ~kavIOsTcpSocket() {}

    virtual int GetSocket() const = 0;
    virtual int GetType() const = 0;
    virtual bool IsConnected() const = 0;
    virtual bool IsValid() const = 0;
    virtual bool HasNoError() const = 0;
    virtual std::string GetName() const = 0;
    virtual std::string GetPeerName() const = 0;
    virtual int GetConnectionTime() const = 0;
    virtual bool SetKeepAlive(bool on) = 0;
    virtual bool GetKeepAlive() const = 0;
    virtual bool SetReceiveTimeOut(const int& ms) = 0;
    virtual int GetReceiveTimeOut() const = 0;
    virtual bool SetSendTimeOut(const int& ms) = 0;
    virtual int GetSendTimeOut() const = 0;
    virtual bool IsReadyToReceive(unsigned int ms) = 0;
    virtual int FlushReceive(unsigned int ms, int* discarded) = 0;
    virtual int Receive(char* buffer, int length, int* received) = 0;
    virtual bool IsReadyToSend(unsigned int ms) = 0;
    virtual int Send(const char* buffer, int length) = 0;
    virtual int Close() = 0;
};

// Blocking TCP client socket with millisecond time-outs, a one-step connect
// (Open), a timed connect (OpenWithTimeOut) and a three-step non-blocking
// connect for threads that must stay stoppable:
//
//   int r = so.OpenAsyncBegin(address, port);
//   if (r == -4) while (so.OpenAsyncWait(1000)) { /* check stop; Close() to give up */ }
//   so.OpenAsyncEnd();
//   if (so.IsConnected()) ...
//
// Addresses are "host" or "host:port" (the port in the text wins over the
// port argument); hosts are dotted IPv4 addresses or names.
//
// One thread drives a socket at a time, with one exception: Close may be
// called from any thread. It wakes a thread blocked on the socket (that call
// then returns -3, or false for the waits) and releases the handle exactly
// once even when several threads close at the same time. A handle that
// another thread is still using is shut down at once but released only when
// that use ends, so its number cannot be handed out again under the user.
class kavOsTcpSocket : public kavIOsTcpSocket {
public:
    // Bits of the state flags. The server socket sets Bound (together with
    // Connected) and Listening in the same word.
    enum StateFlag : int {
        FlagCreated = 1,
        FlagPending = 2,
        FlagConnected = 4,
        FlagBound = 8,
        FlagListening = 16,
    };

    // Type 1 with a fresh handle.
    kavOsTcpSocket();
    // Given type, no handle (the server socket passes 2).
    explicit kavOsTcpSocket(const int& type);
    // Adopts an accepted descriptor: connected from now on when it is valid.
    kavOsTcpSocket(const int& type, int handle);
    ~kavOsTcpSocket() override;

    kavOsTcpSocket(const kavOsTcpSocket&) = delete;
    kavOsTcpSocket& operator=(const kavOsTcpSocket&) = delete;

    // Closes (through the virtual Close) and creates a new handle.
    int Reset();
    int SetNonBlocking(bool on);
    // Blocking connect: 0 connected, or 10.
    int Open(const std::string& address, unsigned short port);
    // 0 (finished at once; OpenAsyncEnd still decides), -4 pending, 2 or 10.
    int OpenAsyncBegin(const std::string& address, unsigned short port);
    // True while the connect is still pending after waiting up to ms.
    bool OpenAsyncWait(unsigned int ms);
    // Decides the outcome (read it with IsConnected) and makes the socket
    // blocking again: 0, -1 (the connect failed, e.g. refused) or 2. A connect
    // that is still under way is never taken as connected.
    int OpenAsyncEnd();
    // Connect that gives up after ms: 0 connected, -2 time-out, 2 or 10.
    int OpenWithTimeOut(const std::string& address, unsigned short port, unsigned int ms);

    // One HTTP/1.0 request on a socket of its own; *o_url receives the body
    // (and the header when withHeader). The host text goes into the Host
    // line; "host:port" connects to that port instead of 80. An answer
    // longer than kHttpMaxContentLength, or a header longer than
    // kHttpMaxHeaderLength, is refused with 10. PostUrl joins the chunks of
    // a chunked answer; GetUrl returns the body as it came.
    static constexpr unsigned int kHttpMaxContentLength = 64u * 1024u * 1024u;
    static constexpr unsigned int kHttpMaxHeaderLength = 64u * 1024u;
    static int GetUrl(std::string* o_url, const std::string& host, const std::string& path,
                      bool withHeader, const int& ms);
    static int PostUrl(std::string* o_url, const std::string& host, const std::string& path,
                       const std::string& authorisation, const std::string& contentType,
                       const std::map<std::string, std::string>* pPostData, bool withHeader,
                       const int& ms);

    int GetSocket() const override;
    int GetType() const override;
    bool IsConnected() const override;
    bool IsValid() const override;
    bool HasNoError() const override;
    std::string GetName() const override;
    std::string GetPeerName() const override;
    int GetConnectionTime() const override;
    bool SetKeepAlive(bool on) override;
    bool GetKeepAlive() const override;
    bool SetReceiveTimeOut(const int& ms) override;
    int GetReceiveTimeOut() const override;
    bool SetSendTimeOut(const int& ms) override;
    int GetSendTimeOut() const override;
    bool IsReadyToReceive(unsigned int ms) override;
    int FlushReceive(unsigned int ms, int* discarded) override;
    int Receive(char* buffer, int length, int* received) override;
    bool IsReadyToSend(unsigned int ms) override;
    int Send(const char* buffer, int length) override;
    int Close() override;

    // The raw state flags (StateFlag bits).
    int GetFlags() const { return m_flags.load(); }

protected:
    // Stores the connect time of a connection made now (tick / 1000).
    void MarkConnectedNow();

    // State flags (StateFlag bits). Atomic because Close may run on another
    // thread than the one driving the socket.
    std::atomic<int> m_flags;
    // The descriptor, -1 when there is none. Close takes it with an exchange,
    // so only one closer ever releases it.
    std::atomic<int> m_socket;
    // Kit tick / 1000 when the socket became connected; 0 when never
    // connected or closed.
    std::atomic<int> m_connectTime;
    int m_type;
    // Pending error of a non-blocking connect, kept between OpenAsyncWait
    // (which reads and thereby clears SO_ERROR) and OpenAsyncEnd.
    std::atomic<int> m_connectError;

private:
    // The operations using the descriptor, which keep a closed one open
    // until the last of them ends.
    std::unique_ptr<ossock::DescriptorUsers> m_users;
};

} // namespace kav

#endif
