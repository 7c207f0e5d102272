// FrameLocalManager: the driver of battles without a server. Frames run from the elapsed time alone (16 ms
// each, the remainder kept); commands sent during a frame run at the start of the next one, in the order
// they were sent; every frame that carried commands is recorded as a FrameData. Main thread only.
#pragma once

#include "framesync/frame_manager.h"

#include <cstdint>
#include <vector>

namespace cs
{

class FrameLocalManager : public IFrameManager
{
public:
    enum class EState : int32_t
    {
        Update = 0,
        Stop = 1,
        Pause = 2,
    };
    static constexpr int kFrameMs = 16;

    FrameLocalManager();
    ~FrameLocalManager() override;

    void StartFrame(FrameData* a_data) override;
    void StopFrame() override;
    void PauseFrame() override;
    void RecoveryFrame() override;
    void UpdateFrame(int a_nElapsedMs) override;
    void SendFrameCommand(FrameCommand* a_command) override;
    void SetFrameUpdateCallback(const LuaFunction& a_func, const LuaTable& a_table) override;
    int32_t GetCurrentFrame() override { return m_nCurrFrameIndex; }
    void Abandon() override;

    // The record of frames that carried commands; null after StopFrame.
    std::vector<FrameData*>* GetFramesData() const { return m_arrFramesData; }
    EState state() const { return m_state; }
    int GetCacheTimeElapsed() const { return static_cast<int>(m_nCacheTimeElapsed); }
    int GetQueuedCommandCount() const { return static_cast<int>(m_frameCommandQueue.size()); }

private:
    // Runs frame m_nCurrFrameIndex: its commands, its record entry, then the callback.
    void _RunFrame();
    void _DropRecord();
    void _DropCommands(bool a_bCallScripts);

    EState m_state = EState::Stop;
    std::vector<FrameCommand*> m_frameCommandQueue;
    std::vector<FrameCommand*> m_listRunning; // the commands of the frame being run
    LuaFunction m_onFrameUpdate;
    LuaTable m_onUpdateParam;
    int64_t m_nCacheTimeElapsed = 0;
    int32_t m_nCurrFrameIndex = 0;
    std::vector<FrameData*>* m_arrFramesData = nullptr;
    bool m_bFramePending = false; // a command of the current frame raised: its callback is still due
};

} // namespace cs
