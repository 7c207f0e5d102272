// Vector3Int arithmetic from Lua through the framework's binding, against a hand-written Lua C API vector
// with the same checks (both operands of the vector type) and the plain layout.
#include "core/tables/base_table.h"
#include "script/lua_api.h"
#include "script/lua_state.h"
#include "world/bindings/bindings.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace
{

// Operations per call into Lua; repeating them inside one call spreads the cost of entering the VM
// over 1000 of them.
constexpr int kLoop = 1000;

struct RawVec
{
    int32_t x, y, z;
};

int RawAdd(lua_State* L)
{
    // luaL_checkudata raises a Lua error unless the argument carries the RawVec metatable, so the
    // pointers need no null check.
    auto* a = static_cast<RawVec*>(luaL_checkudata(L, 1, "RawVec"));
    auto* b = static_cast<RawVec*>(luaL_checkudata(L, 2, "RawVec"));
    auto* r = static_cast<RawVec*>(lua_newuserdata(L, sizeof(RawVec)));
    // Wrap-around addition, as the framework's vector does.
    r->x = static_cast<int32_t>(static_cast<uint32_t>(a->x) + static_cast<uint32_t>(b->x));
    // Going through unsigned avoids the undefined behaviour of signed overflow: 2147483647 + 1
    // becomes -2147483648.
    r->y = static_cast<int32_t>(static_cast<uint32_t>(a->y) + static_cast<uint32_t>(b->y));
    r->z = static_cast<int32_t>(static_cast<uint32_t>(a->z) + static_cast<uint32_t>(b->z));
    luaL_getmetatable(L, "RawVec");
    // Pops the metatable and leaves the new userdata on top as the single result.
    lua_setmetatable(L, -2);
    return 1;
}

int RawNew(lua_State* L)
{
    auto* r = static_cast<RawVec*>(lua_newuserdata(L, sizeof(RawVec)));
    r->x = static_cast<int32_t>(luaL_checkinteger(L, 1));
    r->y = static_cast<int32_t>(luaL_checkinteger(L, 2));
    r->z = static_cast<int32_t>(luaL_checkinteger(L, 3));
    luaL_getmetatable(L, "RawVec");
    lua_setmetatable(L, -2);
    return 1;
}

struct Vm
{
    cs::LuaState state;
    Vm()
    {
        cs::BindFrameworkTo(state);
        lua_State* L = state.GetState();
        // Registers the metatable under the name that RawAdd and RawNew look up. The registry
        // keeps it alive after the settop below pops it from the stack.
        luaL_newmetatable(L, "RawVec");
        lua_pushcfunction(L, &RawAdd);
        lua_setfield(L, -2, "__add");
        lua_settop(L, -2);
        lua_pushcfunction(L, &RawNew);
        lua_setglobal(L, "RawVecNew");
    }
};

Vm& TheVm()
{
    // Created on first use and never deleted, so the benchmarks here share one VM and its globals.
    static Vm* s_vm = new Vm();
    return *s_vm;
}

void RunLoop(benchmark::State& a_state, const char* a_prelude, const char* a_body)
{
    lua_State* L = TheVm().state.GetState();
    // The prelude runs once per call, outside the loop. For the raw addition the function body
    // reads: local x local a, b = RawVecNew(1, 2, 3), RawVecNew(4, 5, 6) for i = 1, n do x = a + b
    // end return x.
    const std::string code = std::string("return function(n) local x ") + a_prelude + " for i = 1, n do " +
                             a_body + " end return x end";
    // Running the loaded chunk yields the inner function. Either failure leaves its message on top
    // of the stack for the throw.
    if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
        throw std::runtime_error(lua_tostring(L, -1));
    // Takes the function off the stack and keeps it in the registry, so each iteration fetches it
    // by number without compiling again.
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
        lua_settop(L, -2);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, fn);
    a_state.SetItemsProcessed(a_state.iterations() * kLoop);
}

void BM_Vector3IntAdd_D2(benchmark::State& s)
{
    RunLoop(s, "local a, b = Vector3Int.New(1, 2, 3), Vector3Int.New(4, 5, 6)", "x = a + b");
}
void BM_Vector3IntAdd_Raw(benchmark::State& s)
{
    RunLoop(s, "local a, b = RawVecNew(1, 2, 3), RawVecNew(4, 5, 6)", "x = a + b");
}
BENCHMARK(BM_Vector3IntAdd_D2);
BENCHMARK(BM_Vector3IntAdd_Raw);

// A table asset of 10,000 rows: id, hp (ints), name (string), drops (int array).
const std::string& TableText()
{
    static const std::string text = []
    {
        // In this data nIdx is a column's position within the row's array for its type: hp is 1,
        // the second integer, while name and drops are each 0 in their own arrays.
        std::string t = R"({"$class": "BaseTable", "m_arrColInfos": [{"nIdx": 0, "strName": "id", "type": 0},
            {"nIdx": 1, "strName": "hp", "type": 0}, {"nIdx": 0, "strName": "name", "type": 2},
            {"nIdx": 0, "strName": "drops", "type": 3}], "m_arrRowData": [)";
        // Row 2, for example, has nID 2, integers [2, 6], string hero2 and the array [1, 2, 3].
        for (int i = 1; i <= 10000; ++i)
            t += (i > 1 ? "," : "") + std::string(R"({"nID": )") + std::to_string(i) +
                 R"(, "arrIntValues": [)" + std::to_string(i) + "," + std::to_string(i * 3) +
                 R"(], "arrStringValues": ["hero)" + std::to_string(i) +
                 R"("], "arrIntArrayValues": [{"arrValues": [1, 2, 3]}]})";
        return t + "]}";
    }();
    return text;
}

// Loading: parsing the asset text and building the table with its indexes, against parsing alone.
void BM_TableLoad10k(benchmark::State& s)
{
    for (auto _ : s)
    {
        const auto doc = nlohmann::json::parse(TableText());
        // Local to the iteration, so destroying the table and the parsed document is timed too.
        cs::BaseTable table;
        std::string err;
        bool bDup = false;
        if (!table.FromFields(doc, err, bDup))
            s.SkipWithError(err.c_str());
        benchmark::DoNotOptimize(table.GetTableRow(5000));
    }
}
void BM_JsonParse10kBaseline(benchmark::State& s)
{
    // The same parse without the table; the difference from BM_TableLoad10k is roughly the cost of
    // building and freeing the table.
    for (auto _ : s)
        benchmark::DoNotOptimize(nlohmann::json::parse(TableText()));
}
BENCHMARK(BM_TableLoad10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParse10kBaseline)->Unit(benchmark::kMillisecond);

// Lookups by id and column: from Lua through the binding, against the same calls in C++.
cs::BaseTable& BenchTable()
{
    static cs::BaseTable* table = []
    {
        auto* t = new cs::BaseTable();
        std::string err;
        bool bDup = false;
        t->FromFields(nlohmann::json::parse(TableText()), err, bDup);
        return t;
    }();
    return *table;
}
void BM_TableLookup_Lua(benchmark::State& s)
{
    lua_State* L = TheVm().state.GetState();
    // Publishes the table as a global that the prelude copies into a local, so the timed loop does
    // no global lookup.
    cs::LuaArg(&BenchTable()).Push(L);
    lua_setglobal(L, "bench_table");
    RunLoop(s, "local t = bench_table", "x = t:GetIntValue(i * 7 % 10000 + 1, 'hp')");
}
void BM_TableLookup_Cpp(benchmark::State& s)
{
    cs::BaseTable& t = BenchTable();
    // Uses the same ids as the Lua loop: i = 1 gives 8 and i = 1000 gives 7001, in steps of 7, so
    // each lookup names an existing row and the two results differ only by the VM and binding.
    for (auto _ : s)
        for (int i = 1; i <= kLoop; ++i)
            benchmark::DoNotOptimize(t.GetIntValue(i * 7 % 10000 + 1, "hp"));
    s.SetItemsProcessed(s.iterations() * kLoop);
}
BENCHMARK(BM_TableLookup_Lua);
BENCHMARK(BM_TableLookup_Cpp);

} // namespace

BENCHMARK_MAIN();
