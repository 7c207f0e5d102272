// Battle commands: the factory's types and pools, the refused double release, and commands whose script
// object is missing or misbehaves.
#include "framesync_fixture.h"

namespace
{

using framesync_test::FrameSyncTest;

// The table separates two ways of getting null: types 7 and -1 have no registered class, while
// type 3 is registered by the fixture with a constructor that raises, so that row also expects a
// log text.
TEST_F(FrameSyncTest, CreateByTypeAndData)
{
    struct Case
    {
        int type;
        bool created;
        const char* error; // a log text the case must write, or null
    };
    const Case cases[] = {
        {1, true, nullptr},
        {2, true, nullptr},
        {7, false, nullptr},                                           // no class registered
        {-1, false, nullptr},                                          // negative: never registered
        {3, false, "frame command class of type 3 did not construct"}, // new raises
    };
    auto* f = cs::FrameCommandFactory::Get();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        // The five integers are seat, type and param1 to param3; the -1 shows that a negative
        // parameter survives the round trip through the script object.
        cs::FrameCommand* cmd = f->Create(cs::FrameCommandData{4, c.type, 5, 0, -1});
        EXPECT_EQ(cmd != nullptr, c.created);
        if (c.error)
        {
            EXPECT_EQ(LogCount(c.error), 1);
        }
        if (!cmd)
            continue;
        EXPECT_EQ(cmd->GetCommandType(), c.type);
        EXPECT_EQ(cmd->Serialization(), (cs::FrameCommandData{4, c.type, 5, 0, -1}));
        f->Release(cmd);
    }
    // A negative type is refused at registration, whatever table comes with it, so the factory
    // must not know it afterwards.
    f->RegisterScriptCommandType(-2, Table("battle"));
    EXPECT_EQ(LogCount("帧命令类型错误:-2 !"), 1);
    EXPECT_FALSE(f->HasType(-2));
}

TEST_F(FrameSyncTest, PooledCommandsAreReusedResetAndNeverHandedOutTwice)
{
    auto* f = cs::FrameCommandFactory::Get();
    // The test goes on reading this pointer after the release, which works because the factory
    // keeps the idle object instead of destroying it. The reset clears seat and parameters but
    // keeps type 1.
    cs::FrameCommand* a = Command(2, 1, 9, 8, 7);
    f->Release(a);
    EXPECT_EQ(f->GetIdleCount(1), 1);
    EXPECT_EQ(a->Serialization(), (cs::FrameCommandData{0, 1, 0, 0, 0})) << "reset on release";
    f->Release(a);
    EXPECT_EQ(LogCount("frame command of type 1 released twice"), 1);
    EXPECT_EQ(f->GetIdleCount(1), 1) << "the second release is refused";
    cs::FrameCommand* b = Command(3, 1, 1, 2, 3);
    EXPECT_EQ(b, a) << "the released object comes back, loaded with the new data";
    EXPECT_EQ(b->Serialization(), (cs::FrameCommandData{3, 1, 1, 2, 3}));
    cs::FrameCommand* c = f->Create(1);
    EXPECT_NE(c, b) << "only one idle command was pooled";
    // The fixture's constructor counts in made: one call for a, none for b, which reuses it, and
    // one for c, since the pool was empty by then.
    EXPECT_EQ(Run("return tostring(made)"), "2");
    f->Release(nullptr);
    // A second class for type 1: new commands come from it, the pooled ones stay.
    f->Release(b);
    Run("Second = MakeClass(1) function Second:GetCommandType() return 1 end "
        "cs.FrameCommandFactory.Get():RegisterScriptCommandType(1, Second) return ''");
    EXPECT_EQ(f->Create(1), b);
    f->Release(b);
    f->Release(c);
}

TEST_F(FrameSyncTest, CommandsWithoutOrWithBrokenScriptObjects)
{
    cs::FrameCommand bare;
    EXPECT_EQ(bare.GetCommandType(), -1);
    bare.ExecCommand();
    EXPECT_EQ(bare.Serialization(), cs::FrameCommandData{});
    // One message for each of the three calls above; none of them raises, and each getter falls
    // back to a default.
    EXPECT_EQ(LogCount("帧命令错误，没有初始化"), 3);

    // Serialization that returns another type, and a script object without ExecCommand.
    Run("Odd = MakeClass(2) function Odd:Serialization() return {seat = 1} end Odd.ExecCommand = nil "
        "cs.FrameCommandFactory.Get():RegisterScriptCommandType(5, Odd) return ''");
    // The class was built with MakeClass(2) but registered as type 5; creation goes by the
    // registered number.
    cs::FrameCommand* odd = cs::FrameCommandFactory::Get()->Create(5);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->Serialization(), cs::FrameCommandData{});
    EXPECT_EQ(LogCount("frame command Serialization returned table, not a cs.FrameCommandData"), 1);
    odd->ExecCommand();
    EXPECT_EQ(LogCount("frame command script object has no function ExecCommand"), 1);
    // A raising command raises into its caller with the script's message.
    cs::FrameCommand* boom = Command(1, 1, 0, 0, 666);
    try
    {
        boom->ExecCommand();
        // Reached only when nothing was raised. The handler takes LuaError alone, so another
        // exception type would also fail the test.
        ADD_FAILURE() << "no error";
    }
    catch (const cs::LuaError& e)
    {
        EXPECT_NE(std::string(e.what()).find("command raised"), std::string::npos) << e.what();
    }
    // A raise does not hand the command back to the factory; the caller still owns it and must
    // release it.
    cs::FrameCommandFactory::Get()->Release(boom);
    cs::FrameCommandFactory::Get()->Release(odd);
}

TEST_F(FrameSyncTest, ScriptsSeeFrameCommandDataAsAValue)
{
    EXPECT_EQ(
        Run("local d = cs.FrameCommandData.New(2, 1, 5, 0, -1) "
            "return d.seat .. ' ' .. d.type .. ' ' .. d.param3 .. ' ' .. cs.FrameCommandData.New().seat"),
        "2 1 -1 0");
    // The data is read after the release has reset the command, so 2, 5, 6, 7 prove that
    // Serialization returned an independent copy. The trailing nil is the result for type 99,
    // which is not registered.
    EXPECT_EQ(
        Run("local f = cs.FrameCommandFactory.Get() local c = f:Create(cs.FrameCommandData.New(2, 1, 5, 6, "
            "7)) "
            "local d = c:Serialization() f:Release(c) return d.seat .. d.param1 .. d.param2 .. d.param3 .. "
            "tostring(f:Create(99))"),
        "2567nil");
}

} // namespace
