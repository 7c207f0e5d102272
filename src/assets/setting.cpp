// Loading the settings asset.
#include "assets/setting.h"

#include "assets/asset_manager.h"
#include "assets/assets_texts.h"
#include "core/logger.h"

namespace cs
{
namespace
{
// Reads the fields present in the asset; a field of the wrong type keeps its default.
void _Apply(Setting& a_s, const nlohmann::json& a_f)
{
    // The field's own type selects the check, so one lambda serves bool, int and string. A new
    // field of another type would fall into the string branch and needs its own.
    auto get = [&](const char* a_key, auto& a_field)
    {
        auto it = a_f.find(a_key);
        if (it == a_f.end())
            return;
        using T = std::decay_t<decltype(a_field)>;
        if constexpr (std::is_same_v<T, bool>)
        {
            if (it->is_boolean())
                a_field = it->template get<bool>();
        }
        else if constexpr (std::is_same_v<T, int>)
        {
            if (it->is_number_integer())
            {
                // Read wide and range-checked; a number that does not fit an int leaves the
                // default in place.
                const auto v = it->template get<long long>();
                if (v >= INT32_MIN && v <= INT32_MAX)
                    a_field = static_cast<int>(v);
            }
        }
        else if (it->is_string())
            a_field = it->template get<std::string>();
    };
    get("m_logToFile", a_s.m_logToFile);
    get("m_nMaxEventCount", a_s.m_nMaxEventCount);
    get("m_strGameScenePath", a_s.m_strGameScenePath);
    get("m_strTableAssetPath", a_s.m_strTableAssetPath);
    get("m_strCmdAssetPath", a_s.m_strCmdAssetPath);
}
} // namespace

Setting* Setting::Get()
{
    AssetObj* held = ms_asset.Get();
    // The cached settings count only while the asset object and its loaded data are both alive;
    // otherwise they are dropped and loaded again.
    if (ms_instance && held && held->PeekObj())
        return ms_instance.get();
    ms_instance.reset();
    AssetManager* am = AssetManager::Get();
    // The old object is handed back before a new one is created, so reloads do not pile up asset
    // objects.
    if (held)
        am->DestroyObject(held);
    AssetObj* obj =
        am->CreateObject(ms_strMediaPath, engine::AssetType::DataOf(std::string(kClassName)), false, false);
    // Anything but a finished load of a data asset gives null and takes the failure path.
    auto* data = obj->GetLoadState() == EAssetLoadState::Done
                     ? dynamic_cast<engine::DataAsset*>(obj->PeekObj())
                     : nullptr;
    if (!data)
    {
        Logger::Error(texts::kSettingLoadFailed, ms_strMediaPath, EAssetLoadStateName(obj->GetLoadState()));
        // Fetched before the object is destroyed, as it cannot be asked afterwards.
        cs::AssetDesc* desc = obj->GetDesc();
        am->DestroyObject(obj); // no asset object kept per failed try
        // A failed descriptor stays failed until unloaded: unload it so that the next call really retries.
        if (desc && desc->CanUnload())
            desc->UnLoad();
        ms_asset.Reset();
        return nullptr;
    }
    // Held weakly, so the check at the top can notice when the object has gone.
    ms_asset = engine::Weak<AssetObj>(obj);
    ms_instance = std::make_unique<Setting>();
    _Apply(*ms_instance, data->GetFields());
    return ms_instance.get();
}

void Setting::Destroy()
{
    ms_instance.reset();
    if (AssetObj* obj = ms_asset.Get())
        if (AssetManager* am = AssetManager::TryGet())
            am->DestroyObject(obj);
    ms_asset.Reset();
}

} // namespace cs
