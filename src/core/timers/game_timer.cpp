// One countdown timer: setting it up, counting down and firing its script callback.
#include "core/timers/game_timer.h"

#include "core/timers/timer_manager.h"

namespace cs
{

// Arms a timer, counts it down and passes each expiry to OnArriveHandle, which counts firings and
// ends the timer. Re-arming keeps the id, UI object and key; Initialize resets those too.
void GameTimer::SetGameTimer(float a_fDelay, int a_nCount, const LuaFunction& a_arriveFunc,
                             bool a_bUseRealtime)
{
    m_delay = a_fDelay;
    tempDelay = a_fDelay;
    m_count = a_nCount;
    m_bUseRealtime = a_bUseRealtime;
    m_arriveCallBack = a_arriveFunc;
    m_status = ETimerStatus::Runing;
    m_curCount = 0;
}

void GameTimer::Initialize()
{
    m_timerId = 0;
    m_userDataInt = 0;
    tempDelay = 0;
    m_timerObject.Reset();
    m_status = ETimerStatus::Distroy;
    m_curCount = 0;
    m_delay = 0;
    m_count = 0;
    m_bUseRealtime = true;
    m_arriveCallBack.Release();
    m_key.reset();
}

void GameTimer::Clear()
{
    DistroyHandle();
    m_timerObject.Reset();
}

void GameTimer::Tick(float a_fRealtime, float a_fElapsed)
{
    tempDelay -= m_bUseRealtime ? a_fRealtime : a_fElapsed;
    if (tempDelay <= 0)
    {
        // Reloaded before firing, because the callback may re-arm or destroy this timer. With
        // period 1, a delta of 2.5 fires once, not twice.
        tempDelay = m_delay;
        OnArriveHandle();
    }
}

} // namespace cs
