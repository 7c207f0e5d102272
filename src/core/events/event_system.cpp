// The event system: definitions, handler registration, buffered, delayed and immediate sends, and the tick.
#include "core/events/event_system.h"

#include "assets/setting.h"
#include "core/events/events_texts.h"
#include "core/logger.h"

#include <utility>

namespace cs
{

// Keeps event definitions and carries events from senders to handlers, at a later tick or at once.
// A buffered send checks for a pending duplicate, looks up the definition, takes an Event from the
// pool and appends it to m_eventBuffers; Tick swaps that list out, delivers what is due and
// releases it. An immediate send builds, delivers and releases its event inside the call. Both
// hold a DeliveryScope while handlers run, and its count makes RequestDestroy wait for the
// outermost delivery. An event must be defined before handlers or sends can refer to it.
class EventSystem::DeliveryScope
{
public:
    explicit DeliveryScope(EventSystem& a_system) : m_system(a_system) { ++m_system.m_nDeliveryDepth; }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;
    ~DeliveryScope() { --m_system.m_nDeliveryDepth; }

private:
    EventSystem& m_system;
};

void EventSystem::RequestDestroy()
{
    EventSystem* p = TryGet();
    if (!p)
        return;
    // Tick and _SendImmediate go on using the pool and the event lists after a handler returns, so
    // a destroy asked for by a handler is only noted here. Events left in the running tick are
    // still delivered.
    if (p->m_nDeliveryDepth > 0)
    {
        p->m_bDestroyRequested = true;
        return;
    }
    Destroy();
}

// Called once a delivery's scope has closed. For an immediate send inside a tick the count falls
// from 2 to 1 and nothing happens; when the tick itself ends it reaches 0 and the destroy is
// carried out.
bool EventSystem::_DestroyIfRequested()
{
    EventSystem* p = TryGet();
    if (!p || p->m_nDeliveryDepth > 0 || !p->m_bDestroyRequested)
        return false;
    Destroy();
    return true;
}

void EventSystem::_Initialize()
{
    const Setting* setting = ms_settingSource ? ms_settingSource() : Setting::Get();
    int nMax = setting ? setting->GetMaxEventCount() : Setting().GetMaxEventCount();
    // Without a Setting object the count comes from a default-constructed one. A count of 0 or
    // less, or above kMaxMaxEventCount, is logged and replaced by 1500, which allows ids 0 to
    // 1499.
    if (nMax <= 0 || nMax > kMaxMaxEventCount)
    {
        Logger::Error(texts::kEventBadMaxCount, nMax);
        nMax = kDefaultMaxEventCount;
    }
    m_nMaxEventCount = nMax;
    m_arrEventDefines.clear();
    m_arrEventDefines.resize(static_cast<size_t>(nMax));
    m_listEventDefines.clear();
    m_dictEventDefines.clear();
    m_listExcuteEvents.clear();
    m_listExcuteEvents.reserve(25);
    m_eventBuffers.clear();
    m_eventBuffers.reserve(25);
    // Both pool callbacks reset the event, so _NewEvent sets just the definition and the parameter
    // kind.
    m_eventPool =
        std::make_unique<ObjectPool<Event>>([](Event& a_e) { a_e.Reset(); }, [](Event& a_e) { a_e.Reset(); });
    m_nCurrentMaxEventID = -1;
}

void EventSystem::_Clear()
{
    // Pending events give back their Var references first, then every handler its script references.
    for (Event* e : m_eventBuffers)
        _ReleaseEvent(e);
    for (Event* e : m_listExcuteEvents)
        _ReleaseEvent(e);
    m_eventBuffers.clear();
    m_listExcuteEvents.clear();
    for (EventDefine* d : m_listEventDefines)
        d->GetHandler().Clear();
    // The name map and the ordered list hold plain pointers, so they are emptied before
    // m_arrEventDefines, which owns the definitions, deletes them.
    m_dictEventDefines.clear();
    m_listEventDefines.clear();
    m_arrEventDefines.clear();
    m_eventPool.reset();
    m_nCurrentMaxEventID = -1;
}

void EventSystem::DefineEvent(int a_nID, std::string_view a_strName)
{
    if (a_nID < 0 || a_nID >= m_nMaxEventCount)
    {
        Logger::Error(texts::kEventIdOutOfRange, a_nID, m_nMaxEventCount - 1);
        return;
    }
    std::unique_ptr<EventDefine>& slot = m_arrEventDefines[static_cast<size_t>(a_nID)];
    if (slot)
    {
        Logger::Error(texts::kEventRedefined, a_nID, slot->GetName(), a_strName);
        return;
    }
    slot = std::make_unique<EventDefine>(a_nID, a_strName);
    m_listEventDefines.push_back(slot.get());
    // A name used again for another id moves to the newer one: once ids 3 and 8 are both defined
    // as A, a lookup of A finds 8, while 3 is still found by its id.
    m_dictEventDefines.insert_or_assign(std::string(a_strName), slot.get());
    if (a_nID > m_nCurrentMaxEventID)
        m_nCurrentMaxEventID = a_nID;
}

std::string_view EventSystem::GetEventName(int a_eventID) const
{
    const EventDefine* d = FindEventDefine(a_eventID);
    // The view points into the definition's own string, so it is valid only while that definition
    // exists.
    return d ? std::string_view(d->GetName()) : std::string_view();
}

EventDefine* EventSystem::FindEventDefine(int a_nID) const
{
    if (a_nID < 0 || a_nID >= static_cast<int>(m_arrEventDefines.size()))
        return nullptr;
    return m_arrEventDefines[static_cast<size_t>(a_nID)].get();
}

EventDefine* EventSystem::FindEventDefine(std::string_view a_strName) const
{
    const auto it = m_dictEventDefines.find(a_strName);
    return it == m_dictEventDefines.end() ? nullptr : it->second;
}

EventDefine* EventSystem::_CheckDefine(int a_nID) const
{
    EventDefine* d = FindEventDefine(a_nID);
    if (!d)
        Logger::Error(texts::kEventUndefinedId, a_nID);
    return d;
}

EventDefine* EventSystem::_CheckDefine(std::string_view a_strName) const
{
    EventDefine* d = FindEventDefine(a_strName);
    if (!d)
        Logger::Error(texts::kEventUndefinedName, a_strName);
    return d;
}

// --- handlers ---

bool EventSystem::RegisterEventHandler(int a_nID, const EventHandler& a_eventHandler)
{
    EventDefine* d = _CheckDefine(a_nID);
    return d && d->RegisterHandler(a_eventHandler);
}

bool EventSystem::UnRegisterEventHandler(int a_nID, const EventHandler& a_eventHandler)
{
    EventDefine* d = _CheckDefine(a_nID);
    return d && d->UnregisterHandler(a_eventHandler);
}

bool EventSystem::RegisterEventHandler(int a_nID, const LuaFunction& a_eventHandler, const LuaTable& a_self,
                                       int a_nGroupID)
{
    EventDefine* d = _CheckDefine(a_nID);
    return d && d->RegisterHandler(a_eventHandler, a_self, a_nGroupID);
}

bool EventSystem::UnRegisterEventHandler(int a_nID, const LuaFunction& a_eventHandler, const LuaTable& a_self)
{
    EventDefine* d = _CheckDefine(a_nID);
    return d && d->UnregisterHandler(a_eventHandler, a_self);
}

void EventSystem::RegisterEventHandlerWithID(int a_nID)
{
    if (EventDefine* d = _CheckDefine(a_nID))
        d->UnregisterAllLuaHandler();
}

void EventSystem::UnRegisterEventHandlers(int a_nGroupID)
{
    for (EventDefine* d : m_listEventDefines)
        d->UnregisterHandlers(a_nGroupID);
}

// --- sends ---

bool EventSystem::_IsPending(int a_nID) const
{
    // Only m_eventBuffers is searched. An event the running tick is delivering is no longer in it,
    // so its handler can send the same event again for the next tick.
    for (const Event* e : m_eventBuffers)
    {
        if (e->eventDefine->GetID() == a_nID)
        {
            Logger::Warning(texts::kEventDuplicateSend, e->eventDefine->GetName());
            return true;
        }
    }
    return false;
}

bool EventSystem::_IsPending(std::string_view a_strName) const
{
    for (const Event* e : m_eventBuffers)
    {
        if (e->eventDefine->GetName() == a_strName)
        {
            Logger::Warning(texts::kEventDuplicateSend, e->eventDefine->GetName());
            return true;
        }
    }
    return false;
}

Event* EventSystem::_NewEvent(EventDefine* a_pDefine, Event::EParamType a_eType)
{
    Event* e = m_eventPool->Get();
    e->eventDefine = a_pDefine;
    e->eParamType = a_eType;
    return e;
}

void EventSystem::_FillVars(Event* a_pEvent, EventVar&& a_1, EventVar&& a_2, EventVar&& a_3, EventVar&& a_4)
{
    a_pEvent->varParam1 = std::move(a_1);
    a_pEvent->varParam2 = std::move(a_2);
    a_pEvent->varParam3 = std::move(a_3);
    a_pEvent->varParam4 = std::move(a_4);
}

template <typename TKey>
Event* EventSystem::_QueueEvent(TKey a_key, Event::EParamType a_eType)
{
    // The event already waiting wins and the new values are dropped, whatever their kind: sending
    // id 7 with 1 and then with 2 before a tick delivers 1.
    if (_IsPending(a_key))
        return nullptr;
    EventDefine* d = _CheckDefine(a_key);
    if (!d)
        return nullptr;
    Event* e = _NewEvent(d, a_eType);
    // Queued before its parameters are set; the caller fills it through the returned pointer
    // before any handler can run.
    m_eventBuffers.push_back(e);
    return e;
}

void EventSystem::SendEvent(int a_nID, EventVar a_param, EventVar a_param2, EventVar a_param3,
                            EventVar a_param4)
{
    if (Event* e = _QueueEvent(a_nID, Event::EParamType::Var))
        _FillVars(e, std::move(a_param), std::move(a_param2), std::move(a_param3), std::move(a_param4));
}

void EventSystem::SendEventDelay(int a_nID, int a_nDelayFrames, EventVar a_param)
{
    if (Event* e = _QueueEvent(a_nID, Event::EParamType::Var))
    {
        e->varParam1 = std::move(a_param);
        // Zero or a negative count means delivery at the next tick, as with SendEvent.
        e->nDelayFrames = a_nDelayFrames;
    }
}

void EventSystem::SendEvent(int a_nID, int a_nParam1)
{
    if (Event* e = _QueueEvent(a_nID, Event::EParamType::Int))
        e->intParam = a_nParam1;
}

void EventSystem::SendEvent(int a_nID, std::string_view a_strParam1)
{
    if (Event* e = _QueueEvent(a_nID, Event::EParamType::String))
        e->stringParam = a_strParam1;
}

void EventSystem::SendEvent(std::string_view a_strName, int a_nParam)
{
    if (Event* e = _QueueEvent(a_strName, Event::EParamType::Int))
        e->intParam = a_nParam;
}

void EventSystem::SendEvent(std::string_view a_strName, std::string_view a_strParam)
{
    if (Event* e = _QueueEvent(a_strName, Event::EParamType::String))
        e->stringParam = a_strParam;
}

void EventSystem::SendEvent(std::string_view a_strName)
{
    _QueueEvent(a_strName, Event::EParamType::Invalid);
}

void EventSystem::SendEvent(std::string_view a_strName, EventVar a_param, EventVar a_param2,
                            EventVar a_param3, EventVar a_param4)
{
    if (Event* e = _QueueEvent(a_strName, Event::EParamType::Var))
        _FillVars(e, std::move(a_param), std::move(a_param2), std::move(a_param3), std::move(a_param4));
}

void EventSystem::SendEventImmediate(int a_nID, EventVar a_param)
{
    if (EventDefine* d = _CheckDefine(a_nID))
        _SendImmediate(d, std::move(a_param));
}

void EventSystem::SendEventImmediate(std::string_view a_strName, EventVar a_param)
{
    if (EventDefine* d = _CheckDefine(a_strName))
        _SendImmediate(d, std::move(a_param));
}

void EventSystem::_SendImmediate(EventDefine* a_pDefine, EventVar&& a_param)
{
    // The count is tested before it is raised: at 63 one more level is allowed, at 64 the send is
    // dropped. This keeps a handler that sends its own event immediately from recursing without
    // end.
    if (m_nImmediateDepth >= kMaxImmediateDepth)
    {
        Logger::Error(texts::kEventTooDeep, a_pDefine->GetName());
        return;
    }
    {
        // The inner block closes this scope before _DestroyIfRequested, which does nothing while
        // the count is above 0.
        const DeliveryScope scope(*this);
        ++m_nImmediateDepth;
        Event* e = _NewEvent(a_pDefine, Event::EParamType::Var);
        e->varParam1 = std::move(a_param);
        a_pDefine->Handle(*e); // never throws
        _ReleaseEvent(e);
        --m_nImmediateDepth;
    }
    _DestroyIfRequested(); // the last use of this object: it may be gone afterwards
}

void EventSystem::Tick(float a_fElapsed)
{
    // A nested tick would swap the lists that the outer one is still walking.
    if (m_nDeliveryDepth > 0)
    {
        Logger::Error(texts::kEventTickInDelivery);
        return;
    }
    {
        const DeliveryScope scope(*this);
        // Events sent by handlers from here on join the (now empty) pending list for the next tick.
        m_listExcuteEvents.swap(m_eventBuffers);
        for (Event* e : m_listExcuteEvents)
        {
            // With a delay of 2 the first tick lowers it to 1, the second to 0, and the third
            // delivers. In between the event is back in m_eventBuffers, so another buffered send
            // of it is refused as a duplicate.
            if (e->nDelayFrames > 0)
            {
                --e->nDelayFrames;
                m_eventBuffers.push_back(e);
                continue;
            }
            e->eventDefine->Handle(*e); // never throws
            _ReleaseEvent(e);
        }
        // Leaves the list empty for the next tick, whose swap turns it into the new pending list.
        m_listExcuteEvents.clear();
    }
    _DestroyIfRequested(); // the last use of this object: it may be gone afterwards
}

} // namespace cs
