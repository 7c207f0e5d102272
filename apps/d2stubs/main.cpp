// d2stubs: binds the framework's script API into a fresh VM and writes the binder's API listing (JSON) and
// the Lua annotation stubs generated from the same declarations.
//
//   d2stubs --listing docs/lua_api.json --stubs docs/lua_api.lua
#include "script/lua_binder.h"
#include "script/lua_state.h"
#include "world/bindings/bindings.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>

namespace
{

int Usage()
{
    std::fprintf(stderr, "usage: d2stubs [--listing FILE] [--stubs FILE]\n");
    return 2;
}

bool WriteText(const std::string& a_path, const std::string& a_text)
{
    std::ofstream out(a_path, std::ios::binary | std::ios::trunc);
    out << a_text;
    out.close();
    if (!out)
    {
        std::fprintf(stderr, "d2stubs: cannot write %s\n", a_path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string listing;
    std::string stubs;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg = argv[i];
        if ((arg == "--listing" || arg == "--stubs") && i + 1 < argc)
            (arg == "--listing" ? listing : stubs) = argv[++i];
        else
            return Usage();
    }
    if (listing.empty() && stubs.empty())
        return Usage();
    try
    {
        cs::LuaState state;
        cs::LuaBinder binder(state.GetState());
        cs::BindFramework(binder);
        bool ok = true;
        if (!listing.empty())
            ok = WriteText(listing, binder.GetApiListingJson() + "\n") && ok;
        if (!stubs.empty())
            ok = WriteText(stubs, binder.GetApiStubs()) && ok;
        return ok ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "d2stubs: %s\n", e.what());
        return 1;
    }
}
