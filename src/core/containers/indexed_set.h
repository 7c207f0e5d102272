// IndexedSet<T>: unique elements in a list plus a map from element to list index, for constant-time
// membership and removal (the removed slot is filled by the last element, so order is not kept).
#pragma once

#include "core/composite_format.h"
#include "core/containers/container_errors.h"
#include "core/containers/containers_texts.h"

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace cs
{

// Users iterate by index (Count and operator[]); the set offers no iterators, because removal reorders it.
// One thread at a time. Misuse raises: ArgumentError for a duplicate Add, an index out of range or a copy
// that does not fit; NotSupportedError for Insert.
template <class T, class THash = std::hash<T>, class TEqual = std::equal_to<T>>
class IndexedSet
{
public:
    // Appends a_item. Raises ArgumentError, and changes nothing, when it is present already.
    void Add(const T& a_item)
    {
        if (m_Dictionary.contains(a_item))
            throw ArgumentError(std::string(texts::kSetDuplicateAdd));
        _Append(a_item);
    }

    // Appends a_item unless present; true when added.
    bool AddUnique(const T& a_item)
    {
        if (m_Dictionary.contains(a_item))
            return false;
        _Append(a_item);
        return true;
    }

    // Removes a_item if present (as RemoveAt does); true when removed.
    bool Remove(const T& a_item)
    {
        const auto it = m_Dictionary.find(a_item);
        if (it == m_Dictionary.end())
            return false;
        RemoveAt(it->second);
        return true;
    }

    // Removes the element at a_index by moving the last element into its place.
    void RemoveAt(int a_index)
    {
        _Check(a_index);
        const size_t i = static_cast<size_t>(a_index);
        const size_t last = m_List.size() - 1;
        m_Dictionary.erase(m_List[i]);
        if (i != last)
        {
            m_List[i] = std::move(m_List[last]);
            m_Dictionary[m_List[i]] = a_index;
        }
        m_List.pop_back();
    }

    // Removes every element that satisfies a_match (an element moved into a freed slot is tested too).
    template <class F>
    void RemoveAll(F&& a_match)
    {
        int i = 0;
        while (i < Count())
        {
            if (a_match(m_List[static_cast<size_t>(i)]))
                RemoveAt(i);
            else
                ++i;
        }
    }

    bool Contains(const T& a_item) const { return m_Dictionary.contains(a_item); }
    // The index of a_item, or -1.
    int IndexOf(const T& a_item) const
    {
        const auto it = m_Dictionary.find(a_item);
        return it == m_Dictionary.end() ? -1 : it->second;
    }
    int Count() const { return static_cast<int>(m_List.size()); }
    const T& operator[](int a_index) const
    {
        _Check(a_index);
        return m_List[static_cast<size_t>(a_index)];
    }

    void Clear()
    {
        m_List.clear();
        m_Dictionary.clear();
    }

    // Sorts the elements and renumbers the map. a_comparison is a less-than predicate (returning bool) or a
    // three-way comparison returning an int (below 0: the first comes first).
    template <class F>
    void Sort(F&& a_comparison)
    {
        using R = std::invoke_result_t<F&, const T&, const T&>;
        if constexpr (std::is_same_v<R, bool>)
            std::sort(m_List.begin(), m_List.end(), a_comparison);
        else
            std::sort(m_List.begin(), m_List.end(),
                      [&](const T& a_a, const T& a_b) { return a_comparison(a_a, a_b) < 0; });
        for (size_t i = 0; i < m_List.size(); ++i)
            m_Dictionary[m_List[i]] = static_cast<int>(i);
    }

    // Copies the elements into a_array from a_arrayIndex on; raises ArgumentError when they do not fit.
    void CopyTo(std::span<T> a_array, int a_arrayIndex) const
    {
        if (a_arrayIndex < 0 || static_cast<size_t>(a_arrayIndex) > a_array.size() ||
            a_array.size() - static_cast<size_t>(a_arrayIndex) < m_List.size())
        {
            const FormatArg args[] = {FormatArg(Count()), FormatArg(a_arrayIndex), FormatArg(a_array.size())};
            throw ArgumentError(FormatOrRaw(texts::kSetCopyOutOfRange, args));
        }
        std::copy(m_List.begin(), m_List.end(), a_array.begin() + a_arrayIndex);
    }

    // Always raises NotSupportedError: the set does not keep an order to insert into.
    [[noreturn]] void Insert(int a_index, const T& a_item)
    {
        throw NotSupportedError(std::string(texts::kSetRandomInsertion));
    }

private:
    void _Append(const T& a_item)
    {
        m_List.push_back(a_item);
        try
        {
            m_Dictionary.emplace(a_item, static_cast<int>(m_List.size() - 1));
        }
        catch (...)
        {
            m_List.pop_back();
            throw;
        }
    }
    void _Check(int a_index) const
    {
        if (a_index < 0 || static_cast<size_t>(a_index) >= m_List.size())
        {
            const FormatArg args[] = {FormatArg(a_index), FormatArg(Count() - 1)};
            throw ArgumentError(FormatOrRaw(texts::kSetIndexOutOfRange, args));
        }
    }

    std::vector<T> m_List;
    std::unordered_map<T, int, THash, TEqual> m_Dictionary;
};

} // namespace cs
