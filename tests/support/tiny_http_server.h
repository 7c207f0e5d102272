// A small HTTP/1.1 server on 127.0.0.1 for tests: each request goes to a handler that returns the raw reply
// bytes (or asks to stall or drop). One thread per connection; stops when destroyed.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace d2test
{

// The accept thread gives each client its own worker, which parses one request into this struct,
// records a copy for Seen(), passes it to the handler and sends the reply. The mutex guards the
// list of open sockets, the workers and the recorded requests, while an atomic stop flag ends both
// loops and stalls. Destruction joins the accept thread first and the workers after it.
struct HttpRequestSeen
{
    std::string method, target;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
};

struct HttpReply
{
    std::string raw;         // the whole reply as sent
    // Counted in 10 ms steps: 0.5 gives 50 sleeps, and values below 0.01 give none. A stop ends
    // the wait early.
    double stallSeconds = 0; // wait this long before sending
    bool dropAfterSend = true;
};

class TinyHttpServer
{
public:
    using Handler = std::function<HttpReply(const HttpRequestSeen&)>;

    explicit TinyHttpServer(Handler a_handler) : m_handler(std::move(a_handler))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays 0, so the system picks a free one; getsockname below reads back which.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_nPort = ntohs(addr.sin_port);
        // Started last, because the loop uses m_fd as soon as it runs.
        m_accept = std::thread([this] { _AcceptLoop(); });
    }
    ~TinyHttpServer()
    {
        m_bStop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        // Once this thread is gone, no worker or socket can be added behind the swap below.
        m_accept.join();
        std::vector<std::thread> workers;
        {
            // Wake every worker still waiting on its client: a client that went away without closing must
            // not keep the server alive.
            std::lock_guard lock(m_mutex);
            for (int c : m_open)
                ::shutdown(c, SHUT_RDWR);
            workers.swap(m_workers);
        }
        // Joined outside the lock: a finishing worker needs m_mutex in _Close, so joining under it
        // would deadlock.
        for (auto& t : workers)
            t.join();
    }
    int Port() const { return m_nPort; }
    std::string Url(const std::string& a_path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_nPort) + a_path;
    }
    std::vector<HttpRequestSeen> Seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

    // Content-Length is counted from the body. Each extra header must bring its own "\r\n", since
    // only the blank line is added after them.
    static std::string Reply(int a_nStatus, const std::string& a_body, const std::string& a_extraHeaders = "")
    {
        return "HTTP/1.1 " + std::to_string(a_nStatus) +
               " X\r\nContent-Length: " + std::to_string(a_body.size()) + "\r\nConnection: close\r\n" +
               a_extraHeaders + "\r\n" + a_body;
    }

private:
    void _AcceptLoop()
    {
        while (!m_bStop)
        {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                break;
            timeval tv{10, 0}; // a silent client never blocks a worker for long
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            // Held over both insertions, so a worker that ends at once cannot run _Close before
            // its socket is listed.
            std::lock_guard lock(m_mutex);
            m_open.push_back(c);
            m_workers.emplace_back([this, c] { _Serve(c); });
        }
    }
    // Unlisting and closing share one lock, so the destructor never shuts down a descriptor number
    // that was already closed and reused.
    void _Close(int c)
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_open, c);
        ::close(c);
    }
    void _Serve(int c)
    {
        std::string in;
        char buf[4096];
        size_t headerEnd = std::string::npos;
        while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos)
        {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
            {
                _Close(c);
                return;
            }
            in.append(buf, static_cast<size_t>(n));
        }
        HttpRequestSeen req;
        const std::string head = in.substr(0, headerEnd);
        size_t pos = head.find("\r\n");
        const std::string first = head.substr(0, pos);
        req.method = first.substr(0, first.find(' '));
        // The text between the first and last space: "GET /a HTTP/1.1" has them at 3 and 6, so two
        // characters from 4 give "/a".
        req.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
        // pos sits on the line break before the next header; the last header has no break after
        // it, so next becomes npos and ends the loop.
        while (pos != std::string::npos && pos < head.size())
        {
            const size_t next = head.find("\r\n", pos + 2);
            const std::string line =
                head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            const auto colon = line.find(':');
            if (colon != std::string::npos)
            {
                std::string name = line.substr(0, colon);
                for (auto& ch : name)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ')
                    value.erase(0, 1);
                req.headers[name] = value;
            }
            pos = next;
        }
        size_t want = 0;
        if (auto it = req.headers.find("content-length"); it != req.headers.end())
            want = std::stoul(it->second);
        // The reads above may have taken in part of the body already. If the client stops early,
        // the short body is still recorded and handled.
        req.body = in.substr(headerEnd + 4);
        while (req.body.size() < want)
        {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            req.body.append(buf, static_cast<size_t>(n));
        }
        {
            // Recorded before the reply goes out, so a test that has its reply finds the request
            // in Seen(). The handler runs after the lock is released.
            std::lock_guard lock(m_mutex);
            m_seen.push_back(req);
        }
        const HttpReply reply = m_handler(req);
        if (reply.stallSeconds > 0)
            for (int i = 0; i < static_cast<int>(reply.stallSeconds * 100) && !m_bStop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        size_t done = 0;
        // send may take only part of the bytes, so it goes on from where it stopped. MSG_NOSIGNAL
        // turns a vanished client into an error return instead of a SIGPIPE.
        while (done < reply.raw.size())
        {
            const ssize_t n = ::send(c, reply.raw.data() + done, reply.raw.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::shutdown(c, SHUT_WR);
        _Close(c);
    }

    Handler m_handler;
    int m_fd = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_accept;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::vector<int> m_open;
    std::vector<HttpRequestSeen> m_seen;
};

} // namespace d2test
