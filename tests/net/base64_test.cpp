// Base64: the standard vectors both ways and the texts refused.
#include "net/base64.h"

#include <gtest/gtest.h>

namespace
{

// Checks the encoder and decoder against one table of pairs, then gives the decoder malformed
// texts; the spans made here own nothing, so the text must outlive the call.
std::span<const std::uint8_t> Bytes(std::string_view a_s)
{
    return {reinterpret_cast<const std::uint8_t*>(a_s.data()), a_s.size()};
}

TEST(Base64, StandardVectorsRoundTrip)
{
    const std::pair<std::string_view, std::string_view> table[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& [plain, text] : table)
    {
        EXPECT_EQ(cs::Base64Encode(Bytes(plain)), text);
        const auto back = cs::Base64Decode(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    }
    // Five bytes make one full group, 34 12 2C as "NBIs", and a two-byte rest, 01 00, as "AQA="
    // with one pad.
    const std::uint8_t head[5] = {0x34, 0x12, 0x2C, 0x01, 0x00};
    EXPECT_EQ(cs::Base64Encode(head), "NBIsAQA=");
}

TEST(Base64, RefusesMalformedText)
{
    for (std::string_view bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "Zm 9", "=Zm9", "Zm=v"})
        EXPECT_FALSE(cs::Base64Decode(bad)) << bad;
}

} // namespace
