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

constexpr uint8_t kText = 1, kLine = 2;

// A summed-area table of rows x cols cells, its entries not yet written.
Integral unwritten_table(int rows, int cols) {
    if (static_cast<double>(rows) * cols > static_cast<double>(INT32_MAX))
        throw InternalError("occupancy layer too large for its summed-area table");
    Integral ii;
    ii.rows = rows;
    ii.cols = cols;
    ii.v.resize(static_cast<std::size_t>(rows + 1) * (cols + 1));
    return ii;
}

// Both tables from one layer of kText / kLine bits, in one pass: entry (y, x) counts the
// cells with the bit in rows < y and columns < x. Layers are mostly empty: a stretch of eight
// empty cells adds the same running counts to the rows above, four entries at a time.
void sum_layer(const Layer& layer, Integral& text, Integral& line) {
    constexpr int kStretch = 8;
    using Lanes = int32_t __attribute__((vector_size(16)));
    const int rows = text.rows, cols = text.cols;
    std::fill(text.v.begin(), text.v.begin() + (cols + 1), 0);
    std::fill(line.v.begin(), line.v.begin() + (cols + 1), 0);
    for (int y = 1; y <= rows; ++y) {
        int32_t run_t = 0, run_l = 0;
        const uint8_t* __restrict src = layer.data() + static_cast<std::size_t>(y - 1) * cols;
        int32_t* __restrict dt = text.v.data() + static_cast<std::size_t>(y) * (cols + 1) + 1;
        int32_t* __restrict dl = line.v.data() + static_cast<std::size_t>(y) * (cols + 1) + 1;
        const int32_t* __restrict at = dt - (cols + 1);
        const int32_t* __restrict al = dl - (cols + 1);
        dt[-1] = 0;
        dl[-1] = 0;
        int x = 0;
        for (; x + kStretch <= cols; x += kStretch) {
            uint64_t word;
            std::memcpy(&word, src + x, sizeof word);
            if (word == 0) {
                for (int k = 0; k < kStretch; k += 4) {
                    Lanes v, u;
                    std::memcpy(&v, at + x + k, sizeof v);
                    std::memcpy(&u, al + x + k, sizeof u);
                    v += run_t;
                    u += run_l;
                    std::memcpy(dt + x + k, &v, sizeof v);
                    std::memcpy(dl + x + k, &u, sizeof u);
                }
                continue;
            }
            for (int k = 0; k < kStretch; ++k) {
                run_t += src[x + k] & kText;
                run_l += (src[x + k] & kLine) >> 1;
                dt[x + k] = at[x + k] + run_t;
                dl[x + k] = al[x + k] + run_l;
            }
        }
        for (; x < cols; ++x) {
            run_t += src[x] & kText;
            run_l += (src[x] & kLine) >> 1;
            dt[x] = at[x] + run_t;
            dl[x] = al[x] + run_l;
        }
    }
}

}  // namespace

Occupancy::Occupancy(const pdfio::PageData& page) {
    w = grid_side(page.width);
    h = grid_side(page.height);
    if (static_cast<double>(w) * h > kMaxCells) throw ValueError("页面太大，无法摆放气泡");
    // One layer holds both kinds of cell (kText, kLine); the two tables are summed from it.
    Layer layer(static_cast<std::size_t>(w) * h, 0);
    for (const auto& c : page.chars) {
        // rows floor(y0) .. ceil(y1) - 1 and columns floor(x0) .. ceil(x1) - 1, clipped to the grid
        int r0 = clamp_floor(c.y0, 0, h), r1 = clamp_ceil(c.y1, 0, h);
        int c0 = clamp_floor(c.x0, 0, w), c1 = clamp_ceil(c.x1, 0, w);
        for (int r = r0; r < r1; ++r) {
            uint8_t* row = layer.data() + static_cast<std::size_t>(r) * w;
            for (int col = c0; col < c1; ++col) row[col] |= kText;
        }
    }
    for (const auto& s : page.segments) draw(layer, s);
    if (page.ink) {
        int ih = std::min(page.ink->rows, h), iw = std::min(page.ink->cols, w);
        for (int r = 0; r < ih; ++r) {
            uint8_t* row = layer.data() + static_cast<std::size_t>(r) * w;
            for (int col = 0; col < iw; ++col)
                if (page.ink->at(col, r)) row[col] |= kLine;
        }
    }
    text_ii = unwritten_table(h, w);
    line_ii = unwritten_table(h, w);
    sum_layer(layer, text_ii, line_ii);
}

void Occupancy::draw(Layer& layer, const pdfio::Segment& s) const {
    double len = s.length();
    if (!std::isfinite(len)) return;
    // Samples about half a point apart; long hostile segments are capped by the grid's diagonal.
    double cap = 4.0 * (w + h);
    long n = std::max(2L, static_cast<long>(std::trunc(2 * std::min(len, cap))) + 1);
    auto col_of = [&](double x) { return static_cast<int>(std::clamp(std::trunc(x), 0.0, static_cast<double>(w - 1))); };
    auto row_of = [&](double y) { return static_cast<int>(std::clamp(std::trunc(y), 0.0, static_cast<double>(h - 1))); };
    if (len <= cap && (s.y0 == s.y1 || s.x0 == s.x1)) {
        // Level or upright: the samples, less than a cell apart and in order, set every cell
        // from the first sample's to the last one's.
        const double xa = s.x0, xb = s.x0 + (s.x1 - s.x0) * 1.0;
        const double ya = s.y0, yb = s.y0 + (s.y1 - s.y0) * 1.0;
        const int c0 = std::min(col_of(xa), col_of(xb)), c1 = std::max(col_of(xa), col_of(xb));
        const int r0 = std::min(row_of(ya), row_of(yb)), r1 = std::max(row_of(ya), row_of(yb));
        for (int row = r0; row <= r1; ++row)
            for (int col = c0; col <= c1; ++col) layer[static_cast<std::size_t>(row) * w + col] |= kLine;
        return;
    }
    for (long k = 0; k < n; ++k) {
        double t = static_cast<double>(k) / static_cast<double>(n - 1);
        double x = s.x0 + (s.x1 - s.x0) * t, y = s.y0 + (s.y1 - s.y0) * t;
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        layer[static_cast<std::size_t>(row_of(y)) * w + col_of(x)] |= kLine;
    }
}

int64_t Occupancy::count(const Integral& ii, double x0, double y0, double x1, double y1) const {
    int a0 = clamp_floor(x0, 0, w), b0 = clamp_floor(y0, 0, h);
    int a1 = clamp_ceil(x1, 0, w), b1 = clamp_ceil(y1, 0, h);
    if (a1 <= a0 || b1 <= b0) return 0;
    return ii.at(b1, a1) - ii.at(b0, a1) - ii.at(b1, a0) + ii.at(b0, a0);
}

}  // namespace kv::placement
