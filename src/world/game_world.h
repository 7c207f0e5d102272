// The entry component of the framework: boots the managers, ticks them in a fixed order each frame and shuts
// them down in a fixed order. This is the one place that knows every manager. Main thread only.
#pragma once

#include "core/events/event_ids.h"
#include "core/singleton.h"
#include "core/world_flags.h"
#include "engine/scene/component.h"
#include "script/lua_ref.h"

#include <span>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cs
{

class GameWorld : public engine::Component
{
public:
    // Script callbacks held by the world (script function references). A setter releases the previous one
    // before storing the new one; calls are protected calls.

    static constexpr int kDesignWidth = 768;
    static constexpr int kDesignHeight = 1366;

    // Target frame rate requested at start; may be set before the world starts.
    int frameRate = 30;

    static GameWorld* Get() { return ms_singleton; }
    static void Stop() { WorldFlags::SetStopped(true); }
    static bool IsStarted() { return WorldFlags::IsStarted(); }
    static bool GetbStop() { return WorldFlags::IsStopped(); }
    static void SetbStop(bool a_b) { WorldFlags::SetStopped(a_b); }
    static bool GetbPrintLog() { return ms_bIsPrint; }
    static void SetbPrintLog(bool a_b) { ms_bIsPrint = a_b; }
    static void SetOnGameDataHandle(LuaFunction a_cb);

    float GetCameraViewportX() const { return m_fCameraViewPortX; }
    float GetCameraViewportW() const { return m_fCameraViewPortW; }
    void SetOnAndroidCallBack(LuaFunction a_cb);
    const LuaFunction& GetOnAndroidCallBack() const { return m_onAndroidCallBack; }
    void SetOnAndroidApp2BackCallBack(LuaFunction a_cb);
    const LuaFunction& GetOnAndroidApp2BackCallBack() const { return m_onAndroidApp2BackCallBack; }

    // Entry point of the native layer's string callback.
    void OnAndroidCallBack(std::optional<std::string_view> a_param);

    virtual void Initialize();
    virtual void Tick(float a_fElapsed);
    virtual void Clear();
    // Clears at the end of the frame, outside every call in progress (what scripts get for Clear).
    void RequestClear() { m_bClearRequested = true; }
    // Publishes the framework's event ids into a script table (name = value) and defines each event.
    virtual void RegisterGameEvent(const LuaTable& a_table);

    // The letterbox rule: for screens wider than the 768 x 1366 design, the normalised viewport (x, width)
    // that keeps the design ratio; (0, 1) otherwise.
    static std::pair<float, float> ComputeViewport(int a_nWidth, int a_nHeight);

    // The boot error of the last start ("" when the boot succeeded), for the host's report.
    static const std::string& GetBootError() { return ms_strBootError; }

    // --- engine lifecycle ---
    void Start() override;
    void Update(float a_fDeltaTime) override;
    void OnApplicationPause(bool a_bPaused) override;
    void OnDestroy() override;

protected:
    void _PublishEvents(const LuaTable& a_table, std::span<const EventIdName> a_names);
    // Reports a failure of a callback or manager step to the log file and stderr; the caller carries on.
    static void _Report(std::string_view a_strWhere, std::string_view a_strWhat);
    // Runs a shutdown step; an exception is reported and the shutdown carries on.
    template <class F>
    static void _Step(std::string_view a_strWhere, F&& a_f)
    {
        try
        {
            a_f();
        }
        catch (const std::exception& e)
        {
            _Report(a_strWhere, e.what());
        }
        catch (...)
        {
            _Report(a_strWhere, "unknown exception");
        }
    }

    bool m_bClearRequested = false;
    float m_fCameraViewPortX = 0;
    float m_fCameraViewPortW = 1;
    LuaFunction m_onAndroidCallBack;
    LuaFunction m_onAndroidApp2BackCallBack;
    static inline LuaFunction m_onGameDataHandle;
    static inline bool ms_bIsPrint = true;
    static inline GameWorld* ms_singleton = nullptr;
    static inline std::string ms_strBootError;
};

} // namespace cs
