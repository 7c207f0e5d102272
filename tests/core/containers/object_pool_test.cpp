// Object pools: reuse and actions, refused releases (top of the stack and deeper), Clear and ownership, the
// process-wide list and object pools, and the locked pool shared by two threads.
#include "core/containers/containers_texts.h"
#include "core/containers/list_pool.h"
#include "core/containers/object_pool.h"
#include "core/containers/static_obj_pool.h"
#include "log_capture.h"

#include <atomic>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Exercises cs::ObjectPool and the static pools built around it. An element goes from Get, through
// the optional get action, to the caller, and back through Release and the optional release action
// onto a stack of inactive elements, from which the next Get takes the top. CountAll covers active
// and inactive elements together, so the tests use the three counts to show that nothing is lost,
// doubled or adopted from elsewhere. ListPool and StaticObjPool keep one pool per element type for
// the whole process, so state outlives a single test. The last part shares one locked pool between
// two threads.
struct Item
{
    int value = 0;
    std::string text;
};

// Counts live instances, to see what the pool frees.
struct Tracked
{
    // Goes up in the constructor and down in the destructor. Copying is deleted because an
    // implicit copy would be destroyed without having been counted.
    static inline int ms_nLive = 0;
    Tracked() { ++ms_nLive; }
    Tracked(const Tracked&) = delete;
    ~Tracked() { --ms_nLive; }
};

const std::string kDouble(cs::texts::kPoolDoubleRelease);

TEST(ObjectPool, GetCreatesThenReusesTheLastReleasedAfterTheGetAction)
{
    int gets = 0;
    int releases = 0;
    // The constructor takes the get action, the release action and, where given, the destroy
    // action, in that order.
    cs::ObjectPool<Item> pool([&](Item&) { ++gets; },
                              [&](Item& a_i)
                              {
                                  ++releases;
                                  a_i.text.clear();
                              });
    Item* a = pool.Get();
    Item* b = pool.Get();
    EXPECT_NE(a, b);
    EXPECT_EQ(pool.CountAll(), 2);
    EXPECT_EQ(pool.CountActive(), 2);
    a->text = "used";
    b->text = "used";
    EXPECT_TRUE(pool.Release(a));
    EXPECT_TRUE(pool.Release(b));
    EXPECT_EQ(pool.CountInactive(), 2);
    EXPECT_EQ(releases, 2);
    // Last released first; the release action reset it; no new element.
    EXPECT_EQ(pool.Get(), b);
    EXPECT_EQ(pool.Get(), a);
    EXPECT_TRUE(a->text.empty());
    // Two new elements and two reused ones: the get action runs on a newly created element as
    // well.
    EXPECT_EQ(gets, 4);
    EXPECT_EQ(pool.CountAll(), 2);
    EXPECT_EQ(pool.CountActive(), 2);
    pool.Release(a);
    pool.Release(b);
}

// Each case takes three elements, then releases them in the order given (indices into the three). The
// refused releases are reported and change nothing: the pool holds each element once.
TEST(ObjectPool, RefusedReleasesAreReportedAndChangeNothing)
{
    struct Case
    {
        const char* name;
        std::vector<int> releases;
        int refused;
    };
    // In "every element twice" the first three releases are accepted; then 2 is refused at the top
    // of the stack, and 1 and 0 deeper down, which makes three.
    const Case cases[] = {
        {"distinct", {0, 1, 2}, 0},
        {"twice on top of the stack", {0, 0}, 1},
        {"twice, deeper than the top", {0, 1, 2, 0}, 1},
        {"every element twice", {0, 1, 2, 2, 1, 0}, 3},
        {"three times", {1, 1, 1}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        d2test::LogCapture log;
        int releases = 0;
        cs::ObjectPool<Item> pool({}, [&](Item&) { ++releases; });
        Item* items[3] = {pool.Get(), pool.Get(), pool.Get()};
        int accepted = 0;
        // A refusal is written to stderr as well as to the log, so both are checked. The capture
        // must end before the expectations that use its text.
        testing::internal::CaptureStderr();
        for (int i : c.releases)
            accepted += pool.Release(items[i]) ? 1 : 0;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(accepted, static_cast<int>(c.releases.size()) - c.refused);
        EXPECT_EQ(releases, accepted) << "the release action runs only on accepted releases";
        EXPECT_EQ(log.Count(kDouble), c.refused);
        EXPECT_EQ(err.find(kDouble) != std::string::npos, c.refused > 0);
        EXPECT_EQ(pool.CountInactive(), accepted);
        EXPECT_EQ(pool.CountAll(), 3);
        // Every element comes out once.
        std::set<Item*> out;
        for (int i = 0; i < accepted; ++i)
            out.insert(pool.Get());
        // The set drops repeated pointers, so a smaller size would mean the pool gave one element
        // out twice.
        EXPECT_EQ(static_cast<int>(out.size()), accepted);
        for (Item* p : out)
            pool.Release(p);
        // Elements whose index is not in the release list are still active, such as 1 and 2 in
        // "twice on top of the stack"; they go back here.
        for (Item* p : items)
            if (!out.contains(p))
                pool.Release(p);
    }
}

TEST(ObjectPool, NullAndForeignElementsAreRefused)
{
    d2test::LogCapture log;
    cs::ObjectPool<Item> pool;
    cs::ObjectPool<Item> other;
    // This element belongs to another pool of the same type, so the compiler cannot tell it apart
    // and the pool must refuse it at run time.
    Item* mine = other.Get();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pool.Release(nullptr));
    EXPECT_FALSE(pool.Release(mine));
    // Ends the capture; the text is dropped because the log counts below check the messages.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.Count(std::string(cs::texts::kPoolNullRelease)), 1);
    EXPECT_EQ(log.Count(std::string(cs::texts::kPoolForeignRelease)), 1);
    EXPECT_EQ(pool.CountAll(), 0);
    // The refused release did not touch the owner's books: the element is still active there and
    // can be released normally.
    EXPECT_EQ(other.CountActive(), 1);
    EXPECT_TRUE(other.Release(mine));
}

TEST(ObjectPool, ClearDestroysOnlyInactiveElements)
{
    std::vector<int> destroyed;
    cs::ObjectPool<Item> pool({}, {}, [&](Item& a_i) { destroyed.push_back(a_i.value); });
    Item* a = pool.Get();
    Item* b = pool.Get();
    Item* c = pool.Get();
    a->value = 1;
    b->value = 2;
    c->value = 3;
    pool.Release(a);
    pool.Release(b);
    pool.Clear();
    // The stack is emptied from the top: b was released last and so is destroyed first. The active
    // c is left alone.
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1}));
    EXPECT_EQ(pool.CountAll(), 1);
    EXPECT_EQ(pool.CountInactive(), 0);
    EXPECT_EQ(pool.CountActive(), 1);
    // The survivor is still the pool's: it goes back and comes out again.
    EXPECT_TRUE(pool.Release(c));
    EXPECT_EQ(pool.Get(), c);
    pool.Release(c);
}

TEST(ObjectPool, DestructionFreesEveryElementWithoutActions)
{
    int actions = 0;
    {
        const auto count = [&](Tracked&) { ++actions; };
        // The counter serves as both release and destroy action, while nullptr leaves out the get
        // action.
        cs::ObjectPool<Tracked> pool(nullptr, count, count);
        Tracked* a = pool.Get();
        pool.Get();
        pool.Get();
        pool.Release(a);
        EXPECT_EQ(Tracked::ms_nLive, 3);
        // Clears the one call made by the release above, so that what is counted afterwards comes
        // from the pool's destructor.
        actions = 0;
    }
    // Two of the three elements were still active, so the pool frees those it has given out too.
    // Pointers from Get must not be used after the pool is gone.
    EXPECT_EQ(Tracked::ms_nLive, 0);
    EXPECT_EQ(actions, 0);
}

TEST(ObjectPool, AThrowingActionLeavesTheElementInThePool)
{
    bool bThrow = false;
    const auto maybeThrow = [&](Item&)
    {
        if (bThrow)
            throw std::runtime_error("action failed");
    };
    cs::ObjectPool<Item> pool(maybeThrow, maybeThrow);
    Item* a = pool.Get();
    bThrow = true;
    EXPECT_THROW(pool.Release(a), std::runtime_error);
    // The element is back among the inactive ones although its release action threw, so the caller
    // must not release it again.
    EXPECT_EQ(pool.CountInactive(), 1);
    EXPECT_THROW(pool.Get(), std::runtime_error);
    // A Get whose action throws gives the caller no pointer, so the element has to stay inactive
    // or it would be lost.
    EXPECT_EQ(pool.CountInactive(), 1);
    EXPECT_EQ(pool.CountAll(), 1);
    bThrow = false;
    EXPECT_EQ(pool.Get(), a);
    pool.Release(a);
}

TEST(ObjectPool, GetPtrReleasesWhenThePointerGoes)
{
    int releases = 0;
    cs::ObjectPool<Item> pool({}, [&](Item&) { ++releases; });
    Item* raw = nullptr;
    {
        auto p = pool.GetPtr();
        raw = p.get();
        std::deque<cs::ObjectPool<Item>::Ptr> queue;
        // Moving hands over the duty to release: the emptied p releases nothing at the end of the
        // block, which is why the count below is 2 and not 3.
        queue.push_back(std::move(p));
        queue.push_back(pool.GetPtr());
        EXPECT_EQ(pool.CountActive(), 2);
    }
    EXPECT_EQ(releases, 2);
    EXPECT_EQ(pool.CountInactive(), 2);
    {
        auto list = cs::ListPool<double>::GetPtr();
        list->push_back(1.5);
        EXPECT_EQ(cs::ListPool<double>::GetPool().CountActive(), 1);
    }
    EXPECT_EQ(cs::ListPool<double>::GetPool().CountActive(), 0);
    std::vector<double>* again = cs::ListPool<double>::Get();
    EXPECT_TRUE(again->empty());
    cs::ListPool<double>::Release(again);
    Item* a = pool.Get();
    Item* b = pool.Get();
    // Which of the two elements lies on top depends on the order in which the deque destroys them,
    // so either may be the first one taken.
    EXPECT_TRUE(a == raw || b == raw) << "the element came back to its pool";
    EXPECT_EQ(pool.CountAll(), 2);
    pool.Release(a);
    pool.Release(b);
}

TEST(ListPool, GetGivesAnEmptyListAndReleaseEmptiesIt)
{
    auto& pool = cs::ListPool<int>::GetPool();
    const int before = pool.CountAll();
    std::vector<int>* list = cs::ListPool<int>::Get();
    EXPECT_TRUE(list->empty());
    list->assign({1, 2, 3, 4, 5});
    const size_t capacity = list->capacity();
    EXPECT_TRUE(cs::ListPool<int>::Release(list));
    std::vector<int>* again = cs::ListPool<int>::Get();
    EXPECT_EQ(again, list);
    EXPECT_TRUE(again->empty());
    // Emptying the vector keeps its capacity, so a reused list can be filled to its former size
    // without a new allocation.
    EXPECT_EQ(again->capacity(), capacity) << "a reused list keeps its storage";
    EXPECT_EQ(pool.CountAll(), before + 1);
    // Each element type (and lock) has its own pool.
    std::vector<std::string>* strings = cs::ListPool<std::string>::Get();
    EXPECT_EQ(cs::ListPool<std::string>::GetPool().CountActive(), 1);
    cs::ListPool<std::string>::Release(strings);
    cs::ListPool<int>::Release(again);
}

// Static pools last for the whole process, so each test has its own element type and begins
// without a pool. The type's name is part of the expected log text; renaming the struct means
// changing that text too.
struct StaticInitTwice
{
    int value = 0;
};
struct StaticUnused
{
};
struct StaticLazy
{
    int value = 0;
};

TEST(StaticObjPool, InitTwiceIsLoggedAndKeepsTheFirstActions)
{
    d2test::LogCapture log;
    using Pool = cs::StaticObjPool<StaticInitTwice>;
    EXPECT_EQ(Pool::GetPool(), nullptr);
    Pool::Init([](StaticInitTwice& a_s) { a_s.value = 1; });
    Pool::Init([](StaticInitTwice& a_s) { a_s.value = 2; });
    EXPECT_EQ(log.Count("静态对象池StaticInitTwice已经初始化，无法再次初始化"), 1);
    StaticInitTwice* p = Pool::Get();
    // The value 1 comes from the first Init; the second was refused as a whole and did not replace
    // the get action.
    EXPECT_EQ(p->value, 1);
    EXPECT_TRUE(Pool::Release(p));
    Pool::Clear();
    // Clear removes the inactive elements but keeps the pool itself, so GetPool can still be
    // dereferenced.
    EXPECT_EQ(Pool::GetPool()->CountAll(), 0);
}

TEST(StaticObjPool, ReleaseAndClearWithoutAPoolAreLogged)
{
    d2test::LogCapture log;
    using Pool = cs::StaticObjPool<StaticUnused>;
    // A local pool supplies a real element for the refused Release and goes on owning it.
    cs::ObjectPool<StaticUnused> local;
    StaticUnused* stray = local.Get();
    EXPECT_FALSE(Pool::Release(stray));
    Pool::Clear();
    EXPECT_EQ(log.Count("静态对象池StaticUnused未初始化，无法回收对象"), 1);
    EXPECT_EQ(log.Count("静态对象池StaticUnused未初始化，无法清空对象池"), 1);
    // Release and Clear report the absent pool and do not create one, unlike Get.
    EXPECT_EQ(Pool::GetPool(), nullptr);
}

TEST(StaticObjPool, GetCreatesThePoolWithoutActions)
{
    d2test::LogCapture log;
    using Pool = cs::StaticObjPool<StaticLazy>;
    StaticLazy* p = Pool::Get();
    ASSERT_NE(Pool::GetPool(), nullptr);
    p->value = 7;
    Pool::Release(p);
    EXPECT_EQ(Pool::Get()->value, 7) << "no release action: the state stays";
    // Get has already created the pool, so Init comes too late and its release action is refused.
    // Init has to precede the first Get if actions are wanted.
    Pool::Init({}, [](StaticLazy& a_s) { a_s.value = 0; });
    EXPECT_EQ(log.Count("静态对象池StaticLazy已经初始化，无法再次初始化"), 1);
    Pool::Release(p);
}

// Producer and consumer: one thread takes elements and hands them over, the other checks and releases them,
// and both also take and release on their own. Every element is held by one owner at a time, and at the end
// every element is back in the pool exactly once.
template <class TLock>
void RunTwoThreads()
{
    struct Message
    {
        // Is 0 while the element lies in the pool and 1 while a thread holds it; any other
        // transition counts as a fault.
        std::atomic<int> owners{0};
        int payload = 0;
    };
    std::atomic<int> resets{0};
    cs::ObjectPool<Message, TLock> pool(nullptr,
                                        [&](Message& a_m)
                                        {
                                            a_m.payload = 0;
                                            // Relaxed order is enough for a plain count that is
                                            // read after both threads have been joined.
                                            resets.fetch_add(1, std::memory_order_relaxed);
                                        });
    std::mutex queueMutex;
    std::deque<Message*> queue;
    std::atomic<int> faults{0};
    constexpr int kRounds = 20000;

    const auto take = [&]
    {
        Message* m = pool.Get();
        // fetch_add returns the previous value, so anything but 0 means that the pool gave out an
        // element somebody still holds.
        if (m->owners.fetch_add(1) != 0)
            faults.fetch_add(1);
        return m;
    };
    const auto give = [&](Message* a_m)
    {
        // Ownership must end before Release: once the element is back, the other thread may take
        // it at once and would find the count still at 1.
        if (a_m->owners.fetch_sub(1) != 1)
            faults.fetch_add(1);
        if (!pool.Release(a_m))
            faults.fetch_add(1);
    };

    std::thread producer(
        [&]
        {
            for (int i = 1; i <= kRounds; ++i)
            {
                Message* m = take();
                // Written before the push; the queue mutex then makes the value visible to the
                // consumer.
                m->payload = i;
                {
                    std::lock_guard lock(queueMutex);
                    queue.push_back(m);
                }
                give(take()); // a local round trip as well
            }
        });
    std::thread consumer(
        [&]
        {
            int received = 0;
            while (received < kRounds)
            {
                Message* m = nullptr;
                {
                    std::lock_guard lock(queueMutex);
                    if (!queue.empty())
                    {
                        m = queue.front();
                        queue.pop_front();
                    }
                }
                if (!m)
                {
                    // With nothing queued, the consumer makes a local round trip instead of
                    // waiting, which keeps both threads busy on the pool. It does not count as
                    // received.
                    give(take());
                    continue;
                }
                // One producer and a first-in, first-out queue mean that payloads arrive as 1, 2,
                // 3 and so on. An element reset too early would show 0 here.
                if (m->payload != received + 1)
                    faults.fetch_add(1);
                ++received;
                give(m);
            }
        });
    producer.join();
    consumer.join();

    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(pool.CountActive(), 0);
    EXPECT_EQ(pool.CountInactive(), pool.CountAll());
    // Each round releases one message and one local element, which gives at least 40000 resets.
    // The consumer's idle round trips add a varying number, so the bound is not exact.
    EXPECT_GE(resets.load(), 2 * kRounds);
    std::set<Message*> all;
    const int n = pool.CountAll();
    // All elements are inactive by now, so n calls empty the stack without creating any. A
    // repeated pointer would shrink the set, and a lost element would make Get create a new one
    // and raise CountAll.
    for (int i = 0; i < n; ++i)
        all.insert(pool.Get());
    EXPECT_EQ(static_cast<int>(all.size()), n);
    EXPECT_EQ(pool.CountAll(), n) << "no element was lost or duplicated";
    for (Message* m : all)
        pool.Release(m);
}

// The same run is repeated for each lock type, with its own scope so that a failure names the lock
// in use.
TEST(LockedObjectPool, TwoThreadsTakingAndReleasingKeepThePoolConsistent)
{
    {
        SCOPED_TRACE("spin lock");
        RunTwoThreads<cs::SpinLock>();
    }
    {
        SCOPED_TRACE("std::mutex");
        RunTwoThreads<std::mutex>();
    }
}

} // namespace
