// Script binding of cs.GameStateManager: script states, switches and the current state. RegisterState
// (framework states) and Tick (run by the world) are not bound.
#include "core/game_state_manager.h"

#include "script/game_state_script.h"
#include "world/bindings/binding_support.h"
#include "world/bindings/bindings.h"

namespace cs::bindings
{
namespace
{

// Makes the game-state manager available to scripts, with its singleton base. The methods in the
// class chain are bound straight to the manager's members, while registration goes through this
// free function, which hands the script's state table to GameStateScript.
void RegisterScriptState(GameStateManager& a_manager, LuaTable a_state)
{
    GameStateScript::RegisterScriptState(a_manager, a_state);
}

} // namespace

void BindGameStateManager(LuaBinder& a_binder)
{
    // Because a switch waits for the manager's Tick, a script that calls SetCurrentState and then
    // GetCurrentState at once still reads the old name.
    a_binder.Class<GameStateManager>("GameStateManager", "the game-state machine")
        .Base<Singleton<GameStateManager>>()
        .Method<&GameStateManager::SetCurrentState>("SetCurrentState",
                                                    "requests a switch to a registered state, done next tick")
        .Method<&GameStateManager::GetCurrentState>("GetCurrentState", "the current state's name, or \"\"")
        .Method<&GameStateManager::GetState>("GetState", "the registered state of a name, or nil")
        .Method<&GameStateManager::ActiveState>("ActiveState", "tells the current state the app is active")
        .Method<&GameStateManager::DeactiveState>("DeactiveState",
                                                  "tells the current state the app is inactive");
    // Added outside the chain because the bound function is no member: it takes the manager as its
    // first parameter.
    Method<GameStateManager, &RegisterScriptState>(
        a_binder, "RegisterScriptState",
        "registers a script table as a state under the name its GetName returns, replacing one of that name");
}

} // namespace cs::bindings
