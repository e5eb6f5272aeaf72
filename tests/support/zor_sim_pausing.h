// Simulated servers that keep their answers back while the link stays up,
// as a server busy with other work or a stopped process would.
#ifndef KAV_TEST_ZOR_SIM_PAUSING_H
#define KAV_TEST_ZOR_SIM_PAUSING_H

#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "zor_sim.h"

namespace kavtest {

// A frame lent to the server's notification outlives the call only as a
// copy.
inline kav::kavVeltFrame copyOf(const kav::kavIVeltFrame& frame)
{
    kav::kavVeltFrame copy;
    copy.reset_buffer(frame.GetBufferSize());
    std::memcpy(copy.GetBuffer(), frame.GetBuffer(), frame.GetBufferSize());
    return copy;
}

// A simulated server that can be paused, as a stopped process is: it takes
// every request and answers none until it goes on, then answers them all in
// the order they came.
class PausableSim : public zorsim::ZorSim {
public:
    using zorsim::ZorSim::ZorSim;
    ~PausableSim() override { Stop(); }

    void Pause()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paused = true;
    }
    // Answers what was held on the calling thread; requests that come
    // meanwhile queue behind them.
    void GoOn()
    {
        for (;;) {
            std::pair<uint32_t, kav::kavVeltFrame> next;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_held.empty()) {
                    m_paused = false;
                    return;
                }
                next = std::move(m_held.front());
                m_held.pop_front();
            }
            zorsim::ZorSim::OnClientCommand(next.first, &next.second);
        }
    }

    // How many requests wait for it to go on; the time-stamp queries that
    // a client's heartbeat sends whenever its period comes round are held
    // too, but not counted, so that the count is of the requests a test
    // means.
    size_t Held()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t meant = 0;
        for (const auto& held : m_held)
            meant += held.second.GetCommand() != zorsim::kCmdSystemTimeStamp;
        return meant;
    }

    void OnClientCommand(uint32_t handle, const kav::kavIVeltFrame* frame) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_paused && frame) {
                m_held.emplace_back(handle, copyOf(*frame));
                return;
            }
        }
        zorsim::ZorSim::OnClientCommand(handle, frame);
    }

private:
    std::mutex m_mutex;
    bool m_paused = false;
    std::deque<std::pair<uint32_t, kav::kavVeltFrame>> m_held;
};

// A simulated server that holds the requests a rule names, as one busy with
// them would, and answers the others; Flush answers, in the order they came,
// the held ones that a new rule lets go.
class HoldingSim : public zorsim::ZorSim {
public:
    // Whether a request of that command is held; called for each request in
    // the order they come, and again for held ones at a Flush.
    using Rule = std::function<bool(uint32_t command)>;

    using zorsim::ZorSim::ZorSim;
    ~HoldingSim() override { Stop(); }

    void Hold(Rule rule)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rule = std::move(rule);
    }
    // How many requests it holds now.
    size_t HeldCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held.size();
    }
    void Flush()
    {
        std::deque<std::pair<uint32_t, kav::kavVeltFrame>> go;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_held.begin(); it != m_held.end();) {
                if (m_rule && m_rule(it->second.GetCommand())) {
                    ++it;
                    continue;
                }
                go.push_back(std::move(*it));
                it = m_held.erase(it);
            }
        }
        for (auto& next : go)
            zorsim::ZorSim::OnClientCommand(next.first, &next.second);
    }

    void OnClientCommand(uint32_t handle, const kav::kavIVeltFrame* frame) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (frame && m_rule && m_rule(frame->GetCommand())) {
                m_held.emplace_back(handle, copyOf(*frame));
                return;
            }
        }
        zorsim::ZorSim::OnClientCommand(handle, frame);
    }

private:
    std::mutex m_mutex;
    Rule m_rule;
    std::deque<std::pair<uint32_t, kav::kavVeltFrame>> m_held;
};

} // namespace kavtest

#endif
