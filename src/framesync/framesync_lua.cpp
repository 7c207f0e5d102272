// Script binding of the battle frame loop: D2BattleMain (global), and in cs the two drivers, FrameData,
// FrameCommandData (a value: each push is a copy with read/write fields seat, type, param1, param2,
// param3), FrameCommand, FrameCommandFactory, their singleton bases and cs.FrameSyncManager.EState. Lists
// (a record, a frame's commands) arrive as new Lua arrays.
#include "framesync/d2_battle_main.h"

#include "script/lua_api.h"
#include "script/lua_manager.h"
#include "script/lua_state.h"
#include "world/bindings/binding_support.h"
#include "world/bindings/bindings.h"

namespace cs::bindings
{
namespace
{

// Null when there is no manager or the manager holds no state. _ToArray checks for this before it
// touches the stack, so the list getters give no reference instead of failing.
lua_State* _Vm()
{
    LuaManager* lua = LuaManager::TryGet();
    return lua && lua->GetState() ? lua->GetState()->GetState() : nullptr;
}

// A new script array of the values (no reference when there is no VM or no list).
template <class T>
LuaTable _ToArray(const std::vector<T>* a_values)
{
    // A null list takes the same exit as a missing VM: the local driver's record after StopFrame
    // reaches the script as nil, while an existing but empty list becomes an empty array.
    lua_State* L = _Vm();
    if (!L || !a_values)
        return {};
    // The array part is sized up front, so filling it does not make the table grow. The table
    // stays on the stack through the whole loop.
    lua_createtable(L, static_cast<int>(a_values->size()), 0);
    int i = 0;
    for (const T& v : *a_values)
    {
        // Pointer elements (FrameData*) are pushed as the C++ object itself, so the script sees
        // the live record. Value elements (FrameCommandData) are pushed as copies, so writing to
        // one changes nothing in the list.
        if constexpr (std::is_pointer_v<T>)
        {
            using C = std::remove_pointer_t<T>;
            lua::PushObjectArg(L, v, lua::ClassSlot<C>::ms_info, &typeid(C));
        }
        else
            lua::PushValue(L, &v, lua::ClassSlot<T>::ms_info);
        // The pushed element is on top, so the table sits at -2; lua_rawseti pops the element,
        // which keeps that offset right for the next round. The pre-increment makes the indices
        // start at 1: three elements land at 1, 2 and 3.
        lua_rawseti(L, -2, ++i);
    }
    // The reference must be taken before the pop, because until then the stack slot is all that
    // keeps the new table alive. The pop then brings the stack back to the height it had on entry.
    LuaTable t = LuaTable::FromStack(L, -1);
    lua::Pop(L, 1);
    return t;
}

// Builds a new array on each read, so a script loop should read the property once and keep the
// result. Adding to that array does not add a command to the record.
LuaTable FrameDataCommands(const FrameData& a_data)
{
    return _ToArray(a_data.commands);
}
// The array is a snapshot: frames recorded later are missing from it, yet its entries are the
// pooled records themselves and go stale once released.
LuaTable BattleFramesData(D2BattleMain& a_m)
{
    return _ToArray(a_m.GetFramesData());
}
LuaTable LocalFramesData(FrameLocalManager& a_m)
{
    return _ToArray(a_m.GetFramesData());
}
// Create is overloaded, so its plain address is ambiguous as a template argument. This wrapper and
// CreateFromType each pin one overload.
FrameCommand* CreateFromData(FrameCommandFactory& a_f, const FrameCommandData& a_data)
{
    return a_f.Create(a_data);
}
FrameCommand* CreateFromType(FrameCommandFactory& a_f, int32_t a_nType)
{
    return a_f.Create(a_nType);
}
void StartBattle(D2BattleMain& a_m, bool a_bNetwork, const LuaFunction& a_func, const LuaTable& a_table,
                 std::string_view a_strBattleId, int32_t a_nServerType)
{
    a_m.StartFrame(a_bNetwork, a_func, a_table, a_strBattleId, a_nServerType);
}
// Local battles need no id or server type.
void StartBattleLocal(D2BattleMain& a_m, bool a_bNetwork, const LuaFunction& a_func, const LuaTable& a_table)
{
    // The network flag is still handed on as given; this shorter form does not itself choose the
    // local driver.
    a_m.StartFrame(a_bNetwork, a_func, a_table, {}, 0);
}

// Both drivers get the same script names through this one template, so a script can hold either.
// On a plain FrameSyncManager, PauseFrame, RecoveryFrame and SendFrameCommand have empty bodies,
// and UpdateFrame ignores its argument and goes by the app clock. Abandon is left unbound: it is
// the shutdown path that avoids calling scripts.
template <class D>
void BindDriverCommon(lua::ClassBuilder<D>& a_b)
{
    // The template keyword is required because the builder's type depends on D; without it the
    // compiler reads the angle bracket as a comparison.
    a_b.template Method<&D::StartFrame>("StartFrame", "starts the battle's frames (the argument is not used)")
        .template Method<&D::StopFrame>("StopFrame", "ends the battle; queued frames go back to their pools")
        .template Method<&D::PauseFrame>("PauseFrame", "pauses (the local driver)")
        .template Method<&D::RecoveryFrame>("RecoveryFrame", "resumes after PauseFrame (the local driver)")
        .template Method<&D::UpdateFrame>("UpdateFrame",
                                          "runs the frames due (milliseconds since the last update)")
        .template Method<&D::SendFrameCommand>("SendFrameCommand", "hands a command to the driver")
        .template Method<&D::SetFrameUpdateCallback>("SetFrameUpdateCallback",
                                                     "f(table, milliseconds) once per frame")
        .template Method<&D::GetCurrentFrame>("GetCurrentFrame", "the index of the last frame run");
}

} // namespace

void BindD2BattleMain(LuaBinder& a_binder)
{
    a_binder.Class<D2BattleMain>("D2BattleMain", "the battle's frame loop")
        .Base<Singleton<D2BattleMain>>()
        .Method<&D2BattleMain::StopFrame>("StopFrame", "stops and drops the driver")
        .Method<&D2BattleMain::PauseFrame>("PauseFrame", "forwarded to the driver")
        .Method<&D2BattleMain::RecoveryFrame>("RecoveryFrame", "forwarded to the driver")
        .Method<&D2BattleMain::SendFrameCommand>("SendFrameCommand", "forwarded to the driver")
        .Method<&D2BattleMain::GetCurrentFrame>("GetCurrentFrame",
                                                "the driver's current frame, 0 without one")
        .Method<&D2BattleMain::Reconnect>("Reconnect", "network driver: reconnects the battle connection")
        .Method<&D2BattleMain::ReenterBattle>("ReenterBattle", "network driver: joins a battle in progress")
        .Method<&D2BattleMain::RequestLostFrames>("RequestLostFrames",
                                                  "network driver: asks for the frames missed")
        .Method<&D2BattleMain::GetBattleState>("GetBattleState",
                                               "the network driver's state (Invalid otherwise)")
        .Method<&D2BattleMain::Tick>("Tick", "the driver's update with the elapsed seconds");
    // Both functions share one script name and differ in their argument lists: five arguments
    // after the object fit StartBattle, three fit StartBattleLocal.
    Method<D2BattleMain, &StartBattle, &StartBattleLocal>(
        a_binder, "StartFrame", "(network, f, table, battle id, server type): a new driver, started");
    Method<D2BattleMain, &BattleFramesData>(a_binder, "GetFramesData",
                                            "the local driver's record as an array of FrameData, or nil");
}

void BindFrameSync(LuaBinder& a_binder)
{
    using lua::Ctor;
    // The builder is kept in a variable because BindDriverCommon takes it by non-const reference.
    // No constructor is bound for this class, unlike the local driver below.
    auto sync = a_binder.Class<FrameSyncManager>("FrameSyncManager", "the networked lockstep driver");
    BindDriverCommon(sync);
    // Skips the clock and the burst limit. With frame 10 the newest received and frame 4 current,
    // frames up to 9 count as complete: this call runs 5 to 9, whereas one timed update runs at
    // most two, since (9 - 4) / 2 gives 2.
    sync.Method<&FrameSyncManager::UpdateAllFrames>("UpdateAllFrames", "runs every complete frame at once")
        .Property<&FrameSyncManager::state>("state", "the driver's state");

    auto local =
        a_binder.Class<FrameLocalManager>("FrameLocalManager", "the driver of battles without a server")
            .New<Ctor<>>("a stopped local driver");
    BindDriverCommon(local);
    Method<FrameLocalManager, &LocalFramesData>(
        a_binder, "GetFramesData", "the record as an array of FrameData, or nil after StopFrame");

    // No constructor is bound, so a script obtains a fresh record through Get. After Release the
    // script must not go on using it, as its life has ended.
    a_binder.Class<FrameData>("FrameData", "a recorded frame: its index and the commands it carried")
        .Field<&FrameData::frameID>("frameID", "the frame index")
        .Static<&FrameData::Get>("Get", "a pooled record")
        .Static<&FrameData::Release>("Release", "gives a record back")
        .Static<&FrameData::ClearPool>("ClearPool", "frees the idle records");
    Property<FrameData, &FrameDataCommands>(a_binder, "commands",
                                            "the commands as a new array of FrameCommandData");

    // The constructor arguments follow the field order: (2, 7, 1, 0, 0) gives seat 2, type 7 and
    // param1 1.
    a_binder.ValueClass<FrameCommandData>("FrameCommandData", "a command's five integers")
        .New<Ctor<>, Ctor<int32_t, int32_t, int32_t, int32_t, int32_t>>(
            "zeros, or (seat, type, param1, param2, param3)")
        .Field<&FrameCommandData::seat>("seat", "the acting player's seat")
        .Field<&FrameCommandData::type>("type", "the command type")
        .Field<&FrameCommandData::param1>("param1", "by command type")
        .Field<&FrameCommandData::param2>("param2", "by command type")
        .Field<&FrameCommandData::param3>("param3", "by command type");

    a_binder.Class<FrameCommand>("FrameCommand", "a battle command around its script object")
        .Property<&FrameCommand::GetTable, &FrameCommand::SetTable>("table", "the command's script object")
        .Method<&FrameCommand::GetCommandType>("GetCommandType", "the script object's type, -1 without one")
        .Method<&FrameCommand::ExecCommand>("ExecCommand", "performs the command")
        .Method<&FrameCommand::Deserialization>("Deserialization", "loads five integers")
        .Method<&FrameCommand::Serialization>("Serialization", "the five integers")
        .Method<&FrameCommand::Clear>("Clear", "resets to seat 0 and params 0");

    a_binder.Class<FrameCommandFactory>("FrameCommandFactory", "script command classes and pooled commands")
        .Base<Singleton<FrameCommandFactory>>()
        .Method<&FrameCommandFactory::RegisterScriptCommandType>("RegisterScriptCommandType",
                                                                 "(type, class table) with class:new()")
        .Method<&FrameCommandFactory::Release>("Release", "gives a command back to its type's pool")
        .Method<&FrameCommandFactory::Clear>("Clear", "drops the idle commands");
    // The argument selects the form: a FrameCommandData loads a command with its values, a plain
    // integer only names the type.
    Method<FrameCommandFactory, &CreateFromData, &CreateFromType>(
        a_binder, "Create", "a command loaded with the data, or reset of the type; nil without a class");
}

void BindFrameSyncSingletons(LuaBinder& a_binder)
{
    // The registered name carries the cs prefix because the factory lives in that namespace;
    // D2BattleMain is global, so its name has none.
    a_binder.SingletonBase<FrameCommandFactory>("Singleton_cs_FrameCommandFactory",
                                                "the slot of the command factory");
    a_binder.SingletonBase<D2BattleMain>("Singleton_D2BattleMain", "the slot of the battle frame loop");
}

void BindFrameSyncNested(LuaBinder& a_binder)
{
    // Opens a scope with the class's own name so that EState is found beneath it. EndModule has to
    // close it, or later registrations would land inside.
    a_binder.BeginModule("FrameSyncManager");
    // The list is written by hand, so a new state stays unknown to scripts until it is added here.
    // The local driver's EState is a different enum (its Update is 0, this one's is 1) and the two
    // must not be mixed.
    a_binder.Enum<FrameSyncManager::EState>("EState",
                                            {{"Invalid", FrameSyncManager::EState::Invalid},
                                             {"Update", FrameSyncManager::EState::Update},
                                             {"Reconnect", FrameSyncManager::EState::Reconnect},
                                             {"ReenterBattle", FrameSyncManager::EState::ReenterBattle},
                                             {"Stop", FrameSyncManager::EState::Stop}},
                                            "the network driver's states");
    a_binder.EndModule();
}

} // namespace cs::bindings
