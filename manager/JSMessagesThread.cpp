#include "JSMessagesThread.h"

#include <QMutexLocker>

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
        // Emitted without the lock: the GUI thread may queue more meanwhile.
        emit newJSMEssage(script);
    }
}
