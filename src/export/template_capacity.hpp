// The detail table of a customer template measured from its sheet: how many rows one item
// takes, which columns the table spans, how many items one copy of the form holds, which
// cells of the first items hold pre-written sample content, and the warning about them.
//
// All of these only read the sheet and the mapping (detail_row, detail, rows_per_page) and
// raise nothing of their own; they expect a detail_row of 1 or more and valid column letters
// (a guessed mapping with a first detail row, or one that passed Mapping::check).
#pragma once
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "export/template_map.hpp"
#include "platform/xlsx/xlsx.hpp"

namespace kv::tpl {

// (top row offset, bottom row offset, first column, last column) of a merged range relative to
// an item block.
using MergeRecord = std::tuple<int, int, int, int>;

// Rows one item takes, at least 1.
int stride(const xlsx::Sheet& ws, const Mapping& m);
// Whether the detail area is a bordered table.
bool framed(const xlsx::Sheet& ws, const Mapping& m, int stride);
// The table's columns, ascending, each once.
std::vector<int> table_cols(const xlsx::Sheet& ws, const Mapping& m, int stride);
// The merge records of the ranges that begin in rows r .. r + stride - 1.
std::set<MergeRecord> row_merges(const xlsx::Sheet& ws, int r, int stride);
// Items one copy of the table holds (rows_per_page when set and not 0, else at least 1 when
// worked out), or none when only items follow down to the sheet's last row.
std::optional<int> capacity(const xlsx::Sheet& ws, const Mapping& m, int stride);
// The pre-written sample cells of the first n items, as (row, column) sorted by row, then column.
std::vector<std::pair<int, int>> sample_cells(const xlsx::Sheet& ws, const Mapping& m, int stride, int n);
// Empty, or the one warning about sample items written into the detail area.
std::vector<std::string> sample_warnings(const xlsx::Sheet& ws, const Mapping& m);

}  // namespace kv::tpl
