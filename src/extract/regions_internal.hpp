// Page regions, inside the module: the steps only its own source files and its tests call.
#pragma once

#include "extract/regions.hpp"

namespace kv::regions {

namespace detail {

Settings parse_settings(const kv::config::Record& section);

// "^(技术要求|成品要求|技术条件|附注|说明)[:：]?$" and "^\s*(\d{1,2})\s*[.、．]\s*".
const kv::Regex& TECH_HEADER();
const kv::Regex& ITEM_NO();

// Whether a horizontal and a vertical segment touch (within touch_tol_pt).
bool touch(const kv::pdfio::Segment& hs, const kv::pdfio::Segment& vs);

// The box of every line component of the page.
std::vector<Rect> line_components(const kv::pdfio::PageData& page);

// Runs grouped into rows of horizontal text, each row sorted by left edge.
std::vector<std::vector<Run>> rows(const std::vector<Run>& runs);

}  // namespace detail

}  // namespace kv::regions
