// The System.* callback constructors: each takes a Lua function and an optional self table and gives a
// callback userdata that bound functions accept where a C++ callback of that kind is expected.
#include "script/lua_delegates.h"

#include "script/lua_binder.h"

namespace cs
{

namespace lua
{

// Registers one constructor per callback kind and builds the userdata they return.
// RegisterSystemDelegates walks DelegateFactory::GetKinds and binds every name to the same
// DelegateBody, which tells the kinds apart by the MethodInfo in its first upvalue. The result is
// a value box holding the kind name, the function and the optional self table.
ClassInfo* DelegateClass()
{
    return LuaBinder::_InfoOf<DelegateBox>();
}

namespace
{

int DelegateBody(lua_State* L)
{
    const auto* m = static_cast<const MethodInfo*>(lua_touserdata(L, UpvalueIndex(1)));
    // Trailing nils are trimmed, so (f, nil) counts as one argument and is accepted like (f).
    const int n = TrimmedTop(L);
    if (n < 1 || n > 2 || lua_type(L, 1) != LUA_TFUNCTION || (n == 2 && lua_type(L, 2) != LUA_TTABLE))
        return InvalidArguments(L, m);
    return Guard(L,
                 [&]
                 {
                     void* mem = NewValueBox(L, DelegateClass());
                     new (mem) DelegateBox{m->name, LuaFunction::FromStack(L, 1), LuaTable::FromStack(L, 2)};
                     // Set only after the DelegateBox is built: if construction threw, the
                     // collector would otherwise destroy raw storage.
                     static_cast<ObjBox*>(lua_touserdata(L, -1))->destroy = DelegateClass()->destroyValue;
                     return 1;
                 });
}

} // namespace

void LuaBinder::RegisterSystemDelegates()
{
    BeginModule("System");
    ValueClass<DelegateBox>("Delegate", "a script callback made by one of the System constructors")
        .Property<&DelegateBox::kind>("kind", "the callback kind, such as System.Action_int");
    for (const std::string& kind : DelegateFactory::GetKinds())
    {
        // "System.Action_int" registers as "Action_int" inside the System module.
        const std::string name = kind.substr(kind.find('.') + 1);
        // The overload only supplies the description; match and call stay null because
        // DelegateBody checks the arguments itself.
        MethodInfo* m = _AddFunction(
            nullptr, name, "wraps function [, self] as a " + kind + " callback", false,
            {Overload{nullptr, nullptr, [] { return std::string("(function, table) -> System.Delegate"); }}},
            &CheckedEntry<DelegateBody>);
        m->name = kind; // the kind a callback made here carries
    }
    EndModule();
}

} // namespace lua

void DelegateFactory::Init(lua::LuaBinder& a_binder)
{
    a_binder.RegisterSystemDelegates();
}

const std::vector<std::string>& DelegateFactory::GetKinds()
{
    // Built once on first use; adding a signature here also registers its constructor.
    static const std::vector<std::string> s_kinds = {
        lua::DelegateNamer<void()>::Name(),
        lua::DelegateNamer<void(int)>::Name(),
        lua::DelegateNamer<void(int, bool)>::Name(),
        lua::DelegateNamer<void(int, std::vector<uint8_t>, int)>::Name(),
        lua::DelegateNamer<void(std::vector<uint8_t>)>::Name(),
        lua::DelegateNamer<void(std::string)>::Name(),
        lua::DelegateNamer<bool(int)>::Name(),
        lua::DelegateNamer<int(int, int)>::Name(),
        lua::DelegateNamer<int(int)>::Name(),
        lua::DelegateNamer<bool(float)>::Name(),
    };
    return s_kinds;
}

} // namespace cs
