// Socket: one TCP connection to one game server (a server type chosen by the scripts). It frames outgoing
// messages, reassembles incoming frames on the I/O thread, hands results to the main thread in Tick,
// reconnects on command and drives the modal wait-for-server indicator.
#pragma once

#include "net/socket_message.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace engine::net
{
class TcpService;
}
namespace google::protobuf
{
class MessageLite;
}

namespace cs
{

// Threads: every method is for the main thread. The I/O thread only sets flags and enqueues complete
// messages, each under its own lock; Tick consumes them. Callbacks, the message handler and the UI event
// sink run inside Tick (or inside Connect, Reconnect and Close for the sink) with no lock held, so they may
// call any method of the socket, destroy it included.
class Socket
{
public:
    using Callback = std::function<void()>;
    // Receives each message in Tick; the message goes back to the pool afterwards (copy what you keep).
    using MessageHandler = std::function<void(SocketMessage& a_msg)>;
    // Sends a UI event by name with its text ("WaitServerGuiOpen", "WaitServerGuiClose").
    using UiEventSink = std::function<void(std::string_view a_strEvent, std::string_view a_strText)>;

    static constexpr int kReceiveBufferSize = 1024;
    static constexpr int kReconnectTimes = 3;
    static constexpr float kFirstReconnectDelay = 0.01f;
    static constexpr float kReconnectInterval = 2.0f;
    // Received frames announcing more payload than this are refused and the connection closed.
    static constexpr int kDefaultMaxReceivePayload = 4 * 1024 * 1024;

    // Frames handed to a connection, and messages dispatched to the handler, by every socket of the process
    // so far (main thread; reports and tests).
    static long long GetTotalSentFrames() { return ms_nSentFrames; }
    static long long GetTotalDispatchedMessages() { return ms_nDispatched; }

    // a_pService: the I/O service to use (null: the process-wide one); it must outlive the socket.
    explicit Socket(int a_nServerType, engine::net::TcpService* a_pService = nullptr);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Marks the socket valid, stores the modal flag and sets the connection up; a modal connect opens one
    // waiting indicator. Failures arrive as the connect-fail (or reconnect-fail) callback in a later Tick.
    void Connect(std::string_view a_strAddr, bool a_bDomain, int a_nPort, bool a_bReconnect, bool a_bModal);
    // Three attempts, 0.01 s then 2 s apart, with the last connection's address. Nothing when not valid.
    void Reconnect();
    // Not valid any more: closes the indicators it opened, stops a scheduled reconnect, tears down.
    void Close();
    // The main-thread hand-off: callbacks, messages, the reconnect timer. Nothing while not valid.
    void Tick(float a_fElapsed);

    // Encodes and sends one frame; false (logged) without a connection, when the message cannot be encoded,
    // or when it does not fit a frame (command id outside 0..65535, payload of 16 MiB or more).
    bool SendMsg(int a_nCmd, const google::protobuf::MessageLite* a_msg);
    template <class T>
    bool SendMsg(int a_nCmd, const T& a_msg)
    {
        _LogSendMsg(true);
        return _SendEncoded(a_nCmd, &a_msg);
    }
    // Sends the bytes the scripts produced as one frame; the same failures as SendMsg.
    bool SendLuaMessage(int a_nCmd, std::span<const std::uint8_t> a_data);

    // The zero-byte probe: true when connected (or the send would block).
    bool IsConnected();

    bool GetModal() const { return m_bModal; }
    void SetModal(bool a_b) { m_bModal = a_b; }
    int GetServerType() const { return m_serverType; }
    int GetModalUICount() const { return m_nModalUICount; }
    void SetModalUICount(int a_n) { m_nModalUICount = a_n; }
    bool IsValid() const { return m_bValid; }
    void SetValid(bool a_b) { m_bValid = a_b; }
    const std::string& GetAddr() const { return m_strAddr; }
    bool GetDomain() const { return m_bDomain; }
    int GetPort() const { return m_nPort; }
    float GetReconnectTime() const { return m_fReconnectTime; }
    int GetReconnectCount() const { return m_nReconnectCount; }
    // True between set-up and teardown (the platform socket exists).
    bool HasConnection() const { return m_bHasSocket; }

    const Callback& GetOnConnectSuccess() const { return m_onConnectSuccess; }
    void SetOnConnectSuccess(Callback a_cb) { m_onConnectSuccess = std::move(a_cb); }
    const Callback& GetOnConnectFail() const { return m_onConnectFail; }
    void SetOnConnectFail(Callback a_cb) { m_onConnectFail = std::move(a_cb); }
    const Callback& GetOnDisconnect() const { return m_onDisconnect; }
    void SetOnDisconnect(Callback a_cb) { m_onDisconnect = std::move(a_cb); }
    const Callback& GetOnReconnectSuccess() const { return m_onReconnectSuccess; }
    void SetOnReconnectSuccess(Callback a_cb) { m_onReconnectSuccess = std::move(a_cb); }
    const Callback& GetOnReconnectFail() const { return m_onReconnectFail; }
    void SetOnReconnectFail(Callback a_cb) { m_onReconnectFail = std::move(a_cb); }
    // The handler must not be replaced from inside itself.
    void SetMessageHandler(MessageHandler a_handler) { m_onMessage = std::move(a_handler); }
    void SetUiEventSink(UiEventSink a_sink) { m_uiEventSink = std::move(a_sink); }
    // The receive limit (0..16 MiB - 1); takes effect with the next received bytes. Any value is safe.
    void SetMaxReceivePayload(int a_nBytes);

    // Messages waiting for the next Tick. Any thread.
    int GetQueuedCount() const;
    // The message pool (messages created and idle). Main thread.
    const SocketMessagePool& GetMessagePool() const;

    // Sends "WaitServerGuiClose" once for each indicator this socket holds; the count becomes 0.
    void _ClearModalUI();
    // Closes and forgets the platform connection; queued messages stay queued.
    void _ClearSocket();

private:
    static inline long long ms_nSentFrames = 0;
    static inline long long ms_nDispatched = 0;
    struct Core;

    void _InitSocket(const std::string& a_strAddr, bool a_bDomain, int a_nPort, bool a_bReconnect);
    bool _SendEncoded(int a_nCmd, const google::protobuf::MessageLite* a_msg);
    bool _SendFrame(int a_nCmd, std::span<const std::uint8_t> a_payload, bool a_bLua);
    void _LogSendMsg(bool a_bTyped);
    void _SendUiEvent(std::string_view a_strEvent, const std::string& a_strText);
    void _DispatchMessages(const std::shared_ptr<Core>& a_core, const bool& a_bDestroyed);

    bool m_bModal = false;
    int m_serverType = 0;
    std::string m_strAddr;
    bool m_bDomain = false;
    int m_nPort = -1;
    bool m_bHasSocket = false;           // the platform socket exists
    std::uint64_t m_nLiveGeneration = 0; // the connection generation whose results Tick accepts
    std::uint8_t m_headByte[5] = {};     // send header scratch
    float m_fReconnectTime = 0;          // countdown to the next attempt; <= 0: none scheduled
    int m_nReconnectCount = 0;           // attempts left
    Callback m_onConnectSuccess;
    Callback m_onConnectFail;
    Callback m_onDisconnect;
    Callback m_onReconnectSuccess;
    Callback m_onReconnectFail;
    MessageHandler m_onMessage;
    UiEventSink m_uiEventSink;
    bool m_bValid = false;
    int m_nModalUICount = 0;
    bool* m_pDestroyed = nullptr; // set by Tick so that a callback destroying the socket is noticed
    std::shared_ptr<Core> m_core; // the state the I/O thread shares
};

} // namespace cs
