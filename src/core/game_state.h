// Named top-level game states, framework or script defined.
#pragma once

#include "core/iupdate.h"

#include <string>

namespace cs
{

// The game's usual top-level states; the state machine itself works with names.
enum class EGameState
{
    Invalid = -1,
    Splash = 0,
    Preloading = 1,
    Login = 2,
    CreateRole = 3,
    Loading = 4,
    Main = 5,
    Count = 6,
};

// A state must override both OnEnterState and OnLeaveState to return true, or the world stops when the state
// is entered or left.
class GameState : public IUpdate
{
public:
    ~GameState() override = default;
    virtual std::string GetName() = 0;
    virtual bool OnEnterState(GameState* a_preState) { return false; }
    virtual bool OnLeaveState(GameState* a_nextState) { return false; }
    virtual void OnClientActived() {}
    virtual void OnClientDeactived() {}
    void Tick(float a_fElapsed) override {}
};

} // namespace cs
