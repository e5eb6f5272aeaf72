// A simulated server whose requests and answers a test changes on the way:
// it hands the engine another name than the client asked for (a server that
// answers in its own form of a name, or about something else), keeps a
// request unanswered for good or until the test lets it go, or rewrites an
// answer before it is sent (one that leaves out what it answers).
#ifndef KAV_TEST_ZOR_SIM_REWRITING_H
#define KAV_TEST_ZOR_SIM_REWRITING_H

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "zor_sim.h"
#include "zor_sim_engine.h"
#include "zor_sim_pausing.h"

namespace kavtest {

class RewritingSim : public zorsim::ZorSim {
public:
    enum class Fate { Answer, Drop, Hold };
    // Decides what becomes of a request of `command` whose text is `*text`;
    // a changed text is what the engine acts on and names in its answer.
    // Called in the order requests come; the heartbeat's are not shown.
    using RequestRule = std::function<Fate(uint32_t command, std::string* text)>;
    // Changes the text of an answer to a request of `command` whose text was
    // `request` before it is sent.
    using AnswerRule = std::function<void(uint32_t command, const std::string& request, std::string* answer)>;

    using zorsim::ZorSim::ZorSim;
    ~RewritingSim() override { Stop(); }

    void OnRequest(RequestRule rule)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requestRule = std::move(rule);
    }
    void OnAnswer(AnswerRule rule)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answerRule = std::move(rule);
    }
    size_t HeldCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held.size();
    }
    // Answers the held requests of `command` (of any, when 0), in the order
    // they came.
    void Release(uint32_t command = 0)
    {
        std::deque<std::pair<uint32_t, kav::kavVeltFrame>> held;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_held.begin(); it != m_held.end();) {
                if (command == 0 || it->second.GetCommand() == command) {
                    held.push_back(std::move(*it));
                    it = m_held.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& request : held)
            answer(request.first, request.second);
    }

    void OnClientCommand(uint32_t handle, const kav::kavIVeltFrame* frame) override
    {
        if (!frame || frame->GetCommand() == zorsim::kCmdSystemTimeStamp) {
            zorsim::ZorSim::OnClientCommand(handle, frame);
            return;
        }
        kav::kavVeltFrame request = copyOf(*frame);
        Fate fate = Fate::Answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_requestRule) {
                const std::string text = zorsim::RequestText(request);
                std::string changed = text;
                fate = m_requestRule(request.GetCommand(), &changed);
                if (changed != text)
                    request.SetAsString(changed);
            }
            if (fate == Fate::Hold)
                m_held.emplace_back(handle, copyOf(request));
        }
        if (fate == Fate::Answer)
            answer(handle, request);
    }

private:
    void answer(uint32_t handle, const kav::kavVeltFrame& request)
    {
        AnswerRule rule;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            rule = m_answerRule;
        }
        if (!rule) {
            zorsim::ZorSim::OnClientCommand(handle, &request);
            return;
        }
        const std::string asked = zorsim::RequestText(request);
        GetEngine().Handle(request, zorsim::RequestContext(), [&](zorsim::Reply&& reply) {
            std::string text = zorsim::RequestText(reply.frame);
            rule(request.GetCommand(), asked, &text);
            reply.frame.SetAsString(text);
            SendFrame(reply.target == zorsim::kToEveryone ? 0 : handle, &reply.frame);
            return true;
        });
    }

    std::mutex m_mutex;
    RequestRule m_requestRule;
    AnswerRule m_answerRule;
    std::deque<std::pair<uint32_t, kav::kavVeltFrame>> m_held;
};

} // namespace kavtest

#endif
