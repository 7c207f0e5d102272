// Test fixture of the script tests: one VM, and Eval, which runs a chunk and gives its result as text.
#pragma once

#include "script/lua_api.h"
#include "script/lua_state.h"
#include "support/lua_eval.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace d2test
{

class ScriptTest : public ::testing::Test
{
protected:
    // The chunk body's first result as text, or "error: " and the message (d2test::EvalLua).
    std::string Eval(std::string_view a_body) { return d2test::EvalLua(m_vm, a_body); }

    cs::LuaState m_vm;
};

} // namespace d2test
