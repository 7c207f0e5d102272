// Script binding of cs.GameWorld: the stop and print flags, the viewport, the script callbacks and the
// world's virtual operations. The engine's lifecycle callbacks (Start, Update, OnApplicationPause,
// OnDestroy) are not bound.
#include "world/game_world.h"

#include "core/logger.h"
#include "core/texts.h"

#include "world/bindings/binding_support.h"
#include "world/bindings/bindings.h"

#include <optional>
#include <string_view>

namespace cs::bindings
{
namespace
{

// Write-only: reading gives nil.
LuaFunction GetGameDataHandle()
{
    return {};
}

void AndroidCallBackWith(GameWorld& a_world, std::string_view a_param)
{
    a_world.OnAndroidCallBack(a_param);
}
void AndroidCallBackWithout(GameWorld& a_world)
{
    a_world.OnAndroidCallBack(std::nullopt);
}

// A script runs inside the frame's tick: the world's own tick cannot run again under it, and its clear-down
// would free the managers the script is running on, so from scripts Tick refuses and Clear waits for the end
// of the frame.
void TickFromScript(GameWorld& a_world, float a_fElapsed)
{
    Logger::Error(texts::kWorldTickFromScript);
}
void ClearFromScript(GameWorld& a_world)
{
    a_world.RequestClear();
}

} // namespace

void BindGameWorld(LuaBinder& a_binder)
{
    a_binder.Class<GameWorld>("GameWorld", "the framework's entry component: boot, main loop and shutdown")
        .Static<&GameWorld::Get>("Get", "the started world, or nil")
        .Static<&GameWorld::Stop>("Stop", "sets the stop flag: the main loop ticks nothing")
        .Static<&GameWorld::IsStarted>("IsStarted", "true between the world's start and its destruction")
        .Field<&GameWorld::frameRate>("frameRate", "the target frame rate requested at start")
        .Property<&GameWorld::GetCameraViewportX>("cameraViewportX", "left edge of the normalised viewport")
        .Property<&GameWorld::GetCameraViewportW>("cameraViewportW", "width of the normalised viewport")
        .Property<&GameWorld::GetOnAndroidCallBack, &GameWorld::SetOnAndroidCallBack>(
            "onAndroidCallBack", "called with the string of the native Android layer's callback")
        .Property<&GameWorld::GetOnAndroidApp2BackCallBack, &GameWorld::SetOnAndroidApp2BackCallBack>(
            "onAndroidApp2BackCallBack", "called when the app goes to the background")
        .Method<&GameWorld::Initialize>("Initialize", "boots the managers")
        .Method<&GameWorld::RegisterGameEvent>(
            "RegisterGameEvent", "publishes the framework's event ids into a table and defines the events");
    Method<GameWorld, &TickFromScript>(a_binder, "Tick",
                                       "the host ticks the world; from a script this only logs an error");
    Method<GameWorld, &ClearFromScript>(
        a_binder, "Clear", "destroys the managers in their fixed order, at the end of the frame");
    Method<GameWorld, &AndroidCallBackWith, &AndroidCallBackWithout>(
        a_binder, "OnAndroidCallBack", "the native Android layer's string callback (a string, or nothing)");
    StaticProperty<GameWorld, &GameWorld::GetbStop, &GameWorld::SetbStop>(
        a_binder, "bStop", "the stop flag: while true the main loop ticks nothing");
    StaticProperty<GameWorld, &GameWorld::GetbPrintLog, &GameWorld::SetbPrintLog>(
        a_binder, "bPrintLog", "a print-log switch kept for scripts");
    StaticProperty<GameWorld, &GetGameDataHandle, &GameWorld::SetOnGameDataHandle>(
        a_binder, "OnGameDataHandle", "write-only: called once when the world is destroyed");
}

} // namespace cs::bindings
