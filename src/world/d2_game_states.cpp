// The game's framework states.
#include "world/d2_game_states.h"

void D2GameStateBattle::Tick(float a_fElapsed)
{
    // The battle frame loop (D2BattleMain) is ticked here once the battle layer is part of the build.
}

bool D2GameStateSkillEditor::OnEnterState(cs::GameState*)
{
    // The editor's boot script "Assets/Programs/Skill/Editor/Src/InitSkillMain.lua" runs here through the
    // script host once it is part of the build.
    return true;
}

void D2GameStateSkillEditor::Tick(float a_fElapsed) {}
