// EventSystem: numbered, named events between framework code and scripts. Events are defined once with an id
// and a name, sent buffered (delivered at the next tick, optionally some ticks later) or immediately, and
// delivered to framework handlers and script handlers. Main thread only.
#pragma once

#include "core/containers/object_pool.h"
#include "core/events/event.h"
#include "core/events/event_define.h"
#include "core/events/event_ids.h"
#include "core/iupdate.h"
#include "core/singleton.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace cs
{

class Setting;

// Failures: every refusal (id out of range, double definition, unknown id or name, duplicate buffered send,
// immediate sends nested too deep, a Tick inside a delivery) is logged and has no other effect. Handler
// errors are contained per delivery (see GameEventHandler::Handle); nothing here throws.
class EventSystem : public Singleton<EventSystem>, public IUpdate
{
public:
    static constexpr int kDefaultMaxEventCount = 1500;
    static constexpr int kMaxMaxEventCount = 1000000;
    // Immediate deliveries nested deeper than this are dropped.
    static constexpr int kMaxImmediateDepth = 64;

    // Where the settings come from (null: Setting::Get). Set before the event system is created.
    using SettingSource = const Setting* (*)();
    static void SetSettingSource(SettingSource a_source) { ms_settingSource = a_source; }

    // Destroys the event system now, or, when asked from inside one of its deliveries, when the outermost
    // delivery (the tick or the immediate send) ends. Nothing when it does not exist.
    static void RequestDestroy();

    // --- definitions ---
    void DefineEvent(int a_nID, std::string_view a_strName);
    // The name of a defined id; empty for an id out of range or not defined.
    std::string_view GetEventName(int a_eventID) const;
    int GetCurrentMaxEventID() const { return m_nCurrentMaxEventID; }
    int GetMaxEventCount() const { return m_nMaxEventCount; }
    // The definition of an id or a name, or null (nothing is logged).
    EventDefine* FindEventDefine(int a_nID) const;
    EventDefine* FindEventDefine(std::string_view a_strName) const;

    // --- handlers (an unknown id logs "事件定义不存在 id:{0}"); true when the list changed ---
    bool RegisterEventHandler(int a_nID, const EventHandler& a_eventHandler);
    bool UnRegisterEventHandler(int a_nID, const EventHandler& a_eventHandler);
    bool RegisterEventHandler(int a_nID, const LuaFunction& a_eventHandler, const LuaTable& a_self,
                              int a_nGroupID);
    bool UnRegisterEventHandler(int a_nID, const LuaFunction& a_eventHandler, const LuaTable& a_self);
    // Removes every script handler of the event (framework handlers stay).
    void RegisterEventHandlerWithID(int a_nID);
    // Removes the script handlers of the group from every defined event, in definition order.
    void UnRegisterEventHandlers(int a_nGroupID);

    // --- buffered sends: refused with a warning while the same event is pending ---
    void SendEvent(int a_nID, EventVar a_param, EventVar a_param2 = {}, EventVar a_param3 = {},
                   EventVar a_param4 = {});
    void SendEventDelay(int a_nID, int a_nDelayFrames, EventVar a_param);
    void SendEvent(int a_nID, int a_nParam1);
    void SendEvent(int a_nID, std::string_view a_strParam1);
    void SendEvent(std::string_view a_strName, int a_nParam);
    void SendEvent(std::string_view a_strName, std::string_view a_strParam);
    void SendEvent(std::string_view a_strName);
    void SendEvent(std::string_view a_strName, EventVar a_param, EventVar a_param2 = {},
                   EventVar a_param3 = {}, EventVar a_param4 = {});
    // Numbers other than int, and booleans, are Var parameters: wrap them in EventVar, so that no Int send is
    // made by an accidental conversion.
    template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, int>) void SendEvent(int, T) = delete;
    template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, int>) void SendEvent(std::string_view, T) = delete;

    // --- immediate sends: delivered at once, nested inside the caller ---
    void SendEventImmediate(int a_nID, EventVar a_param);
    void SendEventImmediate(std::string_view a_strName, EventVar a_param);

    // Delivers the pending events whose delay has run out; a_fElapsed is not used. Called from inside a
    // delivery it only logs an error.
    void Tick(float a_fElapsed) override;

    // --- observation ---
    int GetPendingCount() const { return static_cast<int>(m_eventBuffers.size()); }
    bool IsDelivering() const { return m_nDeliveryDepth > 0; }
    const ObjectPool<Event>& GetEventPool() const { return *m_eventPool; }

protected:
    void _Initialize() override;
    void _Clear() override;

private:
    // Counts a delivery in progress; the outermost one carries out a requested destroy when it ends.
    class DeliveryScope;

    // The definition of a_nID, or null after logging "事件定义不存在 id:{0}".
    EventDefine* _CheckDefine(int a_nID) const;
    EventDefine* _CheckDefine(std::string_view a_strName) const;
    // The duplicate rule of buffered sends: true (after the warning) when the event is pending.
    bool _IsPending(int a_nID) const;
    bool _IsPending(std::string_view a_strName) const;
    Event* _NewEvent(EventDefine* a_pDefine, Event::EParamType a_eType);
    // A buffered send's event, already in the buffer for the caller to fill; null when the event is pending
    // or undefined (both logged).
    template <typename TKey>
    Event* _QueueEvent(TKey a_key, Event::EParamType a_eType);
    void _FillVars(Event* a_pEvent, EventVar&& a_1, EventVar&& a_2, EventVar&& a_3, EventVar&& a_4);
    void _SendImmediate(EventDefine* a_pDefine, EventVar&& a_param);
    void _ReleaseEvent(Event* a_pEvent) { m_eventPool->Release(a_pEvent); }
    // True when the destroy requested during the delivery that just ended was carried out.
    static bool _DestroyIfRequested();

    int m_nMaxEventCount = kDefaultMaxEventCount;
    std::vector<std::unique_ptr<EventDefine>> m_arrEventDefines;
    std::vector<EventDefine*> m_listEventDefines;
    // Looked up by string_view without building a string.
    struct NameHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view a_s) const { return std::hash<std::string_view>{}(a_s); }
    };
    std::unordered_map<std::string, EventDefine*, NameHash, std::equal_to<>> m_dictEventDefines;
    int m_nCurrentMaxEventID = -1;
    std::vector<Event*> m_listExcuteEvents;
    std::vector<Event*> m_eventBuffers;
    std::unique_ptr<ObjectPool<Event>> m_eventPool;
    int m_nDeliveryDepth = 0;  // deliveries in progress (the tick and immediate sends)
    int m_nImmediateDepth = 0; // immediate deliveries in progress
    bool m_bDestroyRequested = false;

    static inline SettingSource ms_settingSource = nullptr;
};

} // namespace cs
