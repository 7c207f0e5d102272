// Dispatch of small messages through SocketManager::HandleMsg to a framework handler and to a script
// handler, side by side with a direct call of the same framework callback; the "net" and "net_data" log
// modules are off.
#include "core/logger.h"
#include "net/socket_manager.h"
#include "script/lua_api.h"
#include "script/lua_state.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

// Eight command ids registered, messages of 16 payload bytes going round them.
constexpr int kCommands = 8;

// Each benchmark holds one as a function-local static, so the modules are switched off on the
// first call and not again when the library calls the function repeatedly to settle its iteration
// count.
struct Quiet
{
    Quiet()
    {
        cs::Logger::RegisterModule("net", false);
        cs::Logger::RegisterModule("net_data", false);
    }
};

// Message i gets command id 100 + i, so the eight ids 100 to 107 are those the dispatch benchmarks
// register. The messages belong to the caller's pool: each benchmark gives them back with Release
// before the pool goes out of scope.
std::vector<cs::SocketMessage*> MakeMessages(cs::SocketMessagePool& a_pool)
{
    std::vector<cs::SocketMessage*> msgs;
    const std::uint8_t payload[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int i = 0; i < kCommands; ++i)
    {
        cs::SocketMessage* m = a_pool.Get();
        m->Reset();
        m->cmd = 100 + i;
        m->data.Append(payload);
        msgs.push_back(m);
    }
    return msgs;
}

void BM_DirectCallback(benchmark::State& a_state)
{
    static Quiet s_quiet;
    long long sum = 0;
    // Calling through the manager's own ReceivedCallback type keeps the cost of that type in the
    // baseline. The body is the one BM_DispatchToCpp registers: with 16 bytes reported, message 0
    // adds 100 + 1 + 16 = 117.
    const cs::SocketManager::ReceivedCallback cb =
        [&sum](int a_nCmd, std::span<const std::uint8_t> a_data, int a_nLength)
    { sum += a_nCmd + a_data[0] + a_nLength; };
    cs::SocketMessagePool pool;
    std::vector<cs::SocketMessage*> msgs = MakeMessages(pool);
    size_t i = 0;
    for (auto _ : a_state)
    {
        cs::SocketMessage& m = *msgs[i++ % kCommands];
        cb(m.cmd, m.data.Bytes(), m.data.GetDataCount());
    }
    // Marks the total as used, so the compiler cannot drop the callback's work as dead.
    benchmark::DoNotOptimize(sum);
    a_state.SetItemsProcessed(a_state.iterations());
    for (cs::SocketMessage* m : msgs)
        pool.Release(m);
}

void BM_DispatchToCpp(benchmark::State& a_state)
{
    static Quiet s_quiet;
    cs::SocketManager* mgr = cs::SocketManager::Get();
    long long sum = 0;
    for (int c = 0; c < kCommands; ++c)
        mgr->RegisterMsgHandler(100 + c, [&sum](int a_nCmd, std::span<const std::uint8_t> a_data,
                                                int a_nLength) { sum += a_nCmd + a_data[0] + a_nLength; });
    cs::SocketMessagePool pool;
    std::vector<cs::SocketMessage*> msgs = MakeMessages(pool);
    size_t i = 0;
    for (auto _ : a_state)
        mgr->HandleMsg(*msgs[i++ % kCommands]);
    benchmark::DoNotOptimize(sum);
    a_state.SetItemsProcessed(a_state.iterations());
    for (cs::SocketMessage* m : msgs)
        pool.Release(m);
    // The handlers hold a reference to the local sum, so the manager has to go before this
    // function returns.
    cs::SocketManager::Destroy();
}

void BM_DispatchToLua(benchmark::State& a_state)
{
    static Quiet s_quiet;
    cs::LuaState vm;
    vm.DoString("n = 0 owner = {} function onMsg(self, id, bytes) n = n + #bytes end");
    lua_State* L = vm.GetState();
    lua_getglobal(L, "onMsg");
    // Both handles are declared after vm and are therefore destroyed before it, while the Lua
    // state they refer to is still open.
    const cs::LuaFunction f = cs::LuaFunction::FromStack(L, -1);
    lua_getglobal(L, "owner");
    const cs::LuaTable self = cs::LuaTable::FromStack(L, -1);
    // Each lua_getglobal pushed one value; popping two brings the stack back to its starting
    // height.
    cs::lua::Pop(L, 2);
    cs::SocketManager* mgr = cs::SocketManager::Get();
    for (int c = 0; c < kCommands; ++c)
        mgr->RegisterMsgHandler(100 + c, f, self, 0);
    cs::SocketMessagePool pool;
    std::vector<cs::SocketMessage*> msgs = MakeMessages(pool);
    size_t i = 0;
    for (auto _ : a_state)
        mgr->HandleMsg(*msgs[i++ % kCommands]);
    a_state.SetItemsProcessed(a_state.iterations());
    for (cs::SocketMessage* m : msgs)
        pool.Release(m);
    // Ends the manager, with its script handlers, while the local Lua state is still alive.
    cs::SocketManager::Destroy();
}

// A waiting handler added, answered and removed per message (the request-reply path, modal events to an
// empty sink).
void BM_WaitAndReply(benchmark::State& a_state)
{
    static Quiet s_quiet;
    cs::SocketManager* mgr = cs::SocketManager::Get();
    mgr->SetUiEventSink([](std::string_view, std::string_view) {});
    long long sum = 0;
    cs::SocketMessagePool pool;
    std::vector<cs::SocketMessage*> msgs = MakeMessages(pool);
    for (auto _ : a_state)
    {
        // Waits on id 100 because msgs[0] carries it, so the HandleMsg below answers the wait just
        // added; the other seven messages are not used here.
        mgr->WaitMsg(
            100,
            [&sum](int a_nCmd, std::span<const std::uint8_t>, int a_nLength) { sum += a_nCmd + a_nLength; },
            5.0f, nullptr);
        mgr->HandleMsg(*msgs[0]);
    }
    benchmark::DoNotOptimize(sum);
    a_state.SetItemsProcessed(a_state.iterations());
    for (cs::SocketMessage* m : msgs)
        pool.Release(m);
    cs::SocketManager::Destroy();
}

} // namespace

BENCHMARK(BM_DirectCallback);
BENCHMARK(BM_DispatchToCpp);
BENCHMARK(BM_DispatchToLua);
BENCHMARK(BM_WaitAndReply);
BENCHMARK_MAIN();
