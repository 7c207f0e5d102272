// The event system driven from C++ with framework handlers: sizing from the settings, definitions, the
// buffering and duplicate-pending rules, delays, and re-entrant deliveries.
#include "events_fixture.h"

#include "core/events/events_texts.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace d2test
{
namespace
{

using cs::Event;
using cs::EventHandler;
using cs::EventSystem;
using cs::EventVar;

// Deliveries seen by the recorders, as "tick:name:param".
std::vector<std::string> g_trace;
// TickN alone advances this. Deliveries made before the first TickN, or by a direct call to Tick,
// are traced as tick 0.
int g_nTick = 0;

// The prefix tells the parameter kinds apart: SendEvent(1, 5) shows as i5, while the same number
// in a Var shows as v5. A Var holding neither an integer nor a string prints vnil, just like an
// empty one.
std::string ParamText(const Event& a_e)
{
    switch (a_e.eParamType)
    {
    case Event::EParamType::Int:
        return "i" + std::to_string(a_e.intParam);
    case Event::EParamType::String:
        return "s" + a_e.stringParam;
    case Event::EParamType::Var:
        if (const long long* n = a_e.varParam1.GetInt())
            return "v" + std::to_string(*n);
        if (const std::string* s = a_e.varParam1.GetString())
            return "v" + *s;
        return "vnil";
    case Event::EParamType::Invalid:
        return "-";
    }
    // Reached if the type holds a value outside the four enumerators. There is no default label,
    // so a compiler that checks switches can warn when an enumerator is added.
    return "?";
}

void Record(Event& a_e)
{
    g_trace.push_back(std::to_string(g_nTick) + ":" + a_e.eventDefine->GetName() + ":" + ParamText(a_e));
}

// A handler object whose member callback records and then runs an optional action.
struct Listener
{
    explicit Listener(std::string a_name) : name(std::move(a_name)) {}
    std::string name;
    std::function<void(Event&)> action;
    int calls = 0;
    // The call is counted and traced before the action runs. Actions can thus test calls == 1 to
    // act on the first delivery only, and anything a nested delivery traces comes after this
    // entry.
    void OnEvent(Event& a_e)
    {
        ++calls;
        g_trace.push_back(name);
        // Calling an empty std::function would throw std::bad_function_call.
        if (action)
            action(a_e);
    }
    // The handler refers to this object without owning it, so the Listener must outlive its
    // registration. Two handlers made from the same Listener compare equal, which lets a test
    // unregister with a fresh one instead of keeping the first.
    EventHandler Handler() { return EventHandler::Bind<&Listener::OnEvent>(this); }
};

class EventSystemTest : public EventsTest
{
protected:
    // The trace and the tick counter are globals that outlive the fixture, so each test has to
    // start by resetting them.
    EventSystemTest()
    {
        g_trace.clear();
        g_nTick = 0;
    }
    EventSystem& Es() { return *EventSystem::Get(); }
    // Defines A (1), B (2) and C (3), each with the recorder.
    void DefineABC()
    {
        // Definitions come first, because registering for an unknown id is refused.
        Es().DefineEvent(1, "A");
        Es().DefineEvent(2, "B");
        Es().DefineEvent(3, "C");
        for (int id : {1, 2, 3})
            Es().RegisterEventHandler(id, EventHandler(&Record));
    }
    void TickN(int a_n)
    {
        for (int i = 0; i < a_n; ++i)
        {
            // Raised before the tick, so the first delivery is traced as tick 1.
            ++g_nTick;
            Es().Tick(0.033f);
        }
    }
    // Expected log lines are built from the same text constants the event system uses, so
    // rewording a message does not break the tests.
    static std::string Fmt(std::string_view a_fmt, const std::vector<cs::FormatArg>& a_args)
    {
        return cs::FormatOrRaw(a_fmt, a_args);
    }
};

TEST_F(EventSystemTest, MaxEventCountComesFromTheSettingsAndBadValuesFallBackTo1500)
{
    struct Case
    {
        bool bHaveSetting;
        int nSetting;
        int nExpected;
        bool bRejected;
    };
    // Values from 1 to 1000000 are accepted, both ends included. Others give 1500 and a log line
    // naming the bad value. A missing settings object also gives 1500, but without that line.
    const Case cases[] = {
        {true, 1500, 1500, false},       {true, 10, 10, false},          {true, 1, 1, false},
        {true, 1000000, 1000000, false}, {true, 0, 1500, true},          {true, -5, 1500, true},
        {true, 1000001, 1500, true},     {true, 2147483647, 1500, true}, {false, 0, 1500, false},
    };
    // A static local can be used in the lambda below without a capture, which a conversion to a
    // function pointer requires. Returning this typed pointer instead of nullptr also gives the
    // lambda the return type that matches SettingSource.
    static const cs::Setting* s_null = nullptr;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.nSetting);
        // The setting and its source must be in place before Es() creates the system, because the
        // size is taken from them at that point.
        ms_setting.m_nMaxEventCount = c.nSetting;
        EventSystem::SetSettingSource(c.bHaveSetting ? &SettingSource : +[] { return s_null; });
        const std::string rejected = Fmt(cs::texts::kEventBadMaxCount, {c.nSetting});
        // The log keeps growing over the cases, so only the difference from this count belongs to
        // the current one.
        const int before = m_log.Count(rejected);
        EventSystem& es = Es();
        EXPECT_EQ(es.GetMaxEventCount(), c.nExpected);
        EXPECT_EQ(m_log.Count(rejected) - before, c.bRejected ? 1 : 0);
        // The last id fits; one past it is out of range and the message shows the id and the last valid id.
        es.DefineEvent(c.nExpected - 1, "Last");
        // With a count of 1 the last valid id is 0, so this also covers the smallest table.
        EXPECT_EQ(es.GetEventName(c.nExpected - 1), "Last");
        const std::string over = Fmt(cs::texts::kEventIdOutOfRange, {c.nExpected, c.nExpected - 1});
        const int overBefore = m_log.Count(over);
        es.DefineEvent(c.nExpected, "Over");
        EXPECT_EQ(m_log.Count(over) - overBefore, 1);
        // Without this the next Es() would return the same system, still sized for the old
        // setting.
        EventSystem::Destroy();
    }
}

TEST_F(EventSystemTest, DefinitionsAreNamedOnceAndLaterNamesTakeTheNameOver)
{
    EventSystem& es = Es();
    // -1 means that nothing has been defined yet, since 0 is a valid id.
    EXPECT_EQ(es.GetCurrentMaxEventID(), -1);
    es.DefineEvent(-1, "Neg");
    EXPECT_EQ(m_log.Count(Fmt(cs::texts::kEventIdOutOfRange, {-1, 1499})), 1);
    es.DefineEvent(1500, "Over");
    EXPECT_EQ(m_log.Count("事件数量超出上限（1500/1499）"), 1);
    es.DefineEvent(7, "First");
    es.DefineEvent(7, "Second");
    // A second definition of an id is logged with both names and changes nothing, so the first
    // name stays.
    EXPECT_EQ(m_log.Count("事件重复定义（id：7 oldName:First newName:Second）"), 1);
    EXPECT_EQ(es.GetEventName(7), "First");
    es.DefineEvent(3, "Shared");
    es.DefineEvent(4, "Shared");
    // A name may belong to several ids. Lookup by name finds the one defined last, here 4, while
    // id 3 still reports the shared name.
    EXPECT_EQ(es.FindEventDefine("Shared")->GetID(), 4);
    EXPECT_EQ(es.GetEventName(3), "Shared");
    // This is the highest id defined, not the latest: 3 and 4 came after 7, and the refused 1500
    // does not count.
    EXPECT_EQ(es.GetCurrentMaxEventID(), 7);
    for (int id : {-1, 0, 5, 1500, 99999})
        EXPECT_EQ(es.GetEventName(id), "") << id;
}

TEST_F(EventSystemTest, EnumerationNameTablesPrintAndParse)
{
    EXPECT_EQ(cs::EEventIDName(cs::EEventID::GameStateChanged), "GameStateChanged");
    EXPECT_EQ(cs::ParseEEventID("BaseCount"), cs::EEventID::BaseCount);
    EXPECT_EQ(ED2EventIDName(ED2EventID::FrameSyncLostFramesReceived), "FrameSyncLostFramesReceived");
    EXPECT_EQ(ParseED2EventID("Count"), ED2EventID::Count);
    EXPECT_FALSE(ParseED2EventID("BaseCount").has_value());
    // The values follow each other from 0 to 9 across both enumerations, so all can be defined at once.
    int expected = 0;
    // The counter is not reset between the two loops, so the second table must continue where the
    // first one ends. A gap or an overlap would fail here.
    for (const auto& e : cs::kEEventIDNames)
        EXPECT_EQ(e.nID, expected++);
    for (const auto& e : kED2EventIDNames)
        EXPECT_EQ(e.nID, expected++);
}

TEST_F(EventSystemTest, UnknownIdsAndNamesAreReportedAndChangeNothing)
{
    EventSystem& es = Es();
    es.DefineEvent(1, "A");
    EXPECT_FALSE(es.RegisterEventHandler(9, EventHandler(&Record)));
    es.SendEvent(9, 1);
    es.SendEventImmediate(9, EventVar(1));
    es.RegisterEventHandlerWithID(-3);
    // The three lines come from the registration, the buffered send and the immediate send, each
    // of which reports id 9 once.
    EXPECT_EQ(m_log.Count("事件定义不存在 id:9"), 3);
    EXPECT_EQ(m_log.Count("事件定义不存在 id:-3"), 1);
    es.SendEvent("Nope");
    es.SendEventImmediate("Nope", EventVar("x"));
    EXPECT_EQ(m_log.Count("事件定义不存在 name:Nope"), 2);
    EXPECT_EQ(es.GetPendingCount(), 0);
}

// Each case sends (and may tick inside its action); the trace lists what was delivered at which tick.
TEST_F(EventSystemTest, BufferingDuplicatesAndDelays)
{
    struct Case
    {
        const char* name;
        std::function<void(EventSystem&)> act;
        int nTicks;
        std::vector<std::string> expected;
        int nWarnings; // "重复发送的事件：A"
    };
    // An event can be pending once. In the third case the int 1 is kept and the sends by id, by
    // name and with a Var are refused, giving three warnings; the extra tick shows that they are
    // not delivered later either. Immediate sends bypass the buffer, so they are traced at tick 0
    // and cause no warning.
    const std::vector<Case> cases = {
        {"each kind of send is delivered at the next tick with its parameter",
         [](EventSystem& es)
         {
             es.SendEvent(1, 5);
             es.SendEvent(2, "two");
             es.SendEvent("C");
         },
         1,
         {"1:A:i5", "1:B:stwo", "1:C:-"},
         0},
        {"by name, by id and the Var forms",
         [](EventSystem& es)
         {
             es.SendEvent("A", 7);
             es.SendEvent("B", "bee");
             es.SendEvent(3, EventVar(9));
         },
         1,
         {"1:A:i7", "1:B:sbee", "1:C:v9"},
         0},
        {"a second send of a pending event is refused even with other parameters",
         [](EventSystem& es)
         {
             es.SendEvent(1, 1);
             es.SendEvent(1, 2);
             es.SendEvent("A", "by name");
             es.SendEvent(1, EventVar(3));
         },
         2,
         {"1:A:i1"},
         3},
        {"an immediate send of a pending event is delivered now and the pending one at the tick",
         [](EventSystem& es)
         {
             es.SendEvent(1, 1);
             es.SendEventImmediate(1, EventVar(2));
             es.SendEventImmediate("A", EventVar(3));
         },
         1,
         {"0:A:v2", "0:A:v3", "1:A:i1"},
         0},
        {"a delay of 2 is delivered at the third tick and refuses sends meanwhile",
         [](EventSystem& es)
         {
             // The delay counts the ticks to let pass: ticks 1 and 2 go by and the delivery comes
             // at tick 3. B, sent without a delay after it, is delivered first.
             es.SendEventDelay(1, 2, EventVar(1));
             es.SendEvent(2, 0);
         },
         4,
         {"1:B:i0", "3:A:v1"},
         0},
        {"a delay of 0 is a plain buffered send",
         [](EventSystem& es) { es.SendEventDelay(1, 0, EventVar(4)); },
         2,
         {"1:A:v4"},
         0},
        {"pending events keep their sending order",
         [](EventSystem& es)
         {
             // The ids are sent as 3, 1, 2, so delivery by id or by definition order would give a
             // different trace.
             es.SendEvent(3, 3);
             es.SendEvent(1, 1);
             es.SendEvent(2, 2);
         },
         1,
         {"1:C:i3", "1:A:i1", "1:B:i2"},
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_trace.clear();
        g_nTick = 0;
        // Each case ends by destroying the system, so the events and recorders have to be set up
        // again.
        DefineABC();
        const int warnBefore = m_log.Count("重复发送的事件：A");
        c.act(Es());
        // This compares pointers, which works because c refers to an element of cases itself. The
        // index is tied to the position of the delay case, so a row inserted above it requires a
        // new index.
        if (c.name == cases[4].name)
        {
            // Every further send of the waiting event is refused, tick after tick.
            for (int i = 0; i < 2; ++i)
            {
                TickN(1);
                Es().SendEvent(1, 100 + i);
            }
            // Two of the four ticks were spent in the loop. The third delivers the delayed event
            // with its original value 1, not 100 or 101, and the fourth shows that nothing
            // follows. The two warnings are those of the sends in the loop.
            TickN(c.nTicks - 2);
            EXPECT_EQ(m_log.Count("重复发送的事件：A") - warnBefore, 2);
        }
        else
        {
            TickN(c.nTicks);
            EXPECT_EQ(m_log.Count("重复发送的事件：A") - warnBefore, c.nWarnings);
        }
        EXPECT_EQ(g_trace, c.expected);
        EXPECT_EQ(Es().GetPendingCount(), 0);
        EventSystem::Destroy();
    }
}

TEST_F(EventSystemTest, FrameworkHandlersAreEqualBySameCallbackOnSameOwner)
{
    EventSystem& es = Es();
    es.DefineEvent(1, "A");
    Listener a("a"), b("b");
    EXPECT_TRUE(es.RegisterEventHandler(1, a.Handler()));
    EXPECT_FALSE(es.RegisterEventHandler(1, a.Handler())); // same callback, same owner
    EXPECT_TRUE(es.RegisterEventHandler(1, b.Handler()));  // same callback, other owner
    EXPECT_TRUE(es.RegisterEventHandler(1, EventHandler(&Record)));
    EXPECT_FALSE(es.RegisterEventHandler(1, EventHandler(&Record)));
    EXPECT_FALSE(es.RegisterEventHandler(1, EventHandler())); // an empty handler is not stored
    EXPECT_FALSE(
        es.RegisterEventHandler(1, EventHandler::Bind<&Listener::OnEvent>(static_cast<Listener*>(nullptr))));
    // The stored handlers are those of a, b and Record. The duplicates, the empty handler and the
    // one bound to a null owner must leave no entry behind.
    EXPECT_EQ(es.FindEventDefine(1)->GetHandler().CountHandlers(), 3);
    es.SendEventImmediate(1, EventVar());
    // Handlers run in the order of their registration. Record shows tick 0 because no TickN was
    // called, and vnil for the empty Var.
    EXPECT_EQ(g_trace, (std::vector<std::string>{"a", "b", "0:A:vnil"}));
    // a.Handler() builds a new handler object here, so the removal has to match by callback and
    // owner.
    EXPECT_TRUE(es.UnRegisterEventHandler(1, a.Handler()));
    EXPECT_FALSE(es.UnRegisterEventHandler(1, a.Handler()));
    g_trace.clear();
    es.SendEventImmediate(1, EventVar());
    EXPECT_EQ(g_trace, (std::vector<std::string>{"b", "0:A:vnil"}));
}

// One delivery with handlers that change the lists, nest sends or tick; the trace shows who ran.
TEST_F(EventSystemTest, ReentrantDeliveries)
{
    struct Case
    {
        const char* name;
        // Installs handlers on event 1 (A) using the listeners; a_l has room for three.
        std::function<void(EventSystem&, std::vector<std::unique_ptr<Listener>>&)> install;
        bool bImmediate; // trigger with an immediate send instead of a buffered send and a tick
        std::vector<std::string> expected;
        std::string logText; // a line expected, if not empty
        int nLogCount = 1;   // that many times
    };
    const std::vector<Case> cases = {
        {"a framework handler removed by an earlier one is skipped, even when its owner is gone",
         [](EventSystem& es, auto& l)
         {
             // The actions run after install has returned. Their reference captures stay valid
             // because the event system and the listener vector belong to the loop below and
             // outlive both deliveries.
             l[0]->action = [&](Event&)
             {
                 // On the second delivery the listener is already gone, and making a handler from
                 // it would dereference a null pointer.
                 if (!l[1])
                     return;
                 es.UnRegisterEventHandler(1, l[1]->Handler());
                 l[1].reset(); // the owner is freed: calling it would be a use after free
             };
             es.RegisterEventHandler(1, l[0]->Handler());
             es.RegisterEventHandler(1, l[1]->Handler());
             es.RegisterEventHandler(1, l[2]->Handler());
         },
         false,
         {"l0", "l2", "l0", "l2"},
         ""},
        {"a handler added during a delivery is first called by the next delivery",
         [](EventSystem& es, auto& l)
         {
             // The second delivery calls this again, but by then l1 is registered, so the repeat
             // is refused as a duplicate and l1 runs once.
             l[0]->action = [&](Event&) { es.RegisterEventHandler(1, l[1]->Handler()); };
             es.RegisterEventHandler(1, l[0]->Handler());
         },
         false,
         {"l0", "l0", "l1"},
         ""},
        {"a handler that removes and re-adds itself runs once per delivery",
         [](EventSystem& es, auto& l)
         {
             // Re-adding puts the handler at the end of the list. The first delivery runs l0, l1
             // and leaves the order l1, l0, which the second one follows.
             l[0]->action = [&](Event&)
             {
                 es.UnRegisterEventHandler(1, l[0]->Handler());
                 es.RegisterEventHandler(1, l[0]->Handler());
             };
             es.RegisterEventHandler(1, l[0]->Handler());
             es.RegisterEventHandler(1, l[1]->Handler());
         },
         false,
         {"l0", "l1", "l1", "l0"},
         ""},
        {"a throwing framework handler stops the framework handlers of that delivery only",
         [](EventSystem& es, auto& l)
         {
             // l1 never appears in the trace. Both deliveries call l0 and log the error, hence the
             // count of 2.
             l[0]->action = [](Event&) { throw std::runtime_error("boom"); };
             es.RegisterEventHandler(1, l[0]->Handler());
             es.RegisterEventHandler(1, l[1]->Handler());
         },
         false,
         {"l0", "l0"},
         "event A: a framework handler raised: boom",
         2},
        {"a handler that re-sends its event buffered gets it once at the next tick",
         [](EventSystem& es, auto& l)
         {
             l[0]->action = [&](Event&)
             {
                 // Without this check the handler would send again at the second delivery. The
                 // accepted re-send also shows that an event no longer counts as pending while it
                 // is being delivered.
                 if (l[0]->calls == 1)
                 {
                     es.SendEvent(1, 1);
                     es.SendEvent(1, 2); // refused: the first re-send is pending
                 }
             };
             es.RegisterEventHandler(1, l[0]->Handler());
         },
         false,
         {"l0", "l0"},
         "重复发送的事件：A"},
        {"immediate sends nested more than 64 deep are dropped",
         [](EventSystem& es, auto& l)
         {
             // Each call sends again before returning. The 64th call's send is the one dropped, so
             // the trace holds 64 entries and the limit is logged once.
             l[0]->action = [&](Event&) { es.SendEventImmediate(1, EventVar()); };
             es.RegisterEventHandler(1, l[0]->Handler());
         },
         true, std::vector<std::string>(64, "l0"), "event A sent recursively more than 64 levels deep"},
        {"a Tick from inside a delivery only logs",
         [](EventSystem& es, auto& l)
         {
             es.DefineEvent(2, "B");
             es.RegisterEventHandler(2, l[1]->Handler());
             l[0]->action = [&](Event&)
             {
                 es.SendEvent(2, 0);
                 es.Tick(0); // must not deliver B now
                 // If the inner Tick delivered B, l1 would appear in the trace and the pending
                 // count would be 0.
                 g_trace.push_back(es.GetPendingCount() == 1 ? "B pending" : "B lost");
             };
             es.RegisterEventHandler(1, l[0]->Handler());
         },
         true,
         {"l0", "B pending"},
         std::string(cs::texts::kEventTickInDelivery)},
        {"a nested immediate delivery of the same event sees the removal of an outer one",
         [](EventSystem& es, auto& l)
         {
             l[0]->action = [&](Event&)
             {
                 // Only the outer call removes l2 and sends. The nested delivery then runs l0 and
                 // l1, and the outer one resumes with l1 and skips l2.
                 if (l[0]->calls == 1)
                 {
                     es.UnRegisterEventHandler(1, l[2]->Handler());
                     es.SendEventImmediate(1, EventVar());
                 }
             };
             es.RegisterEventHandler(1, l[0]->Handler());
             es.RegisterEventHandler(1, l[1]->Handler());
             es.RegisterEventHandler(1, l[2]->Handler());
         },
         true,
         {"l0", "l0", "l1", "l1"},
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_trace.clear();
        std::vector<std::unique_ptr<Listener>> l;
        for (int i = 0; i < 3; ++i)
            l.push_back(std::make_unique<Listener>("l" + std::to_string(i)));
        EventSystem& es = Es();
        es.DefineEvent(1, "A");
        c.install(es, l);
        const int before = c.logText.empty() ? 0 : m_log.Count(c.logText);
        // Two deliveries, so the effects on the next one show too.
        for (int round = 0; round < 2 && !(c.bImmediate && round == 1); ++round)
        {
            // Immediate cases run a single round, as the loop condition ends them after the first,
            // so their expected traces cover one trigger.
            if (c.bImmediate)
                es.SendEventImmediate(1, EventVar());
            else
            {
                // A handler may already have re-sent the event in the previous round. Sending
                // again here would be refused and would log one more duplicate warning than the
                // case expects.
                if (es.GetPendingCount() == 0)
                    es.SendEvent(1, 0);
                es.Tick(0);
            }
        }
        EXPECT_EQ(g_trace, c.expected);
        if (!c.logText.empty())
        {
            EXPECT_EQ(m_log.Count(c.logText) - before, c.nLogCount);
        }
        // The delivery state has to be cleared on the unusual ways out too, after a throwing
        // handler and after a send dropped at the depth limit.
        EXPECT_FALSE(es.IsDelivering());
        // Has to happen while l still exists, because the registered handlers point at the
        // listeners. It also gives the next case an empty system.
        EventSystem::Destroy();
    }
}

TEST_F(EventSystemTest, DestroyRequestedInsideADeliveryWaitsForItsEnd)
{
    struct Case
    {
        const char* name;
        bool bImmediate;
    };
    for (const Case c : {Case{"from a tick", false}, Case{"from an immediate send", true}})
    {
        SCOPED_TRACE(c.name);
        // The first case ends with the system destroyed, so this creates a new one for the second.
        EventSystem& es = Es();
        es.DefineEvent(1, "A");
        es.DefineEvent(2, "B");
        Listener first("first"), second("second");
        bool bAliveInHandler = false;
        first.action = [&](Event&)
        {
            EventSystem::RequestDestroy();
            // Checked right after the request, while the handler is still running. At this point
            // the system must still exist.
            bAliveInHandler = EventSystem::TryGet() != nullptr;
        };
        es.RegisterEventHandler(1, first.Handler());
        es.RegisterEventHandler(1, second.Handler());
        es.RegisterEventHandler(2, second.Handler());
        if (c.bImmediate)
            es.SendEventImmediate(1, EventVar());
        else
        {
            es.SendEvent(1, 0);
            es.SendEvent(2, 0);
            es.Tick(0);
        }
        EXPECT_TRUE(bAliveInHandler);
        // From a tick, second runs for A and again for B, so the whole tick is finished before the
        // destruction. The immediate send delivers A alone.
        EXPECT_EQ(second.calls, c.bImmediate ? 1 : 2); // the rest of the delivery still ran
        EXPECT_EQ(EventSystem::TryGet(), nullptr);
    }
    EventSystem::RequestDestroy(); // nothing to destroy
}

TEST_F(EventSystemTest, SteadyStateSendsReuseThePooledEvents)
{
    EventSystem& es = Es();
    DefineABC();
    for (int round = 0; round < 3; ++round)
    {
        es.SendEvent(1, round);
        es.SendEvent(2, "x");
        es.SendEventImmediate(3, EventVar(round));
        es.Tick(0);
    }
    // The pool grows to the highest number of events in use at once, not to the number of sends:
    // nine sends in three rounds need three objects. A higher count would mean that delivered
    // events are not being reused.
    EXPECT_EQ(es.GetEventPool().CountAll(), 3); // two pending and one immediate at the same time
    // No event may stay checked out after the last tick, whether it was sent buffered or
    // immediately.
    EXPECT_EQ(es.GetEventPool().CountActive(), 0);
}

} // namespace
} // namespace d2test
