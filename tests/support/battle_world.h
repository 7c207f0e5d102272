// A battle's world for programs outside the test fixtures (the frame handlers' fuzz target, the battle
// benchmarks): a data folder with an empty manifest and the command table as a loose resource, the logger,
// the app clock the frame drivers read, the script host with the framework bound, and the lost-frame event.
// One per process; teardown in the order the world uses (the managers first, while the statics they reach
// still exist).
#pragma once

#include "assets/asset_manager.h"
#include "core/events/event_ids.h"
#include "core/events/event_system.h"
#include "core/logger.h"
#include "core/tables/base_table.h"
#include "core/world_flags.h"
#include "engine/app/host.h"
#include "engine/bundle/archive.h"
#include "engine/bundle/decode.h"
#include "engine/fs/files.h"
#include "engine/platform.h"
#include "framesync/d2_battle_main.h"
#include "net/socket_manager.h"
#include "script/lua_api.h"
#include "script/lua_manager.h"
#include "script/lua_state.h"
#include "world/bindings/bindings.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace d2test
{

// A script global as a held reference (LuaFunction or LuaTable; unset when it is of another type).
template <class R>
R LuaGlobal(lua_State* L, const char* a_name)
{
    lua_getfield(L, LUA_GLOBALSINDEX, a_name);
    R r = R::FromStack(L, -1);
    cs::lua::Pop(L, 1);
    return r;
}

// The battle's managers and the seams they were given, in the order the world drops them (the script host
// after the managers that hold its references).
inline void DestroyBattleManagers()
{
    cs::D2BattleMain::Destroy();
    cs::SocketManager::Destroy();
    cs::FrameCommandFactory::Destroy();
    cs::LuaManager::Destroy();
    cs::LuaManager::SetBinder({});
    cs::EventSystem::Destroy();
    cs::FrameData::ClearPool();
    cs::JsonBase::UnLoad();
    cs::FrameSyncManager::SetClock(nullptr);
}

class BattleWorld
{
public:
    // a_strName names the temporary folder; a_cmdTable is the command table's JSON text.
    BattleWorld(std::string_view a_strName, std::string_view a_cmdTable, cs::FrameSyncManager::Clock a_clock)
    {
        m_dir = std::filesystem::temp_directory_path() /
                (std::string(a_strName) + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir / "data/Resources/Main/CustomAsset");
        std::filesystem::create_directories(m_dir / "persistent");
        engine::bundle::ArchiveWriter manifest;
        manifest.Add("assetbundlemanifest", engine::bundle::WriteManifest({}, {}));
        std::string bytes, err;
        manifest.Finish(bytes, err);
        engine::fs::AtomicWriteFile(m_dir / "data" / D2_PLATFORM_NAME, bytes);
        engine::fs::AtomicWriteFile(m_dir / "data/Resources/Main/CustomAsset/Cmd.asset",
                                    std::string(a_cmdTable));
        engine::fs::SetDataPath(m_dir / "data");
        engine::fs::SetPersistentPath(m_dir / "persistent");
        cs::Logger::SetRootPath(m_dir / "persistent");
        cs::WorldFlags::SetStarted(true);
        cs::Logger::Init();
        cs::FrameSyncManager::SetClock(a_clock);
        cs::LuaManager::SetBinder(&cs::BindFrameworkTo);
        m_lua = cs::LuaManager::Get();
        cs::EventSystem::Get()->DefineEvent(static_cast<int>(ED2EventID::FrameSyncLostFramesReceived),
                                            "FrameSyncLostFramesReceived");
    }
    ~BattleWorld()
    {
        DestroyBattleManagers();
        cs::AssetManager::Destroy();
        cs::Logger::Clear();
        cs::WorldFlags::SetStarted(false);
        cs::Logger::SetRootPath({});
        engine::fs::SetDataPath({});
        engine::fs::SetPersistentPath({});
        m_host.Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    BattleWorld(const BattleWorld&) = delete;
    BattleWorld& operator=(const BattleWorld&) = delete;

    cs::LuaManager* Lua() const { return m_lua; }
    lua_State* L() const { return m_lua->GetState()->GetState(); }
    // A C function as a script global.
    void SetGlobal(const char* a_name, lua_CFunction a_f) const
    {
        cs::lua::PushCFunction(L(), a_f);
        lua_setfield(L(), LUA_GLOBALSINDEX, a_name);
    }
    template <class R>
    R Global(const char* a_name) const
    {
        return LuaGlobal<R>(L(), a_name);
    }
    engine::Host& Host() { return m_host; }

private:
    std::filesystem::path m_dir;
    engine::Host m_host{engine::HostConfig{engine::Pace::Fast, 100, 100}};
    cs::LuaManager* m_lua = nullptr;
};

} // namespace d2test
