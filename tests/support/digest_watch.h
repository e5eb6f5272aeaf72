// Watches the digests of local files through their piece hook: which
// threads read a file, whether its worker is done with it, and, on demand,
// holds one file's digest before a piece until the test lets it go, or
// slows every piece of it down.
#ifndef ZOR_TEST_DIGEST_WATCH_H
#define ZOR_TEST_DIGEST_WATCH_H

#include <QString>
#include <QThread>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "FileDigest_p.h"
#include "hook_gate.h"

namespace bridgetest {

class DigestWatch {
public:
    // ms bounds every hold, so that a failing test never hangs a worker.
    explicit DigestWatch(int ms = 20000) : m_state(std::make_shared<State>(ms))
    {
        // Workers keep the hook they started with: it holds the state, not
        // the watch.
        const std::shared_ptr<State> state = m_state;
        setDigestPieceHook([state](const QString& path, qint64 offset) { state->piece(path, offset); });
    }
    ~DigestWatch()
    {
        setDigestPieceHook(nullptr);
        m_state->gate.Open();
    }
    DigestWatch(const DigestWatch&) = delete;
    DigestWatch& operator=(const DigestWatch&) = delete;

    // Holds the digest of `path` before it reads from `offset` on.
    void holdAt(const QString& path, qint64 offset)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->heldPath = path;
        m_state->heldOffset = offset;
    }
    // Waits (without turning the event loop) until the held digest stands
    // at its piece.
    bool waitHeld() { return m_state->gate.WaitReached(); }
    // Whether it stands there now, for waits that turn the event loop.
    bool isHeld() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->holding;
    }
    void release() { m_state->gate.Open(); }
    // Every piece of `path` takes at least `ms` longer.
    void slowDown(const QString& path, int ms)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->slowPath = path;
        m_state->slowMs = ms;
    }
    // The threads that read `path` so far.
    std::set<QThread*> threadsOf(const QString& path) const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        std::set<QThread*> threads;
        for (const auto& seen : m_state->readers) {
            if (seen.first == path)
                threads.insert(seen.second);
        }
        return threads;
    }
    // How many workers have let go of `path`.
    int endsOf(const QString& path) const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return static_cast<int>(m_state->ends.count(path));
    }

private:
    struct State {
        explicit State(int ms) : gate(ms) {}
        void piece(const QString& path, qint64 offset)
        {
            bool hold = false;
            int slow = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (offset < 0) {
                    ends.insert(path);
                    return;
                }
                readers.insert({path, QThread::currentThread()});
                hold = path == heldPath && offset == heldOffset;
                if (path == slowPath)
                    slow = slowMs;
            }
            if (hold) {
                setHolding(true);
                gate.Hold();
                setHolding(false);
            }
            if (slow > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(slow));
        }
        void setHolding(bool now)
        {
            std::lock_guard<std::mutex> lock(mutex);
            holding = now;
        }
        std::mutex mutex;
        kavtest::HookGate gate;
        bool holding = false;
        std::set<std::pair<QString, QThread*>> readers;
        std::multiset<QString> ends;
        QString heldPath;
        qint64 heldOffset = -1;
        QString slowPath;
        int slowMs = 0;
    };
    std::shared_ptr<State> m_state;
};

} // namespace bridgetest

#endif
