// The script host's own VM with the framework bound, as the world starts it: scripts reach the host as
// cs.LuaManager.Get(), set its update function and cannot run files through it.
#include "assets/asset_fixture.h"

#include "core/world_flags.h"
#include "script/lua_manager.h"
#include "world/bindings/bindings.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Runs chunks in the script host's own VM and checks both what they can reach and what the host
// does in response. The binder must be in place before the host is fetched, and each test leaves
// the host destroyed and the binder cleared.
class LuaManagerBindingTest : public assets_test::AssetsTest
{
protected:
    void SetUp() override
    {
        AssetsTest::SetUp();
        WriteContent({});
        Start();
        // No other call here binds the framework, so the cs names seen by the chunks depend on
        // this binder.
        cs::LuaManager::SetBinder(&cs::BindFrameworkTo);
        m_host = cs::LuaManager::Get();
    }
    void TearDown() override
    {
        cs::LuaManager::Destroy();
        cs::LuaManager::SetBinder({});
        cs::WorldFlags::SetStopped(false);
        AssetsTest::TearDown();
    }
    std::string Run(const std::string& a_code) { return m_host->DoString<std::string>(a_code); }

    // Not owned: the pointer dangles once the singleton is destroyed, so it must not be used after
    // that.
    cs::LuaManager* m_host = nullptr;
};

TEST_F(LuaManagerBindingTest, ScriptsSeeTheHostAndOnlyItsUpdateFunction)
{
    EXPECT_EQ(Run("return tostring(rawequal(cs.LuaManager.Get(), cs.Singleton_cs_LuaManager.Get()))"),
              "true");
    EXPECT_EQ(
        Run("local m = cs.LuaManager.Get()\n"
            "return type(m.SetUpdateFunction) .. ' ' .. type(m.DoFile) .. ' ' .. type(m.DoString) .. ' ' ..\n"
            "  type(m.InvokeLuaFunc) .. ' ' .. type(m.Tick)"),
        "function nil nil nil nil");
    Run("cs.LuaManager.Get():SetUpdateFunction({name = 'ui'}, function(self, dt) seen = self.name .. dt "
        "end)\n"
        "return ''");
    EXPECT_TRUE(m_host->GetUpdateFunction().IsSet());
    // The table given as the first argument arrives as self and 0.5 as dt, so the function stores
    // "ui" .. 0.5 in seen.
    m_host->Tick(0.5f);
    EXPECT_EQ(Run("return seen"), "ui0.5");
    Run("cs.LuaManager.Get():SetUpdateFunction(nil, nil) return ''");
    EXPECT_FALSE(m_host->GetUpdateFunction().IsSet());
}

// The chunk is still running inside the VM when it asks for the destruction, so the host has to
// survive until the chunk has returned. The request is carried out only by DestroyIfRequested.
TEST_F(LuaManagerBindingTest, AScriptsDestroyOfTheHostWaitsForTheEndOfTheFrame)
{
    EXPECT_EQ(
        Run("cs.LuaManager.Destroy() return tostring(rawequal(cs.LuaManager.Get(), cs.LuaManager.Get()))"),
        "true");
    EXPECT_EQ(cs::LuaManager::TryGet(), m_host);
    cs::LuaManager::DestroyIfRequested();
    EXPECT_EQ(cs::LuaManager::TryGet(), nullptr);
}

} // namespace
