// RectPresetExtensions: the anchor and pivot values of each named preset.
#include "core/utility/rect_presets.h"

#include "core/logger.h"
#include "core/utility/utility_texts.h"

#include <array>

namespace cs
{
namespace
{
// Maps named presets to anchor and pivot numbers, applies them to a rectangle, and turns presets
// into names and back. Two constant tables hold the data, and an enum value is its row index, so
// the rows must keep the order of the enumerators. Lookups by value go through one bounds-checked
// helper that yields null for an unknown value, which the callers must test. Parsing goes the
// other way: it scans the names and casts the matching row index back to the enum.
struct AnchorEntry
{
    const char* name;
    // When false, SetAnchor stops after the position, so min and max of such a row are not read.
    bool bSetsAnchors;
    engine::Vec2 min, max;
};

// Indexed by EAnchorPresets.
constexpr std::array<AnchorEntry, 17> kAnchors{{
    {"TopLeft", true, {0, 1}, {0, 1}},
    {"TopCenter", true, {0.5f, 1}, {0.5f, 1}},
    {"TopRight", true, {1, 1}, {1, 1}},
    {"MiddleLeft", true, {0, 0.5f}, {0, 0.5f}},
    {"MiddleCenter", true, {0.5f, 0.5f}, {0.5f, 0.5f}},
    {"MiddleRight", true, {1, 0.5f}, {1, 0.5f}},
    {"BottomLeft", true, {0, 0}, {0, 0}},
    {"BottonCenter", true, {0.5f, 0}, {0.5f, 0}},
    {"BottomRight", true, {1, 0}, {1, 0}},
    {"BottomStretch", false, {}, {}},
    {"VertStretchLeft", true, {0, 0}, {0, 1}},
    {"VertStretchRight", true, {1, 0}, {1, 1}},
    {"VertStretchCenter", true, {0.5f, 0}, {0.5f, 1}},
    {"HorStretchTop", true, {0, 1}, {1, 1}},
    {"HorStretchMiddle", true, {0, 0.5f}, {1, 0.5f}},
    {"HorStretchBottom", true, {0, 0}, {1, 0}},
    {"StretchAll", true, {0, 0}, {1, 1}},
}};

struct PivotEntry
{
    const char* name;
    engine::Vec2 pivot;
};

// Indexed by EPivotPresets.
constexpr std::array<PivotEntry, 9> kPivots{{
    {"TopLeft", {0, 1}},
    {"TopCenter", {0.5f, 1}},
    {"TopRight", {1, 1}},
    {"MiddleLeft", {0, 0.5f}},
    {"MiddleCenter", {0.5f, 0.5f}},
    {"MiddleRight", {1, 0.5f}},
    {"BottomLeft", {0, 0}},
    {"BottomCenter", {0.5f, 0}},
    {"BottomRight", {1, 0}},
}};

template <class E, size_t N, class Entry>
const Entry* _Entry(const std::array<Entry, N>& a_table, E a_e)
{
    // The signed 64-bit type keeps a negative enum value negative, so -1 fails the range check
    // instead of becoming a huge index.
    const auto i = static_cast<long long>(a_e);
    return (i >= 0 && i < static_cast<long long>(N)) ? &a_table[static_cast<size_t>(i)] : nullptr;
}
} // namespace

const char* ToString(EAnchorPresets a_e)
{
    const auto* e = _Entry(kAnchors, a_e);
    return e ? e->name : nullptr;
}

const char* ToString(EPivotPresets a_e)
{
    const auto* e = _Entry(kPivots, a_e);
    return e ? e->name : nullptr;
}

std::optional<EAnchorPresets> ParseAnchorPreset(std::string_view a_str)
{
    for (size_t i = 0; i < kAnchors.size(); ++i)
        if (a_str == kAnchors[i].name)
            return static_cast<EAnchorPresets>(i);
    return std::nullopt;
}

std::optional<EPivotPresets> ParsePivotPreset(std::string_view a_str)
{
    for (size_t i = 0; i < kPivots.size(); ++i)
        if (a_str == kPivots[i].name)
            return static_cast<EPivotPresets>(i);
    return std::nullopt;
}

void RectPresetExtensions::SetAnchor(engine::RectTransform* rect, EAnchorPresets allign, int offsetX,
                                     int offsetY)
{
    const AnchorEntry* e = _Entry(kAnchors, allign);
    if (!rect || !e)
    {
        if (!rect)
            Logger::Error(texts::kNoRect, "SetAnchor");
        else
            Logger::Error(texts::kBadPreset, "SetAnchor", static_cast<int>(allign));
        return;
    }
    // This stands before the flag test because a row that sets no anchors still takes the offsets.
    rect->SetAnchoredPosition({static_cast<float>(offsetX), static_cast<float>(offsetY)});
    if (!e->bSetsAnchors)
        return;
    rect->SetAnchorMin(e->min);
    rect->SetAnchorMax(e->max);
    engine::Vec2 size = rect->GetSizeDelta();
    // Exact float comparison is enough, since both sides are constants from the same row.
    // HorStretchTop has min (0, 1) and max (1, 1): x differs, so size.x becomes 0, while y is
    // equal and size.y stays.
    if (e->min.x != e->max.x)
        size.x = 0;
    if (e->min.y != e->max.y)
        size.y = 0;
    rect->SetSizeDelta(size);
}

void RectPresetExtensions::SetPivot(engine::RectTransform* rect, EPivotPresets preset)
{
    const PivotEntry* e = _Entry(kPivots, preset);
    if (!rect || !e)
    {
        if (!rect)
            Logger::Error(texts::kNoRect, "SetPivot");
        else
            Logger::Error(texts::kBadPreset, "SetPivot", static_cast<int>(preset));
        return;
    }
    rect->SetPivot(e->pivot);
}

} // namespace cs
