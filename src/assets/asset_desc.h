// An asset descriptor: one (media path, type) with its load state, where it was found, the loaded asset and
// the references handed out.
#pragma once

#include "assets/asset_load_state.h"
#include "engine/bundle/bundle_store.h"
#include "engine/object.h"

#include <memory>
#include <string>

namespace cs
{

class AssetManager;
class AssetPackage;

// Owned by the asset manager's descriptor table for the manager's lifetime; instances link to it weakly.
// Main thread only.
class AssetDesc : public engine::Object
{
public:
    enum class ELoadType
    {
        Invalid = -1,
        Package = 0,
        Resources = 1,
        AssetDataBase = 2,
    };

    AssetDesc(AssetManager* a_manager, std::string a_strPath, engine::AssetType a_type);
    ~AssetDesc() override;

    const std::string& GetPath() const { return m_strPath; }
    const engine::AssetType& GetType() const { return m_type; }
    float GetHot() const { return 0.0f; }
    EAssetLoadState GetLoadState() const { return m_eLoadState; }
    ELoadType GetLoadType() const { return m_loadType; }
    bool IsAsync() const { return m_bAsync; }
    AssetPackage* GetPackage() const { return m_assetPackage; }
    engine::Asset* GetTemplate() const { return m_assetTemplate.Get(); }
    int GetRefCount() const { return m_nRefCount; }
    float GetProgress() const;
    // True when the descriptor's type asks for node templates: references are fresh clones.
    bool IsNodeType() const { return m_type.eKind == engine::AssetKind::Template; }

    void Load(bool a_bAsync);
    void UnLoad();
    void Tick(float a_fElapsed);
    // With the descriptor Done: one more reference, and a fresh clone (node type) or the asset itself.
    engine::Object* CreateAssetRef();
    void DestroyAssetRef();
    bool CanUnload() const { return m_nRefCount <= 0; }
    // Notices a loaded asset that the store unloaded behind the descriptor's back.
    void RefreshState();
    // Forgets the remembered package while Invalid (a hot update may have moved the asset).
    void ForgetPackage();

private:
    void _LoadFromPackage();
    void _LoadFromResources();
    void _OnLoadFinished();

    AssetManager* m_manager;
    std::string m_strPath;
    engine::AssetType m_type;
    EAssetLoadState m_eLoadState = EAssetLoadState::Invalid;
    ELoadType m_loadType = ELoadType::Invalid;
    bool m_bAsync = false;
    AssetPackage* m_assetPackage = nullptr;
    engine::Weak<engine::Asset> m_assetTemplate;
    std::shared_ptr<engine::AssetRequest> m_assetBundleRequest;
    std::shared_ptr<engine::AssetRequest> m_resourceRequest;
    int m_nRefCount = 0;
    bool m_bHasTemplate = false; // a template was taken (so that its loss can be noticed)
};

} // namespace cs
