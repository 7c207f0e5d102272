// The asset updater: detects a reinstalled app and wipes stale downloads, reads the current content version,
// and brings the downloaded bundles up to the server's sub version, one signed version bundle after the
// other, with resumable, verified downloads into the writable folder.
#pragma once

#include "assets/asset_version_info.h"
#include "engine/routine/routine.h"
#include "engine/scene/component.h"
#include "script/lua_ref.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cs
{

enum class EAssetUpdateState
{
    Invalid = -1,
    DownloadNewAPP = 0,
    UpdateAssetBundle = 1,
    Error = 2,
    Finished = 3,
};

// Printing of EAssetUpdateState ("Invalid", "DownloadNewAPP", ...).
const char* AssetUpdateStateName(EAssetUpdateState a_e);

// The causes of the state Error, as errorCode gives them.
enum EAssetUpdateError : int32_t
{
    kUpdateErrShippedBundle = 1, // the shipped version bundle cannot be opened
    kUpdateErrShippedData = 2,   // the shipped version bundle holds no version data
    kUpdateErrCurrentBundle = 3, // no current version bundle can be opened
    kUpdateErrCurrentData = 4,   // the current version bundle holds no version data
    kUpdateErrEmptyUrl = 5,      // an update is needed but the base address is empty
    kUpdateErrVersionData = 6,   // a downloaded version bundle is unusable, unsigned or of another version
    kUpdateErrFileVerify = 7,    // a file failed verification twice or grew beyond its length twice
    kUpdateErrBundleName = 8,    // version data named a refused bundle
    kUpdateErrFileSystem = 9,    // a file-system error (a full disk, say) while updating
};

// The updater component (on the node "AssetUpdate"). Main thread only. Failures are reported as the state
// Error with errorCode set and one Logger.Error line; nothing throws out of it.
class AssetUpdate : public engine::Component
{
public:
    // One planned action of the file phase.
    struct AssetUpdateInfo
    {
        std::string name;
        int32_t mainVersion = 0;
        int32_t subVersion = 0;
        AssetVersionInfo::EUpdateType updateType = AssetVersionInfo::EUpdateType::Invalid;
    };

    // Network pacing; the defaults are the field values, tests shorten them.
    struct Tuning
    {
        double idleTimeoutSeconds = 20;   // no byte for this long fails a request (counts as a network error)
        double firstRetrySeconds = 1;     // back-off of the first retry, doubled per retry ...
        double maxRetrySeconds = 30;      // ... up to this
        size_t nBytesPerFrame = 8u << 20; // hashing and copying of files on disk, per frame at most ...
        double fDiskSecondsPerFrame = 0.008; // ... and for no longer than this (a 1 MiB slice at a time)
    };

    using StateChanged = std::function<void()>;

    AssetUpdate();
    ~AssetUpdate() override;

    // Start-of-run check (reinstall wipe, leftover temp files) and the current version. On failure the state
    // is Error with the code 1 to 4; on success it stays Invalid.
    void Initialize();
    // Decides and starts the update to the latest version: DownloadNewAPP, Finished, Error (code 5) or the
    // update routine. Ignored in the state Error and while an update runs.
    void StartUpdate(int32_t a_nLatestMain, int32_t a_nLatestSub, std::string_view a_strBaseURL);
    // Installing a new app is the platform's business: does nothing.
    void DownLoadNewApp(std::string_view a_strPath) {}

    // --- properties ---
    int32_t GetErrorCode() const { return m_nErrorCode; }
    void SetErrorCode(int32_t a_n) { m_nErrorCode = a_n; }
    int32_t GetCurrDownloadFile() const { return m_nCurrDownloadFile; }
    void SetCurrDownloadFile(int32_t a_n) { m_nCurrDownloadFile = a_n; }
    int32_t GetTotalDownloadFile() const { return m_nTotalDownloadFile; }
    void SetTotalDownloadFile(int32_t a_n) { m_nTotalDownloadFile = a_n; }
    float GetCurrFileLength() const { return m_fCurrFileLength; }
    void SetCurrFileLength(float a_f) { m_fCurrFileLength = a_f; }
    float GetTotalFileLength() const { return m_fTotalFileLength; }
    void SetTotalFileLength(float a_f) { m_fTotalFileLength = a_f; }
    int32_t GetCurrUpdateVersion() const { return m_nCurrUpdateVersion; }
    void SetCurrUpdateVersion(int32_t a_n) { m_nCurrUpdateVersion = a_n; }
    int32_t GetMaxUpdateVersion() const { return m_nMaxUpdateVersion; }
    void SetMaxUpdateVersion(int32_t a_n) { m_nMaxUpdateVersion = a_n; }
    int32_t GetCurrMainVersion() const { return m_nCurrentMainVersion; }
    int32_t GetCurrSubVersion() const { return m_nCurrentSubVersion; }
    int32_t GetLastestMainVersion() const { return m_nLastestMainVersion; }
    int32_t GetLastestSubVersion() const { return m_nLastestSubVersion; }
    // Consecutive failed attempts of the current request (0 once it makes progress), and the last failure.
    int32_t GetRetryCount() const { return m_nRetryCount; }
    const std::string& GetLastError() const { return m_strLastError; }
    EAssetUpdateState GetState() const { return m_state; }
    // A different value is stored, then the state-changed callback runs (an exception from it is logged).
    void SetState(EAssetUpdateState a_e);
    // Replaces the state-changed callback (the previous one is dropped first); empty: none.
    void SetOnStateChanged(StateChanged a_cb);
    // The script form: the function is held as a script reference and called with no arguments (protected; an
    // error is logged and the update carries on). Setting another, or none, releases the previous one first.
    void SetOnStateChangedLua(LuaFunction a_func);
    const LuaFunction& GetOnStateChangedLua() const { return m_onStateChangedLua; }
    bool IsUpdating() const { return m_bUpdating; }

    void SetTuning(const Tuning& a_t) { m_tuning = a_t; }
    const Tuning& GetTuning() const { return m_tuning; }

    // "<base>/<platform>/<main>.<sub>/<name>".
    std::string _GetDownloadURL(std::string_view a_strName, int32_t a_nMain, int32_t a_nSub) const;
    // W/"download", W/"download"/<main>.<sub> or W/"download"/<main>.<sub>/<name> (see the data model).
    std::filesystem::path _GetDownloadPath(std::string_view a_strName, int32_t a_nMain, int32_t a_nSub) const;
    // W/<name>.
    std::filesystem::path _GetCachePath(std::string_view a_strName) const;

    // True when a bundle name from downloaded data may be written or deleted in the writable folder: a
    // bundle name (the platform's manifest, "media.bundle" or "media/....bundle") that stays inside it and
    // is none of the updater's own files. a_strName is normalised in place; a_strWhy says why not.
    static bool CheckBundleName(std::string& a_strName, std::string& a_strWhy);

    void OnDestroy() override;

private:
    struct DownloadJob;
    struct DownloadResult;
    // The outcome of fetching one version bundle.
    struct VerifiedVersion
    {
        bool bOk = false;
        AssetVersionInfo info;
    };

    bool _CheckAndUpdateStreamVersion();
    void _WipeCache();
    void _RemoveLeftovers();
    bool _ReadVersionBundle(const std::filesystem::path& a_path, bool a_bSigned, AssetVersionInfo& a_out,
                            std::string& a_err, bool* a_bOpened = nullptr) const;
    void _Fail(int32_t a_nCode, std::string_view a_strText);
    engine::Routine UpdateAssets();
    engine::Routine _RunUpdate();
    engine::Routine _FetchVersion(int32_t a_nMain, int32_t a_nSub, VerifiedVersion& a_out);
    engine::Routine _FetchFile(const AssetUpdateInfo& a_action, const AssetVersionInfo::UpdateInfo& a_info,
                               bool& a_bOk);
    engine::Routine _DownLoadAssets(const DownloadJob& a_job, DownloadResult& a_result);
    // Counts a failed attempt, logs the retry and gives the real time at which to try again.
    double _BeginBackOff(std::string_view a_strWhat, std::string a_strWhy);
    // True when this frame's share of disk work (bytes or time) is used up.
    bool _DiskSliceDone(size_t a_nBytesThisFrame, std::chrono::steady_clock::time_point a_frameStart) const;
    engine::Routine _CopyIntoCache(const std::filesystem::path& a_from, const std::filesystem::path& a_to,
                                   const std::string& a_strSha256, std::string& a_err);
    bool _Commit(int32_t a_nMain, int32_t a_nSub, int32_t a_nStartSub);

    int32_t m_nErrorCode = 0;
    int32_t m_nCurrDownloadFile = 0;
    int32_t m_nTotalDownloadFile = 0;
    float m_fCurrFileLength = 0;
    float m_fTotalFileLength = 0;
    int32_t m_nCurrUpdateVersion = 0;
    int32_t m_nMaxUpdateVersion = 0;
    std::string m_strBaseUpdateURL;
    int32_t m_nCurrentMainVersion = 0;
    int32_t m_nCurrentSubVersion = 0;
    int32_t m_nLastestMainVersion = 0;
    int32_t m_nLastestSubVersion = 0;
    StateChanged m_onStateChanegd;
    LuaFunction m_onStateChangedLua;
    EAssetUpdateState m_state = EAssetUpdateState::Invalid;

    int32_t m_nRetryCount = 0;
    std::string m_strLastError;
    bool m_bUpdating = false;
    bool m_bDestroying = false;
    bool m_bHasKey = false;
    std::array<unsigned char, 32> m_arrPublicKey{};
    Tuning m_tuning;
};

} // namespace cs
