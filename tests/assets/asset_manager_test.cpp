// The asset manager: package lookup, descriptors, resources fallback, cancel, cycles, dependency scenarios,
// ReInit.
#include "asset_fixture.h"

#include "../engine/bundle/bundle_test_util.h"
#include "engine/fs/files.h"
#include "engine/platform.h"

using namespace assets_test;
using cs::EAssetLoadState;
using engine::AssetKind;
using engine::AssetType;

namespace
{

// Loading one path as kAny and as kText gives two descriptors, which the tests below use to get a
// fresh descriptor for a path already loaded.
const AssetType kAny = AssetType::Any();
const AssetType kText = AssetType::Of(AssetKind::Text);
const AssetType kSprite = AssetType::Of(AssetKind::Sprite);

// The lookup goes by folder names in the manifest and doesn't ask whether the file exists:
// UI/Icons/Deep/b.txt is in no bundle and still resolves.
TEST_F(AssetsTest, PackageLookupWalksUpTheFoldersInLowerCase)
{
    WriteContent({{"media/ui.bundle", {{"UI/Login.txt", "x"}}, {}},
                  {"media/ui/icons.bundle", {{"UI/Icons/a.txt", "a"}}, {}},
                  {"media/engine/preload.bundle", {{"Engine/Preload/Scripts/X.txt", "s"}}, {}}});
    auto* am = Start();
    ASSERT_TRUE(am->IsInited());
    EXPECT_EQ(am->GetAllBundles().size(), 3u);
    struct Case
    {
        const char* path;
        const char* bundle;
    };
    // UI/Icons/Deep/b.txt has no bundle for Deep and climbs one folder to media/ui/icons.bundle,
    // and Scripts climbs to preload in the same way. Engine/Other/y.txt climbs through Engine
    // without finding a bundle, so the result is empty. In "UI/" the part before the slash is the
    // folder.
    const Case cases[] = {
        {"UI/Login.txt", "media/ui.bundle"},
        {"ui/login.txt", "media/ui.bundle"},
        {"UI/Icons/a.txt", "media/ui/icons.bundle"},
        {"UI/Icons/Deep/b.txt", "media/ui/icons.bundle"},
        {"Engine/Preload/Scripts/X.txt", "media/engine/preload.bundle"},
        {"Engine/Other/y.txt", ""},
        {"", ""},
        {"UI/", "media/ui.bundle"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(am->GetPackageNameByMediaPath(c.path), c.bundle) << c.path;
}

// A descriptor belongs to the exact spelling of the path together with the type, whereas the
// package is found without regard to case.
TEST_F(AssetsTest, DescriptorsAreKeyedByPathAndType)
{
    WriteContent({{"media/ui.bundle", {{"UI/Login.txt", "hello"}}, {}}});
    auto* am = Start();
    cs::AssetDesc* a = am->LoadAsset("UI/Login.txt", kAny, false);
    cs::AssetDesc* b = am->LoadAsset("UI/Login.txt", kText, false);
    EXPECT_NE(a, b);
    EXPECT_EQ(am->LoadAsset("UI/Login.txt", kText, false), b);
    EXPECT_NE(am->LoadAsset("ui/login.txt", kText, false), b) << "lower case: same bundle, other descriptor";
    EXPECT_EQ(a->GetLoadState(), EAssetLoadState::Done);
    EXPECT_EQ(a->GetLoadType(), cs::AssetDesc::ELoadType::Package);
    EXPECT_EQ(a->GetPackage()->GetName(), "media/ui.bundle");
    // The three are a, b and the lower-case descriptor. The repeated load of b returned the
    // existing one and added nothing.
    EXPECT_EQ(a->GetPackage()->GetRefCount(), 3) << "one per Done descriptor of the package";
    // The sprite-atlas rule applies to a folder named exactly "Atlas".
    EXPECT_EQ(am->_GetAssetDesc("UI/Icons/Atlas/btn_ok.png", kSprite)->GetPath(),
              "UI/Icons/Atlas/UI_Icons_Atlas.spriteatlas");
    EXPECT_EQ(am->_GetAssetDesc("UI\\Icons\\Atlas\\btn_ok.png", kSprite)->GetType().eKind,
              AssetKind::SpriteAtlas);
    EXPECT_EQ(am->_GetAssetDesc("UI/Icons/atlas/btn_ok.png", kSprite)->GetPath(),
              "UI/Icons/atlas/btn_ok.png");
}

// No WriteContent here, so there is no manifest and the manager stays uninitialised, yet loose
// files under Resources must still load.
TEST_F(AssetsTest, ResourcesFallbackSyncAndAsyncEvenWithoutAManifest)
{
    WriteResource("Config/a.txt", "loose");
    auto* am = Start();
    EXPECT_FALSE(am->IsInited());
    cs::AssetDesc* d = am->LoadAsset("Config/a.txt", kText, false);
    EXPECT_EQ(d->GetLoadState(), EAssetLoadState::Done);
    EXPECT_EQ(d->GetLoadType(), cs::AssetDesc::ELoadType::Resources);
    // Asks for kAny because the kText descriptor is already Done and would be returned as it is,
    // without an asynchronous load.
    cs::AssetDesc* async = am->LoadAsset("Config/a.txt", kAny, true);
    EXPECT_EQ(async->GetLoadState(), EAssetLoadState::Loading);
    EXPECT_TRUE(TickUntil([&] { return async->GetLoadState() != EAssetLoadState::Loading; }));
    EXPECT_EQ(async->GetLoadState(), EAssetLoadState::Done)
        << "uninitialised managers still tick resource loads";
    // A file found nowhere ends in Error straight away in a synchronous load, and the failure is
    // logged once.
    EXPECT_EQ(am->LoadAsset("Config/missing.txt", kAny, false)->GetLoadState(), EAssetLoadState::Error);
    EXPECT_EQ(LogCount("资源加载失败：[Config/missing.txt]"), 1);
}

// Follows one descriptor through its life: while a reference is held, UnLoad logs a message and
// changes nothing; after the last one is given back it works.
TEST_F(AssetsTest, ReferencesAndUnload)
{
    WriteContent({{"media/ui.bundle", {{"UI/a.txt", "a"}}, {}}});
    auto* am = Start();
    cs::AssetDesc* d = am->LoadAsset("UI/a.txt", kAny, false);
    ASSERT_NE(d->CreateAssetRef(), nullptr);
    d->UnLoad();
    EXPECT_EQ(LogCount("尝试删除资源描述UI/a.txt，该资源描述依然存在引用！"), 1);
    EXPECT_EQ(d->GetLoadState(), EAssetLoadState::Done);
    d->DestroyAssetRef();
    d->DestroyAssetRef(); // not below 0
    EXPECT_EQ(d->GetRefCount(), 0);
    // Now the unload goes through. The descriptor remains as an object, but it is Invalid and has
    // given up its hold on the package.
    d->UnLoad();
    EXPECT_EQ(d->GetLoadState(), EAssetLoadState::Invalid);
    EXPECT_EQ(d->GetPackage()->GetRefCount(), 0);
    // A reference can't be taken on an unloaded descriptor: the call returns null and logs the
    // state.
    EXPECT_EQ(d->CreateAssetRef(), nullptr);
    EXPECT_EQ(LogCount("创建资源UI/a.txt的引用，状态Invalid错误"), 1);
}

// Covers the two ways out of CancelLoad: a new Load before the pending one ends takes it back to
// Loading, and otherwise the pending load runs out and the descriptor becomes Invalid.
TEST_F(AssetsTest, CancelThenReloadAndCancelThenFinish)
{
    WriteContent({{"media/ui.bundle", {{"UI/a.txt", "a"}, {"UI/b.txt", "b"}}, {}}});
    auto* am = Start();
    cs::AssetDesc* a = am->LoadAsset("UI/a.txt", kAny, true);
    // ASSERT, because the rest makes sense only while the load is still under way.
    ASSERT_EQ(a->GetLoadState(), EAssetLoadState::Loading);
    // Unloading during a load can't finish at once, so the descriptor waits in CancelLoad.
    a->UnLoad();
    EXPECT_EQ(a->GetLoadState(), EAssetLoadState::CancelLoad);
    a->Load(true);
    EXPECT_EQ(a->GetLoadState(), EAssetLoadState::Loading);
    EXPECT_TRUE(TickUntil([&] { return a->GetLoadState() == EAssetLoadState::Done; }));

    cs::AssetPackage* pkg = a->GetPackage();
    // Taken while a is loaded, so the check at the end shows that the cancelled load of b left no
    // extra hold on the package.
    const int before = pkg->GetRefCount();
    cs::AssetDesc* b = am->LoadAsset("UI/b.txt", kAny, true);
    ASSERT_EQ(b->GetLoadState(), EAssetLoadState::Loading);
    b->UnLoad();
    // The state changes only as frames are ticked; without them b would stay in CancelLoad.
    EXPECT_TRUE(TickUntil([&] { return b->GetLoadState() != EAssetLoadState::CancelLoad; }));
    EXPECT_EQ(b->GetLoadState(), EAssetLoadState::Invalid);
    EXPECT_EQ(pkg->GetRefCount(), before) << "the finished load was thrown away";
    EXPECT_EQ(am->GetLoadingDescCount(), 0u);
}

TEST_F(AssetsTest, CyclesAreRefusedWithOneMessagePerLevel)
{
    // The loop is a to b to c and back to a, so loading an asset from a comes round to a again.
    // The load must end in Error instead of recursing without end.
    WriteContent({{"media/a.bundle", {{"A/x.txt", "x"}}, {"media/b.bundle"}},
                  {"media/b.bundle", {{"B/x.txt", "x"}}, {"media/c.bundle"}},
                  {"media/c.bundle", {{"C/x.txt", "x"}}, {"media/a.bundle"}}});
    auto* am = Start();
    if (!am->IsInited())
        GTEST_SKIP() << "the store refuses cyclic manifests itself";
    cs::AssetDesc* d = am->LoadAsset("A/x.txt", kAny, false);
    EXPECT_EQ(d->GetLoadState(), EAssetLoadState::Error);
    EXPECT_EQ(d->GetPackage()->GetLoadState(), EAssetLoadState::Error);
    EXPECT_EQ(LogCount("bundle media/a.bundle 循环"), 1);
    EXPECT_EQ(LogCount("bundle media/c.bundle 循环"), 1);
    EXPECT_EQ(LogCount("bundle media/b.bundle 循环"), 1);
}

// Dependency scenarios: (how the dependency is loaded first, how the dependant is loaded, dependency file
// present) -> the dependant's end state; a package is Done only once its dependencies are.
TEST_F(AssetsTest, DependencyScenarios)
{
    // Each case loads UI/panel.txt, whose bundle depends on media/common.bundle.
    struct Case
    {
        const char* name;
        bool depAsyncFirst; // start the dependency asynchronously before the dependant
        bool dependantAsync;
        bool depPresent;
        EAssetLoadState expected;
    };
    const Case cases[] = {
        {"async over async", true, true, true, EAssetLoadState::Done},
        {"sync over async", true, false, true, EAssetLoadState::Done},
        {"async alone", false, true, true, EAssetLoadState::Done},
        {"dependency in error, sync", false, false, false, EAssetLoadState::Error},
        {"dependency in error, async", false, true, false, EAssetLoadState::Error},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The bundle store is shared by the whole process, so it is emptied along with the
        // manager. Otherwise a bundle opened in an earlier case could still serve a case in which
        // its file is missing.
        cs::AssetManager::Destroy();
        engine::BundleStore::Shared().UnloadAll();
        WriteContent({{"media/ui.bundle", {{"UI/panel.txt", "p"}}, {"media/common.bundle"}},
                      {"media/common.bundle", {{"Common/c.txt", "c"}}, {}}});
        // The manifest still lists the bundle. Just its file is gone, so the error arises when the
        // dependency is loaded and not at the start.
        if (!c.depPresent)
            std::filesystem::remove(m_dir / "data/media/common.bundle");
        auto* am = Start();
        // Started but not ticked, so the dependency is still loading when the dependant is asked
        // for.
        cs::AssetDesc* dep = c.depAsyncFirst ? am->LoadAsset("Common/c.txt", kAny, true) : nullptr;
        cs::AssetDesc* d = am->LoadAsset("UI/panel.txt", kAny, c.dependantAsync);
        cs::AssetPackage* pkg = d->GetPackage();
        ASSERT_NE(pkg, nullptr);
        // An asynchronous package may still be loading at this point, so the dependencies are
        // checked just when it already claims to be Done.
        if (pkg->GetLoadState() == EAssetLoadState::Done)
        {
            for (auto* p : pkg->GetDependPackages())
                EXPECT_EQ(p->GetLoadState(), EAssetLoadState::Done) << "Done only after the dependencies";
        }
        // Waits for the descriptor, its package and the separate dependency load, because they
        // need not settle in the same frame. A load that hangs fails after the frame limit of
        // TickUntil instead of blocking the run.
        EXPECT_TRUE(TickUntil(
            [&]
            {
                return d->GetLoadState() != EAssetLoadState::Loading &&
                       pkg->GetLoadState() != EAssetLoadState::Loading &&
                       (!dep || dep->GetLoadState() != EAssetLoadState::Loading);
            }))
            << "never spins";
        EXPECT_EQ(d->GetLoadState(), c.expected);
        // Packages that ended in Error must leave the loading list too.
        EXPECT_EQ(am->GetLoadingPackageCount(), 0u);
    }
}

// ReInit is run twice on the same manager: once with a manifest in the writable folder, and once
// with no manifest left.
TEST_F(AssetsTest, ReInitReloadsTheManifestOrStaysUninitialised)
{
    WriteContent({{"media/ui.bundle", {{"UI/a.txt", "a"}}, {}}});
    auto* am = Start();
    ASSERT_TRUE(am->IsInited());
    // An update adds a bundle: the new manifest comes from the writable folder.
    std::filesystem::copy_file(m_dir / "data" / D2_PLATFORM_NAME, m_dir / "old-manifest");
    // Writes the new manifest to the data folder first; the rename below moves it to the writable
    // folder, so the data folder has none afterwards.
    WriteContent(
        {{"media/ui.bundle", {{"UI/a.txt", "a"}}, {}}, {"media/new.bundle", {{"New/n.txt", "n"}}, {}}});
    std::filesystem::rename(m_dir / "data" / D2_PLATFORM_NAME, m_dir / "persistent" / D2_PLATFORM_NAME);
    am->ReInit();
    EXPECT_TRUE(am->IsInited());
    EXPECT_EQ(am->GetPackageNameByMediaPath("New/n.txt"), "media/new.bundle");
    // With this file gone neither folder holds a manifest, so the next ReInit has nothing to read.
    std::filesystem::remove(m_dir / "persistent" / D2_PLATFORM_NAME);
    am->ReInit();
    EXPECT_FALSE(am->IsInited());
    // The old list is not kept after a failed ReInit: a path that resolved before now gives an
    // empty name.
    EXPECT_EQ(am->GetPackageNameByMediaPath("UI/a.txt"), "");
}

// One bad name rejects the whole manifest, so the well-formed media/ui.bundle beside it doesn't
// keep the manager initialised.
TEST_F(AssetsTest, AManifestWithAnEscapingNameIsRefusedWhole)
{
    WriteContent({{"media/ui.bundle", {{"UI/a.txt", "a"}}, {}}, {"../evil.bundle", {}, {}}});
    auto* am = Start();
    EXPECT_FALSE(am->IsInited());
    EXPECT_FALSE(std::filesystem::exists(m_dir / "evil.bundle") && am->IsInited());
}

} // namespace
