// Messages of the pools and small containers, each written once and used by name.
#pragma once

#include <string_view>

namespace cs::texts
{

// Pools
inline constexpr std::string_view kPoolDoubleRelease =
    "Internal error. Trying to destroy object that is already released to pool.";
inline constexpr std::string_view kPoolForeignRelease =
    "object pool: the released element was taken from another pool; release ignored";
inline constexpr std::string_view kPoolNullRelease = "object pool: release of a null element ignored";
// The placeholder must stay {0} while one argument is passed; a higher index would make
// FormatOrRaw return the text unfilled.
inline constexpr std::string_view kStaticPoolInitTwice = "静态对象池{0}已经初始化，无法再次初始化";
inline constexpr std::string_view kStaticPoolReleaseUninit = "静态对象池{0}未初始化，无法回收对象";
inline constexpr std::string_view kStaticPoolClearUninit = "静态对象池{0}未初始化，无法清空对象池";

// Heap
inline constexpr std::string_view kHeapOutOfRange = "优先队列越界 索引：{0}";
inline constexpr std::string_view kHeapEmpty = "优先队列为空";

// Indexed set
inline constexpr std::string_view kSetRandomInsertion =
    "Random Insertion is semantically invalid, since this structure does not guarantee ordering.";
// IndexedSet::Add throws this text without formatting it, so a placeholder added here would appear
// literally.
inline constexpr std::string_view kSetDuplicateAdd =
    "indexed set: the item is already in the set; add refused";
// Filled with the index and Count() - 1, so an empty set reports the range as 0 to -1.
inline constexpr std::string_view kSetIndexOutOfRange = "indexed set: index {0} is outside 0 to {1}";
// The arguments are, in order, the element count, the start index and the array size;
// IndexedSet::CopyTo must keep that order.
inline constexpr std::string_view kSetCopyOutOfRange =
    "indexed set: copying {0} elements at index {1} does not fit an array of {2}";

// Handles
inline constexpr std::string_view kHandleSlotsExhausted =
    "handle manager: all {0} slots are in use; no handle acquired";

} // namespace cs::texts
