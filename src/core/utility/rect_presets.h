// Named anchor and pivot presets of UI rectangles, and RectPresetExtensions that applies them.
#pragma once

#include "engine/ui/rect_transform.h"

#include <optional>
#include <string_view>

namespace cs
{

enum class EAnchorPresets
{
    TopLeft = 0,
    TopCenter = 1,
    TopRight = 2,
    MiddleLeft = 3,
    MiddleCenter = 4,
    MiddleRight = 5,
    BottomLeft = 6,
    BottonCenter = 7,
    BottomRight = 8,
    BottomStretch = 9,
    VertStretchLeft = 10,
    VertStretchRight = 11,
    VertStretchCenter = 12,
    HorStretchTop = 13,
    HorStretchMiddle = 14,
    HorStretchBottom = 15,
    StretchAll = 16,
};

enum class EPivotPresets
{
    TopLeft = 0,
    TopCenter = 1,
    TopRight = 2,
    MiddleLeft = 3,
    MiddleCenter = 4,
    MiddleRight = 5,
    BottomLeft = 6,
    BottomCenter = 7,
    BottomRight = 8,
};

// The preset names, for parsing and printing. Null / empty for an unknown value or name.
const char* ToString(EAnchorPresets a_e);
const char* ToString(EPivotPresets a_e);
std::optional<EAnchorPresets> ParseAnchorPreset(std::string_view a_str);
std::optional<EPivotPresets> ParsePivotPreset(std::string_view a_str);

class RectPresetExtensions
{
public:
    // Sets the anchored position to (offsetX, offsetY), then the anchors of the preset. On an axis that the
    // preset stretches the size delta becomes 0, so the rectangle spans its anchors exactly (StretchAll with
    // offsets (0, 0) covers the parent); on the other axes the size is kept. BottomStretch sets only the
    // position. A null rectangle or an unknown preset logs an error and changes nothing.
    static void SetAnchor(engine::RectTransform* rect, EAnchorPresets allign, int offsetX = 0,
                          int offsetY = 0);
    // Sets the pivot of the preset (the anchored position and size delta are kept, so the rectangle moves).
    // A null rectangle or an unknown preset logs an error and changes nothing.
    static void SetPivot(engine::RectTransform* rect, EPivotPresets preset);
};

} // namespace cs
