// FraneRate on a headless host: the target frame rate, the measured rate and its text, and a stall.
#include "core/utility/frane_rate.h"
#include "core/utility/user_data.h"
#include "engine/app/host.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using cs::FraneRate;

// The rate of one measurement: frames of the period × 2. A frame that falls on a period end may count in
// either period (the frame times are sums of floats), so a measurement may be one frame off.
void ExpectRate(const std::string& a_shown, int a_nFps)
{
    const int n = std::stoi(a_shown);
    EXPECT_EQ(a_shown, std::to_string(n) + " FPS");
    EXPECT_NEAR(n, a_nFps, 2) << a_shown;
}

TEST(FraneRate, MeasuresTwiceASecondAndShowsTheRate)
{
    engine::Host host(engine::HostConfig{engine::Pace::Fast});
    // Content sets the fields before the component wakes: build it on an inactive node.
    engine::Node* node = engine::Node::Create("fps");
    node->SetActive(false);
    auto* fps = node->AddComponent<FraneRate>();
    fps->FPS = 24;
    std::vector<std::string> shown;
    fps->m_Text = [&](const std::string& a_s) { shown.push_back(a_s); };
    node->SetActive(true);
    EXPECT_EQ(engine::Application::TargetFrameRate(), 24);
    EXPECT_TRUE(node->SurvivesSceneChange());
    for (int i = 0; i < 24 * 3; ++i)
        host.RunFrame();
    // Three seconds: six periods (the first one counts its starting frame too).
    ASSERT_GE(shown.size(), 5u);
    ASSERT_LE(shown.size(), 6u);
    for (size_t i = 1; i < shown.size(); ++i)
        ExpectRate(shown[i], 24);
    EXPECT_EQ(fps->GetDisplayedText(), shown.back());
    EXPECT_EQ(fps->GetDisplayedText(), std::to_string(fps->GetCurrentFps()) + " FPS");
}

TEST(FraneRate, StallDoesNotFloodShortPeriods)
{
    engine::Host host(engine::HostConfig{engine::Pace::Fast});
    engine::Node* node = engine::Node::Create("fps");
    node->SetActive(false);
    auto* fps = node->AddComponent<FraneRate>();
    fps->FPS = 20;
    std::vector<std::string> shown;
    fps->m_Text = [&](const std::string& a_s) { shown.push_back(a_s); };
    node->SetActive(true);
    for (int i = 0; i < 21; ++i)
        host.RunFrame();
    // Five frames of a second each: the app was stalled.
    host.SetTargetFrameRate(1);
    for (int i = 0; i < 5; ++i)
        host.RunFrame();
    host.SetTargetFrameRate(20);
    shown.clear();
    for (int i = 0; i < 40; ++i)
        host.RunFrame();
    // Two seconds at 20 frames a second: four measurements of full periods, not one per frame.
    ASSERT_GE(shown.size(), 3u);
    ASSERT_LE(shown.size(), 5u);
    for (size_t i = 1; i < shown.size(); ++i)
        ExpectRate(shown[i], 20);
}

TEST(FraneRate, WorksWithoutALabel)
{
    engine::Host host(engine::HostConfig{engine::Pace::Fast});
    auto* fps = engine::Node::Create("fps")->AddComponent<FraneRate>();
    for (int i = 0; i < 60; ++i)
        host.RunFrame();
    ExpectRate(fps->GetDisplayedText(), 30);
}

TEST(UserData, DefaultsAndValues)
{
    engine::Scene scene;
    scene.MakeCurrent();
    auto* d = engine::Node::Create("n")->AddComponent<cs::UserData>();
    EXPECT_EQ(d->userDataInt, 0);
    EXPECT_EQ(d->userDataFloat, 0.0f);
    EXPECT_EQ(d->userDataString, "");
    scene.DestroyAll();
}

} // namespace
