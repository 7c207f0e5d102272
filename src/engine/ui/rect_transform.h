// The UI rectangle of a scene node: anchors in the parent's rectangle, a pivot, a position and a size
// relative to the anchors, from which the node's own rectangle follows.
#pragma once

#include "engine/scene/component.h"

namespace engine
{

struct Vec2
{
    float x = 0, y = 0;
    bool operator==(const Vec2&) const = default;
};

// An axis-aligned rectangle: the lower-left corner and the size.
struct Rect
{
    float x = 0, y = 0, width = 0, height = 0;
    float xMin() const { return x; }
    float yMin() const { return y; }
    float xMax() const { return x + width; }
    float yMax() const { return y + height; }
    bool operator==(const Rect&) const = default;
};

// Layout model (one axis; the other is the same):
//   the anchors are fractions of the parent's rectangle (0 = its left/bottom edge, 1 = its right/top edge);
//   size     = parent size × (anchorMax − anchorMin) + sizeDelta;
//   the pivot (a fraction of the node's own rectangle) sits at the anchors' reference point plus the anchored
//   position, the reference point being the anchors interpolated by the pivot;
//   offsetMin / offsetMax are the distances of the lower-left / upper-right corners from anchorMin /
//   anchorMax.
// The parent's rectangle is the rectangle of the parent node's RectTransform; a node without one measures
// against the screen (origin at its lower-left corner).
//
// Setting the anchors or the pivot keeps the anchored position and the size delta (the rectangle moves or
// changes size with its anchors); setting an offset keeps the other offset. So with the anchors at (0, 0) and
// (1, 1), an anchored position of (0, 0) and a size delta of (0, 0), the node covers its parent exactly.
// Main thread only.
class RectTransform : public Component
{
public:
    Vec2 GetAnchorMin() const { return m_vAnchorMin; }
    Vec2 GetAnchorMax() const { return m_vAnchorMax; }
    Vec2 GetPivot() const { return m_vPivot; }
    Vec2 GetAnchoredPosition() const { return m_vAnchoredPosition; }
    Vec2 GetSizeDelta() const { return m_vSizeDelta; }
    void SetAnchorMin(Vec2 a_v) { m_vAnchorMin = a_v; }
    void SetAnchorMax(Vec2 a_v) { m_vAnchorMax = a_v; }
    void SetPivot(Vec2 a_v) { m_vPivot = a_v; }
    void SetAnchoredPosition(Vec2 a_v) { m_vAnchoredPosition = a_v; }
    void SetSizeDelta(Vec2 a_v) { m_vSizeDelta = a_v; }

    // The lower-left corner relative to anchorMin.
    Vec2 GetOffsetMin() const;
    // The upper-right corner relative to anchorMax.
    Vec2 GetOffsetMax() const;
    // Moves the lower-left corner; the upper-right corner stays where it is.
    void SetOffsetMin(Vec2 a_v);
    // Moves the upper-right corner; the lower-left corner stays where it is.
    void SetOffsetMax(Vec2 a_v);

    // The parent's rectangle in the parent's own space (see the layout model above).
    Rect GetParentRect() const;
    // The node's rectangle in its own space: the pivot is the origin.
    Rect GetRect() const;
    // The node's rectangle in the parent's space (the space of GetParentRect()).
    Rect GetRectInParent() const;

private:
    Vec2 m_vAnchorMin{0.5f, 0.5f};
    Vec2 m_vAnchorMax{0.5f, 0.5f};
    Vec2 m_vPivot{0.5f, 0.5f};
    Vec2 m_vAnchoredPosition{0, 0};
    Vec2 m_vSizeDelta{100, 100};
};

} // namespace engine
