// The whole way from a drawing file to its inspection plan in one call.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "domain/plan.hpp"
#include "extract/dimensions.hpp"

namespace kv::workflow {

// Reads and analyses every page, builds the plan of the whole drawing and places the
// balloons of every page that has dimensions. Returns the first page's result and the plan.
// A drawing without pages is refused with ValueError "图纸里没有页面".
std::pair<kv::dimensions::ExtractResult, kv::plan::Plan> plan_drawing(const std::string& path);

// The same flow, keeping every page's result (for tools that grade each page afterwards).
std::pair<std::vector<kv::dimensions::ExtractResult>, kv::plan::Plan> plan_drawing_pages(const std::string& path);

}  // namespace kv::workflow
