// Base64 text (the standard alphabet with '=' padding) of bytes, and back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cs
{

// The Base64 text of a_bytes.
std::string Base64Encode(std::span<const std::uint8_t> a_bytes);
// The bytes of a Base64 text; nullopt when the text is not valid Base64 (bad character, bad padding or
// length). Whitespace is not allowed.
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view a_strText);

} // namespace cs
