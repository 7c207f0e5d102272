// The bundle store: opening bundles synchronously and by polled request, typed loads, the loaded-asset
// cache, unloading, the hot-update override, malformed and hostile bundles, built-in resources.
#include "bundle_test_util.h"

#include "engine/bundle/bundle_store.h"
#include "engine/bundle/names.h"
#include "engine/bundle/picture.h"
#include "engine/bundle/template.h"
#include "engine/fs/files.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace
{

using namespace bundle_test;
using engine::AssetKind;
using engine::AssetType;

// Polls a request as a frame loop would, with a generous bound so a broken worker fails instead of hanging.
template <class R>
bool PollUntilDone(R& a_req)
{
    // 20000 rounds of 250 microseconds allow at least five seconds. After that the result is
    // false, which the callers turn into a failed assertion.
    for (int i = 0; i < 20000; ++i)
    {
        if (a_req.IsDone())
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    return false;
}

// The broken entry is intact as a zip member but holds incomplete JSON, so the bundle opens and
// just that asset fails to load. One data asset names its class in "$class" and one has none,
// which matters to the class filter. The picture is 4 by 2.
const Entries kUiEntries = {
    {"Assets/Media/Main/UI/readme.txt", "hello"},
    {"Assets/Media/Main/UI/boot.lua.bytes", "print('boot')"},
    {"Assets/Media/Main/UI/Setting.asset", R"({"$class":"Setting","m_nMaxEventCount":1500})"},
    {"Assets/Media/Main/UI/plain.asset", R"({"value":3})"},
    {"Assets/Media/Main/UI/broken.asset", R"({"value":)"},
    {"Assets/Media/Main/UI/icon.png", PngBytes(4, 2)},
};

// A shipped folder and a persistent folder with a store over both. SetUp puts one bundle into the
// shipped folder and leaves the persistent one empty, so a test that wants an override writes it
// there itself.
class BundleStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { WriteFile(Data() / "media/main/ui.bundle", ZipBytes(kUiEntries)); }
    std::filesystem::path Data() const { return m_data.Path(); }
    std::filesystem::path Persistent() const { return m_persistent.Path(); }

    ScratchDir m_data;
    ScratchDir m_persistent;
    // Declared after the two folders because its initializer reads their paths. Members are
    // destroyed in reverse order, so the store also goes before the folders it reads from. The
    // bundle file is written after this, in SetUp, so the store has to find bundles when they are
    // opened.
    engine::BundleStore m_store{{m_data.Path(), m_persistent.Path(), 2}};
};

TEST_F(BundleStoreTest, LoadsByNameAndTypeFilter)
{
    engine::Bundle* b = m_store.OpenBundle("Media/Main/UI.bundle");
    ASSERT_NE(b, nullptr) << "names ending .bundle are lower-cased before use";
    EXPECT_EQ(b->GetName(), "media/main/ui.bundle");
    EXPECT_EQ(m_store.OpenBundle("media/main/ui.bundle"), b) << "an open bundle is given again, not reopened";

    struct Case
    {
        const char* name;
        AssetType type;
        bool ok;
        AssetKind kind;
    };
    // The type asked for can change the result: the PNG loads as a Picture by default and as a
    // Sprite on request. DataOf also compares the class name, so plain.asset, which has none,
    // matches Data but not the class "Setting". For rows that fail, kind is not checked.
    const Case cases[] = {
        {"Assets/Media/Main/UI/readme.txt", AssetType::Any(), true, AssetKind::Text},
        {"assets/media/main/ui/README.TXT", AssetType::Of(AssetKind::Text), true, AssetKind::Text},
        {"Assets/Media/Main/UI/boot.lua.bytes", AssetType::Of(AssetKind::Text), true, AssetKind::Text},
        {"Assets/Media/Main/UI/Setting.asset", AssetType::DataOf("Setting"), true, AssetKind::Data},
        {"Assets/Media/Main/UI/Setting.asset", AssetType::DataOf("Other"), false, AssetKind::Any},
        {"Assets/Media/Main/UI/plain.asset", AssetType::Of(AssetKind::Data), true, AssetKind::Data},
        {"Assets/Media/Main/UI/plain.asset", AssetType::DataOf("Setting"), false, AssetKind::Any},
        {"Assets/Media/Main/UI/broken.asset", AssetType::Any(), false, AssetKind::Any},
        {"Assets/Media/Main/UI/icon.png", AssetType::Any(), true, AssetKind::Picture},
        {"Assets/Media/Main/UI/icon.png", AssetType::Of(AssetKind::Sprite), true, AssetKind::Sprite},
        {"Assets/Media/Main/UI/icon.png", AssetType::Of(AssetKind::Text), false, AssetKind::Any},
        {"Assets/Media/Main/UI/readme.txt", AssetType::Of(AssetKind::Template), false, AssetKind::Any},
        {"Assets/Media/Main/UI/missing.txt", AssetType::Any(), false, AssetKind::Any},
    };
    for (const auto& c : cases)
    {
        // New for each row, so that a message found below comes from this call and not from an
        // earlier one.
        std::string err;
        engine::Asset* a = b->LoadAsset(c.name, c.type, &err);
        EXPECT_EQ(a != nullptr, c.ok)
            << c.name << " / " << engine::AssetKindName(c.type.eKind) << ": " << err;
        if (a)
        {
            EXPECT_EQ(a->GetKind(), c.kind) << c.name;
        }
        else
        {
            EXPECT_FALSE(err.empty()) << c.name;
        }
    }
    // The cast gives null both for a failed load and for an asset of another type, so the one
    // assertion below covers both.
    auto* text = dynamic_cast<engine::TextAsset*>(b->LoadAsset("Assets/Media/Main/UI/boot.lua.bytes"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetText(), "print('boot')");
    auto* data = dynamic_cast<engine::DataAsset*>(b->LoadAsset("Assets/Media/Main/UI/Setting.asset"));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetClassName(), "Setting");
    EXPECT_EQ(data->GetFields().at("m_nMaxEventCount"), 1500);
    // The class name is available through GetClassName() and is taken out of the fields, so code
    // that walks the fields meets data alone.
    EXPECT_FALSE(data->GetFields().contains("$class"));
    EXPECT_EQ(data->GetBundle(), b);
    EXPECT_EQ(b->LoadAsset("ASSETS/MEDIA/MAIN/UI/SETTING.ASSET"), data) << "the cache ignores name case";
    // The bundle has three .asset entries. One does not parse, which leaves two and does not make
    // the whole call fail.
    EXPECT_EQ(b->LoadAllAssets(AssetType::Of(AssetKind::Data)).size(), 2u)
        << "the broken data asset is skipped";
}

TEST_F(BundleStoreTest, PolledRequestsGiveWhatSyncLoadsGive)
{
    auto open = m_store.OpenBundleAsync("media/main/ui.bundle");
    ASSERT_TRUE(PollUntilDone(*open));
    EXPECT_EQ(open->GetProgress(), 1.0f);
    engine::Bundle* b = open->GetBundle();
    ASSERT_NE(b, nullptr) << open->GetError();
    // The synchronous call has to find the bundle that the request opened. A second object for the
    // same file would have a separate asset cache.
    EXPECT_EQ(m_store.OpenBundle("media/main/ui.bundle"), b);

    // These requests are all started before the first one is polled, so the two for Setting.asset
    // can be under way together and still have to end with one shared object.
    auto req = b->LoadAssetAsync("Assets/Media/Main/UI/Setting.asset", AssetType::DataOf("Setting"));
    auto same = b->LoadAssetAsync("Assets/Media/Main/UI/Setting.asset");
    auto wrongClass = b->LoadAssetAsync("Assets/Media/Main/UI/plain.asset", AssetType::DataOf("Setting"));
    auto missing = b->LoadAssetAsync("Assets/Media/Main/UI/none.txt");
    auto sprite = b->LoadAssetAsync("Assets/Media/Main/UI/icon.png", AssetType::Of(AssetKind::Sprite));
    // The name is looked up within the call itself, so nothing is left to wait for. This request
    // is therefore not in the polling loop below.
    EXPECT_TRUE(missing->IsDone()) << "a missing name fails at once";
    EXPECT_EQ(missing->GetAsset(), nullptr);
    for (auto* r : {req.get(), same.get(), wrongClass.get(), sprite.get()})
        ASSERT_TRUE(PollUntilDone(*r));
    ASSERT_NE(req->GetAsset(), nullptr) << req->GetError();
    EXPECT_EQ(same->GetAsset(), req->GetAsset()) << "two requests for one asset give one object";
    EXPECT_EQ(b->LoadAsset("Assets/Media/Main/UI/Setting.asset"), req->GetAsset());
    EXPECT_EQ(wrongClass->GetAsset(), nullptr);
    // A request has no err argument. The reason for a failure stays in the request and is read
    // once it is done.
    EXPECT_NE(wrongClass->GetError().find("class"), std::string::npos) << wrongClass->GetError();
    auto* s = dynamic_cast<engine::Sprite*>(sprite->GetAsset());
    ASSERT_NE(s, nullptr) << sprite->GetError();
    EXPECT_EQ(s->GetRect(), (engine::SpriteRect{0, 0, 4, 2}));

    auto again = m_store.OpenBundleAsync("MEDIA/MAIN/UI.BUNDLE");
    EXPECT_TRUE(again->IsDone()) << "an open bundle gives a request that is done at once";
    EXPECT_EQ(again->GetBundle(), b);

    auto cached = b->LoadAssetAsync("Assets/Media/Main/UI/Setting.asset");
    EXPECT_TRUE(cached->IsDone()) << "a cached asset gives a request that is done at once";
    EXPECT_EQ(cached->GetAsset(), req->GetAsset());

    // The name is well formed but there is no such file. The test polls this one and does not
    // expect it to be done at once.
    auto bad = m_store.OpenBundleAsync("media/none.bundle");
    ASSERT_TRUE(PollUntilDone(*bad));
    EXPECT_EQ(bad->GetBundle(), nullptr);
    EXPECT_FALSE(bad->GetError().empty());
}

TEST_F(BundleStoreTest, UnloadingKillsHandlesAndPendingRequests)
{
    engine::Bundle* b = m_store.OpenBundle("media/main/ui.bundle");
    ASSERT_NE(b, nullptr);
    // Weak handles are used because a plain pointer would dangle after the unload and could not be
    // tested. They report whether the object still exists.
    engine::Weak<engine::Asset> text = b->LoadAsset("Assets/Media/Main/UI/readme.txt");
    engine::Weak<engine::Asset> data = b->LoadAsset("Assets/Media/Main/UI/plain.asset");
    ASSERT_TRUE(text && data);
    // Unloads one asset out of an open bundle. The other asset loaded from the same bundle has to
    // stay alive.
    EXPECT_TRUE(m_store.UnloadAsset(text.Get()));
    EXPECT_FALSE(text.IsAlive());
    EXPECT_TRUE(data.IsAlive());
    EXPECT_FALSE(m_store.UnloadAsset(text.Get())) << "a dead asset is no longer held";
    engine::Weak<engine::Asset> again = b->LoadAsset("Assets/Media/Main/UI/readme.txt");
    EXPECT_TRUE(again.IsAlive()) << "an unloaded asset loads again";

    // Started but not polled before its bundle is unloaded. Such a request still has to reach the
    // done state, with no asset and an error, or a caller polling it would wait forever.
    auto pending = b->LoadAssetAsync("Assets/Media/Main/UI/icon.png");
    // Taken before the unload, because b must not be used after it.
    engine::Weak<engine::Bundle> weakBundle = b;
    m_store.UnloadBundle(b);
    EXPECT_FALSE(weakBundle.IsAlive());
    EXPECT_FALSE(data.IsAlive()) << "a bundle's assets go with it";
    ASSERT_TRUE(PollUntilDone(*pending));
    EXPECT_EQ(pending->GetAsset(), nullptr);
    EXPECT_FALSE(pending->GetError().empty());

    WriteFile(Data() / "media/other.bundle", ZipBytes({{"Assets/Media/x.txt", "x"}}));
    // The name was unloaded above, so this opens the file again.
    engine::Weak<engine::Bundle> one = m_store.OpenBundle("media/main/ui.bundle");
    engine::Weak<engine::Bundle> two = m_store.OpenBundle("media/other.bundle");
    engine::Weak<engine::Asset> x = two->LoadAsset("Assets/Media/x.txt");
    // Makes sure that all three handles are alive first. Otherwise the check after UnloadAll would
    // pass without proving anything.
    ASSERT_TRUE(one && two && x);
    m_store.UnloadAll();
    EXPECT_FALSE(one || two || x);
    EXPECT_EQ(m_store.GetOpenBundleCount(), 0u);
}

TEST_F(BundleStoreTest, PersistentCopyOverridesShippedBundle)
{
    // The same relative name now exists in both folders, and the persistent copy wins. It differs
    // from the shipped one in its text, so the load below shows which file was opened.
    WriteFile(Persistent() / "media/main/ui.bundle",
              ZipBytes({{"Assets/Media/Main/UI/readme.txt", "updated"}}));
    EXPECT_EQ(m_store.LocateBundle("media/main/ui.bundle"), Persistent() / "media/main/ui.bundle");
    // This bundle has no persistent copy, so the search falls back to the shipped folder.
    WriteFile(Data() / "media/shipped.bundle", ZipBytes({{"Assets/Media/a.txt", "a"}}));
    EXPECT_EQ(m_store.LocateBundle("media/shipped.bundle"), Data() / "media/shipped.bundle");

    auto* text = dynamic_cast<engine::TextAsset*>(
        m_store.OpenBundle("media/main/ui.bundle")->LoadAsset("Assets/Media/Main/UI/readme.txt"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetText(), "updated");

    // A bundle at an explicit path (a downloaded version bundle, say) is registered under that path.
    const auto downloaded = Persistent() / "download/1.1/version.bundle";
    WriteFile(downloaded, ZipBytes({{"Assets/Version.asset", R"({"mainVersion":1,"subVersion":1})"}}));
    engine::Bundle* v = m_store.OpenBundleFile(downloaded);
    ASSERT_NE(v, nullptr);
    // The key is the full path as text, not a name relative to one of the store's folders. Opening
    // the same path again gives the same bundle.
    EXPECT_EQ(m_store.FindBundle(downloaded.string()), v);
    EXPECT_EQ(m_store.OpenBundleFile(downloaded), v);
    std::string err;
    EXPECT_EQ(m_store.OpenBundleFile(Persistent() / "download/none.bundle", &err), nullptr);
    EXPECT_FALSE(err.empty());
}

TEST_F(BundleStoreTest, DefaultFoldersComeFromTheHostFiles)
{
    const auto oldData = engine::fs::DataPath(), oldPersistent = engine::fs::PersistentPath();
    engine::fs::SetDataPath(Data());
    engine::fs::SetPersistentPath(Persistent());
    // Built without folders and after the two setters, so it takes the paths in force at that
    // moment. The check below is an EXPECT, so the old process-wide paths are restored even if it
    // fails.
    engine::BundleStore store;
    EXPECT_NE(store.OpenBundle("media/main/ui.bundle"), nullptr);
    engine::fs::SetDataPath(oldData);
    engine::fs::SetPersistentPath(oldPersistent);
}

TEST_F(BundleStoreTest, RefusesMalformedBundlesAndNames)
{
    // 4000 equal letters give the entry real compressed data, in which a byte can be changed
    // below.
    const std::string good = ZipBytes({{"Assets/Media/a.txt", std::string(4000, 'a')}});
    std::string badCrc = good;
    // Flip a byte inside the compressed data, behind the 30-byte local header, the name and the extra field.
    const size_t extra = static_cast<unsigned char>(good[28]) | (static_cast<unsigned char>(good[29]) << 8);
    // The name has 18 characters, so without an extra field this is byte 30 + 18 + 2 = 50. The
    // directory at the end of the archive stays intact, so the bundle still opens and the damage
    // appears when the entry is read.
    badCrc[30 + std::string("Assets/Media/a.txt").size() + extra + 2] ^= 0x55;
    struct Case
    {
        const char* label;
        std::string bytes;
        bool opens;
    };
    // A bundle is refused as a whole if one entry name is unacceptable. Names that differ in case
    // alone count as duplicates, because assets are looked up without regard to case. The
    // truncated archive has lost the directory at its end. The damaged one is the single row that
    // opens.
    const Case cases[] = {
        {"garbage", "this is not a zip archive at all", false},
        {"truncated", good.substr(0, good.size() / 2), false},
        {"empty file", "", false},
        {"parent part", ZipBytes({{"../escape.txt", "x"}}), false},
        {"inner parent", ZipBytes({{"Assets/../../escape.txt", "x"}}), false},
        {"absolute", ZipBytes({{"/etc/passwd", "x"}}), false},
        {"backslash", ZipBytes({{"Assets\\..\\x.txt", "x"}}), false},
        {"drive", ZipBytes({{"C:/x.txt", "x"}}), false},
        {"empty part", ZipBytes({{"Assets//x.txt", "x"}}), false},
        {"dot part", ZipBytes({{"./x.txt", "x"}}), false},
        {"control byte", ZipBytes({{std::string("a\nb.txt"), "x"}}), false},
        {"case twins", ZipBytes({{"Assets/A.txt", "1"}, {"assets/a.TXT", "2"}}), false},
        {"damaged data", badCrc, true},
    };
    for (const auto& c : cases)
    {
        // c is a reference into the array, so the pointer difference is the row index. Each row
        // gets a file name of its own, which keeps a bundle opened for one row from being returned
        // for another.
        const std::string name = std::string("media/case_") + std::to_string(&c - cases) + ".bundle";
        WriteFile(Data() / name, c.bytes);
        std::string err;
        engine::Bundle* b = m_store.OpenBundle(name, &err);
        EXPECT_EQ(b != nullptr, c.opens) << c.label << ": " << err;
        if (!b)
        {
            EXPECT_FALSE(err.empty()) << c.label;
        }
        // The polled path has to reach the same verdict as the synchronous one. For the damaged
        // row the bundle is already open by now.
        auto req = m_store.OpenBundleAsync(name);
        ASSERT_TRUE(PollUntilDone(*req));
        EXPECT_EQ(req->GetBundle() != nullptr, c.opens) << c.label;
    }
    // Number 12 is the index of the "damaged data" row. Adding or moving rows before it means
    // changing this name.
    engine::Bundle* damaged = m_store.FindBundle("media/case_12.bundle");
    ASSERT_NE(damaged, nullptr);
    std::string err;
    EXPECT_EQ(damaged->LoadAsset("Assets/Media/a.txt", {}, &err), nullptr)
        << "a damaged entry fails its read";
    EXPECT_NE(err.find("damaged"), std::string::npos) << err;

    // These are bundle names, not entry names. They cover a parent part, an absolute path, a
    // backslash, an empty name and an empty part. The first leads out of the store's folder, so it
    // is refused for its form, whatever file it might reach.
    for (const char* hostile :
         {"../media/main/ui.bundle", "/etc/x.bundle", "media\\x.bundle", "", "a//b.bundle"})
    {
        EXPECT_EQ(m_store.OpenBundle(hostile, &err), nullptr) << hostile;
        EXPECT_NE(err.find("refused"), std::string::npos) << hostile << ": " << err;
        // The name is checked within the call, so the result is there without polling, unlike a
        // well-formed name whose file is missing.
        auto req = m_store.OpenBundleAsync(hostile);
        EXPECT_TRUE(req->IsDone()) << "a refused name fails at once";
        EXPECT_EQ(req->GetBundle(), nullptr);
    }
}

TEST_F(BundleStoreTest, BuiltInResourcesLoadByPathWithTheSameShape)
{
    // Built-in resources are plain files below "Resources" in the data folder. They are loaded by
    // their path relative to it, with no bundle to open first.
    WriteFile(Data() / "Resources/Engine/Common/Setting.asset",
              R"({"$class":"Setting","m_nMaxEventCount":9})");
    WriteFile(Data() / "Resources/ui/pic.png", PngBytes(3, 3));
    std::string err;
    auto* a = dynamic_cast<engine::DataAsset*>(
        m_store.LoadResource("Engine/Common/Setting.asset", AssetType::DataOf("Setting"), &err));
    ASSERT_NE(a, nullptr) << err;
    EXPECT_EQ(a->GetFields().at("m_nMaxEventCount"), 9);
    // A resource belongs to no bundle, so code that asks an asset for its bundle has to expect
    // null here.
    EXPECT_EQ(a->GetBundle(), nullptr);
    // The same pointer comes back, so resources are cached as well, and a load without a type
    // finds what a typed load created.
    EXPECT_EQ(m_store.LoadResource("Engine/Common/Setting.asset"), a);
    // The asset is already loaded at this point, so the cache has to respect case too. Bundle
    // assets differ: there the case of a name is ignored.
    EXPECT_EQ(m_store.LoadResource("engine/common/setting.asset"), nullptr)
        << "resources match case as files do";

    auto req = m_store.LoadResourceAsync("ui/pic.png", AssetType::Of(AssetKind::Sprite));
    ASSERT_TRUE(PollUntilDone(*req));
    ASSERT_NE(dynamic_cast<engine::Sprite*>(req->GetAsset()), nullptr) << req->GetError();
    // Three paths are wrong in form and the last is well formed but absent. All four end the same
    // way, with null and an error, in both the direct and the polled load.
    for (const char* bad : {"../outside.txt", "/abs.txt", "a\\b.txt", "nothing/here.txt"})
    {
        EXPECT_EQ(m_store.LoadResource(bad, {}, &err), nullptr) << bad;
        auto r = m_store.LoadResourceAsync(bad);
        ASSERT_TRUE(PollUntilDone(*r));
        EXPECT_EQ(r->GetAsset(), nullptr) << bad;
        EXPECT_FALSE(r->GetError().empty()) << bad;
    }
    // The pointer a is dead after the unload, so the check below goes through this handle.
    // UnloadAsset accepts resources as well as assets from bundles.
    engine::Weak<engine::Asset> weak = a;
    EXPECT_TRUE(m_store.UnloadAsset(a));
    EXPECT_FALSE(weak.IsAlive());
}

TEST_F(BundleStoreTest, RequestsOutlivingTheStoreFailCleanly)
{
    // The requests are shared pointers declared outside the inner block, so they stay valid after
    // the store and its bundle are destroyed.
    std::shared_ptr<engine::AssetRequest> req;
    std::shared_ptr<engine::BundleRequest> open;
    {
        // This store lives for the inner block alone. Both requests are started and left unpolled,
        // so its destructor runs while they may still be in progress.
        engine::BundleStore store({Data(), Persistent(), 1});
        engine::Bundle* b = store.OpenBundle("media/main/ui.bundle");
        ASSERT_NE(b, nullptr);
        req = b->LoadAssetAsync("Assets/Media/Main/UI/icon.png");
        open = store.OpenBundleAsync("media/main/ui2.bundle");
    }
    // Polling has to work without the store and still come to an end. The asset is null even if
    // its data had been read, because the bundle that would own it no longer exists.
    ASSERT_TRUE(PollUntilDone(*req));
    EXPECT_EQ(req->GetAsset(), nullptr);
    ASSERT_TRUE(PollUntilDone(*open));
    EXPECT_EQ(open->GetBundle(), nullptr);
}

} // namespace
