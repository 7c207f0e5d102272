// Base64 both ways (with the strictness of the decoder) and the form percent-encoding.
#include "engine/codec/base64.h"

#include <gtest/gtest.h>

namespace
{
using namespace engine::codec;

TEST(Base64Test, EncodeDecodeTable)
{
    struct Case
    {
        std::string bytes;
        const char* text;
    };
    // One, two and three bytes cover the three padding forms: "==", "=" and none. The bytes fb ff
    // split into the six-bit values 62, 63 and 60, which reach "+" and "/". Strings with NUL bytes
    // need their explicit length.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {std::string("\x01\x02\x03", 3), "AQID"},
        {std::string("\xfb\xff", 2), "+/8="},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Base64Encode(c.bytes), c.text);
        const auto back = Base64Decode(c.text);
        ASSERT_TRUE(back.has_value()) << c.text;
        EXPECT_EQ(*back, c.bytes) << c.text;
    }
}

TEST(Base64Test, NotBase64IsRefused)
{
    // Besides wrong lengths, characters and padding, leftover bits must be zero: "h" is 33, binary
    // 100001, so "Zh==" has a 1 among the four unused bits.
    for (const char* bad :
         {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zm 9", "Zm9v\n", "=AAA", "AA=A", "A@==", "Zm8=Zm8="})
        EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
}

TEST(Base64Test, FormEncodingUsesLowerCaseHex)
{
    // A space is written as "+", so a real plus sign has to become "%2b" to stay distinct.
    EXPECT_EQ(FormUrlEncode("a+b/c=d"), "a%2bb%2fc%3dd");
    EXPECT_EQ(FormUrlEncode("Az09-_.*"), "Az09-_.*");
    EXPECT_EQ(FormUrlEncode("a b"), "a+b");
    EXPECT_EQ(FormUrlEncode("\xe4\xb8\xad"), "%e4%b8%ad");
}

} // namespace
