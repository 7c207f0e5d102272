// The devserver's byte formats.
#include "wire.h"

#include <array>

namespace d2dev
{

// Builds the five header bytes, low byte first: two for the command and three for the length.
// Command 0x0102 with length 300 (0x12C) gives 02 01 2C 01 00. Three bytes hold at most 16 MiB -
// 1, so a_nLength must not exceed that. It is separate from EncodeFrame, so a header can be made
// without a matching payload.
std::string FrameHeader(uint32_t a_nCmd, uint32_t a_nLength)
{
    std::string h(kFrameHeaderBytes, '\0');
    h[0] = static_cast<char>(a_nCmd & 0xFF);
    h[1] = static_cast<char>((a_nCmd >> 8) & 0xFF);
    h[2] = static_cast<char>(a_nLength & 0xFF);
    h[3] = static_cast<char>((a_nLength >> 8) & 0xFF);
    h[4] = static_cast<char>((a_nLength >> 16) & 0xFF);
    return h;
}

std::string EncodeFrame(uint16_t a_nCmd, std::string_view a_payload)
{
    std::string f = FrameHeader(a_nCmd, static_cast<uint32_t>(a_payload.size()));
    f.append(a_payload);
    return f;
}

// Takes the next complete frame out of the buffer. Without a full header or the full payload it
// returns nothing and consumes nothing, so the caller can add bytes and try again. One read may
// complete several frames, so call it until it returns nothing.
std::optional<Frame> FrameReader::Next()
{
    if (Pending() < kFrameHeaderBytes)
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(m_buf.data() + m_nPos);
    const uint16_t cmd = static_cast<uint16_t>(p[0] | (p[1] << 8));
    const size_t length =
        static_cast<size_t>(p[2]) | (static_cast<size_t>(p[3]) << 8) | (static_cast<size_t>(p[4]) << 16);
    if (Pending() < kFrameHeaderBytes + length)
        return std::nullopt;
    // The payload is copied out before the buffer is trimmed below.
    Frame f{cmd, m_buf.substr(m_nPos + kFrameHeaderBytes, length)};
    m_nPos += kFrameHeaderBytes + length;
    // Consumed bytes are only skipped by m_nPos and erased once the buffer is used up or more than
    // 64 KiB lie behind, which avoids moving the remaining bytes for every small frame.
    if (m_nPos == m_buf.size() || m_nPos > (64u << 10))
    {
        m_buf.erase(0, m_nPos);
        m_nPos = 0;
    }
    return f;
}

namespace
{
// Reads seven bits per byte, lowest group first, until a byte without the high bit: AC 02 gives
// 0x2C + (2 << 7) = 300. Fails when the input ends early or the tenth byte still announces
// another.
bool _ReadVarint(std::string_view a_b, size_t& a_pos, uint64_t& a_out)
{
    a_out = 0;
    for (int shift = 0; shift < 64; shift += 7)
    {
        if (a_pos >= a_b.size())
            return false;
        const auto byte = static_cast<unsigned char>(a_b[a_pos++]);
        a_out |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// The reverse of _ReadVarint: 300 becomes AC 02, and 0 still takes one byte.
void _PutRawVarint(std::string& a_out, uint64_t a_n)
{
    while (a_n >= 0x80)
    {
        a_out += static_cast<char>((a_n & 0x7F) | 0x80);
        a_n >>= 7;
    }
    a_out += static_cast<char>(a_n);
}
} // namespace

// Splits a protobuf message into its fields, keeping their order and any repeats. Wire types other
// than varint (0) and length-delimited (2) reject the whole message, as does a truncated field.
// Empty input is a valid message without fields.
std::optional<std::vector<PbField>> PbParse(std::string_view a_bytes)
{
    std::vector<PbField> fields;
    size_t pos = 0;
    while (pos < a_bytes.size())
    {
        uint64_t key = 0;
        // The key holds the field number above three bits of wire type: 0x12 is field 2, type 2.
        // Protobuf field numbers run from 1 to 2^29 - 1.
        if (!_ReadVarint(a_bytes, pos, key) || (key >> 3) == 0 || (key >> 3) > 0x1FFFFFFF)
            return std::nullopt;
        PbField f;
        f.nTag = static_cast<uint32_t>(key >> 3);
        f.nWireType = static_cast<int>(key & 7);
        if (f.nWireType == 0)
        {
            if (!_ReadVarint(a_bytes, pos, f.nVarint))
                return std::nullopt;
        }
        else if (f.nWireType == 2)
        {
            uint64_t n = 0;
            // Compared with the bytes left rather than adding n to pos, because a huge n could
            // wrap the sum around and pass.
            if (!_ReadVarint(a_bytes, pos, n) || n > a_bytes.size() - pos)
                return std::nullopt;
            f.bytes = std::string(a_bytes.substr(pos, static_cast<size_t>(n)));
            pos += static_cast<size_t>(n);
        }
        else
            return std::nullopt;
        fields.push_back(std::move(f));
    }
    return fields;
}

// Wire type 0 leaves the low three key bits clear: tag 1 with value 300 is written as 08 AC 02.
void PbPutVarint(std::string& a_out, uint32_t a_nTag, uint64_t a_nValue)
{
    _PutRawVarint(a_out, static_cast<uint64_t>(a_nTag) << 3);
    _PutRawVarint(a_out, a_nValue);
}

// Tag 2 with "ab" is written as 12 02 61 62: key, length, then the bytes.
void PbPutBytes(std::string& a_out, uint32_t a_nTag, std::string_view a_bytes)
{
    _PutRawVarint(a_out, (static_cast<uint64_t>(a_nTag) << 3) | 2);
    _PutRawVarint(a_out, a_bytes.size());
    a_out.append(a_bytes);
}

// The last matching field wins, as protobuf has it for a repeated scalar. An absent field and an
// empty one both give "".
std::string PbString(const std::vector<PbField>& a_fields, uint32_t a_nTag)
{
    std::string v;
    for (const auto& f : a_fields)
        if (f.nTag == a_nTag && f.nWireType == 2)
            v = f.bytes;
    return v;
}

// Same rule as PbString for varint fields; absent reads as 0.
uint64_t PbVarint(const std::vector<PbField>& a_fields, uint32_t a_nTag)
{
    uint64_t v = 0;
    for (const auto& f : a_fields)
        if (f.nTag == a_nTag && f.nWireType == 0)
            v = f.nVarint;
    return v;
}

namespace
{
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int _Hex(char a_c)
{
    if (a_c >= '0' && a_c <= '9')
        return a_c - '0';
    if (a_c >= 'a' && a_c <= 'f')
        return a_c - 'a' + 10;
    if (a_c >= 'A' && a_c <= 'F')
        return a_c - 'A' + 10;
    return -1;
}
} // namespace

// Each group of three bytes becomes four characters, and a short last group is filled with '=':
// "A" gives "QQ==".
std::string Base64Encode(std::string_view a_bytes)
{
    std::string out;
    out.reserve((a_bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < a_bytes.size(); i += 3)
    {
        uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(a_bytes[i])) << 16;
        if (i + 1 < a_bytes.size())
            n |= static_cast<uint32_t>(static_cast<unsigned char>(a_bytes[i + 1])) << 8;
        if (i + 2 < a_bytes.size())
            n |= static_cast<unsigned char>(a_bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < a_bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < a_bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

// Strict decoding: the length must be a multiple of four, and line breaks, spaces or other
// characters outside the alphabet fail. Empty text gives an empty string.
std::optional<std::string> Base64Decode(std::string_view a_text)
{
    if (a_text.size() % 4 != 0)
        return std::nullopt;
    std::array<int, 256> value{};
    value.fill(-1);
    for (int i = 0; i < 64; ++i)
        value[static_cast<unsigned char>(kAlphabet[i])] = i;
    std::string out;
    for (size_t i = 0; i < a_text.size(); i += 4)
    {
        const bool bLast = i + 4 == a_text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k)
        {
            const char c = a_text[i + static_cast<size_t>(k)];
            // Padding counts only in the last two places of the last group; elsewhere '=' is
            // looked up like any character and fails.
            if (c == '=' && bLast && k >= 2)
            {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0)
                return std::nullopt; // a character after padding
            v[k] = value[static_cast<unsigned char>(c)];
            if (v[k] < 0)
                return std::nullopt;
        }
        // Each '=' drops one output byte: "QQ==" has v = 16, 16, 0, 0, so n is 0x410000 and only
        // 0x41, "A", is kept.
        const uint32_t n = static_cast<uint32_t>((v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3]);
        out += static_cast<char>((n >> 16) & 0xFF);
        if (pad < 2)
            out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1)
            out += static_cast<char>(n & 0xFF);
    }
    return out;
}

// Turns %XX into the byte it names, in either letter case: "a%2Fb" gives "a/b". A '%' without two
// hex digits after it fails the whole text.
std::optional<std::string> FormDecode(std::string_view a_text)
{
    std::string out;
    out.reserve(a_text.size());
    for (size_t i = 0; i < a_text.size(); ++i)
    {
        if (a_text[i] != '%')
        {
            out += a_text[i];
            continue;
        }
        if (i + 2 >= a_text.size() || _Hex(a_text[i + 1]) < 0 || _Hex(a_text[i + 2]) < 0)
            return std::nullopt;
        out += static_cast<char>(_Hex(a_text[i + 1]) * 16 + _Hex(a_text[i + 2]));
        i += 2;
    }
    return out;
}

} // namespace d2dev
