// d2devserver's lockstep rooms driven by a clock the tests hold: frame numbering, batching, seats, the bot,
// split frames, the lost-frame answer, the drop, jitter and hold, record files and refused requests; then
// the rooms inside the game server over a loopback socket.
#include "game_server.h"
#include "lockstep.h"
#include "proto/lockstep.pb.h"
#include "support/test_files.h"
#include "wire.h"

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace d2dev
{
// Readable failure output for record entries.
void PrintTo(const LockstepRooms::RecordEntry& a_e, std::ostream* a_os)
{
    *a_os << "{frame " << a_e.nFrame << ", seat " << a_e.nSeat << ", type " << a_e.nType << ", "
          << a_e.nParam1 << " " << a_e.nParam2 << " " << a_e.nParam3 << "}";
}
} // namespace d2dev

namespace
{

using namespace std::chrono_literals;
using Rooms = d2dev::LockstepRooms;
using Entry = d2dev::LockstepRooms::RecordEntry;
namespace lp = lockstep::proto;

// Builds the payload of a SendFrameDataReq. Only the key and param1 have to be given; by default
// the command claims seat 0 and has type 1, with its other values zero. That is why record entries
// in these tests mostly read "frame, seat, 1, param1, 0, 0".
std::string _Send(const std::string& a_strKey, int a_nParam1, int a_nClaimedSeat = 0, int a_nType = 1,
                  int a_nParam2 = 0, int a_nParam3 = 0, int64_t a_nSendTime = 0)
{
    lp::SendFrameDataReq req;
    req.set_uniquekey(a_strKey);
    auto* c = req.mutable_framecmddata();
    c->set_seat(a_nClaimedSeat);
    c->set_sendtime(a_nSendTime);
    c->set_type(a_nType);
    c->set_param1(a_nParam1);
    c->set_param2(a_nParam2);
    c->set_param3(a_nParam3);
    return req.SerializeAsString();
}

// Builds the payload of a SendLostFrameDataToClientReq. a_nProgress is the last message progress
// the client already holds, so 0 asks for the whole history. The tests also use this request to
// bind a connection to a room without adding a command.
std::string _Lost(const std::string& a_strKey, int a_nProgress)
{
    lp::SendLostFrameDataToClientReq req;
    req.set_uniquekey(a_strKey);
    req.set_framesynprocess(a_nProgress);
    return req.SerializeAsString();
}

// Frames as "frameId/progress[seat:param1 ...]", joined by spaces.
template <class Frames>
std::string _Show(const Frames& a_frames)
{
    // An empty frame shows as "2/2[]", and one with two commands from seat 1 as "2/2[1:3 1:4]".
    // Type, param2, param3 and sendTime are not shown, so tests that care about them parse the
    // message themselves or compare the record.
    std::string out;
    for (const lp::FrameData& f : a_frames)
    {
        if (!out.empty())
            out += ' ';
        out += std::to_string(f.frameid()) + "/" + std::to_string(f.framesynprocess()) + "[";
        for (int i = 0; i < f.framecmddata_size(); ++i)
            out += (i ? " " : "") + std::to_string(f.framecmddata(i).seat()) + ":" +
                   std::to_string(f.framecmddata(i).param1());
        out += "]";
    }
    return out;
}

// The pushes one connection was given, one shown message each.
std::vector<std::string> _Pushes(const std::vector<Rooms::Out>& a_outs, Rooms::ConnId a_conn)
{
    // One string stands for one message, not one frame: a batch of three frames gives a single
    // element such as "1/1[1:5] 2/1[] 3/1[]". The size of the result therefore counts messages.
    // Pushes to other connections are skipped before the name and payload checks.
    std::vector<std::string> out;
    for (const auto& o : a_outs)
    {
        if (o.conn != a_conn)
            continue;
        EXPECT_EQ(o.name, "FrameSynchronizationDataRsp");
        lp::FrameSynchronizationDataRsp m;
        EXPECT_TRUE(m.ParseFromString(o.payload));
        out.push_back(_Show(m.framedata()));
    }
    return out;
}

// Joins messages with " | ", which keeps message borders visible next to the single spaces between
// frames. No messages give an empty string, which is how the tables write a tick without a push.
std::string _Join(const std::vector<std::string>& a_pieces)
{
    std::string out;
    for (const auto& p : a_pieces)
        out += (out.empty() ? "" : " | ") + p;
    return out;
}

// Expects exactly one output, addressed to a_conn, and decodes it. ASSERT macros cannot be used in
// a function that returns a value, so a wrong count is reported with EXPECT and the early return
// of an empty message keeps a_outs[0] from being read when there is none.
lp::SendLostFrameDataToClientRsp _LostReply(const std::vector<Rooms::Out>& a_outs, Rooms::ConnId a_conn)
{
    lp::SendLostFrameDataToClientRsp rsp;
    EXPECT_EQ(a_outs.size(), 1u);
    if (a_outs.size() != 1)
        return rsp;
    EXPECT_EQ(a_outs[0].conn, a_conn);
    EXPECT_EQ(a_outs[0].name, "SendLostFrameDataToClientRsp");
    EXPECT_TRUE(rsp.ParseFromString(a_outs[0].payload));
    return rsp;
}

// The common starting point: lockstep switched on, with 10 ms frames and one frame per message
// unless told otherwise. Each test sets the one or two further options it is about; the rest keep
// the defaults of LockstepOptions.
d2dev::LockstepOptions _Options(int a_nFrameMs = 10, int a_nBatch = 1)
{
    d2dev::LockstepOptions o;
    o.bEnabled = true;
    o.nFrameMs = a_nFrameMs;
    o.nBatch = a_nBatch;
    return o;
}

// The first request creates the room and starts its clock, so frame n closes at origin + n * frame
// length. Running the same row with origins 0 and 5000 shows that absolute time does not matter.
// Progress counts messages, not frames: with batch 3, frames 1 to 3 all carry progress 1.
TEST(D2DevLockstep, FramesCountFromOneOnTheRoomsOwnClockAndEveryMessageTakesTheNextProgress)
{
    struct Case
    {
        int nBatch;
        int64_t nOrigin; // the clock reading at which the room is created
        std::vector<std::string> perTick;
    };
    // The offsets probe the edges of a 10 ms frame: 9 is just before frame 1 closes and 10 is
    // exactly on it, which already counts as closed. The jump to 35 makes one Tick catch up on
    // frames 2 and 3. With batch 2, frame 3 is closed at 35 too but waits for frame 4, so that
    // tick shows only frames 1 and 2.
    const std::vector<int64_t> ticks = {9, 10, 35, 40, 60};
    const std::vector<Case> cases = {
        {1, 0, {"", "1/1[1:5]", "2/2[] | 3/3[]", "4/4[]", "5/5[] | 6/6[]"}},
        {1, 5000, {"", "1/1[1:5]", "2/2[] | 3/3[]", "4/4[]", "5/5[] | 6/6[]"}},
        {3, 0, {"", "", "1/1[1:5] 2/1[] 3/1[]", "", "4/2[] 5/2[] 6/2[]"}},
        {2, 7, {"", "", "1/1[1:5] 2/1[]", "3/2[] 4/2[]", "5/3[] 6/3[]"}},
    };
    for (const auto& c : cases)
    {
        Rooms rooms(_Options(10, c.nBatch));
        EXPECT_TRUE(rooms.OnRequest(1, "SendFrameDataReq", _Send("k", 5), c.nOrigin).empty());
        EXPECT_EQ(rooms.LastProgress("k"), 0);
        for (size_t i = 0; i < ticks.size(); ++i)
            EXPECT_EQ(_Join(_Pushes(rooms.Tick(c.nOrigin + ticks[i]), 1)), c.perTick[i])
                << "batch " << c.nBatch << " origin " << c.nOrigin << " at " << ticks[i];
        // Six frames are closed at offset 60, so the last progress is 6, 3 or 2 for batches of 1,
        // 2 or 3. Each batch size used here divides 6, so no frame is left waiting. A key without
        // a room answers 0, the same as a room that has sent nothing yet.
        EXPECT_EQ(rooms.LastProgress("k"), 6 / c.nBatch);
        EXPECT_EQ(rooms.LastProgress("unknown"), 0);
    }
}

// A command belongs to the frame that is open at the time passed with its request. With 10 ms
// frames, time 9 is still frame 1, time 10 is already frame 2 and time 25 is frame 3. The times
// rise with the calls, since a request first closes the frames that are due.
TEST(D2DevLockstep, CommandsLandInTheFrameOpenWhenTheyArriveWithTheSendersSeat)
{
    Rooms rooms(_Options(10));
    // Seat 7 is claimed by a client sitting at seat 1: the server's seat wins, the rest is kept.
    rooms.OnRequest(1, "SendFrameDataReq", _Send("k", 1, 7, 3, 2, 3, 111), 0);
    // This binds connection 2 to seat 2 without adding a command, so its first command appears as
    // "2:2" in frame 1.
    rooms.OnRequest(2, "SendLostFrameDataToClientReq", _Lost("k", 0), 0);
    rooms.OnRequest(2, "SendFrameDataReq", _Send("k", 2), 9);
    rooms.OnRequest(1, "SendFrameDataReq", _Send("k", 3), 10); // frame 1 closes at 10
    // No Tick since 0: the frames due are closed by the request itself, and their pushes wait for Tick.
    EXPECT_TRUE(rooms.OnRequest(2, "SendFrameDataReq", _Send("k", 4), 25).empty());
    const auto outs = rooms.Tick(30);
    const std::vector<std::string> want = {"1/1[1:1 2:2]", "2/2[1:3]", "3/3[2:4]"};
    EXPECT_EQ(_Pushes(outs, 1), want);
    EXPECT_EQ(_Pushes(outs, 2), want);

    lp::FrameSynchronizationDataRsp first;
    ASSERT_FALSE(outs.empty());
    ASSERT_TRUE(first.ParseFromString(outs[0].payload));
    // Both connections receive the same frames, so the first output will do whichever connection
    // it is for. Its first command is the one sent with claimed seat 7, and the fields that _Show
    // leaves out are checked here.
    const auto& c = first.framedata(0).framecmddata(0);
    EXPECT_EQ(c.seat(), 1);
    EXPECT_EQ(c.sendtime(), 111);
    EXPECT_EQ(c.type(), 3);
    EXPECT_EQ(c.param2(), 2);
    EXPECT_EQ(c.param3(), 3);
    EXPECT_EQ(
        rooms.Record("k"),
        (std::vector<Entry>{{1, 1, 3, 1, 2, 3}, {1, 2, 1, 2, 0, 0}, {2, 1, 1, 3, 0, 0}, {3, 2, 1, 4, 0, 0}}));
}

// Each step binds or disconnects a connection and checks its seat, where 0 means not bound. In the
// first case seats 1 and 2 are freed while connection 3 keeps seat 3, so connections 4 and 5 get 1
// and 2, and 6 gets 4. The final repeat of connection 4 shows that binding again keeps the seat.
// In the second case the bot holds seat 2, so the second player gets seat 3.
TEST(D2DevLockstep, SeatsCountFromOneAndAFreedSeatIsTakenAgainLowestFirst)
{
    struct Op
    {
        char op; // 'b' binds with a request, 'd' disconnects
        Rooms::ConnId conn;
        int nSeat; // the seat expected after the step
    };
    struct Case
    {
        const char* what;
        bool bBot;
        std::vector<Op> ops;
        std::set<Rooms::ConnId> pushedTo; // the bound connections at the end
    };
    const std::vector<Case> cases = {
        {"players only",
         false,
         {{'b', 1, 1},
          {'b', 2, 2},
          {'b', 3, 3},
          {'d', 2, 0},
          {'d', 1, 0},
          {'b', 4, 1},
          {'b', 5, 2},
          {'b', 6, 4},
          {'b', 4, 1}},
         {3, 4, 5, 6}},
        {"with the bot after the first player",
         true,
         {{'b', 1, 1}, {'b', 2, 3}, {'d', 1, 0}, {'b', 3, 1}, {'b', 4, 4}, {'d', 2, 0}, {'b', 5, 3}},
         {3, 4, 5}},
    };
    for (const auto& c : cases)
    {
        auto options = _Options(10);
        options.bBot = c.bBot;
        options.nBotEveryFrames = 1;
        Rooms rooms(options);
        int64_t now = 0;
        for (const auto& op : c.ops)
        {
            if (op.op == 'b')
                rooms.OnRequest(op.conn, "SendLostFrameDataToClientReq", _Lost("k", 0), now);
            else
                rooms.OnDisconnect(op.conn);
            EXPECT_EQ(rooms.Seat(op.conn), op.nSeat) << c.what << ": " << op.op << " " << op.conn;
            // Time moves on between steps, so frames close while seats are changing hands: nine
            // steps of 3 ms take the room past the ends of frames 1 and 2.
            now += 3;
        }
        // Another room counts its own seats.
        rooms.OnRequest(99, "SendLostFrameDataToClientReq", _Lost("other", 0), now);
        EXPECT_EQ(rooms.Seat(99), 1) << c.what;
        std::set<Rooms::ConnId> pushed;
        // Ten more milliseconds are one whole frame, so at least one message comes due and each
        // connection still bound gets a push. Connection 99 sits in the other room and is left
        // out. A disconnected connection that was still pushed to would show up as an extra
        // element in the set.
        for (const auto& o : rooms.Tick(now + 10))
            if (o.conn != 99)
                pushed.insert(o.conn);
        EXPECT_EQ(pushed, c.pushedTo) << c.what;
        if (c.bBot)
        {
            // The players sent only lost-frame requests, which carry no command, so an entry with
            // a seat other than 2 would mean the bot was given a wrong seat.
            for (const auto& e : rooms.Record("k"))
                EXPECT_EQ(e.nSeat, 2) << c.what << ": only the bot sent commands";
        }
    }
}

// The bot acts when the frame number is a multiple of nBotEveryFrames. In the expected records its
// param1 is the count of its commands modulo 5, its param2 the frame number modulo 7 and its
// param3 is -1. With every 3, frame 9 holds its third command, hence 3 and 9 % 7 = 2; with every
// 1, the fifth command gives 0.
TEST(D2DevLockstep, TheBotActsOnEveryNthFrameAfterThePlayersCommands)
{
    struct Case
    {
        int nEvery;
        std::vector<Entry> record;
    };
    // A player's command (param1 50) goes into frame 3, before the bot's command of that frame.
    const std::vector<Case> cases = {
        {3, {{3, 1, 1, 50, 0, 0}, {3, 2, 1, 1, 3, -1}, {6, 2, 1, 2, 6, -1}, {9, 2, 1, 3, 2, -1}}},
        {1,
         {{1, 2, 1, 1, 1, -1},
          {2, 2, 1, 2, 2, -1},
          {3, 1, 1, 50, 0, 0},
          {3, 2, 1, 3, 3, -1},
          {4, 2, 1, 4, 4, -1},
          {5, 2, 1, 0, 5, -1},
          {6, 2, 1, 1, 6, -1},
          {7, 2, 1, 2, 0, -1},
          {8, 2, 1, 3, 1, -1},
          {9, 2, 1, 4, 2, -1}}},
        {20, {{3, 1, 1, 50, 0, 0}}},
    };
    for (const auto& c : cases)
    {
        auto options = _Options(10);
        options.bBot = true;
        options.nBotEveryFrames = c.nEvery;
        Rooms rooms(options);
        rooms.OnRequest(1, "SendLostFrameDataToClientReq", _Lost("k", 0), 0);
        rooms.OnRequest(1, "SendFrameDataReq", _Send("k", 50), 25);
        // At 95 ms nine frames are closed, so a bot acting on every 20th frame has done nothing
        // and the last row holds just the player's command. The player's command sent at 25 falls
        // between 20 and 30, which is frame 3.
        rooms.Tick(95);
        EXPECT_EQ(rooms.Record("k"), c.record) << "every " << c.nEvery;
        if (c.nEvery != 3)
            continue;
        // The bot's sendTime is the room time at which its frame closes.
        const auto reply =
            _LostReply(rooms.OnRequest(1, "SendLostFrameDataToClientReq", _Lost("k", 0), 120), 1);
        // With batch 1 and no splitting, history element 2 is frame 3. The player's command comes
        // first and the bot's second, and 3 frames of 10 ms give a sendTime of 30. The sizes are
        // asserted first because the indexing below relies on them.
        ASSERT_GE(reply.framedata_size(), 3);
        ASSERT_EQ(reply.framedata(2).framecmddata_size(), 2);
        EXPECT_EQ(reply.framedata(2).framecmddata(1).sendtime(), 30);
    }
}

// A frame with two or more commands is cut in two: the first piece takes half, rounded up, and the
// rest opens the next message. Three commands become 2 + 1 and two become 1 + 1, while a frame
// with one command or none stays whole. The second piece keeps its frame id but carries the
// progress of the message it travels in, so 1/1 is followed by 1/2.
TEST(D2DevLockstep, SplitFramesGoOutInTwoPiecesAcrossTwoMessagesAndTheRecordKeepsThemWhole)
{
    struct Case
    {
        int nBatch;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {1, {"1/1[1:11 1:12]", "1/2[1:13] 2/2[1:21]", "3/3[1:31]", "3/4[1:32] 4/4[]", "5/5[]", "6/6[]"}},
        {2, {"1/1[1:11 1:12] 2/1[1:21]", "1/2[1:13] 3/2[1:31] 4/2[]", "3/3[1:32] 5/3[] 6/3[]"}},
    };
    const std::vector<std::vector<int>> frames = {{11, 12, 13}, {21}, {31, 32}, {}, {}, {}};
    for (const auto& c : cases)
    {
        auto options = _Options(10, c.nBatch);
        options.bSplitFrames = true;
        options.bManualStep = true;
        Rooms rooms(options);
        std::vector<std::string> got;
        std::vector<Entry> record;
        for (size_t f = 0; f < frames.size(); ++f)
        {
            // On the manual clock commands gather in the open frame until Step(1) closes it, so
            // frames[f] becomes frame f + 1. With batch 2, every second step yields no message,
            // which is why the pushes are collected over all steps before they are compared.
            for (int p : frames[f])
            {
                rooms.OnRequest(1, "SendFrameDataReq", _Send("k", p), 0);
                record.push_back({static_cast<int>(f) + 1, 1, 1, p, 0, 0});
            }
            for (auto& m : _Pushes(rooms.Step(1), 1))
                got.push_back(m);
        }
        EXPECT_EQ(got, c.messages) << "batch " << c.nBatch;
        EXPECT_EQ(rooms.Record("k"), record) << "batch " << c.nBatch;
        // The history holds the pieces as they were pushed.
        const auto reply =
            _LostReply(rooms.OnRequest(1, "SendLostFrameDataToClientReq", _Lost("k", 0), 0), 1);
        // The answer lists frames without message borders, so the expected messages are joined by
        // plain spaces. A client that catches up from the history thus gets the same pieces with
        // the same progress as one that was listening.
        std::string all;
        for (const auto& m : c.messages)
            all += (all.empty() ? "" : " ") + m;
        EXPECT_EQ(_Show(reply.framedata()), all) << "batch " << c.nBatch;
    }
}

// Ten frames in batches of two make five messages. The given progress is one the client already
// has, so the answer starts at the next: after 3 come frames 7 to 10, which carry progress 4 and
// 5. The boundary falls between messages, so a batch is returned whole.
TEST(D2DevLockstep, TheLostFrameAnswerHoldsEveryFrameAfterTheGivenProgress)
{
    auto options = _Options(10, 2);
    options.bManualStep = true;
    Rooms rooms(options);
    rooms.OnRequest(1, "SendFrameDataReq", _Send("k", 1), 0);
    rooms.OnRequest(2, "SendLostFrameDataToClientReq", _Lost("k", 0), 0);
    rooms.Step(6);
    // Six frames are closed by now, so this command goes into frame 7, the first frame of message
    // 4.
    rooms.OnRequest(2, "SendFrameDataReq", _Send("k", 7), 0);
    rooms.Step(4);
    ASSERT_EQ(rooms.LastProgress("k"), 5);

    struct Case
    {
        int nFrom, nStart;
        std::string frames;
    };
    // The start is the given progress plus one and the end is the room's last progress, even when
    // there is nothing to send. A client that is up to date gets 6 and 5, and one that claims 8
    // gets 9 and 5, so a start above the end marks an empty range.
    const std::vector<Case> cases = {
        {0, 1, "1/1[1:1] 2/1[] 3/2[] 4/2[] 5/3[] 6/3[] 7/4[2:7] 8/4[] 9/5[] 10/5[]"},
        {3, 4, "7/4[2:7] 8/4[] 9/5[] 10/5[]"},
        {4, 5, "9/5[] 10/5[]"},
        {5, 6, ""},
        {8, 9, ""},
    };
    for (const auto& c : cases)
    {
        // Only the requester is answered, though two connections sit in the room.
        const auto reply =
            _LostReply(rooms.OnRequest(2, "SendLostFrameDataToClientReq", _Lost("k", c.nFrom), 0), 2);
        // Code 0 has to be present in the message, not just read as a default, hence the check of
        // has_code as well as the value.
        EXPECT_TRUE(reply.has_code());
        EXPECT_EQ(reply.code(), 0);
        EXPECT_EQ(_Show(reply.framedata()), c.frames) << "after " << c.nFrom;
        EXPECT_EQ(reply.startframesynprocess(), c.nStart) << "after " << c.nFrom;
        EXPECT_EQ(reply.endframesynprocess(), 5) << "after " << c.nFrom;
    }

    // A room made by the request itself has nothing yet.
    const auto fresh = _LostReply(rooms.OnRequest(3, "SendLostFrameDataToClientReq", _Lost("new", 0), 0), 3);
    // An empty room follows the same rule: start 0 + 1, end 0. The request has also seated its
    // sender, as the last check shows.
    EXPECT_EQ(fresh.framedata_size(), 0);
    EXPECT_EQ(fresh.startframesynprocess(), 1);
    EXPECT_EQ(fresh.endframesynprocess(), 0);
    EXPECT_EQ(rooms.Seat(3), 1);
}

// A non-zero nLostReplyCode replaces the normal answer by one that holds just the code, with no
// frames and no range. bLostNoReply suppresses the answer altogether and wins when both are set,
// as the last case shows.
TEST(D2DevLockstep, TheLostFrameSwitchesAnswerWithACodeOrNotAtAll)
{
    struct Case
    {
        int nCode;
        bool bNoReply;
    };
    for (const auto& c : std::vector<Case>{{7, false}, {-3, false}, {0, true}, {7, true}})
    {
        auto options = _Options(10);
        options.nLostReplyCode = c.nCode;
        options.bLostNoReply = c.bNoReply;
        Rooms rooms(options);
        std::vector<std::string> lines;
        rooms.log = [&](const std::string& a_line) { lines.push_back(a_line); };
        rooms.OnRequest(1, "SendFrameDataReq", _Send("k", 1), 0);
        // Five frames exist at 50 ms, so an answer without frames below is the work of the switch
        // and not of an empty history. Lines logged so far are cleared, so that the count covers
        // this one request; it is logged once whether or not it is answered.
        rooms.Tick(50);
        lines.clear();
        const auto outs = rooms.OnRequest(1, "SendLostFrameDataToClientReq", _Lost("k", 0), 50);
        EXPECT_EQ(lines.size(), 1u) << c.nCode << " " << c.bNoReply;
        if (c.bNoReply)
        {
            EXPECT_TRUE(outs.empty()) << c.nCode;
            continue;
        }
        const auto reply = _LostReply(outs, 1);
        EXPECT_EQ(reply.code(), c.nCode);
        EXPECT_EQ(reply.framedata_size(), 0);
        EXPECT_FALSE(reply.has_startframesynprocess());
        EXPECT_FALSE(reply.has_endframesynprocess());
    }
}

// TakeDrops returns the connections whose room has reached nDropAtMs and forgets them, so a second
// call yields nothing. Room a starts at 1000 and drops at 1050, room b starts at 1030 and drops at
// 1080. Telling the room that a connection has gone remains the caller's task, through
// OnDisconnect.
TEST(D2DevLockstep, TheDropHandsOutTheRoomsConnectionsOnceAndTheRoomGoesOn)
{
    auto options = _Options(10);
    options.nDropAtMs = 50;
    Rooms rooms(options);
    rooms.OnRequest(1, "SendFrameDataReq", _Send("a", 1), 1000);
    rooms.OnRequest(2, "SendLostFrameDataToClientReq", _Lost("a", 0), 1000);
    rooms.OnRequest(3, "SendLostFrameDataToClientReq", _Lost("b", 0), 1030);

    struct Step
    {
        int64_t nNow;
        std::vector<Rooms::ConnId> drops;
    };
    // The drop time is room time: room b started 30 ms later.
    for (const auto& s : std::vector<Step>{{1049, {}}, {1050, {1, 2}}, {1051, {}}, {1079, {}}, {1080, {3}}})
    {
        rooms.Tick(s.nNow);
        EXPECT_EQ(rooms.TakeDrops(), s.drops) << s.nNow;
    }
    EXPECT_TRUE(rooms.TakeDrops().empty());

    for (Rooms::ConnId c : {1, 2, 3})
        rooms.OnDisconnect(c);
    EXPECT_TRUE(rooms.Tick(1200).empty()) << "nobody is left to push to";
    // Room a has run for 200 ms, which makes 20 frames of 10 ms. They were produced and kept
    // although nobody was bound after the disconnects, so a returning player can fetch all of
    // them.
    EXPECT_EQ(rooms.LastProgress("a"), 20);
    // A player coming back takes its seat again and can fetch what it missed.
    const auto reply = _LostReply(rooms.OnRequest(4, "SendLostFrameDataToClientReq", _Lost("a", 0), 1200), 4);
    EXPECT_EQ(rooms.Seat(4), 1);
    EXPECT_EQ(reply.framedata_size(), 20);
    EXPECT_EQ(_Show(std::vector<lp::FrameData>{reply.framedata(0)}), "1/1[1:1]");
    // Connection 4 is bound by now and the room is far beyond its drop time, so this would catch a
    // drop that fires again for a later connection.
    rooms.Tick(3000);
    EXPECT_TRUE(rooms.TakeDrops().empty()) << "each room drops once";
}

// Runs the same input under different delays and compares the frames with those of the first case,
// which has no delay and so serves as the baseline; it must stay first in the table. A push leaves
// no earlier than it was produced and at most jitter plus hold later. With a hold it also waits
// for a multiple of the hold: with hold 30, messages due at 10, 20 and 30 all leave at 30.
TEST(D2DevLockstep, JitterAndHoldChangeWhenPushesGoOutButNeverWhatOrInWhichOrder)
{
    struct Case
    {
        int nJitter, nHold;
        uint32_t nSeed;
    };
    const std::vector<Case> cases = {{0, 0, 1},  {5, 0, 1}, {40, 0, 1},  {40, 0, 99},
                                     {0, 30, 1}, {0, 7, 1}, {13, 50, 1}, {25, 25, 3}};
    constexpr int kMessages = 30; // batch 1 and 10 ms frames: message P is produced at P * 10 ms
    // Commands at fixed times, so every run gathers the same frames.
    const std::map<int64_t, std::vector<int>> sends = {{0, {1}},   {3, {2}},   {17, {3, 4}}, {44, {5}},
                                                       {120, {6}}, {121, {7}}, {299, {8}}};
    std::string baseline;
    for (const auto& c : cases)
    {
        const std::string what = "jitter " + std::to_string(c.nJitter) + " hold " + std::to_string(c.nHold) +
                                 " seed " + std::to_string(c.nSeed);
        auto options = _Options(10);
        options.nJitterMs = c.nJitter;
        options.nHoldMs = c.nHold;
        options.nSeed = c.nSeed;
        Rooms rooms(options);
        std::vector<lp::FrameData> frames;
        int nDelayed = 0, nShared = 0;
        int expected = 1;
        // Time advances by single milliseconds so that the exact moment of each push is seen. The
        // extra 100 ms let late messages arrive: the largest delay in the table is 13 + 50 = 63
        // ms, so message 30, produced at 300, is out by 363.
        for (int64_t now = 0; now <= kMessages * 10 + 100; ++now)
        {
            // Commands are sent before the Tick of the same millisecond. The order does not change
            // the frames, because a request closes due frames by itself: the command at 120 goes
            // into frame 13, as frame 12 closes at exactly 120.
            if (auto it = sends.find(now); it != sends.end())
                for (int p : it->second)
                    rooms.OnRequest(1, "SendFrameDataReq", _Send("k", p), now);
            const auto outs = rooms.Tick(now);
            // There is a single connection with one frame per message, so more than one output in
            // a tick means that several messages left together.
            nShared += outs.size() > 1 ? 1 : 0;
            for (const auto& o : outs)
            {
                lp::FrameSynchronizationDataRsp m;
                ASSERT_TRUE(m.ParseFromString(o.payload));
                ASSERT_EQ(m.framedata_size(), 1);
                const int progress = m.framedata(0).framesynprocess();
                // The expected number rises with each push, so a gap, a repeat or a swap fails
                // here. A later message with a short jitter must therefore still wait for the ones
                // before it.
                ASSERT_EQ(progress, expected++) << what << ": handed out in order";
                const int64_t produced = progress * 10;
                EXPECT_GE(now, produced) << what;
                EXPECT_LE(now - produced, c.nJitter + c.nHold) << what;
                if (c.nHold > 0)
                {
                    EXPECT_EQ(now % c.nHold, 0) << what;
                }
                nDelayed += now > produced ? 1 : 0;
                // Messages after number 30 are checked for order and timing but not kept, because
                // how many of them get out before the loop ends depends on the delays.
                if (progress <= kMessages)
                    frames.push_back(m.framedata(0));
            }
        }
        ASSERT_EQ(frames.size(), static_cast<size_t>(kMessages)) << what;
        const std::string shown = _Show(frames);
        if (baseline.empty())
            baseline = shown;
        EXPECT_EQ(shown, baseline) << what;
        if (c.nJitter >= 5 || c.nHold > 0)
        {
            EXPECT_GT(nDelayed, 0) << what << ": the pushes are not delayed at all";
        }
        // Messages are produced 10 ms apart, so a hold longer than that has to gather several of
        // them at some multiple. Shorter holds, such as 7, need not.
        if (c.nHold > 10)
        {
            EXPECT_GT(nShared, 0) << what << ": held pushes go out together";
        }
        if (c.nJitter == 0 && c.nHold == 0)
        {
            EXPECT_EQ(nDelayed, 0);
        }
    }
    // Guards against a baseline that is the same everywhere but wrong: the two commands sent at 17
    // belong to frame 2, which is open from 10 to 20.
    EXPECT_NE(baseline.find("2/2[1:3 1:4]"), std::string::npos) << baseline;
}

// With bManualStep the times passed to Tick and OnRequest have no effect, so the command sent at
// 100000 still lands in frame 1. Room time is the number of steps times the frame length: 16 ms
// after the first step, 48 after two more. Pushes come back from Step itself, despite a jitter of
// 50 and a hold of 100, while the drop still follows room time.
TEST(D2DevLockstep, TheManualClockMovesOnlyByStepsAndIgnoresTheDelays)
{
    auto options = _Options(16);
    options.bManualStep = true;
    options.nJitterMs = 50;
    options.nHoldMs = 100;
    options.nDropAtMs = 32;
    Rooms rooms(options);
    rooms.OnRequest(1, "SendFrameDataReq", _Send("k", 4), 0);
    EXPECT_TRUE(rooms.Tick(100000).empty());
    rooms.OnRequest(1, "SendFrameDataReq", _Send("k", 5), 100000);
    EXPECT_EQ(_Pushes(rooms.Step(1), 1), std::vector<std::string>{"1/1[1:4 1:5]"});
    EXPECT_TRUE(rooms.TakeDrops().empty());
    EXPECT_EQ(_Pushes(rooms.Step(2), 1), (std::vector<std::string>{"2/2[]", "3/3[]"}));
    EXPECT_EQ(rooms.TakeDrops(), std::vector<Rooms::ConnId>{1}) << "room time 48 ms passed the drop at 32";

    Rooms clocked(_Options(16));
    clocked.OnRequest(1, "SendFrameDataReq", _Send("k", 4), 0);
    EXPECT_TRUE(clocked.Step(3).empty()) << "steps are only for the manual clock";
    // The last progress shows that Step closed no frames at all, as opposed to closing them and
    // leaving their pushes for a later Tick.
    EXPECT_EQ(clocked.LastProgress("k"), 0);
}

// A refused request returns nothing, writes one log line, binds no connection and creates no room.
// The payload of the EchoReq case is a valid command for room k, so there the name alone causes
// the refusal.
TEST(D2DevLockstep, RefusesRequestsThatDoNotDecodeOrNameNoRoom)
{
    for (const char* name : {"SendFrameDataReq", "SendLostFrameDataToClientReq"})
        EXPECT_TRUE(Rooms::IsLockstepRequest(name)) << name;
    for (const char* name :
         {"SendFrameDataRsp", "FrameSynchronizationDataRsp", "SendLostFrameDataToClientRsp", "EchoReq", ""})
        EXPECT_FALSE(Rooms::IsLockstepRequest(name)) << name;

    struct Case
    {
        const char* what;
        std::string name, payload;
    };
    // The broken payloads are written by hand, since serializing a message would produce whole
    // ones. Their lengths are passed explicitly, so the bytes used do not depend on a terminating
    // zero.
    const std::vector<Case> cases = {
        {"a key followed by a cut command", "SendFrameDataReq", std::string("\x0a\x01k\x12\x05\x08\x01", 7)},
        {"a cut key", "SendLostFrameDataToClientReq", std::string("\x0a\x05k", 3)},
        {"a wire type protobuf rejects", "SendFrameDataReq", std::string("\x0f", 1)},
        {"an empty key", "SendFrameDataReq", _Send("", 1)},
        {"no key", "SendLostFrameDataToClientReq", std::string()},
        {"not a lockstep request", "EchoReq", _Send("k", 1)},
    };
    for (const auto& c : cases)
    {
        Rooms rooms(_Options(10));
        std::vector<std::string> lines;
        rooms.log = [&](const std::string& a_line) { lines.push_back(a_line); };
        EXPECT_TRUE(rooms.OnRequest(1, c.name, c.payload, 0).empty()) << c.what;
        EXPECT_EQ(lines.size(), 1u) << c.what;
        EXPECT_EQ(rooms.Seat(1), 0) << c.what;
        EXPECT_TRUE(rooms.Tick(100).empty()) << c.what;
        // Room k, if the request had made it, would have given its first seat away.
        rooms.OnRequest(2, "SendLostFrameDataToClientReq", _Lost("k", 0), 100);
        EXPECT_EQ(rooms.Seat(2), 1) << c.what;
        EXPECT_TRUE(rooms.Record("k").empty()) << c.what;
    }

    // A request without a command still binds its connection; it only adds nothing.
    Rooms rooms(_Options(10));
    lp::SendFrameDataReq bare;
    bare.set_uniquekey("k");
    EXPECT_TRUE(rooms.OnRequest(1, "SendFrameDataReq", bare.SerializeAsString(), 0).empty());
    EXPECT_EQ(rooms.Seat(1), 1);
    EXPECT_EQ(_Pushes(rooms.Tick(10), 1), std::vector<std::string>{"1/1[]"});
}

// A command reaches the file when the message holding its frame is made, one line per command:
// frame, seat, type and the three params. With batch 2, commands of frame 1 are written once frame
// 2 closes. The files are read while the rooms still exist, so the lines must be on disk without
// waiting for a room to end.
TEST(D2DevLockstep, RecordFilesHoldEveryDistributedCommandWhileTheRoomRuns)
{
    const auto dir =
        std::filesystem::path(testing::TempDir()) / ("d2dev_lockstep_record_" + std::to_string(::getpid()));
    // The process id keeps parallel runs apart. Clearing the directory first matters as well,
    // because ids are reused and leftovers of an earlier run would upset the listing at the end.
    std::filesystem::remove_all(dir);
    auto options = _Options(10, 2);
    options.bManualStep = true;
    options.recordDir = dir / "records"; // made when the first file is
    Rooms rooms(options);

    struct Case
    {
        std::string key;
        bool bFile;
    };
    // The key becomes a file name, so just some keys get a file. Keys with a leading dot, a slash
    // or a space are refused one, while a dot inside the name, as in "A_b.9", is accepted. A
    // refused key affects the file alone: its room runs and keeps its record in memory.
    const std::vector<Case> cases = {{"room-1", true}, {"A_b.9", true},   {".hidden", false}, {"a/b", false},
                                     {"../up", false}, {"sp ace", false}, {"..", false}};
    Rooms::ConnId conn = 1;
    for (const auto& c : cases)
        rooms.OnRequest(conn++, "SendFrameDataReq", _Send(c.key, 5, 0, 2, 6, 7), 0);
    rooms.Step(2);
    // Starting again at 1 pairs each key with the connection that used it before, so the second
    // command also comes from seat 1. It falls into frame 3, since two frames are closed by now.
    conn = 1;
    for (const auto& c : cases)
        rooms.OnRequest(conn++, "SendFrameDataReq", _Send(c.key, -8), 0);
    rooms.Step(1);
    // Frame 3 is closed but waits for frame 4 to make a message: not in the file yet.
    for (const auto& c : cases)
    {
        const auto file = options.recordDir / (c.key + ".record");
        EXPECT_EQ(c.bFile, std::filesystem::exists(file)) << c.key;
        if (c.bFile)
        {
            EXPECT_EQ(d2test::ReadFile(file), "1 1 2 5 6 7\n") << c.key;
        }
        EXPECT_EQ(rooms.Record(c.key).size(), 1u) << c.key << ": every key gets a room";
    }
    rooms.Step(1);
    EXPECT_EQ(d2test::ReadFile(options.recordDir / "room-1.record"), "1 1 2 5 6 7\n3 1 1 -8 0 0\n");
    // This is where "../up" would have landed if the key had been joined to the directory as it
    // is. The listing below then proves that the other refused keys left nothing behind under some
    // different name.
    EXPECT_FALSE(std::filesystem::exists(dir / "up.record"));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(options.recordDir))
        left.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"A_b.9.record", "room-1.record"}));
    std::filesystem::remove_all(dir);
}

// ---- inside the game server ----

const char* kCmds = R"({"$class": "JsonBase", "m_arrJsonInfos": [
    {"name": "EchoReq", "id": 1003}, {"name": "EchoRsp", "id": 1004},
    {"name": "SendFrameDataReq", "id": 2001}, {"name": "FrameSynchronizationDataRsp", "id": 2002},
    {"name": "SendLostFrameDataToClientReq", "id": 2003}, {"name": "SendLostFrameDataToClientRsp", "id": 2004}]})";
// These repeat the ids in the command table above, which _Start loads into the server. Change both
// together, or the client will send and expect commands that the server knows under other numbers.
constexpr uint16_t kEchoReq = 1003, kEchoRsp = 1004, kSend = 2001, kSync = 2002, kLostReq = 2003,
                   kLostRsp = 2004;

// A blocking TCP client on the loopback address that speaks the server's frame format. It owns its
// socket and closes it on destruction, which is why copying is deleted: a copy would close the
// same descriptor twice.
class Client
{
public:
    // Constructors cannot use ASSERT macros, so the result of connect is stored and each test
    // asserts Connected() before going on.
    explicit Client(int a_nPort)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(a_nPort));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bConnected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { ::close(m_fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return m_bConnected; }
    void Send(uint16_t a_nCmd, const std::string& a_payload)
    {
        const std::string bytes = d2dev::EncodeFrame(a_nCmd, a_payload);
        // MSG_NOSIGNAL makes a send on a connection closed by the server fail with an error
        // instead of raising SIGPIPE, which would end the whole test process. A failed ASSERT
        // leaves only this method; the calling test carries on with the failure recorded.
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // The next frame, or nullopt at the end of the stream or after the wait; m_bEnded tells which.
    std::optional<d2dev::Frame> Next(std::chrono::milliseconds a_wait = 5000ms)
    {
        // The deadline is fixed once on the steady clock, so a frame that arrives in several
        // pieces does not restart the wait with each piece.
        const auto until = std::chrono::steady_clock::now() + a_wait;
        for (;;)
        {
            // The reader is asked before the socket because one recv can bring several frames.
            // Those left over are handed out by later calls, even when no further bytes arrive.
            if (auto f = m_reader.Next())
                return f;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            // The remaining time has to be checked before poll, because a negative timeout would
            // make poll wait without limit. A timeout and a poll error both return nullopt and
            // leave m_bEnded unset.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buf[65536];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            // Zero means the server closed the stream, a negative value a receive error. Both
            // count as the end of the connection.
            if (n <= 0)
            {
                m_bEnded = true;
                return std::nullopt;
            }
            m_reader.Append(std::string_view(buf, static_cast<size_t>(n)));
        }
    }
    // An echo round trip: every request sent before it has been handled by the server.
    void Sync()
    {
        // The echo has to be the next frame to arrive, so this suits moments when no push can be
        // on its way, as with a manual room between steps. Without it LockstepStep could run
        // before the server has read the request, and the command would miss its frame.
        Send(kEchoReq, "sync");
        const auto f = Next();
        ASSERT_TRUE(f);
        ASSERT_EQ(f->nCmd, kEchoRsp);
    }
    bool Ended() const { return m_bEnded; }

private:
    int m_fd = -1;
    bool m_bConnected = false;
    bool m_bEnded = false;
    d2dev::FrameReader m_reader;
};

// Starts a server that knows the commands in kCmds, with its own logging off. Failures are
// reported through EXPECT along with the error text, because a function returning a value cannot
// use ASSERT. The caller owns the server and asks it for the port to connect to.
std::unique_ptr<d2dev::GameServer> _Start(const d2dev::LockstepOptions& a_lockstep)
{
    d2dev::GameOptions options;
    std::string err;
    EXPECT_TRUE(options.commands.LoadText(kCmds, err)) << err;
    options.bLog = false;
    options.lockstep = a_lockstep;
    auto server = std::make_unique<d2dev::GameServer>(std::move(options));
    EXPECT_TRUE(server->Start(err)) << err;
    return server;
}

// The next frame as a shown push.
std::string _Pushed(Client& a_client)
{
    // Trouble is returned as text instead of being asserted, so it shows up in the caller's
    // comparison: "(nothing)" after a timeout or a closed stream, "(frame 1004)" when an echo came
    // in place of a push.
    const auto f = a_client.Next();
    if (!f)
        return "(nothing)";
    lp::FrameSynchronizationDataRsp m;
    if (f->nCmd != kSync || !m.ParseFromString(f->payload))
        return "(frame " + std::to_string(f->nCmd) + ")";
    return _Show(m.framedata());
}

// The drop at 48 ms equals three frames of 16 ms, so the first two steps leave the connection open
// and the third ends it. Sync comes before each step that has to include a command, since the step
// is called directly and not sent through the socket.
TEST(D2DevGameLockstep, AManualRoomOverLoopbackPushesAnswersDropsAndTakesItsPlayerBack)
{
    auto options = _Options(16);
    options.bManualStep = true;
    options.nDropAtMs = 48;
    auto server = _Start(options);
    {
        Client a(server->Port());
        ASSERT_TRUE(a.Connected());
        a.Send(kSend, _Send("k1", 9, 5, 2));
        a.Sync();
        server->LockstepStep(2);
        EXPECT_EQ(_Pushed(a), "1/1[1:9]");
        EXPECT_EQ(_Pushed(a), "2/2[]");

        // Progress 1 is reported as received, so the answer holds message 2 alone. No Sync is
        // needed here, because the reply itself is what the test waits for.
        a.Send(kLostReq, _Lost("k1", 1));
        const auto f = a.Next();
        ASSERT_TRUE(f);
        ASSERT_EQ(f->nCmd, kLostRsp);
        lp::SendLostFrameDataToClientRsp rsp;
        ASSERT_TRUE(rsp.ParseFromString(f->payload));
        EXPECT_EQ(rsp.code(), 0);
        EXPECT_EQ(_Show(rsp.framedata()), "2/2[]");
        EXPECT_EQ(rsp.startframesynprocess(), 2);
        EXPECT_EQ(rsp.endframesynprocess(), 2);
        EXPECT_EQ(server->LockstepRecord("k1"), (std::vector<Entry>{{1, 1, 2, 9, 0, 0}}));
        EXPECT_EQ(server->LockstepLastProgress("k1"), 2);

        // Frame 3 ends at 48 ms: its push, then the end of the connection.
        server->LockstepStep(1);
        EXPECT_EQ(_Pushed(a), "3/3[]");
        // The closing must come after the last push, or frame 3 would be lost. Next also returns
        // nullopt after a plain timeout, so Ended is what proves that the server closed the
        // connection.
        EXPECT_FALSE(a.Next());
        EXPECT_TRUE(a.Ended());
    }
    Client b(server->Port());
    ASSERT_TRUE(b.Connected());
    b.Send(kSend, _Send("k1", 4));
    b.Sync();
    // Room time goes on to 64 ms, beyond the drop time, yet client b stays connected because the
    // room has already dropped once. The full history below joins the frames from before and after
    // the change of connection.
    server->LockstepStep(1);
    EXPECT_EQ(_Pushed(b), "4/4[1:4]") << "the dropped player's seat is taken again";
    b.Send(kLostReq, _Lost("k1", 0));
    const auto f = b.Next();
    ASSERT_TRUE(f);
    lp::SendLostFrameDataToClientRsp rsp;
    ASSERT_TRUE(rsp.ParseFromString(f->payload));
    EXPECT_EQ(_Show(rsp.framedata()), "1/1[1:9] 2/2[] 3/3[] 4/4[1:4]");
}

// The first half uses the real clock with 5 ms frames, so it checks the sequence of frames and not
// their timing. The request that creates the room also binds the client, so no push is missed and
// the first frame seen must be number 1.
TEST(D2DevGameLockstep, TheClockPushesFramesOnItsOwnAndWithoutLockstepNothingAnswers)
{
    {
        auto server = _Start(_Options(5));
        Client c(server->Port());
        ASSERT_TRUE(c.Connected());
        c.Send(kSend, _Send("live", 3));
        // Frames follow one another from 1, whatever the scheduling, until the command's frame arrives.
        int frame = 0;
        bool bSeen = false;
        // The limit of 2000 frames ends the test when the command does not turn up in any push;
        // otherwise a running room would keep the loop supplied with frames for good.
        while (!bSeen && frame < 2000)
        {
            const auto f = c.Next();
            ASSERT_TRUE(f) << "after frame " << frame;
            ASSERT_EQ(f->nCmd, kSync);
            lp::FrameSynchronizationDataRsp m;
            ASSERT_TRUE(m.ParseFromString(f->payload));
            for (const auto& d : m.framedata())
            {
                ASSERT_EQ(d.frameid(), ++frame);
                ASSERT_EQ(d.framesynprocess(), frame);
                bSeen = bSeen || (d.framecmddata_size() == 1 && d.framecmddata(0).param1() == 3);
            }
        }
        EXPECT_TRUE(bSeen);
    }
    // Without the option the lockstep names get no answer: the echo sent after is the first reply.
    d2dev::LockstepOptions off;
    auto server = _Start(off);
    Client c(server->Port());
    ASSERT_TRUE(c.Connected());
    c.Send(kSend, _Send("k", 1));
    c.Send(kLostReq, _Lost("k", 0));
    // The echo is sent last on purpose. An answer to either lockstep request would be expected
    // ahead of it, so receiving the echo first shows that both were passed over without waiting
    // for a timeout.
    c.Send(kEchoReq, "after");
    const auto f = c.Next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->nCmd, kEchoRsp);
    EXPECT_EQ(server->LockstepLastProgress("k"), 0);
}

} // namespace
