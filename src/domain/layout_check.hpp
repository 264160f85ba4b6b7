// Layout check: grades a finished balloon layout on one page against each balloon's true
// hexagon, sampled point by point.
//
// Configuration: section `layout_check` of config/balloon.json (`step_pt` > 0, `text_hit`),
// read on first use and again after the configuration cache is reset; a failed read is retried
// at the next call.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "domain/plan.hpp"
#include "pdfio/pdfio.hpp"

namespace kv::layout_check {

using Rect = kv::plan::Rect;

// Overlapping balloon pairs listed by name; beyond them one entry says how many more there are.
inline constexpr std::size_t MAX_LISTED_OVERLAPS = 20;

struct LayoutReport {
    int leaders = 0;
    std::vector<std::string> text_hits;
    std::vector<std::string> line_hits;
    std::vector<std::string> balloon_hits;
    std::vector<std::string> out_of_area;

    bool operator==(const LayoutReport&) const = default;
};

struct Settings {
    double STEP = 0;
    double TEXT_HIT = 0;
};
const Settings& settings();

bool in_hexagon(double x, double y, double cx, double cy, double r);

// Grades the placed balloons of page `page_no` against that page's model.
LayoutReport check_layout(const kv::plan::Plan& plan, const kv::pdfio::PageData& page,
                          const std::vector<Rect>& forbidden, const Rect& area, int page_no = 0);

}  // namespace kv::layout_check
