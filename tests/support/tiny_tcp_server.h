// A small TCP server on 127.0.0.1 for tests: each accepted connection runs a behaviour on its own thread
// (echo frames, close, reset, stay silent, drip bytes...). Stops when destroyed.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace d2test
{

// The bytes of one frame: command id (16 bits) and payload length (24 bits), little-endian, then the payload.
inline std::string TcpFrame(int a_nCmd, std::string_view a_payload)
{
    const auto c = static_cast<std::uint32_t>(a_nCmd);
    const auto l = static_cast<std::uint32_t>(a_payload.size());
    std::string f;
    f += static_cast<char>(c & 0xFF);
    f += static_cast<char>((c >> 8) & 0xFF);
    f += static_cast<char>(l & 0xFF);
    f += static_cast<char>((l >> 8) & 0xFF);
    f += static_cast<char>((l >> 16) & 0xFF);
    f.append(a_payload);
    return f;
}

// One accepted connection, as the behaviour sees it.
class TcpPeer
{
public:
    TcpPeer(int a_fd, const std::atomic<bool>& a_stop) : m_fd(a_fd), m_stop(a_stop) {}

    // Reads exactly a_n bytes; false when the client closed, the server stops, or 5 s pass.
    bool Read(size_t a_n, std::string& a_out)
    {
        a_out.clear();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (a_out.size() < a_n)
        {
            if (m_stop || std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buf[4096];
            const size_t want = std::min(sizeof buf, a_n - a_out.size());
            const ssize_t n = ::recv(m_fd, buf, want, 0);
            if (n <= 0)
                return false;
            a_out.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // Reads one frame.
    bool ReadFrame(int& a_nCmd, std::string& a_payload)
    {
        std::string head;
        if (!Read(5, head))
            return false;
        const auto* h = reinterpret_cast<const unsigned char*>(head.data());
        a_nCmd = h[0] | (h[1] << 8);
        const size_t len = h[2] | (h[3] << 8) | (h[4] << 16);
        return Read(len, a_payload);
    }
    void Write(std::string_view a_bytes)
    {
        size_t done = 0;
        while (done < a_bytes.size())
        {
            const ssize_t n = ::send(m_fd, a_bytes.data() + done, a_bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }
    // Writes one byte at a time with a pause after each.
    void Drip(std::string_view a_bytes, std::chrono::milliseconds a_pause = std::chrono::milliseconds(1))
    {
        for (char c : a_bytes)
        {
            Write(std::string_view(&c, 1));
            std::this_thread::sleep_for(a_pause);
        }
    }
    // Sends RST instead of FIN when closed.
    void SetResetOnClose()
    {
        linger l{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    // Waits until the client closes or the server stops.
    void WaitForClose()
    {
        char buf[4096];
        while (!m_stop)
        {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            if (::recv(m_fd, buf, sizeof buf, 0) <= 0)
                return;
        }
    }
    bool Stopping() const { return m_stop; }

private:
    int m_fd;
    const std::atomic<bool>& m_stop;
};

class TinyTcpServer
{
public:
    using Behaviour = std::function<void(TcpPeer&)>;

    // Listens on a_nPort (0: any free port). The socket is closed after the behaviour returns.
    explicit TinyTcpServer(Behaviour a_behaviour, int a_nPort = 0) : m_behaviour(std::move(a_behaviour))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(a_nPort));
        m_bListening =
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(m_fd, 16) == 0;
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_nPort = ntohs(addr.sin_port);
        m_accept = std::thread([this] { _AcceptLoop(); });
    }
    ~TinyTcpServer()
    {
        m_bStop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_accept.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(m_mutex);
            workers.swap(m_workers);
        }
        for (auto& t : workers)
            t.join();
    }
    bool Listening() const { return m_bListening; }
    int Port() const { return m_nPort; }
    int Accepted() const { return m_nAccepted; }

    // A port with nothing listening on it (a refused connect), as far as can be told.
    static int FreePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        return ntohs(addr.sin_port);
    }

private:
    void _AcceptLoop()
    {
        while (!m_bStop)
        {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                break;
            ++m_nAccepted;
            std::lock_guard lock(m_mutex);
            m_workers.emplace_back(
                [this, c]
                {
                    TcpPeer peer(c, m_bStop);
                    m_behaviour(peer);
                    ::close(c);
                });
        }
    }

    Behaviour m_behaviour;
    int m_fd = -1;
    int m_nPort = 0;
    bool m_bListening = false;
    std::atomic<int> m_nAccepted{0};
    std::atomic<bool> m_bStop{false};
    std::thread m_accept;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
};

} // namespace d2test
