// Script bindings of the socket manager (cs.SocketManager with its singleton base) and of CSNetData, the
// payload of the next script send. Main thread only.
#pragma once

namespace cs
{

namespace lua
{
class LuaBinder;
}

namespace bindings
{

// cs.SocketManager and cs.Singleton_cs_SocketManager (its Destroy waits for a running Tick); registers into
// the binder's current module (the caller opens "cs").
void BindSocketManager(lua::LuaBinder& a_binder);
// CSNetData with its static property data (a byte string); registers into the current module (global).
void BindCSNetData(lua::LuaBinder& a_binder);
// cs.Singleton_cs_SocketManager (its Destroy waits for a running Tick), among the other singleton bases.
void BindSocketManagerSingleton(lua::LuaBinder& a_binder);

} // namespace bindings
} // namespace cs
