// Script binding of the logger: cs.Logger and cs.ELogColor. The script forms of the line writers always pass
// their extra values as an argument list (an empty one too), so the text is always a composite format.
#include "core/logger.h"

#include "world/bindings/binding_support.h"
#include "world/bindings/bindings.h"

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace cs::bindings
{
namespace
{

// The values from a_nFirst to the stack top as format arguments. Strings borrow the Lua strings on the stack;
// texts made here for other values live in a_texts.
void CollectArgs(lua_State* L, int a_nFirst, std::vector<FormatArg>& a_args, std::deque<std::string>& a_texts)
{
    // When the first value index lies past the stack top, as for a call with a format and no
    // values, the loop never runs and the list stays empty.
    const int top = lua_gettop(L);
    for (int i = a_nFirst; i <= top; ++i)
    {
        // Each case appends exactly one argument, so a placeholder's index matches the value's
        // position: with values 7, nil, "x", the placeholder {2} still finds "x".
        switch (lua_type(L, i))
        {
        case LUA_TNONE:
        // A nil needs an argument of its own, a default-constructed one; skipping it would shift
        // every later value down by one index.
        case LUA_TNIL:
            a_args.emplace_back();
            break;
        case LUA_TBOOLEAN:
            a_args.emplace_back(lua_toboolean(L, i) != 0);
            break;
        case LUA_TNUMBER:
        {
            const double f = lua_tonumber(L, i);
            // The check must come before the cast, because converting a double outside the range
            // of long long is undefined behaviour in C++. Numbers that fail it stay doubles.
            if (lua::FitsInteger<long long>(f))
                a_args.emplace_back(static_cast<long long>(f));
            else
                a_args.emplace_back(f);
            break;
        }
        case LUA_TSTRING:
            // No copy is made, so the string has to stay on the Lua stack until the line is
            // written. The callers below write before they return.
            a_args.emplace_back(lua::ToStringView(L, i));
            break;
        default:
        {
            // A framework object reads as its class name, any other value as Lua's type name and address.
            const lua::ObjBox* b = lua::ToBox(L, i);
            // A null box and a box without a class both take the fallback, so a plain table
            // becomes "table: " followed by its address.
            if (b && b->cls)
                a_texts.push_back(b->cls->fullName);
            else
            {
                char address[32];
                std::snprintf(address, sizeof address, "%p", lua_topointer(L, i));
                a_texts.push_back(std::string(luaL_typename(L, i)) + ": " + address);
            }
            // The argument refers to the text just stored. A deque keeps its elements in place
            // when push_back adds more, whereas a growing vector would move them and leave earlier
            // arguments dangling.
            a_args.emplace_back(a_texts.back());
            break;
        }
        }
    }
}

// The target writer is a template parameter, so each instance is a plain function with the
// signature the binder takes. a_nFirst is the stack index of the format, a_nExtra that of the
// first value.
template <void (*Write)(std::string_view, std::span<const FormatArg>)>
void WriteLine(lua_State* L, int a_nFirst, int a_nExtra)
{
    std::vector<FormatArg> args;
    // Declared here rather than in CollectArgs so that the texts outlive the write that reads
    // them.
    std::deque<std::string> texts;
    CollectArgs(L, a_nExtra, args, texts);
    Write(lua::ToStringView(L, a_nFirst), args);
}

// Separate from WriteLine because two strings come before the values: the module at a_nFirst and
// the format right after it. The values are collected even for a disabled module, since the early
// exit of the C++ LogEx template is not on this path.
void WriteModuleLine(lua_State* L, int a_nFirst, int a_nExtra)
{
    std::vector<FormatArg> args;
    std::deque<std::string> texts;
    CollectArgs(L, a_nExtra, args, texts);
    Logger::LogExArray(lua::ToStringView(L, a_nFirst), lua::ToStringView(L, a_nFirst + 1), args);
}

// A function pointer does not carry default arguments, so this wrapper supplies the two-argument
// form, which leaves the colour at Invalid.
void RegisterModuleDefault(std::string_view a_strModuleName, bool a_bEnable)
{
    Logger::RegisterModule(a_strModuleName, a_bEnable);
}

} // namespace

void BindLogger(LuaBinder& a_binder)
{
    // Entries that list two functions offer both under one script name. The UploadLogFile pair
    // differs in parameter count, two against three, and needs the casts because the bare name is
    // ambiguous.
    a_binder.Class<Logger>("Logger", "timestamped, module-tagged log lines in dated files")
        .Static<&Logger::Init>("Init", "opens or creates the normal log and prunes old logs")
        .Static<&Logger::Clear>("Clear", "closes the normal and the battle log")
        .Static<&Logger::RegisterModule, &RegisterModuleDefault>(
            "RegisterModule", "adds a module (name, enabled [, colour]); a known name only sets its flag")
        .Static<&Logger::SetModuleEnable>("SetModuleEnable", "switches a registered module on or off")
        .Static<&Logger::SetTempModuleEnable>("SetTempModuleEnable", "switches the built-in module")
        .Static<&Logger::SetAllModuleEnable>("SetAllModuleEnable", "switches every module")
        .Static<&Logger::DisableAllModulesExcept>("DisableAllModulesExcept",
                                                  "enables the named module and disables all others")
        .Static<static_cast<void (*)(std::string_view, std::string_view)>(&Logger::UploadLogFile),
                static_cast<void (*)(long long, std::string_view, std::string_view)>(&Logger::UploadLogFile)>(
            "UploadLogFile", "uploads the battle log of a key, or the normal log running at a time")
        .Static<&Logger::StartBattleLog>("StartBattleLog", "switches logging to the battle log of a key")
        .Static<&Logger::StopBattleLog>("StopBattleLog", "switches logging back to the normal log");
    // The 2 matches the module and format that WriteModuleLine reads before the values; the
    // writers below have only a format and use 1.
    VariadicStatic<Logger, 2, &WriteModuleLine>(a_binder, "LogEx",
                                                "normal line of a module: module, format, values...");
    VariadicStatic<Logger, 1, &WriteLine<&Logger::LogArray>>(
        a_binder, "Log", "normal line of the built-in module, while it is enabled: format, values...");
    VariadicStatic<Logger, 1, &WriteLine<&Logger::WarningArray>>(a_binder, "Warning",
                                                                 "warning line: format, values...");
    VariadicStatic<Logger, 1, &WriteLine<&Logger::ErrorArray>>(a_binder, "Error",
                                                               "error line: format, values...");
    // LogToFileArray and ErrorArray pass the same line format, so both produce "[time][error]
    // text".
    VariadicStatic<Logger, 1, &WriteLine<&Logger::LogToFileArray>>(
        a_binder, "LogToFile", "a line always written, in the error format: format, values...");

    // The names are listed by hand, so a new enumerator reaches scripts only once it is added here
    // too.
    a_binder.Enum<ELogColor>("ELogColor",
                             {
                                 {"Invalid", ELogColor::Invalid}, {"Aqua", ELogColor::Aqua},
                                 {"Black", ELogColor::Black},     {"Blue", ELogColor::Blue},
                                 {"Brown", ELogColor::Brown},     {"DarkBlue", ELogColor::DarkBlue},
                                 {"Fuchsia", ELogColor::Fuchsia}, {"Green", ELogColor::Green},
                                 {"Grey", ELogColor::Grey},       {"LightBlue", ELogColor::LightBlue},
                                 {"Lime", ELogColor::Lime},       {"Maroon", ELogColor::Maroon},
                                 {"Navy", ELogColor::Navy},       {"Olive", ELogColor::Olive},
                                 {"Orange", ELogColor::Orange},   {"Purple", ELogColor::Purple},
                                 {"Red", ELogColor::Red},         {"Silver", ELogColor::Silver},
                                 {"Teal", ELogColor::Teal},       {"White", ELogColor::White},
                                 {"Yellow", ELogColor::Yellow},   {"Count", ELogColor::Count},
                             },
                             "log colours, accepted by RegisterModule; no effect on the output");
}

} // namespace cs::bindings
