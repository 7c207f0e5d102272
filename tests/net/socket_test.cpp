// Socket against a loopback server: sending and receiving, servers that misbehave, refused sends, the
// probe, the modal indicator, and the hand-off rules of Tick.
#include "net/frame.h"
#include "proto/lockstep.pb.h"
#include "socket_test_support.h"

#include <gtest/gtest.h>

namespace
{

using d2test::TcpFrame;
using d2test::TcpPeer;
using d2test::TinyTcpServer;
using namespace std::chrono_literals;

// Runs a socket against small loopback servers whose behaviour is a function run for a connected
// peer. Frames and results arrive in the background and wait in the socket until a Tick hands them
// to the callbacks, which record them in m_seen. Most tests therefore pump until a recorded count
// is reached, while those about the hand-off itself sleep without ticking to let results pile up.
// Expected failures are checked through the return values and the log.
class SocketIoTest : public d2test::SocketTest
{
};

// The text of the first log line that starts with a_prefix, from after the prefix to the end of the line.
std::string LineAfter(const std::string& a_log, std::string_view a_prefix)
{
    const size_t at = a_log.find(a_prefix);
    // A visible marker instead of an empty string, so that a missing line cannot pass for a line
    // with nothing after the prefix.
    if (at == std::string::npos)
        return "<none>";
    const size_t from = at + a_prefix.size();
    // Stops at either line-end character, and takes the rest of the log when the last line has
    // none. For the prefix "addr:", the line "addr:host\r\n" gives "host".
    const size_t end = a_log.find_first_of("\r\n", from);
    return a_log.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Echoes every frame back until the client goes away.
void Echo(TcpPeer& a_peer)
{
    int cmd = 0;
    std::string payload;
    // ReadFrame returns false once no further frame can be read, which ends the behaviour and with
    // it the connection.
    while (a_peer.ReadFrame(cmd, payload))
        a_peer.Write(TcpFrame(cmd, payload));
}

TEST_F(SocketIoTest, ConnectSendAndReceiveInOrder)
{
    TinyTcpServer server(Echo);
    cs::Socket& s = Make();
    s.Connect("127.0.0.1", false, server.Port(), false, true);
    // Connect raises the open event itself, before any tick, so it can be checked right away.
    EXPECT_EQ(m_seen.events.at(0),
              std::make_pair(std::string("WaitServerGuiOpen"),
                             "connect socket 7 127.0.0.1 False " + std::to_string(server.Port())));
    ASSERT_TRUE(Pump([&] { return m_seen.connectOk == 1; }));
    EXPECT_TRUE(s.IsConnected());

    const std::string big(300, 'p');
    lockstep::proto::FrameData frame;
    frame.set_frameid(9);
    EXPECT_TRUE(s.SendLuaMessage(0x1234, Bytes(big)));
    // An empty payload is a legal frame: it must come back as a message of its own with an empty
    // string.
    EXPECT_TRUE(s.SendLuaMessage(2, {}));
    EXPECT_TRUE(s.SendMsg(3, frame));
    // The pointer overload must frame the same bytes as the reference overload above.
    EXPECT_TRUE(s.SendMsg(4, static_cast<const google::protobuf::MessageLite*>(&frame)));
    // The server echoes in the order it reads and TCP keeps that order, so the messages can be
    // compared by index.
    ASSERT_TRUE(Pump([&] { return m_seen.messages.size() == 4; }));
    EXPECT_EQ(m_seen.messages[0], std::make_pair(0x1234, big));
    EXPECT_EQ(m_seen.messages[1], std::make_pair(2, std::string()));
    EXPECT_EQ(m_seen.messages[2], std::make_pair(3, frame.SerializeAsString()));
    EXPECT_EQ(m_seen.messages[3].second, frame.SerializeAsString());

    const std::string log = Log();
    EXPECT_EQ(LineAfter(log, "socket连接, 服务器类型7  addr:"),
              "127.0.0.1  isdomain:False port:" + std::to_string(server.Port()) + " isReconnect:False");
    // 4660 is the command 0x1234 in decimal.
    EXPECT_EQ(LineAfter(log, "发送消息:4660 "), "长度：300 包头：NBIsAQA=");
    // The sent line shows the header only: the payload never reaches the log.
    EXPECT_EQ(LineAfter(log, "socket成功发送:"), "NBIsAQA=");
    EXPECT_NE(log.find("SendLuaMessage------------------>2"), std::string::npos);
    EXPECT_NE(log.find("SendMsg------------------>1"), std::string::npos);
    EXPECT_NE(log.find("SendMsg------------------>2"), std::string::npos);
    EXPECT_NE(log.find("7:socket连接服务器:127.0.0.1:"), std::string::npos);
    // Nothing may stay checked out of the pool once the four messages have been handled.
    EXPECT_EQ(s.GetMessagePool().CountActive(), 0);
}

TEST_F(SocketIoTest, ServersThatMisbehave)
{
    struct Case
    {
        const char* name;
        TinyTcpServer::Behaviour behaviour;
        std::vector<std::pair<int, std::string>> messages;
        bool disconnect;
        const char* error; // an error line expected in the log, or nullptr
    };
    // Declared before the cases because one behaviour captures it by reference and reads it from a
    // running server.
    const std::string many = TcpFrame(1, "a") + TcpFrame(2, "") + TcpFrame(3, std::string(3000, 'c'));
    const Case cases[] = {
        {"closes at once", [](TcpPeer&) {}, {}, true, nullptr},
        {"closes mid-frame",
         [](TcpPeer& p)
         {
             // The second frame is cut to 9 bytes: the 5-byte header and 4 of its 10 payload
             // bytes. It must never be delivered, while the whole frame before it must be.
             p.Write(TcpFrame(5, "whole") + TcpFrame(6, "0123456789").substr(0, 9));
             std::this_thread::sleep_for(50ms);
         },
         {{5, "whole"}},
         true,
         nullptr},
        {"resets",
         [](TcpPeer& p)
         {
             p.Write(TcpFrame(8, "before reset"));
             // A reset can discard data the client has not read yet, so the frame gets time to
             // arrive first.
             std::this_thread::sleep_for(50ms);
             p.SetResetOnClose();
         },
         {{8, "before reset"}},
         true,
         nullptr},
        {"drips one byte at a time",
         [](TcpPeer& p)
         {
             // Splits the header as well as the payload, so the receiver has to assemble both from
             // single bytes. The second frame is complete with its header alone.
             p.Drip(TcpFrame(9, "drip") + TcpFrame(10, ""));
             p.WaitForClose();
         },
         {{9, "drip"}, {10, ""}},
         false,
         nullptr},
        {"several frames in one write",
         [&](TcpPeer& p)
         {
             p.Write(many);
             p.WaitForClose();
         },
         {{1, "a"}, {2, ""}, {3, std::string(3000, 'c')}},
         false,
         nullptr},
        {"announces 16 MiB - 1",
         [](TcpPeer& p)
         {
             // The header announces 16777215 payload bytes for command 12. It is refused on that
             // number, long before so much data could arrive; "ok" in front of it is still
             // delivered.
             p.Write(TcpFrame(11, "ok") + std::string("\x0C\x00\xFF\xFF\xFF", 5) + "partial");
             // The server keeps the connection open, so the expected disconnect has to come from
             // the client's refusal.
             p.WaitForClose();
         },
         {{11, "ok"}},
         true,
         "received frame refused: command 12 announces 16777215 payload bytes, above the limit of 4194304"},
        {"never answers", [](TcpPeer& p) { p.WaitForClose(); }, {}, false, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ResetLog();
        m_seen = {};
        TinyTcpServer server(c.behaviour);
        cs::Socket& s = Make();
        s.Connect("127.0.0.1", false, server.Port(), false, false);
        ASSERT_TRUE(Pump([&] { return m_seen.connectOk == 1; }));
        // The expected flag compares as 0 or 1 with the disconnect count, so this waits for the
        // messages and, where one is expected, the disconnect.
        EXPECT_TRUE(Pump(
            [&]
            { return m_seen.messages.size() >= c.messages.size() && m_seen.disconnect == c.disconnect; }));
        // Where no disconnect is expected the condition above may hold at once, as for the server
        // that never answers. The longer wait gives an unwanted message or disconnect time to show
        // up.
        PumpFor(c.disconnect ? 20 : 150);
        EXPECT_EQ(m_seen.messages, c.messages);
        EXPECT_EQ(m_seen.disconnect, c.disconnect ? 1 : 0);
        if (c.error)
        {
            EXPECT_NE(Log().find(c.error), std::string::npos) << Log();
        }
        if (!c.disconnect)
        {
            EXPECT_TRUE(s.IsConnected());
        }
        // Closing the client first releases the behaviours that sit in WaitForClose before their
        // server is destroyed.
        m_socket.reset();
    }
}

TEST_F(SocketIoTest, WidestLimitWaitsForTheHugeFrameUntilTheServerCloses)
{
    TinyTcpServer server(
        [](TcpPeer& p)
        {
            // With the limit raised to kMaxPayload the same header is accepted. Just 5000 of the
            // 16777215 bytes follow, so the frame stays incomplete and the disconnect comes from
            // the server's close after 100 ms.
            p.Write(std::string("\x0C\x00\xFF\xFF\xFF", 5) + std::string(5000, 'h'));
            std::this_thread::sleep_for(100ms);
        });
    cs::Socket& s = Make();
    s.SetMaxReceivePayload(cs::frame::kMaxPayload);
    s.Connect("127.0.0.1", false, server.Port(), false, false);
    ASSERT_TRUE(Pump([&] { return m_seen.disconnect == 1; }));
    EXPECT_TRUE(m_seen.messages.empty());
    EXPECT_EQ(Log().find("received frame refused"), std::string::npos);
}

TEST_F(SocketIoTest, ANewConnectionNeverContinuesAPartialFrame)
{
    std::atomic<int> n{0};
    TinyTcpServer server(
        [&](TcpPeer& p)
        {
            // Counts connections: the first gets the cut frame, the reconnect a whole one.
            if (n++ == 0)
            {
                p.Write(TcpFrame(1, "cut short").substr(0, 7)); // header and 2 bytes, then gone
                return;
            }
            p.Write(TcpFrame(2, "fresh"));
            p.WaitForClose();
        });
    cs::Socket& s = Make();
    // Replaces the fixture's callback, so it has to keep the count itself. It also shows that
    // Reconnect may be called from inside the disconnect callback.
    s.SetOnDisconnect(
        [&]
        {
            ++m_seen.disconnect;
            s.Reconnect();
        });
    s.Connect("127.0.0.1", false, server.Port(), false, false);
    ASSERT_TRUE(Pump([&] { return m_seen.disconnect == 1; }));
    s.Tick(cs::Socket::kFirstReconnectDelay);
    ASSERT_TRUE(Pump([&] { return m_seen.reconnectOk == 1 && !m_seen.messages.empty(); }));
    // The first connection left 2 of 9 payload bytes. Were they kept, the first 7 bytes of the new
    // frame would complete "cut short" as message 1 and "fresh" would be lost.
    EXPECT_EQ(m_seen.messages, (std::vector<std::pair<int, std::string>>{{2, "fresh"}}));
}

TEST_F(SocketIoTest, RefusedConnectCallsTheFailCallbackOnce)
{
    cs::Socket& s = Make();
    s.Connect("127.0.0.1", false, TinyTcpServer::FreePort(), false, false);
    ASSERT_TRUE(Pump([&] { return m_seen.connectFail == 1; }));
    // Goes on ticking after the failure, so that a flag left raised would call the callback again.
    PumpFor(50);
    EXPECT_EQ(m_seen.connectFail, 1);
    EXPECT_EQ(m_seen.connectOk, 0);
    EXPECT_NE(Log().find("socket连接失败:ConnectionRefused 类型:7"), std::string::npos);
    EXPECT_NE(Log().find("socket7:执行连接失败回调"), std::string::npos);
    EXPECT_TRUE(s.IsValid());
}

TEST_F(SocketIoTest, SendsThatCannotBeFramedAreRefused)
{
    cs::Socket& s = Make();
    // Before any Connect a send returns false and leaves a log line; it is not queued for later.
    EXPECT_FALSE(s.SendLuaMessage(5, {}));
    EXPECT_FALSE(s.SendMsg(5, lockstep::proto::FrameData()));
    EXPECT_NE(Log().find("发送lua消息5失败，socket7并没有连接"), std::string::npos);
    EXPECT_NE(Log().find("发送消息5失败，websocket无连接"), std::string::npos);

    std::atomic<int> bytesSeen{0};
    TinyTcpServer server(
        [&](TcpPeer& p)
        {
            std::string b;
            // Reads single bytes, so that even a fragment of a refused frame would be counted.
            while (p.Read(1, b))
                ++bytesSeen;
        });
    s.Connect("127.0.0.1", false, server.Port(), false, false);
    ASSERT_TRUE(Pump([&] { return m_seen.connectOk == 1; }));
    // 16777216 bytes, one more than the largest length a frame header can announce.
    const std::vector<std::uint8_t> huge(16 * 1024 * 1024, 0);
    struct Case
    {
        int cmd;
        size_t size;
        const char* error;
    };
    // The command ids lie just outside either end of the range and carry a payload of 1 byte, so
    // the id alone is at fault. The last case has a valid id and fails on its size.
    const Case cases[] = {
        {-1, 1, "command id -1 is outside 0..65535"},
        {65536, 1, "command id 65536 is outside 0..65535"},
        {1, huge.size(), "its payload of 16777216 bytes does not fit"},
    };
    for (const Case& c : cases)
    {
        ResetLog();
        EXPECT_FALSE(s.SendLuaMessage(c.cmd, std::span(huge).first(c.size)));
        EXPECT_NE(Log().find(c.error), std::string::npos) << Log();
    }
    PumpFor(100);
    // Refusal happens before anything is written: a partial header would put the server out of
    // step with the frames that follow. The connection itself survives.
    EXPECT_EQ(bytesSeen, 0);
    EXPECT_EQ(m_seen.disconnect, 0);
}

TEST_F(SocketIoTest, CloseEndsTheIndicatorsAndKeepsQueuedMessagesForLater)
{
    TinyTcpServer server(
        [](TcpPeer& p)
        {
            p.Write(TcpFrame(1, "one") + TcpFrame(2, "two"));
            p.WaitForClose();
        });
    cs::Socket& s = Make();
    s.Connect("127.0.0.1", false, server.Port(), false, true);
    // Raises the count to 2, so that Close has to raise a close event per open indicator and not
    // just one.
    s.SetModalUICount(2);
    // Wait for the messages without letting Tick deliver them.
    for (int i = 0; i < 5000 && s.GetQueuedCount() < 2; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(s.GetQueuedCount(), 2);
    s.Close();
    EXPECT_EQ(s.GetModalUICount(), 0);
    const std::pair<std::string, std::string> clear{"WaitServerGuiClose", "socket7 clear modal ui"};
    EXPECT_EQ(std::count(m_seen.events.begin(), m_seen.events.end(), clear), 2);
    s.Reconnect(); // not valid: nothing
    // The open event from Connect and the two closes; the refused Reconnect adds none.
    EXPECT_EQ(m_seen.events.size(), 3u);
    EXPECT_EQ(Log().find("命令重连3次"), std::string::npos);
    // A closed socket delivers nothing when ticked, but the two messages stay in its queue.
    s.Tick(10);
    EXPECT_TRUE(m_seen.messages.empty());

    s.Connect("127.0.0.1", false, server.Port(), false, false);
    // The new connection brings another "one" and "two", hence at least 2. The first two delivered
    // are those kept from before, as the queue is first in, first out.
    ASSERT_TRUE(Pump([&] { return m_seen.messages.size() >= 2; }));
    EXPECT_EQ(m_seen.messages[0], std::make_pair(1, std::string("one")));
    EXPECT_EQ(m_seen.messages[1], std::make_pair(2, std::string("two")));
}

TEST_F(SocketIoTest, AHandlerThatClosesLeavesTheRestQueued)
{
    TinyTcpServer server(
        [](TcpPeer& p)
        {
            p.Write(TcpFrame(1, "a") + TcpFrame(2, "b") + TcpFrame(3, "c"));
            p.WaitForClose();
        });
    cs::Socket& s = Make();
    s.SetMessageHandler(
        [&](cs::SocketMessage& a_msg)
        {
            m_seen.messages.emplace_back(a_msg.cmd, "");
            s.Close();
        });
    s.Connect("127.0.0.1", false, server.Port(), false, false);
    // Waits without ticking until the three frames are queued, so that a single Tick finds them
    // together.
    for (int i = 0; i < 5000 && s.GetQueuedCount() < 3; ++i)
        std::this_thread::sleep_for(1ms);
    s.Tick(0);
    EXPECT_EQ(m_seen.messages.size(), 1u);
    // Close inside the handler stops the delivery after the first message: 3 queued minus 1
    // handled leaves 2.
    EXPECT_EQ(s.GetQueuedCount(), 2);
}

TEST_F(SocketIoTest, CallbacksMayDestroyOrReconnectTheSocket)
{
    // A fail callback that connects again gets every later failure: its own flag is never lost.
    cs::Socket& s = Make();
    const int port = TinyTcpServer::FreePort();
    s.SetOnConnectFail(
        [&]
        {
            // The first two failures connect again and the third does not, so three connects give
            // exactly three failures.
            if (++m_seen.connectFail < 3)
            {
                s._ClearSocket();
                s.Connect("127.0.0.1", false, port, false, false);
            }
        });
    s.Connect("127.0.0.1", false, port, false, false);
    ASSERT_TRUE(Pump([&] { return m_seen.connectFail == 3; }));

    // A disconnect callback that destroys the socket ends its Tick cleanly.
    TinyTcpServer server([](TcpPeer&) {});
    cs::Socket& t = Make();
    t.SetOnDisconnect([&] { m_socket.reset(); });
    t.Connect("127.0.0.1", false, server.Port(), false, false);
    // The predicate looks at m_socket and not at t, which dangles once the callback has run.
    ASSERT_TRUE(Pump([&] { return !m_socket; }));
}

TEST_F(SocketIoTest, ResultsOfATornDownConnectionNeverFire)
{
    TinyTcpServer server([](TcpPeer& p) { p.WaitForClose(); });
    cs::Socket& s = Make();
    s.Connect("127.0.0.1", false, server.Port(), false, false);
    // No Tick runs during the sleep, so the success of the first connection is still undelivered
    // when Reconnect is called.
    std::this_thread::sleep_for(30ms); // the first connection completes and raises its flag
    s.Reconnect();
    s.Tick(cs::Socket::kFirstReconnectDelay);
    ASSERT_TRUE(Pump([&] { return m_seen.reconnectOk == 1; }));
    PumpFor(30);
    // The first connection's success was dropped with it; it may not surface later as a connect
    // result next to the reconnect's own.
    EXPECT_EQ(m_seen.connectOk, 0);
}

} // namespace
