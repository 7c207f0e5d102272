// Script references: shared registry entries with counted holds, and protected calls through them.
#include "script/lua_ref.h"

#include "script/lua_api.h"
#include "script/lua_binder.h"
#include "script/lua_state.h"
#include "script/script_texts.h"

#include "core/logger.h"

#include <cmath>

namespace cs
{

// One registry slot shared by every reference to the same script value.
struct LuaRef::Entry
{
    std::shared_ptr<LuaVm> vm;
    int ref = 0;
    int holds = 0;
};

namespace
{

void Hold(LuaRef::Entry* a_e)
{
    if (a_e)
        ++a_e->holds;
}

// Gives back one hold; the last one frees the registry slot (only while the VM is open).
void Drop(LuaRef::Entry* a_e)
{
    if (!a_e || --a_e->holds > 0)
        return;
    if (lua_State* L = a_e->vm->m_L)
    {
        lua::StackGuard guard(L);
        lua::GetRegistry(L, a_e->vm->m_nCacheRef);
        lua::GetRegistry(L, a_e->ref);
        lua_pushnil(L);
        lua_rawset(L, -3);
        lua::Pop(L, 1);
        luaL_unref(L, LUA_REGISTRYINDEX, a_e->ref);
        --a_e->vm->m_nLiveRefs;
        lua::AddTotalRefs(-1);
    }
    delete a_e;
}

// Logs the first call made after the VM closed.
void NoteDeadCall(LuaVm& a_vm)
{
    if (a_vm.m_bDeadCallLogged)
        return;
    a_vm.m_bDeadCallLogged = true;
    Logger::Error(texts::kCallAfterClose);
}

// The VM a call through a_entry can use: null when the reference is unset, or (noted once) when its VM is
// closed.
lua_State* LiveState(LuaRef::Entry* a_entry)
{
    if (!a_entry)
        return nullptr;
    LuaVm& vm = *a_entry->vm;
    if (!vm.m_L)
        NoteDeadCall(vm);
    return vm.m_L;
}

// Pushes the closure of a_f, made once per VM and kept in the registry under a_f's address: the calls
// made every frame (script states' ticks, a battle's commands) allocate nothing for it.
void PushKeptCFunction(lua_State* L, lua_CFunction a_f)
{
    void* key = reinterpret_cast<void*>(a_f);
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_type(L, -1) == LUA_TFUNCTION)
        return;
    lua::Pop(L, 1);
    lua::PushCFunction(L, a_f);
    lua_pushlightuserdata(L, key);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Looks a field up with metamethods, inside the protected call: (table, name) -> value.
int GetFieldProtected(lua_State* L)
{
    lua_gettable(L, 1);
    return 1;
}

// Keeps a hold on the entry while a call runs through it.
struct CallHold
{
    LuaRef::Entry* e;
    explicit CallHold(LuaRef::Entry* a_e) : e(a_e) { Hold(e); }
    ~CallHold() { Drop(e); }
};

// Runs the function at a_fn (with the traceback handler below it at a_fn-1) and the arguments above it.
bool ProtectedCall(lua_State* L, int a_top, int a_nArgs, LuaValue* a_result)
{
    const int status = lua_pcall(L, a_nArgs, a_result ? 1 : 0, a_top + 1);
    if (status != 0)
    {
        std::string msg(lua::ToStringView(L, -1));
        lua_settop(L, a_top);
        throw LuaError(msg);
    }
    if (a_result)
        a_result->Read(L, -1);
    lua_settop(L, a_top);
    return true;
}

// The hot path of LuaFunction::Call: the handler and the function are the a_nArgs + 2 values below the top,
// so neither the handler's index nor the old top needs asking; exactly handler + result (or error) remain
// after.
bool ProtectedCallTop(lua_State* L, int a_nArgs, LuaValue* a_result)
{
    const int status = lua_pcall(L, a_nArgs, a_result ? 1 : 0, -(a_nArgs + 2));
    if (status != 0)
    {
        std::string msg(lua::ToStringView(L, -1));
        lua::Pop(L, 2);
        throw LuaError(msg);
    }
    if (a_result)
    {
        a_result->Read(L, -1);
        lua::Pop(L, 2);
    }
    else
        lua::Pop(L, 1);
    return true;
}

} // namespace

LuaRef::LuaRef(const LuaRef& a_other) : m_entry(a_other.m_entry)
{
    Hold(m_entry);
}

LuaRef& LuaRef::operator=(const LuaRef& a_other)
{
    Entry* old = m_entry;
    m_entry = a_other.m_entry;
    Hold(m_entry);
    Drop(old);
    return *this;
}

LuaRef& LuaRef::operator=(LuaRef&& a_other) noexcept
{
    if (this != &a_other)
    {
        Entry* old = m_entry;
        m_entry = a_other.m_entry;
        a_other.m_entry = nullptr;
        Drop(old);
    }
    return *this;
}

bool LuaRef::IsSet() const
{
    return m_entry && m_entry->vm->m_L;
}
int LuaRef::GetRef() const
{
    return IsSet() ? m_entry->ref : 0;
}
int LuaRef::GetHolds() const
{
    return IsSet() ? m_entry->holds : 0;
}
lua_State* LuaRef::GetState() const
{
    return m_entry ? m_entry->vm->m_L : nullptr;
}

void LuaRef::Release()
{
    Entry* e = m_entry;
    m_entry = nullptr;
    Drop(e);
}

void LuaRef::Push(lua_State* L) const
{
    if (IsSet())
        lua::GetRegistry(L, m_entry->ref);
    else
        lua_pushnil(L);
}

LuaRef::Entry* LuaRef::_Acquire(lua_State* L, int a_idx)
{
    const std::shared_ptr<LuaVm>* vm = LuaState::FindVm(L);
    if (!vm || !(*vm)->m_L)
        return nullptr;
    lua::StackGuard guard(L);
    if (a_idx < 0)
        a_idx = lua_gettop(L) + a_idx + 1;
    lua::GetRegistry(L, (*vm)->m_nCacheRef);
    lua_pushvalue(L, a_idx);
    lua_rawget(L, -2);
    if (auto* found = static_cast<Entry*>(lua_touserdata(L, -1)))
    {
        lua::Pop(L, 2);
        ++found->holds;
        return found;
    }
    lua::Pop(L, 1);
    lua_pushvalue(L, a_idx);
    auto* e = new Entry{*vm, luaL_ref(L, LUA_REGISTRYINDEX), 1};
    lua_pushvalue(L, a_idx);
    lua_pushlightuserdata(L, e);
    lua_rawset(L, -3);
    lua::Pop(L, 1);
    ++(*vm)->m_nLiveRefs;
    lua::AddTotalRefs(1);
    return e;
}

bool LuaRef::_Call(Entry* a_entry, std::span<const LuaArg> a_args, LuaValue* a_result)
{
    lua_State* L = LiveState(a_entry);
    if (!L)
        return false;
    LuaVm& vm = *a_entry->vm;
    const CallHold hold(a_entry);
    const int top = lua_gettop(L);
    if (!lua_checkstack(L, static_cast<int>(a_args.size()) + 2))
        throw LuaError("stack overflow");
    LuaState::PushTraceback(L, vm);
    lua::GetRegistry(L, a_entry->ref);
    for (const LuaArg& arg : a_args)
        arg.Push(L);
    return ProtectedCall(L, top, static_cast<int>(a_args.size()), a_result);
}

bool LuaRef::_Invoke(Entry* a_entry, int a_nArgs, void (*a_push)(lua_State*, const void*), const void* a_args,
                     LuaValue* a_result)
{
    lua_State* L = LiveState(a_entry);
    if (!L)
        return false;
    LuaVm& vm = *a_entry->vm;
    // Every C entry has LUA_MINSTACK (20) free slots and the framework holds none of them around a call, so
    // the handler, the function and up to kUncheckedArgs arguments always fit.
    constexpr int kUncheckedArgs = 8;
    if (a_nArgs > kUncheckedArgs && !lua_checkstack(L, a_nArgs + 2))
        throw LuaError("stack overflow");
    const CallHold hold(a_entry);
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.m_nTracebackRef);
    lua_rawgeti(L, LUA_REGISTRYINDEX, a_entry->ref);
    a_push(L, a_args);
    return ProtectedCallTop(L, a_nArgs, a_result);
}

bool LuaRef::RunProtected(int (*a_body)(lua_State*), void* a_ctx) const
{
    lua_State* L = LiveState(m_entry);
    if (!L)
        return false;
    LuaVm& vm = *m_entry->vm;
    const CallHold hold(m_entry);
    const int top = lua_gettop(L);
    if (!lua_checkstack(L, 6))
        throw LuaError("stack overflow");
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.m_nTracebackRef);
    PushKeptCFunction(L, a_body);
    lua::GetRegistry(L, m_entry->ref);
    lua_pushlightuserdata(L, a_ctx);
    return ProtectedCall(L, top, 2, nullptr);
}

bool LuaRef::_CallField(Entry* a_entry, std::string_view a_strName, bool a_bPassSelf,
                        std::span<const LuaArg> a_args, LuaValue* a_result)
{
    lua_State* L = LiveState(a_entry);
    if (!L)
        return false;
    LuaVm& vm = *a_entry->vm;
    const CallHold hold(a_entry);
    const int top = lua_gettop(L);
    if (!lua_checkstack(L, static_cast<int>(a_args.size()) + 4))
        throw LuaError("stack overflow");
    LuaState::PushTraceback(L, vm);
    PushKeptCFunction(L, GetFieldProtected);
    lua::GetRegistry(L, a_entry->ref);
    lua::PushString(L, a_strName);
    if (lua_pcall(L, 2, 1, top + 1) != 0)
    {
        std::string msg(lua::ToStringView(L, -1));
        lua_settop(L, top);
        throw LuaError(msg);
    }
    if (lua_type(L, -1) != LUA_TFUNCTION)
    {
        lua_settop(L, top);
        return false;
    }
    int nArgs = static_cast<int>(a_args.size());
    if (a_bPassSelf)
    {
        lua::GetRegistry(L, a_entry->ref);
        ++nArgs;
    }
    for (const LuaArg& arg : a_args)
        arg.Push(L);
    return ProtectedCall(L, top, nArgs, a_result);
}

LuaValue LuaTable::GetField(std::string_view a_strName) const
{
    LuaValue v;
    lua_State* L = GetState();
    if (!IsSet())
        return v;
    const int top = lua_gettop(L);
    LuaState::PushTraceback(L, *m_entry->vm);
    PushKeptCFunction(L, GetFieldProtected);
    lua::GetRegistry(L, m_entry->ref);
    lua::PushString(L, a_strName);
    const int status = lua_pcall(L, 2, 1, top + 1);
    if (status != 0)
    {
        std::string msg(lua::ToStringView(L, -1));
        lua_settop(L, top);
        throw LuaError(msg);
    }
    v.Read(L, -1);
    lua_settop(L, top);
    return v;
}

LuaFunction LuaFunction::FromStack(lua_State* L, int a_idx)
{
    LuaFunction f;
    if (lua_type(L, a_idx) == LUA_TFUNCTION)
        f.m_entry = _Acquire(L, a_idx);
    return f;
}

LuaTable LuaTable::FromStack(lua_State* L, int a_idx)
{
    LuaTable t;
    if (lua_type(L, a_idx) == LUA_TTABLE)
        t.m_entry = _Acquire(L, a_idx);
    return t;
}

LuaArg::LuaArg(const LuaFunction& a_ref) : m_eKind(EKind::Ref), m_ref(&a_ref) {}
LuaArg::LuaArg(const LuaTable& a_ref) : m_eKind(EKind::Ref), m_ref(&a_ref) {}
LuaArg::LuaArg(const LuaUserData& a_ref) : m_eKind(EKind::Ref), m_ref(&a_ref) {}

LuaUserData LuaUserData::FromStack(lua_State* L, int a_idx)
{
    LuaUserData u;
    if (lua_type(L, a_idx) == LUA_TUSERDATA)
        u.m_entry = _Acquire(L, a_idx);
    return u;
}

void LuaArg::Push(lua_State* L) const
{
    switch (m_eKind)
    {
    case EKind::Nil:
        lua_pushnil(L);
        break;
    case EKind::Bool:
        lua_pushboolean(L, m_b);
        break;
    case EKind::Integer:
        lua_pushnumber(L, static_cast<lua_Number>(m_n));
        break;
    case EKind::Number:
        lua_pushnumber(L, m_f);
        break;
    case EKind::String:
        lua::PushString(L, m_s);
        break;
    case EKind::Ref:
        static_cast<const LuaRef*>(m_ref)->Push(L);
        break;
    case EKind::Object:
        lua::PushObject(L, m_p, m_cls, m_type);
        break;
    }
}

namespace lua
{
void PushNil(lua_State* L)
{
    lua_pushnil(L);
}
void PushBool(lua_State* L, bool a_b)
{
    lua_pushboolean(L, a_b ? 1 : 0);
}
void PushNumber(lua_State* L, double a_f)
{
    lua_pushnumber(L, a_f);
}
void PushBytes(lua_State* L, const char* a_p, size_t a_n)
{
    lua_pushlstring(L, a_p, a_n);
}
void PushRef(lua_State* L, const LuaRef& a_ref)
{
    a_ref.Push(L);
}
void PushObjectArg(lua_State* L, void* a_p, ClassInfo* a_cls, const std::type_info* a_type)
{
    PushObject(L, a_p, a_cls, a_type);
}
} // namespace lua

void LuaValue::Read(lua_State* L, int a_idx)
{
    switch (lua_type(L, a_idx))
    {
    case LUA_TNIL:
    case LUA_TNONE:
        m_eKind = EKind::Nil;
        break;
    case LUA_TBOOLEAN:
        m_eKind = EKind::Bool;
        m_b = lua_toboolean(L, a_idx) != 0;
        break;
    case LUA_TNUMBER:
        m_eKind = EKind::Number;
        m_f = lua_tonumber(L, a_idx);
        break;
    case LUA_TSTRING:
        m_eKind = EKind::String;
        m_str = lua::ToStringView(L, a_idx);
        break;
    default:
        m_eKind = EKind::Other;
        break;
    }
}

long long LuaValue::_ToInteger() const
{
    const double f = ToNumber();
    if (!std::isfinite(f) || f <= -9223372036854775808.0 || f >= 9223372036854775808.0)
        return 0;
    return static_cast<long long>(f);
}

} // namespace cs
