// The asymmetric moving average: rises at once, falls by a thirtieth of the gap, negatives count as 0.
#include "core/containers/dynamic_average.h"

#include <climits>
#include <gtest/gtest.h>
#include <vector>

namespace
{

// Feeds sequences of values to cs::DynamicAverage and checks the current and average values after
// each one. The steps of a case share one object, so each expected average builds on the one
// before.
TEST(DynamicAverage, ExampleSequences)
{
    struct Step
    {
        int add;
        int current;
        int average;
    };
    struct Case
    {
        const char* name;
        int initial;
        std::vector<Step> steps;
    };
    // Falls match (average * 29 + value) / 30, truncated: 10 followed by 9 gives 299 / 30 = 9. At
    // INT_MAX that product needs more than 32 bits.
    const Case cases[] = {
        {"rise, fall, negative", 1, {{60, 60, 60}, {0, 0, 58}, {-5, 0, 56}}},
        {"equal value keeps the average", 30, {{30, 30, 30}}},
        {"fall truncates toward zero", 10, {{9, 9, 9}, {0, 0, 8}, {0, 0, 7}}},
        {"each fall is at least one when the value is far below", 29, {{0, 0, 28}, {27, 27, 27}}},
        {"large averages do not overflow", INT_MAX, {{0, 0, 2075900858}, {INT_MAX, INT_MAX, INT_MAX}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        cs::DynamicAverage a(c.initial);
        EXPECT_EQ(a.currentValue(), c.initial);
        EXPECT_EQ(a.averageValue(), c.initial);
        for (const Step& s : c.steps)
        {
            a.Add(s.add);
            EXPECT_EQ(a.currentValue(), s.current) << "after " << s.add;
            EXPECT_EQ(a.averageValue(), s.average) << "after " << s.add;
        }
    }
}

} // namespace
