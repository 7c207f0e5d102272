// CSPacket: encoding round trips; malformed payloads and bad ranges are logged and give nothing.
#include "net/cs_packet.h"
#include "net_test_support.h"
#include "proto/lockstep.pb.h"

#include <gtest/gtest.h>

namespace
{

// Sends a protobuf message through Serialize and Deserialize, then runs bad ranges and payloads
// through the same decoder and checks the result and the log of each. The log is reset before each
// case, so a line left by one case cannot satisfy the next.
class CSPacketTest : public d2test::NetLogTest
{
};

TEST_F(CSPacketTest, RoundTripsAndChecksEveryDecode)
{
    lockstep::proto::FrameData frame;
    frame.set_frameid(42);
    frame.add_framecmddata()->set_param1(7);
    const auto bytes = cs::CSPacket::Serialize(&frame);
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(cs::CSPacket::Serialize(nullptr));

    // Three filler bytes put the message at offset 3, so a decoder that ignored the start would
    // read 0xEE as its first byte.
    std::vector<std::uint8_t> buf(3, 0xEE);
    buf.insert(buf.end(), bytes->begin(), bytes->end());
    const int n = static_cast<int>(bytes->size());
    auto back = cs::CSPacket::Deserialize<lockstep::proto::FrameData>(buf, 3, n);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frameid(), 42);
    EXPECT_EQ(back->framecmddata(0).param1(), 7);

    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int start, length;
        const char* logged; // nullptr: nothing logged
    };
    // 0xFF announces a further varint byte that never comes; 0x0F is field 1 with the undefined
    // wire type 7; 0x12 0x09 promises nine bytes for field 2 and has one.
    const Case cases[] = {
        {"null bytes", {}, 0, 0, nullptr},
        {"range past the end", buf, 3, n + 1, "packet not decoded"},
        {"negative start", buf, -1, 2, "packet not decoded"},
        {"truncated varint",
         {0x08, 0xFF},
         0,
         2,
         "packet dropped: 2 bytes are not a valid lockstep.proto.FrameData"},
        {"bad wire type", {0x0F, 0x01}, 0, 2, "packet dropped"},
        {"sub-message past its end", {0x12, 0x09, 0x08}, 0, 3, "packet dropped"},
    };
    for (const Case& c : cases)
    {
        ResetLog();
        EXPECT_FALSE(cs::CSPacket::Deserialize<lockstep::proto::FrameData>(c.bytes, c.start, c.length))
            << c.name;
        if (c.logged)
        {
            EXPECT_NE(Log().find(c.logged), std::string::npos) << c.name << "\n" << Log();
        }
        else
        {
            EXPECT_EQ(Log(), "") << c.name;
        }
    }
}

} // namespace
