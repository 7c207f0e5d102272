// Script references: LuaFunction and LuaTable are counted holds on one value in the Lua registry, and the
// small value types (LuaArg, LuaValue) that carry arguments and results across a protected call.
// Free of Lua headers, so framework classes can store references. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <vector>

struct lua_State;

namespace cs
{

class LuaFunction;
class LuaRef;
class LuaTable;
class LuaUserData;

namespace lua
{
struct ClassInfo;
// The binding of T, set once T is registered with the binder (null for unbound types).
template <class T>
struct ClassSlot
{
    static inline ClassInfo* ms_info = nullptr;
};
} // namespace lua

// A script error raised by a protected call: the Lua message followed by its traceback.
class LuaError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The shared life record of one VM. References keep this record, never the VM itself: once the VM is closed
// m_L is null and every release or call through a reference does nothing.
struct LuaVm
{
    lua_State* m_L = nullptr;
    long long m_nLiveRefs = 0;      // reference entries whose registry slot is in use
    int m_nTracebackRef = 0;        // registry slot of the traceback handler
    int m_nCacheRef = 0;            // registry slot of the value -> entry table
    bool m_bDeadCallLogged = false; // a call after close is logged once per VM
};

// One argument of a call into Lua. Built implicitly from the framework's argument types.
class LuaArg
{
public:
    enum class EKind : uint8_t
    {
        Nil,
        Bool,
        Integer,
        Number,
        String,
        Ref,
        Object,
    };
    LuaArg() = default;
    LuaArg(std::nullptr_t) {}
    LuaArg(bool a_b) : m_eKind(EKind::Bool), m_b(a_b) {}
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) LuaArg(I a_n)
        : m_eKind(EKind::Integer), m_n(static_cast<long long>(a_n))
    {
    }
    template <class E>
    requires std::is_enum_v<E> LuaArg(E a_e) : m_eKind(EKind::Integer), m_n(static_cast<long long>(a_e)) {}
    LuaArg(double a_f) : m_eKind(EKind::Number), m_f(a_f) {}
    LuaArg(float a_f) : m_eKind(EKind::Number), m_f(a_f) {}
    LuaArg(std::string_view a_s) : m_eKind(EKind::String), m_s(a_s) {}
    LuaArg(const std::string& a_s) : m_eKind(EKind::String), m_s(a_s) {}
    LuaArg(const char* a_s) : m_eKind(a_s ? EKind::String : EKind::Nil), m_s(a_s ? a_s : "") {}
    // Byte buffers travel as binary-safe Lua strings.
    LuaArg(std::span<const uint8_t> a_bytes)
        : m_eKind(EKind::String), m_s(reinterpret_cast<const char*>(a_bytes.data()), a_bytes.size())
    {
    }
    LuaArg(const std::vector<uint8_t>& a_bytes) : LuaArg(std::span<const uint8_t>(a_bytes)) {}
    LuaArg(const LuaFunction& a_ref);
    LuaArg(const LuaTable& a_ref);
    LuaArg(const LuaUserData& a_ref);
    // A framework object, pushed as its bound type (an opaque handle when T is not bound).
    template <class T>
    requires std::is_class_v<T> LuaArg(T* a_p)
        : m_eKind(a_p ? EKind::Object : EKind::Nil), m_p(a_p), m_cls(lua::ClassSlot<T>::ms_info),
          m_type(&typeid(T))
    {
    }

    // Pushes the argument onto L (binder code only).
    void Push(lua_State* L) const;

private:
    EKind m_eKind = EKind::Nil;
    bool m_b = false;
    long long m_n = 0;
    double m_f = 0;
    std::string_view m_s;
    const void* m_ref = nullptr;
    void* m_p = nullptr;
    lua::ClassInfo* m_cls = nullptr;
    const std::type_info* m_type = nullptr;
};

namespace lua
{
// Direct pushes of call arguments (LuaFunction::Call), without building LuaArg values.
void PushNil(lua_State* L);
void PushBool(lua_State* L, bool a_b);
void PushNumber(lua_State* L, double a_f);
void PushBytes(lua_State* L, const char* a_p, size_t a_n);
void PushRef(lua_State* L, const LuaRef& a_ref);
void PushObjectArg(lua_State* L, void* a_p, ClassInfo* a_cls, const std::type_info* a_type);

template <class T>
void PushAnyArg(lua_State* L, const T& a_v)
{
    if constexpr (std::is_same_v<T, bool>)
        PushBool(L, a_v);
    else if constexpr (std::is_arithmetic_v<T>)
        PushNumber(L, static_cast<double>(a_v));
    else if constexpr (std::is_enum_v<T>)
        PushNumber(L, static_cast<double>(static_cast<long long>(a_v)));
    else if constexpr (std::is_same_v<T, std::nullptr_t>)
        PushNil(L);
    else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>)
    {
        if (a_v)
            PushBytes(L, a_v, std::char_traits<char>::length(a_v));
        else
            PushNil(L);
    }
    else if constexpr (std::is_convertible_v<const T&, std::string_view>)
    {
        const std::string_view s(a_v);
        PushBytes(L, s.data(), s.size());
    }
    else if constexpr (std::is_same_v<T, std::vector<uint8_t>> || std::is_same_v<T, std::span<const uint8_t>>)
        PushBytes(L, reinterpret_cast<const char*>(a_v.data()), a_v.size());
    else if constexpr (std::is_base_of_v<LuaRef, T>)
        PushRef(L, a_v);
    else if constexpr (std::is_pointer_v<T> && std::is_class_v<std::remove_pointer_t<T>>)
    {
        using C = std::remove_const_t<std::remove_pointer_t<T>>;
        PushObjectArg(L, const_cast<C*>(a_v), ClassSlot<C>::ms_info, &typeid(C));
    }
    else
        LuaArg(a_v).Push(L);
}
} // namespace lua

// The first result of a call, converted on request.
class LuaValue
{
public:
    enum class EKind : uint8_t
    {
        Nil,
        Bool,
        Number,
        String,
        Other,
    };
    EKind GetKind() const { return m_eKind; }
    bool ToBool() const { return m_eKind == EKind::Bool ? m_b : m_eKind != EKind::Nil; }
    double ToNumber() const { return m_eKind == EKind::Number ? m_f : 0.0; }
    const std::string& ToString() const { return m_str; }

    template <class R>
    R As() const
    {
        if constexpr (std::is_same_v<R, bool>)
            return ToBool();
        else if constexpr (std::is_floating_point_v<R>)
            return static_cast<R>(ToNumber());
        else if constexpr (std::is_integral_v<R>)
            return static_cast<R>(_ToInteger());
        else if constexpr (std::is_enum_v<R>)
            return static_cast<R>(_ToInteger());
        else if constexpr (std::is_same_v<R, std::string>)
            return m_str;
        else
            static_assert(sizeof(R) == 0, "unsupported result type");
    }

    // Reads the value at a_idx of L (binder code only).
    void Read(lua_State* L, int a_idx);

private:
    // The number truncated towards zero; 0 when it is not a finite number within 64 bits.
    long long _ToInteger() const;

    EKind m_eKind = EKind::Nil;
    bool m_b = false;
    double m_f = 0;
    std::string m_str;
};

// Common part of LuaFunction and LuaTable: one hold on a shared registry entry. Copying adds a hold,
// assigning or destroying gives the old one back; the last hold drops the registry slot. After the VM closed,
// holds are given back without touching the VM.
class LuaRef
{
public:
    LuaRef() = default;
    LuaRef(const LuaRef& a_other);
    LuaRef(LuaRef&& a_other) noexcept : m_entry(a_other.m_entry) { a_other.m_entry = nullptr; }
    LuaRef& operator=(const LuaRef& a_other);
    LuaRef& operator=(LuaRef&& a_other) noexcept;
    ~LuaRef() { Release(); }

    // True while this reference holds a value of a VM that is still open.
    bool IsSet() const;
    explicit operator bool() const { return IsSet(); }
    // The registry reference number: positive while set, 0 otherwise.
    int GetRef() const;
    // Holds on the shared entry (0 when not set).
    int GetHolds() const;
    // Gives back this reference's hold; afterwards it is "no reference".
    void Release();
    // Equal when both are unset or both designate the same script value.
    bool operator==(const LuaRef& a_other) const { return GetRef() == a_other.GetRef(); }

    // Pushes the value (nil when unset or the VM is closed). Binder code only.
    void Push(lua_State* L) const;
    // The VM this reference belongs to, or null once closed.
    lua_State* GetState() const;
    // Runs a_body in protected mode with the traceback handler, called with two arguments: the referenced
    // value and a_ctx as a light userdata; its results are dropped. The body reads and writes its results
    // through a_ctx, so it may raise at any point (keep C++ objects with destructors out of it). Throws
    // LuaError when the body or a script it calls raises; false (and a log line once) when unset or the VM
    // is closed.
    bool RunProtected(int (*a_body)(lua_State*), void* a_ctx) const;

    struct Entry;

protected:
    // A new hold on the value at a_idx of L (the same entry for the same value).
    static Entry* _Acquire(lua_State* L, int a_idx);
    // Runs a protected call of the value pushed by a_push with the arguments; the first result goes to
    // a_result. Throws LuaError when the script raises. Returns false (and logs once) when the VM is closed.
    static bool _Call(Entry* a_entry, std::span<const LuaArg> a_args, LuaValue* a_result);
    // One protected call: takes a hold, pushes the traceback handler and the function, lets a_push push the
    // a_nArgs arguments, calls, restores the stack and gives the hold back. Throws LuaError when the script
    // raised; false (and a log line once) when unset or the VM is closed.
    static bool _Invoke(Entry* a_entry, int a_nArgs, void (*a_push)(lua_State*, const void*),
                        const void* a_args, LuaValue* a_result);
    static bool _CallField(Entry* a_entry, std::string_view a_strName, bool a_bPassSelf,
                           std::span<const LuaArg> a_args, LuaValue* a_result);

    Entry* m_entry = nullptr;
};

// A script function held by the framework. Every call is a protected call with a traceback handler; the stack
// is restored afterwards, on errors too. A call that replaces this very reference keeps the function alive
// until it returns.
class LuaFunction : public LuaRef
{
public:
    LuaFunction() = default;
    // A hold on the function at a_idx of L; unset when the value there is not a function.
    static LuaFunction FromStack(lua_State* L, int a_idx);

    // Calls the function; throws LuaError on a script error. After the VM closed: logs once, returns R{}.
    template <class R = void, class... A>
    R Call(const A&... a_args) const
    {
        const std::tuple<const A&...> args(a_args...);
        void (*push)(lua_State*, const void*) = [](lua_State* L, const void* a_p)
        {
            std::apply([L](const auto&... a) { (lua::PushAnyArg(L, a), ...); },
                       *static_cast<const std::tuple<const A&...>*>(a_p));
        };
        if constexpr (std::is_void_v<R>)
            _Invoke(m_entry, static_cast<int>(sizeof...(A)), push, &args, nullptr);
        else
        {
            LuaValue v;
            if (!_Invoke(m_entry, static_cast<int>(sizeof...(A)), push, &args, &v))
                return R();
            return v.As<R>();
        }
    }
};

// A script table held by the framework.
class LuaTable : public LuaRef
{
public:
    LuaTable() = default;
    static LuaTable FromStack(lua_State* L, int a_idx);

    // Calls the table's function a_strName (the table first when a_bPassSelf) in protected mode; a missing or
    // non-function field calls nothing and gives R{}. Throws LuaError on a script error.
    template <class R = void, class... A>
    R CallField(std::string_view a_strName, bool a_bPassSelf, const A&... a_args) const
    {
        const LuaArg args[sizeof...(A) + 1] = {LuaArg(a_args)...};
        LuaValue v;
        const bool bCalled =
            _CallField(m_entry, a_strName, a_bPassSelf, std::span<const LuaArg>(args, sizeof...(A)), &v);
        if constexpr (!std::is_void_v<R>)
            return bCalled ? v.As<R>() : R{};
        else
            (void)bCalled;
    }
    // The field's value (nil-valued kinds when missing or the VM is closed).
    LuaValue GetField(std::string_view a_strName) const;
};

// A script userdata held by the framework (a bound object or value as scripts passed it), given back to
// scripts as the same userdata.
class LuaUserData : public LuaRef
{
public:
    LuaUserData() = default;
    // A hold on the full userdata at a_idx of L; unset for any other value (light userdata included).
    static LuaUserData FromStack(lua_State* L, int a_idx);
};

} // namespace cs
