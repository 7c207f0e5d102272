// Handles and the handle manager: the halves of a handle, magic wrap-around, stale and double releases,
// refused magic-0 handles, the slot limit, and random use against a model of live handles.
#include "core/containers/containers_texts.h"
#include "core/containers/handle_manager.h"
#include "log_capture.h"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <unordered_set>
#include <vector>

namespace
{

// Checks cs::Handle, which packs a slot index into its high 16 bits and a magic number into its
// low 16, and cs::HandleManager, which gives out slot objects under such handles. Acquire fills in
// a handle with a fresh magic, GetReference resolves it while it is live, and Release frees the
// slot so that the old handle no longer matches. The magic counter is static and shared by all
// handles, so the tests compare magics with the counter or with each other and assume no starting
// value.
struct Obj
{
    int user = 0;
};

// The magic is not masked, so it must stay below 0x10000 or it would spill into the index.
// Forge(0, 0) equals the null handle.
cs::Handle Forge(uint32_t a_idx, uint32_t a_magic)
{
    return cs::Handle((a_idx << 16) | a_magic);
}

TEST(Handle, HalvesValidityAndEquality)
{
    struct Case
    {
        uint32_t value;
        uint32_t index;
        uint32_t magic;
        bool valid;
    };
    // Validity looks at the whole value: 0x00010000 has magic 0 but counts as valid because its
    // index is 1. The manager is stricter and refuses magic 0.
    for (const Case& c : {Case{0, 0, 0, false}, Case{0x00030005, 3, 5, true},
                          Case{0xFFFFFFFF, 0xFFFF, 0xFFFF, true}, Case{0x00010000, 1, 0, true}})
    {
        const cs::Handle h(c.value);
        EXPECT_EQ(h.GetIndex(), c.index);
        EXPECT_EQ(h.GetMagic(), c.magic);
        EXPECT_EQ(h.GetHandle(), c.value);
        EXPECT_EQ(static_cast<uint32_t>(h), c.value);
        EXPECT_EQ(h.IsValid(), c.valid);
        EXPECT_EQ(h.IsNull(), !c.valid);
        EXPECT_EQ(std::hash<cs::Handle>()(h), c.value);
    }
    EXPECT_EQ(cs::Handle(7), cs::Handle(7));
    EXPECT_NE(cs::Handle(7), cs::Handle(8));
    EXPECT_TRUE(cs::Handle().IsNull());
}

TEST(Handle, InitKeepsTheLowIndexBitsAndWrapsTheMagicToOne)
{
    cs::Handle h;
    // 0x12345 does not fit 16 bits; the top digit is dropped and 0x2345 remains.
    h.Init(0x12345);
    EXPECT_EQ(h.GetIndex(), 0x2345u);
    EXPECT_EQ(h.GetMagic(), cs::Handle::GetMagicIndex());
    // Looping on the shared counter reaches the last magic wherever earlier tests left it. If it
    // is there already, the loop does not run and h holds 0xFFFF from the first Init.
    while (cs::Handle::GetMagicIndex() != 0xFFFF)
        h.Init(0);
    EXPECT_EQ(h.GetMagic(), 0xFFFFu);
    h.Init(0);
    EXPECT_EQ(h.GetMagic(), 1u) << "magic 0 is never given out";
    EXPECT_TRUE(h.IsValid());
}

TEST(HandleManager, DoubleReleaseFreesTheSlotOnceAndTheOldHandleGoesStale)
{
    cs::HandleManager<Obj> m;
    cs::Handle h;
    Obj* o = m.Acquire(h);
    ASSERT_NE(o, nullptr);
    o->user = 1;
    EXPECT_EQ(m.GetReference(h), o);
    EXPECT_EQ(m.Release(h), o);
    EXPECT_EQ(m.Release(h), nullptr);
    EXPECT_EQ(m.GetUsedHandleCount(), 0);
    EXPECT_FALSE(m.HasUsedHandles());
    cs::Handle h2;
    EXPECT_EQ(m.Acquire(h2), o) << "the freed slot is reused";
    EXPECT_EQ(o->user, 1) << "the slot's object keeps its previous state";
    EXPECT_EQ(h2.GetIndex(), h.GetIndex());
    EXPECT_NE(h2.GetMagic(), h.GetMagic());
    EXPECT_EQ(m.GetReference(h), nullptr);
    EXPECT_EQ(m.GetReference(h2), o);
    // Had the second Release put the slot on the free list again, this Acquire would return o
    // while h2 still holds it.
    cs::Handle h3;
    EXPECT_NE(m.Acquire(h3), o) << "the slot was freed only once";
    EXPECT_EQ(m.GetUsedHandleCount(), 2);
    EXPECT_EQ(m.GetUseDatas().size(), 2u);
}

TEST(HandleManager, FreedSlotsAreReusedLastFreedFirst)
{
    cs::HandleManager<Obj> m;
    cs::Handle h[3];
    for (auto& x : h)
        m.Acquire(x);
    // Slots 0 and then 2 are freed, so the free list works as a stack and gives back 2 before 0.
    m.Release(h[0]);
    m.Release(h[2]);
    cs::Handle a, b;
    m.Acquire(a);
    m.Acquire(b);
    EXPECT_EQ(a.GetIndex(), 2u);
    EXPECT_EQ(b.GetIndex(), 0u);
}

// Handles with magic 0 match a free slot's magic; they must neither resolve nor free anything.
TEST(HandleManager, MagicZeroHandlesAreRefused)
{
    cs::HandleManager<Obj> m;
    cs::Handle h0, h1;
    m.Acquire(h0);
    m.Acquire(h1);
    m.Release(h1); // slot 1 is free: its magic is 0
    // The forged handles cover the null handle, the free slot 1 whose stored magic equals theirs,
    // and index 7, for which no slot exists yet.
    for (const cs::Handle forged : {cs::Handle(), Forge(0, 0), Forge(1, 0), Forge(7, 0)})
    {
        EXPECT_EQ(m.Release(forged), nullptr) << forged.GetHandle();
        EXPECT_EQ(m.GetReference(forged), nullptr) << forged.GetHandle();
    }
    EXPECT_EQ(m.GetUsedHandleCount(), 1);
    cs::Handle a, b;
    Obj* pa = m.Acquire(a);
    Obj* pb = m.Acquire(b);
    EXPECT_NE(pa, pb) << "two acquisitions never share a slot";
    EXPECT_NE(a.GetIndex(), b.GetIndex());
    EXPECT_EQ(m.GetReference(h0), m.GetUseDatas()[0].get());
}

TEST(HandleManager, AcquirePastTheLastIndexFails)
{
    d2test::LogCapture log;
    cs::HandleManager<Obj> m;
    std::vector<cs::Handle> handles(cs::HandleManager<Obj>::kMaxSlots);
    for (size_t i = 0; i < handles.size(); ++i)
    {
        Obj* o = m.Acquire(handles[i]);
        ASSERT_NE(o, nullptr) << i;
        // Tagging each object with its index lets the lookups below prove which slot a handle
        // reaches.
        o->user = static_cast<int>(i);
    }
    // Starts non-null, so the null check shows that a failed Acquire clears the caller's handle.
    cs::Handle extra(0x1234);
    EXPECT_EQ(m.Acquire(extra), nullptr);
    EXPECT_TRUE(extra.IsNull());
    EXPECT_EQ(log.Count("handle manager: all 65536 slots are in use; no handle acquired"), 1);
    EXPECT_EQ(m.GetUsedHandleCount(), 65536);
    // The last slot does not alias slot 0.
    EXPECT_EQ(handles.back().GetIndex(), 0xFFFFu);
    EXPECT_EQ(m.GetReference(handles.back())->user, 65535);
    EXPECT_EQ(m.GetReference(handles.front())->user, 0);
    // A freed slot makes room again.
    Obj* freed = m.Release(handles[100]);
    EXPECT_EQ(m.Acquire(extra), freed);
    EXPECT_EQ(extra.GetIndex(), 100u);
}

// Random acquisitions, releases (of live, stale and forged handles) and lookups against a model that only
// knows which handles are live and which object each was given.
TEST(HandleManager, RandomUseAgreesWithAModelOfLiveHandles)
{
    std::mt19937 rng(11);
    cs::HandleManager<Obj> m;
    std::map<uint32_t, Obj*> live;
    std::vector<cs::Handle> dead;
    for (int step = 0; step < 20000; ++step)
    {
        // Of ten values, 0-3 acquire, 4-6 release a live handle, 7 releases a stale one, 8 a
        // forged one, and 9 does lookups alone. An empty live map forces an acquire; a 7 with no
        // dead handles falls through to the forged branch.
        const unsigned op = rng() % 10;
        if (op < 4 || live.empty())
        {
            cs::Handle h;
            Obj* o = m.Acquire(h);
            ASSERT_NE(o, nullptr);
            ASSERT_TRUE(h.IsValid());
            ASSERT_FALSE(live.contains(h.GetHandle()));
            for (const auto& [value, obj] : live)
                ASSERT_NE(obj, o) << "an object is given to one live handle only";
            live[h.GetHandle()] = o;
        }
        else if (op < 7)
        {
            auto it = live.begin();
            std::advance(it, static_cast<long>(rng() % live.size()));
            ASSERT_EQ(m.Release(cs::Handle(it->first)), it->second);
            // The key must be copied before the erase below invalidates the iterator.
            dead.push_back(cs::Handle(it->first));
            live.erase(it);
        }
        else if (op < 8 && !dead.empty())
        {
            const cs::Handle h = dead[rng() % dead.size()];
            // Once magics wrap, an old value can be issued again and is then live; releasing it
            // here would upset the model.
            if (!live.contains(h.GetHandle()))
            {
                ASSERT_EQ(m.Release(h), nullptr);
            }
        }
        else if (op < 9)
        {
            const cs::Handle forged = Forge(rng() % 64, 0);
            ASSERT_EQ(m.Release(forged), nullptr);
        }
        ASSERT_EQ(m.GetUsedHandleCount(), static_cast<int>(live.size()));
        for (const auto& [value, obj] : live)
            ASSERT_EQ(m.GetReference(cs::Handle(value)), obj);
        if (!dead.empty())
        {
            const cs::Handle h = dead[rng() % dead.size()];
            if (!live.contains(h.GetHandle()))
            {
                ASSERT_EQ(m.GetReference(h), nullptr);
            }
        }
    }
}

} // namespace
