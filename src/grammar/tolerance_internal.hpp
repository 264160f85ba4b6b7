// General tolerances, inside the module: the steps only its own source files and its tests call.
#pragma once

#include "grammar/tolerance.hpp"

namespace kv::tolerance {

namespace detail {
// Step lookup in one step table {upper_bounds, grades}: the deviation of `grade` at `size`.
std::optional<double> lookup(const kv::config::Record& table, const std::optional<std::string>& grade,
                             double size);
}  // namespace detail

}  // namespace kv::tolerance
