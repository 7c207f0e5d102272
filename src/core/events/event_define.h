// EventDefine: one defined event (id and name) and its handlers.
#pragma once

#include "core/events/game_event_handler.h"

#include <string>
#include <string_view>

namespace cs
{

// Binds an event's id and name, fixed at construction, to the handlers kept in m_handler.
// Registration, removal and delivery are forwarded to that GameEventHandler, and its bool results
// pass through unchanged. EventSystem owns these objects and shares raw pointers to them.
class EventDefine
{
public:
    // The name is copied into a std::string, so the view passed in need not outlive the call.
    EventDefine(int a_nID, std::string_view a_strName) : m_nID(a_nID), m_strName(a_strName) {}
    // Queued events and the name map point at this object, so it must not be duplicated.
    EventDefine(const EventDefine&) = delete;
    EventDefine& operator=(const EventDefine&) = delete;

    int GetID() const { return m_nID; }
    const std::string& GetName() const { return m_strName; }
    GameEventHandler& GetHandler() { return m_handler; }
    const GameEventHandler& GetHandler() const { return m_handler; }

    bool RegisterHandler(const EventHandler& a_handler) { return m_handler.RegisterHandler(a_handler); }
    bool UnregisterHandler(const EventHandler& a_handler) { return m_handler.UnregisterHandler(a_handler); }
    bool RegisterHandler(const LuaFunction& a_func, const LuaTable& a_self, int a_nGroupID)
    {
        return m_handler.RegisterHandler(a_func, a_self, a_nGroupID);
    }
    bool UnregisterHandler(const LuaFunction& a_func, const LuaTable& a_self)
    {
        return m_handler.UnregisterHandler(a_func, a_self);
    }
    void UnregisterAllLuaHandler() { m_handler.UnregisterAllLuaHandler(); }
    void UnregisterHandlers(int a_nGroupID) { m_handler.UnregisterHandlers(a_nGroupID); }
    void Handle(Event& a_event) { m_handler.Handle(a_event); }

private:
    int m_nID;
    std::string m_strName;
    GameEventHandler m_handler;
};

} // namespace cs
