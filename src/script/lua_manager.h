// The script host: owns the one Lua VM, reads scripts out of the asset bundles, runs files and strings for
// the world and calls the script update function every frame. A failing file, string or global-function run
// stops the world and raises again. Main thread only.
#pragma once

#include "core/iupdate.h"
#include "core/singleton.h"
#include "script/lua_state.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace cs
{

// Reads a script for the VM: "X" and "X.lua" both name the text asset "X.lua.bytes" of the
// asset manager (the packer stores script files so).
class LuaFileLoader
{
public:
    virtual ~LuaFileLoader() = default;
    virtual std::optional<std::string> ReadFile(std::string_view a_strFileName);
    // "load lua file filed, no file {0}！"
    virtual std::string FindFileError(std::string_view a_strFileName);
};

// The skill editor's loader: loose script files on disk.
class D2SkillLuaLoader : public LuaFileLoader
{
public:
    std::optional<std::string> ReadFile(std::string_view a_strFileName) override;
};

class LuaManager : public Singleton<LuaManager>, public IUpdate
{
public:
    // Registers every bound framework class with a new VM; set by the world (the one place that knows every
    // binding). Without one, the VM starts with no framework classes.
    using Binder = std::function<void(LuaState& a_state)>;
    static void SetBinder(Binder a_binder);
    // The destroy scripts reach: the VM must not close under the script's own call, so the destruction waits
    // until DestroyIfRequested runs at the end of the frame (outside every script call).
    static void RequestDestroy() { ms_bDestroyRequested = true; }
    static void DestroyIfRequested();

    void DoFile(std::string_view a_strName);
    void DoString(std::string_view a_str);
    template <class T>
    T DoString(std::string_view a_str)
    {
        return _Guard([&] { return m_luaState->DoStringValue(a_str, kChunkName).As<T>(); });
    }
    // Calls the global function a_strFuncName with two arguments; R{} without calling when there is none.
    template <class R, class T1, class T2>
    R InvokeLuaFunc(std::string_view a_strFuncName, const T1& a_arg1, const T2& a_arg2)
    {
        LuaFunction f = _GetGlobalFunction(a_strFuncName);
        if (!f.IsSet())
            return R{};
        return _Guard(
            [&]
            {
                if constexpr (std::is_void_v<R>)
                    f.Call(a_arg1, a_arg2);
                else
                    return f.Call<R>(a_arg1, a_arg2);
            });
    }
    // Releases the held update table and function, then stores the new pair.
    void SetUpdateFunction(LuaTable a_table, LuaFunction a_func);
    void Tick(float a_fElapsed) override;

    LuaState* GetState() const { return m_luaState.get(); }
    const LuaTable& GetUpdateTable() const { return m_updateTable; }
    const LuaFunction& GetUpdateFunction() const { return m_onUpdate; }
    LuaFileLoader* GetLoader() const { return m_loader.get(); }

    static constexpr std::string_view kChunkName = "LuaManager.DoString";

protected:
    void _Initialize() override;
    void _Clear() override;
    virtual std::unique_ptr<LuaFileLoader> _CreateFileLoader();

private:
    // Runs a_f; a script error stops the world and is raised again.
    template <class F>
    auto _Guard(F&& a_f) -> decltype(a_f())
    {
        try
        {
            return a_f();
        }
        catch (const LuaError&)
        {
            _OnScriptError();
            throw;
        }
    }
    void _OnScriptError();
    void _LoadFrameworkMessages();
    LuaFunction _GetGlobalFunction(std::string_view a_strName) const;

    static inline bool ms_bDestroyRequested = false;
    std::unique_ptr<LuaState> m_luaState;
    std::unique_ptr<LuaFileLoader> m_loader;
    LuaTable m_updateTable;
    LuaFunction m_onUpdate;
};

// The skill editor's host: the same, reading loose files.
class D2SkillLuaManager : public LuaManager
{
protected:
    std::unique_ptr<LuaFileLoader> _CreateFileLoader() override;
};

} // namespace cs
