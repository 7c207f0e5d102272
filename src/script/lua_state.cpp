// The Lua VM owner: state creation, the searcher list, preloaded modules and protected chunk runs.
#include "script/lua_state.h"

#include "script/lua_api.h"
#include "script/lua_pb.h"
#include "script/script_texts.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// Builds a Lua VM whose life is tracked in a shared LuaVm record, and runs script chunks on it
// under a traceback handler. The constructor puts the owner's address in the registry, where
// FindVm later reads it to get from a bare lua_State to that record. DoString, DoStringValue and
// DoFile all end in _Run, while `require` reaches the same loader through _Searcher. Close nulls
// the record's state pointer, which CollectGarbage and _Run test before they touch the VM.
extern "C"
{
    int luaopen_cjson(lua_State* L);
    int luaopen_cjson_safe(lua_State* L);
}

namespace cs
{

namespace
{

long long g_nTotalRefs = 0;
// Registry key (its address) of the owning LuaState.
const char kOwnerKey = 0;

#if defined(D2_LUA_SYSTEM_ALLOC)
// The C heap as Lua's allocator, so memory checkers see every block.
void* SystemAlloc(void*, void* a_p, size_t, size_t a_nNew)
{
    // A new size of zero is Lua's request to free. Otherwise realloc serves both cases, since with
    // a null a_p it acts as malloc.
    if (a_nNew == 0)
    {
        std::free(a_p);
        return nullptr;
    }
    return std::realloc(a_p, a_nNew);
}
#endif

// The error handler of every protected call: the message followed by a stack traceback.
int Traceback(lua_State* L)
{
    const char* msg = lua_tostring(L, 1);
    // Null for anything but a string or number: error({}) gives "(error object is a table value)".
    if (!msg)
    {
        lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        msg = lua_tostring(L, -1);
    }
    // Level 1 leaves this handler itself out of the trace.
    luaL_traceback(L, L, msg, 1);
    return 1;
}

std::string TakeError(lua_State* L, int a_idx)
{
    const std::string_view s = lua::ToStringView(L, a_idx);
    return s.empty() && !lua_isstring(L, a_idx) ? std::string("(error object is not a string)")
                                                : std::string(s);
}

} // namespace

namespace lua
{
void AddTotalRefs(long long a_nDelta)
{
    g_nTotalRefs += a_nDelta;
}

#ifndef NDEBUG
StackGuard::~StackGuard()
{
    const int top = lua_gettop(m_L);
    if (top != m_nExpected)
    {
        std::fprintf(stderr, "d2 script: binding left %d stack slots, expected %d\n", top, m_nExpected);
        std::abort();
    }
}

void StackGuard::CheckResults(lua_State* L, int a_top, int a_nResults)
{
    const int top = lua_gettop(L);
    // A negative a_nResults skips the check. With a_top 2 and one result, the top must be 3.
    if (a_nResults >= 0 && top != a_top + a_nResults)
    {
        std::fprintf(stderr, "d2 script: binding pushed %d values, returned %d\n", top - a_top, a_nResults);
        std::abort();
    }
}
#endif
} // namespace lua

long long LuaState::GetTotalLiveRefs()
{
    return g_nTotalRefs;
}

LuaState::LuaState() : m_vm(std::make_shared<LuaVm>())
{
    lua_State* L = nullptr;
#if defined(D2_LUA_SYSTEM_ALLOC)
    L = lua_newstate(SystemAlloc, nullptr);
#endif
    if (!L)
        L = luaL_newstate();
    if (!L)
        throw std::runtime_error("cannot create a Lua state");
    m_vm->m_L = L;
    lua::StackGuard guard(L);
    luaL_openlibs(L);

    // The key is an address, so it cannot clash with string keys or with the integer slots
    // luaL_ref hands out.
    lua_pushlightuserdata(L, const_cast<char*>(&kOwnerKey));
    lua_pushlightuserdata(L, this);
    lua_rawset(L, LUA_REGISTRYINDEX);

    lua::PushCFunction(L, Traceback);
    m_vm->m_nTracebackRef = luaL_ref(L, LUA_REGISTRYINDEX);
    // value -> reference entry; weak keys, the registry slot of each entry keeps its value alive.
    lua_createtable(L, 0, 0);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    m_vm->m_nCacheRef = luaL_ref(L, LUA_REGISTRYINDEX);

    // package.loaders becomes { preload searcher, d2 searcher }: no file or C searchers, no loadlib.
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "loaders");
    lua_createtable(L, 2, 0);
    // Stock slot 1 is the preload searcher. It must stay, because cjson, cjson.safe and pb are
    // served from package.preload.
    lua_rawgeti(L, -2, 1);
    lua_rawseti(L, -2, 1);
    // The searcher keeps a raw pointer to this object, so a LuaState must stay at one address
    // while its VM is open.
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, _Searcher, 1);
    lua_rawseti(L, -2, 2);
    lua_setfield(L, -3, "loaders");
    lua::Pop(L, 1);
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "path");
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "cpath");
    lua_pushnil(L);
    lua_setfield(L, -2, "loadlib");
    lua_getfield(L, -1, "preload");
    // Only the openers are stored here; each module is opened by its first `require`.
    lua::PushCFunction(L, luaopen_cjson);
    lua_setfield(L, -2, "cjson");
    lua::PushCFunction(L, luaopen_cjson_safe);
    lua_setfield(L, -2, "cjson.safe");
    lua::PushCFunction(L, luaopen_pb);
    lua_setfield(L, -2, "pb");
    lua::Pop(L, 2);
}

LuaState::~LuaState()
{
    Close();
}

void LuaState::CollectGarbage() const
{
    if (lua_State* L = GetState())
        lua_gc(L, LUA_GCCOLLECT, 0);
}

lua_State* LuaState::GetState() const
{
    return m_vm->m_L;
}

void LuaState::Close()
{
    lua_State* L = m_vm->m_L;
    if (!L)
        return;
    // References see the VM as closed before any __gc runs, so a release from a finaliser does nothing.
    m_vm->m_L = nullptr;
    // Later releases do nothing, so this VM's whole remainder leaves the process total now: 5 in
    // total with 2 held here becomes 3.
    g_nTotalRefs -= m_vm->m_nLiveRefs;
    m_vm->m_nLiveRefs = 0;
    lua_close(L);
}

// Leaves the stack as it was. The result points into the owning LuaState, so copy the shared_ptr
// if it has to outlive that object.
const std::shared_ptr<LuaVm>* LuaState::FindVm(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&kOwnerKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* owner = static_cast<LuaState*>(lua_touserdata(L, -1));
    lua::Pop(L, 1);
    return owner ? &owner->m_vm : nullptr;
}

void LuaState::PushTraceback(lua_State* L, const LuaVm& a_vm)
{
    lua::GetRegistry(L, a_vm.m_nTracebackRef);
}

void LuaState::SetLoader(Loader a_loader, MissingMessage a_missing)
{
    m_loader = std::move(a_loader);
    m_missing = std::move(a_missing);
}

// The searcher behind `require`: asks the installed loader for the module's bytes.
int LuaState::_Searcher(lua_State* L)
{
    auto* self = static_cast<LuaState*>(lua_touserdata(L, lua::UpvalueIndex(1)));
    std::string name(lua::ToStringView(L, 1));
    for (char& c : name)
        if (c == '.')
            c = '/';
    // The bytes and the failure text live in the inner block, so they are released before
    // luaL_error leaves this function without returning.
    int status = 0;
    {
        std::optional<std::string> bytes;
        std::string failure;
        try
        {
            if (!self->m_loader)
                failure = texts::Format(texts::kNoLoader, name);
            else if (!(bytes = self->m_loader(name)))
                failure = self->m_missing ? "\n\t" + self->m_missing(name)
                                          : texts::Format(texts::kLoaderMissing, name);
        }
        catch (const std::exception& e)
        {
            failure = std::string("\n\t") + e.what();
        }
        // A returned string tells `require` that this searcher found nothing, and it joins the
        // text to its own error. The "\n\t" prefix keeps failure non-empty even for an empty
        // message, so bytes is set past this point.
        if (!failure.empty())
        {
            lua::PushString(L, failure);
            return 1;
        }
        // The "@" marks the chunk name as a file name, so errors read "a/b:12:" instead of quoting
        // the source.
        const std::string chunk = "@" + name;
        status = luaL_loadbuffer(L, bytes->data(), bytes->size(), chunk.c_str());
    }
    // A module that was found but does not compile stops `require` with an error.
    if (status != 0)
        return luaL_error(L, "error loading module '%s':\n\t%s", lua_tostring(L, 1), lua_tostring(L, -1));
    return 1;
}

void LuaState::_Run(std::string_view a_strCode, std::string_view a_strChunkName, LuaValue* a_result)
{
    lua_State* L = m_vm->m_L;
    if (!L)
        return;
    // With top at 3, the handler sits at 4 and the chunk at 5. The result or error replaces the
    // chunk, and lua_settop(L, 3) drops both.
    const int top = lua_gettop(L);
    PushTraceback(L, *m_vm);
    const std::string chunk(a_strChunkName);
    int status = luaL_loadbuffer(L, a_strCode.data(), a_strCode.size(), chunk.c_str());
    if (status == 0)
        status = lua_pcall(L, 0, a_result ? 1 : 0, top + 1);
    if (status != 0)
    {
        // Copied before the stack is cut, since Lua may then collect the string. Compile errors do
        // not pass through the handler and carry no traceback.
        std::string msg = TakeError(L, -1);
        lua_settop(L, top);
        throw LuaError(msg);
    }
    if (a_result)
        a_result->Read(L, -1);
    lua_settop(L, top);
}

void LuaState::DoString(std::string_view a_strCode, std::string_view a_strChunkName)
{
    _Run(a_strCode, a_strChunkName, nullptr);
}

LuaValue LuaState::DoStringValue(std::string_view a_strCode, std::string_view a_strChunkName)
{
    // Stays default-constructed when the VM is closed, because _Run returns without reading a
    // result.
    LuaValue v;
    _Run(a_strCode, a_strChunkName, &v);
    return v;
}

void LuaState::DoFile(std::string_view a_strName)
{
    // Unlike in _Searcher, dots are kept, so "a/b.lua" reaches the loader unchanged.
    std::optional<std::string> bytes = m_loader ? m_loader(a_strName) : std::nullopt;
    if (!bytes)
    {
        const std::string why = m_missing ? m_missing(a_strName) : std::string();
        throw LuaError("cannot open " + std::string(a_strName) + ": No such file or directory" +
                       (why.empty() ? "" : "\n\t" + why));
    }
    _Run(*bytes, "@" + std::string(a_strName), nullptr);
}

} // namespace cs
