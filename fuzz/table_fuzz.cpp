// Fuzz target: the configuration-table and command-id readers over arbitrary bytes, then every cell read.
#include "core/tables/base_table.h"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

// Feeds one input through nlohmann's JSON parser and hands the resulting document to both readers,
// each on its own object. The readers' results, errors and duplicate flag go unchecked, so only a
// crash or a sanitizer report counts as a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    const std::string text(reinterpret_cast<const char*>(a_data), a_size);
    // The asset loader refuses deep nesting before parsing; the fuzz target does the same.
    int depth = 0, maxDepth = 0;
    for (char c : text)
    {
        // Tracks open brackets and keeps the peak: "[[1],[2]]" goes 1, 2, 1, 2, 1, 0 and peaks at
        // 2.
        depth += (c == '[' || c == '{') ? 1 : (c == ']' || c == '}') ? -1 : 0;
        maxDepth = depth > maxDepth ? depth : maxDepth;
    }
    if (maxDepth > 64)
        return 0;
    // With exceptions turned off, malformed text comes back as a discarded value instead of
    // throwing out of the target.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded())
        return 0;
    cs::BaseTable table;
    std::string err;
    bool bDuplicate = false;
    if (table.FromFields(doc, err, bDuplicate))
    {
        for (const cs::RowData& row : table.GetRowData())
            for (const cs::ColInfo& col : table.GetColInfos())
            {
                (void)table.GetIntValue(&row, col.strName);
                (void)table.GetFloatValue(&row, col.strName);
                (void)table.GetStringValue(&row, col.strName);
                (void)table.GetIntArrayValue(&row, col.strName);
                (void)table.GetFloatArrayValue(&row, col.strName);
                (void)table.GetStringArrayValue(&row, col.strName);
                (void)table.GetIntValue(row.nID + 1, col.strName);
            }
    }
    cs::JsonBase json;
    if (json.FromFields(doc, err))
        (void)json.GetCmdID("SendFrameDataReq");
    return 0;
}
