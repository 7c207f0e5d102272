// d2's binder on the Lua C API: registers framework classes under their script names (modules, classes,
// singleton bases, enums, value types, free functions) and makes the lua_CFunctions that call them. Each
// class's binding sits in its own `_lua.cpp` file beside the class. Rules for arguments, overloads and
// identity are in docs/binder.md. Main thread only.
#pragma once

#include "core/singleton.h"
#include "script/lua_stack.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace cs::lua
{

template <class... A>
struct TypeList
{
};

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)>
{
    using Result = R;
    using Args = TypeList<A...>;
    using Class = void;
    static constexpr bool kMember = false;
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)>
{
};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...)>
{
    using Result = R;
    using Args = TypeList<A...>;
    using Class = C;
    static constexpr bool kMember = true;
};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (C::*)(A...)>
{
};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (C::*)(A...)>
{
};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (C::*)(A...)>
{
};

template <class A>
using ArgOf = Arg<std::remove_cvref_t<A>>;

// Argument matching shared by functions and constructors: the lowest score of all parameters.
template <class... A>
struct Params
{
    static constexpr int kArity = sizeof...(A);
    static int Match(lua_State* L, int a_nFirst, int a_nCount)
    {
        if (a_nCount > kArity)
            return 0;
        (void)L;
        int score = 2;
        int i = a_nFirst;
        ((score = std::min(score, ArgOf<A>::Match(L, i++))), ...);
        return score;
    }
    static std::string Describe()
    {
        std::string s = "(";
        bool first = true;
        ((s += (first ? "" : ", ") + TypeName<A>(), first = false), ...);
        return s + ")";
    }
};

// Calls F (a free function, or a member function of T's hierarchy on a T) with the arguments from a_nFirst.
template <class T, auto F, class Args = typename FnTraits<decltype(F)>::Args>
struct Invoker;
template <class T, auto F, class... A>
struct Invoker<T, F, TypeList<A...>>
{
    using Tr = FnTraits<decltype(F)>;
    using R = typename Tr::Result;
    static constexpr bool kMember = Tr::kMember;
    static constexpr int kArity = sizeof...(A);

    static int Match(lua_State* L, int a_nFirst, int a_nCount)
    {
        return Params<A...>::Match(L, a_nFirst, a_nCount);
    }
    static int Call(lua_State* L, int a_nFirst, void* a_self)
    {
        return _Call(L, a_nFirst, a_self, std::index_sequence_for<A...>{});
    }
    static std::string Describe() { return Params<A...>::Describe() + " -> " + TypeName<R>(); }

private:
    template <size_t... I>
    static int _Call(lua_State* L, int a_nFirst, void* a_self, std::index_sequence<I...>)
    {
        if constexpr (kMember)
        {
            T* self = static_cast<T*>(a_self);
            if constexpr (std::is_void_v<R>)
            {
                (self->*F)(ArgOf<A>::Get(L, a_nFirst + static_cast<int>(I))...);
                return 0;
            }
            else
            {
                Ret<R>::Push(L, (self->*F)(ArgOf<A>::Get(L, a_nFirst + static_cast<int>(I))...));
                return 1;
            }
        }
        else
        {
            if constexpr (std::is_void_v<R>)
            {
                F(ArgOf<A>::Get(L, a_nFirst + static_cast<int>(I))...);
                return 0;
            }
            else
            {
                Ret<R>::Push(L, F(ArgOf<A>::Get(L, a_nFirst + static_cast<int>(I))...));
                return 1;
            }
        }
    }
};

// Calls F, a free function R(T&, A...) or R(const T&, A...), with the bound object as its first argument: a
// member scripts need in a form the class does not offer (an overload with defaults, a wrapper).
template <class T, auto F, class Args = typename FnTraits<decltype(F)>::Args>
struct SelfInvoker;
template <class T, auto F, class S, class... A>
struct SelfInvoker<T, F, TypeList<S, A...>>
{
    static_assert(std::is_same_v<S, T&> || std::is_same_v<S, const T&>, "the first parameter is the object");
    using R = typename FnTraits<decltype(F)>::Result;

    static int Match(lua_State* L, int a_nFirst, int a_nCount)
    {
        return Params<A...>::Match(L, a_nFirst, a_nCount);
    }
    static int Call(lua_State* L, int a_nFirst, void* a_self)
    {
        return _Call(L, a_nFirst, *static_cast<T*>(a_self), std::index_sequence_for<A...>{});
    }
    static std::string Describe() { return Params<A...>::Describe() + " -> " + TypeName<R>(); }

private:
    template <size_t... I>
    static int _Call(lua_State* L, int a_nFirst, T& a_self, std::index_sequence<I...>)
    {
        // Only F's result is used after it returns (F may have destroyed the object).
        if constexpr (std::is_void_v<R>)
        {
            F(a_self, ArgOf<A>::Get(L, a_nFirst + static_cast<int>(I))...);
            return 0;
        }
        else
        {
            Ret<R>::Push(L, F(a_self, ArgOf<A>::Get(L, a_nFirst + static_cast<int>(I))...));
            return 1;
        }
    }
};

// The overload of F bound as an instance method of T.
template <class T, auto F>
Overload SelfOverload()
{
    using I = SelfInvoker<T, F>;
    return {&I::Match, &I::Call, &I::Describe};
}

// Constructor signatures for ClassBuilder::New.
template <class... A>
struct Ctor
{
};

template <class T, class C>
struct CtorInvoker;
template <class T, class... A>
struct CtorInvoker<T, Ctor<A...>>
{
    static int Match(lua_State* L, int a_nFirst, int a_nCount)
    {
        return Params<A...>::Match(L, a_nFirst, a_nCount);
    }
    static int Call(lua_State* L, int a_nFirst, void*)
    {
        return _Call(L, a_nFirst, std::index_sequence_for<A...>{});
    }
    static std::string Describe() { return Params<A...>::Describe() + " -> " + TypeName<T>(); }

private:
    template <size_t... I>
    static int _Call(lua_State* L, int a_nFirst, std::index_sequence<I...>)
    {
        ClassInfo* cls = ClassSlot<T>::ms_info;
        if (cls->isValue)
        {
            void* mem = NewValueBox(L, cls);
            new (mem) T(ArgOf<A>::Get(L, a_nFirst + static_cast<int>(I))...);
            static_cast<ObjBox*>(lua_touserdata(L, -1))->destroy = cls->destroyValue;
        }
        else
            PushOwned(L, new T(ArgOf<A>::Get(L, a_nFirst + static_cast<int>(I))...), cls);
        return 1;
    }
};

// Runs a binding's C++ work; an exception becomes a message on the stack and -1 (raised by the caller once
// every C++ frame has returned).
template <class F>
int Guard(lua_State* L, F&& a_work)
{
    std::string err;
    try
    {
        return a_work();
    }
    catch (const std::exception& e)
    {
        err = e.what();
    }
    catch (...)
    {
        err = "unknown C++ exception";
    }
    return PushError(L, err);
}

// The body of a single-overload binding. Upvalue 1 is its MethodInfo, upvalue 2 the VM's identity table.
template <class T, auto F>
int FunctionBody(lua_State* L)
{
    using I = Invoker<T, F>;
    int first = 1;
    int n = lua_gettop(L);
    void* self = nullptr;
    if constexpr (I::kMember)
    {
        const ObjBox* b = ToBox(L, 1);
        if (!b)
            return lua_type(L, 1) <= LUA_TNIL ? IndexNilHere(L) : InvalidArgumentsHere(L);
        if (!IsAlive(b))
            return IndexNilHere(L);
        self = CastTo(b, ClassSlot<T>::ms_info);
        if (!self)
            return InvalidArgumentsHere(L);
        first = 2;
    }
    // Trailing nils only matter when there are more values than parameters: a nil and a missing argument
    // fit the same parameters.
    if (n > I::kArity + first - 1)
        n = TrimmedTop(L);
    n = n >= first ? n - first + 1 : 0;
    if (I::Match(L, first, n) == 0)
        return InvalidArgumentsHere(L);
#ifndef NDEBUG
    const int top = lua_gettop(L);
    const int r = Guard(L, [&] { return I::Call(L, first, self); });
    StackGuard::CheckResults(L, top, r);
    return r;
#else
    return Guard(L, [&] { return I::Call(L, first, self); });
#endif
}

// The lua_CFunction of a single-overload binding: raises only after FunctionBody has returned.
template <class T, auto F>
int FunctionEntry(lua_State* L)
{
    const int r = FunctionBody<T, F>(L);
    return r < 0 ? lua_error(L) : r;
}

// The lua_CFunction of a binding with several overloads (and of constructors).
int OverloadEntry(lua_State* L);

template <class T, auto G>
int GetterOf(lua_State* L, void* a_self)
{
    T* self = static_cast<T*>(a_self);
    if constexpr (std::is_member_object_pointer_v<decltype(G)>)
        Ret<decltype((self->*G))>::Push(L, self->*G);
    else
        Ret<typename FnTraits<decltype(G)>::Result>::Push(L, (self->*G)());
    return 1;
}

template <class F>
struct FirstArg;
template <class C, class R, class A>
struct FirstArg<R (C::*)(A)>
{
    using Type = A;
};
template <class C, class R, class A>
struct FirstArg<R (C::*)(A) noexcept>
{
    using Type = A;
};

template <class T, auto S>
bool SetterOf(lua_State* L, void* a_self, int a_idx)
{
    T* self = static_cast<T*>(a_self);
    if constexpr (std::is_member_object_pointer_v<decltype(S)>)
    {
        using M = std::remove_cvref_t<decltype(self->*S)>;
        if (ArgOf<M>::Match(L, a_idx) == 0)
            return false;
        self->*S = ArgOf<M>::Get(L, a_idx);
    }
    else
    {
        using A = typename FirstArg<decltype(S)>::Type;
        if (ArgOf<A>::Match(L, a_idx) == 0)
            return false;
        (self->*S)(ArgOf<A>::Get(L, a_idx));
    }
    return true;
}

template <class T, auto G>
std::string DescribeAccessor()
{
    T* self = nullptr;
    if constexpr (std::is_member_object_pointer_v<decltype(G)>)
        return TypeName<decltype(self->*G)>();
    else
        return TypeName<typename FnTraits<decltype(G)>::Result>();
}

template <class T>
const std::shared_ptr<engine::Life>* LifeOf(void* a_p)
{
    return &static_cast<T*>(a_p)->GetLife();
}

template <class D, class B>
void* UpcastTo(void* a_p)
{
    return static_cast<B*>(static_cast<D*>(a_p));
}

class LuaBinder;

// Declares the members of one bound class T.
template <class T>
class ClassBuilder
{
public:
    ClassBuilder(LuaBinder& a_binder, ClassInfo* a_cls) : m_binder(a_binder), m_cls(a_cls) {}

    // Declares B as a base of T; B may be registered later (bases are resolved when the binder finishes).
    template <class B>
    ClassBuilder& Base()
    {
        static_assert(std::is_base_of_v<B, T>);
        m_cls->bases.push_back({&typeid(B), &UpcastTo<T, B>, nullptr});
        return *this;
    }
    // An instance method; several functions are overloads of one script name, tried in the order given.
    template <auto... Fs>
    ClassBuilder& Method(std::string_view a_strName, std::string_view a_strDoc = {});
    // A static function in the class table.
    template <auto... Fs>
    ClassBuilder& Static(std::string_view a_strName, std::string_view a_strDoc = {});
    // The constructor New with one or more signatures (Ctor<int, float>, ...).
    template <class... Cs>
    ClassBuilder& New(std::string_view a_strDoc = {});
    // A property from a getter and, when writable, a setter.
    template <auto G, auto S = nullptr>
    ClassBuilder& Property(std::string_view a_strName, std::string_view a_strDoc = {});
    // A field, writable unless it is const.
    template <auto M>
    ClassBuilder& Field(std::string_view a_strName, std::string_view a_strDoc = {});
    template <auto M>
    ClassBuilder& ReadOnlyField(std::string_view a_strName, std::string_view a_strDoc = {});
    // Liveness for objects without a life record: a held userdata whose object is gone gives a clean error.
    ClassBuilder& Alive(bool (*a_alive)(void*))
    {
        m_cls->alive = a_alive;
        return *this;
    }

private:
    LuaBinder& m_binder;
    ClassInfo* m_cls;
};

// Registers classes with one VM. Registration order is free; Finish resolves bases and flattens inherited
// members into each class's own tables, then logs the time taken.
class LuaBinder
{
public:
    explicit LuaBinder(lua_State* L);
    lua_State* GetState() const { return m_L; }

    // Opens a module inside the current one ("" or "_G" is the global module); nested modules of a bound
    // class are that class's table.
    void BeginModule(std::string_view a_strName);
    void EndModule();

    // A class whose objects C++ owns; scripts hold them by identity.
    template <class T>
    ClassBuilder<T> Class(std::string_view a_strName, std::string_view a_strDoc = {})
    {
        ClassInfo* cls = _BeginClass(_InfoOf<T>(), a_strName, a_strDoc, &typeid(T));
        ClassSlot<T>::ms_info = cls;
        if constexpr (std::is_base_of_v<engine::Object, T>)
            cls->life = &LifeOf<T>;
        else if constexpr (requires(T * p) { p->GetLife(); })
            cls->life = &LifeOf<T>;
        if constexpr (std::is_destructible_v<T>)
            cls->deleteObject = [](void* p) { delete static_cast<T*>(p); };
        return ClassBuilder<T>(*this, cls);
    }
    // A small value type, copied into Lua-owned userdata.
    template <class T>
    ClassBuilder<T> ValueClass(std::string_view a_strName, std::string_view a_strDoc = {})
    {
        static_assert(std::is_copy_constructible_v<T> && alignof(T) <= 8);
        ClassInfo* cls = _BeginClass(_InfoOf<T>(), a_strName, a_strDoc, &typeid(T));
        ClassSlot<T>::ms_info = cls;
        cls->isValue = true;
        cls->valueSize = sizeof(T);
        cls->valueAlign = alignof(T);
        cls->copyValue = [](void* d, const void* s) { new (d) T(*static_cast<const T*>(s)); };
        cls->destroyValue = [](void* p) { static_cast<T*>(p)->~T(); };
        return ClassBuilder<T>(*this, cls);
    }
    // The singleton base of T, with Get, GetByType and Destroy; T's own class declares it with Base.
    // D replaces the slot's Destroy for managers whose destruction from a script must wait until the
    // script's call has returned (the default frees at once).
    template <class T, void (*D)() = &Singleton<T>::Destroy>
    ClassBuilder<Singleton<T>> SingletonBase(std::string_view a_strName, std::string_view a_strDoc = {})
    {
        if (!_InfoOf<T>()->alive && !_InfoOf<T>()->life)
            _InfoOf<T>()->alive = [](void* p) { return Singleton<T>::TryGet() == p; };
        ClassBuilder<Singleton<T>> b = Class<Singleton<T>>(a_strName, a_strDoc);
        _InfoOf<Singleton<T>>()->alive = [](void* p) { return Singleton<T>::TryGet() == p; };
        _InfoOf<Singleton<T>>()->deleteObject = nullptr;
        b.template Static<&Singleton<T>::Get>("Get", "the instance, created on first use");
        b.template Static<&Singleton<T>::template GetByType<T>>("GetByType", "as Get");
        b.template Static<D>("Destroy", "clears and frees the instance");
        return b;
    }
    // An enumeration: read-only members with their values, and IntToEnum.
    template <class E>
    void Enum(std::string_view a_strName, std::initializer_list<std::pair<const char*, E>> a_values,
              std::string_view a_strDoc = {})
    {
        ClassInfo* cls = _BeginClass(_InfoOf<E>(), a_strName, a_strDoc, &typeid(E));
        ClassSlot<E>::ms_info = cls;
        cls->isEnum = true;
        for (const auto& [name, value] : a_values)
            cls->enumValues.emplace_back(name, static_cast<long long>(value));
        _FinishEnum(cls);
    }
    // A free function in the current module.
    template <auto... Fs>
    void Function(std::string_view a_strName, std::string_view a_strDoc = {})
    {
        _AddFunction(nullptr, a_strName, a_strDoc, false, {_OverloadOf<void, Fs>()...},
                     _EntryOf<void, Fs...>());
    }
    // The script callback constructors System.Action, System.Action_int, ... (each: function [, self table]).
    void RegisterSystemDelegates();

    // Resolves bases, flattens inherited members, builds the metatables and logs the time taken.
    void Finish();

    // Every class, member and signature registered with this binder, as JSON text.
    std::string GetApiListingJson() const;
    // Lua annotation stubs (---@class, ---@field, ---@param) generated from the same metadata.
    std::string GetApiStubs() const;
    // The API reference for script authors (Markdown) generated from the same metadata: every class by
    // module, with its bases, fields, constructors, static functions, methods and enumeration values.
    std::string GetApiReference() const;

    // --- used by ClassBuilder ---
    MethodInfo* _AddFunction(ClassInfo* a_cls, std::string_view a_strName, std::string_view a_strDoc,
                             bool a_bInstance, std::vector<Overload> a_overloads, lua_CFunction a_entry);
    void _AddAccessor(ClassInfo* a_cls, std::string_view a_strName, std::string_view a_strDoc,
                      int (*a_get)(lua_State*, void*), bool (*a_set)(lua_State*, void*, int),
                      std::string (*a_describe)());
    template <class T, auto F>
    static Overload _OverloadOf()
    {
        using I = Invoker<T, F>;
        return {&I::Match, &I::Call, &I::Describe};
    }
    template <class T, auto... Fs>
    static lua_CFunction _EntryOf()
    {
        if constexpr (sizeof...(Fs) == 1)
            return &FunctionEntry<T, Fs...>;
        else
            return &OverloadEntry;
    }
    template <class T>
    static ClassInfo* _InfoOf()
    {
        static ClassInfo* s_info = new ClassInfo();
        return s_info;
    }

private:
    ClassInfo* _BeginClass(ClassInfo* a_cls, std::string_view a_strName, std::string_view a_strDoc,
                           const std::type_info* a_type);
    void _FinishEnum(ClassInfo* a_cls);
    // Pushes the current module's table.
    void _PushModule();

    lua_State* m_L;
    std::vector<std::string> m_modules;
    std::vector<ClassInfo*> m_classes;
    std::vector<MethodInfo*> m_functions;
    std::chrono::steady_clock::time_point m_start;
};

template <class T>
template <auto... Fs>
ClassBuilder<T>& ClassBuilder<T>::Method(std::string_view a_strName, std::string_view a_strDoc)
{
    static_assert((FnTraits<decltype(Fs)>::kMember && ...), "Method takes member functions");
    m_binder._AddFunction(m_cls, a_strName, a_strDoc, true, {LuaBinder::_OverloadOf<T, Fs>()...},
                          LuaBinder::_EntryOf<T, Fs...>());
    return *this;
}

template <class T>
template <auto... Fs>
ClassBuilder<T>& ClassBuilder<T>::Static(std::string_view a_strName, std::string_view a_strDoc)
{
    static_assert((!FnTraits<decltype(Fs)>::kMember && ...), "Static takes free or static functions");
    m_binder._AddFunction(m_cls, a_strName, a_strDoc, false, {LuaBinder::_OverloadOf<T, Fs>()...},
                          LuaBinder::_EntryOf<T, Fs...>());
    return *this;
}

template <class T>
template <class... Cs>
ClassBuilder<T>& ClassBuilder<T>::New(std::string_view a_strDoc)
{
    MethodInfo* m = m_binder._AddFunction(
        m_cls, "New", a_strDoc, false,
        {Overload{&CtorInvoker<T, Cs>::Match, &CtorInvoker<T, Cs>::Call, &CtorInvoker<T, Cs>::Describe}...},
        &OverloadEntry);
    m->isCtor = true;
    return *this;
}

template <class T>
template <auto G, auto S>
ClassBuilder<T>& ClassBuilder<T>::Property(std::string_view a_strName, std::string_view a_strDoc)
{
    bool (*set)(lua_State*, void*, int) = nullptr;
    if constexpr (!std::is_same_v<decltype(S), std::nullptr_t>)
        set = &SetterOf<T, S>;
    m_binder._AddAccessor(m_cls, a_strName, a_strDoc, &GetterOf<T, G>, set, &DescribeAccessor<T, G>);
    return *this;
}

template <class T>
template <auto M>
ClassBuilder<T>& ClassBuilder<T>::Field(std::string_view a_strName, std::string_view a_strDoc)
{
    T* probe = nullptr;
    bool (*set)(lua_State*, void*, int) = nullptr;
    if constexpr (!std::is_const_v<std::remove_reference_t<decltype(probe->*M)>>)
        set = &SetterOf<T, M>;
    m_binder._AddAccessor(m_cls, a_strName, a_strDoc, &GetterOf<T, M>, set, &DescribeAccessor<T, M>);
    return *this;
}

template <class T>
template <auto M>
ClassBuilder<T>& ClassBuilder<T>::ReadOnlyField(std::string_view a_strName, std::string_view a_strDoc)
{
    m_binder._AddAccessor(m_cls, a_strName, a_strDoc, &GetterOf<T, M>, nullptr, &DescribeAccessor<T, M>);
    return *this;
}

} // namespace cs::lua

namespace cs
{
using lua::LuaBinder;
}
