// The game-state machine: registered states by name, one current state, a pending switch performed at the
// start of the next tick. A refused leave or enter stops the world. Main thread only.
#pragma once

#include "core/game_state.h"
#include "core/singleton.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace cs
{

class GameStateManager : public Singleton<GameStateManager>, public IUpdate
{
public:
    // Ignores null; keeps an already registered state of the same name (the new one is dropped).
    void RegisterState(std::unique_ptr<GameState> a_state);
    // Stores the state under its name, replacing a registered state of that name. For script states.
    void RegisterOrReplaceState(std::unique_ptr<GameState> a_state);
    // Requests a switch; ignored while one is pending, for an unknown name, or for the running state's name.
    void SetCurrentState(std::string_view a_strName);
    GameState* GetState(std::string_view a_strName) const;
    // The current state's name, or "" when there is none.
    std::string GetCurrentState() const;
    GameState* GetCurrentStateObject() const { return m_currState; }
    GameState* GetPendingState() const { return m_nextState; }
    void ActiveState();
    void DeactiveState();
    void Tick(float a_fElapsed) override;

    // Receives every completed switch as (old name, new name). The world routes it to the event system as
    // GameStateChanged.
    using StateChangedSink = std::function<void(const std::string& a_strOld, const std::string& a_strNew)>;
    static void SetStateChangedSink(StateChangedSink a_sink);

protected:
    void _Initialize() override;
    void _Clear() override;

private:
    void _Reset();
    GameState* m_currState = nullptr;
    GameState* m_nextState = nullptr;
    std::map<std::string, std::unique_ptr<GameState>, std::less<>> m_dictStates;
    // States replaced while one of them may be running a call; freed at the next tick.
    std::vector<std::unique_ptr<GameState>> m_retired;
};

} // namespace cs
