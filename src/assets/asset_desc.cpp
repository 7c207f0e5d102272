// Asset descriptors: loading from a package or the built-in resources, references, unloading.
#include "assets/asset_desc.h"

#include "assets/asset_manager.h"
#include "assets/asset_package.h"
#include "assets/assets_texts.h"
#include "core/logger.h"
#include "engine/bundle/names.h"
#include "engine/bundle/template.h"

namespace cs
{

// Runs one asset through a small state machine. Load picks the source, a package if the manager
// names one and the built-in resources otherwise, and Tick polls it until _OnLoadFinished settles
// the state as Done or Error. Once Done, CreateAssetRef and DestroyAssetRef count the users, and
// UnLoad refuses to work while that count is above zero. A package is referenced once per loaded
// template, with m_bHasTemplate recording that the reference is owed back.
AssetDesc::AssetDesc(AssetManager* a_manager, std::string a_strPath, engine::AssetType a_type)
    : m_manager(a_manager), m_strPath(std::move(a_strPath)), m_type(std::move(a_type))
{
}

AssetDesc::~AssetDesc() = default;

float AssetDesc::GetProgress() const
{
    if (m_eLoadState == EAssetLoadState::Done)
        return 1.0f;
    // Only a package request reports partial progress; a load from the resources reads 0 until it
    // is Done.
    if (m_assetBundleRequest)
        return m_assetBundleRequest->GetProgress();
    return 0.0f;
}

void AssetDesc::Load(bool a_bAsync)
{
    // The cancelled load is still in flight, so it is simply resumed, keeping its source, its
    // request and its original m_bAsync.
    if (m_eLoadState == EAssetLoadState::CancelLoad)
    {
        m_eLoadState = EAssetLoadState::Loading;
        return;
    }
    // Error returns here too: a failed descriptor tries again only after UnLoad has put it back to
    // Invalid.
    if (m_eLoadState != EAssetLoadState::Invalid)
        return;
    m_bAsync = a_bAsync;
    m_eLoadState = EAssetLoadState::Loading;
    m_loadType = ELoadType::Invalid;
    Logger::LogEx("assetDetai", texts::kLoadAssetDetail, m_strPath);
    if (!m_assetPackage)
        m_assetPackage = m_manager->GetAssetPackage(m_manager->GetPackageNameByMediaPath(m_strPath), false);
    if (!m_assetPackage)
    {
        m_loadType = ELoadType::Resources;
        _LoadFromResources();
        return;
    }
    m_loadType = ELoadType::Package;
    m_assetPackage->Load(a_bAsync);
    // A package that is still loading leaves the descriptor in Loading, and Tick carries on from
    // there, even for a synchronous load.
    if (m_assetPackage->GetLoadState() == EAssetLoadState::Done)
        _LoadFromPackage();
    else if (m_assetPackage->GetLoadState() == EAssetLoadState::Error)
        m_eLoadState = EAssetLoadState::Error;
}

void AssetDesc::Tick(float a_fElapsed)
{
    // CancelLoad keeps being ticked, because only a finished load can reach the UnLoad in
    // _OnLoadFinished.
    if (m_eLoadState != EAssetLoadState::Loading && m_eLoadState != EAssetLoadState::CancelLoad)
        return;
    if (m_loadType == ELoadType::Package)
        _LoadFromPackage();
    else if (m_loadType == ELoadType::Resources)
        _LoadFromResources();
}

// Called again on each Tick until the package is Done, then until the request is; each early
// return means waiting, except the one for a package error.
void AssetDesc::_LoadFromPackage()
{
    AssetPackage* pkg = m_assetPackage;
    if (!pkg)
        return;
    if (pkg->GetLoadState() == EAssetLoadState::Error)
    {
        m_eLoadState = EAssetLoadState::Error;
        return;
    }
    if (pkg->GetLoadState() != EAssetLoadState::Done)
        return;
    engine::Bundle* bundle = pkg->GetAssetBundle();
    const std::string name = engine::bundle::MediaPathToAssetName(m_strPath);
    if (!m_bAsync)
    {
        // Without a bundle the template stays empty, which _OnLoadFinished turns into Error.
        m_assetTemplate = engine::Weak<engine::Asset>(bundle ? bundle->LoadAsset(name, m_type) : nullptr);
        _OnLoadFinished();
        return;
    }
    if (!m_assetBundleRequest)
    {
        m_assetBundleRequest = bundle ? bundle->LoadAssetAsync(name, m_type) : nullptr;
        if (!m_assetBundleRequest)
        {
            m_assetTemplate.Reset();
            _OnLoadFinished();
            return;
        }
    }
    if (!m_assetBundleRequest->IsDone())
        return;
    m_assetTemplate = engine::Weak<engine::Asset>(m_assetBundleRequest->GetAsset());
    // Dropped before finishing, so that a later load issues a new request instead of reading this
    // one's result.
    m_assetBundleRequest.reset();
    _OnLoadFinished();
}

void AssetDesc::_LoadFromResources()
{
    engine::BundleStore& store = m_manager->GetStore();
    if (!m_bAsync)
    {
        m_assetTemplate = engine::Weak<engine::Asset>(store.LoadResource(m_strPath, m_type));
        _OnLoadFinished();
        return;
    }
    if (!m_resourceRequest)
    {
        m_resourceRequest = store.LoadResourceAsync(m_strPath, m_type);
        if (!m_resourceRequest)
        {
            m_assetTemplate.Reset();
            _OnLoadFinished();
        }
        return; // the request finishes on a later call
    }
    if (!m_resourceRequest->IsDone())
        return;
    m_assetTemplate = engine::Weak<engine::Asset>(m_resourceRequest->GetAsset());
    m_resourceRequest.reset();
    _OnLoadFinished();
}

void AssetDesc::_OnLoadFinished()
{
    if (m_eLoadState != EAssetLoadState::Loading && m_eLoadState != EAssetLoadState::CancelLoad)
        return;
    if (!m_assetTemplate.IsAlive())
    {
        Logger::Error(texts::kAssetLoadFailed, m_strPath);
        m_eLoadState = EAssetLoadState::Error;
        return;
    }
    // Taken only for a live template, so a failed load owes the package nothing.
    if (m_loadType == ELoadType::Package && m_assetPackage)
        m_assetPackage->AddRef();
    // Must be set before the UnLoad below, which gives back the asset and the package reference
    // only when it sees this flag.
    m_bHasTemplate = true;
    // A load cancelled meanwhile still takes its template, then gives everything back at once.
    if (m_eLoadState == EAssetLoadState::CancelLoad)
        UnLoad();
    else
        m_eLoadState = EAssetLoadState::Done;
}

void AssetDesc::UnLoad()
{
    if (m_nRefCount > 0)
    {
        Logger::Error(texts::kUnloadDescWithRefs, m_strPath);
        return;
    }
    // A running load is only marked here; _OnLoadFinished does the unloading later, unless Load is
    // called first and revives it.
    if (m_eLoadState == EAssetLoadState::Loading)
    {
        m_eLoadState = EAssetLoadState::CancelLoad;
        return;
    }
    if (m_bHasTemplate)
    {
        // The link is weak: if the store has already dropped the asset, only the package reference
        // is left to return.
        if (engine::Asset* a = m_assetTemplate.Get())
            m_manager->GetStore().UnloadAsset(a);
        if (m_loadType == ELoadType::Package && m_assetPackage)
            m_assetPackage->RemoveRef();
        m_assetTemplate.Reset();
        m_bHasTemplate = false;
    }
    m_assetBundleRequest.reset();
    m_resourceRequest.reset();
    m_eLoadState = EAssetLoadState::Invalid;
    m_loadType = ELoadType::Invalid;
    m_bAsync = false;
}

engine::Object* AssetDesc::CreateAssetRef()
{
    if (m_eLoadState != EAssetLoadState::Done)
    {
        Logger::Error(texts::kCreateRefBadState, m_strPath, EAssetLoadStateName(m_eLoadState));
        return nullptr;
    }
    engine::Asset* a = m_assetTemplate.Get();
    // Done, but the asset has died meanwhile: RefreshState resets the descriptor first, so the
    // message shows the state after the reset and a new Load can start.
    if (!a)
    {
        RefreshState();
        Logger::Error(texts::kCreateRefBadState, m_strPath, EAssetLoadStateName(m_eLoadState));
        return nullptr;
    }
    if (IsNodeType())
    {
        // An asset that is not a template gives null here and fails like an unsuccessful clone,
        // only without a detail in the message.
        auto* tpl = dynamic_cast<engine::Template*>(a);
        std::string err;
        engine::Node* clone = tpl ? tpl->Instantiate(nullptr, &err) : nullptr;
        if (!clone)
        {
            Logger::Error(texts::kAssetLoadFailed, m_strPath + (err.empty() ? "" : ": " + err));
            return nullptr;
        }
        // Counted only once the clone exists, so a failure leaves nothing to give back.
        ++m_nRefCount;
        return clone;
    }
    ++m_nRefCount;
    return a;
}

// Only lowers the count; a clone handed out earlier is not destroyed here, and the asset stays
// loaded until UnLoad.
void AssetDesc::DestroyAssetRef()
{
    if (m_eLoadState != EAssetLoadState::Done)
    {
        Logger::Error(texts::kDestroyRefBadState, m_strPath, EAssetLoadStateName(m_eLoadState));
        return;
    }
    if (m_nRefCount > 0)
        --m_nRefCount;
}

void AssetDesc::RefreshState()
{
    if (m_assetTemplate.IsAlive() || !m_bHasTemplate)
        return;
    // The store unloaded the asset: give back what the descriptor held for it, so that it can load again.
    if (m_loadType == ELoadType::Package && m_assetPackage)
        m_assetPackage->RemoveRef();
    m_bHasTemplate = false;
    // References to the lost asset stop counting; left in place, they would make UnLoad refuse
    // after the next load.
    m_nRefCount = 0;
    m_assetTemplate.Reset();
    m_eLoadState = EAssetLoadState::Invalid;
    m_loadType = ELoadType::Invalid;
}

void AssetDesc::ForgetPackage()
{
    // In other states the pointer may still be needed, to poll the package or to return the
    // reference to the same package that gave it.
    if (m_eLoadState == EAssetLoadState::Invalid)
        m_assetPackage = nullptr;
}

} // namespace cs
