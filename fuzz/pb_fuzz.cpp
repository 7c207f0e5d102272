// Fuzz target of pb.decode: arbitrary bytes decoded as every message type of the test descriptor set must
// give a table or nil and a message, never a crash. Built with -DD2_FUZZ_REPLAY it replays the files of a
// folder.
#include "script/lua_api.h"
#include "script/lua_state.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

cs::LuaState& Vm()
{
    static cs::LuaState* s_vm = []
    {
        auto* vm = new cs::LuaState();
        vm->DoString("pb = require('pb') assert(pb.loadfile('" D2_TEST_PB "'))\n"
                     "types = {'d2test.All', 'd2test.Req', 'd2test.Node', 'd2test.Inner'}\n"
                     "function probe(bytes)\n"
                     "  for _, t in ipairs(types) do\n"
                     "    local r, e = pb.decode(t, bytes)\n"
                     "    assert(r ~= nil or type(e) == 'string')\n"
                     "    if r then pb.encode(t, r) end\n"
                     "  end\n"
                     "end");
        return vm;
    }();
    return *s_vm;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    lua_State* L = Vm().GetState();
    lua_getglobal(L, "probe");
    lua_pushlstring(L, reinterpret_cast<const char*>(a_data), a_size);
    if (lua_pcall(L, 1, 0, 0) != 0)
    {
        std::fprintf(stderr, "pb fuzz: %s\n", lua_tostring(L, -1));
        std::abort();
    }
    return 0;
}

#ifdef D2_FUZZ_REPLAY
// Replays every file of the folders given on the command line.
int main(int a_argc, char** a_argv)
{
    int count = 0;
    for (int i = 1; i < a_argc; ++i)
        for (const auto& entry : std::filesystem::directory_iterator(a_argv[i]))
        {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            const std::string s = bytes.str();
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
            ++count;
        }
    std::printf("pb fuzz replay: %d inputs, 0 failed\n", count);
    return count > 0 ? 0 : 1;
}
#endif
