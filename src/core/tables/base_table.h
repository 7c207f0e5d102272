// Configuration tables: typed columns and rows keyed by an integer id, shipped as data assets, loaded by
// path, cached per path and queried by row id and column name. Main thread only.
#pragma once

#include "core/singleton.h"

#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cs
{

enum class ETableValueType
{
    Invalid = -1,
    Int = 0,
    Float = 1,
    String = 2,
    IntArray = 3,
    FloatArray = 4,
    StringArray = 5,
};

struct ColInfo
{
    int nIdx = 0; // position among the columns of the same value type
    std::string strName;
    ETableValueType type = ETableValueType::Invalid;
};

struct IntArray
{
    std::vector<int> arrValues;
};
struct FloatArray
{
    std::vector<float> arrValues;
};
struct StringArray
{
    std::vector<std::string> arrValues;
};

struct RowData
{
    int nID = 0;
    std::vector<int> arrIntValues;
    std::vector<float> arrFloatValues;
    std::vector<std::string> arrStringValues;
    std::vector<IntArray> arrIntArrayValues;
    std::vector<FloatArray> arrFloatArrayValues;
    std::vector<StringArray> arrStringArrayValues;
};

// Thrown by Load when the content has a duplicate row id or column name.
class TableContentError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class BaseTable
{
public:
    // The asset's class name ("$class") and the bounds a table asset must stay within.
    static constexpr std::string_view kClassName = "BaseTable";
    static constexpr size_t kMaxColumns = 4096;
    static constexpr size_t kMaxRows = 1000000;

    // The cached table of a path, loading it on first use; null when it does not load. A duplicate row id or
    // column name raises TableContentError on the first Load; later Loads of the path give null until UnLoad.
    static BaseTable* Load(std::string_view a_strPath);
    // Forgets a cached path and gives its asset object back.
    static void UnLoad(std::string_view a_strPath);
    // Forgets every cached table (shutdown).
    static void UnLoadAll();
    // True when a_row is a row of a cached table (compares addresses only).
    static bool IsLiveRow(const RowData* a_row);

    // Builds a table from a data asset's fields (the loader's step; also the tools' and tests' entry). False
    // with a_err set on malformed content; duplicates are reported through a_bDuplicate.
    bool FromFields(const nlohmann::json& a_fields, std::string& a_err, bool& a_bDuplicate);
    void Setup(std::vector<ColInfo> a_arrColInfos, std::vector<RowData> a_arrRowData);

    const std::string& GetName() const { return m_strName; }
    const ColInfo* GetColInfo(std::string_view a_strColName) const;
    const std::vector<ColInfo>& GetColInfos() const { return m_arrColInfos; }
    RowData* GetTableRow(int a_nID);
    std::vector<RowData>& GetRowData() { return m_arrRowData; }

    // Cell reads: a missing column, a column of another type or a row without that cell logs an error and
    // gives the default (0, 0, null).
    int GetIntValue(const RowData* a_rowData, std::string_view a_strColName);
    float GetFloatValue(const RowData* a_rowData, std::string_view a_strColName);
    const std::string* GetStringValue(const RowData* a_rowData, std::string_view a_strColName);
    const std::vector<int>* GetIntArrayValue(const RowData* a_rowData, std::string_view a_strColName);
    const std::vector<float>* GetFloatArrayValue(const RowData* a_rowData, std::string_view a_strColName);
    const std::vector<std::string>* GetStringArrayValue(const RowData* a_rowData,
                                                        std::string_view a_strColName);
    // The same by row id; an unknown id logs "表格【{0}】，不存在ID：{1}" and gives the default.
    int GetIntValue(int a_nID, std::string_view a_strColName);
    float GetFloatValue(int a_nID, std::string_view a_strColName);
    const std::string* GetStringValue(int a_nID, std::string_view a_strColName);
    const std::vector<int>* GetIntArrayValue(int a_nID, std::string_view a_strColName);
    const std::vector<float>* GetFloatArrayValue(int a_nID, std::string_view a_strColName);
    const std::vector<std::string>* GetStringArrayValue(int a_nID, std::string_view a_strColName);

private:
    // The column of a cell read, checked for its type and the row's array size; null after logging.
    const ColInfo* _Cell(const RowData* a_row, std::string_view a_strColName, ETableValueType a_eType,
                         size_t a_nSize);
    RowData* _RowOrLog(int a_nID);
    bool _BuildMaps(std::string& a_err);

    std::vector<ColInfo> m_arrColInfos;
    std::vector<RowData> m_arrRowData;
    std::string m_strName;
    std::map<int, size_t> m_dictRowData;
    std::map<std::string, size_t, std::less<>> m_dictColInfo;
};

// The command-id asset: message names to command ids.
struct JsonInfo
{
    std::string name;
    int id = 0;
};

class JsonBase
{
public:
    static constexpr std::string_view kClassName = "JsonBase";

    // The loaded command-id asset (at the settings' cmdFilePath), loading it on first use; null, with an
    // error logged, when it cannot load (every GetCmdID through the static form then gives 0).
    static JsonBase* Load();
    static void UnLoad();
    // The id of a message name, or 0 when it is not listed (or the asset did not load).
    int GetCmdID(std::string_view a_strName) const;
    // Load()->GetCmdID, 0 when the asset is not there.
    static int CmdID(std::string_view a_strName);

    bool FromFields(const nlohmann::json& a_fields, std::string& a_err);
    void Setup(std::vector<JsonInfo> a_arrJsonInfos);
    const std::vector<JsonInfo>& GetJsonInfos() const { return m_arrJsonInfos; }

private:
    std::vector<JsonInfo> m_arrJsonInfos;
    std::map<std::string, int, std::less<>> m_dictJsonInfo;
};

// Kept for scripts; it holds nothing.
class JsonManager : public Singleton<JsonManager>
{
protected:
    void _Initialize() override {}
    void _Clear() override {}
};

} // namespace cs
