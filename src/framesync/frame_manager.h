// The frame-driver contract of a battle, and the two frame records: Frame (a server frame as the network
// driver buffers it) and FrameData (a frame as the local driver records it). Main thread only.
#pragma once

#include "engine/object.h"
#include "framesync/frame_command.h"
#include "script/lua_ref.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace cs
{

class FrameData;

class IFrameManager
{
public:
    virtual ~IFrameManager() = default;
    virtual void StartFrame(FrameData* a_data) = 0;
    virtual void StopFrame() = 0;
    virtual void PauseFrame() = 0;
    virtual void RecoveryFrame() = 0;
    // Milliseconds since the previous update.
    virtual void UpdateFrame(int a_nElapsedMs) = 0;
    virtual void SendFrameCommand(FrameCommand* a_command) = 0;
    // Disposes the held function and table (each if set), then holds the new ones.
    virtual void SetFrameUpdateCallback(const LuaFunction& a_func, const LuaTable& a_table) = 0;
    virtual int32_t GetCurrentFrame() = 0;
    // The shutdown form of StopFrame: everything queued is freed without calling into scripts, and no
    // manager is created to unregister from.
    virtual void Abandon() = 0;
};

// One server frame: the progress number of the message that delivered it, its index and its commands (the
// list stays with the frame while it is pooled).
class Frame
{
public:
    int32_t frameProgress = 0;
    int32_t frameIdx = 0;
    std::vector<FrameCommand*> commands;
    // Arrival order, given when the frame is buffered: frames of one index run in a fixed order.
    uint64_t m_nArrival = 0;
};

// A recorded frame of the local driver. Get/Release pool them process-wide; a released record's life ends,
// so a script still holding it sees a stale object, never another frame's data.
class FrameData
{
public:
    int32_t frameID = 0;
    std::vector<FrameCommandData>* commands = nullptr;

    const std::shared_ptr<engine::Life>& GetLife() const { return m_life; }

    // A pooled record with frameID 0 and a fresh empty command list from the list pool.
    static FrameData* Get();
    // Gives the record and its command list back (null does nothing).
    static void Release(FrameData* a_data);
    // Frees the idle records and drops the pool.
    static void ClearPool();
    static int GetPoolInactiveCount();

private:
    std::shared_ptr<engine::Life> m_life;
};

} // namespace cs
