// The binder's runtime: per-VM class records, member metamethods, overload dispatch, registration and the
// flattening pass.
#include "script/lua_binder.h"
#include "script/lua_binder_internal.h"

#include "script/script_texts.h"

#include "core/logger.h"

#include <cstdio>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace cs::lua
{

namespace
{

// Builds the Lua side of bound C++ classes and answers the script calls on them. Registration
// fills one record table per class in the VM's registry; Finish then resolves bases, copies
// inherited members down and installs the metamethods, so it has to run after the classes and
// their bases are registered. From then on a closure finds its MethodInfo or AccessorInfo through
// its upvalues, checks and casts the boxed object and calls the C++ function. Bodies report
// failure as a negative count with the message on top.
std::unordered_map<std::type_index, ClassInfo*>& ClassesByType()
{
    // Allocated once and never deleted, so the map outlives static destructors at exit; the
    // binders of all VMs in the process share it.
    static auto* s_map = new std::unordered_map<std::type_index, ClassInfo*>();
    return *s_map;
}

// Every method and accessor record ever made. Records outlive re-registration (closures of any VM may point
// at them) and stay reachable until the process ends.
struct Archive
{
    std::vector<std::unique_ptr<MethodInfo>> methods;
    std::vector<std::unique_ptr<AccessorInfo>> accessors;
};
Archive& Records()
{
    static auto* s_archive = new Archive();
    return *s_archive;
}

MethodInfo* NewMethod()
{
    Records().methods.push_back(std::make_unique<MethodInfo>());
    return Records().methods.back().get();
}

std::string KeyText(lua_State* L, int a_idx)
{
    if (lua_type(L, a_idx) == LUA_TSTRING || lua_type(L, a_idx) == LUA_TNUMBER)
        return std::string(ToStringView(L, a_idx));
    return luaL_typename(L, a_idx);
}

// __index of classes with properties or fields. Upvalues: class, identity, methods, getters, setters.
int IndexBody(lua_State* L)
{
    const ObjBox* b = ToBox(L, 1);
    if (!b || !IsAlive(b))
        return IndexNil(L, KeyText(L, 2));
    lua_pushvalue(L, 2);
    lua_rawget(L, UpvalueIndex(3));
    if (lua_type(L, -1) != LUA_TNIL)
        return 1;
    Pop(L, 1);
    lua_pushvalue(L, 2);
    lua_rawget(L, UpvalueIndex(4));
    const auto* a = static_cast<const AccessorInfo*>(lua_touserdata(L, -1));
    Pop(L, 1);
    // An unknown member reads as nil, whereas NewIndexBody raises an error for a write to one.
    if (!a)
        return 0;
    // Finish may have copied the accessor from an ancestor, so the object is cast to the class
    // that declared it before the getter sees the pointer.
    void* self = CastTo(b, a->cls);
    if (!self)
        return 0;
    return Guard(L, [&] { return a->get(L, self); });
}

// Writes a property through its setter, with the upvalues laid out as for IndexBody. When no
// setter is found, the getters in upvalue 4 tell a read-only member from an unknown one, which
// changes only the message.
int NewIndexBody(lua_State* L)
{
    const auto* cls = static_cast<const ClassInfo*>(lua_touserdata(L, UpvalueIndex(1)));
    const ObjBox* b = ToBox(L, 1);
    if (!b || !IsAlive(b))
        return IndexNil(L, KeyText(L, 2));
    lua_pushvalue(L, 2);
    lua_rawget(L, UpvalueIndex(5));
    const auto* a = static_cast<const AccessorInfo*>(lua_touserdata(L, -1));
    Pop(L, 1);
    if (!a)
    {
        lua_pushvalue(L, 2);
        lua_rawget(L, UpvalueIndex(4));
        const bool readable = lua_type(L, -1) != LUA_TNIL;
        Pop(L, 1);
        return PushError(L, texts::Format(readable ? texts::kReadOnlyMember : texts::kUnknownMember,
                                          cls->fullName, KeyText(L, 2)));
    }
    void* self = CastTo(b, a->cls);
    if (!self)
        return PushError(L, texts::Format(texts::kUnknownMember, cls->fullName, KeyText(L, 2)));
    // The setter answers false for a value it does not take; -2 carries that out of Guard, and the
    // message is built afterwards.
    const int r = Guard(L, [&] { return a->set(L, self, 3) ? 0 : -2; });
    if (r == -2)
        return PushError(L, std::string(texts::kInvalidArguments) + a->cls->fullName + "." + a->name);
    return r;
}

// __newindex of enum tables.
int ReadOnlyEntry(lua_State* L)
{
    {
        const auto* cls = static_cast<const ClassInfo*>(lua_touserdata(L, UpvalueIndex(1)));
        PushError(L, texts::Format(texts::kReadOnlyTable, cls->fullName, KeyText(L, 2)));
    }
    // Raised outside the block because lua_error does not return and may skip destructors; the
    // strings built for the message are already destroyed here.
    return lua_error(L);
}

int IntToEnumBody(lua_State* L)
{
    const auto* m = static_cast<const MethodInfo*>(lua_touserdata(L, UpvalueIndex(1)));
    if (TrimmedTop(L) != 1 || Arg<int>::Match(L, 1) == 0)
        return InvalidArguments(L, m);
    lua_pushvalue(L, 1);
    return 1;
}

// Finds self for an instance method, scores the overloads against the arguments and calls one. For
// obj:f(5, nil) the trimmed count is 2, so first becomes 2 and n becomes 1; a static f(5, nil)
// keeps first at 1 and n at 1.
int OverloadBody(lua_State* L)
{
    const auto* m = static_cast<const MethodInfo*>(lua_touserdata(L, UpvalueIndex(1)));
    int first = 1;
    int n = TrimmedTop(L);
    void* self = nullptr;
    if (!m->isStatic)
    {
        const ObjBox* b = ToBox(L, 1);
        if (!b)
            return lua_type(L, 1) <= LUA_TNIL ? IndexNil(L, m->name) : InvalidArguments(L, m);
        if (!IsAlive(b))
            return IndexNil(L, m->name);
        self = CastTo(b, m->cls);
        if (!self)
            return InvalidArguments(L, m);
        first = 2;
        n = n > 0 ? n - 1 : 0;
    }
    // First the first overload that fits exactly, then the first that fits at all.
    const Overload* pick = nullptr;
    // Within a pass the registration order decides. Scores 1, 2, 2 pick the second overload in
    // pass 2; scores 0, 1, 1 find nothing there, and pass 1 again takes the second.
    for (int pass = 2; pass >= 1 && !pick; --pass)
        for (const Overload& o : m->overloads)
            if (o.match(L, first, n) >= pass)
            {
                pick = &o;
                break;
            }
    if (!pick)
        return InvalidArguments(L, m);
    const int top = lua_gettop(L);
    const int r = Guard(L, [&] { return pick->call(L, first, self); });
    StackGuard::CheckResults(L, top, r);
    return r;
}

// Copies the entries of table a_from missing in table a_to (both absolute indices); functions only when
// a_bFunctionsOnly. "New" is never inherited.
void CopyMissing(lua_State* L, int a_from, int a_to, bool a_bFunctionsOnly)
{
    lua_pushnil(L);
    while (lua_next(L, a_from) != 0)
    {
        // The key's type is tested before its text is read, because lua_tolstring would turn a
        // number key into a string in place and confuse lua_next.
        const bool skip = (a_bFunctionsOnly && lua_type(L, -1) != LUA_TFUNCTION) ||
                          (lua_type(L, -2) == LUA_TSTRING && ToStringView(L, -2) == "New");
        if (!skip)
        {
            lua_pushvalue(L, -2);
            lua_rawget(L, a_to);
            const bool present = lua_type(L, -1) != LUA_TNIL;
            Pop(L, 1);
            if (!present)
            {
                lua_pushvalue(L, -2);
                lua_pushvalue(L, -2);
                lua_rawset(L, a_to);
            }
        }
        Pop(L, 1);
    }
}

// Copies accessors from a_from's getters/setters (record at a_fromRec) where a_to has no getter of that name.
void CopyAccessors(lua_State* L, int a_fromRec, int a_toRec)
{
    lua_rawgeti(L, a_fromRec, kGetters);
    const int fromGet = lua_gettop(L);
    lua_rawgeti(L, a_fromRec, kSetters);
    const int fromSet = lua_gettop(L);
    lua_rawgeti(L, a_toRec, kGetters);
    const int toGet = lua_gettop(L);
    lua_rawgeti(L, a_toRec, kSetters);
    const int toSet = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, fromGet) != 0)
    {
        lua_pushvalue(L, -2);
        lua_rawget(L, toGet);
        const bool present = lua_type(L, -1) != LUA_TNIL;
        Pop(L, 1);
        if (!present)
        {
            lua_pushvalue(L, -2);
            lua_pushvalue(L, -2);
            lua_rawset(L, toGet);
            // The setter goes along with its getter. A read-only accessor has none, so nil is
            // stored and the property stays read-only in the derived class.
            lua_pushvalue(L, -2);
            lua_pushvalue(L, -1);
            lua_rawget(L, fromSet);
            lua_rawset(L, toSet);
        }
        Pop(L, 1);
    }
    lua_settop(L, fromGet - 1);
}

// a_idx must be absolute, as the pushed key shifts relative indices. On an empty table lua_next
// has already popped the key and pushes nothing; otherwise key and value are dropped here.
bool TableEmpty(lua_State* L, int a_idx)
{
    lua_pushnil(L);
    if (lua_next(L, a_idx) == 0)
        return true;
    Pop(L, 2);
    return false;
}

// Depth first, each class once: if D has bases B and C, which both derive from A, the order is B,
// A, C, so a member of A wins over one of C. Bases that Finish could not resolve are null and
// skipped.
void CollectAncestors(const ClassInfo* a_cls, std::vector<const ClassInfo*>& a_out)
{
    for (const ClassInfo::Base& base : a_cls->bases)
        if (base.cls && std::find(a_out.begin(), a_out.end(), base.cls) == a_out.end())
        {
            a_out.push_back(base.cls);
            CollectAncestors(base.cls, a_out);
        }
}

} // namespace

int OverloadEntry(lua_State* L)
{
    const int r = OverloadBody(L);
    return r < 0 ? lua_error(L) : r;
}

namespace
{
// Pushes the table stored under a_strName in the table on top, creating and storing it when missing.
void PushSubTable(lua_State* L, std::string_view a_strName)
{
    PushString(L, a_strName);
    lua_rawget(L, -2);
    if (lua_type(L, -1) == LUA_TTABLE)
        return;
    Pop(L, 1);
    lua_createtable(L, 0, 0);
    PushString(L, a_strName);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
}
} // namespace

LuaBinder::LuaBinder(lua_State* L) : m_L(L), m_start(std::chrono::steady_clock::now())
{
    EnsureVmTables(L);
}

void LuaBinder::BeginModule(std::string_view a_strName)
{
    if (a_strName.empty() || a_strName == "_G")
        return;
    StackGuard guard(m_L);
    _PushModule();
    PushSubTable(m_L, a_strName);
    Pop(m_L, 2);
    // Added last, because _PushModule walks this list and must find a table for each name in it.
    m_modules.emplace_back(a_strName);
}

void LuaBinder::EndModule()
{
    if (!m_modules.empty())
        m_modules.pop_back();
}

void LuaBinder::_PushModule()
{
    lua_pushvalue(m_L, LUA_GLOBALSINDEX);
    for (const std::string& m : m_modules)
    {
        PushString(m_L, m);
        lua_rawget(m_L, -2);
        lua_replace(m_L, -2);
    }
}

ClassInfo* LuaBinder::_BeginClass(ClassInfo* a_cls, std::string_view a_strName, std::string_view a_strDoc,
                                  const std::type_info* a_type)
{
    StackGuard guard(m_L);
    std::string module;
    for (const std::string& m : m_modules)
        module += (module.empty() ? "" : ".") + m;
    a_cls->name = a_strName;
    a_cls->module = module;
    a_cls->fullName = module.empty() ? std::string(a_strName) : module + "." + std::string(a_strName);
    a_cls->doc = a_strDoc;
    a_cls->type = a_type;
    // Records of an earlier registration stay alive: closures of other VMs may still point at them.
    a_cls->bases.clear();
    a_cls->methods.clear();
    a_cls->statics.clear();
    a_cls->accessors.clear();
    a_cls->enumValues.clear();
    ClassesByType()[std::type_index(*a_type)] = a_cls;
    if (std::find(m_classes.begin(), m_classes.end(), a_cls) == m_classes.end())
        m_classes.push_back(a_cls);

    // The class address is the record's registry key. It waits below the table being filled, and
    // the final rawset replaces any record of an earlier registration in this VM.
    lua_pushlightuserdata(m_L, a_cls);
    lua_createtable(m_L, 5, 0);
    lua_createtable(m_L, 0, 4);
    lua_rawseti(m_L, -2, kMeta);
    for (int slot : {kMethods, kGetters, kSetters})
    {
        lua_createtable(m_L, 0, 0);
        lua_rawseti(m_L, -2, slot);
    }
    _PushModule();
    PushSubTable(m_L, a_strName);
    lua_rawseti(m_L, -3, kClassTable);
    Pop(m_L, 1);
    lua_rawset(m_L, LUA_REGISTRYINDEX);
    return a_cls;
}

// Stores the new closure in the methods table, in the class table for a static, or in the open
// module when a_cls is null. This replaces an earlier closure of that name, so all overloads of a
// name have to come in one call.
MethodInfo* LuaBinder::_AddFunction(ClassInfo* a_cls, std::string_view a_strName, std::string_view a_strDoc,
                                    bool a_bInstance, std::vector<Overload> a_overloads,
                                    lua_CFunction a_entry)
{
    StackGuard guard(m_L);
    MethodInfo* m = NewMethod();
    m->cls = a_cls;
    m->name = a_strName;
    m->doc = a_strDoc;
    m->isStatic = !a_bInstance;
    m->overloads = std::move(a_overloads);
    if (a_cls)
    {
        m->fullName = a_cls->fullName + "." + m->name;
        (a_bInstance ? a_cls->methods : a_cls->statics).push_back(m);
        PushRecord(m_L, a_cls);
        lua_rawgeti(m_L, -1, a_bInstance ? kMethods : kClassTable);
        lua_replace(m_L, -2);
    }
    else
    {
        std::string module;
        for (const std::string& s : m_modules)
            module += s + ".";
        m->fullName = module + m->name;
        m_functions.push_back(m);
        _PushModule();
    }
    PushString(m_L, a_strName);
    lua_pushlightuserdata(m_L, m);
    PushIdentity(m_L);
    lua_pushcclosure(m_L, a_entry, 2);
    lua_rawset(m_L, -3);
    Pop(m_L, 1);
    return m;
}

// One record serves both tables: the getters table always receives it, the setters table only when
// a_set is given. NewIndexBody relies on that gap to recognise a read-only property.
void LuaBinder::_AddAccessor(ClassInfo* a_cls, std::string_view a_strName, std::string_view a_strDoc,
                             int (*a_get)(lua_State*, void*), bool (*a_set)(lua_State*, void*, int),
                             std::string (*a_describe)())
{
    StackGuard guard(m_L);
    Records().accessors.push_back(std::make_unique<AccessorInfo>(
        AccessorInfo{a_cls, std::string(a_strName), std::string(a_strDoc), a_get, a_set, a_describe}));
    AccessorInfo* a = Records().accessors.back().get();
    a_cls->accessors.push_back(a);
    PushRecord(m_L, a_cls);
    lua_rawgeti(m_L, -1, kGetters);
    PushString(m_L, a_strName);
    lua_pushlightuserdata(m_L, a);
    lua_rawset(m_L, -3);
    Pop(m_L, 1);
    if (a_set)
    {
        lua_rawgeti(m_L, -1, kSetters);
        PushString(m_L, a_strName);
        lua_pushlightuserdata(m_L, a);
        lua_rawset(m_L, -3);
        Pop(m_L, 1);
    }
    Pop(m_L, 1);
}

void LuaBinder::_FinishEnum(ClassInfo* a_cls)
{
    StackGuard guard(m_L);
    PushRecord(m_L, a_cls);
    lua_rawgeti(m_L, -1, kClassTable);
    lua_createtable(m_L, 0, 2);
    // The values go into a separate table behind __index. __newindex fires only for keys absent
    // from the class table, so enumerators stored there directly could be overwritten without an
    // error.
    lua_createtable(m_L, 0, static_cast<int>(a_cls->enumValues.size()) + 1);
    for (const auto& [name, value] : a_cls->enumValues)
    {
        PushString(m_L, name);
        lua_pushnumber(m_L, static_cast<lua_Number>(value));
        lua_rawset(m_L, -3);
    }
    MethodInfo* m = NewMethod();
    m->cls = a_cls;
    m->name = "IntToEnum";
    m->fullName = a_cls->fullName + ".IntToEnum";
    m->isStatic = true;
    m->doc = "the enumeration value of a number";
    a_cls->statics.push_back(m);
    lua_pushlightuserdata(m_L, m);
    PushIdentity(m_L);
    lua_pushcclosure(m_L, CheckedEntry<IntToEnumBody>, 2);
    lua_setfield(m_L, -2, "IntToEnum");
    lua_setfield(m_L, -2, "__index");
    lua_pushlightuserdata(m_L, a_cls);
    lua_pushcclosure(m_L, ReadOnlyEntry, 1);
    lua_setfield(m_L, -2, "__newindex");
    lua_setmetatable(m_L, -2);
    Pop(m_L, 2);
}

// Completes the classes of this binder. Bases are resolved here and not on registration, so a
// class may be registered before its base.
void LuaBinder::Finish()
{
    StackGuard guard(m_L);
    auto& byType = ClassesByType();
    for (ClassInfo* cls : m_classes)
        for (ClassInfo::Base& base : cls->bases)
        {
            auto it = byType.find(std::type_index(*base.type));
            base.cls = it == byType.end() ? nullptr : it->second;
        }
    // Second pass: every ancestor's members are copied into the class's own tables (nearest ancestor first,
    // own members win), so a lookup never walks a chain.
    for (ClassInfo* cls : m_classes)
    {
        std::vector<const ClassInfo*> ancestors;
        CollectAncestors(cls, ancestors);
        // An ancestor may or may not be flattened already; since CollectAncestors lists it ahead
        // of its own ancestors, the same member wins either way.
        PushRecord(m_L, cls);
        const int rec = lua_gettop(m_L);
        for (const ClassInfo* a : ancestors)
        {
            PushRecord(m_L, a);
            const int from = lua_gettop(m_L);
            // The type map spans the process, so a base may be known from another VM's
            // registration and have no record in this one; it is then skipped.
            if (lua_type(m_L, from) != LUA_TTABLE)
            {
                Pop(m_L, 1);
                continue;
            }
            for (int slot : {kMethods, kClassTable})
            {
                lua_rawgeti(m_L, from, slot);
                lua_rawgeti(m_L, rec, slot);
                // The indices are absolute, since CopyMissing pushes onto the stack. From the
                // class table only functions are inherited, so nested tables stay with their own
                // class.
                CopyMissing(m_L, lua_gettop(m_L) - 1, lua_gettop(m_L), slot == kClassTable);
                Pop(m_L, 2);
            }
            CopyAccessors(m_L, from, rec);
            Pop(m_L, 1);
        }
        lua_rawgeti(m_L, rec, kGetters);
        lua_rawgeti(m_L, rec, kSetters);
        // rec was the top, so the two tables sit at rec + 1 and rec + 2. Testing after the copy
        // lets inherited properties count too.
        cls->hasAccessors = !TableEmpty(m_L, rec + 1) || !TableEmpty(m_L, rec + 2);
        Pop(m_L, 2);

        lua_rawgeti(m_L, rec, kMeta);
        SetBoxMetamethods(m_L);
        // With the methods table as __index a lookup runs no binder code, so OverloadBody has to
        // catch a dead object at the call. Properties need IndexBody, which expects its upvalues
        // in exactly this order.
        if (cls->hasAccessors)
        {
            lua_pushlightuserdata(m_L, cls);
            PushIdentity(m_L);
            lua_rawgeti(m_L, rec, kMethods);
            lua_rawgeti(m_L, rec, kGetters);
            lua_rawgeti(m_L, rec, kSetters);
            lua_pushcclosure(m_L, CheckedEntry<IndexBody>, 5);
        }
        else
            lua_rawgeti(m_L, rec, kMethods); // the plain layout: methods straight in __index
        lua_setfield(m_L, -2, "__index");
        lua_pushlightuserdata(m_L, cls);
        PushIdentity(m_L);
        lua_rawgeti(m_L, rec, kMethods);
        lua_rawgeti(m_L, rec, kGetters);
        lua_rawgeti(m_L, rec, kSetters);
        // Installed in both layouts: without accessors both lookups find nothing, so a write to a
        // live object raises the unknown member error.
        lua_pushcclosure(m_L, CheckedEntry<NewIndexBody>, 5);
        lua_setfield(m_L, -2, "__newindex");
        Pop(m_L, 2);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    Logger::Log(texts::kRegisterCost, seconds);
}

} // namespace cs::lua
