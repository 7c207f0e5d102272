// Messages of the socket transport, each written once and used by name. {0}, {1}... are composite format
// items; the modules are "net" (connection life), "net_data" (per-receive detail) and "common".
#pragma once

#include <string_view>

namespace cs::net_texts
{

// Log modules.
inline constexpr std::string_view kModuleNet = "net";
inline constexpr std::string_view kModuleData = "net_data";
inline constexpr std::string_view kModuleCommon = "common";

// UI events of the modal waiting indicator.
inline constexpr std::string_view kEventWaitOpen = "WaitServerGuiOpen";
// Closes one indicator opened by kEventWaitOpen. The socket counts its opens in m_nModalUICount
// and lowers the count with a close, so an open without its close would leave the indicator on
// screen.
inline constexpr std::string_view kEventWaitClose = "WaitServerGuiClose";
// Filled in by Socket::Connect in the order server type, address, domain flag, port; it is the
// text sent along with the open event, not a log line.
inline constexpr std::string_view kModalConnect = "connect socket {0} {1} {2} {3}";
inline constexpr std::string_view kModalReconnect = "socket:{0} reconnect";
inline constexpr std::string_view kModalReconnectSuccess = "reconnect socket{0} success";
inline constexpr std::string_view kModalReconnectFailed = "reconnect socket{0} failed";
// Sent once for each indicator still counted as open: with two open, the UI gets two close events
// with this same text.
inline constexpr std::string_view kModalClear = "socket{0} clear modal ui";

// Connection set-up and handlers.
inline constexpr std::string_view kConnecting =
    "socket连接, 服务器类型{0}  addr:{1}  isdomain:{2} port:{3} isReconnect:{4}";
// {0} is the address given to Connect. It is logged when the resolve stage fails, for first
// connects and reconnects alike.
inline constexpr std::string_view kUnresolvable = "连接socket失败，无法解析地址{0}";
inline constexpr std::string_view kReconnecting = "socket重新连接, 服务器类型{0}";
// Has no format item: the status message of the failed set-up is appended directly behind this
// text, as with the reconnect variant below.
inline constexpr std::string_view kSetUpError = "socket连接异常";
inline constexpr std::string_view kReconnectSetUpError = "socket重新连接异常";
inline constexpr std::string_view kConnectFailed = "socket连接失败:{0} 类型:{1}";
inline constexpr std::string_view kConnectedTo = "{0}:socket连接服务器:{1}成功";
// {2} is the Base64 form of the frame header alone; the payload must stay out of the log because
// it can carry tokens.
inline constexpr std::string_view kSending = "发送消息:{0} 长度：{1} 包头：{2}";
// Shared by aborted sends and aborted receives. Neither raises the disconnect flag, so this line
// may appear without a disconnect callback after it.
inline constexpr std::string_view kErrorAborted = "有错误{0}";
inline constexpr std::string_view kSendFailed = "OnSendComplete socket发送失败:{0} 类型:{1}";
inline constexpr std::string_view kSent = "socket成功发送:{0}";
inline constexpr std::string_view kReceiveError = "有错误：{0} 认为断线";

// Reassembly ("net_data").
inline constexpr std::string_view kReceived = "收到数据：{0}  offset：{1}";
inline constexpr std::string_view kNoCache = "没有缓存的数据：{0} offset：{1}";
inline constexpr std::string_view kHasCache = "有缓存的数据：{0}";
inline constexpr std::string_view kJoined = "合并后：{0} offset：{1}";
// A command of 0..65535 takes 16 bits and the payload length 24 bits, together 40 bits or 5 bytes;
// with fewer bytes the length cannot be worked out yet.
inline constexpr std::string_view kShortHeader = "断包 收到的所有数据长度不足5, 无法计算";
inline constexpr std::string_view kShortPayload = "断包 消息总长度：{0} cmd：{1}";
inline constexpr std::string_view kFrameDone = "处理好的消息长度：{0} cmd：{1} 新的offset：{2}";
inline constexpr std::string_view kCached = "缓存的消息长度：{0}";
inline constexpr std::string_view kNothingCached = "无缓存的数据";
// The items are the refused command, its announced payload length, the limit in force at that
// receive and the server type.
inline constexpr std::string_view kFrameTooLarge =
    "received frame refused: command {0} announces {1} payload bytes, above the limit of {2}; closing the "
    "connection of server type {3}";

// Tick.
inline constexpr std::string_view kTickConnected = "socket{0}:连接成功";
// Written just before the callback runs, and missing when no callback is set; the line above it is
// written in both cases. The other callback lines of the tick follow the same pattern.
inline constexpr std::string_view kTickConnectCallback = "socket{0}:执行连接成功回调";
inline constexpr std::string_view kTickConnectFailed = "socket{0}:连接失败";
inline constexpr std::string_view kTickConnectFailCallback = "socket{0}:执行连接失败回调";
inline constexpr std::string_view kTickDisconnected = "socket{0}:断线";
inline constexpr std::string_view kTickDisconnectCallback = "socket{0}:执行断线回调";
inline constexpr std::string_view kTickReconnected = "Socket{0}:重连成功";
inline constexpr std::string_view kTickReconnectCallback = "socket{0}:执行重连成功回调";
inline constexpr std::string_view kTickReconnectFailed = "socket{0}:重连失败";
// Follows kTickReconnectFailed when no attempts are left; a failure with attempts remaining writes
// just the first of the two.
inline constexpr std::string_view kTickReconnectAllFailed = "socket{0}:重连全部失败";
inline constexpr std::string_view kTickReconnectFailCallback = "socket{0}:执行重连失败回调";
inline constexpr std::string_view kTickReconnectAttempt = "socket{0}:执行重连";
// The three attempts are fixed text here, while the counter itself starts from kReconnectTimes, so
// the two have to be changed together.
inline constexpr std::string_view kReconnectCommand = "命令重连3次";

// Sending.
inline constexpr std::string_view kSendMsgTyped = "SendMsg------------------>1";
inline constexpr std::string_view kSendMsg = "SendMsg------------------>2";
inline constexpr std::string_view kSendLua = "SendLuaMessage------------------>2";
inline constexpr std::string_view kSendNoConnection = "发送消息{0}失败，websocket无连接";
// Takes the server type as a second item, unlike kSendNoConnection, so the argument lists of the
// two are not interchangeable.
inline constexpr std::string_view kSendLuaNoConnection = "发送lua消息{0}失败，socket{1}并没有连接";
inline constexpr std::string_view kSendBadCommand =
    "message not sent: command id {0} is outside 0..65535 (server type {1})";
// 16777215 is 2^24 - 1, the largest value that 24 bits hold. The items are command, payload size
// and server type.
inline constexpr std::string_view kSendTooLarge = "message {0} not sent: its payload of {1} bytes does not "
                                                  "fit the 24-bit length (at most 16777215) (server "
                                                  "type {2})";
inline constexpr std::string_view kSendEncodeFailed = "message {0} not sent: it could not be encoded";

// Connection probe.
inline constexpr std::string_view kProbeOk = "判断socket是否连接，没有异常";
// Has no item. The probe result behind it still counts as connected, whereas the two texts below
// go with a false result.
inline constexpr std::string_view kProbeWouldBlock = "SocketError.WouldBlock";
inline constexpr std::string_view kProbeError = "判断socket是否连,error:{0}";
inline constexpr std::string_view kProbeClosed = "判断socket是否连接，ObjectDisposedException {0}";

// Packets.
inline constexpr std::string_view kPacketNotInitialised =
    "packet not encoded: {0} misses required fields: {1}";
inline constexpr std::string_view kPacketEncodeFailed = "packet not encoded: {0} failed to serialise";
inline constexpr std::string_view kPacketBadRange =
    "packet not decoded: the range {0}+{1} lies outside the {2} bytes given ({3})";
inline constexpr std::string_view kPacketMalformed = "packet dropped: {0} bytes are not a valid {1}";

} // namespace cs::net_texts
