// How a template's worksheet reads cell by cell: display and plain texts of cell values,
// normalised label texts, label prefixes, number-like values, borders, merged ranges, and the
// grid snapshot that the template editor draws.
//
// None of these reads configuration, keeps state or fails on any cell value, style or merge
// layout; a cell that is not in the file reads as empty.
#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "platform/xlsx/xlsx.hpp"

namespace kv::tpl {

using Json = nlohmann::ordered_json;

// The most rows and columns that the mapping guess scans and the grid snapshot shows.
inline constexpr int MAX_ROWS = 120;
inline constexpr int MAX_COLS = 30;

// The plain text form of a value: a text unchanged, integers in decimal, floating-point
// numbers in their shortest round-trip form ("3.0", "1e-05"), "True"/"False",
// "YYYY-MM-DD HH:MM:SS[.ffffff]", "YYYY-MM-DD", "HH:MM:SS[.ffffff]"; "" for an absent value.
std::string plain_text(const xlsx::Value& v);
// The text a cell shows in the template editor: dates as "%Y-%m-%d", a text beginning with
// "=" as "（公式）", anything else its plain text, not trimmed.
std::string text_of(const xlsx::Value& v);
// The normalised label text: blanks, colons, asterisks and bracketed remarks removed.
std::string norm(const xlsx::Value& v);
std::string norm(std::string_view s);
// The label prefix of a text such as 「产品名称：」 or 「检验日期：____」, or none.
std::optional<std::string> label_prefix(const xlsx::Value& v);
// Integers, floating-point numbers, booleans and texts of digits between blanks.
bool numberish(const xlsx::Value& v);
// True when any side of the cell's own border has a line style.
bool bordered(const xlsx::Sheet& ws, int r, int c);
// The merged range holding the cell, in the sheet's order, or none.
std::optional<xlsx::MergedRange> merge_of(const xlsx::Sheet& ws, int row, int col);
int top_row(const xlsx::Sheet& ws, int r, int c);
// norm of the merged block's top-left value, or of the cell's own value.
std::string top_text(const xlsx::Sheet& ws, int r, int c);

// The grid snapshot of the sheet's top-left area: rows, cols, cells, merges, widths (pixels),
// heights (pixels), truncated. A column record applies to every column it spans.
Json grid(const xlsx::Sheet& ws);

}  // namespace kv::tpl
