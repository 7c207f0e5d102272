// The TCP contract on its Asio back end: error names, the stages of failures, generations, whole frames in
// order, the zero-byte probe and writes to a vanished peer.
#include "engine/net/tcp.h"
#include "support/tiny_tcp_server.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <gtest/gtest.h>
#include <set>

namespace
{

using namespace engine::net;
using namespace std::chrono_literals;

// Records every listener call; waits for a condition with a time limit.
class Recorder final : public ITcpListener
{
public:
    // The address is kept as an owned string because the callback only lends a view of it.
    struct Connected
    {
        std::uint64_t gen;
        TcpStatus status;
        std::string remote;
    };

    void OnTcpConnected(std::uint64_t a_nGen, const TcpStatus& a_status,
                        std::string_view a_strRemote) override
    {
        std::lock_guard lock(m_mutex);
        m_connected.push_back({a_nGen, a_status, std::string(a_strRemote)});
        m_cv.notify_all();
    }
    // Adds up the frame sizes as well as the statuses, so a test can compare the reported total
    // with what it queued.
    void OnTcpSent(std::uint64_t, const TcpStatus& a_status, std::span<const std::uint8_t> a_frame) override
    {
        std::lock_guard lock(m_mutex);
        m_sent.push_back(a_status);
        m_sentBytes += a_frame.size();
        m_cv.notify_all();
    }
    EReceiveNext OnTcpReceived(std::uint64_t, const TcpStatus& a_status,
                               std::span<const std::uint8_t> a_bytes) override
    {
        std::lock_guard lock(m_mutex);
        // A failed status and an empty read both count as an end of the stream. Bytes that come
        // with a call are still appended below, whichever kind it is.
        if (!a_status.Ok() || a_bytes.empty())
            m_ended.push_back(a_status);
        m_received.append(reinterpret_cast<const char*>(a_bytes.data()), a_bytes.size());
        m_cv.notify_all();
        return m_next;
    }
    // Returns the predicate's last value, so false means the limit ran out. The predicate runs
    // with m_mutex held: it may read the recorder's fields freely, but it must not lock m_mutex or
    // call Wait again, since std::mutex is not recursive.
    template <class P>
    bool Wait(P a_pred, std::chrono::milliseconds a_limit = 5000ms)
    {
        std::unique_lock lock(m_mutex);
        // The predicate is checked before the first sleep, so a call recorded before Wait began is
        // not missed.
        return m_cv.wait_for(lock, a_limit, [&] { return a_pred(); });
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Connected> m_connected;
    std::vector<TcpStatus> m_sent;
    size_t m_sentBytes = 0;
    std::vector<TcpStatus> m_ended;
    std::string m_received;
    // The answer given to each receive call. Tests that change it do so before Open, because data
    // may arrive as soon as the connection stands.
    EReceiveNext m_next = EReceiveNext::Continue;
};

class TcpTest : public ::testing::Test
{
protected:
    // Declared first and so destroyed last: the fixture lets go of its connection and its recorder
    // before the service ends.
    std::unique_ptr<TcpService> m_service = CreateTcpService();
    std::shared_ptr<Recorder> m_rec = std::make_shared<Recorder>();
    std::shared_ptr<TcpConnection> m_conn = m_service->CreateConnection(m_rec);

    // a_n counts connect results from 1 over the life of the recorder. The reference points into
    // m_connected, and a further result may move the vector's elements, so callers finish with it
    // before the next Open. After a timeout at() throws, which fails the test instead of reading
    // past the end.
    const Recorder::Connected& WaitConnected(size_t a_n = 1)
    {
        EXPECT_TRUE(m_rec->Wait([&] { return m_rec->m_connected.size() >= a_n; }));
        return m_rec->m_connected.at(a_n - 1);
    }
};

TEST(TcpErrorNames, EveryErrorHasItsOwnNameAndErrnoMapsToThem)
{
    // A set drops duplicates, so its size equals Count only if no two errors share a name. The
    // loop relies on the enumerators running from 0 without gaps.
    std::set<std::string_view> names;
    for (int i = 0; i < static_cast<int>(ETcpError::Count); ++i)
        names.insert(TcpErrorName(static_cast<ETcpError>(i)));
    EXPECT_EQ(names.size(), static_cast<size_t>(ETcpError::Count));
    EXPECT_EQ(TcpErrorName(static_cast<ETcpError>(999)), "SocketError");

    // EAGAIN and EWOULDBLOCK have one value on Linux, but POSIX allows them to differ, hence a row
    // for each. EDOM is not a socket error and shows what an errno outside the mapping becomes.
    const std::pair<int, std::string_view> table[] = {
        {0, "Success"},
        {ECONNREFUSED, "ConnectionRefused"},
        {ECONNRESET, "ConnectionReset"},
        {ECANCELED, "OperationAborted"},
        {EAGAIN, "WouldBlock"},
        {EWOULDBLOCK, "WouldBlock"},
        {EPIPE, "Shutdown"},
        {ETIMEDOUT, "TimedOut"},
        {ENOTCONN, "NotConnected"},
        {ENETUNREACH, "NetworkUnreachable"},
        {EHOSTUNREACH, "HostUnreachable"},
        {EDOM, "SocketError"},
    };
    for (const auto& [code, name] : table)
        EXPECT_EQ(TcpErrorName(TcpErrorFromErrno(code)), name) << code;
}

// One connection goes through all the cases. Each Open must yield exactly one connect result that
// carries the generation Open returned.
TEST_F(TcpTest, FailuresArriveWithTheirStage)
{
    // This resolver fails for every host, so a literal address that was wrongly sent through it
    // would show up as a Resolve failure in the rows that expect SetUp or Connect.
    m_service->SetResolver(
        [](std::string_view, int, std::vector<std::string>&) {
            return TcpStatus{ETcpError::HostNotFound, ETcpStage::Resolve, 1, "no such host"};
        });
    struct Case
    {
        TcpEndpoint endpoint;
        ETcpStage stage;
        ETcpError error;
    };
    // The SetUp rows break one rule each: 300 does not fit an address octet, port 0 cannot be
    // connected to, and 70000 is above 65535. The last row is valid and fails only because nobody
    // listens on the port.
    const Case cases[] = {
        {{"nowhere.invalid", true, 4000}, ETcpStage::Resolve, ETcpError::HostNotFound},
        {{"300.1.2.3", false, 4000}, ETcpStage::SetUp, ETcpError::InvalidArgument},
        {{"127.0.0.1", false, 0}, ETcpStage::SetUp, ETcpError::InvalidArgument},
        {{"127.0.0.1", false, 70000}, ETcpStage::SetUp, ETcpError::InvalidArgument},
        {{"127.0.0.1", false, d2test::TinyTcpServer::FreePort()},
         ETcpStage::Connect,
         ETcpError::ConnectionRefused},
    };
    size_t n = 0;
    for (const auto& c : cases)
    {
        const std::uint64_t gen = m_conn->Open(c.endpoint, 1024);
        // n grows with each Open, so the third case waits for the third result and cannot pick up
        // the second one again.
        const auto& got = WaitConnected(++n);
        EXPECT_EQ(got.gen, gen) << c.endpoint.host;
        EXPECT_EQ(got.status.stage, c.stage) << c.endpoint.host << ":" << c.endpoint.port;
        EXPECT_EQ(got.status.error, c.error) << c.endpoint.host << ":" << c.endpoint.port;
        EXPECT_FALSE(got.status.message.empty());
    }
}

TEST_F(TcpTest, ResolverSeamGivesTheAddressToConnectTo)
{
    d2test::TinyTcpServer server([](d2test::TcpPeer& p) { p.WaitForClose(); });
    std::string asked;
    m_service->SetResolver(
        [&](std::string_view a_host, int, std::vector<std::string>& a_out)
        {
            asked = a_host;
            // The first address has the listening server. The remote string checked below shows
            // that this one was used and not the second.
            a_out = {"127.0.0.1", "10.0.0.1"};
            return TcpStatus{};
        });
    m_conn->Open({"game.example", true, server.Port()}, 1024);
    const auto& got = WaitConnected();
    EXPECT_TRUE(got.status.Ok()) << got.status.message;
    EXPECT_EQ(got.remote, "127.0.0.1:" + std::to_string(server.Port()));
    // The resolver writes asked before the connect result is reported, so it may be read only
    // after WaitConnected.
    EXPECT_EQ(asked, "game.example");
}

TEST_F(TcpTest, FramesAreWrittenWholeAndInOrder)
{
    std::string seen;
    std::mutex seenMutex;
    d2test::TinyTcpServer server(
        [&](d2test::TcpPeer& p)
        {
            std::string bytes;
            // 200 frames of 3 head bytes and 1000 body bytes make 200600 bytes. seen stays empty
            // unless the read succeeds.
            if (p.Read(200 * 1003, bytes))
            {
                std::lock_guard lock(seenMutex);
                seen = bytes;
            }
        });
    m_conn->Open({"127.0.0.1", false, server.Port()}, 1024);
    ASSERT_TRUE(WaitConnected().status.Ok());
    std::string expected;
    for (int i = 0; i < 200; ++i)
    {
        const std::uint8_t head[3] = {static_cast<std::uint8_t>(i), 0xAB, 0xCD};
        // Index and fill byte make each frame distinct, so swapped or interleaved frames break the
        // comparison. The fill wraps at 256: frame 40 gives 280, stored as 24.
        const std::vector<std::uint8_t> body(1000, static_cast<std::uint8_t>(i * 7));
        m_conn->Send(head, body);
        expected.append(reinterpret_cast<const char*>(head), 3);
        expected.append(reinterpret_cast<const char*>(body.data()), body.size());
    }
    ASSERT_TRUE(m_rec->Wait([&] { return m_rec->m_sent.size() == 200; }));
    for (const auto& s : m_rec->m_sent)
        EXPECT_TRUE(s.Ok()) << s.message;
    EXPECT_EQ(m_rec->m_sentBytes, expected.size());
    // A sent report covers only the local write; the peer may still be reading. This polls for up
    // to 500 times 10 ms, about five seconds.
    for (int i = 0; i < 500; ++i)
    {
        std::lock_guard lock(seenMutex);
        if (!seen.empty())
            break;
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(seenMutex);
    // Compared through EXPECT_TRUE so that a mismatch does not print two strings of 200 KB.
    EXPECT_TRUE(seen == expected);
}

TEST_F(TcpTest, SendWithoutConnectionFailsAsNotConnected)
{
    d2test::TinyTcpServer server([](d2test::TcpPeer& p) { p.WaitForClose(); });
    m_service->SetResolver(
        [](std::string_view, int, std::vector<std::string>&)
        {
            std::this_thread::sleep_for(50ms); // still resolving when the send arrives
            return TcpStatus{ETcpError::HostNotFound, ETcpStage::Resolve, 0, "none"};
        });
    m_conn->Open({"slow.example", true, server.Port()}, 1024);
    const std::uint8_t head[5] = {};
    // Send does not wait for the pending Open. The failure comes back through OnTcpSent, like the
    // result of any other frame.
    m_conn->Send(head, {});
    ASSERT_TRUE(m_rec->Wait([&] { return !m_rec->m_sent.empty(); }));
    EXPECT_EQ(m_rec->m_sent[0].error, ETcpError::NotConnected);
}

TEST_F(TcpTest, NothingOfAClosedGenerationReachesTheListener)
{
    d2test::TinyTcpServer server(
        [](d2test::TcpPeer& p)
        {
            // The delay puts the write after the client's Close. The 300 ms wait below then leaves
            // some 200 ms in which late bytes could still turn up.
            std::this_thread::sleep_for(100ms);
            p.Write("late bytes");
            p.WaitForClose();
        });
    m_conn->Open({"127.0.0.1", false, server.Port()}, 1024);
    ASSERT_TRUE(WaitConnected().status.Ok());
    m_conn->Close();
    std::this_thread::sleep_for(300ms);
    std::lock_guard lock(m_rec->m_mutex);
    EXPECT_TRUE(m_rec->m_received.empty());
    // Close itself must not be reported as an end either, and the connect result from before it
    // stays the only one.
    EXPECT_TRUE(m_rec->m_ended.empty());
    EXPECT_EQ(m_rec->m_connected.size(), 1u);
}

TEST_F(TcpTest, ProbeReportsEachStateOfTheSocket)
{
    EXPECT_EQ(m_conn->Probe().result, EProbe::NoSocket);
    d2test::TinyTcpServer server(
        [](d2test::TcpPeer& p)
        {
            p.Write("x");
            p.WaitForClose();
        });
    m_rec->m_next = EReceiveNext::StopAndClose; // the first bytes close the socket
    m_conn->Open({"127.0.0.1", false, server.Port()}, 1024);
    ASSERT_TRUE(WaitConnected().status.Ok());
    ASSERT_TRUE(m_rec->Wait([&] { return !m_rec->m_received.empty(); }));
    // m_received fills inside the callback, before its StopAndClose answer can take effect, so the
    // close needs a moment.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(m_conn->Probe().result, EProbe::Closed);

    auto rec2 = std::make_shared<Recorder>();
    auto conn2 = m_service->CreateConnection(rec2);
    // A server that sends nothing keeps the second socket open and idle, the state in which Probe
    // must answer Ok.
    d2test::TinyTcpServer quiet([](d2test::TcpPeer& p) { p.WaitForClose(); });
    conn2->Open({"127.0.0.1", false, quiet.Port()}, 1024);
    ASSERT_TRUE(rec2->Wait([&] { return !rec2->m_connected.empty(); }));
    EXPECT_EQ(conn2->Probe().result, EProbe::Ok);
}

TEST_F(TcpTest, WritingToAResetPeerGivesAnErrorNotSigpipe)
{
    d2test::TinyTcpServer server(
        [](d2test::TcpPeer& p)
        {
            // The peer takes 5 bytes and then resets the connection, with most of the first frame
            // unread.
            p.SetResetOnClose();
            std::string b;
            p.Read(5, b);
        });
    m_conn->Open({"127.0.0.1", false, server.Port()}, 1024);
    ASSERT_TRUE(WaitConnected().status.Ok());
    const std::vector<std::uint8_t> body(64 * 1024, 1);
    const std::uint8_t head[5] = {};
    // Early sends may succeed, because the kernel buffers them before the reset arrives. Repeating
    // them over at least 100 ms makes a later one meet the dead socket.
    for (int i = 0; i < 50; ++i)
    {
        m_conn->Send(head, body);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(m_rec->Wait(
        [&]
        {
            for (const auto& s : m_rec->m_sent)
                if (!s.Ok())
                    return true;
            return false;
        }));
    // A null new action makes sigaction only read the current one. With SIGPIPE ignored, a write
    // to a broken socket returns EPIPE instead of ending the process.
    struct sigaction now
    {
    };
    ::sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST_F(TcpTest, DestroyingTheServiceWithOpenConnectionsIsClean)
{
    d2test::TinyTcpServer server([](d2test::TcpPeer& p) { p.WaitForClose(); });
    m_conn->Open({"127.0.0.1", false, server.Port()}, 1024);
    ASSERT_TRUE(WaitConnected().status.Ok());
    // The fixture still holds the connection and the recorder here, so the connection object
    // outlives its service and must still answer calls.
    m_service.reset();
    EXPECT_EQ(m_conn->Probe().result, EProbe::Closed);
    m_conn->Close(); // nothing runs any more, nothing breaks
}

} // namespace
