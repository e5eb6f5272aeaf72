#include "kav_eventmanager.h"

#include <cstdio>
#include <deque>

#include "kav_error.h"
#include "kav_osevent.h"
#include "kav_osmutex.h"
#include "kav_osthread.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\kav_eventmanager";
const uint32_t kFlagStopRequested = 1;

} // namespace

// ---- kavEvent ----

struct kavEvent::Record {
    kavString name;
    kavValue value;
    int32_t id;
};

kavEvent::kavEvent(int id, const kavString& name, const kavValue& value)
    : m_pRecord(new Record{name, value, id})
{
}

kavEvent::kavEvent(int id, const kavString& name, const void* data, int length)
    : m_pRecord(new Record{name, kavValue(), id})
{
    const bool hasBytes = data != nullptr && length > 0;
    m_pRecord->value.Set(hasBytes ? data : "", hasBytes ? static_cast<uint64_t>(length) : 0);
}

kavEvent::~kavEvent() {}

int kavEvent::GetId() const
{
    return m_pRecord->id;
}

const kavString& kavEvent::GetName() const
{
    return m_pRecord->name;
}

const kavValue& kavEvent::GetValue() const
{
    return m_pRecord->value;
}

// ---- kavEventManager ----

struct kavEventManager::State {
    uint32_t flags = 0;
    kavEventManagerCallback callback = nullptr;
    void* userData = nullptr;
    kavOsThread* thread = nullptr;
    std::deque<kavIEvent*> queue;
    kavOsEvent wakeUp;
    kavOsMutex lock;
};

kavEventManager::kavEventManager() : m_pState(new State) {}

kavEventManager::~kavEventManager()
{
    kavErrorNoThrowScope noThrow;
    Stop();
    for (kavIEvent* event : m_pState->queue)
        delete event;
    m_pState->queue.clear();
}

void kavEventManager::SetCallback(kavEventManagerCallback callback, void* userData)
{
    m_pState->callback = callback;
    m_pState->userData = userData;
}

int kavEventManager::Start()
{
    Stop();
    m_pState->thread = new kavOsThread(&kavEventManager::thread_queue, this, false);
    if (!m_pState->thread->Start(0))
        return kavErrorReport(
            kavErrorCreate(2, "Can not start Thread", kSourceFile, "kav::kavEventManager::Start", __LINE__));
    return 0;
}

int kavEventManager::Stop()
{
    State& state = *m_pState;
    {
        kavOsScopedLock guard(state.lock);
        state.flags |= kFlagStopRequested;
        // Signalled under the lock: the worker clears the wake-up only in the
        // locked step that also reads the flags, so it cannot miss this one.
        state.wakeUp.Signal();
    }
    if (state.thread != nullptr) {
        state.thread->Stop();
        delete state.thread;
        state.thread = nullptr;
    }
    kavOsScopedLock guard(state.lock);
    state.flags &= ~kFlagStopRequested;
    return 0;
}

int kavEventManager::post(kavIEvent* event)
{
    kavOsScopedLock guard(m_pState->lock);
    m_pState->queue.push_back(event);
    m_pState->wakeUp.Signal();
    return 0;
}

int kavEventManager::Post(int id, const kavString& name, const void* data, int length)
{
    return post(new kavEvent(id, name, data, length));
}

int kavEventManager::Post(int id, const kavString& name, const kavValue& value)
{
    return post(new kavEvent(id, name, value));
}

int kavEventManager::Post(int id, const kavString& name)
{
    return Post(id, name, kavValue());
}

int kavEventManager::Post(int id, const kavString& name, const kavString& data)
{
    return post(new kavEvent(id, name, data.data(), static_cast<int>(data.size())));
}

void kavEventManager::OnEvent(kavIEventManager* manager, kavIEvent* event)
{
    (void)manager;
    const kavValue& value = event->GetValue();
    if (value.IsEmpty())
        printf("[kavEventManager::OnEvent][%i][%s]\n", event->GetId(), event->GetName().c_str());
    else
        printf("[kavEventManager::OnEvent][%i][%s][%s][%s]\n", event->GetId(), event->GetName().c_str(),
               value.GetTypeName().c_str(), value.ToString().c_str());
}

void kavEventManager::thread_queue(kavIOsThread* thread, void* userData)
{
    kavEventManager* self = static_cast<kavEventManager*>(userData);
    State& state = *self->m_pState;
    printf("[kavEventManager]Wait for event...\n");
    for (;;) {
        // One locked step decides: leave on a stop request, take the next
        // event, or clear the wake-up because the queue is empty. A post or a
        // stop that comes after the clear signals it again, so nothing posted
        // is left waiting, and events queued before the start are served
        // without waiting for another post.
        kavIEvent* event = nullptr;
        {
            kavOsScopedLock guard(state.lock);
            if (state.flags & kFlagStopRequested)
                break;
            if (state.queue.empty()) {
                state.wakeUp.Reset();
            } else {
                event = state.queue.front();
                state.queue.pop_front();
            }
        }
        if (event != nullptr) {
            // Owned here, so a handler that throws cannot leak it.
            std::unique_ptr<kavIEvent> taken(event);
            self->OnEvent(self, event);
            if (state.callback != nullptr)
                state.callback(self, state.userData, event);
            continue;
        }
        if (thread->IsStopRequested())
            break;
        state.wakeUp.Wait(kavOsEventInfinite);
    }
    printf("[kavEventManager]Exit thread queue\n");
}

} // namespace kav
