// Event parameters: resetting a pooled event and turning untyped parameters into call arguments.
#include "core/events/event.h"

namespace cs
{

// Converts a stored parameter to a call argument according to the type it currently holds, and
// blanks a used event so that its next send starts without old values.
LuaArg EventVar::ToLuaArg() const
{
    struct Visitor
    {
        LuaArg operator()(std::monostate) const { return LuaArg(); }
        LuaArg operator()(bool a_b) const { return LuaArg(a_b); }
        LuaArg operator()(long long a_n) const { return LuaArg(a_n); }
        LuaArg operator()(double a_f) const { return LuaArg(a_f); }
        LuaArg operator()(const std::string& a_s) const { return LuaArg(a_s); }
        LuaArg operator()(const LuaTable& a_t) const { return LuaArg(a_t); }
        LuaArg operator()(const LuaFunction& a_f) const { return LuaArg(a_f); }
        LuaArg operator()(const LuaUserData& a_u) const { return LuaArg(a_u); }
        // The constructor built this argument while the static type was known; p alone is a void
        // pointer and could not recreate it.
        LuaArg operator()(const Object& a_o) const { return a_o.arg; }
    };
    return std::visit(Visitor{}, m_value);
}

void Event::Reset()
{
    eventDefine = nullptr;
    eParamType = EParamType::Invalid;
    nDelayFrames = 0;
    intParam = 0;
    stringParam.clear();
    // Without these resets an idle pooled event would keep script tables or functions referenced.
    varParam1.Reset();
    varParam2.Reset();
    varParam3.Reset();
    varParam4.Reset();
}

} // namespace cs
