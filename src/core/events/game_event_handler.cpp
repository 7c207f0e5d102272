// Registration of framework and script handlers and the delivery of one event to them.
#include "core/events/game_event_handler.h"

#include "core/events/event_define.h"
#include "core/events/events_texts.h"
#include "core/logger.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

namespace cs
{
namespace
{

// Keeps the framework and script handlers of one event and calls them in registration order,
// framework handlers first. Handle raises a delivery count for its whole run; while that count is
// above zero, removals just mark records, and the outermost Handle erases them as it ends, so the
// indexes used by running loops stay valid. Each of the two loops catches what a handler throws,
// reports it and ends itself, so a failing framework handler does not keep the script handlers
// from being called.
std::string_view NameOf(const Event& a_event)
{
    return a_event.eventDefine ? std::string_view(a_event.eventDefine->GetName()) : std::string_view();
}

// Writes a handler failure to stderr (the console) and to the error log, which survives on a device.
void ReportFailure(std::string_view a_fmt, std::string_view a_strEvent, std::string_view a_strWhat) noexcept
{
    try
    {
        const FormatArg args[] = {a_strEvent, a_strWhat};
        const std::string text = FormatOrRaw(a_fmt, args);
        // Printed before the log call, so the console line is out even when the log throws.
        std::fprintf(stderr, "%s\n", text.c_str());
        Logger::Error(text);
    }
    catch (...)
    {
        // The log itself failed (a file error): the console line is all that can be done.
    }
}

// One protected call with the arguments of the event's parameter type, behind the self table when set.
void CallScript(const LuaFunction& a_func, const LuaTable& a_self, const Event& a_event)
{
    // An unset self is left out rather than passed as nil, so the event's values then start at the
    // first parameter of the script function.
    const bool bSelf = a_self.IsSet();
    switch (a_event.eParamType)
    {
    case Event::EParamType::Int:
        bSelf ? a_func.Call(a_self, a_event.intParam) : a_func.Call(a_event.intParam);
        break;
    case Event::EParamType::String:
        bSelf ? a_func.Call(a_self, a_event.stringParam) : a_func.Call(a_event.stringParam);
        break;
    case Event::EParamType::Var:
    {
        // Four values are passed in every Var call, so the position of a value does not depend on
        // how many the sender filled.
        const LuaArg a1 = a_event.varParam1.ToLuaArg();
        const LuaArg a2 = a_event.varParam2.ToLuaArg();
        const LuaArg a3 = a_event.varParam3.ToLuaArg();
        const LuaArg a4 = a_event.varParam4.ToLuaArg();
        bSelf ? a_func.Call(a_self, a1, a2, a3, a4) : a_func.Call(a1, a2, a3, a4);
        break;
    }
    case Event::EParamType::Invalid:
        bSelf ? a_func.Call(a_self) : a_func.Call();
        break;
    }
}

} // namespace

bool GameEventHandler::RegisterHandler(const EventHandler& a_handler)
{
    if (!a_handler)
        return false;
    // A marked record is no duplicate, so a handler can be removed and added again within one
    // delivery. With A, B, C listed, B doing so gives A, B (marked), C, B; the running delivery
    // stops after its three records and the new B waits for the next.
    for (const FrameworkRecord& r : m_listHandlers)
        if (!r.bRemoved && r.handler == a_handler)
            return false;
    m_listHandlers.push_back({a_handler, false});
    return true;
}

bool GameEventHandler::UnregisterHandler(const EventHandler& a_handler)
{
    // Registration refuses equal handlers, so at most one unmarked record can match.
    for (auto it = m_listHandlers.begin(); it != m_listHandlers.end(); ++it)
    {
        if (it->bRemoved || !(it->handler == a_handler))
            continue;
        // Erasing under a running loop would shift the records: if A of A, B, C erased itself at
        // index 0, B would move to 0 and the loop would go on with C at 1, then read past the end
        // at 2.
        if (m_nDelivering > 0)
        {
            it->bRemoved = true;
            m_bNeedCompact = true;
        }
        else
            m_listHandlers.erase(it);
        return true;
    }
    return false;
}

bool GameEventHandler::RegisterHandler(const LuaFunction& a_func, const LuaTable& a_self, int a_nGroupID)
{
    if (!a_func.IsSet())
        return false;
    // The group id is not compared: the same function and self under another group is refused, and
    // the record keeps its first group. Disposed records are passed over because they stay listed
    // until compaction.
    for (const LuaHandler& h : m_listLuaHandles)
        if (h.func.IsSet() && h.func == a_func && h.self == a_self)
            return false;
    m_listLuaHandles.push_back({a_func, a_self, a_nGroupID});
    return true;
}

bool GameEventHandler::UnregisterHandler(const LuaFunction& a_func, const LuaTable& a_self)
{
    if (!a_func.IsSet())
        return false;
    for (auto it = m_listLuaHandles.begin(); it != m_listLuaHandles.end(); ++it)
    {
        if (!it->func.IsSet() || !(it->func == a_func) || !(it->self == a_self))
            continue;
        // The script references go at once, even during a delivery; what stays behind is an empty
        // record that holds the index.
        it->Dispose();
        if (m_nDelivering > 0)
            m_bNeedCompact = true;
        else
            m_listLuaHandles.erase(it);
        return true;
    }
    return false;
}

void GameEventHandler::UnregisterAllLuaHandler()
{
    // Running deliveries skip disposed records, so script handlers they have not reached yet are
    // no longer called.
    for (LuaHandler& h : m_listLuaHandles)
        h.Dispose();
    if (m_nDelivering > 0)
        m_bNeedCompact = true;
    else
        m_listLuaHandles.clear();
}

void GameEventHandler::UnregisterHandlers(int a_nGroupID)
{
    bool bAny = false;
    for (LuaHandler& h : m_listLuaHandles)
    {
        if (h.func.IsSet() && h.groupID == a_nGroupID)
        {
            h.Dispose();
            bAny = true;
        }
    }
    if (!bAny)
        return;
    // Set even outside a delivery, where _Compact follows directly and resets it; inside one, the
    // outermost Handle picks it up.
    m_bNeedCompact = true;
    if (m_nDelivering == 0)
        _Compact();
}

void GameEventHandler::Handle(Event& a_event)
{
    struct Scope
    {
        GameEventHandler& h;
        explicit Scope(GameEventHandler& a_h) : h(a_h) { ++h.m_nDelivering; }
        // Runs on each way out of Handle. With one nested send the count goes 1, 2, 1, 0, and the
        // records are erased at 0, when no loop holds an index any more.
        ~Scope()
        {
            if (--h.m_nDelivering == 0 && h.m_bNeedCompact)
                h._Compact();
        }
    } scope(*this);
    // The counts fix what this delivery sees: handlers appended by its handlers lie beyond them.
    const size_t nFramework = m_listHandlers.size();
    // Taken before the framework handlers run, so a script handler that one of them adds also
    // waits for the next delivery.
    const size_t nScript = m_listLuaHandles.size();
    _DeliverFramework(a_event, nFramework);
    _DeliverScript(a_event, nScript);
}

void GameEventHandler::_DeliverFramework(Event& a_event, size_t a_nCount)
{
    for (size_t i = 0; i < a_nCount; ++i)
    {
        // A copy: the list may be reallocated by the callback.
        const FrameworkRecord r = m_listHandlers[i];
        if (r.bRemoved)
            continue;
        try
        {
            r.handler(a_event);
        }
        catch (const std::exception& e)
        {
            ReportFailure(texts::kEventHandlerRaised, NameOf(a_event), e.what());
            return;
        }
        catch (...)
        {
            ReportFailure(texts::kEventHandlerRaised, NameOf(a_event), "unknown exception");
            return;
        }
    }
}

void GameEventHandler::_DeliverScript(Event& a_event, size_t a_nCount)
{
    for (size_t i = 0; i < a_nCount; ++i)
    {
        // The record is only read while the arguments are pushed, before any script runs: the call keeps
        // its own hold on the function, so the list may be reallocated and the record disposed meanwhile.
        const LuaHandler& r = m_listLuaHandles[i];
        // True for a record that an earlier handler of this delivery, or of a nested one, has
        // removed.
        if (!r.func.IsSet())
            continue;
        try
        {
            CallScript(r.func, r.self, a_event);
        }
        catch (const std::exception& e)
        {
            ReportFailure(texts::kEventScriptHandlerRaised, NameOf(a_event), e.what());
            return;
        }
        catch (...)
        {
            ReportFailure(texts::kEventScriptHandlerRaised, NameOf(a_event), "unknown exception");
            return;
        }
    }
}

// Moves records, so it may run only while m_nDelivering is 0. The remaining records keep their
// order, and with it the order of delivery.
void GameEventHandler::_Compact()
{
    m_bNeedCompact = false;
    std::erase_if(m_listHandlers, [](const FrameworkRecord& a_r) { return a_r.bRemoved; });
    std::erase_if(m_listLuaHandles, [](const LuaHandler& a_h) { return !a_h.func.IsSet(); });
}

void GameEventHandler::Clear()
{
    for (LuaHandler& h : m_listLuaHandles)
        h.Dispose();
    // A handler may clear the very list that is calling it: the records then stay in place,
    // marked, and the loops run out without calling anything more.
    if (m_nDelivering > 0)
    {
        for (FrameworkRecord& r : m_listHandlers)
            r.bRemoved = true;
        m_bNeedCompact = true;
        return;
    }
    m_listHandlers.clear();
    m_listLuaHandles.clear();
}

int GameEventHandler::CountHandlers() const
{
    return static_cast<int>(std::count_if(m_listHandlers.begin(), m_listHandlers.end(),
                                          [](const auto& a_r) { return !a_r.bRemoved; }));
}

int GameEventHandler::CountLuaHandlers() const
{
    return static_cast<int>(std::count_if(m_listLuaHandles.begin(), m_listLuaHandles.end(),
                                          [](const auto& a_h) { return a_h.func.IsSet(); }));
}

} // namespace cs
