// The asset manager: descriptor and package tables, package lookup, the manifest, the tick, instances and
// pools.
#include "assets/asset_manager.h"

#include "assets/asset_update.h"
#include "assets/assets_texts.h"
#include "core/logger.h"
#include "core/utility/utility.h"
#include "engine/bundle/names.h"
#include "engine/platform.h"

#include <algorithm>

namespace cs
{

// Turns media paths into shared descriptors, packages and instances, and polls those still
// loading. LoadAsset and CreateObject both go through _GetAssetDesc, so equal paths and types
// share one descriptor. What is still Loading goes on lists that Tick walks in the order packages,
// descriptors, instances, so an instance sees a descriptor that finished in the same tick. The
// manifest read by _LoadManifest feeds the path lookup, the dependency lists and the cycle check
// until ReInit rereads it. An instance is owned either by the loose table or by a pool, and _Free
// removes it from its owner.
void AssetManager::_Initialize()
{
    Logger::RegisterModule("asset", true, ELogColor::Aqua);
    Logger::RegisterModule("assetDetai", false, ELogColor::Aqua);
    m_store = &engine::BundleStore::Shared();
    // The callback captures this, so the subscription must not outlive the manager; _Clear ends it
    // with the id kept here.
    m_nAtlasSubscription = engine::SpriteAtlasRequests::Subscribe(
        [this](const std::string& a_strTag, const engine::SpriteAtlasRequests::Callback& a_cb)
        { _OnSpriteAtlasRequested(a_strTag, a_cb); });
    hasLoadMainAsset = false;
    // The updater checks for a reinstalled app (wiping stale downloads) before the manifest is read.
    if (!Utility::IsDevelop())
    {
        engine::Node* node = engine::Node::Create("AssetUpdate");
        if (node)
        {
            node->DontDestroyOnLoad();
            m_objAssetUpdate = engine::Weak<engine::Node>(node);
            AssetUpdate* update = node->AddComponent<AssetUpdate>();
            m_assetUpdate = engine::Weak<AssetUpdate>(update);
            // Both weak handles are set before this call, so GetAssetUpdate already answers while
            // the updater initialises.
            update->Initialize();
        }
    }
    _LoadManifest();
}

// Unsubscribes before the store is emptied, so no atlas request arrives through this subscription
// once the bundles are gone. The store test covers a call made before _Initialize has set the
// pointer.
void AssetManager::_Clear()
{
    if (m_nAtlasSubscription)
        engine::SpriteAtlasRequests::Unsubscribe(m_nAtlasSubscription);
    m_nAtlasSubscription = 0;
    if (m_store)
    {
        m_store->UnloadAll();
        m_store->UnloadAllResources();
    }
}

void AssetManager::_LoadManifest()
{
    m_packageManifest = GetAssetPackage(D2_PLATFORM_NAME, true);
    m_packageManifest->Load(false);
    if (m_packageManifest->GetLoadState() != EAssetLoadState::Done)
        return;
    engine::Bundle* bundle = m_packageManifest->GetAssetBundle();
    std::string err;
    engine::Asset* asset = bundle->LoadAsset(engine::bundle::kManifestAssetName,
                                             engine::AssetType::Of(engine::AssetKind::Manifest), &err);
    // The cast of a null asset is null too, so a failed load and an asset of another class share
    // the branch below.
    auto* manifest = dynamic_cast<engine::BundleManifest*>(asset);
    if (!manifest)
    {
        Logger::Error(texts::kManifestRefused, err.empty() ? std::string("no manifest asset") : err);
        return;
    }
    // Names come from downloaded data: one unsafe name refuses the whole manifest.
    for (const std::string& name : manifest->GetAllAssetBundles())
    {
        std::string why;
        if (!engine::bundle::IsSafeRelativePath(name, &why))
        {
            Logger::Error(texts::kManifestRefused, name + ": " + why);
            m_store->UnloadAsset(manifest);
            return;
        }
    }
    // Nothing is stored until the whole name list has passed, so a refused manifest leaves none of
    // its names behind and IsInited stays false.
    m_bundleManifest = engine::Weak<engine::Asset>(manifest);
    m_arrAllBundles = manifest->GetAllAssetBundles();
    m_setAllBundles = std::set<std::string, std::less<>>(m_arrAllBundles.begin(), m_arrAllBundles.end());
    m_setAcyclic.clear();
    // Holds the manifest package while its manifest is in use; ReInit gives this reference back.
    m_packageManifest->AddRef();
}

// Releases the manifest asset and its package before reading them again. GetAssetPackage finds the
// same package object by name, so it is unloaded here rather than replaced.
void AssetManager::ReInit()
{
    if (m_packageManifest)
    {
        if (engine::Asset* m = m_bundleManifest.Get())
        {
            m_store->UnloadAsset(m);
            m_bundleManifest.Reset();
            m_packageManifest->RemoveRef();
        }
        // Drops what references remain, including the manifest's own when its asset had already
        // died and the branch above was skipped, so Unload is called at count zero.
        while (m_packageManifest->GetRefCount() > 0)
            m_packageManifest->RemoveRef();
        m_packageManifest->Unload();
    }
    m_bundleManifest.Reset();
    m_arrAllBundles.clear();
    m_setAllBundles.clear();
    m_setAcyclic.clear();
    // An update may have moved assets to other bundles: descriptors not loaded find their package again.
    for (auto& [key, desc] : m_dictAssetDescs)
        desc->ForgetPackage();
    _LoadManifest();
}

// Finds the nearest enclosing folder that has a bundle. For "Main/UI/Login.x" it tries
// "media/main/ui", "media/main" and "media", each with the bundle suffix, and returns the first
// name the manifest lists. The last path part is cut off before the first test, so a file's own
// name is no candidate. The result is empty for an empty path, for no match, and while no manifest
// is loaded.
std::string AssetManager::GetPackageNameByMediaPath(std::string_view a_strMediaPath) const
{
    if (a_strMediaPath.empty())
        return {};
    // The set lookup is exact, so after this folding only bundle names listed in lower case can
    // match.
    std::string s =
        engine::bundle::LowerAscii(std::string(ms_strMediaPath) + "/" + std::string(a_strMediaPath));
    for (auto slash = s.rfind('/'); slash != std::string::npos; slash = s.rfind('/'))
    {
        s.resize(slash);
        const std::string candidate = s + std::string(engine::bundle::kBundleSuffix);
        if (m_setAllBundles.count(candidate))
            return candidate;
    }
    return {};
}

// Finds or creates a package without loading it. The name is not checked against the manifest, and
// a_bManifest counts only on the first request for a name. The table owns the package; callers get
// a borrowed pointer.
AssetPackage* AssetManager::GetAssetPackage(std::string_view a_strName, bool a_bManifest)
{
    if (a_strName.empty())
        return nullptr;
    auto it = m_dictAssetPackage.find(a_strName);
    if (it != m_dictAssetPackage.end())
        return it->second.get();
    auto pkg = std::make_unique<AssetPackage>(this, std::string(a_strName), a_bManifest);
    AssetPackage* raw = pkg.get();
    m_dictAssetPackage.emplace(std::string(a_strName), std::move(pkg));
    return raw;
}

// May create package objects for dependencies not met before, but loads none. A missing manifest
// gives the same empty list as a bundle without dependencies.
std::vector<AssetPackage*> AssetManager::GetDependAssetPackages(std::string_view a_strName)
{
    std::vector<AssetPackage*> out;
    auto* manifest = dynamic_cast<engine::BundleManifest*>(m_bundleManifest.Get());
    if (a_strName.empty() || !manifest)
        return out;
    for (const std::string& dep : manifest->GetAllDependencies(a_strName))
        out.push_back(GetAssetPackage(dep, false));
    return out;
}

// Walks depth first, with a_list holding the packages on the current path only; each exit pops
// what it pushed, so the caller's list comes back unchanged. If A lists B and B lists A, the walk
// from A reaches B, finds A in the list, logs A and returns false, and the level of A then logs B.
bool AssetManager::_IsLoopDepend(AssetPackage* a_package, std::vector<AssetPackage*>& a_list)
{
    // A package once found free of cycles stays so until the manifest changes: the manifest lists indirect
    // dependencies too, so the plain recursion would cost about 2^depth calls.
    if (m_setAcyclic.count(a_package))
        return true;
    auto* manifest = dynamic_cast<engine::BundleManifest*>(m_bundleManifest.Get());
    a_list.push_back(a_package);
    if (manifest)
    {
        for (const std::string& dep : manifest->GetAllDependencies(a_package->GetName()))
        {
            AssetPackage* p = GetAssetPackage(dep, false);
            // The list is searched before recursing; the other order would recurse without end on
            // a cycle.
            if (std::find(a_list.begin(), a_list.end(), p) != a_list.end() || !_IsLoopDepend(p, a_list))
            {
                Logger::Error(texts::kBundleLoop, p->GetName());
                a_list.pop_back();
                return false;
            }
        }
    }
    a_list.pop_back();
    // Only success is remembered. A package on or above a cycle is walked and logged again at the
    // next call.
    m_setAcyclic.insert(a_package);
    return true;
}

AssetDesc* AssetManager::_GetAssetDesc(std::string_view a_strPath, engine::AssetType a_type)
{
    std::string path(a_strPath);
    std::replace(path.begin(), path.end(), '\\', '/');
    // A sprite directly inside a folder named exactly "Atlas" is served by that folder's atlas.
    // "UI/Atlas/icon.png" becomes "UI/Atlas/UI_Atlas.spriteatlas" of kind SpriteAtlas, so all
    // sprites of the folder share one descriptor. The instance keeps the requested path and type,
    // from which it later picks its sprite.
    if (a_type.eKind == engine::AssetKind::Sprite)
    {
        const auto slash = path.rfind('/');
        if (slash != std::string::npos)
        {
            const std::string folder = path.substr(0, slash);
            const auto prev = folder.rfind('/');
            const std::string folderName = prev == std::string::npos ? folder : folder.substr(prev + 1);
            if (folderName == "Atlas")
            {
                std::string tag = folder;
                std::replace(tag.begin(), tag.end(), '/', '_');
                path = folder + "/" + tag + ".spriteatlas";
                a_type = engine::AssetType::Of(engine::AssetKind::SpriteAtlas);
            }
        }
    }
    AssetDescKey key{std::move(path), std::move(a_type)};
    auto it = m_dictAssetDescs.find(key);
    if (it != m_dictAssetDescs.end())
        return it->second.get();
    // Built before the key is moved into the table, since a moved-from key could no longer supply
    // the path and type.
    auto desc = std::make_unique<AssetDesc>(this, key.strPath, key.type);
    AssetDesc* raw = desc.get();
    m_dictAssetDescs.emplace(std::move(key), std::move(desc));
    return raw;
}

// Looks the key up as given, without the slash and atlas rewriting of _GetAssetDesc. An atlas
// sprite's descriptor is therefore found under the atlas path and the SpriteAtlas kind.
AssetDesc* AssetManager::FindDesc(std::string_view a_strPath, const engine::AssetType& a_type) const
{
    auto it = m_dictAssetDescs.find(AssetDescKey{std::string(a_strPath), a_type});
    return it == m_dictAssetDescs.end() ? nullptr : it->second.get();
}

// The search keeps a descriptor on the list once, so it is ticked once per walk. Its package is
// followed even when the descriptor itself is not loading.
void AssetManager::_TrackLoading(AssetDesc* a_desc)
{
    if (!a_desc)
        return;
    if (a_desc->GetLoadState() == EAssetLoadState::Loading ||
        a_desc->GetLoadState() == EAssetLoadState::CancelLoad)
        if (std::find(m_listLoadingDescs.begin(), m_listLoadingDescs.end(), a_desc) ==
            m_listLoadingDescs.end())
            m_listLoadingDescs.push_back(a_desc);
    if (AssetPackage* pkg = a_desc->GetPackage())
        _TrackLoading(pkg);
}

void AssetManager::_TrackLoading(AssetPackage* a_package)
{
    if (!a_package)
        return;
    const auto st = a_package->GetLoadState();
    if (st != EAssetLoadState::Loading && st != EAssetLoadState::CancelLoad)
        return;
    if (std::find(m_listLoadingPackages.begin(), m_listLoadingPackages.end(), a_package) !=
        m_listLoadingPackages.end())
        return;
    // Listed before its dependencies are followed, so one that is shared or leads back here stops
    // at the search above.
    m_listLoadingPackages.push_back(a_package);
    for (AssetPackage* dep : a_package->GetDependPackages())
        _TrackLoading(dep);
}

AssetDesc* AssetManager::LoadAsset(std::string_view a_strPath, const engine::AssetType& a_type, bool a_bAsync)
{
    AssetDesc* desc = _GetAssetDesc(a_strPath, a_type);
    desc->Load(a_bAsync);
    if (desc->GetLoadState() == EAssetLoadState::Loading)
        _TrackLoading(desc);
    return desc;
}

// The lists are std::list, so a load appended from inside a Tick leaves the walking iterator
// valid. Cancelled packages and descriptors stay listed until they leave CancelLoad.
void AssetManager::Tick(float a_fElapsed)
{
    // Resource loads need no manifest, so the walk runs whether the manager is initialised or not.
    for (auto it = m_listLoadingPackages.begin(); it != m_listLoadingPackages.end();)
    {
        (*it)->Tick(a_fElapsed);
        const auto st = (*it)->GetLoadState();
        it = (st == EAssetLoadState::Loading || st == EAssetLoadState::CancelLoad)
                 ? std::next(it)
                 : m_listLoadingPackages.erase(it);
    }
    for (auto it = m_listLoadingDescs.begin(); it != m_listLoadingDescs.end();)
    {
        (*it)->Tick(a_fElapsed);
        const auto st = (*it)->GetLoadState();
        it = (st == EAssetLoadState::Loading || st == EAssetLoadState::CancelLoad)
                 ? std::next(it)
                 : m_listLoadingDescs.erase(it);
    }
    for (auto it = m_listLoadingObjs.begin(); it != m_listLoadingObjs.end();)
    {
        AssetObj* o = it->Get();
        if (o)
            o->Tick(a_fElapsed);
        // Instances need no CancelLoad case: AssetObj::Tick turns a cancelled descriptor into
        // Error. A handle whose instance is gone is dropped here as well.
        it = (o && o->GetLoadState() == EAssetLoadState::Loading) ? std::next(it)
                                                                  : m_listLoadingObjs.erase(it);
    }
}

// Settles who owns the instance, then loads it. A failed load still returns an instance, in the
// Error state, so callers must check the state rather than the pointer.
AssetObj* AssetManager::CreateObject(std::string_view a_strPath, const engine::AssetType& a_type,
                                     bool a_bFromPool, bool a_bAsync)
{
    AssetObj* obj = nullptr;
    if (a_bFromPool)
    {
        // The key is the path and type as requested, before any atlas rewriting, so each sprite of
        // an atlas has a pool of its own.
        InstancePool& pool = m_dictAssetObjPool[AssetDescKey{std::string(a_strPath), a_type}];
        if (!pool.resting.empty())
        {
            obj = pool.resting.back();
            pool.resting.pop_back();
        }
        else
        {
            pool.all.push_back(std::make_unique<AssetObj>());
            obj = pool.all.back().get();
        }
        obj->OnGetFromPool();
        // A recycled instance whose object died elsewhere gives back its old reference and loads again.
        if (obj->m_eLoadState == EAssetLoadState::Done && !obj->m_obj.IsAlive())
        {
            // The reference must go back before Initialzie below replaces m_desc.
            if (AssetDesc* old = obj->m_desc.Get())
                old->DestroyAssetRef();
            // AssetObj::Load does nothing in any state but Invalid, so without this reset the dead
            // object would not be replaced.
            obj->m_eLoadState = EAssetLoadState::Invalid;
        }
    }
    else
    {
        auto p = std::make_unique<AssetObj>();
        obj = p.get();
        m_dictLooseObjs.emplace(obj, std::move(p));
    }
    obj->Initialzie(_GetAssetDesc(a_strPath, a_type), std::string(a_strPath), a_type);
    // Does nothing for a recycled instance that is still Done. Its template node, if it has one,
    // is still inactive under the pool node at this point.
    obj->Load(a_bAsync);
    if (obj->GetLoadState() == EAssetLoadState::Loading)
    {
        if (std::find_if(m_listLoadingObjs.begin(), m_listLoadingObjs.end(),
                         [&](const engine::Weak<AssetObj>& w)
                         { return w.Get() == obj; }) == m_listLoadingObjs.end())
            m_listLoadingObjs.emplace_back(obj);
        _TrackLoading(obj->GetDesc());
    }
    return obj;
}

void AssetManager::_ParkInPool(AssetObj* a_obj)
{
    engine::Object* o = a_obj->GetObj();
    if (!o)
    {
        if (AssetDesc* d = a_obj->GetDesc())
            Logger::Error(texts::kObjGonePath, d->GetPath());
        else
            Logger::Error(texts::kObjGone);
        return;
    }
    a_obj->OnReleaseToPool();
    _PoolOf(a_obj).resting.push_back(a_obj);
    if (auto* node = dynamic_cast<engine::Node*>(o))
    {
        // The pool node is made on first need, and made again if it has died since.
        if (!m_objPool.IsAlive())
        {
            engine::Node* pool = engine::Node::Create("DefaultPool");
            if (pool)
                pool->DontDestroyOnLoad();
            m_objPool = engine::Weak<engine::Node>(pool);
        }
        AssetDesc* d = a_obj->GetDesc();
        if (d && d->IsNodeType() && m_objPool.IsAlive())
        {
            node->SetParent(m_objPool.Get());
            node->SetActive(false);
        }
    }
}

AssetManager::InstancePool& AssetManager::_PoolOf(const AssetObj* a_obj)
{
    return m_dictAssetObjPool[AssetDescKey{a_obj->GetPath(), a_obj->GetType()}];
}

// Deletes the instance, so a_obj must not be used afterwards.
void AssetManager::_Free(AssetObj* a_obj)
{
    m_listLoadingObjs.remove_if([&](const engine::Weak<AssetObj>& w)
                                { return !w.IsAlive() || w.Get() == a_obj; });
    if (m_dictLooseObjs.erase(a_obj))
        return;
    // _PoolOf reads the path and type out of a_obj, so the pool is found before the erase from
    // pool.all deletes it.
    InstancePool& pool = _PoolOf(a_obj);
    std::erase(pool.resting, a_obj);
    std::erase_if(pool.all, [&](const std::unique_ptr<AssetObj>& p) { return p.get() == a_obj; });
}

void AssetManager::DestroyObject(AssetObj* a_obj)
{
    if (!a_obj)
        return;
    switch (a_obj->GetPooledState())
    {
    case AssetObj::EPooledState::Invalid:
        a_obj->Dispose();
        _Free(a_obj);
        break;
    case AssetObj::EPooledState::OutPool:
        _ParkInPool(a_obj);
        break;
    // Already resting, so a second release is ignored; listing it twice would let CreateObject
    // give one instance to two callers.
    case AssetObj::EPooledState::InPool:
        break;
    }
}

void AssetManager::DestroyObjectImmediately(AssetObj* a_obj)
{
    if (!a_obj)
        return;
    // Disposing first returns the descriptor reference, and keeps the destructor run by _Free from
    // logging a dropped instance.
    a_obj->Dispose();
    _Free(a_obj);
}

// Uses find, so asking about an unknown key does not create an empty pool as _PoolOf would.
size_t AssetManager::GetPoolRestingCount(std::string_view a_strPath, const engine::AssetType& a_type) const
{
    auto it = m_dictAssetObjPool.find(AssetDescKey{std::string(a_strPath), a_type});
    return it == m_dictAssetObjPool.end() ? 0 : it->second.resting.size();
}

void AssetManager::_OnSpriteAtlasRequested(const std::string& a_strTag,
                                           const engine::SpriteAtlasRequests::Callback& a_cb)
{
    Logger::LogEx("assetDetai", texts::kAtlasRequested, a_strTag);
    std::string path;
    if (auto* manifest = dynamic_cast<engine::BundleManifest*>(m_bundleManifest.Get()))
        path = manifest->GetSpriteAtlasPath(a_strTag);
    if (path.empty())
    {
        // Fallback when the packer's table does not know the tag: the folder is the tag with '_' as '/'.
        path = a_strTag;
        // Tag "UI_Atlas" gives "UI/Atlas/UI_Atlas.spriteatlas", the path _GetAssetDesc builds for
        // sprites of that folder, so both meet at one descriptor.
        std::replace(path.begin(), path.end(), '_', '/');
        path += "/" + a_strTag + ".spriteatlas";
    }
    // Loaded synchronously because the callback is answered before this method returns, with null
    // if the load failed.
    AssetObj* obj = CreateObject(path, engine::AssetType::Of(engine::AssetKind::SpriteAtlas), true, false);
    engine::SpriteAtlas* atlas = obj->GetLoadState() == EAssetLoadState::Done
                                     ? dynamic_cast<engine::SpriteAtlas*>(obj->PeekObj())
                                     : nullptr;
    a_cb(atlas);
}

} // namespace cs
