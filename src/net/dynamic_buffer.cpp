// DynamicBuffer: appending, growth and the idle release.
#include "net/dynamic_buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace cs
{

// Appends bytes to one heap block that grows on demand and is released after a long idle spell.
// AddData and Reserve both get new storage through _Grow, which carries the used bytes across,
// while Tick frees the block. m_nCapacity stays equal to the block's length, and is 0 when there
// is none.
void DynamicBuffer::AddData(const std::uint8_t* a_source, int a_nSourceLength, int a_nStart, int a_nCount)
{
    if (!a_source || a_nStart < 0 || a_nStart >= a_nSourceLength || a_nCount <= 0)
        return;
    // Index of the last byte wanted: start 2 with count 3 gives 4, so the source needs at least 5
    // bytes.
    const long long last = static_cast<long long>(a_nStart) + a_nCount - 1;
    if (last < 0 || last >= a_nSourceLength)
        return;
    // A first add of 100 bytes allocates 150; adding 60 more finds 50 free and grows to (60 + 100)
    // * 3 / 2 = 240.
    if (!m_cacheBytes)
        _Grow(static_cast<long long>(a_nCount) * 3 / 2);
    else if (m_nCapacity - m_nDataCount < a_nCount)
        _Grow((static_cast<long long>(a_nCount) + m_nDataCount) * 3 / 2);
    if (m_nCapacity - m_nDataCount < a_nCount)
        return; // beyond what an int-sized buffer can hold
    std::memcpy(m_cacheBytes.get() + m_nDataCount, a_source + a_nStart, static_cast<size_t>(a_nCount));
    m_nDataCount += a_nCount;
}

void DynamicBuffer::Reserve(int a_nBytes)
{
    if (a_nBytes > m_nCapacity)
        _Grow(a_nBytes);
}

void DynamicBuffer::_Grow(long long a_nBytes)
{
    const int size = static_cast<int>(std::clamp<long long>(a_nBytes, 1, INT_MAX));
    if (size <= m_nCapacity)
        return;
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<size_t>(size));
    if (m_nDataCount > 0)
        std::memcpy(bigger.get(), m_cacheBytes.get(), static_cast<size_t>(m_nDataCount));
    m_cacheBytes = std::move(bigger);
    m_nCapacity = size;
}

void DynamicBuffer::Tick(float a_fElapsed)
{
    if (m_nDataCount > 0)
    {
        m_fTimeToRelease = kReleaseSeconds;
        return;
    }
    m_fTimeToRelease -= a_fElapsed;
    if (m_fTimeToRelease <= 0)
    {
        m_cacheBytes.reset();
        m_nCapacity = 0;
        m_fTimeToRelease = kReleaseSeconds;
    }
}

} // namespace cs
