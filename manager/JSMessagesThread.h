#ifndef JSMESSAGESTHREAD_H
#define JSMESSAGESTHREAD_H

#include <QString>
#include <QStringList>
#include <QThread>

#include <condition_variable>
#include <mutex>

class JS;

// Hands queued page scripts back to the GUI thread one at a time, in the
// order they were queued. The thread sleeps on a condition while the queue
// is empty; stop() wakes it and makes run() return, so its owner can join it.
// The queue's lock is the standard library's, which ThreadSanitizer sees,
// unlike Qt's.
class JSMessagesThread : public QThread {
    Q_OBJECT

public:
    explicit JSMessagesThread(QObject* parent = nullptr);
    ~JSMessagesThread() override;

    // Appends one script; callable from any thread.
    void enqueue(const QString& script);
    // Asks run() to end; scripts still waiting are dropped.
    void stop();

    // Set by the bridge; the thread itself never uses it.
    JS* m_js;

signals:
    void newJSMEssage(QString script);

protected:
    void run() override;

private:
    QStringList m_queue;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping;
};

#endif
