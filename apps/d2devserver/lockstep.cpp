// The lockstep rooms. A room's frames are counted from its own clock (started by the first request naming
// it), so two rooms never share frame numbers by accident and a test can place a command in a chosen frame by
// the time it sends it. Every message produced is kept, which is what makes the lost-frame answer possible
// and lets a player come back into a room that went on without it.
#include "lockstep.h"

#include "proto/lockstep.pb.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <random>
#include <utility>

namespace d2dev
{

namespace
{
// A key that can be used as it is in a file name inside the record folder.
bool _PlainFileName(const std::string& a_strKey)
{
    if (a_strKey.empty() || a_strKey.size() > 200 || a_strKey[0] == '.')
        return false;
    return std::all_of(a_strKey.begin(), a_strKey.end(),
                       [](char c)
                       {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
                       });
}
} // namespace

struct LockstepRooms::Room
{
    struct SeatUse
    {
        int nSeat = 0;
        ConnId conn = 0;
        bool bBound = false;
    };
    // A produced message waiting for its release time (room time).
    struct Queued
    {
        int64_t nReleaseMs = 0;
        std::string payload;
    };

    std::string key;
    int64_t nStartMs = 0; // the clock reading at which the room was created
    int nClosed = 0;      // frames closed so far; frame nClosed + 1 is open
    std::vector<lockstep::proto::FrameCmdData> open;
    std::vector<lockstep::proto::FrameData> batch;   // closed frames not yet in a message
    std::vector<lockstep::proto::FrameData> carried; // the rest of each split frame, for the next message
    std::vector<lockstep::proto::FrameSynchronizationDataRsp> history; // message P at index P - 1
    std::deque<Queued> queue;
    int64_t nLastReleaseMs = 0;
    std::mt19937 rng;
    std::vector<SeatUse> seats; // in seat order
    int nNextSeat = 1;
    int nBotSeat = 0;
    bool bDropDone = false;
    std::vector<RecordEntry> record;
    std::ofstream recordFile;
};

LockstepRooms::LockstepRooms(LockstepOptions a_options) : m_options(std::move(a_options))
{
    // Lengths of zero or less would never close a frame or never send a message.
    m_options.nFrameMs = std::max(1, m_options.nFrameMs);
    m_options.nBatch = std::max(1, m_options.nBatch);
    m_options.nBotEveryFrames = std::max(1, m_options.nBotEveryFrames);
}

LockstepRooms::~LockstepRooms() = default;

bool LockstepRooms::IsLockstepRequest(const std::string& a_strName)
{
    return a_strName == cmd::kSendFrameDataReq || a_strName == cmd::kSendLostFrameDataToClientReq;
}

void LockstepRooms::_Log(const std::string& a_line) const
{
    if (log)
        log(a_line);
}

LockstepRooms::Room& LockstepRooms::_Bind(ConnId a_conn, const std::string& a_strKey, int64_t a_nNowMs)
{
    auto bound = m_byConn.find(a_conn);
    if (bound != m_byConn.end())
    {
        if (bound->second->key == a_strKey)
            return *bound->second;
        // The same connection moves on to another battle: its old seat is free again.
        _Log("a connection of seat " + std::to_string(Seat(a_conn)) + " of room " + bound->second->key +
             " moves to room " + a_strKey);
        OnDisconnect(a_conn);
    }
    auto it = m_rooms.find(a_strKey);
    const bool bNew = it == m_rooms.end();
    if (bNew)
    {
        auto room = std::make_unique<Room>();
        room->key = a_strKey;
        room->nStartMs = a_nNowMs;
        room->rng.seed(m_options.nSeed);
        if (!m_options.recordDir.empty())
        {
            if (!_PlainFileName(a_strKey))
                _Log("room " + a_strKey + " gets no record file: its key is not a plain file name");
            else
            {
                std::error_code ec;
                std::filesystem::create_directories(m_options.recordDir, ec);
                const auto file = m_options.recordDir / (a_strKey + ".record");
                // The file is this room's: one left by an earlier run of the server is started over.
                room->recordFile.open(file, std::ios::binary | std::ios::trunc);
                if (!room->recordFile)
                    _Log("cannot write the record file " + file.string());
            }
        }
        it = m_rooms.emplace(a_strKey, std::move(room)).first;
    }
    Room& room = *it->second;
    auto free =
        std::find_if(room.seats.begin(), room.seats.end(), [](const Room::SeatUse& s) { return !s.bBound; });
    if (free != room.seats.end())
    {
        free->conn = a_conn;
        free->bBound = true;
        _Log("seat " + std::to_string(free->nSeat) + " of room " + a_strKey + " bound again");
    }
    else
    {
        const int seat = room.nNextSeat++;
        room.seats.push_back({seat, a_conn, true});
        // The bot sits right after the first player, so a lone player always has an opponent at seat 2.
        if (bNew && m_options.bBot)
            room.nBotSeat = room.nNextSeat++;
        if (bNew)
            _Log("room " + a_strKey + " created, seat " + std::to_string(seat) + " bound" +
                 (room.nBotSeat ? ", the bot at seat " + std::to_string(room.nBotSeat) : ""));
        else
            _Log("seat " + std::to_string(seat) + " of room " + a_strKey + " bound");
    }
    m_byConn[a_conn] = &room;
    return room;
}

std::vector<LockstepRooms::Out> LockstepRooms::OnRequest(ConnId a_conn, const std::string& a_strName,
                                                         const std::string& a_payload, int64_t a_nNowMs)
{
    const bool bSend = a_strName == cmd::kSendFrameDataReq;
    if (!bSend && a_strName != cmd::kSendLostFrameDataToClientReq)
    {
        _Log("not a lockstep request: " + a_strName);
        return {};
    }
    lockstep::proto::SendFrameDataReq send;
    lockstep::proto::SendLostFrameDataToClientReq lost;
    if (!(bSend ? send.ParseFromString(a_payload) : lost.ParseFromString(a_payload)))
    {
        _Log("a " + a_strName + " that does not decode (" + std::to_string(a_payload.size()) + " bytes)");
        return {};
    }
    const std::string& key = bSend ? send.uniquekey() : lost.uniquekey();
    if (key.empty())
    {
        _Log("a " + a_strName + " without a uniqueKey");
        return {};
    }
    // The frames due by now are closed first: the command belongs to the frame open at this moment even
    // when the caller's Tick has not caught up yet.
    if (auto it = m_rooms.find(key); it != m_rooms.end() && !m_options.bManualStep)
    {
        const int64_t roomMs = std::max<int64_t>(0, a_nNowMs - it->second->nStartMs);
        _Advance(*it->second, roomMs);
        _CheckDrop(*it->second, roomMs);
    }
    Room& room = _Bind(a_conn, key, a_nNowMs);

    if (bSend)
    {
        if (!send.has_framecmddata())
        {
            _Log("a SendFrameDataReq of room " + key + " without frameCmdData, ignored");
            return {};
        }
        lockstep::proto::FrameCmdData c = send.framecmddata();
        // The seat is the sender's, whatever the client wrote: nobody acts for another seat.
        c.set_seat(Seat(a_conn));
        room.open.push_back(std::move(c));
        return {};
    }

    const int from = std::max(0, lost.framesynprocess());
    const int last = static_cast<int>(room.history.size());
    if (m_options.bLostNoReply)
    {
        _Log("left the lost-frame request of room " + key + " after progress " + std::to_string(from) +
             " unanswered");
        return {};
    }
    lockstep::proto::SendLostFrameDataToClientRsp rsp;
    if (m_options.nLostReplyCode != 0)
    {
        rsp.set_code(m_options.nLostReplyCode);
        _Log("answered the lost-frame request of room " + key + " with code " +
             std::to_string(m_options.nLostReplyCode));
        return {Out{a_conn, cmd::kSendLostFrameDataToClientRsp, rsp.SerializeAsString()}};
    }
    rsp.set_code(0);
    for (int p = from; p < last; ++p)
        for (const auto& f : room.history[static_cast<size_t>(p)].framedata())
            *rsp.add_framedata() = f;
    rsp.set_startframesynprocess(from + 1);
    rsp.set_endframesynprocess(last);
    _Log("answered lost frames of room " + key + ": progress " + std::to_string(from + 1) + " to " +
         std::to_string(last) + ", " + std::to_string(rsp.framedata_size()) + " frames");
    return {Out{a_conn, cmd::kSendLostFrameDataToClientRsp, rsp.SerializeAsString()}};
}

void LockstepRooms::OnDisconnect(ConnId a_conn)
{
    auto it = m_byConn.find(a_conn);
    if (it == m_byConn.end())
        return;
    for (auto& s : it->second->seats)
        if (s.bBound && s.conn == a_conn)
        {
            s.bBound = false;
            _Log("seat " + std::to_string(s.nSeat) + " of room " + it->second->key + " lost its connection");
        }
    m_byConn.erase(it);
}

void LockstepRooms::_Advance(Room& a_room, int64_t a_nRoomMs)
{
    while (static_cast<int64_t>(a_room.nClosed + 1) * m_options.nFrameMs <= a_nRoomMs)
        _CloseFrame(a_room);
}

void LockstepRooms::_CloseFrame(Room& a_room)
{
    const int frame = a_room.nClosed + 1;
    const int64_t closeMs = static_cast<int64_t>(frame) * m_options.nFrameMs;
    if (a_room.nBotSeat && frame % m_options.nBotEveryFrames == 0)
    {
        lockstep::proto::FrameCmdData c;
        c.set_seat(a_room.nBotSeat);
        c.set_sendtime(closeMs);
        c.set_type(1);
        c.set_param1((frame / m_options.nBotEveryFrames) % 5);
        c.set_param2(frame % 7);
        c.set_param3(-1);
        a_room.open.push_back(std::move(c));
    }
    lockstep::proto::FrameData data;
    data.set_frameid(frame);
    for (auto& c : a_room.open)
        *data.add_framecmddata() = std::move(c);
    a_room.open.clear();
    a_room.nClosed = frame;
    a_room.batch.push_back(std::move(data));
    if (a_room.batch.size() < static_cast<size_t>(m_options.nBatch))
        return;

    // The batch is complete: one message with the next progress number.
    const int progress = static_cast<int>(a_room.history.size()) + 1;
    lockstep::proto::FrameSynchronizationDataRsp msg;
    for (auto& rest : a_room.carried)
        *msg.add_framedata() = std::move(rest);
    a_room.carried.clear();
    for (auto& f : a_room.batch)
    {
        for (const auto& c : f.framecmddata())
        {
            a_room.record.push_back({f.frameid(), c.seat(), c.type(), c.param1(), c.param2(), c.param3()});
            if (a_room.recordFile.is_open())
                a_room.recordFile << f.frameid() << ' ' << c.seat() << ' ' << c.type() << ' ' << c.param1()
                                  << ' ' << c.param2() << ' ' << c.param3() << '\n';
        }
        const int k = f.framecmddata_size();
        if (m_options.bSplitFrames && k >= 2)
        {
            // The first half now, the rest at the head of the next message under the same frameId.
            const int first = (k + 1) / 2;
            lockstep::proto::FrameData rest;
            rest.set_frameid(f.frameid());
            for (int i = first; i < k; ++i)
                *rest.add_framecmddata() = f.framecmddata(i);
            f.mutable_framecmddata()->DeleteSubrange(first, k - first);
            a_room.carried.push_back(std::move(rest));
        }
        *msg.add_framedata() = std::move(f);
    }
    a_room.batch.clear();
    for (auto& f : *msg.mutable_framedata())
        f.set_framesynprocess(progress);
    if (a_room.recordFile.is_open())
        a_room.recordFile.flush();

    int64_t release = closeMs;
    if (!m_options.bManualStep)
    {
        if (m_options.nJitterMs > 0)
            release += static_cast<int64_t>(a_room.rng() % (static_cast<uint32_t>(m_options.nJitterMs) + 1));
        // Never before the message ahead of it: the delays change the timing, not the order.
        release = std::max(release, a_room.nLastReleaseMs);
        if (m_options.nHoldMs > 0)
            release = (release + m_options.nHoldMs - 1) / m_options.nHoldMs * m_options.nHoldMs;
        a_room.nLastReleaseMs = release;
    }
    a_room.queue.push_back({release, msg.SerializeAsString()});
    a_room.history.push_back(std::move(msg));
}

void LockstepRooms::_CheckDrop(Room& a_room, int64_t a_nRoomMs)
{
    if (m_options.nDropAtMs <= 0 || a_room.bDropDone || a_nRoomMs < m_options.nDropAtMs)
        return;
    a_room.bDropDone = true;
    for (const auto& s : a_room.seats)
        if (s.bBound)
            m_drops.push_back(s.conn);
    _Log("dropped the battle connections of room " + a_room.key + " at " + std::to_string(a_nRoomMs) + " ms");
}

std::vector<LockstepRooms::Out> LockstepRooms::_Release(Room& a_room, const std::string& a_payload) const
{
    std::vector<Out> out;
    for (const auto& s : a_room.seats)
        if (s.bBound)
            out.push_back({s.conn, cmd::kFrameSynchronizationDataRsp, a_payload});
    return out;
}

std::vector<LockstepRooms::Out> LockstepRooms::Tick(int64_t a_nNowMs)
{
    if (m_options.bManualStep)
        return {};
    struct Due
    {
        int64_t nAtMs; // on the caller's clock
        Room* room;
        std::string payload;
    };
    std::vector<Due> due;
    for (auto& [key, room] : m_rooms)
    {
        const int64_t roomMs = std::max<int64_t>(0, a_nNowMs - room->nStartMs);
        _Advance(*room, roomMs);
        _CheckDrop(*room, roomMs);
        while (!room->queue.empty() && room->queue.front().nReleaseMs <= roomMs)
        {
            due.push_back({room->nStartMs + room->queue.front().nReleaseMs, room.get(),
                           std::move(room->queue.front().payload)});
            room->queue.pop_front();
        }
    }
    // A late Tick can release messages of several rooms at once: the earliest release goes out first.
    std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.nAtMs < b.nAtMs; });
    std::vector<Out> out;
    for (const auto& d : due)
        for (auto& o : _Release(*d.room, d.payload))
            out.push_back(std::move(o));
    return out;
}

std::vector<LockstepRooms::Out> LockstepRooms::Step(int a_nFrames)
{
    if (!m_options.bManualStep)
    {
        _Log("a step is only taken with the manual lockstep clock");
        return {};
    }
    std::vector<Out> out;
    for (auto& [key, room] : m_rooms)
    {
        for (int i = 0; i < a_nFrames; ++i)
            _CloseFrame(*room);
        _CheckDrop(*room, static_cast<int64_t>(room->nClosed) * m_options.nFrameMs);
        for (auto& q : room->queue)
            for (auto& o : _Release(*room, q.payload))
                out.push_back(std::move(o));
        room->queue.clear();
    }
    return out;
}

std::vector<LockstepRooms::ConnId> LockstepRooms::TakeDrops()
{
    return std::exchange(m_drops, {});
}

std::vector<LockstepRooms::RecordEntry> LockstepRooms::Record(const std::string& a_strKey) const
{
    auto it = m_rooms.find(a_strKey);
    return it == m_rooms.end() ? std::vector<RecordEntry>() : it->second->record;
}

int LockstepRooms::LastProgress(const std::string& a_strKey) const
{
    auto it = m_rooms.find(a_strKey);
    return it == m_rooms.end() ? 0 : static_cast<int>(it->second->history.size());
}

int LockstepRooms::Seat(ConnId a_conn) const
{
    auto it = m_byConn.find(a_conn);
    if (it == m_byConn.end())
        return 0;
    for (const auto& s : it->second->seats)
        if (s.bBound && s.conn == a_conn)
            return s.nSeat;
    return 0;
}

} // namespace d2dev
