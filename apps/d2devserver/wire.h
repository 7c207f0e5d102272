// The devserver's own byte formats: the 5-byte game frame (command id as 16 bits, payload length as 24 bits,
// little-endian, then the payload), a reassembler for the byte stream, the few Protocol Buffers wire pieces
// the login messages need, Base64 text and form percent-decoding. Written apart from the client's code so the
// two check each other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace d2dev
{

constexpr size_t kFrameHeaderBytes = 5;
constexpr uint32_t kMaxFramePayload = 0xFFFFFF; // 16 MiB - 1, the most a header can claim

// Header bytes of a frame: the low 16 bits of the command id, the low 24 bits of the length.
std::string FrameHeader(uint32_t a_nCmd, uint32_t a_nLength);
// Header and payload. The payload must be shorter than 16 MiB.
std::string EncodeFrame(uint16_t a_nCmd, std::string_view a_payload);

struct Frame
{
    uint16_t nCmd = 0;
    std::string payload;
};

// Joins received pieces into frames. Payload storage grows only with the bytes that have arrived.
class FrameReader
{
public:
    void Append(std::string_view a_bytes) { m_buf.append(a_bytes); }
    // The next complete frame, if one has arrived.
    std::optional<Frame> Next();
    size_t Pending() const { return m_buf.size() - m_nPos; }

private:
    std::string m_buf;
    size_t m_nPos = 0;
};

// One field of a Protocol Buffers record: varints (wire type 0) and length-delimited bytes (wire type 2).
struct PbField
{
    uint32_t nTag = 0;
    int nWireType = 0;
    uint64_t nVarint = 0;
    std::string bytes;
};
// Splits a record into its fields; nullopt for malformed bytes or other wire types.
std::optional<std::vector<PbField>> PbParse(std::string_view a_bytes);
void PbPutVarint(std::string& a_out, uint32_t a_nTag, uint64_t a_nValue);
void PbPutBytes(std::string& a_out, uint32_t a_nTag, std::string_view a_bytes);
// The last value of a field in a parsed record (proto2 rule), or the default.
std::string PbString(const std::vector<PbField>& a_fields, uint32_t a_nTag);
uint64_t PbVarint(const std::vector<PbField>& a_fields, uint32_t a_nTag);

std::string Base64Encode(std::string_view a_bytes);
// Standard alphabet with "=" padding; nullopt for anything else.
std::optional<std::string> Base64Decode(std::string_view a_text);
// "%hh" escapes decoded (either case of hex digits); "+" is kept as it is (Base64 text never holds a space).
// nullopt for a broken escape.
std::optional<std::string> FormDecode(std::string_view a_text);

} // namespace d2dev
