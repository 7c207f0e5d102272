// Script binding of cs.GameWorld: the stop and print flags, the viewport, the script callbacks and the
// world's virtual operations. The engine's lifecycle callbacks (Start, Update, OnApplicationPause,
// OnDestroy) are not bound.
#include "world/game_world.h"

#include "script/lua_ref.h"
#include "world/bindings/binding_support.h"
#include "world/bindings/bindings.h"

#include <optional>
#include <string_view>

namespace cs::bindings
{
namespace
{

// A world callback that calls a script function; the getters give the function back.
struct ScriptCallback
{
    LuaFunction fn;
    void operator()() const { fn.Call(); }
};
// The Android callback: the string when there is one, otherwise no argument.
struct ScriptStringCallback
{
    LuaFunction fn;
    void operator()(std::optional<std::string_view> a_param) const
    {
        if (a_param)
            fn.Call(*a_param);
        else
            fn.Call();
    }
};

template <class Cb, class Fn>
Fn Wrap(LuaFunction a_fn)
{
    if (!a_fn)
        return {};
    return Cb{std::move(a_fn)};
}

template <class Cb, class Fn>
LuaFunction Unwrap(const Fn& a_cb)
{
    const Cb* cb = a_cb.template target<Cb>();
    return cb ? cb->fn : LuaFunction();
}

LuaFunction GetAndroidCallBack(const GameWorld& a_world)
{
    return Unwrap<ScriptStringCallback>(a_world.GetOnAndroidCallBack());
}
void SetAndroidCallBack(GameWorld& a_world, LuaFunction a_fn)
{
    a_world.SetOnAndroidCallBack(Wrap<ScriptStringCallback, GameWorld::StringCallback>(std::move(a_fn)));
}
LuaFunction GetApp2BackCallBack(const GameWorld& a_world)
{
    return Unwrap<ScriptCallback>(a_world.GetOnAndroidApp2BackCallBack());
}
void SetApp2BackCallBack(GameWorld& a_world, LuaFunction a_fn)
{
    a_world.SetOnAndroidApp2BackCallBack(Wrap<ScriptCallback, GameWorld::Callback>(std::move(a_fn)));
}
// Write-only: reading gives nil.
LuaFunction GetGameDataHandle()
{
    return {};
}
void SetGameDataHandle(LuaFunction a_fn)
{
    GameWorld::SetOnGameDataHandle(Wrap<ScriptCallback, GameWorld::Callback>(std::move(a_fn)));
}

void AndroidCallBackWith(GameWorld& a_world, std::string_view a_param)
{
    a_world.OnAndroidCallBack(a_param);
}
void AndroidCallBackWithout(GameWorld& a_world)
{
    a_world.OnAndroidCallBack(std::nullopt);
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
        .Method<&GameWorld::Initialize>("Initialize", "boots the managers")
        .Method<&GameWorld::Tick>("Tick", "ticks the managers in their fixed order")
        .Method<&GameWorld::Clear>("Clear", "destroys the managers in their fixed order");
    Method<GameWorld, &AndroidCallBackWith, &AndroidCallBackWithout>(
        a_binder, "OnAndroidCallBack", "the native Android layer's string callback");
    Property<GameWorld, &GetAndroidCallBack, &SetAndroidCallBack>(
        a_binder, "onAndroidCallBack", "called with the string of the native Android layer's callback");
    Property<GameWorld, &GetApp2BackCallBack, &SetApp2BackCallBack>(
        a_binder, "onAndroidApp2BackCallBack", "called when the app goes to the background");
    StaticProperty<GameWorld, &GameWorld::GetbStop, &GameWorld::SetbStop>(
        a_binder, "bStop", "the stop flag: while true the main loop ticks nothing");
    StaticProperty<GameWorld, &GameWorld::GetbPrintLog, &GameWorld::SetbPrintLog>(
        a_binder, "bPrintLog", "a print-log switch kept for scripts");
    StaticProperty<GameWorld, &GetGameDataHandle, &SetGameDataHandle>(
        a_binder, "OnGameDataHandle", "write-only: called once when the world is destroyed");
}

} // namespace cs::bindings
