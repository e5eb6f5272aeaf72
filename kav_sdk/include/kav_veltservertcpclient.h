#ifndef KAV_VELTSERVERTCPCLIENT_H
#define KAV_VELTSERVERTCPCLIENT_H

#include <cstdint>
#include <deque>
#include <string>

#include "kav_flags.h"
#include "kav_osevent.h"
#include "kav_osmutex.h"
#include "kav_ostcpsocket.h"
#include "kav_osthread.h"
#include "kav_veltframe.h"

namespace kav {

class kavVeltServerTcp;

// One accepted connection of the Velt server. The server's authentication
// thread reads the login frame and writes the answer through it; after the
// login one worker runs, the mirror image of the client's:
//   monitor connection (login 1000001): thread_monitor drains the send queue
//                                        onto the socket;
//   command connection (login 1000002): thread_command reads frames and hands
//                                        each to the server's OnFrame.
// A connection never reports its own end: its worker marks it dead (zombie)
// and closes the socket; the server sweeps dead connections.
//
// Lock order: the server's lock before a connection's. The connection never
// holds its own lock while it calls into the server or moves data.
class kavVeltSeverTcpClient {
public:
    enum StateBit : uint8_t {
        StateAuthenticated = 1,
        StateZombie = 2,
        StateReady = 4,
        StateCommand = 8,
        StateStopRequested = 16
    };

    // ReadFrame result beside the socket's -1/-2/-3: the header announced a
    // payload that no peer may send (length 0, beyond the cap, a double
    // shorter than 8 bytes) or the image is malformed (a text without its
    // zero byte). Nothing was allocated for it; the connection must end.
    static constexpr int ReadInvalidData = -4;
    // Largest payload accepted from a peer after the login.
    static constexpr uint32_t kDefaultMaxPayloadSize = 64u * 1024u * 1024u;
    // Idle wake-up of the workers.
    static constexpr uint32_t kDefaultPollPeriod = 2500;

    // An accepted socket whose descriptor a stop can shut down without
    // closing it: Close and Wake are serialised, so Wake never touches a
    // descriptor number that a Close (also one made inside a Receive that saw
    // the peer's close) has already given back.
    class WakeableSocket : public kavOsTcpSocket {
    public:
        explicit WakeableSocket(int handle) : kavOsTcpSocket(1, handle) {}
        ~WakeableSocket() override;
        int Close() override;
        // Shuts both directions down and keeps the descriptor.
        void Wake();

    private:
        kavOsMutex m_closeMutex;
    };

    // Sets the socket's receive and send time-outs to timeOut ms and keep-alive
    // on; takes ownership of the socket (which may be null).
    kavVeltSeverTcpClient(kavVeltServerTcp* server, kavOsTcpSocket* socket, int timeOut, int level);
    virtual kavVeltSeverTcpClient* Self();
    // Stops the worker (see stop) and frees socket and queue.
    virtual ~kavVeltSeverTcpClient();

    kavVeltSeverTcpClient(const kavVeltSeverTcpClient&) = delete;
    kavVeltSeverTcpClient& operator=(const kavVeltSeverTcpClient&) = delete;

    // Nonzero, and distinct among the connections alive in the process.
    uint32_t GetHandle() const;
    bool IsConnected() const;
    bool IsAuthenticated() const;
    bool IsZombie() const;
    bool IsReady() const;
    bool IsCommand() const;
    // The peer's dotted address equals the local one (same host).
    bool IsLocal() const;
    // "a.b.c.d:port" of the local and peer ends; outputs untouched once the
    // socket is gone. Null outputs are skipped.
    void GetNames(std::string* name, std::string* peerName) const;
    void GetUserName(std::string* user) const;
    int GetLevel() const;
    void SetLevel(int level);
    void SetUserName(const std::string& user);
    // Adds bits to the state.
    void SetState(uint8_t bits);

    // Cap on the payload length that ReadFrame accepts (clamped so that the
    // whole image still fits a socket transfer).
    void SetMaxPayloadSize(uint32_t size);
    uint32_t GetMaxPayloadSize() const;
    // Period of the workers' idle wake-ups (default kDefaultPollPeriod).
    void SetPollPeriod(uint32_t milliseconds);

    // Appends a heap frame for thread_monitor; the queue owns it from then
    // on. False, and the caller keeps the frame, for a null frame or a
    // connection that is closed or dead.
    bool QueueFrame(kavVeltFrame* frame);
    // Reads one frame: 9 or 9 + payload length, -1 socket error, -2 time-out,
    // -3 peer closed or no socket, ReadInvalidData. A result of 9 with an
    // invalid check byte means the frame is to be skipped.
    int ReadFrame(kavVeltFrame* frame, int* received);
    // The same, but the whole frame must arrive within wholeFrameTimeOut ms
    // however the peer spreads its bytes (-2 otherwise); 0 is ReadFrame.
    int ReadFrame(kavVeltFrame* frame, int* received, uint32_t wholeFrameTimeOut);
    // Writes the whole image: its size, or the code of a report (2, 7, 10).
    int SendFrame(const kavIVeltFrame* frame);

    int start_monitor();
    int start_command();
    // Wakes the worker (its socket is shut down, not yet closed), joins it,
    // then closes and deletes the socket and the queued frames. Never called
    // from the worker or from inside the server's OnFrame of this connection.
    // Always 0; may run more than once.
    int stop();

    static void thread_monitor(kavIOsThread* thread, void* userData);
    static void thread_command(kavIOsThread* thread, void* userData);

private:
    friend class kavVeltServerTcp;

    bool is_state(uint8_t bits) const;
    void end_worker(const char* function, const char* exitMessage);
    // The wait for a stop request that ends each turn of a worker's loop.
    void set_loop_pause(uint32_t milliseconds);

    kavFlags m_state;
    kavVeltServerTcp* m_pServer;
    kavOsTcpSocket* m_pSocket;
    kavOsThread* m_pThreadMonitor;
    kavOsThread* m_pThreadCommand;
    kavOsEvent m_sendEvent;
    std::deque<kavVeltFrame*> m_sendQueue;
    int m_iLevel;
    std::string m_strUser;
    bool m_bLocal;
    mutable kavOsMutex m_mutex;
    uint32_t m_uiHandle;
    uint32_t m_uiMaxPayloadSize;
    uint32_t m_uiPollPeriod;
    uint32_t m_uiLoopPause;
};

} // namespace kav

#endif
