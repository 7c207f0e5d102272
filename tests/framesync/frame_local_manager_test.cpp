// The local driver: the millisecond remainder, pause, the record, commands sent during a frame, and
// D2BattleMain's forwarding (a local driver's state is Invalid; Tick passes whole milliseconds).
#include "framesync_fixture.h"

namespace
{

using framesync_test::FrameSyncTest;

TEST_F(FrameSyncTest, LocalFramesRemainderPauseAndRecord)
{
    cs::FrameLocalManager mgr;
    mgr.SetFrameUpdateCallback(Global("OnFrame"), Table("battle"));
    mgr.UpdateFrame(100);
    EXPECT_EQ(mgr.GetCurrentFrame(), 0) << "stopped: updates are ignored";
    mgr.StartFrame(nullptr);
    mgr.SendFrameCommand(Command(1, 1, 7));
    mgr.SendFrameCommand(Command(2, 2, 8));
    // A frame lasts 16 ms, so 40 ms run two frames and leave 8. Both commands were sent before the
    // first frame and therefore run in it, ahead of its callback.
    mgr.UpdateFrame(40);
    EXPECT_EQ(mgr.GetCurrentFrame(), 2);
    EXPECT_EQ(mgr.GetCacheTimeElapsed(), 8);
    EXPECT_EQ(Seq(), "1:1:7:0:0;2:2:8:0:0;#1;#2;") << "queued commands run at the start of the next frame";
    ASSERT_NE(mgr.GetFramesData(), nullptr);
    // Only frames with commands get an entry: frame 2 ran empty and left none.
    ASSERT_EQ(mgr.GetFramesData()->size(), 1u);
    const cs::FrameData* rec = mgr.GetFramesData()->front();
    EXPECT_EQ(rec->frameID, 1);
    EXPECT_EQ(*rec->commands, (std::vector<cs::FrameCommandData>{{1, 1, 7, 0, 0}, {2, 2, 8, 0, 0}}));
    EXPECT_EQ(cs::FrameCommandFactory::Get()->GetIdleCount(1), 1) << "run commands go back to the factory";

    mgr.PauseFrame();
    // Time passed in while paused is dropped, not saved up; otherwise the 1000 ms would run as a
    // rush of frames after the recovery.
    mgr.UpdateFrame(1000);
    EXPECT_EQ(mgr.GetCurrentFrame(), 2);
    mgr.RecoveryFrame();
    // 8 ms kept plus 8 new make exactly one frame, with nothing left over.
    mgr.UpdateFrame(8);
    EXPECT_EQ(mgr.GetCurrentFrame(), 3) << "the remainder of 8 ms was kept through the pause";
    EXPECT_EQ(mgr.GetCacheTimeElapsed(), 0);
}

// The chain ends after one step, because the queued command is of type 1, whose class queues
// nothing. The driver is a script global so that the command can reach it while it runs.
TEST_F(FrameSyncTest, LocalCommandsQueuedDuringAFrameWaitForTheNext)
{
    // The type-2 command queues another command from its ExecCommand; the frame callback queues one too.
    Run("Chain = MakeClass(2) local exec = Chain.ExecCommand "
        "function Chain:ExecCommand() exec(self) local c = cs.FrameCommandFactory.Get():Create(1) "
        "  c:Deserialization(cs.FrameCommandData.New(9, 1, self.p1 + 1, 0, 0)) driver:SendFrameCommand(c) "
        "end "
        "cs.FrameCommandFactory.Get():RegisterScriptCommandType(2, Chain) return ''");
    Run("driver = cs.FrameLocalManager.New() "
        "driver:SetFrameUpdateCallback(OnFrame, battle) driver:StartFrame(nil) "
        "local f = cs.FrameCommandFactory.Get() "
        "driver:SendFrameCommand(f:Create(cs.FrameCommandData.New(1, 2, 1, 0, 0))) "
        "driver:UpdateFrame(48) return ''");
    // 48 ms are three frames. The command with p1 = 1 runs in frame 1 and queues one with p1 = 2,
    // which runs in frame 2 before that frame's callback; frame 3 has no commands.
    EXPECT_EQ(Seq(), "1:2:1:0:0;#1;9:1:2:0:0;#2;#3;");
    EXPECT_EQ(Run("local r = driver:GetFramesData() local out = {} "
                  "for _, d in ipairs(r) do for _, c in ipairs(d.commands) do "
                  "  out[#out + 1] = d.frameID .. '=' .. c.seat .. '/' .. c.param1 end end "
                  "return table.concat(out, ' ')"),
              "1=1/1 2=9/2");
    // A record a script still holds after StopFrame is stale, never another frame's data.
    Run("held = driver:GetFramesData()[1] driver:StopFrame() return ''");
    EXPECT_EQ(Run("return tostring(driver:GetFramesData())"), "nil");
    // The pcall turns the raise into a false result, so the message itself can be compared.
    EXPECT_EQ(
        Run("local ok, err = pcall(function() return held.frameID end) return tostring(ok) .. ' ' .. err"),
        "false attempt to index frameID on a nil value");
    // The pool belongs to the class, not to one driver, so this is a lower bound: the record held
    // two entries, for frames 1 and 2.
    EXPECT_GE(cs::FrameData::GetPoolInactiveCount(), 2) << "the record's entries went back to their pool";
}

TEST_F(FrameSyncTest, LocalRaisingCommandKeepsTheFrameTimeAndItsCallback)
{
    cs::FrameLocalManager mgr;
    mgr.SetFrameUpdateCallback(Global("OnFrame"), Table("battle"));
    mgr.StartFrame(nullptr);
    mgr.SendFrameCommand(Command(1, 1, 1, 0, 666));
    mgr.SendFrameCommand(Command(1, 1, 2));
    // Three frames fit into 50 ms, but the raise leaves UpdateFrame during the first. Only that
    // frame's 16 ms are used up, so 34 remain.
    EXPECT_THROW(mgr.UpdateFrame(50), cs::LuaError);
    EXPECT_EQ(mgr.GetCurrentFrame(), 1);
    EXPECT_EQ(mgr.GetCacheTimeElapsed(), 34) << "the two frames not run keep their time";
    // The second command has left the queue too, although it never ran.
    EXPECT_EQ(mgr.GetQueuedCommandCount(), 0);
    // No time is added: the call first makes up frame 1's callback, then runs frames 2 and 3 out
    // of the 34 ms.
    mgr.UpdateFrame(0);
    EXPECT_EQ(Seq(), "#1;#2;#3;") << "frame 1's callback runs once, its commands never";
    // Both commands are back in the factory, the one that raised and the one that was dropped.
    EXPECT_EQ(cs::FrameCommandFactory::Get()->GetIdleCount(1), 2);
}

TEST_F(FrameSyncTest, BattleMainForwardsToItsDriver)
{
    auto* main = cs::D2BattleMain::Get();
    EXPECT_EQ(main->GetBattleState(), cs::FrameSyncManager::EState::Invalid) << "no driver";
    EXPECT_EQ(main->GetCurrentFrame(), 0);
    // 33 ms give two frames and a remainder of 1. The result reads frame 2, state 0 and an empty
    // record, as no command was sent.
    EXPECT_EQ(Run("D2BattleMain.Get():StartFrame(false, OnFrame, battle) "
                  "D2BattleMain.Get():Tick(0.0333) return D2BattleMain.Get():GetCurrentFrame() .. ' ' .. "
                  "D2BattleMain.Get():GetBattleState() .. ' ' .. #D2BattleMain.Get():GetFramesData()"),
              "2 0 0");
    EXPECT_EQ(dynamic_cast<cs::FrameLocalManager*>(main->GetFrameManager())->GetCacheTimeElapsed(), 1)
        << "Tick(0.0333) passed 33 ms";
    // A network battle: its state, and the forwards that only it takes.
    Run("D2BattleMain.Get():StartFrame(true, OnFrame, battle, 'b-1', 3) return ''");
    EXPECT_EQ(main->GetBattleState(), cs::FrameSyncManager::EState::Update);
    // A network driver offers no record to scripts, hence nil. The 3 is the enum value of
    // ReenterBattle, not the server number passed to StartFrame above.
    EXPECT_EQ(Run("return tostring(D2BattleMain.Get():GetFramesData()) .. ' ' .. "
                  "cs.FrameSyncManager.EState.ReenterBattle"),
              "nil 3");
    ASSERT_NE(main->GetNetworkDriver(), nullptr);
    EXPECT_EQ(main->GetNetworkDriver()->battleGUID, "b-1");
    // A driver stopped from its own frame callback is kept until the next tick.
    Run("function StopInside(self, ms) OnFrame(self, ms) if ms > 0 then D2BattleMain.Get():StopFrame() end "
        "end "
        "D2BattleMain.Get():StartFrame(false, StopInside, battle) return ''");
    // 100 ms would be enough for six frames, but the callback stops the battle in the first one,
    // while the driver is still inside its own update.
    main->Tick(0.1f);
    EXPECT_EQ(main->GetFrameManager(), nullptr);
    main->Tick(0.1f);
    // Stopping a battle asks for the collection of what it freed; without a battle nothing runs.
    static int s_nCollections = 0;
    // The counter is static so that a lambda without captures can change it.
    cs::D2BattleMain::SetCollector([] { ++s_nCollections; });
    // The first stop finds no battle and must not count; only the second one ends a battle, which
    // gives 1.
    Run("D2BattleMain.Get():StopFrame() D2BattleMain.Get():StartFrame(false, OnFrame, battle) "
        "D2BattleMain.Get():StopFrame() return ''");
    // The collector is set on the class and would otherwise stay in place for later tests.
    cs::D2BattleMain::SetCollector(nullptr);
    EXPECT_EQ(s_nCollections, 1);
}

} // namespace
