// Framing and reassembly: the header bytes, every split of short streams, large frames in 1024-byte reads,
// the receive limit, and the "net_data" lines of the edge cases.
#include "net/frame.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

namespace
{

using d2test::TcpFrame;

// Collects frames as (cmd, payload) and gives their messages back to a pool.
class CollectSink final : public cs::IFrameSink
{
public:
    // The pool is a member and still alive in this body, so a message neither delivered nor
    // discarded shows up here as active. Tests that end with a frame under way must call Reset on
    // the reassembler first.
    ~CollectSink() override { EXPECT_EQ(m_pool.CountActive(), 0); }
    cs::SocketMessage* AcquireMessage() override { return m_pool.Get(); }
    void OnFrame(cs::SocketMessage* a_msg) override
    {
        // The payload is copied out before the release, because the pool may hand the same message
        // to the next frame.
        m_frames.emplace_back(a_msg->cmd, std::string(reinterpret_cast<const char*>(a_msg->data.GetData()),
                                                      static_cast<size_t>(a_msg->data.GetDataCount())));
        m_pool.Release(a_msg);
    }
    void DiscardMessage(cs::SocketMessage* a_msg) override { m_pool.Release(a_msg); }

    cs::SocketMessagePool m_pool;
    std::vector<std::pair<int, std::string>> m_frames;
};

// The count is cut at the end of the text, so callers may ask for a full 1024 bytes on a short
// last read; a start equal to the size gives an empty span. The span points into the caller's
// string, which must stay alive.
std::span<const std::uint8_t> Bytes(std::string_view a_s, size_t a_from = 0, size_t a_n = std::string::npos)
{
    a_s = a_s.substr(a_from, a_n);
    return {reinterpret_cast<const std::uint8_t*>(a_s.data()), a_s.size()};
}

// 131 is odd, so the bytes run through all 256 values before repeating, and a shifted or lost byte
// shows. Seed 3 gives 3, 134, 9.
std::string Pattern(size_t a_n, int a_seed)
{
    std::string s(a_n, '\0');
    for (size_t i = 0; i < a_n; ++i)
        s[i] = static_cast<char>((i * 131 + static_cast<size_t>(a_seed)) & 0xFF);
    return s;
}

TEST(FrameHeader, MatchesTheByteVector)
{
    std::uint8_t head[5];
    // Both fields are little-endian: 0x1234 becomes 34 12, and 300, which is 0x12C, becomes 2C 01
    // 00 in three bytes.
    cs::frame::WriteHeader(head, 0x1234, 300);
    EXPECT_EQ(std::vector<int>(head, head + 5), (std::vector<int>{0x34, 0x12, 0x2C, 0x01, 0x00}));
    EXPECT_EQ(cs::frame::ReadCommand(head), 0x1234);
    EXPECT_EQ(cs::frame::ReadLength(head), 300);
    // The largest values that fit the two-byte command and the three-byte length, so a sign
    // extension or a dropped byte would show.
    cs::frame::WriteHeader(head, 0xFFFF, 0xFFFFFF);
    EXPECT_EQ(cs::frame::ReadCommand(head), 0xFFFF);
    EXPECT_EQ(cs::frame::ReadLength(head), 0xFFFFFF);
}

struct Stream
{
    const char* name;
    // Serves both as the input to Encode and as the expected result, so the order matters.
    std::vector<std::pair<int, std::string>> frames;
};

std::vector<Stream> Streams()
{
    return {
        {"empty then 1-byte", {{1, ""}, {2, "x"}}},
        {"1-byte, larger than the buffer, empty", {{0xFFFF, "y"}, {7, Pattern(1500, 3)}, {0, ""}}},
        {"three small", {{0x1234, Pattern(300, 1)}, {5, "ab"}, {6, Pattern(17, 2)}}},
        {"large then empty", {{9, Pattern(2600, 4)}, {10, ""}}},
    };
}

std::string Encode(const Stream& a_stream)
{
    std::string s;
    for (const auto& [cmd, payload] : a_stream.frames)
        s += TcpFrame(cmd, payload);
    return s;
}

TEST(FrameReassembler, EverySplitIntoTwoOrThreePiecesGivesTheSameFrames)
{
    for (const Stream& stream : Streams())
    {
        const std::string bytes = Encode(stream);
        // Two pieces at every point; three pieces at every pair of points on a coarser grid for long streams.
        const size_t step = bytes.size() > 400 ? 7 : 1;
        for (size_t a = 0; a <= bytes.size(); ++a)
        {
            // The first pass has b equal to a, which makes the middle piece empty and so gives the
            // two-piece split. On a long stream with a = 10, b goes 10, 11, 18, 25. Pieces at
            // either end can be empty too, so empty reads are covered.
            for (size_t b = a; b <= bytes.size(); b += (b == a ? 1 : step))
            {
                // A new reassembler and sink for each split keep one split's leftovers out of the
                // next.
                cs::FrameReassembler r;
                CollectSink sink;
                EXPECT_EQ(r.Feed(Bytes(bytes, 0, a), sink), cs::EFeedResult::Ok);
                EXPECT_EQ(r.Feed(Bytes(bytes, a, b - a), sink), cs::EFeedResult::Ok);
                EXPECT_EQ(r.Feed(Bytes(bytes, b), sink), cs::EFeedResult::Ok);
                ASSERT_EQ(sink.m_frames, stream.frames) << stream.name << " split at " << a << "," << b;
                EXPECT_EQ(r.GetCachedCount(), 0);
                r.Reset(sink);
            }
        }
    }
}

TEST(FrameReassembler, LargeFramesIn1024ByteReadsKeepTheirBytes)
{
    // The first frame takes 65541 bytes, five more than 64 reads, so the 65th read holds its tail,
    // the whole second frame and the start of the third.
    const Stream stream{"large", {{1, Pattern(64 * 1024, 5)}, {2, "z"}, {3, Pattern(1024 * 1024 + 3, 6)}}};
    const std::string bytes = Encode(stream);
    cs::FrameReassembler r;
    CollectSink sink;
    for (size_t i = 0; i < bytes.size(); i += 1024)
        r.Feed(Bytes(bytes, i, 1024), sink);
    EXPECT_EQ(sink.m_frames, stream.frames);
}

TEST(FrameReassembler, PooledMessagesStartEmpty)
{
    // The second frame reuses the first one's message: its payload must not carry the first one's bytes.
    cs::FrameReassembler r;
    CollectSink sink;
    const std::string first = TcpFrame(1, "first payload");
    const std::string second = TcpFrame(2, "2nd");
    r.Feed(Bytes(first), sink);
    r.Feed(Bytes(second), sink);
    ASSERT_EQ(sink.m_frames.size(), 2u);
    EXPECT_EQ(sink.m_frames[1].second, "2nd");
    // A total of one proves that both frames used the same message; with two messages the payload
    // check above would prove nothing.
    EXPECT_EQ(sink.m_pool.CountAll(), 1);
}

TEST(FrameReassembler, RefusesFramesAboveTheLimitAndResets)
{
    cs::FrameReassembler r(1000);
    CollectSink sink;
    // 1001 is the first length over the limit of 1000. The small frame ahead of it in the same
    // read must still be delivered.
    std::string bytes = TcpFrame(3, "ok") + TcpFrame(0x4321, std::string(1001, 'x'));
    EXPECT_EQ(r.Feed(Bytes(bytes), sink), cs::EFeedResult::TooLarge);
    EXPECT_EQ(r.GetRefusedCommand(), 0x4321);
    EXPECT_EQ(r.GetRefusedLength(), 1001);
    EXPECT_EQ(sink.m_frames.size(), 1u);
    EXPECT_EQ(r.GetCachedCount(), 0);
    // A header claiming 16 MiB - 1 is within the widest limit and simply waits for its bytes.
    r.SetMaxPayload(cs::frame::kMaxPayload);
    // Two command bytes, three length bytes and "abc" make the eight cached bytes expected below.
    const std::string huge = TcpFrame(5, "").substr(0, 2) + std::string("\xFF\xFF\xFF", 3) + "abc";
    EXPECT_EQ(r.Feed(Bytes(huge), sink), cs::EFeedResult::Ok);
    EXPECT_EQ(r.GetCachedCount(), 8);
    // Gives back whatever the unfinished frame holds before the sink's destructor counts the
    // active messages.
    r.Reset(sink);
    EXPECT_EQ(r.GetCachedCount(), 0);
}

class FrameLogTest : public d2test::NetLogTest
{
};

TEST_F(FrameLogTest, EdgeCasesLeaveTheRightCache)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> reads;
        size_t frames;
        int cached;
        std::vector<std::string> lines; // in order, after the last read
    };
    // With five header bytes, these frames take 10, 45 and 10 bytes, hence the offsets 10 and 55
    // in the expected lines.
    const std::string a = TcpFrame(1, "hello");
    const std::string b = TcpFrame(2, Pattern(40, 1));
    const std::string c = TcpFrame(3, "third");
    // 1024 bytes ending on a frame boundary: 1019 payload bytes.
    const std::string exact = TcpFrame(4, Pattern(1019, 2));
    // The cached count includes the header: 20 bytes of the second frame are its header and 15 of
    // 40 payload bytes, and all 20 stay.
    const Case cases[] = {
        {"split after 3 bytes",
         {a.substr(0, 3)},
         0,
         3,
         {"没有缓存的数据：3 offset：0", "断包 收到的所有数据长度不足5, 无法计算", "缓存的消息长度：3"}},
        {"completed by the next read",
         {a.substr(0, 3), a.substr(3)},
         1,
         0,
         {"有缓存的数据：3", "合并后：10 offset：0", "处理好的消息长度：5 cmd：1 新的offset：10",
          "无缓存的数据"}},
        {"two frames and 2 bytes",
         {a + b + c.substr(0, 2)},
         2,
         2,
         {"处理好的消息长度：5 cmd：1 新的offset：10", "处理好的消息长度：40 cmd：2 新的offset：55",
          "缓存的消息长度：2"}},
        {"payload incomplete",
         {b.substr(0, 20)},
         0,
         20,
         {"断包 消息总长度：40 cmd：2", "缓存的消息长度：20"}},
        {"1024 bytes on a boundary", {exact}, 1, 0, {"收到数据：1024  offset：0", "无缓存的数据"}},
        {"empty payload", {TcpFrame(8, "")}, 1, 0, {"处理好的消息长度：0 cmd：8 新的offset：5"}},
    };
    for (const Case& k : cases)
    {
        ResetLog();
        cs::FrameReassembler r;
        CollectSink sink;
        for (const auto& read : k.reads)
            r.Feed(Bytes(read), sink, true);
        EXPECT_EQ(sink.m_frames.size(), k.frames) << k.name;
        EXPECT_EQ(r.GetCachedCount(), k.cached) << k.name;
        const std::string log = Log();
        // Each search starts where the last line was found, which checks the order as well as the
        // presence. A missing line leaves the position alone, so the lines after it are still
        // checked.
        size_t at = 0;
        for (const auto& line : k.lines)
        {
            const size_t found = log.find(line, at);
            EXPECT_NE(found, std::string::npos) << k.name << ": missing \"" << line << "\" in\n" << log;
            if (found != std::string::npos)
                at = found;
        }
        r.Reset(sink);
    }
}

} // namespace
