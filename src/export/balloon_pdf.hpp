// The ballooned drawing: balloon outlines and the overlay of numbered balloons drawn over
// the source PDF.
//
// Configuration: section `style` of config/balloon.json: `shape` (falls back to "hexagon"),
// `fill`, `key_fill`, `stroke`, `stroke_width`, `leader_width`, `low_confidence_stroke`,
// `text`, `font_size_ratio` (each read when it is first needed, without a fallback).
#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/plan.hpp"
#include "pdfio/pdfio.hpp"

namespace kv::balloon_pdf {

using Point = kv::pdfio::Point;

// The outline of a balloon.
enum class BalloonShape { hexagon, circle, square, ellipse };

// The shapes' names in the configuration ("hexagon", "circle", "square", "ellipse"), in the
// order of BalloonShape.
inline constexpr std::array<std::string_view, 4> SHAPES = {"hexagon", "circle", "square", "ellipse"};
inline constexpr int ROUND = 36;

// The shape a configured name gives (names are compared exactly); none for any other text.
std::optional<BalloonShape> shape_from_text(std::string_view name);
// The configured shape (a wrong value is logged and gives the hexagon).
BalloonShape configured_shape();
// The vertices of a shape at radius r around the origin.
std::vector<Point> outline(BalloonShape shape, double r = 1.0);

// The overlay shapes of one page (0-based).
std::vector<kv::pdfio::Shape> balloon_shapes(const kv::plan::Plan& plan, int page = 0);

// Writes the ballooned drawing of `src` to `dst`. Refuses a plan with unsound limits
// (ValueError from Plan::check_limits) before anything is written.
void export_balloon_pdf(const kv::pdfio::PdfSource& src, const kv::plan::Plan& plan,
                        const std::filesystem::path& dst);

}  // namespace kv::balloon_pdf
