// The lockstep battle rooms of d2devserver's game side: commands sent by the players of a room are gathered
// into fixed-length frames, the closed frames are pushed to every player of the room in numbered messages,
// and a player that missed messages asks for them again by their number. No sockets here and the clock is
// given by the caller, so the tests drive it frame by frame; switches make it misbehave in known ways.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace d2dev
{

namespace cmd
{
inline constexpr const char* kSendFrameDataReq = "SendFrameDataReq";
inline constexpr const char* kFrameSynchronizationDataRsp = "FrameSynchronizationDataRsp";
inline constexpr const char* kSendLostFrameDataToClientReq = "SendLostFrameDataToClientReq";
inline constexpr const char* kSendLostFrameDataToClientRsp = "SendLostFrameDataToClientRsp";
} // namespace cmd

struct LockstepOptions
{
    bool bEnabled = false;     // without it the lockstep names get no answer, like any name not served
    int nFrameMs = 16;         // frame length
    int nBatch = 1;            // frames per pushed message: a push goes out every nBatch frames
    bool bBot = false;         // every room gets a bot player
    int nBotEveryFrames = 20;  // the bot sends one command every N frames
    int64_t nDropAtMs = 0;     // > 0: once a room's time reaches this, its connections are dropped (once)
    int nJitterMs = 0;         // > 0: each push is delayed by a pseudo-random 0..J ms (seeded, order kept)
    int nHoldMs = 0;           // > 0: pushes are held and released together every H ms of room time
    bool bSplitFrames = false; // a frame with 2 or more commands goes out in two pieces, over two messages
    int nLostReplyCode = 0;    // != 0: the lost-frame reply carries this code and no frames
    bool bLostNoReply = false; // lost-frame requests are never answered
    bool bManualStep = false;  // frames advance only by Step(n); the clock is ignored
    std::filesystem::path recordDir; // not empty: one "<uniqueKey>.record" text file per room
    uint32_t nSeed = 1;              // the jitter's pseudo-random sequence
};

// Not thread-safe: the caller holds one lock around every call.
class LockstepRooms
{
public:
    using ConnId = uint64_t;
    // One frame to write: the command name (looked up in the command table by the caller) and its payload.
    struct Out
    {
        ConnId conn = 0;
        std::string name;
        std::string payload;
    };
    // One distributed command, as the record keeps it.
    struct RecordEntry
    {
        int nFrame, nSeat, nType, nParam1, nParam2, nParam3;
        bool operator==(const RecordEntry&) const = default;
    };

    explicit LockstepRooms(LockstepOptions a_options);
    ~LockstepRooms();
    LockstepRooms(const LockstepRooms&) = delete;
    LockstepRooms& operator=(const LockstepRooms&) = delete;

    // SendFrameDataReq and SendLostFrameDataToClientReq.
    static bool IsLockstepRequest(const std::string& a_strName);

    // A request on a connection at a_nNowMs (milliseconds from any monotonic origin). Returns what is written
    // at once to the requester (the lost-frame reply). A payload that does not decode, or an empty uniqueKey,
    // is logged and answered with nothing. With the clock running, the frames due by a_nNowMs are closed
    // first, so the command lands in the frame open at that moment; their pushes wait for the next Tick.
    std::vector<Out> OnRequest(ConnId a_conn, const std::string& a_strName, const std::string& a_payload,
                               int64_t a_nNowMs);
    // The connection's seat is free again for the next connection bound to its room.
    void OnDisconnect(ConnId a_conn);
    // Closes every frame due by a_nNowMs and returns the pushes whose release time has come, in order.
    // Nothing with bManualStep.
    std::vector<Out> Tick(int64_t a_nNowMs);
    // With bManualStep: closes the next a_nFrames frames of every room and returns their pushes at once
    // (jitter and hold do not apply). Nothing without it.
    std::vector<Out> Step(int a_nFrames);
    // The connections to drop now (the drop switch); each room's are handed out once.
    std::vector<ConnId> TakeDrops();

    // Every distributed command of a room, in order; empty for an unknown room.
    std::vector<RecordEntry> Record(const std::string& a_strKey) const;
    // The progress number of the room's last message; 0 for an unknown room or before its first message.
    int LastProgress(const std::string& a_strKey) const;
    // The connection's seat in its room; 0 when it is not bound.
    int Seat(ConnId a_conn) const;

    // Optional: given one line for each thing worth telling (rooms, seats, lost-frame answers, refusals).
    std::function<void(const std::string&)> log;

private:
    struct Room;

    void _Log(const std::string& a_line) const;
    Room& _Bind(ConnId a_conn, const std::string& a_strKey, int64_t a_nNowMs);
    // Closes the frames due by the room time a_nRoomMs; messages go to the room's release queue.
    void _Advance(Room& a_room, int64_t a_nRoomMs);
    void _CloseFrame(Room& a_room);
    void _CheckDrop(Room& a_room, int64_t a_nRoomMs);
    // One push of a message to every connection bound to the room now.
    std::vector<Out> _Release(Room& a_room, const std::string& a_payload) const;

    LockstepOptions m_options;
    std::map<std::string, std::unique_ptr<Room>> m_rooms;
    std::map<ConnId, Room*> m_byConn;
    std::vector<ConnId> m_drops;
};

} // namespace d2dev
