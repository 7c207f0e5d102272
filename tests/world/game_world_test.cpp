// The game world: the letterbox rule, start and stop, callbacks, and a shutdown that survives failures.
#include "assets/setting.h"
#include "core/events/event_system.h"
#include "core/game_state_manager.h"
#include "core/logger.h"
#include "engine/app/host.h"
#include "engine/fs/files.h"
#include "script/lua_api.h"
#include "script/lua_manager.h"
#include "support/temp_dir.h"
#include "world/d2_game_world.h"

#include <gtest/gtest.h>

namespace
{

// Checks the viewport as fractions of the screen width. Where the picture is narrowed it is
// centred, so x is (1 - width) / 2: for 1536x2048 that is (1 - 0.7493489) / 2 = 0.1253255.
TEST(GameWorldTest, LetterboxTable)
{
    struct Case
    {
        int w, h;
        float x, width;
    };
    // The narrowed widths are whole pixels: 1151/1536, 1079/1080 and 863/2048. They match the
    // height times 768/1366 with the fraction dropped, as in 2048 * 768 / 1366 = 1151.4. Screens
    // at or below that ratio keep the full width, and so does a zero-sized screen.
    const Case cases[] = {
        {1536, 2048, 0.1253255f, 0.7493489f},
        {1080, 1920, 0.0004629f, 0.9990741f},
        {768, 1366, 0.0f, 1.0f},
        {1125, 2436, 0.0f, 1.0f},
        {2048, 1536, 0.2893066f, 0.4213867f},
        {0, 0, 0.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        const auto [x, width] = cs::GameWorld::ComputeViewport(c.w, c.h);
        // The tolerance only absorbs the digits cut from the table; a width wrong by one pixel
        // would be off by at least 1/2048, about 0.0005, and fail.
        EXPECT_NEAR(x, c.x, 1e-7) << c.w << "x" << c.h;
        EXPECT_NEAR(width, c.width, 1e-7) << c.w << "x" << c.h;
    }
}

// Accepts being entered and left without conditions, so the tick count depends only on whether the
// world ticks its current state.
class CountingState : public cs::GameState
{
public:
    int ticks = 0;
    std::string GetName() override { return "Count"; }
    bool OnEnterState(cs::GameState*) override { return true; }
    bool OnLeaveState(cs::GameState*) override { return true; }
    void Tick(float) override { ++ticks; }
};

// Runs a real world on a temporary directory: the directory itself is the persistent path, and its
// data folder holds the resources and loose scripts. Both boot scripts set the same global to
// different values, which shows which one ran.
class GameWorldRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The flag is global and a failed boot sets it, so each test clears it before its world
        // starts.
        cs::WorldFlags::SetStopped(false);
        engine::fs::SetPersistentPath(m_dir.Path());
        // No bundles: the asset manager falls back to the built-in resources, where the settings live.
        const auto settings = m_dir / "data/Resources/Engine/Common/Setting.asset";
        std::filesystem::create_directories(settings.parent_path());
        engine::fs::AtomicWriteFile(settings, R"({"$class": "Setting", "m_nMaxEventCount": 2000})");
        WriteData("Resources/Engine/Preload/Scripts/InitializeGame.lua.bytes", "booted = 'game'");
        WriteData("Programs/Skill/Editor/Src/InitSkillMain.lua", "booted = 'skill'");
        engine::fs::SetDataPath(m_dir / "data");
        // With an empty root the logs land in the persistent path, which is where LogText looks
        // for them.
        cs::Logger::SetRootPath({});
    }
    void TearDown() override
    {
        // Shut down before the paths are reset, since the world still writes its log while
        // closing. Tests that shut the host down themselves come through here a second time.
        m_host.Shutdown();
        cs::WorldFlags::SetStopped(false);
        engine::fs::SetPersistentPath({});
        engine::fs::SetDataPath({});
    }
    // Takes a path relative to the data folder and replaces an existing file, which lets a test
    // swap the boot script written by SetUp, provided it does so before StartWorld.
    void WriteData(const std::string& a_path, const std::string& a_bytes)
    {
        const auto file = m_dir / ("data/" + a_path);
        std::filesystem::create_directories(file.parent_path());
        engine::fs::AtomicWriteFile(file, a_bytes);
    }
    // Reads the global set by the boot script, so it needs a started world with a live Lua
    // manager.
    static std::string Booted() { return cs::LuaManager::Get()->DoString<std::string>("return booted"); }
    template <class W>
    W* StartWorld()
    {
        // Adding the component is not enough: the world starts and boots during the frame that
        // follows.
        W* w = engine::Node::Create("GameWorld")->AddComponent<W>();
        m_host.RunFrame();
        return w;
    }
    std::string LogText()
    {
        std::string s;
        // Log files are recognised by their prefix; with none present the result is empty and a
        // search in it simply finds nothing.
        for (auto& e : std::filesystem::directory_iterator(m_dir.Path()))
            if (e.path().filename().string().starts_with("log_"))
                engine::fs::ReadFile(e.path(), s);
        return s;
    }
    // Declared before the host so that it is destroyed after it, keeping the directory in place
    // while the host goes away.
    d2test::TempDir m_dir;
    // The portrait size is the first row of the letterbox table, hence the viewport width of
    // 0.7493489 expected after a start.
    engine::Host m_host{engine::HostConfig{engine::Pace::Fast, 1536, 2048}};
};

TEST_F(GameWorldRunTest, StartBootsAndTheStopFlagHaltsTicking)
{
    EXPECT_EQ(cs::GameWorld::Get(), nullptr);
    auto* w = StartWorld<D2GameWorld>();
    EXPECT_EQ(cs::GameWorld::Get(), w);
    EXPECT_TRUE(cs::GameWorld::IsStarted());
    EXPECT_EQ(engine::Application::TargetFrameRate(), 30);
    EXPECT_FLOAT_EQ(w->GetCameraViewportW(), 0.7493489f);
    EXPECT_EQ(engine::Screen::GetSleepTimeout(), engine::SleepTimeout::NeverSleep);
    EXPECT_EQ(Booted(), "game") << "the boot script ran from the content";
    ASSERT_NE(cs::Setting::Get(), nullptr);
    EXPECT_EQ(cs::Setting::Get()->GetMaxEventCount(), 2000);
    EXPECT_EQ(cs::Setting::Get()->GetTablePath(), "Main/Table");
    auto* states = cs::GameStateManager::Get();
    ASSERT_NE(states->GetState("Battle"), nullptr);
    auto counting = std::make_unique<CountingState>();
    // The plain pointer is taken before the move, because the manager owns the state from then on.
    CountingState* c = counting.get();
    states->RegisterState(std::move(counting));
    // This only requests the switch. The next frame carries it out without ticking the new state,
    // so two frames give one tick.
    states->SetCurrentState("Count");
    m_host.RunFrame(); // the switch
    m_host.RunFrame();
    EXPECT_EQ(c->ticks, 1);
    cs::GameWorld::Stop();
    m_host.RunFrame();
    m_host.RunFrame();
    EXPECT_EQ(c->ticks, 1) << "nothing ticks while stopped";
    cs::GameWorld::SetbStop(false);
    m_host.RunFrame();
    EXPECT_EQ(c->ticks, 2);
    m_host.Shutdown();
    EXPECT_EQ(cs::GameWorld::Get(), nullptr);
    EXPECT_FALSE(cs::GameWorld::IsStarted());
    EXPECT_EQ(engine::Screen::GetSleepTimeout(), engine::SleepTimeout::SystemSetting);
    EXPECT_EQ(cs::GameStateManager::TryGet(), nullptr);
}

TEST_F(GameWorldRunTest, MissingSettingsFailTheBootLoudly)
{
    // Removed before the world starts, since the settings are loaded during the boot.
    std::filesystem::remove(m_dir / "data/Resources/Engine/Common/Setting.asset");
    StartWorld<D2GameWorld>();
    EXPECT_NE(cs::GameWorld::GetBootError().find("Engine/Common/Setting.asset"), std::string::npos);
    EXPECT_NE(LogText().find("the settings asset Engine/Common/Setting.asset could not be loaded"),
              std::string::npos);
}

// The script's own message has to survive into the boot error, and the stop flag has to be set so
// that a half-booted world does not go on ticking.
TEST_F(GameWorldRunTest, AFailingBootScriptStopsTheWorldAndFailsTheBoot)
{
    WriteData("Resources/Engine/Preload/Scripts/InitializeGame.lua.bytes", "error('boot broke')");
    StartWorld<D2GameWorld>();
    EXPECT_TRUE(cs::WorldFlags::IsStopped());
    EXPECT_NE(cs::GameWorld::GetBootError().find("boot broke"), std::string::npos);
    EXPECT_NE(LogText().find("world boot raised"), std::string::npos);
}

TEST_F(GameWorldRunTest, SkillWorldEntersItsState)
{
    StartWorld<D2SkillGameWorld>();
    // The start frame only boots; the requested state becomes current in this one.
    m_host.RunFrame();
    EXPECT_EQ(cs::GameStateManager::Get()->GetCurrentState(), "SkillEditor");
    EXPECT_EQ(Booted(), "skill") << "the editor's script runs from loose files";
    EXPECT_NE(dynamic_cast<cs::D2SkillLuaManager*>(cs::LuaManager::Get()), nullptr);
}

// A script function made from Lua source, held by the test.
cs::LuaFunction LuaFn(const std::string& a_source)
{
    // The source must be an expression, as it is assigned to a global and then pushed on the
    // stack. Each call overwrites that global, so the returned function relies on its own
    // reference to stay alive.
    lua_State* L = cs::LuaManager::Get()->GetState()->GetState();
    cs::LuaManager::Get()->DoString("__test_fn = " + a_source);
    lua_getglobal(L, "__test_fn");
    cs::LuaFunction f = cs::LuaFunction::FromStack(L, -1);
    // Drops just the pushed function, leaving the stack as it was; the reference has to be taken
    // before this.
    lua_settop(L, -2);
    return f;
}

// Callbacks are optional: a message or a resume without one set is harmless. Only calls made after
// a callback is set reach the list.
TEST_F(GameWorldRunTest, CallbacksAndTheirArguments)
{
    auto* w = StartWorld<cs::GameWorld>();
    auto* lua = cs::LuaManager::Get();
    lua->DoString("calls = {}");
    w->OnAndroidCallBack("ignored: no callback");
    w->SetOnAndroidCallBack(LuaFn("function(a) calls[#calls + 1] = a == nil and '<none>' or a end"));
    w->OnAndroidCallBack("hello");
    w->OnAndroidCallBack("");
    w->OnAndroidCallBack(std::nullopt);
    m_host.Pause(false);
    w->SetOnAndroidApp2BackCallBack(LuaFn("function() calls[#calls + 1] = 'background' end"));
    // Resuming adds nothing; only the pause that follows reports 'background'.
    m_host.Pause(false);
    m_host.Pause(true);
    EXPECT_EQ(lua->DoString<std::string>("return table.concat(calls, ',')"),
              "hello,<none>,<none>,background");
    const std::string log = LogText();
    EXPECT_NE(log.find("android 调用C#回调，参数：ignored: no callback"), std::string::npos);
    EXPECT_NE(log.find("android回调 调用lua"), std::string::npos);
}

TEST_F(GameWorldRunTest, RegisterGameEventPublishesBothIdTablesAndStateSwitchesAreAnnounced)
{
    auto* w = StartWorld<D2GameWorld>();
    auto* lua = cs::LuaManager::Get();
    lua->DoString("ids = {}");
    lua_State* L = lua->GetState()->GetState();
    // The table is a Lua global, so the ids written into it can be read back by a later script.
    lua_getglobal(L, "ids");
    w->RegisterGameEvent(cs::LuaTable::FromStack(L, -1));
    lua_settop(L, -2);
    // Both id ranges share one table, and Count is one past the last id, 8.
    EXPECT_EQ(lua->DoString<std::string>("return ids.GameStateChanged .. ',' .. ids.BaseCount .. ',' .. "
                                         "ids.FrameSyncLostFramesReceived .. ',' .. ids.Count"),
              "1,4,8,9");
    auto* events = cs::EventSystem::Get();
    EXPECT_EQ(events->GetEventName(8), "FrameSyncLostFramesReceived");
    lua->DoString("seen = {}");
    // Id 1 is GameStateChanged. No state was current before, so the old name is empty, and it must
    // arrive as a string because concatenating nil would raise. The result is '->Count'.
    events->RegisterEventHandler(1, LuaFn("function(old, new) seen[#seen + 1] = old .. '->' .. new end"),
                                 cs::LuaTable(), 0);
    auto counting = std::make_unique<CountingState>();
    cs::GameStateManager::Get()->RegisterState(std::move(counting));
    cs::GameStateManager::Get()->SetCurrentState("Count");
    m_host.RunFrame(); // the switch, and the buffered event is delivered at the end of the same frame
    EXPECT_EQ(lua->DoString<std::string>("return table.concat(seen, ';')"), "->Count");
}

// Records the script references still held when the world starts its clear-down.
long long g_nRefsAtClear = -1;
// The count is kept in a global because the world is gone by the time the test reads it; -1 would
// mean that Clear never ran.
class ProbeWorld : public D2GameWorld
{
public:
    void Clear() override
    {
        // Sampled before the base Clear, which takes the Lua manager down.
        g_nRefsAtClear = cs::LuaState::GetTotalLiveRefs();
        D2GameWorld::Clear();
    }
};

TEST_F(GameWorldRunTest, RaisingCallbacksNeverSkipTheShutdown)
{
    // Counting from a baseline keeps references held elsewhere in the process out of the result.
    const long long baseline = cs::LuaState::GetTotalLiveRefs();
    auto* w = StartWorld<ProbeWorld>();
    cs::GameWorld::SetOnGameDataHandle(LuaFn("function() error('game data failed') end"));
    w->SetOnAndroidCallBack(LuaFn("function() error('android failed') end"));
    w->SetOnAndroidApp2BackCallBack(LuaFn("function() error('background failed') end"));
    EXPECT_EQ(cs::LuaState::GetTotalLiveRefs(), baseline + 3);
    w->OnAndroidCallBack("x");
    m_host.Pause(true);
    // Must be read before the shutdown, after which the logger reports an empty path.
    const auto logFile = cs::Logger::GetNormalLogFile();
    m_host.Shutdown();
    EXPECT_EQ(g_nRefsAtClear, baseline) << "all three callbacks were given back before the clear-down";
    EXPECT_EQ(cs::LuaState::GetTotalLiveRefs(), baseline);
    EXPECT_EQ(cs::GameStateManager::TryGet(), nullptr) << "Clear ran";
    EXPECT_EQ(cs::LuaManager::TryGet(), nullptr);
    EXPECT_TRUE(cs::Logger::GetNormalLogFile().empty()) << "the logs were closed";
    std::string log;
    engine::fs::ReadFile(logFile, log);
    // Each failing callback has to leave two traces, the name of the callback and the script's own
    // message, so one failure cannot hide another.
    for (const char* text : {"android callback raised", "android failed", "background callback raised",
                             "background failed", "game-data callback raised", "game data failed"})
        EXPECT_NE(log.find(text), std::string::npos) << text;
}

} // namespace
