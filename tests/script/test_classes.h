// Small classes bound only in the script tests: an engine object with overloads, properties and fields, a
// base/derived pair, a singleton manager, a value type, an enumeration and an unbound type.
#pragma once

#include "core/singleton.h"
#include "engine/object.h"

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace cs::lua
{
// Supplies C++ types whose results show what a script call did: which overload ran, which argument
// arrived, which object came back. BindTestClasses hands them to a binder, taken by reference, so
// this declaration is enough here. The classes derived from engine::Object are passed around by
// pointer and Vec2 by value. Apart from the singleton and the static Secret, their state lives in
// plain members with fixed starting values.
class LuaBinder;
}

namespace d2test
{

// The values are not consecutive: 2 belongs to no enumerator.
enum class EMode
{
    Off = 0,
    On = 1,
    Auto = 3,
};

// Not registered by BindTestClasses; GetSecret hands out a pointer that ReadSecret takes back.
struct Secret
{
    int value = 0;
};

struct Vec2
{
    float x = 0;
    float y = 0;
    Vec2() = default;
    Vec2(float a_x, float a_y) : x(a_x), y(a_y) {}
    // Returns a new vector and changes neither operand: (1, 2) plus (3, 4) gives (4, 6).
    Vec2 Add(const Vec2& a_o) const { return {x + a_o.x, y + a_o.y}; }
    float Dot(const Vec2& a_o) const { return x * a_o.x + y * a_o.y; }
};

class Widget : public engine::Object
{
public:
    Widget() = default;
    explicit Widget(int a_nValue) : m_nValue(a_nValue) {}

    int GetValue() const { return m_nValue; }
    void SetValue(int a_nValue) { m_nValue = a_nValue; }
    const std::string& GetName() const { return m_strName; }
    void SetName(std::string a_strName) { m_strName = std::move(a_strName); }
    std::string GetKind() const { return "widget"; }

    // The word in front of the result names the overload that ran: PickInt(2) gives "int 2",
    // PickFloat(1.5) gives "float 1.500000" and PickTwo(2, 3) gives "two 5".
    std::string PickInt(int a_n) const { return "int " + std::to_string(a_n); }
    std::string PickFloat(double a_f) const { return "float " + std::to_string(a_f); }
    std::string PickString(std::string a_s) const { return "string " + a_s; }
    std::string PickTwo(int a_a, int a_b) const { return "two " + std::to_string(a_a + a_b); }
    std::string PickWidget(Widget* a_w) const
    {
        return a_w ? "widget " + std::to_string(a_w->m_nValue) : "null";
    }

    // The argument is already an int8_t here, so a check against -128..127 has to happen before
    // the call.
    int8_t Narrow(int8_t a_n) const { return a_n; }
    long long Wide(long long a_n) const { return a_n; }
    EMode Mode(EMode a_e) const { return a_e; }
    Widget* Self() { return this; }
    Widget* Child() { return m_child; }
    // Stores the bare pointer without owning it, so the child must outlive its use through Child.
    void SetChild(Widget* a_child) { m_child = a_child; }
    void Throw() const { throw std::runtime_error("widget failed"); }
    // Feeds the first result back in: with m_nValue 3 and a function adding 1 the result is 5. An
    // empty function gives -1.
    int CallTwice(std::function<int(int)> a_f) const { return a_f ? a_f(a_f(m_nValue)) : -1; }
    void Notify(std::function<void(int, bool)> a_f) const
    {
        if (a_f)
            a_f(m_nValue, true);
    }

    static int Add(int a_a, int a_b) { return a_a + a_b; }
    // Reads the caller's bytes through a view and returns a copy of its own, so 1, 2, 3 becomes 3,
    // 2, 1.
    static std::vector<uint8_t> Reverse(std::span<const uint8_t> a_bytes)
    {
        return std::vector<uint8_t>(a_bytes.rbegin(), a_bytes.rend());
    }
    static Secret* GetSecret()
    {
        // One object for the whole program, so each call returns the same address and the caller
        // must not delete it.
        static Secret s_secret{7};
        return &s_secret;
    }
    static int ReadSecret(Secret* a_s) { return a_s ? a_s->value : -1; }
    static Vec2 MakeVec(float a_x, float a_y) { return {a_x, a_y}; }

    int m_nValue = 0;
    // Being const, it can only be read, and it also rules out assigning one Widget to another.
    const int m_nId = 99;
    std::string m_strName;
    Vec2 m_pos;
    Widget* m_child = nullptr;
};

class Shape : public engine::Object
{
public:
    virtual ~Shape() = default;
    virtual int Sides() const { return 0; }
    // Goes through the virtual Sides, so a Square reached as a Shape still says 4 sides.
    std::string Describe() const { return "shape with " + std::to_string(Sides()) + " sides"; }
    int m_nColor = 1;
};

class Square : public Shape
{
public:
    int Sides() const override { return 4; }
    int Area() const { return m_nSize * m_nSize; }
    int m_nSize = 3;
};

// Neither hook touches m_nTicks, so the count starts at 0 with a new instance and only Tick moves
// it.
class TestManager : public cs::Singleton<TestManager>
{
public:
    int Ticks() const { return m_nTicks; }
    void Tick() { ++m_nTicks; }

protected:
    void _Initialize() override {}
    void _Clear() override {}

private:
    int m_nTicks = 0;
};

// Registers the classes above under the module "d2t" (and Vec2 and EMode as globals).
void BindTestClasses(cs::lua::LuaBinder& a_binder);

} // namespace d2test
