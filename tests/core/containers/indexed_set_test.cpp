// The indexed set: swap-with-last removal, refused duplicate adds, sorting, copying, and the map kept in
// step with the list under random use.
#include "core/containers/container_errors.h"
#include "core/containers/containers_texts.h"
#include "core/containers/indexed_set.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace
{

using Set = cs::IndexedSet<std::string>;

// Copies the elements in slot order, so that a comparison checks the exact layout and not just the
// membership. The removal and sort tests depend on this.
std::vector<std::string> Items(const Set& a_s)
{
    std::vector<std::string> out;
    for (int i = 0; i < a_s.Count(); ++i)
        out.push_back(a_s[i]);
    return out;
}

// The map and the list agree: every element's index is its slot.
template <class T>
void ExpectConsistent(const cs::IndexedSet<T>& a_s)
{
    // The list supplies each element and IndexOf must lead back to the same slot. A slot number
    // left unchanged after a move or a sort shows up as a mismatch.
    for (int i = 0; i < a_s.Count(); ++i)
        EXPECT_EQ(a_s.IndexOf(a_s[i]), i);
}

// Add raises on a duplicate, so the items must be distinct; their slots follow the order given.
Set Of(std::initializer_list<const char*> a_items)
{
    Set s;
    for (const char* p : a_items)
        s.Add(p);
    return s;
}

TEST(IndexedSet, RemovalMovesTheLastElementIntoTheGap)
{
    struct Case
    {
        const char* name;
        int removeAt;
        std::vector<std::string> expected;
    };
    // Removing slot 0 of a, b, c moves c into it and gives c, b. Removing the last slot moves
    // nothing.
    const Case cases[] = {
        {"first", 0, {"c", "b"}},
        {"middle", 1, {"a", "c"}},
        {"last", 2, {"a", "b"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Set s = Of({"a", "b", "c"});
        s.RemoveAt(c.removeAt);
        EXPECT_EQ(Items(s), c.expected);
        ExpectConsistent(s);
    }
    Set s = Of({"a", "b", "c"});
    EXPECT_TRUE(s.Remove("a"));
    EXPECT_FALSE(s.Remove("a"));
    EXPECT_FALSE(s.Contains("a"));
    EXPECT_EQ(s.IndexOf("a"), -1);
    EXPECT_EQ(Items(s), (std::vector<std::string>{"c", "b"}));
}

TEST(IndexedSet, DuplicateAddIsRefusedBeforeAnythingChanges)
{
    Set s = Of({"a", "b"});
    try
    {
        s.Add("a");
        // Reached only when Add did not raise; without it, an accepted duplicate would slip past
        // the catch block.
        ADD_FAILURE() << "duplicate accepted";
    }
    catch (const cs::ArgumentError& e)
    {
        EXPECT_EQ(e.what(), std::string(cs::texts::kSetDuplicateAdd));
    }
    // Neither list nor map may have changed: a half-done add could leave a second "a" in the list
    // or point the map at a wrong slot.
    EXPECT_EQ(Items(s), (std::vector<std::string>{"a", "b"}));
    ExpectConsistent(s);
    EXPECT_FALSE(s.AddUnique("b"));
    EXPECT_TRUE(s.AddUnique("c"));
    EXPECT_EQ(Items(s), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(IndexedSet, RemoveAllTestsTheElementsMovedIntoGaps)
{
    cs::IndexedSet<int> s;
    for (int i = 0; i < 10; ++i)
        s.Add(i);
    // In a forward pass, removing 2 from slot 2 brings 8 into that slot. The moved element has to
    // be tested before the pass goes on, or the even 8 would survive.
    s.RemoveAll([](int v) { return v % 2 == 0; });
    std::vector<int> left;
    for (int i = 0; i < s.Count(); ++i)
        left.push_back(s[i]);
    // Swap removal does not keep the order, so the survivors are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<int>{1, 3, 5, 7, 9}));
    ExpectConsistent(s);
    s.RemoveAll([](int) { return true; });
    EXPECT_EQ(s.Count(), 0);
}

TEST(IndexedSet, SortRenumbersTheMap)
{
    Set a = Of({"d", "b", "a", "c"});
    a.Sort([](const std::string& x, const std::string& y) { return x < y; });
    EXPECT_EQ(Items(a), (std::vector<std::string>{"a", "b", "c", "d"}));
    ExpectConsistent(a);
    // This comparer returns a three-way int where the one above returns a bool; Sort has to order
    // by its sign. Swapping x and y makes the order descending.
    a.Sort([](const std::string& x, const std::string& y) { return y.compare(x); });
    EXPECT_EQ(Items(a), (std::vector<std::string>{"d", "c", "b", "a"}));
    ExpectConsistent(a);
}

TEST(IndexedSet, CopyToChecksTheDestination)
{
    struct Case
    {
        int arrayIndex;
        size_t size;
        bool fits;
    };
    const Set s = Of({"a", "b"});
    // Two elements need arrayIndex + 2 <= size: index 1 in 3 just fits, while index 2 in 3 leaves
    // one place. Negative indices and indices past the end are refused too.
    for (const Case& c : {Case{0, 2, true}, Case{1, 3, true}, Case{2, 3, false}, Case{-1, 5, false},
                          Case{6, 5, false}, Case{0, 1, false}})
    {
        std::vector<std::string> dest(c.size, "-");
        if (c.fits)
        {
            s.CopyTo(dest, c.arrayIndex);
            EXPECT_EQ(dest[static_cast<size_t>(c.arrayIndex)], "a");
            EXPECT_EQ(dest[static_cast<size_t>(c.arrayIndex) + 1], "b");
        }
        else
        {
            EXPECT_THROW(s.CopyTo(dest, c.arrayIndex), cs::ArgumentError) << c.arrayIndex << " in " << c.size;
            // The untouched filler shows that the range is checked before the first element is
            // written.
            EXPECT_EQ(dest, std::vector<std::string>(c.size, "-"));
        }
    }
}

TEST(IndexedSet, MisuseRaises)
{
    Set s = Of({"a"});
    try
    {
        s.Insert(0, "b");
        ADD_FAILURE() << "insert accepted";
    }
    catch (const cs::NotSupportedError& e)
    {
        EXPECT_EQ(e.what(), std::string(cs::texts::kSetRandomInsertion));
    }
    // With one element the sole valid index is 0, so these are the nearest invalid ones on either
    // side.
    for (int index : {-1, 1})
    {
        EXPECT_THROW(s[index], cs::ArgumentError);
        EXPECT_THROW(s.RemoveAt(index), cs::ArgumentError);
    }
    EXPECT_EQ(Items(s), (std::vector<std::string>{"a"}));
    s.Clear();
    EXPECT_EQ(s.Count(), 0);
    EXPECT_FALSE(s.Contains("a"));
}

// Random use against a plain vector: the same members, and the map always in step with the list.
TEST(IndexedSet, RandomUseKeepsListAndMapInStep)
{
    std::mt19937 rng(3);
    cs::IndexedSet<int> s;
    std::vector<int> model;
    for (int step = 0; step < 5000; ++step)
    {
        const int v = static_cast<int>(rng() % 64);
        // Must be taken before the operation, since it predicts the result of AddUnique and
        // Remove.
        const bool present = std::find(model.begin(), model.end(), v) != model.end();
        switch (rng() % 3)
        {
        case 0:
            ASSERT_EQ(s.AddUnique(v), !present);
            if (!present)
                model.push_back(v);
            break;
        case 1:
            ASSERT_EQ(s.Remove(v), present);
            if (present)
                model.erase(std::find(model.begin(), model.end(), v));
            break;
        default:
            // An empty set has no slot to pick, and a modulo by zero would be undefined.
            if (s.Count() > 0)
            {
                const int at = static_cast<int>(rng() % static_cast<unsigned>(s.Count()));
                // The model drops the value first, because after RemoveAt slot at holds another
                // element or none.
                model.erase(std::find(model.begin(), model.end(), s[at]));
                s.RemoveAt(at);
            }
        }
        ASSERT_EQ(s.Count(), static_cast<int>(model.size()));
        // With equal counts and distinct members, finding every model value in the set proves that
        // both hold the same members.
        for (int m : model)
            ASSERT_TRUE(s.Contains(m));
        for (int i = 0; i < s.Count(); ++i)
            ASSERT_EQ(s.IndexOf(s[i]), i);
    }
}

} // namespace
