// FraneRate: frame-rate measuring over half-second periods of real time.
#include "core/utility/frane_rate.h"

#include "core/composite_format.h"
#include "engine/app/host.h"
#include "engine/scene/node.h"

namespace cs
{

void FraneRate::Awake()
{
    engine::Application::SetTargetFrameRate(FPS);
    m_FpsNextPeriod = engine::Time::RealtimeSinceStartup() + fpsMeasurePeriod;
    if (engine::Node* node = GetNode())
        node->DontDestroyOnLoad();
}

void FraneRate::Update(float a_fDeltaTime)
{
    ++m_FpsAccumulator;
    const double now = engine::Time::RealtimeSinceStartup();
    if (now <= m_FpsNextPeriod)
        return;
    m_CurrentFps = static_cast<int>(m_FpsAccumulator / fpsMeasurePeriod);
    m_FpsAccumulator = 0;
    m_FpsNextPeriod += fpsMeasurePeriod;
    // After a stall (the app in the background, a long load) the period end would lag behind the clock and
    // every following frame would end a "period" of one frame; start the next period from now instead.
    if (m_FpsNextPeriod <= now)
        m_FpsNextPeriod = now + fpsMeasurePeriod;
    const FormatArg arg(m_CurrentFps);
    m_strShown = FormatOrRaw(display, std::span<const FormatArg>(&arg, 1));
    if (m_Text)
        m_Text(m_strShown);
}

} // namespace cs
