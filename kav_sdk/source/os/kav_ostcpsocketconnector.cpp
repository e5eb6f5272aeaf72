#include "kav_ostcpsocketconnector.h"

#include "kav_error.h"
#include "os/kav_ostcpsocketconnector_p.h"

#include <cstdio>
#include <new>
#include <typeinfo>

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\os\\kav_ostcpsocketconnector";
const uint32_t kThreadStackSize = 0x40000;

int report(int code, const char* message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

} // namespace

uint32_t kavOsTcpSocketConnectorTiming::AttemptTimeOut(const int& connectTimeOut) const
{
    uint32_t total = static_cast<uint32_t>(connectTimeOut);
    if (total == 0)
        total = defaultTimeOut;
    if (total < minimumTimeOut)
        total = minimumTimeOut;
    return total;
}

kavOsTcpSocketConnector::kavOsTcpSocketConnector(kavOsTcpSocket* pSo)
    : m_flags(0),
      m_reconnectDelay(5000),
      m_timeOut(0),
      m_port(0),
      m_pThread(nullptr),
      m_pSo(pSo),
      m_pTiming(new kavOsTcpSocketConnectorTiming()),
      m_derived(false),
      m_threadActive(false),
      m_phase(kRunIdle),
      m_startAgain(false),
      m_runEndHook(nullptr),
      m_runEndHookContext(nullptr)
{
}

kavOsTcpSocketConnector::~kavOsTcpSocketConnector()
{
    kavErrorNoThrowScope noThrow;
    // A derived connector's handlers are already gone while its thread may
    // still call them; stopping now is too late to prevent that, but the
    // owner learns of it. A bare connector loses nothing, and its own
    // destructor is how it stops.
    bool threadActive = false;
    {
        kavOsScopedLock lock(m_mutex);
        threadActive = m_threadActive;
    }
    if (m_derived && threadActive)
        report(2,
               "Destroyed while the connector thread runs: a derived connector must stop itself in its own "
               "destructor",
               "kav::kavOsTcpSocketConnector::~kavOsTcpSocketConnector", __LINE__);
    Stop();
}

void kavOsTcpSocketConnector::OnTcpSocketConnector(int state)
{
    printf("kavOsTcpSocketConnector::OnTcpSocketConnector(%i)\n", state);
}

int kavOsTcpSocketConnector::Start()
{
    {
        kavOsScopedLock lock(m_mutex);
        if (m_pSo == nullptr)
            return report(7, "m_pSo == 0, can not start reconnect thre with invalid argument",
                          "kav::kavOsTcpSocketConnector::Start", __LINE__);
        if (m_pThread != nullptr) {
            // A thread that is still to make or is making an attempt is on
            // its way, also when it was created but has not begun its run:
            // replacing it would throw away the attempt just asked for.
            if (m_phase == kRunAttempting)
                return 0;
            // Its attempt connected and it has not yet decided to end: it
            // attempts again, which drops that connection.
            if (m_phase == kRunConnected) {
                m_startAgain = true;
                return 0;
            }
        }
    }

    if (m_pThread != nullptr) {
        // The thread has ended or is ending without another attempt, though
        // it may still be running its last lines: asking whether it runs
        // would take it for one on its way and lose this start. Wait for it
        // and make a new one.
        delete m_pThread;
        m_pThread = nullptr;
    }

    // Only a whole object knows its own type; the destructor needs to know
    // it when the derived part has already gone.
    m_derived = typeid(*this) != typeid(kavOsTcpSocketConnector);
    m_pThread = new (std::nothrow) kavOsThread(&kavOsTcpSocketConnector::thread, this, false);
    if (m_pThread == nullptr)
        return report(6, "m_pThread == 0", "kav::kavOsTcpSocketConnector::Start", __LINE__);

    {
        kavOsScopedLock lock(m_mutex);
        m_threadActive = true;
        m_phase = kRunAttempting;
        m_startAgain = false;
    }
    if (!m_pThread->Start(kThreadStackSize)) {
        delete m_pThread;
        m_pThread = nullptr;
        {
            kavOsScopedLock lock(m_mutex);
            m_threadActive = false;
            m_phase = kRunIdle;
        }
        return report(2, "Can not start the thread", "kav::kavOsTcpSocketConnector::Start", __LINE__);
    }
    return 0;
}

int kavOsTcpSocketConnector::Stop()
{
    if (m_pThread != nullptr) {
        delete m_pThread;
        m_pThread = nullptr;
    }
    return 0;
}

void kavOsTcpSocketConnector::SetSettings(const std::string& address, const unsigned short& port,
                                          const int& timeOut)
{
    kavOsScopedLock lock(m_mutex);
    m_address = address;
    m_port = port;
    m_timeOut = timeOut;
}

void kavOsTcpSocketConnector::GetSettings(std::string* address, unsigned short* port, int* timeOut)
{
    kavOsScopedLock lock(m_mutex);
    if (address != nullptr)
        *address = m_address;
    if (port != nullptr)
        *port = m_port;
    if (timeOut != nullptr)
        *timeOut = m_timeOut;
}

void kavOsTcpSocketConnector::SetReconnectDelay(const int& ms)
{
    kavOsScopedLock lock(m_mutex);
    m_reconnectDelay = (ms == 0) ? 1 : ms;
}

int kavOsTcpSocketConnector::GetReconnectDelay()
{
    kavOsScopedLock lock(m_mutex);
    return m_reconnectDelay;
}

void kavOsTcpSocketConnectorAccess::SetTiming(kavOsTcpSocketConnector& connector,
                                              const kavOsTcpSocketConnectorTiming& timing)
{
    kavOsScopedLock lock(connector.m_mutex);
    *connector.m_pTiming = timing;
}

kavOsTcpSocketConnectorTiming kavOsTcpSocketConnectorAccess::GetTiming(kavOsTcpSocketConnector& connector)
{
    kavOsScopedLock lock(connector.m_mutex);
    return *connector.m_pTiming;
}

void kavOsTcpSocketConnectorAccess::SetRunEndHook(kavOsTcpSocketConnector& connector, void (*hook)(void* context),
                                                  void* context)
{
    kavOsScopedLock lock(connector.m_mutex);
    connector.m_runEndHook = hook;
    connector.m_runEndHookContext = context;
}

bool kavOsTcpSocketConnector::retry_after_connect()
{
    return false;
}

void kavOsTcpSocketConnector::thread(kavIOsThread* pThread, void* pUserData)
{
    static_cast<kavOsTcpSocketConnector*>(pUserData)->run(pThread);
}

void kavOsTcpSocketConnector::run(kavIOsThread* pThread)
{
    // The thread calls no handler once this goes, also when a report throws
    // it out of the loop.
    struct RunEnd {
        kavOsTcpSocketConnector* connector;
        ~RunEnd()
        {
            kavOsScopedLock lock(connector->m_mutex);
            connector->m_threadActive = false;
            connector->m_phase = kRunIdle;
        }
    } runEnd{this};
    kavOsTcpSocket* pSo = m_pSo;

    for (;;) {
        if (pThread->IsStopRequested())
            break;

        std::string address;
        unsigned short port = 0;
        int timeOut = 0;
        GetSettings(&address, &port, &timeOut);
        const kavOsTcpSocketConnectorTiming timing = kavOsTcpSocketConnectorAccess::GetTiming(*this);

        if (pSo->Close() != 0)
            report(2, "Can not close the socket", "kav::kavOsTcpSocketConnector::thread", __LINE__);

        const uint32_t total = timing.AttemptTimeOut(timeOut);
        // A zero step would never add up to the total and spin.
        const uint32_t step = (timing.waitStep == 0) ? 1 : timing.waitStep;
        // 64 bits: with a huge total the count must not wrap back below it.
        uint64_t elapsed = 0;
        bool stopped = false;

        const int begun = pSo->OpenAsyncBegin(address, port);
        if (begun == -4) {
            while (pSo->OpenAsyncWait(step)) {
                if (elapsed >= total) {
                    // Give up on this attempt. Leave at once rather than
                    // trusting one more wait on the closed handle to end the
                    // loop.
                    pSo->Close();
                    break;
                }
                if (pThread->IsStopRequested()) {
                    pSo->OpenAsyncEnd();
                    stopped = true;
                    break;
                }
                elapsed += step;
            }
        } else if (pThread->IsStopRequested()) {
            pSo->OpenAsyncEnd();
            stopped = true;
        }
        if (stopped)
            break;

        pSo->OpenAsyncEnd();

        if (pSo->IsConnected()) {
            {
                kavOsScopedLock lock(m_mutex);
                m_phase = kRunConnected;
            }
            OnTcpSocketConnector(0);
            // An owner that found the connection unusable (its login got no
            // answer) asks for another attempt at the same pace.
            const bool retry = retry_after_connect();
            // Whether to end is decided together with Start's look at the
            // phase, so that no start in between is lost.
            bool again = false;
            {
                kavOsScopedLock lock(m_mutex);
                again = m_startAgain;
                m_startAgain = false;
                m_phase = (retry || again) ? kRunAttempting : kRunIdle;
            }
            // A fresh connection asked for by the owner comes at once, as
            // from a newly started thread.
            if (again)
                continue;
            if (!retry)
                break;
        } else {
            OnTcpSocketConnector(1);
        }
        if (!pThread->WaitForStop(timing.retryPause))
            break;
    }

    report(0, "Exit kavOsTcpSocketConnector::thread", "kav::kavOsTcpSocketConnector::thread", __LINE__);

    void (*hook)(void* context) = nullptr;
    void* hookContext = nullptr;
    {
        kavOsScopedLock lock(m_mutex);
        hook = m_runEndHook;
        hookContext = m_runEndHookContext;
    }
    if (hook != nullptr)
        hook(hookContext);
}

} // namespace kav
