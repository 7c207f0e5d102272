// FraneRate: a component that sets the target frame rate and measures the frame rate twice a second, showing
// it as "<rate> FPS" on its label.
#pragma once

#include "engine/scene/component.h"

#include <functional>
#include <string>
#include <string_view>

namespace cs
{

class FraneRate : public engine::Component
{
public:
    static constexpr float fpsMeasurePeriod = 0.5f;
    static constexpr std::string_view display = "{0} FPS";

    // The target frame rate requested when the component wakes (set in content).
    int FPS = 30;
    // The label that shows the rate; until UI labels exist, any callable that receives the text. May be
    // empty.
    std::function<void(const std::string&)> m_Text;

    int GetCurrentFps() const { return m_CurrentFps; }
    // The text last shown (empty before the first period ends).
    const std::string& GetDisplayedText() const { return m_strShown; }

    // Requests the target frame rate, starts the first period and keeps the node across scene changes.
    void Awake() override;
    // Counts the frame; at the end of a period computes the rate and shows it.
    void Update(float a_fDeltaTime) override;

private:
    int m_FpsAccumulator = 0;
    // Real time of the period's end. Kept in double: a float of the real time loses the half second after
    // days.
    double m_FpsNextPeriod = 0;
    int m_CurrentFps = 0;
    std::string m_strShown;
};

} // namespace cs
