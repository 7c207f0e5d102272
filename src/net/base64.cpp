// Base64 of byte spans for the network layer, over the platform layer's codec.
#include "net/base64.h"

#include "engine/codec/base64.h"

namespace cs
{

std::string Base64Encode(std::span<const std::uint8_t> a_bytes)
{
    return engine::codec::Base64Encode(
        std::string_view(reinterpret_cast<const char*>(a_bytes.data()), a_bytes.size()));
}

std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view a_strText)
{
    const auto bytes = engine::codec::Base64Decode(a_strText);
    if (!bytes)
        return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

} // namespace cs
