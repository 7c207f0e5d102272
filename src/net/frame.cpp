// Frame reassembly.
#include "net/frame.h"

#include "core/logger.h"
#include "net/net_texts.h"

#include <algorithm>

namespace cs
{

// Cuts a received byte stream into frames and hands each finished one to the sink, keeping an
// unfinished frame between calls. Feed loops over two stages: gather the 5 header bytes, then fill
// a message taken from the sink until the announced length is reached. m_pPending tells the stages
// apart: null while a header is awaited, set while payload is missing. Reset returns a pending
// message to the sink, so it has to run before bytes of another stream are fed.
void FrameReassembler::SetMaxPayload(int a_nBytes)
{
    m_nMaxPayload = std::clamp(a_nBytes, 0, frame::kMaxPayload);
}

int FrameReassembler::GetCachedCount() const
{
    // A pending message counts its header as 5 bytes even when that header was read in place,
    // which leaves m_nHeadCount at 0.
    return m_pPending ? frame::kHeaderSize + m_pPending->data.GetDataCount() : m_nHeadCount;
}

void FrameReassembler::Reset(IFrameSink& a_sink)
{
    if (m_pPending)
        a_sink.DiscardMessage(m_pPending);
    m_pPending = nullptr;
    m_nHeadCount = 0;
}

EFeedResult FrameReassembler::Feed(std::span<const std::uint8_t> a_bytes, IFrameSink& a_sink, bool a_bLog)
{
    namespace t = net_texts;
    const std::uint8_t* src = a_bytes.data();
    const int received = static_cast<int>(a_bytes.size());
    const int cached = GetCachedCount();
    if (a_bLog)
    {
        Logger::LogEx(t::kModuleData, t::kReceived, received, 0);
        if (cached == 0)
            Logger::LogEx(t::kModuleData, t::kNoCache, received, 0);
        else
        {
            Logger::LogEx(t::kModuleData, t::kHasCache, cached);
            Logger::LogEx(t::kModuleData, t::kJoined, cached + received, 0);
        }
    }
    int i = 0;
    long long position = 0; // in the work area: the cached bytes followed by the received ones
    while (i < received)
    {
        if (!m_pPending)
        {
            if (m_nHeadCount == 0 && received - i >= frame::kHeaderSize)
            {
                m_nCmd = frame::ReadCommand(src + i);
                m_nLength = frame::ReadLength(src + i);
                i += frame::kHeaderSize;
            }
            else
            {
                // Tops the scratch up to 5 bytes and no further: with 2 held and 10 received, 3
                // are taken and the payload starts at i = 3.
                const int take = std::min(frame::kHeaderSize - m_nHeadCount, received - i);
                std::copy_n(src + i, take, m_receiveHead + m_nHeadCount);
                m_nHeadCount += take;
                i += take;
                if (m_nHeadCount < frame::kHeaderSize)
                {
                    if (a_bLog)
                        Logger::LogEx(t::kModuleData, t::kShortHeader);
                    break;
                }
                m_nCmd = frame::ReadCommand(m_receiveHead);
                m_nLength = frame::ReadLength(m_receiveHead);
            }
            // Tested before a message is acquired, so a refusal has nothing to discard; the rest
            // of a_bytes is left unread.
            if (m_nLength > m_nMaxPayload)
            {
                m_nRefusedCmd = m_nCmd;
                m_nRefusedLength = m_nLength;
                m_nHeadCount = 0;
                return EFeedResult::TooLarge;
            }
            m_pPending = a_sink.AcquireMessage();
            m_pPending->cmd = m_nCmd;
            m_pPending->data.Clear(); // a pooled buffer may still hold an older payload
            m_pPending->data.Reserve(m_nLength);
        }
        const int have = m_pPending->data.GetDataCount();
        // May be 0: a frame without payload then completes at once, even when its header ended the
        // received bytes.
        const int take = std::min(m_nLength - have, received - i);
        if (take > 0)
        {
            m_pPending->data.AddData(src, received, i, take);
            i += take;
        }
        if (have + take < m_nLength)
        {
            if (a_bLog)
                Logger::LogEx(t::kModuleData, t::kShortPayload, m_nLength, m_nCmd);
            break;
        }
        position += frame::kHeaderSize + m_nLength;
        if (a_bLog)
            Logger::LogEx(t::kModuleData, t::kFrameDone, m_nLength, m_nCmd, position);
        SocketMessage* done = m_pPending;
        // Cleared before OnFrame, since the sink owns the message from there on and a Reset made
        // inside the callback must not discard it.
        m_pPending = nullptr;
        m_nHeadCount = 0;
        a_sink.OnFrame(done);
    }
    if (a_bLog)
    {
        const int left = GetCachedCount();
        if (left > 0)
            Logger::LogEx(t::kModuleData, t::kCached, left);
        else
            Logger::LogEx(t::kModuleData, t::kNothingCached);
    }
    return EFeedResult::Ok;
}

} // namespace cs
