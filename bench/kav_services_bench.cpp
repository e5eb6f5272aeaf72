// Hand-over rate of the kit's queued services (items per second), each beside
// a plain reference: a std::deque under a std::mutex with a
// std::condition_variable, drained by one std::thread, carrying the same
// heap objects.

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "kav_eventmanager.h"
#include "kav_tframequeue.h"

namespace {

const int kItems = 20000;

struct Frame {
    int id;
};

// Counts hand-overs and lets the producer wait for the last one.
class Counter {
public:
    void Add()
    {
        if (++m_count == m_target) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done.notify_all();
        }
    }
    void Expect(int n)
    {
        m_count = 0;
        m_target = n;
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&] { return m_count.load() >= m_target.load(); });
    }

private:
    std::atomic<int> m_count{0};
    std::atomic<int> m_target{0};
    std::mutex m_mutex;
    std::condition_variable m_done;
};

// The reference: the plainest correct queue with one consumer thread.
template <typename T>
class ReferenceQueue {
public:
    explicit ReferenceQueue(Counter* counter)
        : m_counter(counter), m_thread([this] { Run(); })
    {
    }
    ~ReferenceQueue()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void Add(T* item)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(item);
        }
        m_wake.notify_one();
    }

private:
    void Run()
    {
        for (;;) {
            T* item = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stop || !m_items.empty(); });
                if (m_items.empty())
                    return;
                item = m_items.front();
                m_items.pop_front();
            }
            delete item;
            m_counter->Add();
        }
    }

    Counter* m_counter;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<T*> m_items;
    bool m_stop = false;
    std::thread m_thread;
};

// The kit's frame queue, its worker counting every frame it is handed.
class CountingQueue : public kav::kavTFrameQueue<Frame, 1024> {
public:
    explicit CountingQueue(Counter* counter)
        : kav::kavTFrameQueue<Frame, 1024>(&CountingQueue::count, nullptr, nullptr, counter)
    {
    }

private:
    static int count(Frame*, void* counter)
    {
        static_cast<Counter*>(counter)->Add();
        return 0;
    }
};

void BM_FrameQueueHandOver(benchmark::State& state)
{
    Counter counter;
    CountingQueue queue(&counter);
    kav::kavErrorMode = 0; // the queue reports each stop
    queue.Start(true);
    for (auto _ : state) {
        counter.Expect(kItems);
        for (int i = 0; i < kItems; ++i)
            queue.AddFrame(new Frame{i}, 0, 0);
        counter.Wait();
    }
    queue.Stop(true);
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_FrameQueueHandOver)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReferenceFrameHandOver(benchmark::State& state)
{
    Counter counter;
    ReferenceQueue<Frame> queue(&counter);
    for (auto _ : state) {
        counter.Expect(kItems);
        for (int i = 0; i < kItems; ++i)
            queue.Add(new Frame{i});
        counter.Wait();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ReferenceFrameHandOver)->Unit(benchmark::kMillisecond)->UseRealTime();

class CountingManager : public kav::kavEventManager {
public:
    explicit CountingManager(Counter* counter) : m_counter(counter) {}
    ~CountingManager() override { Stop(); }
    void OnEvent(kav::kavIEventManager*, kav::kavIEvent*) override { m_counter->Add(); }

private:
    Counter* m_counter;
};

void BM_EventManagerDispatch(benchmark::State& state)
{
    Counter counter;
    CountingManager manager(&counter);
    manager.Start();
    const kav::kavString name("sensor");
    for (auto _ : state) {
        counter.Expect(kItems);
        for (int i = 0; i < kItems; ++i)
            manager.Post(i, name, kav::kavValue(i));
        counter.Wait();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_EventManagerDispatch)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same events (name and value copied into a heap object) through the
// reference queue.
void BM_ReferenceEventDispatch(benchmark::State& state)
{
    Counter counter;
    ReferenceQueue<kav::kavEvent> queue(&counter);
    const kav::kavString name("sensor");
    for (auto _ : state) {
        counter.Expect(kItems);
        for (int i = 0; i < kItems; ++i)
            queue.Add(new kav::kavEvent(i, name, kav::kavValue(i)));
        counter.Wait();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ReferenceEventDispatch)->Unit(benchmark::kMillisecond)->UseRealTime();

double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// CPU the whole process spends while one frame waits 100 ms for its delay:
// the worker should sleep until the frame is due, not cycle through the
// queue. Reference: the same 100 ms spent in a plain sleep before the frame
// goes to the reference queue.
void BM_FrameQueueWaitingForDelay(benchmark::State& state)
{
    Counter counter;
    CountingQueue queue(&counter);
    kav::kavErrorMode = 0;
    queue.Start(true);
    double cpu = 0;
    for (auto _ : state) {
        const double begin = ProcessCpuMs();
        counter.Expect(1);
        queue.AddFrame(new Frame{1}, 0, 100);
        counter.Wait();
        cpu += ProcessCpuMs() - begin;
    }
    queue.Stop(true);
    state.counters["process_cpu_ms"] = cpu / state.iterations();
}
BENCHMARK(BM_FrameQueueWaitingForDelay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ReferenceWaitingForDelay(benchmark::State& state)
{
    Counter counter;
    ReferenceQueue<Frame> queue(&counter);
    double cpu = 0;
    for (auto _ : state) {
        const double begin = ProcessCpuMs();
        counter.Expect(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        queue.Add(new Frame{1});
        counter.Wait();
        cpu += ProcessCpuMs() - begin;
    }
    state.counters["process_cpu_ms"] = cpu / state.iterations();
}
BENCHMARK(BM_ReferenceWaitingForDelay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
