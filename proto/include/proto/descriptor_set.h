// The serialized descriptor set of the framework's message contracts (packages Logic and lockstep.proto), for
// the Lua pb module.
#pragma once

#include <string_view>

namespace cs::proto
{

std::string_view FrameworkDescriptorSet();

} // namespace cs::proto
