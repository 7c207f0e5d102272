// Shared set-up of the event and timer binding tests: a real log, the settings the event system reads, a fake
// real-time clock, and a Lua VM with cs.EventSystem, cs.TimerManager, cs.GameTimer and both singleton bases
// bound inside "cs", plus a few test helpers in the module "t".
#pragma once

#include "core/containers/log_capture.h"
#include "support/lua_eval.h"

#include "assets/setting.h"
#include "core/events/event_system.h"
#include "core/events/events_lua.h"
#include "core/timers/timer_manager.h"
#include "script/lua_binder.h"
#include "script/lua_state.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace d2test
{

// The parameter types seen by the framework handler that t.TypeRecorder() makes, joined by spaces.
inline std::string g_seenTypes;

inline void RecordType(cs::Event& a_event)
{
    static constexpr const char* kNames[] = {"Invalid", "Int", "String", "Var"};
    if (!g_seenTypes.empty())
        g_seenTypes += ' ';
    g_seenTypes += kNames[static_cast<int>(a_event.eParamType) + 1];
}
inline cs::EventHandler MakeTypeRecorder()
{
    return cs::EventHandler(&RecordType);
}
inline std::string TakeSeenTypes()
{
    std::string s;
    s.swap(g_seenTypes);
    return s;
}

class EventsLuaTest : public ::testing::Test
{
protected:
    static inline cs::Setting ms_setting;
    static inline double ms_now = 0;
    static const cs::Setting* SettingSource() { return &ms_setting; }
    static double Now() { return ms_now; }
    static void Advance(double a_fSeconds) { ms_now += a_fSeconds; }

    EventsLuaTest()
    {
        ms_setting = cs::Setting();
        ms_now = 0;
        g_seenTypes.clear();
        cs::EventSystem::SetSettingSource(&SettingSource);
        cs::TimerManager::SetClock(&Now);

        cs::LuaBinder b(m_vm.GetState());
        b.BeginModule("cs");
        cs::bindings::BindEventSystem(b);
        cs::bindings::BindTimerManager(b);
        cs::bindings::BindEventSystemSingleton(b);
        cs::bindings::BindTimerManagerSingleton(b);
        b.EndModule();
        b.BeginModule("t");
        b.Function<&MakeTypeRecorder>("TypeRecorder", "a framework handler recording the parameter type");
        b.Function<&TakeSeenTypes>("Seen", "the recorded parameter types, then cleared");
        b.Function<&Advance>("Advance", "moves the fake real-time clock on");
        b.EndModule();
        b.Finish();
    }
    ~EventsLuaTest() override
    {
        cs::EventSystem::Destroy();
        cs::TimerManager::Destroy();
        cs::EventSystem::SetSettingSource(nullptr);
        cs::TimerManager::SetClock(nullptr);
    }

    void Run(std::string_view a_code) { m_vm.DoString(a_code, "=t"); }
    // The chunk body's first result as text, or "error: " and the message (d2test::EvalLua).
    std::string Eval(std::string_view a_body) { return d2test::EvalLua(m_vm, a_body); }

    LogCapture m_log;
    cs::LuaState m_vm;
};

} // namespace d2test
