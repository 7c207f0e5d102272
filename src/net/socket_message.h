// SocketMessage, one received frame (command id and payload), and the FIFO queue that carries messages from
// the I/O thread to the main thread without allocating.
#pragma once

#include "core/containers/object_pool.h"
#include "net/dynamic_buffer.h"

#include <cstdint>

namespace cs
{

struct SocketMessage
{
    std::int32_t cmd = 0;
    DynamicBuffer data;               // the payload; reused when the message goes back to its pool
    SocketMessage* m_pNext = nullptr; // the link of the queue the message is in

    // Forgets the command and the payload (the storage stays).
    void Reset()
    {
        cmd = 0;
        data.Clear();
        m_pNext = nullptr;
    }
};

// Messages are taken on the I/O thread and given back on the main thread.
using SocketMessagePool = LockedObjectPool<SocketMessage>;

// An intrusive FIFO of messages. Not locked: the owner guards it.
class SocketMessageQueue
{
public:
    bool Empty() const { return !m_pHead; }
    int Count() const { return m_nCount; }
    void Push(SocketMessage* a_msg)
    {
        a_msg->m_pNext = nullptr;
        if (m_pTail)
            m_pTail->m_pNext = a_msg;
        else
            m_pHead = a_msg;
        m_pTail = a_msg;
        ++m_nCount;
    }
    SocketMessage* Pop()
    {
        SocketMessage* m = m_pHead;
        if (!m)
            return nullptr;
        m_pHead = m->m_pNext;
        if (!m_pHead)
            m_pTail = nullptr;
        m->m_pNext = nullptr;
        --m_nCount;
        return m;
    }
    // Moves every message of a_other behind the ones here, in order.
    void Append(SocketMessageQueue& a_other)
    {
        if (a_other.Empty())
            return;
        if (m_pTail)
            m_pTail->m_pNext = a_other.m_pHead;
        else
            m_pHead = a_other.m_pHead;
        m_pTail = a_other.m_pTail;
        m_nCount += a_other.m_nCount;
        a_other = SocketMessageQueue();
    }
    // Moves every message of a_other in front of the ones here, in order.
    void Prepend(SocketMessageQueue& a_other)
    {
        a_other.Append(*this);
        *this = a_other;
        a_other = SocketMessageQueue();
    }

private:
    SocketMessage* m_pHead = nullptr;
    SocketMessage* m_pTail = nullptr;
    int m_nCount = 0;
};

} // namespace cs
