// Wall-clock time (the calendar date and time), with a seam so that tests can set it.
#pragma once

#include <chrono>
#include <functional>

namespace engine
{

using WallTime = std::chrono::system_clock::time_point;

// Local calendar fields of a wall time, in the process's time zone (TZ).
struct LocalTime
{
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

class WallClock
{
public:
    // Now, or the test override when one is set. Any thread.
    static WallTime Now();
    // Replaces the source of Now() (null restores the system clock). Set it before other threads log.
    static void SetOverride(std::function<WallTime()> a_source);
    static LocalTime ToLocal(WallTime a_time);
    // The wall time of local calendar fields (mktime rules: out-of-range fields normalise).
    static WallTime FromLocal(const LocalTime& a_local);
    // Seconds since 1970-01-01 00:00 UTC.
    static long long ToUnixSeconds(WallTime a_time);
};

} // namespace engine
