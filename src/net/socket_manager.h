// SocketManager: one Socket per server type, the one message handler of each command id (waits with
// time-outs and registered handlers), and the modal wait-for-server indicator through the UI events
// "WaitServerGuiOpen" and "WaitServerGuiClose".
#pragma once

#include "core/containers/object_pool.h"
#include "core/iupdate.h"
#include "core/singleton.h"
#include "net/message_handler.h"
#include "net/socket.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine::net
{
class TcpService;
}

namespace cs
{

// Threads: main thread only. Handlers and socket callbacks run inside Tick with no lock held, so they may
// call any operation here (send, close, reconnect, remove sockets, add or remove handlers); from inside Tick
// destroy the manager with RequestDestroy. A script error in a handler passes on out of Tick as LuaError
// after the handler's bookkeeping is done; the messages not yet dispatched stay queued, in order.
//
// Design note: every use of a handler gets a serial number. Dispatch and time-outs remember the serial of
// the handler they call and afterwards remove only the entry that still carries it, so a replacement that
// the callback installed (possibly the same pooled object) survives. A handler stays out of its pool while
// one of its calls runs; a removal meanwhile only marks it, and it goes back when the call returns.
class SocketManager : public Singleton<SocketManager>, public IUpdate
{
public:
    // (server type, success).
    using ConnectCallback = std::function<void(int, bool)>;
    // (server type).
    using ServerCallback = std::function<void(int)>;
    using ReceivedCallback = MessageHandlerNormal::ReceivedCallback;
    using TimeoutCallback = MessageHandlerNormal::TimeoutCallback;

    // Destroys the manager now, or at the end of the outermost Tick when asked from inside one.
    static void RequestDestroy();
    // The I/O service for sockets created from now on (null: the process-wide one); it must outlive them.
    void SetTcpService(engine::net::TcpService* a_pService) { m_pService = a_pService; }
    // Where the UI events go (null: EventSystem::SendEventImmediate by name, when the event system exists).
    void SetUiEventSink(Socket::UiEventSink a_sink) { m_uiEventSink = std::move(a_sink); }

    // --- connections ---
    // Needs a port above 0 and a non-empty address, else logs "socket{0}的地址或端口无效".
    void ConnectSocket(int a_nServerType, std::string_view a_strAddr, bool a_bDomain, int a_nPort,
                       bool a_bModal);
    void ReconnectSocket(int a_nServerType);
    void RemoveSocket(int a_nServerType);
    // The connect callbacks first close a modal connection's indicator; a null callback only does that.
    void SetConnectCallback(int a_nServerType, ConnectCallback a_cb);
    void SetConnectCallbackLua(int a_nServerType, const LuaFunction& a_func);
    // A null callback (an unset function) removes the callback.
    void SetDisconnectCallback(int a_nServerType, ServerCallback a_cb);
    void SetDisconnectCallbackLua(int a_nServerType, const LuaFunction& a_func);
    void SetReconnectSuccessCallback(int a_nServerType, ServerCallback a_cb);
    void SetReconnectSuccessCallbackLua(int a_nServerType, const LuaFunction& a_func);
    void SetReconnectFailCallback(int a_nServerType, ServerCallback a_cb);
    void SetReconnectFailCallbackLua(int a_nServerType, const LuaFunction& a_func);
    // The socket of a server type, or null.
    Socket* GetSocket(int a_nServerType) const;

    // --- sending (false, logged, when there is no socket or the socket refuses) ---
    bool SendMsg(int a_nServerType, int a_nCmd, const google::protobuf::MessageLite* a_msg);
    template <class T>
    bool SendMsg(int a_nServerType, int a_nCmd, const T& a_msg)
    {
        Socket* s = _SocketForTypedSend(a_nServerType, a_nCmd);
        return s && s->SendMsg(a_nCmd, a_msg);
    }
    // Sends CSNetData's bytes.
    bool SendLuaMessage(int a_nServerType, int a_nCmd);

    // --- receiving ---
    // Waits once (modal, removed by the reply, the time-out or CancelWaitMsg). Refused with
    // "等待消息错误，消息{0}已经存在消息处理" when the id has a handler.
    void WaitMsg(int a_nCmd, ReceivedCallback a_onReceived, float a_fTimeout, TimeoutCallback a_onTimeout);
    void WaitMsg(int a_nCmd, const LuaFunction& a_onReceived, const LuaTable& a_receivedSelf,
                 float a_fTimeout, const LuaFunction& a_onTimeout, const LuaTable& a_timeoutSelf);
    void CancelWaitMsg(int a_nCmd);
    // Replaces any handler of the id with one that stays (not modal, no time-out).
    void RegisterMsgHandler(int a_nCmd, ReceivedCallback a_onReceived);
    void RegisterMsgHandler(int a_nCmd, const LuaFunction& a_onReceived, const LuaTable& a_self,
                            int a_nGroupID);
    void UnRegisterMsgHandler(int a_nCmd);
    void UnRegisterMsgHandlers(int a_nGroupID);
    // Dispatches one message to the handler of its command id (dropped silently without one).
    void HandleMsg(SocketMessage& a_msg);
    void HandleMsg(int a_nCmd, std::span<const std::uint8_t> a_payload);

    // Ticks every socket (connection results, messages), then the time-outs.
    void Tick(float a_fElapsed) override;

    // --- observation ---
    MessageHandlerBase* GetMsgHandler(int a_nCmd) const;
    int GetMsgHandlerCount() const { return static_cast<int>(m_dictMsgHandlers.size()); }
    int GetSocketCount() const { return static_cast<int>(m_dictSocket.size()); }
    const ObjectPool<MessageHandlerNormal>& GetNormalPool() const { return *m_poolMsgHandlerNormal; }
    const ObjectPool<MessageHandlerLua>& GetLuaPool() const { return *m_poolMsgHandlerLua; }

protected:
    void _Initialize() override;
    void _Clear() override;

private:
    // One use of a handler, as a walk remembers it.
    struct HandlerUse
    {
        MessageHandlerBase* handler = nullptr;
        std::uint64_t serial = 0;
    };
    class RunScope;

    Socket& _GetOrCreateSocket(int a_nServerType);
    Socket* _SocketForTypedSend(int a_nServerType, int a_nCmd) const;
    // A one-shot wait (modal, with its time limit) or a registered handler (kept after each message).
    enum class EHandlerKind
    {
        Wait,
        Registered
    };
    void _AddMsgHandler(MessageHandlerBase* a_handler, int a_nCmd, float a_fTimeLimit, int a_nGroupID,
                        EHandlerKind a_eKind);
    void _RemoveMsgHandler(int a_nCmd);
    // Removes the entry of a_use.handler's command only while it still holds that use.
    void _RemoveIfSame(const HandlerUse& a_use);
    void _ReleaseHandler(MessageHandlerBase* a_handler);
    void _SendUiEvent(std::string_view a_strEvent, std::string_view a_strText);
    // Calls a_call on the handler of a_use, kept out of its pool meanwhile, then removes the use unless it
    // keeps waiting (on a script error too, which then passes on).
    template <class F>
    void _Run(const HandlerUse& a_use, F&& a_call);
    void _OnSocketMessage(Socket& a_socket, SocketMessage& a_msg);
    void _InstallConnectCallbacks(Socket& a_socket, ConnectCallback a_cb);
    void _CloseConnectModal(Socket& a_socket, std::string_view a_strText);
    void _TickTimeouts(float a_fElapsed);

    std::unordered_map<int, std::shared_ptr<Socket>> m_dictSocket;
    std::unique_ptr<ObjectPool<MessageHandlerNormal>> m_poolMsgHandlerNormal;
    std::unique_ptr<ObjectPool<MessageHandlerLua>> m_poolMsgHandlerLua;
    std::unordered_map<int, MessageHandlerBase*> m_dictMsgHandlers;
    std::uint64_t m_nNextSerial = 0;
    engine::net::TcpService* m_pService = nullptr;
    Socket::UiEventSink m_uiEventSink;
    int m_nBusyDepth = 0; // Tick and HandleMsg calls in progress
    bool m_bDestroyRequested = false;
    std::vector<std::shared_ptr<Socket>> m_listTickSockets; // the outermost Tick's snapshot
    std::vector<HandlerUse> m_listTickHandlers;             // the outermost Tick's snapshot
};

} // namespace cs
