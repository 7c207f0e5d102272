// The battle's frame loop as scripts drive it: D2BattleMain creates one driver per battle (the networked
// D2FrameSyncManager or the local FrameLocalManager), forwards the frame operations to it and ticks it from
// the battle game states. D2FrameSyncManager sends the local player's commands to the battle server, turns
// pushed frames into driver frames, and recovers after a lost connection by asking for the frames it missed.
// Main thread only.
#pragma once

#include "core/iupdate.h"
#include "core/singleton.h"
#include "framesync/frame_local_manager.h"
#include "framesync/frame_sync_manager.h"
#include "proto/lockstep.pb.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cs
{

class D2FrameSyncManager : public FrameSyncManager
{
public:
    D2FrameSyncManager() = default;
    ~D2FrameSyncManager() override;

    const std::string& GetBattleGUID() const { return battleGUID; }
    void SetBattleGUID(std::string a_str) { battleGUID = std::move(a_str); }
    int32_t GetBattleServerType() const { return battleServerType; }
    void SetBattleServerType(int32_t a_n) { battleServerType = a_n; }

    // Sends the command's five integers to the battle server; it runs when the server sends it back in a
    // frame. The command stays with the caller.
    void SendFrameCommand(FrameCommand* a_command) override;
    // The handler of pushed frames (command id, payload, length).
    void OnFramesReceived(int a_nCmd, std::span<const uint8_t> a_bytes, int a_nLength);
    void Reconnect();
    void ReenterBattle();
    void RequestLostFrames();
    void Abandon() override;

    int32_t GetFrameProgress() const { return m_nFrameProgress; }
    int GetCachedFrameCount() const { return static_cast<int>(m_cacheFrameList.size()); }
    bool IsWaitingLostFrames() const { return m_nLostFramesCmd != 0; }

    std::string battleGUID;
    int32_t battleServerType = 0;

protected:
    void _ReceiveFrames(std::vector<Frame*>& a_frames) override;
    void _OnFrameStart() override;
    void _OnFrameStop() override;

private:
    void _OnLostFramesReceived(int a_nCmd, std::span<const uint8_t> a_bytes, int a_nLength);
    // Driver frames of the server's frames, appended to a_result.
    void
    _PhraseServerFramesData(const google::protobuf::RepeatedPtrField<lockstep::proto::FrameData>& a_frames,
                            std::vector<Frame*>& a_result);
    void _DropCache(bool a_bCallScripts);
    // Unregisters the frame handler and cancels the lost-frame wait, on the socket manager if it exists.
    void _Unhook();

    std::vector<Frame*> m_cacheFrameList;
    int32_t m_nFrameProgress = 0;
    int32_t m_nRequestedProgress = 0; // the progress the open lost-frame request was sent with
    int m_nFramesCmd = 0;             // the id the frame handler is registered for (0: none)
    int m_nLostFramesCmd = 0;         // the id of the open lost-frame wait (0: none)
    lockstep::proto::FrameSynchronizationDataRsp m_pushed; // reused for every push
};

class D2BattleMain : public Singleton<D2BattleMain>, public IUpdate
{
public:
    ~D2BattleMain() override;

    // A new driver for the battle (the network one with the battle id and server type), its callback set,
    // then started. A driver already running is stopped first.
    void StartFrame(bool a_bNetwork, const LuaFunction& a_func, const LuaTable& a_table,
                    std::string_view a_strBattleId, int32_t a_nServerType);
    void StopFrame();
    void PauseFrame();
    void RecoveryFrame();
    void SendFrameCommand(FrameCommand* a_command);
    int32_t GetCurrentFrame();
    void Reconnect();
    void ReenterBattle();
    void RequestLostFrames();
    // The local driver's record; null for the network driver or without a driver.
    std::vector<FrameData*>* GetFramesData();
    // The network driver's state; Invalid for the local driver or without a driver.
    FrameSyncManager::EState GetBattleState();
    // The driver's update with the elapsed time in whole milliseconds.
    void Tick(float a_fElapsed) override;

    IFrameManager* GetFrameManager() const { return m_frameManager.get(); }
    D2FrameSyncManager* GetNetworkDriver() const;

    // What StopFrame runs once the battle is dropped: a full collection of the memory the battle freed. The
    // world sets the script host's; without one nothing runs.
    using Collector = void (*)();
    static void SetCollector(Collector a_collector) { ms_collector = a_collector; }

protected:
    void _Initialize() override {}
    void _Clear() override;

private:
    // Stops the current driver and keeps it until no call of it can be running (the next Tick).
    void _RetireDriver();

    std::unique_ptr<IFrameManager> m_frameManager;
    std::vector<std::unique_ptr<IFrameManager>> m_listRetired;
    int m_nTickDepth = 0;
    static inline Collector ms_collector = nullptr;
};

} // namespace cs
