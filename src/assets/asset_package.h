// An asset package: one bundle file with the packages it depends on, its load state and reference count.
#pragma once

#include "assets/asset_load_state.h"
#include "engine/bundle/bundle_store.h"
#include "engine/object.h"

#include <memory>
#include <string>
#include <vector>

namespace cs
{

class AssetManager;

// Owned by the asset manager's package table for the manager's lifetime. Main thread only.
//
// State machine: Invalid -Load-> Loading | Done | Error; Loading -(bundle open and every dependency Done)->
// Done; Loading -(no bundle, or a dependency Error)-> Error; Loading -Unload(no refs)-> CancelLoad;
// CancelLoad -Load-> Loading; CancelLoad -(finished)-> Invalid (or Done when references arrived meanwhile);
// Done/Error -Unload(no refs)-> Invalid.
class AssetPackage : public engine::Object
{
public:
    AssetPackage(AssetManager* a_manager, std::string a_strName, bool a_bManifest);
    ~AssetPackage() override;

    EAssetLoadState GetLoadState() const { return m_eLoadState; }
    engine::Bundle* GetAssetBundle() const { return m_assetBundle.Get(); }
    const std::string& GetName() const { return m_strBundleName; }
    bool IsManifest() const { return m_bManifest; }
    int GetRefCount() const { return m_nRefCount; }
    const std::vector<AssetPackage*>& GetDependPackages() const { return m_arrDependPackages; }
    bool HasPendingRequest() const { return m_bundleLoadRequest != nullptr; }

    void Load(bool a_bAsync);
    void Unload();
    void Tick(float a_fElapsed);
    void AddRef() { ++m_nRefCount; }
    void RemoveRef()
    {
        if (m_nRefCount > 0)
            --m_nRefCount;
    }
    bool CanUnload() const { return m_nRefCount <= 0; }

private:
    void _OnLoadFinished();
    // Done when every dependency is Done, Error when one failed, otherwise stays Loading.
    void _SettleWithDependencies();
    void _CloseBundle();

    AssetManager* m_manager;
    EAssetLoadState m_eLoadState = EAssetLoadState::Invalid;
    engine::Weak<engine::Bundle> m_assetBundle;
    std::string m_strBundleName;
    bool m_bManifest = false;
    int m_nRefCount = 0;
    std::shared_ptr<engine::BundleRequest> m_bundleLoadRequest;
    std::vector<AssetPackage*> m_arrDependPackages;
};

} // namespace cs
