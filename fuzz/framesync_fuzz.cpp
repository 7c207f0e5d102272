// Fuzz target for the battle's frame exchange: a network driver started through D2BattleMain (command
// classes of types 1 and 2 in Lua, a fake app clock, no battle socket), driven by a sequence of operations
// the input's bytes choose. Each operation byte picks one of:
//   0 / 1  the next chunk (2-byte little-endian length, then the bytes) delivered as a pushed
//          FrameSynchronizationDataRsp / as a SendLostFrameDataToClientRsp, as the socket manager would
//   2 / 3  the same two messages built from the next bytes, with frame indices and progress numbers near
//          the driver's own (random bytes rarely decode to frames the driver would keep)
//   4 / 5 / 6  Reconnect, RequestLostFrames, ReenterBattle
//   7  the clock advanced by 2 ms per unit of the next byte, then the socket manager and the battle ticked
//   8  the battle stopped (and checked) and started again
//   9  a command sent (there is no socket: the send is refused and logged)
// Faults: a crash or a sanitizer report; a frame callback whose frame is not the one after the previous
// callback's (a frame run twice, skipped or backwards); a command run outside the frame being run; a frame
// taken from the pool that is neither queued, cached nor given back; after StopFrame, a frame or a command
// not given back, or a handler still registered.
#include "support/battle_world.h"

#include "assets/asset_manager.h"
#include "core/events/event_ids.h"
#include "core/events/event_system.h"
#include "core/logger.h"
#include "core/tables/base_table.h"
#include "core/world_flags.h"
#include "engine/app/host.h"
#include "engine/bundle/archive.h"
#include "engine/bundle/decode.h"
#include "engine/fs/files.h"
#include "engine/platform.h"
#include "framesync/d2_battle_main.h"
#include "net/socket_manager.h"
#include "proto/lockstep.pb.h"
#include "script/lua_api.h"
#include "script/lua_manager.h"
#include "script/lua_state.h"
#include "world/bindings/bindings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <unistd.h>

namespace
{

constexpr const char* kCmdTable = R"({"$class": "JsonBase", "m_arrJsonInfos": [
    {"name": "SendFrameDataReq", "id": 2001}, {"name": "FrameSynchronizationDataRsp", "id": 2002},
    {"name": "SendLostFrameDataToClientReq", "id": 2003}, {"name": "SendLostFrameDataToClientRsp", "id": 2004}]})";
constexpr int kFramesRsp = 2002;
constexpr int kLostRsp = 2004;
constexpr int kServerType = 7; // no socket of this type exists: every request is refused and logged

// The driver runs every complete frame at once when lost frames arrive. A chunk that would make it run
// more than this many frames beyond the newest one it has is skipped (chunks beyond kMaxFrameJump are
// still delivered: the driver refuses them itself), so that one input cannot take minutes.
constexpr int64_t kMaxRunAhead = 1024;

constexpr const char* kRules = R"(
local function MakeClass(t)
  local C = {}
  C.__index = C
  function C:new() return setmetatable({seat = 0, type = t, p1 = 0, p2 = 0, p3 = 0}, C) end
  function C:GetCommandType() return self.type end
  function C:ExecCommand() FuzzCommand() end
  function C:Deserialization(d) self.seat, self.type, self.p1, self.p2, self.p3 = d.seat, d.type, d.param1, d.param2, d.param3 end
  function C:Serialization() return cs.FrameCommandData.New(self.seat, self.type, self.p1, self.p2, self.p3) end
  return C
end
local f = cs.FrameCommandFactory.Get()
f:RegisterScriptCommandType(1, MakeClass(1))
f:RegisterScriptCommandType(2, MakeClass(2))
battle = {}
function OnFrame(self, ms)
  -- The start call (0 ms) is not a frame.
  if ms > 0 then FuzzFrame(D2BattleMain.Get():GetCurrentFrame()) end
end
)";

void Check(bool a_b, const char* a_what)
{
    if (!a_b)
    {
        std::fprintf(stderr, "framesync_fuzz: %s\n", a_what);
        std::abort();
    }
}

double g_fNow = 0;
int g_nLastFrame = 0;       // the frame of the last callback since the battle started
long long g_nFramesRun = 0; // frame callbacks and commands run by the current input (D2_FUZZ_VERBOSE)
long long g_nCommandsRun = 0;

double FakeNow()
{
    return g_fNow;
}

int FuzzFrame(lua_State* L)
{
    const int frame = static_cast<int>(lua_tointeger(L, 1));
    Check(frame == g_nLastFrame + 1, "a frame callback is not for the frame after the previous one");
    Check(frame == cs::D2BattleMain::Get()->GetCurrentFrame(), "the script sees another current frame");
    g_nLastFrame = frame;
    ++g_nFramesRun;
    return 0;
}

int FuzzCommand(lua_State*)
{
    // Commands run while their frame is being finished, before its callback.
    Check(cs::D2BattleMain::Get()->GetCurrentFrame() == g_nLastFrame + 1,
          "a command ran outside the frame being run");
    ++g_nCommandsRun;
    return 0;
}

struct Fixture : d2test::BattleWorld
{
    Fixture() : BattleWorld("d2fuzz-framesync", kCmdTable, &FakeNow)
    {
        // The lost-frame wait is modal; its indicator is not what is tested here.
        cs::SocketManager::Get()->SetUiEventSink([](std::string_view, std::string_view) {});
        SetGlobal("FuzzFrame", &FuzzFrame);
        SetGlobal("FuzzCommand", &FuzzCommand);
        Lua()->DoString(kRules);
        onFrame = Global<cs::LuaFunction>("OnFrame");
        battle = Global<cs::LuaTable>("battle");
        Check(cs::JsonBase::CmdID("FrameSynchronizationDataRsp") == kFramesRsp,
              "the command table did not load");
    }
    ~Fixture()
    {
        onFrame.Release();
        battle.Release();
    }

    cs::LuaFunction onFrame;
    cs::LuaTable battle;
};

Fixture* g_fixture = nullptr;

// The input as a stream of bytes; reading past its end gives zeros.
class Reader
{
public:
    Reader(const uint8_t* a_data, size_t a_size) : m_data(a_data), m_size(a_size) {}
    bool More() const { return m_at < m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    int8_t Signed() { return static_cast<int8_t>(Byte()); }
    std::span<const uint8_t> Chunk()
    {
        const size_t want = Byte() | (size_t{Byte()} << 8);
        const size_t n = std::min(want, m_size - m_at);
        const std::span<const uint8_t> s(m_data + m_at, n);
        m_at += n;
        return s;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

int32_t Clamp32(int64_t a_n)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(a_n, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Up to four frames near the driver's newest frame and progress, with up to three commands each (types 0 to
// 3: only 1 and 2 have a class).
void BuildFrames(Reader& a_in, const cs::D2FrameSyncManager& a_driver,
                 google::protobuf::RepeatedPtrField<lockstep::proto::FrameData>* a_out)
{
    const int frames = 1 + a_in.Byte() % 4;
    for (int i = 0; i < frames; ++i)
    {
        lockstep::proto::FrameData* f = a_out->Add();
        f->set_frameid(Clamp32(int64_t{a_driver.GetMaxFrameCount()} + a_in.Signed()));
        f->set_framesynprocess(Clamp32(int64_t{a_driver.GetFrameProgress()} + a_in.Signed()));
        const int commands = a_in.Byte() % 4;
        for (int k = 0; k < commands; ++k)
        {
            lockstep::proto::FrameCmdData* c = f->add_framecmddata();
            c->set_seat(a_in.Byte() % 4);
            c->set_type(a_in.Byte() % 4);
            c->set_param1(a_in.Signed());
            c->set_param2(a_in.Signed());
            c->set_param3(a_in.Signed());
        }
    }
}

// Whether a decoded message would make the driver run far ahead (see kMaxRunAhead).
bool RunsFarAhead(const google::protobuf::RepeatedPtrField<lockstep::proto::FrameData>& a_frames,
                  const cs::D2FrameSyncManager& a_driver)
{
    const int64_t newest = a_driver.GetMaxFrameCount();
    for (const auto& f : a_frames)
        if (f.frameid() > newest + kMaxRunAhead &&
            f.frameid() <= newest + cs::FrameSyncManager::kMaxFrameJump)
            return true;
    return false;
}

void Deliver(int a_nCmd, std::span<const uint8_t> a_bytes)
{
    cs::SocketManager::Get()->HandleMsg(a_nCmd, a_bytes);
}

void Deliver(int a_nCmd, const std::string& a_bytes)
{
    Deliver(a_nCmd,
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(a_bytes.data()), a_bytes.size()));
}

cs::D2FrameSyncManager* StartBattle()
{
    g_nLastFrame = 0;
    cs::D2BattleMain* main = cs::D2BattleMain::Get();
    main->StartFrame(true, g_fixture->onFrame, g_fixture->battle, "fuzz-room", kServerType);
    cs::D2FrameSyncManager* driver = main->GetNetworkDriver();
    Check(driver != nullptr, "no network driver after StartFrame");
    return driver;
}

// Every frame the driver took from its pool is queued, cached or back in the pool.
void CheckFrames(const cs::D2FrameSyncManager& a_driver)
{
    Check(a_driver.GetFramePool().CountActive() ==
              a_driver.GetQueuedFrameCount() + a_driver.GetCachedFrameCount(),
          "a frame is out of the pool but neither queued nor cached");
}

void StopBattle(cs::D2FrameSyncManager* a_driver)
{
    cs::D2BattleMain* main = cs::D2BattleMain::Get();
    // The retired driver stays alive until the next Tick.
    main->StopFrame();
    Check(a_driver->GetFramePool().CountActive() == 0, "a frame was not given back at stop");
    Check(a_driver->GetQueuedFrameCount() == 0 && a_driver->GetCachedFrameCount() == 0,
          "frames are left after stop");
    cs::FrameCommandFactory* factory = cs::FrameCommandFactory::Get();
    const long long idle = factory->GetIdleCount(1) + factory->GetIdleCount(2) + factory->GetIdleCount(-1);
    Check(cs::FrameCommandFactory::GetLiveCount() == idle, "a command was not given back at stop");
    cs::SocketManager* sockets = cs::SocketManager::Get();
    Check(sockets->GetMsgHandler(kFramesRsp) == nullptr && sockets->GetMsgHandler(kLostRsp) == nullptr,
          "a frame handler is still registered after stop");
    main->Tick(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    // Torn down at exit (registered after everything the fixture started, so it runs before their statics
    // go), so the VM is closed and its memory given back.
    static Fixture* fixture = []
    {
        g_fixture = new Fixture();
        std::atexit([] { delete g_fixture; });
        return g_fixture;
    }();
    (void)fixture;
    g_fNow = 0;
    g_nFramesRun = g_nCommandsRun = 0;
    cs::D2FrameSyncManager* driver = StartBattle();
    cs::D2BattleMain* main = cs::D2BattleMain::Get();
    Reader in(a_data, a_size);
    while (in.More())
    {
        const uint8_t op = in.Byte() % 10;
        switch (op)
        {
        case 0:
        case 1:
        {
            const std::span<const uint8_t> chunk = in.Chunk();
            bool bFar = false;
            if (op == 0)
            {
                lockstep::proto::FrameSynchronizationDataRsp m;
                bFar = m.ParseFromArray(chunk.data(), static_cast<int>(chunk.size())) &&
                       RunsFarAhead(m.framedata(), *driver);
            }
            else
            {
                lockstep::proto::SendLostFrameDataToClientRsp m;
                bFar = m.ParseFromArray(chunk.data(), static_cast<int>(chunk.size())) &&
                       RunsFarAhead(m.framedata(), *driver);
            }
            if (!bFar)
                Deliver(op == 0 ? kFramesRsp : kLostRsp, chunk);
            break;
        }
        case 2:
        {
            lockstep::proto::FrameSynchronizationDataRsp m;
            BuildFrames(in, *driver, m.mutable_framedata());
            Deliver(kFramesRsp, m.SerializeAsString());
            break;
        }
        case 3:
        {
            lockstep::proto::SendLostFrameDataToClientRsp m;
            const uint8_t code = in.Byte();
            if (code % 4 == 0)
                m.set_code(code / 4);
            const int64_t start = int64_t{driver->GetFrameProgress()} + in.Signed();
            m.set_startframesynprocess(Clamp32(start));
            m.set_endframesynprocess(Clamp32(start + in.Byte() % 16));
            BuildFrames(in, *driver, m.mutable_framedata());
            Deliver(kLostRsp, m.SerializeAsString());
            break;
        }
        case 4:
            main->Reconnect();
            break;
        case 5:
            main->RequestLostFrames();
            break;
        case 6:
            main->ReenterBattle();
            break;
        case 7:
        {
            const float elapsed = static_cast<float>(in.Byte()) * 0.002f;
            g_fNow += elapsed;
            cs::SocketManager::Get()->Tick(elapsed);
            main->Tick(elapsed);
            break;
        }
        case 8:
            StopBattle(driver);
            driver = StartBattle();
            break;
        default:
        {
            const cs::FrameCommandData data{in.Byte() % 4, 1 + in.Byte() % 2, in.Signed(), in.Signed(), 0};
            cs::FrameCommand* cmd = cs::FrameCommandFactory::Get()->Create(data);
            Check(cmd != nullptr, "a command of a registered type was not created");
            main->SendFrameCommand(cmd);
            cs::FrameCommandFactory::Get()->Release(cmd);
            break;
        }
        }
        Check(main->GetNetworkDriver() == driver, "the battle's driver changed");
        CheckFrames(*driver);
    }
    StopBattle(driver);
    if (std::getenv("D2_FUZZ_VERBOSE"))
        std::fprintf(stderr, "framesync fuzz: %zu bytes, %lld frames and %lld commands run\n", a_size,
                     g_nFramesRun, g_nCommandsRun);
    return 0;
}
