// Composite formatting: items, alignment, format strings, escapes and malformed formats.
#include "core/composite_format.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{

// Runs one table of formats through cs::FormatComposite: a row with an expected text must succeed
// with exactly that text, and a row with nullptr must be refused. A refused format also goes to
// cs::FormatOrRaw, which must hand it back unchanged. A second test covers the ends of the 64-bit
// integer ranges.
struct Case
{
    const char* fmt;
    std::vector<cs::FormatArg> args;
    const char* expected; // nullptr: malformed
};

TEST(CompositeFormatTest, Table)
{
    const std::string s = "net";
    // Midpoints round away from zero (2.5 as F0 gives 3), and 1.15 as N1 gives 1.2 although the
    // nearest double lies just below 1.15. A width is a minimum: 005 is not cut to width 2.
    const Case cases[] = {
        {"{0}", {42}, "42"},
        {"a{0}b{1}c", {"x", -3}, "axb-3c"},
        {"{1}{0}{1}", {1, 2}, "212"},
        {"{{{0}}}", {7}, "{7}"},
        {"{{", {}, "{"},
        {"}}", {}, "}"},
        {"[{0,5}]", {12}, "[   12]"},
        {"[{0,-5}]", {12}, "[12   ]"},
        {"[{0,3}]", {123456}, "[123456]"},
        {"{0:D4}", {42}, "0042"},
        {"{0:D2}", {-5}, "-05"},
        {"{0:X}", {255}, "FF"},
        {"{0:x4}", {255}, "00ff"},
        {"{0:F2}", {3.14159}, "3.14"},
        {"{0:F0}", {2.5}, "3"},
        {"{0:N1}", {1.15}, "1.2"},
        {"{0:N1}", {1.0}, "1.0"},
        {"{0:N0}", {1234567}, "1,234,567"},
        {"{0:N2}", {-1234.5}, "-1,234.50"},
        {"{0:P1}", {0.256}, "25.6 %"},
        {"{0:0.00}", {2.5}, "2.50"},
        {"{0:000}", {7}, "007"},
        {"{0:E2}", {12345.0}, "1.23E+004"},
        {"{0}", {1.5f}, "1.5"},
        {"{0}", {0.1f}, "0.1"},
        {"{0}", {0.1}, "0.1"},
        {"{0}", {true}, "True"},
        {"{0}", {nullptr}, ""},
        {"{0}", {s}, "net"},
        {"{0:F2}", {"text"}, "text"},
        {"{ 0 }", {9}, "9"},
        {"{0,2:D3}", {5}, "005"},
        // malformed
        {"{", {}, nullptr},
        {"}", {}, nullptr},
        {"{0", {1}, nullptr},
        {"{x}", {1}, nullptr},
        {"{1}", {1}, nullptr},
        {"{0}", {}, nullptr},
        {"{0,}", {1}, nullptr},
        {"{\"key\": 1}", {1}, nullptr},
    };
    for (const auto& c : cases)
    {
        std::string out;
        const bool ok = cs::FormatComposite(c.fmt, c.args, out);
        if (c.expected)
        {
            EXPECT_TRUE(ok) << c.fmt;
            EXPECT_EQ(out, c.expected) << c.fmt;
        }
        else
        {
            EXPECT_FALSE(ok) << c.fmt;
            EXPECT_EQ(cs::FormatOrRaw(c.fmt, c.args), c.fmt) << "malformed formats give the text unchanged";
        }
    }
}

TEST(CompositeFormatTest, IntegerExtremes)
{
    std::string out;
    // INT64_MIN has no positive int64_t counterpart, so plain negation cannot produce its digits;
    // UINT64_MAX does not fit int64_t at all.
    const cs::FormatArg args[] = {INT64_MIN, UINT64_MAX};
    ASSERT_TRUE(cs::FormatComposite("{0} {1} {0:D}", args, out));
    EXPECT_EQ(out, "-9223372036854775808 18446744073709551615 -9223372036854775808");
}

} // namespace
