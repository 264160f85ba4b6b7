// Limits and fits, inside the module: the steps only its own source files and its tests call.
#pragma once

#include "grammar/fits.hpp"

namespace kv::fits {

namespace detail {
// Index of the size step of `size` in table["upper_bounds"], or none (size <= 0 or beyond
// the last bound).
std::optional<std::size_t> step(const kv::config::Record& table, double size);
}  // namespace detail

}  // namespace kv::fits
