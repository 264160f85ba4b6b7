// The ballooned drawing: balloon outlines and the overlay of numbered balloons drawn over
// the source PDF.
//
// Configuration: section `style` of config/balloon.json: `shape` (falls back to "hexagon"),
// `fill`, `key_fill`, `stroke`, `stroke_width`, `leader_width`, `low_confidence_stroke`,
// `text`, `font_size_ratio` (each read when it is first needed, without a fallback).
#pragma once
#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "domain/plan.hpp"
#include "pdfio.hpp"

namespace kv::balloon_pdf {

using Point = kv::pdfio::Point;

inline constexpr std::array<const char*, 4> SHAPES = {"hexagon", "circle", "square", "ellipse"};
inline constexpr int ROUND = 36;

// The configured shape, always one of SHAPES (a wrong value is logged and gives "hexagon").
std::string shape_name();
// The vertices of a shape at radius r around the origin; unknown names give the hexagon.
std::vector<Point> outline(const std::string& shape, double r = 1.0);
// The outline moved to (cx, cy).
std::vector<Point> _at(const std::string& shape, double cx, double cy, double r);
// Font size of a balloon's number.
double _font_size(const kv::plan::Balloon& b, double ratio);

// The overlay shapes of one page (0-based).
std::vector<kv::pdfio::Shape> balloon_shapes(const kv::plan::Plan& plan, int page = 0);

// Writes the ballooned drawing of `src` to `dst`. Refuses a plan with unsound limits
// (ValueError from Plan::check_limits) before anything is written.
void export_balloon_pdf(const kv::pdfio::PdfSource& src, const kv::plan::Plan& plan,
                        const std::filesystem::path& dst);

}  // namespace kv::balloon_pdf
