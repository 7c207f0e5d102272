// d2pack: a fresh pack read back through the bundle store, incremental rewrites, grouping rules, bad input,
// and the command line's exit codes.
#include "bundle_test_util.h"
#include "packer.h"

#include "engine/bundle/bundle_store.h"
#include "engine/bundle/picture.h"
#include "engine/fs/files.h"

#include <functional>

#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

namespace
{

using namespace bundle_test;
namespace fsys = std::filesystem;

// Refers to one asset in Main/Icons and one in Engine/Common. These two references are what give
// the bundle of Main/UI its two dependencies, and the cycle case below closes its loop through the
// first of them.
const char* kPanel = R"({"root":{"name":"Panel","components":[{"type":"Image",
  "fields":{"icon":{"$asset":"Main/Icons/ok.png"},"cfg":{"$asset":"Engine/Common/Setting.asset"}}}]}})";

// Gives each test its own media tree and output folder. A test changes the media with Media, calls
// Run, and then reads the counts from m_result, the messages from m_log or the bundles from the
// output folder.
class D2PackTest : public ::testing::Test
{
public:
    // Puts files into five folders, which become five bundles: Engine/Preload/Scripts,
    // Engine/Common, Main/UI, Main/Icons and Main/UI/Icons/Atlas. Main/UI/Icons holds no file of
    // its own and so gets none. A file added in a new folder changes the bundle counts that the
    // tests below expect. The bad input test also calls this by hand to rebuild the tree.
    void SetUp() override
    {
        Media("Engine/Preload/Scripts/InitializeGame.lua", "print('boot')");
        // One script ends in .lua and the other already in .lua.bytes; in the bundle both end in
        // .lua.bytes.
        Media("Engine/Preload/Scripts/util.lua.bytes", "return 1");
        Media("Engine/Common/Setting.asset", R"({"$class":"Setting","m_nMaxEventCount":1500})");
        Media("Main/UI/Panel.prefab", kPanel);
        Media("Main/Icons/ok.png", PngBytes(2, 2));
        Media("Main/Icons/.hidden", "skipped");
        Media("Main/UI/Icons/Atlas/sheet.png", PngBytes(4, 4));
        Media("Main/UI/Icons/Atlas/Main_UI_Icons_Atlas.spriteatlas",
              R"({"picture":"sheet.png","sprites":[{"name":"a","x":0,"y":0,"w":2,"h":2}]})");
    }
    // Writes or replaces one media file, so it serves both to build the tree and to edit it
    // between two runs.
    void Media(const std::string& a_path, const std::string& a_bytes)
    {
        WriteFile(m_media.Path() / a_path, a_bytes);
    }
    // Packs the current media tree and returns whether that succeeded. The error text is handed
    // out on success too, so it can be streamed into an ASSERT message.
    bool Run(std::string* a_err = nullptr, const std::string& a_version = "1.0")
    {
        d2pack::PackOptions o;
        o.mediaDir = m_media.Path();
        o.outDir = m_out.Path();
        o.rulesFile = m_rules;
        // The result of the parse is not looked at, so callers must pass a well-formed version:
        // "1.0" gives main 1 and sub 0.
        d2pack::ParseVersion(a_version, o.nMainVersion, o.nSubVersion);
        std::ostringstream log;
        std::string err;
        const bool ok = d2pack::Pack(o, log, m_result, err);
        m_log = log.str();
        if (a_err)
            *a_err = err;
        return ok;
    }

    ScratchDir m_media, m_out;
    // Empty means packing without rules. A test that sets it puts the file beside the scratch
    // folders, not inside them: in the media folder it would be part of the input, and in the
    // output folder it would spoil the check that nothing was written. Such a test also removes
    // the file itself.
    fsys::path m_rules;
    d2pack::PackResult m_result;
    std::string m_log;
};

TEST_F(D2PackTest, FreshPackReadsBackThroughTheStore)
{
    std::string err;
    ASSERT_TRUE(Run(&err)) << err;
    // 5 media bundles, the manifest bundle and the version bundle.
    EXPECT_EQ(m_result.nBundles, 7);
    // The output folder starts empty, so each bundle counts as written.
    EXPECT_EQ(m_result.nWritten, 7);
    EXPECT_NE(m_log.find("d2pack: wrote media/engine/preload/scripts.bundle"), std::string::npos) << m_log;

    // The second folder does not exist, so what the store finds must come from the packed output.
    engine::BundleStore store({m_out.Path(), m_out.Path() / "none", 1});
    engine::Bundle* mb = store.OpenBundle("Linux");
    ASSERT_NE(mb, nullptr);
    // The cast gives null both for a missing asset and for one of another type, so the ASSERT
    // covers the two cases.
    auto* m = dynamic_cast<engine::BundleManifest*>(mb->LoadAsset("assetbundlemanifest"));
    ASSERT_NE(m, nullptr);
    // The comparison includes the order, which is alphabetical. Bundle names are in lower case,
    // while the asset names inside a bundle keep the case of the media path.
    EXPECT_EQ(m->GetAllAssetBundles(),
              (std::vector<std::string>{"media/engine/common.bundle", "media/engine/preload/scripts.bundle",
                                        "media/main/icons.bundle", "media/main/ui.bundle",
                                        "media/main/ui/icons/atlas.bundle"}));
    // These come from the two $asset references in kPanel. The atlas folder lies below Main/UI but
    // is not listed, because a dependency follows from a reference and not from the folder tree.
    EXPECT_EQ(m->GetAllDependencies("media/main/ui.bundle"),
              (std::vector<std::string>{"media/engine/common.bundle", "media/main/icons.bundle"}));
    EXPECT_TRUE(m->GetAllDependencies("media/main/icons.bundle").empty());
    // The atlas is looked up by its tag, the file name without the extension, and the manifest
    // gives back the media path.
    EXPECT_EQ(m->GetSpriteAtlasPath("Main_UI_Icons_Atlas"),
              "Main/UI/Icons/Atlas/Main_UI_Icons_Atlas.spriteatlas");

    engine::Bundle* scripts = store.OpenBundle("media/engine/preload/scripts.bundle");
    ASSERT_NE(scripts, nullptr);
    EXPECT_EQ(scripts->GetAllAssetNames(),
              (std::vector<std::string>{"Assets/Media/Engine/Preload/Scripts/InitializeGame.lua.bytes",
                                        "Assets/Media/Engine/Preload/Scripts/util.lua.bytes"}));
    auto* boot = dynamic_cast<engine::TextAsset*>(
        scripts->LoadAsset("Assets/Media/Engine/Preload/Scripts/InitializeGame.lua.bytes"));
    ASSERT_NE(boot, nullptr);
    EXPECT_EQ(boot->GetText(), "print('boot')");
    // ok.png in the same folder is packed, so the bundle exists and only the dot file is left out.
    EXPECT_FALSE(store.OpenBundle("media/main/icons.bundle")->Contains("Assets/Media/Main/Icons/.hidden"));
    auto* atlas = store.OpenBundle("media/main/ui/icons/atlas.bundle")
                      ->LoadAsset("Assets/Media/Main/UI/Icons/Atlas/Main_UI_Icons_Atlas.spriteatlas");
    ASSERT_NE(dynamic_cast<engine::SpriteAtlas*>(atlas), nullptr);

    auto* version = dynamic_cast<engine::DataAsset*>(
        store.OpenBundle("version.bundle")
            ->LoadAsset("Assets/Version.asset", engine::AssetType::DataOf("AssetVersionInfo")));
    ASSERT_NE(version, nullptr);
    // The numbers come from the "1.0" that Run uses by default.
    EXPECT_EQ(version->GetFields().at("mainVersion"), 1);
    EXPECT_EQ(version->GetFields().at("subVersion"), 0);
    EXPECT_TRUE(version->GetFields().at("arrInfos").empty());
}

// Packs again and again into the same output folder. Each step starts from what the step before it
// left, so the order of the steps matters, and a new step can shift the counts of those after it.
TEST_F(D2PackTest, RewritesOnlyWhatChanged)
{
    ASSERT_TRUE(Run());
    // The lambda is called on the spot so that the bytes can be kept in a const string for the
    // comparison at the end.
    const std::string before = [&]
    {
        std::string b;
        engine::fs::ReadFile(m_out.Path() / "media/main/icons.bundle", b);
        return b;
    }();
    struct Step
    {
        const char* label;
        std::function<void()> change;
        int written;
        int removed;
        // Steps that don't name a version pack as 1.0, the same as the first run, so the version
        // bundle stays unchanged for them.
        std::string version = "1.0";
    };
    // An edited script changes its own bundle but no bundle name or dependency, so the manifest
    // stays and 1 is written. A new folder adds its bundle and changes the manifest, 2 in all;
    // removing it rewrites the manifest and deletes one bundle. A new version touches just the
    // version bundle. The last step repeats 1.3 because falling back to 1.0 would rewrite the
    // version bundle as well and give 2.
    const Step steps[] = {
        {"nothing changed", [] {}, 0, 0},
        {"one script edited", [&] { Media("Engine/Preload/Scripts/util.lua.bytes", "return 2"); }, 1, 0},
        {"a new folder: its bundle and the manifest", [&] { Media("Extra/a.txt", "a"); }, 2, 0},
        {"a folder gone: the manifest", [&] { fsys::remove_all(m_media.Path() / "Extra"); }, 1, 1},
        {"a new version", [] {}, 1, 0, "1.3"},
        {"an output deleted by hand", [&] { fsys::remove(m_out.Path() / "media/main/icons.bundle"); }, 1, 0,
         "1.3"},
    };
    for (const auto& s : steps)
    {
        s.change();
        std::string err;
        ASSERT_TRUE(Run(&err, s.version)) << s.label << ": " << err;
        EXPECT_EQ(m_result.nWritten, s.written) << s.label << "\n" << m_log;
        EXPECT_EQ(m_result.nRemoved, s.removed) << s.label << "\n" << m_log;
        // Removed bundles are outside this sum: after the folder is gone it is 1 written and 6
        // unchanged for 7 bundles.
        EXPECT_EQ(m_result.nWritten + m_result.nUnchanged, m_result.nBundles) << s.label;
    }
    // The last step deleted this bundle, so these bytes come from a new build and not from a file
    // that was left alone.
    std::string after;
    engine::fs::ReadFile(m_out.Path() / "media/main/icons.bundle", after);
    EXPECT_EQ(after, before) << "equal content packs to equal bytes";
    EXPECT_FALSE(fsys::exists(m_out.Path() / "media/extra.bundle"));
}

// Without rules the atlas folder gets a bundle of its own; the group line moves its files into the
// bundle of Main/UI.
TEST_F(D2PackTest, RulesGroupFoldersIntoTheirEnclosingBundle)
{
    m_rules = m_media.Path() / ".." / (m_media.Path().filename().string() + ".rules");
    // The text also covers a comment line and a folder written with a trailing slash.
    WriteFile(m_rules, "# group the whole UI\ngroup Main/UI/\n");
    std::string err;
    ASSERT_TRUE(Run(&err)) << err;
    engine::BundleStore store({m_out.Path(), m_out.Path() / "none", 1});
    engine::Bundle* ui = store.OpenBundle("media/main/ui.bundle");
    ASSERT_NE(ui, nullptr);
    // Grouping changes the bundle an asset is in, but not its name, which still holds the full
    // media path.
    EXPECT_TRUE(ui->Contains("Assets/Media/Main/UI/Icons/Atlas/sheet.png"));
    EXPECT_FALSE(fsys::exists(m_out.Path() / "media/main/ui/icons/atlas.bundle"));
    fsys::remove(m_rules);
}

// Each case adds one fault to the otherwise good tree of SetUp, so the message must come from that
// fault.
TEST_F(D2PackTest, BadInputFailsWithAClearMessageAndWritesNothing)
{
    struct Case
    {
        const char* label;
        std::function<void(D2PackTest&)> make;
        const char* message;
    };
    // The cycle is between bundles, not assets: Panel.prefab refers to ok.png, so ui needs icons,
    // and Back.asset in Main/Icons refers to Panel.prefab, so icons needs ui. ok.png itself refers
    // to nothing. The script twins collide because a.lua is stored as a.lua.bytes. The case twins
    // need a file system that tells upper from lower case; elsewhere the second file would replace
    // the first.
    const Case cases[] = {
        {"template", [](D2PackTest& t) { t.Media("Main/UI/Bad.prefab", R"({"root":{"name":)"); },
         "does not parse"},
        {"data asset", [](D2PackTest& t) { t.Media("Main/UI/Bad.asset", "[1,2"); }, "does not parse"},
        {"picture", [](D2PackTest& t) { t.Media("Main/UI/Bad.png", "not a png"); }, "does not parse"},
        {"missing reference",
         [](D2PackTest& t)
         { t.Media("Main/UI/Ref.prefab", R"({"root":{"name":"a","x":{"$asset":"Main/No.png"}}})"); },
         "references missing asset Main/No.png"},
        {"cycle",
         [](D2PackTest& t)
         { t.Media("Main/Icons/Back.asset", R"({"p":{"$asset":"Main/UI/Panel.prefab"}})"); },
         "dependency cycle"},
        {"case twins", [](D2PackTest& t) { t.Media("Main/ui/x.txt", "x"), t.Media("Main/UI/X.TXT", "y"); },
         "collide"},
        {"script twins",
         [](D2PackTest& t) { t.Media("Main/UI/a.lua", "x"), t.Media("Main/UI/a.lua.bytes", "y"); },
         "collide"},
        {"duplicate atlas tag",
         [](D2PackTest& t)
         {
             t.Media("Other/sheet.png", PngBytes(4, 4));
             // The same file name as the atlas from SetUp in another folder. The tag is taken from
             // the file name, so the two clash although their paths differ.
             t.Media("Other/Main_UI_Icons_Atlas.spriteatlas", R"({"picture":"sheet.png","sprites":[]})");
         },
         "share the tag"},
        {"bad rules",
         [](D2PackTest& t)
         {
             t.m_rules = t.m_out.Path().parent_path() / (t.m_out.Path().filename().string() + ".rules");
             WriteFile(t.m_rules, "bundle everything\n");
         },
         "expected \"group FOLDER\""},
        {"rules folder missing",
         [](D2PackTest& t)
         {
             t.m_rules = t.m_out.Path().parent_path() / (t.m_out.Path().filename().string() + ".rules");
             WriteFile(t.m_rules, "group No/Such\n");
         },
         "no media folder"},
    };
    for (const auto& c : cases)
    {
        // The fixture is built once for the whole loop, so each case resets it by hand. The rules
        // path is cleared and SetUp is called before the case's own change, which may set a rules
        // path or add to the tree.
        fsys::remove_all(m_media.Path());
        fsys::remove_all(m_out.Path());
        // The folder must exist again even though nothing should be written to it, because
        // is_empty throws on a missing path.
        fsys::create_directories(m_out.Path());
        m_rules.clear();
        SetUp();
        c.make(*this);
        std::string err;
        EXPECT_FALSE(Run(&err)) << c.label;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.label << ": " << err;
        EXPECT_TRUE(fsys::is_empty(m_out.Path())) << c.label << ": nothing is written on bad input";
        if (!m_rules.empty())
            fsys::remove(m_rules);
    }
}

// Runs a command through the shell, collects its normal and error output together in a_out, and
// returns the exit code, or -1 if it did not exit normally. Text from an earlier call is dropped
// first.
int RunCommand(const std::string& a_cmd, std::string& a_out)
{
    a_out.clear();
    FILE* p = ::popen((a_cmd + " 2>&1").c_str(), "r");
    char buf[512];
    size_t n;
    // Reads until the command closes its end of the pipe. Closing the pipe earlier could break off
    // a command that is still printing.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        a_out.append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Exit code 2 stands for a wrong command line, 1 for a pack that failed and 0 for success.
TEST_F(D2PackTest, CommandLineExitCodes)
{
    const std::string exe = D2PACK_EXE;
    const std::string media = m_media.Path().string(), out = m_out.Path().string();
    std::string text;
    EXPECT_EQ(RunCommand(exe, text), 2);
    EXPECT_NE(text.find("usage: d2pack pack"), std::string::npos);
    EXPECT_EQ(RunCommand(exe + " pack " + media, text), 2);
    // A version needs both parts, as in 2.5; a lone 1 is treated as a usage error.
    EXPECT_EQ(RunCommand(exe + " pack " + media + " " + out + " --version 1", text), 2);
    EXPECT_EQ(RunCommand(exe + " pack " + media + " " + out + " --bogus", text), 2);
    // The first run that packs anything, so the output folder is still empty and the count below
    // is 7 written out of 7.
    EXPECT_EQ(RunCommand(exe + " pack " + media + " " + out + " --version 2.5", text), 0) << text;
    EXPECT_NE(text.find("d2pack: wrote version.bundle"), std::string::npos) << text;
    EXPECT_NE(text.find("d2pack: 7 bundles, 7 written"), std::string::npos) << text;
    Media("Main/UI/Bad.prefab", "{");
    EXPECT_EQ(RunCommand(exe + " pack " + media + " " + out, text), 1);
    EXPECT_NE(text.find("d2pack: error: template Main/UI/Bad.prefab does not parse"), std::string::npos)
        << text;
    // A media folder that doesn't exist is a failed pack and not a usage error, since the command
    // line itself is well formed.
    EXPECT_EQ(RunCommand(exe + " pack " + media + "/none " + out, text), 1);
}

} // namespace
