// Messages of the asset updater, each written once and used by name.
#pragma once

#include <string_view>

namespace cs::texts
{

// start-of-run check and initialisation
inline constexpr std::string_view kRecordedStreamVersion = "记录的流媒体版本号：{0}.{1}";
// Two separate failures of the shipped version data: here the bundle itself does not open, in the
// next message it opened but the version asset could not be loaded from it.
inline constexpr std::string_view kShippedVersionBundleUnopened = "无法加载流媒体目录版本信息文件的ab";
inline constexpr std::string_view kShippedVersionDataMissing = "无法加载流媒体目录版本信息文件";
// {0}.{1} is the installed stream version, which differs from the recorded one.
inline constexpr std::string_view kStreamVersionChanged = "安装的流媒体版本号：{0}.{1}和记录的不一致";
inline constexpr std::string_view kCachedVersionBundleFound = "缓存的版本Bundle存在 {0}";
inline constexpr std::string_view kCachedVersionBundleMissing = "缓存的版本Bundle不存在 {0}";
// The same pair as for the shipped data, without naming the streaming directory.
inline constexpr std::string_view kVersionBundleUnopened = "无法加载版本信息文件的ab";
inline constexpr std::string_view kVersionDataMissing = "无法加载版本信息文件";
// {0} is the bundle and {1} the reason. The text announces a wipe, so it belongs only where the
// downloaded content is really removed.
inline constexpr std::string_view kCachedVersionRefused =
    "the cached version bundle {0} failed verification ({1}); the downloaded content is wiped";
inline constexpr std::string_view kNoUpdateKey =
    "the shipped content carries no update key; every downloaded version bundle will be refused";
inline constexpr std::string_view kLeftoverRemoved = "removed the leftover temp file {0}";

// decision
inline constexpr std::string_view kVersionStep = "{0}.{1} => {2}.{3}";
// Takes no arguments: the update failed because the download address is empty.
inline constexpr std::string_view kEmptyBaseUrl = "资源更新失败，下载地址不能为空";
// A second start is dropped, not queued; the running update goes on with its own target.
inline constexpr std::string_view kUpdateAlreadyRunning =
    "an update is running already; StartUpdate is ignored";
inline constexpr std::string_view kStateCallbackFailed = "the state-changed callback failed: {0}";

// update routine
inline constexpr std::string_view kForceDelete = "强制删除文件 {0}";
inline constexpr std::string_view kLoadVersionBundle = "加载版本信息bundle {0}";
inline constexpr std::string_view kLoadVersionAsset = "加载版本信息资源 {0}";
// {0} and {1} are main and sub version, so 3 and 12 print as "v3.12".
inline constexpr std::string_view kVersionBundleBad = "资源更新失败，版本信息文件错误 （v{0}.{1}）";
inline constexpr std::string_view kVersionBundleRefused = "the version bundle {0} was refused: {1}";
// Announces the single repeat after a refusal; the reason is in the message before it.
inline constexpr std::string_view kVersionBundleRetry = "the version bundle {0} is fetched once more";
inline constexpr std::string_view kUnloadVersionBundle = "卸载版本信息bundle {0}";
// The name is quoted so that blanks or an empty name stay visible in the log; {1} is the reason.
inline constexpr std::string_view kBundleNameRefused = "资源更新失败，bundle name \"{0}\" was refused: {1}";
inline constexpr std::string_view kUpdateFilesStart = "开始更新文件";
inline constexpr std::string_view kDeleteOldCached = "删除老的缓存的文件 {0}";
inline constexpr std::string_view kCreateCacheFolder = "创建缓存目录 {0}";
inline constexpr std::string_view kCachedFile = "缓存文件 {0}";
inline constexpr std::string_view kTryDeleteBundle = "尝试删除bundle {0}";
inline constexpr std::string_view kDeletedBundle = "删除bundle {0}";
inline constexpr std::string_view kActionDone = "{0} {1}.{2}";
inline constexpr std::string_view kRemoveFolder = "递归删除文件夹 {0}";
inline constexpr std::string_view kUpdateFilesEnd = "结束更新文件";
inline constexpr std::string_view kReInitManager = "重新初始化资源管理器";
// First failed verification of a file: a warning with the reason in {1}, followed by another
// fetch. The next message is the final one, after the second failure.
inline constexpr std::string_view kFileRefetch = "{0} failed verification ({1}); it is fetched once more";
inline constexpr std::string_view kFileFailedTwice = "资源更新失败，{0} failed verification twice ({1})";
inline constexpr std::string_view kUpdateFailed = "资源更新失败，unexpected failure: {0}";
// Kept apart from the unexpected failure above so that disk trouble can be told from other errors
// in the log.
inline constexpr std::string_view kFileSystemError = "资源更新失败，file-system error: {0}";

// download routine
inline constexpr std::string_view kDownloadStart = "开始下载资源 URL:{0} path:{1}";
inline constexpr std::string_view kHeadFailed = "请求head网络错误，等待1秒";
// Argument order is request, cause, retry number, wait in seconds: "version.bundle", "503", 2 and
// 4 give "request version.bundle failed (503); retry 2 in 4 s".
inline constexpr std::string_view kRetryWait = "request {0} failed ({1}); retry {2} in {3} s";
inline constexpr std::string_view kTotalLength = "总长度：{0}";
// The file name sits between the two sizes: announced bytes, file, signed bytes. The signed size
// is the one that counts.
inline constexpr std::string_view kSignedSizeWins =
    "the server announces {0} bytes for {1}; the signed size {2} is used";
inline constexpr std::string_view kCreateFolder = "创建文件夹{0}";
inline constexpr std::string_view kNoUpdateNeeded = "资源{0} 无须更新";
// {0} and {1} are the two ends of the requested range.
inline constexpr std::string_view kRequestRange = "请求{0}-{1}";
inline constexpr std::string_view kDataRequestFailed = "请求data网络错误";
// The leading "1 -->" is literal text; only the two lengths are filled in.
inline constexpr std::string_view kDataProgress = "1 --> fileLength:{0} totalLength:{1}";
// More bytes are on disk than the total length allows, so the request is treated as faulty.
inline constexpr std::string_view kFileTooLong = "文件长度大于总长度 请求异常 资源{0}";
inline constexpr std::string_view kDataEmpty = "请求data数据为空";
inline constexpr std::string_view kWaitOneSecond = "等待1秒";
// {0} is the range as the reply states it and {1} the offset that was expected. Bytes from another
// offset would corrupt a resumed file, hence the drop.
inline constexpr std::string_view kRangeRefused =
    "the reply range \"{0}\" does not start at {1}; its bytes are dropped";
// A reply with the whole file cannot be appended to a partial one, so the file starts again at
// byte 0.
inline constexpr std::string_view kWholeReply = "the server ignored the range; the file restarts from byte 0";
inline constexpr std::string_view kDownloadEnd = "结束下载资源 URL:{0} path:{1}";

} // namespace cs::texts
