// The bundle store: open bundles, the loaded-asset caches, built-in resources and the worker threads that
// read and decode for polled requests.
#include "engine/bundle/bundle_store.h"

#include "engine/bundle/archive.h"
#include "engine/bundle/decode.h"
#include "engine/bundle/names.h"
#include "engine/fs/files.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace engine
{

namespace bundle
{

// One unit of worker work. The worker writes the results, then sets nStage to 2 with release order; the main
// thread reads them only after seeing 2 with acquire order.
struct Job
{
    std::atomic<int> nStage{0}; // 0 queued, 1 running, 2 finished
    // Takes the job itself as its argument, so the closure can write its results without holding a
    // pointer to the job that owns it.
    std::function<void(Job&)> work;
    std::string strError;
    std::shared_ptr<ArchiveReader> archive;
    std::unique_ptr<Asset> asset;
};

// State shared by the store, its bundles and its requests. The two dictionaries have no lock: only
// main-thread code touches them, and workers hand results over through a Job. The mutex guards
// queue and bStop. Requests keep a weak pointer to the core, so one that outlives the store finds
// it gone and reports an error.
struct StoreCore
{
    BundleStoreConfig config;
    std::map<std::string, std::unique_ptr<Bundle>, std::less<>> dictBundles;
    std::map<std::string, std::unique_ptr<Asset>, std::less<>> dictResources;

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Job>> queue;
    std::vector<std::thread> workers;
    std::atomic<size_t> nQueued{0}; // the queue's size, read without the lock by workers about to sleep
    bool bStop = false;

    std::filesystem::path DataRoot() const
    {
        return config.dataRoot.empty() ? fs::DataPath() : config.dataRoot;
    }
    std::filesystem::path PersistentRoot() const
    {
        return config.persistentRoot.empty() ? fs::PersistentPath() : config.persistentRoot;
    }

    void Submit(std::shared_ptr<Job> a_job)
    {
        std::lock_guard lock(mutex);
        // Threads start with the first job, so a store that is used only synchronously never
        // creates any. A configured count of zero or less still gives one worker.
        if (workers.empty())
            for (int i = 0; i < std::max(1, config.nWorkers); ++i)
                workers.emplace_back([this] { _Run(); });
        queue.push_back(std::move(a_job));
        // Relaxed order is enough because the count is only a hint for the spin in _Run; the
        // decision to take a job is made on the queue itself, under the lock.
        nQueued.store(queue.size(), std::memory_order_relaxed);
        cv.notify_one();
    }

    // Ends the workers. Jobs still queued are marked finished with an error, so a request polling
    // one completes instead of waiting forever. A job already running is not interrupted: join
    // waits until it ends.
    void Stop()
    {
        {
            std::lock_guard lock(mutex);
            bStop = true;
            for (auto& job : queue)
            {
                job->strError = "the bundle store was closed";
                job->nStage.store(2, std::memory_order_release);
            }
            queue.clear();
        }
        // The lock is released by now, and has to be before the joins: a worker must take the
        // mutex again to wake from its wait and see bStop.
        cv.notify_all();
        for (auto& t : workers)
            t.join();
        workers.clear();
    }

private:
    void _Run()
    {
        for (;;)
        {
            std::shared_ptr<Job> job;
            // Requests tend to come in bursts a frame apart: look again for a moment before sleeping, which
            // spares a wake-up per request.
            for (int i = 0; i < 200 && nQueued.load(std::memory_order_relaxed) == 0; ++i)
                std::this_thread::yield();
            {
                std::unique_lock lock(mutex);
                // The predicate is checked under the lock, so a job submitted between the spin
                // above and this wait is not missed.
                cv.wait(lock, [&] { return bStop || !queue.empty(); });
                if (bStop)
                    return;
                job = std::move(queue.front());
                queue.pop_front();
                nQueued.store(queue.size(), std::memory_order_relaxed);
            }
            // Relaxed, since stage 1 publishes no results and only feeds GetProgress.
            job->nStage.store(1, std::memory_order_relaxed);
            try
            {
                job->work(*job);
            }
            catch (const std::exception& e)
            {
                // Partial results are dropped because _Finish takes a null archive or asset as the
                // sign of failure and only then reads strError.
                job->asset.reset();
                job->archive.reset();
                job->strError = e.what();
            }
            // Releases what the closure captured, such as a shared archive, while the job still
            // belongs to the worker. After the store of 2 the main thread may read and move the
            // results, so the worker must not write to the job past that point.
            job->work = nullptr;
            job->nStage.store(2, std::memory_order_release);
        }
    }
};

namespace
{
// The kind is part of the key because one stored file can be loaded in several forms: a .png asked
// for as a Picture and as a Sprite gives two separate assets, with keys ending in "|Picture" and
// "|Sprite".
std::string _CacheKey(std::string_view a_strName, AssetKind a_e)
{
    return AssetNameKey(a_strName) + "|" + AssetKindName(a_e);
}

// Reads and decodes one stored asset; exceptions (out of memory, say) become an error text.
std::unique_ptr<Asset> _ReadAndDecode(ArchiveReader& a_archive, const std::string& a_strName,
                                      AssetKind a_eKind, std::string& a_err)
{
    try
    {
        std::string bytes;
        if (!a_archive.Read(a_strName, bytes, a_err))
            return nullptr;
        // Lets the decoder fetch other entries of the same archive. The archive is held by
        // reference, so the reader must not be kept beyond this call. On a worker this may overlap
        // with main-thread reads, which ArchiveReader serialises.
        SiblingReader sibling = [&a_archive](std::string_view a_n, std::string& a_out, std::string& a_e)
        { return a_archive.Read(a_n, a_out, a_e); };
        auto asset = DecodeAsset(a_strName, a_eKind, std::move(bytes), sibling, a_err);
        if (!asset)
            a_err = a_strName + ": " + a_err;
        return asset;
    }
    catch (const std::exception& e)
    {
        a_err = a_strName + ": " + e.what();
        return nullptr;
    }
}

bool _ReadLooseFile(const std::filesystem::path& a_path, std::string& a_out, std::string& a_err)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(a_path, ec);
    // The error-code overloads keep a missing file from throwing. A directory or other special
    // file is refused with the same message.
    if (ec || !std::filesystem::is_regular_file(a_path, ec))
    {
        a_err = "no resource file " + a_path.string();
        return false;
    }
    // Loose files obey the same size limit as archive entries, and it is checked before any bytes
    // are read.
    if (size > kMaxEntryBytes)
    {
        a_err = "resource file " + a_path.string() + " is too large";
        return false;
    }
    return fs::ReadFile(a_path, a_out, &a_err);
}

std::unique_ptr<Asset> _ReadResource(const std::filesystem::path& a_root, const std::string& a_strPath,
                                     AssetKind a_eKind, std::string& a_err)
{
    try
    {
        std::string bytes;
        if (!_ReadLooseFile(a_root / a_strPath, bytes, a_err))
            return nullptr;
        SiblingReader sibling = [&a_root](std::string_view a_n, std::string& a_out, std::string& a_e)
        {
            // A sibling's name is supplied by the decoder rather than by the caller, so it gets
            // its own path check before it is joined to the root.
            if (!IsSafeRelativePath(a_n, &a_e))
                return false;
            return _ReadLooseFile(a_root / std::string(a_n), a_out, a_e);
        };
        auto asset = DecodeAsset(a_strPath, a_eKind, std::move(bytes), sibling, a_err);
        if (!asset)
            a_err = a_strPath + ": " + a_err;
        return asset;
    }
    catch (const std::exception& e)
    {
        a_err = a_strPath + ": " + e.what();
        return nullptr;
    }
}

bool _CheckBundleName(std::string_view a_strName, std::string& a_strNormal, std::string& a_err)
{
    // The check runs on the normalised name, the form later joined to a root folder and used as
    // key. The message quotes the name as the caller wrote it, cut to 200 characters.
    a_strNormal = NormalizeBundleName(a_strName);
    std::string why;
    if (!IsSafeRelativePath(a_strNormal, &why))
    {
        a_err = "refused bundle name \"" + std::string(a_strName.substr(0, 200)) + "\": " + why;
        return false;
    }
    return true;
}

// The filter's class check, applied after the kind matched.
bool _PassesFilter(Asset* a_asset, const AssetType& a_type, std::string& a_err)
{
    if (a_asset->Matches(a_type))
        return true;
    const auto* data = dynamic_cast<const DataAsset*>(a_asset);
    // LoadAllAssets recognises a class mismatch by the words "is of class" in this text, so the
    // two must change together.
    a_err = "asset " + a_asset->GetName() + " is of class \"" + (data ? data->GetClassName() : "") +
            "\", not \"" + a_type.strClass + "\"";
    return false;
}

void _SetErr(std::string* a_out, const std::string& a_err)
{
    if (a_out)
        *a_out = a_err;
}
} // namespace
} // namespace bundle

// ---- requests ----

bool PolledRequest::IsDone()
{
    if (m_bFinished)
        return true;
    // The acquire load pairs with the worker's release store, making the job's results visible
    // here. Requests that needed no job were marked finished at creation and return above.
    if (m_job && m_job->nStage.load(std::memory_order_acquire) != 2)
        return false;
    // Set before _Finish so that it runs once only; the job is dropped after it, since _Finish
    // still reads the results.
    m_bFinished = true;
    _Finish();
    m_job.reset();
    return true;
}

float PolledRequest::GetProgress()
{
    if (IsDone())
        return 1.0f;
    // IsDone returned false, which needs a job that is not at stage 2, so m_job is not null here.
    // Queued gives 0, running 0.5.
    return m_job->nStage.load(std::memory_order_relaxed) == 0 ? 0.0f : 0.5f;
}

void BundleRequest::_Finish()
{
    auto core = m_core.lock();
    if (!core)
    {
        m_strError = "the bundle store was closed";
        return;
    }
    // The worker knew nothing of the open bundles, so look again. If the name is open by now, that
    // bundle is the result and the archive just read is thrown away, even if reading it failed.
    if (auto it = core->dictBundles.find(m_strName); it != core->dictBundles.end())
    {
        m_result = it->second.get(); // opened meanwhile by another request or a synchronous open
        return;
    }
    if (!m_job->archive)
    {
        m_strError = m_job->strError;
        return;
    }
    auto* b = new Bundle(core, m_strName, m_path, std::move(m_job->archive));
    core->dictBundles.emplace(m_strName, std::unique_ptr<Bundle>(b));
    m_result = b;
}

Bundle* BundleRequest::GetBundle()
{
    return IsDone() ? m_result.Get() : nullptr;
}

// Builds a request in one of two states. Without a job it is finished at once, with the cached
// asset or with a_strError; with a job it goes to the workers and _Finish completes it later.
std::shared_ptr<AssetRequest> AssetRequest::_Start(std::shared_ptr<bundle::Job> a_job,
                                                   const std::weak_ptr<bundle::StoreCore>& a_core,
                                                   Bundle* a_pBundle, const std::string& a_strKey,
                                                   const AssetType& a_type, Asset* a_pCached,
                                                   std::string a_strError)
{
    auto req = std::shared_ptr<AssetRequest>(new AssetRequest(a_job));
    req->m_core = a_core;
    if (a_pBundle)
    {
        req->m_bundle = a_pBundle;
        // Kept apart from m_bundle because that reference may be dead by the time the job ends;
        // the flag still tells a lost bundle from a built-in resource.
        req->m_bFromBundle = true;
    }
    req->m_strKey = a_strKey;
    req->m_type = a_type;
    if (!a_job)
    {
        req->m_bFinished = true;
        req->m_strError = std::move(a_strError);
        // A cached asset can still be of the wrong class, in which case the filter fills in the
        // error and the result stays null.
        if (a_pCached && bundle::_PassesFilter(a_pCached, a_type, req->m_strError))
            req->m_result = a_pCached;
        return req;
    }
    if (auto core = a_core.lock())
        core->Submit(a_job);
    return req;
}

void AssetRequest::_Finish()
{
    auto core = m_core.lock();
    if (!core)
    {
        m_strError = "the bundle store was closed";
        return;
    }
    if (!m_job->asset)
    {
        m_strError = m_job->strError;
        return;
    }
    Asset* asset = nullptr;
    if (m_bFromBundle)
    {
        // The job shares ownership of the archive, so its read can succeed after the bundle is
        // gone. There is then no owner for the asset, and it is discarded with the job.
        if (!m_bundle.IsAlive())
        {
            m_strError = "the bundle was unloaded before the asset was read";
            return;
        }
        asset = m_bundle->_Adopt(m_strKey, std::move(m_job->asset));
    }
    else
    {
        // Two requests for one key may both have read the file. The first to finish stores its
        // asset; the second finds the entry, drops its own copy and returns the same pointer.
        auto [it, fresh] = core->dictResources.try_emplace(m_strKey, nullptr);
        if (fresh)
            it->second = std::move(m_job->asset);
        asset = it->second.get();
    }
    // Runs after caching: an asset of the wrong class fails this request but stays loaded for
    // others.
    if (asset && !bundle::_PassesFilter(asset, m_type, m_strError))
        return;
    m_result = asset;
}

Asset* AssetRequest::GetAsset()
{
    return IsDone() ? m_result.Get() : nullptr;
}

// ---- bundle ----

Bundle::Bundle(std::weak_ptr<bundle::StoreCore> a_core, std::string a_strName, std::filesystem::path a_path,
               std::shared_ptr<bundle::ArchiveReader> a_archive)
    : m_core(a_core), m_strName(std::move(a_strName)), m_path(std::move(a_path)),
      m_archive(std::move(a_archive))
{
}

Bundle::~Bundle()
{
    // Destroys the assets while the bundle's other members are still intact.
    m_dictLoaded.clear();
}

const std::vector<std::string>& Bundle::GetAllAssetNames() const
{
    return m_archive->GetNames();
}

bool Bundle::Contains(std::string_view a_strName) const
{
    return !m_archive->FindName(a_strName).empty();
}

// Takes ownership of a decoded asset, which must not be null, and returns the one cached under the
// key. If the key is already taken, the earlier asset wins and the new one is destroyed, so
// pointers handed out before stay valid.
Asset* Bundle::_Adopt(const std::string& a_strKey, std::unique_ptr<Asset> a_asset)
{
    auto [it, fresh] = m_dictLoaded.try_emplace(a_strKey, nullptr);
    if (fresh)
    {
        a_asset->m_bundle = this;
        it->second = std::move(a_asset);
    }
    return it->second.get();
}

// Resolves the stored name and the kind, then tries the cache, and reads the archive only on a
// miss. The class filter comes last and applies to cached and new assets alike.
Asset* Bundle::LoadAsset(std::string_view a_strName, const AssetType& a_type, std::string* a_err)
{
    std::string err;
    const std::string stored = m_archive->FindName(a_strName);
    AssetKind kind = AssetKind::Any;
    if (stored.empty())
        err = "no asset " + std::string(a_strName.substr(0, 200)) + " in bundle " + m_strName;
    else if (bundle::ResolveKind(stored, a_type, kind, err))
    {
        const std::string key = bundle::_CacheKey(stored, kind);
        Asset* asset = nullptr;
        if (auto it = m_dictLoaded.find(key); it != m_dictLoaded.end())
            asset = it->second.get();
        else if (auto fresh = bundle::_ReadAndDecode(*m_archive, stored, kind, err))
            asset = _Adopt(key, std::move(fresh));
        if (asset && bundle::_PassesFilter(asset, a_type, err))
            return asset;
    }
    bundle::_SetErr(a_err, err);
    return nullptr;
}

// Name, kind and cache lookups happen here on the calling thread; only reading and decoding go to
// a worker.
std::shared_ptr<AssetRequest> Bundle::LoadAssetAsync(std::string_view a_strName, const AssetType& a_type)
{
    const std::string stored = m_archive->FindName(a_strName);
    AssetKind kind = AssetKind::Any;
    std::string err;
    std::shared_ptr<bundle::Job> job;
    std::string key;
    Asset* cached = nullptr;
    if (stored.empty())
        err = "no asset " + std::string(a_strName.substr(0, 200)) + " in bundle " + m_strName;
    else if (bundle::ResolveKind(stored, a_type, kind, err))
    {
        key = bundle::_CacheKey(stored, kind);
        if (auto it = m_dictLoaded.find(key); it != m_dictLoaded.end())
            cached = it->second.get();
        else
        {
            job = std::make_shared<bundle::Job>();
            // Captures the archive by shared pointer and not the bundle, so unloading the bundle
            // while the job runs leaves the worker with a valid reader.
            job->work = [archive = m_archive, stored, kind](bundle::Job& a_job)
            { a_job.asset = bundle::_ReadAndDecode(*archive, stored, kind, a_job.strError); };
        }
    }
    return AssetRequest::_Start(std::move(job), m_core, this, key, a_type, cached, std::move(err));
}

std::vector<Asset*> Bundle::LoadAllAssets(const AssetType& a_type, std::string* a_err)
{
    std::vector<Asset*> out;
    bool bFirst = true;
    for (const auto& name : m_archive->GetNames())
    {
        AssetKind kind;
        std::string err;
        // An entry that cannot be loaded as the wanted kind is skipped without an error. With no
        // filter each entry is tried.
        if (!a_type.IsAny() && !bundle::ResolveKind(name, a_type, kind, err))
            continue;
        // Failures do not stop the loop. Only the first one is reported, and class mismatches are
        // not counted as failures, so a_err may be set although assets are returned.
        if (Asset* a = LoadAsset(name, a_type, &err))
            out.push_back(a);
        else if (bFirst && err.find("is of class") == std::string::npos)
        {
            bFirst = false;
            bundle::_SetErr(a_err, err);
        }
    }
    return out;
}

bool Bundle::UnloadAsset(Asset* a_asset)
{
    for (auto it = m_dictLoaded.begin(); it != m_dictLoaded.end(); ++it)
        if (it->second.get() == a_asset)
        {
            // Destroys the asset, so raw pointers to it dangle from here on.
            m_dictLoaded.erase(it);
            return true;
        }
    return false;
}

// ---- store ----

BundleStore::BundleStore(BundleStoreConfig a_config) : m_core(std::make_shared<bundle::StoreCore>())
{
    m_core->config = std::move(a_config);
}

BundleStore::~BundleStore()
{
    // Workers are stopped before the maps are emptied, so no job is running while bundles and
    // assets are destroyed.
    m_core->Stop();
    m_core->dictBundles.clear();
    m_core->dictResources.clear();
}

BundleStore& BundleStore::Shared()
{
    static BundleStore s_store;
    return s_store;
}

std::filesystem::path BundleStore::LocateBundle(std::string_view a_strName) const
{
    const std::string name = bundle::NormalizeBundleName(a_strName);
    const auto persistent = m_core->PersistentRoot();
    std::error_code ec;
    // A regular file under the persistent root takes precedence over one of the same name under
    // the data root. Otherwise the data path is returned without checking that it exists; a
    // missing file shows up when it is opened.
    if (!persistent.empty() && std::filesystem::is_regular_file(persistent / name, ec))
        return persistent / name;
    return m_core->DataRoot() / name;
}

Bundle* BundleStore::OpenBundle(std::string_view a_strName, std::string* a_err)
{
    std::string name, err;
    if (!bundle::_CheckBundleName(a_strName, name, err))
    {
        bundle::_SetErr(a_err, err);
        return nullptr;
    }
    // An open bundle is returned as it is, without looking at the disk, so a newer file is picked
    // up only after the bundle has been unloaded.
    if (Bundle* open = FindBundle(name))
        return open;
    const auto path = LocateBundle(name);
    auto archive = bundle::ArchiveReader::OpenFile(path, err);
    if (!archive)
    {
        bundle::_SetErr(a_err, err);
        return nullptr;
    }
    auto* b = new Bundle(m_core, name, path, std::move(archive));
    m_core->dictBundles.emplace(name, std::unique_ptr<Bundle>(b));
    return b;
}

std::shared_ptr<BundleRequest> BundleStore::OpenBundleAsync(std::string_view a_strName)
{
    std::string name, err;
    const bool ok = bundle::_CheckBundleName(a_strName, name, err);
    std::shared_ptr<bundle::Job> job;
    std::filesystem::path path;
    if (ok && !FindBundle(name))
    {
        path = LocateBundle(name);
        job = std::make_shared<bundle::Job>();
        // Captures only the path, so the worker touches neither the store nor its maps.
        job->work = [path](bundle::Job& a_job)
        { a_job.archive = bundle::ArchiveReader::OpenFile(path, a_job.strError); };
    }
    auto req = std::shared_ptr<BundleRequest>(new BundleRequest(job));
    req->m_core = m_core;
    req->m_strName = name;
    req->m_path = path;
    if (!job)
    {
        // No job means the name was refused or the bundle is already open. In the second case err
        // is empty and the result is that bundle.
        req->m_bFinished = true;
        req->m_strError = err;
        req->m_result = ok ? FindBundle(name) : nullptr;
        return req;
    }
    m_core->Submit(job);
    return req;
}

// Opens exactly the given path: neither the bundle name check nor the search of the two roots
// applies, and the path's text becomes the bundle's name.
Bundle* BundleStore::OpenBundleFile(const std::filesystem::path& a_path, std::string* a_err)
{
    const std::string name = a_path.string();
    if (Bundle* open = FindBundle(name))
        return open;
    std::string err;
    auto archive = bundle::ArchiveReader::OpenFile(a_path, err);
    if (!archive)
    {
        bundle::_SetErr(a_err, err);
        return nullptr;
    }
    auto* b = new Bundle(m_core, name, a_path, std::move(archive));
    m_core->dictBundles.emplace(name, std::unique_ptr<Bundle>(b));
    return b;
}

Bundle* BundleStore::FindBundle(std::string_view a_strName) const
{
    // Normalised here, so callers may pass a name in any spelling that NormalizeBundleName maps to
    // the stored one.
    auto it = m_core->dictBundles.find(bundle::NormalizeBundleName(a_strName));
    return it == m_core->dictBundles.end() ? nullptr : it->second.get();
}

size_t BundleStore::GetOpenBundleCount() const
{
    return m_core->dictBundles.size();
}

// Matches by address and ignores a pointer that is not in the map. Erasing the entry destroys the
// bundle with its loaded assets; asset requests still pending on it finish with an error.
void BundleStore::UnloadBundle(Bundle* a_bundle)
{
    for (auto it = m_core->dictBundles.begin(); it != m_core->dictBundles.end(); ++it)
        if (it->second.get() == a_bundle)
        {
            m_core->dictBundles.erase(it);
            return;
        }
}

void BundleStore::UnloadAll()
{
    m_core->dictBundles.clear();
}

Asset* BundleStore::LoadResource(std::string_view a_strPath, const AssetType& a_type, std::string* a_err)
{
    std::string err;
    AssetKind kind = AssetKind::Any;
    const std::string path(a_strPath);
    if (bundle::IsSafeRelativePath(path, &err) && bundle::ResolveKind(path, a_type, kind, err))
    {
        // The path goes into the key exactly as written, so two spellings that differ in case are
        // cached as separate assets.
        const std::string key = path + "|" + AssetKindName(kind);
        Asset* asset = nullptr;
        if (auto it = m_core->dictResources.find(key); it != m_core->dictResources.end())
            asset = it->second.get();
        else if (auto fresh = bundle::_ReadResource(m_core->DataRoot() / "Resources", path, kind, err))
            asset = m_core->dictResources.emplace(key, std::move(fresh)).first->second.get();
        if (asset && bundle::_PassesFilter(asset, a_type, err))
            return asset;
    }
    else
        err = "refused resource path \"" + path.substr(0, 200) + "\": " + err;
    bundle::_SetErr(a_err, err);
    return nullptr;
}

std::shared_ptr<AssetRequest> BundleStore::LoadResourceAsync(std::string_view a_strPath,
                                                             const AssetType& a_type)
{
    std::string err;
    AssetKind kind = AssetKind::Any;
    const std::string path(a_strPath);
    std::shared_ptr<bundle::Job> job;
    std::string key;
    Asset* cached = nullptr;
    if (bundle::IsSafeRelativePath(path, &err) && bundle::ResolveKind(path, a_type, kind, err))
    {
        key = path + "|" + AssetKindName(kind);
        if (auto it = m_core->dictResources.find(key); it != m_core->dictResources.end())
            cached = it->second.get();
        else
        {
            job = std::make_shared<bundle::Job>();
            // The root is worked out here and captured by value, so the worker never reads the
            // store's configuration.
            job->work = [root = m_core->DataRoot() / "Resources", path, kind](bundle::Job& a_job)
            { a_job.asset = bundle::_ReadResource(root, path, kind, a_job.strError); };
        }
    }
    else
        err = "refused resource path \"" + path.substr(0, 200) + "\": " + err;
    // The null bundle makes _Finish store the asset among the built-in resources.
    return AssetRequest::_Start(std::move(job), m_core, nullptr, key, a_type, cached, std::move(err));
}

void BundleStore::UnloadAllResources()
{
    // Destroys every built-in resource at once; loads still on the workers are not cancelled and
    // fill the cache again when polled.
    m_core->dictResources.clear();
}

bool BundleStore::UnloadAsset(Asset* a_asset)
{
    if (!a_asset)
        return false;
    // The asset is dereferenced to find its owner, so it must still be alive. One with no bundle
    // is looked up among the built-in resources.
    if (Bundle* b = a_asset->GetBundle())
        return b->UnloadAsset(a_asset);
    for (auto it = m_core->dictResources.begin(); it != m_core->dictResources.end(); ++it)
        if (it->second.get() == a_asset)
        {
            m_core->dictResources.erase(it);
            return true;
        }
    return false;
}

} // namespace engine
