// Script handlers of the event system, driven by small Lua snippets: arguments with and without a self
// table, duplicates, groups, removal during a delivery, script errors, and the registry count after _Clear.
#include "events_fixture.h"

#include "core/events/events_texts.h"

#include <stdexcept>
#include <string>

namespace d2test
{
namespace
{

using cs::Event;
using cs::EventHandler;
using cs::EventSystem;
using cs::EventVar;

// Lua records each call as its arguments joined by commas ("T" for the table T, "nil" for nil), calls
// joined by ";".
constexpr const char* kRecorder = R"(
T = {} U = {}
calls = {}
local function text(v) if v == T then return "T" elseif v == U then return "U" else return tostring(v) end end
function record(tag, ...)
  local parts = {tag}
  for i = 1, select('#', ...) do parts[#parts + 1] = text((select(i, ...))) end
  calls[#calls + 1] = table.concat(parts, ",")
end
function h1(...) record("h1", ...) end
function h2(...) record("h2", ...) end
function h3(...) record("h3", ...) end
function calls_text() local s = table.concat(calls, ";") calls = {} return s end
)";

// Lua-side access to the event system for handlers that change it during a delivery.
int LuaUnregister(lua_State* L)
{
    // Takes id, function and self from stack slots 1 to 3. The snippets pass nil as the third
    // argument to name a handler that was registered without a self table. Returning 0 tells Lua
    // that no results were pushed.
    EventSystem::Get()->UnRegisterEventHandler(static_cast<int>(lua_tonumber(L, 1)),
                                               cs::LuaFunction::FromStack(L, 2),
                                               cs::LuaTable::FromStack(L, 3));
    return 0;
}
// Lets a script handler start a nested delivery while its own is still running. The single empty
// Var keeps the arguments irrelevant to the tests that use it.
int LuaSendImmediate(lua_State* L)
{
    EventSystem::Get()->SendEventImmediate(static_cast<int>(lua_tonumber(L, 1)), EventVar());
    return 0;
}
// Asks for destruction from inside a handler, where the system is still on the call stack.
// RequestDestroy is used instead of Destroy because it can wait for the delivery to end.
int LuaRequestDestroy(lua_State*)
{
    EventSystem::RequestDestroy();
    return 0;
}

class EventScriptTest : public EventsTest
{
protected:
    // The events are defined here because registering a handler for an undefined id is refused.
    // The recorder's h1 to h3 must exist before a test looks them up with Fn.
    EventScriptTest()
    {
        Run(kRecorder);
        Bind("unregister", &LuaUnregister);
        Bind("send_immediate", &LuaSendImmediate);
        Bind("request_destroy", &LuaRequestDestroy);
        EventSystem& es = Es();
        es.DefineEvent(1, "A");
        es.DefineEvent(2, "B");
        es.DefineEvent(3, "C");
    }
    EventSystem& Es() { return *EventSystem::Get(); }
    // Reading the record also empties it, so each call sees just what was recorded since the
    // previous one.
    std::string Calls() { return Str("calls_text()"); }
};

TEST_F(EventScriptTest, ArgumentsFollowTheParameterTypeBehindTheSelfTable)
{
    struct Case
    {
        const char* name;
        void (*send)(EventSystem&);
        const char* withoutSelf;
        const char* withSelf;
    };
    // Int and String sends pass one argument and an Invalid send passes none. A Var send always
    // fills four places, with nil for those not given, so a handler using select('#', ...) sees 4.
    // A self table comes in front of the arguments in every form.
    const Case cases[] = {
        {"Int", [](EventSystem& es) { es.SendEvent(1, 42); }, "h1,42", "h1,T,42"},
        {"String", [](EventSystem& es) { es.SendEvent(1, "hi"); }, "h1,hi", "h1,T,hi"},
        {"Invalid", [](EventSystem& es) { es.SendEvent("A"); }, "h1", "h1,T"},
        {"Var always passes four values", [](EventSystem& es) { es.SendEvent(1, EventVar(7)); },
         "h1,7,nil,nil,nil", "h1,T,7,nil,nil,nil"},
        {"Var of mixed kinds",
         [](EventSystem& es) { es.SendEvent(1, EventVar(true), EventVar(), EventVar(2.5), EventVar("s")); },
         "h1,true,nil,2.5,s", "h1,T,true,nil,2.5,s"},
        {"Delay", [](EventSystem& es) { es.SendEventDelay(1, 0, EventVar("d")); }, "h1,d,nil,nil,nil",
         "h1,T,d,nil,nil,nil"},
        {"Immediate", [](EventSystem& es) { es.SendEventImmediate("A", EventVar(1)); }, "h1,1,nil,nil,nil",
         "h1,T,1,nil,nil,nil"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (bool bSelf : {false, true})
        {
            // Drops the script handler left by the previous pass. Without this, the handlers with
            // and without T would both be registered and both would answer the next send.
            Es().RegisterEventHandlerWithID(1);
            ASSERT_TRUE(Es().RegisterEventHandler(1, Fn("h1"), bSelf ? Tbl("T") : cs::LuaTable(), 0));
            c.send(Es());
            // The buffered sends are delivered here. The Immediate case has already run by now,
            // and this tick adds nothing to it.
            Es().Tick(0);
            EXPECT_EQ(Calls(), bSelf ? c.withSelf : c.withoutSelf);
        }
    }
}

TEST_F(EventScriptTest, ScriptValuesTravelAsVarParameters)
{
    // The comparison a == T is by identity, so the handler must receive the very table that was
    // sent and not a copy of it. The result goes to the global ok, which is read after the tick.
    Run("function pass(a, b) ok = (a == T) and (type(b) == 'function') end");
    Es().RegisterEventHandler(1, Fn("pass"), cs::LuaTable(), 0);
    Es().SendEvent(1, EventVar(Tbl("T")), EventVar(Fn("h2")));
    Es().Tick(0);
    EXPECT_EQ(Str("tostring(ok)"), "true");
}

TEST_F(EventScriptTest, DuplicatesAreRefusedAndTheirHoldsGivenBack)
{
    const cs::LuaFunction h1 = Fn("h1");
    const cs::LuaTable t = Tbl("T");
    struct Case
    {
        const char* name;
        bool bSelfT;
        bool bStored;
    };
    // The rows build on each other, since nothing is unregistered between them. A handler's
    // identity is the pair of function and self, so h1 is accepted once without a self and once
    // with T, and each repeat is refused.
    const Case cases[] = {
        {"new function without self", false, true},
        {"the same again", false, false},
        {"the same function with a self", true, true},
        {"and again", true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Storing a handler shares the registry references that h1 and t already own. The live
        // reference count must therefore stay level in all four rows, while the holds on h1 go up
        // by one when the handler is stored and by none when it is refused.
        const long long refs = m_vm.GetLiveRefCount();
        const int holds = h1.GetHolds();
        EXPECT_EQ(Es().RegisterEventHandler(1, h1, c.bSelfT ? t : cs::LuaTable(), 0), c.bStored);
        EXPECT_EQ(h1.GetHolds() - holds, c.bStored ? 1 : 0);
        EXPECT_EQ(m_vm.GetLiveRefCount(), refs);
    }
    // An unset function is refused and nothing is stored.
    EXPECT_FALSE(Es().RegisterEventHandler(1, cs::LuaFunction(), t, 0));
    EXPECT_FALSE(Es().UnRegisterEventHandler(1, cs::LuaFunction(), t));
    EXPECT_EQ(Es().FindEventDefine(1)->GetHandler().CountLuaHandlers(), 2);
    Es().SendEvent(1, 1);
    Es().Tick(0);
    EXPECT_EQ(Calls(), "h1,1;h1,T,1");
    // Removal matches function and self.
    EXPECT_FALSE(Es().UnRegisterEventHandler(1, h1, Tbl("U")));
    // U did not match above although the function was the same. Removing the pair with T leaves
    // the handler without a self in place, which the hold count below confirms.
    EXPECT_TRUE(Es().UnRegisterEventHandler(1, h1, t));
    EXPECT_EQ(h1.GetHolds(), 2); // this test's reference and the handler without self
}

TEST_F(EventScriptTest, GroupsAndRemoveAllLeaveTheOthersInOrder)
{
    const cs::LuaTable t = Tbl("T");
    // Both events get the same four handlers. Group 7 covers the first and the third, so removing
    // it must leave h2 of group 8 and h1 with T of group 9, still in that order.
    for (int id : {1, 2})
    {
        Es().RegisterEventHandler(id, Fn("h1"), cs::LuaTable(), 7);
        Es().RegisterEventHandler(id, Fn("h2"), cs::LuaTable(), 8);
        Es().RegisterEventHandler(id, Fn("h3"), t, 7);
        Es().RegisterEventHandler(id, Fn("h1"), t, 9);
    }
    Es().RegisterEventHandler(2, EventHandler(+[](Event&) { throw std::runtime_error("framework first"); }));
    // One call removes the group from both events, as no id is given.
    Es().UnRegisterEventHandlers(7);
    Es().SendEvent(1, 0);
    Es().SendEvent(2, 0);
    Es().Tick(0);
    // The throwing framework handler of B does not keep B's script handlers from running.
    EXPECT_EQ(Calls(), "h2,0;h1,T,0;h2,0;h1,T,0");
    EXPECT_EQ(m_log.Count("event B: a framework handler raised: framework first"), 1);

    // Clears the script handlers of B but keeps its framework handler, the throwing one. The two
    // script handlers left on A are untouched.
    Es().RegisterEventHandlerWithID(2);
    EXPECT_EQ(Es().FindEventDefine(2)->GetHandler().CountLuaHandlers(), 0);
    EXPECT_EQ(Es().FindEventDefine(2)->GetHandler().CountHandlers(), 1);
    EXPECT_EQ(Es().FindEventDefine(1)->GetHandler().CountLuaHandlers(), 2);
}

TEST_F(EventScriptTest, ScriptErrorsAreLoggedWithTracebackAndStopOnlyThatDelivery)
{
    // The handler records itself before raising, so the trace proves that it ran. h2 is registered
    // after it on the same event and must not appear, while h3 on event 2 must still run in the
    // same tick.
    Run("function bad() record('bad') error('handler failed') end");
    Es().RegisterEventHandler(1, Fn("h1"), cs::LuaTable(), 0);
    Es().RegisterEventHandler(1, Fn("bad"), cs::LuaTable(), 0);
    Es().RegisterEventHandler(1, Fn("h2"), cs::LuaTable(), 0);
    Es().RegisterEventHandler(2, Fn("h3"), cs::LuaTable(), 0);
    // The second round shows that a failing handler stays registered and fails again, which is why
    // two log lines are expected below.
    for (int round = 0; round < 2; ++round)
    {
        Es().SendEvent(1, round);
        Es().SendEvent(2, round);
        Es().Tick(0);
    }
    EXPECT_EQ(Calls(), "h1,0;bad;h3,0;h1,1;bad;h3,1");
    EXPECT_EQ(m_log.Count("event A: a script handler raised:"), 2);
    EXPECT_EQ(m_log.Count("handler failed"), 2);
    EXPECT_GE(m_log.Count("stack traceback"), 2);
}

TEST_F(EventScriptTest, ScriptHandlersChangingTheListsDuringADelivery)
{
    struct Case
    {
        const char* name;
        const char* code; // defines first(...), registered first; h2 and h3 follow
        const char* expected;
    };
    // In the nested case the inner delivery runs first and h2, then the outer one resumes with h2.
    // h3 is gone from both, which gives first;first;h2;h2. In the last case the script would go on
    // to about 100 levels by itself, so stopping at 64 must come from the event system.
    const Case cases[] = {
        {"a later handler removed by an earlier one is skipped",
         "function first(...) record('first') unregister(1, h2, nil) end", "first;h3"},
        {"removing itself keeps the others",
         "function first(...) record('first') unregister(1, first, nil) end", "first;h2;h3"},
        {"a nested immediate send sees the removal",
         "n = 0 function first(...) n = n + 1 record('first') if n == 1 then unregister(1, h3, nil) "
         "send_immediate(1) end end",
         "first;first;h2;h2"},
        {"recursion through scripts stops at 64 levels",
         "n = 0 function first(...) n = n + 1 if n <= 100 then send_immediate(1) end end "
         "function h2() end function h3() end",
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Restores h1 to h3 and empties calls, because a case may redefine them. The code of the
        // case has to run after this, or its own versions would be overwritten.
        Run(kRecorder);
        Run(c.code);
        // Each run of the recorder creates new function values, so handlers of the previous case
        // would not count as duplicates and would pile up if they were not dropped here.
        Es().RegisterEventHandlerWithID(1);
        Es().RegisterEventHandler(1, Fn("first"), cs::LuaTable(), 0);
        Es().RegisterEventHandler(1, Fn("h2"), cs::LuaTable(), 0);
        Es().RegisterEventHandler(1, Fn("h3"), cs::LuaTable(), 0);
        Es().SendEventImmediate(1, EventVar());
        // Only the name of the tag: arguments are not of interest here.
        std::string got = Str("(function() local t = {} for i, c in ipairs(calls) do "
                              "t[i] = c:match('^[^,]*') end calls = {} return table.concat(t, ';') end)()");
        EXPECT_EQ(got, c.expected);
        EXPECT_FALSE(Es().IsDelivering());
    }
    // n is left over from the last case: 64 handler calls were made and the next send was dropped.
    // Each level sends once, so the limit is logged a single time.
    EXPECT_EQ(Num("n"), 64);
    EXPECT_EQ(m_log.Count("event A sent recursively more than 64 levels deep"), 1);
}

TEST_F(EventScriptTest, DestroyRequestedByAScriptHandlerWaitsForTheTickToEnd)
{
    Run("function stop(...) record('stop', ...) request_destroy() end");
    Es().RegisterEventHandler(1, Fn("stop"), Tbl("T"), 0);
    Es().RegisterEventHandler(1, Fn("h2"), cs::LuaTable(), 0);
    Es().RegisterEventHandler(2, Fn("h3"), cs::LuaTable(), 0);
    // Taken after the registrations, so the handlers' own references are included and the drop
    // after the destruction can be counted exactly.
    const long long refsBefore = m_vm.GetLiveRefCount();
    Es().SendEvent(1, 0);
    Es().SendEvent(2, 0);
    Es().Tick(0);
    // TryGet is used because it reports a missing system as null, whereas Get hands out a usable
    // one. All three handlers still ran, including h3 of the second event, before the system went
    // away.
    EXPECT_EQ(EventSystem::TryGet(), nullptr);
    EXPECT_EQ(Calls(), "stop,T,0;h2,0;h3,0");
    EXPECT_EQ(m_vm.GetLiveRefCount(), refsBefore - 4); // stop, T, h2 and h3 held by the handlers
}

TEST_F(EventScriptTest, ClearGivesBackEveryScriptReference)
{
    // Taken before the first registration, so returning to this number means that both the
    // handlers and the undelivered events gave their references back.
    const long long baseline = m_vm.GetLiveRefCount();
    {
        for (int id : {1, 2, 3})
        {
            Es().RegisterEventHandler(id, Fn("h1"), Tbl("T"), id);
            Es().RegisterEventHandler(id, Fn("h2"), cs::LuaTable(), 0);
        }
        // Pending Var events hold tables and functions until delivered; a delayed one waits several ticks.
        Es().SendEvent(1, EventVar(Tbl("U")), EventVar(Fn("h3")));
        // With a delay of 5 and a single tick, this event is still pending when Destroy runs. Its
        // table must be released without a delivery.
        Es().SendEventDelay(2, 5, EventVar(Tbl("T")));
        Es().SendEvent("C", EventVar(Tbl("U")));
        Es().Tick(0);
        EXPECT_GT(m_vm.GetLiveRefCount(), baseline);
    }
    EventSystem::Destroy();
    EXPECT_EQ(m_vm.GetLiveRefCount(), baseline);
}

} // namespace
} // namespace d2test
