// Messages of the HTTP JSON client, each written once and used by name.
#pragma once

#include <string_view>

namespace cs::texts
{

inline constexpr std::string_view kHttpNetworkError = "发送消息：{0} 网络错误----->{1}";
inline constexpr std::string_view kHttpNoListener = "不存在监听";
inline constexpr std::string_view kHttpReplyNotBase64 = "the reply is not Base64 text";
inline constexpr std::string_view kHttpCallbackRaised = "a callback of the reply from {0} raised: {1}";

} // namespace cs::texts
