// Script binding of cs.BaseTable, cs.RowData and cs.JsonBase: tables loaded by path and read by row id and
// column name; list-valued cells arrive as Lua arrays. Setup (the tools' filler) is not bound.
#include "core/tables/base_table.h"

#include "script/lua_api.h"
#include "script/lua_manager.h"
#include "world/bindings/binding_support.h"
#include "world/bindings/bindings.h"

namespace cs::bindings
{
namespace
{

// A new script array of the values (no reference when there is no VM or no values to give).
template <class T>
LuaTable ToArray(const std::vector<T>* a_values)
{
    // Both the manager and its state can be absent, so each is checked before the raw state is
    // taken; L is null if either is missing.
    LuaManager* lua = LuaManager::TryGet();
    lua_State* L = lua && lua->GetState() ? lua->GetState()->GetState() : nullptr;
    // A null vector ends here without a script table, while an empty one goes on and gives a real
    // table with no elements.
    if (!L || !a_values)
        return {};
    // The size only reserves room. The new table stays on top of the stack while the loop fills
    // it.
    lua_createtable(L, static_cast<int>(a_values->size()), 0);
    for (size_t i = 0; i < a_values->size(); ++i)
    {
        // The branch is chosen at compile time, so the numeric cast is never compiled for strings,
        // nor PushString for numbers.
        if constexpr (std::is_same_v<T, std::string>)
            lua::PushString(L, (*a_values)[i]);
        else
            lua_pushnumber(L, static_cast<double>((*a_values)[i]));
        // The value lies on top with the table just below it, hence -2, and the store pops the
        // value. Lua arrays start at 1: for {7, 9}, i = 0 puts 7 at index 1 and i = 1 puts 9 at
        // index 2.
        lua_rawseti(L, -2, static_cast<int>(i) + 1);
    }
    // The reference is taken while the table is still on the stack; the pop then leaves the stack
    // as deep as it was on entry.
    LuaTable t = LuaTable::FromStack(L, -1);
    lua::Pop(L, 1);
    return t;
}

// Null becomes an empty string, so a script calling GetStringValue cannot tell a missing string
// from an empty one.
std::string Str(const std::string* a_s)
{
    return a_s ? *a_s : std::string();
}

// GetIntValue is overloaded by id and by row. A wrapper with its own name for each form lets
// BindBaseTable pass both as template arguments without casts; the other cell types follow the
// same pattern.
int IntById(BaseTable& t, int id, std::string_view c)
{
    return t.GetIntValue(id, c);
}
int IntByRow(BaseTable& t, RowData* r, std::string_view c)
{
    return t.GetIntValue(r, c);
}
float FloatById(BaseTable& t, int id, std::string_view c)
{
    return t.GetFloatValue(id, c);
}
float FloatByRow(BaseTable& t, RowData* r, std::string_view c)
{
    return t.GetFloatValue(r, c);
}
std::string StringById(BaseTable& t, int id, std::string_view c)
{
    return Str(t.GetStringValue(id, c));
}
std::string StringByRow(BaseTable& t, RowData* r, std::string_view c)
{
    return Str(t.GetStringValue(r, c));
}
// The array getters return a pointer that may be null; ToArray handles that case and copies the
// elements, so script changes to the array do not reach the table's cells.
LuaTable IntArrayById(BaseTable& t, int id, std::string_view c)
{
    return ToArray(t.GetIntArrayValue(id, c));
}
LuaTable IntArrayByRow(BaseTable& t, RowData* r, std::string_view c)
{
    return ToArray(t.GetIntArrayValue(r, c));
}
LuaTable FloatArrayById(BaseTable& t, int id, std::string_view c)
{
    return ToArray(t.GetFloatArrayValue(id, c));
}
LuaTable FloatArrayByRow(BaseTable& t, RowData* r, std::string_view c)
{
    return ToArray(t.GetFloatArrayValue(r, c));
}
LuaTable StringArrayById(BaseTable& t, int id, std::string_view c)
{
    return ToArray(t.GetStringArrayValue(id, c));
}
LuaTable StringArrayByRow(BaseTable& t, RowData* r, std::string_view c)
{
    return ToArray(t.GetStringArrayValue(r, c));
}
// The rows in file order, as an array of RowData.
LuaTable Rows(BaseTable& a_table)
{
    LuaManager* lua = LuaManager::TryGet();
    lua_State* L = lua && lua->GetState() ? lua->GetState()->GetState() : nullptr;
    if (!L)
        return {};
    // Must stay a reference: the loop hands out addresses of these elements, and those of a local
    // copy would dangle once this returns.
    auto& rows = a_table.GetRowData();
    lua_createtable(L, static_cast<int>(rows.size()), 0);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        // Pushes a pointer to the table's own row, not a copy, which is why the RowData binding
        // needs its Alive check.
        LuaArg(&rows[i]).Push(L);
        lua_rawseti(L, -2, static_cast<int>(i) + 1);
    }
    LuaTable t = LuaTable::FromStack(L, -1);
    lua::Pop(L, 1);
    return t;
}
void UnLoadTable(std::string_view a_strPath)
{
    BaseTable::UnLoad(a_strPath);
}
int CmdID(JsonBase& a_json, std::string_view a_strName)
{
    return a_json.GetCmdID(a_strName);
}
// Turns the field into a function, the form Property takes; only this getter is passed for nID.
int RowId(const RowData& a_row)
{
    return a_row.nID;
}

} // namespace

void BindBaseTable(LuaBinder& a_binder)
{
    a_binder.Class<BaseTable>("BaseTable", "a configuration table: typed columns, rows by id")
        .Static<&BaseTable::Load>(
            "Load", "the cached table of a path, loaded on first use; nil when it does not load")
        .Static<&UnLoadTable>("UnLoad", "forgets a cached path and gives its asset back")
        .Method<&BaseTable::GetTableRow>("GetTableRow", "the row with an id, or nil");
    Method<BaseTable, &Rows>(a_binder, "GetRowData", "all rows in file order");
    // Both wrappers share one script name, so the argument after the table, a number or a RowData,
    // has to tell them apart.
    Method<BaseTable, &IntById, &IntByRow>(a_binder, "GetIntValue",
                                           "an int cell by row id or row, and column");
    Method<BaseTable, &FloatById, &FloatByRow>(a_binder, "GetFloatValue", "a float cell");
    Method<BaseTable, &StringById, &StringByRow>(a_binder, "GetStringValue", "a string cell");
    Method<BaseTable, &IntArrayById, &IntArrayByRow>(a_binder, "GetIntArrayValue", "an int-array cell");
    Method<BaseTable, &FloatArrayById, &FloatArrayByRow>(a_binder, "GetFloatArrayValue",
                                                         "a float-array cell");
    Method<BaseTable, &StringArrayById, &StringArrayByRow>(a_binder, "GetStringArrayValue",
                                                           "a string-array cell");
    // A row lives as long as its table is cached: a held row of an unloaded table reads as destroyed.
    a_binder.Class<RowData>("RowData", "one row of a table")
        .Alive([](void* a_p) { return BaseTable::IsLiveRow(static_cast<const RowData*>(a_p)); });
    Property<RowData, &RowId>(a_binder, "nID", "the row id");
    a_binder.Class<JsonBase>("JsonBase", "message names to command ids")
        .Static<&JsonBase::Load>("Load", "the command-id asset, loaded on first use; nil when it cannot load")
        .Static<&JsonBase::UnLoad>("UnLoad", "gives the command-id asset back");
    Method<JsonBase, &CmdID>(a_binder, "GetCmdID", "the id of a message name, or 0");
}

} // namespace cs::bindings
