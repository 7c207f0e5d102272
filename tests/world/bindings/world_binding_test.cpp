// The world driven by its scripts: a script's Clear waits for the end of the frame (never frees the managers
// it runs on) and a script's Tick only logs.
#include "assets/asset_fixture.h"

#include "core/game_state_manager.h"
#include "core/logger.h"
#include "core/world_flags.h"
#include "engine/fs/files.h"
#include "script/lua_manager.h"
#include "world/bindings/bindings.h"
#include "world/d2_game_world.h"

#include <gtest/gtest.h>

namespace
{

// Adds to the asset fixture what a world boot needs: a settings asset, and the binder that makes
// the cs names available to scripts.
class WorldBindingTest : public assets_test::AssetsTest
{
protected:
    void SetUp() override
    {
        AssetsTest::SetUp();
        cs::WorldFlags::SetStarted(false); // the world starts itself
        WriteResource("Engine/Common/Setting.asset", R"({"$class": "Setting"})");
        // Has to be in place before the first frame, because the boot script run in that frame
        // already uses cs.
        cs::LuaManager::SetBinder(&cs::BindFrameworkTo);
    }
    void TearDown() override
    {
        // The host goes down first, while the binder and the base fixture's files are still there
        // for the world's own shutdown.
        m_host.Shutdown();
        cs::LuaManager::SetBinder({});
        // The stop flag is global, so a value left set would carry over into the next test.
        cs::WorldFlags::SetStopped(false);
        AssetsTest::TearDown();
    }
};

// The script counts its own updates: the first frame makes calls 1, and the second makes it 2 and
// asks for the Clear. The managers must be gone once that second frame returns.
TEST_F(WorldBindingTest, AScriptsClearWaitsForTheEndOfTheFrame)
{
    WriteResource("Engine/Preload/Scripts/InitializeGame.lua.bytes", R"(
        calls = 0
        local u = {}
        function u:Update(dt)
            calls = calls + 1
            if calls == 2 then
                local w = cs.GameWorld.Get()
                w:Tick(0.1)   -- refused: the host ticks the world
                w:Clear()     -- waits for the end of this frame
                cleared = cs.GameStateManager.Get() ~= nil
            end
        end
        cs.LuaManager.Get():SetUpdateFunction(u, u.Update)
    )");
    engine::Node::Create("GameWorld")->AddComponent<D2GameWorld>();
    m_host.RunFrame(); // start, boot and the first update
    ASSERT_NE(cs::LuaManager::TryGet(), nullptr);
    EXPECT_EQ(cs::LuaManager::Get()->DoString<int>("return calls"), 1);
    // The path is fetched while the world is alive, so the log can still be read after the
    // clear-down.
    const auto logFile = cs::Logger::GetNormalLogFile();
    m_host.RunFrame(); // the update that asks for the clear-down
    EXPECT_EQ(cs::LuaManager::TryGet(), nullptr) << "cleared at the end of the frame";
    EXPECT_EQ(cs::GameStateManager::TryGet(), nullptr);
    std::string log;
    engine::fs::ReadFile(logFile, log);
    EXPECT_NE(log.find("GameWorld.Tick was called from a script"), std::string::npos);
}

// All three columns have nIdx 0 because the index counts within the array for the column's type:
// hp reads arrIntValues[0], drops reads arrIntArrayValues[0] and name reads arrStringValues[0].
TEST_F(WorldBindingTest, TablesFromScripts)
{
    WriteResource("Main/Table/Heroes.asset", R"({"$class": "BaseTable",
        "m_arrColInfos": [{"nIdx": 0, "strName": "hp", "type": 0}, {"nIdx": 0, "strName": "drops", "type": 3},
                          {"nIdx": 0, "strName": "name", "type": 2}],
        "m_arrRowData": [{"nID": 7, "arrIntValues": [90], "arrIntArrayValues": [{"arrValues": [3, 4]}],
                          "arrStringValues": ["Ann"]}]})");
    // Cells can be looked up by row object or by row id. Lua arrays start at 1, so drops[2] is 4,
    // and the missing id 8 yields nil. Only pcall's first result is kept, so stale is false when
    // reading the unloaded row raises.
    WriteResource("Engine/Preload/Scripts/InitializeGame.lua.bytes", R"(
        local t = cs.BaseTable.Load("Main/Table/Heroes.asset")
        local row = t:GetTableRow(7)
        local drops = t:GetIntArrayValue(7, "drops")
        result = t:GetIntValue(row, "hp") .. "," .. t:GetStringValue(7, "name") .. "," .. #drops .. "," ..
                 drops[2] .. "," .. row.nID .. "," .. #t:GetRowData() .. "," .. tostring(t:GetTableRow(8))
        cs.BaseTable.UnLoad("Main/Table/Heroes.asset")
        stale = pcall(function() return row.nID end)
    )");
    engine::Node::Create("GameWorld")->AddComponent<D2GameWorld>();
    m_host.RunFrame();
    ASSERT_NE(cs::LuaManager::TryGet(), nullptr);
    EXPECT_EQ(cs::LuaManager::Get()->DoString<std::string>("return result"), "90,Ann,2,4,7,1,nil");
    EXPECT_FALSE(cs::LuaManager::Get()->DoString<bool>("return stale"))
        << "a row of an unloaded table is gone";
}

} // namespace
