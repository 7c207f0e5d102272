// Bundle store loading: 1,000 small data assets from 20 bundles, read by polled requests served by the
// store's worker threads, side by side with synchronous loads of the same set (items = assets a second).
#include "engine/bundle/archive.h"
#include "engine/bundle/bundle_store.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace
{

// Measures how long a bundle store takes to open 20 bundles and load their 1,000 assets, once with
// blocking calls and once with requests polled from the main thread. Both cases read the same
// files, written by Folder() on its first call, and build a store outside the timed loop. Each
// pass opens, loads, checks the count and unloads, so unloading is part of the measured time. The
// asset names packed by Folder() and those built by AssetName() must stay identical, or the loads
// look for names that no bundle holds.
constexpr int kBundles = 20;
constexpr int kAssetsPerBundle = 50;

// Writes the 20 bundles once per process into a scratch folder.
const std::filesystem::path& Folder()
{
    // The initializer of a function-local static runs on the first call only. Both cases make that
    // call before their timed loop, so writing the files is never measured.
    static const std::filesystem::path s_dir = []
    {
        // The process id keeps two runs at the same time out of each other's folder.
        auto dir = std::filesystem::temp_directory_path() / ("d2_bench_bundle_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "media");
        for (int b = 0; b < kBundles; ++b)
        {
            engine::bundle::ArchiveWriter writer;
            for (int a = 0; a < kAssetsPerBundle; ++a)
                writer.Add(
                    "Assets/Media/B" + std::to_string(b) + "/a" + std::to_string(a) + ".asset",
                    R"({"$class":"Item","id":)" + std::to_string(a) +
                        R"(,"name":"item","tags":["a","b","c"],"stats":{"hp":100,"mp":50,"speed":1.5}})");
            std::string bytes, err;
            writer.Finish(bytes, err);
            // The temporary stream closes at the end of this statement, so the file is complete
            // before a store opens it. Binary mode keeps the bytes unchanged.
            std::ofstream(dir / ("media/b" + std::to_string(b) + ".bundle"), std::ios::binary) << bytes;
        }
        return dir;
    }();
    return s_dir;
}

std::string AssetName(int a_b, int a_a)
{
    return "Assets/Media/B" + std::to_string(a_b) + "/a" + std::to_string(a_a) + ".asset";
}

void BM_LoadSync(benchmark::State& a_state)
{
    const auto& dir = Folder();
    engine::BundleStore store({dir, dir / "none", 2});
    for (auto _ : a_state)
    {
        size_t loaded = 0;
        for (int b = 0; b < kBundles; ++b)
        {
            engine::Bundle* bundle = store.OpenBundle("media/b" + std::to_string(b) + ".bundle");
            // Each comparison adds 0 or 1, so a full pass ends at 20 * 50 = 1000 and a single null
            // asset makes the check below fail.
            for (int a = 0; a < kAssetsPerBundle; ++a)
                loaded += bundle->LoadAsset(AssetName(b, a)) != nullptr;
        }
        if (loaded != kBundles * kAssetsPerBundle)
            a_state.SkipWithError("a load failed");
        store.UnloadAll();
    }
    a_state.SetItemsProcessed(a_state.iterations() * kBundles * kAssetsPerBundle);
}

void BM_LoadAsyncPolled(benchmark::State& a_state)
{
    const auto& dir = Folder();
    // One store for the whole run, as an application keeps it: its worker threads start once.
    engine::BundleStore store({dir, dir / "none", static_cast<int>(a_state.range(0))});
    for (auto _ : a_state)
    {
        std::vector<std::shared_ptr<engine::BundleRequest>> opens;
        for (int b = 0; b < kBundles; ++b)
            opens.push_back(store.OpenBundleAsync("media/b" + std::to_string(b) + ".bundle"));
        // Grows by 50 for each bundle seen open, so the loop below ends once all 20 have had their
        // loads started.
        std::vector<std::shared_ptr<engine::AssetRequest>> loads;
        // The main thread polls; each bundle's loads are started on the poll that sees it open.
        while (loads.size() < static_cast<size_t>(kBundles * kAssetsPerBundle))
        {
            for (int b = 0; b < kBundles; ++b)
                if (opens[b] && opens[b]->IsDone())
                {
                    for (int a = 0; a < kAssetsPerBundle; ++a)
                        loads.push_back(opens[b]->GetBundle()->LoadAssetAsync(AssetName(b, a)));
                    // Dropping the request marks the bundle as handled; otherwise the next poll
                    // would start its 50 loads again.
                    opens[b].reset();
                }
            std::this_thread::yield();
        }
        size_t loaded = 0, pending = loads.size();
        while (pending > 0)
        {
            // Recounted on every pass: finished requests are reset and skipped from then on, so
            // each is counted in loaded once, and the loop ends on the first pass that finds none
            // unfinished.
            pending = 0;
            for (auto& r : loads)
                if (r && r->IsDone())
                {
                    loaded += r->GetAsset() != nullptr;
                    r.reset();
                }
                else if (r)
                    ++pending;
            std::this_thread::yield();
        }
        if (loaded != kBundles * kAssetsPerBundle)
            a_state.SkipWithError("a load failed");
        store.UnloadAll();
    }
    a_state.SetItemsProcessed(a_state.iterations() * kBundles * kAssetsPerBundle);
}

BENCHMARK(BM_LoadSync)->Unit(benchmark::kMillisecond)->UseRealTime();
// The argument is the store's third setting, here 1, 2 or 4. Wall time is used because CPU time is
// by default that of the main thread, which would leave out work done on the workers.
BENCHMARK(BM_LoadAsyncPolled)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Written out instead of BENCHMARK_MAIN() so that the scratch folder can be deleted after the last
// case. The error_code overload keeps a failed delete from throwing.
int main(int a_argc, char** a_argv)
{
    benchmark::Initialize(&a_argc, a_argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
    return 0;
}
