// Commands call their script objects through one protected body each: the field lookup, the call and the
// reading of the result all happen inside the protected call, so a raising script or a raising __index
// never unwinds through C++ frames, and the traceback is the script's.
#include "framesync/frame_command.h"

#include "core/logger.h"
#include "framesync/framesync_texts.h"
#include "script/lua_api.h"
#include "script/lua_binder_types.h"

#include <string>

namespace cs
{

namespace t = framesync_texts;

namespace
{

// What _MethodBody expects back from the script function. With None the result is dropped
// unchecked; for the others a mismatch sets wrongResult and raises nothing.
enum class EResult : uint8_t
{
    None,
    Integer,
    Data,
    Table,
};

// Request and answer of one script call, filled in by the caller and completed by _MethodBody. Use
// a fresh one per call: found and wrongResult are set but not reset.
struct MethodCall
{
    const char* name = nullptr;
    const FrameCommandData* arg = nullptr; // pushed as a cs.FrameCommandData after self
    bool passSelf = true;
    EResult want = EResult::None;
    // Results.
    bool found = false;
    // The function ran but returned the wrong type. _Call still returns true then, so a caller
    // that wants a result has to test this as well.
    bool wrongResult = false;
    // Points to a string literal or to Lua's static type names, so it stays readable after the Lua
    // stack is gone.
    const char* resultType = "";
    long long integer = 0;
    FrameCommandData data;
    LuaTable table;
};

int _MethodBody(lua_State* L)
{
    // 1: the script object or class table, 2: the MethodCall.
    auto* c = static_cast<MethodCall*>(lua_touserdata(L, 2));
    lua_getfield(L, 1, c->name);
    if (lua_type(L, -1) != LUA_TFUNCTION)
        return 0;
    c->found = true;
    int nArgs = 0;
    if (c->passSelf)
    {
        lua_pushvalue(L, 1);
        ++nArgs;
    }
    if (c->arg)
    {
        lua::ClassInfo* cls = lua::ClassSlot<FrameCommandData>::ms_info;
        if (!cls)
            return luaL_error(L, "cs.FrameCommandData is not bound");
        lua::PushValue(L, c->arg, cls);
        ++nArgs;
    }
    // Unprotected on purpose: an error unwinds to the protected call around this body. Asking for
    // exactly one result turns a missing return value into nil, so index -1 below is valid in
    // every case.
    lua_call(L, nArgs, 1);
    c->resultType = lua_typename(L, lua_type(L, -1));
    switch (c->want)
    {
    case EResult::None:
        break;
    // Tests the real type, so the string "5" is refused although Lua could convert it. A fraction
    // is cut toward zero: 2.7 gives 2.
    case EResult::Integer:
        if (lua_type(L, -1) == LUA_TNUMBER)
            c->integer = static_cast<long long>(lua_tonumber(L, -1));
        else
            c->wrongResult = true;
        break;
    case EResult::Data:
    {
        // Class and box kind are checked before the cast, because the pointer carries no type of
        // its own. The five integers are copied out, so the result does not depend on the script
        // value staying alive.
        const lua::ObjBox* b = lua::ToBox(L, -1);
        if (b && b->cls == lua::ClassSlot<FrameCommandData>::ms_info && b->kind == lua::EBoxKind::Value &&
            b->p)
            c->data = *static_cast<const FrameCommandData*>(b->p);
        else
        {
            c->wrongResult = true;
            if (b)
                c->resultType = "a userdata of another type";
        }
        break;
    }
    case EResult::Table:
        if (lua_type(L, -1) == LUA_TTABLE)
            c->table = LuaTable::FromStack(L, -1);
        else
            c->wrongResult = true;
        break;
    }
    // Nothing goes back over the Lua stack; the answer is already in the MethodCall.
    return 0;
}

// False (with the error logged) when the object has no such function or the VM is gone.
bool _Call(const LuaTable& a_obj, MethodCall& a_call)
{
    if (!a_obj.RunProtected(&_MethodBody, &a_call))
        return false;
    if (!a_call.found)
    {
        Logger::Error(t::kCommandNoFunction, a_call.name);
        return false;
    }
    return true;
}

} // namespace

// ---- FrameCommand ----

int32_t FrameCommand::GetCommandType()
{
    if (!m_luaTable.IsSet())
    {
        Logger::Error(t::kCommandNotInitialised);
        return -1;
    }
    MethodCall c;
    c.name = "GetCommandType";
    c.want = EResult::Integer;
    // A missing function and a non-number both end as -1. No registered type can have that value,
    // since RegisterScriptCommandType refuses negatives.
    if (!_Call(m_luaTable, c) || c.wrongResult)
        return -1;
    return static_cast<int32_t>(c.integer);
}

void FrameCommand::ExecCommand()
{
    if (!m_luaTable.IsSet())
    {
        Logger::Error(t::kCommandNotInitialised);
        return;
    }
    MethodCall c;
    c.name = "ExecCommand";
    // A script error leaves here as a LuaError. FrameLocalManager::_RunFrame relies on that to
    // give back this command and the ones queued after it.
    _Call(m_luaTable, c);
}

void FrameCommand::Deserialization(const FrameCommandData& a_data)
{
    if (!m_luaTable.IsSet())
    {
        Logger::Error(t::kCommandNotInitialised);
        return;
    }
    MethodCall c;
    c.name = "Deserialization";
    c.arg = &a_data;
    _Call(m_luaTable, c);
}

FrameCommandData FrameCommand::Serialization()
{
    if (!m_luaTable.IsSet())
    {
        Logger::Error(t::kCommandNotInitialised);
        return {};
    }
    MethodCall c;
    c.name = "Serialization";
    c.want = EResult::Data;
    // No log here: _Call has already reported a missing function.
    if (!_Call(m_luaTable, c))
        return {};
    if (c.wrongResult)
    {
        Logger::Error(t::kCommandBadSerialization, c.resultType);
        return {};
    }
    return c.data;
}

void FrameCommand::Clear()
{
    FrameCommandData data;
    // For a command of type 3 the script object receives seat 0, type 3 and params 0, 0, 0.
    data.type = GetCommandType();
    Deserialization(data);
}

// ---- FrameCommandFactory ----

FrameCommandFactory::~FrameCommandFactory()
{
    // Destroyed without _Clear (a test's own instance): the idle commands are still ours.
    if (m_commandPools)
        for (auto& [type, stack] : *m_commandPools)
            for (FrameCommand* cmd : stack)
                _Delete(cmd);
}

// Creates just the maps that are absent, so a repeated call keeps registered types and idle
// commands.
void FrameCommandFactory::_Initialize()
{
    if (!m_dictCommandTypes)
        m_dictCommandTypes = std::make_unique<std::unordered_map<int32_t, LuaTable>>();
    if (!m_commandPools)
        m_commandPools = std::make_unique<std::unordered_map<int32_t, std::vector<FrameCommand*>>>();
}

// Deletes the idle commands before dropping the maps that hold the pointers. Commands still out
// with callers are untouched; Release deletes them later because it finds no pools.
void FrameCommandFactory::_Clear()
{
    if (m_commandPools)
        for (auto& [type, stack] : *m_commandPools)
            for (FrameCommand* cmd : stack)
                _Delete(cmd);
    m_commandPools.reset();
    m_dictCommandTypes.reset();
}

void FrameCommandFactory::RegisterScriptCommandType(int32_t a_nType, const LuaTable& a_classTable)
{
    if (!a_classTable.IsSet() || !m_dictCommandTypes || !m_commandPools)
        return;
    // Negative keys stay free because -1 is GetCommandType's failure value and the pool key for
    // commands whose reset raised.
    if (a_nType < 0)
    {
        Logger::Error(t::kBadCommandType, a_nType);
        return;
    }
    (*m_dictCommandTypes)[a_nType] = a_classTable;
}

bool FrameCommandFactory::HasType(int32_t a_nType) const
{
    return m_dictCommandTypes && m_dictCommandTypes->count(a_nType) != 0;
}

int FrameCommandFactory::GetIdleCount(int32_t a_nType) const
{
    if (!m_commandPools)
        return 0;
    auto it = m_commandPools->find(a_nType);
    return it == m_commandPools->end() ? 0 : static_cast<int>(it->second.size());
}

// Calls the class table's `new` with the class as self and wraps the returned table in a
// FrameCommand. An unregistered type gives null without a log.
FrameCommand* FrameCommandFactory::_New(int32_t a_nType)
{
    if (!m_dictCommandTypes)
        return nullptr;
    auto it = m_dictCommandTypes->find(a_nType);
    if (it == m_dictCommandTypes->end())
        return nullptr;
    MethodCall c;
    c.name = "new";
    c.want = EResult::Table;
    bool bCalled = false;
    // A raising constructor becomes a log and a null result, whereas an error while loading the
    // data in Create reaches the caller.
    try
    {
        bCalled = _Call(it->second, c);
    }
    catch (const LuaError& e)
    {
        Logger::Error(t::kCommandNewFailed, a_nType, e.what());
        return nullptr;
    }
    if (!bCalled)
        return nullptr;
    if (c.wrongResult)
    {
        Logger::Error(t::kCommandNewNotTable, a_nType, c.resultType);
        return nullptr;
    }
    // Allocated after the script side has succeeded, so the failure returns above have nothing to
    // free.
    auto* cmd = new FrameCommand();
    ++ms_nLive;
    cmd->m_luaTable = std::move(c.table);
    return cmd;
}

// Leaves the pools alone: whoever deletes a pooled command must also drop its pointer from the
// stack.
void FrameCommandFactory::_Delete(FrameCommand* a_command)
{
    --ms_nLive;
    delete a_command;
}

FrameCommand* FrameCommandFactory::Create(int32_t a_nType)
{
    if (m_commandPools)
    {
        auto it = m_commandPools->find(a_nType);
        if (it != m_commandPools->end() && !it->second.empty())
        {
            FrameCommand* cmd = it->second.back();
            it->second.pop_back();
            // Without this, the next Release would take the command for one already given back and
            // refuse it.
            cmd->m_bIdle = false;
            return cmd;
        }
    }
    return _New(a_nType);
}

FrameCommand* FrameCommandFactory::Create(const FrameCommandData& a_data)
{
    FrameCommand* cmd = Create(a_data.type);
    if (!cmd)
        return nullptr;
    try
    {
        cmd->Deserialization(a_data);
    }
    catch (...)
    {
        // The caller gets no pointer when loading raises, so the command is pooled here. If the
        // reset raises too, that error leaves instead, with the command pooled all the same.
        Release(cmd);
        throw;
    }
    return cmd;
}

// Pools under the type the script object reports, not the one it was created with. If the reset
// raises, the command goes under -1, where Create for a registered type does not find it, and the
// error is passed on.
void FrameCommandFactory::Release(FrameCommand* a_command)
{
    if (!a_command)
        return;
    if (a_command->m_bIdle)
    {
        Logger::Error(t::kCommandReleasedTwice, a_command->GetCommandType());
        return;
    }
    if (!m_commandPools)
    {
        _Delete(a_command);
        return;
    }
    // Marked first: a script error in the reset still leaves it pooled exactly once.
    a_command->m_bIdle = true;
    int32_t type = -1;
    try
    {
        // The reset of Clear(), asking the script object for its type once.
        type = a_command->GetCommandType();
        FrameCommandData data;
        data.type = type;
        a_command->Deserialization(data);
    }
    catch (...)
    {
        (*m_commandPools)[-1].push_back(a_command);
        throw;
    }
    (*m_commandPools)[type].push_back(a_command);
}

// Unlike _Clear, this keeps the maps, so the factory goes on creating and pooling afterwards.
void FrameCommandFactory::Clear()
{
    if (!m_commandPools)
        return;
    for (auto& [type, stack] : *m_commandPools)
    {
        for (FrameCommand* cmd : stack)
            _Delete(cmd);
        // The stack still holds the deleted pointers; left there, the next Create would hand one
        // out.
        stack.clear();
    }
}

void ReleaseFrameCommand(FrameCommand* a_command)
{
    if (!a_command)
        return;
    if (FrameCommandFactory* f = FrameCommandFactory::TryGet())
        f->Release(a_command);
    else if (!a_command->IsIdle())
    {
        --FrameCommandFactory::ms_nLive;
        delete a_command;
    }
}

// Null is expected: _RunFrame empties the slots of commands it has finished, and
// FrameLocalManager::Abandon may pass them here. An idle command is skipped because the pool still
// holds its pointer.
void FreeFrameCommand(FrameCommand* a_command)
{
    if (!a_command || a_command->IsIdle())
        return;
    FrameCommandFactory::_Delete(a_command);
}

// Lets a cleanup loop, such as the one in _RunFrame, go on to the remaining commands after one
// reset fails.
void ReleaseFrameCommandLogged(FrameCommand* a_command, int32_t a_nFrame)
{
    try
    {
        ReleaseFrameCommand(a_command);
    }
    catch (const std::exception& e)
    {
        Logger::Error(t::kFrameScriptError, a_nFrame, e.what());
    }
}

} // namespace cs
