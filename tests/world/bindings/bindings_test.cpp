// The framework's script API, driven from small Lua snippets: the names scripts see (and those they must
// not), singleton identity, read-only members, enumerations, argument errors, Vector3Int arithmetic, log
// lines written from scripts, and asset instances created from scripts.
#include "assets/asset_fixture.h"
#include "support/lua_eval.h"

#include "assets/asset_manager.h"
#include "core/game_state_manager.h"
#include "core/logger.h"
#include "core/utility/utility.h"
#include "core/world_flags.h"
#include "engine/fs/files.h"
#include "script/lua_binder.h"
#include "script/lua_state.h"
#include "world/bindings/bindings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// Binds the framework into a fresh Lua VM for each test and compares what short chunks return, as
// text, with what is expected. The fixture first starts an asset manager over a one-file bundle,
// then binds; Check feeds each Case through Eval, where a failed chunk comes back as "error: " and
// its message. Cases share the test's VM, so globals set by one are visible to the next and their
// order matters. Other tests read the binder's generated listing, stubs and reference instead of
// running scripts. Some bound members are process-wide C++ state, which must be put back after
// use.
struct Case
{
    const char* code;
    const char* expected;
};

class BindingsTest : public assets_test::AssetsTest
{
protected:
    // The asset manager must be running before scripts ask for it, hence content, start, then
    // binding. A failed start aborts here, before the VM is bound.
    void SetUp() override
    {
        AssetsTest::SetUp();
        WriteContent({{"media/ui.bundle", {{"UI/hello.txt", "hello"}}, {}}});
        ASSERT_TRUE(Start()->IsInited());
        m_binder = std::make_unique<cs::LuaBinder>(m_vm.GetState());
        cs::BindFramework(*m_binder);
    }
    // Tests create the state manager and set the stop flag through scripts. Both outlive the
    // fixture object, so they are cleared here to keep one test from changing the next.
    void TearDown() override
    {
        cs::GameStateManager::Destroy();
        cs::WorldFlags::SetStopped(false);
        AssetsTest::TearDown();
    }

    // The chunk body's first result as text, or "error: " and the message (d2test::EvalLua).
    std::string Eval(std::string_view a_body) { return d2test::EvalLua(m_vm, a_body); }
    // The chunk text is added to a failure, as one call may hold many cases. A failed case does
    // not stop the later ones.
    void Check(std::initializer_list<Case> a_cases)
    {
        for (const Case& c : a_cases)
            EXPECT_EQ(Eval(c.code), c.expected) << c.code;
    }
    // Pushes the C++ pointer through the binding's own argument conversion, so a script can
    // compare it by rawequal with what a bound getter returns.
    template <class T>
    void SetGlobal(const char* a_name, T* a_p)
    {
        cs::LuaArg(a_p).Push(m_vm.GetState());
        lua_setglobal(m_vm.GetState(), a_name);
    }

    cs::LuaState m_vm;
    // Declared after m_vm, so it is destroyed first, while the Lua state it was built on still
    // exists.
    std::unique_ptr<cs::LuaBinder> m_binder;
};

// "Class", "Class.Static", "Class:Method", "Class.field" and "Enum.Member" of every listed name.
std::set<std::string> ListedNames(const nlohmann::json& a_listing, std::vector<std::string>& a_order)
{
    // The set serves lookups by full name, while a_order keeps the classes in listing order. The
    // separator carries the kind: an instance method GetSign of Vector3Int becomes
    // "Vector3Int:GetSign", a static New becomes "Vector3Int.New".
    std::set<std::string> names;
    for (const auto& c : a_listing["classes"])
    {
        const std::string cls = c["name"];
        a_order.push_back(cls);
        names.insert(cls);
        for (const auto& m : c["methods"])
            names.insert(cls + ":" + m["name"].get<std::string>());
        for (const auto& m : c["statics"])
            names.insert(cls + "." + m["name"].get<std::string>());
        for (const auto& f : c["fields"])
            names.insert(cls + "." + f["name"].get<std::string>());
        // Tested first because indexing a const json object with a missing key is not allowed;
        // classes without enumeration members may lack "values".
        if (c.contains("values"))
            for (const auto& [k, v] : c["values"].items())
                names.insert(cls + "." + k);
    }
    return names;
}

TEST_F(BindingsTest, ListingHasTheScriptNamesAndNotTheUnboundMembers)
{
    std::vector<std::string> order;
    const std::set<std::string> names =
        ListedNames(nlohmann::json::parse(m_binder->GetApiListingJson()), order);
    // The separator is part of the check: a method listed as a static, or the reverse, fails here
    // even though its name exists.
    for (const char* present : {
             "Vector3Int",
             "Vector3Int.New",
             "Vector3Int.zero",
             "Vector3Int.one",
             "Vector3Int.x",
             "Vector3Int:Square",
             "Vector3Int:GetSign",
             "Vector3Int.FromVector3",
             "Vector3Int:ToVector3",
             "cs.Utility.MediaPathToFullPath",
             "cs.Utility.GetFileName",
             "cs.Utility.FindComponentOwner",
             "cs.Utility.intRate",
             "cs.Utility.bundleNameSuffix",
             "cs.Setting.Get",
             "cs.Setting.GetMediaPath",
             "cs.Setting.MaxEventCount",
             "cs.Setting.tablePath",
             "cs.Setting.cmdFilePath",
             "cs.LuaManager:SetUpdateFunction",
             "cs.GameWorld.Get",
             "cs.GameWorld.Stop",
             "cs.GameWorld.IsStarted",
             "cs.GameWorld.bStop",
             "cs.GameWorld.bPrintLog",
             "cs.GameWorld.OnGameDataHandle",
             "cs.GameWorld.cameraViewportX",
             "cs.GameWorld.onAndroidCallBack",
             "cs.GameWorld.onAndroidApp2BackCallBack",
             "cs.GameWorld:OnAndroidCallBack",
             "cs.GameWorld:Tick",
             "cs.GameStateManager:RegisterScriptState",
             "cs.GameStateManager:SetCurrentState",
             "cs.GameStateManager:GetCurrentState",
             "cs.GameStateManager:GetState",
             "cs.GameStateManager:ActiveState",
             "cs.GameStateManager:DeactiveState",
             "cs.EAnchorPresets.BottonCenter",
             "cs.EPivotPresets.BottomCenter",
             "cs.Logger.LogEx",
             "cs.Logger.Log",
             "cs.Logger.Warning",
             "cs.Logger.Error",
             "cs.Logger.LogToFile",
             "cs.Logger.RegisterModule",
             "cs.Logger.UploadLogFile",
             "cs.ELogColor.Yellow",
             "cs.AssetManager:LoadAsset",
             "cs.AssetManager:CreateObject",
             "cs.AssetManager:DestroyObject",
             "cs.AssetManager.isInited",
             "cs.AssetManager.mediaPath",
             "cs.AssetManager.hasLoadMainAsset",
             "cs.EAssetLoadState.CancelLoad",
             "cs.AssetObj.LoadState",
             "cs.AssetObj.Desc",
             "cs.AssetObj.userData",
             "cs.AssetDesc.Path",
             "cs.AssetDesc:CreateAssetRef",
             "cs.Singleton_cs_LuaManager.GetByType",
             "cs.Singleton_cs_GameStateManager.Destroy",
             "cs.Singleton_cs_AssetManager.Get",
         })
        EXPECT_TRUE(names.count(present)) << present;
    // Members that scripts must not reach, such as the host's file and string runners or the
    // world's start and update calls. Binding one of them under these names fails the test.
    for (const char* absent : {
             "cs.LuaManager:DoFile",
             "cs.LuaManager:DoString",
             "cs.LuaManager:InvokeLuaFunc",
             "cs.LuaManager:Tick",
             "cs.GameStateManager:RegisterState",
             "cs.GameStateManager:Tick",
             "Vector3Int.op_Inequality",
             "Vector3Int.op_Implicit",
             "cs.Utility.FindCompoent",
             "cs.Utility.GetCompoentInParentEx",
             "cs.GameWorld:Start",
             "cs.GameWorld:Update",
             "cs.GameWorld:OnApplicationPause",
             "cs.GameWorld:OnDestroy",
         })
        EXPECT_FALSE(names.count(absent)) << absent;
    // Compared as an ordered list, so a class that is added, removed or bound in another position
    // needs a matching edit here.
    const std::vector<std::string> expected = {
        "D2BattleMain",
        "Vector3Int",
        "CSNetData",
        "cs.Utility",
        "cs.Setting",
        "cs.LuaManager",
        "cs.GameWorld",
        "cs.EventSystem",
        "cs.TimerManager",
        "cs.GameTimer",
        "cs.GameStateManager",
        "cs.EAnchorPresets",
        "cs.EPivotPresets",
        "cs.Logger",
        "cs.ELogColor",
        "cs.AssetUpdate",
        "cs.EAssetUpdateState",
        "cs.AssetManager",
        "cs.EAssetLoadState",
        "cs.AssetObj",
        "cs.AssetDesc",
        "cs.BaseTable",
        "cs.RowData",
        "cs.JsonBase",
        "cs.WebRequest",
        "cs.CSHttpServer",
        "cs.HttpListener",
        "cs.SocketManager",
        "cs.FrameSyncManager",
        "cs.FrameLocalManager",
        "cs.FrameData",
        "cs.FrameCommandData",
        "cs.FrameCommand",
        "cs.FrameCommandFactory",
        "cs.Singleton_cs_LuaManager",
        "cs.Singleton_cs_EventSystem",
        "cs.Singleton_cs_TimerManager",
        "cs.Singleton_cs_GameStateManager",
        "cs.Singleton_cs_AssetManager",
        "cs.Singleton_cs_CSHttpServer",
        "cs.Singleton_cs_SocketManager",
        "cs.Singleton_cs_FrameCommandFactory",
        "cs.Singleton_D2BattleMain",
        "cs.FrameSyncManager.EState",
        "engine.Application",
        "engine.Time",
    };
    std::vector<std::string> framework;
    // rfind with start 0 can match only at the front, so just the names that begin with "System."
    // are left out of the comparison.
    std::copy_if(order.begin(), order.end(), std::back_inserter(framework),
                 [](const std::string& a_s) { return a_s.rfind("System.", 0) != 0; });
    EXPECT_EQ(framework, expected);
    const std::string stubs = m_binder->GetApiStubs();
    // The stub must name the singleton class as the parent, so that a tool reading the stubs can
    // find the inherited Get on cs.AssetManager.
    EXPECT_NE(stubs.find("---@class cs.AssetManager : cs.Singleton_cs_AssetManager"), std::string::npos);
}

TEST_F(BindingsTest, ManagersAreTheFrameworksSingletons)
{
    SetGlobal("am", cs::AssetManager::Get());
    SetGlobal("gsm", cs::GameStateManager::Get());
    // rawequal skips any __eq metamethod, so these cases demand the same Lua value, not merely an
    // equal one, whether the getter is reached through the class, its singleton base or GetByType.
    // No world is started here, so cs.GameWorld.Get() gives nil.
    Check({
        {"return rawequal(cs.AssetManager.Get(), am)", "true"},
        {"return rawequal(cs.Singleton_cs_AssetManager.Get(), am)", "true"},
        {"return rawequal(cs.GameStateManager.Get(), gsm)", "true"},
        {"return rawequal(cs.GameStateManager.GetByType(), gsm)", "true"},
        {"return type(cs.LuaManager.Get)", "function"},
        {"return cs.GameWorld.Get()", "nil"},
    });
    // Destroyed from a script, the manager's slot is empty and the held object reads as destroyed.
    EXPECT_EQ(
        Eval("local m = cs.GameStateManager.Get() cs.GameStateManager.Destroy() return m:GetCurrentState()"),
        "error: attempt to index GetCurrentState on a nil value");
    // Confirms from C++ that the script's Destroy emptied the real slot and did not just
    // invalidate the script's own reference.
    EXPECT_EQ(cs::GameStateManager::TryGet(), nullptr);
}

// A Lua table acts as the state: its functions are called by name with the table as self. The
// table's enter function stores its argument in the global "entered", which a later chunk can
// read.
TEST_F(BindingsTest, ScriptStatesSwitchThroughTheStateMachine)
{
    Check({
        {"local gsm = cs.GameStateManager.Get()\n"
         "gsm:RegisterScriptState({GetName = function() return 'Login' end,\n"
         "  OnEnterState = function(self, prev) entered = prev return true end,\n"
         "  OnLeaveState = function() return true end})\n"
         "gsm:SetCurrentState('Login')\n"
         "return gsm:GetState('Login') ~= nil",
         "true"},
    });
    // The host drives one frame between the two groups, so the current state is read after the
    // state machine has had a tick.
    cs::GameStateManager::Get()->Tick(0.016f);
    // With no earlier state, the enter function receives an empty string. An unset global would
    // read as "nil", so the empty result also proves that the function ran.
    Check({
        {"return cs.GameStateManager.Get():GetCurrentState()", "Login"},
        {"return entered", ""},
        {"return cs.GameStateManager.Get():GetState('nope')", "nil"},
    });
}

// Covers three outcomes: read-only members refuse any assignment, writable ones take a value of
// their own type, and a wrong type is refused without conversion, so 1 does not pass as true. The
// intRate case sets 10, keeps it in a local and restores 1000 within the same chunk, because
// Vector3Int arithmetic in other tests may share that C++ value.
TEST_F(BindingsTest, MembersKeepTheirWritability)
{
    Check({
        {"cs.AssetManager.Get().isInited = false",
         "error: cannot assign to the read-only member cs.AssetManager.isInited"},
        {"cs.AssetManager.mediaPath = 'x'",
         "error: cannot assign to the read-only member cs.AssetManager.mediaPath"},
        {"return cs.AssetManager.mediaPath .. ' ' .. cs.AssetManager.mediaUiPrefabPath",
         "Media Media/Main/UI"},
        {"local am = cs.AssetManager.Get() am.hasLoadMainAsset = true return am.hasLoadMainAsset", "true"},
        {"cs.AssetManager.Get().hasLoadMainAsset = 1",
         "error: invalid arguments to method: cs.AssetManager.hasLoadMainAsset"},
        {"cs.GameWorld.bStop = true return cs.GameWorld.bStop", "true"},
        {"cs.GameWorld.bStop = 'yes'", "error: invalid arguments to method: cs.GameWorld.bStop"},
        {"Vector3Int.zero = Vector3Int.one", "error: cannot assign to the read-only member Vector3Int.zero"},
        {"cs.Utility.intRate = 10 local r = cs.Utility.intRate cs.Utility.intRate = 1000 return r", "10"},
    });
    // Shows two things: the script's true reached the C++ flag, and the later refused 'yes' did
    // not change it.
    EXPECT_TRUE(cs::WorldFlags::IsStopped());
    EXPECT_EQ(cs::Utility::intRate, 1000);
}

// Enumeration members are plain numbers to a script, so Yellow and Count can be added. IntToEnum
// takes a number only: '8' is refused, although Lua's own arithmetic would convert it. Assigning
// to a member gives the enumeration table's own message, which differs from the one for read-only
// class members.
TEST_F(BindingsTest, EnumerationsHoldTheirValues)
{
    Check({
        {"return cs.EAssetLoadState.Done", "3"},
        {"return cs.EAssetLoadState.IntToEnum(4) == cs.EAssetLoadState.Error", "true"},
        {"return cs.ELogColor.Yellow + cs.ELogColor.Count", "41"},
        {"return cs.EAnchorPresets.StretchAll", "16"},
        {"return cs.EPivotPresets.IntToEnum(8)", "8"},
        {"return cs.EPivotPresets.IntToEnum('8')",
         "error: invalid arguments to method: cs.EPivotPresets.IntToEnum"},
        {"cs.EAssetLoadState.Done = 1",
         "error: cannot assign to cs.EAssetLoadState.Done: the table is read-only"},
    });
}

// The messages must carry the class and method as scripts write them, and constructors say "ctor
// method" instead of "method". Too few arguments, wrong types and an unknown kind name all end
// this way. The false passed to GetFileName is the valid counterpart: it drops the extension, so
// 'a/b.txt' gives "b".
TEST_F(BindingsTest, WrongArgumentsNameTheClassAndMethod)
{
    Check({
        {"return cs.AssetManager.Get():CreateObject(1, nil, false, false)",
         "error: invalid arguments to method: cs.AssetManager.CreateObject"},
        {"return cs.AssetManager.Get():CreateObject('UI/hello.txt', 'NoSuchKind', false, false)",
         "error: invalid arguments to method: cs.AssetManager.CreateObject"},
        {"return cs.AssetManager.Get():LoadAsset('UI/hello.txt', nil)",
         "error: invalid arguments to method: cs.AssetManager.LoadAsset"},
        {"return cs.Utility.GetFileName('a/b.txt', 1)",
         "error: invalid arguments to method: cs.Utility.GetFileName"},
        {"return cs.Utility.GetFileName('a/b.txt', false)", "b"},
        {"return cs.Logger.Log(1)", "error: invalid arguments to method: cs.Logger.Log"},
        {"return cs.GameStateManager.Get():SetCurrentState()",
         "error: invalid arguments to method: cs.GameStateManager.SetCurrentState"},
        {"return Vector3Int.New('a')", "error: invalid arguments to ctor method: Vector3Int.New"},
    });
}

TEST_F(BindingsTest, Vector3IntArithmeticFromScripts)
{
    Check({
        {"local v = Vector3Int.New(1000, 2000, 3000) + Vector3Int.one return v.x .. ',' .. v.y .. ',' .. v.z",
         "2000,3000,4000"},
        {"local v = Vector3Int.New(1, 2, 3) - Vector3Int.New(3, 2, 1) return v.x .. ',' .. v.y .. ',' .. v.z",
         "-2,0,2"},
        {"return (Vector3Int.one * Vector3Int.New(2500, 2500, 2500)).z", "2500"},
        {"return (Vector3Int.New(1500, -1500, 3) * 2000).y", "-3000"},
        {"return Vector3Int.New(1, 2, 3) == Vector3Int.New(1, 2, 3)", "true"},
        {"return Vector3Int.New(1, 2, 3) ~= Vector3Int.New(1, 2, 4)", "true"},
        {"return Vector3Int.op_Equality(Vector3Int.zero, Vector3Int.New())", "true"},
        {"return Vector3Int.New(3, 4, 0):Square()", "25"},
        {"local s = Vector3Int.New(-5, 0, 7):GetSign() return s.x .. ',' .. s.y .. ',' .. s.z",
         "-1000,0,1000"},
        {"local a = Vector3Int.New(1, 2, 3) local b = Vector3Int.New(a) b.x = 9 return a.x", "1"},
        {"return Vector3Int.one + 1", "error: invalid arguments to method: Vector3Int.op_Addition"},
    });
}

// Doubled braces shrink to single ones even when a line has no values, so scripts must double
// literal braces in each call. The closing return only proves that the chunk got past all the log
// calls.
TEST_F(BindingsTest, LoggerLinesFromScriptsAreAlwaysFormatted)
{
    Check({
        {"cs.Logger.RegisterModule('common', true)\n"
         "cs.Logger.LogEx('common', 'hp {0} of {1}', 5, 'max')\n"
         "cs.Logger.Log('braces {{kept}}')\n"
         "cs.Logger.Warning('{0} {1} {2}', true, 1.5, nil)\n"
         "cs.Logger.Error('no values {{0}}')\n"
         "cs.Logger.RegisterModule('quiet', false, cs.ELogColor.Red)\n"
         "cs.Logger.LogEx('quiet', 'hidden {0}', 1)\n"
         "return 'written'",
         "written"},
    });
    const std::string log = LogText();
    EXPECT_NE(log.find("hp 5 of max"), std::string::npos) << log;
    // The newline in the pattern pins the end of the line: nothing may follow the formatted text.
    EXPECT_NE(log.find("】braces {kept}\n"), std::string::npos) << log;
    // Values are written in the framework's style: true becomes "True", and nil becomes empty
    // text, which leaves the space before the line break.
    EXPECT_NE(log.find("[warning] True 1.5 \n"), std::string::npos) << log;
    EXPECT_NE(log.find("[error] no values {0}"), std::string::npos) << log;
    // The module 'quiet' was registered with false, so its line must not reach the log at all.
    EXPECT_EQ(log.find("hidden"), std::string::npos) << log;
}

// The cases build on each other through the globals obj and pending. Two objects made from one
// path share the same Desc. After DestroyObject the script still holds obj, but reading a member
// raises an error instead of touching the freed instance. A missing file still yields an object,
// with LoadState 4, the Error value, so scripts must check the state and not just for nil.
TEST_F(BindingsTest, ScriptsCreateAndGiveBackAssetInstances)
{
    Check({
        {"obj = cs.AssetManager.Get():CreateObject('UI/hello.txt', 'Text', false, false)\n"
         "return obj.LoadState == cs.EAssetLoadState.Done",
         "true"},
        {"return obj.path .. ' ' .. obj.Desc.Path", "UI/hello.txt UI/hello.txt"},
        {"return type(obj.Obj)", "userdata"},
        {"return cs.AssetManager.Get():CreateObject('UI/hello.txt', obj.type, false, false).Desc == obj.Desc",
         "true"},
        {"cs.AssetManager.Get():DestroyObject(obj) return obj.path",
         "error: attempt to index path on a nil value"},
        {"return cs.AssetManager.Get():CreateObject('UI/missing.txt', nil, false, false).LoadState", "4"},
        {"pending = cs.AssetManager.Get():CreateObject('UI/hello.txt', nil, true, true) return pending ~= "
         "nil",
         "true"},
    });
    // The pending object exists at once but may not be loaded yet. Its state is asked for again
    // through the script as the ticks go on, until it reads 3, which is Done.
    EXPECT_TRUE(TickUntil([&] { return Eval("return pending.LoadState") == "3"; }));
}

// Ties the checked-in API files to the live bindings: any change to a bound name or signature that
// alters the generated text fails here until the files are regenerated.
TEST_F(BindingsTest, CheckedInListingMatchesTheBindings)
{
    std::string checkedIn;
    ASSERT_TRUE(engine::fs::ReadFile(D2_LUA_API_JSON, checkedIn)) << D2_LUA_API_JSON;
    // The file ends with a line break that the generated listing lacks, so one is added; the
    // reference below is compared as it is. EXPECT_TRUE on the comparison keeps a mismatch from
    // printing both long texts.
    EXPECT_TRUE(checkedIn == m_binder->GetApiListingJson() + "\n")
        << "docs/lua_api.json is out of date: regenerate it with d2stubs (docs/lua_api.md)";
    std::string reference;
    ASSERT_TRUE(engine::fs::ReadFile(D2_LUA_API_REFERENCE, reference)) << D2_LUA_API_REFERENCE;
    EXPECT_TRUE(reference == m_binder->GetApiReference())
        << "docs/lua_api_reference.md is out of date: regenerate it with d2stubs (docs/lua_api.md)";
}

} // namespace
