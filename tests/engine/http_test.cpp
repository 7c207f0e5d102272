// The HTTP client on libcurl against a local server: methods, headers, ranges, forms, errors, time-outs.
#include "engine/http/http.h"
#include "support/tiny_http_server.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace
{
using namespace engine::http;
using d2test::HttpReply;
using d2test::TinyHttpServer;

// Runs real transfers against a small server inside the test process. Each test installs a fresh
// back end for the whole process and removes it at the end. Start hands over a request, and Poll
// has to be called for it to move on, which Wait does until the request is done or time runs out.
// The server keeps what it saw, so the tests can compare both ends of an exchange.
class HttpTest : public ::testing::Test
{
protected:
    void SetUp() override { SetHttpBackend(CreateDefaultHttpBackend()); }
    void TearDown() override { SetHttpBackend(nullptr); }
    // Polls like the frame loop does, with a bound.
    static bool Wait(Request& a_r, double a_fSeconds = 10)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(a_fSeconds);
        while (!a_r.IsDone() && std::chrono::steady_clock::now() < until)
        {
            Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Asks again and does not assume success, so running out of time reaches the caller's
        // ASSERT as false and not as a hang.
        return a_r.IsDone();
    }
};

TEST_F(HttpTest, GetHeadAndRange)
{
    const std::string body = "0123456789";
    TinyHttpServer server(
        [&](const d2test::HttpRequestSeen& r)
        {
            // The server keys headers in lower case. This answer is fixed to an offset of 5, the
            // one range the test asks for.
            if (auto it = r.headers.find("range"); it != r.headers.end())
                return HttpReply{
                    TinyHttpServer::Reply(206, body.substr(5), "Content-Range: bytes 5-9/10\r\n")};
            // Announces 10 bytes but sends none, as HEAD requires. A client that waited for the
            // body would not finish cleanly.
            if (r.method == "HEAD")
                return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n"};
            return HttpReply{TinyHttpServer::Reply(200, body, "X-Test: yes\r\n")};
        });
    RequestOptions get;
    get.url = server.Url("/file.bin");
    auto r = Start(get);
    ASSERT_TRUE(Wait(*r));
    EXPECT_EQ(r->Error(), "");
    EXPECT_EQ(r->Status(), 200);
    EXPECT_EQ(r->Body(), body);
    // Sent as "X-Test", so the lookup has to ignore case.
    EXPECT_EQ(r->Header("x-TEST"), "yes");
    EXPECT_EQ(r->ContentLength(), 10);
    EXPECT_EQ(r->BytesReceived(), 10);
    EXPECT_FLOAT_EQ(r->Progress(), 1.0f);

    RequestOptions head;
    head.method = Method::Head;
    head.url = get.url;
    auto h = Start(head);
    ASSERT_TRUE(Wait(*h));
    EXPECT_EQ(h->Status(), 200);
    EXPECT_EQ(h->Header("Content-Length"), "10");
    EXPECT_EQ(h->Body(), "");

    RequestOptions ranged = get;
    // Gives the open-ended header "bytes=5-", which on a ten-byte body means bytes 5 to 9,
    // "56789".
    ranged.rangeFrom = 5;
    std::string sunk;
    ranged.onData = [&](std::string_view a_chunk)
    {
        // The body may arrive in several pieces, so each is appended. Returning true lets the
        // transfer go on; the failures test returns false to break it off.
        sunk.append(a_chunk);
        return true;
    };
    auto g = Start(ranged);
    ASSERT_TRUE(Wait(*g));
    EXPECT_EQ(g->Status(), 206);
    EXPECT_EQ(g->Header("content-range"), "bytes 5-9/10");
    EXPECT_EQ(sunk, "56789");
    EXPECT_EQ(g->Body(), "") << "a sink takes the body";
    const auto seen = server.Seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].headers.at("range"), "bytes=5-");
}

TEST_F(HttpTest, PostWithHeadersAndMultipartForms)
{
    TinyHttpServer server([](const d2test::HttpRequestSeen&)
                          { return HttpReply{TinyHttpServer::Reply(200, "ok")}; });
    RequestOptions post;
    post.method = Method::Post;
    post.url = server.Url("/api");
    post.headers = {{"Content-Type", "application/json"}, {"Authorization", "Basic abc"}};
    // The 7 characters of JSON, a zero byte and "tail" make 12. The length is given so that the
    // string does not stop at the zero.
    post.body = std::string("{\"a\":1}\0tail", 12);
    auto p = Start(post);
    ASSERT_TRUE(Wait(*p));
    EXPECT_EQ(p->Body(), "ok");
    auto f = PostForm(server.Url("/upload"), {FormField{"file", "copy_1_2.txt", "text/plain", "log bytes"}});
    ASSERT_TRUE(Wait(*f));
    const auto seen = server.Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].headers.at("authorization"), "Basic abc");
    EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(seen[0].body, post.body) << "bodies are binary-safe";
    // Searched and not compared whole, because the header also carries a boundary string.
    EXPECT_NE(seen[1].headers.at("content-type").find("multipart/form-data"), std::string::npos);
    EXPECT_NE(seen[1].body.find("name=\"file\"; filename=\"copy_1_2.txt\""), std::string::npos);
    EXPECT_NE(seen[1].body.find("log bytes"), std::string::npos);
}

TEST_F(HttpTest, FailuresTable)
{
    TinyHttpServer server(
        [](const d2test::HttpRequestSeen& r)
        {
            if (r.target == "/missing")
                return HttpReply{TinyHttpServer::Reply(404, "nope")};
            // The reply is held back for 4 seconds, longer than the case's idle limit of 1 and
            // well within Wait's 10, so the idle limit is what ends the request.
            if (r.target == "/stall")
                return HttpReply{TinyHttpServer::Reply(200, "late"), 4.0};
            // Promises 100 bytes and sends 5, so the client has a valid status of 200 and still
            // has to report an error.
            if (r.target == "/truncated")
                return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"};
            return HttpReply{TinyHttpServer::Reply(200, "fine")};
        });
    // Port 1 of loopback has nothing listening: the connection is refused.
    const int closedPort = 1;
    struct Case
    {
        std::string url;
        double idle;
        bool refuseSink;
        long status;
        bool error;
        bool timedOut;
    };
    // A 404 is a completed exchange: it sets the status and leaves the error empty. The status is
    // 0 where no response was received, and an error can stand beside a 200 when the body fails
    // later.
    const Case cases[] = {
        {server.Url("/missing"), 0, false, 404, false, false},
        {server.Url("/stall"), 1, false, 0, true, true},
        {server.Url("/truncated"), 0, false, 200, true, false},
        {server.Url("/fine"), 0, true, 200, true, false},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", 0, false, 0, true, false},
        {"ftp://127.0.0.1/file", 0, false, 0, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        RequestOptions o;
        o.url = c.url;
        o.idleTimeoutSeconds = c.idle;
        if (c.refuseSink)
            o.onData = [](std::string_view) { return false; };
        auto r = Start(o);
        ASSERT_TRUE(Wait(*r));
        EXPECT_EQ(r->Status(), c.status);
        EXPECT_EQ(!r->Error().empty(), c.error) << r->Error();
        EXPECT_EQ(r->TimedOut(), c.timedOut);
    }
}

TEST_F(HttpTest, DroppingARequestOrTheBackEndMidTransferIsSafe)
{
    TinyHttpServer server(
        [](const d2test::HttpRequestSeen&) {
            return HttpReply{TinyHttpServer::Reply(200, "x"), 1.0};
        });
    RequestOptions o;
    o.url = server.Url("/slow");
    auto a = Start(o);
    auto b = Start(o);
    // Lets the back end begin on both requests. The server holds its replies for a second, so they
    // are still unfinished when one is dropped and the back end is taken away.
    Poll();
    a.reset();
    SetHttpBackend(nullptr); // the request outlives its back end
    // No Poll comes in between, so removing the back end must itself finish the request and give
    // it an error; a caller waiting on IsDone would otherwise wait for ever.
    EXPECT_TRUE(b->IsDone());
    EXPECT_EQ(b->Error(), "the HTTP client was shut down");
    b.reset();
    // Without a back end, Start still returns a request, already done and carrying its error,
    // instead of null.
    auto c = Start(o);
    EXPECT_TRUE(c->IsDone());
    EXPECT_EQ(c->Error(), "no HTTP back end in this build");
}

} // namespace
