// The frame loop: fixed steps on the headless clock, target frame rate, quit.
#include "engine/app/host.h"

#include <gtest/gtest.h>

namespace
{

// Steps a Host frame by frame and reads the outcome through the static Time, Screen and
// Application calls, which answer for the host that is alive. Fast pace moves the clock by one
// frame length per frame, while Real pace waits.
TEST(HostTest, FastPaceStepsExactly)
{
    engine::Host host(engine::HostConfig{engine::Pace::Fast, 1, 1});
    host.SetTargetFrameRate(30);
    host.RunFrame();
    EXPECT_EQ(engine::Time::DeltaTime(), 0.0f) << "the first frame has no delta";
    // The first frame added no time, so these 30 steps of 1/30 second make 1.0 second after 31
    // frames.
    for (int i = 0; i < 30; ++i)
        host.RunFrame();
    EXPECT_FLOAT_EQ(engine::Time::DeltaTime(), 1.0f / 30);
    EXPECT_NEAR(host.GetTime(), 1.0, 1e-5);
    EXPECT_NEAR(engine::Time::RealtimeSinceStartup(), 1.0, 1e-9);
    EXPECT_EQ(engine::Time::FrameCount(), 31);
}

TEST(HostTest, FacadesAnswerForTheCurrentHost)
{
    {
        // The inner scope ends the host's life before the last check.
        engine::Host host(engine::HostConfig{engine::Pace::Fast, 1536, 2048});
        EXPECT_EQ(engine::Screen::Width(), 1536);
        EXPECT_EQ(engine::Screen::Height(), 2048);
        engine::Screen::SetSleepTimeout(engine::SleepTimeout::NeverSleep);
        EXPECT_EQ(engine::Screen::GetSleepTimeout(), engine::SleepTimeout::NeverSleep);
        engine::Application::Quit(3);
        EXPECT_TRUE(host.IsQuitRequested());
        EXPECT_EQ(host.GetExitCode(), 3);
    }
    EXPECT_EQ(engine::Screen::Width(), 0) << "no host, harmless defaults";
}

TEST(HostTest, RealPaceWaitsForTheFrame)
{
    engine::Host host(engine::HostConfig{engine::Pace::Real, 1, 1});
    host.SetTargetFrameRate(100);
    for (int i = 0; i < 6; ++i)
        host.RunFrame();
    // The first of six frames has no wait, leaving five of 10 ms; 0.049 allows 1 ms of tolerance.
    // There is no upper bound, as a busy machine may take longer.
    EXPECT_GE(engine::Time::RealtimeSinceStartup(), 0.049);
}

} // namespace
