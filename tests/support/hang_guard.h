// Bounds a call on the test's own thread that could stand still for ever on
// a local path: a FIFO that waits for its other end, a device that never
// ends. A watchdog thread waits for the call; once it has not returned in
// time, the guard marks it as stuck and plays the other end of the FIFOs it
// was given, again and again, so that a call waiting there returns and the
// test fails by its own checks, with the rest of its cases still run. A call
// that even that does not bring back (one reading a device without end)
// aborts the program with a message naming it.
#ifndef ZOR_TEST_HANG_GUARD_H
#define ZOR_TEST_HANG_GUARD_H

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace bridgetest {

class HangGuard {
public:
    // `what` names the call in the abort's message; `fifos` are the FIFOs
    // that it may wait on.
    HangGuard(const QString& what, const QStringList& fifos, int stuckAfterMs = 5000, int abortAfterMs = 30000)
        : m_what(what.toLocal8Bit()), m_fifos(fifos)
    {
        m_watchdog = std::thread([this, stuckAfterMs, abortAfterMs] { watch(stuckAfterMs, abortAfterMs); });
    }
    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_returned = true;
        }
        m_changed.notify_all();
        m_watchdog.join();
        for (const int fd : m_readEnds)
            ::close(fd);
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

    // Whether the call had not returned when its time was up.
    bool stuck() const { return m_stuck.load(); }

private:
    void watch(int stuckAfterMs, int abortAfterMs)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_changed.wait_until(lock, start + std::chrono::milliseconds(stuckAfterMs), [this] { return m_returned; }))
            return;
        m_stuck.store(true);
        while (!m_changed.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_returned; })) {
            if (Clock::now() - start > std::chrono::milliseconds(abortAfterMs)) {
                std::fprintf(stderr, "hang guard: %s did not return within %d ms\n", m_what.constData(), abortAfterMs);
                std::fflush(stderr);
                std::abort();
            }
            lock.unlock();
            releaseFifos();
            lock.lock();
        }
    }

    // A reader waiting for a writer gets one that leaves at once: its read
    // then ends. A writer waiting for a reader gets one that drains it.
    void releaseFifos()
    {
        for (const QString& fifo : m_fifos) {
            const QByteArray name = QFile::encodeName(fifo);
            const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
            if (m_readEnds.size() < 64) {
                const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (reader >= 0)
                    m_readEnds.push_back(reader);
            }
        }
        char sink[4096];
        for (const int fd : m_readEnds) {
            while (::read(fd, sink, sizeof sink) > 0) {
            }
        }
    }

    QByteArray m_what;
    QStringList m_fifos;
    std::vector<int> m_readEnds;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_returned = false;
    std::atomic<bool> m_stuck{false};
    std::thread m_watchdog;
};

} // namespace bridgetest

#endif
