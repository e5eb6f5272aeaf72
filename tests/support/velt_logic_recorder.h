// Helpers for tests of the Velt logic layer: id sources that make the ids
// of new frames known in advance, and a recorder of every parser callback
// with the frame's fields copied out (a lent frame is valid only during the
// call).
#ifndef KAV_TEST_VELT_LOGIC_RECORDER_H
#define KAV_TEST_VELT_LOGIC_RECORDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kav_veltlogicparser.h"
#include "velt/kav_veltlogic_internal.h"

namespace kavtest {

// Raw id draws from a list, the last value repeated once it is used up.
class ListedIds {
public:
    explicit ListedIds(std::vector<uint32_t> values) : m_values(std::move(values)) {}
    ~ListedIds() { Uninstall(); }

    void Install() { kav::kavVeltLogicSetIdSource(&ListedIds::Next, this); }
    void Uninstall() { kav::kavVeltLogicSetIdSource(nullptr, nullptr); }

private:
    static uint32_t Next(void* context)
    {
        ListedIds* self = static_cast<ListedIds*>(context);
        const uint32_t value = self->m_values[self->m_next];
        if (self->m_next + 1 < self->m_values.size())
            ++self->m_next;
        return value;
    }

    std::vector<uint32_t> m_values;
    size_t m_next = 0;
};

// Raw id draws first, first + 1, ...
class CountingIds {
public:
    explicit CountingIds(uint32_t first) : m_next(first) {}
    ~CountingIds() { Uninstall(); }

    void Install() { kav::kavVeltLogicSetIdSource(&CountingIds::Next, this); }
    void Uninstall() { kav::kavVeltLogicSetIdSource(nullptr, nullptr); }

private:
    static uint32_t Next(void* context) { return static_cast<CountingIds*>(context)->m_next++; }

    uint32_t m_next;
};

struct LogicEvent {
    enum Kind { Send, Reply, Ack, Answer, Request, Zombie };

    Kind kind;
    // The frame itself; still valid afterwards only while it is pending.
    const kav::kavIVeltLogicFrame* frame = nullptr;
    unsigned id = 0;
    std::string text;   // the text sent (Send, Reply)
    int fid = 0;        // the acknowledged fid (Ack)
    std::string src;    // Answer, Request
    int mid = 0;
    std::string cmd;
    std::string args;
    // Copied from the frame during the call.
    int frameFid = 0;
    int frameMid = 0;
    std::string tag;
    int expiringTime = 0;
    bool completed = false;
    bool expired = false;
};

// Registers itself as every callback of the parser.
class LogicRecorder {
public:
    explicit LogicRecorder(kav::kavVeltLogicParser* parser)
    {
        parser->SetCallbacks(this, &LogicRecorder::OnSend, &LogicRecorder::OnReply,
                             &LogicRecorder::OnAck, &LogicRecorder::OnAnswer,
                             &LogicRecorder::OnRequest, &LogicRecorder::OnZombie);
    }

    std::vector<LogicEvent> events;
    // Run inside the callback, after the event is recorded.
    std::function<void(const LogicEvent&)> onRequest;
    std::function<void()> onZombie;

private:
    static LogicEvent Event(LogicEvent::Kind kind, const kav::kavIVeltLogicFrame* frame)
    {
        LogicEvent event;
        event.kind = kind;
        event.frame = frame;
        event.frameFid = frame->GetFid();
        event.frameMid = frame->GetMid();
        event.tag = frame->GetTag();
        event.expiringTime = frame->GetExpiringTime();
        event.completed = frame->IsCompleted();
        event.expired = frame->IsExpired();
        return event;
    }
    static LogicRecorder* Of(void* context) { return static_cast<LogicRecorder*>(context); }

    static void OnSend(kav::kavVeltLogicParser*, void* context,
                       const kav::kavIVeltLogicFrame* frame, unsigned id, const std::string& text)
    {
        LogicEvent event = Event(LogicEvent::Send, frame);
        event.id = id;
        event.text = text;
        Of(context)->events.push_back(event);
    }
    static void OnReply(kav::kavVeltLogicParser*, void* context,
                        const kav::kavIVeltLogicFrame* frame, unsigned id, const std::string& text)
    {
        LogicEvent event = Event(LogicEvent::Reply, frame);
        event.id = id;
        event.text = text;
        Of(context)->events.push_back(event);
    }
    static void OnAck(kav::kavVeltLogicParser*, void* context,
                      const kav::kavIVeltLogicFrame* frame, unsigned id, int fid)
    {
        LogicEvent event = Event(LogicEvent::Ack, frame);
        event.id = id;
        event.fid = fid;
        Of(context)->events.push_back(event);
    }
    static LogicEvent Message(LogicEvent::Kind kind, const kav::kavIVeltLogicFrame* frame,
                              const std::string& src, unsigned id, int mid,
                              const std::string& cmd, const std::string& args)
    {
        LogicEvent event = Event(kind, frame);
        event.src = src;
        event.id = id;
        event.mid = mid;
        event.cmd = cmd;
        event.args = args;
        return event;
    }
    static void OnAnswer(kav::kavVeltLogicParser*, void* context,
                         const kav::kavIVeltLogicFrame* frame, const std::string& src, unsigned id,
                         int mid, const std::string& cmd, const std::string& args)
    {
        Of(context)->events.push_back(Message(LogicEvent::Answer, frame, src, id, mid, cmd, args));
    }
    static void OnRequest(kav::kavVeltLogicParser*, void* context,
                          const kav::kavIVeltLogicFrame* frame, const std::string& src,
                          unsigned id, int mid, const std::string& cmd, const std::string& args)
    {
        LogicRecorder* self = Of(context);
        self->events.push_back(Message(LogicEvent::Request, frame, src, id, mid, cmd, args));
        if (self->onRequest) {
            const LogicEvent request = self->events.back();   // events may grow inside
            self->onRequest(request);
        }
    }
    static void OnZombie(kav::kavVeltLogicParser*, void* context,
                         const kav::kavIVeltLogicFrame* frame)
    {
        LogicRecorder* self = Of(context);
        self->events.push_back(Event(LogicEvent::Zombie, frame));
        if (self->onZombie)
            self->onZombie();
    }
};

} // namespace kavtest

#endif
