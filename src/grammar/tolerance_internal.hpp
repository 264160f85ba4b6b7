// General tolerances, inside the module: the steps only its own source files and its tests call.
#pragma once

#include "grammar/tolerance.hpp"

namespace kv::tolerance {

namespace detail {
// The number of decimals the nominal is written with in a dimension's text: its first number
// (decimal point or comma) of that value; none when the text holds no such number.
std::optional<int> written_places(std::string_view written, double nominal);

// The deviation an own table gives a size: the one band or decimal-places row it falls in when the
// table is sure; none when it falls in none or in more than one.
std::optional<double> own_deviation(const OwnTable& t, double nominal, std::string_view written);

// Step lookup in one step table {upper_bounds, grades}: the deviation of `grade` at `size`.
std::optional<double> lookup(const kv::config::Record& table, const std::optional<std::string>& grade,
                             double size);
}  // namespace detail

}  // namespace kv::tolerance
