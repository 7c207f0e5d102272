// Script callbacks: the System.* constructors that wrap a Lua function (and an optional self table) as a
// callback of a fixed kind, and DelegateFactory, which turns script functions into C++ callbacks.
#pragma once

#include "script/lua_ref.h"

#include <functional>
#include <string>
#include <vector>

namespace cs
{

namespace lua
{
class LuaBinder;
}

class DelegateFactory
{
public:
    // Registers the System.* callback constructors in the binder's VM.
    static void Init(lua::LuaBinder& a_binder);
    // The script names of the callback kinds that Init registers.
    static const std::vector<std::string>& GetKinds();
    // A C++ callback calling a_func in protected mode (a_self first when set). An unset function gives an
    // empty callback. Calling it after the VM closed does nothing and returns R{}.
    template <class R, class... A>
    static std::function<R(A...)> CreateDelegate(LuaFunction a_func, LuaTable a_self = {})
    {
        if (!a_func)
            return {};
        return [a_func, a_self](A... a) -> R
        {
            if (a_self)
                return a_func.Call<R>(a_self, a...);
            return a_func.Call<R>(a...);
        };
    }
};

} // namespace cs
