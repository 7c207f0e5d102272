// SocketManager: dispatch to framework and script handlers over loopback, waits and time-outs with time
// stepped by hand, groups, the balance of the modal indicator, and handlers that change the manager while it
// walks (replacing themselves, removing sockets, closing, failing), with the script references at shutdown.
#include "net/cs_net_data.h"
#include "socket_manager_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <random>

namespace
{

using cs::SocketManager;
using d2test::TcpFrame;
using d2test::TcpPeer;
using d2test::TinyTcpServer;

class SocketManagerTest : public d2test::SocketManagerTest
{
protected:
    // A C++ handler that records (command, payload) into m_got.
    SocketManager::ReceivedCallback Record()
    {
        return [this](int a_nCmd, std::span<const std::uint8_t> a_data, int a_nLength)
        {
            EXPECT_EQ(static_cast<int>(a_data.size()), a_nLength);
            m_got.emplace_back(a_nCmd,
                               std::string(reinterpret_cast<const char*>(a_data.data()), a_data.size()));
        };
    }
    void Reply(int a_nCmd, std::string_view a_payload = "r") { Mgr().HandleMsg(a_nCmd, Bytes(a_payload)); }

    std::vector<std::pair<int, std::string>> m_got;
};

// Writes a_frames once the client connected, then waits for it to go.
TinyTcpServer::Behaviour Sends(std::string a_frames)
{
    return [a_frames](TcpPeer& a_peer)
    {
        a_peer.Write(a_frames);
        a_peer.WaitForClose();
    };
}

TEST_F(SocketManagerTest, DispatchToCppAndScriptHandlersOverLoopback)
{
    const std::string frames = TcpFrame(10, "abc") + TcpFrame(11, std::string("\0z", 2)) + TcpFrame(12, "") +
                               TcpFrame(13, "nobody") + TcpFrame(10, "second");
    TinyTcpServer a(Sends(frames));
    TinyTcpServer b(Sends(TcpFrame(10, "from b")));
    Run("got = {} self = {name = 'me'}");
    Mgr().RegisterMsgHandler(10, Record());
    Mgr().WaitMsg(11,
                  Fn("function(s, id, bytes) got[#got + 1] = s.name .. ':' .. id .. ':' .. #bytes .. "
                     "bytes:byte(2) end"),
                  Tbl("self"), 5.0f, cs::LuaFunction(), cs::LuaTable());
    Mgr().RegisterMsgHandler(12, Fn("function(id, bytes) got[#got + 1] = id .. ':[' .. bytes .. ']' end"),
                             cs::LuaTable(), 0);
    Mgr().ConnectSocket(7, "127.0.0.1", false, a.Port(), true);
    Mgr().ConnectSocket(8, "127.0.0.1", false, b.Port(), false);
    ASSERT_TRUE(Pump([&] { return m_got.size() == 3; }));
    EXPECT_EQ(Str("got[1]"), "me:11:2122");
    EXPECT_EQ(Str("got[2]"), "12:[]");
    EXPECT_EQ(Num("#got"), 2);
    // The two server types share the handler of command 10; each connection's messages come in order.
    std::vector<std::string> seen;
    for (const auto& [cmd, text] : m_got)
        seen.push_back(text);
    EXPECT_LT(std::find(seen.begin(), seen.end(), "abc"), std::find(seen.begin(), seen.end(), "second"));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"abc", "from b", "second"}));
    // The waiting handler went with its reply; the registered ones stay.
    EXPECT_EQ(Mgr().GetMsgHandler(11), nullptr);
    ASSERT_NE(Mgr().GetMsgHandler(10), nullptr);
    ASSERT_NE(Mgr().GetMsgHandler(12), nullptr);
    // No connect callback was ever set, and still the modal connect's indicator closed.
    const Events want = {
        {"WaitServerGuiOpen", "wait socket msg:11"},
        {"WaitServerGuiOpen", "connect socket 7 127.0.0.1 False " + std::to_string(a.Port())},
        {"WaitServerGuiClose", "socket:7 connect success"},
        {"WaitServerGuiClose", "cancel socket msg:11"},
    };
    EXPECT_EQ(m_events, want);
    EXPECT_EQ(Mgr().GetSocket(7)->GetMessagePool().CountActive(), 0);
}

TEST_F(SocketManagerTest, SendsScriptBytesAndReportsMissingSockets)
{
    std::promise<std::pair<int, std::string>> seen;
    auto future = seen.get_future();
    TinyTcpServer server(
        [&seen](TcpPeer& a_peer)
        {
            int cmd = 0;
            std::string payload;
            if (a_peer.ReadFrame(cmd, payload))
                seen.set_value({cmd, payload});
            a_peer.WaitForClose();
        });
    bool connected = false;
    Mgr().SetConnectCallback(3, [&](int a_nType, bool a_bOk) { connected = a_nType == 3 && a_bOk; });
    Mgr().ConnectSocket(3, "127.0.0.1", false, server.Port(), false);
    ASSERT_TRUE(Pump([&] { return connected; }));
    Run("CSNetData.data = 'hello\\0x'");
    EXPECT_TRUE(Mgr().SendLuaMessage(3, 0x4321));
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(future.get(), std::make_pair(0x4321, std::string("hello\0x", 7)));
    EXPECT_EQ(Str("CSNetData.data"), std::string("hello\0x", 7));

    EXPECT_FALSE(Mgr().SendLuaMessage(4, 1));
    EXPECT_FALSE(Mgr().SendMsg(4, 2, static_cast<const google::protobuf::MessageLite*>(nullptr)));
    Mgr().ConnectSocket(5, "", false, 80, false);
    Mgr().ConnectSocket(5, "127.0.0.1", false, 0, false);
    const std::string log = Log();
    for (const char* line : {"SendLuaMessagesocket 发送lua消息1失败，服务器类型4不存在",
                             "2socket 发送lua消息2失败，服务器类型4不存在", "socket5的地址或端口无效"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(Mgr().GetSocket(5), nullptr);
}

TEST_F(SocketManagerTest, WaitsTimeOutOnTheTickThatReachesTheLimit)
{
    struct Case
    {
        float fLimit;
        std::vector<float> ticks;
        int nReplyAfterTick; // -1: no reply
        int nTimedOutAtTick; // -1: never
    };
    const Case cases[] = {
        {2.0f, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, -1, 3},
        {2.0f, {1.0f, 0.99f, 0.02f}, -1, 2},
        {2.0f, {3.0f}, -1, 0},
        {2.0f, {1.0f, 1.0f, 1.0f}, 0, -1}, // the reply removes it first
        {0.0f, {100.0f, 100.0f}, -1, -1},  // no time limit
        {-1.0f, {100.0f}, -1, -1},
    };
    for (const Case& c : cases)
    {
        int timedOutAt = -1, calls = 0, tick = 0;
        Mgr().WaitMsg(40, Record(), c.fLimit,
                      [&](int a_nCmd)
                      {
                          EXPECT_EQ(a_nCmd, 40);
                          ++calls;
                          timedOutAt = tick;
                      });
        for (tick = 0; tick < static_cast<int>(c.ticks.size()); ++tick)
        {
            Mgr().Tick(c.ticks[tick]);
            if (tick == c.nReplyAfterTick)
                Reply(40);
        }
        EXPECT_EQ(timedOutAt, c.nTimedOutAtTick) << c.fLimit;
        EXPECT_LE(calls, 1);
        EXPECT_EQ(Mgr().GetMsgHandler(40) == nullptr, c.nTimedOutAtTick >= 0 || c.nReplyAfterTick >= 0);
        Mgr().CancelWaitMsg(40);
        EXPECT_EQ(OpenIndicators(), 0);
    }
    EXPECT_EQ(Mgr().GetNormalPool().CountActive(), 0);
}

TEST_F(SocketManagerTest, ScriptTimeOutGetsItsSelfTable)
{
    Run("seen = {} t = {tag = 'T'}");
    Mgr().WaitMsg(41, cs::LuaFunction(), cs::LuaTable(), 1.0f,
                  Fn("function(s, id) seen[#seen + 1] = s.tag .. id end"), Tbl("t"));
    Mgr().WaitMsg(42, cs::LuaFunction(), cs::LuaTable(), 1.0f,
                  Fn("function(id) seen[#seen + 1] = 'x' .. id end"), cs::LuaTable());
    Mgr().Tick(1.0f);
    Run("table.sort(seen)");
    EXPECT_EQ(Str("table.concat(seen, ',')"), "T41,x42");
    EXPECT_EQ(Mgr().GetMsgHandlerCount(), 0);
    EXPECT_EQ(OpenIndicators(), 0);
}

TEST_F(SocketManagerTest, WaitOnABusyIdIsRefusedAndRegisterReplacesAWait)
{
    Mgr().RegisterMsgHandler(50, Record());
    Mgr().WaitMsg(50, Record(), 1.0f, nullptr);
    EXPECT_NE(Log().find("等待消息错误，消息50已经存在消息处理"), std::string::npos);
    EXPECT_TRUE(Mgr().GetMsgHandler(50)->GetKeepWait());
    EXPECT_TRUE(m_events.empty());

    Mgr().WaitMsg(51, Record(), 1.0f, nullptr);
    Mgr().RegisterMsgHandler(51, Record());
    EXPECT_EQ(m_events.back(),
              std::make_pair(std::string("WaitServerGuiClose"), std::string("cancel socket msg:51")));
    EXPECT_EQ(OpenIndicators(), 0);
    Mgr().Tick(5.0f); // the registered handler never times out
    Reply(51);
    Reply(51);
    EXPECT_EQ(m_got.size(), 2u);
}

TEST_F(SocketManagerTest, GroupsRemoveExactlyTheirHandlers)
{
    const cs::LuaFunction f = Fn("function() end");
    struct Reg
    {
        int nCmd;
        int nGroup; // -1: WaitMsg, -2: framework RegisterMsgHandler
    };
    const Reg regs[] = {{1, 5}, {2, 5}, {3, 6}, {4, 0}, {5, -1}, {6, -2}};
    struct Case
    {
        int nGroup;
        std::vector<int> left;
        Events events;
    };
    const Case cases[] = {
        {5, {3, 4, 5, 6}, {}},
        {6, {1, 2, 4, 5, 6}, {}},
        {7, {1, 2, 3, 4, 5, 6}, {}},
        {0, {1, 2, 3}, {{"WaitServerGuiClose", "UnRegisterMsgHandlers groupID:0 msgID:5 "}}},
    };
    for (const Case& c : cases)
    {
        for (const Reg& r : regs)
        {
            if (r.nGroup == -1)
                Mgr().WaitMsg(r.nCmd, Record(), 0, nullptr);
            else if (r.nGroup == -2)
                Mgr().RegisterMsgHandler(r.nCmd, Record());
            else
                Mgr().RegisterMsgHandler(r.nCmd, f, cs::LuaTable(), r.nGroup);
        }
        m_events.clear();
        Mgr().UnRegisterMsgHandlers(c.nGroup);
        std::vector<int> left;
        for (int cmd = 1; cmd <= 6; ++cmd)
            if (Mgr().GetMsgHandler(cmd))
                left.push_back(cmd);
        EXPECT_EQ(left, c.left) << c.nGroup;
        EXPECT_EQ(m_events, c.events) << c.nGroup;
        for (int cmd = 1; cmd <= 6; ++cmd)
            Mgr().UnRegisterMsgHandler(cmd);
    }
    EXPECT_EQ(Mgr().GetLuaPool().CountActive() + Mgr().GetNormalPool().CountActive(), 0);
}

// Random sequences of every operation that adds or removes handlers, with callbacks that re-wait and
// re-register their own ids, counted through the event system: the open indicators always equal the modal
// handlers registered.
TEST_F(SocketManagerTest, ModalIndicatorStaysBalancedOverRandomSequences)
{
    UseEventSystem();
    const cs::LuaFunction luaReply = Fn("function() end");
    for (unsigned seed = 1; seed <= 40; ++seed)
    {
        std::mt19937 rng(seed);
        auto pick = [&](int a_n) { return static_cast<int>(rng() % static_cast<unsigned>(a_n)); };
        auto modalCount = [&]
        {
            int n = 0;
            for (int cmd = 0; cmd < 5; ++cmd)
                if (const cs::MessageHandlerBase* h = Mgr().GetMsgHandler(cmd))
                    n += h->GetIsModal() ? 1 : 0;
            return n;
        };
        // A reply or time-out callback that, now and then, waits again or registers its own id.
        auto again = [&](int a_nCmd)
        {
            const int r = pick(4);
            if (r == 0)
                Mgr().WaitMsg(a_nCmd, nullptr, 1.0f, nullptr);
            else if (r == 1)
                Mgr().RegisterMsgHandler(a_nCmd, nullptr);
            else if (r == 2)
                Mgr().CancelWaitMsg((a_nCmd + 1) % 5);
        };
        for (int step = 0; step < 200; ++step)
        {
            const int cmd = pick(5);
            switch (pick(8))
            {
            case 0:
                Mgr().WaitMsg(
                    cmd, [&](int a_n, std::span<const std::uint8_t>, int) { again(a_n); }, 0.5f + pick(3),
                    [&](int a_n) { again(a_n); });
                break;
            case 1:
                Mgr().WaitMsg(cmd, luaReply, cs::LuaTable(), 1.0f, luaReply, cs::LuaTable());
                break;
            case 2:
                Reply(cmd);
                break;
            case 3:
                Mgr().Tick(0.5f);
                break;
            case 4:
                Mgr().CancelWaitMsg(cmd);
                break;
            case 5:
                Mgr().RegisterMsgHandler(cmd, luaReply, cs::LuaTable(), pick(2));
                break;
            case 6:
                Mgr().UnRegisterMsgHandlers(pick(2));
                break;
            default:
                Mgr().UnRegisterMsgHandler(cmd);
                break;
            }
            ASSERT_EQ(ms_nOpen - ms_nClose, modalCount()) << "seed " << seed << " step " << step;
        }
        Mgr().UnRegisterMsgHandlers(0);
        Mgr().UnRegisterMsgHandlers(1);
        ASSERT_EQ(ms_nOpen, ms_nClose);
        ASSERT_EQ(Mgr().GetLuaPool().CountActive() + Mgr().GetNormalPool().CountActive(), 0);
    }
}

// A callback that replaces the handler of its own id (often with the very pooled object that ran) keeps the
// replacement; only the use that ran is removed.
TEST_F(SocketManagerTest, ACallbackThatReplacesItsOwnIdKeepsTheReplacement)
{
    enum class EDo
    {
        Register,
        CancelAndWait,
        UnregisterAndRegisterLua,
    };
    struct Case
    {
        EDo eDo;
        bool bByTimeout;
        bool bKeepWait; // the replacement's kind
        int nOpen;      // indicators open afterwards
    };
    const Case cases[] = {
        {EDo::Register, false, true, 0},
        {EDo::Register, true, true, 0},
        {EDo::CancelAndWait, false, false, 1},
        {EDo::CancelAndWait, true, false, 1},
        {EDo::UnregisterAndRegisterLua, false, true, 0},
    };
    const cs::LuaFunction lua = Fn("function() end");
    for (const Case& c : cases)
    {
        int later = 0;
        auto replace = [&](int a_nCmd)
        {
            auto count = [&](int, std::span<const std::uint8_t>, int) { ++later; };
            if (c.eDo == EDo::Register)
                Mgr().RegisterMsgHandler(a_nCmd, count);
            else if (c.eDo == EDo::CancelAndWait)
            {
                Mgr().CancelWaitMsg(a_nCmd);
                Mgr().WaitMsg(a_nCmd, count, 0, nullptr);
            }
            else
            {
                Mgr().UnRegisterMsgHandler(a_nCmd);
                Mgr().RegisterMsgHandler(a_nCmd, lua, cs::LuaTable(), 0);
            }
        };
        // The callbacks read their own captures after replacing themselves: the running handler must not be
        // reset or reused under its call.
        const std::string tag(40, 't');
        Mgr().WaitMsg(
            60,
            [&, tag](int a_n, std::span<const std::uint8_t>, int)
            {
                replace(a_n);
                EXPECT_EQ(tag, std::string(40, 't'));
            },
            1.0f,
            [&, tag](int a_n)
            {
                replace(a_n);
                EXPECT_EQ(tag, std::string(40, 't'));
            });
        const cs::MessageHandlerBase* first = Mgr().GetMsgHandler(60);
        const std::uint64_t serial = first->GetSerial();
        if (c.bByTimeout)
            Mgr().Tick(1.0f);
        else
            Reply(60);
        const cs::MessageHandlerBase* now = Mgr().GetMsgHandler(60);
        ASSERT_NE(now, nullptr);
        EXPECT_NE(now->GetSerial(), serial);
        EXPECT_NE(now, first); // the handler that ran stayed out of the pool until its call returned
        EXPECT_EQ(now->GetKeepWait(), c.bKeepWait);
        EXPECT_EQ(OpenIndicators(), c.nOpen);
        if (c.eDo != EDo::UnregisterAndRegisterLua)
        {
            Reply(60);
            EXPECT_EQ(later, 1);
        }
        Mgr().UnRegisterMsgHandler(60);
        EXPECT_EQ(OpenIndicators(), 0);
        // The handler that ran went back to its pool once its call returned.
        EXPECT_EQ(Mgr().GetNormalPool().CountActive() + Mgr().GetLuaPool().CountActive(), 0);
    }
}

// Two handlers time out in the same tick and each one's callback cancels the other and waits on a new id
// (which takes the other's pooled object): the other never fires, and the new wait is not aged by this walk.
TEST_F(SocketManagerTest, TheTimeOutWalkSkipsHandlersAnEarlierCallbackRemovedOrReused)
{
    int fired = 0;
    auto onTimeout = [&](int a_nCmd)
    {
        ++fired;
        Mgr().CancelWaitMsg(a_nCmd == 1 ? 2 : 1);
        Mgr().WaitMsg(3, nullptr, 1.0f, [&](int) { ++fired; });
    };
    Mgr().WaitMsg(1, nullptr, 1.0f, onTimeout);
    Mgr().WaitMsg(2, nullptr, 1.0f, onTimeout);
    Mgr().Tick(1.0f);
    EXPECT_EQ(fired, 1);
    ASSERT_NE(Mgr().GetMsgHandler(3), nullptr);
    EXPECT_EQ(Mgr().GetMsgHandler(3)->GetCurrentWaitTime(), 0.0f);
    EXPECT_EQ(Mgr().GetMsgHandlerCount(), 1);
    Mgr().Tick(1.0f);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(OpenIndicators(), 0);
}

// Handlers that remove sockets, close, reconnect or destroy the manager while Tick walks the sockets: nothing
// is freed under the walk and nothing deadlocks with the I/O thread.
TEST_F(SocketManagerTest, HandlersThatChangeSocketsDuringTick)
{
    enum class EDo
    {
        RemoveBoth,
        RemoveOwn,
        Reconnect,
        ConnectAgain,
        Destroy,
    };
    for (EDo d : {EDo::RemoveBoth, EDo::RemoveOwn, EDo::Reconnect, EDo::ConnectAgain, EDo::Destroy})
    {
        // Sends a burst, then keeps sending while connected, so the I/O thread enqueues during dispatch.
        TinyTcpServer server(
            [](TcpPeer& a_peer)
            {
                for (int i = 0; i < 200 && !a_peer.Stopping(); ++i)
                {
                    a_peer.Write(TcpFrame(20, "x") + TcpFrame(20, "y"));
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                a_peer.WaitForClose();
            });
        int calls = 0;
        Mgr().RegisterMsgHandler(20,
                                 [&](int, std::span<const std::uint8_t>, int)
                                 {
                                     ++calls;
                                     switch (d)
                                     {
                                     case EDo::RemoveBoth:
                                         Mgr().RemoveSocket(7);
                                         Mgr().RemoveSocket(8);
                                         break;
                                     case EDo::RemoveOwn:
                                         Mgr().RemoveSocket(7);
                                         break;
                                     case EDo::Reconnect:
                                         Mgr().ReconnectSocket(7);
                                         Mgr().ReconnectSocket(8);
                                         break;
                                     case EDo::ConnectAgain:
                                         Mgr().ConnectSocket(7, "127.0.0.1", false, server.Port(), true);
                                         break;
                                     case EDo::Destroy:
                                         SocketManager::RequestDestroy();
                                         EXPECT_NE(SocketManager::TryGet(), nullptr);
                                         break;
                                     }
                                 });
        Mgr().ConnectSocket(7, "127.0.0.1", false, server.Port(), false);
        Mgr().ConnectSocket(8, "127.0.0.1", false, server.Port(), false);
        EXPECT_TRUE(Pump([&] { return calls >= 1; })) << static_cast<int>(d);
        // Keep ticking while the server still sends: a deadlock or a freed socket would show here.
        Pump([] { return false; }, 200);
        if (d == EDo::Destroy)
        {
            EXPECT_EQ(SocketManager::TryGet(), nullptr);
            EXPECT_EQ(calls, 1);
        }
        if (d == EDo::RemoveBoth)
        {
            EXPECT_EQ(Mgr().GetSocketCount(), 0);
            EXPECT_EQ(calls, 1);
        }
        SocketManager::Destroy();
        m_events.clear();
        Mgr();
    }
}

// A script error in a handler: the handler is removed unless it keeps waiting, the message goes back to the
// pool, and the messages behind it stay queued, in order, for the next tick.
TEST_F(SocketManagerTest, AScriptErrorLeavesTheRestOfTheQueueForTheNextTick)
{
    for (bool bKeepWait : {false, true})
    {
        TinyTcpServer server(Sends(TcpFrame(30, "boom") + TcpFrame(31, "a") + TcpFrame(32, "b")));
        const cs::LuaFunction fails = Fn("function(id, bytes) error('bad ' .. bytes) end");
        if (bKeepWait)
            Mgr().RegisterMsgHandler(30, fails, cs::LuaTable(), 0);
        else
            Mgr().WaitMsg(30, fails, cs::LuaTable(), 0, cs::LuaFunction(), cs::LuaTable());
        Mgr().RegisterMsgHandler(31, Record());
        Mgr().RegisterMsgHandler(32, Record());
        Mgr().ConnectSocket(7, "127.0.0.1", false, server.Port(), false);
        cs::Socket* s = Mgr().GetSocket(7);
        std::string error;
        // The I/O thread queues all three before the first Tick dispatches any.
        for (int i = 0; i < 5000 && s->GetQueuedCount() < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(s->GetQueuedCount(), 3);
        try
        {
            Mgr().Tick(0);
        }
        catch (const cs::LuaError& e)
        {
            error = e.what();
        }
        EXPECT_NE(error.find("bad boom"), std::string::npos);
        EXPECT_TRUE(m_got.empty());
        EXPECT_EQ(Mgr().GetMsgHandler(30) != nullptr, bKeepWait);
        EXPECT_EQ(OpenIndicators(), 0);
        EXPECT_EQ(s->GetMessagePool().CountActive(), 2); // the two behind it, still queued
        Mgr().Tick(0);
        EXPECT_EQ(m_got, (std::vector<std::pair<int, std::string>>{{31, "a"}, {32, "b"}}));
        EXPECT_EQ(s->GetMessagePool().CountActive(), 0);
        EXPECT_EQ(Mgr().GetLuaPool().CountActive(), bKeepWait ? 1 : 0);
        SocketManager::Destroy();
        m_got.clear();
        m_events.clear();
        Mgr();
    }
}

TEST_F(SocketManagerTest, ConnectWrappersCloseTheIndicatorWithOrWithoutACallback)
{
    struct Case
    {
        bool bServer;
        bool bSetScriptCallback;
        bool bModal;
        Events events;
        std::string seen;
    };
    TinyTcpServer server(Sends(""));
    const std::string port = std::to_string(server.Port());
    const int refused = TinyTcpServer::FreePort();
    const Case cases[] = {
        {true,
         false,
         true,
         {{"WaitServerGuiOpen", "connect socket 7 127.0.0.1 False " + port},
          {"WaitServerGuiClose", "socket:7 connect success"}},
         ""},
        {false,
         false,
         true,
         {{"WaitServerGuiOpen", "connect socket 7 127.0.0.1 False " + std::to_string(refused)},
          {"WaitServerGuiClose", "socket:7 connect fail"}},
         ""},
        {true,
         true,
         true,
         {{"WaitServerGuiOpen", "connect socket 7 127.0.0.1 False " + port},
          {"WaitServerGuiClose", "socket:7 connect success"}},
         "7 true"},
        {false, true, false, {}, "7 false"},
    };
    for (const Case& c : cases)
    {
        Run("seen = ''");
        if (c.bSetScriptCallback)
            Mgr().SetConnectCallbackLua(7, Fn("function(t, ok) seen = t .. ' ' .. tostring(ok) end"));
        Mgr().ConnectSocket(7, "127.0.0.1", false, c.bServer ? server.Port() : refused, c.bModal);
        EXPECT_TRUE(Pump([&] { return m_events.size() == c.events.size() && Str("seen") == c.seen; }));
        EXPECT_EQ(m_events, c.events);
        EXPECT_EQ(Str("seen"), c.seen);
        EXPECT_EQ(Mgr().GetSocket(7)->GetModalUICount(), 0);
        Mgr().RemoveSocket(7);
        m_events.clear();
    }
}

// Script references that the manager holds (handlers, idle pooled handlers, socket callbacks) are given back
// when it goes, before or after the VM closed.
TEST_F(SocketManagerTest, ScriptReferencesAreGivenBackAtShutdown)
{
    for (bool bCloseVmFirst : {false, true})
    {
        const cs::LuaFunction f = Fn("function() end");
        const cs::LuaTable self = Tbl("{}");
        Mgr().RegisterMsgHandler(1, f, self, 3);
        Mgr().WaitMsg(2, f, self, 5.0f, f, self);
        Mgr().WaitMsg(3, f, self, 5.0f, f, self);
        Mgr().CancelWaitMsg(3); // idle in the pool, its references kept until reused
        Mgr().SetConnectCallbackLua(7, f);
        Mgr().SetDisconnectCallbackLua(7, f);
        Mgr().SetReconnectSuccessCallbackLua(7, f);
        Mgr().SetReconnectFailCallbackLua(7, f);
        EXPECT_GT(f.GetHolds(), 1);
        if (bCloseVmFirst)
            m_vm->Close();
        SocketManager::Destroy();
        if (!bCloseVmFirst)
        {
            EXPECT_EQ(f.GetHolds(), 1);
            EXPECT_EQ(self.GetHolds(), 1);
        }
        Mgr();
    }
}

TEST_F(SocketManagerTest, ScriptsReachTheManagerThroughTheBindings)
{
    Run(R"(
        got = {}
        local m = cs.SocketManager.Get()
        m:RegisterMsgHandler(5, function(id, bytes, len) got[#got + 1] = 'cb ' .. id .. ' ' .. bytes .. ' ' .. len end)
        local owner = {n = 'o'}
        m:RegisterMsgHandler(6, function(s, id, bytes) got[#got + 1] = s.n .. ' ' .. id .. ' ' .. bytes end, owner, 4)
        m:RegisterMsgHandler(7, function(s, id, bytes) got[#got + 1] = s.n .. id end, owner)
        m:WaitMsg(8, System.Action_int_bytes_int(function(id, bytes, len) got[#got + 1] = 'w' .. len end), 2,
                  function(id) got[#got + 1] = 'timeout ' .. id end)
        m:WaitMsg(9, nil, nil, 1, function(s, id) got[#got + 1] = s.n .. ' timeout ' .. id end, owner)
    )");
    Reply(5, "hi");
    Reply(6, "yo");
    Reply(7, "");
    Reply(8, "four");
    Run("cs.SocketManager.Get():Tick(1)");
    EXPECT_EQ(Str("table.concat(got, '|')"), "cb 5 hi 2|o 6 yo|o7|w4|o timeout 9");
    EXPECT_EQ(Mgr().GetMsgHandler(6)->GetGroupID(), 4);
    Run("cs.SocketManager.Get():UnRegisterMsgHandlers(4)");
    EXPECT_EQ(Mgr().GetMsgHandler(6), nullptr);
    EXPECT_EQ(OpenIndicators(), 0);
    // Destroy from a script inside a tick waits for the tick to end.
    Mgr().RegisterMsgHandler(10, Fn("function() cs.SocketManager.Destroy() end"), cs::LuaTable(), 0);
    Reply(10);
    EXPECT_EQ(SocketManager::TryGet(), nullptr);
    Mgr();
    Run("CSNetData.data = 'abc'");
    EXPECT_EQ(cs::CSNetData::GetData(), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

} // namespace
