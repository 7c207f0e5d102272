// Asset packages: loading a bundle with its dependencies, unloading, the tick.
#include "assets/asset_package.h"

#include "assets/asset_manager.h"
#include "assets/assets_texts.h"
#include "core/logger.h"

namespace cs
{

// Opens a bundle together with the packages it depends on, and closes it once nothing references
// it. Load starts the dependencies before its own bundle, then either settles at once or leaves
// the package Loading for Tick to carry on. Both routes meet in _OnLoadFinished, which checks that
// the bundle is there and lets _SettleWithDependencies choose between Done, Error and waiting.
// Unload during a load merely marks the package CancelLoad; when the load ends, the bundle is
// closed, or kept if references came back.
AssetPackage::AssetPackage(AssetManager* a_manager, std::string a_strName, bool a_bManifest)
    : m_manager(a_manager), m_strBundleName(std::move(a_strName)), m_bManifest(a_bManifest)
{
}

AssetPackage::~AssetPackage() = default;

void AssetPackage::Load(bool a_bAsync)
{
    // The earlier request or open bundle is still held, so going back to Loading is enough;
    // opening again would start a second load of the same bundle.
    if (m_eLoadState == EAssetLoadState::CancelLoad)
    {
        m_eLoadState = EAssetLoadState::Loading;
        return;
    }
    // Error stops here too: a failed package has to go through Unload, which resets it to Invalid,
    // before it can be tried again.
    if (m_eLoadState != EAssetLoadState::Invalid)
        return;
    Logger::LogEx("assetDetai", texts::kPackageLoadStart, m_strBundleName);
    EAssetLoadState eDepend = EAssetLoadState::Done;
    if (!m_bManifest)
    {
        std::vector<AssetPackage*> list;
        // A false result ends the load in Error before a dependency or the bundle itself is
        // started.
        if (!m_manager->_IsLoopDepend(this, list))
        {
            m_eLoadState = EAssetLoadState::Error;
            Logger::LogEx("assetDetai", texts::kPackageLoadEnd, m_strBundleName);
            return;
        }
        m_arrDependPackages = m_manager->GetDependAssetPackages(m_strBundleName);
        for (AssetPackage* dep : m_arrDependPackages)
        {
            Logger::LogEx("assetDetai", texts::kPackageLoadDepend, m_strBundleName, dep->GetName());
            dep->Load(a_bAsync);
        }
        // The scan stops at the first dependency that failed or is unfinished. With [Loading,
        // Error] it yields Loading and the load goes on; the Error is then found by
        // _SettleWithDependencies.
        for (AssetPackage* dep : m_arrDependPackages)
            if (dep->GetLoadState() == EAssetLoadState::Error ||
                dep->GetLoadState() == EAssetLoadState::Loading)
            {
                eDepend = dep->GetLoadState();
                break;
            }
        if (eDepend == EAssetLoadState::Error)
        {
            m_eLoadState = EAssetLoadState::Error;
            Logger::LogEx("assetDetai", texts::kPackageLoadEnd, m_strBundleName);
            return;
        }
    }
    engine::BundleStore& store = m_manager->GetStore();
    Logger::LogEx("assetDetai", texts::kPackageLoadPath, m_strBundleName,
                  store.LocateBundle(m_strBundleName).string());
    // Must be set before the bundle is opened, because _OnLoadFinished acts in Loading and
    // CancelLoad and does nothing in other states.
    m_eLoadState = EAssetLoadState::Loading;
    if (a_bAsync)
    {
        m_bundleLoadRequest = store.OpenBundleAsync(m_strBundleName);
        if (!m_bundleLoadRequest)
            _OnLoadFinished();
        else if (m_bundleLoadRequest->IsDone())
        {
            m_assetBundle = engine::Weak<engine::Bundle>(m_bundleLoadRequest->GetBundle());
            m_bundleLoadRequest.reset();
            _OnLoadFinished();
        }
    }
    else
    {
        m_assetBundle = engine::Weak<engine::Bundle>(store.OpenBundle(m_strBundleName));
        // With a dependency still loading, the package keeps its open bundle and stays Loading; the tick
        // settles it once the dependencies are done.
        _OnLoadFinished();
    }
    if (m_eLoadState == EAssetLoadState::Loading)
        m_manager->_TrackLoading(this);
    Logger::LogEx("assetDetai", texts::kPackageLoadEnd, m_strBundleName);
}

void AssetPackage::_SettleWithDependencies()
{
    // Errors are looked for in a pass of their own, so a failed dependency decides the result even
    // when an earlier one in the list is still loading.
    for (AssetPackage* dep : m_arrDependPackages)
        if (dep->GetLoadState() == EAssetLoadState::Error)
        {
            m_eLoadState = EAssetLoadState::Error;
            return;
        }
    for (AssetPackage* dep : m_arrDependPackages)
        if (dep->GetLoadState() == EAssetLoadState::Loading ||
            dep->GetLoadState() == EAssetLoadState::CancelLoad)
            return; // stays Loading: assets must not load with references into bundles not open yet
    m_eLoadState = EAssetLoadState::Done;
}

void AssetPackage::_OnLoadFinished()
{
    const bool bHasBundle = m_assetBundle.IsAlive();
    if (m_eLoadState == EAssetLoadState::Loading)
    {
        if (bHasBundle)
            _SettleWithDependencies();
        else
        {
            Logger::Error(texts::kPackageLoadFailed, m_strBundleName);
            m_eLoadState = EAssetLoadState::Error;
        }
    }
    else if (m_eLoadState == EAssetLoadState::CancelLoad)
    {
        if (!bHasBundle)
        {
            Logger::Error(texts::kPackageLoadFailed, m_strBundleName);
            m_eLoadState = EAssetLoadState::Error;
        }
        else if (m_nRefCount > 0)
        {
            // References were added while cancelling: the package is wanted after all.
            m_eLoadState = EAssetLoadState::Loading;
            // The state has to be Loading by now, since settling leaves it unchanged while a
            // dependency is unfinished.
            _SettleWithDependencies();
        }
        else
        {
            _CloseBundle();
            m_eLoadState = EAssetLoadState::Invalid;
        }
    }
}

void AssetPackage::_CloseBundle()
{
    if (engine::Bundle* b = m_assetBundle.Get())
        m_manager->GetStore().UnloadBundle(b);
    m_assetBundle.Reset();
}

void AssetPackage::Unload()
{
    if (m_nRefCount > 0)
        return;
    if (m_eLoadState == EAssetLoadState::Loading)
    {
        // The request is left running; Tick picks up its result and _OnLoadFinished then closes
        // the bundle.
        m_eLoadState = EAssetLoadState::CancelLoad;
        return;
    }
    if (m_eLoadState == EAssetLoadState::CancelLoad)
        return;
    _CloseBundle();
    m_bundleLoadRequest.reset();
    m_eLoadState = EAssetLoadState::Invalid;
}

void AssetPackage::Tick(float a_fElapsed)
{
    if (m_eLoadState != EAssetLoadState::Loading && m_eLoadState != EAssetLoadState::CancelLoad)
        return;
    if (m_bundleLoadRequest)
    {
        if (!m_bundleLoadRequest->IsDone())
            return;
        m_assetBundle = engine::Weak<engine::Bundle>(m_bundleLoadRequest->GetBundle());
        m_bundleLoadRequest.reset();
        _OnLoadFinished();
        return;
    }
    // No request pending: the bundle is open (or failed) and the package waits for its dependencies.
    if (m_eLoadState == EAssetLoadState::Loading)
    {
        // An open bundle just needs its dependencies asked again. One that is gone goes through
        // _OnLoadFinished, which logs the failure and sets Error.
        if (m_assetBundle.IsAlive())
            _SettleWithDependencies();
        else
            _OnLoadFinished();
    }
    else
        _OnLoadFinished();
}

} // namespace cs
