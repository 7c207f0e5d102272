// Script binding of Vector3Int, a value type copied into Lua: construction, components, zero and one, the
// fixed-point helpers and the operators (+, -, * and ==). The conversion to the engine's integer vector and
// the inequality operator are not bound (Lua's ~= uses ==).
#include "core/containers/vector3_int.h"

#include "world/bindings/binding_support.h"
#include "world/bindings/bindings.h"

namespace cs::bindings
{
namespace
{

Vector3Int Zero()
{
    return Vector3Int::zero;
}
Vector3Int One()
{
    return Vector3Int::one;
}
Vector3Int Add(const Vector3Int& a_a, const Vector3Int& a_b)
{
    return a_a + a_b;
}
Vector3Int Subtract(const Vector3Int& a_a, const Vector3Int& a_b)
{
    return a_a - a_b;
}
Vector3Int Multiply(const Vector3Int& a_a, const Vector3Int& a_b)
{
    return a_a * a_b;
}
Vector3Int Scale(const Vector3Int& a_v, int32_t a_nScale)
{
    return a_v * a_nScale;
}
bool Equal(const Vector3Int& a_a, const Vector3Int& a_b)
{
    return a_a == a_b;
}

// The + and - operators: two vectors go straight to the arithmetic; anything else takes the bound static
// function (upvalue 1), with its overloads and its error text.
template <Vector3Int (*Op)(const Vector3Int&, const Vector3Int&)>
int FastOperator(lua_State* L)
{
    lua::ClassInfo* cls = lua::ClassSlot<Vector3Int>::ms_info;
    const lua::ObjBox* a = lua::ToBox(L, 1);
    const lua::ObjBox* b = lua::ToBox(L, 2);
    if (lua_gettop(L) == 2 && a && b && a->cls == cls && b->cls == cls && a->kind == lua::EBoxKind::Value &&
        b->kind == lua::EBoxKind::Value)
    {
        const Vector3Int r = Op(*static_cast<const Vector3Int*>(a->p), *static_cast<const Vector3Int*>(b->p));
        lua::PushValue(L, &r, cls);
        return 1;
    }
    lua_pushvalue(L, lua::UpvalueIndex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

} // namespace

void BindVector3Int(LuaBinder& a_binder)
{
    using lua::Ctor;
    a_binder.ValueClass<Vector3Int>("Vector3Int", "fixed-point integer vector, 1000 units per unit")
        .New<Ctor<>, Ctor<int32_t, int32_t, int32_t>, Ctor<const Vector3Int&>>(
            "(0, 0, 0), from three integers, or a copy")
        .Field<&Vector3Int::x>("x", "x in thousandths")
        .Field<&Vector3Int::y>("y", "y in thousandths")
        .Field<&Vector3Int::z>("z", "z in thousandths")
        .Static<&Vector3Int::FromVector3>("FromVector3", "each component times 1000, truncated toward zero")
        .Method<&Vector3Int::ToVector3>("ToVector3", "each component divided by 1000")
        .Method<&Vector3Int::Square>("Square", "x*x + y*y + z*z in 32-bit arithmetic")
        .Method<&Vector3Int::GetSign>("GetSign", "per component 1000, 0 or -1000 by its sign")
        .Static<&Add>("op_Addition", "the sum per component (also the + operator)")
        .Static<&Subtract>("op_Subtraction", "the difference per component (also the - operator)")
        .Static<&Multiply, &Scale>(
            "op_Multiply", "per component (a*b)/1000, or (c*s)/1000 by an integer (also the * operator)")
        .Static<&Equal>("op_Equality", "true when all three components are equal (also the == operator)");
    StaticProperty<Vector3Int, &Zero>(a_binder, "zero", "(0, 0, 0)");
    StaticProperty<Vector3Int, &One>(a_binder, "one", "(1000, 1000, 1000)");
}

void FinishVector3Int(LuaBinder& a_binder)
{
    lua_State* L = a_binder.GetState();
    lua::StackGuard guard(L);
    lua::ClassInfo* cls = lua::ClassSlot<Vector3Int>::ms_info;
    lua::PushValue(L, &Vector3Int::zero, cls);
    if (!lua_getmetatable(L, -1))
    {
        lua::Pop(L, 1);
        return;
    }
    lua_getglobal(L, "Vector3Int");
    // The operators are the bound static functions, so they share their argument checks and error texts.
    for (const auto& [meta, name] : {std::pair{"__mul", "op_Multiply"}, std::pair{"__eq", "op_Equality"}})
    {
        lua_getfield(L, -1, name);
        lua_setfield(L, -3, meta);
    }
    // + and - are the hot ones in battle code: a direct path for two vectors.
    lua_getfield(L, -1, "op_Addition");
    lua_pushcclosure(L, &FastOperator<&Add>, 1);
    lua_setfield(L, -3, "__add");
    lua_getfield(L, -1, "op_Subtraction");
    lua_pushcclosure(L, &FastOperator<&Subtract>, 1);
    lua_setfield(L, -3, "__sub");
    lua::Pop(L, 3);
}

} // namespace cs::bindings
