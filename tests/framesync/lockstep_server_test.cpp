// The battle exchange against d2devserver's lockstep rooms over loopback, in the server's manual-step mode:
// a battle with the server's bot, a connection the server drops in the middle (reconnect, lost frames), then
// a re-entry from progress 0. What the client ran equals what the server recorded as distributed.
#include "framesync_fixture.h"

#include "game_server.h"

#include <chrono>
#include <thread>

namespace
{

using framesync_test::FrameSyncTest;

constexpr int kBattleServer = 2;

// Commands record the frame they run in; the socket callbacks wire the reconnect as a game would.
constexpr const char* kWiring = R"(
run = {}
local Rec = MakeClass(1)
function Rec:ExecCommand()
  run[#run + 1] = D2BattleMain.Get():GetCurrentFrame() .. ':' .. self.seat .. ':' .. self.type .. ':' ..
    self.p1 .. ':' .. self.p2 .. ':' .. self.p3
end
cs.FrameCommandFactory.Get():RegisterScriptCommandType(1, Rec)
disconnects, reconnects = 0, 0
local sockets = cs.SocketManager.Get()
sockets:SetDisconnectCallbackLua(2, function() disconnects = disconnects + 1 D2BattleMain.Get():Reconnect() end)
sockets:SetReconnectSuccessCallbackLua(2, function() reconnects = reconnects + 1 D2BattleMain.Get():RequestLostFrames() end)
function Run() return table.concat(run, ' ') end
)";

class LockstepServerTest : public FrameSyncTest
{
protected:
    void SetUp() override
    {
        FrameSyncTest::SetUp();
        d2dev::GameOptions o;
        o.bLog = false;
        o.lockstep.bEnabled = true;
        o.lockstep.bManualStep = true;
        o.lockstep.bBot = true;
        o.lockstep.nBotEveryFrames = 5;
        std::string err;
        ASSERT_TRUE(o.commands.LoadText(framesync_test::kCmdTable, err)) << err;
        m_server = std::make_unique<d2dev::GameServer>(std::move(o));
        ASSERT_TRUE(m_server->Start(err)) << err;
        m_lua->DoString(kWiring);
        cs::SocketManager* sockets = cs::SocketManager::Get();
        bool bConnected = false;
        sockets->SetConnectCallback(kBattleServer, [&](int, bool a_bOk) { bConnected = a_bOk; });
        sockets->ConnectSocket(kBattleServer, "127.0.0.1", false, m_server->Port(), false);
        ASSERT_TRUE(Pump([&] { return bConnected; }));
    }
    void TearDown() override
    {
        cs::D2BattleMain::Destroy();
        cs::SocketManager::Destroy();
        m_server.reset();
        FrameSyncTest::TearDown();
    }

    // Ticks the socket manager and the battle (real time passes, the app clock moves 16 ms per call).
    template <class P>
    bool Pump(P a_done, int a_nMs = 5000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(a_nMs);
        while (std::chrono::steady_clock::now() < until)
        {
            cs::SocketManager::Get()->Tick(0.016f);
            AdvanceMs(16);
            cs::D2BattleMain::Get()->Tick(0.016f);
            if (a_done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return a_done();
    }
    cs::FrameSyncManager::EState State() { return cs::D2BattleMain::Get()->GetBattleState(); }
    // The server's record up to a_nFrame, as the client's run string writes it.
    std::string Record(int a_nFrame)
    {
        std::string s;
        for (const auto& e : m_server->LockstepRecord("room-1"))
            if (e.nFrame <= a_nFrame)
                s += (s.empty() ? "" : " ") + std::to_string(e.nFrame) + ":" + std::to_string(e.nSeat) + ":" +
                     std::to_string(e.nType) + ":" + std::to_string(e.nParam1) + ":" +
                     std::to_string(e.nParam2) + ":" + std::to_string(e.nParam3);
        return s;
    }
    // Steps the server's frames one at a time, the client sending a command every 7 steps.
    void Play(int a_nSteps, int& a_nSent)
    {
        for (int i = 0; i < a_nSteps; ++i)
        {
            if (i % 7 == 3 && State() == cs::FrameSyncManager::EState::Update)
            {
                cs::FrameCommand* cmd = Command(9, 1, ++a_nSent, 0, 0); // seat 9: the server stamps seat 1
                cs::D2BattleMain::Get()->SendFrameCommand(cmd);
                cs::FrameCommandFactory::Get()->Release(cmd);
            }
            m_server->LockstepStep(1);
            Pump([] { return false; }, 3);
        }
    }

    std::unique_ptr<d2dev::GameServer> m_server;
};

TEST_F(LockstepServerTest, AReconnectAndARentryRunWhatTheServerDistributed)
{
    auto* main = cs::D2BattleMain::Get();
    main->StartFrame(true, Global("OnFrame"), Table("battle"), "room-1", kBattleServer);
    main->ReenterBattle(); // joins the room: its first request binds the connection
    ASSERT_TRUE(Pump([&] { return State() == cs::FrameSyncManager::EState::Update; }));
    int sent = 0;
    Play(60, sent);
    // The server drops the battle connection; frames go on without the client.
    m_server->DropAll();
    ASSERT_TRUE(Pump([&] { return Run("return tostring(disconnects)") == "1"; }));
    Play(30, sent);
    ASSERT_TRUE(Pump([&] { return State() == cs::FrameSyncManager::EState::Update; }, 15000))
        << "reconnected and lost frames received";
    EXPECT_EQ(Run("return reconnects .. ' ' .. table.concat(lostCodes, ',')"), "1 0,0");
    Play(40, sent);
    ASSERT_TRUE(Pump([&] { return main->GetCurrentFrame() >= 129; }));
    const int frame = main->GetCurrentFrame();
    const std::string run = Run("return Run()");
    EXPECT_EQ(run, Record(frame));
    EXPECT_NE(run.find(":1:1:1:0:0"), std::string::npos)
        << "the client's own command came back, seat stamped";
    EXPECT_NE(run.find(":2:1:"), std::string::npos) << "the bot's commands ran";

    // A second run of the same battle joins from progress 0: every frame is delivered and run again.
    Run("run = {} return ''");
    main->StartFrame(true, Global("OnFrame"), Table("battle"), "room-1", kBattleServer);
    main->ReenterBattle();
    ASSERT_TRUE(Pump([&] { return State() == cs::FrameSyncManager::EState::Update; }));
    EXPECT_GE(main->GetCurrentFrame(), frame);
    EXPECT_EQ(Run("return Run()"), Record(main->GetCurrentFrame()));
    EXPECT_EQ(main->GetNetworkDriver()->GetTimeOffset(),
              int64_t{main->GetNetworkDriver()->GetMaxFrameCount()} * 16);
}

} // namespace
