// Names and the manifest: path checks, bundle-name rules, asset kinds by suffix, and the manifest reader that
// refuses a whole manifest over one hostile or inconsistent entry.
#include "bundle_test_util.h"

#include "engine/bundle/bundle_store.h"
#include "engine/bundle/decode.h"
#include "engine/bundle/names.h"

#include <gtest/gtest.h>

namespace
{

using namespace engine::bundle;

// Checks the naming rules and the manifest reader, from plain string functions up to a real store.
// The name tests walk through tables of inputs and expected answers. The manifest tests feed
// ParseManifest with text from WriteManifest or written by hand, and the last one packs manifests
// into zip files that a BundleStore opens. A refusal is expected as false or null together with a
// non-empty message.
TEST(BundleNames, SafeRelativePaths)
{
    struct Case
    {
        // A std::string and not a char pointer, because one case holds a zero byte in the middle
        // and would otherwise be cut to "a", which is a different path.
        std::string path;
        bool safe;
    };
    const Case cases[] = {
        {"media/main/ui.bundle", true},
        {"Linux", true},
        {"a/b.c/d..e", true},
        {"", false},
        {"/abs", false},
        {"..", false},
        {"a/../b", false},
        {"a/..", false},
        {"./a", false},
        {"a/./b", false},
        {"a//b", false},
        {"a/", false},
        {"a\\b", false},
        {"C:/x", false},
        {std::string("a\0b", 3), false},
        {"a\x7f", false},
        {std::string(kMaxNameLength, 'a'), true},
        {std::string(kMaxNameLength + 1, 'a'), false},
    };
    for (const auto& c : cases)
    {
        std::string why;
        EXPECT_EQ(IsSafeRelativePath(c.path, &why), c.safe) << "\"" << c.path << "\"";
        // The reason must be filled exactly when the path is refused, so an accepted path has to
        // leave it empty.
        EXPECT_EQ(why.empty(), c.safe) << "\"" << c.path << "\"";
    }
}

TEST(BundleNames, CaseRulesAndKinds)
{
    EXPECT_EQ(NormalizeBundleName("Media/Main/UI.BUNDLE"), "media/main/ui.bundle");
    EXPECT_EQ(NormalizeBundleName("Linux"), "Linux") << "the platform-named manifest bundle keeps its case";
    EXPECT_EQ(BundleNameOfMediaFolder("Engine/Preload/Scripts"), "media/engine/preload/scripts.bundle");
    EXPECT_EQ(BundleNameOfMediaFolder(""), "media.bundle");
    EXPECT_EQ(MediaPathToAssetName("Engine/Common/Setting.asset"),
              "Assets/Media/Engine/Common/Setting.asset");
    // The bytes that encode Ä lie outside A to Z, so they must pass through untouched while the C
    // is lowered.
    EXPECT_EQ(LowerAscii("ÄbC"), "Äbc") << "only ASCII letters change";

    // The suffix is matched without regard to case, and an unknown one falls back to Text. The
    // manifest entry has no suffix at all, so its kind has to come from the name itself.
    const std::pair<const char*, engine::AssetKind> kinds[] = {
        {"a/b.TXT", engine::AssetKind::Text},
        {"a/x.lua.bytes", engine::AssetKind::Text},
        {"a/x.unknown", engine::AssetKind::Text},
        {"a/Setting.Asset", engine::AssetKind::Data},
        {"a/p.prefab", engine::AssetKind::Template},
        {"a/p.PNG", engine::AssetKind::Picture},
        {"a/t.spriteatlas", engine::AssetKind::SpriteAtlas},
        {"assetbundlemanifest", engine::AssetKind::Manifest},
    };
    for (const auto& [name, kind] : kinds)
        EXPECT_EQ(engine::AssetKindOfName(name), kind) << name;
    // Walks the enumerators by number, which relies on them running without gaps from 0 up to
    // Manifest. A kind placed after Manifest would not be checked here.
    for (int i = 0; i <= static_cast<int>(engine::AssetKind::Manifest); ++i)
    {
        engine::AssetKind parsed;
        ASSERT_TRUE(engine::ParseAssetKind(engine::AssetKindName(static_cast<engine::AssetKind>(i)), parsed));
        EXPECT_EQ(static_cast<int>(parsed), i);
    }
}

TEST(BundleManifest, RoundTripsThroughTheWriter)
{
    // Each entry holds a name, its direct dependencies and then all of them. The chain is a to b
    // to c, so a lists only b as direct but both b and c in full.
    const std::vector<engine::BundleManifest::Entry> entries = {
        {"media/a.bundle", {"media/b.bundle"}, {"media/b.bundle", "media/c.bundle"}},
        {"media/b.bundle", {"media/c.bundle"}, {"media/c.bundle"}},
        {"media/c.bundle", {}, {}},
    };
    std::string err;
    auto m = ParseManifest(
        "assetbundlemanifest",
        WriteManifest(entries, {{"UI_Icons_Atlas", "UI/Icons/Atlas/UI_Icons_Atlas.spriteatlas"}}), err);
    ASSERT_NE(m, nullptr) << err;
    EXPECT_EQ(m->GetAllAssetBundles(),
              (std::vector<std::string>{"media/a.bundle", "media/b.bundle", "media/c.bundle"}));
    EXPECT_EQ(m->GetAllDependencies("media/a.bundle"),
              (std::vector<std::string>{"media/b.bundle", "media/c.bundle"}));
    EXPECT_EQ(m->GetDirectDependencies("media/a.bundle"), (std::vector<std::string>{"media/b.bundle"}));
    // An unlisted bundle gives an empty list, and an unknown atlas tag below gives an empty path;
    // neither is an error.
    EXPECT_TRUE(m->GetAllDependencies("media/none.bundle").empty());
    EXPECT_EQ(m->GetSpriteAtlasPath("UI_Icons_Atlas"), "UI/Icons/Atlas/UI_Icons_Atlas.spriteatlas");
    EXPECT_EQ(m->GetSpriteAtlasPath("nope"), "");
}

TEST(BundleManifest, RefusesTheWholeManifestOverOneBadEntry)
{
    // Several texts pair a valid bundle with a bad name, dependency or duplicate. A reader that
    // merely skipped the bad part would return a manifest and fail the null check.
    const char* cases[] = {
        R"({"bundles":[{"name":"media/ok.bundle"},{"name":"../escape.bundle"}]})",
        R"({"bundles":[{"name":"/abs.bundle"}]})",
        R"({"bundles":[{"name":"media\\win.bundle"}]})",
        R"({"bundles":[{"name":"media/a/../../b.bundle"}]})",
        R"({"bundles":[{"name":"media/ok.bundle","dependencies":["../x.bundle"]}]})",
        R"({"bundles":[{"name":"media/ok.bundle","direct":["media/unlisted.bundle"]}]})",
        R"({"bundles":[{"name":"media/ok.bundle"},{"name":"media/ok.bundle"}]})",
        R"({"bundles":[{"name":"media/ok.bundle","dependencies":[7]}]})",
        R"({"bundles":[{"name":7}]})",
        R"({"bundles":{}})",
        R"([])",
        R"({"bundles":[],"spriteAtlases":{"t":"../x.spriteatlas"}})",
        R"({"bundles":[],"spriteAtlases":{"t":3}})",
        R"({"bundles":[)",
    };
    for (const char* text : cases)
    {
        std::string err;
        EXPECT_EQ(ParseManifest("assetbundlemanifest", text, err), nullptr) << text;
        EXPECT_FALSE(err.empty()) << text;
    }
    // The text is also unterminated, so a null result alone would prove little. Looking for
    // "deeply" in the message shows that the nesting limit stopped the parse.
    std::string deep(200, '[');
    std::string err;
    EXPECT_EQ(ParseManifest("assetbundlemanifest", deep, err), nullptr);
    EXPECT_NE(err.find("deeply"), std::string::npos) << err;

    std::string ok;
    EXPECT_NE(ParseManifest(
                  "m", R"({"bundles":[{"name":"media/a.bundle","dependencies":["media/a.bundle"]}]})", ok),
              nullptr)
        << "a cycle is the reader's caller's to find, not a malformed manifest: " << ok;
}

TEST(BundleManifest, LoadsFromThePlatformBundle)
{
    bundle_test::ScratchDir dir;
    const std::string manifest = WriteManifest({{"media/a.bundle", {}, {}}}, {});
    bundle_test::WriteFile(dir.Path() / "Linux", bundle_test::ZipBytes({{"assetbundlemanifest", manifest}}));
    bundle_test::WriteFile(
        dir.Path() / "Hostile",
        bundle_test::ZipBytes({{"assetbundlemanifest", R"({"bundles":[{"name":"../x"}]})"}}));
    // The test creates nothing at the second path, so both bundles have to come from the scratch
    // folder.
    engine::BundleStore store({dir.Path(), dir.Path() / "none", 1});
    engine::Bundle* b = store.OpenBundle("Linux");
    ASSERT_NE(b, nullptr);
    auto* m = dynamic_cast<engine::BundleManifest*>(
        b->LoadAsset("assetbundlemanifest", engine::AssetType::Of(engine::AssetKind::Manifest)));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetAllAssetBundles(), std::vector<std::string>{"media/a.bundle"});

    std::string err;
    engine::Bundle* hostile = store.OpenBundle("Hostile");
    // Opening succeeds because the archive itself is well formed. The bad manifest is refused only
    // when the asset is loaded, and that is where the message is checked.
    ASSERT_NE(hostile, nullptr);
    EXPECT_EQ(hostile->LoadAsset("assetbundlemanifest", {}, &err), nullptr);
    EXPECT_NE(err.find("manifest refused"), std::string::npos) << err;
}

} // namespace
