// Script binding of cs.TimerManager and cs.GameTimer: timers created, queried and destroyed by id from
// scripts, and the timer objects their callbacks receive.
//
// CreateTimer(delay, count, f [, realtime [, immediately]]) takes real time and no immediate firing when the
// flags are left out. A GameTimer held by a script is live while its manager exists and lists it; once it
// has been retired (the tick after it ended) every member access gives "attempt to index NAME on a nil
// value".
#include "core/events/events_lua.h"
#include "core/timers/timer_manager.h"
#include "script/lua_binder.h"

#include <string>
#include <utility>

namespace cs::bindings
{
namespace
{

// A firing may ask for the manager's destroy, carried out before F returns: only F's result is used.
template <auto F>
lua::Overload Wrapped()
{
    return lua::SelfOverload<TimerManager, F>();
}

int CreateTimer3(TimerManager& a_m, float a_fDelay, int a_nCount, const LuaFunction& a_func)
{
    return a_m.CreateTimer(a_fDelay, a_nCount, a_func, true, false);
}
int CreateTimer4(TimerManager& a_m, float a_fDelay, int a_nCount, const LuaFunction& a_func,
                 bool a_bUseRealtime)
{
    return a_m.CreateTimer(a_fDelay, a_nCount, a_func, a_bUseRealtime, false);
}
int CreateTimer5(TimerManager& a_m, float a_fDelay, int a_nCount, const LuaFunction& a_func,
                 bool a_bUseRealtime, bool a_bExcuteImmediately)
{
    return a_m.CreateTimer(a_fDelay, a_nCount, a_func, a_bUseRealtime, a_bExcuteImmediately);
}

// A timer is live while the manager exists and lists it; the address is compared, never read, so a timer of
// a manager destroyed and created again is never touched.
bool TimerAlive(void* a_p)
{
    const TimerManager* m = TimerManager::TryGet();
    return m && m->IsListed(static_cast<const GameTimer*>(a_p));
}

// userDataString: the key, nil when none is set; written from a string only.
int GetKey(lua_State* L, void* a_self)
{
    if (const std::string* s = static_cast<const GameTimer*>(a_self)->GetUserDataString())
        lua::PushString(L, *s);
    else
        lua_pushnil(L);
    return 1;
}
bool SetKey(lua_State* L, void* a_self, int a_idx)
{
    if (lua_type(L, a_idx) != LUA_TSTRING)
        return false;
    static_cast<GameTimer*>(a_self)->SetUserDataString(lua::ToStringView(L, a_idx));
    return true;
}
std::string DescribeKey()
{
    return "string";
}

} // namespace

void BindTimerManager(LuaBinder& a_binder)
{
    a_binder.Class<TimerManager>("TimerManager", "the scripts' countdown timers, by id")
        .Base<Singleton<TimerManager>>()
        .Method<&TimerManager::GetTimerFromId>("GetTimerFromId", "the listed timer of an id, or nil")
        .Method<&TimerManager::DestroyTimer>("DestroyTimer",
                                             "ends a timer; it leaves the list at the next tick")
        .Method<&TimerManager::IsTimerValid>("IsTimerValid",
                                             "true while a timer of that id is listed and not ended")
        .Method<&TimerManager::DestroyAllTimers>("DestroyAllTimers", "ends every listed timer")
        .Method<&TimerManager::Tick>("Tick", "counts the running timers down and retires the ended ones");
    a_binder._AddFunction(
        lua::ClassSlot<TimerManager>::ms_info, "CreateTimer",
        "a new timer (delay, count, function [, realtime [, immediately]]); its id, or -1 when "
        "the delay is not above 0",
        true, {Wrapped<&CreateTimer3>(), Wrapped<&CreateTimer4>(), Wrapped<&CreateTimer5>()},
        &lua::OverloadEntry);

    a_binder.Class<GameTimer>("GameTimer", "one countdown whose firings call a script function")
        .Alive(&TimerAlive)
        .Property<&GameTimer::GetId, &GameTimer::SetId>("Id", "the timer's id")
        .Property<&GameTimer::GetUserDataInt, &GameTimer::SetUserDataInt>("userDataInt",
                                                                          "free integer for scripts")
        .Property<&GameTimer::GetDelay, &GameTimer::SetDelay>(
            "Delay", "the period in seconds; a change applies from the next restart of the countdown")
        .Method<&GameTimer::GetCurCount>("GetCurCount", "firings so far")
        .Method<&GameTimer::GetCount>("GetCount", "number of firings; 0 or less: without end")
        .Method<&GameTimer::GetStatus>("GetStatus", "0 ended, 1 running, 2 paused")
        .Method<&GameTimer::SetTimerObject>("SetTimerObject",
                                            "the UI object passed to the callback (held weakly)")
        .Method<&GameTimer::SetTimerKey>("SetTimerKey", "the key passed to the callback")
        .Method<&GameTimer::SetGameTimer>("SetGameTimer", "restarts as (delay, count, function, realtime)")
        .Method<&GameTimer::OnArriveHandle>("OnArriveHandle", "one firing now")
        .Method<&GameTimer::DistroyTimer>("DistroyTimer", "ends the timer")
        .Method<&GameTimer::DistroyHandle>("DistroyHandle", "releases the callback")
        .Method<&GameTimer::Initialize>("Initialize", "back to the state of a new timer")
        .Method<&GameTimer::Clear>("Clear", "gives back the callback and the UI object")
        .Method<&GameTimer::Tick>("Tick",
                                  "counts down by (real delta, frame delta) and fires when it runs out");
    a_binder._AddAccessor(lua::ClassSlot<GameTimer>::ms_info, "userDataString",
                          "the key passed to the callback, nil when none is set", &GetKey, &SetKey,
                          &DescribeKey);
}

void BindTimerManagerSingleton(LuaBinder& a_binder)
{
    a_binder.SingletonBase<TimerManager, &TimerManager::RequestDestroy>(
        "Singleton_cs_TimerManager",
        "the slot of the timer manager; Destroy waits for a running tick or firing");
}

} // namespace cs::bindings
