// Message handlers of the socket manager: the one handler a command id has, either with framework callbacks
// (MessageHandlerNormal) or with script functions (MessageHandlerLua). Handlers are pooled. Main thread only.
#pragma once

#include "script/lua_ref.h"

#include <cstdint>
#include <functional>
#include <span>

namespace cs
{

class SocketManager;

class MessageHandlerBase
{
public:
    enum class EKind : std::uint8_t
    {
        Normal,
        Lua,
    };

    virtual ~MessageHandlerBase() = default;

    // a_data holds exactly the payload (a_nLength bytes) of the message; it is reused after the call.
    // A script error passes on as LuaError.
    virtual void HandleMessageReceived(std::span<const std::uint8_t> a_data, int a_nLength) = 0;
    virtual void HandleMessageTimeout() = 0;
    // Drops the callbacks (the pool's reset does not: they stay until the handler is reused).
    virtual void _OnClear() = 0;

    // Command -1, no time limit, nothing waited, group 0; the callbacks stay.
    void Clear();

    bool GetKeepWait() const { return m_bKeepWait; }
    void SetKeepWait(bool a_b) { m_bKeepWait = a_b; }
    bool GetIsModal() const { return m_bIsModal; }
    void SetIsModal(bool a_b) { m_bIsModal = a_b; }
    int GetCmd() const { return m_nCmd; }
    float GetTimeLimit() const { return m_fTimeLimit; }
    float GetCurrentWaitTime() const { return m_fCurrentWaitTime; }
    int GetGroupID() const { return m_nGroupID; }
    EKind GetKind() const { return m_eKind; }
    // Identifies one use of the handler: a new number each time the manager adds it, 0 while not in use.
    std::uint64_t GetSerial() const { return m_nSerial; }
    // Calls of this handler running now.
    int GetRunning() const { return m_nRunning; }

protected:
    explicit MessageHandlerBase(EKind a_eKind) : m_eKind(a_eKind) {}

private:
    friend class SocketManager;

    bool m_bKeepWait = false;
    bool m_bIsModal = false;
    int m_nCmd = -1;
    float m_fTimeLimit = 0;
    float m_fCurrentWaitTime = 0;
    int m_nGroupID = 0;
    const EKind m_eKind;
    std::uint64_t m_nSerial = 0;
    int m_nRunning = 0;             // calls in progress: the handler is kept out of its pool meanwhile
    bool m_bReleasePending = false; // removed while running: goes back to its pool when the call ends
};

// Framework callbacks; an empty callback is skipped.
class MessageHandlerNormal : public MessageHandlerBase
{
public:
    // (command id, payload bytes, length).
    using ReceivedCallback = std::function<void(int, std::span<const std::uint8_t>, int)>;
    // (command id).
    using TimeoutCallback = std::function<void(int)>;

    MessageHandlerNormal() : MessageHandlerBase(EKind::Normal) {}

    void HandleMessageReceived(std::span<const std::uint8_t> a_data, int a_nLength) override;
    void HandleMessageTimeout() override;
    void _OnClear() override;

    const ReceivedCallback& GetOnMsgReceived() const { return m_onMsgReceived; }
    void SetOnMsgReceived(ReceivedCallback a_cb) { m_onMsgReceived = std::move(a_cb); }
    const TimeoutCallback& GetOnMsgTimeout() const { return m_onMsgTimeout; }
    void SetOnMsgTimeout(TimeoutCallback a_cb) { m_onMsgTimeout = std::move(a_cb); }

private:
    ReceivedCallback m_onMsgReceived;
    TimeoutCallback m_onMsgTimeout;
};

// Script functions, each with the receiver's own table (passed first when set). Calls are protected calls;
// a script error passes on as LuaError once the running mark is cleared.
class MessageHandlerLua : public MessageHandlerBase
{
public:
    MessageHandlerLua() : MessageHandlerBase(EKind::Lua) {}

    // (self, command id, payload as a byte string of exactly a_nLength bytes).
    void HandleMessageReceived(std::span<const std::uint8_t> a_data, int a_nLength) override;
    // (self, command id).
    void HandleMessageTimeout() override;
    void _OnClear() override;

    // A function replaced while it runs stays alive until its call returns, then is given back.
    void SetOnMsgReceived(LuaFunction a_func) { m_onMsgReceived = std::move(a_func); }
    void SetReceivedSelfTable(LuaTable a_self) { m_receivedSelfTable = std::move(a_self); }
    void SetOnMsgTimeout(LuaFunction a_func) { m_onMsgTimeout = std::move(a_func); }
    void SetTimeoutSelfTable(LuaTable a_self) { m_timeoutSelfTable = std::move(a_self); }
    const LuaFunction& GetOnMsgReceived() const { return m_onMsgReceived; }
    const LuaTable& GetReceivedSelfTable() const { return m_receivedSelfTable; }
    const LuaFunction& GetOnMsgTimeout() const { return m_onMsgTimeout; }
    const LuaTable& GetTimeoutSelfTable() const { return m_timeoutSelfTable; }
    bool IsReceivedCalling() const { return m_bReceivedCalling; }
    bool IsTimeoutCalling() const { return m_bTimeoutCalling; }

private:
    LuaFunction m_onMsgReceived;
    LuaTable m_receivedSelfTable;
    bool m_bReceivedCalling = false;
    LuaFunction m_onMsgTimeout;
    LuaTable m_timeoutSelfTable;
    bool m_bTimeoutCalling = false;
};

} // namespace cs
