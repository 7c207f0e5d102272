// Templates: reading, instantiation through the component registry, and what a failed instantiation leaves.
#include "bundle_test_util.h"

#include "engine/app/host.h"
#include "engine/bundle/bundle_store.h"
#include "engine/bundle/template.h"

#include <gtest/gtest.h>

namespace
{

// A component whose fields come from the template; it records what it saw when Awake ran.
class Label : public engine::Component
{
public:
    std::string text;
    int size = 0;
    // Stays empty until Awake runs, so it shows both whether Awake has run and whether the text
    // was already set by then.
    std::string textAtAwake;
    void Awake() override { textAtAwake = text; }
};

// Registered without a field reader and used in the panel without "fields", so it covers a
// component entry that gives only its type.
class Marker : public engine::Component
{
};

// Four nodes: Panel, its children Title and Hidden, and Deep under Hidden. Hidden is inactive so
// that Deep's label can show a delayed Awake. The "$asset" value in Deep's fields is not read by
// the Label reader; it is there for the reference collector.
const char* kPanel = R"({
  "root": {
    "name": "Panel", "tag": "UI", "position": [1, 2, 3], "scale": [2, 2, 1],
    "components": [{"type": "test.Label", "fields": {"text": "hello", "size": 12}}],
    "children": [
      {"name": "Title", "components": [{"type": "test.Label", "fields": {"text": "title"}}, {"type": "test.Marker"}]},
      {"name": "Hidden", "active": false, "rotation": [0, 0, 90],
       "children": [{"name": "Deep", "components": [{"type": "test.Label",
                     "fields": {"text": "deep", "icon": {"$asset": "UI/Icons/a.png", "type": "Sprite"}}}]}]}
    ]
  }
})";

// Registers the two test components before each test and removes them afterwards, since the
// registry is shared by the whole process and would otherwise carry them into other tests. The
// fixture also owns the host whose scene receives the instances; as a member it is built before
// SetUp and destroyed after TearDown.
class TemplateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine::ComponentRegistry::RegisterType<Label>(
            "test.Label",
            [](Label& a_c, const nlohmann::json& a_f, std::string& a_err)
            {
                a_c.text = a_f.value("text", "");
                // The type is checked before the read because the JSON library's value call would
                // throw on a string and cut 1.5 down to 1. The contains test comes first since
                // indexing a const object with a missing key is not allowed.
                if (a_f.contains("size") && !a_f["size"].is_number_integer())
                {
                    a_err = "size is an integer";
                    return false;
                }
                a_c.size = a_f.value("size", 0);
                return true;
            });
        engine::ComponentRegistry::RegisterType<Marker>("test.Marker");
    }
    void TearDown() override
    {
        engine::ComponentRegistry::Unregister("test.Label");
        engine::ComponentRegistry::Unregister("test.Marker");
    }
    // For texts that are expected to decode. It can only use EXPECT, because ASSERT needs a
    // function returning void, so the caller has to check the result for null before using it.
    std::unique_ptr<engine::Template> Decode(const std::string& a_text)
    {
        std::string err;
        auto t = engine::bundle::DecodeTemplate("Assets/Media/UI/Panel.prefab", a_text, err);
        EXPECT_NE(t, nullptr) << err;
        return t;
    }
    engine::Host m_host{engine::HostConfig{engine::Pace::Fast, 100, 100}};
};

TEST_F(TemplateTest, InstantiatesATreeWithComponentsAndFields)
{
    auto t = Decode(kPanel);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetNodeCount(), 4u);
    std::string err;
    engine::Node* a = t->Instantiate(nullptr, &err);
    ASSERT_NE(a, nullptr) << err;
    engine::Node* b = t->Instantiate(nullptr, &err);
    ASSERT_NE(b, nullptr) << err;
    EXPECT_NE(a, b) << "each instantiation is a fresh tree";

    EXPECT_EQ(a->GetName(), "Panel");
    EXPECT_EQ(a->GetTag(), "UI");
    EXPECT_EQ(a->localPosition, (engine::Vec3{1, 2, 3}));
    EXPECT_EQ(a->localScale, (engine::Vec3{2, 2, 1}));
    EXPECT_TRUE(a->IsActiveSelf());
    auto* label = a->GetComponent<Label>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text, "hello");
    EXPECT_EQ(label->size, 12);
    EXPECT_EQ(label->textAtAwake, "hello") << "fields are applied before Awake";
    ASSERT_NE(a->FindChild("Title"), nullptr);
    EXPECT_NE(a->FindChild("Title")->GetComponent<Marker>(), nullptr);
    engine::Node* hidden = a->FindChild("Hidden");
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(hidden->IsActiveSelf());
    EXPECT_EQ(hidden->localEulerAngles, (engine::Vec3{0, 0, 90}));
    // The path form reaches a grandchild, and the lookup also finds nodes below an inactive one.
    engine::Node* deep = a->FindChild("Hidden/Deep");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->GetComponent<Label>()->text, "deep");
    EXPECT_EQ(deep->GetComponent<Label>()->textAtAwake, "")
        << "a component under an inactive node is not awake yet";

    engine::Node* parent = engine::Node::Create("Parent");
    engine::Node* child = t->Instantiate(parent, &err);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetParent(), parent);

    // The weak references are taken while the node still lives, because the plain pointers must
    // not be used once it is destroyed.
    engine::Weak<engine::Node> weakNode = a;
    engine::Weak<engine::Component> weakLabel = label;
    engine::Node::Destroy(a);
    // The node and its component are expected to be gone only after a frame has run; nothing is
    // checked between Destroy and that frame.
    m_host.RunFrame();
    EXPECT_FALSE(weakNode.IsAlive());
    EXPECT_FALSE(weakLabel.IsAlive());
    EXPECT_TRUE(engine::Weak<engine::Node>(b).IsAlive());

    std::vector<std::string> refs;
    // Works on the parsed JSON alone, without a template or an instance, and has to find the
    // reference inside a grandchild's fields.
    engine::bundle::CollectAssetReferences(nlohmann::json::parse(kPanel), refs);
    EXPECT_EQ(refs, std::vector<std::string>{"UI/Icons/a.png"});
}

TEST_F(TemplateTest, AFailedInstantiationLeavesNothingBehind)
{
    // Both texts decode, since an unknown component type or a bad field value comes to light only
    // on instantiation. The fault sits on child C, so the root R may already exist when it is met.
    const char* cases[] = {
        R"({"root":{"name":"R","children":[{"name":"C","components":[{"type":"test.Unknown"}]}]}})",
        R"({"root":{"name":"R","children":[{"name":"C","components":[{"type":"test.Label","fields":{"size":"big"}}]}]}})",
    };
    engine::Scene& scene = m_host.GetScene();
    for (const char* text : cases)
    {
        auto t = Decode(text);
        ASSERT_NE(t, nullptr);
        // Counted anew for each text, so that the comparison after the failure shows whether a
        // half-built root stayed in the scene.
        const size_t roots = scene.GetRootCount();
        std::string err;
        EXPECT_EQ(t->Instantiate(nullptr, &err), nullptr) << text;
        EXPECT_FALSE(err.empty());
        EXPECT_EQ(scene.GetRootCount(), roots) << text;
    }
}

TEST_F(TemplateTest, RefusesMalformedTemplates)
{
    // These are faults of structure, which decoding itself has to refuse. In the case with type
    // "x" the fault is that "fields" is an array; an unregistered type alone would pass at this
    // stage.
    const char* cases[] = {
        R"({})",
        R"({"root":[]})",
        R"({"root":{}})",
        R"({"root":{"name":3}})",
        R"({"root":{"name":"a","active":"yes"}})",
        R"({"root":{"name":"a","tag":1}})",
        R"({"root":{"name":"a","position":[1,2]}})",
        R"({"root":{"name":"a","scale":["1","2","3"]}})",
        R"({"root":{"name":"a","components":{}}})",
        R"({"root":{"name":"a","components":[{"fields":{}}]}})",
        R"({"root":{"name":"a","components":[{"type":"x","fields":[]}]}})",
        R"({"root":{"name":"a","children":{}}})",
        R"({"root":{"name":"a","children":[{"name":"b","children":[7]}]}})",
        R"({"root":{"name":"a")",
    };
    for (const char* text : cases)
    {
        std::string err;
        EXPECT_EQ(engine::bundle::DecodeTemplate("t.prefab", text, err), nullptr) << text;
        EXPECT_FALSE(err.empty()) << text;
    }
    std::string err;
    // 1e300 is a valid double but far above the largest float, about 3.4e38. The test asks only
    // that decoding accepts it, not which value results.
    auto huge =
        engine::bundle::DecodeTemplate("t.prefab", R"({"root":{"name":"a","position":[1e300,0,0]}})", err);
    ASSERT_NE(huge, nullptr) << "out-of-range numbers are clamped, not undefined: " << err;
}

TEST_F(TemplateTest, LoadsFromABundle)
{
    bundle_test::ScratchDir dir;
    bundle_test::WriteFile(dir.Path() / "media/ui.bundle",
                           bundle_test::ZipBytes({{"Assets/Media/UI/Panel.prefab", kPanel}}));
    engine::BundleStore store({dir.Path(), dir.Path() / "none", 1});
    engine::Bundle* b = store.OpenBundle("media/ui.bundle");
    ASSERT_NE(b, nullptr);
    auto* t = dynamic_cast<engine::Template*>(
        b->LoadAsset("Assets/Media/UI/Panel.prefab", engine::AssetType::Of(engine::AssetKind::Template)));
    ASSERT_NE(t, nullptr);
    engine::Node* n = t->Instantiate();
    ASSERT_NE(n, nullptr);
    // The template was loaded from this bundle, so neither pointer is used after this; only the
    // instance is.
    store.UnloadBundle(b);
    EXPECT_TRUE(n->IsAlive()) << "instances do not depend on the template staying loaded";
}

} // namespace
