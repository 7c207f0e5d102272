// Runs a chunk body in a test's VM and gives what a table of cases compares: tostring of its first result,
// or "error: " and the first line of the message without Lua's "t:LINE: " position prefix.
#pragma once

#include "script/lua_ref.h"
#include "script/lua_state.h"

#include <string>
#include <string_view>

namespace d2test
{

inline std::string EvalLua(cs::LuaState& a_vm, std::string_view a_body)
{
    try
    {
        const std::string code = "return tostring((function() " + std::string(a_body) + "\nend)())";
        return a_vm.DoStringValue(code, "=t").ToString();
    }
    catch (const cs::LuaError& e)
    {
        std::string msg = e.what();
        msg = msg.substr(0, msg.find('\n'));
        if (msg.rfind("t:", 0) == 0)
            msg = msg.substr(msg.find(": ") + 2);
        return "error: " + msg;
    }
}

} // namespace d2test
