// Base64 and form percent-encoding.
#include "engine/codec/base64.h"

#include <array>
#include <cstdint>

namespace engine::codec
{
namespace
{
// Converts bytes to Base64 text and back, encodes text for forms and checks hexadecimal text.
// Encoder and decoder share this alphabet: the decoding table is computed from it at compile time,
// so the two cannot drift apart. Both pass each group of three bytes or four characters through a
// 24-bit integer. No call leaves state behind for the next.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Has an entry for each value of an unsigned char, with -1 for characters outside the alphabet.
// '=' is one of those, which is how misplaced padding gets refused.
constexpr std::array<int8_t, 256> _DecodeTable()
{
    std::array<int8_t, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr std::array<int8_t, 256> kDecode = _DecodeTable();
} // namespace

std::string Base64Encode(std::string_view a_bytes)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((a_bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= a_bytes.size(); i += 3)
    {
        // The casts to unsigned char stop bytes from 0x80 up being sign-extended over their
        // neighbours. "Man" becomes 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
        const uint32_t v = (static_cast<uint32_t>(static_cast<unsigned char>(a_bytes[i])) << 16) |
                           (static_cast<uint32_t>(static_cast<unsigned char>(a_bytes[i + 1])) << 8) |
                           static_cast<unsigned char>(a_bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = a_bytes.size() - i;
    if (rest == 1)
    {
        // One byte fills two characters, the second padded with four zero bits: "M" gives "TQ==".
        const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(a_bytes[i])) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    }
    else if (rest == 2)
    {
        const uint32_t v = (static_cast<uint32_t>(static_cast<unsigned char>(a_bytes[i])) << 16) |
                           (static_cast<uint32_t>(static_cast<unsigned char>(a_bytes[i + 1])) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> Base64Decode(std::string_view a_text)
{
    if (a_text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(a_text.size() / 4 * 3);
    for (size_t i = 0; i < a_text.size(); i += 4)
    {
        const bool bLast = i + 4 == a_text.size();
        int pad = 0;
        if (bLast)
        {
            // Looks from the end, so "TQ=A" counts as unpadded and its '=' then fails in the
            // table.
            if (a_text[i + 3] == '=')
                pad = a_text[i + 2] == '=' ? 2 : 1;
        }
        // Padded positions stay 0 and add nothing to n.
        int v[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4 - pad; ++k)
        {
            v[k] = kDecode[static_cast<unsigned char>(a_text[i + static_cast<size_t>(k)])];
            if (v[k] < 0)
                return std::nullopt;
        }
        const uint32_t n = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                           (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
        // "TR==" is refused here: R is 17, which leaves 0x1000 in the low 16 bits. Each byte
        // string thus has a single accepted spelling.
        if ((pad == 1 && (n & 0xFF)) || (pad == 2 && (n & 0xFFFF)))
            return std::nullopt; // bits beyond the data must be zero
        out += static_cast<char>((n >> 16) & 0xFF);
        if (pad < 2)
            out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1)
            out += static_cast<char>(n & 0xFF);
    }
    return out;
}

std::string FormUrlEncode(std::string_view a_text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(a_text.size() * 3);
    // Unsigned, so that c >> 4 stays within 0 to 15 for UTF-8 bytes above 0x7F.
    for (unsigned char c : a_text)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '*')
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool IsLowerHex(std::string_view a_text, size_t a_nDigits)
{
    // Empty text passes only when a_nDigits is 0.
    if (a_text.size() != a_nDigits)
        return false;
    for (char c : a_text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace engine::codec
