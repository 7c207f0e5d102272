// Base64 text (the standard alphabet with '=' padding), the form percent-encoding of text and a check of
// lower-case hexadecimal text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine::codec
{

std::string Base64Encode(std::string_view a_bytes);
// The bytes of a Base64 text; nullopt when the text is not Base64 (a character outside the alphabet, a length
// that is not a multiple of 4, padding anywhere but at the end, or non-zero bits in the padded group).
std::optional<std::string> Base64Decode(std::string_view a_text);

// Form percent-encoding (UTF-8 bytes): letters, digits and "-_.*" stay, a space becomes "+", every other byte
// becomes "%xx" with lower-case hexadecimal digits ("+" gives "%2b", "/" "%2f", "=" "%3d").
std::string FormUrlEncode(std::string_view a_text);

// True when a_text is exactly a_nDigits lower-case hexadecimal digits.
bool IsLowerHex(std::string_view a_text, size_t a_nDigits);

} // namespace engine::codec
