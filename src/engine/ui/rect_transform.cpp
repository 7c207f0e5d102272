// The UI rectangle's layout arithmetic.
#include "engine/ui/rect_transform.h"

#include "engine/app/host.h"
#include "engine/scene/node.h"

namespace engine
{

Vec2 RectTransform::GetOffsetMin() const
{
    return {m_vAnchoredPosition.x - m_vSizeDelta.x * m_vPivot.x,
            m_vAnchoredPosition.y - m_vSizeDelta.y * m_vPivot.y};
}

Vec2 RectTransform::GetOffsetMax() const
{
    return {m_vAnchoredPosition.x + m_vSizeDelta.x * (1 - m_vPivot.x),
            m_vAnchoredPosition.y + m_vSizeDelta.y * (1 - m_vPivot.y)};
}

// The size shrinks by the corner's movement d, and the position moves by the part of d that keeps
// the other corner fixed. With pivot 0.5, position 0 and size 100 the offsets are -50 and 50;
// setting -70 gives d = -20, size 120 and position -10, hence -70 and 50.
void RectTransform::SetOffsetMin(Vec2 a_v)
{
    const Vec2 cur = GetOffsetMin();
    const Vec2 d{a_v.x - cur.x, a_v.y - cur.y};
    m_vSizeDelta = {m_vSizeDelta.x - d.x, m_vSizeDelta.y - d.y};
    m_vAnchoredPosition = {m_vAnchoredPosition.x + d.x * (1 - m_vPivot.x),
                           m_vAnchoredPosition.y + d.y * (1 - m_vPivot.y)};
}

void RectTransform::SetOffsetMax(Vec2 a_v)
{
    const Vec2 cur = GetOffsetMax();
    const Vec2 d{a_v.x - cur.x, a_v.y - cur.y};
    m_vSizeDelta = {m_vSizeDelta.x + d.x, m_vSizeDelta.y + d.y};
    m_vAnchoredPosition = {m_vAnchoredPosition.x + d.x * m_vPivot.x,
                           m_vAnchoredPosition.y + d.y * m_vPivot.y};
}

// Only the direct parent is asked; one without a RectTransform means the screen, even if a node
// higher up has one.
Rect RectTransform::GetParentRect() const
{
    const Node* node = GetNode();
    const Node* parent = node ? node->GetParent() : nullptr;
    if (parent)
        if (const auto* rt = parent->GetComponent<RectTransform>())
            return rt->GetRect();
    return {0, 0, static_cast<float>(Screen::Width()), static_cast<float>(Screen::Height())};
}

// Each call walks up the parents through GetParentRect; nothing is cached.
Rect RectTransform::GetRect() const
{
    const Rect parent = GetParentRect();
    const float w = parent.width * (m_vAnchorMax.x - m_vAnchorMin.x) + m_vSizeDelta.x;
    const float h = parent.height * (m_vAnchorMax.y - m_vAnchorMin.y) + m_vSizeDelta.y;
    return {-m_vPivot.x * w, -m_vPivot.y * h, w, h};
}

// Works in the parent's pivot-based space: a parent from -400 to 400, anchors 0 and 1 and offsets
// 10 and -10 give x0 = -390, x1 = 390 and width 780.
Rect RectTransform::GetRectInParent() const
{
    const Rect parent = GetParentRect();
    const Vec2 lo = GetOffsetMin();
    const Vec2 hi = GetOffsetMax();
    const float x0 = parent.x + parent.width * m_vAnchorMin.x + lo.x;
    const float y0 = parent.y + parent.height * m_vAnchorMin.y + lo.y;
    const float x1 = parent.x + parent.width * m_vAnchorMax.x + hi.x;
    const float y1 = parent.y + parent.height * m_vAnchorMax.y + hi.y;
    return {x0, y0, x1 - x0, y1 - y0};
}

} // namespace engine
