// Messages of the utility helpers, each written once and used by name.
#pragma once

#include <string_view>

namespace cs::texts
{

// Holds the helpers' message formats as compile-time constants, shared by the sources that include
// the header without a copy in each. The numbered placeholders are filled by argument position, so
// a call has to pass its values in the order the numbers expect.
inline constexpr std::string_view kDirMoveMissing = "文件{0}不存在";
// Takes source, then destination, although the text names the destination first.
inline constexpr std::string_view kDirMoveIntoItself = "DirMove refused: {1} is {0} or lies inside it";
// {2} is the reason, for example a missing destination or a failed copy.
inline constexpr std::string_view kDirMoveFailed = "DirMove {0} -> {1} stopped, {0} is kept: {2}";
inline constexpr std::string_view kCreateJavaObjectError = "CreateAndroidJavaObject {0} error!";
inline constexpr std::string_view kGetJavaObjectError = "GetAndroidJavaObject {0} error!";
inline constexpr std::string_view kCreateJavaClassError = "CreateAndroidJavaClass {0} error!";
inline constexpr std::string_view kRandomRepeat = "重复出现:{0}";
inline constexpr std::string_view kRandomBucket = "{0}-{1}  {2}";
inline constexpr std::string_view kDeviceInfo = "设备模型：{0}\n设备分辨率：{1}*{2}";
inline constexpr std::string_view kFpsDisplay = "{0} FPS";
// {2} counts UTF-16 units and not bytes: a single Chinese character of three UTF-8 bytes is
// reported as 1.
inline constexpr std::string_view kSubStringRange =
    "SubString out of range: start {0}, length {1}, string of {2} UTF-16 units";
inline constexpr std::string_view kNotAnAssetPath =
    "AssetPathToFullPath: \"{0}\" does not start with \"Assets/\"";
inline constexpr std::string_view kNoDataFolder = "{0}: the data folder is not set";
inline constexpr std::string_view kBadVersionLine =
    "streamVersion.txt: line {0} \"{1}\" is not an integer, read as 0";
inline constexpr std::string_view kVersionUnreadable = "streamVersion.txt cannot be read: {0}";
inline constexpr std::string_view kNegativeSleep = "Sleep: {0} ms is not a duration, nothing done";
inline constexpr std::string_view kNoRect = "{0}: no UI rectangle given";
inline constexpr std::string_view kBadPreset = "{0}: unknown preset {1}";

} // namespace cs::texts
