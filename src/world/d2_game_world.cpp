// The game's worlds.
#include "world/d2_game_world.h"

#include "assets/asset_manager.h"
#include "assets/setting.h"
#include "core/events/event_system.h"
#include "core/game_state_manager.h"
#include "engine/app/host.h"
#include "framesync/d2_battle_main.h"
#include "script/lua_manager.h"
#include "script/lua_state.h"
#include "world/d2_game_states.h"

void D2GameWorld::Initialize()
{
    cs::GameWorld::Initialize();
    // The settings asset is required: without it the boot fails loudly (the error names the asset).
    if (!cs::Setting::Get())
        throw std::runtime_error("the settings asset " + std::string(cs::Setting::ms_strMediaPath) +
                                 " could not be loaded");
    _SetupGameState();
    // A battle's end frees its script objects at once: the script heap is collected then.
    cs::D2BattleMain::SetCollector(
        []
        {
            if (cs::LuaManager* lua = cs::LuaManager::TryGet(); lua && lua->GetState())
                lua->GetState()->CollectGarbage();
        });
    engine::Screen::SetSleepTimeout(engine::SleepTimeout::NeverSleep);
    // The first publisher adapter starts here, with the layer that provides it.
    cs::Singleton<cs::LuaManager>::Get()->DoFile(kBootScript);
    // The other two publisher adapters start here, with the layer that provides them.
}

void D2GameWorld::_SetupGameState()
{
    cs::Singleton<cs::GameStateManager>::Get()->RegisterState(std::make_unique<D2GameStateBattle>());
}

void D2GameWorld::Tick(float a_fElapsed)
{
    cs::GameWorld::Tick(a_fElapsed);
}

void D2GameWorld::RegisterGameEvent(const cs::LuaTable& a_table)
{
    cs::GameWorld::RegisterGameEvent(a_table);
    _PublishEvents(a_table, kED2EventIDNames);
}

void D2GameWorld::Clear()
{
    _Step("Setting clear", [] { cs::Setting::Destroy(); });
    cs::GameWorld::Clear();
    _Step("screen sleep", [] { engine::Screen::SetSleepTimeout(engine::SleepTimeout::SystemSetting); });
    _Step("D2BattleMain destroy",
          []
          {
              cs::Singleton<cs::D2BattleMain>::Destroy();
              cs::D2BattleMain::SetCollector(nullptr);
          });
}

void D2SkillGameWorld::Initialize()
{
    // No logger start and no audio in the editor: AssetManager, InputManager, EventSystem, GameStateManager,
    // the editor's script host, GuiManager (those not listed below join with their layers).
    cs::Singleton<cs::AssetManager>::Get();
    cs::Singleton<cs::EventSystem>::Get();
    auto* states = cs::Singleton<cs::GameStateManager>::Get();
    cs::Singleton<cs::LuaManager>::GetByType<cs::D2SkillLuaManager>();
    states->RegisterState(std::make_unique<D2GameStateSkillEditor>());
    states->SetCurrentState("SkillEditor");
}
