#ifndef KAV_OSTCPSOCKETCONNECTOR_H
#define KAV_OSTCPSOCKETCONNECTOR_H

#include "kav_flags.h"
#include "kav_osmutex.h"
#include "kav_osthread.h"
#include "kav_ostcpsocket.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kav {

// The pace of the connect loop (kit-internal; see
// kav_ostcpsocketconnector_p.h).
struct kavOsTcpSocketConnectorTiming;
class kavOsTcpSocketConnectorAccess;

// Brings one socket that it does not own into the connected state from a
// background thread, retrying until the server answers or the owner stops it.
// Every outcome goes to OnTcpSocketConnector on the connector thread: 0 the
// socket is connected (the thread then ends and does not watch the
// connection, unless retry_after_connect asks for another attempt after the
// retry pause), 1 the attempt failed (another follows after the retry
// pause).
//
// Start, Stop and the destructor belong to the owner's thread and must never
// be called from OnTcpSocketConnector: they wait for the connector thread.
// A derived class calls Stop in its own destructor, so the thread never calls
// an override of an object that is half destroyed; this class's destructor
// reports a derived connector whose thread it finds still running, then
// stops it.
class kavOsTcpSocketConnector {
public:
    explicit kavOsTcpSocketConnector(kavOsTcpSocket* pSo);
    virtual ~kavOsTcpSocketConnector();

    kavOsTcpSocketConnector(const kavOsTcpSocketConnector&) = delete;
    kavOsTcpSocketConnector& operator=(const kavOsTcpSocketConnector&) = delete;

    // Called on the connector thread after each attempt. The default prints
    // the state on standard output; overrides may call it first.
    virtual void OnTcpSocketConnector(int state);

    // Starts the connector thread unless it is already on its way. 0, or 7
    // without a socket, 6 or 2 when the thread cannot be made or started.
    // Starting again after a connect drops that connection and makes it anew,
    // also while the connect is still being reported or the thread is still
    // ending (then Start waits for that end).
    int Start();
    // Stops the connector thread and waits for it. Always 0.
    int Stop();

    // Read afresh by every attempt, so a change reaches the next attempt.
    void SetSettings(const std::string& address, const unsigned short& port, const int& timeOut);
    // Any of the targets may be null.
    void GetSettings(std::string* address, unsigned short* port, int* timeOut);

    // Stored and returned only; attempts follow each other after a pause of
    // 1000 ms whatever is set here. 0 is stored as 1.
    void SetReconnectDelay(const int& ms);
    int GetReconnectDelay();

    // The connect loop run by the connector thread; the user data is the
    // connector.
    static void thread(kavIOsThread* pThread, void* pUserData);

protected:
    // Asked on the connector thread right after OnTcpSocketConnector(0):
    // true when the connection turned out unusable and was closed, so that
    // another attempt follows. The connector's own answer is false.
    virtual bool retry_after_connect();

    // State bits for derived classes; the connector itself never touches them.
    kavFlags m_flags;

private:
    friend class kavOsTcpSocketConnectorAccess;

    kavOsMutex m_mutex;
    int m_reconnectDelay;
    int m_timeOut;
    std::string m_address;
    unsigned short m_port;
    kavOsThread* m_pThread;
    kavOsTcpSocket* m_pSo;
    // Read afresh by every attempt, like the settings.
    std::unique_ptr<kavOsTcpSocketConnectorTiming> m_pTiming;
    // The started connector is of a derived class.
    bool m_derived;
    // A thread was started and may still call a handler (under m_mutex).
    bool m_threadActive;
    // Where the connector thread stands, for Start (under m_mutex): idle once
    // no attempt is to come, even while the ending thread still runs.
    enum RunPhase { kRunIdle, kRunAttempting, kRunConnected };
    RunPhase m_phase;
    // Start came while a connect was being reported: the thread attempts again
    // instead of ending (under m_mutex).
    bool m_startAgain;
    void (*m_runEndHook)(void* context);
    void* m_runEndHookContext;

    void run(kavIOsThread* pThread);
};

} // namespace kav

#endif
