// Path and file-name conversions of Utility, for data folders named as shipped and named otherwise.
#include "core/utility/utility.h"
#include "engine/fs/files.h"
#include "utility_log.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using cs::Utility;

// The data folder is a process-wide setting that these tests change. Saving it in SetUp and
// restoring it in TearDown keeps the change from reaching other tests, also when an assertion ends
// a test early.
class UtilityPaths : public ::testing::Test
{
protected:
    void SetUp() override { m_saved = engine::fs::DataPath(); }
    void TearDown() override { engine::fs::SetDataPath(m_saved); }
    std::filesystem::path m_saved;
};

// One row is one call: the data folder is set first, then op is applied to input. Wrapping the
// call in a std::function lets rows for different conversions share a table and a loop.
struct PathCase
{
    const char* dataFolder;
    std::function<std::string(std::string_view)> op;
    // Used in the failure message, since a std::function cannot tell which conversion it holds.
    const char* name;
    const char* input;
    const char* expected;
};

TEST_F(UtilityPaths, ConversionTable)
{
    // The lambdas give the conversions one common signature, so that they fit PathCase::op.
    const auto mediaFull = [](std::string_view s) { return Utility::MediaPathToFullPath(s); };
    const auto mediaAsset = [](std::string_view s) { return Utility::MediaPathToAssetPath(s); };
    const auto assetMedia = [](std::string_view s) { return Utility::AssetPathToMediaPath(s); };
    const auto fullAsset = [](std::string_view s) { return Utility::FullPathToAssetPath(s); };
    const auto assetFull = [](std::string_view s) { return Utility::AssetPathToFullPath(s); };
    // Empty media paths stay empty instead of becoming the bare media folder. Prefixes count by
    // whole folder names: "Assets/MediaOld" and "/app/AssetsOld" begin with the right letters but
    // are different folders, so they give "". Asset paths begin with "Assets" whatever the data
    // folder is called on disk.
    const PathCase cases[] = {
        {"/app/Assets", mediaFull, "MediaPathToFullPath", "", ""},
        {"/app/Assets", mediaFull, "MediaPathToFullPath", "Main/Table", "/app/Assets/Media/Main/Table"},
        {"/app/Assets/", mediaFull, "MediaPathToFullPath", "a.txt", "/app/Assets/Media/a.txt"},
        {"/app/Assets", mediaAsset, "MediaPathToAssetPath", "", ""},
        {"/app/Assets", mediaAsset, "MediaPathToAssetPath", "Main/Table", "Assets/Media/Main/Table"},
        {"/app/Assets", assetMedia, "AssetPathToMediaPath", "Assets/Media/Main/UI/a.prefab",
         "Main/UI/a.prefab"},
        {"/app/Assets", assetMedia, "AssetPathToMediaPath", "Assets/Other/x.txt", ""},
        {"/app/Assets", assetMedia, "AssetPathToMediaPath", "Assets/MediaOld/x.txt", ""},
        {"/app/Assets", assetMedia, "AssetPathToMediaPath", "Media/x.txt", ""},
        {"/app/Assets", assetFull, "AssetPathToFullPath", "Assets/Other/x.txt", "/app/Assets/Other/x.txt"},
        {"/app/Assets", assetFull, "AssetPathToFullPath", "Assets/Media/Main/a.lua",
         "/app/Assets/Media/Main/a.lua"},
        {"/app/Assets", assetFull, "AssetPathToFullPath", "Assets/", "/app/Assets"},
        {"/app/Assets", fullAsset, "FullPathToAssetPath", "/app/Assets/Media/a.png", "Assets/Media/a.png"},
        {"/app/Assets", fullAsset, "FullPathToAssetPath", "\\app\\Assets\\Media\\a.png",
         "Assets/Media/a.png"},
        {"/app/Assets", fullAsset, "FullPathToAssetPath", "/app/Assets", "Assets"},
        {"/app/Assets", fullAsset, "FullPathToAssetPath", "/elsewhere/Assets/a.png", ""},
        {"/app/Assets", fullAsset, "FullPathToAssetPath", "/app/AssetsOld/a.png", ""},
        // A data folder of another name maps the same way.
        {"/srv/content", fullAsset, "FullPathToAssetPath", "/srv/content/Media/a.png", "Assets/Media/a.png"},
        {"/srv/content", assetFull, "AssetPathToFullPath", "Assets/Media/a.png", "/srv/content/Media/a.png"},
        {"/srv/content", assetFull, "AssetPathToFullPath", "Assets/x/y.bin", "/srv/content/x/y.bin"},
    };
    for (const auto& c : cases)
    {
        // Set for each row, because the conversions depend on the data folder at the time of the
        // call. With "/srv/content", "Assets/x/y.bin" loses its "Assets/" and becomes
        // "/srv/content/x/y.bin".
        engine::fs::SetDataPath(c.dataFolder);
        EXPECT_EQ(c.op(c.input), c.expected)
            << c.name << "(\"" << c.input << "\") with data " << c.dataFolder;
    }
}

TEST_F(UtilityPaths, FolderConstants)
{
    // Needed for the first check, whose result contains the data folder. The other two results are
    // asset paths and start at "Assets".
    engine::fs::SetDataPath("/app/Assets");
    EXPECT_EQ(Utility::MediaFullPath(), "/app/Assets/Media");
    EXPECT_EQ(Utility::MediaAssetPath(), "Assets/Media");
    EXPECT_EQ(Utility::MediaUiPrefabAssetPath(), "Assets/Media/Main/UI");
}

TEST_F(UtilityPaths, FullAndAssetPathsRoundTrip)
{
    // The second folder has a space in it and is not called Assets, so neither may matter to the
    // conversion.
    for (const char* data : {"/app/Assets", "/srv/my content"})
    {
        engine::fs::SetDataPath(data);
        // For example, "Assets/Other/b.png" becomes "/srv/my content/Other/b.png" and must come
        // back unchanged. Both steps have to use the same data folder, so it is not changed
        // between them.
        for (const char* asset : {"Assets/Media/Main/Table/a.txt", "Assets/Other/b.png"})
            EXPECT_EQ(Utility::FullPathToAssetPath(Utility::AssetPathToFullPath(asset)), asset) << data;
    }
}

TEST_F(UtilityPaths, BadInputIsLoggedAndEmpty)
{
    // Must exist before the calls under test, because its constructor is what starts the logger
    // they write to.
    d2test::UtilityLog log;
    engine::fs::SetDataPath("/app/Assets");
    EXPECT_EQ(Utility::AssetPathToFullPath("Other/x"), "");
    // Shorter than the prefix "Assets/", so the prefix test has to cope with input that ends
    // before the prefix does.
    EXPECT_EQ(Utility::AssetPathToFullPath("Asse"), "");
    EXPECT_TRUE(log.Has("AssetPathToFullPath: \"Other/x\" does not start with \"Assets/\""));
    // With no data folder there is nothing to measure a full path against. This has its own
    // message, so that it is not mistaken for a path outside the folder.
    engine::fs::SetDataPath("");
    EXPECT_EQ(Utility::FullPathToAssetPath("/anything/at/all"), "");
    EXPECT_TRUE(log.Has("FullPathToAssetPath: the data folder is not set"));
}

struct NameCase
{
    const char* path;
    bool withSuffix;
    const char* fileName;
};

TEST(UtilityFileNames, GetFileName)
{
    // Both kinds of slash separate folders. A dot in a folder name is not a suffix, so "a/b.d/c"
    // gives "c" either way, and just the last suffix is cut: "c.tar.gz" becomes "c.tar". A path
    // ending in a slash has no file name.
    const NameCase cases[] = {
        {"", true, ""},          {"a\\b\\c.png", false, "c"}, {"a\\b\\c.png", true, "c.png"},
        {"a/b.d/c", false, "c"}, {"a/b.d/c", true, "c"},      {"c.tar.gz", false, "c.tar"},
        {"a/b/", true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utility::GetFileName(c.path, c.withSuffix), c.fileName) << c.path << " " << c.withSuffix;
}

TEST(UtilityFileNames, FolderPathAndName)
{
    struct Case
    {
        const char* path;
        const char* folderPath;
        const char* folderName;
    };
    // The folder path is the text before the last slash, with backslashes turned into "/". Without
    // a slash the input comes back as it is, while the folder name is empty. "a//c.txt" is cut at
    // its second slash, leaving "a/", and nothing follows the slash in that, so its folder name is
    // empty as well.
    const Case cases[] = {
        {"", "", ""},           {"a/b/c.txt", "a/b", "b"}, {"a\\b\\c.txt", "a/b", "b"}, {"b/c.txt", "b", "b"},
        {"c.txt", "c.txt", ""}, {"a//c.txt", "a/", ""},    {"/c.txt", "", ""},          {"a/b/", "a/b", "b"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Utility::GetFolderPath(c.path), c.folderPath) << c.path;
        EXPECT_EQ(Utility::GetFolderName(c.path), c.folderName) << c.path;
    }
}

} // namespace
