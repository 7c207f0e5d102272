// Fuzz target: calls bound framework functions from Lua with argument tuples drawn from the input. Every call
// is a protected call, so a wrong argument is a Lua error; anything else (a crash, a sanitizer report) is a
// fault. The run lives in temporary folders; calls that would sleep, destroy the managers, upload, move
// folders or tear the world down are left out.
#include "assets/asset_manager.h"
#include "core/logger.h"
#include "core/world_flags.h"
#include "engine/app/host.h"
#include "engine/fs/files.h"
#include "engine/prefs/prefs.h"
#include "script/lua_api.h"
#include "script/lua_binder.h"
#include "script/lua_manager.h"
#include "world/bindings/bindings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace
{

const char* kDriver = R"(
local list, bytes = ...
local pos = 0
local function byte()
    pos = pos + 1
    if pos > #bytes then return nil end
    return bytes:byte(pos)
end
local pool = { false, true, 0, 1, -1, 3, 2147483647, -2147483648, 4294967296, 0.5, -1e300, 1/0, 0/0,
               "", "a", "Main/x.txt", "{0}{", {}, function() end }
local function resolve(path)
    local t = _G
    for part in string.gmatch(path, "[^%.]+") do
        if type(t) ~= "table" then return nil end
        t = t[part]
    end
    return t
end
while true do
    local b = byte()
    if not b then break end
    local entry = list[(b % #list) + 1]
    local n = (byte() or 0) % 5
    local args = {}
    for i = 1, n do
        local v = byte() or 0
        args[i] = pool[(v % (#pool + 1)) + 1] -- one index past the pool gives nil
    end
    local cls = resolve(entry.class)
    if type(cls) == "table" then
        if entry.static then
            pcall(cls[entry.name], unpack(args, 1, n))
        else
            local ok, self = pcall(function() return cls.Get and cls.Get() or (cls.New and cls.New()) end)
            if ok and self ~= nil then
                pcall(function() return self[entry.name](self, unpack(args, 1, n)) end)
            end
        end
    end
end
)";

// Members no fuzz input may call: they sleep, free what the run stands on, write outside the run's folders,
// or drive the world's own lifecycle.
const std::set<std::string> kLeftOut = {"Sleep", "Destroy",  "UploadLogFile", "DirMove",   "Initialize",
                                        "Quit",  "SetbStop", "Stop",          "DeleteAll", "ReInit"};

struct Fixture
{
    Fixture()
    {
        root = std::filesystem::temp_directory_path() / ("d2fuzz-binding-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "data/Resources/Main");
        engine::fs::SetDataPath(root / "data");
        engine::fs::SetPersistentPath(root);
        engine::Prefs::Open(root / "prefs.json");
        cs::Logger::SetRootPath(root);
        cs::WorldFlags::SetStarted(true);
        cs::Logger::Init();
        cs::LuaManager::SetBinder(&cs::BindFrameworkTo);
        lua = cs::LuaManager::Get();
        lua_State* L = lua->GetState()->GetState();
        // The member list comes from the binder's own listing of what it bound.
        cs::lua::LuaBinder listing(L);
        cs::BindFramework(listing);
        const auto doc = nlohmann::json::parse(listing.GetApiListingJson(), nullptr, false);
        lua_createtable(L, 0, 0);
        int n = 0;
        if (doc.is_object())
            for (const auto& cls : doc["classes"])
                for (const char* kind : {"statics", "methods"})
                    for (const auto& m : cls.value(kind, nlohmann::json::array()))
                    {
                        const std::string name = m.value("name", "");
                        if (name.empty() || kLeftOut.count(name))
                            continue;
                        lua_createtable(L, 0, 3);
                        lua_pushstring(L, cls.value("name", "").c_str());
                        lua_setfield(L, -2, "class");
                        lua_pushstring(L, name.c_str());
                        lua_setfield(L, -2, "name");
                        lua_pushboolean(L, std::string(kind) == "statics");
                        lua_setfield(L, -2, "static");
                        lua_rawseti(L, -2, ++n);
                    }
        if (std::getenv("D2_FUZZ_VERBOSE"))
            std::fprintf(stderr, "binding fuzz: %d members\n", n);
        lua_setglobal(L, "__fuzz_members");
        luaL_loadstring(L, kDriver);
        lua_setglobal(L, "__fuzz_driver");
    }
    ~Fixture()
    {
        // Only the VM is closed: managers created by the run stay reachable through their slots, and their
        // clear-downs would reach statics of the engine that exit may already have destroyed.
        cs::LuaManager::Destroy();
        cs::Logger::Clear();
        cs::WorldFlags::SetStarted(false);
        cs::LuaManager::SetBinder({});
        engine::Prefs::Close();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root;
    engine::Host host{engine::HostConfig{engine::Pace::Fast, 100, 100}};
    cs::LuaManager* lua = nullptr;
};

Fixture* g_fixture = nullptr;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    // Torn down at exit (registered after everything the fixture started, so it runs before their statics
    // go), so the VM is closed and its memory given back.
    static Fixture* fixture = []
    {
        g_fixture = new Fixture();
        std::atexit([] { delete g_fixture; });
        return g_fixture;
    }();
    lua_State* L = fixture->lua->GetState()->GetState();
    const int top = lua_gettop(L);
    lua_getglobal(L, "__fuzz_driver");
    lua_getglobal(L, "__fuzz_members");
    lua_pushlstring(L, reinterpret_cast<const char*>(a_data), a_size);
    lua_pcall(L, 2, 0, 0); // the driver's own errors are Lua errors too
    lua_settop(L, top);
    fixture->host.RunFrame();
    return 0;
}
