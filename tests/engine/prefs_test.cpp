// The preferences store: write-through persistence, kinds, malformed files.
#include "engine/fs/files.h"
#include "engine/prefs/prefs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace
{

// The second Open comes without a Close, so the values must already be in the file by then. The
// deleted key checks that removals are written through as well.
TEST(PrefsTest, ValuesSurviveAReopen)
{
    d2test::TempDir dir;
    const auto file = dir / "prefs.json";
    ASSERT_TRUE(engine::Prefs::Open(file));
    engine::Prefs::SetString("curLanguage", "zh_CN");
    engine::Prefs::SetInt("volume", -7);
    engine::Prefs::SetString("gone", "x");
    engine::Prefs::DeleteKey("gone");
    ASSERT_TRUE(engine::Prefs::Open(file)) << "reopening reads what was written through";
    EXPECT_EQ(engine::Prefs::GetString("curLanguage"), "zh_CN");
    EXPECT_EQ(engine::Prefs::GetInt("volume"), -7);
    EXPECT_FALSE(engine::Prefs::HasKey("gone"));
    EXPECT_EQ(engine::Prefs::GetInt("curLanguage", 5), 5) << "a string key read as int gives the default";
    // Writing the other kind replaces the string, so reading the key as a string now gives the
    // default.
    engine::Prefs::SetInt("curLanguage", 1);
    EXPECT_EQ(engine::Prefs::GetString("curLanguage", "d"), "d") << "one key, one kind";
    engine::Prefs::Close();
}

// Open returns false but leaves a usable store: SetInt writes a fresh prefs.json, which the second
// Open reads without error because the malformed one was moved away.
TEST(PrefsTest, MalformedFileIsSetAsideAndTheStoreStartsEmpty)
{
    d2test::TempDir dir;
    const auto file = dir / "prefs.json";
    ASSERT_TRUE(engine::fs::AtomicWriteFile(file, "{not json"));
    std::string err;
    EXPECT_FALSE(engine::Prefs::Open(file, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "prefs.json.bad"));
    engine::Prefs::SetInt("a", 1);
    ASSERT_TRUE(engine::Prefs::Open(file));
    EXPECT_EQ(engine::Prefs::GetInt("a"), 1);
    engine::Prefs::Close();
}

} // namespace
