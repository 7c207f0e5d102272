// Utility::DirMove on temporary trees: the moved layout, the meta filter, and the cases that must keep the
// source.
#include "core/utility/utility.h"
#include "utility_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <unistd.h>

namespace
{
namespace stdfs = std::filesystem;
using cs::Utility;

// Creates the parent folders first, because an ofstream makes no folders and would fail without a
// word. The stream is a temporary, so the text is flushed and the file closed before the function
// returns.
void _Write(const stdfs::path& a_p, const std::string& a_text)
{
    stdfs::create_directories(a_p.parent_path());
    std::ofstream(a_p, std::ios::binary) << a_text;
}

// Every file under a_root by its relative path, with its content.
std::map<std::string, std::string> _Tree(const stdfs::path& a_root)
{
    // Empty folders and links to folders add no entry here, so a test that cares about them has to
    // check them separately. The iterator does not follow folder links by default.
    std::map<std::string, std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(a_root))
        if (e.is_regular_file())
        {
            std::ifstream in(e.path(), std::ios::binary);
            // generic_string() writes the separators as "/", which is why the tests can use keys
            // such as "sub/b.txt".
            out[stdfs::relative(e.path(), a_root).generic_string()] =
                std::string(std::istreambuf_iterator<char>(in), {});
        }
    return out;
}

class UtilityDirMove : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_src = m_dir / "src";
        m_dst = m_dir / "dst";
        _Write(m_src / "a.txt", "A");
        _Write(m_src / "a.txt.meta", "meta of a");
        _Write(m_src / "sub/b.txt", "B");
        _Write(m_src / "sub/x.meta", "meta");
        // The explicit length of 3 is needed: the first byte is NUL, and a string built from the
        // bare literal would be empty.
        _Write(m_src / "sub/deeper/c.bin", std::string("\0\1\2", 3));
        stdfs::create_directories(m_src / "empty");
    }
    // The log keeps its files in a TempDir of its own, so they do not turn up in the trees
    // compared under m_dir.
    d2test::TempDir m_dir;
    d2test::UtilityLog m_log;
    stdfs::path m_src, m_dst;
};

TEST_F(UtilityDirMove, MovesTheTreeWithOrWithoutMetaFiles)
{
    // Taken before the first move, since the source is gone afterwards. Both rounds are compared
    // with this one snapshot.
    const std::map<std::string, std::string> all = _Tree(m_src);
    std::map<std::string, std::string> noMeta = all;
    noMeta.erase("a.txt.meta");
    noMeta.erase("sub/x.meta");
    for (const bool bExceptMeta : {true, false})
    {
        const stdfs::path dst = m_dst / (bExceptMeta ? "without" : "with");
        ASSERT_TRUE(Utility::DirMove(m_src.string(), dst.string(), bExceptMeta));
        // Holds in the round without meta files too: the files left out of the target are dropped
        // with the source, not left behind in it.
        EXPECT_FALSE(stdfs::exists(m_src));
        EXPECT_EQ(_Tree(dst), bExceptMeta ? noMeta : all);
        EXPECT_TRUE(stdfs::is_directory(dst / "empty"));
        // Move it back for the next round.
        ASSERT_TRUE(Utility::DirMove(dst.string(), m_src.string(), false));
        // The first round lost a.txt.meta and sub/x.meta, so moving back returns three of the five
        // files. Writing the same texts again restores the full set that the second round expects.
        SetUp();
    }
}

TEST_F(UtilityDirMove, SourceNameRepeatedInsideTheTreeIsNotRewritten)
{
    // The current folder belongs to the whole process, so it is put back at the end. The checks in
    // between are EXPECT and not ASSERT, because an early return would skip that last line.
    const stdfs::path cwd = stdfs::current_path();
    stdfs::current_path(m_dir.Path());
    // The letter "m" occurs again in "am" and "ma.txt". Replacing the source name throughout the
    // path would give "n/an/na.txt"; the right result changes just the leading folder.
    _Write("m/am/ma.txt", "deep");
    EXPECT_TRUE(Utility::DirMove("m", "n", false));
    EXPECT_EQ(_Tree("n"), (std::map<std::string, std::string>{{"am/ma.txt", "deep"}}));
    stdfs::current_path(cwd);
}

TEST_F(UtilityDirMove, FailuresKeepTheSource)
{
    // Compared again after the refused moves. It also covers files such as a.txt that have no
    // counterpart in the target, so a move that stops halfway would show up.
    const std::map<std::string, std::string> before = _Tree(m_src);

    EXPECT_FALSE(Utility::DirMove((m_dir / "missing").string(), m_dst.string(), false));
    EXPECT_TRUE(m_log.Has("文件" + (m_dir / "missing").string() + "不存在"));

    // An existing target file stops the move; nothing of the source is lost.
    _Write(m_dst / "sub/b.txt", "already here");
    EXPECT_FALSE(Utility::DirMove(m_src.string(), m_dst.string(), false));
    EXPECT_TRUE(m_log.Has("already exists"));
    EXPECT_EQ(_Tree(m_src), before);
    EXPECT_EQ(_Tree(m_dst).at("sub/b.txt"), "already here");

    EXPECT_FALSE(Utility::DirMove(m_src.string(), "", false));
    EXPECT_TRUE(m_log.Has("no destination folder given"));

    // Into itself, or onto itself.
    for (const stdfs::path& dst : {m_src / "sub" / "inner", m_src, m_src / "." / "sub"})
    {
        // The three targets are a new folder below the source, the source itself, and an existing
        // subfolder reached through a "." part.
        EXPECT_FALSE(Utility::DirMove(m_src.string(), dst.string(), false)) << dst;
        EXPECT_EQ(_Tree(m_src), before) << dst;
    }
    EXPECT_TRUE(m_log.Has("DirMove refused"));
}

TEST_F(UtilityDirMove, SymlinksAreMovedAsLinks)
{
    ASSERT_EQ(::symlink("..", (m_src / "sub/up").c_str()), 0); // a loop if it were followed
    ASSERT_TRUE(Utility::DirMove(m_src.string(), m_dst.string(), false));
    EXPECT_TRUE(stdfs::is_symlink(m_dst / "sub/up"));
    // The link text has to stay "..", relative as it was. It then points at the folder above it in
    // the new tree instead of back at the old one.
    EXPECT_EQ(stdfs::read_symlink(m_dst / "sub/up"), "..");
    EXPECT_FALSE(stdfs::exists(m_src));
}

} // namespace
