// Messages of the event system, each written once and used by name.
#pragma once

#include <string_view>

namespace cs::texts
{

// Holds the message templates of the event code; the handler delivery passes two of them to
// FormatOrRaw, with the event name for {0} and the failure text for {1}. A reworded text must keep
// the numbers its caller fills.
inline constexpr std::string_view kEventIdOutOfRange = "事件数量超出上限（{0}/{1}）";
inline constexpr std::string_view kEventRedefined = "事件重复定义（id：{0} oldName:{1} newName:{2}）";
inline constexpr std::string_view kEventUndefinedId = "事件定义不存在 id:{0}";
inline constexpr std::string_view kEventUndefinedName = "事件定义不存在 name:{0}";
inline constexpr std::string_view kEventDuplicateSend = "重复发送的事件：{0}";
inline constexpr std::string_view kEventTooDeep = "event {0} sent recursively more than 64 levels deep";
inline constexpr std::string_view kEventTickInDelivery =
    "event system: Tick called from inside an event delivery; ignored";
// The range and the 1500 are fixed words here; the single argument is the rejected value.
inline constexpr std::string_view kEventBadMaxCount =
    "event system: MaxEventCount {0} is outside 1 to 1000000; 1500 is used";
inline constexpr std::string_view kEventHandlerRaised = "event {0}: a framework handler raised: {1}";
inline constexpr std::string_view kEventScriptHandlerRaised = "event {0}: a script handler raised: {1}";

} // namespace cs::texts
