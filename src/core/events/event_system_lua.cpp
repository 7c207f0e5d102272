// Script binding of cs.EventSystem: event definitions, script and framework handlers, buffered, delayed and
// immediate sends, and the tick, with the fixed rules that pick one send form for each script call.
//
// Argument rules (also in docs/binder.md, "Events from scripts"). Values are counted without trailing nils.
//   RegisterEventHandler(id, f [, self [, group]])   a Lua function (or nil) is always a script handler:
//                                                     self nil and group 0 when left out; (id, f, nil, g)
//                                                     gives a group without a self table
//   RegisterEventHandler(id, h), UnRegisterEventHandler(id, h)
//                                                     the framework form, only for an EventHandler handle
//                                                     that C++ pushed
//   UnRegisterEventHandler(id, f [, self])            the script form (self nil when left out)
//   SendEvent(id)                                     Var form, four nils
//   SendEvent(id, n)   n integral, within int         Int form
//   SendEvent(id, s)   s a string                     String form
//   SendEvent(id, v1 [, v2 [, v3 [, v4]]])            Var form for anything else or more than one value
//   SendEvent(name)                                   the form without a parameter
//   SendEvent(name, n) / SendEvent(name, s)           Int form / String form, as by id
//   SendEvent(name, v1 [, ... v4])                    Var form, as by id
//   SendEventDelay(id, frames [, v])                  Var form: v first, three nils
//   SendEventImmediate(id [, v]) / (name [, v])       Var form: v first, three nils (a number stays a Var)
// A Var value is nil, a boolean, a number, a string, a table, a function or a framework object or value (the
// binder's userdata, handed to script handlers as the same userdata); any other value (foreign userdata,
// threads), a fifth value, or a key that is neither an int nor a string is the invalid-arguments error.
#include "core/events/event_system.h"
#include "core/events/events_lua.h"
#include "script/lua_binder.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace cs::bindings
{
namespace
{

// ---- free functions bound as instance methods ----

template <auto F>
lua::Overload Wrapped()
{
    return lua::SelfOverload<EventSystem, F>();
}

template <auto F>
lua::Overload Member()
{
    return LuaBinder::_OverloadOf<EventSystem, F>();
}

// ---- handlers ----

void RegisterScript(EventSystem& a_es, int a_nID, const LuaFunction& a_func)
{
    a_es.RegisterEventHandler(a_nID, a_func, LuaTable(), 0);
}
void RegisterScriptSelf(EventSystem& a_es, int a_nID, const LuaFunction& a_func, const LuaTable& a_self)
{
    a_es.RegisterEventHandler(a_nID, a_func, a_self, 0);
}
void RegisterScriptGroup(EventSystem& a_es, int a_nID, const LuaFunction& a_func, const LuaTable& a_self,
                         int a_nGroupID)
{
    a_es.RegisterEventHandler(a_nID, a_func, a_self, a_nGroupID);
}
void RegisterFramework(EventSystem& a_es, int a_nID, const EventHandler& a_handler)
{
    a_es.RegisterEventHandler(a_nID, a_handler);
}
void UnregisterScript(EventSystem& a_es, int a_nID, const LuaFunction& a_func, const LuaTable& a_self)
{
    a_es.UnRegisterEventHandler(a_nID, a_func, a_self);
}
void UnregisterFramework(EventSystem& a_es, int a_nID, const EventHandler& a_handler)
{
    a_es.UnRegisterEventHandler(a_nID, a_handler);
}

// ---- untyped values ----

// True when the value at a_idx can travel as an untyped parameter (a missing value is nil).
bool FitsVar(lua_State* L, int a_idx)
{
    switch (lua_type(L, a_idx))
    {
    case LUA_TNONE:
    case LUA_TNIL:
    case LUA_TBOOLEAN:
    case LUA_TNUMBER:
    case LUA_TSTRING:
    case LUA_TTABLE:
    case LUA_TFUNCTION:
        return true;
    case LUA_TUSERDATA:
        // The binder's own userdata (framework objects and values); foreign ones such as io.stdout do not
        // fit.
        return lua::ToBox(L, a_idx) != nullptr;
    default:
        return false;
    }
}

// The value at a_idx as an untyped parameter; an integral number is held as an integer, so framework
// handlers read it with GetInt.
EventVar ToVar(lua_State* L, int a_idx)
{
    switch (lua_type(L, a_idx))
    {
    case LUA_TBOOLEAN:
        return EventVar(lua_toboolean(L, a_idx) != 0);
    case LUA_TNUMBER:
    {
        const double f = lua_tonumber(L, a_idx);
        if (lua::FitsInteger<long long>(f))
            return EventVar(static_cast<long long>(f));
        return EventVar(f);
    }
    case LUA_TSTRING:
        return EventVar(lua::ToStringView(L, a_idx));
    case LUA_TTABLE:
        return EventVar(LuaTable::FromStack(L, a_idx));
    case LUA_TFUNCTION:
        return EventVar(LuaFunction::FromStack(L, a_idx));
    case LUA_TUSERDATA:
        return EventVar(LuaUserData::FromStack(L, a_idx));
    default:
        return EventVar();
    }
}

// The key of a send: an event id or an event name.
struct ById
{
    static int Match(lua_State* L, int a_idx) { return lua::ArgOf<int>::Match(L, a_idx); }
    static int Get(lua_State* L, int a_idx) { return lua::ArgOf<int>::Get(L, a_idx); }
    static std::string Describe() { return "integer"; }
};
struct ByName
{
    static int Match(lua_State* L, int a_idx) { return lua::ArgOf<std::string_view>::Match(L, a_idx); }
    static std::string_view Get(lua_State* L, int a_idx)
    {
        return lua::ArgOf<std::string_view>::Get(L, a_idx);
    }
    static std::string Describe() { return "string"; }
};

// A key followed by kMin to kMax untyped values; Send receives the key and the values in order (missing
// ones nil).
template <class K, int kMin, int kMax>
int MatchVars(lua_State* L, int a_nFirst, int a_nCount)
{
    if (a_nCount < 1 + kMin || a_nCount > 1 + kMax || K::Match(L, a_nFirst) == 0)
        return 0;
    for (int i = 1; i < a_nCount; ++i)
        if (!FitsVar(L, a_nFirst + i))
            return 0;
    return 2;
}

template <class K, int kMax>
std::string DescribeVars()
{
    std::string s = "(" + K::Describe();
    for (int i = 0; i < kMax; ++i)
        s += ", any";
    return s + ") -> nil";
}

// SendEvent(key, v1, v2, v3, v4): the Var form.
template <class K>
struct SendVar
{
    static int Match(lua_State* L, int a_nFirst, int a_nCount)
    {
        return MatchVars<K, 0, 4>(L, a_nFirst, a_nCount);
    }
    static int Call(lua_State* L, int a_nFirst, void* a_self)
    {
        static_cast<EventSystem*>(a_self)->SendEvent(K::Get(L, a_nFirst), ToVar(L, a_nFirst + 1),
                                                     ToVar(L, a_nFirst + 2), ToVar(L, a_nFirst + 3),
                                                     ToVar(L, a_nFirst + 4));
        return 0;
    }
    static std::string Describe() { return DescribeVars<K, 4>(); }
};

// SendEventImmediate(key, v): the Var form, delivered at once.
template <class K>
struct SendImmediate
{
    static int Match(lua_State* L, int a_nFirst, int a_nCount)
    {
        return MatchVars<K, 0, 1>(L, a_nFirst, a_nCount);
    }
    static int Call(lua_State* L, int a_nFirst, void* a_self)
    {
        // A handler may ask for the event system's destroy: it is carried out before this returns, so
        // nothing touches a_self afterwards.
        static_cast<EventSystem*>(a_self)->SendEventImmediate(K::Get(L, a_nFirst), ToVar(L, a_nFirst + 1));
        return 0;
    }
    static std::string Describe() { return DescribeVars<K, 1>(); }
};

// SendEventDelay(id, frames, v).
struct SendDelay
{
    static int Match(lua_State* L, int a_nFirst, int a_nCount)
    {
        if (a_nCount < 2 || a_nCount > 3 || ById::Match(L, a_nFirst) == 0 ||
            lua::ArgOf<int>::Match(L, a_nFirst + 1) == 0)
            return 0;
        return FitsVar(L, a_nFirst + 2) ? 2 : 0;
    }
    static int Call(lua_State* L, int a_nFirst, void* a_self)
    {
        static_cast<EventSystem*>(a_self)->SendEventDelay(
            ById::Get(L, a_nFirst), lua::ArgOf<int>::Get(L, a_nFirst + 1), ToVar(L, a_nFirst + 2));
        return 0;
    }
    static std::string Describe() { return "(integer, integer, any) -> nil"; }
};

template <class O>
lua::Overload Custom()
{
    return {&O::Match, &O::Call, &O::Describe};
}

void AddMethod(LuaBinder& a_binder, std::string_view a_strName, std::string_view a_strDoc,
               std::vector<lua::Overload> a_overloads)
{
    a_binder._AddFunction(lua::ClassSlot<EventSystem>::ms_info, a_strName, a_strDoc, true,
                          std::move(a_overloads), &lua::OverloadEntry);
}

} // namespace

void BindEventSystem(LuaBinder& a_binder)
{
    a_binder.Class<EventSystem>("EventSystem", "numbered, named events between framework code and scripts")
        .Base<Singleton<EventSystem>>()
        .Method<&EventSystem::DefineEvent>("DefineEvent", "defines an event id with its name, once")
        .Method<&EventSystem::GetEventName>("GetEventName", "the name of a defined id, or \"\"")
        .Method<&EventSystem::RegisterEventHandlerWithID>(
            "RegisterEventHandlerWithID",
            "removes every script handler of the event; framework handlers stay")
        .Method<&EventSystem::UnRegisterEventHandlers>(
            "UnRegisterEventHandlers", "removes the script handlers of a group id from every defined event")
        .Method<&EventSystem::Tick>("Tick", "delivers the pending events whose delay has run out")
        .Property<&EventSystem::GetCurrentMaxEventID>("CurrentMaxEventID",
                                                      "the highest id defined so far, -1 before any");

    AddMethod(a_binder, "RegisterEventHandler",
              "adds a script handler (function [, self [, group]]) or a framework handler; duplicates are "
              "refused",
              {Wrapped<&RegisterScript>(), Wrapped<&RegisterScriptSelf>(), Wrapped<&RegisterScriptGroup>(),
               Wrapped<&RegisterFramework>()});
    AddMethod(a_binder, "UnRegisterEventHandler",
              "removes the script handler of a function and self table, or a framework handler",
              {Wrapped<&UnregisterScript>(), Wrapped<&UnregisterFramework>()});

    using IdInt = void (EventSystem::*)(int, int);
    using IdString = void (EventSystem::*)(int, std::string_view);
    using NameInt = void (EventSystem::*)(std::string_view, int);
    using NameString = void (EventSystem::*)(std::string_view, std::string_view);
    using NameOnly = void (EventSystem::*)(std::string_view);
    // Tried in this order; the keys (number or string) never overlap, and within one key the Int and String
    // forms come before the Var form, which takes every other value.
    AddMethod(a_binder, "SendEvent",
              "buffered send by id or name: an int (Int), a string (String), nothing by name (no parameter), "
              "else up to four values (Var)",
              {Member<static_cast<IdInt>(&EventSystem::SendEvent)>(),
               Member<static_cast<IdString>(&EventSystem::SendEvent)>(), Custom<SendVar<ById>>(),
               Member<static_cast<NameInt>(&EventSystem::SendEvent)>(),
               Member<static_cast<NameString>(&EventSystem::SendEvent)>(),
               Member<static_cast<NameOnly>(&EventSystem::SendEvent)>(), Custom<SendVar<ByName>>()});
    AddMethod(a_binder, "SendEventDelay", "buffered send of one value that waits a number of further ticks",
              {Custom<SendDelay>()});
    AddMethod(a_binder, "SendEventImmediate", "delivers one value at once, by id or name",
              {Custom<SendImmediate<ById>>(), Custom<SendImmediate<ByName>>()});
}

void BindEventSystemSingleton(LuaBinder& a_binder)
{
    a_binder.SingletonBase<EventSystem, &EventSystem::RequestDestroy>(
        "Singleton_cs_EventSystem", "the slot of the event system; Destroy waits for a running delivery");
}

} // namespace cs::bindings
