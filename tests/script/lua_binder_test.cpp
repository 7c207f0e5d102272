// The binder: overload and argument-rule tables, properties and fields, constructors, value types, identity,
// stale handles, enums, singletons, opaque handles, byte buffers, callbacks and the API listing.
#include "script_fixture.h"
#include "test_classes.h"

#include "script/lua_binder.h"
#include "script/lua_delegates.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <new>

namespace d2test
{
namespace
{

// Checks the binding of C++ classes to Lua by running short scripts and comparing the text that
// Eval returns. SetUp binds the test classes and delegate types, finishes the binder and publishes
// two fixture objects as the globals w and sq. Most tests are tables of Case rows run by Check,
// where a raised error appears as text starting with "error: ". The rows of a table run in order
// on the same Lua state and objects, so an assignment in one row is visible to later rows and to
// the C++ checks after the table.
struct Case
{
    const char* code;
    // Compared as text, so a number, a boolean or nil is written the way Lua prints it.
    const char* expected;
};

class BinderTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        m_binder = std::make_unique<cs::LuaBinder>(m_vm.GetState());
        BindTestClasses(*m_binder);
        // Both registrations come before Finish, and the objects are pushed only after it, when
        // their classes are bound.
        cs::DelegateFactory::Init(*m_binder);
        m_binder->Finish();
        m_widget.m_nValue = 5;
        SetGlobal("w", &m_widget);
        SetGlobal("sq", &m_square);
    }
    void TearDown() override
    {
        // TryGet does not create the manager, so tests whose scripts did not ask for it have
        // nothing to destroy.
        if (TestManager::TryGet())
            TestManager::Destroy();
    }
    // Push leaves one value on the Lua stack and lua_setglobal pops it, so the stack is balanced.
    // Lua refers to the caller's object, not to a copy, so a_p should outlive its use by scripts.
    template <class T>
    void SetGlobal(const char* a_name, T* a_p)
    {
        cs::LuaArg(a_p).Push(m_vm.GetState());
        lua_setglobal(m_vm.GetState(), a_name);
    }
    void Check(std::initializer_list<Case> a_cases)
    {
        for (const Case& c : a_cases)
            EXPECT_EQ(Eval(c.code), c.expected) << c.code;
    }

    std::unique_ptr<cs::LuaBinder> m_binder;
    Widget m_widget;
    Square m_square;
};

TEST_F(BinderTest, OverloadsPickByCountThenExactTypeThenWidening)
{
    Check({
        {"return w:Pick(3)", "int 3"},
        {"return w:Pick(3.5)", "float 3.500000"},
        {"return w:Pick('a')", "string a"},
        {"return w:Pick('1')", "string 1"}, // no string -> number coercion
        {"return w:Pick(1, 2)", "two 3"},
        {"return w:Pick(w)", "widget 5"},
        {"return w:Pick()", "null"},             // a missing argument is nil for an object parameter
        {"return w:Pick(3, nil, nil)", "int 3"}, // trailing nils count as missing
        {"return w:Pick(true)", "error: invalid arguments to method: d2t.Widget.Pick"},
        {"return w:Pick(1, 2, 3)", "error: invalid arguments to method: d2t.Widget.Pick"},
        {"return w:Pick(1.5, 2)", "error: invalid arguments to method: d2t.Widget.Pick"},
        {"return w:Pick(sq)", "error: invalid arguments to method: d2t.Widget.Pick"},
    });
}

// Narrow accepts -128 to 127. For Wide the edges are uneven: -2^63 is the lowest 64-bit value and
// passes, but 2^63 is one past the highest and must be refused before conversion. The NaN from 0/0
// and infinity have no integer value at all.
TEST_F(BinderTest, IntegerArgumentsMustBeIntegralFiniteAndInRange)
{
    Check({
        {"return w:Narrow(127)", "127"},
        {"return w:Narrow(-128)", "-128"},
        {"return w:Narrow(128)", "error: invalid arguments to method: d2t.Widget.Narrow"},
        {"return w:Narrow(1.5)", "error: invalid arguments to method: d2t.Widget.Narrow"},
        {"return w:Narrow(0/0)", "error: invalid arguments to method: d2t.Widget.Narrow"},
        {"return w:Narrow(math.huge)", "error: invalid arguments to method: d2t.Widget.Narrow"},
        {"return w:Narrow('5')", "error: invalid arguments to method: d2t.Widget.Narrow"},
        {"return w:Wide(2^53) == 2^53", "true"},
        {"return w:Wide(-2^63) == -2^63", "true"},
        {"return w:Wide(2^63)", "error: invalid arguments to method: d2t.Widget.Wide"},
        {"return w:Mode(EMode.Auto)", "3"},
        {"return d2t.Widget.Add(2, 3)", "5"},
        {"return d2t.add(2, 3)", "5"},
        {"return d2t.Widget.Add(2)", "error: invalid arguments to method: d2t.Widget.Add"},
    });
}

// Calling with a dot instead of a colon makes the first argument self, so w.Pick(3) offers 3 as
// the object. A nil self gets its own message; a foreign userdata such as io.stdout must be told
// apart from the binder's own.
TEST_F(BinderTest, SelfIsChecked)
{
    Check({
        {"return w.Pick(3)", "error: invalid arguments to method: d2t.Widget.Pick"},
        {"return w.Pick(nil, 3)", "error: attempt to index Pick on a nil value"},
        {"return w.Narrow({}, 3)", "error: invalid arguments to method: d2t.Widget.Narrow"},
        {"return w.Narrow(sq, 3)", "error: invalid arguments to method: d2t.Widget.Narrow"},
        {"return w.Narrow(io.stdout, 3)", "error: invalid arguments to method: d2t.Widget.Narrow"},
    });
}

TEST_F(BinderTest, PropertiesAndFieldsKeepTheMembersWritability)
{
    Check({
        {"w.value = 9 return w.value", "9"},
        {"return w.kind", "widget"},
        {"return w.id", "99"},
        {"w.name = 'bob' return w.name", "bob"},
        {"return w.nope", "nil"},
        {"w.value = 'x'", "error: invalid arguments to method: d2t.Widget.value"},
        {"w.value = 1.5", "error: invalid arguments to method: d2t.Widget.value"},
        {"w.kind = 'x'", "error: cannot assign to the read-only member d2t.Widget.kind"},
        {"w.id = 1", "error: cannot assign to the read-only member d2t.Widget.id"},
        {"w.nope = 1", "error: d2t.Widget has no member named nope"},
    });
    // Still 9: the two refused assignments in the table left the earlier value alone.
    EXPECT_EQ(m_widget.m_nValue, 9);
    EXPECT_EQ(m_widget.m_strName, "bob");
}

// Assigning a Vec2 to another Lua variable shares one userdata, so b.x = 9 shows in a. Reading
// w.pos makes a copy, so changing p.x does not reach the widget; only assigning a whole Vec2 to
// w.pos does.
TEST_F(BinderTest, ConstructorsAndValueTypes)
{
    Check({
        {"return d2t.Widget.New(4).value", "4"},
        {"return d2t.Widget.New().value", "0"},
        {"return d2t.Widget.New('x')", "error: invalid arguments to ctor method: d2t.Widget.New"},
        {"return Vec2.New(1, 2):Add(Vec2.New(3, 4)).x", "4"},
        {"return Vec2.New(1, 2):Dot(Vec2.New(3, 4))", "11"},
        {"return Vec2.New().y", "0"},
        {"return Vec2.New('a')", "error: invalid arguments to ctor method: Vec2.New"},
        {"local a = Vec2.New(1, 2) local b = a b.x = 9 return a.x", "9"},
        {"return rawequal(d2t.Widget.MakeVec(1, 2), d2t.Widget.MakeVec(1, 2))", "false"},
        {"local p = w.pos p.x = 5 return w.pos.x", "0"}, // a value field reads as a copy
        {"w.pos = Vec2.New(1, 2) return w.pos.y", "2"},
        {"w.pos = sq", "error: invalid arguments to method: d2t.Widget.pos"},
        {"return d2t.Shape.New", "nil"},
    });
    EXPECT_EQ(m_widget.m_pos.y, 2);
}

TEST_F(BinderTest, InheritedMembersResolveThroughTheBase)
{
    Check({
        {"return sq:Sides()", "4"},
        {"return sq:Describe()", "shape with 4 sides"},
        {"return sq.color", "1"},
        {"sq.color = 7 return sq.color", "7"},
        {"return sq:Area()", "9"},
        {"return sq.size", "3"},
        {"return rawequal(d2t.TestManager.Get, nil)", "false"},
    });
}

TEST_F(BinderTest, IdentityFollowsTheObjectsLife)
{
    Check({
        {"return rawequal(w, w:Self())", "true"},
        {"return w:Child()", "nil"},
        {"w:SetChild(w) return rawequal(w:Child(), w)", "true"},
        {"w:SetChild(nil) return w:Child()", "nil"},
    });
    // A new object at the address of a destroyed one never gets the old userdata.
    alignas(Widget) unsigned char storage[sizeof(Widget)];
    // Placement into the same storage guarantees that both widgets have one address, which two
    // heap allocations would not. An identity map keyed by address alone would then hand out the
    // old userdata for the second widget.
    auto* first = new (storage) Widget(1);
    SetGlobal("old", first);
    first->~Widget();
    auto* second = new (storage) Widget(2);
    SetGlobal("fresh", second);
    // The stale handle acts like nil when indexed, but not as an argument: Pick(old) is refused,
    // although a missing argument selects the Widget overload and gives "null".
    Check({
        {"return rawequal(old, fresh)", "false"},
        {"return fresh.value", "2"},
        {"return old.value", "error: attempt to index value on a nil value"},
        {"return old:Pick(1)", "error: attempt to index Pick on a nil value"},
        {"old.value = 3", "error: attempt to index value on a nil value"},
        {"return w:Pick(old)", "error: invalid arguments to method: d2t.Widget.Pick"},
    });
    second->~Widget();
}

TEST_F(BinderTest, DestroyedObjectsArePushedAsNil)
{
    Widget doomed;
    // Marks the object dead without running its destructor, so the pointer can still be pushed
    // while Lua must treat it as gone.
    const_cast<engine::Life&>(*doomed.GetLife()).alive = false;
    lua_State* L = m_vm.GetState();
    cs::LuaArg(&doomed).Push(L);
    EXPECT_EQ(lua_type(L, -1), LUA_TNIL);
    cs::lua::Pop(L, 1);
    cs::LuaArg(static_cast<Widget*>(nullptr)).Push(L);
    EXPECT_EQ(lua_type(L, -1), LUA_TNIL);
    cs::lua::Pop(L, 1);
}

// Enum values are plain numbers in Lua, and their table refuses writes. The secret is an opaque
// userdata that scripts can only hand back, and a Widget does not pass for it. Reverse shows that
// byte strings carry their length: the zero byte in the middle survives.
TEST_F(BinderTest, EnumsSingletonsOpaqueHandlesAndBytes)
{
    Check({
        {"return EMode.Auto", "3"},
        {"return EMode.IntToEnum(3)", "3"},
        {"return EMode.IntToEnum(1.5)", "error: invalid arguments to method: EMode.IntToEnum"},
        {"EMode.On = 5", "error: cannot assign to EMode.On: the table is read-only"},
        {"return rawequal(d2t.TestManager.Get(), d2t.Singleton_d2t_TestManager.Get())", "true"},
        {"local m = d2t.TestManager.Get() m:Tick() m:Tick() return m:Ticks()", "2"},
        {"return type(d2t.Widget.GetSecret())", "userdata"},
        {"return d2t.Widget.ReadSecret(d2t.Widget.GetSecret())", "7"},
        {"return d2t.Widget.ReadSecret(w)", "error: invalid arguments to method: d2t.Widget.ReadSecret"},
        {"return d2t.Widget.Reverse('a\\0b') == 'b\\0a'", "true"},
        {"return d2t.Widget.Reverse(1)", "error: invalid arguments to method: d2t.Widget.Reverse"},
    });
    ASSERT_NE(TestManager::TryGet(), nullptr);
    EXPECT_EQ(TestManager::TryGet()->Ticks(), 2);
    // held outlives the manager within one script, so it must turn stale just as a destroyed
    // widget does.
    EXPECT_EQ(Eval("held = d2t.TestManager.Get() d2t.TestManager.Destroy() return held:Ticks()"),
              "error: attempt to index Ticks on a nil value");
    EXPECT_EQ(TestManager::TryGet(), nullptr);
}

// CallTwice feeds its result back into the callback: 5, 10, 20 for doubling, and 5, 6, 7 when the
// delegate passes the table with k = 1 as self. An empty callback gives -1, and a delegate of
// another type is refused. The callback's error is searched with match because Lua's error puts
// the script position before the text.
TEST_F(BinderTest, ExceptionsAndCallbacksCrossTheBoundaryOnce)
{
    Check({
        {"w:Throw()", "error: widget failed"},
        {"return (select(2, pcall(w.Throw, w)))", "widget failed"},
        {"return w:CallTwice(function(x) return x * 2 end)", "20"},
        {"return w:CallTwice(System.Func_int_int(function(self, x) return x + self.k end, {k = 1}))", "7"},
        {"return w:CallTwice(nil)", "-1"},
        {"return w:CallTwice(System.Action_int(function() end))",
         "error: invalid arguments to method: d2t.Widget.CallTwice"},
        {"local got w:Notify(System.Action_int_bool(function(n, ok) got = n .. tostring(ok) end)) return got",
         "5true"},
        {"return (select(2, pcall(w.CallTwice, w, function() error('in callback') end))):match('in "
         "callback')",
         "in callback"},
        {"return System.Action(1)", "error: invalid arguments to method: System.Action"},
        {"return System.Comparison_int(function() end).kind", "System.Comparison_int"},
    });
}

TEST_F(BinderTest, ApiListingComesFromTheBindings)
{
    const nlohmann::json listing = nlohmann::json::parse(m_binder->GetApiListingJson());
    const nlohmann::json* widget = nullptr;
    for (const auto& c : listing["classes"])
        if (c["name"] == "d2t.Widget")
            widget = &c;
    ASSERT_NE(widget, nullptr);
    bool sawPick = false;
    for (const auto& m : (*widget)["methods"])
        if (m["name"] == "Pick")
        {
            sawPick = true;
            // One entry for each overload that the Pick table above exercises, in a list that
            // starts with the integer one.
            EXPECT_EQ(m["signatures"].size(), 5u);
            EXPECT_EQ(m["signatures"][0], "(integer) -> string");
        }
    EXPECT_TRUE(sawPick);
    for (const auto& f : (*widget)["fields"])
    {
        if (f["name"] == "kind")
        {
            EXPECT_FALSE(f["writable"].get<bool>());
        }
    }
    const std::string stubs = m_binder->GetApiStubs();
    for (const char* needle :
         {"---@class d2t.Square : d2t.Shape", "function d2t.Widget:Pick(a1)",
          "---@field kind string (read-only)", "---@field Auto integer 3", "function d2t.add(a1, a2) end"})
        EXPECT_NE(stubs.find(needle), std::string::npos) << needle;
}

} // namespace
} // namespace d2test
