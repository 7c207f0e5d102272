// DynamicBuffer: a growable byte buffer that keeps its storage when cleared, so pooled users stop
// allocating once their buffers have grown to the sizes they see.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace cs
{

// Storage grows by half again: the first allocation holds floor(count * 1.5) bytes; when the free room is
// smaller than what is added, new storage of floor((count + dataCount) * 1.5) bytes takes the used bytes.
// Nothing shrinks it except Tick, after the buffer has stayed empty for m_fTimeToRelease seconds.
// Threads: one thread at a time.
class DynamicBuffer
{
public:
    static constexpr float kReleaseSeconds = 300.0f;

    DynamicBuffer() = default;
    DynamicBuffer(const DynamicBuffer&) = delete;
    DynamicBuffer& operator=(const DynamicBuffer&) = delete;

    // Appends a_nCount bytes of a_source from a_nStart. Silently does nothing when the source is null,
    // a_nStart < 0, a_nStart >= a_nSourceLength, a_nCount <= 0, or the range passes the source's end.
    void AddData(const std::uint8_t* a_source, int a_nSourceLength, int a_nStart, int a_nCount);
    void AddData(std::span<const std::uint8_t> a_source, int a_nStart, int a_nCount)
    {
        AddData(a_source.data(), static_cast<int>(a_source.size()), a_nStart, a_nCount);
    }
    // Appends all of a_bytes (nothing when empty).
    void Append(std::span<const std::uint8_t> a_bytes)
    {
        AddData(a_bytes.data(), static_cast<int>(a_bytes.size()), 0, static_cast<int>(a_bytes.size()));
    }
    // Makes the storage at least a_nBytes long (exactly that when it grows), keeping the used bytes.
    void Reserve(int a_nBytes);
    // Empties the buffer; the storage stays.
    void Clear() { m_nDataCount = 0; }
    // Counts down while empty; after kReleaseSeconds empty the storage is dropped and the countdown restarts.
    void Tick(float a_fElapsed);

    // The storage (null while nothing was ever added); GetDataCount bytes of it are in use.
    const std::uint8_t* GetData() const { return m_cacheBytes.get(); }
    std::uint8_t* GetData() { return m_cacheBytes.get(); }
    int GetDataCount() const { return m_nDataCount; }
    int GetCapacity() const { return m_nCapacity; }
    std::span<const std::uint8_t> Bytes() const
    {
        return {m_cacheBytes.get(), static_cast<size_t>(m_nDataCount)};
    }
    float GetTimeToRelease() const { return m_fTimeToRelease; }

private:
    void _Grow(long long a_nBytes);

    float m_fTimeToRelease = kReleaseSeconds;
    int m_nDataCount = 0;
    std::unique_ptr<std::uint8_t[]> m_cacheBytes;
    int m_nCapacity = 0;
};

} // namespace cs
