// Instances and pools: clones, recycling, destruction, atlas sprites, the late-binding atlas request,
// settings.
#include "asset_fixture.h"

#include "../engine/bundle/bundle_test_util.h"
#include "assets/setting.h"
#include "engine/bundle/picture.h"

using namespace assets_test;
using cs::AssetObj;
using cs::EAssetLoadState;
using engine::AssetKind;
using engine::AssetType;

namespace
{

const AssetType kNode = AssetType::Of(AssetKind::Template);
const AssetType kSprite = AssetType::Of(AssetKind::Sprite);

class AssetObjTest : public AssetsTest
{
protected:
    void SetUp() override
    {
        AssetsTest::SetUp();
        WriteContent(
            {{"media/ui.bundle",
              {{"UI/Panel.prefab", Prefab("Panel", "Child")},
               {"UI/Icons/Atlas/UI_Icons_Atlas.spriteatlas", AtlasSheet("sheet.png", {"btn_ok", "btn_no"})},
               {"UI/Icons/Atlas/sheet.png", bundle_test::PngBytes(2, 2)},
               {"UI/Big_Icons/Atlas/UI_Big_Icons_Atlas.spriteatlas", AtlasSheet("s.png", {"star"})},
               {"UI/Big_Icons/Atlas/s.png", bundle_test::PngBytes(1, 1)}},
              {}}},
            {{"UI_Big_Icons_Atlas", "UI/Big_Icons/Atlas/UI_Big_Icons_Atlas.spriteatlas"}});
        am = Start();
        ASSERT_TRUE(am->IsInited());
    }
    cs::AssetManager* am = nullptr;
};

TEST_F(AssetObjTest, NonPooledInstancesOwnAClone)
{
    // The last two arguments choose pooling and asynchronous loading. With both false the object
    // is Done when the call returns and holds a clone of its own, so a and b share one descriptor
    // but not one node.
    AssetObj* a = am->CreateObject("UI/Panel.prefab", kNode, false, false);
    AssetObj* b = am->CreateObject("UI/Panel.prefab", kNode, false, false);
    ASSERT_EQ(a->GetLoadState(), EAssetLoadState::Done);
    engine::Node* na = a->GetGameObject();
    ASSERT_NE(na, nullptr);
    EXPECT_NE(na, b->GetGameObject());
    EXPECT_EQ(na->GetName(), "Panel");
    EXPECT_NE(na->FindChild("Child"), nullptr);
    cs::AssetDesc* desc = a->GetDesc();
    EXPECT_EQ(desc->GetRefCount(), 2);
    // The raw pointers may dangle once a is destroyed, so weak handles are taken first. desc can
    // still be read afterwards because b keeps a reference to it: 2 before, 1 after.
    engine::Weak<engine::Node> wClone(na);
    engine::Weak<AssetObj> wObj(a);
    am->DestroyObject(a);
    // Null is accepted here and must not touch the reference count checked below.
    am->DestroyObject(nullptr);
    m_host.RunFrame();
    EXPECT_FALSE(wClone.IsAlive()) << "the clone is destroyed";
    EXPECT_FALSE(wObj.IsAlive()) << "the instance is freed";
    EXPECT_EQ(desc->GetRefCount(), 1);
}

TEST_F(AssetObjTest, PooledInstancesRestUnderDefaultPoolAndComeBackTheSame)
{
    AssetObj* a = am->CreateObject("UI/Panel.prefab", kNode, true, false);
    engine::Node* clone = a->GetGameObject();
    EXPECT_EQ(a->GetPooledState(), AssetObj::EPooledState::OutPool);
    am->DestroyObject(a);
    // Destroying a pooled instance parks it instead of freeing it, which is why a can still be
    // read here.
    EXPECT_EQ(a->GetPooledState(), AssetObj::EPooledState::InPool);
    ASSERT_NE(am->GetPoolNode(), nullptr);
    EXPECT_TRUE(am->GetPoolNode()->SurvivesSceneChange());
    EXPECT_EQ(clone->GetParent(), am->GetPoolNode());
    EXPECT_FALSE(clone->IsActiveSelf());
    am->DestroyObject(a); // already resting: nothing
    // A second entry for the same instance would give 2 here, and two later callers could then be
    // handed the same object.
    EXPECT_EQ(am->GetPoolRestingCount("UI/Panel.prefab", kNode), 1u);
    EXPECT_EQ(am->CreateObject("UI/Panel.prefab", kNode, true, false), a);
    EXPECT_EQ(a->GetGameObject(), clone);
    // A trip through the pool must end with one reference, not one more for each reuse.
    EXPECT_EQ(a->GetDesc()->GetRefCount(), 1);
    // Same path, other type: another pool.
    AssetObj* other = am->CreateObject("UI/Panel.prefab", AssetType::Any(), true, false);
    EXPECT_NE(other, a);
}

TEST_F(AssetObjTest, RecyclingAnInstanceWhoseCloneDiedReloadsIt)
{
    AssetObj* a = am->CreateObject("UI/Panel.prefab", kNode, true, false);
    cs::AssetDesc* desc = a->GetDesc();
    am->DestroyObject(a);
    // Kills the clone while its instance still rests in the pool, so the next CreateObject finds
    // an entry whose object is gone. It must load a new clone into the same instance, not hand out
    // a dead one.
    engine::Node::DestroyImmediate(a->PeekObj() ? dynamic_cast<engine::Node*>(a->PeekObj()) : nullptr);
    AssetObj* again = am->CreateObject("UI/Panel.prefab", kNode, true, false);
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->GetLoadState(), EAssetLoadState::Done);
    EXPECT_NE(again->GetGameObject(), nullptr);
    EXPECT_EQ(desc->GetRefCount(), 1) << "the old reference was given back before the new one";
}

TEST_F(AssetObjTest, DestroyImmediatelyTakesARestingInstanceOutOfItsPool)
{
    AssetObj* a = am->CreateObject("UI/Panel.prefab", kNode, true, false);
    cs::AssetDesc* desc = a->GetDesc();
    am->DestroyObject(a);
    // No frame is run before the check below, so the instance has to be gone by the time
    // DestroyObjectImmediately returns.
    engine::Weak<AssetObj> w(a);
    am->DestroyObjectImmediately(a);
    EXPECT_FALSE(w.IsAlive());
    // An entry left in the pool would make the next CreateObject for this path and type return a
    // freed instance.
    EXPECT_EQ(am->GetPoolRestingCount("UI/Panel.prefab", kNode), 0u);
    EXPECT_EQ(desc->GetRefCount(), 0);
    // A descriptor whose count has dropped to 0 must still serve a new request.
    AssetObj* fresh = am->CreateObject("UI/Panel.prefab", kNode, true, false);
    EXPECT_EQ(fresh->GetLoadState(), EAssetLoadState::Done);
}

TEST_F(AssetObjTest, AsyncInstancesAndDestructionWhileLoading)
{
    AssetObj* a = am->CreateObject("UI/Panel.prefab", kNode, false, true);
    ASSERT_EQ(a->GetLoadState(), EAssetLoadState::Loading);
    // Asking for the object too early returns null and logs one line naming the state. The text is
    // matched word for word, so rewording it in the manager breaks this test.
    EXPECT_EQ(a->GetObj(), nullptr);
    EXPECT_EQ(LogCount("资源[UI/Panel.prefab]加载状态异常[Loading]，无法获取该资源!!"), 1);
    AssetObj* b = am->CreateObject("UI/Panel.prefab", kNode, false, true);
    am->DestroyObject(b); // destroyed while loading: no owner-less clone appears later
    EXPECT_TRUE(TickUntil([&] { return a->GetLoadState() != EAssetLoadState::Loading; }));
    EXPECT_EQ(a->GetLoadState(), EAssetLoadState::Done);
    EXPECT_EQ(a->GetDesc()->GetRefCount(), 1);
    // Unpooled clones are looked for among the scene roots. The one from a gives 1; a clone that
    // turned up late for the destroyed b would give 2.
    size_t panels = 0;
    for (size_t i = 0; i < m_host.GetScene().GetRootCount(); ++i)
        panels += m_host.GetScene().GetRoot(i)->GetName() == "Panel";
    EXPECT_EQ(panels, 1u);
}

TEST_F(AssetObjTest, ACancelledDescriptorEndsWaitingInstancesInError)
{
    AssetObj* a = am->CreateObject("UI/Panel.prefab", kNode, false, true);
    ASSERT_EQ(a->GetLoadState(), EAssetLoadState::Loading);
    // Unloads the descriptor directly while a is still waiting on it. The instance learns of this
    // as frames run and must end in Error, or it would stay in Loading for good.
    a->GetDesc()->UnLoad();
    EXPECT_TRUE(TickUntil([&] { return a->GetLoadState() != EAssetLoadState::Loading; }));
    EXPECT_EQ(a->GetLoadState(), EAssetLoadState::Error);
    EXPECT_EQ(LogCount("UI/Panel.prefab => Desc取消加载，Obj也取消加载！"), 1);
}

TEST_F(AssetObjTest, SpritesComeOutOfTheirAtlas)
{
    // No file btn_ok.png exists in the bundle. The folder UI/Icons/Atlas leads to its atlas, and
    // the leaf without its extension names the sprite inside it.
    AssetObj* ok = am->CreateObject("UI/Icons/Atlas/btn_ok.png", kSprite, false, false);
    ASSERT_EQ(ok->GetLoadState(), EAssetLoadState::Done);
    auto* sprite = dynamic_cast<engine::Sprite*>(ok->GetObj());
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->GetName(), "btn_ok");
    // The descriptor behind a sprite object is that of the atlas, so its count shows whether the
    // failed request for btn_gone below kept a reference.
    cs::AssetDesc* atlas = ok->GetDesc();
    EXPECT_EQ(atlas->GetRefCount(), 1);
    AssetObj* missing = am->CreateObject("UI/Icons/Atlas/btn_gone.png", kSprite, false, false);
    EXPECT_EQ(missing->GetLoadState(), EAssetLoadState::Error);
    EXPECT_EQ(atlas->GetRefCount(), 1) << "a failed pick gives the atlas reference back";
}

TEST_F(AssetObjTest, LateBindingAtlasRequestsUseThePackerTableThenTheUnderscoreRule)
{
    // Reading each underscore as a folder separator would look for UI/Big/Icons/Atlas, which the
    // content does not hold, so this name depends on the table passed to WriteContent.
    // UI_Icons_Atlas is not in that table and splits correctly into UI/Icons/Atlas.
    engine::SpriteAtlas* big = engine::SpriteAtlasRequests::Request("UI_Big_Icons_Atlas");
    ASSERT_NE(big, nullptr) << "a folder name with '_' resolves through the manifest's table";
    EXPECT_NE(big->GetSprite("star"), nullptr);
    engine::SpriteAtlas* icons = engine::SpriteAtlasRequests::Request("UI_Icons_Atlas");
    ASSERT_NE(icons, nullptr) << "the underscore rule as the fallback";
    EXPECT_EQ(engine::SpriteAtlasRequests::Request("No_Such_Atlas"), nullptr);
}

TEST_F(AssetObjTest, SettingsLoadRetryAndReload)
{
    EXPECT_EQ(cs::Setting::Get(), nullptr);
    EXPECT_EQ(LogCount("the settings asset Engine/Common/Setting.asset could not be loaded"), 1);
    // A failed load must not be remembered as the final answer, since the call after WriteResource
    // has to find the new asset.
    EXPECT_EQ(cs::Setting::Get(), nullptr);
    WriteResource("Engine/Common/Setting.asset",
                  R"({"$class": "Setting", "m_nMaxEventCount": 64, "m_strTableAssetPath": "Game/Tables"})");
    cs::Setting* s = cs::Setting::Get();
    ASSERT_NE(s, nullptr) << "the next call tries again";
    EXPECT_EQ(s->GetMaxEventCount(), 64);
    EXPECT_EQ(s->GetTablePath(), "Game/Tables");
    EXPECT_EQ(s->GetCmdFilePath(), "Main/CustomAsset/Cmd.asset")
        << "fields absent from the asset keep defaults";
    // Once loaded, the same object is returned until Destroy drops it.
    EXPECT_EQ(cs::Setting::Get(), s);
    cs::Setting::Destroy();
    ASSERT_NE(cs::Setting::Get(), nullptr);
    cs::Setting::Destroy();
    EXPECT_EQ(am->FindDesc("Engine/Common/Setting.asset", AssetType::DataOf("Setting"))->GetRefCount(), 0)
        << "failed tries and Destroy gave their asset objects back";
}

} // namespace
