// The Lua VM owner: opens LuaJIT with the standard libraries, keeps `require` away from files and native
// libraries (only package.preload and an installed script loader serve it), preloads "cjson", "cjson.safe"
// and "pb", runs chunks in protected mode with a traceback handler and closes the VM. Main thread only.
#pragma once

#include "script/lua_ref.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct lua_State;

namespace cs
{

class LuaState
{
public:
    // Gives the bytes of the script a_strName (a module name with '.' replaced by '/'), or nullopt when none.
    using Loader = std::function<std::optional<std::string>(std::string_view a_strName)>;
    // The message handed to `require` when the loader finds nothing.
    using MissingMessage = std::function<std::string(std::string_view a_strName)>;

    // Opens the VM. Throws std::runtime_error when LuaJIT cannot create a state.
    LuaState();
    ~LuaState();
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    // The VM, or null once closed.
    lua_State* GetState() const;
    bool IsOpen() const { return GetState() != nullptr; }
    // A full collection of the script heap (nothing once the VM is closed).
    void CollectGarbage() const;
    // Closes the VM; every reference still held elsewhere becomes dead. Nothing when already closed.
    void Close();

    // Installs the loader that `require` asks after package.preload (an empty function removes it).
    void SetLoader(Loader a_loader, MissingMessage a_missing = {});
    // Loads a chunk through the installed loader and runs it, as `require` would find it but without caching.
    void DoFile(std::string_view a_strName);
    // Runs a chunk of source (or precompiled bytes) in protected mode. Throws LuaError with the message and
    // traceback when it fails to compile or raises; the stack is restored either way. Nothing when closed.
    void DoString(std::string_view a_strCode, std::string_view a_strChunkName = "DoString");
    // As DoString, and gives the chunk's first result.
    LuaValue DoStringValue(std::string_view a_strCode, std::string_view a_strChunkName = "DoString");

    // The shared life record that references keep.
    const std::shared_ptr<LuaVm>& GetVm() const { return m_vm; }
    // Registry references held by LuaFunction/LuaTable on this VM.
    long long GetLiveRefCount() const { return m_vm->m_nLiveRefs; }
    // Registry references held by LuaFunction/LuaTable on every VM of the process.
    static long long GetTotalLiveRefs();

    // The life record of the VM that owns L (null when L is not owned by a LuaState).
    static const std::shared_ptr<LuaVm>* FindVm(lua_State* L);
    // Pushes the traceback handler used by every protected call.
    static void PushTraceback(lua_State* L, const LuaVm& a_vm);

private:
    static int _Searcher(lua_State* L);
    void _Run(std::string_view a_strCode, std::string_view a_strChunkName, LuaValue* a_result);

    std::shared_ptr<LuaVm> m_vm;
    Loader m_loader;
    MissingMessage m_missing;
};

namespace lua
{
// Counts references for LuaState::GetTotalLiveRefs (reference code only).
void AddTotalRefs(long long a_nDelta);
} // namespace lua

} // namespace cs
