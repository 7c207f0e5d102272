// The game's framework states: the battle state and the skill editor's state.
#pragma once

#include "core/game_state.h"

// Runs battles: ticks the battle frame loop.
class D2GameStateBattle : public cs::GameState
{
public:
    std::string GetName() override { return m_strName; }
    bool OnEnterState(cs::GameState*) override { return true; }
    bool OnLeaveState(cs::GameState*) override { return true; }
    void Tick(float a_fElapsed) override;

private:
    std::string m_strName = "Battle";
};

// The skill editor's state: runs the editor's boot script on entry and ticks the battle frame loop.
class D2GameStateSkillEditor : public cs::GameState
{
public:
    std::string GetName() override { return m_strName; }
    bool OnEnterState(cs::GameState*) override;
    bool OnLeaveState(cs::GameState*) override { return true; }
    void Tick(float a_fElapsed) override;

private:
    std::string m_strName = "SkillEditor";
};
