// The values of one detail row of an inspection report, made from one characteristic of the
// plan: number, view, category, drawing text, nominal, deviations, tolerance text, limits,
// gauge, key mark and note, keyed by the detail keys (template_map.hpp). Both report writers
// (customer templates and the built-in forms) take their row values from here.
//
// Pure functions of the characteristic and their options: no workbook, no configuration,
// no errors of their own.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "domain/plan.hpp"

namespace kv::templ {

// A cell value as the writers hand it over: empty, text, integer or real.
using CellValue = std::variant<std::monostate, std::string, long long, double>;

inline bool is_empty(const CellValue& v) { return std::holds_alternative<std::monostate>(v); }
inline const std::string* as_text(const CellValue& v) { return std::get_if<std::string>(&v); }

// One value per detail key, in the order of DETAIL_KEYS.
struct DetailRecord {
    std::vector<std::pair<std::string, CellValue>> items;

    const CellValue* find(std::string_view key) const;
    CellValue* find(std::string_view key);
    // The value under `key`; empty when there is none.
    CellValue get(std::string_view key) const;
    void set(std::string_view key, CellValue v);
    bool empty() const { return items.empty(); }
};

// The thirteen values of `c`'s detail row. `full`: the drawing-text column carries the whole
// clause of a requirement check and a general tolerance written out (for reports without
// limit columns). `views`: view index -> displayed number; empty or absent shows the stored
// index.
DetailRecord detail_values(const plan::Characteristic& c, bool full = false,
                           const std::map<int, int>* views = nullptr);

// "（手工按下限 9.95、上限 10.05判定）", "（手工清除限值，不按数值判定）" for limits set or
// cleared by hand; "" otherwise.
std::string manual_basis(const plan::Characteristic& c);

// The tolerance text: "±0.1", "+0.1/0", "0/-0.05", a geometric tolerance's upper limit, or "".
std::string tol_text(const plan::Characteristic& c);

}  // namespace kv::templ
