// Messages of the battle frame loop, each written once and used by name. {0}, {1}... are composite format
// items; the modules are "frameSync" (per-frame detail), "common" and "battleCheck".
#pragma once

#include <string_view>

namespace cs::framesync_texts
{

// The three names are also the registration keys in RegisterFrameSyncLogModules, which registers
// this one switched off and the other two switched on.
inline constexpr std::string_view kModuleFrameSync = "frameSync";
inline constexpr std::string_view kModuleCommon = "common";
inline constexpr std::string_view kModuleBattleCheck = "battleCheck";

// Commands and the command factory.
inline constexpr std::string_view kCommandNotInitialised = "帧命令错误，没有初始化";
inline constexpr std::string_view kBadCommandType = "帧命令类型错误:{0} !";
inline constexpr std::string_view kCommandReleasedTwice =
    "frame command of type {0} released twice: the second release is ignored";
inline constexpr std::string_view kCommandNoFunction = "frame command script object has no function {0}";
inline constexpr std::string_view kCommandBadSerialization =
    "frame command Serialization returned {0}, not a cs.FrameCommandData";
inline constexpr std::string_view kCommandNewFailed =
    "frame command class of type {0} did not construct: {1}";
inline constexpr std::string_view kCommandNewNotTable =
    "frame command class of type {0}: new returned {1}, not a table";

// The frame buffer.
inline constexpr std::string_view kStaleFrame = "收到的帧数据错误：第{0}帧已经是完整的帧数据";
// {0} is the newest frame before the current batch, since the maximum is raised only after the
// loop; {1} is the clock in seconds. Frames 11 and 12 arriving after 10 log 10 twice.
inline constexpr std::string_view kMaxFrame = "当前最大帧{0} [{1}]";

// The battle exchange.
inline constexpr std::string_view kReceiveProgress =
    "_ReceiveFrames nNewProgress：{0}  m_nFrameProgress: {1}";
// The items follow the field order of FrameCommandData, as in kReceiveCommand, so sent and
// received lines can be compared directly.
inline constexpr std::string_view kSendCommand =
    "SendFrameCommand seat:{0} type:{1} param1:{2} param2:{3} param3:{4}";
inline constexpr std::string_view kReceiveCommand =
    "ReceiveFrameCommand seat:{0} type:{1} param1:{2} param2:{3} param3:{4}";
inline constexpr std::string_view kCachedWhileReconnecting = "重连";
inline constexpr std::string_view kFramesReceived = "收到消息";
inline constexpr std::string_view kRequestLostFrames = "发送请求丢失帧数据消息";
// {0} is the current progress, {1} the valid frame belonging to the newest one.
inline constexpr std::string_view kLostFramesMerged = "获取丢失帧数据成功，当前进度：{0} 最大帧的有效帧：{1}";
inline constexpr std::string_view kNoCommandId = "battle frame exchange: the command table has no id for {0}";
inline constexpr std::string_view kBadPush =
    "battle frame exchange: a pushed {0} of {1} bytes does not decode; dropped";
// Logged for an index more than 1048576 beyond the newest frame, or for index 0 before any frame
// was accepted. The stale check runs first, so negative indices are reported with kStaleFrame
// instead.
inline constexpr std::string_view kBadFrame =
    "battle frame exchange: frame {0} (progress {1}) is outside the valid range; dropped";
inline constexpr std::string_view kLostFramesFailed =
    "battle frame exchange: the lost-frame reply has code {0}";
inline constexpr std::string_view kFrameScriptError = "battle frame {0}: {1}";

} // namespace cs::framesync_texts
