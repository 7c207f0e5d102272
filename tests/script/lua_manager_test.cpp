// The script host: loader name rules and texts, stop-and-raise, require of the preloaded modules, the update
// function's holds, global function calls, and script game states.
#include "assets/asset_manager.h"
#include "core/game_state_manager.h"
#include "core/logger.h"
#include "core/world_flags.h"
#include "engine/app/host.h"
#include "engine/fs/files.h"
#include "script/game_state_script.h"
#include "script/lua_api.h"
#include "script/lua_manager.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace
{

// Runs the Lua host on small scripts that SetUp writes into a temporary data folder, then looks at
// what they left in globals, the stopped flag and the count of live references. Paths, logger and
// flags are process-wide, so they are set before the host is first fetched and reset after it is
// destroyed. An error that escapes a run raises LuaError and stops the world; one that a script
// catches with pcall does neither.
class LuaManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine::fs::SetDataPath(m_dir / "data");
        engine::fs::SetPersistentPath(m_dir.Path());
        cs::Logger::SetRootPath(m_dir.Path());
        cs::WorldFlags::SetStarted(true);
        cs::WorldFlags::SetStopped(false);
        cs::Logger::Init();
        // Built-in resources stand in for bundles: the loader reads "<name>.lua.bytes" text assets.
        Write("Resources/a/b/c.lua.bytes", "return { value = 'abc' }");
        Write("Resources/Boot/Main.lua.bytes", "ran = (ran or 0) + 1");
        Write("Resources/Boot/Broken.lua.bytes", "error('broken on purpose')");
        m = cs::LuaManager::Get();
    }
    void TearDown() override
    {
        cs::LuaManager::Destroy();
        cs::GameStateManager::Destroy();
        cs::AssetManager::Destroy();
        cs::Logger::Clear();
        cs::WorldFlags::SetStarted(false);
        cs::WorldFlags::SetStopped(false);
        cs::Logger::SetRootPath({});
        engine::fs::SetDataPath({});
    }
    void Write(const std::string& a_path, const std::string& a_bytes)
    {
        const auto file = m_dir / ("data/" + a_path);
        std::filesystem::create_directories(file.parent_path());
        engine::fs::AtomicWriteFile(file, a_bytes);
    }
    d2test::TempDir m_dir;
    // Built with the fixture, before SetUp, so it exists by the time the managers are first
    // fetched.
    engine::Host m_host{engine::HostConfig{engine::Pace::Fast, 1, 1}};
    cs::LuaManager* m = nullptr;
};

TEST_F(LuaManagerTest, LoaderNameRules)
{
    EXPECT_EQ(m->DoString<std::string>("return require('a.b.c').value"), "abc") << "dots become folders";
    // Both spellings reach Resources/Boot/Main.lua.bytes, and DoFile runs the file each time
    // instead of caching it as require does, so ran goes from 0 to 1 to 2.
    for (const char* name : {"Boot/Main", "Boot/Main.lua"})
        m->DoFile(name);
    EXPECT_EQ(m->DoString<int>("return ran"), 2);
    EXPECT_NE(m->DoString<std::string>("local ok, e = pcall(require, 'no.such'); return e")
                  .find("load lua file filed, no file no/such！"),
              std::string::npos)
        << "the loader's message reaches the requiring script";
    // The failed require was caught by pcall inside the script, so it must not stop the world.
    EXPECT_FALSE(cs::WorldFlags::IsStopped());
}

TEST_F(LuaManagerTest, FailingRunsStopTheWorldAndRaise)
{
    struct Case
    {
        const char* what;
        std::function<void()> run;
        const char* message;
    };
    const Case cases[] = {
        {"missing file", [&] { m->DoFile("Boot/Missing"); },
         "cannot open Boot/Missing: No such file or directory"},
        {"raising file", [&] { m->DoFile("Boot/Broken"); }, "broken on purpose"},
        {"raising string", [&] { m->DoString("error('string failed')"); }, "string failed"},
        {"raising global", [&] {
             m->DoString("function fails(a, b) error('global failed ' .. a .. b) end");
             m->InvokeLuaFunc<int>("fails", 1, "x");
         }, "global failed 1x"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case leaves the flag set, so without this reset the check after the catch would
        // pass on the previous case's result.
        cs::WorldFlags::SetStopped(false);
        try
        {
            c.run();
            ADD_FAILURE() << "no error raised";
        }
        catch (const cs::LuaError& e)
        {
            // Searched as a part of the text, because Lua puts the script position before messages
            // raised with error.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_TRUE(cs::WorldFlags::IsStopped());
    }
}

TEST_F(LuaManagerTest, PreloadedModulesAndGlobalCalls)
{
    EXPECT_EQ(m->DoString<std::string>("return require('cjson').encode({1, 2})"), "[1,2]");
    EXPECT_EQ(m->DoString<bool>("return require('cjson.safe').decode('{') == nil"), true);
    EXPECT_EQ(m->DoString<bool>("return type(require('pb').encode) == 'function'"), true);
    // The framework's contracts are loaded from the start: a lockstep frame round-trips.
    EXPECT_EQ(m->DoString<std::string>(R"(
        local pb = require('pb')
        local bytes = pb.encode('lockstep.proto.FrameCmdData', { seat = 2, type = 1, param1 = 5, param3 = -1 })
        local back = pb.decode('lockstep.proto.FrameCmdData', bytes)
        local rsp = pb.decode('Logic.FlipCardGameRsp', '')
        return #bytes .. ':' .. back.seat .. ',' .. back.param3 .. ',' .. tostring(rsp.code))"),
              "17:2,-1,nil")
        << "a negative int32 is a 10-byte varint; absent fields stay absent";
    // Calling a name that is not defined is no error here, as the untouched stopped flag at the
    // end confirms.
    EXPECT_EQ((m->InvokeLuaFunc<int>("undefined_global", 1, 2)), 0) << "no call, default result";
    m->DoString("function add(a, b) return a + b end");
    EXPECT_EQ((m->InvokeLuaFunc<int>("add", 2, 3)), 5);
    EXPECT_FALSE(cs::WorldFlags::IsStopped());
}

TEST_F(LuaManagerTest, UpdateFunctionHoldsAreReleased)
{
    const long long base = m->GetState()->GetLiveRefCount();
    lua_State* L = m->GetState()->GetState();
    m->DoString("self = { n = 0 }; function step(s, dt) s.n = s.n + 1; s.dt = dt end");
    // Leaves the global on the stack and returns its absolute index, which stays right when the
    // next value is pushed. The caller pops: one Pop of 2 covers both calls.
    auto get = [&](const char* a_global) {
        lua_getglobal(L, a_global);
        return lua_gettop(L);
    };
    const int t = get("self");
    const int f = get("step");
    m->SetUpdateFunction(cs::LuaTable::FromStack(L, t), cs::LuaFunction::FromStack(L, f));
    m->SetUpdateFunction(cs::LuaTable::FromStack(L, t), cs::LuaFunction::FromStack(L, f)); // the same values again
    cs::lua::Pop(L, 2);
    m->Tick(0.5f);
    m->Tick(0.5f);
    EXPECT_EQ(m->DoString<int>("return self.n"), 2);
    EXPECT_EQ(m->DoString<double>("return self.dt"), 0.5);
    // One reference for the table and one for the function: the second SetUpdateFunction must have
    // released what the first one held, or the count would be higher. Clearing both brings it back
    // to base.
    EXPECT_EQ(m->GetState()->GetLiveRefCount(), base + 2) << "one hold each, after setting twice";
    m->SetUpdateFunction({}, {});
    m->Tick(0.5f);
    EXPECT_EQ(m->DoString<int>("return self.n"), 2) << "no function, no call";
    EXPECT_EQ(m->GetState()->GetLiveRefCount(), base);
}

TEST_F(LuaManagerTest, ScriptStatesCallTheirTableWithItself)
{
    lua_State* L = m->GetState()->GetState();
    // The Login functions read or expect self, so GetName works only if the state passes the table
    // as the first argument. Main's OnEnterState returns false, which refuses the entry.
    m->DoString(R"(
        calls = {}
        Login = { name = "Login" }
        function Login:GetName() return self.name end
        function Login:OnEnterState(prev) calls[#calls + 1] = "enter from '" .. prev .. "'"; return true end
        function Login:OnLeaveState(nxt) calls[#calls + 1] = "leave to " .. nxt; return true end
        function Login:Tick(dt) calls[#calls + 1] = "tick" end
        Main = { GetName = function() return "Main" end, OnEnterState = function() return false end }
    )");
    auto* states = cs::GameStateManager::Get();
    for (const char* name : {"Login", "Main"})
    {
        lua_getglobal(L, name);
        cs::GameStateScript::RegisterScriptState(*states, cs::LuaTable::FromStack(L, -1));
        cs::lua::Pop(L, 1);
    }
    cs::GameStateScript::RegisterScriptState(*states, cs::LuaTable()); // ignored
    // The switch uses up a tick of its own: the first Tick enters Login, from an empty previous
    // name, and only the second reaches Login's Tick. That is why two calls record a single
    // "tick".
    states->SetCurrentState("Login");
    states->Tick(0.1f);
    states->Tick(0.1f);
    states->SetCurrentState("Main");
    // Login's leave function runs before Main is asked, so "leave to Main" is recorded even though
    // Main then refuses, the world stops and Login remains the current state.
    states->Tick(0.1f);
    EXPECT_TRUE(cs::WorldFlags::IsStopped()) << "Main refuses to be entered";
    EXPECT_EQ(states->GetCurrentState(), "Login");
    EXPECT_EQ(m->DoString<std::string>("return table.concat(calls, ', ')"), "enter from '', tick, leave to Main");
}

} // namespace
