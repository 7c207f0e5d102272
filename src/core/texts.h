// Messages of the runtime core, each written once and used by name.
#pragma once

#include <string_view>

namespace cs::texts
{

// Logger
inline constexpr std::string_view kUnregisteredModule = "打印日志，模块名：{0}未注册";
// The quotes around {0} are part of the message, so an empty key still shows up as a pair of
// quotes.
inline constexpr std::string_view kBadBattleKey =
    "battle log not started: the battle key \"{0}\" does not give a plain file name";
inline constexpr std::string_view kBadRoleId =
    "log upload refused: the role id \"{0}\" is not a plain file name";
// {0} is the destination of the copy and {1} the reason, whereas in kUploadReadFailed {0} is the
// source being read.
inline constexpr std::string_view kCopyFailed = "log upload: cannot copy the log to {0}: {1}";
inline constexpr std::string_view kUploadComplete = "upload complete!";
inline constexpr std::string_view kUploadReadFailed = "log upload: cannot read {0}: {1}";

// Game world
inline constexpr std::string_view kAndroidCallback = "android 调用C#回调，参数：{0}";
inline constexpr std::string_view kAndroidCallLua = "android回调 调用lua";
// {0} names the callback and {1} is the error it raised.
inline constexpr std::string_view kCallbackRaised = "{0} raised: {1}";
inline constexpr std::string_view kWorldTickFromScript =
    "GameWorld.Tick was called from a script; the host ticks the world once a frame";

// Game states
inline constexpr std::string_view kStateNotInitialised = "游戏状态，没有初始化";

} // namespace cs::texts
