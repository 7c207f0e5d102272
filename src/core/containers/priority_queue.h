// PriorityQueue<T>: a binary max-heap in a growable array, ordered by a comparer that returns an int
// (above 0: the first is greater). The frame buffer uses it with a comparer that inverts frame numbers.
#pragma once

#include "core/composite_format.h"
#include "core/containers/container_errors.h"
#include "core/containers/containers_texts.h"

#include <utility>
#include <vector>

namespace cs
{

// The type's own ordering: -1, 0 or 1 from operator<.
template <class T>
struct DefaultComparer
{
    int operator()(const T& a_a, const T& a_b) const { return a_a < a_b ? -1 : (a_b < a_a ? 1 : 0); }
};

// The heap occupies the first Count slots of m_arrData, the children of slot i at 2i+1 and 2i+2. Ties follow
// fixed rules (see Add and TakeTop) so that every client orders equal keys the same way. Slots past Count
// keep their old values until overwritten. One thread at a time. Misuse (an empty heap, an index out of
// range) raises InvalidOperationError.
template <class T, class TComparer = DefaultComparer<T>>
class PriorityQueue
{
public:
    static constexpr int kDefaultCapacity = 64;

    PriorityQueue() : PriorityQueue(kDefaultCapacity, TComparer()) {}
    explicit PriorityQueue(int a_nCapacity) : PriorityQueue(a_nCapacity, TComparer()) {}
    explicit PriorityQueue(TComparer a_comparer) : PriorityQueue(kDefaultCapacity, std::move(a_comparer)) {}
    PriorityQueue(int a_nCapacity, TComparer a_comparer)
        : m_comparer(std::move(a_comparer)), m_arrData(static_cast<size_t>(a_nCapacity > 0 ? a_nCapacity : 0))
    {
    }

    int Count() const { return m_nCount; }
    // The raw heap slot at a_index (0 to Count - 1).
    const T& operator[](int a_index) const { return m_arrData[_Checked(a_index)]; }
    T& operator[](int a_index) { return m_arrData[_Checked(a_index)]; }

    // The greatest element, left in place.
    const T& Top() const
    {
        if (m_nCount == 0)
            throw InvalidOperationError(std::string(texts::kHeapEmpty));
        return m_arrData[0];
    }

    // Removes and returns the greatest element. The last element moves to the root and sinks: of two
    // children the left one is taken only when it is strictly greater than the right one, and sinking stops
    // as soon as the element is not less than that child.
    T TakeTop()
    {
        if (m_nCount == 0)
            throw InvalidOperationError(std::string(texts::kHeapEmpty));
        T* a = m_arrData.data();
        T top = std::move(a[0]);
        const int n = --m_nCount;
        if (n > 0)
        {
            T v = std::move(a[n]);
            int i = 0;
            for (int child = 1; child < n; child = 2 * i + 1)
            {
                if (child + 1 < n && m_comparer(a[child], a[child + 1]) <= 0)
                    ++child;
                if (m_comparer(v, a[child]) >= 0)
                    break;
                a[i] = std::move(a[child]);
                i = child;
            }
            a[i] = std::move(v);
        }
        return top;
    }

    // Inserts a_v: it floats up past every parent it is strictly greater than. A full array doubles.
    void Add(T a_v)
    {
        if (static_cast<size_t>(m_nCount) == m_arrData.size())
            m_arrData.resize(m_arrData.empty() ? 1 : m_arrData.size() * 2);
        T* a = m_arrData.data();
        int i = m_nCount;
        while (i > 0)
        {
            const int parent = (i + 1) / 2 - 1;
            if (m_comparer(a_v, a[parent]) <= 0)
                break;
            a[i] = std::move(a[parent]);
            i = parent;
        }
        a[i] = std::move(a_v);
        ++m_nCount;
    }

    // The heap index of the first slot, in array order, whose element satisfies a_match; -1 when none does.
    template <class F>
    int FindIndex(F&& a_match) const
    {
        for (int i = 0; i < m_nCount; ++i)
            if (a_match(m_arrData[static_cast<size_t>(i)]))
                return i;
        return -1;
    }

    // Empties the heap; the slots keep their values and the array its length.
    void Clear() { m_nCount = 0; }

    // The array length (the heap grows when Count reaches it).
    int Capacity() const { return static_cast<int>(m_arrData.size()); }

private:
    size_t _Checked(int a_index) const
    {
        if (a_index < 0 || a_index >= m_nCount)
        {
            const FormatArg arg(a_index);
            throw InvalidOperationError(FormatOrRaw(texts::kHeapOutOfRange, {&arg, 1}));
        }
        return static_cast<size_t>(a_index);
    }

    [[no_unique_address]] TComparer m_comparer;
    std::vector<T> m_arrData;
    int m_nCount = 0;
};

} // namespace cs
