// The asset-bundle store: bundle files opened by name (a hot-updated copy in the persistent folder wins over
// the shipped one), named assets loaded out of them with a type filter, built-in resources, polled requests
// served by worker threads, and unloading of one asset, one bundle or all.
#pragma once

#include "engine/bundle/asset.h"
#include "engine/object.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine
{

namespace bundle
{
class ArchiveReader;
struct StoreCore;
struct Job;
} // namespace bundle

class BundleStore;

// A polled request. Worker threads do the file reading and decoding; everything else, including making the
// result visible, happens in IsDone on the main thread, so no callback ever arrives from another thread.
class PolledRequest
{
public:
    virtual ~PolledRequest() = default;
    PolledRequest(const PolledRequest&) = delete;
    PolledRequest& operator=(const PolledRequest&) = delete;

    // True once the request has finished, well or not. Main thread only.
    bool IsDone();
    // 0 queued, 0.5 being read, 1 finished.
    float GetProgress();
    // Why the request failed; empty while running or after success.
    const std::string& GetError() const { return m_strError; }

protected:
    explicit PolledRequest(std::shared_ptr<bundle::Job> a_job) : m_job(std::move(a_job)) {}
    // Takes the worker's result on the main thread (called once).
    virtual void _Finish() = 0;
    std::shared_ptr<bundle::Job> m_job; // null for a request finished at creation
    std::string m_strError;
    bool m_bFinished = false;
};

class Bundle;

// Opening a bundle file. GetBundle is null until done, and null after a failure.
class BundleRequest final : public PolledRequest
{
public:
    Bundle* GetBundle();

private:
    friend class BundleStore;
    using PolledRequest::PolledRequest;
    void _Finish() override;
    std::weak_ptr<bundle::StoreCore> m_core;
    std::string m_strName;
    std::filesystem::path m_path;
    Weak<Bundle> m_result;
};

// Loading an asset out of a bundle or the built-in resources. GetAsset is null until done, and null after a
// failure (missing asset, filter mismatch, malformed content, the bundle unloaded meanwhile).
class AssetRequest final : public PolledRequest
{
public:
    Asset* GetAsset();

private:
    friend class Bundle;
    friend class BundleStore;
    using PolledRequest::PolledRequest;
    // A request for a_strKey: finished at once when there is no job (with a_pCached if it passes the type
    // filter, else a_strError), otherwise with its job submitted. a_pBundle is null for built-in resources.
    static std::shared_ptr<AssetRequest> _Start(std::shared_ptr<bundle::Job> a_job,
                                                const std::weak_ptr<bundle::StoreCore>& a_core,
                                                Bundle* a_pBundle, const std::string& a_strKey,
                                                const AssetType& a_type, Asset* a_pCached,
                                                std::string a_strError);
    void _Finish() override;
    std::weak_ptr<bundle::StoreCore> m_core;
    Weak<Bundle> m_bundle; // unset for built-in resources
    bool m_bFromBundle = false;
    std::string m_strKey;
    AssetType m_type;
    Weak<Asset> m_result;
};

// One open bundle file. Owned by its store; hold it by Weak<Bundle> beyond the current call. Assets loaded
// from it are cached by (name, kind) and live until unloaded or until the bundle is. Main thread only.
class Bundle final : public Object
{
public:
    ~Bundle() override;
    const std::string& GetName() const { return m_strName; }
    const std::filesystem::path& GetPath() const { return m_path; }
    // The stored asset names, in archive order.
    const std::vector<std::string>& GetAllAssetNames() const;
    // Names match ignoring ASCII case.
    bool Contains(std::string_view a_strName) const;

    // Loads an asset (or gives the cached one). Null, with a_err set, when missing, of another type than the
    // filter, or malformed.
    Asset* LoadAsset(std::string_view a_strName, const AssetType& a_type = {}, std::string* a_err = nullptr);
    // The same as a polled request; a cached asset gives a request that is done at once.
    std::shared_ptr<AssetRequest> LoadAssetAsync(std::string_view a_strName, const AssetType& a_type = {});
    // Every asset that passes the filter, in archive order; entries that fail to load are skipped and the
    // first failure is written to a_err.
    std::vector<Asset*> LoadAllAssets(const AssetType& a_type = {}, std::string* a_err = nullptr);
    // Unloads one asset loaded from this bundle (its handles see it destroyed). False when it is not one.
    bool UnloadAsset(Asset* a_asset);
    size_t GetLoadedAssetCount() const { return m_dictLoaded.size(); }

private:
    friend class BundleStore;
    friend class AssetRequest;
    friend class BundleRequest;
    Bundle(std::weak_ptr<bundle::StoreCore> a_core, std::string a_strName, std::filesystem::path a_path,
           std::shared_ptr<bundle::ArchiveReader> a_archive);
    Asset* _Adopt(const std::string& a_strKey, std::unique_ptr<Asset> a_asset);

    std::weak_ptr<bundle::StoreCore> m_core;
    std::string m_strName;
    std::filesystem::path m_path;
    std::shared_ptr<bundle::ArchiveReader> m_archive;
    std::map<std::string, std::unique_ptr<Asset>> m_dictLoaded;
};

// Where a store finds files. Empty folders mean engine::fs::DataPath() and PersistentPath(), read at each
// open, so a store made before the host set them still finds them.
struct BundleStoreConfig
{
    std::filesystem::path dataRoot;
    std::filesystem::path persistentRoot;
    int nWorkers = 2;
};

// The store. Bundle names ending ".bundle" are lower-cased (ASCII) before use; other names (the
// platform-named manifest bundle) are used as given. Every name is checked as a safe relative path first.
// Main thread only, except for its worker threads, which never touch bundles, assets or the scene.
class BundleStore
{
public:
    explicit BundleStore(BundleStoreConfig a_config = {});
    ~BundleStore();
    BundleStore(const BundleStore&) = delete;
    BundleStore& operator=(const BundleStore&) = delete;

    // The process-wide store the framework uses.
    static BundleStore& Shared();

    // The file a bundle name opens: persistent folder / name when that file exists, else data folder / name.
    std::filesystem::path LocateBundle(std::string_view a_strName) const;

    // Opens a bundle by name (or gives the one already open). Null, with a_err set, for a refused name, a
    // missing file or a malformed archive.
    Bundle* OpenBundle(std::string_view a_strName, std::string* a_err = nullptr);
    std::shared_ptr<BundleRequest> OpenBundleAsync(std::string_view a_strName);
    // Opens a bundle file at an explicit path (a downloaded version bundle, say); it is registered under
    // the path's text as its name.
    Bundle* OpenBundleFile(const std::filesystem::path& a_path, std::string* a_err = nullptr);
    // The open bundle of that name, or null.
    Bundle* FindBundle(std::string_view a_strName) const;
    size_t GetOpenBundleCount() const;

    // Closes a bundle together with every asset loaded from it.
    void UnloadBundle(Bundle* a_bundle);
    // Closes every bundle together with their assets.
    void UnloadAll();

    // Built-in resources: loose files under the data folder's "Resources/", by relative path (matched as the
    // file system does, case included). Same shape as bundle loads.
    Asset* LoadResource(std::string_view a_strPath, const AssetType& a_type = {},
                        std::string* a_err = nullptr);
    std::shared_ptr<AssetRequest> LoadResourceAsync(std::string_view a_strPath, const AssetType& a_type = {});
    void UnloadAllResources();

    // Unloads one asset, from a bundle or the resources. False when the store does not hold it.
    bool UnloadAsset(Asset* a_asset);

private:
    friend class Bundle;
    friend class AssetRequest;
    friend class BundleRequest;
    std::shared_ptr<bundle::StoreCore> m_core;
};

} // namespace engine
