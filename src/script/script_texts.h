// Messages of the script host, each written once and used by name.
#pragma once

#include "core/composite_format.h"

#include <string>
#include <string_view>

namespace cs::texts
{

// Binder
inline constexpr std::string_view kInvalidArguments = "invalid arguments to method: ";
inline constexpr std::string_view kInvalidCtorArguments = "invalid arguments to ctor method: ";
inline constexpr std::string_view kIndexNilPrefix = "attempt to index ";
inline constexpr std::string_view kIndexNilSuffix = " on a nil value";
inline constexpr std::string_view kRegisterCost = "Register lua type cost time: {0}";
inline constexpr std::string_view kReadOnlyMember = "cannot assign to the read-only member {0}.{1}";
inline constexpr std::string_view kUnknownMember = "{0} has no member named {1}";
inline constexpr std::string_view kReadOnlyTable = "cannot assign to {0}.{1}: the table is read-only";

// Lua host and references
inline constexpr std::string_view kCallAfterClose = "script call ignored: the Lua VM is already closed";
inline constexpr std::string_view kNoLoader = "\n\tno script loader is installed for '{0}'";
inline constexpr std::string_view kLoaderMissing = "\n\tno script '{0}' found by the script loader";

// Formats one of the texts above with its arguments.
template <class... A>
std::string Format(std::string_view a_fmt, const A&... a_args)
{
    const FormatArg args[sizeof...(A) + 1] = {FormatArg(a_args)...};
    return FormatOrRaw(a_fmt, std::span<const FormatArg>(args, sizeof...(A)));
}

} // namespace cs::texts
