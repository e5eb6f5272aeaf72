#ifndef KAV_VELTTCPCLIENT_H
#define KAV_VELTTCPCLIENT_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "kav_flags.h"
#include "kav_osmutex.h"
#include "kav_osthread.h"
#include "kav_ostcpsocket.h"
#include "kav_ostcpsocketconnector.h"
#include "kav_veltframe.h"

namespace kav {

class kavVeltTcpClient;

typedef void (*kavVeltTcpClientReadyCallback)(void* owner, const kavVeltTcpClient* client);
typedef void (*kavVeltTcpClientConnectionCallback)(void* owner, const kavVeltTcpClient* client,
                                                   int socketState, int connectionState);
typedef void (*kavVeltTcpClientAuthenticationCallback)(void* owner, const kavVeltTcpClient* client,
                                                       int code, const std::string& message);
typedef void (*kavVeltTcpClientFrameCallback)(void* owner, const kavVeltTcpClient* client,
                                              const kavIVeltFrame* frame);

// The pace and the limits of one connection (kit-internal; see
// kav_velttcpclient_p.h).
struct kavVeltTcpClientTiming;
class kavVeltTcpClientAccess;

// One authenticated TCP connection to a ZOR server carrying Velt frames in
// one direction: a monitor connection only receives (frames go to OnFrame
// and the frame callback), a command connection only sends (frames go through
// QueueFrame). The connector base opens the socket from its thread; the login
// and the start of the worker run on that thread too.
//
// Socket states of OnConnection: 0 connected, 1 connect attempt failed,
// 2 closed (the worker ended). Connection states: 0 ok, 3 connecting,
// 4 socket error, 5 send time-out, 6 receive too slow, 7 invalid data (a
// header announcing a length outside the accepted range, or a payload that is
// not well formed), 8 closed from host. Login results (OnAuthentication):
// 0 accepted, 1 accepted but the server is full, 2 refused or failed. A
// login that got no answer is announced first with the connection state of
// its cause (4 to 8) and then retried (see IsLoginUnanswered).
//
// Callbacks run on the connector thread and on the worker, never with the
// connection's lock held. Start, Stop and the destructor belong to the
// owner's thread and must never be called from a callback of the same
// connection.
class kavVeltTcpClient : public kavOsTcpSocketConnector {
public:
    // Login commands.
    static const uint32_t MonitorLoginCommand = 1000001;
    static const uint32_t CommandLoginCommand = 1000002;
    // Key XORed over every byte of the login text.
    static const unsigned char LoginKey = 0xA5;

    // State bits of m_state.
    enum : uint8_t {
        StateAuthenticated = 1,
        StateReady = 4,
        StateSender = 8
    };

    // ReadFrame result for a header or payload that the connection refuses;
    // the stream cannot be trusted after it.
    static const int ReadInvalidData = -4;

    kavVeltTcpClient();
    ~kavVeltTcpClient() override;

    kavVeltTcpClient(const kavVeltTcpClient&) = delete;
    kavVeltTcpClient& operator=(const kavVeltTcpClient&) = delete;

    // The login, on the connector thread.
    void OnTcpSocketConnector(int state) override;
    virtual void OnConnection(int socketState, int connectionState);
    virtual void OnAuthentication(int code, const std::string& message);
    virtual void OnReady(const kavVeltTcpClient* client);
    virtual void OnFrame(const kavIVeltFrame* frame);

    // Stored as given, without the lock: call before any Start.
    void SetCallbacks(void* owner, kavVeltTcpClientReadyCallback onReady,
                      kavVeltTcpClientConnectionCallback onConnection,
                      kavVeltTcpClientAuthenticationCallback onAuthentication,
                      kavVeltTcpClientFrameCallback onFrame);

    // Stops, then starts connecting; returns at once. 0, or 2 when the
    // connector does not start.
    int Start(const std::string& address, unsigned short port, bool monitor,
              const std::string& user, const std::string& password);
    // Always 0. Waits for the connector and the worker.
    int Stop();

    // The queue owns the frame from then on; null is ignored. Only a command
    // connection sends its queue.
    void QueueFrame(kavVeltFrame* frame);
    // The socket's result: the image size, -1, -2 or -3; 7 without a frame.
    int SendFrame(const kavIVeltFrame* frame);
    // Reads one frame with the post-login payload cap: the bytes read (9, or 9
    // plus the payload length; 9 alone for a header with a bad check byte,
    // whose payload is not read), -1 socket error, -2 too slow, -3 closed by
    // the peer, ReadInvalidData for a refused length or a malformed payload.
    int ReadFrame(kavVeltFrame* frame, int* received);

    // True once the last login got no answer (nothing sent or received, or a
    // frame that was no answer): its OnAuthentication code 2 is no refusal,
    // and the connector tries again. False again with the next login.
    bool IsLoginUnanswered() const;
    bool IsAuthenticated();
    bool IsReady();
    bool IsSender();
    bool IsSocketConnected();
    unsigned GetClientId();
    std::string GetUserName();

    // The internal stop behind Stop.
    int stop();
    int start_monitor();
    int start_command();
    static void thread_monitor(kavIOsThread* pThread, void* pUserData);
    static void thread_command(kavIOsThread* pThread, void* pUserData);

protected:
    bool retry_after_connect() override;

private:
    friend class kavVeltTcpClientAccess;

    // The connection's socket. Close is serialised with Wake, so a stop can
    // wake a worker blocked on the descriptor without closing it: the worker
    // is joined before the descriptor is released, and a descriptor number
    // is never reused under a running thread.
    class WakeableSocket : public kavOsTcpSocket {
    public:
        WakeableSocket() {}
        int Close() override;
        // Shuts the current descriptor down (both directions) and keeps it.
        void Wake();

    private:
        kavOsMutex m_closeMutex;
    };

    kavVeltTcpClientTiming get_timing();
    int read_frame(kavVeltFrame* frame, int* received, uint32_t maxPayload);
    void login();
    void give_up_login(int connectionState);
    void notify_ready();
    void notify_frame(const kavIVeltFrame* frame);
    void notify_connection(int socketState, int connectionState);
    void notify_authentication(int code, const std::string& message);
    void run_monitor(kavIOsThread* pThread);
    void run_command(kavIOsThread* pThread);

    kavFlags m_state;
    bool m_bMonitor;
    uint32_t m_uiClientId;
    std::string m_strUser;
    std::string m_strPassword;
    std::deque<kavVeltFrame*> m_sendQueue;
    WakeableSocket m_socket;
    kavOsThread* m_pThreadMonitor;
    kavOsThread* m_pThreadCommand;
    void* m_pUserData;
    kavVeltTcpClientReadyCallback m_onReadyCallback;
    kavVeltTcpClientConnectionCallback m_onConnectionCallback;
    kavVeltTcpClientAuthenticationCallback m_onAuthenticationCallback;
    kavVeltTcpClientFrameCallback m_onFrameCallback;
    kavOsMutex m_mutex;
    // Read afresh by every login and worker start, under m_mutex.
    std::unique_ptr<kavVeltTcpClientTiming> m_pTiming;
    // Set while a stop is under way: a login not yet begun is skipped, and a
    // worker woken by the stop does not report the wake-up as a lost link.
    std::atomic<bool> m_stopping;
    std::atomic<bool> m_loginUnanswered;
};

} // namespace kav

#endif
