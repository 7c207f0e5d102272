// Script-call costs: each d2 binding side by side with a hand-written Lua C API version doing the same checks
// (self type, argument types) in the fastest plain layout (methods in the __index table).
#include "engine/object.h"
#include "script/lua_api.h"
#include "script/lua_binder.h"
#include "script/lua_state.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace
{

using namespace cs::lua;

constexpr int kLoop = 1000; // calls per benchmark iteration, inside one Lua loop

class Counter : public engine::Object
{
public:
    void Set(int a_n) { m_nValue = a_n; }
    int Get() const { return m_nValue; }
    Counter* Self() { return this; }
    static int Add(int a_a, int a_b) { return a_a + a_b; }
    int m_nValue = 0;
};

// ---- the hand-written baseline ----

bool IsInt(lua_State* L, int a_idx)
{
    // Checks lua_type and not lua_isnumber, because lua_isnumber also accepts strings such as "12"
    // that convert to a number.
    if (lua_type(L, a_idx) != LUA_TNUMBER)
        return false;
    const double f = lua_tonumber(L, a_idx);
    // The range test comes before any caller's cast, since casting a double outside int's range is
    // undefined. NaN fails both comparisons, and 2.5 fails because trunc gives 2.
    return f >= std::numeric_limits<int>::min() && f <= std::numeric_limits<int>::max() && std::trunc(f) == f;
}

// The userdata holds a Counter*; its metatable is upvalue 1 of every method.
Counter* CheckSelf(lua_State* L)
{
    auto* p = static_cast<Counter**>(lua_touserdata(L, 1));
    // lua_getmetatable pushes nothing when it returns 0, so this early return leaves the stack as
    // it was.
    if (!p || !lua_getmetatable(L, 1))
        return nullptr;
    // A raw compare tests identity without running __eq. It must precede reading *p: another
    // type's userdata need not hold a Counter*, and && stops before the read.
    const bool same = lua_rawequal(L, -1, UpvalueIndex(1)) != 0;
    // Drops the metatable so the stack is back to the arguments; RawSet counts them with
    // lua_gettop after this call.
    Pop(L, 1);
    return same && (*p)->IsAlive() ? *p : nullptr;
}

int RawAdd(lua_State* L)
{
    // Exactly two arguments are accepted. luaL_error jumps out and doesn't return, so the casts
    // below see checked integers.
    if (lua_gettop(L) != 2 || !IsInt(L, 1) || !IsInt(L, 2))
        return luaL_error(L, "invalid arguments");
    lua_pushnumber(L,
                   Counter::Add(static_cast<int>(lua_tonumber(L, 1)), static_cast<int>(lua_tonumber(L, 2))));
    return 1;
}

int RawSet(lua_State* L)
{
    Counter* c = CheckSelf(L);
    // For b:set(5) the stack is the object and 5, hence a count of 2 with the value at index 2.
    if (!c || lua_gettop(L) != 2 || !IsInt(L, 2))
        return luaL_error(L, "invalid arguments");
    c->Set(static_cast<int>(lua_tonumber(L, 2)));
    return 0;
}

int RawGet(lua_State* L)
{
    Counter* c = CheckSelf(L);
    if (!c)
        return luaL_error(L, "invalid arguments");
    lua_pushnumber(L, c->Get());
    return 1;
}

// Returns the object's userdata from the identity table (upvalue 2), as the binder's identity rule does.
int RawSelf(lua_State* L)
{
    Counter* c = CheckSelf(L);
    if (!c)
        return luaL_error(L, "invalid arguments");
    lua_pushlightuserdata(L, c->Self());
    // The object's address is the key MakeRaw stored the userdata under. lua_rawget replaces it
    // with that userdata, so no new one is created, and an address not in the table would give
    // nil.
    lua_rawget(L, UpvalueIndex(2));
    return 1;
}

// __index for fields: methods table first (upvalue 2), then the field by name.
int RawIndex(lua_State* L)
{
    // Works on a copy of the key, because lua_rawget overwrites the top slot and the field path
    // below still needs index 2.
    lua_pushvalue(L, 2);
    lua_rawget(L, UpvalueIndex(2));
    if (lua_type(L, -1) != LUA_TNIL)
        return 1;
    Pop(L, 1);
    Counter* c = CheckSelf(L);
    const char* key = lua_tostring(L, 2);
    if (!c || !key)
        return luaL_error(L, "invalid arguments");
    if (std::strcmp(key, "value") == 0)
    {
        lua_pushnumber(L, c->m_nValue);
        return 1;
    }
    // No results means the Lua expression reads nil, so an unknown name is not an error here,
    // unlike in RawNewIndex.
    return 0;
}

// Receives object, key and value at 1, 2 and 3. Its sole upvalue is the metatable that CheckSelf
// expects.
int RawNewIndex(lua_State* L)
{
    Counter* c = CheckSelf(L);
    const char* key = lua_tostring(L, 2);
    if (!c || !key || std::strcmp(key, "value") != 0 || !IsInt(L, 3))
        return luaL_error(L, "invalid arguments");
    c->m_nValue = static_cast<int>(lua_tonumber(L, 3));
    return 0;
}

// Pushes a userdata of a_c with a metatable whose __index is a_index (a table or function).
void MakeRaw(lua_State* L, Counter* a_c, const char* a_global, bool a_bFields)
{
    lua_createtable(L, 0, 4); // metatable
    // Absolute indexes are kept for the three tables, as the pushes below would shift negative
    // ones.
    const int mt = lua_gettop(L);
    lua_createtable(L, 0, 0); // identity table
    const int idt = lua_gettop(L);
    lua_createtable(L, 0, 3); // methods
    const int methods = lua_gettop(L);
    const struct
    {
        const char* name;
        lua_CFunction fn;
    } fns[] = {{"set", RawSet}, {"get", RawGet}, {"self", RawSelf}};
    for (const auto& f : fns)
    {
        // Upvalue order is a contract: the metatable is 1 for CheckSelf, the identity table is 2
        // for RawSelf.
        lua_pushvalue(L, mt);
        lua_pushvalue(L, idt);
        lua_pushcclosure(L, f.fn, 2);
        lua_setfield(L, methods, f.name);
    }
    if (a_bFields)
    {
        // Here upvalue 2 is the methods table, not the identity table, as RawIndex looks methods
        // up there first.
        lua_pushvalue(L, mt);
        lua_pushvalue(L, methods);
        lua_pushcclosure(L, RawIndex, 2);
        lua_setfield(L, mt, "__index");
        lua_pushvalue(L, mt);
        lua_pushcclosure(L, RawNewIndex, 1);
        lua_setfield(L, mt, "__newindex");
    }
    else
    {
        // With a plain table as __index, Lua finds methods itself without calling a C function.
        lua_pushvalue(L, methods);
        lua_setfield(L, mt, "__index");
    }
    *static_cast<Counter**>(lua_newuserdata(L, sizeof(Counter*))) = a_c;
    lua_pushvalue(L, mt);
    lua_setmetatable(L, -2);
    // Maps the address to the userdata. After the light key is pushed the userdata sits at -2, so
    // copying it gives the key and value that lua_rawset pops.
    lua_pushlightuserdata(L, a_c);
    lua_pushvalue(L, -2);
    lua_rawset(L, idt);
    lua_setglobal(L, a_global);
    // Removes the metatable, identity and methods tables, leaving the stack as it was on entry.
    lua_settop(L, mt - 1);
}

// ---- the fixture: one VM with both sides ----

struct Vm
{
    cs::LuaState state;
    Counter counter;
    Counter fieldCounter;
    Counter rawCounter;
    Counter rawFieldCounter;

    Vm()
    {
        lua_State* L = state.GetState();
        LuaBinder b(L);
        b.BeginModule("cs");
        b.Class<Counter>("Counter")
            .Method<&Counter::Set>("set")
            .Method<&Counter::Get>("get")
            .Method<&Counter::Self>("self")
            .Static<&Counter::Add>("Add");
        b.EndModule();
        b.Finish();
        cs::LuaArg(&counter).Push(L);
        lua_setglobal(L, "d2obj");
        lua_register(L, "raw_add", RawAdd);
        // The false flag gives this object the plain __index table, matching a class bound without
        // fields.
        MakeRaw(L, &rawCounter, "rawobj", false);
        MakeRaw(L, &rawFieldCounter, "rawfields", true);
    }
};

// A binding of the same class with a field, in its own VM (a class with fields uses the __index function).
struct FieldVm
{
    cs::LuaState state;
    Counter counter;
    Counter rawCounter;
    FieldVm()
    {
        lua_State* L = state.GetState();
        LuaBinder b(L);
        b.Class<Counter>("FCounter").Method<&Counter::Set>("set").Field<&Counter::m_nValue>("value");
        b.Finish();
        cs::LuaArg(&counter).Push(L);
        lua_setglobal(L, "d2obj");
        MakeRaw(L, &rawCounter, "rawobj", true);
    }
};

// Built on first use and never deleted, so benchmarks share one VM and no teardown runs at exit.
Vm& TheVm()
{
    static Vm* s_vm = new Vm();
    return *s_vm;
}

// Kept apart from TheVm because both set the globals d2obj and rawobj to different objects.
FieldVm& TheFieldVm()
{
    static FieldVm* s_vm = new FieldVm();
    return *s_vm;
}

// Compiles a loop (its prelude runs once per loop) into a function of n and runs it once per iteration.
void RunLoop(benchmark::State& a_state, cs::LuaState& a_vm, const char* a_prelude, const char* a_body)
{
    // For BM_MemberCall_D2 this gives: return function(n) local x local b = d2obj for i = 1, n do
    // b:set(i) x = b:get() end return x end.
    const std::string code = std::string("return function(n) local x ") + a_prelude + " for i = 1, n do " +
                             a_body + " end return x end";
    lua_State* L = a_vm.GetState();
    if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
        throw std::runtime_error(lua_tostring(L, -1));
    // luaL_ref pops the function and keeps it reachable from the registry, so compiling stays
    // outside the timed loop.
    const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : a_state)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
        lua_pushnumber(L, kLoop);
        if (lua_pcall(L, 1, 1, 0) != 0)
        {
            a_state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        // Drops the returned x; otherwise the stack would grow by one slot per iteration.
        Pop(L, 1);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, fn);
    // One item is one pass of the Lua body, so 3 iterations count as 3000 items. A body with a set
    // and a get is still one item.
    a_state.SetItemsProcessed(a_state.iterations() * kLoop);
}

void BM_FreeCall_D2(benchmark::State& s)
{
    // The prelude caches the function in a local, so the loop doesn't time the global and table
    // lookups.
    RunLoop(s, TheVm().state, "local f = cs.Counter.Add", "x = f(i, 1)");
}
void BM_FreeCall_Raw(benchmark::State& s)
{
    RunLoop(s, TheVm().state, "local f = raw_add", "x = f(i, 1)");
}
void BM_MemberCall_D2(benchmark::State& s)
{
    RunLoop(s, TheVm().state, "local b = d2obj", "b:set(i) x = b:get()");
}
void BM_MemberCall_Raw(benchmark::State& s)
{
    RunLoop(s, TheVm().state, "local b = rawobj", "b:set(i) x = b:get()");
}
void BM_FieldGetSet_D2(benchmark::State& s)
{
    RunLoop(s, TheFieldVm().state, "local b = d2obj", "b.value = i x = b.value");
}
void BM_FieldGetSet_Raw(benchmark::State& s)
{
    RunLoop(s, TheFieldVm().state, "local b = rawobj", "b.value = i x = b.value");
}
void BM_ReturnUserdata_D2(benchmark::State& s)
{
    RunLoop(s, TheVm().state, "local b = d2obj", "x = b:self()");
}
void BM_ReturnUserdata_Raw(benchmark::State& s)
{
    RunLoop(s, TheVm().state, "local b = rawobj", "x = b:self()");
}

// C++ -> Lua: a held function called with three arguments.
void BM_HeldCall_D2(benchmark::State& s)
{
    cs::LuaState& vm = TheVm().state;
    vm.DoString("function held3(a, b, c) end");
    lua_State* L = vm.GetState();
    lua_getglobal(L, "held3");
    const cs::LuaFunction f = cs::LuaFunction::FromStack(L, -1);
    Pop(L, 1);
    // Each iteration is a single call with no Lua loop around it, so these times are per call,
    // while RunLoop's are per kLoop passes.
    for (auto _ : s)
        f.Call(1, 2.5, "three");
}
void BM_HeldCall_RawPcall(benchmark::State& s)
{
    cs::LuaState& vm = TheVm().state;
    vm.DoString("function held3(a, b, c) end");
    lua_State* L = vm.GetState();
    lua_getglobal(L, "held3");
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : s)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushnumber(L, 1);
        lua_pushnumber(L, 2.5);
        lua_pushlstring(L, "three", 5);
        // A failed call leaves one error message and a successful one leaves nothing, so popping
        // on failure alone keeps the stack level.
        if (lua_pcall(L, 3, 0, 0) != 0)
            Pop(L, 1);
    }
    // The VM outlives this function, which the library may run several times, so an unreleased
    // reference would pile up in the registry.
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

// The same with a traceback handler below the function, as every framework call has (the breakdown).
void BM_HeldCall_RawPcallTraceback(benchmark::State& s)
{
    cs::LuaState& vm = TheVm().state;
    vm.DoString("function held3(a, b, c) end");
    lua_State* L = vm.GetState();
    lua_getglobal(L, "held3");
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getglobal(L, "debug");
    lua_getfield(L, -1, "traceback");
    // luaL_ref takes traceback off the stack; the Pop below then removes the debug table.
    const int tb = luaL_ref(L, LUA_REGISTRYINDEX);
    Pop(L, 1);
    for (auto _ : s)
    {
        const int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, tb);
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushnumber(L, 1);
        lua_pushnumber(L, 2.5);
        lua_pushlstring(L, "three", 5);
        // The handler's index must be absolute: with top at 0 it is at 1, the function at 2 and
        // the arguments at 3 to 5. lua_pcall leaves the handler in place, so lua_settop clears it
        // along with any error message.
        lua_pcall(L, 3, 0, top + 1);
        lua_settop(L, top);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    luaL_unref(L, LUA_REGISTRYINDEX, tb);
}

} // namespace

BENCHMARK(BM_FreeCall_D2);
BENCHMARK(BM_FreeCall_Raw);
BENCHMARK(BM_MemberCall_D2);
BENCHMARK(BM_MemberCall_Raw);
BENCHMARK(BM_FieldGetSet_D2);
BENCHMARK(BM_FieldGetSet_Raw);
BENCHMARK(BM_ReturnUserdata_D2);
BENCHMARK(BM_ReturnUserdata_Raw);
BENCHMARK(BM_HeldCall_D2);
BENCHMARK(BM_HeldCall_RawPcall);
BENCHMARK(BM_HeldCall_RawPcallTraceback);

BENCHMARK_MAIN();
