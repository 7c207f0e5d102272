// The lockstep battle layer, each case beside its baseline in the same run:
// - catch-up: 10,000 buffered frames of 8 commands run at once by the network driver (game time per wall
//   time, heap allocations per run), against the same ExecCommand and frame-function calls made straight
//   from C++ without the driver;
// - one command through the binding from Lua (Create, ExecCommand, Release), against a plain Lua object
//   taking the same calls;
// - a command's round trip from D2FrameSyncManager::SendFrameCommand to its ExecCommand through
//   d2devserver's lockstep room on loopback (16 ms frames, real clock), against an echo round trip through
//   the same server and the same socket manager.
// The "frameSync" log module stays off (its default), so the per-command log lines cost nothing.
#include "alloc_count.h"
#include "support/battle_world.h"

#include "assets/asset_manager.h"
#include "core/events/event_system.h"
#include "core/logger.h"
#include "core/tables/base_table.h"
#include "core/world_flags.h"
#include "engine/app/host.h"
#include "engine/bundle/archive.h"
#include "engine/bundle/decode.h"
#include "engine/fs/files.h"
#include "engine/net/tcp.h"
#include "engine/platform.h"
#include "framesync/d2_battle_main.h"
#include "game_server.h"
#include "net/socket_manager.h"
#include "proto/lockstep.pb.h"
#include "script/lua_api.h"
#include "script/lua_manager.h"
#include "script/lua_state.h"
#include "world/bindings/bindings.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// The command table the client reads (Main/CustomAsset/Cmd.asset) and the server routes by.
constexpr const char* kCmdTable = R"({"$class": "JsonBase", "m_arrJsonInfos": [
    {"name": "EchoReq", "id": 1003}, {"name": "EchoRsp", "id": 1004},
    {"name": "SendFrameDataReq", "id": 2001}, {"name": "FrameSynchronizationDataRsp", "id": 2002},
    {"name": "SendLostFrameDataToClientReq", "id": 2003}, {"name": "SendLostFrameDataToClientRsp", "id": 2004}]})";
constexpr int kEchoReq = 1003;
constexpr int kEchoRsp = 1004;
constexpr int kBattleServer = 7;

// Type 1 counts its runs (the least an ExecCommand can do); type 2 tells C++ which command ran, for the
// round trip. RunBound and RunPlain are the two loops of the per-command case: the same three calls per
// command, and inside them the same script work (load on create, run, type query and reset on release).
constexpr const char* kRules = R"(
local executed = 0
function MakeClass(t, exec)
  local C = {}
  C.__index = C
  function C:new() return setmetatable({seat = 0, type = t, p1 = 0, p2 = 0, p3 = 0}, C) end
  function C:GetCommandType() return self.type end
  C.ExecCommand = exec or function(self) executed = executed + 1 end
  function C:Deserialization(d) self.seat, self.type, self.p1, self.p2, self.p3 = d.seat, d.type, d.param1, d.param2, d.param3 end
  function C:Serialization() return cs.FrameCommandData.New(self.seat, self.type, self.p1, self.p2, self.p3) end
  return C
end
local factory = cs.FrameCommandFactory.Get()
factory:RegisterScriptCommandType(1, MakeClass(1))
factory:RegisterScriptCommandType(2, MakeClass(2, function(self) BenchExecuted(self.p1) end))
battle = {}
function OnFrame(self, ms) end
function Executed() return executed end

function RunBound(n)
  local f = cs.FrameCommandFactory.Get()
  local data = cs.FrameCommandData.New(1, 1, 7, 0, 0)
  for i = 1, n do
    local c = f:Create(data)
    c:ExecCommand()
    f:Release(c)
  end
end

-- A pool of plain objects doing in Lua what the factory does around the script object.
local Plain = MakeClass(1)
local plainPool = {idle = {}}
function plainPool:Create(d)
  local idle = self.idle
  local n = #idle
  local c
  if n > 0 then c = idle[n] idle[n] = nil else c = Plain:new() end
  c:Deserialization(d)
  return c
end
function plainPool:Release(c)
  local t = c:GetCommandType()
  c:Deserialization({seat = 0, type = t, param1 = 0, param2 = 0, param3 = 0})
  local idle = self.idle
  idle[#idle + 1] = c
end
function RunPlain(n)
  local data = {seat = 1, type = 1, param1 = 7, param2 = 0, param3 = 0}
  for i = 1, n do
    local c = plainPool:Create(data)
    c:ExecCommand()
    plainPool:Release(c)
  end
end
)";

using Clock = std::chrono::steady_clock;

double SteadySeconds()
{
    static const Clock::time_point start = Clock::now();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The round trip's hook: the last command of type 2 that ran, and when.
int g_nExecutedId = -1;
double g_fExecutedAt = 0;

int BenchExecuted(lua_State* L)
{
    g_nExecutedId = static_cast<int>(lua_tointeger(L, 1));
    g_fExecutedAt = SteadySeconds();
    return 0;
}

// The battle's world, once for the whole run, with the rules above and the round trip's hook.
struct World : d2test::BattleWorld
{
    World() : BattleWorld("d2bench-framesync", kCmdTable, &SteadySeconds), lua(Lua())
    {
        SetGlobal("BenchExecuted", &BenchExecuted);
        lua->DoString(kRules);
        bReady = cs::JsonBase::CmdID("SendFrameDataReq") == 2001;
    }

    cs::LuaManager* lua;
    bool bReady = false;
};

// Built on first use and torn down at exit (registered after everything it starts, so it runs before their
// statics go).
World* g_world = nullptr;

World& TheWorld()
{
    if (!g_world)
    {
        g_world = new World();
        std::atexit(
            []
            {
                delete g_world;
                g_world = nullptr;
            });
    }
    return *g_world;
}

// Drops the idle commands an earlier case left in the factory and collects, so that no case pays for the
// script heap of another (a full collection walks every live object).
void FreshHeap()
{
    cs::FrameCommandFactory::Get()->Clear();
    TheWorld().lua->DoString("collectgarbage('collect')");
}

// ---- catch-up ----

constexpr int kFrames = 10000;
constexpr int kCommandsPerFrame = 8;
constexpr double kGameSeconds = kFrames * 0.016;

// Reports the counters every catch-up case shares.
void ReportCatchUp(benchmark::State& a_state, long long a_nAllocs)
{
    // Game seconds run per wall second: 10,000 frames are 160 s of battle.
    a_state.counters["game_x_realtime"] =
        benchmark::Counter(kGameSeconds, benchmark::Counter::kIsIterationInvariantRate);
    a_state.counters["allocs/iter"] =
        benchmark::Counter(static_cast<double>(a_nAllocs), benchmark::Counter::kAvgIterations);
    a_state.SetItemsProcessed(a_state.iterations() * kFrames * kCommandsPerFrame);
}

// The network driver running every buffered frame at once, as a client that fell behind (or re-entered a
// battle) does. The frames are filled while the timer is paused; the fill's own time and allocations are
// reported apart.
void BM_CatchUp_Driver(benchmark::State& a_state)
{
    FreshHeap();
    World& w = TheWorld();
    cs::FrameCommandFactory* factory = cs::FrameCommandFactory::Get();
    cs::FrameSyncManager driver;
    driver.SetFrameUpdateCallback(w.Global<cs::LuaFunction>("OnFrame"), w.Global<cs::LuaTable>("battle"));
    driver.StartFrame(nullptr);
    std::vector<cs::Frame*> list;
    list.reserve(kFrames);
    // Indices keep growing from run to run: the newest frame of a run waits (it may still be incomplete) and
    // is the first one of the next.
    int32_t next = 1;
    const auto fill = [&]
    {
        for (int i = 0; i < kFrames; ++i, ++next)
        {
            cs::Frame* f = driver.GetFrameObj();
            f->frameIdx = next;
            f->frameProgress = next;
            for (int k = 0; k < kCommandsPerFrame; ++k)
                f->commands.push_back(factory->Create(cs::FrameCommandData{1 + k % 2, 1, next, k, 0}));
            list.push_back(f);
        }
        driver.ReceiveFrames(list);
    };
    // Two warm-up runs bring the frame pool, the command pool, the frames' lists and the queue to size.
    for (int i = 0; i < 2; ++i)
    {
        fill();
        driver.UpdateAllFrames();
    }
    const long long nExecutedBefore = w.lua->DoString<long long>("return Executed()");
    const int32_t firstFrame = driver.GetCurrentFrame();
    long long allocsRun = 0;
    long long allocsFill = 0;
    double fillSeconds = 0;
    for (auto _ : a_state)
    {
        a_state.PauseTiming();
        const auto t0 = Clock::now();
        const long long a0 = d2bench::AllocationCount();
        fill();
        allocsFill += d2bench::AllocationCount() - a0;
        fillSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        a_state.ResumeTiming();
        const long long a1 = d2bench::AllocationCount();
        driver.UpdateAllFrames();
        allocsRun += d2bench::AllocationCount() - a1;
    }
    const long long nRuns = a_state.iterations();
    const long long nExecuted = w.lua->DoString<long long>("return Executed()") - nExecutedBefore;
    if (driver.GetCurrentFrame() - firstFrame != nRuns * kFrames ||
        nExecuted != nRuns * kFrames * kCommandsPerFrame)
        a_state.SkipWithError("the driver did not run every buffered frame and command");
    ReportCatchUp(a_state, allocsRun);
    a_state.counters["fill_allocs/iter"] =
        benchmark::Counter(static_cast<double>(allocsFill), benchmark::Counter::kAvgIterations);
    a_state.counters["fill_ms/iter"] = benchmark::Counter(fillSeconds * 1000.0 / static_cast<double>(nRuns));
    driver.StopFrame();
    if (driver.GetFramePool().CountActive() != 0)
        a_state.SkipWithError("a frame was not given back at stop");
}
BENCHMARK(BM_CatchUp_Driver)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the same 80,000 ExecCommand calls on the commands' script objects and 10,000 frame-function
// calls, straight from C++ through the script references.
void BM_CatchUp_DirectCallsBaseline(benchmark::State& a_state)
{
    FreshHeap();
    World& w = TheWorld();
    cs::FrameCommandFactory* factory = cs::FrameCommandFactory::Get();
    cs::FrameCommand* commands[kCommandsPerFrame];
    cs::LuaTable objects[kCommandsPerFrame];
    for (int k = 0; k < kCommandsPerFrame; ++k)
    {
        commands[k] = factory->Create(cs::FrameCommandData{1 + k % 2, 1, 1, k, 0});
        objects[k] = commands[k]->GetTable();
    }
    const cs::LuaFunction onFrame = w.Global<cs::LuaFunction>("OnFrame");
    const cs::LuaTable battle = w.Global<cs::LuaTable>("battle");
    const auto run = [&]
    {
        for (int i = 0; i < kFrames; ++i)
        {
            for (const cs::LuaTable& o : objects)
                o.CallField("ExecCommand", true);
            onFrame.Call(battle, 16);
        }
    };
    run();
    const long long nExecutedBefore = w.lua->DoString<long long>("return Executed()");
    long long allocs = 0;
    for (auto _ : a_state)
    {
        const long long a0 = d2bench::AllocationCount();
        run();
        allocs += d2bench::AllocationCount() - a0;
    }
    if (w.lua->DoString<long long>("return Executed()") - nExecutedBefore !=
        a_state.iterations() * kFrames * kCommandsPerFrame)
        a_state.SkipWithError("the script objects were not called");
    ReportCatchUp(a_state, allocs);
    for (cs::FrameCommand* c : commands)
        factory->Release(c);
}
BENCHMARK(BM_CatchUp_DirectCallsBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- one command through the binding ----

constexpr int kLoop = 10000;

void RunLoop(benchmark::State& a_state, const char* a_strLoop)
{
    FreshHeap();
    World& w = TheWorld();
    const cs::LuaFunction loop = w.Global<cs::LuaFunction>(a_strLoop);
    loop.Call(kLoop); // warm-up: the pools and the traces
    const long long nExecutedBefore = w.lua->DoString<long long>("return Executed()");
    for (auto _ : a_state)
        loop.Call(kLoop);
    if (w.lua->DoString<long long>("return Executed()") - nExecutedBefore != a_state.iterations() * kLoop)
        a_state.SkipWithError("the commands did not run");
    // Seconds per command, shown in ns.
    a_state.counters["per_cmd"] = benchmark::Counter(kLoop, benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
    a_state.SetItemsProcessed(a_state.iterations() * kLoop);
}

// local c = f:Create(data) c:ExecCommand() f:Release(c), with the factory and FrameCommand bound.
void BM_PerCommand_Binding(benchmark::State& a_state)
{
    RunLoop(a_state, "RunBound");
}
BENCHMARK(BM_PerCommand_Binding)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Baseline: the same calls on plain Lua objects from a Lua pool.
void BM_PerCommand_PlainLuaBaseline(benchmark::State& a_state)
{
    RunLoop(a_state, "RunPlain");
}
BENCHMARK(BM_PerCommand_PlainLuaBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- round trip through the lockstep room ----

constexpr int kRoundTrips = 100;

// The game server with its lockstep rooms, and the client's socket manager connected to it.
struct Connection
{
    explicit Connection(benchmark::State& a_state)
    {
        d2dev::GameOptions o;
        o.bLog = false;
        o.lockstep.bEnabled = true;
        o.lockstep.nFrameMs = 16;
        std::string err;
        if (!o.commands.LoadText(kCmdTable, err))
        {
            a_state.SkipWithError(err.c_str());
            return;
        }
        server = std::make_unique<d2dev::GameServer>(std::move(o));
        if (!server->Start(err))
        {
            a_state.SkipWithError(err.c_str());
            return;
        }
        cs::SocketManager* sockets = cs::SocketManager::Get();
        sockets->SetTcpService(service.get());
        bool bConnected = false;
        sockets->SetConnectCallback(kBattleServer, [&](int, bool a_bOk) { bConnected = a_bOk; });
        sockets->ConnectSocket(kBattleServer, "127.0.0.1", false, server->Port(), false);
        if (!PumpUntil([&] { return bConnected; }, 5.0))
            a_state.SkipWithError("no connection to the game server");
        sockets->SetConnectCallback(kBattleServer, nullptr);
        bOk = bConnected;
    }
    ~Connection()
    {
        cs::D2BattleMain::Destroy();
        cs::SocketManager::Destroy();
        server.reset();
    }

    // One pass of the client's frame loop: the sockets, then the battle; then a short sleep.
    static void Step()
    {
        cs::SocketManager::Get()->Tick(0.0001f);
        cs::D2BattleMain::Get()->Tick(0.0001f);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    template <class P>
    static bool PumpUntil(P a_done, double a_fSeconds)
    {
        const double until = SteadySeconds() + a_fSeconds;
        while (!a_done())
        {
            if (SteadySeconds() > until)
                return false;
            Step();
        }
        return true;
    }

    std::unique_ptr<engine::net::TcpService> service = engine::net::CreateTcpService();
    std::unique_ptr<d2dev::GameServer> server;
    bool bOk = false;
};

// p50, p90, p99 and the maximum of the round trips, in milliseconds.
void ReportLatencies(benchmark::State& a_state, std::vector<double> a_seconds)
{
    if (a_seconds.empty())
        return;
    std::sort(a_seconds.begin(), a_seconds.end());
    const auto at = [&](double a_q)
    {
        const size_t i =
            std::min(a_seconds.size() - 1, static_cast<size_t>(a_q * static_cast<double>(a_seconds.size())));
        return a_seconds[i] * 1000.0;
    };
    a_state.counters["p50_ms"] = at(0.50);
    a_state.counters["p90_ms"] = at(0.90);
    a_state.counters["p99_ms"] = at(0.99);
    a_state.counters["max_ms"] = a_seconds.back() * 1000.0;
}

// Sent by the battle's driver, pushed back in a frame by the room, run by the driver when its frame is
// complete (when the next frame has arrived). Each send waits a pseudo-random 0..16 ms first, with the loop
// running, so the sends fall on every phase of the room's frames.
void BM_RoundTrip_FrameCommand(benchmark::State& a_state)
{
    if (!TheWorld().bReady)
    {
        a_state.SkipWithError("the command table did not load");
        return;
    }
    Connection c(a_state);
    if (!c.bOk)
        return;
    World& w = TheWorld();
    cs::D2BattleMain* main = cs::D2BattleMain::Get();
    main->StartFrame(true, w.Global<cs::LuaFunction>("OnFrame"), w.Global<cs::LuaTable>("battle"),
                     "bench-room", kBattleServer);
    main->ReenterBattle(); // the first request binds the connection to the room and starts its clock
    if (!Connection::PumpUntil([&] { return main->GetBattleState() == cs::FrameSyncManager::EState::Update; },
                               5.0))
    {
        a_state.SkipWithError("the room did not answer the re-entry");
        return;
    }
    cs::FrameCommandFactory* factory = cs::FrameCommandFactory::Get();
    std::vector<double> latencies;
    latencies.reserve(kRoundTrips);
    uint32_t rng = 12345;
    int id = 0;
    for (auto _ : a_state)
    {
        rng = rng * 1103515245u + 12345u;
        const double wakeAt = SteadySeconds() + static_cast<double>((rng >> 16) % 17) / 1000.0;
        Connection::PumpUntil([&] { return SteadySeconds() >= wakeAt; }, 1.0);
        ++id;
        cs::FrameCommand* cmd = factory->Create(cs::FrameCommandData{0, 2, id, 0, 0});
        const double sentAt = SteadySeconds();
        main->SendFrameCommand(cmd);
        factory->Release(cmd);
        if (!Connection::PumpUntil([&] { return g_nExecutedId == id; }, 2.0))
        {
            a_state.SkipWithError("a command did not come back");
            break;
        }
        latencies.push_back(g_fExecutedAt - sentAt);
        a_state.SetIterationTime(g_fExecutedAt - sentAt);
    }
    ReportLatencies(a_state, latencies);
    main->StopFrame();
}
BENCHMARK(BM_RoundTrip_FrameCommand)->Iterations(kRoundTrips)->UseManualTime()->Unit(benchmark::kMillisecond);

// Baseline: an echo request of the same size through the same server, the reply taken by a registered
// handler in the same loop.
void BM_RoundTrip_EchoBaseline(benchmark::State& a_state)
{
    Connection c(a_state);
    if (!c.bOk)
        return;
    cs::SocketManager* sockets = cs::SocketManager::Get();
    double repliedAt = 0;
    int replies = 0;
    sockets->RegisterMsgHandler(kEchoRsp,
                                [&](int, std::span<const uint8_t>, int)
                                {
                                    repliedAt = SteadySeconds();
                                    ++replies;
                                });
    lockstep::proto::SendFrameDataReq req;
    req.set_uniquekey("bench-room");
    std::vector<double> latencies;
    latencies.reserve(kRoundTrips);
    int id = 0;
    for (auto _ : a_state)
    {
        auto* cmd = req.mutable_framecmddata();
        cmd->set_type(2);
        cmd->set_param1(++id);
        cmd->set_sendtime(static_cast<int64_t>(SteadySeconds() * 1000.0));
        const int want = replies + 1;
        const double sentAt = SteadySeconds();
        sockets->SendMsg(kBattleServer, kEchoReq, req);
        if (!Connection::PumpUntil([&] { return replies >= want; }, 2.0))
        {
            a_state.SkipWithError("an echo did not come back");
            break;
        }
        latencies.push_back(repliedAt - sentAt);
        a_state.SetIterationTime(repliedAt - sentAt);
    }
    ReportLatencies(a_state, latencies);
    sockets->UnRegisterMsgHandler(kEchoRsp);
}
BENCHMARK(BM_RoundTrip_EchoBaseline)->Iterations(kRoundTrips)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
