// The handlers of one event: framework callbacks (EventHandler) and script functions with an optional self
// table and a group id, and the delivery of one event to them.
#pragma once

#include "core/events/event.h"
#include "script/lua_ref.h"

#include <string_view>
#include <vector>

namespace cs
{

// A framework handler: a callback taking an Event, bound either to a member function of an owner object or
// to a free function. Two handlers are equal when they call the same function on the same owner, which is
// what registration and removal compare:
//   EventHandler::Bind<&Panel::OnEvent>(this)   // member function on an owner
//   EventHandler(&OnEventFree)                  // free function, no owner
// Bind the same owner through the same pointer type each time: an owner seen through a base pointer at a
// different address is another owner. The handler does not keep its owner alive; unregister it before the
// owner goes away.
class EventHandler
{
public:
    using Function = void (*)(Event&);

    EventHandler() = default;
    explicit EventHandler(Function a_fn) : m_pThunk(a_fn ? &_FreeThunk : nullptr), m_pFn(a_fn) {}

    template <auto M, class C>
    static EventHandler Bind(C* a_pOwner)
    {
        EventHandler h;
        if (a_pOwner)
        {
            h.m_pOwner = a_pOwner;
            h.m_pThunk = &_MemberThunk<M, C>;
        }
        return h;
    }

    explicit operator bool() const { return m_pThunk != nullptr; }
    void* GetOwner() const { return m_pOwner; }
    // Calls the handler; what the callback throws passes on.
    void operator()(Event& a_event) const { m_pThunk(m_pOwner, m_pFn, a_event); }
    bool operator==(const EventHandler& a_other) const = default;

private:
    using Thunk = void (*)(void*, Function, Event&);
    static void _FreeThunk(void*, Function a_fn, Event& a_event) { a_fn(a_event); }
    template <auto M, class C>
    static void _MemberThunk(void* a_pOwner, Function, Event& a_event)
    {
        (static_cast<C*>(a_pOwner)->*M)(a_event);
    }

    void* m_pOwner = nullptr;
    Thunk m_pThunk = nullptr; // identifies the member function (one instantiation per function)
    Function m_pFn = nullptr;
};

// Design note: the handler lists are delivered by index, without copying them. While a delivery of this
// event runs (nested ones included), a removed handler is only marked (a framework record flagged, a script
// record disposed) and skipped by every running delivery; the marked records are erased when the outermost
// delivery ends. Handlers added during a delivery are appended beyond the count that delivery started with,
// so they are first called by the next delivery. This gives each delivery the view of a copy taken at its
// start, minus the removed handlers, with nothing allocated per delivery.
class GameEventHandler
{
public:
    struct LuaHandler
    {
        LuaFunction func;
        LuaTable self;
        int groupID = 0;
        // Releases the function and the self table.
        void Dispose()
        {
            func.Release();
            self.Release();
        }
    };

    GameEventHandler() = default;
    GameEventHandler(const GameEventHandler&) = delete;
    GameEventHandler& operator=(const GameEventHandler&) = delete;
    ~GameEventHandler() { Clear(); }

    // Adds a framework handler at the end unless it is empty or an equal one is listed; true when added.
    bool RegisterHandler(const EventHandler& a_handler);
    // Removes the first equal framework handler; true when one was removed.
    bool UnregisterHandler(const EventHandler& a_handler);
    // Adds a script handler at the end unless the function is not set or a handler with the same function
    // and self table is listed (both selves unset count as the same); true when stored. A refused hand-over
    // is not kept, so its hold goes back with the caller's reference.
    bool RegisterHandler(const LuaFunction& a_func, const LuaTable& a_self, int a_nGroupID);
    // Removes the first script handler with that function and self table and releases its references; an
    // unset function does nothing. True when one was removed.
    bool UnregisterHandler(const LuaFunction& a_func, const LuaTable& a_self);
    // Removes every script handler and releases their references; framework handlers stay.
    void UnregisterAllLuaHandler();
    // Removes the script handlers of the group and releases their references; the others keep their order.
    void UnregisterHandlers(int a_nGroupID);
    // Delivers the event: framework handlers, then script handlers, in registration order. An exception of a
    // framework handler skips the remaining framework handlers; a script error skips the remaining script
    // handlers; each is written to stderr and to the error log. Never throws.
    void Handle(Event& a_event);
    // Drops every handler and releases every script reference.
    void Clear();

    // Handlers currently registered (removed ones excluded).
    int CountHandlers() const;
    int CountLuaHandlers() const;
    bool IsDelivering() const { return m_nDelivering > 0; }

private:
    struct FrameworkRecord
    {
        EventHandler handler;
        bool bRemoved = false;
    };

    void _DeliverFramework(Event& a_event, size_t a_nCount);
    void _DeliverScript(Event& a_event, size_t a_nCount);
    // Erases the marked records once no delivery runs.
    void _Compact();

    std::vector<FrameworkRecord> m_listHandlers;
    std::vector<LuaHandler> m_listLuaHandles; // a disposed record (function unset) counts as removed
    int m_nDelivering = 0;
    bool m_bNeedCompact = false;
};

} // namespace cs
