// The binder's metadata and userdata layout: what one bound class, method and accessor is, and the box that
// carries a framework object or a value in Lua. Used by lua_binder.h and the binder's runtime.
#pragma once

#include "engine/object.h"
#include "script/lua_api.h"
#include "script/lua_ref.h"

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace cs::lua
{

using Upcast = void* (*)(void*);

// One way of calling a bound function. match gives 0 (does not fit), 1 (fits after widening an integral
// number to a float parameter, or a missing argument taken as nil) or 2 (fits exactly); call pushes the
// results.
struct Overload
{
    int (*match)(lua_State* L, int a_nFirst, int a_nCount) = nullptr;
    int (*call)(lua_State* L, int a_nFirst, void* a_self) = nullptr;
    std::string (*describe)() = nullptr;
};

struct ClassInfo;

// A method, static function, constructor or free function with its overloads.
struct MethodInfo
{
    ClassInfo* cls = nullptr; // null for free functions
    std::string fullName;     // "cs.Foo.Bar", used in error texts
    std::string name;
    std::string doc;
    bool isStatic = false;
    bool isCtor = false;
    std::vector<Overload> overloads;
};

// A property or field: get pushes the value, set reads it from a_idx (returns false when the type does not
// fit).
struct AccessorInfo
{
    ClassInfo* cls = nullptr;
    std::string name;
    std::string doc;
    int (*get)(lua_State* L, void* a_self) = nullptr;
    bool (*set)(lua_State* L, void* a_self, int a_idx) = nullptr;
    std::string (*describe)() = nullptr;
};

// A bound class. Process-wide per C++ type (its address is the type's identity in every VM); the per-VM
// tables are found in that VM's registry under the address. Member records are never freed while the process
// runs, since closures of any VM may point at them.
struct ClassInfo
{
    std::string fullName; // "cs.Foo"
    std::string name;     // "Foo"
    std::string module;   // "cs", "" for the global module
    std::string doc;
    const std::type_info* type = nullptr;
    bool isValue = false; // copied into Lua-owned userdata, no identity
    bool isEnum = false;
    size_t valueSize = 0;
    size_t valueAlign = 0;
    void (*copyValue)(void* a_dst, const void* a_src) = nullptr;
    void (*destroyValue)(void* a_p) = nullptr;
    void (*deleteObject)(void* a_p) = nullptr; // frees an object created by New
    bool (*alive)(void* a_p) = nullptr;        // liveness when there is no life record
    const std::shared_ptr<engine::Life>* (*life)(void* a_p) = nullptr; // the object's life record
    struct Base
    {
        const std::type_info* type;
        Upcast up;
        ClassInfo* cls; // resolved when the binder finishes
    };
    std::vector<Base> bases;
    std::vector<MethodInfo*> methods; // instance methods
    std::vector<MethodInfo*> statics; // static functions, including New
    std::vector<AccessorInfo*> accessors;
    std::vector<std::pair<std::string, long long>> enumValues;
    bool hasAccessors = false; // own or inherited, known after the binder finishes
};

enum class EBoxKind : uint8_t
{
    Ref,    // points at a framework object that C++ owns
    Owned,  // a framework object created by New, freed with the userdata
    Value,  // a copy stored inside the userdata
    Opaque, // a pointer of an unbound type, checked by its C++ type only
};

inline constexpr uint64_t kBoxMagic = 0x6432426f78ull << 8; // tags the binder's userdata

// Layout of every userdata the binder makes; value storage follows at kValueOffset.
struct ObjBox
{
    uint64_t magic = kBoxMagic;
    void* p = nullptr;
    ClassInfo* cls = nullptr;
    const std::type_info* type = nullptr;
    std::shared_ptr<engine::Life> life;
    void (*destroy)(void*) = nullptr;
    EBoxKind kind = EBoxKind::Ref;
};
inline constexpr size_t kValueOffset = (sizeof(ObjBox) + 7) / 8 * 8;

// The box at a_idx, or null when the value there is not one of the binder's userdata.
inline ObjBox* ToBox(lua_State* L, int a_idx)
{
    // Light userdata have no length, so the size check also refuses them.
    void* u = lua_touserdata(L, a_idx);
    if (!u || lua_objlen(L, a_idx) < sizeof(ObjBox))
        return nullptr;
    auto* b = static_cast<ObjBox*>(u);
    return b->magic == kBoxMagic ? b : nullptr;
}

inline bool IsAlive(const ObjBox* a_b)
{
    if (a_b->life)
        return a_b->life->alive;
    if (a_b->kind == EBoxKind::Ref && a_b->cls && a_b->cls->alive)
        return a_b->cls->alive(a_b->p);
    return a_b->p != nullptr;
}

// The box's pointer as a pointer to a_target (a base or the class itself), or null when it is not one.
void* CastSlow(void* a_p, const ClassInfo* a_cls, const ClassInfo* a_target);
inline void* CastTo(const ObjBox* a_b, const ClassInfo* a_target)
{
    if (a_b->cls == a_target)
        return a_b->p;
    return a_b->cls && a_target ? CastSlow(a_b->p, a_b->cls, a_target) : nullptr;
}

// Pushes a framework object of static class a_cls (an opaque handle when a_cls is null or not bound in this
// VM). Null and destroyed objects are pushed as nil. a_nIdentity is the stack index of the identity table, or
// 0.
void PushObject(lua_State* L, void* a_p, ClassInfo* a_cls, const std::type_info* a_type, int a_nIdentity = 0);
// Pushes a new userdata holding a copy of the value at a_src.
void PushValue(lua_State* L, const void* a_src, ClassInfo* a_cls);
// Pushes a new userdata owning an object created by New.
void PushOwned(lua_State* L, void* a_p, ClassInfo* a_cls);
// Pushes a new userdata for a value of an unbound type; the caller constructs it and sets its destroy.
void* NewOpaqueValue(lua_State* L, const std::type_info* a_type, size_t a_nSize);
// Reserves a value userdata of class a_cls and gives its storage (constructors fill it in place).
void* NewValueBox(lua_State* L, ClassInfo* a_cls);

// The error paths shared by every binding: each pushes the message and gives -1 for the caller to raise.
int PushError(lua_State* L, std::string_view a_strMessage);
int InvalidArguments(lua_State* L, const MethodInfo* a_m);
int IndexNil(lua_State* L, std::string_view a_strMember);
// The same for the binding being run (its MethodInfo is upvalue 1).
int InvalidArgumentsHere(lua_State* L);
int IndexNilHere(lua_State* L);

// Count of values, trailing nils not counted.
inline int TrimmedTop(lua_State* L)
{
    int n = lua_gettop(L);
    while (n > 0 && lua_type(L, n) == LUA_TNIL)
        --n;
    return n;
}

} // namespace cs::lua
