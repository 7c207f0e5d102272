// Process-wide object pools, one per type: StaticObjPool<T> is created by Init with actions, or without
// actions by the first Get, and lives for the whole run.
#pragma once

#include "core/containers/containers_texts.h"
#include "core/containers/object_pool.h"
#include "core/logger.h"
#include "core/singleton.h"

#include <atomic>
#include <mutex>

namespace cs
{

// Misuse (a second Init, Release or Clear before the pool exists) is logged and otherwise ignored.
// Threads: Get, Release and the counts as ObjectPool with TLock; creating the pool (Init or the first Get)
// is safe from any thread.
template <class T, class TLock = NoLock>
class StaticObjPool
{
public:
    using Pool = ObjectPool<T, TLock>;
    using Action = typename Pool::Action;

    // Creates the pool with these actions; logs an error and changes nothing when it exists already.
    static void Init(Action a_onnGet, Action a_onRelease = {}, Action a_onDestroy = {})
    {
        if (!_Create(std::move(a_onnGet), std::move(a_onRelease), std::move(a_onDestroy)))
            Logger::Error(texts::kStaticPoolInitTwice, SimpleTypeName<T>());
    }

    // Creates the pool without actions when needed, then takes an element from it.
    static T* Get()
    {
        Pool* p = ms_objPool.load(std::memory_order_acquire);
        if (!p) [[unlikely]]
        {
            _Create({}, {}, {});
            p = ms_objPool.load(std::memory_order_acquire);
        }
        return p->Get();
    }

    // Takes an element back; logs an error when the pool does not exist (false).
    static bool Release(T* a_element)
    {
        Pool* p = ms_objPool.load(std::memory_order_acquire);
        if (!p)
        {
            Logger::Error(texts::kStaticPoolReleaseUninit, SimpleTypeName<T>());
            return false;
        }
        return p->Release(a_element);
    }

    // Destroys the inactive elements; logs an error when the pool does not exist.
    static void Clear()
    {
        Pool* p = ms_objPool.load(std::memory_order_acquire);
        if (!p)
        {
            Logger::Error(texts::kStaticPoolClearUninit, SimpleTypeName<T>());
            return;
        }
        p->Clear();
    }

    // The pool, or null before Init or the first Get.
    static Pool* GetPool() { return ms_objPool.load(std::memory_order_acquire); }

private:
    // True when this call created the pool. Never destroyed: elements may be released during static
    // destruction.
    static bool _Create(Action a_onGet, Action a_onRelease, Action a_onDestroy)
    {
        std::lock_guard<std::mutex> guard(ms_createMutex);
        if (ms_objPool.load(std::memory_order_relaxed))
            return false;
        ms_objPool.store(new Pool(std::move(a_onGet), std::move(a_onRelease), std::move(a_onDestroy)),
                         std::memory_order_release);
        return true;
    }

    static inline std::atomic<Pool*> ms_objPool{nullptr};
    static inline std::mutex ms_createMutex;
};

} // namespace cs
