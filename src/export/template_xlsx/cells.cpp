/*
 * Turns A1 coordinates into the cell that really holds a value, and writes header values there.
 * Header writes pass through top_left, so a coordinate anywhere inside a merged range ends at that
 * range's first cell, while shift works on the text alone and needs no sheet.
 */
#include "export/template_xlsx/cells.hpp"

#include "export/template_cells.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::templ {


std::pair<int, int> split_coord(std::string_view coord) {
    auto p = xlsx::parse_ref(coord);
    if (!p) throw CoordinateError("不是单元格坐标：" + std::string(coord));
    return *p;
}

std::string top_left(const xlsx::Sheet& ws, std::string_view coord) {
    const auto [r, c] = split_coord(coord);
    if (auto m = tpl::merge_of(ws, r, c)) return xlsx::cell_ref(m->min_row, m->min_col);
    return std::string(coord);
}

void put_header(xlsx::Sheet& ws, std::string_view coord, const std::optional<std::string>& value) {
    const auto [r, c] = split_coord(top_left(ws, coord));
    if (auto prefix = tpl::label_prefix(ws.value(r, c))) {
        // An empty value leaves a labelled cell as it is, so its label survives; without a label,
        // the last line blanks the cell.
        if (!value || value->empty()) return;
        ws.set(r, c, *prefix + *value);
        return;
    }
    ws.set(r, c, value && !value->empty() ? xlsx::Value{*value} : xlsx::Value{});
}

std::string shift(std::string_view coord, int rows) {
    static const Regex re(R"(^\$?([A-Za-z]{1,3})\$?([0-9]+)\Z)");
    auto m = re.match(coord);
    if (!m) throw CoordinateError("不是单元格坐标：" + std::string(coord));
    const std::string digits = m->group(2);
    // The digit count is tested before std::stol, because nine digits fit even a 32-bit long.
    if (digits.size() > 9 || std::stol(digits) < 1) throw CoordinateError("不是单元格坐标：" + std::string(coord));
    return m->group(1) + std::to_string(std::stol(digits) + rows);
}

xlsx::Value to_value(const CellValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<long long>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) return *d;
    return {};
}

}  // namespace kv::templ
