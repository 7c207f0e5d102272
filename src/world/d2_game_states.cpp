// The game's framework states.
#include "world/d2_game_states.h"

#include "core/singleton.h"
#include "framesync/d2_battle_main.h"
#include "script/lua_manager.h"

// Both states pass the elapsed time to the same D2BattleMain singleton, and the skill editor's
// state first runs its boot script through LuaManager on entry.
void D2GameStateBattle::Tick(float a_fElapsed)
{
    cs::Singleton<cs::D2BattleMain>::Get()->Tick(a_fElapsed);
}

bool D2GameStateSkillEditor::OnEnterState(cs::GameState*)
{
    cs::Singleton<cs::LuaManager>::Get()->DoFile("Assets/Programs/Skill/Editor/Src/InitSkillMain.lua");
    return true;
}

void D2GameStateSkillEditor::Tick(float a_fElapsed)
{
    cs::Singleton<cs::D2BattleMain>::Get()->Tick(a_fElapsed);
}
