// RectPresetExtensions: the anchors and pivots of every preset, and stretching over the parent.
#include "core/utility/rect_presets.h"
#include "engine/scene/node.h"
#include "engine/scene/scene.h"
#include "utility_log.h"

#include <gtest/gtest.h>

namespace
{
using cs::EAnchorPresets;
using cs::EPivotPresets;
using cs::RectPresetExtensions;
using engine::Vec2;

// Builds a 400 by 300 parent and a 100 by 50 child in a new scene for each test. The child starts
// with both anchors at the centre, so its size delta is also its size. Once an axis is stretched,
// the delta is instead added to the part of the parent that the anchors span.
class RectPresets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Node::Create is given no scene, so the current one has to be set before the first node
        // is made.
        m_scene.MakeCurrent();
        m_parentNode = engine::Node::Create("parent");
        m_parent = m_parentNode->AddComponent<engine::RectTransform>();
        m_parent->SetSizeDelta({400, 300});
        m_rect = engine::Node::Create("child", m_parentNode)->AddComponent<engine::RectTransform>();
        m_rect->SetSizeDelta({100, 50});
    }
    void TearDown() override { m_scene.DestroyAll(); }
    engine::Scene m_scene;
    engine::Node* m_parentNode = nullptr;
    engine::RectTransform* m_parent = nullptr;
    engine::RectTransform* m_rect = nullptr;
};

TEST_F(RectPresets, AnchorTable)
{
    struct Case
    {
        EAnchorPresets preset;
        Vec2 min, max;
        Vec2 size; // the size delta afterwards: 0 on stretched axes
    };
    // An axis is stretched where min and max differ. VertStretchLeft runs from {0, 0} to {0, 1}:
    // the width keeps its delta of 100, while the height delta goes from 50 to 0, which makes the
    // child exactly as high as the parent.
    const Case cases[] = {
        {EAnchorPresets::TopLeft, {0, 1}, {0, 1}, {100, 50}},
        {EAnchorPresets::TopCenter, {0.5f, 1}, {0.5f, 1}, {100, 50}},
        {EAnchorPresets::TopRight, {1, 1}, {1, 1}, {100, 50}},
        {EAnchorPresets::MiddleLeft, {0, 0.5f}, {0, 0.5f}, {100, 50}},
        {EAnchorPresets::MiddleCenter, {0.5f, 0.5f}, {0.5f, 0.5f}, {100, 50}},
        {EAnchorPresets::MiddleRight, {1, 0.5f}, {1, 0.5f}, {100, 50}},
        {EAnchorPresets::BottomLeft, {0, 0}, {0, 0}, {100, 50}},
        {EAnchorPresets::BottonCenter, {0.5f, 0}, {0.5f, 0}, {100, 50}},
        {EAnchorPresets::BottomRight, {1, 0}, {1, 0}, {100, 50}},
        {EAnchorPresets::VertStretchLeft, {0, 0}, {0, 1}, {100, 0}},
        {EAnchorPresets::VertStretchRight, {1, 0}, {1, 1}, {100, 0}},
        {EAnchorPresets::VertStretchCenter, {0.5f, 0}, {0.5f, 1}, {100, 0}},
        {EAnchorPresets::HorStretchTop, {0, 1}, {1, 1}, {0, 50}},
        {EAnchorPresets::HorStretchMiddle, {0, 0.5f}, {1, 0.5f}, {0, 50}},
        {EAnchorPresets::HorStretchBottom, {0, 0}, {1, 0}, {0, 50}},
        {EAnchorPresets::StretchAll, {0, 0}, {1, 1}, {0, 0}},
    };
    for (const auto& c : cases)
    {
        // The previous row may have left a 0 on a stretched axis. Without this reset,
        // HorStretchTop would follow VertStretchCenter with a height of 0 and miss the expected
        // 50.
        m_rect->SetSizeDelta({100, 50});
        // The two offsets differ in size and sign, so swapped axes would show up. They must arrive
        // unchanged for stretched presets as well.
        RectPresetExtensions::SetAnchor(m_rect, c.preset, 7, -3);
        const char* name = cs::ToString(c.preset);
        EXPECT_EQ(m_rect->GetAnchorMin(), c.min) << name;
        EXPECT_EQ(m_rect->GetAnchorMax(), c.max) << name;
        EXPECT_EQ(m_rect->GetAnchoredPosition(), (Vec2{7, -3})) << name;
        EXPECT_EQ(m_rect->GetSizeDelta(), c.size) << name;
        // Names have to survive the round trip, so ToString and ParseAnchorPreset must agree on
        // the spelling of every preset in the table.
        EXPECT_EQ(cs::ParseAnchorPreset(name), c.preset) << name;
    }
}

TEST_F(RectPresets, BottomStretchSetsOnlyThePosition)
{
    // Moves the anchors to {1, 1} first. That differs from the starting centre, so the checks can
    // tell anchors left alone from anchors reset to their default.
    RectPresetExtensions::SetAnchor(m_rect, EAnchorPresets::TopRight, 0, 0);
    RectPresetExtensions::SetAnchor(m_rect, EAnchorPresets::BottomStretch, 5, 6);
    EXPECT_EQ(m_rect->GetAnchorMin(), (Vec2{1, 1}));
    EXPECT_EQ(m_rect->GetAnchorMax(), (Vec2{1, 1}));
    EXPECT_EQ(m_rect->GetAnchoredPosition(), (Vec2{5, 6}));
    EXPECT_EQ(m_rect->GetSizeDelta(), (Vec2{100, 50}));
}

TEST_F(RectPresets, StretchAllCoversTheParent)
{
    // An off-centre pivot and an old position must not shift the result. The pivot only scales the
    // size delta, which becomes {0, 0}, and the position is overwritten with {0, 0}.
    m_rect->SetPivot({0.2f, 0.9f});
    m_rect->SetAnchoredPosition({33, 44});
    RectPresetExtensions::SetAnchor(m_rect, EAnchorPresets::StretchAll, 0, 0);
    EXPECT_EQ(m_rect->GetRectInParent(), m_parent->GetRect());
    EXPECT_EQ(m_rect->GetOffsetMin(), (Vec2{0, 0}));
    EXPECT_EQ(m_rect->GetOffsetMax(), (Vec2{0, 0}));
    // A stretch along one axis keeps the size of the other.
    RectPresetExtensions::SetAnchor(m_rect, EAnchorPresets::HorStretchTop, 0, 0);
    // StretchAll left both deltas at 0 and HorStretchTop does not bring the height back, so it is
    // set by hand. The width is then 400 * (1 - 0) + 0 = 400 and the height 0 + 50 = 50.
    m_rect->SetSizeDelta({m_rect->GetSizeDelta().x, 50});
    const engine::Rect r = m_rect->GetRectInParent();
    EXPECT_EQ(r.width, 400);
    EXPECT_EQ(r.height, 50);
}

TEST_F(RectPresets, PivotTable)
{
    const std::pair<EPivotPresets, Vec2> cases[] = {
        {EPivotPresets::TopLeft, {0, 1}},
        {EPivotPresets::TopCenter, {0.5f, 1}},
        {EPivotPresets::TopRight, {1, 1}},
        {EPivotPresets::MiddleLeft, {0, 0.5f}},
        {EPivotPresets::MiddleCenter, {0.5f, 0.5f}},
        {EPivotPresets::MiddleRight, {1, 0.5f}},
        {EPivotPresets::BottomLeft, {0, 0}},
        {EPivotPresets::BottomCenter, {0.5f, 0}},
        {EPivotPresets::BottomRight, {1, 0}},
    };
    m_rect->SetAnchoredPosition({3, 4});
    // The rows share one rectangle without a reset, because SetPivot may change neither position
    // nor size. Both are checked again after each row.
    for (const auto& [preset, pivot] : cases)
    {
        RectPresetExtensions::SetPivot(m_rect, preset);
        EXPECT_EQ(m_rect->GetPivot(), pivot) << cs::ToString(preset);
        EXPECT_EQ(m_rect->GetAnchoredPosition(), (Vec2{3, 4})) << cs::ToString(preset);
        EXPECT_EQ(m_rect->GetSizeDelta(), (Vec2{100, 50})) << cs::ToString(preset);
        EXPECT_EQ(cs::ParsePivotPreset(cs::ToString(preset)), preset);
    }
}

TEST_F(RectPresets, BadArgumentsAreLoggedAndChangeNothing)
{
    d2test::UtilityLog log;
    // Values on both sides of the valid range are tried, since a check against the upper end alone
    // would let -1 through.
    RectPresetExtensions::SetAnchor(m_rect, static_cast<EAnchorPresets>(17), 1, 1);
    RectPresetExtensions::SetAnchor(m_rect, static_cast<EAnchorPresets>(-1), 1, 1);
    RectPresetExtensions::SetPivot(m_rect, static_cast<EPivotPresets>(9));
    // The rejected calls asked for position {1, 1}. Finding {0, 0} shows that the preset is
    // checked before anything is written.
    EXPECT_EQ(m_rect->GetAnchoredPosition(), (Vec2{0, 0}));
    EXPECT_EQ(m_rect->GetAnchorMin(), (Vec2{0.5f, 0.5f}));
    EXPECT_EQ(m_rect->GetPivot(), (Vec2{0.5f, 0.5f}));
    RectPresetExtensions::SetAnchor(nullptr, EAnchorPresets::StretchAll, 0, 0);
    RectPresetExtensions::SetPivot(nullptr, EPivotPresets::TopLeft);
    EXPECT_TRUE(log.Has("SetAnchor: unknown preset 17"));
    EXPECT_TRUE(log.Has("SetAnchor: unknown preset -1"));
    EXPECT_TRUE(log.Has("SetPivot: unknown preset 9"));
    EXPECT_TRUE(log.Has("SetAnchor: no UI rectangle given"));
    EXPECT_TRUE(log.Has("SetPivot: no UI rectangle given"));
    // An unknown value has no name, so the result must be tested for null before it is used as
    // text.
    EXPECT_EQ(cs::ToString(static_cast<EAnchorPresets>(17)), nullptr);
    EXPECT_EQ(cs::ParseAnchorPreset("Nowhere"), std::nullopt);
}

} // namespace
