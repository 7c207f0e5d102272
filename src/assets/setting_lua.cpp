// Script binding of cs.Setting, the settings asset: loading on first use and its read-only values.
#include "assets/setting.h"

#include "world/bindings/binding_support.h"
#include "world/bindings/bindings.h"

namespace cs::bindings
{
namespace
{

std::string MediaPath()
{
    return std::string(Setting::GetMediaPath());
}

} // namespace

void BindSetting(LuaBinder& a_binder)
{
    a_binder
        .Class<Setting>("Setting", "the framework's settings asset")
        // The settings object lives until Setting.Destroy; a held one then reads as destroyed.
        .Alive([](void* a_p) { return Setting::TryGet() == a_p; })
        .Static<&Setting::Get>("Get", "the settings, loaded on first use; nil when they cannot be loaded")
        .Static<&Setting::Destroy>("Destroy", "forgets the settings; the next Get loads them again")
        .Static<&MediaPath>("GetMediaPath", "the settings asset's media path")
        .Property<&Setting::GetLogToFile>("LogToFile", "the log-to-file switch")
        .Property<&Setting::GetMaxEventCount>("MaxEventCount", "the number of event ids")
        .Property<&Setting::GetGameScenePath>("gameScenePath", "the main scene's asset path")
        .Property<&Setting::GetTablePath>("tablePath", "the media folder of the configuration tables")
        .Property<&Setting::GetCmdFilePath>("cmdFilePath", "the command-id asset");
}

} // namespace cs::bindings
