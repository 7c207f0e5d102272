// The network driver against a fake clock: arrivals late, bursty, jittered, duplicated, stale or in parts
// all run the same sequence; the burst limit; pools after start and stop; a raising command.
#include "framesync_fixture.h"

#include <algorithm>
#include <functional>
#include <random>

namespace
{

using framesync_test::FrameSyncTest;

// One piece of a frame as the server sends it: the frame index, the progress of the message that carried
// it, and its commands.
struct Piece
{
    int frame;
    int progress;
    std::vector<cs::FrameCommandData> commands;
};
struct Delivery
{
    double atMs;
    std::vector<Piece> pieces;
};

constexpr int kFrames = 60;

// Frames 1..kFrames; frame f carries f % 4 commands; a frame with two or more commands is sent in two parts
// (the second with the next progress number).
std::vector<Piece> BattlePieces()
{
    std::vector<Piece> out;
    int progress = 0;
    for (int f = 1; f <= kFrames + 1; ++f)
    {
        std::vector<cs::FrameCommandData> cmds;
        for (int k = 0; k < f % 4 && f <= kFrames; ++k)
            cmds.push_back({1 + (f + k) % 2, 1 + k % 2, f, k, -k});
        if (cmds.size() >= 2)
        {
            const auto half = cmds.begin() + static_cast<long>(cmds.size() / 2);
            out.push_back({f, ++progress, {cmds.begin(), half}});
            out.push_back({f, ++progress, {half, cmds.end()}});
        }
        else
            out.push_back({f, ++progress, cmds});
    }
    return out;
}

// What the driver must run: each frame's commands in piece order, then its callback marker.
std::string Expected()
{
    std::string s;
    const auto pieces = BattlePieces();
    for (int f = 1; f <= kFrames; ++f)
    {
        for (const Piece& p : pieces)
            if (p.frame == f)
                for (const auto& c : p.commands)
                    s += std::to_string(c.seat) + ":" + std::to_string(c.type) + ":" +
                         std::to_string(c.param1) + ":" + std::to_string(c.param2) + ":" +
                         std::to_string(c.param3) + ";";
        s += "#" + std::to_string(f) + ";";
    }
    return s;
}

// Arrival patterns. Each takes the pieces in server order and gives the deliveries.
using Pattern = std::function<std::vector<Delivery>(const std::vector<Piece>&)>;

std::vector<Delivery> Steady(const std::vector<Piece>& a_p)
{
    std::vector<Delivery> out;
    for (const Piece& p : a_p)
        out.push_back({16.0 * p.frame, {p}});
    return out;
}

struct PatternCase
{
    const char* name;
    Pattern make;
};

const PatternCase kPatterns[] = {
    {"steady", Steady},
    {"late by 300 ms",
     [](const std::vector<Piece>& a_p)
     {
         auto d = Steady(a_p);
         for (auto& x : d)
             x.atMs += 300;
         return d;
     }},
    {"bursts of 9",
     [](const std::vector<Piece>& a_p)
     {
         std::vector<Delivery> out;
         for (size_t i = 0; i < a_p.size(); i += 9)
         {
             Delivery d{0, {}};
             for (size_t k = i; k < std::min(a_p.size(), i + 9); ++k)
                 d.pieces.push_back(a_p[k]);
             d.atMs = 16.0 * d.pieces.back().frame + 40;
             out.push_back(d);
         }
         return out;
     }},
    {"jitter up to 120 ms",
     [](const std::vector<Piece>& a_p)
     {
         std::mt19937 rng(7);
         auto d = Steady(a_p);
         double last = 0;
         for (auto& x : d)
             last = x.atMs = std::max(last, x.atMs + static_cast<double>(rng() % 120));
         return d;
     }},
    {"all at once",
     [](const std::vector<Piece>& a_p) {
         return std::vector<Delivery>{{0.0, a_p}};
     }},
    {"parts reversed in one batch",
     [](const std::vector<Piece>& a_p)
     {
         // Both parts of a frame arrive together, the later part first (a lost-frame reply can hold both).
         std::vector<Delivery> out;
         for (size_t i = 0; i < a_p.size(); ++i)
         {
             if (i + 1 < a_p.size() && a_p[i + 1].frame == a_p[i].frame)
             {
                 out.push_back({16.0 * a_p[i].frame, {a_p[i + 1], a_p[i]}});
                 ++i;
             }
             else
                 out.push_back({16.0 * a_p[i].frame, {a_p[i]}});
         }
         return out;
     }},
    {"stale duplicates",
     [](const std::vector<Piece>& a_p)
     {
         // Every tenth delivery also carries a copy of a frame received long before: rejected.
         auto d = Steady(a_p);
         for (size_t i = 10; i < d.size(); i += 10)
         {
             Piece old = a_p[i - 8];
             d[i].pieces.push_back(old);
         }
         return d;
     }},
};

TEST_F(FrameSyncTest, EveryArrivalPatternRunsTheSameSequence)
{
    const std::string expected = Expected();
    for (const PatternCase& pc : kPatterns)
    {
        SCOPED_TRACE(pc.name);
        Run("seq = {} battle.n = 0 battle.ms = 0 return ''");
        ms_fNow = 0;
        cs::FrameSyncManager mgr;
        mgr.SetFrameUpdateCallback(Global("OnFrame"), Table("battle"));
        mgr.StartFrame(nullptr);
        const auto deliveries = pc.make(BattlePieces());
        size_t next = 0;
        for (int tick = 0; tick < 2000 && mgr.GetCurrentFrame() < kFrames; ++tick)
        {
            AdvanceMs(16.7);
            while (next < deliveries.size() && deliveries[next].atMs <= ms_fNow * 1000.0)
            {
                std::vector<cs::Frame*> frames;
                for (const Piece& p : deliveries[next].pieces)
                {
                    cs::Frame* f = mgr.GetFrameObj();
                    f->frameIdx = p.frame;
                    f->frameProgress = p.progress;
                    for (const auto& c : p.commands)
                        f->commands.push_back(cs::FrameCommandFactory::Get()->Create(c));
                    frames.push_back(f);
                }
                mgr.ReceiveFrames(frames);
                ++next;
            }
            mgr.UpdateFrame(17);
        }
        EXPECT_EQ(mgr.GetCurrentFrame(), kFrames);
        EXPECT_EQ(Seq(), expected);
        mgr.StopFrame();
        EXPECT_EQ(mgr.GetFramePool().CountActive(), 0) << "the frame of index kFrames + 1 went back at stop";
    }
    EXPECT_GT(LogCount("已经是完整的帧数据"), 0) << "stale copies were rejected";
}

TEST_F(FrameSyncTest, BurstLimitAndStaleFrames)
{
    struct Case
    {
        int received;   // frames 1..received
        double elapsed; // ms since the start
        int expected;   // current frame after one update
    };
    // 10 frames, 80 ms: the clock allows 5 but half the backlog of 9 is 4. 500 frames, long after: 100.
    // 3 frames: a backlog of 2 still allows 2 (the least a call may run).
    const Case cases[] = {{10, 80, 4}, {500, 100000, 100}, {3, 1000, 2}, {10, 20, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.received);
        ms_fNow = 0;
        cs::FrameSyncManager mgr;
        mgr.StartFrame(nullptr);
        std::vector<cs::Frame*> frames;
        for (int i = 1; i <= c.received; ++i)
        {
            cs::Frame* f = mgr.GetFrameObj();
            f->frameIdx = i;
            frames.push_back(f);
        }
        mgr.ReceiveFrames(frames);
        AdvanceMs(c.elapsed);
        mgr.UpdateFrame(0);
        EXPECT_EQ(mgr.GetCurrentFrame(), c.expected);
    }
    cs::FrameSyncManager mgr;
    mgr.StartFrame(nullptr);
    // The newest index counts from the end of a batch: frame 3 is stale only in the batch after frame 10.
    for (const auto& batch : {std::vector<int>{0}, std::vector<int>{10},
                              std::vector<int>{3, 10 + cs::FrameSyncManager::kMaxFrameJump + 1}})
    {
        std::vector<cs::Frame*> frames;
        for (int idx : batch)
        {
            cs::Frame* f = mgr.GetFrameObj();
            f->frameIdx = idx;
            frames.push_back(f);
        }
        mgr.ReceiveFrames(frames);
    }
    EXPECT_EQ(LogCount("收到的帧数据错误：第3帧已经是完整的帧数据"), 1);
    EXPECT_EQ(LogCount("is outside the valid range"), 2) << "frame 0 and a jump past the limit";
    EXPECT_EQ(mgr.GetMaxFrameCount(), 10);
    EXPECT_EQ(mgr.GetQueuedFrameCount(), 1);
}

TEST_F(FrameSyncTest, StartAndStopGiveQueuedFramesAndCommandsBack)
{
    cs::FrameSyncManager mgr;
    mgr.StartFrame(nullptr);
    std::vector<cs::Frame*> frames;
    for (int i = 1; i <= 5; ++i)
    {
        cs::Frame* f = mgr.GetFrameObj();
        f->frameIdx = i;
        f->commands.push_back(Command(1, 1, i));
        frames.push_back(f);
    }
    mgr.ReceiveFrames(frames);
    mgr.StartFrame(nullptr);
    EXPECT_EQ(mgr.GetQueuedFrameCount(), 0);
    EXPECT_EQ(mgr.GetFramePool().CountActive(), 0);
    EXPECT_EQ(cs::FrameCommandFactory::Get()->GetIdleCount(1), 5);
    EXPECT_EQ(Seq(), "") << "nothing ran";
    frames.push_back(mgr.GetFrameObj());
    frames.back()->frameIdx = 1;
    frames.back()->commands.push_back(Command(1, 1, 1));
    mgr.ReceiveFrames(frames);
    mgr.StopFrame();
    EXPECT_EQ(mgr.GetFramePool().CountActive(), 0);
    EXPECT_EQ(cs::FrameCommandFactory::Get()->GetIdleCount(1), 5);
    EXPECT_EQ(mgr.state(), cs::FrameSyncManager::EState::Stop);
}

TEST_F(FrameSyncTest, ARaisingCommandLeavesTheDriverConsistent)
{
    cs::FrameSyncManager mgr;
    mgr.SetFrameUpdateCallback(Global("OnFrame"), Table("battle"));
    mgr.StartFrame(nullptr);
    std::vector<cs::Frame*> frames;
    // Frame 2 comes in two parts; the first raises in its second command.
    const std::vector<std::pair<int, std::vector<cs::FrameCommandData>>> data = {
        {1, {{1, 1, 1, 0, 0}}},
        {2, {{1, 1, 2, 0, 0}, {1, 1, 2, 1, 666}, {1, 1, 2, 2, 0}}},
        {2, {{2, 2, 2, 3, 0}}},
        {3, {{1, 1, 3, 0, 0}}},
        {4, {}},
    };
    int progress = 0;
    for (const auto& [idx, cmds] : data)
    {
        cs::Frame* f = mgr.GetFrameObj();
        f->frameIdx = idx;
        f->frameProgress = ++progress;
        for (const auto& c : cmds)
            f->commands.push_back(cs::FrameCommandFactory::Get()->Create(c));
        frames.push_back(f);
    }
    mgr.ReceiveFrames(frames);
    AdvanceMs(1000);
    EXPECT_THROW(mgr.UpdateFrame(0), cs::LuaError);
    EXPECT_EQ(mgr.GetCurrentFrame(), 2);
    EXPECT_EQ(Seq(), "1:1:1:0:0;#1;1:1:2:0:0;");
    mgr.UpdateFrame(0);
    EXPECT_EQ(Seq(), "1:1:1:0:0;#1;1:1:2:0:0;2:2:2:3:0;#2;1:1:3:0:0;#3;")
        << "the rest of the raising part is dropped, the second part and the callback run once";
    EXPECT_EQ(mgr.GetFramePool().CountActive(), 1) << "only frame 4 waits";
    mgr.StopFrame();
    EXPECT_EQ(cs::FrameCommandFactory::Get()->GetIdleCount(1), 5);
}

} // namespace
