// Handles and the handle manager: a table of reusable slots addressed by 32-bit handles (slot index in the
// high 16 bits, a magic number in the low 16 bits) so that a holder can tell whether its object still exists.
#pragma once

#include "core/containers/containers_texts.h"
#include "core/logger.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace cs
{

// A 32-bit handle; 0 is the null handle. Init gives it a fresh magic (1 to 65535, so never null) from a
// counter shared by the whole program. Main thread only.
class Handle
{
public:
    Handle() = default;
    explicit Handle(uint32_t a_uHandle) : m_uHandle(a_uHandle) {}

    // A fresh magic number and the low 16 bits of a_idx as the index.
    void Init(uint32_t a_idx)
    {
        if (++ms_uMagicIndex > 0xFFFFu)
            ms_uMagicIndex = 1;
        m_uHandle = ((a_idx & 0xFFFFu) << 16) | ms_uMagicIndex;
    }

    uint32_t GetIndex() const { return m_uHandle >> 16; }
    uint32_t GetMagic() const { return m_uHandle & 0xFFFFu; }
    uint32_t GetHandle() const { return m_uHandle; }
    explicit operator uint32_t() const { return m_uHandle; }
    bool IsValid() const { return m_uHandle != 0; }
    bool IsNull() const { return m_uHandle == 0; }
    bool operator==(const Handle&) const = default;

    // The last magic number given out.
    static uint32_t GetMagicIndex() { return ms_uMagicIndex; }

private:
    uint32_t m_uHandle = 0;
    static inline uint32_t ms_uMagicIndex = 0;
};

// One T per slot, created on first use and reused: a slot's T keeps whatever state its previous user left.
// A slot is in use while its magic is not 0. Slots are never removed; freed ones are reused last-freed
// first. A handle with magic 0 (the null handle among them) never resolves and never frees a slot. At most
// kMaxSlots slots exist (the index has 16 bits); past that Acquire fails. Main thread only.
template <class T>
class HandleManager
{
public:
    static constexpr size_t kMaxSlots = 0x10000;

    // Takes a free slot or appends one, gives a_handle a fresh magic and the slot index, and returns the
    // slot's T. When all kMaxSlots slots are in use: logs an error, makes a_handle null and returns null.
    T* Acquire(Handle& a_handle)
    {
        uint32_t idx = 0;
        if (!m_FreeSlots.empty())
        {
            idx = m_FreeSlots.back();
            m_FreeSlots.pop_back();
        }
        else
        {
            if (m_UserDatas.size() >= kMaxSlots)
            {
                Logger::Error(texts::kHandleSlotsExhausted, kMaxSlots);
                a_handle = Handle();
                return nullptr;
            }
            idx = static_cast<uint32_t>(m_UserDatas.size());
            m_UserDatas.push_back(std::make_unique<T>());
            m_MagicNumbers.push_back(0);
        }
        a_handle.Init(idx);
        m_MagicNumbers[idx] = a_handle.GetMagic();
        return m_UserDatas[idx].get();
    }

    // Frees the handle's slot and returns its T; null (nothing freed) for a stale, out-of-range or magic-0
    // handle.
    T* Release(Handle a_handle)
    {
        const uint32_t idx = a_handle.GetIndex();
        if (!_Matches(a_handle))
            return nullptr;
        m_MagicNumbers[idx] = 0;
        m_FreeSlots.push_back(idx);
        return m_UserDatas[idx].get();
    }

    // The slot's T, or null for a stale, out-of-range or magic-0 handle.
    T* GetReference(Handle a_handle) const
    {
        return _Matches(a_handle) ? m_UserDatas[a_handle.GetIndex()].get() : nullptr;
    }

    int GetUsedHandleCount() const { return static_cast<int>(m_UserDatas.size() - m_FreeSlots.size()); }
    bool HasUsedHandles() const { return GetUsedHandleCount() != 0; }
    // Every slot's T, free slots included, by slot index.
    const std::vector<std::unique_ptr<T>>& GetUseDatas() const { return m_UserDatas; }

private:
    bool _Matches(Handle a_handle) const
    {
        const uint32_t idx = a_handle.GetIndex();
        const uint32_t magic = a_handle.GetMagic();
        return magic != 0 && idx < m_MagicNumbers.size() && m_MagicNumbers[idx] == magic;
    }

    std::vector<std::unique_ptr<T>> m_UserDatas;
    std::vector<uint32_t> m_MagicNumbers;
    std::vector<uint32_t> m_FreeSlots;
};

} // namespace cs

template <>
struct std::hash<cs::Handle>
{
    size_t operator()(const cs::Handle& a_h) const noexcept { return a_h.GetHandle(); }
};
