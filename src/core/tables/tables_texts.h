// Messages of the configuration tables, each written once and used by name.
#pragma once

#include <string_view>

namespace cs::texts
{

// Format strings in which {0} is the table or asset and later numbers give the row, column, type
// or reason, so callers must pass their arguments in that order.
inline constexpr std::string_view kTableNoRow = "表格【{0}】，不存在ID：{1}";
inline constexpr std::string_view kTableBadContent = "table {0} is malformed: {1}";
inline constexpr std::string_view kTableDuplicateRow = "table {0} has the row id {1} twice";
inline constexpr std::string_view kTableDuplicateColumn = "table {0} has the column {1} twice";
inline constexpr std::string_view kTableNoColumn = "table {0} has no column {1}";
// {2} is the type the column holds, {3} the one it was asked for.
inline constexpr std::string_view kTableWrongType = "table {0}: column {1} holds {2} values, not {3}";
inline constexpr std::string_view kTableShortRow = "table {0}: row {1} has no cell for column {2}";
inline constexpr std::string_view kCmdAssetFailed = "the command-id asset {0} could not be loaded: {1}";

} // namespace cs::texts
