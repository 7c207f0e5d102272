// The battle tests' world: an asset folder with the command table, the script host with the framework
// bound, a fake app clock, and script command classes that write what they run into one sequence string
// ("seat:type:p1:p2:p3;" per command, "#n;" after the n-th frame callback).
#pragma once

#include "assets/asset_fixture.h"
#include "core/events/event_system.h"
#include "core/tables/base_table.h"
#include "core/world_flags.h"
#include "framesync/d2_battle_main.h"
#include "net/socket_manager.h"
#include "script/lua_api.h"
#include "script/lua_manager.h"
#include "script/lua_state.h"
#include "support/battle_world.h"
#include "world/bindings/bindings.h"

#include <gtest/gtest.h>

#include <string>

namespace framesync_test
{

inline constexpr const char* kCmdTable = R"({"$class": "JsonBase", "m_arrJsonInfos": [
    {"name": "SendFrameDataReq", "id": 2001}, {"name": "FrameSynchronizationDataRsp", "id": 2002},
    {"name": "SendLostFrameDataToClientReq", "id": 2003}, {"name": "SendLostFrameDataToClientRsp", "id": 2004}]})";
inline constexpr int kFramesRsp = 2002, kLostReq = 2003, kLostRsp = 2004;

// Command classes of types 1 and 2 (a command with p3 = 666 raises in ExecCommand, one of type 3 cannot be
// constructed), the frame callback and the event handler of the lost-frame reply.
inline constexpr const char* kRules = R"(
seq = {}
made = 0
lostCodes = {}
function MakeClass(t)
  local C = {}
  C.__index = C
  function C:new() made = made + 1 return setmetatable({seat = 0, type = t, p1 = 0, p2 = 0, p3 = 0}, C) end
  function C:GetCommandType() return self.type end
  function C:ExecCommand()
    if self.p3 == 666 then error('command raised') end
    seq[#seq + 1] = self.seat .. ':' .. self.type .. ':' .. self.p1 .. ':' .. self.p2 .. ':' .. self.p3 .. ';'
  end
  function C:Deserialization(d) self.seat, self.type, self.p1, self.p2, self.p3 = d.seat, d.type, d.param1, d.param2, d.param3 end
  function C:Serialization() return cs.FrameCommandData.New(self.seat, self.type, self.p1, self.p2, self.p3) end
  return C
end
local f = cs.FrameCommandFactory.Get()
f:RegisterScriptCommandType(1, MakeClass(1))
f:RegisterScriptCommandType(2, MakeClass(2))
f:RegisterScriptCommandType(3, {new = function() error('no such unit') end})
battle = {n = 0, ms = 0}
function OnFrame(self, ms)
  self.ms = self.ms + ms
  if ms > 0 then self.n = self.n + 1 seq[#seq + 1] = '#' .. self.n .. ';' end
end
function Seq() return table.concat(seq) end
cs.EventSystem.Get():RegisterEventHandler(8, function(code) lostCodes[#lostCodes + 1] = tostring(code) end)
)";

class FrameSyncTest : public assets_test::AssetsTest
{
protected:
    void SetUp() override
    {
        AssetsTest::SetUp();
        WriteContent({});
        WriteResource("Main/CustomAsset/Cmd.asset", m_strCmdTable);
        Start();
        ms_fNow = 0;
        cs::FrameSyncManager::SetClock(&Now);
        cs::LuaManager::SetBinder(&cs::BindFrameworkTo);
        m_lua = cs::LuaManager::Get();
        cs::EventSystem::Get()->DefineEvent(8, "FrameSyncLostFramesReceived");
        m_lua->DoString(kRules);
    }
    void TearDown() override
    {
        d2test::DestroyBattleManagers();
        cs::WorldFlags::SetStopped(false);
        AssetsTest::TearDown();
    }

    static double Now() { return ms_fNow; }
    static void AdvanceMs(double a_fMs) { ms_fNow += a_fMs / 1000.0; }

    std::string Run(const std::string& a_code) { return m_lua->DoString<std::string>(a_code); }
    std::string Seq() { return Run("return Seq()"); }
    cs::LuaFunction Global(const char* a_name) { return d2test::LuaGlobal<cs::LuaFunction>(LuaL(), a_name); }
    cs::LuaTable Table(const char* a_name) { return d2test::LuaGlobal<cs::LuaTable>(LuaL(), a_name); }
    lua_State* LuaL() const { return m_lua->GetState()->GetState(); }

    // A command of the factory loaded with the five integers.
    static cs::FrameCommand* Command(int a_nSeat, int a_nType, int a_p1, int a_p2 = 0, int a_p3 = 0)
    {
        return cs::FrameCommandFactory::Get()->Create(
            cs::FrameCommandData{a_nSeat, a_nType, a_p1, a_p2, a_p3});
    }

    static inline double ms_fNow = 0;
    std::string m_strCmdTable = kCmdTable;
    cs::LuaManager* m_lua = nullptr;
};

} // namespace framesync_test
