// The fixed-point vector: float conversion in single precision with saturation, and 32-bit wrap-around in
// the text's order (product, then truncating division), as every lockstep client computes it.
#include "core/containers/vector3_int.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>

// Found by argument-dependent lookup for the global Vector3Int, for failure messages.
static std::ostream& operator<<(std::ostream& a_os, const Vector3Int& a_v)
{
    return a_os << "(" << a_v.x << ", " << a_v.y << ", " << a_v.z << ")";
}

namespace
{

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Scaling by 1000 truncates toward zero: 1.2345 gives 1234 and -1.9999 gives -1999. Single
// precision decides the 2.3f case. That float lies slightly below 2.3, and its float product
// rounds to exactly 2300, while a double product would stay just under it and truncate to 2299.
TEST(Vector3Int, FromVector3MultipliesInSinglePrecisionAndSaturates)
{
    struct Case
    {
        engine::Vec3 in;
        Vector3Int out;
    };
    // NaN of either sign must give 0, and values beyond the int32_t range must clamp: 3.0e6 scales
    // to 3000000000, above 2147483647, so it becomes kMax.
    const Case cases[] = {
        {{1.2345f, -0.0009f, 2.0f}, {1234, 0, 2000}},
        {{2.3f, -2.3f, 0.001f}, {2300, -2300, 1}},
        {{-1.9999f, 0.0f, -0.0f}, {-1999, 0, 0}},
        {{kNaN, -kNaN, 1.0f}, {0, 0, 1000}},
        {{kInf, -kInf, 3.0e6f}, {kMax, kMin, kMax}},
        {{-3.0e6f, 2147484.0f, -2147484.0f}, {kMin, kMax, kMin}},
        // Nearest floats: 2147483520 is in range; -2147483.648 scales to exactly -2^31.
        {{2147483.5f, -2147483.648f, 0.5f}, {2147483520, kMin, 500}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vector3Int::FromVector3(c.in), c.out) << c.in.x << " " << c.in.y << " " << c.in.z;
}

TEST(Vector3Int, ToVector3DividesInSinglePrecision)
{
    EXPECT_EQ((Vector3Int{1500, -250, 0}.ToVector3()), (engine::Vec3{1.5f, -0.25f, 0.0f}));
    EXPECT_EQ((Vector3Int{2300, 1, -1}.ToVector3()), (engine::Vec3{2.3f, 0.001f, -0.001f}));
    EXPECT_EQ(Vector3Int::one.ToVector3(), (engine::Vec3{1, 1, 1}));
}

// The product is reduced to 32 bits before the division, so the order shows in the result. kMax *
// 2 is 4294967294, which wraps to -2 and then truncates to 0; dividing a 64-bit product would give
// 4294967 instead.
TEST(Vector3Int, MultiplicationWrapsThenTruncatesTowardZero)
{
    struct Case
    {
        int32_t a;
        int32_t b;
        int32_t expected;
    };
    const Case cases[] = {
        {1000, 2500, 2500},
        {-1500, 1000, -1500},
        {-1500, 1, -1},            // -1.5 truncates to -1 (a floor would give -2)
        {-1, 999, 0},              //
        {100000, 100000, 1410065}, // 10^10 wraps to 1410065408
        {-100000, 100000, -1410065},
        {kMax, 2, 0},         // wraps to -2
        {kMin, -1, -2147483}, // wraps to kMin itself
        {kMin, 1000, 0},      // wraps to 0
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Vector3Int::MulFixed(c.a, c.b), c.expected) << c.a << " * " << c.b;
        // Vector products work per component. a and b trade places between x and z, so both
        // operand orders are checked at once.
        EXPECT_EQ((Vector3Int{c.a, 0, c.b} * Vector3Int{c.b, 7, c.a}),
                  (Vector3Int{c.expected, 0, c.expected}));
        EXPECT_EQ((Vector3Int{c.a, c.b, 0} * c.b),
                  (Vector3Int{c.expected, Vector3Int::MulFixed(c.b, c.b), 0}));
    }
    EXPECT_EQ((Vector3Int::one * Vector3Int{2500, 2500, 2500}), (Vector3Int{2500, 2500, 2500}));
    // The scalar is a raw fixed-point value as well, so 1500 means 1.5. For z, 7 * 1500 is 10500,
    // which truncates to 10.
    EXPECT_EQ((Vector3Int{2000, -3000, 7} * 1500), (Vector3Int{3000, -4500, 10}));
}

// Square sums the raw squares without dividing by 1000: 9 + 16 + 144 = 169. The sum wraps, so
// 50000 squared, 2500000000, becomes -1794967296 after subtracting 2^32. Three times 1600000000
// wraps to a positive 505032704, so a positive result does not prove that nothing wrapped.
TEST(Vector3Int, SquareAdditionAndSubtractionWrap)
{
    struct Case
    {
        Vector3Int v;
        int32_t square;
    };
    const Case cases[] = {
        {{3, 4, 12}, 169},
        {{-3, -4, -12}, 169},
        {{50000, 0, 0}, -1794967296},
        {{46341, 0, 0}, -2147479015},
        {{40000, 40000, 0}, -1094967296},
        {{40000, 40000, 40000}, 505032704},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.v.Square(), c.square) << c.v;

    EXPECT_EQ((Vector3Int{kMax, kMin, 5} + Vector3Int{1, -1, -7}), (Vector3Int{kMin, kMax, -2}));
    EXPECT_EQ((Vector3Int{kMin, kMax, 5} - Vector3Int{1, -1, 7}), (Vector3Int{kMax, kMin, -2}));
}

TEST(Vector3Int, SignConstantsAndEquality)
{
    // The sign is a fixed-point unit, 1000 or -1000, rather than 1 or -1.
    EXPECT_EQ((Vector3Int{5, 0, -5}.GetSign()), (Vector3Int{1000, 0, -1000}));
    EXPECT_EQ((Vector3Int{kMin, kMax, 0}.GetSign()), (Vector3Int{-1000, 1000, 0}));
    EXPECT_EQ(Vector3Int::zero, (Vector3Int{0, 0, 0}));
    EXPECT_EQ(Vector3Int::one, (Vector3Int{1000, 1000, 1000}));
    EXPECT_EQ(Vector3Int(), Vector3Int::zero);
    EXPECT_NE((Vector3Int{1, 2, 3}), (Vector3Int{1, 2, 4}));
    const Vector3Int copy(Vector3Int{1, 2, 3});
    EXPECT_EQ(copy, (Vector3Int{1, 2, 3}));
}

} // namespace
