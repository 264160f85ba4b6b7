// Layout check, inside the module: what only its own source file and its tests call.
#pragma once
#include <utility>
#include <vector>

#include "domain/layout_check.hpp"

namespace kv::layout_check {

// The sample points of a balloon's hexagon: the grid of `step_pt` around (cx, cy) that lies
// inside it; none for a radius that is negative or not finite.
std::vector<std::pair<double, double>> hex_points(double cx, double cy, double r);

}  // namespace kv::layout_check
