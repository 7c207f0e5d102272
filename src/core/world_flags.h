// The started and stop flags of the game world. They live here, below every manager, because the logger reads
// the started flag from socket threads and the state machine sets the stop flag; the world owns their
// meaning.
#pragma once

#include <atomic>

namespace cs
{

struct WorldFlags
{
    // True between the world's start and its destruction. Any thread may read it.
    static bool IsStarted() { return ms_bStarted.load(std::memory_order_acquire); }
    static void SetStarted(bool a_b) { ms_bStarted.store(a_b, std::memory_order_release); }
    // The stop flag: while set, the main loop ticks nothing.
    static bool IsStopped() { return ms_bStopped.load(std::memory_order_relaxed); }
    static void SetStopped(bool a_b) { ms_bStopped.store(a_b, std::memory_order_relaxed); }

private:
    static inline std::atomic<bool> ms_bStarted{false};
    static inline std::atomic<bool> ms_bStopped{false};
};

} // namespace cs
