// Asset instances: CreateObject of a pooled template (recycled) against a fresh clone each time.
#include "assets/asset_manager.h"
#include "core/logger.h"
#include "core/world_flags.h"
#include "engine/app/host.h"
#include "engine/bundle/archive.h"
#include "engine/bundle/decode.h"
#include "engine/fs/files.h"
#include "engine/platform.h"

#include <benchmark/benchmark.h>
#include <filesystem>

namespace
{

// Builds an archive in memory from name and content pairs, which lets the fixture write its
// bundles without any source files.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& a_entries)
{
    engine::bundle::ArchiveWriter w;
    for (auto& [n, b] : a_entries)
        w.Add(n, b);
    std::string out, err;
    w.Finish(out, err);
    return out;
}

struct Content
{
    // The host member is initialized before this body runs and outlives the destructor's body. The
    // benchmarks construct Content before asking for the asset manager, so the files and both
    // paths are in place by then.
    Content()
    {
        dir = std::filesystem::temp_directory_path() / "d2bench-assets";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "data/media");
        // A panel of 1 root and 20 children.
        std::string children;
        // The comma goes before each item but the first, giving {"name": "item0"},{"name":
        // "item1"} and so on up to item19.
        for (int i = 0; i < 20; ++i)
            children += std::string(i ? "," : "") + R"({"name": "item)" + std::to_string(i) + R"("})";
        const std::string prefab = R"({"root": {"name": "Panel", "children": [)" + children + "]}}";
        engine::fs::AtomicWriteFile(dir / "data/media/ui.bundle",
                                    Zip({{"Assets/Media/UI/Panel.prefab", prefab}}));
        // The manifest is itself an archive, named after the platform, and lists the one bundle
        // written above.
        engine::fs::AtomicWriteFile(
            dir / "data" / D2_PLATFORM_NAME,
            Zip({{"assetbundlemanifest", engine::bundle::WriteManifest({{"media/ui.bundle", {}, {}}}, {})}}));
        engine::fs::SetDataPath(dir / "data");
        engine::fs::SetPersistentPath(dir);
    }
    ~Content()
    {
        // The manager goes first, while the host still exists; the files go last. The error_code
        // overload keeps a failed removal from throwing out of the destructor.
        cs::AssetManager::Destroy();
        host.Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
    engine::Host host{engine::HostConfig{engine::Pace::Fast, 100, 100}};
};

const engine::AssetType kNode = engine::AssetType::Of(engine::AssetKind::Template);

// Skips the benchmark unless the panel really instantiates with its 20 children.
bool CheckPanel(benchmark::State& state, cs::AssetManager* a_am, bool a_bPooled)
{
    // The probe uses the same pooling flag as the loop that follows, so it checks the path to be
    // measured and keeps the first creation out of the timing.
    cs::AssetObj* probe = a_am->CreateObject("UI/Panel.prefab", kNode, a_bPooled, false);
    const bool ok = probe->GetLoadState() == cs::EAssetLoadState::Done && probe->GetGameObject() &&
                    probe->GetGameObject()->GetChildCount() == 20;
    // Destroyed on success and failure alike, so no probe instance is left over when the loop
    // starts.
    a_am->DestroyObject(probe);
    if (!ok)
        state.SkipWithError("the panel did not instantiate");
    return ok;
}

void BM_CreateObjectPooled(benchmark::State& state)
{
    Content c;
    auto* am = cs::AssetManager::Get();
    if (!CheckPanel(state, am, true))
        return;
    for (auto _ : state)
    {
        cs::AssetObj* o = am->CreateObject("UI/Panel.prefab", kNode, true, false);
        benchmark::DoNotOptimize(o);
        am->DestroyObject(o);
    }
}
BENCHMARK(BM_CreateObjectPooled);

void BM_CreateObjectFreshClone(benchmark::State& state)
{
    // A local fixture gives each run its own folder contents and host, and its destructor drops
    // the manager, so no instances carry over from the pooled benchmark.
    Content c;
    auto* am = cs::AssetManager::Get();
    if (!CheckPanel(state, am, false))
        return;
    for (auto _ : state)
    {
        cs::AssetObj* o = am->CreateObject("UI/Panel.prefab", kNode, false, false);
        benchmark::DoNotOptimize(o);
        am->DestroyObject(o);
        c.host.GetScene().FlushDestroys(); // the clone's destruction belongs to this iteration
    }
}
BENCHMARK(BM_CreateObjectFreshClone);

} // namespace

BENCHMARK_MAIN();
