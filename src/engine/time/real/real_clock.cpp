// Real clock: the machine's monotonic clock; waiting sleeps until the next frame is due.
#include "engine/time/clock.h"

#include <chrono>
#include <thread>

namespace engine
{
namespace
{
class RealClock final : public IClock
{
public:
    double Now() const override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }
    void WaitUntil(double a_fSeconds) override
    {
        const auto due = m_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(a_fSeconds));
        std::this_thread::sleep_until(due);
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
} // namespace

std::unique_ptr<IClock> CreateRealClock()
{
    return std::make_unique<RealClock>();
}
} // namespace engine
