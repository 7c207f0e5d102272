// The game-state machine.
#include "core/game_state_manager.h"

#include "core/world_flags.h"

namespace cs
{
namespace
{
// Runs a state machine over named states that the manager owns. SetCurrentState just records a
// pending state; the next Tick asks the current state to leave and the pending one to enter, then
// makes the switch and tells the sink. Ticks without a pending switch go to the current state. The
// sink is shared by the whole process, so _Reset leaves it in place.
GameStateManager::StateChangedSink g_sink;
}

void GameStateManager::SetStateChangedSink(StateChangedSink a_sink)
{
    g_sink = std::move(a_sink);
}

void GameStateManager::_Initialize()
{
    _Reset();
}
void GameStateManager::_Clear()
{
    _Reset();
}

void GameStateManager::_Reset()
{
    m_currState = nullptr;
    m_nextState = nullptr;
    m_dictStates.clear();
    m_retired.clear();
}

void GameStateManager::RegisterState(std::unique_ptr<GameState> a_state)
{
    if (!a_state)
        return;
    std::string name = a_state->GetName();
    // When the name is taken, try_emplace does not move from a_state, and the refused state is
    // freed as this function returns.
    m_dictStates.try_emplace(std::move(name), std::move(a_state));
}

void GameStateManager::RegisterOrReplaceState(std::unique_ptr<GameState> a_state)
{
    if (!a_state)
        return;
    std::string name = a_state->GetName();
    auto it = m_dictStates.find(name);
    if (it == m_dictStates.end())
    {
        m_dictStates.emplace(std::move(name), std::move(a_state));
        return;
    }
    // The replaced state may be current or pending: keep those pointers valid, aimed at the new state.
    GameState* old = it->second.get();
    if (m_currState == old)
        m_currState = a_state.get();
    if (m_nextState == old)
        m_nextState = a_state.get();
    m_retired.push_back(std::move(it->second));
    it->second = std::move(a_state);
}

void GameStateManager::SetCurrentState(std::string_view a_strName)
{
    if (m_nextState)
        return;
    auto it = m_dictStates.find(a_strName);
    if (it == m_dictStates.end())
        return;
    if (m_currState && m_currState->GetName() == a_strName)
        return;
    m_nextState = it->second.get();
}

GameState* GameStateManager::GetState(std::string_view a_strName) const
{
    auto it = m_dictStates.find(a_strName);
    return it == m_dictStates.end() ? nullptr : it->second.get();
}

std::string GameStateManager::GetCurrentState() const
{
    return m_currState ? m_currState->GetName() : std::string();
}

void GameStateManager::ActiveState()
{
    if (m_currState)
        m_currState->OnClientActived();
}

void GameStateManager::DeactiveState()
{
    if (m_currState)
        m_currState->OnClientDeactived();
}

void GameStateManager::Tick(float a_fElapsed)
{
    // Done before any state is called, so a state replaced during its own call has returned by
    // now.
    m_retired.clear();
    if (m_nextState)
    {
        GameState* next = m_nextState;
        GameState* prev = m_currState;
        if (prev && !prev->OnLeaveState(next))
        {
            WorldFlags::SetStopped(true);
            return;
        }
        // On a refusal m_nextState stays set, so later SetCurrentState calls are ignored; a leave
        // already accepted is not undone.
        if (!next->OnEnterState(prev))
        {
            WorldFlags::SetStopped(true);
            return;
        }
        // The calls above may have replaced states of these names; re-read the slots.
        const std::string oldName = m_currState ? m_currState->GetName() : std::string();
        m_currState = m_nextState;
        m_nextState = nullptr;
        const std::string newName = m_currState ? m_currState->GetName() : std::string();
        // Called with the switch complete, so a state requested by the sink becomes pending for
        // the next tick. The new state gets its first Tick then, too.
        if (g_sink)
            g_sink(oldName, newName);
        return;
    }
    if (m_currState)
        m_currState->Tick(a_fElapsed);
}

} // namespace cs
