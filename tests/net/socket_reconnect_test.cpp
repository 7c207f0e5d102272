// Socket reconnection: attempt counts and delays, the reconnect timer's edges, unresolvable hosts through the
// resolver seam, and the modal indicator of a reconnect.
#include "socket_test_support.h"

#include <gtest/gtest.h>

namespace
{

using d2test::TcpPeer;
using d2test::TinyTcpServer;
using Event = std::pair<std::string, std::string>;

// Drives the reconnect countdown of a socket by hand against ports that refuse, hosts that do not
// resolve or a late server. The tests bring a socket to a failed or never connected state, call
// Reconnect, and spend the delay with explicit Tick calls: kFirstReconnectDelay before the first
// attempt, kReconnectInterval before the later ones. WaitAttemptHandled then pumps until that
// attempt has an outcome, which must happen before the next delay is ticked. Outcomes are read
// from m_seen, the socket's getters and the log.
class SocketReconnectTest : public d2test::SocketTest
{
protected:
    // Waits until the attempt in flight has failed and the next one is scheduled, or the reconnect ended.
    bool WaitAttemptHandled()
    {
        // A failed attempt with tries left shows as a new countdown above 0. The last one
        // schedules nothing, so the two result flags have to end the wait as well.
        return Pump(
            [&] { return m_socket->GetReconnectTime() > 0 || m_seen.reconnectOk || m_seen.reconnectFail; });
    }
};

TEST_F(SocketReconnectTest, AttemptCountsAndTheIndicator)
{
    struct Case
    {
        int refusals; // attempts refused before the server listens
        int reconnectOk, reconnectFail;
        const char* closeText;
    };
    // With 0 refusals the first attempt connects, with 2 the third and last one does, and with 3
    // the server never starts because attempt stops at 3.
    const Case cases[] = {
        {0, 1, 0, "reconnect socket7 success"},
        {2, 1, 0, "reconnect socket7 success"},
        {3, 0, 1, "reconnect socket7 failed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.refusals);
        m_seen = {};
        ResetLog();
        // Nobody listens on this port yet, so the initial connect is refused. The server started
        // later takes the same port, the one the socket retries.
        const int port = TinyTcpServer::FreePort();
        cs::Socket& s = Make();
        s.Connect("127.0.0.1", false, port, false, false);
        ASSERT_TRUE(Pump([&] { return m_seen.connectFail == 1; }));
        s.SetModal(true);
        s.Reconnect();
        EXPECT_EQ(m_seen.events, (std::vector<Event>{{"WaitServerGuiOpen", "socket:7 reconnect"}}));
        EXPECT_EQ(s.GetReconnectCount(), 3);

        std::unique_ptr<TinyTcpServer> server;
        for (int attempt = 1; attempt <= 3; ++attempt)
        {
            // For 2 refusals this first holds at attempt 3. The check for an existing server
            // prevents a second bind of the port.
            if (attempt > c.refusals && !server)
            {
                server = std::make_unique<TinyTcpServer>([](TcpPeer& p) { p.WaitForClose(); }, port);
                ASSERT_TRUE(server->Listening());
            }
            // The tick that lands the countdown exactly on 0 starts the attempt.
            s.Tick(attempt == 1 ? cs::Socket::kFirstReconnectDelay : cs::Socket::kReconnectInterval);
            // The count falls when an attempt starts, not when it ends: it is already 2 while the
            // first attempt is in flight.
            EXPECT_EQ(s.GetReconnectCount(), 3 - attempt);
            EXPECT_TRUE(s.HasConnection());
            ASSERT_TRUE(WaitAttemptHandled());
            if (m_seen.reconnectOk || m_seen.reconnectFail)
                break;
            // A failed attempt rearms the full interval and drops its connection. The value is
            // still exact here because the pump spends none of the countdown.
            EXPECT_FLOAT_EQ(s.GetReconnectTime(), cs::Socket::kReconnectInterval);
            EXPECT_FALSE(s.HasConnection());
        }
        // Extra ticks would expose a result callback or a close event that fires twice.
        PumpFor(20);
        EXPECT_EQ(m_seen.reconnectOk, c.reconnectOk);
        EXPECT_EQ(m_seen.reconnectFail, c.reconnectFail);
        // One open and one close cover the whole series, however many attempts it took.
        EXPECT_EQ(m_seen.events, (std::vector<Event>{{"WaitServerGuiOpen", "socket:7 reconnect"},
                                                     {"WaitServerGuiClose", c.closeText}}));
        EXPECT_EQ(s.GetModalUICount(), 0);
        EXPECT_EQ(s.GetReconnectTime(), 0);
        const std::string log = Log();
        EXPECT_NE(log.find("命令重连3次"), std::string::npos);
        EXPECT_NE(log.find("socket重新连接, 服务器类型7"), std::string::npos);
        EXPECT_NE(log.find(c.reconnectFail ? "socket7:重连全部失败" : "Socket7:重连成功"), std::string::npos);
        // The peer waits for the client to close, so the socket goes before the server leaves
        // scope.
        m_socket.reset();
    }
}

TEST_F(SocketReconnectTest, TheTimerFiresOnlyWhenItCrossesZero)
{
    cs::Socket& s = Make();
    s.Connect("127.0.0.1", false, TinyTcpServer::FreePort(), false, false);
    ASSERT_TRUE(Pump([&] { return m_seen.connectFail == 1; }));
    // Drops the failed connection, so that HasConnection can become true below only through a new
    // attempt.
    s._ClearSocket();
    // Idle (0): nothing is ever scheduled however long the ticks.
    for (int i = 0; i < 5; ++i)
        s.Tick(100);
    EXPECT_FALSE(s.HasConnection());
    EXPECT_EQ(Log().find("执行重连"), std::string::npos);

    s.Reconnect();
    // Half the delay leaves the countdown above 0, so no attempt may start yet.
    s.Tick(cs::Socket::kFirstReconnectDelay / 2);
    EXPECT_FALSE(s.HasConnection());
    s.Tick(cs::Socket::kFirstReconnectDelay / 2); // lands on 0 exactly
    EXPECT_TRUE(s.HasConnection());
    EXPECT_NE(Log().find("socket7:执行重连"), std::string::npos);
}

TEST_F(SocketReconnectTest, AnUnresolvableHostIsAFailedConnectAndReconnect)
{
    std::atomic<int> asked{0};
    // The resolver answers in place of a real lookup, so the failure does not depend on the
    // machine's DNS.
    m_service->SetResolver(
        [&](std::string_view, int, std::vector<std::string>&)
        {
            ++asked;
            return engine::net::TcpStatus{engine::net::ETcpError::HostNotFound,
                                          engine::net::ETcpStage::Resolve, 1, "unknown host"};
        });
    cs::Socket& s = Make();
    s.Connect("nowhere.invalid", true, 4000, false, true);
    ASSERT_TRUE(Pump([&] { return m_seen.connectFail == 1; }));
    // The socket stays valid after a failed connect, which Reconnect needs in order to do
    // anything.
    EXPECT_TRUE(s.IsValid());
    EXPECT_NE(Log().find("连接socket失败，无法解析地址nowhere.invalid"), std::string::npos);

    s.Reconnect();
    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        s.Tick(attempt == 1 ? cs::Socket::kFirstReconnectDelay : cs::Socket::kReconnectInterval);
        ASSERT_TRUE(WaitAttemptHandled());
    }
    PumpFor(20);
    // One lookup for the initial connect plus one for each of the three attempts: the host is
    // resolved anew every time.
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(m_seen.reconnectFail, 1);
    // Matched by its text, because the initial connect was asked to show an indicator too and its
    // events are in the same list.
    EXPECT_EQ(std::count(m_seen.events.begin(), m_seen.events.end(),
                         Event{"WaitServerGuiClose", "reconnect socket7 failed"}),
              1);
    EXPECT_EQ(s.GetModalUICount(), 0);
}

TEST_F(SocketReconnectTest, ReconnectWithoutAnAddressFailsItsAttempts)
{
    cs::Socket& s = Make();
    // Setting the flag by hand gets past Reconnect's validity check. Port -1 then makes the
    // attempts fail on the address itself, yet they are counted and rescheduled like refused ones.
    s.SetValid(true); // valid, but never connected: port -1
    s.Reconnect();
    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        s.Tick(attempt == 1 ? cs::Socket::kFirstReconnectDelay : cs::Socket::kReconnectInterval);
        ASSERT_TRUE(WaitAttemptHandled());
    }
    EXPECT_EQ(m_seen.reconnectFail, 1);
    EXPECT_NE(Log().find("socket重新连接异常port -1 is outside 1..65535"), std::string::npos);
}

} // namespace
