// Script binding of cs.LuaManager. Scripts only set the per-frame update function; running files and
// strings, calling global functions and the tick belong to the world.
#include "script/lua_manager.h"

#include "world/bindings/binding_support.h"
#include "world/bindings/bindings.h"

namespace cs::bindings
{

void BindLuaManager(LuaBinder& a_binder)
{
    a_binder.Class<LuaManager>("LuaManager", "the script host")
        .Base<Singleton<LuaManager>>()
        .Method<&LuaManager::SetUpdateFunction>(
            "SetUpdateFunction", "sets the table and function called every frame with the elapsed seconds");
}

} // namespace cs::bindings
