// Shared set-up of the event and timer tests: a real log to read lines back, the settings the event system
// reads, a Lua VM with small helpers to fetch globals as references and read results.
#pragma once

#include "core/containers/log_capture.h"

#include "assets/setting.h"
#include "core/events/event_system.h"
#include "core/timers/timer_manager.h"
#include "script/lua_api.h"
#include "script/lua_state.h"

#include <gtest/gtest.h>

#include <string>

namespace d2test
{

class EventsTest : public ::testing::Test
{
protected:
    static inline cs::Setting ms_setting;
    static const cs::Setting* SettingSource() { return &ms_setting; }

    EventsTest()
    {
        ms_setting = cs::Setting();
        cs::EventSystem::SetSettingSource(&SettingSource);
    }
    ~EventsTest() override
    {
        cs::EventSystem::Destroy();
        cs::TimerManager::Destroy();
        cs::EventSystem::SetSettingSource(nullptr);
        cs::TimerManager::SetClock(nullptr);
    }

    cs::LuaFunction Fn(const char* a_name)
    {
        lua_State* L = m_vm.GetState();
        lua_getglobal(L, a_name);
        cs::LuaFunction f = cs::LuaFunction::FromStack(L, -1);
        cs::lua::Pop(L, 1);
        return f;
    }
    cs::LuaTable Tbl(const char* a_name)
    {
        lua_State* L = m_vm.GetState();
        lua_getglobal(L, a_name);
        cs::LuaTable t = cs::LuaTable::FromStack(L, -1);
        cs::lua::Pop(L, 1);
        return t;
    }
    void Run(const std::string& a_code) { m_vm.DoString(a_code); }
    std::string Str(const std::string& a_expr) { return m_vm.DoStringValue("return " + a_expr).ToString(); }
    double Num(const std::string& a_expr) { return m_vm.DoStringValue("return " + a_expr).ToNumber(); }
    // Registers a C function as a global of the VM.
    void Bind(const char* a_name, lua_CFunction a_f)
    {
        lua_pushcfunction(m_vm.GetState(), a_f);
        lua_setglobal(m_vm.GetState(), a_name);
    }

    LogCapture m_log;
    cs::LuaState m_vm;
};

} // namespace d2test
