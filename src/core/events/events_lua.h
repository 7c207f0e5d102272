// Script bindings of the event system and the timers: cs.EventSystem, cs.TimerManager, cs.GameTimer and the
// singleton bases of the two managers. The argument rules of the event sends are in docs/binder.md ("Events
// from scripts"). Main thread only.
#pragma once

namespace cs
{

namespace lua
{
class LuaBinder;
}

namespace bindings
{

// Each registers into the binder's current module (the caller opens "cs").

// cs.EventSystem: definitions, script and framework handlers, buffered, delayed and immediate sends, Tick.
void BindEventSystem(lua::LuaBinder& a_binder);
// cs.TimerManager and cs.GameTimer: script timers by id and the timer objects their callbacks receive.
void BindTimerManager(lua::LuaBinder& a_binder);
// cs.Singleton_cs_EventSystem; its Destroy is EventSystem::RequestDestroy, which waits for the running
// delivery to end when a handler asks for it.
void BindEventSystemSingleton(lua::LuaBinder& a_binder);
// cs.Singleton_cs_TimerManager; its Destroy is TimerManager::RequestDestroy, which waits for the running tick
// or firing to end when a callback asks for it.
void BindTimerManagerSingleton(lua::LuaBinder& a_binder);

} // namespace bindings
} // namespace cs
