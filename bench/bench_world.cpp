// World frame and logger costs: an empty world frame against the same calls through cached pointers; a line
// to a disabled module against an enabled line written and flushed.
#include "core/game_state_manager.h"
#include "core/logger.h"
#include "engine/app/host.h"
#include "engine/fs/files.h"
#include "world/game_world.h"

#include <benchmark/benchmark.h>
#include <filesystem>

namespace
{

struct WorldFixture
{
    WorldFixture()
    {
        dir = std::filesystem::temp_directory_path() / "d2bench-world";
        std::filesystem::create_directories(dir);
        engine::fs::SetPersistentPath(dir);
        world = engine::Node::Create("GameWorld")->AddComponent<cs::GameWorld>();
        host.RunFrame();
    }
    ~WorldFixture()
    {
        host.Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    engine::Host host{engine::HostConfig{engine::Pace::Fast, 1080, 1920}};
    std::filesystem::path dir;
    cs::GameWorld* world = nullptr;
};

// The world's tick: each manager reached through its singleton Get.
void BM_WorldTick(benchmark::State& state)
{
    WorldFixture f;
    for (auto _ : state)
        f.world->Tick(0.033f);
}
BENCHMARK(BM_WorldTick);

// Baseline: the same manager ticks through a pointer held by the caller.
void BM_WorldTickCachedBaseline(benchmark::State& state)
{
    WorldFixture f;
    cs::GameStateManager* m = cs::GameStateManager::Get();
    benchmark::DoNotOptimize(m);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(m);
        m->Tick(0.033f);
    }
}
BENCHMARK(BM_WorldTickCachedBaseline);

void BM_LogExDisabledModule(benchmark::State& state)
{
    WorldFixture f;
    cs::Logger::RegisterModule("net_data", false);
    int i = 0;
    for (auto _ : state)
        cs::Logger::LogEx("net_data", "payload {0} of {1} bytes", ++i, 128);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogExDisabledModule);

void BM_LogExEnabledLine(benchmark::State& state)
{
    WorldFixture f;
    cs::Logger::RegisterModule("net", true);
    int i = 0;
    for (auto _ : state)
        cs::Logger::LogEx("net", "payload {0} of {1} bytes", ++i, 128);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogExEnabledLine);

} // namespace

BENCHMARK_MAIN();
