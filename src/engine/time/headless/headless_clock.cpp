// Headless clock: time advances only by the waits the frame loop makes, so runs are exactly repeatable.
#include "engine/time/clock.h"

namespace engine
{
namespace
{
class HeadlessClock final : public IClock
{
public:
    double Now() const override { return m_fNow; }
    void WaitUntil(double a_fSeconds) override
    {
        if (a_fSeconds > m_fNow)
            m_fNow = a_fSeconds;
    }

private:
    double m_fNow = 0;
};
} // namespace

std::unique_ptr<IClock> CreateHeadlessClock()
{
    return std::make_unique<HeadlessClock>();
}
} // namespace engine
