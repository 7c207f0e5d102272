// The HTTP JSON client against a local server: the request's form, replies, failures, listener walks.
#include "core/logger.h"
#include "core/world_flags.h"
#include "engine/codec/base64.h"
#include "engine/fs/files.h"
#include "net/http/cs_http_server.h"
#include "proto/logic.pb.h"
#include "support/temp_dir.h"
#include "support/tiny_http_server.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace
{
using d2test::HttpReply;
using d2test::TinyHttpServer;

// Exercises the HTTP client end to end, mostly against a TinyHttpServer on the local machine whose
// handler decides the reply. A test posts a request, attaches callbacks with AddListener and then
// runs the client until an outcome shows: Poll lets transfers progress, and Tick hands finished
// ones to their listeners. The client, backend, logger and world flags are process-wide, so SetUp
// installs them and TearDown takes them down again.
class CSHttpServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine::http::SetHttpBackend(engine::http::CreateDefaultHttpBackend());
        cs::Logger::SetRootPath(m_dir.Path());
        cs::WorldFlags::SetStarted(true);
        cs::Logger::Init();
        http = cs::CSHttpServer::Get();
    }
    void TearDown() override
    {
        cs::CSHttpServer::Destroy();
        engine::http::SetHttpBackend(nullptr);
        cs::Logger::Clear();
        cs::WorldFlags::SetStarted(false);
        cs::Logger::SetRootPath({});
    }
    // Ticks like the frame loop until a_done() (bounded).
    template <class F>
    bool TickUntil(F&& a_done)
    {
        // The condition is tested before each round and once more at the end, so one met by the
        // last tick still counts. 2000 rounds of 2 ms give a slow transfer at least 4 seconds.
        for (int i = 0; i < 2000 && !a_done(); ++i)
        {
            engine::http::Poll();
            http->Tick(0.016f);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return a_done();
    }
    std::string Log() const
    {
        std::string s;
        engine::fs::ReadFile(cs::Logger::GetNormalLogFile(), s);
        return s;
    }
    d2test::TempDir m_dir;
    cs::CSHttpServer* http = nullptr;
};

std::vector<uint8_t> Bytes(std::initializer_list<int> a_v)
{
    std::vector<uint8_t> out;
    for (int v : a_v)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

TEST_F(CSHttpServerTest, RequestFormAndDecodedReply)
{
    TinyHttpServer server([](const d2test::HttpRequestSeen&)
                          { return HttpReply{TinyHttpServer::Reply(200, "AQID")}; });
    http->SetAccessToken("Bearer t0k+n");
    // Base64 of fb ef be is "++++", of fb ff is "+/8=": the "+", "/" and "=" travel percent-encoded.
    cs::WebRequest* r =
        http->Post("account_login", "127.0.0.1", std::to_string(server.Port()), Bytes({0xfb, 0xff}), 5);
    EXPECT_EQ(r->GetUrl(), "http://127.0.0.1:" + std::to_string(server.Port()) + "/account/login");
    std::vector<uint8_t> got;
    http->AddListener(
        r, [&](const std::vector<uint8_t>& a_b) { got = a_b; }, nullptr);
    // r must not be used after this wait: the tick that delivers the reply also disposes the
    // request, hence the count of 0 below.
    ASSERT_TRUE(TickUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got, Bytes({1, 2, 3}));
    const auto seen = server.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    // The bits of fb ff split into 62, 63 and 60, which Base64 writes as +, / and 8 with one = of
    // padding. The escapes are expected in lower-case hex.
    EXPECT_EQ(seen[0].body, "%2b%2f8%3d");
    EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer t0k+n");
    EXPECT_EQ(http->GetRequestCount(), 0u) << "completed requests are disposed";
    EXPECT_EQ(http->GetPendingListenerCount(), 0u);
}

TEST_F(CSHttpServerTest, FailuresReachTheFailureCallback)
{
    // Three ways to fail: an error status whose body would decode, a good status whose body is not
    // Base64, and a body that ends after 4 of the 40 bytes announced.
    TinyHttpServer server(
        [](const d2test::HttpRequestSeen& a_r)
        {
            if (a_r.target == "/error")
                return HttpReply{TinyHttpServer::Reply(500, "AQID")};
            if (a_r.target == "/garbage")
                return HttpReply{TinyHttpServer::Reply(200, "not base64!")};
            return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\nAQID"}; // truncated
        });
    for (const char* path : {"/error", "/garbage", "/truncated"})
    {
        SCOPED_TRACE(path);
        std::string failed;
        bool succeeded = false;
        cs::WebRequest* r = http->Post(server.Url(path), Bytes({1}), 5);
        // An empty error text is stored as a question mark, because the wait below takes a
        // non-empty string as the sign that the failure callback ran.
        http->AddListener(
            r, [&](const std::vector<uint8_t>&) { succeeded = true; },
            [&](const std::string& a_err) { failed = a_err.empty() ? "?" : a_err; });
        ASSERT_TRUE(TickUntil([&] { return !failed.empty() || succeeded; }));
        EXPECT_FALSE(succeeded);
        EXPECT_NE(Log().find("发送消息：" + server.Url(path) + " 网络错误----->"), std::string::npos);
    }
}

TEST_F(CSHttpServerTest, ListenersCompleteInOrderAndCallbacksCannotCorruptTheWalk)
{
    TinyHttpServer server([](const d2test::HttpRequestSeen& a_r)
                          { return HttpReply{TinyHttpServer::Reply(200, "AQID")}; });
    std::vector<std::string> order;
    cs::WebRequest* a = http->Post(server.Url("/a"), Bytes({1}), 5);
    cs::WebRequest* b = http->Post(server.Url("/b"), Bytes({1}), 5);
    cs::WebRequest* c = http->Post(server.Url("/c"), Bytes({1}), 5);
    cs::WebRequest* later = nullptr;
    // Wait until all three are done, so that one tick completes them together.
    for (int i = 0; i < 2000 && !(a->IsDone() && b->IsDone() && c->IsDone()); ++i)
    {
        // Poll without Tick: the listeners are not attached yet, and the single Tick further down
        // must find all three requests finished.
        engine::http::Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    http->AddListener(
        a,
        [&](const std::vector<uint8_t>&)
        {
            order.push_back("a");
            later = http->Post(server.Url("/later"), Bytes({2}), 5); // posts and listens during the walk
            http->AddListener(
                later, [&](const std::vector<uint8_t>&) { order.push_back("later"); }, nullptr);
            http->RemoveListener(c); // removes one further down the list
            // Thrown after the list has been changed, so the walk must survive both the change and
            // the exception to reach b.
            throw std::runtime_error("a raises");
        },
        nullptr);
    http->AddListener(
        b, [&](const std::vector<uint8_t>&) { order.push_back("b"); }, nullptr);
    http->AddListener(
        c, [&](const std::vector<uint8_t>&) { order.push_back("c"); }, nullptr);
    http->Tick(0);
    // c is missing because a removed its listener, and later is missing because its request was
    // posted during this very tick.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(TickUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order.back(), "later");
    EXPECT_NE(Log().find("a raises"), std::string::npos);
    http->RemoveListener(a); // no longer pending
    EXPECT_NE(Log().find("不存在监听"), std::string::npos);
}

TEST_F(CSHttpServerTest, TypedPostHonoursHttpsAndClearDisposesEverything)
{
    http->SetIsHttps(true);
    Logic::FlipCardGameReq msg;
    msg.set_cmd(3);
    cs::WebRequest* r = http->Post("gate_enter", "127.0.0.1", "1", msg, 5);
    EXPECT_EQ(r->GetUrl(), "https://127.0.0.1:1/gate/enter");
    // No server is needed, since the test calls neither Poll nor Tick and both requests are still
    // pending at Destroy. This one stays without a listener on purpose.
    http->Post(std::string_view("http://127.0.0.1:1/no-listener"), Bytes({1}), 5);
    http->AddListener(
        r, [](const std::vector<uint8_t>&) {}, nullptr);
    EXPECT_EQ(http->GetRequestCount(), 2u);
    engine::Weak<cs::WebRequest> w(r);
    cs::CSHttpServer::Destroy();
    EXPECT_FALSE(w.IsAlive()) << "the clear-down disposes pending transfers, with or without a listener";
    // Replaces the pointer to the destroyed client and gives TearDown an instance to destroy.
    http = cs::CSHttpServer::Get();
}

} // namespace
