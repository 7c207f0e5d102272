// The updater's transfers: fetching a version bundle or a bundle file with one more try after a failed
// verification, the resumable download routine (HEAD, then ranged GETs whose bytes are written and hashed as
// they arrive), the retry back-off, and the atomic copy into the cache.
#include "assets/asset_update.h"

#include "assets/asset_update_io.h"
#include "assets/asset_update_texts.h"
#include "core/logger.h"
#include "engine/app/host.h"
#include "engine/fs/files.h"
#include "engine/http/http.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <future>
#include <sys/stat.h>
#include <vector>

namespace cs
{

namespace fsys = std::filesystem;
using update_io::Fmt;
using update_io::UniqueFd;

namespace
{
constexpr std::string_view kAsset = "asset";
// A version bundle holds one small data asset; anything announced larger is not one.
constexpr long long kMaxVersionBundleBytes = 16ll << 20;
// The disk budget is checked once per chunk, so a frame does at least one whole chunk. With the
// default 8 MiB budget that is up to 8 chunks, fewer if the time limit is reached first.
constexpr size_t kIoChunk = 1u << 20;

// Reads errno at the moment of the call, so it must run before any clean-up such as unlink, which
// could overwrite the cause.
std::string _Errno(const std::string& a_strWhat)
{
    return a_strWhat + ": " + std::strerror(errno);
}
} // namespace

// One transfer's input. The routine takes it by reference and keeps using it over many frames, so
// the caller holds it in its own frame until the routine is done.
struct AssetUpdate::DownloadJob
{
    std::string url;
    fsys::path path;
    long long nExpected = -1; // the signed size; -1: take the HEAD length (version bundles)
    std::string sha256;       // empty: no hash check (a version bundle's signature is checked by the caller)
};

// How a transfer ended. Network failures never appear here because the routine retries them
// itself; callers see only outcomes that waiting would not cure.
struct AssetUpdate::DownloadResult
{
    enum class EOutcome
    {
        Ok,
        Mismatch,   // complete, but the hash differs
        TooLong,    // grew beyond its length (or a version bundle announced too large)
        FileSystem, // the file could not be written
    };
    EOutcome eOutcome = EOutcome::Ok;
    std::string detail;
};

// Delays double from firstRetrySeconds up to maxRetrySeconds: with the defaults failures 1 to 5
// wait 1, 2, 4, 8 and 16 s, and the sixth would wait 32 s but is cut to 30. The exponent stops at
// 16 so a long outage cannot push the power out of range. The count is not reset here; the
// download routine does that once there is progress.
double AssetUpdate::_BeginBackOff(std::string_view a_strWhat, std::string a_strWhy)
{
    ++m_nRetryCount;
    m_strLastError = std::move(a_strWhy);
    const double delay =
        std::min(m_tuning.maxRetrySeconds,
                 m_tuning.firstRetrySeconds * std::pow(2.0, std::min(m_nRetryCount - 1, 16)));
    Logger::LogEx(kAsset, texts::kRetryWait, a_strWhat, m_strLastError, m_nRetryCount, delay);
    // An absolute real time rather than a duration: callers compare it with the clock once per
    // frame and go on yielding until it has passed.
    return engine::Time::RealtimeSinceStartup() + delay;
}

// Gets the bundle in at most two attempts. The caller must test a_out.bOk and not a_out.info,
// since info may already be filled from a bundle that was then refused for its version. When bOk
// stays false, _Fail has been called.
engine::Routine AssetUpdate::_FetchVersion(int32_t a_nMain, int32_t a_nSub, VerifiedVersion& a_out)
{
    const std::string url = _GetDownloadURL(AssetVersionInfo::bundlePath, a_nMain, a_nSub);
    const fsys::path path = _GetDownloadPath(AssetVersionInfo::bundlePath, a_nMain, a_nSub);
    std::string why;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        std::error_code ec;
        if (fsys::exists(path, ec))
        {
            // A version bundle is always downloaded whole.
            Logger::LogEx(kAsset, texts::kForceDelete, path.string());
            // Left in place, an old file would be resumed, joining bytes of two transfers, and
            // with no hash in the job the transfer itself would not notice.
            fsys::remove(path, ec);
        }
        // Size -1 and an empty hash: the HEAD length decides when the file is complete, and the
        // signature check below decides whether it is accepted.
        DownloadJob job{url, path, -1, {}};
        DownloadResult result;
        {
            // The inner routine is driven by hand, one Resume per frame, so its waits become waits
            // of this routine. It writes into result by reference, which is why result is declared
            // outside this block.
            engine::Routine r = _DownLoadAssets(job, result);
            for (r.Resume(); !r.IsDone(); r.Resume())
                co_await engine::NextFrame{};
        }
        // A disk error ends the update at once; only a refused bundle earns the second attempt.
        if (result.eOutcome == DownloadResult::EOutcome::FileSystem)
        {
            _Fail(kUpdateErrFileSystem, Fmt(texts::kFileSystemError, result.detail));
            co_return;
        }
        Logger::LogEx(kAsset, texts::kLoadVersionBundle, path.string());
        bool bOk = false;
        if (result.eOutcome == DownloadResult::EOutcome::Ok)
        {
            bool bOpened = false;
            bOk = _ReadVersionBundle(path, true, a_out.info, why, &bOpened);
            if (bOk)
                Logger::LogEx(kAsset, texts::kLoadVersionAsset, AssetVersionInfo::filePath);
            // A signed bundle of another version served again is refused.
            if (bOk && (a_out.info.mainVersion != a_nMain || a_out.info.subVersion != a_nSub))
            {
                // For example, asking for 1.8 and receiving a correctly signed 1.7 ends here. It
                // is then treated like a bad signature: deleted and fetched once more.
                why = Fmt("it holds version {0}.{1}", a_out.info.mainVersion, a_out.info.subVersion);
                bOk = false;
            }
        }
        else
            why = result.detail;
        if (bOk)
        {
            a_out.bOk = true;
            co_return;
        }
        Logger::Warning(texts::kVersionBundleRefused, path.string(), why);
        fsys::remove(path, ec);
        if (attempt == 0)
            Logger::LogEx(kAsset, texts::kVersionBundleRetry, url);
    }
    // Reached only when both attempts were refused; why still holds the reason of the second one.
    Logger::Error(texts::kVersionBundleBad, a_nMain, a_nSub);
    _Fail(kUpdateErrVersionData, Fmt(texts::kVersionBundleRefused, path.string(), why));
}

// Brings one bundle file into the cache: download, verify, then copy. Unlike a version bundle, a
// partial file from an earlier run is kept and resumed, because the signed size and hash expose
// any wrong bytes at the end.
engine::Routine AssetUpdate::_FetchFile(const AssetUpdateInfo& a_action,
                                        const AssetVersionInfo::UpdateInfo& a_info, bool& a_bOk)
{
    // Stays false on each early exit, and each of those calls _Fail first, so the caller need not
    // report the error again.
    a_bOk = false;
    const std::string url = _GetDownloadURL(a_action.name, a_action.mainVersion, a_action.subVersion);
    const fsys::path path = _GetDownloadPath(a_action.name, a_action.mainVersion, a_action.subVersion);
    std::error_code ec;
    // Has no end condition because the body leaves it: success breaks out, while a disk error or
    // the second failed verification returns.
    for (int attempt = 0;; ++attempt)
    {
        DownloadJob job{url, path, a_info.size, a_info.sha256};
        DownloadResult result;
        {
            engine::Routine r = _DownLoadAssets(job, result);
            for (r.Resume(); !r.IsDone(); r.Resume())
                co_await engine::NextFrame{};
        }
        if (result.eOutcome == DownloadResult::EOutcome::Ok)
            break;
        if (result.eOutcome == DownloadResult::EOutcome::FileSystem)
        {
            _Fail(kUpdateErrFileSystem, Fmt(texts::kFileSystemError, result.detail));
            co_return;
        }
        // The bad file must go before the retry. A complete file with a wrong hash would otherwise
        // count as fully downloaded, skip the GET and fail again in the same way.
        fsys::remove(path, ec);
        if (attempt == 1)
        {
            _Fail(kUpdateErrFileVerify, Fmt(texts::kFileFailedTwice, a_action.name, result.detail));
            co_return;
        }
        Logger::Warning(texts::kFileRefetch, a_action.name, result.detail);
    }
    const fsys::path cache = _GetCachePath(a_action.name);
    if (fsys::exists(cache, ec))
        Logger::LogEx(kAsset, texts::kDeleteOldCached, a_action.name); // replaced atomically below
    // Taken from the full path because a bundle name may contain a folder, as in
    // "media/....bundle", which need not exist yet.
    const fsys::path dir = cache.parent_path();
    if (!fsys::is_directory(dir, ec))
    {
        fsys::create_directories(dir, ec);
        if (ec)
        {
            _Fail(kUpdateErrFileSystem, Fmt(texts::kFileSystemError, dir.string() + ": " + ec.message()));
            co_return;
        }
        Logger::LogEx(kAsset, texts::kCreateCacheFolder, dir.string());
    }
    // The only result of the copy: empty means the file is in the cache, anything else is the
    // reason it is not.
    std::string err;
    {
        engine::Routine r = _CopyIntoCache(path, cache, a_info.sha256, err);
        for (r.Resume(); !r.IsDone(); r.Resume())
            co_await engine::NextFrame{};
    }
    if (!err.empty())
    {
        _Fail(kUpdateErrFileSystem, Fmt(texts::kFileSystemError, err));
        co_return;
    }
    // The download itself stays where it is. If the update is interrupted later, the next run
    // finds it complete, hashes it again and copies it without a GET.
    Logger::LogEx(kAsset, texts::kCachedFile, a_action.name);
    a_bOk = true;
}

bool AssetUpdate::_DiskSliceDone(size_t a_nBytesThisFrame,
                                 std::chrono::steady_clock::time_point a_frameStart) const
{
    // Bytes are tested first, then time. On a disk that needs 10 ms per 1 MiB chunk, the default 8
    // ms limit ends the slice after a single chunk, long before the byte limit.
    if (a_nBytesThisFrame >= m_tuning.nBytesPerFrame)
        return true;
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - a_frameStart;
    return spent.count() >= m_tuning.fDiskSecondsPerFrame;
}

// Writes to a temporary file beside the target and renames it only after the hash and the flush
// have succeeded, so the old cached file stays intact until a complete one takes its place. Each
// failure path removes the temporary file and sets a_err.
engine::Routine AssetUpdate::_CopyIntoCache(const fsys::path& a_from, const fsys::path& a_to,
                                            const std::string& a_strSha256, std::string& a_err)
{
    // Same folder as the target, hence the same file system, which rename needs in order to
    // replace the file in one step.
    const fsys::path temp = fsys::path(a_to.string() + std::string(engine::fs::kTempSuffix));
    UniqueFd in(::open(a_from.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!in || !out)
    {
        // Composed before the unlink below, which may change errno.
        a_err = _Errno(!in ? a_from.string() : temp.string());
        ::unlink(temp.c_str());
        co_return;
    }
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);
    std::vector<char> buf(kIoChunk);
    size_t nThisFrame = 0;
    auto frameStart = std::chrono::steady_clock::now();
    for (;;)
    {
        const ssize_t n = ::read(in.Get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 ||
            (n > 0 && !update_io::WriteAll(out.Get(), std::string_view(buf.data(), static_cast<size_t>(n)))))
        {
            a_err = _Errno(temp.string());
            ::unlink(temp.c_str());
            co_return;
        }
        if (n == 0)
            break;
        // Hashes the very bytes just written, so the check after the loop speaks for the copy and
        // not for an earlier reading of the source.
        update_io::HashUpdate(hash, std::string_view(buf.data(), static_cast<size_t>(n)));
        nThisFrame += static_cast<size_t>(n);
        if (_DiskSliceDone(nThisFrame, frameStart))
        {
            co_await engine::NextFrame{};
            // Both budgets restart after the yield; otherwise the used-up slice would count
            // against the new frame and each frame would do only one chunk.
            nThisFrame = 0;
            frameStart = std::chrono::steady_clock::now();
        }
    }
    // The copy must be the verified file: a change on disk since then never reaches the cache.
    if (!a_strSha256.empty() && update_io::FinalHex(hash) != a_strSha256)
    {
        a_err = a_from.string() + " changed on disk after it was verified";
        ::unlink(temp.c_str());
        co_return;
    }
    // Flushing a large file to the disk takes long (a quarter of a second for 200 MiB here): it runs on a
    // worker thread while the frames go on. Leaving early, the future's destructor waits for it before the
    // descriptor closes.
    const int nFd = out.Get();
    // errno belongs to the thread that made the call, so the worker hands it back as its result,
    // with 0 for success.
    std::future<int> flushed =
        std::async(std::launch::async, [nFd] { return ::fsync(nFd) == 0 ? 0 : errno; });
    while (flushed.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        co_await engine::NextFrame{};
    if (const int nErr = flushed.get(); nErr != 0)
    {
        // Puts the worker's error into this thread's errno, where _Errno looks for it.
        errno = nErr;
        a_err = _Errno(temp.string());
        ::unlink(temp.c_str());
        co_return;
    }
    out.Reset();
    // The data is already flushed at this point. Renaming earlier could leave the final name
    // pointing at incomplete content after a power loss.
    if (::rename(temp.c_str(), a_to.c_str()) != 0)
    {
        a_err = _Errno(a_to.string());
        ::unlink(temp.c_str());
        co_return;
    }
    // The rename is a change to the folder, so the folder needs its own flush to make the new
    // entry last.
    update_io::SyncFolder(a_to.parent_path());
}

// Asks for the length, hashes what is already on disk, then requests the missing rest until the
// file is full. Failed requests are retried without a limit on their number. Throughout, nFile,
// the hash state and the descriptor's position must describe the same bytes; each path that
// changes one has to change the others.
engine::Routine AssetUpdate::_DownLoadAssets(const DownloadJob& a_job, DownloadResult& a_result)
{
    using EOutcome = DownloadResult::EOutcome;
    // Starts as Ok with no detail, so reaching the end without an assignment means success.
    a_result = {};
    const std::string& url = a_job.url;
    Logger::LogEx(kAsset, texts::kDownloadStart, url, a_job.path.string());

    // The length: a HEAD reply with a numeric Content-Length. Anything else is a failed request.
    long long nHead = -1;
    for (;;)
    {
        engine::http::RequestOptions o;
        o.method = engine::http::Method::Head;
        o.url = url;
        o.idleTimeoutSeconds = m_tuning.idleTimeoutSeconds;
        auto req = engine::http::Start(std::move(o));
        while (!req->IsDone())
            co_await engine::NextFrame{};
        std::string why;
        if (!req->Error().empty())
            why = req->Error();
        else if (req->Status() < 200 || req->Status() > 299)
            why = Fmt("HTTP status {0}", req->Status());
        else if (req->ContentLength() < 0)
            why = "no numeric Content-Length";
        else
        {
            nHead = req->ContentLength();
            break;
        }
        req.reset();
        Logger::LogEx(kAsset, texts::kHeadFailed);
        const double until = _BeginBackOff("HEAD " + url, why);
        while (engine::Time::RealtimeSinceStartup() < until)
            co_await engine::NextFrame{};
    }
    // The GET phase starts with a fresh back-off, however many HEAD requests failed.
    m_nRetryCount = 0;
    long long nTotal = nHead;
    if (a_job.nExpected >= 0)
    {
        if (nHead != a_job.nExpected)
            Logger::Warning(texts::kSignedSizeWins, nHead, url, a_job.nExpected);
        // With 1200 bytes signed and 1000 announced, the total is 1200: the signed value decides
        // when the file is complete.
        nTotal = a_job.nExpected;
    }
    else if (nHead > kMaxVersionBundleBytes)
    {
        // Only jobs without a signed size come here. Refusing now also bounds the memory used
        // later, as a reply without a range is held in full up to nTotal.
        a_result = {EOutcome::TooLong, Fmt("the server announces {0} bytes", nHead)};
        co_return;
    }
    Logger::LogEx(kAsset, texts::kTotalLength, nTotal);

    std::error_code ec;
    const fsys::path dir = a_job.path.parent_path();
    if (!fsys::is_directory(dir, ec))
    {
        fsys::create_directories(dir, ec);
        if (ec)
        {
            a_result = {EOutcome::FileSystem, dir.string() + ": " + ec.message()};
            co_return;
        }
        Logger::LogEx(kAsset, texts::kCreateFolder, dir.string());
    }
    // No O_TRUNC, since existing bytes are the resume point, and read access because they must be
    // hashed first.
    UniqueFd fd(::open(a_job.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    struct stat st
    {
    };
    if (!fd || ::fstat(fd.Get(), &st) != 0)
    {
        a_result = {EOutcome::FileSystem, _Errno(a_job.path.string())};
        co_return;
    }
    long long nFile = st.st_size;
    m_fCurrFileLength = static_cast<float>(nFile) / 1024.0f;
    m_fTotalFileLength = static_cast<float>(nTotal) / 1024.0f;
    // Such a file cannot be completed by appending. The caller deletes it and starts from nothing.
    if (nFile > nTotal)
    {
        Logger::Error(texts::kFileTooLong, url);
        a_result = {EOutcome::TooLong, Fmt("{0} bytes on disk, {1} expected", nFile, nTotal)};
        co_return;
    }

    // What is on disk already is hashed a slice per frame, so resuming a large file never stalls a frame.
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);
    {
        std::vector<char> buf(kIoChunk);
        long long nDone = 0;
        size_t nThisFrame = 0;
        auto frameStart = std::chrono::steady_clock::now();
        while (nDone < nFile)
        {
            // The last read is cut to what remains: a 2.5 MiB file is read as 1, 1 and 0.5 MiB.
            const size_t want =
                static_cast<size_t>(std::min<long long>(static_cast<long long>(buf.size()), nFile - nDone));
            const ssize_t n = ::pread(fd.Get(), buf.data(), want, nDone);
            if (n <= 0)
            {
                a_result = {EOutcome::FileSystem, _Errno(a_job.path.string())};
                co_return;
            }
            update_io::HashUpdate(hash, std::string_view(buf.data(), static_cast<size_t>(n)));
            nDone += n;
            nThisFrame += static_cast<size_t>(n);
            if (_DiskSliceDone(nThisFrame, frameStart))
            {
                co_await engine::NextFrame{};
                nThisFrame = 0;
                frameStart = std::chrono::steady_clock::now();
            }
        }
    }
    if (nFile == nTotal)
        Logger::LogEx(kAsset, texts::kNoUpdateNeeded, url);
    // pread leaves the file position alone, so it is still 0 here; without this seek the first
    // received chunk would overwrite the start of the file.
    if (::lseek(fd.Get(), nFile, SEEK_SET) < 0)
    {
        a_result = {EOutcome::FileSystem, _Errno(a_job.path.string())};
        co_return;
    }

    while (nFile < nTotal)
    {
        // The reply's bytes reach the file only from a 206 whose range starts at the file's length; a reply
        // without a range (a server that ignores "Range") is held until its status shows it is a 200.
        enum class EMode
        {
            Unknown,
            Ranged,
            Whole,
            Refused,
        };
        const long long nStart = nFile;
        // A copy of the state, because a hash cannot be wound back. It is needed if the bytes of
        // this reply have to be dropped.
        const crypto_hash_sha256_state hashAtStart = hash;
        EMode eMode = EMode::Unknown;
        std::string whole, range, fsError;
        bool bGrew = false;
        // Set only after Start returns. The callback needs the request to read its headers and
        // refuses data while this is null.
        engine::http::Request* pReq = nullptr;
        engine::http::RequestOptions o;
        o.url = url;
        o.rangeFrom = nFile;
        o.idleTimeoutSeconds = m_tuning.idleTimeoutSeconds;
        o.onData = [&](std::string_view a_chunk) -> bool
        {
            if (eMode == EMode::Unknown)
            {
                if (!pReq)
                    return eMode = EMode::Refused, false;
                // Read with the first chunk only; the mode it gives holds for the rest of the
                // reply.
                range = pReq->Header("Content-Range");
                if (range.empty())
                    eMode = EMode::Whole;
                else if (update_io::RangeStart(range) == nFile)
                    eMode = EMode::Ranged;
                else
                    return eMode = EMode::Refused, false;
            }
            if (eMode == EMode::Whole)
            {
                // Checked before appending, so the buffer never exceeds nTotal: with 1000 expected
                // and 900 held, a chunk of 200 is refused whole.
                if (static_cast<long long>(whole.size() + a_chunk.size()) > nTotal)
                    return bGrew = true, false;
                whole.append(a_chunk);
                return true;
            }
            if (eMode != EMode::Ranged)
                return false;
            if (nFile + static_cast<long long>(a_chunk.size()) > nTotal)
                return bGrew = true, false;
            if (!update_io::WriteAll(fd.Get(), a_chunk))
                return fsError = _Errno(a_job.path.string()), false;
            // Only after the write succeeded, so the hash covers no byte that failed to reach the
            // file.
            update_io::HashUpdate(hash, a_chunk);
            nFile += static_cast<long long>(a_chunk.size());
            return true;
        };
        Logger::LogEx(kAsset, texts::kRequestRange, nFile, nTotal - 1);
        auto req = engine::http::Start(std::move(o));
        pReq = req.get();
        long long nLogged = nFile;
        while (!req->IsDone())
        {
            co_await engine::NextFrame{};
            if (nFile != nLogged)
            {
                nLogged = nFile;
                m_fCurrFileLength = static_cast<float>(nFile) / 1024.0f;
                Logger::LogEx(kAsset, texts::kDataProgress, nFile, nTotal);
            }
        }
        // Status and error are copied out because the request is released right after.
        const long nStatus = req->Status();
        const std::string err = req->Error();
        req.reset();
        if (!fsError.empty())
        {
            a_result = {EOutcome::FileSystem, fsError};
            co_return;
        }
        if (eMode == EMode::Ranged && nStatus != 206)
        {
            // Not a partial-content reply after all: its bytes must not stay.
            if (::ftruncate(fd.Get(), nStart) != 0 || ::lseek(fd.Get(), nStart, SEEK_SET) < 0)
            {
                a_result = {EOutcome::FileSystem, _Errno(a_job.path.string())};
                co_return;
            }
            nFile = nStart;
            // Length, position and hash return together to the start of this request. If it began
            // at 1000 and had reached 1500, the next one asks from 1000 again.
            hash = hashAtStart;
        }
        else if (bGrew && (eMode == EMode::Ranged || nStatus == 200))
        {
            // Too much data counts as final only in a 206 or a 200. An oversized error page, say
            // with a 404, falls through to the ordinary retry.
            Logger::Error(texts::kFileTooLong, url);
            a_result = {EOutcome::TooLong, Fmt("the server sent more than {0} bytes", nTotal)};
            co_return;
        }
        else if (eMode == EMode::Whole && nStatus == 200)
        {
            Logger::LogEx(kAsset, texts::kWholeReply);
            if (::ftruncate(fd.Get(), 0) != 0 || ::lseek(fd.Get(), 0, SEEK_SET) < 0 ||
                !update_io::WriteAll(fd.Get(), whole))
            {
                a_result = {EOutcome::FileSystem, _Errno(a_job.path.string())};
                co_return;
            }
            // The file was rewritten from byte 0, so the earlier state, which covered the replaced
            // bytes, no longer applies. A whole reply that broke off is kept too, and the next
            // request continues from its length.
            crypto_hash_sha256_init(&hash);
            update_io::HashUpdate(hash, whole);
            nFile = static_cast<long long>(whole.size());
        }
        else if (eMode == EMode::Refused)
            Logger::Warning(texts::kRangeRefused, range, nStart);
        m_fCurrFileLength = static_cast<float>(nFile) / 1024.0f;
        // Tested before the request's error: once all bytes are there, a late error no longer
        // matters and the hash decides.
        if (nFile >= nTotal)
            break;
        std::string why;
        if (!err.empty() || (nStatus != 200 && nStatus != 206))
        {
            Logger::LogEx(kAsset, texts::kDataRequestFailed);
            why = !err.empty() ? err : Fmt("HTTP status {0}", nStatus);
        }
        else if (eMode == EMode::Refused)
            why = "a reply range that does not start at " + std::to_string(nStart);
        else
        {
            if (nFile == nStart)
                Logger::LogEx(kAsset, texts::kDataEmpty);
            why = "the reply ended early";
        }
        // A connection that drops often but delivers something each time therefore waits only the
        // first delay, while one that delivers nothing waits longer and longer.
        if (nFile > nStart)
            m_nRetryCount = 0; // progress: the back-off starts over
        if (m_nRetryCount == 0 && m_tuning.firstRetrySeconds == 1)
            Logger::LogEx(kAsset, texts::kWaitOneSecond);
        const double until = _BeginBackOff("GET " + url, why);
        while (engine::Time::RealtimeSinceStartup() < until)
            co_await engine::NextFrame{};
    }
    m_nRetryCount = 0;
    if (!a_job.sha256.empty())
    {
        // Finishing consumes the hash state, so this is done once, after the last byte. The text
        // is lower-case hex and is compared exactly, so the signed hash must be lower case as
        // well.
        const std::string got = update_io::FinalHex(hash);
        if (got != a_job.sha256)
            a_result = {EOutcome::Mismatch, "SHA-256 " + got + ", signed " + a_job.sha256};
    }
    Logger::LogEx(kAsset, texts::kDownloadEnd, url, a_job.path.string());
}

} // namespace cs
