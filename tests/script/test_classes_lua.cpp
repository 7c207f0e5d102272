// Bindings of the test classes.
#include "test_classes.h"

#include "script/lua_binder.h"

namespace d2test
{

using cs::lua::Ctor;

// Describes the test classes to the binder in two modules, each opened by BeginModule and closed
// by EndModule. Member pointers are template arguments and the strings are the names scripts see,
// so renaming a C++ member leaves scripts alone while changing a string breaks them. Calls chained
// after a class add to that class.
void BindTestClasses(cs::lua::LuaBinder& a_binder)
{
    // The empty name stands for the global table, so scripts reach these types without a prefix.
    a_binder.BeginModule("");
    a_binder.ValueClass<Vec2>("Vec2", "a 2D vector")
        .New<Ctor<>, Ctor<float, float>>("zero, or from x and y")
        .Field<&Vec2::x>("x")
        .Field<&Vec2::y>("y")
        .Method<&Vec2::Add>("Add", "the sum")
        .Method<&Vec2::Dot>("Dot", "the dot product");
    // Each script name is paired with its enumerator by hand, so a new enumerator needs an entry
    // here too.
    a_binder.Enum<EMode>("EMode", {{"Off", EMode::Off}, {"On", EMode::On}, {"Auto", EMode::Auto}});
    a_binder.EndModule();

    a_binder.BeginModule("d2t");
    // Square comes before its base on purpose: bases are resolved when the binder finishes.
    a_binder.Class<Square>("Square").Base<Shape>().Method<&Square::Area>("Area").Field<&Square::m_nSize>(
        "size");
    a_binder.Class<Shape>("Shape")
        .Method<&Shape::Sides>("Sides")
        .Method<&Shape::Describe>("Describe")
        .Field<&Shape::m_nColor>("color");
    // Pick gathers five C++ methods under one script name. kind is given a getter alone and id is
    // a const member, so neither offers a way to write.
    a_binder.Class<Widget>("Widget", "a test widget")
        .New<Ctor<>, Ctor<int>>("empty, or with a value")
        .Property<&Widget::GetValue, &Widget::SetValue>("value", "the value")
        .Property<&Widget::GetKind>("kind", "read-only")
        .Field<&Widget::m_strName>("name")
        .Field<&Widget::m_nId>("id")
        .Field<&Widget::m_pos>("pos")
        .Method<&Widget::PickInt, &Widget::PickFloat, &Widget::PickString, &Widget::PickTwo,
                &Widget::PickWidget>("Pick", "overloads by count and type")
        .Method<&Widget::Narrow>("Narrow")
        .Method<&Widget::Wide>("Wide")
        .Method<&Widget::Mode>("Mode")
        .Method<&Widget::Self>("Self")
        .Method<&Widget::Child>("Child")
        .Method<&Widget::SetChild>("SetChild")
        .Method<&Widget::Throw>("Throw")
        .Method<&Widget::CallTwice>("CallTwice")
        .Method<&Widget::Notify>("Notify")
        .Static<&Widget::Add>("Add")
        .Static<&Widget::Reverse>("Reverse")
        .Static<&Widget::GetSecret>("GetSecret")
        .Static<&Widget::ReadSecret>("ReadSecret")
        .Static<&Widget::MakeVec>("MakeVec");
    a_binder.Class<TestManager>("TestManager")
        .Base<cs::Singleton<TestManager>>()
        .Method<&TestManager::Ticks>("Ticks")
        .Method<&TestManager::Tick>("Tick");
    // The singleton base is registered after the class that names it, relying on the same late
    // resolution as Square and Shape.
    a_binder.SingletonBase<TestManager>("Singleton_d2t_TestManager");
    // The same C++ function as Widget's static Add, here a plain function of the module.
    a_binder.Function<&Widget::Add>("add", "a free function");
    a_binder.EndModule();
}

} // namespace d2test
