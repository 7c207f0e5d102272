// Messages of the socket manager and its message handlers, each written once and used by name. {0}, {1}...
// are composite format items.
#pragma once

#include <string_view>

namespace cs::socket_manager_texts
{

// UI event texts of the modal waiting indicator.
inline constexpr std::string_view kModalWait = "wait socket msg:{0}";
inline constexpr std::string_view kModalCancel = "cancel socket msg:{0}";
inline constexpr std::string_view kModalGroup = "UnRegisterMsgHandlers groupID:{0} msgID:{1} ";
inline constexpr std::string_view kModalConnectSuccess = "socket:{0} connect success";
inline constexpr std::string_view kModalConnectFail = "socket:{0} connect fail";

// Errors.
inline constexpr std::string_view kBadAddress = "socket{0}的地址或端口无效";
inline constexpr std::string_view kSendNoSocket = "2socket 发送lua消息{0}失败，服务器类型{1}不存在";
inline constexpr std::string_view kSendTypedNoSocket = "1socket 发送lua消息{0}失败，服务器类型{1}不存在";
inline constexpr std::string_view kSendLuaNoSocket =
    "SendLuaMessagesocket 发送lua消息{0}失败，服务器类型{1}不存在";
inline constexpr std::string_view kWaitExists = "等待消息错误，消息{0}已经存在消息处理";

// "net" lines.
inline constexpr std::string_view kClosingSocket = "关闭socket{0}";

} // namespace cs::socket_manager_texts
