// RectTransform: offsets, sizes and rectangles from anchors, pivot, position and size delta.
#include "engine/app/host.h"
#include "engine/ui/rect_transform.h"

#include <gtest/gtest.h>

namespace
{
using engine::Rect;
using engine::RectTransform;
using engine::Vec2;

// Gives each test a 400 by 200 parent on a 1000 by 2000 screen, and a child with default layout
// values below it.
class RectTransformTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_parent = engine::Node::Create("parent")->AddComponent<RectTransform>();
        m_parent->SetSizeDelta({400, 200});
        m_rect = engine::Node::Create("child", m_parent->GetNode())->AddComponent<RectTransform>();
    }
    engine::Host m_host{engine::HostConfig{engine::Pace::Fast, 1000, 2000}};
    RectTransform* m_parent = nullptr;
    RectTransform* m_rect = nullptr;
};

TEST_F(RectTransformTest, RootMeasuresAgainstTheScreen)
{
    EXPECT_EQ(m_parent->GetParentRect(), (Rect{0, 0, 1000, 2000}));
    // GetRect is measured from the pivot, here the centre, so it starts at minus half the size. In
    // the screen the centre lies at (500, 1000), which puts the corner at (300, 900).
    EXPECT_EQ(m_parent->GetRect(), (Rect{-200, -100, 400, 200}));
    EXPECT_EQ(m_parent->GetRectInParent(), (Rect{300, 900, 400, 200}));
    m_parent->SetAnchorMin({0, 0});
    m_parent->SetAnchorMax({1, 1});
    // With anchors spread over the whole parent, the size delta is added to the parent's size, so
    // zero means an exact fit.
    m_parent->SetSizeDelta({0, 0});
    EXPECT_EQ(m_parent->GetRectInParent(), (Rect{0, 0, 1000, 2000}));
}

TEST_F(RectTransformTest, LayoutTable)
{
    struct Case
    {
        Vec2 anchorMin, anchorMax, pivot, position, sizeDelta;
        Vec2 offsetMin, offsetMax;
        Rect rect, inParent;
    };
    // The parent's rectangle is (-200, -100, 400, 200).
    const Case cases[] = {
        {{0.5f, 0.5f},
         {0.5f, 0.5f},
         {0.5f, 0.5f},
         {0, 0},
         {100, 50},
         {-50, -25},
         {50, 25},
         {-50, -25, 100, 50},
         {-50, -25, 100, 50}},
        {{0, 1},
         {0, 1},
         {0, 1},
         {10, -20},
         {100, 50},
         {10, -70},
         {110, -20},
         {0, -50, 100, 50},
         {-190, 30, 100, 50}},
        {{0, 0},
         {1, 1},
         {0.5f, 0.5f},
         {0, 0},
         {0, 0},
         {0, 0},
         {0, 0},
         {-200, -100, 400, 200},
         {-200, -100, 400, 200}},
        {{0, 0},
         {1, 1},
         {0.5f, 0.5f},
         {5, 0},
         {-20, -40},
         {15, 20},
         {-5, -20},
         {-190, -80, 380, 160},
         {-185, -80, 380, 160}},
        {{0, 0},
         {1, 0},
         {0.5f, 0},
         {0, 8},
         {0, 30},
         {0, 8},
         {0, 38},
         {-200, 0, 400, 30},
         {-200, -92, 400, 30}},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        // The same child serves all cases, so each one sets all five inputs and nothing carries
        // over from the case before.
        const Case& c = cases[i];
        m_rect->SetAnchorMin(c.anchorMin);
        m_rect->SetAnchorMax(c.anchorMax);
        m_rect->SetPivot(c.pivot);
        m_rect->SetAnchoredPosition(c.position);
        m_rect->SetSizeDelta(c.sizeDelta);
        EXPECT_EQ(m_rect->GetOffsetMin(), c.offsetMin) << "case " << i;
        EXPECT_EQ(m_rect->GetOffsetMax(), c.offsetMax) << "case " << i;
        EXPECT_EQ(m_rect->GetRect(), c.rect) << "case " << i;
        EXPECT_EQ(m_rect->GetRectInParent(), c.inParent) << "case " << i;
    }
}

TEST_F(RectTransformTest, SettingOneOffsetKeepsTheOther)
{
    m_rect->SetPivot({0.25f, 0.75f});
    m_rect->SetAnchoredPosition({10, 20});
    m_rect->SetSizeDelta({100, 40});
    const Vec2 max = m_rect->GetOffsetMax();
    // Moving one corner has to change both size delta and position. The corners start at (-15,
    // -10) and (85, 30); with the lower one at x = -30 the width delta grows from 100 to 115.
    m_rect->SetOffsetMin({-30, -10});
    EXPECT_EQ(m_rect->GetOffsetMin(), (Vec2{-30, -10}));
    EXPECT_EQ(m_rect->GetOffsetMax(), max);
    const Vec2 min = m_rect->GetOffsetMin();
    m_rect->SetOffsetMax({60, 50});
    EXPECT_EQ(m_rect->GetOffsetMax(), (Vec2{60, 50}));
    EXPECT_EQ(m_rect->GetOffsetMin(), min);
    // The delta is the distance between the corners: 60 + 30 = 90 and 50 + 10 = 60.
    EXPECT_EQ(m_rect->GetSizeDelta(), (Vec2{90, 60}));
}

TEST_F(RectTransformTest, AnchorsAndPivotKeepPositionAndSizeDelta)
{
    m_rect->SetAnchoredPosition({3, 4});
    m_rect->SetSizeDelta({50, 60});
    m_rect->SetAnchorMin({0, 0});
    m_rect->SetAnchorMax({1, 1});
    m_rect->SetPivot({0, 0});
    EXPECT_EQ(m_rect->GetAnchoredPosition(), (Vec2{3, 4}));
    EXPECT_EQ(m_rect->GetSizeDelta(), (Vec2{50, 60}));
    // Position and size delta stay as stored while the rectangle follows the anchors: 400 + 50 by
    // 200 + 60. With the pivot at the lower corner it starts at zero.
    EXPECT_EQ(m_rect->GetRect(), (Rect{0, 0, 450, 260}));
}

} // namespace
