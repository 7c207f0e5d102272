// d2pack table: converts a design table (CSV or JSON) into the data asset the configuration tables read
// ("$class": "BaseTable"), and a JSON list of message names and ids into the command-id asset
// ("$class": "JsonBase"). The formats are described in docs/formats.md.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace d2pack
{

enum class TableSource
{
    Csv,
    Json,
};

struct ConvertResult
{
    std::string strAsset; // the data asset's text
    std::string strClass; // "BaseTable" or "JsonBase"
    size_t nRows = 0;     // rows, or command entries
    size_t nColumns = 0;  // 0 for a command-id asset
};

// Converts a source text; a_strName (the file name) prefixes the error texts. False with a_err set on bad
// input: a bad header or type, a duplicate column, a missing id column, a bad cell, a duplicate id or name.
bool ConvertTableText(std::string_view a_text, TableSource a_eSource, const std::string& a_strName,
                      ConvertResult& a_result, std::string& a_err);

// Reads SOURCE (".csv" or ".json"), converts it and writes OUT atomically, creating its folder; prints
// "d2pack: wrote OUT (...)" to a_log.
bool ConvertTableFile(const std::filesystem::path& a_source, const std::filesystem::path& a_out,
                      std::ostream& a_log, std::string& a_err);

} // namespace d2pack
