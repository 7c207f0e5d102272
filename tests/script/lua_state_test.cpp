// The VM owner: searchers, preloaded modules, the script loader, protected runs and closing.
#include "script_fixture.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace d2test
{
namespace
{

using LuaStateTest = ScriptTest;

// Checks the VM owner from both sides: script chunks show what require can reach, and C++ calls
// show how DoString, DoFile and Close report failure. Where modules come from a loader, the test
// installs its callbacks first and then requires names through them. Script errors reach C++ as
// cs::LuaError, while Eval turns them into text.
TEST_F(LuaStateTest, RequireNeverReadsFilesOrNativeLibraries)
{
    // A module file in the working directory must stay invisible to require.
    const std::filesystem::path file = std::filesystem::current_path() / "d2_probe_module.lua";
    {
        // The inner block closes the stream, so the file is complete on disk before require is
        // tried.
        std::ofstream out(file);
        out << "probe_loaded = true\nreturn {}\n";
    }
    // The two halves are pcall's false and a nil probe_loaded, which shows that the module's body
    // never ran.
    EXPECT_EQ(
        Eval("local ok = pcall(require, 'd2_probe_module') return tostring(ok) .. tostring(probe_loaded)"),
        "falsenil");
    // Lua 5.1 normally starts with four searchers; two remain here.
    EXPECT_EQ(Eval("return #package.loaders"), "2");
    EXPECT_EQ(Eval("return package.loadlib"), "nil");
    EXPECT_EQ(Eval("return package.path .. package.cpath"), "");
    std::filesystem::remove(file);
}

TEST_F(LuaStateTest, PreloadedModulesNeedNoFiles)
{
    // The rows set the two JSON modules apart: cjson.safe returns nil and a message on bad input,
    // while cjson raises, so pcall gives false. The last row holds because require caches the
    // module's table.
    const struct
    {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return require('cjson').encode({a = 1})", "{\"a\":1}"},
        {"return require('cjson').decode('[1,2,3]')[3]", "3"},
        {"return select(2, require('cjson.safe').decode('{bad'))  ~= nil", "true"},
        {"return pcall(require('cjson').decode, '{bad')", "false"},
        {"return type(require('pb').encode)", "function"},
        {"return require('cjson') == require('cjson')", "true"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Eval(c.code), c.expected) << c.code;
}

TEST_F(LuaStateTest, LoaderGetsSlashedNamesAndItsMissingMessage)
{
    std::vector<std::string> asked;
    // The first callback returns the source, or nullopt when there is none; the second then words
    // the error. Both get the name with slashes for dots.
    m_vm.SetLoader(
        [&](std::string_view a_name) -> std::optional<std::string>
        {
            asked.emplace_back(a_name);
            if (a_name == "a/b/c")
                return std::string("return 'abc'");
            if (a_name == "broken")
                return std::string("return (");
            return std::nullopt;
        },
        [](std::string_view a_name) { return "load lua file filed, no file " + std::string(a_name) + "！"; });
    EXPECT_EQ(Eval("return require('a.b.c')"), "abc");
    // Checked before the next require, which would add another name to the list.
    EXPECT_EQ(asked, std::vector<std::string>{"a/b/c"});
    const std::string missing = Eval("return select(2, pcall(require, 'x.y'))");
    EXPECT_NE(missing.find("load lua file filed, no file x/y！"), std::string::npos) << missing;
    // Here the loader did supply a source, but it does not compile, so the error differs from that
    // of a missing module.
    EXPECT_NE(Eval("return select(2, pcall(require, 'broken'))").find("error loading module 'broken'"),
              std::string::npos);
    EXPECT_THROW(m_vm.DoFile("nowhere"), cs::LuaError);
    try
    {
        m_vm.DoFile("nowhere");
    }
    catch (const cs::LuaError& e)
    {
        // rfind with position 0 tests for a prefix, so more text may follow.
        EXPECT_EQ(std::string(e.what()).rfind("cannot open nowhere: No such file or directory", 0), 0u);
    }
}

TEST_F(LuaStateTest, ErrorsCarryTracebackAndRestoreTheStack)
{
    lua_State* L = m_vm.GetState();
    const int top = lua_gettop(L);
    try
    {
        m_vm.DoString("local function inner() error('deep') end\ninner()", "=chunk");
        FAIL() << "no error raised";
    }
    catch (const cs::LuaError& e)
    {
        const std::string msg = e.what();
        EXPECT_EQ(msg.rfind("chunk:1: deep", 0), 0u) << msg;
        EXPECT_NE(msg.find("stack traceback:"), std::string::npos) << msg;
    }
    // A chunk that fails to compile must also leave nothing on the stack.
    EXPECT_THROW(m_vm.DoString("this is not lua"), cs::LuaError);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(m_vm.DoStringValue("return 6 * 7").ToNumber(), 42);
    EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(LuaStateTest, CloseIsFinalAndRepeatable)
{
    m_vm.Close();
    EXPECT_FALSE(m_vm.IsOpen());
    m_vm.Close();
    // The chunk would raise if it ran, so the absence of an exception shows that a closed VM skips
    // it.
    EXPECT_NO_THROW(m_vm.DoString("error('never runs')"));
}

} // namespace
} // namespace d2test
