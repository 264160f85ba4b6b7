// Text runs, inside the module: the steps only its own source files and its tests call.
#pragma once

#include "extract/runs.hpp"

namespace kv::runs {

namespace detail {

struct TryAppend {
    bool ok = false;
    bool space = false;
    double err = 0;
};

// Reads and checks the six keys of a `runs` section.
Settings parse_settings(const kv::config::Record& section);

// Whether c may continue the run, whether a blank goes before it, and how far it lies
// from the ideal next position.
TryAppend try_append(const Run& run, const Char& c, const Settings& s);

// build_runs with explicit settings.
std::vector<Run> build_runs(const std::vector<Char>& chars, const Settings& s);

}  // namespace detail

}  // namespace kv::runs
