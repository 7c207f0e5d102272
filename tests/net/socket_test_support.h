// The fixture of the Socket tests: an I/O service of its own, a socket whose callbacks, messages and UI
// events are recorded, and a pump that ticks it until a condition holds.
#pragma once

#include "engine/net/tcp.h"
#include "net/socket.h"
#include "net_test_support.h"

#include <chrono>
#include <memory>
#include <thread>

namespace d2test
{

class SocketTest : public NetLogTest
{
protected:
    static constexpr int kType = 7;

    struct Seen
    {
        int connectOk = 0, connectFail = 0, disconnect = 0, reconnectOk = 0, reconnectFail = 0;
        std::vector<std::pair<std::string, std::string>> events;
        std::vector<std::pair<int, std::string>> messages;
    };

    void TearDown() override
    {
        m_socket.reset();
        m_service.reset();
        NetLogTest::TearDown();
    }

    cs::Socket& Make()
    {
        m_socket = std::make_unique<cs::Socket>(kType, m_service.get());
        m_socket->SetOnConnectSuccess([this] { ++m_seen.connectOk; });
        m_socket->SetOnConnectFail([this] { ++m_seen.connectFail; });
        m_socket->SetOnDisconnect([this] { ++m_seen.disconnect; });
        m_socket->SetOnReconnectSuccess([this] { ++m_seen.reconnectOk; });
        m_socket->SetOnReconnectFail([this] { ++m_seen.reconnectFail; });
        m_socket->SetMessageHandler(
            [this](cs::SocketMessage& a_msg)
            {
                m_seen.messages.emplace_back(a_msg.cmd,
                                             std::string(reinterpret_cast<const char*>(a_msg.data.GetData()),
                                                         static_cast<size_t>(a_msg.data.GetDataCount())));
            });
        m_socket->SetUiEventSink([this](std::string_view a_event, std::string_view a_text)
                                 { m_seen.events.emplace_back(a_event, a_text); });
        return *m_socket;
    }

    // Ticks (with no time passing) until a_pred holds or a_ms pass.
    template <class P>
    bool Pump(P a_pred, int a_ms = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(a_ms);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (m_socket)
                m_socket->Tick(0);
            if (a_pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return a_pred();
    }
    // Ticks for a_ms whatever happens (to see that nothing more arrives).
    void PumpFor(int a_ms)
    {
        Pump([] { return false; }, a_ms);
    }

    static std::span<const std::uint8_t> Bytes(std::string_view a_s)
    {
        return {reinterpret_cast<const std::uint8_t*>(a_s.data()), a_s.size()};
    }

    std::unique_ptr<engine::net::TcpService> m_service = engine::net::CreateTcpService();
    std::unique_ptr<cs::Socket> m_socket;
    Seen m_seen;
};

} // namespace d2test
