// Opening a customer's workbook for mapping: the file read (an old .xls through the conversion
// cache), its sheets, the grid snapshot and the guessed mapping of one sheet, and the warnings
// the template editor shows.
//
// Failures: a suffix other than .xls, .xlsx, .xlsm gives ValueError
// "请选 Excel 文件（.xlsx 或老版的 .xls）"; the conversion's and the workbook layer's errors
// reach the caller unchanged.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/template_cells.hpp"
#include "officeio/officeio.hpp"

namespace kv::tpl {

// {path, sheets, sheet, grid, guess, warnings, fields}
Json open_template(const std::filesystem::path& path, const std::optional<std::string>& sheet = std::nullopt,
                   const std::vector<std::shared_ptr<officeio::Converter>>& converters = officeio::default_converters());

}  // namespace kv::tpl
