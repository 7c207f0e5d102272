// Battle commands: FrameCommandData, the five integers a command travels and is recorded as; FrameCommand,
// the carrier of one command's script object; FrameCommandFactory, which turns the five integers back into
// script objects and pools them per command type. Main thread only.
//
// A command type is a script "class" table with `new` (called as class:new(), returns a fresh object); the
// object offers GetCommandType, ExecCommand, Deserialization(data) and Serialization(), each called as a
// method. Scripts see FrameCommandData as a value (cs.FrameCommandData) with read/write integer fields seat,
// type, param1, param2 and param3; each push is a copy.
#pragma once

#include "core/singleton.h"
#include "engine/object.h"
#include "script/lua_ref.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace cs
{

enum class EFrameCommandType : int32_t
{
    Invalid = 0,
    FireSKill = 1,
    Count = 2,
};

struct FrameCommandData
{
    FrameCommandData() = default;
    FrameCommandData(int32_t a_nSeat, int32_t a_nType, int32_t a_nParam1, int32_t a_nParam2,
                     int32_t a_nParam3)
        : seat(a_nSeat), type(a_nType), param1(a_nParam1), param2(a_nParam2), param3(a_nParam3)
    {
    }

    int32_t seat = 0;
    int32_t type = 0;
    int32_t param1 = 0;
    int32_t param2 = 0;
    int32_t param3 = 0;

    bool operator==(const FrameCommandData&) const = default;
};

class FrameCommand
{
public:
    FrameCommand() : m_life(std::make_shared<engine::Life>()) {}
    ~FrameCommand() { m_life->alive = false; }
    FrameCommand(const FrameCommand&) = delete;
    FrameCommand& operator=(const FrameCommand&) = delete;

    // The script object's functions. Without a script object each logs "帧命令错误，没有初始化" and gives
    // its neutral result (-1, nothing, five zeros). A script error raises LuaError.
    int32_t GetCommandType();
    void ExecCommand();
    void Deserialization(const FrameCommandData& a_data);
    // A result that is not a FrameCommandData logs an error and gives five zeros.
    FrameCommandData Serialization();
    // Deserialization with seat 0, type GetCommandType(), params 0.
    void Clear();

    const LuaTable& GetTable() const { return m_luaTable; }
    void SetTable(LuaTable a_table) { m_luaTable = std::move(a_table); }
    // True while the command waits in the factory's idle stack.
    bool IsIdle() const { return m_bIdle; }
    const std::shared_ptr<engine::Life>& GetLife() const { return m_life; }

    LuaTable m_luaTable;

private:
    friend class FrameCommandFactory;
    std::shared_ptr<engine::Life> m_life;
    bool m_bIdle = false;
};

class FrameCommand;
void ReleaseFrameCommand(FrameCommand* a_command);
void FreeFrameCommand(FrameCommand* a_command);

class FrameCommandFactory : public Singleton<FrameCommandFactory>
{
public:
    ~FrameCommandFactory() override;

    // A null class table, or a factory without its maps, does nothing; a negative type logs
    // "帧命令类型错误:{0} !". A type already registered gets the new class (its pooled commands stay).
    void RegisterScriptCommandType(int32_t a_nType, const LuaTable& a_classTable);
    // An idle command of the type, else a new one from the registered class, loaded with the data; null when
    // the type has no class or its class does not construct (logged). The caller owns the command until it
    // gives it back with Release.
    FrameCommand* Create(const FrameCommandData& a_data);
    // The same without loading (a pooled command comes back reset).
    FrameCommand* Create(int32_t a_nType);
    // Resets the command and keeps it for its own type. Null does nothing; a command already released is
    // refused with an error (it would be handed to two later Create calls).
    void Release(FrameCommand* a_command);
    // Drops every idle command; registered types stay.
    void Clear();

    bool HasType(int32_t a_nType) const;
    int GetIdleCount(int32_t a_nType) const;
    // Commands created and not yet destroyed (idle ones included).
    static long long GetLiveCount() { return ms_nLive; }

protected:
    void _Initialize() override;
    void _Clear() override;

private:
    friend void ReleaseFrameCommand(FrameCommand* a_command);
    friend void FreeFrameCommand(FrameCommand* a_command);
    FrameCommand* _New(int32_t a_nType);
    static void _Delete(FrameCommand* a_command);

    std::unique_ptr<std::unordered_map<int32_t, LuaTable>> m_dictCommandTypes;
    std::unique_ptr<std::unordered_map<int32_t, std::vector<FrameCommand*>>> m_commandPools;
    static inline long long ms_nLive = 0;
};

// Gives a command back to the factory, or frees it when the factory is gone (shutdown).
void ReleaseFrameCommand(FrameCommand* a_command);
// Frees a command that is not idle without calling its script object (teardown paths).
void FreeFrameCommand(FrameCommand* a_command);
// ReleaseFrameCommand on a cleanup path: a script error of the reset is logged with the frame's index (the
// factory has pooled the command already), never raised.
void ReleaseFrameCommandLogged(FrameCommand* a_command, int32_t a_nFrame);

} // namespace cs
