// The table converter.
#include "table_convert.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace d2pack
{

namespace
{
using json = nlohmann::ordered_json;

// Turns CSV or JSON text into the text of a data asset. Both table sources end in the same steps:
// _Columns checks the "name:type" heads, each cell becomes a JSON value of its column's type, _Row
// groups a row's cells by type, and _WriteTable prints the asset. A JSON list takes its own path
// through _FromJsonCommands and becomes a name and id asset. Each step returns false with a_err
// set at the first bad input, callers put the line or row in front, and the result is filled only
// once everything has passed. ConvertTableFile adds the file reading and a write through a
// temporary file.
constexpr size_t kMaxSourceBytes = 64u << 20;
constexpr size_t kMaxColumns = 4096;
constexpr size_t kMaxRows = 1000000;

// The value types in the order of the table format's numbering (Int = 0 ... StringArray = 5).
enum class EType
{
    // The numbers are used as indexes and in arithmetic. They select the entry in kTypeNames and
    // kRowArrays, values below 3 are scalars, and a list type minus 3 is its element type, so
    // StringArray 5 gives String 2. A new or reordered value has to keep all of that in step.
    Int = 0,
    Float = 1,
    String = 2,
    IntArray = 3,
    FloatArray = 4,
    StringArray = 5,
};
constexpr const char* kTypeNames[] = {"int", "float", "string", "int[]", "float[]", "string[]"};
constexpr const char* kRowArrays[] = {"arrIntValues",      "arrFloatValues",      "arrStringValues",
                                      "arrIntArrayValues", "arrFloatArrayValues", "arrStringArrayValues"};

struct Column
{
    std::string name;
    EType type = EType::Int;
    // Position among the columns of the same type, not in the whole table. For id:int,
    // name:string, hp:int the values are 0, 0 and 1, so hp is element 1 of a row's arrIntValues.
    int nIdx = 0;
};

// Strips spaces and tabs only. Line breaks inside a quoted cell stay, and a text of blanks alone
// becomes empty.
std::string _Trim(std::string_view a_s)
{
    size_t b = 0, e = a_s.size();
    while (b < e && (a_s[b] == ' ' || a_s[b] == '\t'))
        ++b;
    while (e > b && (a_s[e - 1] == ' ' || a_s[e - 1] == '\t'))
        --e;
    return std::string(a_s.substr(b, e - b));
}

bool _IsName(const std::string& a_s)
{
    // The cast to unsigned char is needed because the ctype functions are undefined for negative
    // char values, which bytes above 127 can be.
    if (a_s.empty() || !(std::isalpha(static_cast<unsigned char>(a_s[0])) || a_s[0] == '_'))
        return false;
    for (char c : a_s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

// Builds the columns from "name:type" texts; nIdx counts per type.
bool _Columns(const std::vector<std::string>& a_heads, std::vector<Column>& a_cols, std::string& a_err)
{
    if (a_heads.size() > kMaxColumns)
    {
        a_err = "more than " + std::to_string(kMaxColumns) + " columns";
        return false;
    }
    // One running counter per type, the source of nIdx.
    int counts[6] = {};
    std::set<std::string> seen;
    for (const auto& h : a_heads)
    {
        const size_t colon = h.find(':');
        // Without a colon, find gives npos and substr takes the whole head, so the message below
        // can still name the column.
        const std::string name = _Trim(std::string_view(h).substr(0, colon));
        if (colon == std::string::npos)
        {
            a_err = "column \"" + name + "\" has no type (write name:type)";
            return false;
        }
        if (!_IsName(name))
        {
            a_err = "column name \"" + name + "\" is not a name (letters, digits, _)";
            return false;
        }
        const std::string type = _Trim(std::string_view(h).substr(colon + 1));
        int t = -1;
        for (int k = 0; k < 6; ++k)
            if (type == kTypeNames[k])
                t = k;
        if (t < 0)
        {
            a_err = "column " + name + " has the bad type \"" + type +
                    "\" (int, float, string, int[], float[] or string[])";
            return false;
        }
        // insert reports false for a name already in the set, so later lookups by name, the id
        // column's included, have one match at most.
        if (!seen.insert(name).second)
        {
            a_err = "column " + name + " is given twice";
            return false;
        }
        // The post-increment hands out the current count and reserves the next one for the
        // following column of this type.
        a_cols.push_back(Column{name, static_cast<EType>(t), counts[t]++});
    }
    bool bId = false;
    for (const auto& c : a_cols)
        if (c.name == "id")
        {
            // _Row reads the id cell as an int without checking again, so both the column's
            // presence and its type are settled here.
            if (c.type != EType::Int)
            {
                a_err = "column id must have the type int";
                return false;
            }
            bId = true;
        }
    if (!bId)
    {
        a_err = "no column id:int (the row id)";
        return false;
    }
    return true;
}

// Parses a whole decimal 32-bit number, with blanks around it allowed. "12" gives 12, while "12a",
// an empty cell and 2147483648 give nothing.
std::optional<int> _Int(const std::string& a_text)
{
    const std::string t = _Trim(a_text);
    if (t.empty())
        return std::nullopt;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so an old error has to be
    // cleared first.
    errno = 0;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    // A non-zero *end means text was left over. The long long result is wide enough to compare
    // with the int limits before it is narrowed.
    if (errno || *end || v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return static_cast<int>(v);
}

// Parses a finite number that also fits a float, though the value is kept as a double. "1e39" is a
// valid double but exceeds FLT_MAX, so it is refused, as are "inf" and "nan", which strtod itself
// accepts.
std::optional<double> _Float(const std::string& a_text)
{
    const std::string t = _Trim(a_text);
    if (t.empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    if (errno || *end || !std::isfinite(v) || std::fabs(v) > FLT_MAX)
        return std::nullopt;
    return v;
}

// A scalar cell of a CSV row, or one element of a list cell, as JSON.
std::optional<json> _CsvScalar(int a_nType, const std::string& a_text)
{
    if (a_nType == 0)
    {
        if (auto v = _Int(a_text))
            return json(*v);
        return std::nullopt;
    }
    if (a_nType == 1)
    {
        if (auto v = _Float(a_text))
            return json(*v);
        return std::nullopt;
    }
    // Text is taken as it stands, with its outer blanks. Only the number types trim.
    return json(a_text);
}

// List cells separate their elements with '|' and become an object holding "arrValues". An int[]
// cell "1|2" gives {"arrValues":[1,2]}.
std::optional<json> _CsvCell(EType a_eType, const std::string& a_text)
{
    const int t = static_cast<int>(a_eType);
    if (t < 3)
        return _CsvScalar(t, a_text);
    json values = json::array();
    // A number list made of blanks is an empty list, but for string[] only a truly empty cell is,
    // since blanks are text there. An empty cell therefore means no elements, not one empty
    // string.
    if (!(t != 5 ? _Trim(a_text).empty() : a_text.empty()))
    {
        size_t from = 0;
        for (;;)
        {
            const size_t bar = a_text.find('|', from);
            // With no further bar the length is npos, which takes the rest of the cell. After a
            // trailing bar the rest is empty: "a|" gives "a" and "" as string[], while "1|" fails
            // as int[] because an empty text is no number.
            auto v = _CsvScalar(t - 3, a_text.substr(from, bar == std::string::npos ? bar : bar - from));
            if (!v)
                return std::nullopt;
            values.push_back(std::move(*v));
            if (bar == std::string::npos)
                break;
            from = bar + 1;
        }
    }
    return json{{"arrValues", std::move(values)}};
}

// Matches JSON types strictly. An int column refuses 3.0 and "3", where the CSV path would parse
// the text 3. A float column also takes whole numbers and stores them as doubles, so 3 is written
// as 3.0.
std::optional<json> _JsonScalar(int a_nType, const json& a_v)
{
    if (a_nType == 0 && a_v.is_number_integer() && a_v.get<long long>() >= INT32_MIN &&
        a_v.get<long long>() <= INT32_MAX)
        return json(a_v.get<int>());
    if (a_nType == 1 && a_v.is_number() && std::isfinite(a_v.get<double>()) &&
        std::fabs(a_v.get<double>()) <= FLT_MAX)
        return json(a_v.get<double>());
    if (a_nType == 2 && a_v.is_string())
        return a_v;
    return std::nullopt;
}

std::optional<json> _JsonCell(EType a_eType, const json& a_v)
{
    const int t = static_cast<int>(a_eType);
    if (t < 3)
        return _JsonScalar(t, a_v);
    // A list column needs a real JSON array, and a single value is not wrapped into one. Strings
    // here may contain '|', because nothing is split.
    if (!a_v.is_array())
        return std::nullopt;
    json values = json::array();
    for (const auto& e : a_v)
    {
        auto v = _JsonScalar(t - 3, e);
        if (!v)
            return std::nullopt;
        values.push_back(std::move(*v));
    }
    return json{{"arrValues", std::move(values)}};
}

// "an int", "a float[]" ...
std::string _Article(EType a_eType)
{
    const std::string name = kTypeNames[static_cast<int>(a_eType)];
    return (name[0] == 'i' ? "an " : "a ") + name;
}

std::string _Show(const std::string& a_s)
{
    // Long cells are cut after 40 bytes to keep the error message short.
    return "\"" + (a_s.size() > 40 ? a_s.substr(0, 40) + "..." : a_s) + "\"";
}

// Splits CSV text into records (RFC 4180: commas, double-quoted fields with "" for a quote, LF or CRLF).
// Each record keeps the line number it starts on. Records that are one empty field (blank lines) are dropped.
bool _SplitCsv(std::string_view a_text, std::vector<std::pair<int, std::vector<std::string>>>& a_records,
               std::string& a_err)
{
    // Left in place, the UTF-8 byte order mark would become part of the first column's name and
    // _IsName would refuse it.
    if (a_text.starts_with("\xEF\xBB\xBF"))
        a_text.remove_prefix(3);
    // line counts every line break, those inside quoted cells too, while start stays at the line
    // where the current record began.
    int line = 1, start = 1;
    std::vector<std::string> record;
    std::string field;
    // bQuoted is true between the quotes, bClosed from the closing quote to the next separator,
    // and bWasQuoted for the rest of a record once it had a quoted cell.
    bool bQuoted = false, bWasQuoted = false, bClosed = false;
    const auto endRecord = [&]
    {
        record.push_back(std::move(field));
        field.clear();
        // A blank line and a line holding only "" both give one empty field. bWasQuoted tells them
        // apart, so the quoted one is kept as a record.
        if (!(record.size() == 1 && record[0].empty() && !bWasQuoted))
            a_records.emplace_back(start, std::move(record));
        record.clear();
        bWasQuoted = false;
    };
    for (size_t i = 0; i < a_text.size(); ++i)
    {
        const char c = a_text[i];
        if (bQuoted)
        {
            if (c == '"')
            {
                // Two quotes in a row stand for one, and the extra ++i skips the second. The text
                // "a""b" thus yields a"b, while a single quote ends the cell.
                if (i + 1 < a_text.size() && a_text[i + 1] == '"')
                {
                    field += '"';
                    ++i;
                }
                else
                {
                    bQuoted = false;
                    bClosed = true;
                }
            }
            else
            {
                if (c == '\n')
                    ++line;
                field += c;
            }
            // Within quotes, commas and line breaks are plain text, so the separator handling
            // below must not see them.
            continue;
        }
        if (bClosed && c != ',' && c != '\n' && c != '\r')
        {
            a_err = "line " + std::to_string(line) + ": text after a quoted cell";
            return false;
        }
        if (c == '"')
        {
            // A quote may only open a cell, so ab"c" is refused, and so is a cell with a blank
            // before its quote.
            if (!field.empty())
            {
                a_err = "line " + std::to_string(line) + ": a quote inside an unquoted cell";
                return false;
            }
            bQuoted = bWasQuoted = true;
        }
        else if (c == ',')
        {
            record.push_back(std::move(field));
            field.clear();
            bClosed = false;
        }
        else if (c == '\r' && i + 1 < a_text.size() && a_text[i + 1] == '\n')
            continue;
        else if (c == '\n')
        {
            endRecord();
            bClosed = false;
            // The next record begins on the line after this break.
            start = ++line;
        }
        else
            field += c;
        // The extra one allows for the header record. Checking while splitting stops an oversized
        // text before the rest of it is collected.
        if (a_records.size() > kMaxRows + 1)
        {
            a_err = "more than " + std::to_string(kMaxRows) + " rows";
            return false;
        }
    }
    if (bQuoted)
    {
        // Names the line where the record began, since the open quote has swallowed everything up
        // to the end of the text.
        a_err = "line " + std::to_string(start) + ": a quoted cell is not closed";
        return false;
    }
    // Finishes a last line that has no line break. After a final break all three conditions are
    // false, so no extra record appears, whereas a text ending in a comma still gets its last
    // empty cell.
    if (!field.empty() || !record.empty() || bWasQuoted)
        endRecord();
    return true;
}

// Writes the BaseTable asset: one column per line, one row per line.
bool _WriteTable(const std::vector<Column>& a_cols, const std::vector<json>& a_rows, ConvertResult& a_result,
                 std::string& a_err)
{
    std::string out = "{\n  \"$class\": \"BaseTable\",\n  \"m_arrColInfos\": [";
    try
    {
        for (size_t i = 0; i < a_cols.size(); ++i)
        {
            // The ordered json type keeps the keys in the order written here.
            const json c = {{"nIdx", a_cols[i].nIdx},
                            {"strName", a_cols[i].name},
                            {"type", static_cast<int>(a_cols[i].type)}};
            out += (i ? ",\n    " : "\n    ") + c.dump();
        }
        out += "\n  ],\n  \"m_arrRowData\": [";
        for (size_t i = 0; i < a_rows.size(); ++i)
            out += (i ? ",\n    " : "\n    ") + a_rows[i].dump(-1, ' ', false, json::error_handler_t::strict);
    }
    catch (const json::exception&)
    {
        // The strict handler throws on invalid UTF-8 instead of replacing it. This matters for CSV
        // cells, whose bytes have not been checked before, while the JSON parser has already
        // refused such text.
        a_err = "a cell is not UTF-8 text";
        return false;
    }
    // With no rows the list closes on the same line, giving "m_arrRowData": [].
    out += a_rows.empty() ? "]\n}\n" : "\n  ]\n}\n";
    a_result.strAsset = std::move(out);
    a_result.strClass = "BaseTable";
    a_result.nRows = a_rows.size();
    a_result.nColumns = a_cols.size();
    return true;
}

// One row from its cells (in column order), checked; the id must not be seen before.
bool _Row(const std::vector<Column>& a_cols, const std::vector<json>& a_cells, std::set<int>& a_ids,
          json& a_row, std::string& a_err)
{
    // Only types that have a column get an array in the row.
    bool bUsed[6] = {};
    for (const auto& c : a_cols)
        bUsed[static_cast<int>(c.type)] = true;
    a_row = json::object();
    int id = 0;
    // Relies on _Columns having accepted exactly one id column of type int, and on the cell having
    // been converted to that type.
    for (size_t i = 0; i < a_cols.size(); ++i)
        if (a_cols[i].name == "id")
            id = a_cells[i].get<int>();
    if (!a_ids.insert(id).second)
    {
        a_err = "the id " + std::to_string(id) + " is given twice";
        return false;
    }
    a_row["nID"] = id;
    for (int t = 0; t < 6; ++t)
        if (bUsed[t])
        {
            // Collects the cells of one type in column order, which is the order nIdx was counted
            // in. For id:int, name:string, hp:int the cells 7, "orc", 30 give nID 7, arrIntValues
            // [7,30] and arrStringValues ["orc"], so the id appears twice.
            json values = json::array();
            for (size_t i = 0; i < a_cols.size(); ++i)
                if (static_cast<int>(a_cols[i].type) == t)
                    values.push_back(a_cells[i]);
            a_row[kRowArrays[t]] = std::move(values);
        }
    return true;
}

bool _FromCsv(std::string_view a_text, ConvertResult& a_result, std::string& a_err)
{
    std::vector<std::pair<int, std::vector<std::string>>> records;
    if (!_SplitCsv(a_text, records, a_err))
        return false;
    // Also reached by a text of blank lines only, as the splitter drops those.
    if (records.empty())
    {
        a_err = "no header row";
        return false;
    }
    std::vector<Column> cols;
    if (!_Columns(records[0].second, cols, a_err))
    {
        a_err = "line " + std::to_string(records[0].first) + ": " + a_err;
        return false;
    }
    std::vector<json> rows;
    std::set<int> ids;
    // Record 0 is the header. A file with nothing else is valid and gives a table without rows.
    for (size_t r = 1; r < records.size(); ++r)
    {
        // line is where the record starts in the source, so messages stay right after blank lines
        // and cells that span lines.
        const auto& [line, cells] = records[r];
        const std::string where = "line " + std::to_string(line) + ": ";
        if (cells.size() != cols.size())
        {
            a_err = where + std::to_string(cells.size()) + " cells, the header has " +
                    std::to_string(cols.size());
            return false;
        }
        std::vector<json> values;
        for (size_t i = 0; i < cols.size(); ++i)
        {
            auto v = _CsvCell(cols[i].type, cells[i]);
            if (!v)
            {
                a_err = where + "column " + cols[i].name + ": " + _Show(cells[i]) + " is not " +
                        _Article(cols[i].type);
                return false;
            }
            values.push_back(std::move(*v));
        }
        json row;
        if (!_Row(cols, values, ids, row, a_err))
        {
            a_err = where + a_err;
            return false;
        }
        rows.push_back(std::move(row));
    }
    return _WriteTable(cols, rows, a_result, a_err);
}

bool _FromJsonTable(const json& a_doc, ConvertResult& a_result, std::string& a_err)
{
    // contains has to come before each lookup, because operator[] on a const json object requires
    // the key to exist.
    if (!a_doc.contains("columns") || !a_doc["columns"].is_array() || !a_doc.contains("rows") ||
        !a_doc["rows"].is_array())
    {
        a_err = "a table needs \"columns\" (a list of \"name:type\") and \"rows\"";
        return false;
    }
    std::vector<std::string> heads;
    for (const auto& h : a_doc["columns"])
    {
        if (!h.is_string())
        {
            a_err = "\"columns\" holds something that is not a \"name:type\" text";
            return false;
        }
        heads.push_back(h.get<std::string>());
    }
    std::vector<Column> cols;
    if (!_Columns(heads, cols, a_err))
        return false;
    // Refused before any row is converted.
    if (a_doc["rows"].size() > kMaxRows)
    {
        a_err = "more than " + std::to_string(kMaxRows) + " rows";
        return false;
    }
    std::vector<json> rows;
    std::set<int> ids;
    size_t index = 0;
    for (const auto& r : a_doc["rows"])
    {
        // Counts the entries of "rows" from 1. The columns are not part of the count.
        const std::string where = "row " + std::to_string(++index) + ": ";
        std::vector<json> values;
        if (r.is_array() && r.size() != cols.size())
        {
            a_err = where + std::to_string(r.size()) + " cells, there are " + std::to_string(cols.size()) +
                    " columns";
            return false;
        }
        if (!r.is_array() && !r.is_object())
        {
            a_err = where + "not a list or an object";
            return false;
        }
        // Unknown keys are refused, so a misspelled column is reported instead of being dropped.
        if (r.is_object())
            for (const auto& [key, value] : r.items())
                if (std::none_of(cols.begin(), cols.end(), [&](const Column& c) { return c.name == key; }))
                {
                    a_err = where + "there is no column " + key;
                    return false;
                }
        for (size_t i = 0; i < cols.size(); ++i)
        {
            if (r.is_object() && !r.contains(cols[i].name))
            {
                a_err = where + "no value for column " + cols[i].name;
                return false;
            }
            // A list row is read by position and an object row by name, so the key order of an
            // object does not matter. The length and presence checks above make both lookups
            // valid.
            const json& cell = r.is_array() ? r[i] : r[cols[i].name];
            auto v = _JsonCell(cols[i].type, cell);
            if (!v)
            {
                a_err = where + "column " + cols[i].name + ": " + cell.dump() + " is not " +
                        _Article(cols[i].type);
                return false;
            }
            values.push_back(std::move(*v));
        }
        json row;
        if (!_Row(cols, values, ids, row, a_err))
        {
            a_err = where + a_err;
            return false;
        }
        rows.push_back(std::move(row));
    }
    return _WriteTable(cols, rows, a_result, a_err);
}

// Checks a list of name and id pairs and writes them in source order, one per line. An empty list
// is valid and gives an asset without entries.
bool _FromJsonCommands(const json& a_doc, ConvertResult& a_result, std::string& a_err)
{
    // Two maps, as names and ids must each be unique. The one keyed by id also supplies the
    // earlier name for the message about a repeated id.
    std::map<std::string, int> names;
    std::map<int, std::string> ids;
    std::string out = "{\n  \"$class\": \"JsonBase\",\n  \"m_arrJsonInfos\": [";
    size_t index = 0;
    for (const auto& e : a_doc)
    {
        const std::string where = "entry " + std::to_string(++index) + ": ";
        // The size check of 2 refuses extra keys. The range is tested on the long long value,
        // before the id is read as an int.
        if (!e.is_object() || e.size() != 2 || !e.contains("name") || !e["name"].is_string() ||
            e["name"].get<std::string>().empty() || !e.contains("id") || !e["id"].is_number_integer() ||
            e["id"].get<long long>() < 0 || e["id"].get<long long>() > 65535)
        {
            a_err = where + "needs exactly a non-empty \"name\" and an \"id\" from 0 to 65535";
            return false;
        }
        const std::string name = e["name"].get<std::string>();
        const int id = e["id"].get<int>();
        if (!names.emplace(name, id).second)
        {
            a_err = where + "the name " + name + " is given twice";
            return false;
        }
        if (!ids.emplace(id, name).second)
        {
            // emplace leaves an existing entry alone, so ids[id] is still the name that took the
            // id first.
            a_err = where + "the id " + std::to_string(id) + " is given to " + ids[id] + " and " + name;
            return false;
        }
        try
        {
            // index was already raised for this entry, so the first one has index 1 and gets no
            // comma in front.
            out += (index > 1 ? ",\n    " : "\n    ") +
                   json{{"name", name}, {"id", id}}.dump(-1, ' ', false, json::error_handler_t::strict);
        }
        catch (const json::exception&)
        {
            a_err = where + "the name is not UTF-8 text";
            return false;
        }
    }
    out += index ? "\n  ]\n}\n" : "]\n}\n";
    a_result.strAsset = std::move(out);
    a_result.strClass = "JsonBase";
    a_result.nRows = index;
    a_result.nColumns = 0;
    return true;
}
} // namespace

bool ConvertTableText(std::string_view a_text, TableSource a_eSource, const std::string& a_strName,
                      ConvertResult& a_result, std::string& a_err)
{
    // Clears what a reused result held. The converters fill it as their last step, so after a
    // failure it is still empty.
    a_result = {};
    bool bOk = false;
    // The shift by 20 turns bytes back into MiB for the message, here 64.
    if (a_text.size() > kMaxSourceBytes)
        a_err = "larger than " + std::to_string(kMaxSourceBytes >> 20) + " MiB";
    else if (a_eSource == TableSource::Csv)
        bOk = _FromCsv(a_text, a_result, a_err);
    else
    {
        // With exceptions switched off, a syntax error comes back as a discarded value.
        const json doc = json::parse(a_text, nullptr, false);
        if (doc.is_discarded())
            a_err = "not JSON";
        else if (doc.is_array())
            bOk = _FromJsonCommands(doc, a_result, a_err);
        else if (doc.is_object())
            bOk = _FromJsonTable(doc, a_result, a_err);
        else
            a_err = "neither a table object nor a list of {name, id}";
    }
    if (!bOk)
        a_err = a_strName + ": " + a_err;
    return bOk;
}

bool ConvertTableFile(const std::filesystem::path& a_source, const std::filesystem::path& a_out,
                      std::ostream& a_log, std::string& a_err)
{
    std::string ext = a_source.extension().string();
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".csv" && ext != ".json")
    {
        a_err = a_source.string() + ": the source must be a .csv or .json file";
        return false;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(a_source, ec);
    std::ifstream in(a_source, std::ios::binary);
    // One test covers both a failed size query and a file that cannot be opened.
    if (ec || !in)
    {
        a_err = "cannot read " + a_source.string();
        return false;
    }
    // Tested before the text is loaded, so an oversized file is not read into memory.
    if (size > kMaxSourceBytes)
    {
        a_err = a_source.string() + ": larger than " + std::to_string(kMaxSourceBytes >> 20) + " MiB";
        return false;
    }
    const std::string text(std::istreambuf_iterator<char>(in), {});
    ConvertResult result;
    if (!ConvertTableText(text, ext == ".csv" ? TableSource::Csv : TableSource::Json, a_source.string(),
                          result, a_err))
        return false;
    // The error code is not looked at here. If the folder is missing, opening the temporary file
    // fails and that is reported.
    if (a_out.has_parent_path())
        std::filesystem::create_directories(a_out.parent_path(), ec);
    std::random_device rd;
    // The temporary file sits beside the target because a rename replaces a file in one step only
    // within one file system. The random suffix keeps parallel runs from sharing a name.
    const std::filesystem::path tmp = a_out.string() + ".tmp" + std::to_string(rd());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << result.strAsset;
        // Flushing brings buffered write errors out before the stream is tested. The block then
        // closes the file ahead of the rename.
        out.flush();
        if (!out)
        {
            out.close();
            std::filesystem::remove(tmp, ec);
            a_err = "cannot write " + a_out.string();
            return false;
        }
    }
    std::filesystem::rename(tmp, a_out, ec);
    if (ec)
    {
        // This overwrites ec, so the message cannot use the rename's own error text.
        std::filesystem::remove(tmp, ec);
        a_err = "cannot write " + a_out.string();
        return false;
    }
    a_log << "d2pack: wrote " << a_out.string() << " (" << result.strClass << ", " << result.nRows
          << (result.strClass == "JsonBase" ? " commands"
                                            : " rows, " + std::to_string(result.nColumns) + " columns")
          << ")\n";
    return true;
}

} // namespace d2pack
