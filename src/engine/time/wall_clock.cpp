// Wall-clock time with a test override.
#include "engine/time/wall_clock.h"

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>

namespace engine
{
namespace
{
std::mutex g_mutex;
std::shared_ptr<std::function<WallTime()>> g_override;
// Lets Now() skip the mutex while no override is set.
std::atomic<bool> g_bHasOverride{false};
} // namespace

WallTime WallClock::Now()
{
    if (g_bHasOverride.load(std::memory_order_acquire))
    {
        std::shared_ptr<std::function<WallTime()>> src;
        {
            std::lock_guard lock(g_mutex);
            // The source is copied under the lock but called outside it, so it may itself use
            // WallClock without a deadlock and stays alive if SetOverride replaces it meanwhile.
            src = g_override;
        }
        if (src && *src)
            return (*src)();
    }
    return std::chrono::system_clock::now();
}

void WallClock::SetOverride(std::function<WallTime()> a_source)
{
    std::lock_guard lock(g_mutex);
    g_override = a_source ? std::make_shared<std::function<WallTime()>>(std::move(a_source)) : nullptr;
    g_bHasOverride.store(g_override != nullptr, std::memory_order_release);
}

LocalTime WallClock::ToLocal(WallTime a_time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(a_time.time_since_epoch()).count();
    long long secs = ms / 1000;
    long long rem = ms % 1000;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 ms gives 0 s and -1
    // ms, corrected to -1 s and 999 ms.
    if (rem < 0)
    {
        rem += 1000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    localtime_r(&t, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,           tm.tm_hour,
                     tm.tm_min,         tm.tm_sec,     static_cast<int>(rem)};
}

WallTime WallClock::FromLocal(const LocalTime& a_local)
{
    std::tm tm{};
    tm.tm_year = a_local.year - 1900;
    tm.tm_mon = a_local.month - 1;
    tm.tm_mday = a_local.day;
    tm.tm_hour = a_local.hour;
    tm.tm_min = a_local.minute;
    tm.tm_sec = a_local.second;
    // A negative value lets mktime decide whether daylight saving time applies.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // The tm structure has no milliseconds, so they are added after the conversion.
    return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(a_local.millisecond);
}

long long WallClock::ToUnixSeconds(WallTime a_time)
{
    // Fractions are cut toward zero: 1.999 s gives 1.
    return std::chrono::duration_cast<std::chrono::seconds>(a_time.time_since_epoch()).count();
}

} // namespace engine
