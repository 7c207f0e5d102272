// Round trips through d2devserver's game side on loopback: an echo request sent by the socket transport and
// its reply taken from the receive queue by the per-frame tick, against a plain blocking socket doing the
// same exchange (the floor the loopback and the server set).
#include "game_server.h"
#include "net/socket.h"
#include "wire.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

constexpr uint16_t kEchoReq = 1003;
constexpr uint16_t kEchoRsp = 1004;

std::unique_ptr<d2dev::GameServer> StartServer(benchmark::State& a_state)
{
    d2dev::GameOptions o;
    o.bLog = false;
    std::string err;
    if (!o.commands.LoadText(R"({"$class": "JsonBase", "m_arrJsonInfos": [{"name": "EchoReq", "id": 1003},
        {"name": "EchoRsp", "id": 1004}]})",
                             err))
        a_state.SkipWithError(err.c_str());
    auto server = std::make_unique<d2dev::GameServer>(std::move(o));
    if (!server->Start(err))
        a_state.SkipWithError(err.c_str());
    return server;
}

void BM_RoundTrip_Socket(benchmark::State& a_state)
{
    auto server = StartServer(a_state);
    cs::Socket socket(1);
    bool connected = false;
    int replies = 0;
    socket.SetOnConnectSuccess([&] { connected = true; });
    socket.SetMessageHandler([&](cs::SocketMessage&) { ++replies; });
    socket.Connect("127.0.0.1", false, server->Port(), false, false);
    for (int i = 0; i < 5000 && !connected; ++i)
    {
        socket.Tick(0.001f);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!connected)
        a_state.SkipWithError("no connection");
    const std::uint8_t payload[16] = {};
    for (auto _ : a_state)
    {
        const int want = replies + 1;
        socket.SendLuaMessage(kEchoReq, payload);
        while (replies < want)
            socket.Tick(0); // the frame loop would tick once a frame; here as fast as it can
    }
    a_state.SetItemsProcessed(a_state.iterations());
    socket.Close();
}
BENCHMARK(BM_RoundTrip_Socket)->UseRealTime();

void BM_RoundTrip_BlockingBaseline(benchmark::State& a_state)
{
    auto server = StartServer(a_state);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server->Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        a_state.SkipWithError("no connection");
    std::string frame = d2dev::EncodeFrame(kEchoReq, std::string(16, '\0'));
    char buf[256];
    for (auto _ : a_state)
    {
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        size_t got = 0;
        while (got < frame.size())
        {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
    }
    a_state.SetItemsProcessed(a_state.iterations());
    ::close(fd);
}
BENCHMARK(BM_RoundTrip_BlockingBaseline)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
