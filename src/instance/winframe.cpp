/*
 * Turns drag words into hit-test codes and computes window positions and sizes from plain numbers.
 * The functions keep no state and can be called in any order; those with a DPI argument share one
 * scale factor.
 */
#include "instance/winframe.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "util/errors.hpp"

namespace kv::winframe {

namespace {

constexpr std::array<std::pair<std::string_view, Hit>, 9> HIT = {{
    {"move", Hit::Move}, {"l", Hit::Left}, {"r", Hit::Right}, {"t", Hit::Top}, {"tl", Hit::TopLeft},
    {"tr", Hit::TopRight}, {"b", Hit::Bottom}, {"bl", Hit::BottomLeft}, {"br", Hit::BottomRight},
}};

int trunc_int(double v) { return static_cast<int>(std::trunc(v)); }

// Python's floor division for the centring halves.
int floor_half(int v) { return static_cast<int>(std::floor(v / 2.0)); }

}  // namespace

std::optional<Hit> find_hit(std::string_view word) {
    for (const auto& [w, h] : HIT)
        if (w == word) return h;
    return std::nullopt;
}

Hit hit(std::string_view word) {
    if (auto h = find_hit(word)) return *h;
    throw KeyError("'" + std::string(word) + "'");
}

double scale(int dpi) { return (dpi == 0 ? 96 : dpi) / 96.0; }

Point restore_under_cursor(Point cursor, int left, int width, int restored_width) {
    // The lower bound of 1 avoids dividing by zero. With the cursor at (960, 5), left 0, width
    // 1920 and a restored width of 800, the ratio is 0.5, giving x = 560 and y = 0.
    double ratio = static_cast<double>(cursor.x - left) / std::max(width, 1);
    return {trunc_int(cursor.x - restored_width * ratio), std::max(cursor.y - 20, 0)};
}

Rect fit_workbench(Rect wa, int dpi, int width, int height) {
    double k = scale(dpi);
    int margin = trunc_int(24 * k);
    // In a 1920 x 1040 work area at 144 DPI, k is 1.5 and the margin 36: the default 2220 x 1380
    // shrinks to 1884 x 1004, placed 18 pixels in on both axes.
    int w = std::min(trunc_int(width * k), wa.width - margin);
    int h = std::min(trunc_int(height * k), wa.height - margin);
    return {wa.x + floor_half(wa.width - w), wa.y + floor_half(wa.height - h), w, h};
}

Rect maximized_bounds(Rect wa, Rect screen) { return {wa.x - screen.x, wa.y - screen.y, wa.width, wa.height}; }

Point menu_point(std::optional<Point> cursor, int left, int top, int dpi) {
    if (cursor) return *cursor;
    double k = scale(dpi);
    return {left + trunc_int(8 * k), top + trunc_int(44 * k)};
}

MenuStates menu_states(bool big) { return {big, !big, !big, !big, true}; }

}  // namespace kv::winframe
