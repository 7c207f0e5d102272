// The game world: start, the boot, tick and clear orders, pause, the native string entry and destruction.
#include "world/game_world.h"

#include "assets/asset_manager.h"
#include "core/events/event_ids.h"
#include "core/events/event_system.h"
#include "core/game_state_manager.h"
#include "core/logger.h"
#include "core/texts.h"
#include "core/timers/timer_manager.h"
#include "engine/app/host.h"
#include "net/http/cs_http_server.h"
#include "net/socket_manager.h"
#include "script/lua_api.h"
#include "script/lua_manager.h"

namespace cs
{

std::pair<float, float> GameWorld::ComputeViewport(int a_nWidth, int a_nHeight)
{
    const long long w = a_nWidth, h = a_nHeight;
    if (w <= 0 || h <= 0 || w * kDesignHeight <= h * kDesignWidth)
        return {0.0f, 1.0f};
    const long long q = (h * kDesignWidth) / kDesignHeight;
    const float width = static_cast<float>(q) / static_cast<float>(w);
    return {(1.0f - width) * 0.5f, width};
}

void GameWorld::SetOnGameDataHandle(LuaFunction a_cb)
{
    m_onGameDataHandle.Release();
    m_onGameDataHandle = std::move(a_cb);
}

void GameWorld::SetOnAndroidCallBack(LuaFunction a_cb)
{
    m_onAndroidCallBack.Release();
    m_onAndroidCallBack = std::move(a_cb);
}

void GameWorld::SetOnAndroidApp2BackCallBack(LuaFunction a_cb)
{
    m_onAndroidApp2BackCallBack.Release();
    m_onAndroidApp2BackCallBack = std::move(a_cb);
}

void GameWorld::_Report(std::string_view a_strWhere, std::string_view a_strWhat)
{
    const FormatArg args[] = {a_strWhere, a_strWhat};
    Logger::ReportShutdownError(FormatOrRaw(texts::kCallbackRaised, args));
}

void GameWorld::Start()
{
    WorldFlags::SetStarted(true);
    ms_singleton = this;
    ms_strBootError.clear();
    engine::Application::SetTargetFrameRate(frameRate);
    const auto [x, w] = ComputeViewport(engine::Screen::Width(), engine::Screen::Height());
    m_fCameraViewPortX = x;
    m_fCameraViewPortW = w;
    try
    {
        Initialize();
    }
    catch (const std::exception& e)
    {
        ms_strBootError = e.what();
        _Report("world boot", e.what());
    }
    catch (...)
    {
        ms_strBootError = "unknown exception";
        _Report("world boot", ms_strBootError);
    }
}

void GameWorld::Update(float a_fDeltaTime)
{
    if (WorldFlags::IsStopped())
        return;
    _Step("world tick", [&] { Tick(a_fDeltaTime); });
    // Outside every script call now: a destroy of the script host that a script asked for happens here.
    _Step("script host destroy", [] { LuaManager::DestroyIfRequested(); });
    if (m_bClearRequested)
    {
        m_bClearRequested = false;
        _Step("world clear", [&] { Clear(); });
    }
}

void GameWorld::OnApplicationPause(bool a_bPaused)
{
    if (a_bPaused && m_onAndroidApp2BackCallBack.IsSet())
    {
        const LuaFunction f = m_onAndroidApp2BackCallBack; // alive even if the callback replaces itself
        _Step("background callback", [&] { f.Call(); });
    }
}

void GameWorld::OnDestroy()
{
    if (ms_singleton != this)
        return;
    WorldFlags::SetStarted(false);
    ms_singleton = nullptr;
    if (m_onGameDataHandle.IsSet())
    {
        const LuaFunction f = m_onGameDataHandle;
        _Step("game-data callback", [&] { f.Call(); });
    }
    // Release all three callbacks; the background one too.
    m_onGameDataHandle.Release();
    m_onAndroidCallBack.Release();
    m_onAndroidApp2BackCallBack.Release();
    _Step("world clear", [&] { Clear(); });
}

void GameWorld::OnAndroidCallBack(std::optional<std::string_view> a_param)
{
    Logger::Log(texts::kAndroidCallback, a_param ? *a_param : std::string_view());
    if (!m_onAndroidCallBack.IsSet())
        return;
    Logger::Log(texts::kAndroidCallLua);
    const LuaFunction f = m_onAndroidCallBack; // alive even if the callback replaces itself
    _Step("android callback",
          [&]
          {
              if (a_param && !a_param->empty())
                  f.Call(*a_param);
              else
                  f.Call();
          });
}

void GameWorld::Initialize()
{
    Logger::Init();
    // Completed state switches are announced as GameStateChanged (old name, new name).
    GameStateManager::SetStateChangedSink(
        [](const std::string& a_strOld, const std::string& a_strNew)
        {
            if (EventSystem* events = Singleton<EventSystem>::TryGet())
                events->SendEvent(static_cast<int>(EEventID::GameStateChanged), EventVar(a_strOld),
                                  EventVar(a_strNew), EventVar(), EventVar());
        });
    // Boot order of the managers (those not built yet join with their layers): EventSystem (it reads the
    // settings, so the asset manager is created inside it), AssetManager, InputManager, AudioManager,
    // GameStateManager, LuaManager, GuiManager.
    Singleton<EventSystem>::Get();
    Singleton<AssetManager>::Get();
    Singleton<GameStateManager>::Get();
    Singleton<LuaManager>::Get();
}

void GameWorld::Tick(float a_fElapsed)
{
    // Tick order: SocketManager, CSHttpServer, LuaManager, GameStateManager, InputManager, AssetManager,
    // AudioManager, GuiManager, TimerManager, EventSystem, CameraManager (those not built yet join with their
    // layers). A script error raised by one of them ends this frame's tick; the next frame runs normally.
    Singleton<SocketManager>::Get()->Tick(a_fElapsed);
    Singleton<CSHttpServer>::Get()->Tick(a_fElapsed);
    Singleton<LuaManager>::Get()->Tick(a_fElapsed);
    Singleton<GameStateManager>::Get()->Tick(a_fElapsed);
    Singleton<AssetManager>::Get()->Tick(a_fElapsed);
    Singleton<TimerManager>::Get()->Tick(a_fElapsed);
    Singleton<EventSystem>::Get()->Tick(a_fElapsed);
}

void GameWorld::RegisterGameEvent(const LuaTable& a_table)
{
    _PublishEvents(a_table, kEEventIDNames);
}

void GameWorld::_PublishEvents(const LuaTable& a_table, std::span<const EventIdName> a_names)
{
    EventSystem* events = Singleton<EventSystem>::Get();
    LuaManager* lua = Singleton<LuaManager>::TryGet();
    lua_State* L = lua && lua->GetState() ? lua->GetState()->GetState() : nullptr;
    if (L && a_table.IsSet())
        lua::PushRef(L, a_table);
    for (const EventIdName& e : a_names) // the name tables are in ascending value order
    {
        if (L && a_table.IsSet())
        {
            lua::PushString(L, e.strName);
            lua_pushinteger(L, e.nID);
            lua_settable(L, -3);
        }
        events->DefineEvent(e.nID, e.strName);
    }
    if (L && a_table.IsSet())
        lua::Pop(L, 1);
}

void GameWorld::Clear()
{
    // Clear order: LuaManager, GuiManager, GameStateManager, EventSystem, AudioManager, InputManager,
    // AssetManager, CSHttpServer, SocketManager; then the logs. A failing step never skips the later ones.
    _Step("LuaManager clear", [] { Singleton<LuaManager>::Destroy(); });
    _Step("GameStateManager clear", [] { Singleton<GameStateManager>::Destroy(); });
    _Step("EventSystem clear", [] { Singleton<EventSystem>::Destroy(); });
    _Step("AssetManager clear", [] { Singleton<AssetManager>::Destroy(); });
    _Step("CSHttpServer clear", [] { Singleton<CSHttpServer>::Destroy(); });
    _Step("SocketManager clear", [] { Singleton<SocketManager>::Destroy(); });
    _Step("Logger clear", [] { Logger::Clear(); });
}

} // namespace cs
