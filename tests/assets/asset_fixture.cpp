// The asset tests' data folder.
#include "asset_fixture.h"

#include "core/logger.h"
#include "core/world_flags.h"
#include "engine/bundle/archive.h"
#include "engine/bundle/decode.h"
#include "engine/fs/files.h"
#include "engine/platform.h"

#include <fstream>

namespace assets_test
{

// Points the global paths and the logger at this test's folder. The asset manager is not made
// here: a test first writes its content and then calls Start.
void AssetsTest::SetUp()
{
    std::filesystem::create_directories(m_dir / "data");
    std::filesystem::create_directories(m_dir / "persistent");
    engine::fs::SetDataPath(m_dir / "data");
    engine::fs::SetPersistentPath(m_dir / "persistent");
    // Set before Init, so that the logger starts with the test's folder as its root.
    cs::Logger::SetRootPath(m_dir / "persistent");
    cs::WorldFlags::SetStarted(true);
    cs::Logger::Init();
}

// The manager goes first, while the paths and the logger it may use are still in place. The
// globals are then cleared, because m_dir is destroyed after this and the next test must not
// inherit a path into it.
void AssetsTest::TearDown()
{
    cs::AssetManager::Destroy();
    cs::Logger::Clear();
    cs::WorldFlags::SetStarted(false);
    cs::Logger::SetRootPath({});
    engine::fs::SetDataPath({});
    engine::fs::SetPersistentPath({});
}

namespace
{
// ASSERT returns just from this helper. A failed write marks the test as failed, but the caller
// carries on.
void _Write(const std::filesystem::path& a_path, const std::string& a_bytes)
{
    std::filesystem::create_directories(a_path.parent_path());
    ASSERT_TRUE(engine::fs::AtomicWriteFile(a_path, a_bytes));
}

std::string _Zip(const std::vector<std::pair<std::string, std::string>>& a_entries)
{
    engine::bundle::ArchiveWriter w;
    for (auto& [name, bytes] : a_entries)
        w.Add(name, bytes);
    std::string out, err;
    EXPECT_TRUE(w.Finish(out, err)) << err;
    return out;
}
} // namespace

// Writes one archive for each bundle and then a manifest that lists them. A second call replaces
// the manifest, while bundle files from the first call that aren't named again stay on disk.
void AssetsTest::WriteContent(const std::vector<BundleContent>& a_bundles,
                              const std::map<std::string, std::string>& a_atlases)
{
    std::vector<engine::BundleManifest::Entry> entries;
    for (const auto& b : a_bundles)
    {
        std::vector<std::pair<std::string, std::string>> zipped;
        for (auto& [path, bytes] : b.files)
            zipped.emplace_back("Assets/Media/" + path, bytes);
        if (b.name.find("..") == std::string::npos) // a hostile name is only listed, never written
            _Write(m_dir / "data" / b.name, _Zip(zipped));
        // The one list is used for both dependency arguments, so a test can't give a bundle two
        // different lists.
        entries.push_back({b.name, b.depends, b.depends});
    }
    // The manifest's bundle is named after the platform, without a folder or an extension.
    _Write(m_dir / "data" / D2_PLATFORM_NAME,
           _Zip({{"assetbundlemanifest", engine::bundle::WriteManifest(entries, a_atlases)}}));
}

void AssetsTest::WriteResource(const std::string& a_path, const std::string& a_bytes)
{
    _Write(m_dir / "data/Resources" / a_path, a_bytes);
}

// Call it after the content is written. The tests that change the manifest later use ReInit or
// destroy the manager first.
cs::AssetManager* AssetsTest::Start()
{
    return cs::AssetManager::Get();
}

std::string AssetsTest::LogText() const
{
    std::string s;
    engine::fs::ReadFile(cs::Logger::GetNormalLogFile(), s);
    return s;
}

// The search goes on one byte after each hit, so overlapping hits count too: "aa" is found twice
// in "aaa".
int AssetsTest::LogCount(const std::string& a_text) const
{
    const std::string log = LogText();
    int n = 0;
    for (auto pos = log.find(a_text); pos != std::string::npos; pos = log.find(a_text, pos + 1))
        ++n;
    return n;
}

// With "A" and "B" this gives {"root": {"name": "A", "children": [{"name": "B"}]}}; an empty child
// name gives an empty list. The names are pasted in without escaping, so they must not hold quotes
// or backslashes.
std::string Prefab(const std::string& a_rootName, const std::string& a_childName)
{
    std::string children = a_childName.empty() ? "[]" : R"([{"name": ")" + a_childName + R"("}])";
    return R"({"root": {"name": ")" + a_rootName + R"(", "children": )" + children + "}}";
}

// Builds a sheet in which each sprite is the same 1 by 1 square at the origin, so the sprites
// differ by name alone. As in Prefab, the names are not escaped.
std::string AtlasSheet(const std::string& a_picture, const std::vector<std::string>& a_sprites)
{
    std::string s = R"({"picture": ")" + a_picture + R"(", "sprites": [)";
    // The comma goes before each entry except the first, so there is none at the end. The
    // std::string is needed because two C strings can't be joined with +.
    for (size_t i = 0; i < a_sprites.size(); ++i)
        s += (i ? "," : "") + std::string(R"({"name": ")") + a_sprites[i] +
             R"(", "x": 0, "y": 0, "w": 1, "h": 1})";
    return s + "]}";
}

} // namespace assets_test
