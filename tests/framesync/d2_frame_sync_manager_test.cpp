// The battle exchange against crafted server messages handed to the socket manager: pushed frames, the
// cache while reconnecting, the lost-frame merge, failed and missing replies, malformed messages, re-entry.
#include "framesync_fixture.h"

#include "proto/lockstep.pb.h"

namespace
{

using framesync_test::FrameSyncTest;
using framesync_test::kFramesRsp;
using framesync_test::kLostRsp;

struct F
{
    int frame;
    int progress;
    std::vector<cs::FrameCommandData> commands;
};

void Fill(lockstep::proto::FrameData* a_out, const F& a_f)
{
    a_out->set_frameid(a_f.frame);
    a_out->set_framesynprocess(a_f.progress);
    for (const auto& c : a_f.commands)
    {
        auto* d = a_out->add_framecmddata();
        d->set_seat(c.seat);
        d->set_type(c.type);
        d->set_param1(c.param1);
        d->set_param2(c.param2);
        d->set_param3(c.param3);
    }
}

std::string Push(const std::vector<F>& a_frames)
{
    lockstep::proto::FrameSynchronizationDataRsp m;
    for (const F& f : a_frames)
        Fill(m.add_framedata(), f);
    return m.SerializeAsString();
}

std::string LostReply(int a_nCode, int a_nStart, int a_nEnd, const std::vector<F>& a_frames)
{
    lockstep::proto::SendLostFrameDataToClientRsp m;
    if (a_nCode != 0)
        m.set_code(a_nCode);
    m.set_startframesynprocess(a_nStart);
    m.set_endframesynprocess(a_nEnd);
    for (const F& f : a_frames)
        Fill(m.add_framedata(), f);
    return m.SerializeAsString();
}

class BattleExchangeTest : public FrameSyncTest
{
protected:
    void SetUp() override
    {
        FrameSyncTest::SetUp();
        m_main = cs::D2BattleMain::Get();
        m_main->StartFrame(true, Global("OnFrame"), Table("battle"), "room-1", 7);
        m_driver = m_main->GetNetworkDriver();
    }
    static void Deliver(int a_nCmd, const std::string& a_bytes)
    {
        cs::SocketManager::Get()->HandleMsg(
            a_nCmd,
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(a_bytes.data()), a_bytes.size()));
    }
    // Frames 1..a_n pushed one per message (progress = frame), with one command each (p1 = frame).
    void PushFrames(int a_nFrom, int a_nTo)
    {
        for (int i = a_nFrom; i <= a_nTo; ++i)
            Deliver(kFramesRsp, Push({{i, i, {{1, 1, i, 0, 0}}}}));
    }
    cs::D2BattleMain* m_main = nullptr;
    cs::D2FrameSyncManager* m_driver = nullptr;
};

TEST_F(BattleExchangeTest, PushedFramesRunAndMalformedOnesAreDropped)
{
    ASSERT_NE(m_driver, nullptr);
    EXPECT_NE(cs::SocketManager::Get()->GetMsgHandler(kFramesRsp), nullptr) << "registered at start";
    PushFrames(1, 3);
    Deliver(kFramesRsp, "\xff\xff\xff");
    EXPECT_EQ(LogCount("a pushed FrameSynchronizationDataRsp of 3 bytes does not decode; dropped"), 1);
    AdvanceMs(1000);
    m_main->Tick(0.1f);
    EXPECT_EQ(Seq(), "1:1:1:0:0;#1;1:1:2:0:0;#2;");
    EXPECT_EQ(m_driver->GetFrameProgress(), 3);
    m_main->StopFrame();
    EXPECT_EQ(cs::SocketManager::Get()->GetMsgHandler(kFramesRsp), nullptr) << "unregistered at stop";
    PushFrames(4, 5); // no handler: dropped by the socket manager
    EXPECT_EQ(Seq(), "1:1:1:0:0;#1;1:1:2:0:0;#2;");
}

TEST_F(BattleExchangeTest, LostFramesMergeWithTheCache)
{
    PushFrames(1, 9);
    AdvanceMs(2000);
    m_main->Tick(0.1f);
    m_main->Tick(0.1f);
    m_main->Tick(0.1f);
    ASSERT_EQ(m_driver->GetCurrentFrame(), 8);
    m_driver->Reconnect(); // no socket of type 7: the reconnect itself logs and does nothing
    EXPECT_EQ(m_main->GetBattleState(), cs::FrameSyncManager::EState::Reconnect);
    // While reconnecting: progress 15 (covered by the reply) and 25 (after it) arrive and wait.
    Deliver(kFramesRsp, Push({{15, 15, {{2, 2, 15, 0, 0}}}}));
    Deliver(kFramesRsp, Push({{25, 25, {{2, 2, 25, 0, 0}}}}));
    m_main->Tick(0.1f);
    EXPECT_EQ(m_driver->GetCachedFrameCount(), 2);
    EXPECT_EQ(m_driver->GetCurrentFrame(), 8) << "no frames run while reconnecting";
    m_driver->RequestLostFrames();
    EXPECT_TRUE(m_driver->IsWaitingLostFrames());
    // The reply covers 10..20 and (against the rules) repeats progress 9, which was received before the cut.
    std::vector<F> reply = {{9, 9, {{1, 1, 9, 9, 9}}}};
    for (int i = 10; i <= 20; ++i)
        reply.push_back({i, i, {{1, 1, i, 0, 0}}});
    reply.push_back({15, 15, {{1, 1, 15, 1, 1}}}); // the reply's own copy of progress 15's frame part
    Deliver(kLostRsp, LostReply(0, 10, 20, reply));
    EXPECT_FALSE(m_driver->IsWaitingLostFrames());
    EXPECT_EQ(m_main->GetBattleState(), cs::FrameSyncManager::EState::Update);
    EXPECT_EQ(m_driver->GetFrameProgress(), 25);
    EXPECT_EQ(m_driver->GetCurrentFrame(), 24) << "every complete frame ran at once";
    EXPECT_EQ(Run("return table.concat(lostCodes, ',')"), "0");
    const std::string seq = Seq();
    EXPECT_EQ(seq.find("1:1:9:9:9;"), std::string::npos) << "frame 9 ran once";
    EXPECT_EQ(seq.find("2:2:15:0:0;"), std::string::npos) << "the cached copy of progress 15 was dropped";
    EXPECT_NE(seq.find("1:1:15:0:0;1:1:15:1:1;#15;"), std::string::npos) << seq;
    EXPECT_EQ(m_driver->GetQueuedFrameCount(), 1) << "frame 25 waits for the next one";
    EXPECT_EQ(LogCount("获取丢失帧数据成功，当前进度：25 最大帧的有效帧：24"), 1);
    EXPECT_EQ(m_driver->GetTimeOffset(), 0) << "a reconnect keeps the offset it had";
}

TEST_F(BattleExchangeTest, LostFramesAskedForWhileRunningAreNotRunTwice)
{
    PushFrames(1, 6);
    m_driver->RequestLostFrames(); // no reconnect: the battle stays in Update
    Deliver(kFramesRsp, Push({{6, 7, {{2, 2, 6, 1, 0}}}, {7, 7, {{1, 1, 7, 0, 0}}}}));
    EXPECT_EQ(m_driver->GetCachedFrameCount(), 2) << "pushes wait for the open reply";
    // The reply repeats frame 6 (progress 6, received before the request) and holds progress 7.
    Deliver(kLostRsp,
            LostReply(0, 6, 7,
                      {{6, 6, {{1, 1, 6, 0, 0}}}, {6, 7, {{2, 2, 6, 1, 0}}}, {7, 7, {{1, 1, 7, 0, 0}}}}));
    PushFrames(8, 8);
    AdvanceMs(5000);
    for (int i = 0; i < 5; ++i)
        m_main->Tick(0.1f);
    EXPECT_EQ(m_driver->GetCurrentFrame(), 7);
    const std::string seq = Seq();
    EXPECT_EQ(seq.substr(seq.find("#5;")), "#5;1:1:6:0:0;2:2:6:1:0;#6;1:1:7:0:0;#7;") << seq;
}

TEST_F(BattleExchangeTest, FailedMissingAndMalformedReplies)
{
    PushFrames(1, 3);
    m_driver->Reconnect();
    Deliver(kFramesRsp, Push({{4, 4, {}}}));
    m_driver->RequestLostFrames();
    Deliver(kLostRsp, LostReply(5, 0, 0, {}));
    EXPECT_EQ(Run("return table.concat(lostCodes, ',')"), "5");
    EXPECT_EQ(m_main->GetBattleState(), cs::FrameSyncManager::EState::Reconnect) << "state unchanged";
    EXPECT_EQ(m_driver->GetCachedFrameCount(), 1) << "cache unchanged";
    // A malformed reply is dropped and reported to the scripts as a failure.
    m_driver->RequestLostFrames();
    Deliver(kLostRsp, "\x08");
    EXPECT_EQ(Run("return table.concat(lostCodes, ',')"), "5,-1");
    EXPECT_EQ(m_main->GetBattleState(), cs::FrameSyncManager::EState::Reconnect);
    // A reply that never comes: the wait stays open and asking again logs the duplicate wait but sends.
    m_driver->RequestLostFrames();
    m_driver->RequestLostFrames();
    EXPECT_EQ(LogCount("发送请求丢失帧数据消息"), 4);
    EXPECT_TRUE(m_driver->IsWaitingLostFrames());
    AdvanceMs(60000);
    m_main->Tick(0.1f);
    EXPECT_EQ(m_driver->GetCurrentFrame(), 0);
    // Stopping cancels the wait: a late reply finds no handler and cannot restart the battle.
    m_main->StopFrame();
    EXPECT_EQ(cs::SocketManager::Get()->GetMsgHandler(kLostRsp), nullptr);
    Deliver(kLostRsp, LostReply(0, 1, 4, {{1, 1, {}}}));
    EXPECT_EQ(Run("return table.concat(lostCodes, ',')"), "5,-1");
}

TEST_F(BattleExchangeTest, ReenteringRunsEverythingAndPlacesTheClock)
{
    m_driver->ReenterBattle();
    EXPECT_EQ(m_main->GetBattleState(), cs::FrameSyncManager::EState::ReenterBattle);
    std::vector<F> reply;
    for (int i = 1; i <= 50; ++i)
        reply.push_back({i, i, {{1, 1, i, 0, 0}}});
    Deliver(kLostRsp, LostReply(0, 1, 50, reply));
    EXPECT_EQ(m_driver->GetCurrentFrame(), 49);
    EXPECT_EQ(m_driver->GetTimeOffset(), 50 * 16);
    // The next frame is due at the battle's time, not 800 ms later.
    PushFrames(51, 51);
    AdvanceMs(20);
    m_main->Tick(0.02f);
    EXPECT_EQ(m_driver->GetCurrentFrame(), 50);
    // A later reconnect keeps the offset.
    m_driver->Reconnect();
    m_driver->RequestLostFrames();
    Deliver(kLostRsp, LostReply(0, 52, 52, {{52, 52, {}}}));
    EXPECT_EQ(m_driver->GetTimeOffset(), 50 * 16);
    EXPECT_EQ(m_driver->GetCurrentFrame(), 51);
}

TEST_F(BattleExchangeTest, ARaisingCommandInTheMergeStillRestoresTheBattle)
{
    m_driver->ReenterBattle();
    // Frame 2's command raises while the reply's frames run at once: the error reaches the caller of the
    // handler (the socket manager's tick logs it) after the battle was restored.
    EXPECT_THROW(Deliver(kLostRsp, LostReply(0, 1, 4,
                                             {{1, 1, {{1, 1, 1, 0, 0}}},
                                              {2, 2, {{1, 1, 2, 0, 666}}},
                                              {3, 3, {{1, 1, 3, 0, 0}}},
                                              {4, 4, {}}})),
                 cs::LuaError);
    EXPECT_EQ(m_main->GetBattleState(), cs::FrameSyncManager::EState::Update);
    EXPECT_EQ(Run("return table.concat(lostCodes, ',')"), "0") << "the event went out";
    EXPECT_EQ(m_driver->GetCurrentFrame(), 2);
    AdvanceMs(1000);
    m_main->Tick(0.1f);
    EXPECT_EQ(Seq(), "1:1:1:0:0;#1;#2;1:1:3:0:0;#3;");
}

TEST_F(BattleExchangeTest, ShutdownDropsTheBattleWithoutScriptsOrANewSocketManager)
{
    PushFrames(1, 5);
    m_driver->Reconnect();
    Deliver(kFramesRsp, Push({{6, 6, {{1, 1, 6, 0, 0}}}}));
    m_driver->RequestLostFrames();
    const long long live = cs::FrameCommandFactory::GetLiveCount();
    EXPECT_GT(live, 0);
    // The world's order: the script host and the socket manager go first.
    cs::SocketManager::Destroy();
    cs::LuaManager::Destroy();
    cs::D2BattleMain::Destroy();
    EXPECT_EQ(cs::SocketManager::TryGet(), nullptr);
    EXPECT_EQ(cs::FrameCommandFactory::GetLiveCount(), cs::FrameCommandFactory::Get()->GetIdleCount(1))
        << "the queued and cached commands were freed";
}

class NoLockstepNamesTest : public FrameSyncTest
{
protected:
    void SetUp() override
    {
        m_strCmdTable = R"({"$class": "JsonBase", "m_arrJsonInfos": [{"name": "LoginReq", "id": 1001}]})";
        FrameSyncTest::SetUp();
    }
};

TEST_F(NoLockstepNamesTest, ACommandTableWithoutTheLockstepNamesRegistersAndSendsNothing)
{
    cs::D2BattleMain* main = cs::D2BattleMain::Get();
    main->StartFrame(true, Global("OnFrame"), Table("battle"), "room-1", 7);
    EXPECT_EQ(cs::SocketManager::Get()->GetMsgHandlerCount(), 0);
    EXPECT_EQ(LogCount("the command table has no id for FrameSynchronizationDataRsp"), 1);
    cs::FrameCommand* cmd = Command(1, 1, 1);
    main->SendFrameCommand(cmd);
    EXPECT_EQ(LogCount("the command table has no id for SendFrameDataReq"), 1);
    main->RequestLostFrames();
    EXPECT_EQ(LogCount("发送请求丢失帧数据消息"), 0);
    EXPECT_EQ(cs::SocketManager::Get()->GetMsgHandlerCount(), 0);
    cs::FrameCommandFactory::Get()->Release(cmd);
}

} // namespace
