// The framework's settings asset "Engine/Common/Setting.asset": event capacity, table folder, command-id
// asset and the main scene's path, loaded on first use through the asset manager.
#pragma once

#include "engine/object.h"

#include <memory>
#include <string>
#include <string_view>

namespace cs
{

class AssetObj;

class Setting
{
public:
    static constexpr std::string_view ms_strMediaPath = "Engine/Common/Setting.asset";
    // The class name the settings asset declares ("$class"); an asset of another class is refused.
    static constexpr std::string_view kClassName = "Setting";

    // The loaded settings, loading them on first use; null (with an error naming the asset) when they cannot
    // be loaded. A failed attempt gives its asset object back; the next call tries again. Main thread only.
    static Setting* Get();
    // The settings if loaded, without loading them.
    static Setting* TryGet() { return ms_instance.get(); }
    // Forgets the settings and gives their asset object back; the next Get loads them again.
    static void Destroy();
    static std::string_view GetMediaPath() { return ms_strMediaPath; }

    bool GetLogToFile() const { return m_logToFile; }
    int GetMaxEventCount() const { return m_nMaxEventCount; }
    const std::string& GetGameScenePath() const { return m_strGameScenePath; }
    const std::string& GetTablePath() const { return m_strTableAssetPath; }
    const std::string& GetCmdFilePath() const { return m_strCmdAssetPath; }

    // The defaults of a new settings object.
    bool m_logToFile = false;
    int m_nMaxEventCount = 1500;
    std::string m_strGameScenePath = "Assets/Scenes/Main.unity";
    std::string m_strTableAssetPath = "Main/Table";
    std::string m_strCmdAssetPath = "Main/CustomAsset/Cmd.asset";

private:
    static inline std::unique_ptr<Setting> ms_instance;
    static inline engine::Weak<AssetObj> ms_asset;
};

} // namespace cs
