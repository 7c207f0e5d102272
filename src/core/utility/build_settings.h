// The build's identity: channel, area, default gate address and development flag. Each comes from a CMake
// cache setting (D2_CHANNEL_NAME, D2_AREA_NAME, D2_GATE_IP, D2_IS_DEVELOP) passed as a compile definition of
// d2_core; the values below are the defaults when a target is built without them.
#pragma once

#ifndef D2_CHANNEL_NAME
#define D2_CHANNEL_NAME "tessaro_japan"
#endif
#ifndef D2_AREA_NAME
#define D2_AREA_NAME "Japanese"
#endif
#ifndef D2_GATE_IP
#define D2_GATE_IP "127.0.0.1"
#endif
#ifndef D2_IS_DEVELOP
#define D2_IS_DEVELOP 0
#endif

namespace cs::build
{

inline constexpr const char* kChannelName = D2_CHANNEL_NAME;
inline constexpr const char* kAreaName = D2_AREA_NAME;
inline constexpr const char* kGateIp = D2_GATE_IP;
inline constexpr int kGatePort = 10080;
inline constexpr bool kGateIsHttps = true;
inline constexpr const char* kGateName = "";
inline constexpr bool kIsDevelop = D2_IS_DEVELOP != 0;

} // namespace cs::build
