// DynamicBuffer: which appends are refused, growth by half again, clearing and the idle release.
#include "net/dynamic_buffer.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

// Drives the buffer through its three duties: checking the requested range, growing, and giving
// its storage back. Appends are judged by the count and bytes they leave; growth and release are
// read from the capacity and the data pointer, since clearing empties the buffer but keeps its
// allocation.
TEST(DynamicBuffer, RefusesRangesOutsideTheSource)
{
    const std::uint8_t src[4] = {1, 2, 3, 4};
    struct Case
    {
        const char* name;
        const std::uint8_t* source;
        int start, count;
        int appended;
    };
    // A range passes only if it lies wholly within the four bytes: start 2 with count 3 would end
    // at 5 and appends nothing, not the two bytes that exist.
    const Case cases[] = {
        {"null source", nullptr, 0, 2, 0},
        {"negative start", src, -1, 2, 0},
        {"start at the end", src, 4, 1, 0},
        {"negative count", src, 1, -2, 0},
        {"zero count at 0", src, 0, 0, 0},
        {"zero count inside", src, 2, 0, 0},
        {"past the end", src, 2, 3, 0},
        {"whole source", src, 0, 4, 4},
        {"tail", src, 3, 1, 1},
    };
    for (const Case& c : cases)
    {
        cs::DynamicBuffer b;
        b.AddData(c.source, 4, c.start, c.count);
        EXPECT_EQ(b.GetDataCount(), c.appended) << c.name;
        if (c.appended > 0)
        {
            EXPECT_EQ(std::vector<int>(b.GetData(), b.GetData() + c.appended),
                      std::vector<int>(src + c.start, src + c.start + c.appended))
                << c.name;
        }
        else
        {
            // A null pointer shows that a refused append did not even allocate.
            EXPECT_EQ(b.GetData(), nullptr) << c.name;
        }
    }
}

TEST(DynamicBuffer, GrowsByHalfAgainAndKeepsItsBytes)
{
    std::vector<std::uint8_t> src(100);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<std::uint8_t>(i);
    cs::DynamicBuffer b;
    b.AddData(src, 0, 10);
    EXPECT_EQ(b.GetCapacity(), 15); // floor(10 * 1.5)
    b.AddData(src, 10, 5);
    EXPECT_EQ(b.GetCapacity(), 15); // fits exactly
    // Growth starts from the 18 bytes needed, not from the old capacity, which would give floor(15
    // * 1.5) = 22.
    b.AddData(src, 15, 3);
    EXPECT_EQ(b.GetCapacity(), 27); // floor((3 + 15) * 1.5)
    EXPECT_EQ(b.GetDataCount(), 18);
    EXPECT_EQ(std::vector<std::uint8_t>(b.GetData(), b.GetData() + 18),
              std::vector<std::uint8_t>(src.begin(), src.begin() + 18));
    b.Clear();
    EXPECT_EQ(b.GetDataCount(), 0);
    EXPECT_EQ(b.GetCapacity(), 27);
    // Reserve takes the size as given, without the extra half.
    b.Reserve(100);
    EXPECT_EQ(b.GetCapacity(), 100);
}

TEST(DynamicBuffer, DropsStorageAfterStayingEmptyForTheReleaseTime)
{
    const std::uint8_t src[3] = {1, 2, 3};
    cs::DynamicBuffer b;
    b.AddData(src, 3, 0, 3);
    b.Tick(400); // not empty: the countdown does not run
    EXPECT_NE(b.GetData(), nullptr);
    b.Clear();
    // 299 and 1 make 300, and the storage goes on the tick that reaches it; had the earlier 400
    // counted, it would be gone already.
    b.Tick(299);
    EXPECT_NE(b.GetData(), nullptr);
    b.Tick(1);
    EXPECT_EQ(b.GetData(), nullptr);
    EXPECT_EQ(b.GetCapacity(), 0);
    // The release also sets the countdown back to its full length.
    EXPECT_FLOAT_EQ(b.GetTimeToRelease(), cs::DynamicBuffer::kReleaseSeconds);
}

} // namespace
