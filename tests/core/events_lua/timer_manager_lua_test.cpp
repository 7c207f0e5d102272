// cs.TimerManager and cs.GameTimer from scripts, on a fake real-time clock: firing schedules, creation
// forms and refusals, the timer object's properties and methods, held timers after retirement, callback
// errors, and a destroy of the manager asked for from inside a callback.
#include "events_lua_fixture.h"

#include "core/timers/timers_texts.h"

#include <string>

namespace d2test
{
namespace
{

using cs::TimerManager;

// One script step and the text it must give. The rows of a list run in order on one VM, so a later
// row sees the globals, timers and used-up ids that earlier rows left behind, and moving a row can
// change its answer.
struct Case
{
    const char* code;
    const char* expected;
};

// cb records each firing as "id:obj:key"; run(...) creates a timer and ticks it, giving the tick numbers at
// which it fired.
constexpr const char* kRecorder = R"lua(
tm = cs.TimerManager.Get()
fired = {}
function cb(timer, obj, key) fired[#fired + 1] = tostring(timer.Id) .. ":" .. tostring(obj) .. ":" .. tostring(key) end
function take() local s = table.concat(fired, " ") fired = {} return s end
function run(delay, count, realtime, step, elapsed, ticks)
  local at, tick = {}, 0
  tm:CreateTimer(delay, count, function() at[#at + 1] = tick end, realtime)
  for i = 1, ticks do
    tick = i
    t.Advance(step)
    tm:Tick(elapsed)
  end
  return table.concat(at, ",")
end
)lua";

// Adds the recorder script to the fixture. The base constructor has already bound cs and t when
// Run is called here, which the script needs for cs.TimerManager.Get(). The global tm is fetched
// once, so a test that destroys the manager must fetch it again.
class TimerManagerLuaTest : public EventsLuaTest
{
protected:
    TimerManagerLuaTest() { Run(kRecorder); }
    void Check(std::initializer_list<Case> a_cases)
    {
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the code is
        // printed to tell them apart.
        for (const Case& c : a_cases)
            EXPECT_EQ(Eval(c.code), c.expected) << c.code;
    }
};

TEST_F(TimerManagerLuaTest, ScriptsSeeTheBoundNames)
{
    // missing() gives back the names that are not functions on the holder, so an empty string
    // means that all of them are bound.
    Run(R"lua(
function missing(holder, list)
  local out = {}
  for name in list:gmatch("%S+") do
    if type(holder[name]) ~= "function" then out[#out + 1] = name end
  end
  return table.concat(out, " ")
end
tmr = tm:GetTimerFromId(tm:CreateTimer(1, 0, cb))
)lua");
    // The last row joins four type names without a separator; its closing "nil" is userDataString,
    // which nothing has set yet.
    Check({
        {"return missing(tm, 'CreateTimer GetTimerFromId DestroyTimer IsTimerValid DestroyAllTimers Tick')",
         ""},
        {"return missing(cs.TimerManager, 'Get GetByType Destroy')", ""},
        {"return missing(cs.Singleton_cs_TimerManager, 'Get GetByType Destroy')", ""},
        {"return missing(tmr, 'GetCurCount GetCount GetStatus SetTimerObject SetTimerKey SetGameTimer "
         "OnArriveHandle DistroyTimer DistroyHandle Initialize Clear Tick')",
         ""},
        {"return type(tmr.Id) .. type(tmr.userDataInt) .. type(tmr.Delay) .. type(tmr.userDataString)",
         "numbernumbernumbernil"},
    });
}

TEST_F(TimerManagerLuaTest, TimersFireOnTheFakeClockOrOnFrameTime)
{
    // With delay 1.0 and step 0.4 the first firing comes at 1.2, on tick 3. The next comes on tick
    // 6, not on tick 5 at 2.0, so the overshoot is not carried over and the wait starts anew from
    // the firing. Rows three and four move both clocks at different speeds, or only the wrong one,
    // to show that each kind of timer ignores the other clock. A count of 0 repeats without end.
    Check({
        // run(delay, count, realtime, clock step, frame delta, ticks)
        {"return run(1.0, 0, true, 0.4, 0, 9)", "3,6,9"},
        {"return run(1.0, 0, false, 0, 0.4, 9)", "3,6,9"},
        {"return run(0.5, 0, false, 1.0, 0.25, 6)", "2,4,6"},
        {"return run(0.5, 0, true, 0, 1.0, 4)", ""},
        {"return run(1, 2, true, 1, 0, 5)", "1,2"},
        {"return run(1, 0, true, 1, 0, 5)", "1,2,3,4,5"},
        // After a long gap a real-time timer fires once, not once per period.
        {"return run(1, 0, true, 10, 0, 1)", "1"},
    });
    // The log lives as long as the fixture, so one match is expected over the 39 ticks of all
    // seven runs together, not one for each run.
    EXPECT_EQ(m_log.Count("更新定时器"), 1);
}

TEST_F(TimerManagerLuaTest, CreateTimerFormsIdsAndRefusals)
{
    // The fifth argument fires the timer at creation, and that firing counts: with count 3 there
    // is one at once, two from ticks, and then id 1 is no longer valid. A refused delay gives -1
    // and uses up no id, which is why the timer after 4 and three refusals is 5. The refused call
    // that asks for an immediate firing must not run cb, so take() adds nothing to its "-1".
    Check({
        {"return tm:CreateTimer(0.5, 3, cb, true, true) .. ' ' .. take()", "1 1:nil:nil"},
        {"for i = 1, 2 do t.Advance(0.5) tm:Tick(0) end return take()", "1:nil:nil 1:nil:nil"},
        {"t.Advance(0.5) tm:Tick(0) return tostring(tm:IsTimerValid(1)) .. ' ' .. take()", "false "},
        {"return tm:CreateTimer(1, 0, cb)", "2"},
        {"return tm:CreateTimer(1, 0, cb, false)", "3"},
        {"return tm:CreateTimer(1, 0, nil, true, false)", "4"},
        {"return tm:CreateTimer(0, 1, cb)", "-1"},
        {"return tm:CreateTimer(-1, 1, cb, true, true) .. take()", "-1"},
        {"return tm:CreateTimer(0/0, 1, cb)", "-1"},
        {"return tm:CreateTimer(1, 0, cb)", "5"},
        // A left-out function is nil: a timer without a callback.
        {"return tm:CreateTimer(1, 0)", "6"},
    });
    // One line for each refused delay: zero, negative and not-a-number.
    EXPECT_EQ(m_log.Count(std::string(cs::texts::kTimerBadDelay)), 3);

    // Argument types are checked strictly: the string '1' is not taken as a number, 0.5 is not a
    // count, 1 is not a boolean, and a sixth argument is refused instead of ignored.
    const std::string err = "error: invalid arguments to method: cs.TimerManager.CreateTimer";
    const struct
    {
        const char* code;
        std::string expected;
    } errors[] = {
        {"tm:CreateTimer('1', 0, cb)", err},
        {"tm:CreateTimer(1, 0.5, cb)", err},
        {"tm:CreateTimer(1, 0, 'cb')", err},
        {"tm:CreateTimer(1, 0, cb, 1)", err},
        {"tm:CreateTimer(1, 0, cb, true, false, 3)", err},
        {"tm:DestroyTimer('1')", "error: invalid arguments to method: cs.TimerManager.DestroyTimer"},
    };
    for (const auto& c : errors)
        EXPECT_EQ(Eval(c.code), c.expected) << c.code;
}

TEST_F(TimerManagerLuaTest, GameTimerPropertiesAndMethods)
{
    Run("id = tm:CreateTimer(2, 5, cb) tmr = tm:GetTimerFromId(id)");
    // All rows work on the one timer in tmr. OnArriveHandle fires it by hand and raises the
    // current count to 1; Tick(0, 0) and Tick(2, 0) then pass the 0.25 delay once, giving 2. The
    // first argument of Tick drives a real-time timer, the second one a frame-time timer, as the
    // SetGameTimer row with false shows. After DistroyTimer the id is invalid, yet GetTimerFromId
    // still finds the object, because no manager tick has retired it.
    Check({
        {"return tmr.Id == id", "true"},
        {"return tm:GetTimerFromId(id) == tmr", "true"},
        {"return tm:GetTimerFromId(99)", "nil"},
        {"return tmr.Delay", "2"},
        {"tmr.Delay = 0.25 return tmr.Delay", "0.25"},
        {"return tmr.userDataInt", "0"},
        {"tmr.userDataInt = -4 return tmr.userDataInt", "-4"},
        {"return tmr.userDataString", "nil"},
        {"tmr.userDataString = 'u' return tmr.userDataString", "u"},
        {"tmr:SetTimerKey('k') return tmr.userDataString", "k"},
        {"return tmr:GetCount() .. ' ' .. tmr:GetCurCount() .. ' ' .. tmr:GetStatus()", "5 0 1"},
        {"tmr:SetTimerObject(nil) tmr:OnArriveHandle() return tmr:GetCurCount() .. ' ' .. take()",
         "1 1:nil:k"},
        {"tmr:Tick(0, 0) tmr:Tick(2, 0) return tmr:GetCurCount() .. ' ' .. take()", "2 1:nil:k"},
        {"tmr:SetGameTimer(1, 1, function() fired[#fired + 1] = 'new' end, false)"
         " tmr:Tick(0, 1) return tmr:GetStatus() .. ' ' .. take()",
         "0 new"},
        {"tmr:SetGameTimer(1, 0, cb, true) tmr:DistroyHandle() tmr:OnArriveHandle() return take()", ""},
        {"tmr:DistroyTimer() return tmr:GetStatus() .. ' ' .. tostring(tm:IsTimerValid(id))", "0 false"},
        {"return tm:GetTimerFromId(id) == tmr", "true"},
        {"tmr.Id = 1.5", "error: invalid arguments to method: cs.GameTimer.Id"},
        {"tmr.userDataString = 3", "error: invalid arguments to method: cs.GameTimer.userDataString"},
        {"tmr:SetTimerObject(tm)", "error: invalid arguments to method: cs.GameTimer.SetTimerObject"},
        {"tmr.nothing = 1", "error: cs.GameTimer has no member named nothing"},
    });
}

TEST_F(TimerManagerLuaTest, AHeldTimerIsDeadOnceRetired)
{
    Run("a = tm:GetTimerFromId(tm:CreateTimer(1, 0, cb)) b = tm:GetTimerFromId(tm:CreateTimer(1, 0, cb))");
    // Destroying only marks a timer: a still answers GetStatus with 0 until the next tm:Tick
    // removes it, and from then on any access through the held value is an error. DestroyAllTimers
    // follows the same two steps for b.
    Check({
        {"tm:DestroyTimer(a.Id) return a:GetStatus()", "0"},
        {"t.Advance(1) tm:Tick(0) return take()", "2:nil:nil"},
        {"return a.Id", "error: attempt to index Id on a nil value"},
        {"return a:GetCount()", "error: attempt to index GetCount on a nil value"},
        {"tm:DestroyAllTimers() return tostring(tm:IsTimerValid(b.Id))", "false"},
        {"tm:Tick(0) return b.userDataInt", "error: attempt to index userDataInt on a nil value"},
        {"return tm:GetTimerFromId(2)", "nil"},
    });
}

TEST_F(TimerManagerLuaTest, ACallbackErrorReachesTheScriptThatTicked)
{
    Run("tm:CreateTimer(1, 0, function() error('boom') end) tm:CreateTimer(1, 0, cb)");
    // The error leaves tm.Tick at once, so timer 2, due in the same tick, has not fired and take()
    // is empty. An error in an immediate firing comes out of CreateTimer in the same way. Timer 2
    // stays valid through both.
    Check({
        {"t.Advance(1) local ok, e = pcall(tm.Tick, tm, 0) return tostring(ok) .. ' ' .. "
         "tostring(e:find('boom') "
         "~= nil) .. ' [' .. take() .. ']'",
         "false true []"},
        {"local ok = pcall(tm.CreateTimer, tm, 1, 0, function() error('now') end, true, true) return ok",
         "false"},
        {"t.Advance(1) pcall(tm.Tick, tm, 0) return tm:IsTimerValid(2)", "true"},
    });
}

TEST_F(TimerManagerLuaTest, ADestroyAskedForByACallbackWaitsForTheTickToEnd)
{
    // Inside the callback the manager still answers for its timer after Destroy, and timer 2 still
    // fires in that tick; the manager goes when Tick is done.
    Run(R"(
tm:CreateTimer(1, 0, function(timer)
  cs.TimerManager.Destroy()
  fired[#fired + 1] = "inside:" .. tostring(tm:IsTimerValid(timer.Id))
end)
tm:CreateTimer(1, 0, cb)
t.Advance(1)
tm:Tick(0)
)");
    // TryGet is used because Get would make a new manager.
    EXPECT_EQ(TimerManager::TryGet(), nullptr);
    Check({
        {"return take()", "inside:true 2:nil:nil"},
        {"return tm:IsTimerValid(1)", "error: attempt to index IsTimerValid on a nil value"},
    });

    // The same from an immediate firing at creation, through the singleton base's table.
    Run("tm = cs.TimerManager.Get() id = tm:CreateTimer(1, 0, function(timer)"
        " cs.Singleton_cs_TimerManager.Destroy() fired[#fired + 1] = 'first:' .. timer.Id end, true, true)");
    // CreateTimer still returns its id although the manager is gone by then. The id is 1 again,
    // since the manager fetched above is a new one with its own numbering.
    EXPECT_EQ(TimerManager::TryGet(), nullptr);
    Check({
        {"return id .. ' ' .. take()", "1 first:1"},
        {"return cs.TimerManager.Get():IsTimerValid(1)", "false"},
    });
}

} // namespace
} // namespace d2test
