// Balloon placement: gives the balloons of one page a centre, a radius and, when a balloon
// stands away from its text, the end of a leader line. A greedy search over candidate spots
// around each balloon's text, scored on the page's occupancy grid.
//
// Configuration: sections `style` (radius_em, min_radius_pt, max_radius_pt) and `placement`
// (gap_ratio, margin_pt, directions, rings, cost_text, cost_line, cost_ring, cost_direction)
// of config/balloon.json; every key is required.
#pragma once
#include <array>
#include <optional>
#include <vector>

#include "domain/occupancy.hpp"
#include "domain/plan.hpp"
#include "pdfio/pdfio.hpp"

namespace kv::placement {

using Rect = kv::plan::Rect;
using OBox = kv::plan::OBox;

// Ring values, in radii, tried only when no configured ring yields a spot.
inline constexpr std::array<double, 4> FALLBACK_RINGS = {6.0, 8.0, 11.0, 15.0};
// The em, in points, assumed when the plan has no dimension text of known size.
inline constexpr double DEFAULT_EM = 7.0;

// The one balloon radius of a plan, in points.
double balloon_radius(const kv::plan::Plan& plan);

// Places the balloons of page `page_no` (all of them, or those of `only` that are on that
// page, given as positions in plan.balloons). Writes center, radius and leader_to of each
// placed balloon and appends a warning for every balloon without a free spot.
void place_balloons(kv::plan::Plan& plan, const kv::pdfio::PageData& page, const std::vector<Rect>& forbidden,
                    const Rect& area, const std::optional<std::vector<std::size_t>>& only = std::nullopt,
                    int page_no = 0);

}  // namespace kv::placement
