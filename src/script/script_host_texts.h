// Messages of the script host's loaders, each written once and used by name.
#pragma once

#include <string_view>

namespace cs::texts
{

inline constexpr std::string_view kLuaFileMissing = "load lua file filed, no file {0}！";
inline constexpr std::string_view kSkillLuaFileMissing = "lua文件 {0} 不存在！";
inline constexpr std::string_view kFrameworkMessagesFailed = "the framework's message contracts did not load into pb: {0}";

} // namespace cs::texts
