// The heap: key order against std::priority_queue, tie order and slot layout against a reference model of
// the sift rules, growth, and the errors of misuse.
#include "core/containers/container_errors.h"
#include "core/containers/containers_texts.h"
#include "core/containers/priority_queue.h"

#include <gtest/gtest.h>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace
{

// A keyed element; comparisons see only the key, so equal keys tell the tie rules apart by id.
struct Entry
{
    int key = 0;
    int id = 0;
};
struct ByKey
{
    int operator()(const Entry& a_a, const Entry& a_b) const { return a_a.key - a_b.key; }
};
// The frame buffer's order: lower frame numbers are greater.
struct ByLowestFrame
{
    int operator()(const Entry& a_a, const Entry& a_b) const { return a_b.key - a_a.key; }
};

// Reference model of the sift rules, written with swaps on a plain vector.
template <class C>
struct ModelHeap
{
    std::vector<Entry> a;
    C cmp;
    void Add(Entry v)
    {
        a.push_back(v);
        for (size_t i = a.size() - 1; i > 0 && cmp(a[i], a[(i - 1) / 2]) > 0; i = (i - 1) / 2)
            std::swap(a[i], a[(i - 1) / 2]);
    }
    Entry TakeTop()
    {
        const Entry top = a.front();
        a.front() = a.back();
        a.pop_back();
        size_t i = 0;
        for (;;)
        {
            const size_t l = 2 * i + 1;
            const size_t r = l + 1;
            if (l >= a.size())
                break;
            // Ties go to the right child; a lone left child is taken.
            const size_t c = (r < a.size() && !(cmp(a[l], a[r]) > 0)) ? r : l;
            if (cmp(a[i], a[c]) >= 0)
                break;
            std::swap(a[i], a[c]);
            i = c;
        }
        return top;
    }
};

template <class Q, class M>
void ExpectSameLayout(const Q& q, const M& m)
{
    ASSERT_EQ(q.Count(), static_cast<int>(m.a.size()));
    for (int i = 0; i < q.Count(); ++i)
        EXPECT_EQ(q[i].id, m.a[static_cast<size_t>(i)].id) << "slot " << i;
}

TEST(PriorityQueue, TakesTheGreatestFirst)
{
    cs::PriorityQueue<int> q;
    for (int v : {5, 1, 9, 7})
        q.Add(v);
    EXPECT_EQ(q.Top(), 9);
    std::vector<int> out;
    while (q.Count() > 0)
        out.push_back(q.TakeTop());
    EXPECT_EQ(out, (std::vector<int>{9, 7, 5, 1}));
}

TEST(PriorityQueue, KeyOrderMatchesStdPriorityQueue)
{
    std::mt19937 rng(42);
    cs::PriorityQueue<int> q(4);
    std::priority_queue<int> ref;
    for (int step = 0; step < 20000; ++step)
    {
        if (ref.empty() || rng() % 3 != 0)
        {
            const int v = static_cast<int>(rng() % 1000) - 500;
            q.Add(v);
            ref.push(v);
        }
        else
        {
            ASSERT_EQ(q.Top(), ref.top());
            ASSERT_EQ(q.TakeTop(), ref.top());
            ref.pop();
        }
        ASSERT_EQ(q.Count(), static_cast<int>(ref.size()));
    }
}

// Hand-worked ties in frame order: three entries of frame 1 added a, b, c sit as [a, b, c]; taking a moves
// c to the root, where it stays over its equal left child b.
TEST(PriorityQueue, TiesFollowTheSiftRules)
{
    struct Case
    {
        const char* name;
        std::vector<Entry> adds;
        std::vector<int> layout;    // ids by slot after the adds
        std::vector<int> takeOrder; // ids in TakeTop order
    };
    const Case cases[] = {
        {"three equal", {{1, 'a'}, {1, 'b'}, {1, 'c'}}, {'a', 'b', 'c'}, {'a', 'c', 'b'}},
        {"four equal", {{1, 'a'}, {1, 'b'}, {1, 'c'}, {1, 'd'}}, {'a', 'b', 'c', 'd'}, {'a', 'd', 'c', 'b'}},
        {"of two equal children the right one rises",
         {{1, 'a'}, {2, 'b'}, {2, 'c'}, {3, 'd'}},
         {'a', 'b', 'c', 'd'},
         {'a', 'c', 'b', 'd'}},
        {"lower frame floats past equals only when strictly lower",
         {{2, 'a'}, {2, 'b'}, {1, 'c'}, {2, 'd'}},
         {'c', 'b', 'a', 'd'},
         {'c', 'd', 'a', 'b'}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        cs::PriorityQueue<Entry, ByLowestFrame> q;
        for (const Entry& e : c.adds)
            q.Add(e);
        std::vector<int> layout;
        for (int i = 0; i < q.Count(); ++i)
            layout.push_back(q[i].id);
        EXPECT_EQ(layout, c.layout);
        std::vector<int> order;
        while (q.Count() > 0)
            order.push_back(q.TakeTop().id);
        EXPECT_EQ(order, c.takeOrder);
    }
}

TEST(PriorityQueue, SlotLayoutMatchesTheReferenceModelWithManyTies)
{
    std::mt19937 rng(7);
    cs::PriorityQueue<Entry, ByKey> q(1);
    ModelHeap<ByKey> m;
    int nextId = 0;
    for (int step = 0; step < 5000; ++step)
    {
        if (m.a.empty() || rng() % 5 < 3)
        {
            const Entry e{static_cast<int>(rng() % 4), nextId++};
            q.Add(e);
            m.Add(e);
        }
        else
        {
            ASSERT_EQ(q.TakeTop().id, m.TakeTop().id) << "step " << step;
        }
        ExpectSameLayout(q, m);
        if (testing::Test::HasFailure())
            return;
    }
}

TEST(PriorityQueue, GrowsByDoublingFromAnyCapacity)
{
    struct Case
    {
        int capacity;
        int adds;
        int expected;
    };
    for (const Case& c : {Case{0, 1, 1}, Case{0, 3, 4}, Case{1, 5, 8}, Case{64, 64, 64}, Case{64, 65, 128}})
    {
        cs::PriorityQueue<int> q(c.capacity);
        for (int i = 0; i < c.adds; ++i)
            q.Add(i);
        EXPECT_EQ(q.Capacity(), c.expected) << c.capacity << " + " << c.adds;
        EXPECT_EQ(q.Top(), c.adds - 1);
    }
}

TEST(PriorityQueue, FindIndexClearAndSlotAccess)
{
    cs::PriorityQueue<int> q;
    for (int v : {3, 8, 5, 8})
        q.Add(v);
    // Array order is [8, 8, 5, 3]: the first 8 is at slot 0, the first odd value at slot 2.
    EXPECT_EQ(q.FindIndex([](int v) { return v == 8; }), 0);
    EXPECT_EQ(q.FindIndex([](int v) { return v % 2 == 1; }), 2);
    EXPECT_EQ(q.FindIndex([](int v) { return v > 100; }), -1);
    q[3] = 4;
    EXPECT_EQ(q[3], 4);
    const int capacity = q.Capacity();
    q.Clear();
    EXPECT_EQ(q.Count(), 0);
    EXPECT_EQ(q.Capacity(), capacity);
    EXPECT_EQ(q.FindIndex([](int) { return true; }), -1) << "cleared slots are not searched";
}

TEST(PriorityQueue, MisuseRaisesInvalidOperation)
{
    cs::PriorityQueue<int> q;
    const std::string empty(cs::texts::kHeapEmpty);
    const auto expectError = [](auto&& a_f, const std::string& a_text)
    {
        try
        {
            a_f();
            ADD_FAILURE() << "no error for " << a_text;
        }
        catch (const cs::InvalidOperationError& e)
        {
            EXPECT_EQ(e.what(), a_text);
        }
    };
    expectError([&] { q.Top(); }, empty);
    expectError([&] { q.TakeTop(); }, empty);
    q.Add(1);
    q.Add(2);
    for (int index : {-1, 2, 64})
        expectError([&] { return q[index]; }, "优先队列越界 索引：" + std::to_string(index));
    q.TakeTop();
    q.TakeTop();
    expectError([&] { q.TakeTop(); }, empty);
    expectError([&] { return q[0]; }, "优先队列越界 索引：0");
}

} // namespace
