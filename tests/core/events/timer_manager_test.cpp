// The timers on a fake clock: firing schedules in frame and real time, creation rules and ids, reuse of
// pooled timers, timers made or destroyed by callbacks, script errors, and re-entrant ticks and destroys.
#include "events_fixture.h"

#include "core/timers/timers_texts.h"

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace d2test
{
namespace
{

using cs::ETimerStatus;
using cs::GameTimer;
using cs::TimerManager;

double g_now = 0;
double FakeNow()
{
    return g_now;
}

// Lua records each firing as "timer:obj:key": "T" when the timer arrives as a framework object, "obj" for a
// UI object and "nil" without one, then the key.
constexpr const char* kRecorder = R"(
fired = {}
function cb(timer, obj, key)
  fired[#fired + 1] = (type(timer) == "userdata" and "T" or tostring(timer)) .. ":" ..
    (obj == nil and "nil" or "obj") .. ":" .. tostring(key)
end
function count() return #fired end
function fired_text() local s = table.concat(fired, ";") fired = {} return s end
)";

int LuaCreateTimer(lua_State* L)
{
    lua_pushnumber(L, TimerManager::Get()->CreateTimer(static_cast<float>(lua_tonumber(L, 1)), 0,
                                                       cs::LuaFunction::FromStack(L, 2), false, false));
    return 1;
}
int LuaDestroyTimer(lua_State* L)
{
    TimerManager::Get()->DestroyTimer(static_cast<int>(lua_tonumber(L, 1)));
    return 0;
}
int LuaTickTimers(lua_State*)
{
    TimerManager::Get()->Tick(1.0f);
    return 0;
}
int LuaRequestDestroy(lua_State*)
{
    TimerManager::RequestDestroy();
    return 0;
}

class TimerManagerTest : public EventsTest
{
protected:
    TimerManagerTest()
    {
        g_now = 100.0; // the app has been running a while before the manager exists
        TimerManager::SetClock(&FakeNow);
        Run(kRecorder);
        Bind("create_timer", &LuaCreateTimer);
        Bind("destroy_timer", &LuaDestroyTimer);
        Bind("tick_timers", &LuaTickTimers);
        Bind("request_destroy", &LuaRequestDestroy);
    }
    TimerManager& Tm() { return *TimerManager::Get(); }
    // Advances the fake clock and ticks once.
    void Frame(double a_fReal, float a_fElapsed)
    {
        g_now += a_fReal;
        Tm().Tick(a_fElapsed);
    }
    std::string Fired() { return Str("fired_text()"); }
};

TEST_F(TimerManagerTest, FiringSchedules)
{
    struct Case
    {
        const char* name;
        bool bRealtime;
        double fRealStep;
        float fFrameStep;
        int nCount;
        std::vector<int> expectedFrames; // frames (1-based) on which the timer fires, over 10 frames
    };
    const Case cases[] = {
        {"frame time, 1.0 s period, 0.4 s frames: the overshoot is dropped", false, 0.0, 0.4f, 0, {3, 6, 9}},
        {"real time, 1.0 s period, 0.4 s of real time per frame", true, 0.4, 0.0f, 0, {3, 6, 9}},
        {"real time ignores the frame delta", true, 0.0, 0.4f, 0, {}},
        {"a count of 2 ends after the second firing", false, 0.0, 0.5f, 2, {2, 4}},
        {"a count of 0 repeats", false, 0.0, 1.0f, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int id = Tm().CreateTimer(1.0f, c.nCount, Fn("cb"), c.bRealtime, false);
        std::vector<int> frames;
        for (int frame = 1; frame <= 10; ++frame)
        {
            const double before = Num("count()");
            Frame(c.fRealStep, c.fFrameStep);
            if (Num("count()") > before)
                frames.push_back(frame);
        }
        EXPECT_EQ(frames, c.expectedFrames);
        Fired();
        Tm().DestroyTimer(id);
        Frame(0, 0);
    }
}

TEST_F(TimerManagerTest, TheClockStartsAtTheCurrentRealTime)
{
    Tm().CreateTimer(1.0f, 0, Fn("cb"), true, false);
    Frame(0.4, 0.4f); // the first tick measures 0.4 s, not the 100 s since start-up
    EXPECT_EQ(Num("count()"), 0);
    EXPECT_EQ(m_log.Count("更新定时器"), 0);
}

TEST_F(TimerManagerTest, ALongGapFiresOnceAndIsLogged)
{
    Tm().CreateTimer(1.0f, 0, Fn("cb"), true, false);
    Tm().CreateTimer(1.0f, 0, Fn("cb"), false, false);
    Frame(10.0, 0.033f);
    EXPECT_EQ(Num("count()"), 1);
    EXPECT_EQ(m_log.Count("更新定时器，计算出的时间间隔10 自带的时间间隔0.033"), 1);
}

TEST_F(TimerManagerTest, CreationIsRefusedForPeriodsNotAboveZero)
{
    const cs::LuaFunction f = Fn("cb");
    for (float delay : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), -0.0f})
    {
        SCOPED_TRACE(delay);
        const int holds = f.GetHolds();
        const int before = m_log.Count(std::string(cs::texts::kTimerBadDelay));
        EXPECT_EQ(Tm().CreateTimer(delay, 1, f, true, true), -1);
        EXPECT_EQ(m_log.Count(std::string(cs::texts::kTimerBadDelay)) - before, 1);
        EXPECT_EQ(f.GetHolds(), holds); // nothing kept the refused callback
    }
    EXPECT_EQ(Tm().GetTimerCount(), 0);
    EXPECT_EQ(Num("count()"), 0);
}

TEST_F(TimerManagerTest, ImmediateFiringCountsTowardTheCount)
{
    const int id = Tm().CreateTimer(0.5f, 3, Fn("cb"), true, true);
    EXPECT_EQ(Fired(), "T:nil:nil");
    for (int i = 0; i < 2; ++i)
        Frame(0.5, 0.5f);
    EXPECT_EQ(Num("#fired"), 2);
    EXPECT_FALSE(Tm().IsTimerValid(id));
    ASSERT_NE(Tm().GetTimerFromId(id), nullptr);
    EXPECT_EQ(Tm().GetTimerFromId(id)->GetCurCount(), 3);
    Frame(0.5, 0.5f); // ended: retired by the next tick, without firing
    EXPECT_EQ(Num("#fired"), 2);
    EXPECT_EQ(Tm().GetTimerFromId(id), nullptr);
}

TEST_F(TimerManagerTest, IdsCountUpFromOneAndWrapWithoutOverflow)
{
    EXPECT_EQ(Tm().CreateTimer(1.0f, 0, cs::LuaFunction()), 1); // a timer without callback is allowed
    EXPECT_EQ(Tm().CreateTimer(1.0f, 0, cs::LuaFunction()), 2);
    EXPECT_EQ(Tm().CreateTimer(1.0f, 0, cs::LuaFunction()), 3);
    Tm().DestroyTimer(2);
    Frame(0, 0);
    Tm().SetCurrMaxGUID(INT_MAX - 1);
    EXPECT_EQ(Tm().CreateTimer(1.0f, 0, cs::LuaFunction()), INT_MAX);
    // After the largest int the ids start again at 1, passing over the ones still in use (1 and 3).
    EXPECT_EQ(Tm().CreateTimer(1.0f, 0, cs::LuaFunction()), 2);
    EXPECT_EQ(Tm().CreateTimer(1.0f, 0, cs::LuaFunction()), 4);
    Tm().SetCurrMaxGUID(-7);
    Tm().DestroyTimer(5);
    EXPECT_EQ(Tm().CreateTimer(1.0f, 0, cs::LuaFunction()), 5);
}

TEST_F(TimerManagerTest, AReusedTimerStartsClean)
{
    engine::Object panel;
    const int first = Tm().CreateTimer(1.0f, 0, Fn("cb"), false, true);
    EXPECT_EQ(Fired(), "T:nil:nil");
    GameTimer* t = Tm().GetTimerFromId(first);
    t->SetTimerObject(&panel);
    t->SetTimerKey("old key");
    t->SetUserDataInt(99);
    t->OnArriveHandle();
    EXPECT_EQ(Fired(), "T:obj:old key");
    Tm().DestroyTimer(first);
    Frame(0, 0); // retired: back to the pool
    EXPECT_EQ(Tm().GetTimerFromId(first), nullptr);

    const int second = Tm().CreateTimer(2.0f, 0, Fn("cb"), true, true);
    GameTimer* reused = Tm().GetTimerFromId(second);
    EXPECT_EQ(reused, t); // the same pooled object
    EXPECT_EQ(Tm().GetTimerPool().CountAll(), 1);
    EXPECT_EQ(Fired(), "T:nil:nil");
    EXPECT_EQ(reused->GetUserDataInt(), 0);
    EXPECT_EQ(reused->GetUserDataString(), nullptr);
    EXPECT_TRUE(reused->GetUseRealtime());
    EXPECT_EQ(reused->GetCurCount(), 1);
}

TEST_F(TimerManagerTest, ADestroyedPanelReachesTheCallbackAsNil)
{
    auto panel = std::make_unique<engine::Object>();
    const int id = Tm().CreateTimer(1.0f, 0, Fn("cb"), false, false);
    Tm().GetTimerFromId(id)->SetTimerObject(panel.get());
    Tm().GetTimerFromId(id)->SetTimerKey("k");
    Frame(0, 1.0f);
    panel.reset();
    Frame(0, 1.0f);
    EXPECT_EQ(Fired(), "T:obj:k;T:nil:k");
}

TEST_F(TimerManagerTest, CallbacksThatChangeTheTimers)
{
    struct Case
    {
        const char* name;
        const char* code;                // defines f, the callback of a frame-time timer of period 0.5 (id 1)
        std::vector<int> firingsPerTick; // total firings recorded after each of three 0.5 s ticks
        std::string logText;             // expected once when not empty
    };
    const Case cases[] = {
        {"destroying its own timer stops further firings",
         "function f(t, o, k) cb(t, o, k) destroy_timer(1) end",
         {1, 1, 1},
         ""},
        {"a timer made during a tick is first visited by the next tick",
         "made = false function f(t, o, k) cb(t, o, k) if not made then made = true create_timer(0.1, cb) "
         "end end",
         {1, 3, 5},
         ""},
        {"a Tick from inside a callback only logs",
         "function f(t, o, k) cb(t, o, k) tick_timers() end",
         {1, 2, 3},
         std::string(cs::texts::kTimerTickInCallback)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Run(c.code);
        Tm().SetCurrMaxGUID(0);
        ASSERT_EQ(Tm().CreateTimer(0.5f, 0, Fn("f"), false, false), 1);
        const int before = c.logText.empty() ? 0 : m_log.Count(c.logText);
        std::vector<int> got;
        for (int i = 0; i < 3; ++i)
        {
            Frame(0, 0.5f);
            got.push_back(static_cast<int>(Num("count()")));
        }
        EXPECT_EQ(got, c.firingsPerTick);
        if (!c.logText.empty())
        {
            EXPECT_EQ(m_log.Count(c.logText) - before, 3);
        }
        Tm().DestroyAllTimers();
        EXPECT_FALSE(Tm().IsTimerValid(1));
        Frame(0, 0);
        EXPECT_EQ(Tm().GetTimerCount(), 0);
        Fired();
    }
}

TEST_F(TimerManagerTest, AScriptErrorPropagatesAndLeavesTheListIntact)
{
    Run("fail = true function bad(t, o, k) cb(t, o, k) if fail then error('timer failed') end end");
    Tm().CreateTimer(1.0f, 0, Fn("cb"), false, false);
    const int badId = Tm().CreateTimer(1.0f, 1, Fn("bad"), false, false);
    const int afterId = Tm().CreateTimer(1.0f, 0, Fn("cb"), false, false);
    try
    {
        Frame(0, 1.0f);
        ADD_FAILURE() << "the script error did not propagate";
    }
    catch (const cs::LuaError& e)
    {
        EXPECT_NE(std::string(e.what()).find("timer failed"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("stack traceback"), std::string::npos);
    }
    EXPECT_EQ(Num("count()"), 2); // the timer after the failing one waits for the next tick
    EXPECT_EQ(Tm().GetTimerCount(), 3);
    EXPECT_FALSE(Tm().IsBusy());
    // The failed last firing skipped its count check: the timer fires once more, then ends.
    Run("fail = false");
    Fired();
    Frame(0, 1.0f);
    EXPECT_EQ(Num("count()"), 3);
    EXPECT_FALSE(Tm().IsTimerValid(badId));
    EXPECT_TRUE(Tm().IsTimerValid(afterId));
}

TEST_F(TimerManagerTest, DestroyRequestedInsideACallbackWaitsForItsEnd)
{
    struct Case
    {
        const char* name;
        bool bImmediate; // from the immediate firing of CreateTimer instead of a tick
    };
    for (const Case c : {Case{"from a tick", false}, Case{"from an immediate firing", true}})
    {
        SCOPED_TRACE(c.name);
        const long long baseline = m_vm.GetLiveRefCount();
        Run("function f(t, o, k) cb(t, o, k) request_destroy() alive = true end");
        Tm().CreateTimer(1.0f, 0, Fn("cb"), false, false);
        Tm().CreateTimer(1.0f, 0, Fn("f"), false, c.bImmediate);
        if (!c.bImmediate)
        {
            Tm().CreateTimer(1.0f, 0, Fn("cb"), false, false);
            Frame(0, 1.0f);
            EXPECT_EQ(Num("count()"), 3); // the rest of the tick still ran
        }
        EXPECT_EQ(Str("tostring(alive)"), "true");
        EXPECT_EQ(TimerManager::TryGet(), nullptr);
        EXPECT_EQ(m_vm.GetLiveRefCount(), baseline);
        Fired();
        Run("alive = nil");
        TimerManager::SetClock(&FakeNow);
    }
}

TEST_F(TimerManagerTest, DestroyGivesBackEveryScriptReference)
{
    const long long baseline = m_vm.GetLiveRefCount();
    for (int i = 0; i < 5; ++i)
        Tm().CreateTimer(1.0f, 0, Fn(i % 2 ? "cb" : "count"), i % 2 == 0, false);
    Tm().DestroyTimer(2);
    EXPECT_GT(m_vm.GetLiveRefCount(), baseline);
    TimerManager::Destroy();
    EXPECT_EQ(m_vm.GetLiveRefCount(), baseline);
}

} // namespace
} // namespace d2test
