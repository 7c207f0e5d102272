// The frame of the game protocol: a 5-byte header (command id as 16 bits, payload length as 24 bits, both
// little-endian) and the payload; and the reassembler that cuts a byte stream into frames.
#pragma once

#include "net/socket_message.h"

#include <cstdint>
#include <span>

namespace cs::frame
{

inline constexpr int kHeaderSize = 5;
inline constexpr int kMaxCommand = 0xFFFF;
inline constexpr int kMaxPayload = 0xFFFFFF; // 16 MiB - 1

// Writes the header of a frame; the caller checks the ranges (0..kMaxCommand, 0..kMaxPayload).
inline void WriteHeader(std::uint8_t (&a_out)[kHeaderSize], int a_nCmd, int a_nLength)
{
    const auto c = static_cast<std::uint32_t>(a_nCmd);
    const auto l = static_cast<std::uint32_t>(a_nLength);
    a_out[0] = static_cast<std::uint8_t>(c);
    a_out[1] = static_cast<std::uint8_t>(c >> 8);
    a_out[2] = static_cast<std::uint8_t>(l);
    a_out[3] = static_cast<std::uint8_t>(l >> 8);
    a_out[4] = static_cast<std::uint8_t>(l >> 16);
}
inline int ReadCommand(const std::uint8_t* a_p)
{
    return a_p[0] | (a_p[1] << 8);
}
inline int ReadLength(const std::uint8_t* a_p)
{
    return a_p[2] | (a_p[3] << 8) | (a_p[4] << 16);
}

} // namespace cs::frame

namespace cs
{

// Where complete frames go. Called on the thread that feeds the reassembler.
class IFrameSink
{
public:
    virtual ~IFrameSink() = default;
    // An empty message (from a pool) to fill with the next frame's payload.
    virtual SocketMessage* AcquireMessage() = 0;
    // A complete frame; the sink owns the message from now on.
    virtual void OnFrame(SocketMessage* a_msg) = 0;
    // A message taken for a frame that will never complete (reset, refused).
    virtual void DiscardMessage(SocketMessage* a_msg) = 0;
};

enum class EFeedResult
{
    Ok,
    TooLarge, // a header announced more than the limit; the reassembler has been reset
};

// Cuts a byte stream into frames, in place: header bytes wait in a 5-byte scratch, payload bytes go straight
// into the message that will carry them, so a frame of any size is copied once however it was split.
// The cached count (header bytes plus payload bytes of the unfinished frame) is what a receive that ends
// mid-frame leaves for the next one. Threads: one thread at a time (the socket's I/O thread).
class FrameReassembler
{
public:
    explicit FrameReassembler(int a_nMaxPayload = frame::kMaxPayload) : m_nMaxPayload(a_nMaxPayload) {}
    FrameReassembler(const FrameReassembler&) = delete;
    FrameReassembler& operator=(const FrameReassembler&) = delete;

    // Frames announcing more payload than this are refused (0..kMaxPayload).
    void SetMaxPayload(int a_nBytes);
    int GetMaxPayload() const { return m_nMaxPayload; }

    // Consumes a_bytes: every frame completed goes to a_sink in order; the rest waits for the next call.
    // a_bLog writes the "net_data" lines. On TooLarge the refused header is in GetRefused*.
    EFeedResult Feed(std::span<const std::uint8_t> a_bytes, IFrameSink& a_sink, bool a_bLog = false);
    // Forgets the unfinished frame (a new connection never continues one of an old connection).
    void Reset(IFrameSink& a_sink);
    int GetCachedCount() const;
    int GetRefusedCommand() const { return m_nRefusedCmd; }
    int GetRefusedLength() const { return m_nRefusedLength; }

private:
    std::uint8_t m_receiveHead[frame::kHeaderSize] = {};
    int m_nHeadCount = 0;
    int m_nCmd = 0;
    int m_nLength = 0;
    SocketMessage* m_pPending = nullptr; // the message of the unfinished frame once its header is complete
    int m_nMaxPayload;
    int m_nRefusedCmd = 0;
    int m_nRefusedLength = 0;
};

} // namespace cs
