// The frame clock contract: seconds since start-up, and waiting for the next frame.
#pragma once

#include <memory>

namespace engine
{

class IClock
{
public:
    virtual ~IClock() = default;
    // Seconds since the clock was created.
    virtual double Now() const = 0;
    // Blocks until Now() reaches a_fSeconds (a headless clock jumps there at once).
    virtual void WaitUntil(double a_fSeconds) = 0;
};

// A clock that only moves when told to: tests and deterministic runs step it by exact amounts.
std::unique_ptr<IClock> CreateHeadlessClock();
// The monotonic clock of the machine; WaitUntil sleeps.
std::unique_ptr<IClock> CreateRealClock();

} // namespace engine
