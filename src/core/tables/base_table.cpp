// Configuration tables and the command-id asset.
#include "core/tables/base_table.h"

#include "assets/asset_manager.h"
#include "assets/setting.h"
#include "core/logger.h"
#include "core/tables/tables_texts.h"

#include <nlohmann/json.hpp>

namespace cs
{
namespace
{

// Turns data assets into typed tables that are read by row id and column name, and into a map from
// message names to command ids. BaseTable::Load caches one entry per path, and FromFields checks
// the JSON, hands the result to Setup and indexes it with _BuildMaps. A cell read goes from the
// row to _Cell, which resolves the column name to a position in the row's array for that value
// type. JsonBase keeps a single asset and retries after a failure, while a table path that failed
// stays cached as null until UnLoad. Pointers handed out point into this cached state and die with
// it.
struct CachedTable
{
    // Weak, so the entry does not keep the asset object alive; UnLoad has to cope with it being
    // gone already.
    engine::Weak<AssetObj> obj;
    std::unique_ptr<BaseTable> table; // null when the asset did not load or its content was refused
};
// The transparent comparator lets a string_view be looked up without building a std::string. Map
// nodes do not move, so a reference to one entry stays valid while other paths are added.
std::map<std::string, CachedTable, std::less<>> ms_LoadedTables;

// Set together with g_json on a successful load; Load trusts the parsed data only while this
// object is still alive.
engine::Weak<AssetObj> ms_LoadedJson;
std::unique_ptr<JsonBase> g_json;

// Gives the words for the wrong-type message in _Cell; a column set up with Invalid lands in the
// default branch.
const char* _TypeName(ETableValueType a_e)
{
    switch (a_e)
    {
    case ETableValueType::Int:
        return "Int";
    case ETableValueType::Float:
        return "Float";
    case ETableValueType::String:
        return "String";
    case ETableValueType::IntArray:
        return "IntArray";
    case ETableValueType::FloatArray:
        return "FloatArray";
    case ETableValueType::StringArray:
        return "StringArray";
    default:
        return "Invalid";
    }
}

// Reads a JSON array of T into a_out; false when it is not one (a missing key is an empty array).
template <class T>
bool _ReadArray(const nlohmann::json& a_obj, const char* a_key, std::vector<T>& a_out, std::string& a_err)
{
    // A missing key and an explicit null both leave a_out empty and succeed, so a row may omit the
    // arrays of types it does not use.
    auto it = a_obj.find(a_key);
    if (it == a_obj.end() || it->is_null())
        return true;
    if (!it->is_array())
    {
        a_err = std::string(a_key) + " is not an array";
        return false;
    }
    a_out.reserve(it->size());
    for (const auto& v : *it)
    {
        if constexpr (std::is_same_v<T, int>)
        {
            // The range is tested in long long before the narrowing get<int>, so 2147483648 is
            // refused instead of wrapping to a negative int. A number written as 3.0 is refused
            // too, as JSON holds it as a float.
            if (!v.is_number_integer() || v.get<long long>() < INT32_MIN || v.get<long long>() > INT32_MAX)
            {
                a_err = std::string(a_key) + " holds a value that is not an int";
                return false;
            }
            a_out.push_back(v.get<int>());
        }
        else if constexpr (std::is_same_v<T, float>)
        {
            // Integers pass as well, so a float cell may be written as 3 and is read as 3.0f.
            if (!v.is_number())
            {
                a_err = std::string(a_key) + " holds a value that is not a number";
                return false;
            }
            a_out.push_back(v.get<float>());
        }
        else if constexpr (std::is_same_v<T, std::string>)
        {
            if (!v.is_string())
            {
                a_err = std::string(a_key) + " holds a value that is not a string";
                return false;
            }
            a_out.push_back(v.get<std::string>());
        }
        else
        {
            // IntArray / FloatArray / StringArray: {"arrValues": [...]}
            if (!v.is_object())
            {
                a_err = std::string(a_key) + " holds a cell that is not an object";
                return false;
            }
            T cell;
            // Recurses one level, now with the cell's element type, so the same checks apply
            // inside the cell. A cell without arrValues becomes an empty array but still takes its
            // position, which keeps later column indices right.
            if (!_ReadArray(v, "arrValues", cell.arrValues, a_err))
                return false;
            a_out.push_back(std::move(cell));
        }
    }
    return true;
}

} // namespace

// ---- BaseTable ----

void BaseTable::Setup(std::vector<ColInfo> a_arrColInfos, std::vector<RowData> a_arrRowData)
{
    // Replacing the vectors invalidates row and column pointers given out earlier. The indexes are
    // cleared because they hold positions in the old vectors; lookups by id or name find nothing
    // until _BuildMaps has run.
    m_arrColInfos = std::move(a_arrColInfos);
    m_arrRowData = std::move(a_arrRowData);
    m_dictRowData.clear();
    m_dictColInfo.clear();
}

// Parses into local vectors first, so malformed content leaves the table as it was. A duplicate is
// found later, after Setup has replaced the content, and a_bDuplicate tells the caller which of
// the two failures happened.
bool BaseTable::FromFields(const nlohmann::json& a_fields, std::string& a_err, bool& a_bDuplicate)
{
    a_bDuplicate = false;
    if (!a_fields.is_object())
    {
        a_err = "the asset is not an object";
        return false;
    }
    std::vector<ColInfo> cols;
    std::vector<RowData> rows;
    // A missing key means no columns, but a null here is refused, unlike in _ReadArray.
    if (auto it = a_fields.find("m_arrColInfos"); it != a_fields.end())
    {
        if (!it->is_array() || it->size() > kMaxColumns)
        {
            a_err = "m_arrColInfos is not an array of at most " + std::to_string(kMaxColumns) + " columns";
            return false;
        }
        for (const auto& c : *it)
        {
            if (!c.is_object() || !c.contains("strName") || !c["strName"].is_string() ||
                !c.contains("type") || !c["type"].is_number_integer() || !c.contains("nIdx") ||
                !c["nIdx"].is_number_integer())
            {
                a_err = "a column needs nIdx, strName and type";
                return false;
            }
            const long long type = c["type"].get<long long>();
            const long long idx = c["nIdx"].get<long long>();
            // 0 to 5 are the values of ETableValueType from Int to StringArray, so the cast below
            // cannot yield Invalid or an unnamed value. Both numbers are compared as long long,
            // before they are narrowed.
            if (type < 0 || type > 5 || idx < 0 || idx >= static_cast<long long>(kMaxColumns))
            {
                a_err = "column " + c["strName"].get<std::string>() + " has a bad type or index";
                return false;
            }
            cols.push_back(ColInfo{static_cast<int>(idx), c["strName"].get<std::string>(),
                                   static_cast<ETableValueType>(type)});
        }
    }
    if (auto it = a_fields.find("m_arrRowData"); it != a_fields.end())
    {
        if (!it->is_array() || it->size() > kMaxRows)
        {
            a_err = "m_arrRowData is not an array of at most " + std::to_string(kMaxRows) + " rows";
            return false;
        }
        rows.reserve(it->size());
        for (const auto& r : *it)
        {
            if (!r.is_object() || !r.contains("nID") || !r["nID"].is_number_integer())
            {
                a_err = "a row needs an integer nID";
                return false;
            }
            RowData row;
            // Read wide first so that an id beyond the int range is rejected rather than cut down
            // to some other row's id.
            const long long id = r["nID"].get<long long>();
            if (id < INT32_MIN || id > INT32_MAX)
            {
                a_err = "a row id is out of range";
                return false;
            }
            row.nID = static_cast<int>(id);
            // The chain stops at the first array that fails, so a_err names that one. The
            // half-filled row is local and is dropped.
            if (!_ReadArray(r, "arrIntValues", row.arrIntValues, a_err) ||
                !_ReadArray(r, "arrFloatValues", row.arrFloatValues, a_err) ||
                !_ReadArray(r, "arrStringValues", row.arrStringValues, a_err) ||
                !_ReadArray(r, "arrIntArrayValues", row.arrIntArrayValues, a_err) ||
                !_ReadArray(r, "arrFloatArrayValues", row.arrFloatArrayValues, a_err) ||
                !_ReadArray(r, "arrStringArrayValues", row.arrStringArrayValues, a_err))
                return false;
            rows.push_back(std::move(row));
        }
    }
    // The vectors must be in place first, since _BuildMaps indexes the members and not the locals.
    Setup(std::move(cols), std::move(rows));
    if (!_BuildMaps(a_err))
    {
        a_bDuplicate = true;
        return false;
    }
    return true;
}

// Maps ids and names to positions, relying on Setup having emptied both maps. emplace refuses a
// key that is present: with row ids 7, 9, 7 the third insert fails and 7 is reported. Rows come
// first, so a table with both kinds of duplicate reports the row.
bool BaseTable::_BuildMaps(std::string& a_err)
{
    for (size_t i = 0; i < m_arrRowData.size(); ++i)
        if (!m_dictRowData.emplace(m_arrRowData[i].nID, i).second)
        {
            const FormatArg args[] = {m_strName, m_arrRowData[i].nID};
            a_err = FormatOrRaw(texts::kTableDuplicateRow, args);
            return false;
        }
    for (size_t i = 0; i < m_arrColInfos.size(); ++i)
        if (!m_dictColInfo.emplace(m_arrColInfos[i].strName, i).second)
        {
            const FormatArg args[] = {m_strName, m_arrColInfos[i].strName};
            a_err = FormatOrRaw(texts::kTableDuplicateColumn, args);
            return false;
        }
    return true;
}

BaseTable* BaseTable::Load(std::string_view a_strPath)
{
    // An entry with a null table counts as a hit, so a path that failed is neither loaded nor
    // logged again.
    if (auto it = ms_LoadedTables.find(a_strPath); it != ms_LoadedTables.end())
        return it->second.table.get();
    AssetManager* am = AssetManager::Get();
    AssetObj* obj =
        am->CreateObject(a_strPath, engine::AssetType::DataOf(std::string(kClassName)), false, false);
    // The entry is made before the content is checked, which is what makes a failure stick and
    // lets UnLoad find the asset object later.
    CachedTable& entry = ms_LoadedTables[std::string(a_strPath)];
    entry.obj = engine::Weak<AssetObj>(obj);
    // An asset that did not finish loading and one of another class both end up as null here.
    auto* data = obj->GetLoadState() == EAssetLoadState::Done
                     ? dynamic_cast<engine::DataAsset*>(obj->PeekObj())
                     : nullptr;
    if (!data)
        return nullptr;
    auto table = std::make_unique<BaseTable>();
    // Set before FromFields because the duplicate messages quote the table name.
    table->m_strName = std::string(a_strPath);
    std::string err;
    bool bDuplicate = false;
    if (!table->FromFields(data->GetFields(), err, bDuplicate))
    {
        // Nothing half-indexed stays cached: the entry keeps no table, so later loads give null until UnLoad.
        if (bDuplicate)
            throw TableContentError(err);
        Logger::Error(texts::kTableBadContent, a_strPath, err);
        return nullptr;
    }
    // The table is published last, once it is parsed and fully indexed.
    entry.table = std::move(table);
    return entry.table.get();
}

// Frees the table, so pointers to it, its rows or its cells must not be used afterwards. An
// unknown path does nothing.
void BaseTable::UnLoad(std::string_view a_strPath)
{
    auto it = ms_LoadedTables.find(a_strPath);
    if (it == ms_LoadedTables.end())
        return;
    // Taken before the erase, which destroys the weak reference. From the erase on, a_strPath must
    // not be read, since UnLoadAll passes a view of the very key being erased.
    AssetObj* obj = it->second.obj.Get();
    ms_LoadedTables.erase(it);
    if (obj)
        if (AssetManager* am = AssetManager::TryGet())
            am->DestroyObject(obj);
}

void BaseTable::UnLoadAll()
{
    // Starts again from begin() each round because UnLoad erases the entry, which would invalidate
    // a running iterator.
    while (!ms_LoadedTables.empty())
        UnLoad(ms_LoadedTables.begin()->first);
}

// Does not read through a_row, so a pointer kept from an unloaded table can be passed. The cost
// grows with the number of cached tables, not with their rows.
bool BaseTable::IsLiveRow(const RowData* a_row)
{
    for (const auto& [path, entry] : ms_LoadedTables)
    {
        if (!entry.table)
            continue;
        const std::vector<RowData>& rows = entry.table->m_arrRowData;
        if (!rows.empty() && a_row >= rows.data() && a_row < rows.data() + rows.size())
            return true;
    }
    return false;
}

// The result points into m_arrColInfos and holds until the next Setup or the end of the table.
const ColInfo* BaseTable::GetColInfo(std::string_view a_strColName) const
{
    auto it = m_dictColInfo.find(a_strColName);
    return it == m_dictColInfo.end() ? nullptr : &m_arrColInfos[it->second];
}

RowData* BaseTable::GetTableRow(int a_nID)
{
    auto it = m_dictRowData.find(a_nID);
    return it == m_dictRowData.end() ? nullptr : &m_arrRowData[it->second];
}

// Logs the unknown id here, so that _Cell can pass over the null row silently and one bad read
// gives one message.
RowData* BaseTable::_RowOrLog(int a_nID)
{
    RowData* row = GetTableRow(a_nID);
    if (!row)
        Logger::Error(texts::kTableNoRow, m_strName, a_nID);
    return row;
}

// a_nSize is the length of the row's array for a_eType, not the number of columns. A column with
// nIdx 2 needs at least three values in that array; with two, 2 >= 2 holds and the read is logged
// and refused.
const ColInfo* BaseTable::_Cell(const RowData* a_row, std::string_view a_strColName, ETableValueType a_eType,
                                size_t a_nSize)
{
    if (!a_row)
        return nullptr;
    const ColInfo* col = GetColInfo(a_strColName);
    if (!col)
    {
        Logger::Error(texts::kTableNoColumn, m_strName, a_strColName);
        return nullptr;
    }
    if (col->type != a_eType)
    {
        Logger::Error(texts::kTableWrongType, m_strName, a_strColName, _TypeName(col->type),
                      _TypeName(a_eType));
        return nullptr;
    }
    // FromFields refuses negative indices, but Setup takes columns unchecked, so the sign is
    // tested before the cast to size_t.
    if (col->nIdx < 0 || static_cast<size_t>(col->nIdx) >= a_nSize)
    {
        Logger::Error(texts::kTableShortRow, m_strName, a_row->nID, a_strColName);
        return nullptr;
    }
    return col;
}

// A result of 0 may be a stored 0 or a failed read; the log tells them apart.
int BaseTable::GetIntValue(const RowData* a_row, std::string_view a_strColName)
{
    // The size is taken before _Cell can test the row, hence the null check in the argument. The
    // other cell readers follow the same pattern.
    const ColInfo* c =
        _Cell(a_row, a_strColName, ETableValueType::Int, a_row ? a_row->arrIntValues.size() : 0);
    return c ? a_row->arrIntValues[static_cast<size_t>(c->nIdx)] : 0;
}

float BaseTable::GetFloatValue(const RowData* a_row, std::string_view a_strColName)
{
    const ColInfo* c =
        _Cell(a_row, a_strColName, ETableValueType::Float, a_row ? a_row->arrFloatValues.size() : 0);
    return c ? a_row->arrFloatValues[static_cast<size_t>(c->nIdx)] : 0.0f;
}

// Null marks a failed read, while an empty cell gives a pointer to an empty string. The pointer
// refers to the row's own storage.
const std::string* BaseTable::GetStringValue(const RowData* a_row, std::string_view a_strColName)
{
    const ColInfo* c =
        _Cell(a_row, a_strColName, ETableValueType::String, a_row ? a_row->arrStringValues.size() : 0);
    return c ? &a_row->arrStringValues[static_cast<size_t>(c->nIdx)] : nullptr;
}

const std::vector<int>* BaseTable::GetIntArrayValue(const RowData* a_row, std::string_view a_strColName)
{
    const ColInfo* c =
        _Cell(a_row, a_strColName, ETableValueType::IntArray, a_row ? a_row->arrIntArrayValues.size() : 0);
    return c ? &a_row->arrIntArrayValues[static_cast<size_t>(c->nIdx)].arrValues : nullptr;
}

const std::vector<float>* BaseTable::GetFloatArrayValue(const RowData* a_row, std::string_view a_strColName)
{
    const ColInfo* c = _Cell(a_row, a_strColName, ETableValueType::FloatArray,
                             a_row ? a_row->arrFloatArrayValues.size() : 0);
    return c ? &a_row->arrFloatArrayValues[static_cast<size_t>(c->nIdx)].arrValues : nullptr;
}

const std::vector<std::string>* BaseTable::GetStringArrayValue(const RowData* a_row,
                                                               std::string_view a_strColName)
{
    const ColInfo* c = _Cell(a_row, a_strColName, ETableValueType::StringArray,
                             a_row ? a_row->arrStringArrayValues.size() : 0);
    return c ? &a_row->arrStringArrayValues[static_cast<size_t>(c->nIdx)].arrValues : nullptr;
}

// The overloads by id find the row and pass it on; for an unknown id the null row falls through to
// the default.
int BaseTable::GetIntValue(int a_nID, std::string_view a_strColName)
{
    return GetIntValue(_RowOrLog(a_nID), a_strColName);
}
float BaseTable::GetFloatValue(int a_nID, std::string_view a_strColName)
{
    return GetFloatValue(_RowOrLog(a_nID), a_strColName);
}
const std::string* BaseTable::GetStringValue(int a_nID, std::string_view a_strColName)
{
    return GetStringValue(_RowOrLog(a_nID), a_strColName);
}
const std::vector<int>* BaseTable::GetIntArrayValue(int a_nID, std::string_view a_strColName)
{
    return GetIntArrayValue(_RowOrLog(a_nID), a_strColName);
}
const std::vector<float>* BaseTable::GetFloatArrayValue(int a_nID, std::string_view a_strColName)
{
    return GetFloatArrayValue(_RowOrLog(a_nID), a_strColName);
}
const std::vector<std::string>* BaseTable::GetStringArrayValue(int a_nID, std::string_view a_strColName)
{
    return GetStringArrayValue(_RowOrLog(a_nID), a_strColName);
}

// ---- JsonBase ----

void JsonBase::Setup(std::vector<JsonInfo> a_arrJsonInfos)
{
    // The list keeps repeated names although the map does not: with A as 5 and then A as 9,
    // GetCmdID gives 5 while GetJsonInfos shows both.
    m_arrJsonInfos = std::move(a_arrJsonInfos);
    m_dictJsonInfo.clear();
    for (const auto& info : m_arrJsonInfos)
        m_dictJsonInfo.emplace(info.name, info.id); // the first entry of a name wins
}

// Stricter than the table loader: a missing m_arrJsonInfos is an error, not an empty list. The
// members change only after every entry has passed.
bool JsonBase::FromFields(const nlohmann::json& a_fields, std::string& a_err)
{
    std::vector<JsonInfo> infos;
    auto it = a_fields.is_object() ? a_fields.find("m_arrJsonInfos") : a_fields.end();
    if (!a_fields.is_object() || it == a_fields.end() || !it->is_array() || it->size() > BaseTable::kMaxRows)
    {
        a_err = "m_arrJsonInfos is missing or not an array";
        return false;
    }
    for (const auto& e : *it)
    {
        // The type tests must come before get, which throws on a value of the wrong type. The
        // bounds are those of an unsigned 16-bit number.
        if (!e.is_object() || !e.contains("name") || !e["name"].is_string() || !e.contains("id") ||
            !e["id"].is_number_integer() || e["id"].get<long long>() < 0 || e["id"].get<long long>() > 65535)
        {
            a_err = "an entry needs a name and an id from 0 to 65535";
            return false;
        }
        infos.push_back(JsonInfo{e["name"].get<std::string>(), e["id"].get<int>()});
    }
    Setup(std::move(infos));
    return true;
}

JsonBase* JsonBase::Load()
{
    // Parsed data whose asset object has died is dropped and loaded anew, so a JsonBase pointer
    // should not be kept across calls.
    if (g_json && ms_LoadedJson.IsAlive())
        return g_json.get();
    g_json.reset();
    const Setting* setting = Setting::Get();
    // Without settings, the path of a default-constructed Setting is used. It is held in a string
    // of its own, so it outlives that temporary.
    const std::string path = setting ? setting->GetCmdFilePath() : Setting().GetCmdFilePath();
    AssetManager* am = AssetManager::Get();
    if (AssetObj* old = ms_LoadedJson.Get())
        am->DestroyObject(old);
    AssetObj* obj = am->CreateObject(path, engine::AssetType::DataOf(std::string(kClassName)), false, false);
    auto* data = obj->GetLoadState() == EAssetLoadState::Done
                     ? dynamic_cast<engine::DataAsset*>(obj->PeekObj())
                     : nullptr;
    // Preset for the case where data is null, since FromFields is then skipped and cannot fill in
    // a reason.
    std::string err = data ? "" : "the asset did not load";
    auto json = std::make_unique<JsonBase>();
    if (!data || !json->FromFields(data->GetFields(), err))
    {
        Logger::Error(texts::kCmdAssetFailed, path, err);
        // Fetched before DestroyObject, because obj must not be used after it.
        AssetDesc* desc = obj->GetDesc();
        am->DestroyObject(obj);
        if (desc && desc->CanUnload())
            desc->UnLoad(); // so that a later call really tries again
        ms_LoadedJson.Reset();
        return nullptr;
    }
    // Both globals are set only on success, so a failed call leaves them empty and the next one
    // starts from scratch.
    ms_LoadedJson = engine::Weak<AssetObj>(obj);
    g_json = std::move(json);
    return g_json.get();
}

// Frees the parsed data even when the asset object or the manager is already gone; the next Load
// reads the asset again.
void JsonBase::UnLoad()
{
    g_json.reset();
    if (AssetObj* obj = ms_LoadedJson.Get())
        if (AssetManager* am = AssetManager::TryGet())
            am->DestroyObject(obj);
    ms_LoadedJson.Reset();
}

// 0 stands for a name that is not listed, yet FromFields also accepts 0 as an id, so the two look
// the same to the caller.
int JsonBase::GetCmdID(std::string_view a_strName) const
{
    auto it = m_dictJsonInfo.find(a_strName);
    return it == m_dictJsonInfo.end() ? 0 : it->second;
}

// Goes through Load each time, so the first call may load the asset, and while it cannot load each
// call tries again and logs an error.
int JsonBase::CmdID(std::string_view a_strName)
{
    JsonBase* j = Load();
    return j ? j->GetCmdID(a_strName) : 0;
}

} // namespace cs
