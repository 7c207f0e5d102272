// Process-wide pools of temporary lists, one per element type: take an empty list, fill it, give it back.
#pragma once

#include "core/containers/object_pool.h"

#include <vector>

namespace cs
{

// ListPool<T>::Get returns an empty std::vector<T> (reused ones keep their capacity); Release empties it and
// takes it back. The pool of each (T, TLock) lives for the whole run. Threads: as ObjectPool with TLock; the
// pool itself is created thread-safely on first use.
template <class T, class TLock = NoLock>
class ListPool
{
public:
    using List = std::vector<T>;
    using Pool = ObjectPool<List, TLock>;

    static List* Get() { return GetPool().Get(); }
    // An empty list that goes back to the pool when the pointer is destroyed.
    static typename Pool::Ptr GetPtr() { return GetPool().GetPtr(); }
    // Empties the list and takes it back; refused as ObjectPool::Release refuses.
    static bool Release(List* a_toRelease) { return GetPool().Release(a_toRelease); }

    // The pool itself, for its counts.
    static Pool& GetPool()
    {
        // Never destroyed: lists may be released during static destruction.
        static Pool* s_pool = new Pool({}, [](List& a_list) { a_list.clear(); });
        return *s_pool;
    }
};

} // namespace cs
