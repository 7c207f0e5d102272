// The registrar of the framework's script API: every bound class in registration order, the singleton bases,
// the System.* callback constructors, then the binder's second pass and the value types' operators.
#include "world/bindings/bindings.h"

#include "core/events/events_lua.h"

#include "assets/asset_manager.h"
#include "core/game_state_manager.h"
#include "net/http/cs_http_server.h"
#include "net/socket_manager_lua.h"
#include "script/lua_binder.h"
#include "script/lua_delegates.h"
#include "script/lua_manager.h"
#include "script/lua_state.h"

namespace cs
{

void BindFramework(LuaBinder& a_binder)
{
    // Global module.
    bindings::BindD2BattleMain(a_binder);
    bindings::BindVector3Int(a_binder);
    bindings::BindCSNetData(a_binder);

    a_binder.BeginModule("cs");
    bindings::BindUtility(a_binder);
    bindings::BindSetting(a_binder);
    bindings::BindLuaManager(a_binder);
    bindings::BindGameWorld(a_binder);
    bindings::BindEventSystem(a_binder);
    bindings::BindTimerManager(a_binder);
    bindings::BindGameStateManager(a_binder);
    bindings::BindRectPresets(a_binder);
    bindings::BindLogger(a_binder);
    bindings::BindAssetUpdate(a_binder);
    bindings::BindAssetManager(a_binder);
    bindings::BindAssetObj(a_binder);
    bindings::BindAssetDesc(a_binder);
    bindings::BindBaseTable(a_binder);
    bindings::BindCSHttpServer(a_binder);
    bindings::BindSocketManager(a_binder);
    bindings::BindFrameSync(a_binder);
    // The singleton bases, after the classes (bases are resolved when the binder finishes).
    // The script host is destroyed at the end of the frame, never under the calling script.
    a_binder.SingletonBase<LuaManager, &LuaManager::RequestDestroy>("Singleton_cs_LuaManager",
                                                                    "the slot of the script host");
    bindings::BindEventSystemSingleton(a_binder);
    bindings::BindTimerManagerSingleton(a_binder);
    a_binder.SingletonBase<GameStateManager>("Singleton_cs_GameStateManager",
                                             "the slot of the state machine");
    a_binder.SingletonBase<AssetManager>("Singleton_cs_AssetManager", "the slot of the asset manager");
    a_binder.SingletonBase<CSHttpServer>("Singleton_cs_CSHttpServer", "the slot of the HTTP JSON client");
    bindings::BindSocketManagerSingleton(a_binder);
    bindings::BindFrameSyncSingletons(a_binder);
    // Nested modules.
    bindings::BindFrameSyncNested(a_binder);
    a_binder.EndModule();

    bindings::BindEngine(a_binder);
    DelegateFactory::Init(a_binder);
    a_binder.Finish();
    bindings::FinishVector3Int(a_binder);
}

void BindFrameworkTo(LuaState& a_state)
{
    LuaBinder binder(a_state.GetState());
    BindFramework(binder);
}

} // namespace cs
