// Singletons: creation inside _Initialize, Get during _Clear, Destroy on empty, GetByType, MonoSingleton.
#include "core/singleton.h"
#include "engine/app/host.h"

#include <gtest/gtest.h>

namespace
{

// Checks when a singleton is constructed, initialised, cleared and made again, by letting its
// hooks write into one shared record. Manager's constructor and hooks count their calls and store
// what Get returned at that moment, so a test can compare those pointers with the instance it
// holds. The classes further down cover a hook that throws and a singleton that lives on an engine
// node. The record is global, so a test has to reset it before counting.
struct Counts
{
    int created = 0, initialised = 0, cleared = 0;
    void* seenInInit = nullptr;
    void* seenInClear = nullptr;
};
Counts g_counts;

class Manager : public cs::Singleton<Manager>
{
public:
    Manager() { ++g_counts.created; }
    virtual const char* Kind() const { return "base"; }

protected:
    void _Initialize() override
    {
        ++g_counts.initialised;
        // This re-enters Get while the outer Get is still at work. The slot must already be filled
        // by then, or a second instance would be constructed.
        g_counts.seenInInit = Get();
    }
    void _Clear() override
    {
        ++g_counts.cleared;
        g_counts.seenInClear = Get();
    }
};

class DerivedManager : public Manager
{
public:
    const char* Kind() const override { return "derived"; }
};

TEST(SingletonTest, LifecycleEdgeCases)
{
    g_counts = {};
    Manager::Destroy();
    EXPECT_EQ(g_counts.cleared, 0) << "Destroy on an empty slot does nothing";
    EXPECT_EQ(Manager::TryGet(), nullptr);

    Manager* first = Manager::Get();
    EXPECT_EQ(g_counts.created, 1) << "Get inside _Initialize returns the instance under construction";
    EXPECT_EQ(g_counts.seenInInit, first);
    EXPECT_EQ(Manager::Get(), first);

    EXPECT_STREQ(Manager::GetByType<DerivedManager>()->Kind(), "base") << "an existing instance wins";
    Manager::Destroy();
    EXPECT_EQ(g_counts.seenInClear, first) << "Get during _Clear still sees the instance";
    // Still 1: neither GetByType on the filled slot nor Get inside _Clear constructed anything.
    EXPECT_EQ(g_counts.created, 1);
    EXPECT_EQ(Manager::TryGet(), nullptr);

    EXPECT_STREQ(Manager::GetByType<DerivedManager>()->Kind(), "derived");
    EXPECT_EQ(g_counts.initialised, 2) << "Get after Destroy initialises a fresh instance";
    Manager::Destroy();
}

class ThrowingClear : public cs::Singleton<ThrowingClear>
{
protected:
    void _Initialize() override {}
    void _Clear() override { throw std::runtime_error("clear failed"); }
};

TEST(SingletonTest, SlotIsEmptiedEvenWhenClearThrows)
{
    ThrowingClear::Get();
    EXPECT_THROW(ThrowingClear::Destroy(), std::runtime_error);
    EXPECT_EQ(ThrowingClear::TryGet(), nullptr);
}

class Updater : public cs::MonoSingleton<Updater>
{
public:
    int inits = 0, clears = 0;

protected:
    void _Initialize() override { ++inits; }
    void _Clear() override { ++clears; }
};

TEST(SingletonTest, MonoSingletonLivesOnASurvivingNodeAndIsRecreatedAfterDestruction)
{
    engine::Host host(engine::HostConfig{engine::Pace::Fast, 1, 1});
    Updater* u = Updater::Get();
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->GetNode()->GetName(), "Updater");
    EXPECT_TRUE(u->GetNode()->SurvivesSceneChange());
    EXPECT_EQ(Updater::Get(), u);
    // Destroyed by the engine behind the singleton's back: the next Get makes a new one.
    engine::Node::DestroyImmediate(u->GetNode());
    Updater* again = Updater::Get();
    ASSERT_NE(again, nullptr);
    // The counter is a member, so 1 proves a fresh object. Comparing addresses would not, as the
    // allocator may reuse the old one.
    EXPECT_EQ(again->inits, 1);
    engine::Weak<engine::Node> node(again->GetNode());
    Updater::Destroy();
    EXPECT_EQ(Updater::TryGet(), nullptr);
    // The weak handle is checked after a frame, so the node need not die inside Destroy itself.
    host.RunFrame();
    EXPECT_FALSE(node.IsAlive());
}

} // namespace
