// Pieces of the form export exposed for its tests: sheet measures, fitting one cell, and the
// header placeholders.
#pragma once
#include <optional>
#include <string>

#include "domain/plan.hpp"
#include "platform/xlsx/edit.hpp"
#include "platform/xlsx/xlsx.hpp"

namespace kv::forms {

// Sheet measures: a row's height in points (its record, else the sheet's default, else 15)
// and a column's width in character units (the covering record, else the default, else 8.43).
double row_height_pt(xlsx::Sheet& ws, int row);
double col_width_units(xlsx::Sheet& ws, int col);
// Width in pixels of a cell, the whole merged range when it is merged.
double cell_px(xlsx::Sheet& ws, int row, int col);
// Fits the text of a cell into it (shrink, or wrap at a smaller font); returns the row height
// the row must grow to, or none. Changes the format of that cell alone.
std::optional<double> fit_cell(xlsx::Sheet& ws, xlsx::Styles& st, int row, int col, bool allow_wrap, double small);
// Fills the {key} placeholders of a header text from the header values ({{ and }} are braces).
std::string fill_placeholders(const std::string& fmt, const plan::Header& values);

}  // namespace kv::forms
