// Messages of the timers, each written once and used by name.
#pragma once

#include <string_view>

namespace cs::texts
{

inline constexpr std::string_view kTimerBadDelay = "无法创建定时器，定时时间必须大于0";
inline constexpr std::string_view kTimerLongGap = "更新定时器，计算出的时间间隔{0} 自带的时间间隔{1}";
inline constexpr std::string_view kTimerTickInCallback =
    "timer manager: Tick called from inside a timer callback; ignored";

} // namespace cs::texts
