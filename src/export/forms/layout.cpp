/*
 * Works out how much sheet height a page holds, then settles one print scale and places the copies
 * from top to bottom. The scale must be final before placing starts, because it sets the capacity
 * each page is filled to.
 */
#include "export/forms/layout.hpp"

#include <algorithm>
#include <cmath>

namespace kv::forms {

namespace {
struct Paper { int code; double height, width; };
constexpr Paper PAPERS[] = {{9, 842.0, 595.0}, {8, 1191.0, 842.0}, {11, 595.0, 420.0}, {1, 792.0, 612.0}};
}  // namespace

double paper_height(int code) {
    for (const auto& p : PAPERS)
        if (p.code == code) return p.height;
    return 842.0;
}

double paper_width(int code) {
    for (const auto& p : PAPERS)
        if (p.code == code) return p.width;
    return 595.0;
}

double page_points(std::optional<int> paper, bool landscape, std::optional<double> top,
                   std::optional<double> bottom) {
    const int size = paper.value_or(0) == 0 ? 9 : *paper;
    const double h = landscape ? paper_width(size) : paper_height(size);
    // A4 portrait with margins of 0.5 gives (842 - 72) * 0.995 = 766 points.
    auto margin = [](std::optional<double> m) { return (!m || *m == 0.0) ? 0.75 : *m; };
    return (h - (margin(top) + margin(bottom)) * 72.0) * 0.995;
}

Layout layout(long long n, double s0, double pts, double gap, double low, const std::vector<double>& block_h) {
    if (s0 == 0.0) s0 = 100.0;
    auto fits = [&](double scale) { return pts / (scale / 100.0); };
    double scale = s0;
    const double tallest = block_h.empty() ? 0.0 : *std::max_element(block_h.begin(), block_h.end());
    // With 766 points and a copy of 900, the scale becomes 85.
    if (tallest > fits(s0)) scale = std::max(low, std::floor(pts / tallest * 100.0));
    if (gap != 0.0 && block_h.size() >= 2) {
        double pair = 0.0;
        // Copies are paired 1-2, 3-4 and so on. Two of 385 with a gap of 14 need 784 points, so
        // 766 points give 97 %, accepted from a scale of 100 because it is at least 90.
        for (std::size_t i = 0; i + 1 < block_h.size(); i += 2) pair = std::max(pair, block_h[i] + block_h[i + 1] + gap);
        const double need = std::floor(pts / pair * 100.0);
        if (need < scale && need >= std::max(low, 0.9 * s0)) scale = need;
    }
    const double cap = fits(scale);

    Layout out;
    out.scale = static_cast<int>(std::trunc(scale));
    if (block_h.empty()) return out;
    out.starts.push_back(1);
    double used = block_h[0];
    for (std::size_t i = 1; i < block_h.size(); ++i) {
        const long long prev_end = out.starts.back() + n - 1;
        // For copies of 19 rows, a shared page puts the spacer in row 20 and the next copy at 21;
        // otherwise the page ends after row 19 and the copy starts at 20.
        if (gap != 0.0 && used + gap + block_h[i] <= cap) {
            out.spacers.push_back(prev_end + 1);
            out.starts.push_back(prev_end + 2);
            used += gap + block_h[i];
        } else {
            out.breaks.push_back(prev_end);
            out.starts.push_back(prev_end + 1);
            used = block_h[i];
        }
    }
    return out;
}

}  // namespace kv::forms
