// Loading contexts: weighted progress, pause and resume, stop, errors, groups, dispose.
#include "assets/loading_context.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using cs::LoadingContext;
using EState = cs::LoadingContext::EState;

// Tests declare the log before the context, so it outlives the tasks, which keep only a raw
// pointer to it.
struct Log
{
    std::vector<std::string> calls;
};

// Scripted task: each Update counts one step, and it is done after a_nSteps of them. Start,
// discard and dispose are logged with the name, so a test can compare the exact order of calls.
class FakeTask : public cs::LoadingTask
{
public:
    FakeTask(Log* a_log, std::string a_name, float a_factor = 1, int a_nSteps = 2)
        : m_log(a_log), m_name(std::move(a_name)), m_factor(a_factor), m_nSteps(a_nSteps)
    {
    }
    float GuessSizeFactor() override { return m_factor; }
    void StartTask() override { m_log->calls.push_back("start " + m_name); }
    // Needs a_nSteps of at least 1, since 0 would give 0/0, a NaN. The value isn't clamped, so an
    // Update after the last step would push it above 1.
    float GetProgress() override { return static_cast<float>(m_nDone) / static_cast<float>(m_nSteps); }
    bool IsDone() override { return m_nDone >= m_nSteps; }
    void Update() override { ++m_nDone; }
    void Discard() override { m_log->calls.push_back("discard " + m_name); }
    int GetError() override { return m_nError; }
    std::string GetDesc() override { return m_name; }
    // Public so that a test can change a task's state from outside while the context owns it.
    int m_nDone = 0;
    int m_nError = 0;

protected:
    void _DisposeImpl(bool a_b) override { m_log->calls.push_back("dispose " + m_name); }

private:
    Log* m_log;
    std::string m_name;
    float m_factor;
    int m_nSteps;
};

class TestContext : public LoadingContext
{
protected:
    void _DisposeImpl(bool) override { ++m_nDisposed; }

public:
    int m_nDisposed = 0;
};

TEST(LoadingContextTest, EmptyContextIsDoneAtOnce)
{
    TestContext c;
    std::vector<std::pair<EState, EState>> changes;
    // Set before StartLoading because both changes happen inside that call, with no Update needed.
    c.onStateChanged = [&](EState a, EState b) { changes.emplace_back(a, b); };
    c.StartLoading();
    EXPECT_EQ(changes, (std::vector<std::pair<EState, EState>>{{EState::NotStart, EState::Loading},
                                                               {EState::Loading, EState::Done}}));
    EXPECT_FLOAT_EQ(c.GetProgress(), 1.0f);
}

TEST(LoadingContextTest, WeightedProgressPauseAndCompletion)
{
    Log log;
    TestContext c;
    auto* first = new FakeTask(&log, "a", 1, 1);
    // Weights 1 and 3 make a total of 4, so this task counts for three quarters of the progress.
    auto* second = new FakeTask(&log, "b", 3, 2);
    c.AddTask(std::unique_ptr<cs::LoadingTask>(first));
    c.AddTask(std::unique_ptr<cs::LoadingTask>(second));
    c.AddTask(nullptr);
    EXPECT_FLOAT_EQ(c.GetProgress(), 0.0f);
    c.StartLoading();
    c.Update(); // a done, b started
    c.Update(); // b at half
    // (1 * 1 + 3 * 0.5) / 4 = 0.625. The null task added above must not alter this sum.
    EXPECT_FLOAT_EQ(c.GetProgress(), 0.625f);
    EXPECT_EQ(c.GetCompleteCount(), 1);
    EXPECT_EQ(c.GetCurrentLoading()->GetDesc(), "b");
    c.PauseLoading();
    c.Update();
    EXPECT_FLOAT_EQ(c.GetProgress(), 0.625f) << "paused contexts do not advance";
    c.ResumeLoading();
    c.Update();
    EXPECT_TRUE(c.IsDone());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"start a", "start b"}));
}

TEST(LoadingContextTest, StopDiscardsTheRunningAndLaterTasksOnly)
{
    Log log;
    TestContext c;
    for (const char* n : {"a", "b", "c"})
        c.AddTask(std::make_unique<FakeTask>(&log, n, 1, 1));
    c.StartLoading();
    // One step finishes "a" and the same Update starts "b", leaving one task done, one running and
    // one not started.
    c.Update();
    std::vector<EState> states;
    // Hooked up only now, so the list holds just the changes made by StopLoading.
    c.onStateChanged = [&](EState, EState b) { states.push_back(b); };
    c.StopLoading();
    EXPECT_EQ(states, (std::vector<EState>{EState::Stopped, EState::NotStart}));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"start a", "start b", "discard b", "discard c"}));
    EXPECT_EQ(c.GetTaskCount(), 0);
    c.CleanupTask(); // from NotStart, index -1: touches nothing out of range
    EXPECT_EQ(c.GetLoadState(), EState::NotStart);
}

TEST(LoadingContextTest, ATaskErrorStopsTheContextAndThrowingCallbacksAreContained)
{
    Log log;
    TestContext c;
    // Ten steps keep the task from finishing in the single Update below, so only the error can end
    // the run.
    auto* t = new FakeTask(&log, "a", 1, 10);
    c.AddTask(std::unique_ptr<cs::LoadingTask>(t));
    c.onStateChanged = [](EState, EState) { throw std::runtime_error("callback failed"); };
    c.StartLoading();
    t->m_nError = 2;
    c.Update();
    // Unlike StopLoading, which goes on to NotStart, an error leaves the context in Stopped.
    EXPECT_EQ(c.GetLoadState(), EState::Stopped);
}

TEST(LoadingContextTest, GroupsRunSubTasksInSequenceAndSumErrors)
{
    Log log;
    auto group = std::make_unique<cs::LoadingTaskGroup>();
    auto* a = new FakeTask(&log, "a", 1, 1);
    group->AddTask(std::unique_ptr<cs::LoadingTask>(a));
    group->AddTask(std::make_unique<FakeTask>(&log, "b", 2, 1));
    // 1 + 1 + 2 = 4.
    EXPECT_FLOAT_EQ(group->GuessSizeFactor(), 4.0f) << "a group starts at 1";
    // Kept because the move below empties the unique_ptr; the context holds the group from then
    // on.
    cs::LoadingTaskGroup* g = group.get();
    TestContext c;
    c.AddTask(std::move(group));
    c.StartLoading();
    EXPECT_EQ(g->GetDesc(), "a");
    c.Update();
    // "a" contributes 1 of 4; the group's own 1 stays in the divisor.
    EXPECT_FLOAT_EQ(g->GetProgress(), 0.25f);
    a->m_nError = 1;
    EXPECT_EQ(g->GetError(), 1) << "a sub-task error does not stop the group";
    c.Update();
    EXPECT_TRUE(g->IsDone());
    // The sub-tasks alone would give 3 / 4, so a finished group has to report 1 itself.
    EXPECT_FLOAT_EQ(g->GetProgress(), 1.0f);
    c.Update();
    EXPECT_TRUE(c.IsDone());
    c.Dispose();
    // The second call must do nothing: the count stays 1 and each sub-task logs a single dispose.
    c.Dispose();
    EXPECT_EQ(c.m_nDisposed, 1);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"start a", "start b", "dispose a", "dispose b"}));
}

TEST(LoadingContextTest, DroppingWithoutDisposeIsSafe)
{
    Log log;
    auto c = std::make_unique<TestContext>();
    c->AddTask(std::make_unique<FakeTask>(&log, "a"));
    c->StartLoading();
    c.reset(); // no virtual call from the base destructor
    // No "dispose a" entry: cleanup through _DisposeImpl happens only when Dispose is called
    // explicitly.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"start a"}));
}

} // namespace
