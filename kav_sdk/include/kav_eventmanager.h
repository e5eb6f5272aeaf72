#ifndef KAV_EVENTMANAGER_H
#define KAV_EVENTMANAGER_H

#include <memory>

#include "kav_string.h"
#include "kav_value.h"

namespace kav {

class kavIOsThread;

// One posted event: an id, a name and a value, fixed at construction.
class kavIEvent {
public:
    virtual ~kavIEvent() {}
    virtual int GetId() const = 0;
    virtual const kavString& GetName() const = 0;
    virtual const kavValue& GetValue() const = 0;
};

class kavEvent : public kavIEvent {
public:
    kavEvent(int id, const kavString& name, const kavValue& value);
    // The value is a byte buffer holding a copy of the bytes; a null pointer
    // or a length below 1 gives an empty buffer.
    kavEvent(int id, const kavString& name, const void* data, int length);
    ~kavEvent() override;

    kavEvent(const kavEvent&) = delete;
    kavEvent& operator=(const kavEvent&) = delete;

    int GetId() const override;
    const kavString& GetName() const override;
    const kavValue& GetValue() const override;

private:
    struct Record;
    std::unique_ptr<Record> m_pRecord;
};

class kavIEventManager {
public:
    virtual ~kavIEventManager() {}
    virtual int Post(int id, const kavString& name, const void* data, int length) = 0;
    virtual int Post(int id, const kavString& name, const kavValue& value) = 0;
    virtual int Post(int id, const kavString& name) = 0;
};

// Called on the worker after OnEvent; the event is lent for the call only.
typedef void (*kavEventManagerCallback)(kavIEventManager* manager, void* userData, kavIEvent* event);

// Queued event dispatcher with a worker thread of its own.
//
// Any thread posts; the worker hands each event, in posting order and one at a
// time, to OnEvent and then to the callback, and deletes it. Posts made while
// no worker runs wait in the queue for the next Start. Stop keeps the queue;
// the destructor deletes what is left without dispatching it.
//
// Start, Stop and the destructor belong to the owner's thread and must never
// be called from OnEvent or the callback (they wait for the worker). Set the
// callback before Start: the worker reads it without a lock.
class kavEventManager : public kavIEventManager {
public:
    kavEventManager();
    ~kavEventManager() override;

    kavEventManager(const kavEventManager&) = delete;
    kavEventManager& operator=(const kavEventManager&) = delete;

    void SetCallback(kavEventManagerCallback callback, void* userData);
    // Ends a running worker and starts a new one: 0, or 2 when the thread
    // does not start.
    int Start();
    // Ends the worker after the event in hand; always 0.
    int Stop();

    int Post(int id, const kavString& name, const void* data, int length) override;
    int Post(int id, const kavString& name, const kavValue& value) override;
    int Post(int id, const kavString& name) override;
    // The value is a byte buffer of the text's bytes, zero bytes included.
    int Post(int id, const kavString& name, const kavString& data);

    // Prints the event on standard output.
    virtual void OnEvent(kavIEventManager* manager, kavIEvent* event);

private:
    struct State;
    static void thread_queue(kavIOsThread* thread, void* userData);
    int post(kavIEvent* event);

    std::unique_ptr<State> m_pState;
};

} // namespace kav

#endif
