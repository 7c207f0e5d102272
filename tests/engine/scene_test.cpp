// Scene nodes and components: lifecycle order, deferred destruction, weak handles, lookups.
#include "engine/app/host.h"
#include "engine/scene/scene.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// Shared by all probes, so the order of calls across components can be compared as one list. It
// outlives each test, hence the clear in SetUp.
std::vector<std::string> g_calls;

// Logs each lifecycle call as name and event, for example "p.Awake".
class Probe : public engine::Component
{
public:
    explicit Probe(std::string a_name) : m_name(std::move(a_name)) {}
    void Awake() override { g_calls.push_back(m_name + ".Awake"); }
    void OnEnable() override { g_calls.push_back(m_name + ".OnEnable"); }
    void Start() override { g_calls.push_back(m_name + ".Start"); }
    void Update(float) override { g_calls.push_back(m_name + ".Update"); }
    void OnDisable() override { g_calls.push_back(m_name + ".OnDisable"); }
    void OnDestroy() override { g_calls.push_back(m_name + ".OnDestroy"); }
    void OnApplicationPause(bool a_b) override { g_calls.push_back(m_name + (a_b ? ".Pause" : ".Resume")); }

private:
    std::string m_name;
};

class SceneTest : public ::testing::Test
{
protected:
    void SetUp() override { g_calls.clear(); }
    engine::Host m_host{engine::HostConfig{engine::Pace::Fast, 100, 100}};
};

TEST_F(SceneTest, LifecycleRunsInOrderAcrossFrames)
{
    engine::Node* n = engine::Node::Create("a");
    n->AddComponent<Probe>("p");
    // Awake and OnEnable run inside AddComponent on an active node; Start waits for the first
    // frame.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"p.Awake", "p.OnEnable"}));
    m_host.RunFrame();
    m_host.RunFrame();
    m_host.Pause(true);
    engine::Node::Destroy(n);
    EXPECT_TRUE(n->IsAlive()) << "destruction waits for the end of the frame";
    // This paused frame adds no p.Update, yet it still carries out the pending destroy, with
    // OnDisable before OnDestroy.
    m_host.RunFrame();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"p.Awake", "p.OnEnable", "p.Start", "p.Update", "p.Update",
                                                 "p.Pause", "p.OnDisable", "p.OnDestroy"}));
}

TEST_F(SceneTest, InactiveNodeDefersAwakeAndSkipsUpdate)
{
    engine::Node* parent = engine::Node::Create("parent");
    parent->SetActive(false);
    // The child is active itself but sits under an inactive parent, which is enough to hold back
    // even Awake.
    engine::Node* child = engine::Node::Create("child", parent);
    child->AddComponent<Probe>("c");
    m_host.RunFrame();
    EXPECT_TRUE(g_calls.empty());
    parent->SetActive(true);
    m_host.RunFrame();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"c.Awake", "c.OnEnable", "c.Start", "c.Update"}));
    g_calls.clear();
    parent->SetActive(false);
    // No frame has run since SetActive(false), so OnDisable is called directly from it.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"c.OnDisable"}));
}

TEST_F(SceneTest, WeakHandlesSeeDestructionOfNodesAndChildren)
{
    engine::Node* root = engine::Node::Create("root");
    engine::Node* child = engine::Node::Create("child", root);
    auto* comp = child->AddComponent<Probe>("x");
    engine::Weak<engine::Node> wRoot(root), wChild(child);
    engine::Weak<Probe> wComp(comp);
    // Marks the whole subtree at once, but the objects live on until the frame ends.
    engine::Node::Destroy(root);
    EXPECT_TRUE(wChild.IsAlive());
    EXPECT_TRUE(child->IsDestroyPending());
    // After this frame root, child and comp must not be used any more; only the weak handles can
    // still be asked.
    m_host.RunFrame();
    EXPECT_FALSE(wRoot.IsAlive());
    EXPECT_FALSE(wChild.IsAlive());
    EXPECT_EQ(wComp.Get(), nullptr);
}

TEST_F(SceneTest, FindByNameAndPath)
{
    engine::Node* ui = engine::Node::Create("UIRoot");
    engine::Node* layer = engine::Node::Create("Layer", ui);
    engine::Node* panel = engine::Node::Create("Panel", layer);
    engine::Node* hidden = engine::Node::Create("Hidden", layer);
    hidden->SetActive(false);
    struct Case
    {
        const char* query;
        engine::Node* expected;
    };
    // A bare name matches at any depth, while a query with a slash is a path from a root, with or
    // without a leading slash. So "Panel" is found but "Layer/Panel" is not, as Layer is no root.
    // Inactive nodes are not found either way.
    const Case cases[] = {
        {"UIRoot", ui},
        {"Panel", panel},
        {"UIRoot/Layer/Panel", panel},
        {"/UIRoot/Layer", layer},
        {"Layer/Panel", nullptr},
        {"Hidden", nullptr},
        {"UIRoot/Layer/Hidden", nullptr},
        {"Missing", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::Node::Find(c.query), c.expected) << c.query;
    EXPECT_EQ(layer->FindChild("Hidden"), hidden) << "relative lookups include inactive children";
    EXPECT_EQ(panel->GetPath(), "UIRoot/Layer/Panel");
}

TEST_F(SceneTest, SceneChangeKeepsSurvivingRoots)
{
    engine::Node* keep = engine::Node::Create("keep");
    engine::Node* child = engine::Node::Create("child", keep);
    engine::Node* drop = engine::Node::Create("drop");
    // Called on the child, yet it protects the whole tree: the root "keep" survives with it.
    child->DontDestroyOnLoad();
    engine::Weak<engine::Node> wKeep(keep), wDrop(drop);
    // Takes effect at once, without a frame in between.
    m_host.GetScene().UnloadNonSurviving();
    EXPECT_TRUE(wKeep.IsAlive());
    EXPECT_FALSE(wDrop.IsAlive());
}

TEST_F(SceneTest, ParentingRefusesCycles)
{
    engine::Node* a = engine::Node::Create("a");
    engine::Node* b = engine::Node::Create("b", a);
    // b is below a, so accepting it as a's parent would close a loop. A null parent, by contrast,
    // is valid and makes b a root, which gives the two roots counted at the end.
    EXPECT_FALSE(a->SetParent(b));
    EXPECT_TRUE(b->SetParent(nullptr));
    EXPECT_EQ(b->GetParent(), nullptr);
    EXPECT_EQ(m_host.GetScene().GetRootCount(), 2u);
}

class Thrower : public engine::Component
{
public:
    void Update(float) override { throw std::runtime_error("boom"); }
};

TEST_F(SceneTest, AThrowingComponentIsReportedAndTheFrameGoesOn)
{
    std::vector<std::string> reports;
    // The reporter belongs to the class, not to this scene, and captures the local vector by
    // reference. It must therefore be reset before the test returns.
    engine::Scene::SetErrorReporter([&](const char* a_where, const char* a_what)
                                    { reports.push_back(std::string(a_where) + ":" + a_what); });
    // Created before the probe, so that the probe's Update shows the frame went on after the
    // exception.
    engine::Node::Create("t")->AddComponent<Thrower>();
    engine::Node::Create("p")->AddComponent<Probe>("p");
    m_host.RunFrame();
    engine::Scene::SetErrorReporter(nullptr);
    EXPECT_EQ(reports, (std::vector<std::string>{"Update:boom"}));
    EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "p.Update"), g_calls.end());
}

// Holds a reference to the caller's counter across suspensions, so that int must outlive the
// routine. Each step adds one and waits for the next frame; the routine ends once the limit is
// reached.
engine::Routine CountFrames(int& a_n, int a_nUntil)
{
    while (a_n < a_nUntil)
    {
        ++a_n;
        co_await engine::NextFrame{};
    }
}

TEST_F(SceneTest, RoutinesResumeOncePerFrameAndDieWithTheirOwner)
{
    int n = 0, m = 0;
    engine::Node* owner = engine::Node::Create("owner");
    auto* c = owner->AddComponent<Probe>("o");
    c->StartRoutine(CountFrames(n, 3));
    c->StartRoutine(CountFrames(m, 100));
    // The first routine ends at its limit of 3. The second reaches exactly 5, one step per frame,
    // so StartRoutine adds no extra step of its own.
    for (int i = 0; i < 5; ++i)
        m_host.RunFrame();
    EXPECT_EQ(n, 3);
    EXPECT_EQ(m, 5);
    engine::Node::Destroy(owner);
    m_host.RunFrame();
    m_host.RunFrame();
    EXPECT_EQ(m, 6) << "the frame of the destroy still steps it; then it is dropped";
    // Neither the finished routine nor the dropped one may stay in the list.
    EXPECT_EQ(m_host.GetScene().GetRoutines().Count(), 0u);
}

} // namespace
