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
// Whether the mapped cells of the item block that starts at row r land as the first item's
// do: each value in a cell of the block's own rows, and two mapped columns in one cell only
// where they share one in the first item. A note or signature bar merged over the rows does
// neither.
bool lands_like_first(const xlsx::Sheet& ws, const Mapping& m, int stride, int r);
// Whether cell (r, c) holds words of the template's own, which no item may overwrite: a label
// ending in a colon, a footer word (签字, 日期, …), or, in a bordered table, any text in a
// cell without a border.
bool own_words(const xlsx::Sheet& ws, const Mapping& m, int stride, int r, int c);
// Items one copy of the table holds (rows_per_page when set and not 0, else at least 1 when
// worked out), or none when only items follow down to the sheet's last row. The walk stops at
// a block whose mapped cells do not land as the first item's.
std::optional<int> capacity(const xlsx::Sheet& ws, const Mapping& m, int stride);
// The pre-written sample cells of the first n items, as (row, column) sorted by row, then column.
// A merged range in an unmapped column that reaches past its item's rows is the template's own
// text and no sample.
std::vector<std::pair<int, int>> sample_cells(const xlsx::Sheet& ws, const Mapping& m, int stride, int n);
// Empty, or the one warning about sample items written into the detail area.
std::vector<std::string> sample_warnings(const xlsx::Sheet& ws, const Mapping& m);

}  // namespace kv::tpl
