// Event: the pooled record of one send (definition, parameter type, delay, parameters) and EventVar, the
// untyped parameter value that framework code and scripts exchange through events.
#pragma once

#include "script/lua_ref.h"

#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>

namespace cs
{

class EventDefine;

// One untyped event parameter: nil, a boolean, an integer, a number, a string, a script table or function,
// or a framework object (borrowed: the sender keeps it alive until the delivery ends). Holding a script
// value holds one reference to it; resetting the value gives it back. Constructors are explicit so that an
// overload of SendEvent is never chosen by an accidental conversion.
class EventVar
{
public:
    // A borrowed framework object and how to push it to scripts.
    struct Object
    {
        void* p = nullptr;
        const std::type_info* type = nullptr;
        LuaArg arg;
    };

    EventVar() = default;
    explicit EventVar(std::nullptr_t) {}
    explicit EventVar(bool a_b) : m_value(a_b) {}
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) explicit EventVar(I a_n)
        : m_value(static_cast<long long>(a_n))
    {
    }
    explicit EventVar(double a_f) : m_value(a_f) {}
    explicit EventVar(std::string_view a_s) : m_value(std::string(a_s)) {}
    explicit EventVar(const char* a_s)
    {
        if (a_s)
            m_value = std::string(a_s);
    }
    explicit EventVar(const std::string& a_s) : m_value(a_s) {}
    explicit EventVar(LuaTable a_t)
    {
        if (a_t.IsSet())
            m_value = std::move(a_t);
    }
    explicit EventVar(LuaFunction a_f)
    {
        if (a_f.IsSet())
            m_value = std::move(a_f);
    }
    // A bound object or value as a script passed it: script handlers get the same userdata back.
    explicit EventVar(LuaUserData a_u)
    {
        if (a_u.IsSet())
            m_value = std::move(a_u);
    }
    template <class T>
    requires std::is_class_v<T>
    explicit EventVar(T* a_p)
    {
        if (a_p)
            m_value = Object{const_cast<std::remove_const_t<T>*>(a_p), &typeid(std::remove_const_t<T>),
                             LuaArg(a_p)};
    }

    bool IsNil() const { return m_value.index() == 0; }
    const bool* GetBool() const { return std::get_if<bool>(&m_value); }
    const long long* GetInt() const { return std::get_if<long long>(&m_value); }
    const double* GetNumber() const { return std::get_if<double>(&m_value); }
    const std::string* GetString() const { return std::get_if<std::string>(&m_value); }
    const LuaTable* GetTable() const { return std::get_if<LuaTable>(&m_value); }
    const LuaFunction* GetFunction() const { return std::get_if<LuaFunction>(&m_value); }
    const LuaUserData* GetUserData() const { return std::get_if<LuaUserData>(&m_value); }
    // The object when it was sent as a T* (exact type), otherwise null.
    template <class T>
    T* GetObject() const
    {
        const Object* o = std::get_if<Object>(&m_value);
        return (o && *o->type == typeid(T)) ? static_cast<T*>(o->p) : nullptr;
    }

    // The value as a call argument; it borrows from this value, so keep it alive for the call.
    LuaArg ToLuaArg() const;

    // Back to nil, giving back any script reference.
    void Reset()
    {
        if (!IsNil())
            m_value.emplace<std::monostate>();
    }

private:
    std::variant<std::monostate, bool, long long, double, std::string, LuaTable, LuaFunction, LuaUserData,
                 Object>
        m_value;
};

// One sent event. Events come from the event system's pool and go back to it as soon as their delivery
// ends: handlers must not keep the object.
class Event
{
public:
    enum class EParamType
    {
        Invalid = -1, // no parameter
        Int = 0,
        String = 1,
        Var = 2,
    };

    // Every field back to its reset value; script references in the Var parameters are given back.
    void Reset();

    EventDefine* eventDefine = nullptr;
    EParamType eParamType = EParamType::Invalid;
    int nDelayFrames = 0;
    int intParam = 0;
    std::string stringParam;
    EventVar varParam1;
    EventVar varParam2;
    EventVar varParam3;
    EventVar varParam4;
};

} // namespace cs
