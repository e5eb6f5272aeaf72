#ifndef KAV_VELTSERVERTCP_H
#define KAV_VELTSERVERTCP_H

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "kav_flags.h"
#include "kav_osmutex.h"
#include "kav_ostcpsocket.h"
#include "kav_ostcpsocketserver.h"
#include "kav_osthread.h"
#include "kav_veltframe.h"
#include "kav_veltservertcpclient.h"

namespace kav {

class kavIVeltServerTcp {
public:
    virtual ~kavIVeltServerTcp() {}
    virtual void OnFrame(uint32_t handle, const kavIVeltFrame* frame) = 0;
    virtual void SendFrame(uint32_t handle, const kavIVeltFrame* frame) = 0;
    virtual bool GetClientLevel(uint32_t handle, int* level) = 0;
    virtual bool GetClientNames(uint32_t handle, std::string* name, std::string* peerName) = 0;
    virtual bool GetClientUser(uint32_t handle, std::string* user, std::string* peerName) = 0;
    virtual bool OnAuthentication(const kavIVeltFrame* frame, std::string* user, int* level) = 0;
    virtual void OnClientCommand(uint32_t handle, const kavIVeltFrame* frame) = 0;
    virtual void OnZombie(uint32_t handle) = 0;
};

// The server side of the Velt protocol. It listens on a TCP port; every
// accepted socket gets an authentication thread that reads the login frame,
// asks OnAuthentication, answers and lists the connection as a monitor
// connection (the server sends on it) or a command connection (the server
// receives on it). A client relates its command connection to its monitor
// connection with command 1000003 (value type 9, the monitor's handle); what
// the owner then sends to the command connection's handle goes out on that
// monitor connection only.
//
// Login answer: scope 2, the login's command, value type 13, 5 payload bytes:
// status (0 admitted, 1 server full, 2 refused) and, with status 0, the
// connection's handle as unsigned 32-bit little-endian.
//
// A connection whose worker has ended (its client left, a socket error) is
// deleted, its worker joined and OnZombie called by the server thread within
// a poll period, or earlier by the next login.
//
// Derive and override OnAuthentication, OnClientCommand and OnZombie; the
// kit's versions only report, so a bare server admits every login. The hooks
// run on the server's threads with no server lock held. A derived class calls
// Stop in its own destructor, so that no hook runs into a half-destroyed
// object.
class kavVeltServerTcp : public kavIVeltServerTcp {
public:
    struct Settings {
        std::string address = "";            // empty: every local address
        uint16_t port = 18000;               // 0: a free port (see GetPort)
        int backlog = 400;
        int timeOut = 30000;                 // socket time-outs, also the login wait
                                             // (for the whole login frame)
        uint32_t maxPendingLogins = 64;      // connections not yet logged in; more are closed
        uint32_t maxClients = 0xFFFFFFFFu;   // monitor + command listed
        bool allowLocal = true;              // admit a refused same-host login, level 1
        uint32_t maxLoginPayloadSize = 4096; // cap of the login frame's payload
        uint32_t maxPayloadSize = kavVeltSeverTcpClient::kDefaultMaxPayloadSize;
        // Idle wake-up of the connections' workers and of the server
        // thread's sweep of ended connections.
        uint32_t pollPeriod = kavVeltSeverTcpClient::kDefaultPollPeriod;
        uint32_t listenRetryPeriod = 500;    // after a failed listening socket
    };

    // Relation frame command and login commands.
    static constexpr uint32_t CommandLoginMonitor = 1000001;
    static constexpr uint32_t CommandLoginCommand = 1000002;
    static constexpr uint32_t CommandRelation = 1000003;

    kavVeltServerTcp();
    ~kavVeltServerTcp() override;

    kavVeltServerTcp(const kavVeltServerTcp&) = delete;
    kavVeltServerTcp& operator=(const kavVeltServerTcp&) = delete;

    void SetSettings(const Settings& settings);
    Settings GetSettings() const;
    // Starts the server thread (after a Stop); the listening socket is made
    // by that thread. 0 or a report's code.
    int Start();
    // Ends the server thread, waits for the authentication threads and
    // deletes every connection. 0, or 2 when the listening socket could not
    // be closed.
    int Stop();
    // The port the listening socket is bound to; 0 while there is none.
    uint16_t GetPort() const;
    unsigned GetMonitorCount() const;
    unsigned GetCommandCount() const;

    void OnFrame(uint32_t handle, const kavIVeltFrame* frame) override;
    // Queues copies on monitor connections: handle 0 to every one; another
    // handle to its related monitor connection, or to every one when it has
    // none. The caller keeps its frame. Callable from any thread, also from
    // inside OnClientCommand.
    void SendFrame(uint32_t handle, const kavIVeltFrame* frame) override;
    bool GetClientLevel(uint32_t handle, int* level) override;
    bool GetClientNames(uint32_t handle, std::string* name, std::string* peerName) override;
    bool GetClientUser(uint32_t handle, std::string* user, std::string* peerName) override;
    bool OnAuthentication(const kavIVeltFrame* frame, std::string* user, int* level) override;
    void OnClientCommand(uint32_t handle, const kavIVeltFrame* frame) override;
    void OnZombie(uint32_t handle) override;

protected:
    struct ThreadAuthenticationData {
        kavVeltServerTcp* pServer;
        kavOsTcpSocket* pSocket;
    };

    // True when the frame was the relation frame (consumed).
    bool set_relation(uint32_t handle, const kavIVeltFrame* frame);
    bool can_add_client();
    int add_monitor_client(kavVeltSeverTcpClient* client);
    int add_command_client(kavVeltSeverTcpClient* client);
    int reset_server();
    int close_server();
    int on_authenticate(kavOsTcpSocket* socket);
    static void thread_server(kavIOsThread* thread, void* userData);
    static void thread_authenticate(kavIOsThread* thread, void* userData);

private:
    friend class kavVeltServerTcpAccess;

    // Hands out accepted sockets that a connection's stop can wake.
    class AcceptingSocket : public kavOsTcpSocketServer {
    protected:
        kavOsTcpSocket* create_accepted_socket(int handle) override;
    };

    // Under the lock: moves the dead connections of a list (and their
    // relations) to *dead, counted as reaping. delete_dead then deletes them
    // outside the lock.
    void take_dead(std::deque<kavVeltSeverTcpClient*>* list, bool monitor,
                   std::vector<kavVeltSeverTcpClient*>* dead);
    void delete_dead(const std::vector<kavVeltSeverTcpClient*>& dead, bool monitor);
    void sweep();
    // Lists a connection (sweeping its list first); with a first frame, only
    // when that frame could be queued on it, in the same step.
    bool add_client(kavVeltSeverTcpClient* client, bool monitor, kavVeltFrame* firstFrame);
    void forget_relations_of(const kavVeltSeverTcpClient* client);
    kavVeltSeverTcpClient* find_client(uint32_t handle) const;
    bool is_stop_requested() const;

    Settings m_settings;
    kavFlags m_state;
    // Accepted sockets that no list holds yet: counted in the step that
    // counts them as accepted, until their login thread (or the server
    // thread, for one it closes unserved) is through with them.
    uint32_t m_uiAuthenticationCount;
    // Connections taken off the lists whose deletion (and OnZombie) has not
    // finished yet.
    uint32_t m_uiReapingCount;
    // Sockets accepted since construction.
    uint64_t m_uiAcceptedCount;
    // See kavVeltServerTcpAccess::SetLoopPause.
    uint32_t m_uiLoopPause;
    void (*m_acceptedHook)(void* context);
    void* m_acceptedHookContext;
    std::deque<kavVeltSeverTcpClient*> m_monitorClients;
    std::deque<kavVeltSeverTcpClient*> m_commandClients;
    std::map<uint32_t, kavVeltSeverTcpClient*> m_relations;
    AcceptingSocket m_serverSocket;
    kavOsThread* m_pThread;
    mutable kavOsMutex m_mutex;
    // Held by a login from its admission test until it is listed, so logins
    // arriving together cannot all pass the test against the same count.
    // Taken before m_mutex, never while holding it.
    kavOsMutex m_admissionMutex;
    // Held while dead connections are deleted and OnZombie runs. Never taken
    // while holding m_mutex.
    kavOsMutex m_sweepMutex;
};

} // namespace kav

#endif
