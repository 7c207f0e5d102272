// Pools and containers against their plain counterparts: pool get+release against new/delete, the frame heap
// against std::priority_queue, and handle lookups against an unchecked array and a hash map. Global
// operator new/delete count allocations here; "allocs/iter" must be 0 for the pooled paths.
#include "core/containers/handle_manager.h"
#include "core/containers/object_pool.h"
#include "core/containers/priority_queue.h"

#include "alloc_count.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <new>
#include <queue>
#include <random>
#include <unordered_map>
#include <vector>

namespace
{

// Counts the allocations made inside the timed loop and reports them per iteration.
class AllocCount
{
public:
    AllocCount() : m_nStart(d2bench::AllocationCount()) {}
    void Report(benchmark::State& a_state) const
    {
        a_state.counters["allocs/iter"] = benchmark::Counter(
            static_cast<double>(d2bench::AllocationCount() - m_nStart), benchmark::Counter::kAvgIterations);
    }

private:
    long long m_nStart;
};

// A socket-message-sized element.
struct Message
{
    int nCommand = 0;
    int nLength = 0;
    unsigned char data[248] = {};
};

const auto kReset = [](Message& a_m) { a_m.nLength = 0; };

// ---- one element: get + release against new + delete ----

void BM_NewDelete(benchmark::State& state)
{
    AllocCount count;
    for (auto _ : state)
    {
        Message* m = new Message();
        benchmark::DoNotOptimize(m);
        m->nLength = 1;
        delete m;
    }
    count.Report(state);
}
BENCHMARK(BM_NewDelete);

template <class TLock>
void BM_PoolGetRelease(benchmark::State& state)
{
    cs::ObjectPool<Message, TLock> pool(nullptr, kReset);
    pool.Release(pool.Get());
    AllocCount count;
    for (auto _ : state)
    {
        Message* m = pool.Get();
        benchmark::DoNotOptimize(m);
        m->nLength = 1;
        pool.Release(m);
    }
    count.Report(state);
}
BENCHMARK(BM_PoolGetRelease<cs::NoLock>)->Name("BM_PoolGetRelease/NoLock");
BENCHMARK(BM_PoolGetRelease<std::mutex>)->Name("BM_PoolGetRelease/Mutex");
BENCHMARK(BM_PoolGetRelease<cs::SpinLock>)->Name("BM_PoolGetRelease/SpinLock");

// ---- a burst of 64 elements held at once (a frame's messages), then given back ----

constexpr int kBurst = 64;

void BM_NewDeleteBurst(benchmark::State& state)
{
    Message* held[kBurst];
    AllocCount count;
    for (auto _ : state)
    {
        for (auto& m : held)
        {
            m = new Message();
            benchmark::DoNotOptimize(m);
        }
        for (auto* m : held)
            delete m;
    }
    count.Report(state);
}
BENCHMARK(BM_NewDeleteBurst);

template <class TLock>
void BM_PoolBurst(benchmark::State& state)
{
    cs::ObjectPool<Message, TLock> pool(nullptr, kReset);
    Message* held[kBurst];
    for (auto& m : held)
        m = pool.Get();
    for (auto* m : held)
        pool.Release(m);
    AllocCount count;
    for (auto _ : state)
    {
        for (auto& m : held)
        {
            m = pool.Get();
            benchmark::DoNotOptimize(m);
        }
        for (auto* m : held)
            pool.Release(m);
    }
    count.Report(state);
}
BENCHMARK(BM_PoolBurst<cs::NoLock>)->Name("BM_PoolBurst/NoLock");
BENCHMARK(BM_PoolBurst<std::mutex>)->Name("BM_PoolBurst/Mutex");
BENCHMARK(BM_PoolBurst<cs::SpinLock>)->Name("BM_PoolBurst/SpinLock");

// ---- the frame heap: add N frames in shuffled order, then take them all, lowest frame first ----

struct Frame
{
    int nFrame = 0;
};
struct FrameComparer
{
    int operator()(const Frame* a_a, const Frame* a_b) const { return a_b->nFrame - a_a->nFrame; }
};
struct FrameGreater
{
    bool operator()(const Frame* a_a, const Frame* a_b) const { return a_a->nFrame > a_b->nFrame; }
};

std::vector<Frame> MakeFrames(int a_n)
{
    std::vector<Frame> frames(static_cast<size_t>(a_n));
    for (int i = 0; i < a_n; ++i)
        frames[static_cast<size_t>(i)].nFrame = i;
    std::shuffle(frames.begin(), frames.end(), std::mt19937(1));
    return frames;
}

void BM_HeapFrames(benchmark::State& state)
{
    std::vector<Frame> frames = MakeFrames(static_cast<int>(state.range(0)));
    cs::PriorityQueue<Frame*, FrameComparer> q;
    for (auto& f : frames) // warm-up: the array reaches its steady length
        q.Add(&f);
    q.Clear();
    AllocCount count;
    for (auto _ : state)
    {
        for (auto& f : frames)
            q.Add(&f);
        while (q.Count() > 0)
            benchmark::DoNotOptimize(q.TakeTop());
    }
    count.Report(state);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HeapFrames)->Arg(16)->Arg(256)->Arg(4096);

void BM_StdPriorityQueueFrames(benchmark::State& state)
{
    std::vector<Frame> frames = MakeFrames(static_cast<int>(state.range(0)));
    std::priority_queue<Frame*, std::vector<Frame*>, FrameGreater> q;
    for (auto& f : frames)
        q.push(&f);
    while (!q.empty())
        q.pop();
    AllocCount count;
    for (auto _ : state)
    {
        for (auto& f : frames)
            q.push(&f);
        while (!q.empty())
        {
            benchmark::DoNotOptimize(q.top());
            q.pop();
        }
    }
    count.Report(state);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdPriorityQueueFrames)->Arg(16)->Arg(256)->Arg(4096);

// ---- handle lookups over 1024 live objects, in shuffled order ----

struct Obj
{
    int value = 0;
};
constexpr size_t kObjects = 1024;

std::vector<cs::Handle> ShuffledHandles(cs::HandleManager<Obj>& a_m)
{
    std::vector<cs::Handle> handles(kObjects);
    for (auto& h : handles)
        a_m.Acquire(h);
    std::shuffle(handles.begin(), handles.end(), std::mt19937(2));
    return handles;
}

void BM_HandleLookup(benchmark::State& state)
{
    cs::HandleManager<Obj> m;
    const std::vector<cs::Handle> handles = ShuffledHandles(m);
    size_t i = 0;
    AllocCount count;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(m.GetReference(handles[i]));
        i = (i + 1) & (kObjects - 1);
    }
    count.Report(state);
}
BENCHMARK(BM_HandleLookup);

// Baseline without any check: the object pointer straight from an array by slot index.
void BM_UncheckedArrayLookup(benchmark::State& state)
{
    cs::HandleManager<Obj> m;
    const std::vector<cs::Handle> handles = ShuffledHandles(m);
    std::vector<Obj*> slots;
    for (const auto& p : m.GetUseDatas())
        slots.push_back(p.get());
    size_t i = 0;
    AllocCount count;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(slots[handles[i].GetIndex()]);
        i = (i + 1) & (kObjects - 1);
    }
    count.Report(state);
}
BENCHMARK(BM_UncheckedArrayLookup);

// Baseline with a check: a hash map from handle value to object.
void BM_HashMapLookup(benchmark::State& state)
{
    cs::HandleManager<Obj> m;
    const std::vector<cs::Handle> handles = ShuffledHandles(m);
    std::unordered_map<uint32_t, Obj*> map;
    for (const auto& h : handles)
        map.emplace(h.GetHandle(), m.GetReference(h));
    size_t i = 0;
    AllocCount count;
    for (auto _ : state)
    {
        const auto it = map.find(handles[i].GetHandle());
        benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
        i = (i + 1) & (kObjects - 1);
    }
    count.Report(state);
}
BENCHMARK(BM_HashMapLookup);

} // namespace

BENCHMARK_MAIN();
