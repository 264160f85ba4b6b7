// Where report values land on a sheet: the top-left cell of the merged range that holds a
// cell, a header value written behind a label already in its cell ("产品名称：" stays, the
// "____" of "检验日期：____" goes), and a cell coordinate moved down by a number of rows.
//
// Texts are written as text cells, also when they begin with "="; numbers as numbers.
// A text that is not an A1 coordinate raises CoordinateError (a program error: callers pass
// only checked coordinates); cells past XFD1048576 raise ValueError.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "export/template_xlsx/detail.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "util/errors.hpp"

namespace kv::templ {

class CoordinateError : public Error {
public:
    using Error::Error;
};

// (row, column) of an A1 coordinate ("$" accepted); CoordinateError otherwise.
std::pair<int, int> split_coord(std::string_view coord);

// The coordinate of the top-left cell of the merged range holding `coord`, or `coord` itself.
std::string top_left(const xlsx::Sheet& ws, std::string_view coord);
// Writes a header value at top_left(coord), behind the cell's label when it has one.
void put_header(xlsx::Sheet& ws, std::string_view coord, const std::optional<std::string>& value);
// The coordinate `rows` rows further down ("B5" + 30 = "B35", "$C$7" + 2 = "C9").
std::string shift(std::string_view coord, int rows);

// A detail value as a workbook value.
xlsx::Value to_value(const CellValue& v);

}  // namespace kv::templ
