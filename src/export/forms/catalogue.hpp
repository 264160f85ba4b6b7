// The built-in inspection forms: the catalogue config/forms.json (the forms in the order they
// are offered, each with its workbook under config/forms, header cells, detail, results,
// judge and defect columns, extra rows and spacer gap) and the settings all forms share
// (judge texts, pass and fail marks, colours, key mark, min_font, min_scale).
//
// Keys are read by plain look-up: a missing key raises KeyError naming it where it is first
// read. Only min_font (8) and min_scale (70) have fallbacks. Loading the catalogue refuses a
// form name that is not one safe file-name component (it becomes part of export file names)
// and pass/fail marks holding the spreadsheet wildcards * ? ~ (ValueError).
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"

namespace kv::forms {

using Record = config::Record;

// The parsed and checked config/forms.json (the configuration loader's one record).
const Record& cfg();
// The `name` of every form description, in catalogue order.
std::vector<std::string> names();
// The `default` entry, unchanged, whether or not such a form exists.
std::string default_name();
// The first form description named exactly `name`; ValueError "没有「{name}」这张表".
const Record& form(std::string_view name);
// CONFIG_DIR joined with the form's `file` (whether or not it exists).
std::filesystem::path template_path(std::string_view name);

// Settings with their checks, each naming its key when refused.
// min_font: points, 8 when absent, at least 1.
double min_font(const Record& cfg);
// min_scale: per cent, 70 when absent, within 10..400 (the print scales spreadsheets accept).
double min_scale(const Record& cfg);
// gap: points, 0 when absent/null/0/"" , not negative.
double gap(const Record& form);
// rows: detail rows per copy, at least 1: ValueError "「{name}」每份明细行数（rows）至少 1 行".
long long rows(const Record& form);
// detail_row: first detail row, 1..1048576.
long long detail_row(const Record& form);

// A configured number that may be given as text: ValueError for text that holds no number,
// an internal error for a value of any other kind.
double setting_number(const Record& v, std::string_view key);

}  // namespace kv::forms
