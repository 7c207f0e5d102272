#include "framesync/frame_sync_manager.h"

#include "core/logger.h"
#include "engine/app/host.h"
#include "framesync/framesync_texts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cs
{

namespace t = framesync_texts;

namespace
{
// Gives a taken frame back when its scope ends, on a script error too.
struct FrameReturn
{
    FrameSyncManager* self;
    Frame* frame;
    void (*release)(FrameSyncManager*, Frame*);
    ~FrameReturn() { release(self, frame); }
};
} // namespace

void RegisterFrameSyncLogModules()
{
    Logger::RegisterDefaultModules(
        {{t::kModuleFrameSync, false}, {t::kModuleBattleCheck, true}, {t::kModuleCommon, true}});
}

double FrameSyncManager::Now()
{
    return ms_clock ? ms_clock() : engine::Time::RealtimeSinceStartup();
}

FrameSyncManager::FrameSyncManager() : m_frameQueue(PriorityQueue<Frame*, FrameOrder>::kDefaultCapacity)
{
    RegisterFrameSyncLogModules();
}

FrameSyncManager::~FrameSyncManager()
{
    // Queued frames hold commands; the pool frees the frames themselves.
    _DropQueue(false);
}

void FrameSyncManager::SetFrameUpdateCallback(const LuaFunction& a_func, const LuaTable& a_table)
{
    _ReleaseCallback();
    m_onFrameUpdate = a_func;
    m_onUpdateParam = a_table;
}

void FrameSyncManager::_ReleaseCallback()
{
    m_onFrameUpdate.Release();
    m_onUpdateParam.Release();
}

void FrameSyncManager::StartFrame(FrameData*)
{
    m_fClientStartTime = Now();
    m_dynamicAverage.emplace(1);
    _DropQueue(true);
    m_nCurrentFrame = 0;
    m_nMaxFrameCount = 0;
    m_bFramePending = false;
    _OnFrameStart();
    // Running before the start call: a raising callback still leaves a started driver.
    m_state = EState::Update;
    if (m_onFrameUpdate.IsSet())
        m_onFrameUpdate.Call(m_onUpdateParam, 0);
}

void FrameSyncManager::StopFrame()
{
    m_nCurrentFrame = 0;
    m_nMaxFrameCount = 0;
    m_fClientStartTime = 0;
    m_dynamicAverage.reset();
    m_bFramePending = false;
    _DropQueue(true);
    _OnFrameStop();
    m_state = EState::Stop;
}

void FrameSyncManager::Abandon()
{
    _DropQueue(false);
    m_bFramePending = false;
    m_dynamicAverage.reset();
    m_state = EState::Stop;
}

void FrameSyncManager::_DropQueue(bool a_bCallScripts)
{
    while (m_frameQueue.Count() > 0)
        _DropFrame(m_frameQueue.TakeTop(), a_bCallScripts);
}

void FrameSyncManager::_DropFrame(Frame* a_frame, bool a_bCallScripts)
{
    if (!a_bCallScripts)
    {
        for (FrameCommand* cmd : a_frame->commands)
            FreeFrameCommand(cmd);
        a_frame->commands.clear();
    }
    _ReleaseFrameObj(a_frame, true);
}

void FrameSyncManager::_ReleaseFrameObj(Frame* a_frame, bool a_bReleaseCommands)
{
    if (!a_frame)
        return;
    if (a_bReleaseCommands)
    {
        for (FrameCommand* cmd : a_frame->commands)
            ReleaseFrameCommandLogged(cmd, a_frame->frameIdx);
    }
    a_frame->commands.clear();
    a_frame->frameIdx = 0;
    a_frame->frameProgress = 0;
    a_frame->m_nArrival = 0;
    m_framePool.Release(a_frame);
}

void FrameSyncManager::_ReceiveFrames(std::vector<Frame*>& a_frames)
{
    int64_t highest = -1;
    // Each entry is taken out of the list as it is handled: a caller giving back what is left after an
    // exception (a log file error) never releases a queued frame.
    for (Frame*& entry : a_frames)
    {
        Frame* f = entry;
        entry = nullptr;
        if (!f)
            continue;
        if (f->frameIdx < m_nMaxFrameCount)
        {
            Logger::Error(t::kStaleFrame, f->frameIdx);
            _ReleaseFrameObj(f, true);
            continue;
        }
        if (f->frameIdx < 1 || int64_t{f->frameIdx} > int64_t{m_nMaxFrameCount} + kMaxFrameJump)
        {
            Logger::Error(t::kBadFrame, f->frameIdx, f->frameProgress);
            _ReleaseFrameObj(f, true);
            continue;
        }
        f->m_nArrival = ++m_nArrivalCount;
        m_frameQueue.Add(f);
        if (f->frameIdx > highest)
        {
            Logger::LogEx(t::kModuleFrameSync, t::kMaxFrame, m_nMaxFrameCount, Now());
            highest = f->frameIdx;
        }
    }
    if (highest > m_nMaxFrameCount)
        m_nMaxFrameCount = static_cast<int32_t>(highest);
    a_frames.clear();
}

int64_t FrameSyncManager::_LocalTimeMs() const
{
    const double elapsed = (Now() - m_fClientStartTime) * 1000.0;
    // Truncated toward zero; a clock that is not finite counts as the start.
    const int64_t ms =
        std::isfinite(elapsed) && std::fabs(elapsed) < 9.0e15 ? static_cast<int64_t>(elapsed) : 0;
    return m_nTimeOffset + ms;
}

void FrameSyncManager::UpdateFrame(int)
{
    if (m_state != EState::Update)
        return;
    _Run(true);
}

void FrameSyncManager::UpdateAllFrames()
{
    _Run(false);
}

void FrameSyncManager::_Run(bool a_bTimed)
{
    const int32_t valid = _GetMaxValidFrameCount();
    const int64_t step = m_nServerFrameTimeStep;
    int burst = std::clamp(static_cast<int>((int64_t{valid} - m_nCurrentFrame) / 2), kMinBurst, kMaxBurst);
    int64_t localTime = 0;
    int64_t delay = 0;
    if (a_bTimed)
    {
        localTime = _LocalTimeMs();
        const int64_t lateness = std::max<int64_t>(localTime - step * valid, 0);
        if (!m_dynamicAverage)
            m_dynamicAverage.emplace(1);
        m_dynamicAverage->Add(static_cast<int>(std::min<int64_t>(lateness, std::numeric_limits<int>::max())));
        delay = std::max(m_dynamicAverage->averageValue(), 0);
    }
    // A frame whose command raised last time is finished first (its callback has not run).
    if (m_bFramePending)
    {
        _FinishCurrentFrame();
        if (a_bTimed && --burst == 0)
            return;
    }
    while (m_nCurrentFrame < valid && m_state != EState::Stop &&
           (!a_bTimed || localTime - delay - int64_t{m_nCurrentFrame} * step >= step))
    {
        ++m_nCurrentFrame;
        m_bFramePending = true;
        _FinishCurrentFrame();
        if (a_bTimed && --burst == 0)
            break;
        // A script stopped or restarted the battle from the frame: this run is over.
        if (a_bTimed && m_state != EState::Update)
            break;
    }
}

void FrameSyncManager::_FinishCurrentFrame()
{
    const int32_t current = m_nCurrentFrame;
    while (m_frameQueue.Count() > 0 && m_frameQueue.Top()->frameIdx <= current)
    {
        Frame* f = m_frameQueue.TakeTop();
        const FrameReturn back{
            this, f, [](FrameSyncManager* a_self, Frame* a_f) { a_self->_ReleaseFrameObj(a_f, true); }};
        if (f->frameIdx != current)
            continue;
        for (FrameCommand* cmd : f->commands)
        {
            if (cmd)
                cmd->ExecCommand();
            // A command stopped the battle: its frames are gone and nothing more runs.
            if (m_state == EState::Stop)
                break;
        }
        if (m_state == EState::Stop)
            break;
    }
    m_bFramePending = false;
    if (m_state == EState::Stop)
        return;
    if (m_onFrameUpdate.IsSet())
        m_onFrameUpdate.Call(m_onUpdateParam, m_nServerFrameTimeStep);
}

} // namespace cs
