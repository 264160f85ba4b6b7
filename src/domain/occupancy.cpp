#include "domain/occupancy.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "util/errors.hpp"

namespace kv::placement {

namespace {
// Pages far beyond any sheet size would need absurd grids: each cell costs 16 bytes in the
// two tables, and an A0 sheet has about 8 million cells.
constexpr double kMaxSidePt = 20000.0;
constexpr double kMaxCells = 40'000'000.0;

int grid_side(double v) {
    if (!std::isfinite(v) || v < 0 || v > kMaxSidePt) throw ValueError("页面尺寸不对，无法摆放气泡");
    return static_cast<int>(std::ceil(v)) + 1;
}

// floor/ceil of a coordinate, clamped into [lo, hi] before conversion.
int clamp_floor(double v, int lo, int hi) {
    if (std::isnan(v)) return lo;
    return static_cast<int>(std::clamp(std::floor(v), static_cast<double>(lo), static_cast<double>(hi)));
}
int clamp_ceil(double v, int lo, int hi) {
    if (std::isnan(v)) return lo;
    return static_cast<int>(std::clamp(std::ceil(v), static_cast<double>(lo), static_cast<double>(hi)));
}
}  // namespace

namespace {

// A table of rows x cols layer cells, all unset, laid out as the summed-area table: cell
// (row, col) sits at entry (row + 1, col + 1) until `sum_in_place` turns cells into sums.
Integral blank_table(int rows, int cols) {
    if (static_cast<double>(rows) * cols > static_cast<double>(INT32_MAX))
        throw InternalError("occupancy layer too large for its summed-area table");
    Integral ii;
    ii.rows = rows;
    ii.cols = cols;
    ii.v.assign(static_cast<std::size_t>(rows + 1) * (cols + 1), 0);
    return ii;
}

int32_t* cell_row(Integral& ii, int row) { return ii.v.data() + static_cast<std::size_t>(row + 1) * (ii.cols + 1) + 1; }

// Entry (y, x) becomes the number of set cells in rows < y and columns < x. Layers are mostly
// empty: a stretch of eight empty cells adds the same running count to the row above, four
// entries at a time.
void sum_in_place(Integral& ii) {
    constexpr int kStretch = 8;
    using Lanes = int32_t __attribute__((vector_size(16)));
    const int cols = ii.cols;
    for (int y = 1; y <= ii.rows; ++y) {
        int32_t run = 0;
        int32_t* __restrict dst = ii.v.data() + static_cast<std::size_t>(y) * (cols + 1) + 1;
        const int32_t* __restrict above = dst - (cols + 1);
        int x = 0;
        for (; x + kStretch <= cols; x += kStretch) {
            Lanes a, b;
            std::memcpy(&a, dst + x, sizeof a);
            std::memcpy(&b, dst + x + 4, sizeof b);
            Lanes any = a | b;
            uint64_t halves[2];
            std::memcpy(halves, &any, sizeof halves);
            if ((halves[0] | halves[1]) == 0) {
                for (int k = 0; k < kStretch; k += 4) {
                    Lanes v;
                    std::memcpy(&v, above + x + k, sizeof v);
                    v += run;
                    std::memcpy(dst + x + k, &v, sizeof v);
                }
                continue;
            }
            for (int k = 0; k < kStretch; ++k) {
                run += dst[x + k];
                dst[x + k] = above[x + k] + run;
            }
        }
        for (; x < cols; ++x) {
            run += dst[x];
            dst[x] = above[x] + run;
        }
    }
}

}  // namespace

Occupancy::Occupancy(const pdfio::PageData& page) {
    w = grid_side(page.width);
    h = grid_side(page.height);
    if (static_cast<double>(w) * h > kMaxCells) throw ValueError("页面太大，无法摆放气泡");
    // The layers are painted straight into their tables (cells 0 or 1), then summed.
    text_ii = blank_table(h, w);
    line_ii = blank_table(h, w);
    for (const auto& c : page.chars) {
        // rows floor(y0) .. ceil(y1) - 1 and columns floor(x0) .. ceil(x1) - 1, clipped to the grid
        int r0 = clamp_floor(c.y0, 0, h), r1 = clamp_ceil(c.y1, 0, h);
        int c0 = clamp_floor(c.x0, 0, w), c1 = clamp_ceil(c.x1, 0, w);
        for (int r = r0; r < r1; ++r) {
            int32_t* row = cell_row(text_ii, r);
            std::fill(row + c0, row + std::max(c0, c1), 1);
        }
    }
    for (const auto& s : page.segments) draw(line_ii, s);
    if (page.ink) {
        int ih = std::min(page.ink->rows, h), iw = std::min(page.ink->cols, w);
        for (int r = 0; r < ih; ++r) {
            int32_t* row = cell_row(line_ii, r);
            for (int col = 0; col < iw; ++col)
                if (page.ink->at(col, r)) row[col] = 1;
        }
    }
    sum_in_place(text_ii);
    sum_in_place(line_ii);
}

void Occupancy::draw(Integral& layer, const pdfio::Segment& s) const {
    double len = s.length();
    if (!std::isfinite(len)) return;
    // Samples about half a point apart; long hostile segments are capped by the grid's diagonal.
    double cap = 4.0 * (w + h);
    long n = std::max(2L, static_cast<long>(std::trunc(2 * std::min(len, cap))) + 1);
    for (long k = 0; k < n; ++k) {
        double t = static_cast<double>(k) / static_cast<double>(n - 1);
        double x = s.x0 + (s.x1 - s.x0) * t, y = s.y0 + (s.y1 - s.y0) * t;
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        int col = static_cast<int>(std::clamp(std::trunc(x), 0.0, static_cast<double>(w - 1)));
        int row = static_cast<int>(std::clamp(std::trunc(y), 0.0, static_cast<double>(h - 1)));
        cell_row(layer, row)[col] = 1;
    }
}

int64_t Occupancy::count(const Integral& ii, double x0, double y0, double x1, double y1) const {
    int a0 = clamp_floor(x0, 0, w), b0 = clamp_floor(y0, 0, h);
    int a1 = clamp_ceil(x1, 0, w), b1 = clamp_ceil(y1, 0, h);
    if (a1 <= a0 || b1 <= b0) return 0;
    return ii.at(b1, a1) - ii.at(b0, a1) - ii.at(b1, a0) + ii.at(b0, a0);
}

}  // namespace kv::placement
