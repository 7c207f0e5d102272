// Event and timer costs, each side by side with its baseline in the same run: a buffered send and tick to K
// script handlers against K direct calls of the same script functions, and a timer tick of 10,000 timers
// against a plain loop over 10,000 deadlines.
#include "assets/setting.h"
#include "core/events/event_system.h"
#include "core/timers/timer_manager.h"
#include "script/lua_api.h"
#include "script/lua_state.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

const cs::Setting* BenchSetting()
{
    static const cs::Setting s_setting;
    return &s_setting;
}

double g_now = 0;
double FakeNow()
{
    return g_now;
}

// K distinct script handlers hs[1..K], each storing its argument.
std::vector<cs::LuaFunction> MakeHandlers(cs::LuaState& a_vm, int a_nK)
{
    a_vm.DoString("hs = {} for i = 1, " + std::to_string(a_nK) + " do hs[i] = function(n) x = n end end");
    std::vector<cs::LuaFunction> fs;
    lua_State* L = a_vm.GetState();
    for (int i = 1; i <= a_nK; ++i)
    {
        lua_getglobal(L, "hs");
        lua_rawgeti(L, -1, i);
        fs.push_back(cs::LuaFunction::FromStack(L, -1));
        lua_pop(L, 2);
    }
    return fs;
}

void BM_EventSendTick_D2(benchmark::State& a_state)
{
    cs::LuaState vm;
    const int k = static_cast<int>(a_state.range(0));
    cs::EventSystem::SetSettingSource(&BenchSetting);
    cs::EventSystem* es = cs::EventSystem::Get();
    es->DefineEvent(1, "Bench");
    for (const cs::LuaFunction& f : MakeHandlers(vm, k))
        es->RegisterEventHandler(1, f, cs::LuaTable(), 0);
    int n = 0;
    for (auto _ : a_state)
    {
        es->SendEvent(1, ++n);
        es->Tick(0.033f);
    }
    a_state.SetItemsProcessed(a_state.iterations() * k);
    cs::EventSystem::Destroy();
    cs::EventSystem::SetSettingSource(nullptr);
}

void BM_EventSendTick_DirectCalls(benchmark::State& a_state)
{
    cs::LuaState vm;
    const int k = static_cast<int>(a_state.range(0));
    const std::vector<cs::LuaFunction> fs = MakeHandlers(vm, k);
    int n = 0;
    for (auto _ : a_state)
    {
        ++n;
        for (const cs::LuaFunction& f : fs)
            f.Call(n);
    }
    a_state.SetItemsProcessed(a_state.iterations() * k);
}

constexpr int kTimers = 10000;

void BM_TimerTick_D2(benchmark::State& a_state)
{
    cs::TimerManager::SetClock(&FakeNow);
    cs::TimerManager* tm = cs::TimerManager::Get();
    // Frame-time timers with a period far beyond the run: each tick counts every one down, none fires.
    for (int i = 0; i < kTimers; ++i)
        tm->CreateTimer(1e9f, 0, cs::LuaFunction(), false, false);
    for (auto _ : a_state)
    {
        g_now += 0.033;
        tm->Tick(0.033f);
    }
    a_state.SetItemsProcessed(a_state.iterations() * kTimers);
    cs::TimerManager::Destroy();
    cs::TimerManager::SetClock(nullptr);
}

void BM_TimerTick_PlainLoop(benchmark::State& a_state)
{
    std::vector<float> deadlines(kTimers, 1e9f);
    int fired = 0;
    for (auto _ : a_state)
    {
        for (float& d : deadlines)
        {
            d -= 0.033f;
            if (d <= 0)
            {
                d = 1e9f;
                ++fired;
            }
        }
        benchmark::DoNotOptimize(deadlines.data());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(fired);
    a_state.SetItemsProcessed(a_state.iterations() * kTimers);
}

} // namespace

BENCHMARK(BM_EventSendTick_D2)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(BM_EventSendTick_DirectCalls)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(BM_TimerTick_D2);
BENCHMARK(BM_TimerTick_PlainLoop);

BENCHMARK_MAIN();
