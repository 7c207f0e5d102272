// Helpers shared by the framework's binding files: free functions bound as instance methods or as accessors
// of a class (for members a class does not offer in the form scripts need), static properties read and
// written through the class table, and variadic functions. Each works through the binder's own dispatch and
// error texts, and is listed with the binder's metadata. Main thread only.
#pragma once

#include "script/lua_binder.h"
#include "script/script_texts.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace cs::bindings
{

// Binds free functions R(T&, A...) as overloads of one instance method of T (T must be registered).
template <class T, auto... Fs>
void Method(LuaBinder& a_binder, std::string_view a_strName, std::string_view a_strDoc)
{
    a_binder._AddFunction(lua::ClassSlot<T>::ms_info, a_strName, a_strDoc, true,
                          {lua::SelfOverload<T, Fs>()...}, &lua::OverloadEntry);
}

template <class T, auto G>
int SelfGetter(lua_State* L, void* a_self)
{
    using R = typename lua::FnTraits<decltype(G)>::Result;
    lua::Ret<R>::Push(L, G(*static_cast<T*>(a_self)));
    return 1;
}

template <class F>
struct SecondArg;
template <class R, class S, class A>
struct SecondArg<R (*)(S, A)>
{
    using Type = A;
};

template <class T, auto S>
bool SelfSetter(lua_State* L, void* a_self, int a_idx)
{
    using A = typename SecondArg<decltype(S)>::Type;
    if (lua::ArgOf<A>::Match(L, a_idx) == 0)
        return false;
    S(*static_cast<T*>(a_self), lua::ArgOf<A>::Get(L, a_idx));
    return true;
}

template <auto G>
std::string DescribeResult()
{
    return lua::TypeName<typename lua::FnTraits<decltype(G)>::Result>();
}

// A property of T read by G (R(const T&)) and, when S is given, written by S (void(T&, A)).
template <class T, auto G, auto S = nullptr>
void Property(LuaBinder& a_binder, std::string_view a_strName, std::string_view a_strDoc)
{
    bool (*set)(lua_State*, void*, int) = nullptr;
    if constexpr (!std::is_same_v<decltype(S), std::nullptr_t>)
        set = &SelfSetter<T, S>;
    a_binder._AddAccessor(lua::ClassSlot<T>::ms_info, a_strName, a_strDoc, &SelfGetter<T, G>, set,
                          &DescribeResult<G>);
}

// ---- static properties ----

// One static property: get pushes the value, set reads it from a stack index (false when it does not fit).
struct StaticAccessor
{
    int (*get)(lua_State* L) = nullptr;
    bool (*set)(lua_State* L, int a_idx) = nullptr;
};

template <auto G>
int StaticGet(lua_State* L)
{
    using R = typename lua::FnTraits<decltype(G)>::Result;
    // Static properties hold values (numbers, strings, value types), which need no identity table.
    static_assert(!std::is_pointer_v<std::remove_cvref_t<R>>, "static properties hold values");
    lua::Ret<R>::Push(L, G());
    return 1;
}

template <class F>
struct OnlyArg;
template <class R, class A>
struct OnlyArg<R (*)(A)>
{
    using Type = A;
};
template <class R, class A>
struct OnlyArg<R (*)(A) noexcept>
{
    using Type = A;
};

template <auto S>
bool StaticSet(lua_State* L, int a_idx)
{
    using A = typename OnlyArg<decltype(S)>::Type;
    if (lua::ArgOf<A>::Match(L, a_idx) == 0)
        return false;
    S(lua::ArgOf<A>::Get(L, a_idx));
    return true;
}

template <auto G>
int StaticGetOnObject(lua_State* L, void*)
{
    return StaticGet<G>(L);
}
template <auto S>
bool StaticSetOnObject(lua_State* L, void*, int a_idx)
{
    return StaticSet<S>(L, a_idx);
}

// Installs a_accessor under a_strName in the static-property table of T's class table (the table's metatable
// is created on first use).
void AddStaticAccessor(LuaBinder& a_binder, lua::ClassInfo* a_cls, std::string_view a_strName,
                       const StaticAccessor* a_accessor);

// A static property of T: read through the class table (cs.GameWorld.bStop) by G (R()), written by S
// (void(A)) when given. It is listed with T's fields and also reads through instances.
template <class T, auto G, auto S = nullptr>
void StaticProperty(LuaBinder& a_binder, std::string_view a_strName, std::string_view a_strDoc)
{
    static const StaticAccessor s_accessor = []
    {
        StaticAccessor a;
        a.get = &StaticGet<G>;
        if constexpr (!std::is_same_v<decltype(S), std::nullptr_t>)
            a.set = &StaticSet<S>;
        return a;
    }();
    bool (*set)(lua_State*, void*, int) = nullptr;
    if constexpr (!std::is_same_v<decltype(S), std::nullptr_t>)
        set = &StaticSetOnObject<S>;
    a_binder._AddAccessor(lua::ClassSlot<T>::ms_info, a_strName, a_strDoc, &StaticGetOnObject<G>, set,
                          &DescribeResult<G>);
    AddStaticAccessor(a_binder, lua::ClassSlot<T>::ms_info, a_strName, &s_accessor);
}

// ---- variadic functions ----

// A static function of T taking kFixed strings and then any number of values. Call receives the index of
// the first extra value and the stack top (trailing nils included).
template <int kFixed, void (*Call)(lua_State* L, int a_nFirst, int a_nExtra)>
struct VariadicOverload
{
    static int Match(lua_State* L, int a_nFirst, int a_nCount)
    {
        if (a_nCount < kFixed)
            return 0;
        for (int i = 0; i < kFixed; ++i)
            if (lua_type(L, a_nFirst + i) != LUA_TSTRING)
                return 0;
        return 2;
    }
    static int Invoke(lua_State* L, int a_nFirst, void*)
    {
        Call(L, a_nFirst, a_nFirst + kFixed);
        return 0;
    }
    static std::string Describe()
    {
        std::string s = "(";
        for (int i = 0; i < kFixed; ++i)
            s += "string, ";
        return s + "any...) -> nil";
    }
};

template <class T, int kFixed, void (*Call)(lua_State* L, int a_nFirst, int a_nExtra)>
void VariadicStatic(LuaBinder& a_binder, std::string_view a_strName, std::string_view a_strDoc)
{
    using V = VariadicOverload<kFixed, Call>;
    a_binder._AddFunction(lua::ClassSlot<T>::ms_info, a_strName, a_strDoc, false,
                          {lua::Overload{&V::Match, &V::Invoke, &V::Describe}}, &lua::OverloadEntry);
}

} // namespace cs::bindings
