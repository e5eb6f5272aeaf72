// What the manager's benchmarks share: how long the window's event loop
// stood still, and a bounded turn of the loop until something is done.
#ifndef KAV_BENCH_MANAGER_BENCH_SUPPORT_H
#define KAV_BENCH_MANAGER_BENCH_SUPPORT_H

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace benchsupport {

// The widest gap between the ticks of a 1 ms timer, from start() on.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_widest = qMax(m_widest, m_sinceTick.nsecsElapsed());
            m_sinceTick.restart();
        });
    }
    void start()
    {
        m_widest = 0;
        m_sinceTick.start();
        m_timer.start();
    }
    // The widest gap, in milliseconds.
    double stop()
    {
        m_widest = qMax(m_widest, m_sinceTick.nsecsElapsed());
        m_timer.stop();
        return m_widest / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_widest = 0;
};

// Runs the event loop until `done` or `waitMs` are over; false on time-out.
inline bool runUntil(const std::function<bool()>& done, qint64 waitMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > waitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace benchsupport

#endif
