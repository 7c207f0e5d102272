// The fixture of the socket manager tests: a manager on an I/O service of its own whose UI events are
// recorded (or counted through the event system), a Lua VM with the manager's bindings, and a pump that ticks
// the manager until a condition holds.
#pragma once

#include "assets/setting.h"
#include "core/events/event_system.h"
#include "engine/net/tcp.h"
#include "net/socket_manager.h"
#include "net/socket_manager_lua.h"
#include "net_test_support.h"
#include "script/lua_api.h"
#include "script/lua_binder.h"
#include "script/lua_delegates.h"
#include "script/lua_state.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace d2test
{

class SocketManagerTest : public NetLogTest
{
protected:
    using Events = std::vector<std::pair<std::string, std::string>>;

    void SetUp() override
    {
        NetLogTest::SetUp();
        m_vm = std::make_unique<cs::LuaState>();
        cs::LuaBinder binder(m_vm->GetState());
        binder.BeginModule("cs");
        cs::bindings::BindSocketManager(binder);
        cs::bindings::BindSocketManagerSingleton(binder);
        binder.EndModule();
        cs::bindings::BindCSNetData(binder);
        cs::DelegateFactory::Init(binder);
        binder.Finish();
        Mgr();
    }
    void TearDown() override
    {
        cs::SocketManager::Destroy();
        cs::EventSystem::Destroy();
        cs::EventSystem::SetSettingSource(nullptr);
        m_vm.reset();
        m_service.reset();
        NetLogTest::TearDown();
    }

    // The manager, created with the recording sink when missing.
    cs::SocketManager& Mgr()
    {
        if (!cs::SocketManager::TryGet())
        {
            cs::SocketManager* m = cs::SocketManager::Get();
            m->SetTcpService(m_service.get());
            m->SetUiEventSink([this](std::string_view a_e, std::string_view a_t)
                              { m_events.emplace_back(a_e, a_t); });
        }
        return *cs::SocketManager::Get();
    }

    // UI events go through the event system from now on, counted by two framework handlers.
    void UseEventSystem()
    {
        cs::EventSystem::SetSettingSource(+[]() -> const cs::Setting* { return &ms_setting; });
        cs::EventSystem* es = cs::EventSystem::Get();
        es->DefineEvent(1, "WaitServerGuiOpen");
        es->DefineEvent(2, "WaitServerGuiClose");
        ms_nOpen = ms_nClose = 0;
        es->RegisterEventHandler(1, cs::EventHandler(+[](cs::Event&) { ++ms_nOpen; }));
        es->RegisterEventHandler(2, cs::EventHandler(+[](cs::Event&) { ++ms_nClose; }));
        Mgr().SetUiEventSink(nullptr);
    }

    // Opens minus closes among the recorded events.
    int OpenIndicators() const
    {
        int n = 0;
        for (const auto& [e, t] : m_events)
            n += e == "WaitServerGuiOpen" ? 1 : (e == "WaitServerGuiClose" ? -1 : 0);
        return n;
    }

    // Ticks (no time passing) until a_pred holds or a_ms pass.
    template <class P>
    bool Pump(P a_pred, int a_ms = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(a_ms);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (cs::SocketManager* m = cs::SocketManager::TryGet())
                m->Tick(0);
            if (a_pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return a_pred();
    }

    void Run(const std::string& a_code) { m_vm->DoString(a_code); }
    std::string Str(const std::string& a_expr) { return m_vm->DoStringValue("return " + a_expr).ToString(); }
    double Num(const std::string& a_expr) { return m_vm->DoStringValue("return " + a_expr).ToNumber(); }
    cs::LuaFunction Fn(const std::string& a_code)
    {
        lua_State* L = m_vm->GetState();
        Run("__fn = " + a_code);
        lua_getglobal(L, "__fn");
        cs::LuaFunction f = cs::LuaFunction::FromStack(L, -1);
        cs::lua::Pop(L, 1);
        return f;
    }
    cs::LuaTable Tbl(const std::string& a_code)
    {
        lua_State* L = m_vm->GetState();
        Run("__tbl = " + a_code);
        lua_getglobal(L, "__tbl");
        cs::LuaTable t = cs::LuaTable::FromStack(L, -1);
        cs::lua::Pop(L, 1);
        return t;
    }

    static std::span<const std::uint8_t> Bytes(std::string_view a_s)
    {
        return {reinterpret_cast<const std::uint8_t*>(a_s.data()), a_s.size()};
    }

    static inline cs::Setting ms_setting;
    static inline int ms_nOpen = 0;
    static inline int ms_nClose = 0;
    std::unique_ptr<engine::net::TcpService> m_service = engine::net::CreateTcpService();
    std::unique_ptr<cs::LuaState> m_vm;
    Events m_events;
};

} // namespace d2test
