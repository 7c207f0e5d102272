// The asset updater: start-of-run check, current version, the decision, the update routine with its gather
// and file phases, commits of version bundles, and the checks of bundle names from downloaded data.
#include "assets/asset_update.h"

#include "assets/asset_manager.h"
#include "assets/asset_update_io.h"
#include "assets/asset_update_texts.h"
#include "core/logger.h"
#include "core/utility/utility.h"
#include "engine/bundle/archive.h"
#include "engine/bundle/names.h"
#include "engine/fs/files.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace cs
{

namespace fsys = std::filesystem;
using update_io::Fmt;

namespace
{
// Decides at start which asset version is current and brings the cached bundles up to a later sub
// version. Initialize wipes the cache when the shipped version differs from the recorded one, then
// reads the cached or the shipped version data. StartUpdate picks a state and may start the
// routine, which gathers the version lists, carries out one action per bundle and commits after
// the last action of a sub version. A commit moves the cached version forward, so a stopped run
// continues from the last commit. After an Error, StartUpdate does nothing.
constexpr std::string_view kAsset = "asset";
constexpr std::string_view kDownloadFolder = "download";
constexpr std::string_view kMediaFolderName = "media";
constexpr std::string_view kRootMediaBundle = "media.bundle";
// The UTF-8 byte order mark, written in front of the version record and stripped again when it is
// read.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A line of "streamVersion.txt" as a decimal integer; -1 for an empty, missing or malformed line.
int32_t _ReadVersionLine(std::istringstream& a_in)
{
    std::string line;
    if (!std::getline(a_in, line))
        return -1;
    // getline cuts at the line feed, so a record with Windows line ends leaves a carriage return
    // here.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Ten characters at most, sign included, keep v far inside long long. The 11 characters of
    // -2147483648 are therefore refused as well.
    if (line.empty() || line.size() > 10)
        return -1;
    size_t i = line[0] == '-' ? 1 : 0;
    // A lone minus sign has no digits.
    if (i == line.size())
        return -1;
    long long v = 0;
    for (; i < line.size(); ++i)
    {
        if (line[i] < '0' || line[i] > '9')
            return -1;
        v = v * 10 + (line[i] - '0');
    }
    if (line[0] == '-')
        v = -v;
    // Ten digits can still exceed 32 bits: 2147483647 passes, 2147483648 gives -1.
    return v > INT32_MAX || v < INT32_MIN ? -1 : static_cast<int32_t>(v);
}

// Removal is best effort: errors land in ec and are dropped, and a missing folder is no error.
void _RemoveTree(const fsys::path& a_path)
{
    std::error_code ec;
    if (fsys::exists(a_path, ec))
        fsys::remove_all(a_path, ec);
}
} // namespace

const char* AssetUpdateStateName(EAssetUpdateState a_e)
{
    switch (a_e)
    {
    case EAssetUpdateState::Invalid:
        return "Invalid";
    case EAssetUpdateState::DownloadNewAPP:
        return "DownloadNewAPP";
    case EAssetUpdateState::UpdateAssetBundle:
        return "UpdateAssetBundle";
    case EAssetUpdateState::Error:
        return "Error";
    case EAssetUpdateState::Finished:
        return "Finished";
    }
    return "Invalid";
}

AssetUpdate::AssetUpdate()
{
    // sodium_init gives 1 when the library is already running, so a second updater is no failure;
    // a negative result is.
    if (sodium_init() < 0)
        Logger::Error("the crypto library failed to start; every downloaded version bundle will be refused");
}

AssetUpdate::~AssetUpdate() = default;

void AssetUpdate::OnDestroy()
{
    // Routines die with the component: their requests are cancelled and their files closed. No callback
    // runs from here on.
    m_bDestroying = true;
    m_onStateChanegd = nullptr;
}

// Setting the current state again does not call back. The new value is stored before the callback
// runs, so the callback can read it, and an exception from the callback is logged here instead of
// travelling into the update routine.
void AssetUpdate::SetState(EAssetUpdateState a_e)
{
    if (a_e == m_state)
        return;
    m_state = a_e;
    if (!m_onStateChanegd || m_bDestroying)
        return;
    // The callback may replace itself: call a copy.
    StateChanged cb = m_onStateChanegd;
    try
    {
        cb();
    }
    catch (const std::exception& e)
    {
        Logger::Error(texts::kStateCallbackFailed, e.what());
    }
    catch (...)
    {
        Logger::Error(texts::kStateCallbackFailed, "unknown exception");
    }
}

void AssetUpdate::SetOnStateChanged(StateChanged a_cb)
{
    m_onStateChanegd = nullptr;
    m_onStateChanegd = std::move(a_cb);
}

void AssetUpdate::SetOnStateChangedLua(LuaFunction a_func)
{
    m_onStateChangedLua.Release();
    m_onStateChangedLua = std::move(a_func);
    // An unset function means no callback, so the native one is removed too; otherwise it would go
    // on calling an empty script function.
    if (!m_onStateChangedLua.IsSet())
    {
        SetOnStateChanged(nullptr);
        return;
    }
    SetOnStateChanged(
        [this]
        {
            const LuaFunction f = m_onStateChangedLua; // alive even if the script replaces it in its call
            f.Call();
        });
}

// The error code and the cleared running flag are in place before SetState, because the callback
// runs inside it and may read them. Callers must stop their own work after this call, as it does
// not end the routine.
void AssetUpdate::_Fail(int32_t a_nCode, std::string_view a_strText)
{
    Logger::Error(a_strText);
    m_nErrorCode = a_nCode;
    m_bUpdating = false;
    SetState(EAssetUpdateState::Error);
}

// For base B, platform P, version 3.12 and the name media/a.bundle this gives
// B/P/3.12/media/a.bundle. The base must not end in a slash; StartUpdate strips it.
std::string AssetUpdate::_GetDownloadURL(std::string_view a_strName, int32_t a_nMain, int32_t a_nSub) const
{
    return Fmt("{0}/{1}/{2}.{3}/{4}", m_strBaseUpdateURL, Utility::GetPlatformName(), a_nMain, a_nSub,
               a_strName);
}

fsys::path AssetUpdate::_GetDownloadPath(std::string_view a_strName, int32_t a_nMain, int32_t a_nSub) const
{
    const fsys::path folder = engine::fs::PersistentPath() / kDownloadFolder;
    // An empty name asks for a folder: -1 and -1 give the whole download folder, 3 and 12 give its
    // subfolder 3.12.
    if (a_strName.empty())
        return a_nMain == -1 && a_nSub == -1 ? folder : folder / Fmt("{0}.{1}", a_nMain, a_nSub);
    return folder / Fmt("{0}.{1}", a_nMain, a_nSub) / fsys::path(std::string(a_strName));
}

fsys::path AssetUpdate::_GetCachePath(std::string_view a_strName) const
{
    return engine::fs::PersistentPath() / fsys::path(std::string(a_strName));
}

// Tells whether a name from version data may be used as a path in the writable folder. On success
// a_strName is replaced by its normalized form, which callers must use from then on; on refusal it
// is left as it was and a_strWhy holds the reason. The returns use the comma operator: the reason
// is assigned, then false is returned.
bool AssetUpdate::CheckBundleName(std::string& a_strName, std::string& a_strWhy)
{
    if (a_strName.empty())
        return a_strWhy = "empty name", false;
    if (a_strName.find('\0') != std::string::npos)
        return a_strWhy = "NUL byte", false;
    if (a_strName.find('\\') != std::string::npos)
        return a_strWhy = "backslash", false;
    if (a_strName.front() == '/')
        return a_strWhy = "absolute path", false;
    if (!engine::bundle::IsSafeRelativePath(a_strName, &a_strWhy))
        return false;
    const std::string name = engine::bundle::NormalizeBundleName(a_strName);
    // Compared in lower case because on a file system that ignores case another spelling would
    // reach the same file.
    const std::string lower = engine::bundle::LowerAscii(name);
    if (lower == AssetVersionInfo::bundlePath ||
        lower == engine::bundle::LowerAscii(Utility::kStreamVersionFile) || lower == kDownloadFolder ||
        lower.starts_with(std::string(kDownloadFolder) + "/"))
        return a_strWhy = "names a file of the updater", false;
    // The manifest name has to match in case as well, unlike the bundle names below.
    const bool bManifest = name == Utility::GetPlatformName();
    const bool bBundle =
        lower == kRootMediaBundle || (lower.starts_with(std::string(kMediaFolderName) + "/") &&
                                      engine::bundle::EndsWith(lower, engine::bundle::kBundleSuffix));
    if (!bManifest && !bBundle)
        return a_strWhy = "not a bundle name (the platform manifest, media.bundle or media/....bundle)",
               false;
    // A folder inside the writable folder may be a link that leads out of it.
    const fsys::path root = engine::fs::PersistentPath();
    std::error_code ec;
    // weakly_canonical follows links in the part of the path that exists and accepts a missing
    // rest, so a bundle not downloaded yet can pass. The second call overwrites ec; a failure of
    // the first shows as an empty base.
    const fsys::path base = fsys::weakly_canonical(root, ec);
    const fsys::path full = fsys::weakly_canonical(root / name, ec);
    if (ec || base.empty())
        return a_strWhy = "cannot resolve the path", false;
    // Works by path components. With base /w, the path /w2/a becomes ../w2/a and is refused, where
    // a text prefix test would take it for inside. The result is empty when the two have no common
    // root.
    const auto rel = full.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..")
        return a_strWhy = "resolves outside the writable folder", false;
    a_strName = name;
    return true;
}

// Reads the version data of a version bundle; with a_bSigned the signature must verify with the shipped key
// first. a_bOpened tells whether the archive itself opened.
bool AssetUpdate::_ReadVersionBundle(const fsys::path& a_path, bool a_bSigned, AssetVersionInfo& a_out,
                                     std::string& a_err, bool* a_bOpened) const
{
    auto archive = engine::bundle::ArchiveReader::OpenFile(a_path, a_err);
    // Set before the first return, so a caller can tell an archive that did not open from one with
    // missing or malformed data.
    if (a_bOpened)
        *a_bOpened = archive != nullptr;
    if (!archive)
        return false;
    std::string bytes;
    if (!archive->Read(AssetVersionInfo::filePath, bytes, a_err))
        return false;
    // The signature covers the raw bytes and is checked before Parse, so unverified content does
    // not reach the parser on this path.
    if (a_bSigned)
    {
        std::string sigText, err;
        unsigned char sig[crypto_sign_BYTES];
        if (!m_bHasKey)
            return a_err = "no update key is shipped", false;
        if (!archive->Read(AssetVersionInfo::signaturePath, sigText, err))
            return a_err = "unsigned version data", false;
        if (!update_io::Unhex(sigText, sig, sizeof sig))
            return a_err = "malformed signature", false;
        // Zero means the signature fits these exact bytes under the shipped key.
        if (crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size(), m_arrPublicKey.data()) != 0)
            return a_err = "the signature does not verify", false;
    }
    return AssetVersionInfo::Parse(bytes, a_out, a_err);
}

// Removes the cached version bundle, the manifest, the media bundles and the downloads. The stream
// version record stays: it is rewritten by _CheckAndUpdateStreamVersion, and still holds when
// Initialize merely refuses a cached version.
void AssetUpdate::_WipeCache()
{
    const fsys::path w = engine::fs::PersistentPath();
    std::error_code ec;
    for (const std::string_view name : {std::string_view(AssetVersionInfo::bundlePath),
                                        std::string_view(Utility::GetPlatformName()), kRootMediaBundle})
        fsys::remove(w / name, ec);
    _RemoveTree(w / kMediaFolderName);
    _RemoveTree(w / kDownloadFolder);
}

void AssetUpdate::_RemoveLeftovers()
{
    const fsys::path w = engine::fs::PersistentPath();
    const auto isTemp = [](const fsys::path& p)
    { return engine::bundle::EndsWith(p.filename().string(), engine::fs::kTempSuffix); };
    std::error_code ec;
    // Paths are collected first and removed afterwards, so no folder changes while it is being
    // walked.
    std::vector<fsys::path> found;
    for (fsys::directory_iterator it(w, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && isTemp(it->path()))
            found.push_back(it->path());
    // These two folders are searched in depth; elsewhere in the writable folder just the top level
    // is looked at.
    for (const fsys::path& dir : {w / kMediaFolderName, w / kDownloadFolder})
        if (fsys::is_directory(dir, ec))
            for (fsys::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
                if (it->is_regular_file(ec) && isTemp(it->path()))
                    found.push_back(it->path());
    for (const auto& p : found)
        if (fsys::remove(p, ec))
            Logger::LogEx(kAsset, texts::kLeftoverRemoved, p.string());
}

bool AssetUpdate::_CheckAndUpdateStreamVersion()
{
    const fsys::path w = engine::fs::PersistentPath();
    const fsys::path record = w / Utility::kStreamVersionFile;
    // With no readable record both stay -1, which differs from an ordinary shipped version and
    // leads to the wipe below, as on a first run.
    int32_t a = -1, b = -1;
    std::string text;
    std::error_code ec;
    if (fsys::exists(record, ec) && engine::fs::ReadFile(record, text))
    {
        // Left in place, the mark would make the first line malformed and turn the main version
        // into -1.
        if (text.starts_with(kBom))
            text.erase(0, kBom.size());
        std::istringstream in(text);
        a = _ReadVersionLine(in);
        b = _ReadVersionLine(in);
    }
    Logger::LogEx(kAsset, texts::kRecordedStreamVersion, a, b);

    const fsys::path shipped = engine::fs::DataPath() / AssetVersionInfo::bundlePath;
    std::string err;
    auto archive = engine::bundle::ArchiveReader::OpenFile(shipped, err);
    if (!archive)
    {
        _Fail(kUpdateErrShippedBundle, texts::kShippedVersionBundleUnopened);
        return false;
    }
    std::string bytes;
    AssetVersionInfo info;
    if (!archive->Read(AssetVersionInfo::filePath, bytes, err) || !AssetVersionInfo::Parse(bytes, info, err))
    {
        _Fail(kUpdateErrShippedData, texts::kShippedVersionDataMissing);
        return false;
    }
    std::string key;
    // The key comes from the shipped bundle, not from downloaded data. Without it every signed
    // read is refused, so neither a cached version nor its bundles are kept by Initialize.
    m_bHasKey = archive->Read(AssetVersionInfo::publicKeyPath, key, err) &&
                update_io::Unhex(key, m_arrPublicKey.data(), m_arrPublicKey.size());
    if (!m_bHasKey)
        Logger::Warning(texts::kNoUpdateKey);
    // A different shipped version, higher or lower, makes the cache obsolete. The record is
    // written after the wipe: if the run stops in between, or the write fails, the old record
    // still differs and the next start wipes again.
    if (a != info.mainVersion || b != info.subVersion)
    {
        Logger::LogEx(kAsset, texts::kStreamVersionChanged, info.mainVersion, info.subVersion);
        _WipeCache();
        fsys::create_directories(w, ec);
        const std::string record_text = std::string(kBom) + std::to_string(info.mainVersion) + "\n" +
                                        std::to_string(info.subVersion) + "\n";
        if (!engine::fs::AtomicWriteFile(record, record_text, &err))
            Logger::Error(texts::kFileSystemError, err);
    }
    return true;
}

void AssetUpdate::Initialize()
{
    // Has to come first: it may wipe the cache, and it loads the key that the signed read of the
    // cached version bundle needs.
    if (!_CheckAndUpdateStreamVersion())
        return;
    _RemoveLeftovers();
    const fsys::path cached = engine::fs::PersistentPath() / AssetVersionInfo::bundlePath;
    AssetVersionInfo info;
    std::string err;
    std::error_code ec;
    bool bHave = false;
    if (fsys::is_regular_file(cached, ec))
    {
        Logger::LogEx(kAsset, texts::kCachedVersionBundleFound, cached.string());
        bHave = _ReadVersionBundle(cached, true, info, err);
        if (!bHave)
        {
            // A cached version that cannot be trusted says nothing about the cached bundles either.
            Logger::Warning(texts::kCachedVersionRefused, cached.string(), err);
            _WipeCache();
        }
    }
    else
        Logger::LogEx(kAsset, texts::kCachedVersionBundleMissing, cached.string());
    if (!bHave)
    {
        bool bOpened = false;
        const fsys::path shipped = engine::fs::DataPath() / AssetVersionInfo::bundlePath;
        // The fallback is read without a signature. bOpened picks between the two error codes for
        // a bundle that does not open and one whose data cannot be read.
        if (!_ReadVersionBundle(shipped, false, info, err, &bOpened))
        {
            if (!bOpened)
                _Fail(kUpdateErrCurrentBundle, texts::kVersionBundleUnopened);
            else
                _Fail(kUpdateErrCurrentData, texts::kVersionDataMissing);
            return;
        }
    }
    m_nCurrentMainVersion = info.mainVersion;
    m_nCurrentSubVersion = info.subVersion;
    m_fCurrFileLength = 0;
    m_fTotalFileLength = 0;
}

void AssetUpdate::StartUpdate(int32_t a_nLatestMain, int32_t a_nLatestSub, std::string_view a_strBaseURL)
{
    // Error is final for this updater: nothing in StartUpdate leads out of it.
    if (m_state == EAssetUpdateState::Error)
        return;
    if (m_bUpdating)
    {
        Logger::Warning(texts::kUpdateAlreadyRunning);
        return;
    }
    m_nLastestMainVersion = a_nLatestMain;
    m_nLastestSubVersion = a_nLatestSub;
    m_strBaseUpdateURL = std::string(a_strBaseURL);
    // _GetDownloadURL adds its own slash. A base made of slashes alone ends up empty and is
    // reported below when an update is needed.
    while (!m_strBaseUpdateURL.empty() && m_strBaseUpdateURL.back() == '/')
        m_strBaseUpdateURL.pop_back();
    Logger::LogEx(kAsset, texts::kVersionStep, m_nCurrentMainVersion, m_nCurrentSubVersion, a_nLatestMain,
                  a_nLatestSub);
    // From current 3.12, a latest 4.0 or 2.9 gives DownloadNewAPP, 3.12 or 3.10 gives Finished,
    // and 3.14 starts the routine. The main versions are compared for equality, not order.
    if (m_nCurrentMainVersion != a_nLatestMain)
        SetState(EAssetUpdateState::DownloadNewAPP);
    else if (m_nCurrentSubVersion >= a_nLatestSub)
        SetState(EAssetUpdateState::Finished);
    else if (m_strBaseUpdateURL.empty())
    {
        Logger::Error(texts::kEmptyBaseUrl);
        m_nErrorCode = kUpdateErrEmptyUrl;
        SetState(EAssetUpdateState::Error);
    }
    else
    {
        // Set before the routine starts, so a second StartUpdate is turned away while this one
        // runs.
        m_bUpdating = true;
        StartRoutine(UpdateAssets());
    }
}

// The version bundle of the last committed sub version becomes the cached current version.
bool AssetUpdate::_Commit(int32_t a_nMain, int32_t a_nSub, int32_t a_nStartSub)
{
    const fsys::path from = _GetDownloadPath(AssetVersionInfo::bundlePath, a_nMain, a_nSub);
    const fsys::path to = _GetCachePath(AssetVersionInfo::bundlePath);
    std::string bytes, err;
    // The write replaces the cached version bundle, which is what the next start reads. Until it
    // succeeds that start still sees the earlier version and goes through this sub version again,
    // so the commit must follow the version's file actions.
    if (!engine::fs::ReadFile(from, bytes, &err) || !engine::fs::AtomicWriteFile(to, bytes, &err))
    {
        _Fail(kUpdateErrFileSystem, Fmt(texts::kFileSystemError, err));
        return false;
    }
    Logger::LogEx(kAsset, texts::kCachedFile, from.string());
    const fsys::path folder = _GetDownloadPath("", a_nMain, a_nSub);
    std::error_code ec;
    if (fsys::exists(folder, ec))
    {
        fsys::remove_all(folder, ec);
        Logger::LogEx(kAsset, texts::kRemoveFolder, folder.string());
    }
    // Logged before the number below changes, so it shows the step from old to new.
    Logger::LogEx(kAsset, texts::kVersionStep, m_nCurrentMainVersion, m_nCurrentSubVersion, a_nMain, a_nSub);
    m_nCurrentSubVersion = a_nSub;
    // Progress counts from the start of the run: starting at 12, the commit of 14 gives 2.
    m_nCurrUpdateVersion = a_nSub - a_nStartSub;
    return true;
}

// Runs the update; anything thrown inside it ends the update in Error instead of leaving it running.
engine::Routine AssetUpdate::UpdateAssets()
{
    // The inner routine is resumed by hand, one step per frame, so that what it throws arrives at
    // the Resume call below.
    engine::Routine run = _RunUpdate();
    for (;;)
    {
        try
        {
            run.Resume();
        }
        catch (const std::exception& e)
        {
            _Fail(kUpdateErrFileSystem, Fmt(texts::kUpdateFailed, e.what()));
            co_return;
        }
        if (run.IsDone())
            co_return;
        co_await engine::NextFrame{};
    }
}

engine::Routine AssetUpdate::_RunUpdate()
{
    SetState(EAssetUpdateState::UpdateAssetBundle);
    const int32_t nMain = m_nCurrentMainVersion;
    // Kept apart because m_nCurrentSubVersion moves with each commit, while progress is measured
    // from the start. From 12 to 15 the maximum is 3.
    const int32_t nStartSub = m_nCurrentSubVersion;
    m_nMaxUpdateVersion = m_nLastestSubVersion - nStartSub;
    m_nCurrUpdateVersion = 0;
    // One action per bundle survives. New in 13, Modify in 14 and Delete in 15 leave just the
    // Delete of 15, so the bundle is not fetched at all.
    std::map<std::string, AssetUpdateInfo> plan;
    std::map<std::string, AssetVersionInfo::UpdateInfo> entryOf;
    int32_t nLastGathered = nStartSub;

    // Gather phase: every version bundle up to the latest, in order; a later entry replaces an earlier one.
    for (int32_t v = nStartSub + 1; v <= m_nLastestSubVersion; ++v)
    {
        VerifiedVersion got;
        {
            // Driven by hand, one step per frame. The surrounding block ends r before its result
            // is used.
            engine::Routine r = _FetchVersion(nMain, v, got);
            for (r.Resume(); !r.IsDone(); r.Resume())
                co_await engine::NextFrame{};
        }
        if (!got.bOk)
            co_return; // the state is Error already
        for (auto& e : got.info.arrInfos)
        {
            std::string name = e.name, why;
            // Names are checked during gathering, so a single refused name ends the update before
            // the file phase changes a cached bundle.
            if (!CheckBundleName(name, why))
            {
                _Fail(kUpdateErrBundleName, Fmt(texts::kBundleNameRefused, e.name, why));
                co_return;
            }
            // Keyed by the normalized name, so two spellings that normalize alike share one entry.
            AssetUpdateInfo& a = plan[name];
            a = {name, nMain, v, e.eUpdateType};
            e.name = name;
            entryOf[name] = e;
        }
        // Kept for the end of the run: if 15 is the latest and its list is empty, no action
        // commits it, and the commit after the loop does.
        nLastGathered = v;
        Logger::LogEx(kAsset, texts::kUnloadVersionBundle,
                      _GetDownloadPath(AssetVersionInfo::bundlePath, nMain, v).string());
    }

    // File phase: actions by sub version; each sub version is committed after its last action.
    std::vector<AssetUpdateInfo> actions;
    for (auto& [name, a] : plan)
        actions.push_back(a);
    // The map delivers names in order and the stable sort keeps that order within a sub version,
    // so equal input gives the same sequence of actions.
    std::stable_sort(actions.begin(), actions.end(),
                     [](const AssetUpdateInfo& x, const AssetUpdateInfo& y)
                     { return x.subVersion < y.subVersion; });
    m_nTotalDownloadFile = static_cast<int32_t>(actions.size());
    m_nCurrDownloadFile = 0;
    Logger::LogEx(kAsset, texts::kUpdateFilesStart);
    for (size_t i = 0; i < actions.size(); ++i)
    {
        const AssetUpdateInfo& a = actions[i];
        if (a.updateType == AssetVersionInfo::EUpdateType::Modify ||
            a.updateType == AssetVersionInfo::EUpdateType::New)
        {
            bool bOk = false;
            {
                // entryOf was filled together with the plan, so the entry belongs to the same sub
                // version as the action.
                engine::Routine r = _FetchFile(a, entryOf[a.name], bOk);
                for (r.Resume(); !r.IsDone(); r.Resume())
                    co_await engine::NextFrame{};
            }
            if (!bOk)
                co_return;
        }
        else if (a.updateType == AssetVersionInfo::EUpdateType::Delete)
        {
            Logger::LogEx(kAsset, texts::kTryDeleteBundle, a.name);
            const fsys::path cache = _GetCachePath(a.name);
            std::error_code ec;
            // A bundle that is not in the cache needs no deletion and counts as done.
            if (fsys::is_regular_file(cache, ec))
            {
                if (!fsys::remove(cache, ec))
                {
                    _Fail(kUpdateErrFileSystem,
                          Fmt(texts::kFileSystemError, cache.string() + ": " + ec.message()));
                    co_return;
                }
                Logger::LogEx(kAsset, texts::kDeletedBundle, a.name);
            }
        }
        Logger::LogEx("common", texts::kActionDone, a.name, a.mainVersion, a.subVersion);
        ++m_nCurrDownloadFile;
        // Commits after the last action of a sub version. For actions of 13, 13 and 15 that is
        // after the second and the third; 14, left without actions, is covered by the commit of
        // 15.
        if (i + 1 == actions.size() || actions[i + 1].subVersion != a.subVersion)
            if (!_Commit(a.mainVersion, a.subVersion, nStartSub))
                co_return;
    }
    // Sub versions whose lists held nothing still move the current version forward.
    if (nLastGathered > m_nCurrentSubVersion && !_Commit(nMain, nLastGathered, nStartSub))
        co_return;
    Logger::LogEx(kAsset, texts::kUpdateFilesEnd);
    const fsys::path downloads = _GetDownloadPath("", -1, -1);
    std::error_code ec;
    if (fsys::exists(downloads, ec))
    {
        fsys::remove_all(downloads, ec);
        Logger::LogEx(kAsset, texts::kRemoveFolder, downloads.string());
    }
    // Done before Finished is announced, so a callback that loads assets finds the manager already
    // set up again. Without a manager the step is skipped.
    if (AssetManager* manager = AssetManager::TryGet())
        manager->ReInit();
    Logger::LogEx(kAsset, texts::kReInitManager);
    // Cleared before SetState, so the callback can call StartUpdate again without being turned
    // away as already running.
    m_bUpdating = false;
    SetState(EAssetUpdateState::Finished);
}

} // namespace cs
