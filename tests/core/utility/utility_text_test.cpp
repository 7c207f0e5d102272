// Utility's text helpers: UTF-16 counting, substrings, the byte label, the version text and random numbers.
#include "core/utility/utility.h"
#include "engine/fs/files.h"
#include "engine/prefs/prefs.h"
#include "utility_log.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <set>
#include <sstream>

namespace
{
using cs::Utility;

TEST(UtilityText, StringLengthCountsUtf16Units)
{
    // The input is UTF-8 but the count is in UTF-16 units. Characters above U+FFFF, such as the
    // emoji, need two, so "日😀本" counts 1 + 2 + 1 = 4.
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"abc", 3},
        {"é", 1},
        {"日本語", 3},
        {"😀", 2},
        {"a😀b", 4},
        {"日😀本", 4},
        {"\xFF", 1},        // an invalid byte is one replacement character
        {"\xE6\x97", 2},    // a truncated sequence: two invalid bytes
        {"\xED\xA0\x80", 3} // an encoded surrogate is not a character
    };
    for (const auto& [s, n] : cases)
        EXPECT_EQ(Utility::StringLength(s), n) << s;
}

TEST(UtilityText, SubStringTakesWholeCharacters)
{
    struct Case
    {
        const char* str;
        int start, length;
        const char* expected;
    };
    // Start and length are UTF-16 units too. In "a😀b" the letter a is unit 0, the emoji units 1
    // and 2, and b unit 3, so (0, 2) ends in the middle of the emoji and (2, 2) starts there. A
    // start equal to the length is allowed and gives "", and a length that is too long is cut. An
    // invalid byte comes back as the UTF-8 form of U+FFFD.
    const Case cases[] = {
        {"hello", 1, 3, "ell"},
        {"hello", 0, 0, ""},
        {"hello", 5, 1, ""},
        {"abc", 1, 100, "bc"},
        {"日本語テキスト", 2, 3, "語テキ"},
        {"a😀b", 1, 2, "😀"},
        {"a😀b", 0, 2, "a"}, // the end falls inside the emoji: it is left out
        {"a😀b", 2, 2, "b"}, // the start falls inside the emoji: it is left out
        {"a😀b", 0, 4, "a😀b"},
        {"😀😀", 2, 2, "😀"},
        {"x\xFFy", 1, 1, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utility::SubString(c.str, c.start, c.length), c.expected)
            << c.str << " " << c.start << " " << c.length;
}

TEST(UtilityText, SubStringOutOfRangeIsLoggedAndEmpty)
{
    d2test::UtilityLog log;
    // "a😀bc" has 1 + 2 + 1 + 1 = 5 units, so 6 is the first start that is out of range. A negative
    // length is refused even where the start is valid.
    const std::tuple<int, int> cases[] = {{-1, 1}, {6, 0}, {0, -1}, {INT_MAX, 1}};
    for (const auto& [start, length] : cases)
        EXPECT_EQ(Utility::SubString("a😀bc", start, length), "") << start << " " << length;
    EXPECT_TRUE(log.Has("SubString out of range: start -1, length 1, string of 5 UTF-16 units"));
    EXPECT_TRUE(log.Has("SubString out of range: start 6, length 0"));
    // A length reaching past INT_MAX is cut, not overflowed.
    EXPECT_EQ(Utility::SubString("abc", 1, INT_MAX), "bc");
}

TEST(UtilityText, STMAtrLabelWritesEachCharactersBytes)
{
    // The format is filled in once for each character and the results are joined, so an empty text
    // gives "" even when the format has literal parts. Bytes are lower-case hex without a leading
    // zero: "\x05z" with "{0}|" gives "5|" and then "7a|". An invalid byte is replaced by U+FFFD
    // before its bytes are written.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"<{0}>", "", ""},           {"<{0}>", "A", "<41>"},  {"{0},", "é", "c3a9,"},
        {"{0}|", "\x05z", "5|7a|"},  {"{0}", "日", "e697a5"}, {"[{0}]", "😀", "[f09f9880]"},
        {"{0}.", "\xFF", "efbfbd."},
    };
    for (const auto& [fmt, show, expected] : cases)
        EXPECT_EQ(Utility::GetSTMAtrLabel(fmt, show), expected) << show;
}

// Points the persistent folder, a process-wide path, at a temporary folder where the tests put
// streamVersion.txt. TearDown runs before the members are destroyed, so the old path is back
// before m_dir goes.
class UtilityVersion : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_saved = engine::fs::PersistentPath();
        engine::fs::SetPersistentPath(m_dir.Path());
    }
    void TearDown() override { engine::fs::SetPersistentPath(m_saved); }
    void Write(const std::string& a_text)
    {
        // Opening without append empties the file, so each call replaces the previous text. Binary
        // mode keeps "\r\n" as written.
        std::ofstream(m_dir / "streamVersion.txt", std::ios::binary) << a_text;
    }
    d2test::TempDir m_dir;
    std::filesystem::path m_saved;
};

TEST_F(UtilityVersion, TextOfMajorAndMinor)
{
    // Checked before the first Write, while there is no version file at all.
    EXPECT_EQ(Utility::GetVesionData(), "0.0");
    // Line one is the major number and line two the minor, and tens in the minor carry over: 1 and
    // 12 become 1 + 1 = 2 and 12 - 10 = 2, giving "2.2", while 0 and 25 give "2.5". A missing or
    // empty line counts as 0, and thousands get a comma. The literal with the byte order mark is
    // split because "2" would otherwise be read as part of the hex escape.
    const std::pair<const char*, const char*> cases[] = {
        {"1\n3", "1.3"},
        {"1\r\n3\r\n", "1.3"},
        {"\xEF\xBB\xBF"
         "2\n0\n",
         "2.0"},
        {"1\n10", "2.0"},
        {"1\n12", "2.2"},
        {"0\n25", "2.5"},
        {"", "0.0"},
        {"5", "5.0"},
        {"\n4", "0.4"},
        {" 7 \n 1 ", "7.1"},
        {"1234\n5", "1,234.5"},
    };
    for (const auto& [text, expected] : cases)
    {
        // The file changes between calls within one test, so the version has to be read anew each
        // time and not remembered.
        Write(text);
        EXPECT_EQ(Utility::GetVesionData(), expected) << text;
    }
}

TEST_F(UtilityVersion, GarbageLineReadsAsZeroWithAnError)
{
    d2test::UtilityLog log;
    // The bad first line counts as 0, but the second line is still used.
    Write("x1\n2");
    EXPECT_EQ(Utility::GetVesionData(), "0.2");
    EXPECT_TRUE(log.Has("streamVersion.txt: line 1 \"x1\" is not an integer, read as 0"));
    // The minor number here is too large for an int. It reads as 0 and leaves the major number
    // alone.
    Write("3\n99999999999999");
    EXPECT_EQ(Utility::GetVesionData(), "3.0");
}

TEST(UtilityRandom, BoundsAreOrderedAndUpperExclusive)
{
    struct Case
    {
        int a, b;
        std::set<int> allowed;
    };
    // The bounds may come in either order. The smaller one can be drawn and the larger one cannot,
    // except that equal bounds return that value: (5, 2) and (2, 5) both give 2, 3 or 4.
    const Case cases[] = {
        {5, 2, {2, 3, 4}}, {2, 5, {2, 3, 4}}, {3, 3, {3}}, {1, 1, {1}}, {0, 1, {0}}, {-3, -1, {-3, -2}},
    };
    for (const auto& c : cases)
    {
        std::set<int> seen;
        // With at most three possible values, 2000 even draws make it practically impossible to
        // miss one. That is what lets the test demand the full set and not just values within
        // bounds.
        for (int i = 0; i < 2000; ++i)
        {
            const int v = Utility::GetRandomValue(c.a, c.b);
            ASSERT_TRUE(c.allowed.count(v)) << v << " from (" << c.a << ", " << c.b << ")";
            seen.insert(v);
        }
        EXPECT_EQ(seen, c.allowed) << "(" << c.a << ", " << c.b << ")";
    }
    // The distance between these bounds is 2^32 - 1, which does not fit in an int, so computing it
    // in int would overflow.
    for (int i = 0; i < 100; ++i)
        EXPECT_LT(Utility::GetRandomValue(INT_MIN, INT_MAX), INT_MAX);
}

TEST(UtilityRandom, DistributionReportCountsEveryDraw)
{
    d2test::UtilityLog log;
    cs::Logger::RegisterModule("common", true);
    // A fixed seed, set after the module is registered and before the report is made, so that runs
    // can be repeated.
    Utility::SeedRandom(12345);
    Utility::RandomDistribute();
    std::istringstream in(log.Text());
    std::string line;
    long long total = 0;
    int buckets = 0;
    while (std::getline(in, line))
    {
        for (int b = 0; b < 10; ++b)
        {
            // The two spaces at the end belong to the match. Without them the first label, "0-9",
            // would also be found inside "90-99".
            const std::string head = std::to_string(b * 10) + "-" + std::to_string(b * 10 + 9) + "  ";
            const auto at = line.find(head);
            if (at != std::string::npos && line.find("【common】") != std::string::npos)
            {
                // The count follows the label directly, and stoll stops at the first character
                // that is not a digit, so the rest of the line does not matter.
                total += std::stoll(line.substr(at + head.size()));
                ++buckets;
            }
        }
    }
    // Ten buckets show that no range is missing or reported twice. The sum shows that no draw fell
    // outside 0 to 99.
    EXPECT_EQ(buckets, 10);
    EXPECT_EQ(total, 1000000);
}

TEST(UtilityPrefs, MissingKeysReadAsEmptyAndZero)
{
    d2test::TempDir dir;
    ASSERT_TRUE(engine::Prefs::Open(dir / "prefs.json"));
    EXPECT_EQ(Utility::GetData("nope"), "");
    EXPECT_EQ(Utility::GetIntData("nope"), 0);
    Utility::SaveData("name", "カナ");
    Utility::SaveIntData("level", 42);
    // Closing and reopening the same file shows that the saved values last beyond the session that
    // wrote them.
    engine::Prefs::Close();
    ASSERT_TRUE(engine::Prefs::Open(dir / "prefs.json"));
    EXPECT_EQ(Utility::GetData("name"), "カナ");
    EXPECT_EQ(Utility::GetIntData("level"), 42);
    engine::Prefs::Close();
}

TEST(UtilityMisc, SleepAndOr)
{
    d2test::UtilityLog log;
    EXPECT_EQ(Utility::OROperation(0b1010, 0b0110), 0b1110);
    // Zero is a valid duration and is accepted, unlike the negative value that follows.
    Utility::Sleep(0);
    Utility::Sleep(-1); // would block forever if taken as a duration
    EXPECT_TRUE(log.Has("Sleep: -1 ms is not a duration, nothing done"));
    EXPECT_EQ(Utility::intRate, 1000);
    EXPECT_EQ(Utility::floatRate, 1000.0f);
    EXPECT_EQ(Utility::bundleNameSuffix, ".bundle");
}

} // namespace
