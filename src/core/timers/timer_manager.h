// TimerManager: creates, ticks and retires the scripts' countdown timers, handing out integer ids. Main
// thread only.
#pragma once

#include "core/containers/object_pool.h"
#include "core/iupdate.h"
#include "core/singleton.h"
#include "core/timers/game_timer.h"

#include <memory>
#include <vector>

namespace cs
{

// Failures: a period that is not above 0 is refused with an error and the id -1; a Tick from inside a timer
// callback only logs an error; a script error of a callback propagates out of Tick (or CreateTimer) as
// LuaError, leaving the list consistent: the timers after the failing one wait for the next tick.
class TimerManager : public Singleton<TimerManager>, public IUpdate
{
public:
    // Ticks spanning more real time than this are logged.
    static constexpr double kLongGapSeconds = 5.0;

    // The real-time clock in seconds since start-up (null: the engine host's). Tests inject a fake one.
    using Clock = double (*)();
    static void SetClock(Clock a_clock) { ms_clock = a_clock; }

    // Destroys the timer manager now, or, when asked from inside a tick or a timer callback, when that ends.
    // Nothing when it does not exist.
    static void RequestDestroy();

    // A new running timer; its id, or -1 when a_fDelay is not above 0 (NaN included). With
    // a_bExcuteImmediately it fires once at once (that firing counts); its script error propagates.
    int CreateTimer(float a_fDelay, int a_nCount, const LuaFunction& a_arriveFunc, bool a_bUseRealtime = true,
                    bool a_bExcuteImmediately = false);
    // The first listed timer with that id, whatever its status; null when none.
    GameTimer* GetTimerFromId(int a_nId) const;
    // True when a_timer is one of the listed timers (compares addresses only, never reads the timer).
    bool IsListed(const GameTimer* a_timer) const;
    // Ends the timer (it leaves the list at the next tick); an unknown id does nothing.
    void DestroyTimer(int a_nID);
    // True when a timer with that id is listed and not ended.
    bool IsTimerValid(int a_nID) const;
    void DestroyAllTimers();
    // Ticks the running timers listed when it starts, once each, and retires the ended ones. Timers created
    // by callbacks are first visited by the next tick.
    void Tick(float a_fElapsed) override;

    // --- observation and test seams ---
    int GetTimerCount() const;
    int GetCurrMaxGUID() const { return m_nCurrMaxGUID; }
    // Sets the last id given out (to exercise the wrap after the largest int).
    void SetCurrMaxGUID(int a_nId) { m_nCurrMaxGUID = a_nId; }
    double GetLastTickTime() const { return m_fTime; }
    const ObjectPool<GameTimer>& GetTimerPool() const { return *m_timerPool; }
    bool IsBusy() const { return m_nBusyDepth > 0; }

protected:
    void _Initialize() override;
    void _Clear() override;

private:
    friend class GameTimer;
    // Counts a tick or a firing in progress; the outermost one carries out a requested destroy when it ends,
    // so nothing may use the manager (or a timer) after such a scope closes.
    class BusyScope;

    static double _Now();
    int _NextId();

    std::unique_ptr<ObjectPool<GameTimer>> m_timerPool;
    std::vector<GameTimer*> m_listGameTimer; // creation order; holes (null) only while a tick runs
    double m_fTime = 0;                      // the real time at the previous tick
    int m_nCurrMaxGUID = 0;
    bool m_bIdsWrapped = false; // ids start again at 1: skip the ones still listed
    int m_nBusyDepth = 0;
    bool m_bDestroyRequested = false;

    static inline Clock ms_clock = nullptr;
};

} // namespace cs
