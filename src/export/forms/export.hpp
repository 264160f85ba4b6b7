// Exporting a plan into one of the built-in forms: the form's workbook is opened, every
// inspection row (and the form's extra rows) becomes a detail row, further copies of the form
// follow down the same sheet with page breaks and one print scale, the header goes into every
// copy, texts are fitted into their cells, and each row gets its judgement and defect
// formulas and the highlighting of results out of limits. The workbook at dst is written
// once, at the end, all or nothing.
//
// Reads config/forms.json (catalogue.hpp). Fails, before anything is written, with the
// plan's limit error, "没有「{name}」这张表", the workbook's read error, KeyError for a
// missing catalogue key, or ValueError for a bad setting.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "domain/plan.hpp"
#include "platform/xlsx.hpp"
#include "platform/xlsx_edit.hpp"

namespace kv::forms {

std::vector<std::string> export_form(const plan::Plan& plan, const std::string& name,
                                     const std::filesystem::path& dst);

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
