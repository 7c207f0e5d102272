// Object pools: ObjectPool<T> keeps released elements for reuse so that steady-state work allocates nothing.
// The lock is a template parameter: NoLock (the default) compiles to nothing for single-thread users;
// SpinLock (LockedObjectPool) or std::mutex makes the pool safe for elements taken on one thread and
// released on another.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace cs
{

// The lock of a pool that one thread uses: every call is empty and inlined away.
struct NoLock
{
    void lock() noexcept {}
    void unlock() noexcept {}
};

// A lock for very short sections (a few pointer writes): an atomic flag, spinning briefly and then yielding
// the thread while another holds it.
class SpinLock
{
public:
    void lock() noexcept
    {
        for (int spins = 0; m_bLocked.exchange(true, std::memory_order_acquire); ++spins)
        {
            while (m_bLocked.load(std::memory_order_relaxed))
            {
                if (spins > 64)
                    std::this_thread::yield();
                ++spins;
            }
        }
    }
    void unlock() noexcept { m_bLocked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_bLocked{false};
};

namespace detail
{
// Reports a refused release on stderr and in the log. Any thread.
void ReportPoolDoubleRelease();
void ReportPoolForeignRelease();
void ReportPoolNullRelease();
} // namespace detail

// A pool of T (a non-final class with a parameterless constructor). Get hands out an inactive element or a
// new one; Release takes it back. The pool owns every element it created: destroying the pool frees them
// all, the ones still out included, without running any action, so release everything before that.
//
// Design note: each element is allocated as a Slot derived from T that carries the intrusive links (the
// inactive stack and the list of all elements), the owning pool and an "in pool" flag. The flag catches
// every double release, not only one of the element on top of the stack, and nothing is allocated besides
// the elements themselves.
//
// Threads: with NoLock one thread at a time; with SpinLock (LockedObjectPool) or std::mutex any thread.
// Actions run outside the lock, on the calling thread, so an action may use the pool itself.
template <class T, class TLock = NoLock>
class ObjectPool
{
    static_assert(std::is_class_v<T> && !std::is_final_v<T>, "ObjectPool<T>: T must be a non-final class");
    static_assert(std::is_default_constructible_v<T>, "ObjectPool<T>: T needs a parameterless constructor");

public:
    using Action = std::function<void(T&)>;

    ObjectPool() = default;
    // a_onGet runs on every element handed out, a_onRelease on every element taken back (the reset hook),
    // a_onDestroy on every element Clear destroys. Each may be empty.
    explicit ObjectPool(Action a_onGet, Action a_onRelease = {}, Action a_onDestroy = {})
        : m_onGet(std::move(a_onGet)), m_onRelease(std::move(a_onRelease)),
          m_onDestroy(std::move(a_onDestroy))
    {
    }
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;
    ~ObjectPool()
    {
        for (Slot* s = m_pAll; s;)
        {
            Slot* next = s->m_pPoolAllNext;
            delete s;
            s = next;
        }
    }

    // Gives its element back to the pool when it goes out of scope.
    struct Returner
    {
        ObjectPool* pool = nullptr;
        void operator()(T* a_p) const { pool->Release(a_p); }
    };
    using Ptr = std::unique_ptr<T, Returner>;

    // Get, owned by a pointer that releases the element when destroyed (a temporary, or one held in a queue).
    Ptr GetPtr() { return Ptr(Get(), Returner{this}); }

    // An inactive element (the one released last) or a new one, after the get action ran on it. Allocates
    // only when no element is inactive. If the get action throws, the element goes back to the pool.
    T* Get()
    {
        Slot* s = nullptr;
        {
            std::lock_guard<TLock> guard(m_lock);
            s = m_pStack;
            if (s)
            {
                m_pStack = s->m_pPoolNext;
                --m_nCountInactive;
                s->m_bPoolInPool = false;
            }
        }
        if (!s)
        {
            s = new Slot();
            s->m_pPoolOwner = this;
            std::lock_guard<TLock> guard(m_lock);
            s->m_pPoolAllNext = m_pAll;
            if (m_pAll)
                m_pAll->m_pPoolAllPrev = s;
            m_pAll = s;
            ++m_nCountAll;
        }
        if (m_onGet)
        {
            try
            {
                m_onGet(*s);
            }
            catch (...)
            {
                _Push(s);
                throw;
            }
        }
        return s;
    }

    // Takes an element back after the release action ran on it. Refused (reported, nothing changes, false)
    // for null, for an element already in the pool and for an element of another pool. a_element must have
    // been taken from a pool of this type.
    bool Release(T* a_element)
    {
        if (!a_element)
        {
            detail::ReportPoolNullRelease();
            return false;
        }
        Slot* s = static_cast<Slot*>(a_element);
        if (s->m_pPoolOwner != this)
        {
            detail::ReportPoolForeignRelease();
            return false;
        }
        if (!m_onRelease)
            return _ClaimAndPush(s);
        bool bAlready = false;
        {
            std::lock_guard<TLock> guard(m_lock);
            bAlready = s->m_bPoolInPool;
            // Claimed: a second release now fails, and Get cannot hand it out before it is pushed.
            s->m_bPoolInPool = true;
        }
        if (bAlready)
        {
            detail::ReportPoolDoubleRelease();
            return false;
        }
        if (m_onRelease)
        {
            try
            {
                m_onRelease(*s);
            }
            catch (...)
            {
                _Push(s);
                throw;
            }
        }
        _Push(s);
        return true;
    }

    // Destroys every inactive element: the destroy action runs on it, then it is freed. Active elements stay.
    void Clear()
    {
        Slot* list = nullptr;
        {
            std::lock_guard<TLock> guard(m_lock);
            list = m_pStack;
            m_pStack = nullptr;
            m_nCountAll -= m_nCountInactive;
            m_nCountInactive = 0;
            for (Slot* s = list; s; s = s->m_pPoolNext)
                _Unlink(s);
        }
        while (list)
        {
            Slot* next = list->m_pPoolNext;
            if (m_onDestroy)
                m_onDestroy(*list);
            delete list;
            list = next;
        }
    }

    // Elements created and not destroyed.
    int CountAll() const
    {
        std::lock_guard<TLock> guard(m_lock);
        return m_nCountAll;
    }
    // Elements in the pool, ready to be handed out.
    int CountInactive() const
    {
        std::lock_guard<TLock> guard(m_lock);
        return m_nCountInactive;
    }
    // Elements handed out and not released (an element being released counts until it is pushed).
    int CountActive() const
    {
        std::lock_guard<TLock> guard(m_lock);
        return m_nCountAll - m_nCountInactive;
    }

private:
    struct Slot final : T
    {
        Slot* m_pPoolNext = nullptr;    // next inactive element, while in the pool
        Slot* m_pPoolAllPrev = nullptr; // list of every element of the pool
        Slot* m_pPoolAllNext = nullptr;
        const ObjectPool* m_pPoolOwner = nullptr;
        bool m_bPoolInPool = false;
    };

    void _Push(Slot* a_s)
    {
        std::lock_guard<TLock> guard(m_lock);
        a_s->m_bPoolInPool = true;
        a_s->m_pPoolNext = m_pStack;
        m_pStack = a_s;
        ++m_nCountInactive;
    }
    // The release without an action: the check and the push in one locked section.
    bool _ClaimAndPush(Slot* a_s)
    {
        {
            std::lock_guard<TLock> guard(m_lock);
            if (!a_s->m_bPoolInPool)
            {
                a_s->m_bPoolInPool = true;
                a_s->m_pPoolNext = m_pStack;
                m_pStack = a_s;
                ++m_nCountInactive;
                return true;
            }
        }
        detail::ReportPoolDoubleRelease();
        return false;
    }
    // Caller holds the lock.
    void _Unlink(Slot* a_s)
    {
        if (a_s->m_pPoolAllPrev)
            a_s->m_pPoolAllPrev->m_pPoolAllNext = a_s->m_pPoolAllNext;
        else
            m_pAll = a_s->m_pPoolAllNext;
        if (a_s->m_pPoolAllNext)
            a_s->m_pPoolAllNext->m_pPoolAllPrev = a_s->m_pPoolAllPrev;
    }

    Action m_onGet;
    Action m_onRelease;
    Action m_onDestroy;
    Slot* m_pStack = nullptr; // the inactive elements, released last on top
    Slot* m_pAll = nullptr;
    int m_nCountAll = 0;
    int m_nCountInactive = 0;
    [[no_unique_address]] mutable TLock m_lock;
};

// A pool whose elements may be taken and released on any thread (socket messages and the like). Its locked
// sections are a few pointer writes, so a spin lock beats std::mutex (which also works as TLock).
template <class T>
using LockedObjectPool = ObjectPool<T, SpinLock>;

} // namespace cs
