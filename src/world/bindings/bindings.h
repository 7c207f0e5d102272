// The framework's script API: BindFramework registers every bound framework class with a VM in the order
// scripts rely on, then finishes the binder. The per-class binding functions sit beside their classes
// (logger_lua.cpp beside logger.cpp, ...) and are declared here, once. Main thread only.
#pragma once

namespace cs
{

namespace lua
{
class LuaBinder;
}
class LuaState;

// Registers every bound framework class, the System.* callback constructors and the operators of the value
// types with the binder's VM, and finishes the binder. Once per VM.
void BindFramework(lua::LuaBinder& a_binder);
// The same with a binder of its own, for LuaManager::SetBinder.
void BindFrameworkTo(LuaState& a_state);

namespace bindings
{

// Each registers its class into the binder's current module (the caller opens the module).

// Vector3Int, the fixed-point vector (global module).
void BindVector3Int(lua::LuaBinder& a_binder);
// The Lua operators of Vector3Int (+, -, *, ==); run after the binder has finished.
void FinishVector3Int(lua::LuaBinder& a_binder);
// cs.Utility: paths, file names, build and platform, text, random numbers, preferences, device.
void BindUtility(lua::LuaBinder& a_binder);
// cs.Setting: the settings asset.
void BindSetting(lua::LuaBinder& a_binder);
// cs.BaseTable, cs.RowData, cs.JsonBase.
void BindBaseTable(lua::LuaBinder& a_binder);
// cs.WebRequest, cs.CSHttpServer, cs.HttpListener.
void BindCSHttpServer(lua::LuaBinder& a_binder);
// The platform layer's facades in the module "engine": engine.Application, engine.Time.
void BindEngine(lua::LuaBinder& a_binder);
// cs.AssetUpdate and cs.EAssetUpdateState.
void BindAssetUpdate(lua::LuaBinder& a_binder);
// cs.LuaManager: the script host (only its script update function).
void BindLuaManager(lua::LuaBinder& a_binder);
// cs.GameWorld: the entry component's flags, viewport, callbacks and virtual operations.
void BindGameWorld(lua::LuaBinder& a_binder);
// cs.GameStateManager: script states and state switches.
void BindGameStateManager(lua::LuaBinder& a_binder);
// cs.EAnchorPresets and cs.EPivotPresets.
void BindRectPresets(lua::LuaBinder& a_binder);
// cs.Logger and cs.ELogColor.
void BindLogger(lua::LuaBinder& a_binder);
// cs.AssetManager and cs.EAssetLoadState.
void BindAssetManager(lua::LuaBinder& a_binder);
// cs.AssetObj: an asset instance.
void BindAssetObj(lua::LuaBinder& a_binder);
// cs.AssetDesc: an asset descriptor.
void BindAssetDesc(lua::LuaBinder& a_binder);

// D2BattleMain, the battle's frame loop (global module).
void BindD2BattleMain(lua::LuaBinder& a_binder);
// cs.FrameSyncManager, cs.FrameLocalManager, cs.FrameData, cs.FrameCommandData, cs.FrameCommand and
// cs.FrameCommandFactory.
void BindFrameSync(lua::LuaBinder& a_binder);
// cs.Singleton_cs_FrameCommandFactory and cs.Singleton_D2BattleMain.
void BindFrameSyncSingletons(lua::LuaBinder& a_binder);
// The nested module cs.FrameSyncManager with EState (the caller has opened cs).
void BindFrameSyncNested(lua::LuaBinder& a_binder);

} // namespace bindings
} // namespace cs
