// Limits and fits: the upper and lower deviation of an ISO fit code (H7, f6, js6, N9 ...) at a
// nominal size, looked up in the GB/T 1800.2 tables of config/fits.json. Holes A..H mirror the
// shafts of `shaft_upper` (`hole_from_shaft`); the holes listed in `hole_from_shaft_lower` (K to
// U) are derived from the shafts of `shaft_lower` by its rules (ES = -ei + Δ up to a grade, then
// as the letter's `above` says); J has tables of its own and is not looked up.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/config.hpp"

namespace kv {
class Regex;
}

namespace kv::fits {

// (upper, lower) deviation in millimetres.
using Deviations = std::pair<double, double>;

// The deviations, or none, and an explanation that is always present
// ("H7 按 GB/T 1800.2 查表" or why nothing could be looked up).
using Lookup = std::pair<std::optional<Deviations>, std::string>;

// The fit-code pattern: one letter (not I/O) or JS/Js/js, then one or two digits.
const kv::Regex& FIT();

// Deviations of `code` (as written, no blanks) at the nominal `size` in mm.
// Never throws for codes, grades, letters or sizes the tables lack; a missing or broken
// configuration file raises the error of config::load, and a table whose rows do not fit
// `upper_bounds` raises a ValueError naming the row.
Lookup deviations(std::string_view code, double size);

}  // namespace kv::fits
