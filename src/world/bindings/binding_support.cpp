// Static properties on class tables: the class table's metatable reads and writes them through their
// accessors; other keys behave as on a plain table.
#include "world/bindings/binding_support.h"

#include "script/lua_api.h"

namespace cs::bindings
{
namespace
{

// The metatable field holding name -> lightuserdata(StaticAccessor) of one class table.
constexpr const char* kStaticsField = "__d2statics";

const StaticAccessor* FindStatic(lua_State* L, int a_nKey)
{
    lua_pushvalue(L, a_nKey);
    lua_rawget(L, lua::UpvalueIndex(1));
    const auto* a = static_cast<const StaticAccessor*>(lua_touserdata(L, -1));
    lua::Pop(L, 1);
    return a;
}

// __index of a class table with static properties. Upvalues: the statics table, the class name.
int StaticIndexBody(lua_State* L)
{
    const StaticAccessor* a = FindStatic(L, 2);
    if (!a)
        return 0;
    return lua::Guard(L, [&] { return a->get(L); });
}

int StaticNewIndexBody(lua_State* L)
{
    const StaticAccessor* a = FindStatic(L, 2);
    if (!a)
    {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_rawset(L, 1);
        return 0;
    }
    const std::string_view owner = lua::ToStringView(L, lua::UpvalueIndex(2));
    const std::string_view key = lua_type(L, 2) == LUA_TSTRING ? lua::ToStringView(L, 2) : "?";
    if (!a->set)
        return lua::PushError(L, texts::Format(texts::kReadOnlyMember, owner, key));
    const int r = lua::Guard(L, [&] { return a->set(L, 3) ? 0 : -2; });
    if (r == -2)
        return lua::PushError(L, std::string(texts::kInvalidArguments) + std::string(owner) + "." +
                                     std::string(key));
    return r;
}

// Pushes the class table of a_cls, found from the globals by its full name (nil when missing).
void PushClassTable(lua_State* L, const lua::ClassInfo* a_cls)
{
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    std::string_view rest = a_cls->fullName;
    while (!rest.empty() && lua_type(L, -1) == LUA_TTABLE)
    {
        const size_t dot = rest.find('.');
        lua::PushString(L, rest.substr(0, dot));
        lua_rawget(L, -2);
        lua_replace(L, -2);
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
}

} // namespace

void AddStaticAccessor(LuaBinder& a_binder, lua::ClassInfo* a_cls, std::string_view a_strName,
                       const StaticAccessor* a_accessor)
{
    lua_State* L = a_binder.GetState();
    lua::StackGuard guard(L);
    PushClassTable(L, a_cls);
    if (lua_type(L, -1) != LUA_TTABLE)
    {
        lua::Pop(L, 1);
        return;
    }
    if (!lua_getmetatable(L, -1))
    {
        lua_createtable(L, 0, 3);
        lua_createtable(L, 0, 4);
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, kStaticsField);
        for (const auto& [name, entry] : {std::pair{"__index", &lua::CheckedEntry<StaticIndexBody>},
                                          std::pair{"__newindex", &lua::CheckedEntry<StaticNewIndexBody>}})
        {
            lua_pushvalue(L, -1);
            lua::PushString(L, a_cls->fullName);
            lua_pushcclosure(L, entry, 2);
            lua_setfield(L, -3, name);
        }
        lua::Pop(L, 1);
        lua_pushvalue(L, -1);
        lua_setmetatable(L, -3);
    }
    lua_getfield(L, -1, kStaticsField);
    if (lua_type(L, -1) != LUA_TTABLE)
    {
        lua::Pop(L, 3);
        return;
    }
    lua::PushString(L, a_strName);
    lua_pushlightuserdata(L, const_cast<StaticAccessor*>(a_accessor));
    lua_rawset(L, -3);
    lua::Pop(L, 3);
}

} // namespace cs::bindings
