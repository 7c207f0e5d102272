// The game's worlds: the main scene's world and the skill editor's world.
#pragma once

#include "world/game_world.h"

class D2GameWorld : public cs::GameWorld
{
public:
    static constexpr std::string_view kBootScript = "Engine/Preload/Scripts/InitializeGame.lua";

    void Initialize() override;
    void Tick(float a_fElapsed) override;
    void Clear() override;
    // The framework's event ids, then the game's.
    void RegisterGameEvent(const cs::LuaTable& a_table) override;

private:
    void _SetupGameState();
};

class D2SkillGameWorld : public cs::GameWorld
{
public:
    void Initialize() override;
};
