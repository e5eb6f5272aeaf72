#include "JSMessagesThread.h"

#include "HappensBefore_p.h"
#include "JSMessagesThread_p.h"

namespace {

std::mutex g_hookLock;
ScriptQueueHook g_hook;

ScriptQueueHook scriptQueueHook()
{
    std::lock_guard<std::mutex> lock(g_hookLock);
    return g_hook;
}

} // namespace

void setScriptQueueHook(ScriptQueueHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_hook = std::move(hook);
}

JSMessagesThread::JSMessagesThread(QObject* parent)
    : QThread(parent), m_js(nullptr), m_stopping(false)
{
}

JSMessagesThread::~JSMessagesThread()
{
    stop();
    wait();
    // Once wait() returned, the thread has let go of this object for good.
    happensAfter(this);
}

void JSMessagesThread::enqueue(const QString& script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.append(script);
    m_wake.notify_one();
}

void JSMessagesThread::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
}

void JSMessagesThread::run()
{
    for (;;) {
        QString script;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_queue.isEmpty() || m_stopping; });
            if (m_stopping)
                break;
            script = m_queue.takeFirst();
        }
        if (const ScriptQueueHook hook = scriptQueueHook())
            hook(script);
        // Emitted without the lock: the GUI thread may queue more meanwhile.
        emit newJSMEssage(script);
    }
    // The thread's last touch of this object: QThread::wait() returns after
    // it through Qt's own lock.
    happensBefore(this);
}
