// Receive-path benchmarks: frame reassembly of small (20-200 B) and large (64 KiB-1 MiB) frames in 1024-byte
// reads, side by side with memcpy of the same bytes in the same reads, and heap allocations per message in
// steady state (global operator new is counted in this program). The "net" and "net_data" modules are off.
#include "alloc_count.h"
#include "core/logger.h"
#include "core/world_flags.h"
#include "net/frame.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr size_t kRead = 1024;

// The socket's receive path: pooled messages filled on the "I/O thread", handed over under the queue lock
// once per read, drained and given back to the pool by the "main thread" (here the same thread).
class QueueSink final : public cs::IFrameSink
{
public:
    cs::SocketMessage* AcquireMessage() override
    {
        cs::SocketMessage* m = m_pool.Get();
        m->Reset();
        return m;
    }
    void OnFrame(cs::SocketMessage* a_msg) override { m_ready.Push(a_msg); }
    void DiscardMessage(cs::SocketMessage* a_msg) override { m_pool.Release(a_msg); }

    void HandOver()
    {
        std::lock_guard lock(m_queueLock);
        m_queue.Append(m_ready);
    }
    long long Drain()
    {
        cs::SocketMessageQueue batch;
        {
            std::lock_guard lock(m_queueLock);
            batch.Append(m_queue);
        }
        long long n = 0;
        while (cs::SocketMessage* m = batch.Pop())
        {
            benchmark::DoNotOptimize(m->data.GetData());
            m_pool.Release(m);
            ++n;
        }
        return n;
    }

    cs::SocketMessagePool m_pool;
    cs::SocketMessageQueue m_ready;
    std::mutex m_queueLock;
    cs::SocketMessageQueue m_queue;
};

std::string MakeStream(size_t a_nMin, size_t a_nMax, size_t a_nTotal, size_t& a_nFrames)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> len(a_nMin, a_nMax);
    std::string s;
    a_nFrames = 0;
    while (s.size() < a_nTotal)
    {
        const size_t n = len(rng);
        std::uint8_t head[cs::frame::kHeaderSize];
        cs::frame::WriteHeader(head, static_cast<int>(a_nFrames & 0xFFFF), static_cast<int>(n));
        s.append(reinterpret_cast<const char*>(head), sizeof head);
        s.append(n, static_cast<char>(a_nFrames));
        ++a_nFrames;
    }
    return s;
}

const std::string& SmallStream(size_t& a_nFrames)
{
    static size_t s_n = 0;
    static const std::string s = MakeStream(20, 200, 4 << 20, s_n);
    a_nFrames = s_n;
    return s;
}
const std::string& LargeStream(size_t& a_nFrames)
{
    static size_t s_n = 0;
    static const std::string s = MakeStream(64 << 10, 1 << 20, 32 << 20, s_n);
    a_nFrames = s_n;
    return s;
}

void QuietLogs()
{
    static const bool s_done = []
    {
        cs::WorldFlags::SetStarted(true);
        cs::Logger::RegisterModule("net", false);
        cs::Logger::RegisterModule("net_data", false);
        return true;
    }();
    (void)s_done;
}

void Reassemble(benchmark::State& a_state, const std::string& a_stream, size_t a_nFrames)
{
    QuietLogs();
    cs::FrameReassembler r;
    QueueSink sink;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(a_stream.data());
    long long messages = 0;
    long long allocations = 0;
    bool warm = false;
    for (auto _ : a_state)
    {
        const long long before = d2bench::AllocationCount();
        for (size_t i = 0; i < a_stream.size(); i += kRead)
        {
            const size_t n = std::min(kRead, a_stream.size() - i);
            r.Feed({bytes + i, n}, sink, false);
            sink.HandOver();
            messages += sink.Drain();
        }
        // The first pass grows the pool and its buffers; later passes are the steady state.
        if (warm)
            allocations += d2bench::AllocationCount() - before;
        warm = true;
    }
    a_state.SetBytesProcessed(static_cast<long long>(a_state.iterations()) *
                              static_cast<long long>(a_stream.size()));
    a_state.counters["frames"] = static_cast<double>(a_nFrames);
    a_state.counters["allocs_per_msg"] =
        a_state.iterations() > 1
            ? static_cast<double>(allocations) /
                  (static_cast<double>(a_nFrames) * static_cast<double>(a_state.iterations() - 1))
            : 0.0;
    benchmark::DoNotOptimize(messages);
}

// The baseline: the same bytes copied with memcpy in the same 1024-byte reads.
void Copy(benchmark::State& a_state, const std::string& a_stream)
{
    std::vector<char> out(a_stream.size());
    for (auto _ : a_state)
    {
        for (size_t i = 0; i < a_stream.size(); i += kRead)
        {
            const size_t n = std::min(kRead, a_stream.size() - i);
            std::memcpy(out.data() + i, a_stream.data() + i, n);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(out.data());
    }
    a_state.SetBytesProcessed(static_cast<long long>(a_state.iterations()) *
                              static_cast<long long>(a_stream.size()));
}

void BM_ReassembleSmall(benchmark::State& a_state)
{
    size_t n = 0;
    const std::string& s = SmallStream(n);
    Reassemble(a_state, s, n);
}
void BM_MemcpySmall(benchmark::State& a_state)
{
    size_t n = 0;
    Copy(a_state, SmallStream(n));
}
void BM_ReassembleLarge(benchmark::State& a_state)
{
    size_t n = 0;
    const std::string& s = LargeStream(n);
    Reassemble(a_state, s, n);
}
void BM_MemcpyLarge(benchmark::State& a_state)
{
    size_t n = 0;
    Copy(a_state, LargeStream(n));
}

BENCHMARK(BM_MemcpySmall);
BENCHMARK(BM_ReassembleSmall);
BENCHMARK(BM_MemcpyLarge);
BENCHMARK(BM_ReassembleLarge);

} // namespace

BENCHMARK_MAIN();
