// Internals shared by the binder's files: the slots of a class record and the per-VM tables.
#pragma once

#include "script/lua_binder_types.h"

namespace cs::lua
{

// Slots of a class record, the per-VM table registry[lightuserdata(ClassInfo)].
enum ERecord
{
    kMeta = 1,
    kMethods = 2,
    kGetters = 3,
    kSetters = 4,
    kClassTable = 5,
};

// Creates the identity table and the opaque metatable of this VM when missing.
void EnsureVmTables(lua_State* L);
// Pushes the identity table (address -> userdata, weak values).
void PushIdentity(lua_State* L);
// Pushes the class record of a_cls in this VM (nil when the class is not bound here).
void PushRecord(lua_State* L, const ClassInfo* a_cls);
// Sets __gc, __tostring and __eq on the metatable on top.
void SetBoxMetamethods(lua_State* L);

} // namespace cs::lua
