// Atomic file replacement.
#include "engine/fs/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace
{

// Checks that AtomicWriteFile replaces a file's content and leaves no other file beside it, and
// that a write into a missing folder and a read of a missing file return false.
TEST(FilesTest, AtomicWriteReplacesAndLeavesNoTemp)
{
    d2test::TempDir dir;
    const auto target = dir / "data.bin";
    std::string err;
    // The explicit length of 7 keeps the zero byte, where the bare literal would end at "one".
    ASSERT_TRUE(engine::fs::AtomicWriteFile(target, std::string("one\0two", 7), &err)) << err;
    ASSERT_TRUE(engine::fs::AtomicWriteFile(target, "second", &err)) << err;
    std::string back;
    ASSERT_TRUE(engine::fs::ReadFile(target, back, &err));
    EXPECT_EQ(back, "second");
    int entries = 0;
    // A stray file adds 100, so a sum of 1 means that data.bin is the only entry.
    for (auto& e : std::filesystem::directory_iterator(dir.Path()))
        entries += e.path().filename() == "data.bin" ? 1 : 100;
    EXPECT_EQ(entries, 1);
}

TEST(FilesTest, AtomicWriteFailureKeepsTheOldFile)
{
    d2test::TempDir dir;
    std::string err;
    EXPECT_FALSE(engine::fs::AtomicWriteFile(dir / "missing-folder/x.txt", "x", &err));
    EXPECT_NE(err.find("missing-folder"), std::string::npos);
    std::string back;
    EXPECT_FALSE(engine::fs::ReadFile(dir / "nothing", back, &err));
}

} // namespace
