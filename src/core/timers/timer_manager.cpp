// The timer manager: creation with ids, the tick that counts timers down and retires ended ones, and the
// deferred destroy of the manager requested from inside its own callbacks.
#include "core/timers/timer_manager.h"

#include "core/logger.h"
#include "core/timers/timers_texts.h"
#include "engine/app/host.h"

#include <algorithm>
#include <climits>

namespace cs
{

class TimerManager::BusyScope
{
public:
    explicit BusyScope(TimerManager* a_pManager) : m_pManager(a_pManager)
    {
        if (m_pManager)
            ++m_pManager->m_nBusyDepth;
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    ~BusyScope()
    {
        if (!m_pManager || --m_pManager->m_nBusyDepth > 0 || !m_pManager->m_bDestroyRequested)
            return;
        if (TimerManager::TryGet() == m_pManager)
            TimerManager::Destroy();
    }

private:
    TimerManager* m_pManager;
};

void GameTimer::OnArriveHandle()
{
    const TimerManager::BusyScope scope(TimerManager::TryGet());
    ++m_curCount;
    if (m_arriveCallBack.IsSet())
    {
        engine::Object* obj = m_timerObject.Get();
        if (m_key)
            m_arriveCallBack.Call(this, obj, *m_key);
        else
            m_arriveCallBack.Call(this, obj, nullptr);
    }
    if (m_count > 0 && m_curCount >= m_count)
        m_status = ETimerStatus::Distroy;
    // The scope may now destroy the manager, and with it this timer: nothing follows.
}

double TimerManager::_Now()
{
    return ms_clock ? ms_clock() : engine::Time::RealtimeSinceStartup();
}

void TimerManager::RequestDestroy()
{
    TimerManager* p = TryGet();
    if (!p)
        return;
    if (p->m_nBusyDepth > 0)
    {
        p->m_bDestroyRequested = true;
        return;
    }
    Destroy();
}

void TimerManager::_Initialize()
{
    // Every timer handed out starts as a new one, so no UI object or key of an earlier use reaches a
    // callback.
    m_timerPool = std::make_unique<ObjectPool<GameTimer>>([](GameTimer& a_t) { a_t.Initialize(); });
    m_listGameTimer.clear();
    m_fTime = _Now();
    m_nCurrMaxGUID = 0;
    m_bIdsWrapped = false;
}

void TimerManager::_Clear()
{
    for (GameTimer* t : m_listGameTimer)
    {
        if (!t)
            continue;
        t->Clear();
        m_timerPool->Release(t);
    }
    m_listGameTimer.clear();
    m_timerPool.reset();
    m_nCurrMaxGUID = 0;
    m_bIdsWrapped = false;
}

int TimerManager::_NextId()
{
    int id = 1;
    if (m_nCurrMaxGUID > 0 && m_nCurrMaxGUID < INT_MAX)
        id = m_nCurrMaxGUID + 1;
    else if (m_nCurrMaxGUID == INT_MAX)
        m_bIdsWrapped = true;
    // After the wrap a long-lived timer may still carry a low id: hand out only free ones.
    while (m_bIdsWrapped && GetTimerFromId(id))
        id = id < INT_MAX ? id + 1 : 1;
    m_nCurrMaxGUID = id;
    return id;
}

int TimerManager::CreateTimer(float a_fDelay, int a_nCount, const LuaFunction& a_arriveFunc,
                              bool a_bUseRealtime, bool a_bExcuteImmediately)
{
    if (!(a_fDelay > 0))
    {
        Logger::Error(texts::kTimerBadDelay);
        return -1;
    }
    GameTimer* t = m_timerPool->Get();
    t->SetGameTimer(a_fDelay, a_nCount, a_arriveFunc, a_bUseRealtime);
    const int id = _NextId();
    t->m_timerId = id;
    m_listGameTimer.push_back(t);
    if (a_bExcuteImmediately)
    {
        const BusyScope scope(this);
        t->OnArriveHandle();
        // The scope may destroy the manager here: only the local id is used afterwards.
    }
    return id;
}

GameTimer* TimerManager::GetTimerFromId(int a_nId) const
{
    for (GameTimer* t : m_listGameTimer)
        if (t && t->m_timerId == a_nId)
            return t;
    return nullptr;
}

void TimerManager::DestroyTimer(int a_nID)
{
    if (GameTimer* t = GetTimerFromId(a_nID))
        t->m_status = ETimerStatus::Distroy;
}

bool TimerManager::IsTimerValid(int a_nID) const
{
    const GameTimer* t = GetTimerFromId(a_nID);
    return t && t->m_status != ETimerStatus::Distroy;
}

void TimerManager::DestroyAllTimers()
{
    for (GameTimer* t : m_listGameTimer)
        if (t)
            t->m_status = ETimerStatus::Distroy;
}

int TimerManager::GetTimerCount() const
{
    return static_cast<int>(std::count_if(m_listGameTimer.begin(), m_listGameTimer.end(),
                                          [](const GameTimer* a_t) { return a_t != nullptr; }));
}

void TimerManager::Tick(float a_fElapsed)
{
    if (m_nBusyDepth > 0)
    {
        Logger::Error(texts::kTimerTickInCallback);
        return;
    }
    const double now = _Now();
    const double fReal = now - m_fTime;
    m_fTime = now;
    if (fReal > kLongGapSeconds)
        Logger::Log(texts::kTimerLongGap, fReal, a_fElapsed);

    const BusyScope scope(this);
    // Kept timers slide down to slot w as the walk goes; every slot left behind is nulled at once, so lookups
    // by callbacks never see a retired or duplicated timer. The holes are closed afterwards, also when a
    // callback's error ends the walk early.
    const size_t nEnd = m_listGameTimer.size();
    size_t w = 0;
    try
    {
        for (size_t i = 0; i < nEnd; ++i)
        {
            GameTimer* t = m_listGameTimer[i];
            if (!t)
                continue;
            if (t->m_status == ETimerStatus::Distroy)
            {
                m_listGameTimer[i] = nullptr;
                t->Clear();
                m_timerPool->Release(t);
                continue;
            }
            if (w != i)
            {
                m_listGameTimer[w] = t;
                m_listGameTimer[i] = nullptr;
            }
            ++w;
            if (t->m_status == ETimerStatus::Runing)
                t->Tick(static_cast<float>(fReal), a_fElapsed); // may append timers beyond nEnd
        }
    }
    catch (...)
    {
        std::erase(m_listGameTimer, nullptr);
        throw;
    }
    if (w != nEnd) // holes only exist when a timer was retired
        std::erase(m_listGameTimer, nullptr);
    // The scope may now destroy the manager: nothing follows.
}

bool TimerManager::IsListed(const GameTimer* a_timer) const
{
    return a_timer &&
           std::find(m_listGameTimer.begin(), m_listGameTimer.end(), a_timer) != m_listGameTimer.end();
}

} // namespace cs
