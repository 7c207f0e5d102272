// Socket: set-up and teardown, framing of sends, the I/O-thread handlers with reassembly, and the main-thread
// hand-off with the reconnect timer and the modal indicator.
#include "net/socket.h"

#include "core/logger.h"
#include "core/world_flags.h"
#include "engine/net/tcp.h"
#include "net/base64.h"
#include "net/cs_packet.h"
#include "net/frame.h"
#include "net/net_texts.h"

#include <atomic>
#include <mutex>

namespace cs
{

namespace t = net_texts;
using engine::net::ETcpError;
using engine::net::ETcpStage;
using engine::net::TcpErrorName;

namespace
{

// Whether a line of the module would be written (a missing module writes its own error line).
bool _LogOn(std::string_view a_strModule)
{
    // Callers ask first to avoid work whose result would be thrown away, such as the Base64 form
    // of a header, and to tell the reassembler whether to trace.
    if (!WorldFlags::IsStarted())
        return false;
    const Logger::Module* m = Logger::FindModule(a_strModule);
    // Relaxed order is enough because the switch publishes no other data; a change seen one line
    // late does no harm.
    return !m || m->enable.load(std::memory_order_relaxed);
}

// Needs at least one argument, since an empty pack would declare an array of size zero.
template <class... A>
std::string _Text(std::string_view a_strFormat, const A&... a_args)
{
    const FormatArg args[] = {FormatArg(a_args)...};
    return FormatOrRaw(a_strFormat, args);
}

} // namespace

// Design note: a flag raised on the I/O thread records the connection generation that raised it; Tick
// accepts only flags of the generation it set up last, so nothing of a torn-down connection fires a
// callback. Flags are tested and cleared under their lock; the callback runs after the lock is released.
struct Socket::Core final : engine::net::ITcpListener, IFrameSink
{
    // Guarded by the mutex declared directly before the flag in Core. The generation has meaning
    // only while the flag is dirty.
    struct Flag
    {
        bool m_bDirty = false;
        std::uint64_t m_nGeneration = 0;
    };

    explicit Core(int a_nServerType) : m_serverType(a_nServerType) {}

    // There is one slot per kind of event: a second raise before the next Tick overwrites the
    // first, so both lead to one callback at most and the later generation counts.
    void Raise(std::mutex& a_lock, Flag& a_flag, std::uint64_t a_nGen)
    {
        std::lock_guard guard(a_lock);
        a_flag.m_bDirty = true;
        a_flag.m_nGeneration = a_nGen;
    }
    // True when the flag was set by a_nLiveGen; the flag is cleared either way.
    bool Take(std::mutex& a_lock, Flag& a_flag, std::uint64_t a_nLiveGen)
    {
        std::lock_guard guard(a_lock);
        if (!a_flag.m_bDirty)
            return false;
        a_flag.m_bDirty = false;
        // Generation 0 stands for no open socket. Example: a flag raised by generation 4 is
        // dropped when 5 is live, and also when the socket has been cleared and the live value is
        // 0.
        return a_nLiveGen != 0 && a_flag.m_nGeneration == a_nLiveGen;
    }

    // Written on the main thread before Open and read on the I/O thread when the result arrives,
    // hence the lock.
    void SetOpening(const std::string& a_strAddr, bool a_bReconnect)
    {
        std::lock_guard guard(m_lockerForOpen);
        m_strOpenAddr = a_strAddr;
        m_bOpenReconnect = a_bReconnect;
    }

    // --- I/O thread ---
    void OnTcpConnected(std::uint64_t a_nGen, const engine::net::TcpStatus& a_status,
                        std::string_view a_strRemote) override
    {
        std::string addr;
        bool reconnect = false;
        {
            // Copied out so that the lock is not held during the logging below.
            std::lock_guard guard(m_lockerForOpen);
            addr = m_strOpenAddr;
            reconnect = m_bOpenReconnect;
        }
        if (!a_status.Ok())
        {
            // The stage selects the log text. A reconnect that fails after set-up writes nothing
            // here, because Tick logs each failed attempt itself; the flag below is raised in all
            // of these cases.
            if (a_status.stage == ETcpStage::Resolve)
                Logger::Error(t::kUnresolvable, addr);
            else if (a_status.stage == ETcpStage::SetUp)
                Logger::Error(std::string(reconnect ? t::kReconnectSetUpError : t::kSetUpError) +
                              a_status.message);
            else if (!reconnect)
                Logger::Error(t::kConnectFailed, TcpErrorName(a_status.error), m_serverType);
            if (reconnect)
                Raise(m_lockerForReconnectFail, m_bReconnectFailDirty, a_nGen);
            else
                Raise(m_lockerForConnectFail, m_bConnectFailDirty, a_nGen);
            return;
        }
        if (!reconnect)
            Logger::LogEx(t::kModuleNet, t::kConnectedTo, m_serverType, a_strRemote);
        // A new connection never continues a partial frame of an old one.
        m_reassembler.Reset(*this);
        if (reconnect)
            Raise(m_lockerForReconnectSuccess, m_bReconnectSuccessDirty, a_nGen);
        else
            Raise(m_lockerForConnectSuccess, m_bConnectSuccessDirty, a_nGen);
    }

    void OnTcpSent(std::uint64_t a_nGen, const engine::net::TcpStatus& a_status,
                   std::span<const std::uint8_t> a_frame) override
    {
        // An aborted operation is not treated as a lost connection: no flag is raised, so it
        // cannot lead to a disconnect callback.
        if (a_status.error == ETcpError::OperationAborted)
        {
            Logger::LogEx(t::kModuleNet, t::kErrorAborted, TcpErrorName(a_status.error));
            return;
        }
        if (!a_status.Ok())
        {
            Logger::Error(t::kSendFailed, TcpErrorName(a_status.error), m_serverType);
            Raise(m_lockerForDisconnect, m_bDisconnectedDirty, a_nGen);
            return;
        }
        // Only the header: payloads carry tokens, and logs are uploaded.
        if (_LogOn(t::kModuleNet))
            Logger::LogEx(t::kModuleNet, t::kSent,
                          Base64Encode(a_frame.first(std::min<size_t>(a_frame.size(), 5))));
    }

    engine::net::EReceiveNext OnTcpReceived(std::uint64_t a_nGen, const engine::net::TcpStatus& a_status,
                                            std::span<const std::uint8_t> a_bytes) override
    {
        using engine::net::EReceiveNext;
        if (a_status.error == ETcpError::OperationAborted)
        {
            Logger::LogEx(t::kModuleNet, t::kErrorAborted, TcpErrorName(a_status.error));
            return EReceiveNext::Stop;
        }
        if (!a_status.Ok())
        {
            Logger::LogEx(t::kModuleNet, t::kReceiveError, TcpErrorName(a_status.error));
            Raise(m_lockerForDisconnect, m_bDisconnectedDirty, a_nGen);
            return EReceiveNext::Stop;
        }
        // A successful receive of zero bytes is how TCP reports that the peer has closed its side,
        // so it is handled as a disconnect.
        if (a_bytes.empty())
        {
            Raise(m_lockerForDisconnect, m_bDisconnectedDirty, a_nGen);
            return EReceiveNext::Stop;
        }
        // Fetched again for each receive because the main thread may change the limit at any time,
        // while the reassembler itself belongs to the I/O thread.
        m_reassembler.SetMaxPayload(m_nMaxReceivePayload.load(std::memory_order_relaxed));
        // Feed calls back into AcquireMessage, OnFrame and DiscardMessage below. Completed frames
        // gather in m_ready, so the queue lock is taken once per receive: three frames in one
        // buffer cost one lock, not three.
        const EFeedResult result = m_reassembler.Feed(a_bytes, *this, _LogOn(t::kModuleData));
        if (!m_ready.Empty())
        {
            std::lock_guard guard(m_lockerForMsgQueue);
            m_queueMessages.Append(m_ready);
        }
        // Tested after the queue step, so frames completed ahead of the refused one are still
        // delivered. The refused length leaves no known start for the next frame, which is why the
        // connection ends here.
        if (result == EFeedResult::TooLarge)
        {
            Logger::Error(t::kFrameTooLarge, m_reassembler.GetRefusedCommand(),
                          m_reassembler.GetRefusedLength(), m_reassembler.GetMaxPayload(), m_serverType);
            Raise(m_lockerForDisconnect, m_bDisconnectedDirty, a_nGen);
            return EReceiveNext::StopAndClose;
        }
        return EReceiveNext::Continue;
    }

    // Pooled messages may still hold the content of an earlier frame, so they are reset before
    // reuse. This runs on the I/O thread while Tick releases messages on the main thread, and no
    // lock of Core covers the pool.
    SocketMessage* AcquireMessage() override
    {
        SocketMessage* m = m_messagePool.Get();
        m->Reset();
        return m;
    }
    void OnFrame(SocketMessage* a_msg) override { m_ready.Push(a_msg); }
    void DiscardMessage(SocketMessage* a_msg) override { m_messagePool.Release(a_msg); }

    const int m_serverType;
    std::shared_ptr<engine::net::TcpConnection> m_connection;
    // Set on the main thread and read on the I/O thread. It is a lone number with nothing tied to
    // it, so an atomic with relaxed order replaces a lock.
    std::atomic<int> m_nMaxReceivePayload{kDefaultMaxReceivePayload};

    std::mutex m_lockerForOpen;
    std::string m_strOpenAddr;
    bool m_bOpenReconnect = false;

    mutable std::mutex m_lockerForMsgQueue;
    SocketMessageQueue m_queueMessages;
    SocketMessagePool m_messagePool;
    // From here on, each mutex guards the flag declared right after it and is passed to Raise and
    // Take together with that flag; a wrong pairing would compile but leave the flag unprotected.
    std::mutex m_lockerForConnectSuccess;
    Flag m_bConnectSuccessDirty;
    std::mutex m_lockerForConnectFail;
    Flag m_bConnectFailDirty;
    std::mutex m_lockerForDisconnect;
    Flag m_bDisconnectedDirty;
    std::mutex m_lockerForReconnectSuccess;
    Flag m_bReconnectSuccessDirty;
    std::mutex m_lockerForReconnectFail;
    Flag m_bReconnectFailDirty;

    // I/O thread only.
    FrameReassembler m_reassembler;
    SocketMessageQueue m_ready; // frames completed by the current receive

    // Main thread only: the messages Tick is dispatching.
    SocketMessageQueue m_dispatch;
};

Socket::Socket(int a_nServerType, engine::net::TcpService* a_pService)
    : m_serverType(a_nServerType), m_core(std::make_shared<Core>(a_nServerType))
{
    // Without a service of its own the socket uses the shared one from GetTcpService.
    engine::net::TcpService& service = a_pService ? *a_pService : engine::net::GetTcpService();
    // The connection takes the core as its listener, so the core must already be held by a
    // shared_ptr; this is why it is assigned here and not in the constructor of Core.
    m_core->m_connection = service.CreateConnection(m_core);
}

Socket::~Socket()
{
    // Points to a local of the Tick on the stack, if one is running. Setting it tells that Tick to
    // return without touching members again.
    if (m_pDestroyed)
        *m_pDestroyed = true;
    m_core->m_connection->Close();
}

// Marks the socket valid, without which Tick does nothing, and keeps the modal choice because a
// later Reconnect uses it too. The result arrives through the flags that Tick reads.
void Socket::Connect(std::string_view a_strAddr, bool a_bDomain, int a_nPort, bool a_bReconnect,
                     bool a_bModal)
{
    m_bValid = true;
    m_bModal = a_bModal;
    _InitSocket(std::string(a_strAddr), a_bDomain, a_nPort, a_bReconnect);
    if (a_bModal)
    {
        ++m_nModalUICount;
        _SendUiEvent(t::kEventWaitOpen, _Text(t::kModalConnect, m_serverType, a_strAddr, a_bDomain, a_nPort));
    }
}

void Socket::_InitSocket(const std::string& a_strAddr, bool a_bDomain, int a_nPort, bool a_bReconnect)
{
    // While a socket exists nothing is opened and the stored address stays as it is. A new
    // connection therefore needs _ClearSocket first, which both Reconnect and Close call.
    if (m_bHasSocket)
        return;
    Logger::LogEx(t::kModuleNet, t::kConnecting, m_serverType, a_strAddr, a_bDomain, a_nPort, a_bReconnect);
    // Must precede Open: the I/O thread may report the result at once, and it reads this to choose
    // between the connect and the reconnect flags.
    m_core->SetOpening(a_strAddr, a_bReconnect);
    if (a_bReconnect)
        Logger::LogEx(t::kModuleNet, t::kReconnecting, m_serverType);
    // Take compares raised flags with this number, so events of earlier connections are ignored
    // from here on.
    m_nLiveGeneration = m_core->m_connection->Open({a_strAddr, a_bDomain, a_nPort}, kReceiveBufferSize);
    m_bHasSocket = true;
    m_strAddr = a_strAddr;
    m_bDomain = a_bDomain;
    m_nPort = a_nPort;
}

// Generation 0 makes Take reject flags the closed connection has already raised. Address, domain
// flag and port are kept, since the reconnect attempts in Tick open the same target again.
void Socket::_ClearSocket()
{
    m_core->m_connection->Close();
    m_bHasSocket = false;
    m_nLiveGeneration = 0;
}

void Socket::_ClearModalUI()
{
    const int n = m_nModalUICount;
    // Zeroed before the events go out, so a sink that calls back into this socket finds nothing
    // left to close and no indicator is closed twice.
    m_nModalUICount = 0;
    for (int i = 0; i < n; ++i)
        _SendUiEvent(t::kEventWaitClose, _Text(t::kModalClear, m_serverType));
}

// Opens nothing itself: it drops the current connection and sets the countdown, and Tick starts
// the first attempt after kFirstReconnectDelay. It does nothing before the first Connect or after
// Close.
void Socket::Reconnect()
{
    if (!m_bValid)
        return;
    // Runs before the new indicator is opened, so that one indicator at most is counted during the
    // attempts.
    _ClearModalUI();
    _ClearSocket();
    m_fReconnectTime = kFirstReconnectDelay;
    m_nReconnectCount = kReconnectTimes;
    if (m_bModal)
    {
        ++m_nModalUICount;
        _SendUiEvent(t::kEventWaitOpen, _Text(t::kModalReconnect, m_serverType));
    }
    Logger::LogEx(t::kModuleNet, t::kReconnectCommand);
}

void Socket::Close()
{
    // Cleared first, so that a Reconnect called by the UI sink during the steps below is ignored.
    m_bValid = false;
    // A reconnect scheduled before must not start once the socket is connected again.
    m_fReconnectTime = 0;
    m_nReconnectCount = 0;
    _ClearModalUI();
    _ClearSocket();
}

// Without a sink the event is dropped, though the callers still keep their count of open
// indicators.
void Socket::_SendUiEvent(std::string_view a_strEvent, const std::string& a_strText)
{
    if (m_uiEventSink)
        m_uiEventSink(a_strEvent, a_strText);
}

void Socket::SetMaxReceivePayload(int a_nBytes)
{
    // Values outside the range are pulled to its ends, for example -5 to 0, as no header can
    // announce more than kMaxPayload. The new limit applies from the next receive.
    m_core->m_nMaxReceivePayload.store(std::clamp(a_nBytes, 0, frame::kMaxPayload),
                                       std::memory_order_relaxed);
}

// Counts the messages waiting for a Tick; those already moved to the dispatch queue are not
// included.
int Socket::GetQueuedCount() const
{
    std::lock_guard guard(m_core->m_lockerForMsgQueue);
    return m_core->m_queueMessages.Count();
}

const SocketMessagePool& Socket::GetMessagePool() const
{
    return m_core->m_messagePool;
}

void Socket::_LogSendMsg(bool a_bTyped)
{
    Logger::LogEx(t::kModuleCommon, a_bTyped ? t::kSendMsgTyped : t::kSendMsg);
}

bool Socket::SendMsg(int a_nCmd, const google::protobuf::MessageLite* a_msg)
{
    _LogSendMsg(false);
    return _SendEncoded(a_nCmd, a_msg);
}

bool Socket::_SendEncoded(int a_nCmd, const google::protobuf::MessageLite* a_msg)
{
    // Checked before encoding to save the work. _SendFrame tests it again because SendLuaMessage
    // goes there directly.
    if (!m_bHasSocket)
    {
        Logger::Error(t::kSendNoConnection, a_nCmd);
        return false;
    }
    std::string bytes;
    // A null message is allowed and sends a frame with an empty payload, that is a header with
    // length 0.
    if (a_msg)
    {
        std::optional<std::string> encoded = CSPacket::Serialize(a_msg);
        if (!encoded)
        {
            Logger::Error(t::kSendEncodeFailed, a_nCmd);
            return false;
        }
        bytes = std::move(*encoded);
    }
    return _SendFrame(
        a_nCmd,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        false);
}

bool Socket::SendLuaMessage(int a_nCmd, std::span<const std::uint8_t> a_data)
{
    Logger::LogEx(t::kModuleCommon, t::kSendLua);
    return _SendFrame(a_nCmd, a_data, true);
}

bool Socket::_SendFrame(int a_nCmd, std::span<const std::uint8_t> a_payload, bool a_bLua)
{
    if (!m_bHasSocket)
    {
        if (a_bLua)
            Logger::Error(t::kSendLuaNoConnection, a_nCmd, m_serverType);
        else
            Logger::Error(t::kSendNoConnection, a_nCmd);
        return false;
    }
    if (a_nCmd < 0 || a_nCmd > frame::kMaxCommand)
    {
        Logger::Error(t::kSendBadCommand, a_nCmd, m_serverType);
        return false;
    }
    // Compared as size_t before the cast to int below, so a very large size cannot wrap into a
    // length that looks valid.
    if (a_payload.size() > static_cast<size_t>(frame::kMaxPayload))
    {
        Logger::Error(t::kSendTooLarge, a_nCmd, a_payload.size(), m_serverType);
        return false;
    }
    const int length = static_cast<int>(a_payload.size());
    frame::WriteHeader(m_headByte, a_nCmd, length);
    if (_LogOn(t::kModuleNet))
        Logger::LogEx(t::kModuleNet, t::kSending, a_nCmd, length, Base64Encode(m_headByte));
    // Header and payload are lent for this call: the next send overwrites m_headByte, and the
    // payload may be a local of _SendEncoded. Send must not keep references to either.
    m_core->m_connection->Send(m_headByte, a_payload);
    ++ms_nSentFrames;
    // True means handed to the connection, not delivered. A later failure reaches OnTcpSent and
    // shows up as a disconnect in a following Tick.
    return true;
}

bool Socket::IsConnected()
{
    if (!m_bHasSocket)
        return false;
    const engine::net::TcpProbe probe = m_core->m_connection->Probe();
    switch (probe.result)
    {
    case engine::net::EProbe::Ok:
        Logger::Error(t::kProbeOk);
        return true;
    // Would-block means that the operation cannot finish right now, not that the connection is
    // gone, so it counts as connected.
    case engine::net::EProbe::WouldBlock:
        Logger::Error(t::kProbeWouldBlock);
        return true;
    case engine::net::EProbe::Closed:
        Logger::Error(t::kProbeClosed, probe.text);
        return false;
    default:
        Logger::Error(t::kProbeError, probe.nativeCode);
        return false;
    }
}

// a_bDestroyed is a reference because a handler can change it during the loop. The core is passed
// in for the same reason: once the socket is destroyed, m_core may no longer be read.
void Socket::_DispatchMessages(const std::shared_ptr<Core>& a_core, const bool& a_bDestroyed)
{
    {
        std::lock_guard guard(a_core->m_lockerForMsgQueue);
        a_core->m_dispatch.Append(a_core->m_queueMessages);
    }
    // The queue lock is not held while handlers run: the I/O thread keeps enqueueing meanwhile.
    while (SocketMessage* msg = a_core->m_dispatch.Pop())
    {
        ++ms_nDispatched;
        if (m_onMessage)
            m_onMessage(*msg);
        // Released right after the handler returns, so a handler must copy whatever it wants to
        // keep.
        a_core->m_messagePool.Release(msg);
        if (a_bDestroyed)
        {
            // No one is left to receive the rest, so it goes back to the pool undelivered.
            while (SocketMessage* rest = a_core->m_dispatch.Pop())
                a_core->m_messagePool.Release(rest);
            return;
        }
        // A handler may have called Close, which has to stop delivery at once and not after the
        // whole batch.
        if (!m_bValid)
        {
            // Delivered only once the socket is valid again, still first in line.
            std::lock_guard guard(a_core->m_lockerForMsgQueue);
            a_core->m_queueMessages.Prepend(a_core->m_dispatch);
            return;
        }
    }
}

// Turns the events of the I/O thread into callbacks on the main thread, in a fixed order, then
// advances the reconnect countdown. Since a callback may destroy this socket, the local mark is
// tested after each one before a member is used again.
void Socket::Tick(float a_fElapsed)
{
    if (!m_bValid)
        return;
    // The core and the destroyed mark outlive a callback that destroys this socket.
    const std::shared_ptr<Core> core = m_core;
    bool destroyed = false;
    bool* const outer = m_pDestroyed;
    m_pDestroyed = &destroyed;
    // Handles a Tick called from within a callback of another Tick. Normally the pointer of the
    // outer call is put back; after a destruction the slot is gone with the socket, so the news is
    // passed to the outer mark instead. As a destructor it also works when a callback throws.
    struct Restore
    {
        bool*& slot;
        bool* outer;
        const bool& destroyed;
        ~Restore()
        {
            if (!destroyed)
                slot = outer;
            else if (outer)
                *outer = true;
        }
    } restore{m_pDestroyed, outer, destroyed};
    const int type = m_serverType;
    // Uses the local copy of the server type, and a copy of the callback that stays alive even if
    // the call destroys the socket that owns the original.
    auto run = [&](const Callback& a_cb, std::string_view a_strLine)
    {
        if (!a_cb)
            return;
        Logger::LogEx(t::kModuleNet, a_strLine, type);
        const Callback cb = a_cb; // the callback may replace itself
        cb();
    };

    if (core->Take(core->m_lockerForConnectSuccess, core->m_bConnectSuccessDirty, m_nLiveGeneration))
    {
        Logger::LogEx(t::kModuleNet, t::kTickConnected, type);
        run(m_onConnectSuccess, t::kTickConnectCallback);
        if (destroyed)
            return;
    }
    if (core->Take(core->m_lockerForConnectFail, core->m_bConnectFailDirty, m_nLiveGeneration))
    {
        Logger::LogEx(t::kModuleNet, t::kTickConnectFailed, type);
        run(m_onConnectFail, t::kTickConnectFailCallback);
        if (destroyed)
            return;
    }
    // Comes before the disconnect check, so messages queued ahead of a connection loss reach their
    // handlers before the disconnect callback.
    _DispatchMessages(core, destroyed);
    if (destroyed)
        return;
    const bool disconnected =
        core->Take(core->m_lockerForDisconnect, core->m_bDisconnectedDirty, m_nLiveGeneration);
    // This reports the loss without clearing the socket. A callback that wants a new connection
    // calls Reconnect or Close first, because _InitSocket returns early while m_bHasSocket is set.
    if (disconnected && m_bValid)
    {
        Logger::LogEx(t::kModuleNet, t::kTickDisconnected, type);
        run(m_onDisconnect, t::kTickDisconnectCallback);
        if (destroyed)
            return;
    }
    if (core->Take(core->m_lockerForReconnectSuccess, core->m_bReconnectSuccessDirty, m_nLiveGeneration))
    {
        Logger::LogEx(t::kModuleNet, t::kTickReconnected, type);
        // Ends the reconnect series: with the countdown at 0 the block at the end of Tick starts
        // nothing more.
        m_fReconnectTime = 0;
        m_nReconnectCount = 0;
        // The count may already be 0, for instance when a callback earlier in this tick closed the
        // indicators; the test keeps it from going negative.
        if (m_bModal && m_nModalUICount > 0)
        {
            --m_nModalUICount;
            _SendUiEvent(t::kEventWaitClose, _Text(t::kModalReconnectSuccess, type));
            if (destroyed)
                return;
        }
        run(m_onReconnectSuccess, t::kTickReconnectCallback);
        if (destroyed)
            return;
    }
    if (core->Take(core->m_lockerForReconnectFail, core->m_bReconnectFailDirty, m_nLiveGeneration))
    {
        Logger::LogEx(t::kModuleNet, t::kTickReconnectFailed, type);
        // The count was lowered when the attempt started. Starting from 3, the attempts leave 2, 1
        // and 0, so the third failure finds 0 and ends the series.
        if (m_nReconnectCount <= 0)
        {
            Logger::LogEx(t::kModuleNet, t::kTickReconnectAllFailed, type);
            if (m_bModal && m_nModalUICount > 0)
            {
                --m_nModalUICount;
                _SendUiEvent(t::kEventWaitClose, _Text(t::kModalReconnectFailed, type));
                if (destroyed)
                    return;
            }
            run(m_onReconnectFail, t::kTickReconnectFailCallback);
            if (destroyed)
                return;
        }
        else
        {
            // Needed before the next attempt, as _InitSocket would return at once with the failed
            // socket still in place.
            _ClearSocket();
            // The countdown below runs in this same tick, so the interval is shortened by
            // a_fElapsed straight away.
            m_fReconnectTime = kReconnectInterval;
        }
    }
    // The attempt starts on the tick that takes the countdown from above 0 to 0 or below.
    if (m_fReconnectTime > 0)
    {
        m_fReconnectTime -= a_fElapsed;
        if (m_fReconnectTime <= 0)
        {
            // Set to exactly 0 so that the block is skipped on later ticks until a failure or a
            // new Reconnect sets the countdown again.
            m_fReconnectTime = 0;
            --m_nReconnectCount;
            Logger::LogEx(t::kModuleNet, t::kTickReconnectAttempt, type);
            // Passing true makes the I/O thread raise the reconnect flags, so the outcome comes
            // back to the two reconnect branches above and not to the connect callbacks.
            _InitSocket(m_strAddr, m_bDomain, m_nPort, true);
        }
    }
}

} // namespace cs
