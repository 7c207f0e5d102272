// The script host and its loaders.
#include "script/lua_manager.h"

#include "assets/asset_manager.h"
#include "core/logger.h"
#include "core/world_flags.h"
#include "engine/fs/files.h"
#include "proto/descriptor_set.h"
#include "script/lua_api.h"
#include "script/script_host_texts.h"

namespace cs
{
namespace
{
// Brings up a Lua VM, feeds it scripts through a replaceable loader and runs world code in it.
// _Initialize creates the loader first, then the VM, the framework's message descriptors and last
// the bound classes, so SetBinder must be called before it to have an effect. Tick calls the
// stored update pair, and _Clear drops that pair before closing the VM.
LuaManager::Binder g_binder;

// Appends the suffix only when it is missing: "a" and "a.lua" both become "a.lua", then
// "a.lua.bytes" in LuaFileLoader. A name passed there must not already end in ".bytes", or
// ".lua.bytes" is added again.
std::string _WithSuffix(std::string_view a_strName, std::string_view a_suffix)
{
    std::string s(a_strName);
    if (!s.ends_with(a_suffix))
        s += a_suffix;
    return s;
}
} // namespace

// ---- loaders ----

std::optional<std::string> LuaFileLoader::ReadFile(std::string_view a_strFileName)
{
    if (a_strFileName.empty())
        return std::nullopt;
    const std::string path = _WithSuffix(_WithSuffix(a_strFileName, ".lua"), ".bytes");
    AssetManager* am = AssetManager::Get();
    AssetObj* obj = am->CreateObject(path, engine::AssetType::Of(engine::AssetKind::Text), false, false);
    std::optional<std::string> bytes;
    // The state is read right after creation, so an asset that is not done by then, or is not
    // text, gives nullopt. The bytes are copied out before the object is destroyed.
    if (obj->GetLoadState() == EAssetLoadState::Done)
        if (auto* text = dynamic_cast<engine::TextAsset*>(obj->PeekObj()))
            bytes = text->GetBytes();
    am->DestroyObject(obj);
    return bytes;
}

std::string LuaFileLoader::FindFileError(std::string_view a_strFileName)
{
    const FormatArg arg(a_strFileName);
    return FormatOrRaw(texts::kLuaFileMissing, std::span<const FormatArg>(&arg, 1));
}

std::optional<std::string> D2SkillLuaLoader::ReadFile(std::string_view a_strFileName)
{
    if (a_strFileName.empty())
        return std::nullopt;
    const std::string name = _WithSuffix(a_strFileName, ".lua");
    std::filesystem::path file;
    // "Assets/x.lua" maps to x.lua under the data path, dropping the 7 characters of the prefix;
    // any other name is looked up under Media.
    if (name.starts_with("Assets/"))
        file = engine::fs::DataPath() / name.substr(7);
    else
        file = engine::fs::DataPath() / "Media" / name;
    std::string bytes;
    std::error_code ec;
    // The error_code form reports a bad path as false instead of throwing, and a directory is
    // refused too.
    if (!std::filesystem::is_regular_file(file, ec) || !engine::fs::ReadFile(file, bytes))
    {
        Logger::Error(texts::kSkillLuaFileMissing, file.string());
        return std::nullopt;
    }
    return bytes;
}

// ---- host ----

void LuaManager::SetBinder(Binder a_binder)
{
    g_binder = std::move(a_binder);
}

void LuaManager::DestroyIfRequested()
{
    if (!ms_bDestroyRequested)
        return;
    // Cleared before destroying, so one request causes one destruction.
    ms_bDestroyRequested = false;
    Destroy();
}

std::unique_ptr<LuaFileLoader> LuaManager::_CreateFileLoader()
{
    return std::make_unique<LuaFileLoader>();
}

std::unique_ptr<LuaFileLoader> D2SkillLuaManager::_CreateFileLoader()
{
    return std::make_unique<D2SkillLuaLoader>();
}

void LuaManager::_Initialize()
{
    m_loader = _CreateFileLoader();
    // The VM opens the standard libraries, keeps require away from files and native libraries, and preloads
    // "pb", "cjson" and "cjson.safe". There is no separate support script to run at start.
    m_luaState = std::make_unique<LuaState>();
    // The callbacks hold a raw pointer, so the loader must outlive the VM's use of them; _Clear
    // resets the VM and leaves the loader in place.
    LuaFileLoader* loader = m_loader.get();
    m_luaState->SetLoader([loader](std::string_view a_name) { return loader->ReadFile(a_name); },
                          [loader](std::string_view a_name) { return loader->FindFileError(a_name); });
    _LoadFrameworkMessages();
    if (g_binder)
        g_binder(*m_luaState);
}

void LuaManager::_LoadFrameworkMessages()
{
    // The framework's own message contracts are known to pb from the start.
    lua_State* L = m_luaState->GetState();
    const std::string_view set = proto::FrameworkDescriptorSet();
    // Passed with its length because serialized descriptors are binary and may contain zero bytes.
    // The global only carries them into the chunk, which clears it before loading.
    lua_pushlstring(L, set.data(), set.size());
    lua_setglobal(L, "__d2_framework_descriptors");
    const LuaValue ok = m_luaState->DoStringValue(
        "local bytes = __d2_framework_descriptors; __d2_framework_descriptors = nil\n"
        "local ok, err = require('pb').load(bytes)\n"
        "return ok and '' or tostring(err)",
        "LuaManager.FrameworkMessages");
    // The chunk returns an empty string on success and the error text otherwise; a failure is
    // logged and start-up goes on.
    if (!ok.ToString().empty())
        Logger::Error(texts::kFrameworkMessagesFailed, ok.ToString());
}

void LuaManager::_Clear()
{
    // The function and table are references into the VM, so they are released while it is still
    // open.
    m_onUpdate.Release();
    m_updateTable.Release();
    if (m_luaState)
        m_luaState->Close();
    m_luaState.reset();
}

void LuaManager::_OnScriptError()
{
    WorldFlags::SetStopped(true);
}

void LuaManager::DoFile(std::string_view a_strName)
{
    _Guard([&] { m_luaState->DoFile(a_strName); });
}

void LuaManager::DoString(std::string_view a_str)
{
    _Guard([&] { m_luaState->DoString(a_str, kChunkName); });
}

LuaFunction LuaManager::_GetGlobalFunction(std::string_view a_strName) const
{
    lua_State* L = m_luaState ? m_luaState->GetState() : nullptr;
    if (!L)
        return {};
    // The name is pushed with its length, so the view needs no terminating zero. FromStack takes
    // its own reference before the value is popped.
    lua::PushString(L, a_strName);
    lua_gettable(L, LUA_GLOBALSINDEX);
    LuaFunction f = LuaFunction::FromStack(L, -1);
    lua::Pop(L, 1);
    return f;
}

void LuaManager::SetUpdateFunction(LuaTable a_table, LuaFunction a_func)
{
    m_updateTable.Release();
    m_onUpdate.Release();
    m_updateTable = std::move(a_table);
    m_onUpdate = std::move(a_func);
}

void LuaManager::Tick(float a_fElapsed)
{
    if (!m_onUpdate.IsSet())
        return;
    // A copy keeps the function alive if the script replaces it during its own call.
    const LuaFunction f = m_onUpdate;
    const LuaTable self = m_updateTable;
    // The table goes first, then the elapsed time. This call does not pass through _Guard, so Tick
    // itself does not stop the world on an error.
    f.Call(self, a_fElapsed);
}

} // namespace cs
