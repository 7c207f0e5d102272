// Test fixture of the script tests: one VM, and Eval, which runs a chunk and gives its result as text.
#pragma once

#include "script/lua_api.h"
#include "script/lua_state.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace d2test
{

class ScriptTest : public ::testing::Test
{
protected:
    // Runs a chunk body; gives tostring of its first result, or "error: " and the first line of the message
    // without Lua's "t:LINE: " position prefix.
    std::string Eval(std::string_view a_body)
    {
        try
        {
            const std::string code = "return tostring((function() " + std::string(a_body) + "\nend)())";
            return m_vm.DoStringValue(code, "=t").ToString();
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

    cs::LuaState m_vm;
};

} // namespace d2test
