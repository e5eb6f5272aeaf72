#include "JSMessagesThread.h"

#include "JSMessagesThread_p.h"

#include <QMutexLocker>

namespace {

QMutex g_hookLock;
ScriptQueueHook g_hook;

ScriptQueueHook scriptQueueHook()
{
    QMutexLocker lock(&g_hookLock);
    return g_hook;
}

} // namespace

void setScriptQueueHook(ScriptQueueHook hook)
{
    QMutexLocker lock(&g_hookLock);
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
}

void JSMessagesThread::enqueue(const QString& script)
{
    QMutexLocker lock(&m_mutex);
    m_queue.append(script);
    m_wake.wakeOne();
}

void JSMessagesThread::stop()
{
    QMutexLocker lock(&m_mutex);
    m_stopping = true;
    m_wake.wakeAll();
}

void JSMessagesThread::run()
{
    for (;;) {
        QString script;
        {
            QMutexLocker lock(&m_mutex);
            while (m_queue.isEmpty() && !m_stopping)
                m_wake.wait(&m_mutex);
            if (m_stopping)
                return;
            script = m_queue.takeFirst();
        }
        if (const ScriptQueueHook hook = scriptQueueHook())
            hook(script);
        // Emitted without the lock: the GUI thread may queue more meanwhile.
        emit newJSMEssage(script);
    }
}
