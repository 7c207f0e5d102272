// Conversions between Lua values and C++ parameter and result types, with the binder's argument rules: types
// are read with lua_type (no string <-> number coercion); an integer parameter takes only integral, finite
// numbers in its range; a float parameter takes any number, but integral ones only as a widening (see
// Overload).
#pragma once

#include "script/lua_binder_types.h"

#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace cs
{
class LuaDelegate;
}

namespace cs::lua
{

// Byte buffers cross as binary-safe Lua strings. Arg, Ret and TypeName all test this trait before
// or instead of their generic class handling, so a type added here changes course in all three.
template <class T>
inline constexpr bool kIsBytes =
    std::is_same_v<T, std::vector<uint8_t>> || std::is_same_v<T, std::span<const uint8_t>>;

// Recognises std::function of any signature, which keeps callbacks out of the generic class form
// of Arg and lets TypeName name them by signature.
template <class T>
struct IsFunction : std::false_type
{
};
template <class Sig>
struct IsFunction<std::function<Sig>> : std::true_type
{
};

// True when the number fits the integer type T exactly.
template <class T>
inline bool FitsInteger(double a_f)
{
    // The bounds are exact doubles: min is a power of two (or 0) and max + 1 rounds to the next power of two.
    constexpr double kLo = static_cast<double>(std::numeric_limits<T>::min());
    // For int32_t this is 2147483648 exactly. For a 64-bit T, max already rounds up to 2^63 (or
    // 2^64 unsigned) and adding 1.0 leaves it there, so the upper bound has to be exclusive.
    constexpr double kHi = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    // Written as a negated test so that NaN, which fails both comparisons, is rejected. It must
    // come before the cast below, because converting an out-of-range double to an integer is
    // undefined.
    if (!(a_f >= kLo && a_f < kHi))
        return false;
    using W = std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>;
    // The round trip rejects fractions: 3.5 becomes 3, then 3.0, which differs.
    return static_cast<double>(static_cast<W>(a_f)) == a_f;
}

// Name of a type in API listings and script callback kinds.
template <class T>
std::string TypeName();
template <class Sig>
struct DelegateNamer;
// Builds the System.* name of a callback signature, the key by which script callbacks are matched
// to C++ parameters. void(int, std::string) gives System.Action_int_string and std::string(float)
// gives System.Func_float_string. Every integer width and every enum shortens to int, so
// signatures that differ only there share one name.
template <class R, class... A>
struct DelegateNamer<R(A...)>
{
    static std::string Short(const std::string& a_s)
    {
        if (a_s == "integer")
            return "int";
        if (a_s == "number")
            return "float";
        if (a_s == "boolean")
            return "bool";
        return a_s;
    }
    static std::string Name()
    {
        // Each parameter adds an underscore and its short name, left to right; with no parameters
        // this stays empty and void() is plain System.Action.
        std::string args;
        ((args += "_" + Short(TypeName<std::remove_cvref_t<A>>())), ...);
        if constexpr (std::is_void_v<R>)
            return "System.Action" + args;
        else
        {
            const std::string ret = Short(TypeName<R>());
            // Only the exact signature gets the special name: bool(int) is System.Predicate_int,
            // but bool(int, int) is System.Func_int_int_bool.
            if (ret == "bool" && args == "_int")
                return "System.Predicate_int";
            if (ret == "int" && args == "_int_int")
                return "System.Comparison_int";
            return "System.Func" + args + "_" + ret;
        }
    }
};

// A script callback: a function with an optional self table, made by the System.* constructors.
struct DelegateBox
{
    // Compared as text with DelegateNamer::Name() of the parameter's signature, so it must be
    // spelled exactly as that function builds it.
    std::string kind;
    LuaFunction func;
    // When set, it is passed as the first argument of each call, ahead of the callback's own
    // arguments.
    LuaTable self;
};
ClassInfo* DelegateClass();

// Reads one C++ parameter from stack slot i. Match returns 0 for no fit, 1 for a weaker fit (nil
// for a reference, an integral number for a float) and 2 for a full fit. Get does not report a
// mismatch, so call it only after Match gave nonzero for the same slot. The enable_if conditions
// must not overlap, or the choice of specialisation becomes ambiguous.
template <class T, class = void>
struct Arg;

template <class T>
struct Arg<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
{
    static int Match(lua_State* L, int i)
    {
        // For uint8_t, 255 scores 2, while 256, -1 and 2.5 score 0.
        return lua_type(L, i) == LUA_TNUMBER && FitsInteger<T>(lua_tonumber(L, i)) ? 2 : 0;
    }
    static T Get(lua_State* L, int i) { return static_cast<T>(lua_tonumber(L, i)); }
};
template <class T>
struct Arg<T, std::enable_if_t<std::is_enum_v<T>>>
{
    using U = std::underlying_type_t<T>;
    // Checks only the range of the underlying type; a number that names no enumerator still fits.
    static int Match(lua_State* L, int i) { return Arg<U>::Match(L, i); }
    static T Get(lua_State* L, int i) { return static_cast<T>(Arg<U>::Get(L, i)); }
};
template <class T>
struct Arg<T, std::enable_if_t<std::is_floating_point_v<T>>>
{
    static int Match(lua_State* L, int i)
    {
        if (lua_type(L, i) != LUA_TNUMBER)
            return 0;
        const double f = lua_tonumber(L, i);
        // 2.5 scores 2 and 3.0 scores 1, so an integer parameter, which scores 2 for 3.0, ranks
        // above a float one. Numbers outside 64 bits, infinities and NaN also score 2 here.
        return FitsInteger<long long>(f) ? 1 : 2;
    }
    static T Get(lua_State* L, int i) { return static_cast<T>(lua_tonumber(L, i)); }
};
template <>
struct Arg<bool>
{
    static int Match(lua_State* L, int i) { return lua_type(L, i) == LUA_TBOOLEAN ? 2 : 0; }
    static bool Get(lua_State* L, int i) { return lua_toboolean(L, i) != 0; }
};
template <class T>
struct Arg<T, std::enable_if_t<std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>>>
{
    static int Match(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING ? 2 : 0; }
    static T Get(lua_State* L, int i) { return T(ToStringView(L, i)); }
};
template <>
struct Arg<const char*>
{
    static int Match(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING ? 2 : 0; }
    // Match admits only real strings, so lua_tostring never converts a number in place here. The
    // pointer belongs to Lua and is good only while the string stays reachable; code that reads it
    // as a C string stops at the first zero byte.
    static const char* Get(lua_State* L, int i) { return lua_tostring(L, i); }
};
template <class T>
struct Arg<T, std::enable_if_t<kIsBytes<T>>>
{
    static int Match(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING ? 2 : 0; }
    static T Get(lua_State* L, int i)
    {
        const std::string_view s = ToStringView(L, i);
        const auto* p = reinterpret_cast<const uint8_t*>(s.data());
        // A vector copies the bytes, but a span only points into the Lua string and must not
        // outlive it.
        return T(p, p + s.size());
    }
};
template <>
struct Arg<LuaFunction>
{
    static int Match(lua_State* L, int i)
    {
        const int t = lua_type(L, i);
        // LUA_TNONE is below LUA_TNIL, so an omitted trailing argument counts as nil and yields an
        // unset reference.
        return t == LUA_TFUNCTION ? 2 : (t <= LUA_TNIL ? 1 : 0);
    }
    static LuaFunction Get(lua_State* L, int i) { return LuaFunction::FromStack(L, i); }
};
template <>
struct Arg<LuaTable>
{
    static int Match(lua_State* L, int i)
    {
        const int t = lua_type(L, i);
        return t == LUA_TTABLE ? 2 : (t <= LUA_TNIL ? 1 : 0);
    }
    static LuaTable Get(lua_State* L, int i) { return LuaTable::FromStack(L, i); }
};
// A framework object by pointer: nil gives null; a destroyed object does not fit.
template <class T>
struct Arg<T*, std::enable_if_t<std::is_class_v<T>>>
{
    // Returns null for a non-object, a destroyed object and a wrong type alike, so callers that
    // accept nil must test for it first.
    static void* Cast(lua_State* L, int i)
    {
        const ObjBox* b = ToBox(L, i);
        if (!b || !IsAlive(b))
            return nullptr;
        // An opaque box has no class information to walk, so only the exact type matches; a handle
        // to a derived class does not pass as its base.
        if (b->kind == EBoxKind::Opaque)
            return *b->type == typeid(T) ? b->p : nullptr;
        // const is stripped because the binding is stored under the plain type; const T and T
        // share one slot.
        return CastTo(b, ClassSlot<std::remove_const_t<T>>::ms_info);
    }
    static int Match(lua_State* L, int i)
    {
        if (lua_type(L, i) <= LUA_TNIL)
            return 1;
        return Cast(L, i) ? 2 : 0;
    }
    static T* Get(lua_State* L, int i) { return static_cast<T*>(Cast(L, i)); }
};
// A framework object or value by reference or by value: nil does not fit.
template <class T>
struct Arg<T, std::enable_if_t<std::is_class_v<T> && !std::is_same_v<T, std::string> &&
                               !std::is_same_v<T, std::string_view> && !kIsBytes<T> &&
                               !IsFunction<T>::value && !std::is_base_of_v<LuaRef, T>>>
{
    static int Match(lua_State* L, int i) { return Arg<T*>::Cast(L, i) ? 2 : 0; }
    // Refers to the boxed object itself, without a copy, and dereferences unchecked: a prior
    // nonzero Match is what rules out null.
    static T& Get(lua_State* L, int i) { return *static_cast<T*>(Arg<T*>::Cast(L, i)); }
};

template <class T>
struct Ret;

// A script callback parameter: a Lua function, a System.* callback of the same kind, or nil (an empty
// callback).
template <class R, class... A>
struct Arg<std::function<R(A...)>>
{
    static int Match(lua_State* L, int i)
    {
        const int t = lua_type(L, i);
        // A Lua function carries no signature, so it fits every callback type; only System.* boxes
        // are checked by kind.
        if (t == LUA_TFUNCTION)
            return 2;
        if (t <= LUA_TNIL)
            return 1;
        const ObjBox* b = ToBox(L, i);
        if (!b || b->cls != DelegateClass())
            return 0;
        return static_cast<const DelegateBox*>(b->p)->kind == DelegateNamer<R(A...)>::Name() ? 2 : 0;
    }
    static std::function<R(A...)> Get(lua_State* L, int i)
    {
        LuaFunction fn;
        LuaTable self;
        if (lua_type(L, i) == LUA_TFUNCTION)
            fn = LuaFunction::FromStack(L, i);
        else if (const ObjBox* b = ToBox(L, i))
        {
            fn = static_cast<const DelegateBox*>(b->p)->func;
            self = static_cast<const DelegateBox*>(b->p)->self;
        }
        // Nil arrives here with fn unset and becomes an empty std::function, which the receiver
        // must test before calling.
        if (!fn)
            return {};
        // The closure owns holds on the function and self table, so both outlive this call until
        // the last copy of the std::function is destroyed. A script error leaves it as LuaError;
        // after the VM closes it returns R().
        return [fn, self](A... a) -> R
        {
            if (self)
                return fn.Call<R>(self, a...);
            return fn.Call<R>(a...);
        };
    }
};

// Pushes a C++ result, choosing by the declared type T and not by the expression's type V. That
// keeps a class returned by reference apart from one returned by value.
template <class T>
struct Ret
{
    template <class V>
    static void Push(lua_State* L, V&& a_v)
    {
        using D = std::remove_cvref_t<T>;
        // bool has to come before the arithmetic branch, which would also accept it and push 1 or
        // 0 as a number.
        if constexpr (std::is_same_v<D, bool>)
            lua_pushboolean(L, a_v ? 1 : 0);
        else if constexpr (std::is_arithmetic_v<D>)
            lua_pushnumber(L, static_cast<lua_Number>(a_v));
        else if constexpr (std::is_enum_v<D>)
            lua_pushnumber(L, static_cast<lua_Number>(static_cast<long long>(a_v)));
        else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>)
            PushString(L, a_v);
        else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>)
        {
            if (a_v)
                lua_pushstring(L, a_v);
            else
                lua_pushnil(L);
        }
        else if constexpr (kIsBytes<D>)
            lua_pushlstring(L, reinterpret_cast<const char*>(a_v.data()), a_v.size());
        else if constexpr (std::is_base_of_v<LuaRef, D>)
            a_v.Push(L);
        else if constexpr (std::is_pointer_v<D> && std::is_class_v<std::remove_pointer_t<D>>)
        {
            using C = std::remove_const_t<std::remove_pointer_t<D>>;
            // Uses upvalue 2 of the running C closure, so pointer and object reference results
            // must be pushed from a closure that carries it.
            PushObject(L, const_cast<C*>(a_v), ClassSlot<C>::ms_info, &typeid(C), UpvalueIndex(2));
        }
        else if constexpr (std::is_lvalue_reference_v<T> && std::is_class_v<D>)
        {
            // Value classes go through PushValue; other classes are handed over by address, so the
            // object referred to must outlive this call.
            ClassInfo* cls = ClassSlot<D>::ms_info;
            if (cls && cls->isValue)
                PushValue(L, &a_v, cls);
            else
                PushObject(L, const_cast<D*>(&a_v), cls, &typeid(D), UpvalueIndex(2));
        }
        else if constexpr (std::is_class_v<D>)
        {
            static_assert(std::is_copy_constructible_v<D>, "a class returned by value must be copyable");
            if (ClassInfo* cls = ClassSlot<D>::ms_info; cls && cls->isValue)
                PushValue(L, &a_v, cls);
            else
            {
                void* mem = NewOpaqueValue(L, &typeid(D), sizeof(D));
                // Builds the object in the userdata's own memory, moving from an rvalue result and
                // copying otherwise. The destructor is attached on the next line, only once the
                // object exists, and relies on the new box still being on top of the stack.
                new (mem) D(std::forward<V>(a_v));
                static_cast<ObjBox*>(lua_touserdata(L, -1))->destroy = [](void* p)
                { static_cast<D*>(p)->~D(); };
            }
        }
        else
            static_assert(sizeof(T) == 0, "unsupported result type");
    }
};

// Unwraps std::function to its signature. Callbacks nest: a callback taking
// std::function<void(int)> and returning void is named System.Action_System.Action_int.
template <class F>
struct FunctionName;
template <class Sig>
struct FunctionName<std::function<Sig>>
{
    static std::string Name() { return DelegateNamer<Sig>::Name(); }
};

// Pointers take the name of what they point to, so const char* has to be caught by the string
// branch first; otherwise it would be named as char, an integer.
template <class T>
std::string TypeName()
{
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_void_v<D>)
        return "nil";
    else if constexpr (std::is_same_v<D, bool>)
        return "boolean";
    else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>)
        return "integer";
    else if constexpr (std::is_floating_point_v<D>)
        return "number";
    else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view> ||
                       std::is_same_v<D, const char*>)
        return "string";
    else if constexpr (kIsBytes<D>)
        return "bytes";
    else if constexpr (std::is_same_v<D, LuaFunction>)
        return "function";
    else if constexpr (std::is_same_v<D, LuaTable>)
        return "table";
    else if constexpr (IsFunction<D>::value)
        return FunctionName<D>::Name();
    else if constexpr (std::is_pointer_v<D>)
        return TypeName<std::remove_pointer_t<D>>();
    else
    {
        // Looked up on each call, so the name is userdata until the class is registered and its
        // full name afterwards. Callback names built from it change in the same way.
        const ClassInfo* cls = ClassSlot<std::remove_const_t<D>>::ms_info;
        return cls ? cls->fullName : "userdata";
    }
}

} // namespace cs::lua
