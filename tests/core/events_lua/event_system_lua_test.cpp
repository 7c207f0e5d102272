// cs.EventSystem from scripts: which send form each call takes (seen by a framework handler's parameter type
// and a script handler's arguments), script and framework handler registration, delayed and immediate
// sends, definitions, argument errors, and a destroy asked for from inside a handler.
#include "events_lua_fixture.h"

#include "core/events/events_texts.h"
#include "script/script_texts.h"

#include <string>

namespace d2test
{
namespace
{

using cs::EventSystem;

// One scripted check. The code runs in the fixture's VM and its result is compared as text, so a
// single table can cover return values, recorded calls and raised errors.
struct Case
{
    // Either a whole chunk with its own return, as Check needs, or only the calls, to which a
    // looping test appends the ticks and the return.
    const char* code;
    // Compared exactly. An error raised by the code arrives here as text beginning with "error: ".
    const char* expected;
};

// record(tag) makes a handler that records its call as tag(arg,...): tables by their name field, strings
// quoted. take() gives the calls since the last take, joined by spaces.
constexpr const char* kRecorder = R"lua(
S = {name = "S"} U = {name = "U"}
rec = {}
local function show(v)
  if type(v) == "table" then return v.name or "table" end
  if type(v) == "function" then return "function" end
  if type(v) == "string" then return '"' .. v .. '"' end
  return tostring(v)
end
function record(tag)
  return function(...)
    local parts = {}
    for i = 1, select('#', ...) do parts[#parts + 1] = show((select(i, ...))) end
    rec[#rec + 1] = tag .. "(" .. table.concat(parts, ",") .. ")"
  end
end
function take() local s = table.concat(rec, " ") rec = {} return s end
g = record("g") k = record("k") m = record("m") n = record("n")
es = cs.EventSystem.Get()
es:DefineEvent(1, "A")
es:DefineEvent(2, "B")
)lua";

// Gives each test a new VM state in which es is the event system, events 1 "A" and 2 "B" are
// defined, and g, k, m and n are ready-made recording handlers.
class EventSystemLuaTest : public EventsLuaTest
{
protected:
    EventSystemLuaTest() { Run(kRecorder); }
    // Runs the rows in order in the same VM, so globals, registrations and pending sends left by
    // one row are visible to the next. Several tests build on this, and reordering their rows
    // would change the results.
    void Check(std::initializer_list<Case> a_cases)
    {
        for (const Case& c : a_cases)
            EXPECT_EQ(Eval(c.code), c.expected) << c.code;
    }
};

// Gives the names of a_list that a_holder lacks as functions, joined by spaces.
constexpr const char* kMissing = R"lua(
function missing(holder, list)
  local out = {}
  for name in list:gmatch("%S+") do
    if type(holder[name]) ~= "function" then out[#out + 1] = name end
  end
  return table.concat(out, " ")
end
)lua";

TEST_F(EventSystemLuaTest, ScriptsSeeTheBoundNames)
{
    // Must come before Check, whose rows call the global function missing.
    Run(kMissing);
    // An empty result means that each listed name is a function. If Tick were not bound, the first
    // row would return "Tick", so a failure names what is absent.
    Check({
        {"return missing(es, 'DefineEvent GetEventName RegisterEventHandler UnRegisterEventHandler "
         "RegisterEventHandlerWithID UnRegisterEventHandlers SendEvent SendEventDelay SendEventImmediate "
         "Tick')",
         ""},
        {"return missing(cs.EventSystem, 'Get GetByType Destroy')", ""},
        {"return missing(cs.Singleton_cs_EventSystem, 'Get GetByType Destroy')", ""},
        {"return type(es.CurrentMaxEventID)", "number"},
        // Observation helpers of the class are not bound.
        {"return tostring(es.FindEventDefine) .. ' ' .. tostring(es.GetPendingCount)", "nil nil"},
    });
}

// Both handlers listen to event 1: the framework one reveals the parameter type chosen for the
// send, the script one the arguments that come out of it.
TEST_F(EventSystemLuaTest, EachSendCallTakesItsDocumentedForm)
{
    EventSystem::Get()->RegisterEventHandler(1, MakeTypeRecorder());
    Run("h = record('h') es:RegisterEventHandler(1, h)");
    // Trailing nils count as absent, so (1, 3, nil, nil) is still an Int send. A lone number is
    // Int only when it is whole and fits an int: 2^31 is 2147483648, one above the largest int,
    // and travels as Var. Var hands the script handler four values, padded with nil. With no value
    // the key decides: an id gives Var with four nils, a name gives Invalid with no arguments.
    // Delayed and immediate sends are Var even for a single whole number.
    const Case cases[] = {
        {"es:SendEvent(1)", "Var h(nil,nil,nil,nil)"},
        {"es:SendEvent(1, 3)", "Int h(3)"},
        {"es:SendEvent(1, -7)", "Int h(-7)"},
        {"es:SendEvent(1, 3, nil, nil)", "Int h(3)"},
        {"es:SendEvent(1, '12')", "String h(\"12\")"},
        {"es:SendEvent(1, {})", "Var h(table,nil,nil,nil)"},
        {"es:SendEvent(1, 3.5)", "Var h(3.5,nil,nil,nil)"},
        {"es:SendEvent(1, 2^31)", "Var h(2147483648,nil,nil,nil)"},
        {"es:SendEvent(1, true)", "Var h(true,nil,nil,nil)"},
        {"es:SendEvent(1, print)", "Var h(function,nil,nil,nil)"},
        {"es:SendEvent(1, nil, 3)", "Var h(nil,3,nil,nil)"},
        {"es:SendEvent(1, 4, 5)", "Var h(4,5,nil,nil)"},
        {"es:SendEvent(1, S, 'b', 2.5, false)", "Var h(S,\"b\",2.5,false)"},
        {"es:SendEvent('A')", "Invalid h()"},
        {"es:SendEvent('A', nil)", "Invalid h()"},
        {"es:SendEvent('A', 3)", "Int h(3)"},
        {"es:SendEvent('A', 'x')", "String h(\"x\")"},
        {"es:SendEvent('A', 0.5)", "Var h(0.5,nil,nil,nil)"},
        {"es:SendEvent('A', S)", "Var h(S,nil,nil,nil)"},
        {"es:SendEvent('A', 3, 4)", "Var h(3,4,nil,nil)"},
        {"es:SendEventDelay(1, 0, 3)", "Var h(3,nil,nil,nil)"},
        {"es:SendEventDelay(1, 0)", "Var h(nil,nil,nil,nil)"},
        {"es:SendEventImmediate(1, 3)", "Var h(3,nil,nil,nil)"},
        {"es:SendEventImmediate(1)", "Var h(nil,nil,nil,nil)"},
        {"es:SendEventImmediate('A', 'i')", "Var h(\"i\",nil,nil,nil)"},
    };
    // Tick(0) delivers the queued sends, while immediate ones have already arrived by then. Each
    // row has to finish its delivery, because a send still pending on event 1 would make the next
    // row's send be refused. Seen and take both empty their records, so rows do not mix.
    for (const Case& c : cases)
        EXPECT_EQ(Eval(std::string(c.code) + " es:Tick(0) return t.Seen() .. ' ' .. take()"), c.expected)
            << c.code;
}

TEST_F(EventSystemLuaTest, AFrameworkObjectTravelsAsTheSameUserdata)
{
    // Writes to rec directly instead of using record, which would only show the value as text.
    // rawequal compares identity without consulting an __eq metamethod.
    Run("function same(v, w) rec[#rec + 1] = tostring(rawequal(v, es)) .. ',' .. tostring(w) end "
        "es:RegisterEventHandler(2, same)");
    Check({
        {"es:SendEvent(2, es, 1) es:Tick(0) return take()", "true,1"},
        {"es:SendEventImmediate(2, es) return take()", "true,nil"},
    });
}

TEST_F(EventSystemLuaTest, UnsuitableArgumentsRaiseTheInvalidArgumentsErrorAndSendNothing)
{
    // A listening handler is needed for the final check: without it, a send accepted by mistake
    // would leave no trace.
    Run("es:RegisterEventHandler(1, g)");
    const std::string send = "error: invalid arguments to method: cs.EventSystem.SendEvent";
    const std::string reg = "error: invalid arguments to method: cs.EventSystem.RegisterEventHandler";
    // expected is a std::string here so that the rows can share send and reg. The error names the
    // class and method but not the form tried, so one text serves all the bad calls of a method.
    // In es.SendEvent(1, 3) the dot leaves out the object, and 1 lands in its place.
    const struct
    {
        const char* code;
        std::string expected;
    } cases[] = {
        {"es:SendEvent()", send},
        {"es:SendEvent(1.5)", send},
        {"es:SendEvent(2^31, 1)", send},
        {"es:SendEvent(true, 1)", send},
        {"es:SendEvent({}, 1)", send},
        {"es:SendEvent(1, 1, 2, 3, 4, 5)", send},
        {"es:SendEvent('A', 1, 2, 3, 4, 5)", send},
        {"es:SendEvent(1, io.stdout)", send},
        {"es:SendEvent(1, coroutine.create(print))", send},
        {"es:SendEventDelay(1)", "error: invalid arguments to method: cs.EventSystem.SendEventDelay"},
        {"es:SendEventDelay(1, 0.5, 3)", "error: invalid arguments to method: cs.EventSystem.SendEventDelay"},
        {"es:SendEventDelay('A', 0, 3)", "error: invalid arguments to method: cs.EventSystem.SendEventDelay"},
        {"es:SendEventImmediate(1, 2, 3)",
         "error: invalid arguments to method: cs.EventSystem.SendEventImmediate"},
        {"es:RegisterEventHandler(1, 'g')", reg},
        {"es:RegisterEventHandler(1, g, 3)", reg},
        {"es:RegisterEventHandler('A', g)", reg},
        {"es:UnRegisterEventHandler(1, g, 3)",
         "error: invalid arguments to method: cs.EventSystem.UnRegisterEventHandler"},
        {"es:DefineEvent('3', 'C')", "error: invalid arguments to method: cs.EventSystem.DefineEvent"},
        {"es.SendEvent(1, 3)", send},
        {"es.CurrentMaxEventID = 5",
         "error: cannot assign to the read-only member cs.EventSystem.CurrentMaxEventID"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Eval(c.code), c.expected) << c.code;
    // Two ticks, because a delay of n is delivered at tick n + 1: had the delay 0.5 been rounded
    // up to 1, its event would appear only at the second tick.
    EXPECT_EQ(Eval("es:Tick(0) es:Tick(0) return take()"), "");
}

TEST_F(EventSystemLuaTest, ScriptHandlersByFunctionSelfAndGroup)
{
    // A self table becomes the first argument of the handler, ahead of the sent value, and a nil
    // one is left out entirely. The group number is never passed on and does not make a
    // registration distinct: g with S in groups 1 and 2 is still called once.
    const Case cases[] = {
        {"es:RegisterEventHandler(1, g)", "g(7)"},
        {"es:RegisterEventHandler(1, g, S)", "g(S,7)"},
        {"es:RegisterEventHandler(1, g, S, 5)", "g(S,7)"},
        {"es:RegisterEventHandler(1, g, nil, 5)", "g(7)"},
        {"es:RegisterEventHandler(1, nil)", ""},
        // Duplicates: the same function with the same self table (none counts as the same) is stored once.
        {"es:RegisterEventHandler(1, g) es:RegisterEventHandler(1, g)", "g(7)"},
        {"es:RegisterEventHandler(1, g, S, 1) es:RegisterEventHandler(1, g, S, 2)", "g(S,7)"},
        {"es:RegisterEventHandler(1, g, S) es:RegisterEventHandler(1, g, U)", "g(S,7) g(U,7)"},
        {"es:RegisterEventHandler(1, g) es:RegisterEventHandler(1, g, S)", "g(7) g(S,7)"},
        // Removal by function and self table.
        {"es:RegisterEventHandler(1, g) es:RegisterEventHandler(1, k) es:UnRegisterEventHandler(1, g)",
         "k(7)"},
        {"es:RegisterEventHandler(1, g, S) es:RegisterEventHandler(1, g) es:UnRegisterEventHandler(1, g, S)",
         "g(7)"},
        {"es:RegisterEventHandler(1, g, S) es:UnRegisterEventHandler(1, g)", "g(S,7)"},
        {"es:RegisterEventHandler(1, g) es:UnRegisterEventHandler(1, nil)", "g(7)"},
        {"es:RegisterEventHandler(1, g) es:RegisterEventHandler(1, k, S) es:RegisterEventHandlerWithID(1)",
         ""},
    };
    for (const Case& c : cases)
    {
        // The whole number 7 is sent in the Int form, so a handler receives a single value after
        // its self table, if it has one. The expected calls stand in registration order.
        EXPECT_EQ(Eval(std::string(c.code) + " es:SendEvent(1, 7) es:Tick(0) return take()"), c.expected)
            << c.code;
        // Called without a function, this clears the script handlers of event 1. Otherwise the
        // g(7) of the first row would turn up again in the second.
        Run("es:RegisterEventHandlerWithID(1)");
    }
}

TEST_F(EventSystemLuaTest, UnRegisterEventHandlersRemovesAGroupFromEveryEventAndKeepsTheOrder)
{
    // Group 5 holds g and m on event 1 and g on event 2. Handler n has no group and must survive
    // the removal.
    Run(R"(
es:RegisterEventHandler(1, g, nil, 5)
es:RegisterEventHandler(1, k, S, 6)
es:RegisterEventHandler(1, m, U, 5)
es:RegisterEventHandler(1, n)
es:RegisterEventHandler(2, g, S, 5)
es:RegisterEventHandler(2, k, nil, 6)
es:UnRegisterEventHandlers(5)
)");
    // Two different events may be pending together, and one tick delivers both in the order sent.
    // Event 1 reaches k with S and then n, and event 2, sent by its name, reaches k without a self
    // table.
    EXPECT_EQ(Eval("es:SendEvent(1, 1) es:SendEvent('B', 2) es:Tick(0) return take()"), "k(S,1) n(1) k(2)");
}

TEST_F(EventSystemLuaTest, FrameworkHandlersFromScriptsAreRegisteredByTheirHandle)
{
    // The rows share the global h, which stays registered from the first row until the last one
    // removes it. It is registered twice at first, yet "Int" is seen once, so the second
    // registration of the same handle adds nothing.
    Check({
        {"h = t.TypeRecorder() es:RegisterEventHandler(1, h) es:RegisterEventHandler(1, h) "
         "es:RegisterEventHandler(1, g)"
         " es:SendEvent(1, 3) es:Tick(0) return t.Seen() .. ' ' .. take()",
         "Int g(3)"},
        // RegisterEventHandlerWithID removes the script handlers only.
        {"es:RegisterEventHandlerWithID(1) es:SendEvent(1, 'x') es:Tick(0) return t.Seen() .. '|' .. take()",
         "String|"},
        {"es:UnRegisterEventHandler(1, h) es:SendEvent(1, 'x') es:Tick(0) return t.Seen() .. '|' .. take()",
         "|"},
    });
}

TEST_F(EventSystemLuaTest, ADelayedSendIsDeliveredAtTheTickAfterItsDelay)
{
    for (int delay : {0, 1, 3})
    {
        // Ticks six times and notes the number of each tick that delivered something. For a delay
        // of 3 the result is "4:" and the call. The ticks after that would expose a second
        // delivery.
        const std::string code = "es:SendEventDelay(1, " + std::to_string(delay) + R"(, 'd')
local at = {}
for i = 1, 6 do
  es:Tick(0)
  local s = take()
  if s ~= "" then at[#at + 1] = i .. ":" .. s end
end
return table.concat(at, " "))";
        Run("es:RegisterEventHandler(1, g)");
        EXPECT_EQ(Eval(code), std::to_string(delay + 1) + ":g(\"d\",nil,nil,nil)") << delay;
        Run("es:RegisterEventHandlerWithID(1)");
    }
}

TEST_F(EventSystemLuaTest, SendsOfAPendingEventAreRefusedWhileImmediateOnesGoThrough)
{
    Run("es:RegisterEventHandler(1, g)");
    // The delay of 2 makes the event due at the third tick. The first row uses one tick and has
    // both of its sends refused, by id and by name. The immediate send leaves the pending one in
    // place, and the last row's three ticks deliver "d" exactly once, without "again" or 9.
    Check({
        {"es:SendEventDelay(1, 2, 'd') es:Tick(0) es:SendEvent(1, 'again') es:SendEvent('A', 9) return "
         "take()",
         ""},
        {"es:SendEventImmediate(1, 'now') return take()", "g(\"now\",nil,nil,nil)"},
        {"es:Tick(0) es:Tick(0) es:Tick(0) return take()", "g(\"d\",nil,nil,nil)"},
    });
    // One log line for each refused send. Both carry the name "A", although the first was sent by
    // id.
    EXPECT_EQ(m_log.Count(cs::texts::Format(cs::texts::kEventDuplicateSend, "A")), 2);
}

TEST_F(EventSystemLuaTest, DefinitionsAndNames)
{
    // The rows build on each other. Defining 40 raises the maximum from 2 to 40, and defining 7
    // afterwards does not lower it. Id 8 lies below the maximum but is undefined, so its name is
    // empty, as for -1. A second definition of 7 keeps the first name, "G", which the last row
    // then sends by.
    Check({
        {"return cs.EventSystem.Get() == es", "true"},
        {"return cs.Singleton_cs_EventSystem.Get() == es", "true"},
        {"return es.CurrentMaxEventID", "2"},
        {"es:DefineEvent(40, 'Far') return es.CurrentMaxEventID", "40"},
        {"es:DefineEvent(7, 'G') return es.CurrentMaxEventID", "40"},
        {"return es:GetEventName(7)", "G"},
        {"return es:GetEventName(8) == ''", "true"},
        {"return es:GetEventName(-1) == ''", "true"},
        {"es:DefineEvent(7, 'H') return es:GetEventName(7)", "G"},
        {"es:RegisterEventHandler(7, g) es:SendEvent('G', 1) es:Tick(0) return take()", "g(1)"},
    });
}

TEST_F(EventSystemLuaTest, ADestroyAskedForByAHandlerWaitsForTheDeliveryToEnd)
{
    // d is registered before g on purpose: it uses es after asking for the destroy, and g must
    // still be called afterwards. Both show that the system outlives the request until the
    // delivery is over.
    Run(R"(
function d()
  cs.EventSystem.Destroy()
  rec[#rec + 1] = "inside:" .. es:GetEventName(1)
end
es:RegisterEventHandler(1, d)
es:RegisterEventHandler(1, g)
)");
    Run("es:SendEvent(1) es:Tick(0)");
    // Checked with TryGet because Get would create a new system and hide the result.
    EXPECT_EQ(EventSystem::TryGet(), nullptr);
    // rec lives in the VM, so the recorded calls outlast the event system. The old handle in es
    // raises a script error when used.
    Check({
        {"return take()", "inside:A g(nil,nil,nil,nil)"},
        {"return es:GetEventName(1)", "error: attempt to index GetEventName on a nil value"},
    });

    // The same through an immediate send, and through the singleton base's table.
    Run("es = cs.EventSystem.Get() es:DefineEvent(1, 'A')"
        " es:RegisterEventHandler(1, function() cs.Singleton_cs_EventSystem.Destroy() rec[#rec + 1] = 'x' "
        "end)"
        " es:SendEventImmediate(1)");
    // The system made by Get for this part started without definitions, which is why "A" was
    // defined again before registering.
    EXPECT_EQ(EventSystem::TryGet(), nullptr);
    // The "x" is recorded after the Destroy call, so the handler ran on to its end.
    EXPECT_EQ(Eval("return take()"), "x");

    // Outside a delivery the destroy is immediate.
    Run("es = cs.EventSystem.Get() cs.EventSystem.Destroy()");
    EXPECT_EQ(EventSystem::TryGet(), nullptr);
}

} // namespace
} // namespace d2test
