// The asset manager: media paths to reference-counted descriptors, packages found by enclosing folders and
// loaded with their dependencies, built-in resources as the fallback, polled loads, instances and pools.
#pragma once

#include "assets/asset_desc.h"
#include "assets/asset_obj.h"
#include "assets/asset_package.h"
#include "core/iupdate.h"
#include "core/singleton.h"

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cs
{

class AssetUpdate;

class AssetManager : public Singleton<AssetManager>, public IUpdate
{
public:
    struct AssetDescKey
    {
        std::string strPath;
        engine::AssetType type;
        bool operator<(const AssetDescKey& a_o) const
        {
            if (strPath != a_o.strPath)
                return strPath < a_o.strPath;
            if (type.eKind != a_o.type.eKind)
                return type.eKind < a_o.type.eKind;
            return type.strClass < a_o.type.strClass;
        }
    };

    static constexpr std::string_view ms_strMediaPath = "Media";
    static constexpr std::string_view ms_strMediaUiPrefabPath = "Media/Main/UI";

    bool hasLoadMainAsset = false;

    // Gets the descriptor of (path, type) and loads it; tracks it while it loads. Adds no reference.
    AssetDesc* LoadAsset(std::string_view a_strPath, const engine::AssetType& a_type, bool a_bAsync);
    // A new or recycled instance, loaded (or loading). Never null.
    AssetObj* CreateObject(std::string_view a_strPath, const engine::AssetType& a_type, bool a_bFromPool,
                           bool a_bAsync);
    // Disposes a non-pooled instance (freeing it) or returns a pooled one to its pool. Null: nothing.
    void DestroyObject(AssetObj* a_obj);
    // Disposes and frees an instance whatever its pool state; a pooled one leaves its pool for good.
    void DestroyObjectImmediately(AssetObj* a_obj);

    std::string GetPackageNameByMediaPath(std::string_view a_strMediaPath) const;
    AssetPackage* GetAssetPackage(std::string_view a_strName, bool a_bManifest);
    // The packages of every dependency the manifest lists for a bundle; empty when none.
    std::vector<AssetPackage*> GetDependAssetPackages(std::string_view a_strName);
    void ReInit();
    void Tick(float a_fElapsed) override;

    bool IsInited() const { return m_bundleManifest.IsAlive(); }
    // The updater (null in development builds).
    AssetUpdate* GetAssetUpdate() const { return m_assetUpdate.Get(); }
    const std::vector<std::string>& GetAllBundles() const { return m_arrAllBundles; }
    engine::BundleStore& GetStore() { return *m_store; }
    engine::Node* GetPoolNode() const { return m_objPool.Get(); }

    // --- for reports and tests ---
    size_t GetLoadingPackageCount() const { return m_listLoadingPackages.size(); }
    size_t GetLoadingDescCount() const { return m_listLoadingDescs.size(); }
    size_t GetLoadingObjCount() const { return m_listLoadingObjs.size(); }
    size_t GetDescCount() const { return m_dictAssetDescs.size(); }
    AssetDesc* FindDesc(std::string_view a_strPath, const engine::AssetType& a_type) const;
    size_t GetPoolRestingCount(std::string_view a_strPath, const engine::AssetType& a_type) const;

    // --- used by descriptors and packages ---
    AssetDesc* _GetAssetDesc(std::string_view a_strPath, engine::AssetType a_type);
    // Remembers a loading descriptor or package (and every loading dependency) for the tick.
    void _TrackLoading(AssetDesc* a_desc);
    void _TrackLoading(AssetPackage* a_package);
    // True when no cycle is reachable from a_package; logs one message per level of a cycle.
    bool _IsLoopDepend(AssetPackage* a_package, std::vector<AssetPackage*>& a_list);

protected:
    void _Initialize() override;
    void _Clear() override;

private:
    struct InstancePool
    {
        std::vector<std::unique_ptr<AssetObj>> all;
        std::vector<AssetObj*> resting;
    };
    void _LoadManifest();
    void _OnSpriteAtlasRequested(const std::string& a_strTag,
                                 const engine::SpriteAtlasRequests::Callback& a_cb);
    void _ParkInPool(AssetObj* a_obj);
    void _Free(AssetObj* a_obj);
    InstancePool& _PoolOf(const AssetObj* a_obj);

    engine::BundleStore* m_store = nullptr;
    engine::Weak<engine::Node> m_objAssetUpdate;
    engine::Weak<AssetUpdate> m_assetUpdate;
    engine::Weak<engine::Node> m_objPool;
    std::list<engine::Weak<AssetObj>> m_listLoadingObjs;
    std::list<AssetDesc*> m_listLoadingDescs;
    std::list<AssetPackage*> m_listLoadingPackages;
    std::map<AssetDescKey, InstancePool> m_dictAssetObjPool;
    std::unordered_map<AssetObj*, std::unique_ptr<AssetObj>> m_dictLooseObjs;
    std::map<AssetDescKey, std::unique_ptr<AssetDesc>> m_dictAssetDescs;
    std::map<std::string, std::unique_ptr<AssetPackage>, std::less<>> m_dictAssetPackage;
    engine::Weak<engine::Asset> m_bundleManifest;
    std::vector<std::string> m_arrAllBundles;
    std::set<std::string, std::less<>> m_setAllBundles;
    AssetPackage* m_packageManifest = nullptr;
    std::set<const AssetPackage*> m_setAcyclic;
    int m_nAtlasSubscription = 0;
};

} // namespace cs
