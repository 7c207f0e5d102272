// A game state whose behaviour is a script table: GetName, OnEnterState, OnLeaveState and Tick are the
// table's functions, each called with the table first.
#pragma once

#include "core/game_state.h"
#include "core/game_state_manager.h"
#include "script/lua_ref.h"

namespace cs
{

class GameStateScript : public GameState
{
public:
    explicit GameStateScript(LuaTable a_table) : m_luaTable(std::move(a_table)) {}

    const LuaTable& GetTable() const { return m_luaTable; }
    // Releases the held table before storing the new one.
    void SetTable(LuaTable a_table)
    {
        m_luaTable.Release();
        m_luaTable = std::move(a_table);
    }

    // The name is asked of the script every time (never cached); "" and an error when the table is missing.
    std::string GetName() override;
    bool OnEnterState(GameState* a_preState) override;
    bool OnLeaveState(GameState* a_nextState) override;
    void Tick(float a_fElapsed) override;

    // Wraps the table and stores it under its name, replacing a state of that name. A null or released table
    // is ignored.
    static void RegisterScriptState(GameStateManager& a_manager, const LuaTable& a_state);

private:
    bool _HasTable() const;
    LuaTable m_luaTable;
};

} // namespace cs
