// Script binding of the platform layer's facades in the module "engine": the application (quit, target
// frame rate) and time.
#include "engine/app/host.h"

#include "world/bindings/binding_support.h"
#include "world/bindings/bindings.h"

namespace cs::bindings
{
namespace
{

// Two overloads serve one script name: engine.Application.Quit(3) arrives here with 3, while
// Quit() goes to QuitOk, which passes 0.
void Quit(int a_nExitCode)
{
    engine::Application::Quit(a_nExitCode);
}
void QuitOk()
{
    engine::Application::Quit(0);
}

} // namespace

// BindFramework calls this after closing "cs" and before Finish, so "engine" becomes a global
// module beside "cs", not one nested in it.
void BindEngine(LuaBinder& a_binder)
{
    a_binder.BeginModule("engine");
    a_binder.Class<engine::Application>("Application", "the running application")
        .Static<&Quit, &QuitOk>("Quit", "asks the host to end the run after this frame (with an exit code)")
        .Static<&engine::Application::TargetFrameRate>("GetTargetFrameRate", "the requested frame rate")
        .Static<&engine::Application::SetTargetFrameRate>("SetTargetFrameRate", "requests a frame rate");
    // Bound as static functions, these are called without an object, as in
    // engine.Time.DeltaTime().
    a_binder.Class<engine::Time>("Time", "frame and real time")
        .Static<&engine::Time::DeltaTime>("DeltaTime", "seconds since the previous frame")
        .Static<&engine::Time::RealtimeSinceStartup>("RealtimeSinceStartup", "seconds since start-up")
        .Static<&engine::Time::FrameCount>("FrameCount", "frames run so far");
    a_binder.EndModule();
}

} // namespace cs::bindings
