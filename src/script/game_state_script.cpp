// Script game states.
#include "script/game_state_script.h"

#include "core/logger.h"
#include "core/texts.h"

namespace cs
{

// Passes the game state calls on to the functions of a Lua table, after a shared check that logs
// an error and ends the call with "", false or nothing when the table is not set.
bool GameStateScript::_HasTable() const
{
    if (m_luaTable.IsSet())
        return true;
    Logger::Error(texts::kStateNotInitialised);
    return false;
}

std::string GameStateScript::GetName()
{
    if (!_HasTable())
        return {};
    return m_luaTable.CallField<std::string>("GetName", true);
}

bool GameStateScript::OnEnterState(GameState* a_preState)
{
    if (!_HasTable())
        return false;
    // A null previous state reaches the script as "", so its function gets a string either way.
    const std::string prev = a_preState ? a_preState->GetName() : std::string();
    return m_luaTable.CallField<bool>("OnEnterState", true, prev);
}

bool GameStateScript::OnLeaveState(GameState* a_nextState)
{
    if (!_HasTable())
        return false;
    const std::string next = a_nextState ? a_nextState->GetName() : std::string();
    return m_luaTable.CallField<bool>("OnLeaveState", true, next);
}

void GameStateScript::Tick(float a_fElapsed)
{
    if (!_HasTable())
        return;
    m_luaTable.CallField("Tick", true, a_fElapsed);
}

void GameStateScript::RegisterScriptState(GameStateManager& a_manager, const LuaTable& a_state)
{
    // Tested before wrapping, since a state without a table could only answer "" when asked for
    // its name.
    if (!a_state.IsSet())
        return;
    a_manager.RegisterOrReplaceState(std::make_unique<GameStateScript>(a_state));
}

} // namespace cs
