// The Lua C API as the script host uses it: LuaJIT's headers plus small typed helpers for its macros.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <string_view>

namespace cs::lua
{

// LuaJIT's type tag of FFI cdata (not named by the 5.1 headers).
inline constexpr int kTypeCData = 10;

inline void Pop(lua_State* L, int a_n)
{
    lua_settop(L, -a_n - 1);
}
inline bool IsNil(lua_State* L, int a_idx)
{
    return lua_type(L, a_idx) == LUA_TNIL;
}
inline bool IsNoneOrNil(lua_State* L, int a_idx)
{
    return lua_type(L, a_idx) <= LUA_TNIL;
}
inline void NewTable(lua_State* L)
{
    lua_createtable(L, 0, 0);
}
inline void PushCFunction(lua_State* L, lua_CFunction a_f)
{
    lua_pushcclosure(L, a_f, 0);
}
inline int UpvalueIndex(int a_n)
{
    return LUA_GLOBALSINDEX - a_n;
}
inline void PushString(lua_State* L, std::string_view a_s)
{
    lua_pushlstring(L, a_s.data(), a_s.size());
}
inline std::string_view ToStringView(lua_State* L, int a_idx)
{
    size_t n = 0;
    const char* s = lua_tolstring(L, a_idx, &n);
    return s ? std::string_view(s, n) : std::string_view();
}
inline void GetRegistry(lua_State* L, int a_ref)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, a_ref);
}

// Debug builds check that a binding leaves the stack as it promised (a_delta values more than on entry).
class StackGuard
{
public:
#ifndef NDEBUG
    explicit StackGuard(lua_State* L, int a_delta = 0) : m_L(L), m_nExpected(lua_gettop(L) + a_delta) {}
    ~StackGuard();
    // The binding now leaves a different count (an error path that pushed its message).
    void Expect(int a_delta)
    {
        m_nExpected = lua_gettop(m_L) + a_delta;
    }
    // Checks that a call which started at a_top pushed exactly its a_nResults (or failed with a message).
    static void CheckResults(lua_State* L, int a_top, int a_nResults);

private:
    lua_State* m_L;
    int m_nExpected;
#else
    explicit StackGuard(lua_State*, int = 0) {}
    void Expect(int) {}
    static void CheckResults(lua_State*, int, int) {}
#endif
};

// The lua_CFunction around a body that returns its result count, or a negative count with its error message
// on top: the stack is checked, and the error raised only after the body (and every C++ frame in it) has
// returned.
template <int (*Body)(lua_State*)>
int CheckedEntry(lua_State* L)
{
    const int top = lua_gettop(L);
    const int r = Body(L);
    StackGuard::CheckResults(L, top, r);
    return r < 0 ? lua_error(L) : r;
}

} // namespace cs::lua
