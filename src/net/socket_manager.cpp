// SocketManager: sockets by server type, handler bookkeeping (add, remove, groups, dispatch, time-outs) and
// the connect wrappers that close a modal connection's indicator.
#include "net/socket_manager.h"

#include "core/composite_format.h"
#include "core/events/event_system.h"
#include "core/logger.h"
#include "net/cs_net_data.h"
#include "net/net_texts.h"
#include "net/socket_manager_texts.h"

namespace cs
{

namespace t = socket_manager_texts;

namespace
{
template <class... A>
std::string _Text(std::string_view a_strFormat, const A&... a_args)
{
    // At least one argument is needed: with an empty pack the array would have no elements, which
    // does not compile.
    const FormatArg args[] = {FormatArg(a_args)...};
    return FormatOrRaw(a_strFormat, args);
}
} // namespace

// Counts the operations in progress; the outermost one carries out a destroy requested meanwhile. Nothing
// may touch the manager after this scope ends.
class SocketManager::RunScope
{
public:
    // HandleMsg called from a socket's Tick nests inside the manager's Tick, so this is a depth
    // and not a flag.
    explicit RunScope(SocketManager& a_m) : m_m(a_m) { ++m_m.m_nBusyDepth; }
    ~RunScope()
    {
        // Example: Tick holds depth 1 and HandleMsg raises it to 2. If the handler calls
        // RequestDestroy, the inner scope drops to 1 and returns, and Tick's own scope reaches 0
        // and destroys.
        if (--m_m.m_nBusyDepth > 0 || !m_m.m_bDestroyRequested)
            return;
        // Cleared while the manager still exists; after Destroy, m_m refers to a dead object.
        m_m.m_bDestroyRequested = false;
        // Nothing may escape here: a destructor is noexcept by default, and this one may already
        // be running because a script error is unwinding the stack, so a second exception would
        // end the process.
        try
        {
            Destroy();
        }
        catch (const std::exception& e)
        {
            Logger::ReportShutdownError(e.what());
        }
        catch (...)
        {
            Logger::ReportShutdownError("SocketManager destroy failed");
        }
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    SocketManager& m_m;
};

void SocketManager::RequestDestroy()
{
    SocketManager* m = TryGet();
    if (!m)
        return;
    if (m->m_nBusyDepth > 0)
    {
        // Just a mark, so repeated requests collapse into one. Tick and HandleMsg test it to stop
        // early, and the outermost RunScope acts on it.
        m->m_bDestroyRequested = true;
        return;
    }
    Destroy();
}

void SocketManager::_Initialize()
{
    // The transport's log modules, unless the game registered them first: connection life on, per-receive
    // detail off.
    Logger::RegisterDefaultModules(
        {{net_texts::kModuleNet, true}, {net_texts::kModuleData, false}, {net_texts::kModuleCommon, true}});
    m_poolMsgHandlerNormal = std::make_unique<ObjectPool<MessageHandlerNormal>>(
        ObjectPool<MessageHandlerNormal>::Action(), [](MessageHandlerNormal& a_h) { a_h.Clear(); });
    m_poolMsgHandlerLua = std::make_unique<ObjectPool<MessageHandlerLua>>(
        ObjectPool<MessageHandlerLua>::Action(), [](MessageHandlerLua& a_h) { a_h.Clear(); });
}

void SocketManager::_Clear()
{
    // Sockets are closed while they are still in the map and the manager is intact, because
    // closing sends indicator events through the sink, which calls back into this object.
    for (auto& [type, socket] : m_dictSocket)
    {
        socket->Close();
        Logger::LogEx(net_texts::kModuleNet, t::kClosingSocket, type);
    }
    m_dictSocket.clear();
    // Idle handlers go now with the script references they kept; handlers still registered are freed with
    // the pools when the manager goes.
    m_poolMsgHandlerNormal->Clear();
    m_poolMsgHandlerLua->Clear();
}

// ---- connections ----

Socket& SocketManager::_GetOrCreateSocket(int a_nServerType)
{
    if (auto it = m_dictSocket.find(a_nServerType); it != m_dictSocket.end())
        return *it->second;
    // The service is read once, at creation, so a later SetTcpService does not move this socket.
    auto socket = std::make_shared<Socket>(a_nServerType, m_pService);
    Socket* s = socket.get();
    // The lambdas are stored in the socket itself, so they capture a raw pointer; a shared_ptr
    // would form a cycle that keeps the socket alive after its removal.
    s->SetMessageHandler([this, s](SocketMessage& a_msg) { _OnSocketMessage(*s, a_msg); });
    s->SetUiEventSink([this](std::string_view a_strEvent, std::string_view a_strText)
                      { _SendUiEvent(a_strEvent, a_strText); });
    // Without a connect callback the wrappers still close a modal connection's indicator.
    _InstallConnectCallbacks(*s, nullptr);
    m_dictSocket.emplace(a_nServerType, std::move(socket));
    return *s;
}

// The result is borrowed: the map owns the socket, so do not keep the pointer across a call that
// may remove it.
Socket* SocketManager::GetSocket(int a_nServerType) const
{
    const auto it = m_dictSocket.find(a_nServerType);
    return it == m_dictSocket.end() ? nullptr : it->second.get();
}

void SocketManager::ConnectSocket(int a_nServerType, std::string_view a_strAddr, bool a_bDomain, int a_nPort,
                                  bool a_bModal)
{
    // Checked before the socket is looked up, so a bad request neither creates an entry nor
    // disturbs a connection that is already running.
    if (a_nPort <= 0 || a_strAddr.empty())
    {
        Logger::Error(t::kBadAddress, a_nServerType);
        return;
    }
    Socket& s = _GetOrCreateSocket(a_nServerType);
    // Drops the previous connection along with its indicators and any scheduled reconnect, so that
    // none of it carries over into the new one.
    s.Close();
    s.Connect(a_strAddr, a_bDomain, a_nPort, false, a_bModal);
}

void SocketManager::ReconnectSocket(int a_nServerType)
{
    if (Socket* s = GetSocket(a_nServerType))
        s->Reconnect();
}

void SocketManager::RemoveSocket(int a_nServerType)
{
    const auto it = m_dictSocket.find(a_nServerType);
    if (it == m_dictSocket.end())
        return;
    // A Tick walking the sockets keeps its own hold, so the socket outlives a removal from its callbacks.
    const std::shared_ptr<Socket> socket = std::move(it->second);
    // Erased before Close, whose UI events can run other code: that code already finds no socket
    // of this type and may create a new one without it being erased here. The local shared_ptr
    // keeps the old socket alive through Close.
    m_dictSocket.erase(it);
    socket->Close();
}

void SocketManager::_CloseConnectModal(Socket& a_socket, std::string_view a_strText)
{
    // With a count of 0 there is no indicator left to close, and a close event would have no
    // matching open.
    if (!a_socket.GetModal() || a_socket.GetModalUICount() <= 0)
        return;
    // Lowered before the event goes out, so an event handler sees the new count. After a modal
    // connect the count goes from 1 to 0, and a later Close has no indicator left to close for it.
    a_socket.SetModalUICount(a_socket.GetModalUICount() - 1);
    _SendUiEvent(net_texts::kEventWaitClose, a_strText);
}

void SocketManager::_InstallConnectCallbacks(Socket& a_socket, ConnectCallback a_cb)
{
    Socket* s = &a_socket;
    const int type = a_socket.GetServerType();
    a_socket.SetOnConnectSuccess(
        [this, s, type, a_cb]
        {
            // The indicator closes before a_cb runs. If a_cb started another modal connect on this
            // socket first, the new connection's indicator would be the one closed here.
            _CloseConnectModal(*s, _Text(t::kModalConnectSuccess, type));
            if (a_cb)
                a_cb(type, true);
        });
    a_socket.SetOnConnectFail(
        [this, s, type, a_cb]
        {
            _CloseConnectModal(*s, _Text(t::kModalConnectFail, type));
            if (a_cb)
                a_cb(type, false);
        });
}

void SocketManager::SetConnectCallback(int a_nServerType, ConnectCallback a_cb)
{
    // Creates the socket when needed, so callbacks can be installed before ConnectSocket, which
    // then reuses the same object.
    _InstallConnectCallbacks(_GetOrCreateSocket(a_nServerType), std::move(a_cb));
}

void SocketManager::SetConnectCallbackLua(int a_nServerType, const LuaFunction& a_func)
{
    // Left empty for an unset function, so that the wrapper's null test skips it and just the
    // indicator is closed.
    ConnectCallback cb;
    if (a_func)
        cb = [a_func](int a_nType, bool a_bOk) { a_func.Call(a_nType, a_bOk); };
    SetConnectCallback(a_nServerType, std::move(cb));
}

namespace
{
Socket::Callback _ServerCallback(int a_nServerType, SocketManager::ServerCallback a_cb)
{
    // An empty callback must stay empty. Wrapped in the lambda below it would look set, and
    // calling it would throw std::bad_function_call.
    if (!a_cb)
        return {};
    return [a_nServerType, cb = std::move(a_cb)] { cb(a_nServerType); };
}
SocketManager::ServerCallback _LuaServerCallback(const LuaFunction& a_func)
{
    // Passes "unset" on as an empty function, which _ServerCallback turns into an empty socket
    // callback in turn.
    if (!a_func)
        return {};
    return [a_func](int a_nType) { a_func.Call(a_nType); };
}
} // namespace

void SocketManager::SetDisconnectCallback(int a_nServerType, ServerCallback a_cb)
{
    _GetOrCreateSocket(a_nServerType).SetOnDisconnect(_ServerCallback(a_nServerType, std::move(a_cb)));
}
void SocketManager::SetDisconnectCallbackLua(int a_nServerType, const LuaFunction& a_func)
{
    SetDisconnectCallback(a_nServerType, _LuaServerCallback(a_func));
}
void SocketManager::SetReconnectSuccessCallback(int a_nServerType, ServerCallback a_cb)
{
    _GetOrCreateSocket(a_nServerType).SetOnReconnectSuccess(_ServerCallback(a_nServerType, std::move(a_cb)));
}
void SocketManager::SetReconnectSuccessCallbackLua(int a_nServerType, const LuaFunction& a_func)
{
    SetReconnectSuccessCallback(a_nServerType, _LuaServerCallback(a_func));
}
void SocketManager::SetReconnectFailCallback(int a_nServerType, ServerCallback a_cb)
{
    _GetOrCreateSocket(a_nServerType).SetOnReconnectFail(_ServerCallback(a_nServerType, std::move(a_cb)));
}
void SocketManager::SetReconnectFailCallbackLua(int a_nServerType, const LuaFunction& a_func)
{
    SetReconnectFailCallback(a_nServerType, _LuaServerCallback(a_func));
}

// ---- sending ----

bool SocketManager::SendMsg(int a_nServerType, int a_nCmd, const google::protobuf::MessageLite* a_msg)
{
    // Sending looks the socket up without creating one; a type that was never set up is logged and
    // refused.
    Socket* s = GetSocket(a_nServerType);
    if (!s)
    {
        Logger::Error(t::kSendNoSocket, a_nCmd, a_nServerType);
        return false;
    }
    return s->SendMsg(a_nCmd, a_msg);
}

Socket* SocketManager::_SocketForTypedSend(int a_nServerType, int a_nCmd) const
{
    Socket* s = GetSocket(a_nServerType);
    if (!s)
        Logger::Error(t::kSendTypedNoSocket, a_nCmd, a_nServerType);
    return s;
}

bool SocketManager::SendLuaMessage(int a_nServerType, int a_nCmd)
{
    Socket* s = GetSocket(a_nServerType);
    if (!s)
    {
        Logger::Error(t::kSendLuaNoSocket, a_nCmd, a_nServerType);
        return false;
    }
    // The bytes are taken from CSNetData at this moment, so the scripts must have placed their
    // payload there before calling.
    return s->SendLuaMessage(a_nCmd, CSNetData::GetData());
}

// ---- UI events ----

void SocketManager::_SendUiEvent(std::string_view a_strEvent, std::string_view a_strText)
{
    // A sink replaces the event system as the destination; an event does not go to both.
    if (m_uiEventSink)
    {
        m_uiEventSink(a_strEvent, a_strText);
        return;
    }
    // Never creates the event system: at shutdown it is gone before the socket manager.
    if (EventSystem* es = EventSystem::TryGet())
        es->SendEventImmediate(a_strEvent, EventVar(a_strText));
}

// ---- handlers ----

void SocketManager::_AddMsgHandler(MessageHandlerBase* a_handler, int a_nCmd, float a_fTimeLimit,
                                   int a_nGroupID, EHandlerKind a_eKind)
{
    // The kind sets both flags in opposite ways: a wait is modal and goes after one call, a
    // registered handler is not modal and stays.
    const bool bWait = a_eKind == EHandlerKind::Wait;
    a_handler->m_nCmd = a_nCmd;
    a_handler->m_fTimeLimit = a_fTimeLimit;
    a_handler->m_fCurrentWaitTime = 0;
    a_handler->m_nGroupID = a_nGroupID;
    a_handler->m_bKeepWait = !bWait;
    a_handler->m_bIsModal = bWait;
    // Never orphan a handler: one already there goes the ordinary way (its indicator closes).
    _RemoveMsgHandler(a_handler->m_nCmd);
    // Counting starts at 1, which leaves 0 free to mean "not registered". Taken after the removal
    // above, so the newest entry has the highest serial.
    a_handler->m_nSerial = ++m_nNextSerial;
    m_dictMsgHandlers[a_handler->m_nCmd] = a_handler;
    // Sent last, when the entry is complete in the map, so an event handler that cancels this wait
    // finds it.
    if (a_handler->m_bIsModal)
        _SendUiEvent(net_texts::kEventWaitOpen, _Text(t::kModalWait, a_handler->m_nCmd));
}

void SocketManager::_ReleaseHandler(MessageHandlerBase* a_handler)
{
    // From here on any HandlerUse that remembers the old serial no longer matches.
    a_handler->m_nSerial = 0;
    // Back in the pool, the object could be handed out again and its callback overwritten while
    // that callback is still executing. _Run finishes the release when the last call returns.
    if (a_handler->m_nRunning > 0)
    {
        a_handler->m_bReleasePending = true;
        return;
    }
    // The casts rely on m_eKind matching the real type, and each object must return to the pool
    // that made it.
    if (a_handler->m_eKind == MessageHandlerBase::EKind::Normal)
        m_poolMsgHandlerNormal->Release(static_cast<MessageHandlerNormal*>(a_handler));
    else
        m_poolMsgHandlerLua->Release(static_cast<MessageHandlerLua*>(a_handler));
}

void SocketManager::_RemoveMsgHandler(int a_nCmd)
{
    const auto it = m_dictMsgHandlers.find(a_nCmd);
    if (it == m_dictMsgHandlers.end())
        return;
    MessageHandlerBase* h = it->second;
    m_dictMsgHandlers.erase(it);
    // Read before the release, since afterwards the object may already belong to another command.
    const bool bModal = h->m_bIsModal;
    h->m_bIsModal = false;
    _ReleaseHandler(h);
    // Last: an event handler may add or remove handlers, the map is consistent by now.
    if (bModal)
        _SendUiEvent(net_texts::kEventWaitClose, _Text(t::kModalCancel, a_nCmd));
}

void SocketManager::_RemoveIfSame(const HandlerUse& a_use)
{
    // This reads a handler that may have been released meanwhile, so it depends on the pools
    // keeping idle objects alive. A released one shows serial 0 and a reused one a newer number.
    if (a_use.handler->m_nSerial != a_use.serial)
        return;
    const auto it = m_dictMsgHandlers.find(a_use.handler->m_nCmd);
    if (it != m_dictMsgHandlers.end() && it->second == a_use.handler)
        _RemoveMsgHandler(a_use.handler->m_nCmd);
}

template <class F>
void SocketManager::_Run(const HandlerUse& a_use, F&& a_call)
{
    MessageHandlerBase* h = a_use.handler;
    // A count, because a callback can dispatch the same command again; the object may be released
    // when the outermost call has returned.
    ++h->m_nRunning;
    // After the call, on a script error too: a non-waiting use that is still registered is removed, and a
    // handler removed during its call goes back to its pool.
    auto after = [&]
    {
        // Lowered first, so the removal below can return the handler to its pool directly.
        // Example: a wait with serial 5 registers a new handler for its own id. The old one drops
        // to serial 0 and is marked for release, the new one gets 6, and since 0 is not 5 the new
        // entry is left alone.
        --h->m_nRunning;
        if (h->m_nSerial == a_use.serial && !h->m_bKeepWait)
            _RemoveIfSame(a_use);
        if (h->m_nRunning == 0 && h->m_bReleasePending)
        {
            // Reset before the object goes back; a flag left set would send its next user to the
            // pool after a single call.
            h->m_bReleasePending = false;
            _ReleaseHandler(h);
        }
    };
    try
    {
        a_call(*h);
    }
    catch (...)
    {
        after();
        throw;
    }
    after();
}

void SocketManager::WaitMsg(int a_nCmd, ReceivedCallback a_onReceived, float a_fTimeout,
                            TimeoutCallback a_onTimeout)
{
    // Tested before taking an object from the pool. A wait is still registered while its own
    // callback runs, so waiting for the same id from inside that callback is refused too.
    if (m_dictMsgHandlers.contains(a_nCmd))
    {
        Logger::Error(t::kWaitExists, a_nCmd);
        return;
    }
    MessageHandlerNormal* h = m_poolMsgHandlerNormal->Get();
    h->SetOnMsgReceived(std::move(a_onReceived));
    h->SetOnMsgTimeout(std::move(a_onTimeout));
    // A limit of 0 or less means no time-out, because _TickTimeouts collects just the limits above
    // 0. The group is 0, as for handlers registered without a group.
    _AddMsgHandler(h, a_nCmd, a_fTimeout, 0, EHandlerKind::Wait);
}

void SocketManager::WaitMsg(int a_nCmd, const LuaFunction& a_onReceived, const LuaTable& a_receivedSelf,
                            float a_fTimeout, const LuaFunction& a_onTimeout, const LuaTable& a_timeoutSelf)
{
    if (m_dictMsgHandlers.contains(a_nCmd))
    {
        Logger::Error(t::kWaitExists, a_nCmd);
        return;
    }
    MessageHandlerLua* h = m_poolMsgHandlerLua->Get();
    h->SetOnMsgReceived(a_onReceived);
    h->SetReceivedSelfTable(a_receivedSelf);
    h->SetOnMsgTimeout(a_onTimeout);
    h->SetTimeoutSelfTable(a_timeoutSelf);
    _AddMsgHandler(h, a_nCmd, a_fTimeout, 0, EHandlerKind::Wait);
}

void SocketManager::CancelWaitMsg(int a_nCmd)
{
    _RemoveMsgHandler(a_nCmd);
}

void SocketManager::RegisterMsgHandler(int a_nCmd, ReceivedCallback a_onReceived)
{
    // Done before Get, so the old object can return to the pool and serve again under a new
    // serial. If it was a wait, its indicator closes.
    _RemoveMsgHandler(a_nCmd);
    MessageHandlerNormal* h = m_poolMsgHandlerNormal->Get();
    h->SetOnMsgReceived(std::move(a_onReceived));
    h->SetOnMsgTimeout(nullptr);
    _AddMsgHandler(h, a_nCmd, 0, 0, EHandlerKind::Registered);
}

void SocketManager::RegisterMsgHandler(int a_nCmd, const LuaFunction& a_onReceived, const LuaTable& a_self,
                                       int a_nGroupID)
{
    _RemoveMsgHandler(a_nCmd);
    MessageHandlerLua* h = m_poolMsgHandlerLua->Get();
    h->SetOnMsgReceived(a_onReceived);
    h->SetReceivedSelfTable(a_self);
    h->SetOnMsgTimeout(LuaFunction());
    h->SetTimeoutSelfTable(LuaTable());
    _AddMsgHandler(h, a_nCmd, 0, a_nGroupID, EHandlerKind::Registered);
}

void SocketManager::UnRegisterMsgHandler(int a_nCmd)
{
    _RemoveMsgHandler(a_nCmd);
}

void SocketManager::UnRegisterMsgHandlers(int a_nGroupID)
{
    // Collected first, because erasing entries and running event handlers would invalidate an
    // iterator over the map. Group 0 also matches waits and handlers registered without a group.
    std::vector<HandlerUse> group;
    for (const auto& [cmd, h] : m_dictMsgHandlers)
        if (h->m_nGroupID == a_nGroupID)
            group.push_back({h, h->m_nSerial});
    for (const HandlerUse& use : group)
    {
        // An event handler of an earlier removal may have removed or reused this one.
        MessageHandlerBase* h = use.handler;
        if (h->m_nSerial != use.serial)
            continue;
        // The id is copied because the message below needs it after the handler has been released.
        const int cmd = h->m_nCmd;
        m_dictMsgHandlers.erase(cmd);
        const bool bModal = h->m_bIsModal;
        h->m_bIsModal = false;
        _ReleaseHandler(h);
        if (bModal)
            _SendUiEvent(net_texts::kEventWaitClose, _Text(t::kModalGroup, a_nGroupID, cmd));
    }
}

MessageHandlerBase* SocketManager::GetMsgHandler(int a_nCmd) const
{
    const auto it = m_dictMsgHandlers.find(a_nCmd);
    return it == m_dictMsgHandlers.end() ? nullptr : it->second;
}

// ---- dispatch and tick ----

void SocketManager::HandleMsg(SocketMessage& a_msg)
{
    // The bytes still belong to the message, which returns to its pool after dispatch; a handler
    // must copy what it wants to keep.
    HandleMsg(a_msg.cmd, a_msg.data.Bytes());
}

void SocketManager::HandleMsg(int a_nCmd, std::span<const std::uint8_t> a_payload)
{
    // Once a destroy is asked for, messages are dropped as the sockets will be.
    if (m_bDestroyRequested)
        return;
    const auto it = m_dictMsgHandlers.find(a_nCmd);
    if (it == m_dictMsgHandlers.end())
        return;
    // Handler and serial are copied out of the map, as the callback may change the map and
    // invalidate the iterator.
    const HandlerUse use{it->second, it->second->m_nSerial};
    // Covers calls from outside Tick as well: a destroy requested by the handler waits until _Run
    // has finished its bookkeeping.
    RunScope scope(*this);
    _Run(use, [&](MessageHandlerBase& a_h)
         { a_h.HandleMessageReceived(a_payload, static_cast<int>(a_payload.size())); });
}

void SocketManager::_OnSocketMessage(Socket& a_socket, SocketMessage& a_msg)
{
    try
    {
        HandleMsg(a_msg);
    }
    catch (...)
    {
        // The error leaves the socket's dispatch before the socket gives the message back: give it back
        // here. The socket keeps the messages after it queued, in order, for its next Tick.
        const_cast<SocketMessagePool&>(a_socket.GetMessagePool()).Release(&a_msg);
        throw;
    }
}

void SocketManager::Tick(float a_fElapsed)
{
    // Declared first so that it ends last: the snapshot is cleared while the manager still exists,
    // and after that a pending destroy may run.
    RunScope scope(*this);
    // The outermost Tick reuses the member snapshots; a Tick nested in a callback takes its own.
    const bool bOuter = m_listTickSockets.empty() && m_listTickHandlers.empty();
    // Both lists are tested because either may be empty in a nested Tick: the handler list during
    // a socket's callback, the socket list during a time-out when there are no sockets.
    std::vector<std::shared_ptr<Socket>> nestedSockets;
    std::vector<std::shared_ptr<Socket>>& sockets = bOuter ? m_listTickSockets : nestedSockets;
    // Clears on an exception too. Entries left behind would keep removed sockets alive and make
    // every later Tick look nested.
    struct ClearOnExit
    {
        std::vector<std::shared_ptr<Socket>>& list;
        ~ClearOnExit() { list.clear(); }
    } clearSockets{sockets};
    for (const auto& [type, socket] : m_dictSocket)
        sockets.push_back(socket);
    for (const std::shared_ptr<Socket>& socket : sockets)
    {
        // Skip a socket removed (or replaced) by a callback of an earlier one.
        const auto it = m_dictSocket.find(socket->GetServerType());
        if (it == m_dictSocket.end() || it->second != socket)
            continue;
        socket->Tick(a_fElapsed);
        // The remaining sockets and the time-outs are skipped; the destroy itself happens when the
        // scope ends.
        if (m_bDestroyRequested)
            return;
    }
    // Runs after the messages, so a reply dispatched in this Tick removes its wait before the
    // clock advances, and the reply wins over the time-out.
    _TickTimeouts(a_fElapsed);
}

void SocketManager::_TickTimeouts(float a_fElapsed)
{
    // Tests its own list alone. A Tick nested in a socket callback may use the member, since it is
    // cleared again before the outer Tick gets here.
    const bool bOuter = m_listTickHandlers.empty();
    std::vector<HandlerUse> nested;
    std::vector<HandlerUse>& uses = bOuter ? m_listTickHandlers : nested;
    struct ClearOnExit
    {
        std::vector<HandlerUse>& list;
        ~ClearOnExit() { list.clear(); }
    } clearUses{uses};
    // A wait added during the walk below is not in the snapshot and starts counting in the next
    // Tick; one added by a socket callback earlier in this Tick is charged the full a_fElapsed.
    for (const auto& [cmd, h] : m_dictMsgHandlers)
        if (h->m_fTimeLimit > 0)
            uses.push_back({h, h->m_nSerial});
    for (const HandlerUse& use : uses)
    {
        MessageHandlerBase* h = use.handler;
        // Removed or reused by an earlier callback of this walk.
        if (h->m_nSerial != use.serial || h->m_fTimeLimit <= 0)
            continue;
        h->m_fCurrentWaitTime += a_fElapsed;
        // Reaching the limit exactly counts: with a limit of 1.0 and steps of 0.5 the second Tick
        // times out. _Run then removes the wait, so it does not fire again.
        if (h->m_fTimeLimit <= h->m_fCurrentWaitTime)
            _Run(use, [](MessageHandlerBase& a_h) { a_h.HandleMessageTimeout(); });
        if (m_bDestroyRequested)
            return;
    }
}

} // namespace cs
