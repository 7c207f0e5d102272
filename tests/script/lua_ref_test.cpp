// Script references: counted holds, identity of entries, calls, release and calls after the VM closed, a
// reference replaced during its own call, and the registry count back at its baseline.
#include "script_fixture.h"

#include "script/lua_api.h"

namespace d2test
{
namespace
{

using LuaRefTest = ScriptTest;

// Takes counted references to script values and checks how many holds and registry entries exist
// as they are copied, replaced, released or outlive their VM. Global fetches a script global
// through the Lua stack and pops it again, so the returned reference is what keeps the value. Live
// counts are counts of entries, not of holds: two references to one function add one. The tests
// therefore record a baseline first and compare differences with it.
cs::LuaFunction Global(cs::LuaState& a_vm, const char* a_name)
{
    lua_State* L = a_vm.GetState();
    lua_getglobal(L, a_name);
    cs::LuaFunction f = cs::LuaFunction::FromStack(L, -1);
    cs::lua::Pop(L, 1);
    return f;
}

TEST_F(LuaRefTest, HoldsAreCountedPerScriptValue)
{
    m_vm.DoString("function f() return 1 end function g() return 2 end");
    const long long base = m_vm.GetLiveRefCount();
    cs::LuaFunction a = Global(m_vm, "f");
    cs::LuaFunction b = Global(m_vm, "f");
    cs::LuaFunction c = Global(m_vm, "g");
    EXPECT_EQ(a, b); // the same script value is the same entry
    EXPECT_NE(a, c);
    EXPECT_EQ(a.GetHolds(), 2);
    // Three references but two entries, one for f and one for g.
    EXPECT_EQ(m_vm.GetLiveRefCount(), base + 2);

    // A setter given the value it already holds ends up holding it once.
    cs::LuaFunction field = a;
    field = Global(m_vm, "f");
    // The holders are now a, b and field. The temporary from Global and the hold field had before
    // are both gone when the statement ends, otherwise this would read more than 3.
    EXPECT_EQ(a.GetHolds(), 3);
    b.Release();
    EXPECT_FALSE(b.IsSet());
    EXPECT_EQ(b, cs::LuaFunction());
    EXPECT_EQ(a.GetHolds(), 2);
    a.Release();
    field.Release();
    // The entry of f goes with its last hold; c still keeps the one of g.
    EXPECT_EQ(m_vm.GetLiveRefCount(), base + 1);
    c = cs::LuaFunction(); // storing "no reference" releases
    EXPECT_EQ(m_vm.GetLiveRefCount(), base);
    // A global that is nil gives an unset reference, whose number is 0.
    EXPECT_EQ(Global(m_vm, "nonexistent").GetRef(), 0);
}

TEST_F(LuaRefTest, CallsPassArgumentsAndRestoreTheStack)
{
    lua_State* L = m_vm.GetState();
    m_vm.DoString("function join(a, b, c) return a .. ':' .. tostring(b) .. ':' .. tostring(c) end\n"
                  "function fail() error('bad call') end\n"
                  "T = { n = 5, get = function(self, k) return self.n + k end }");
    // Compared at the end, so the failing calls have to restore the stack as well as the
    // successful ones.
    const int top = lua_gettop(L);
    cs::LuaFunction join = Global(m_vm, "join");
    EXPECT_EQ(join.Call<std::string>("x", 3, true), "x:3:true");
    EXPECT_EQ(join.Call<std::string>(std::string("y"), 2.5, nullptr), "y:2.5:nil");
    EXPECT_THROW(Global(m_vm, "fail").Call(), cs::LuaError);
    // EXPECT_THROW discards the exception, so the call is repeated to read its message.
    try
    {
        Global(m_vm, "fail").Call();
    }
    catch (const cs::LuaError& e)
    {
        EXPECT_NE(std::string(e.what()).find("bad call"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("stack traceback:"), std::string::npos);
    }
    lua_getglobal(L, "T");
    cs::LuaTable t = cs::LuaTable::FromStack(L, -1);
    cs::lua::Pop(L, 1);
    // The true passes the table itself as the first argument, so get sees self.n = 5 and k = 10
    // and returns 15. A missing field yields int's zero value instead of an error.
    EXPECT_EQ(t.CallField<int>("get", true, 10), 15);
    EXPECT_EQ(t.CallField<int>("missing", true, 10), 0);
    EXPECT_EQ(t.GetField("n").ToNumber(), 5);
    EXPECT_EQ(lua_gettop(L), top);
}

// Points at a local of the test below, which sets it before any script calls ReplaceHeld.
cs::LuaFunction* g_replaced = nullptr;

// Runs inside the call made through *g_replaced, so the assignment drops the hold on the very
// function that is executing.
int ReplaceHeld(lua_State* L)
{
    *g_replaced = cs::LuaFunction::FromStack(L, 1);
    return 0;
}

TEST_F(LuaRefTest, ReplacedDuringItsOwnCallStaysAliveUntilItReturns)
{
    lua_State* L = m_vm.GetState();
    lua_register(L, "replace", ReplaceHeld);
    // The collection comes straight after the replacement, when neither the global nor held refers
    // to the running function. If the call did not keep it alive, it could be collected before its
    // return.
    m_vm.DoString("function first() replace(function() return 2 end) collectgarbage() "
                  "live_inside = true return 1 end");
    const long long base = m_vm.GetLiveRefCount();
    cs::LuaFunction held = Global(m_vm, "first");
    g_replaced = &held;
    m_vm.DoString("first = nil");
    EXPECT_EQ(held.Call<int>(), 1);
    EXPECT_EQ(held.Call<int>(), 2);
    // The replacement took the place of the first function, so there is still one entry.
    EXPECT_EQ(m_vm.GetLiveRefCount(), base + 1);
    held.Release();
    EXPECT_EQ(m_vm.GetLiveRefCount(), base);
}

TEST_F(LuaRefTest, AfterCloseReleasesAndCallsDoNothing)
{
    m_vm.DoString("function f() return 1 end T = {}");
    cs::LuaFunction f = Global(m_vm, "f");
    lua_getglobal(m_vm.GetState(), "T");
    cs::LuaTable t = cs::LuaTable::FromStack(m_vm.GetState(), -1);
    cs::LuaFunction copy = f;
    const long long total = cs::LuaState::GetTotalLiveRefs();
    m_vm.Close();
    // f and copy share one entry and t has the other, hence two fewer.
    EXPECT_EQ(cs::LuaState::GetTotalLiveRefs(), total - 2);
    EXPECT_FALSE(f.IsSet());
    // The flag turns true at the first call after closing; that call and the later ones return the
    // zero value.
    EXPECT_FALSE(m_vm.GetVm()->m_bDeadCallLogged);
    EXPECT_EQ(f.Call<int>(), 0);
    EXPECT_TRUE(m_vm.GetVm()->m_bDeadCallLogged);
    EXPECT_EQ(f.Call<int>(), 0);
    EXPECT_EQ(t.CallField<int>("x", true), 0);
    f.Release();
    copy = cs::LuaFunction();
    t.Release();
    // The late releases must not lower the total a second time.
    EXPECT_EQ(cs::LuaState::GetTotalLiveRefs(), total - 2);
}

TEST(LuaRefTeardown, RegistryBackAtBaselineAfterTeardown)
{
    const long long before = cs::LuaState::GetTotalLiveRefs();
    // Declared outside the block so that it outlives the VM, while local is destroyed before it.
    cs::LuaFunction survivor;
    {
        cs::LuaState vm;
        vm.DoString("function f() end");
        survivor = Global(vm, "f");
        cs::LuaFunction local = survivor;
        EXPECT_EQ(cs::LuaState::GetTotalLiveRefs(), before + 1);
    }
    EXPECT_EQ(cs::LuaState::GetTotalLiveRefs(), before);
    survivor.Release(); // the VM is gone: a no-op, never a use after free
    EXPECT_EQ(cs::LuaState::GetTotalLiveRefs(), before);
}

} // namespace
} // namespace d2test
