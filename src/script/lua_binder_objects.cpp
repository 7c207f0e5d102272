// The binder's userdata: boxes for objects, values and opaque handles, the identity table, their metamethods,
// casts to base classes and the shared error paths.
#include "script/lua_binder.h"
#include "script/lua_binder_internal.h"

#include "script/script_texts.h"

#include <new>

namespace cs::lua
{

namespace
{

// Registry keys (their addresses).
const char kIdentityKey = 0;
const char kOpaqueKey = 0;

int GcBox(lua_State* L)
{
    auto* b = ToBox(L, 1);
    if (!b)
        return 0;
    if (b->kind == EBoxKind::Owned && b->cls && b->cls->deleteObject)
        b->cls->deleteObject(b->p);
    else if (b->destroy)
        b->destroy(b->p);
    b->~ObjBox();
    b->magic = 0;
    return 0;
}

int ToStringBox(lua_State* L)
{
    const ObjBox* b = ToBox(L, 1);
    const char* name = b && b->cls ? b->cls->fullName.c_str() : "opaque";
    lua_pushfstring(L, "%s: %p", name, b ? b->p : nullptr);
    return 1;
}

// Two userdata of the same framework object (reached under different static classes) are equal.
int EqBox(lua_State* L)
{
    const ObjBox* a = ToBox(L, 1);
    const ObjBox* b = ToBox(L, 2);
    const bool eq = a && b && a->kind != EBoxKind::Value && b->kind != EBoxKind::Value && a->p == b->p;
    lua_pushboolean(L, eq ? 1 : 0);
    return 1;
}

ObjBox* NewBox(lua_State* L, size_t a_nExtra)
{
    void* mem = lua_newuserdata(L, kValueOffset + a_nExtra);
    return new (mem) ObjBox();
}

void* Storage(ObjBox* a_b)
{
    return reinterpret_cast<char*>(a_b) + kValueOffset;
}

// Sets the metatable of the box on top: the class's, or the opaque one.
void SetBoxMeta(lua_State* L, const ClassInfo* a_cls)
{
    if (a_cls)
    {
        PushRecord(L, a_cls);
        if (lua_type(L, -1) == LUA_TTABLE)
        {
            lua_rawgeti(L, -1, kMeta);
            lua_setmetatable(L, -3);
            Pop(L, 1);
            return;
        }
        Pop(L, 1);
    }
    EnsureVmTables(L);
    lua_pushlightuserdata(L, const_cast<char*>(&kOpaqueKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_setmetatable(L, -2);
}

} // namespace

void SetBoxMetamethods(lua_State* L)
{
    PushCFunction(L, GcBox);
    lua_setfield(L, -2, "__gc");
    PushCFunction(L, ToStringBox);
    lua_setfield(L, -2, "__tostring");
    PushCFunction(L, EqBox);
    lua_setfield(L, -2, "__eq");
}

// Creates the identity table and the opaque metatable of this VM when missing.
void EnsureVmTables(lua_State* L)
{
    StackGuard guard(L);
    lua_pushlightuserdata(L, const_cast<char*>(&kIdentityKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    const bool present = lua_type(L, -1) == LUA_TTABLE;
    Pop(L, 1);
    if (present)
        return;
    lua_pushlightuserdata(L, const_cast<char*>(&kIdentityKey));
    lua_createtable(L, 0, 0);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, const_cast<char*>(&kOpaqueKey));
    lua_createtable(L, 0, 3);
    SetBoxMetamethods(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void PushIdentity(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&kIdentityKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Pushes the class record of a_cls in this VM (nil when the class is not bound here).
void PushRecord(lua_State* L, const ClassInfo* a_cls)
{
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(a_cls));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

void* CastSlow(void* a_p, const ClassInfo* a_cls, const ClassInfo* a_target)
{
    if (a_cls == a_target)
        return a_p;
    for (const ClassInfo::Base& base : a_cls->bases)
        if (base.cls)
            if (void* p = CastSlow(base.up(a_p), base.cls, a_target))
                return p;
    return nullptr;
}

int PushError(lua_State* L, std::string_view a_strMessage)
{
    PushString(L, a_strMessage);
    return -1;
}

int InvalidArguments(lua_State* L, const MethodInfo* a_m)
{
    if (a_m->isCtor)
        return PushError(L, std::string(texts::kInvalidCtorArguments) + a_m->fullName);
    return PushError(L, std::string(texts::kInvalidArguments) + a_m->fullName);
}

int IndexNil(lua_State* L, std::string_view a_strMember)
{
    return PushError(L, std::string(texts::kIndexNilPrefix) + std::string(a_strMember) +
                            std::string(texts::kIndexNilSuffix));
}

int InvalidArgumentsHere(lua_State* L)
{
    return InvalidArguments(L, static_cast<const MethodInfo*>(lua_touserdata(L, UpvalueIndex(1))));
}

int IndexNilHere(lua_State* L)
{
    return IndexNil(L, static_cast<const MethodInfo*>(lua_touserdata(L, UpvalueIndex(1)))->name);
}

void PushObject(lua_State* L, void* a_p, ClassInfo* a_cls, const std::type_info* a_type, int a_nIdentity)
{
    if (!a_p)
    {
        lua_pushnil(L);
        return;
    }
    const std::shared_ptr<engine::Life>* life = a_cls && a_cls->life ? a_cls->life(a_p) : nullptr;
    if (life && !(*life)->alive)
    {
        lua_pushnil(L); // a destroyed engine object reads as nil
        return;
    }
    if (a_cls && !life && a_cls->alive && !a_cls->alive(a_p))
    {
        lua_pushnil(L);
        return;
    }
    const bool identity = a_cls && (life || a_cls->alive);
    // The identity table: the caller's upvalue when it has one, else pushed from the registry (and dropped at
    // the end, under the result).
    int idt = a_nIdentity;
    const bool pushedTable = identity && !idt;
    if (pushedTable)
    {
        EnsureVmTables(L);
        PushIdentity(L);
        idt = lua_gettop(L);
    }
    if (identity)
    {
        lua_pushlightuserdata(L, a_p);
        lua_rawget(L, idt);
        // Only the binder stores into the identity table, so a hit is one of its boxes. The same address with
        // the same life record (checked alive above) is the same live object.
        auto* b = static_cast<ObjBox*>(lua_touserdata(L, -1));
        if (b && b->p == a_p && b->life.get() == (life ? life->get() : nullptr))
        {
            bool same = b->cls == a_cls || CastTo(b, a_cls) == a_p;
            if (!same && CastSlow(a_p, a_cls, b->cls) == b->p)
            {
                b->cls = a_cls; // now known under a more derived class
                same = true;
            }
            if (same)
            {
                if (pushedTable)
                    lua_replace(L, idt);
                return;
            }
        }
        Pop(L, 1);
    }
    ObjBox* b = NewBox(L, 0);
    b->p = a_p;
    b->cls = a_cls;
    b->type = a_type;
    b->kind = a_cls ? EBoxKind::Ref : EBoxKind::Opaque;
    if (life)
        b->life = *life;
    SetBoxMeta(L, a_cls);
    if (a_cls && lua_getmetatable(L, -1))
    {
        // A class not bound in this VM got the opaque metatable: the box is an opaque handle.
        lua_pushlightuserdata(L, const_cast<char*>(&kOpaqueKey));
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (lua_rawequal(L, -1, -2))
        {
            b->kind = EBoxKind::Opaque;
            b->cls = nullptr;
        }
        Pop(L, 2);
    }
    if (identity && b->kind == EBoxKind::Ref)
    {
        lua_pushlightuserdata(L, a_p);
        lua_pushvalue(L, -2);
        lua_rawset(L, idt);
    }
    if (pushedTable)
        lua_replace(L, idt);
}

void* NewValueBox(lua_State* L, ClassInfo* a_cls)
{
    ObjBox* b = NewBox(L, a_cls->valueSize);
    b->p = Storage(b);
    b->cls = a_cls;
    b->type = a_cls->type;
    b->kind = EBoxKind::Value;
    SetBoxMeta(L, a_cls);
    return b->p;
}

void* NewOpaqueValue(lua_State* L, const std::type_info* a_type, size_t a_nSize)
{
    ObjBox* b = NewBox(L, a_nSize);
    b->p = Storage(b);
    b->type = a_type;
    b->kind = EBoxKind::Opaque;
    SetBoxMeta(L, nullptr);
    return b->p;
}

void PushValue(lua_State* L, const void* a_src, ClassInfo* a_cls)
{
    void* mem = NewValueBox(L, a_cls);
    a_cls->copyValue(mem, a_src);
    static_cast<ObjBox*>(lua_touserdata(L, -1))->destroy = a_cls->destroyValue;
}

void PushOwned(lua_State* L, void* a_p, ClassInfo* a_cls)
{
    ObjBox* b = NewBox(L, 0);
    b->p = a_p;
    b->cls = a_cls;
    b->type = a_cls->type;
    b->kind = EBoxKind::Owned;
    SetBoxMeta(L, a_cls);
    EnsureVmTables(L);
    PushIdentity(L);
    lua_pushlightuserdata(L, a_p);
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    Pop(L, 1);
}

} // namespace cs::lua
