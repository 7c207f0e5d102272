// d2stubs: binds the framework's script API into a fresh VM and writes the binder's API listing (JSON), the
// Lua annotation stubs and the Markdown reference generated from the same declarations.
//
//   d2stubs --listing docs/lua_api.json --stubs docs/lua_api.lua --reference docs/lua_api_reference.md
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

// Exit code 2 marks a bad command line; main returns 1 for a failed write or an exception.
int Usage()
{
    std::fprintf(stderr, "usage: d2stubs [--listing FILE] [--stubs FILE] [--reference FILE]\n");
    return 2;
}

bool WriteText(const std::string& a_path, const std::string& a_text)
{
    std::ofstream out(a_path, std::ios::binary | std::ios::trunc);
    out << a_text;
    // Closing before the test flushes buffered text, so an error that shows up only then still
    // sets the stream's fail state. A failed open ends in the same test, since writing to an
    // unopened stream does nothing.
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
    std::string reference;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg = argv[i];
        // A flag given as the last argument has no value to take, so it falls through to the usage
        // message.
        if (arg == "--listing" && i + 1 < argc)
            listing = argv[++i];
        else if (arg == "--stubs" && i + 1 < argc)
            stubs = argv[++i];
        else if (arg == "--reference" && i + 1 < argc)
            reference = argv[++i];
        else
            return Usage();
    }
    if (listing.empty() && stubs.empty() && reference.empty())
        return Usage();
    try
    {
        cs::LuaState state;
        // The binder works on the VM owned by state, so state is declared first and destroyed
        // last.
        cs::LuaBinder binder(state.GetState());
        cs::BindFramework(binder);
        bool ok = true;
        // WriteText stands left of && so it runs even after an earlier failure: one unwritable
        // path doesn't stop the other outputs.
        if (!listing.empty())
            ok = WriteText(listing, binder.GetApiListingJson() + "\n") && ok;
        if (!stubs.empty())
            ok = WriteText(stubs, binder.GetApiStubs()) && ok;
        if (!reference.empty())
            ok = WriteText(reference, binder.GetApiReference()) && ok;
        return ok ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "d2stubs: %s\n", e.what());
        return 1;
    }
}
