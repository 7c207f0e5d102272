// GameTimer: one pooled countdown whose firings call a script function with the timer, its UI object and its
// key. Counts down in real time or in frame time. Main thread only.
#pragma once

#include "engine/object.h"
#include "script/lua_ref.h"

#include <optional>
#include <string>
#include <string_view>

namespace cs
{

enum class ETimerStatus
{
    Distroy = 0, // finished or destroyed; leaves the manager's list at its next tick
    Runing = 1,  // counting down
    Pause = 2,   // kept but not counting down
};

class GameTimer
{
public:
    GameTimer() = default;
    GameTimer(const GameTimer&) = delete;
    GameTimer& operator=(const GameTimer&) = delete;
    virtual ~GameTimer() = default;

    int GetId() const { return m_timerId; }
    void SetId(int a_nId) { m_timerId = a_nId; }
    int GetUserDataInt() const { return m_userDataInt; }
    void SetUserDataInt(int a_n) { m_userDataInt = a_n; }
    // The period; a change applies from the next restart of the countdown.
    float GetDelay() const { return m_delay; }
    void SetDelay(float a_f) { m_delay = a_f; }
    // The key passed to the callback; null when none is set.
    const std::string* GetUserDataString() const { return m_key ? &*m_key : nullptr; }
    void SetUserDataString(std::string_view a_str) { m_key = std::string(a_str); }
    int GetCurCount() const { return m_curCount; }
    int GetCount() const { return m_count; }
    ETimerStatus GetStatus() const { return m_status; }
    bool GetUseRealtime() const { return m_bUseRealtime; }
    // Seconds left until the next firing.
    float GetTempDelay() const { return tempDelay; }
    const LuaFunction& GetArriveCallBack() const { return m_arriveCallBack; }

    // The UI object handed to the callback. Held weakly: once it is destroyed the callback receives nil.
    void SetTimerObject(engine::Object* a_pObj) { m_timerObject = engine::Weak<engine::Object>(a_pObj); }
    engine::Object* GetTimerObject() const { return m_timerObject.Get(); }
    void SetTimerKey(std::string_view a_str) { m_key = std::string(a_str); }

    // Sets period and countdown to a_fDelay, the count, the real-time flag and the callback (the timer now
    // owns its hold; the previous callback is released), status Runing, no firings yet.
    void SetGameTimer(float a_fDelay, int a_nCount, const LuaFunction& a_arriveFunc, bool a_bUseRealtime);
    // One firing: counts it, calls the callback in protected mode with (timer, UI object or nil, key or nil),
    // and ends the timer after its last firing. A script error propagates as LuaError before the count check.
    // A destroy of the timer manager requested by the callback is carried out when this returns, when no
    // tick or other firing is running: the timer itself is then gone.
    void OnArriveHandle();
    void DistroyTimer() { m_status = ETimerStatus::Distroy; }
    // Releases the callback reference.
    void DistroyHandle() { m_arriveCallBack.Release(); }
    // Back to the state of a new timer: no id, status Distroy, no firings, period 0, no callback, no UI
    // object, no key, user int 0, real time.
    void Initialize();
    // Gives back what the timer holds: the callback reference and the UI object.
    void Clear();
    // Counts down by the real delta (real-time timers) or the frame delta and fires once when it runs out;
    // the overshoot is dropped. Propagates a script error of the firing.
    virtual void Tick(float a_fRealtime, float a_fElapsed);

private:
    friend class TimerManager;

    int m_timerId = 0;
    int m_userDataInt = 0;
    float tempDelay = 0;
    engine::Weak<engine::Object> m_timerObject;
    ETimerStatus m_status = ETimerStatus::Distroy;
    int m_curCount = 0;
    float m_delay = 0;
    int m_count = 0;
    bool m_bUseRealtime = true;
    LuaFunction m_arriveCallBack;
    std::optional<std::string> m_key;
};

} // namespace cs
