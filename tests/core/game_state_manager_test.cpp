// The game-state machine: pending switches, refusals, the first switch, replacement and the change sink.
#include "core/game_state_manager.h"
#include "core/world_flags.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// The states and the change sink write to this one list, so a single comparison checks the order
// of calls across both.
std::vector<std::string> g_log;

// A state whose answers the test can change later: the manager owns the object, but the flags stay
// with the test and are read anew at each call. A null flag means that the state agrees.
class TestState : public cs::GameState
{
public:
    TestState(std::string a_name, bool* a_bEnter = nullptr, bool* a_bLeave = nullptr)
        : m_name(std::move(a_name)), m_pEnter(a_bEnter), m_pLeave(a_bLeave)
    {
    }
    std::string GetName() override { return m_name; }
    bool OnEnterState(cs::GameState* a_prev) override
    {
        // The previous state is null on the very first switch and is logged as "-".
        g_log.push_back("enter " + m_name + " from " + (a_prev ? a_prev->GetName() : "-"));
        return m_pEnter ? *m_pEnter : true;
    }
    bool OnLeaveState(cs::GameState* a_next) override
    {
        // Unlike the previous state above, the next state is used without a null check, so a leave
        // must always name a successor.
        g_log.push_back("leave " + m_name + " to " + a_next->GetName());
        return m_pLeave ? *m_pLeave : true;
    }
    void Tick(float) override { g_log.push_back("tick " + m_name); }

private:
    std::string m_name;
    bool* m_pEnter;
    bool* m_pLeave;
};

// Gives each test a new manager. The sink and the stopped flag are static and outlive it, so both
// are put back afterwards.
class GameStateManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_log.clear();
        cs::WorldFlags::SetStopped(false);
        cs::GameStateManager::SetStateChangedSink([](const std::string& a_old, const std::string& a_new)
                                                  { g_log.push_back("event " + a_old + "->" + a_new); });
        m = cs::GameStateManager::Get();
    }
    void TearDown() override
    {
        cs::GameStateManager::Destroy();
        cs::GameStateManager::SetStateChangedSink(nullptr);
        cs::WorldFlags::SetStopped(false);
    }
    cs::GameStateManager* m = nullptr;
};

TEST_F(GameStateManagerTest, FirstSwitchThenTicksThenSwitch)
{
    m->RegisterState(std::make_unique<TestState>("Login"));
    m->RegisterState(std::make_unique<TestState>("Main"));
    EXPECT_EQ(m->GetCurrentState(), "");
    m->SetCurrentState("Login");
    m->SetCurrentState("Main"); // a switch is pending: ignored
    // SetCurrentState only records a request; Tick carries it out. This tick enters Login and
    // raises the event, whose old name is empty, but does not tick Login yet. The next two ticks
    // do, the fourth switches to Main, and the fifth is the first to tick Main.
    m->Tick(0.1f);
    m->Tick(0.1f);
    m->SetCurrentState("Login"); // the running state: ignored
    // An unknown name leaves nothing pending, so the tick after it goes to Login as usual.
    m->SetCurrentState("Nowhere");
    m->Tick(0.1f);
    m->SetCurrentState("Main");
    m->Tick(0.1f);
    m->Tick(0.1f);
    EXPECT_EQ(g_log, (std::vector<std::string>{"enter Login from -", "event ->Login", "tick Login",
                                               "tick Login", "leave Login to Main", "enter Main from Login",
                                               "event Login->Main", "tick Main"}));
    EXPECT_EQ(m->GetCurrentState(), "Main");
}

TEST_F(GameStateManagerTest, RefusalsStopTheWorldAndTheSwitchIsRetried)
{
    bool bLeave = false, bEnter = false;
    m->RegisterState(std::make_unique<TestState>("A", nullptr, &bLeave));
    m->RegisterState(std::make_unique<TestState>("B", &bEnter));
    m->SetCurrentState("A");
    m->Tick(0);
    // Drops the entries of the first switch, so the list below holds only the three attempts.
    g_log.clear();

    m->SetCurrentState("B");
    m->Tick(0);
    EXPECT_TRUE(cs::WorldFlags::IsStopped()) << "refused leave";
    EXPECT_EQ(m->GetCurrentState(), "A");
    // The request survives the refusal, so the next Tick tries again without another
    // SetCurrentState.
    EXPECT_EQ(m->GetPendingState(), m->GetState("B"));

    cs::WorldFlags::SetStopped(false);
    bLeave = true;
    // The retry starts from the beginning and asks A to leave again, even when only the enter was
    // refused before. That gives three leaves and two enters for one finished switch, and the
    // event comes only with the last. A is not ticked in between.
    m->Tick(0);
    EXPECT_TRUE(cs::WorldFlags::IsStopped()) << "refused enter";
    EXPECT_EQ(m->GetCurrentState(), "A") << "the left state stays current";

    cs::WorldFlags::SetStopped(false);
    bEnter = true;
    m->Tick(0);
    EXPECT_FALSE(cs::WorldFlags::IsStopped());
    EXPECT_EQ(m->GetCurrentState(), "B");
    EXPECT_EQ(g_log, (std::vector<std::string>{"leave A to B", "leave A to B", "enter B from A",
                                               "leave A to B", "enter B from A", "event A->B"}));
}

TEST_F(GameStateManagerTest, DuplicateNamesKeepTheFirstUnlessReplacing)
{
    m->RegisterState(std::make_unique<TestState>("S"));
    cs::GameState* first = m->GetState("S");
    m->RegisterState(std::make_unique<TestState>("S"));
    EXPECT_EQ(m->GetState("S"), first);
    // A null state must be ignored without harm to the registered one.
    m->RegisterState(nullptr);
    m->SetCurrentState("S");
    m->Tick(0);
    m->RegisterOrReplaceState(std::make_unique<TestState>("S"));
    // The replacement was built while the manager still held the old state, so the two addresses
    // must differ. From here on first may dangle; it is compared but never dereferenced.
    EXPECT_NE(m->GetState("S"), first);
    EXPECT_EQ(m->GetCurrentStateObject(), m->GetState("S")) << "the current slot follows the replacement";
    m->Tick(0);
    EXPECT_EQ(g_log.back(), "tick S");
}

} // namespace
