// Message handlers: the reset, the framework callbacks and the protected calls of the script functions.
#include "net/message_handler.h"

#include <algorithm>

namespace cs
{

namespace
{
// Sets a flag for the time of a call, on errors too.
struct CallingMark
{
    explicit CallingMark(bool& a_b) : m_b(a_b) { m_b = true; }
    ~CallingMark() { m_b = false; }
    CallingMark(const CallingMark&) = delete;
    CallingMark& operator=(const CallingMark&) = delete;
    bool& m_b;
};
} // namespace

void MessageHandlerBase::Clear()
{
    m_nCmd = -1;
    m_fTimeLimit = 0;
    m_fCurrentWaitTime = 0;
    m_nGroupID = 0;
}

void MessageHandlerNormal::HandleMessageReceived(std::span<const std::uint8_t> a_data, int a_nLength)
{
    if (m_onMsgReceived)
        m_onMsgReceived(GetCmd(), a_data, a_nLength);
}

void MessageHandlerNormal::HandleMessageTimeout()
{
    if (m_onMsgTimeout)
        m_onMsgTimeout(GetCmd());
}

void MessageHandlerNormal::_OnClear()
{
    m_onMsgReceived = nullptr;
    m_onMsgTimeout = nullptr;
}

void MessageHandlerLua::HandleMessageReceived(std::span<const std::uint8_t> a_data, int a_nLength)
{
    if (!m_onMsgReceived)
        return;
    const int cmd = GetCmd();
    const std::span<const std::uint8_t> bytes =
        a_data.first(std::min(a_data.size(), static_cast<size_t>(std::max(a_nLength, 0))));
    // The call holds the function itself, so a replacement made by the script cannot free it under the call.
    CallingMark mark(m_bReceivedCalling);
    if (m_receivedSelfTable)
        m_onMsgReceived.Call(m_receivedSelfTable, cmd, bytes);
    else
        m_onMsgReceived.Call(cmd, bytes);
}

void MessageHandlerLua::HandleMessageTimeout()
{
    if (!m_onMsgTimeout)
        return;
    const int cmd = GetCmd();
    CallingMark mark(m_bTimeoutCalling);
    if (m_timeoutSelfTable)
        m_onMsgTimeout.Call(m_timeoutSelfTable, cmd);
    else
        m_onMsgTimeout.Call(cmd);
}

void MessageHandlerLua::_OnClear()
{
    m_onMsgReceived.Release();
    m_receivedSelfTable.Release();
    m_onMsgTimeout.Release();
    m_timeoutSelfTable.Release();
}

} // namespace cs
