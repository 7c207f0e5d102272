// Utility: string helpers over UTF-8 text that count as UTF-16 does (scripts and servers measure in UTF-16
// code units), and the hexadecimal label of a text's UTF-8 bytes.
#include "core/composite_format.h"
#include "core/logger.h"
#include "core/utility/utility.h"
#include "core/utility/utility_texts.h"

#include <algorithm>
#include <cstdint>

namespace cs
{
namespace
{
// Walks UTF-8 text one character at a time while counting positions in UTF-16 code units. Length,
// substring and hex label share one decoder, so they agree on where characters begin and on how
// damaged bytes count. A damaged byte reads as U+FFFD, counts as one unit and is written out as
// the three bytes of the replacement character.
constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

struct Decoded
{
    // U+FFFD when valid is false; a real U+FFFD in the text has the same value, so only the flag
    // tells them apart.
    char32_t cp;
    // At least 1, which keeps the callers' loops moving forward.
    size_t bytes; // bytes of input consumed
    bool valid;
};

// Decodes the character at a_s[a_i]. An invalid sequence (stray continuation byte, overlong form, surrogate,
// value past U+10FFFF, truncation) consumes one byte and reads as U+FFFD.
Decoded _Decode(std::string_view a_s, size_t a_i)
{
    const auto b0 = static_cast<uint8_t>(a_s[a_i]);
    if (b0 < 0x80)
        return {b0, 1, true};
    size_t n = 0;
    char32_t cp = 0;
    // Smallest code point that needs n bytes; anything lower is an overlong form, such as C0 80
    // for 0.
    char32_t minCp = 0;
    if ((b0 & 0xE0) == 0xC0)
    {
        n = 2;
        cp = b0 & 0x1F;
        minCp = 0x80;
    }
    else if ((b0 & 0xF0) == 0xE0)
    {
        n = 3;
        cp = b0 & 0x0F;
        minCp = 0x800;
    }
    else if ((b0 & 0xF8) == 0xF0)
    {
        n = 4;
        cp = b0 & 0x07;
        minCp = 0x10000;
    }
    else
        return {kReplacement, 1, false};
    // Checked before the loop so that no continuation byte is read past the end.
    if (a_i + n > a_s.size())
        return {kReplacement, 1, false};
    for (size_t k = 1; k < n; ++k)
    {
        const auto b = static_cast<uint8_t>(a_s[a_i + k]);
        if ((b & 0xC0) != 0x80)
            return {kReplacement, 1, false};
        // E2 82 AC gives 0x02, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minCp || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {kReplacement, 1, false};
    return {cp, n, true};
}

// Code points from U+10000 up take a surrogate pair in UTF-16.
int _Units(char32_t a_cp)
{
    return a_cp >= 0x10000 ? 2 : 1;
}

// Writes no leading zero: 0x0A becomes "a", 0xE4 becomes "e4".
void _AppendHex(std::string& a_out, uint8_t a_b)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    if (a_b >= 0x10)
        a_out += kDigits[a_b >> 4];
    a_out += kDigits[a_b & 0x0F];
}
} // namespace

int Utility::StringLength(std::string_view str)
{
    long long n = 0;
    for (size_t i = 0; i < str.size();)
    {
        const Decoded d = _Decode(str, i);
        n += _Units(d.cp);
        i += d.bytes;
    }
    return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

std::string Utility::SubString(std::string_view str, int startIndex, int length)
{
    const int total = StringLength(str);
    if (startIndex < 0 || length < 0 || startIndex > total)
    {
        Logger::Error(texts::kSubStringRange, startIndex, length, total);
        return {};
    }
    // Added as long long, so a huge length cannot overflow; it is cut to the end of the text.
    const long long end = std::min<long long>(static_cast<long long>(startIndex) + length, total);
    std::string out;
    long long unit = 0;
    for (size_t i = 0; i < str.size() && unit < end;)
    {
        const Decoded d = _Decode(str, i);
        const int w = _Units(d.cp);
        // A pair split by either boundary is dropped whole: for units a, pair, b, start 1 and
        // length 1 give an empty string.
        if (unit >= startIndex && unit + w <= end)
        {
            if (d.valid)
                out.append(str.substr(i, d.bytes));
            else
                out.append(kReplacementUtf8);
        }
        unit += w;
        i += d.bytes;
    }
    return out;
}

std::string Utility::GetSTMAtrLabel(std::string_view a_strFormat, std::string_view a_strShow)
{
    std::string out;
    for (size_t i = 0; i < a_strShow.size();)
    {
        const Decoded d = _Decode(a_strShow, i);
        const std::string_view bytes = d.valid ? a_strShow.substr(i, d.bytes) : kReplacementUtf8;
        std::string hex;
        for (char c : bytes)
            _AppendHex(hex, static_cast<uint8_t>(c));
        // The span points at this object, so it needs a name that outlives the call.
        const FormatArg arg(hex);
        out += FormatOrRaw(a_strFormat, std::span<const FormatArg>(&arg, 1));
        i += d.bytes;
    }
    return out;
}

} // namespace cs
