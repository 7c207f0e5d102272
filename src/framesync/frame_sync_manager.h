// FrameSyncManager: the networked lockstep driver. Frames with every player's commands arrive from the
// server (through a subclass), wait in a heap ordered by frame, and run against the local clock in 16 ms
// steps: lateness is smoothed by a running average, and a client that is behind catches up in bursts
// (half the backlog per update, 2 to 100 frames). Main thread only.
#pragma once

#include "core/containers/dynamic_average.h"
#include "core/containers/object_pool.h"
#include "core/containers/priority_queue.h"
#include "framesync/frame_manager.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace cs
{

// Registers the battle's log modules that nobody registered yet: "frameSync" (per frame and per command,
// off until enabled), "battleCheck" and "common".
void RegisterFrameSyncLogModules();

class FrameSyncManager : public IFrameManager
{
public:
    enum class EState : int32_t
    {
        Invalid = 0,
        Update = 1,
        Reconnect = 2,
        ReenterBattle = 3,
        Stop = 4,
    };

    // The app clock in seconds since start-up (null: the engine host's). Tests inject a fake one.
    using Clock = double (*)();
    static void SetClock(Clock a_clock) { ms_clock = a_clock; }
    static double Now();

    // A frame more than this many frames beyond the newest one received is malformed (it would make the
    // driver run or wait for billions of frames).
    static constexpr int32_t kMaxFrameJump = 1 << 20;
    static constexpr int kMinBurst = 2;
    static constexpr int kMaxBurst = 100;

    FrameSyncManager();
    ~FrameSyncManager() override;

    void StartFrame(FrameData* a_data) override;
    void StopFrame() override;
    void PauseFrame() override {}
    void RecoveryFrame() override {}
    // Runs the frames that are due by the app clock; the argument is not used.
    void UpdateFrame(int a_nElapsedMs) override;
    void SendFrameCommand(FrameCommand*) override {}
    void SetFrameUpdateCallback(const LuaFunction& a_func, const LuaTable& a_table) override;
    int32_t GetCurrentFrame() override { return m_nCurrentFrame; }
    void Abandon() override;
    // Runs every complete frame at once, without time or count limit.
    void UpdateAllFrames();

    EState state() const { return m_state; }
    int32_t GetMaxFrameCount() const { return m_nMaxFrameCount; }
    int GetQueuedFrameCount() const { return m_frameQueue.Count(); }
    int64_t GetTimeOffset() const { return m_nTimeOffset; }
    int GetAverageLateness() const { return m_dynamicAverage ? m_dynamicAverage->averageValue() : 0; }
    const ObjectPool<Frame>& GetFramePool() const { return m_framePool; }
    // Frames handed to _ReceiveFrames (test and benchmark entry; the subclass feeds it from the network).
    void ReceiveFrames(std::vector<Frame*>& a_frames) { _ReceiveFrames(a_frames); }
    Frame* GetFrameObj() { return _GetFrameObj(); }

protected:
    virtual void _ReceiveFrames(std::vector<Frame*>& a_frames);
    virtual void _OnFrameStart() {}
    virtual void _OnFrameStop() {}
    Frame* _GetFrameObj() { return m_framePool.Get(); }
    // Gives its commands back to the factory when asked (a script error in a reset is logged), empties the
    // list and pools the frame. Never throws.
    void _ReleaseFrameObj(Frame* a_frame, bool a_bReleaseCommands);
    // The highest frame index known to be complete.
    int32_t _GetMaxValidFrameCount() const { return m_nMaxFrameCount > 1 ? m_nMaxFrameCount - 1 : 0; }
    // Frees every queued frame (with its commands; through the factory, or without scripts).
    void _DropQueue(bool a_bCallScripts);
    // Frees one frame that is not queued, the same way.
    void _DropFrame(Frame* a_frame, bool a_bCallScripts);
    void _SetState(EState a_e) { m_state = a_e; }
    void _SetTimeOffset(int64_t a_nMs) { m_nTimeOffset = a_nMs; }
    void _ReleaseCallback();

private:
    // The heap's order: the smallest (frame index, progress, arrival) is the top.
    struct FrameOrder
    {
        int operator()(const Frame* a_a, const Frame* a_b) const
        {
            if (a_a->frameIdx != a_b->frameIdx)
                return a_a->frameIdx < a_b->frameIdx ? 1 : -1;
            if (a_a->frameProgress != a_b->frameProgress)
                return a_a->frameProgress < a_b->frameProgress ? 1 : -1;
            if (a_a->m_nArrival != a_b->m_nArrival)
                return a_a->m_nArrival < a_b->m_nArrival ? 1 : -1;
            return 0;
        }
    };

    // Runs frames until current reaches the highest complete frame; a_bTimed adds the clock condition and
    // the burst limit.
    void _Run(bool a_bTimed);
    // Finishes frame m_nCurrentFrame: runs the commands of its buffered frames (stale ones are dropped),
    // then the callback. A script error leaves it pending, to be finished by the next run.
    void _FinishCurrentFrame();
    int64_t _LocalTimeMs() const;

    static inline Clock ms_clock = nullptr;

    EState m_state = EState::Stop;
    double m_fClientStartTime = 0;
    int32_t m_nCurrentFrame = 0;
    int32_t m_nMaxFrameCount = 0;
    int32_t m_nServerFrameTimeStep = 16;
    std::optional<DynamicAverage> m_dynamicAverage;
    PriorityQueue<Frame*, FrameOrder> m_frameQueue;
    LuaFunction m_onFrameUpdate;
    LuaTable m_onUpdateParam;
    ObjectPool<Frame> m_framePool;
    int64_t m_nTimeOffset = 0;
    uint64_t m_nArrivalCount = 0;
    bool m_bFramePending = false; // m_nCurrentFrame has started and its callback has not run yet
};

} // namespace cs
