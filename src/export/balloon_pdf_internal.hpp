// The ballooned drawing, inside the module: what only its own files and its tests call.
#pragma once
#include <vector>

#include "export/balloon_pdf.hpp"

namespace kv::balloon_pdf {

// The outline moved to (cx, cy).
std::vector<Point> outline_at(BalloonShape shape, double cx, double cy, double r);
// Font size of a balloon's number.
double font_size(const kv::plan::Balloon& b, double ratio);

}  // namespace kv::balloon_pdf
