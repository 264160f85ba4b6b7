#include "domain/occupancy.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "util/errors.hpp"

namespace kv::placement {

namespace {
// Pages far beyond any sheet size would need absurd grids: an A0 sheet has about 8 million
// cells, one byte each.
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

constexpr uint8_t kText = 1, kLine = 2;
constexpr uint64_t kOnes = 0x0101010101010101ULL;

// The sum of the eight bytes of v, each 0 or 1.
uint32_t byte_sum(uint64_t v) { return static_cast<uint32_t>((v * kOnes) >> 56); }

}  // namespace

Occupancy::Occupancy(const pdfio::PageData& page) {
    w = grid_side(page.width);
    h = grid_side(page.height);
    if (static_cast<double>(w) * h > kMaxCells) throw ValueError("页面太大，无法摆放气泡");
    // One layer holds both kinds of cell (kText, kLine).
    cells.assign(static_cast<std::size_t>(w) * h, 0);
    for (const auto& c : page.chars) {
        // rows floor(y0) .. ceil(y1) - 1 and columns floor(x0) .. ceil(x1) - 1, clipped to the grid
        int r0 = clamp_floor(c.y0, 0, h), r1 = clamp_ceil(c.y1, 0, h);
        int c0 = clamp_floor(c.x0, 0, w), c1 = clamp_ceil(c.x1, 0, w);
        for (int r = r0; r < r1; ++r) {
            uint8_t* row = cells.data() + static_cast<std::size_t>(r) * w;
            for (int col = c0; col < c1; ++col) row[col] |= kText;
        }
    }
    for (const auto& s : page.segments) draw(s);
    if (page.ink) {
        int ih = std::min(page.ink->rows, h), iw = std::min(page.ink->cols, w);
        for (int r = 0; r < ih; ++r) {
            uint8_t* row = cells.data() + static_cast<std::size_t>(r) * w;
            for (int col = 0; col < iw; ++col)
                if (page.ink->at(col, r)) row[col] |= kLine;
        }
    }
}

void Occupancy::draw(const pdfio::Segment& s) {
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
            for (int col = c0; col <= c1; ++col) cells[static_cast<std::size_t>(row) * w + col] |= kLine;
        return;
    }
    for (long k = 0; k < n; ++k) {
        double t = static_cast<double>(k) / static_cast<double>(n - 1);
        double x = s.x0 + (s.x1 - s.x0) * t, y = s.y0 + (s.y1 - s.y0) * t;
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        cells[static_cast<std::size_t>(row_of(y)) * w + col_of(x)] |= kLine;
    }
}

Occupancy::Counts Occupancy::count(double x0, double y0, double x1, double y1) const {
    const int a0 = clamp_floor(x0, 0, w), b0 = clamp_floor(y0, 0, h);
    const int a1 = clamp_ceil(x1, 0, w), b1 = clamp_ceil(y1, 0, h);
    Counts n;
    if (a1 <= a0 || b1 <= b0) return n;
    const int span = a1 - a0;
    for (int r = b0; r < b1; ++r) {
        const uint8_t* p = cells.data() + static_cast<std::size_t>(r) * w + a0;
        int x = 0;
        // Eight cells at a time: the text bits and the line bits, each summed across the word.
        for (; x + 8 <= span; x += 8) {
            uint64_t word;
            std::memcpy(&word, p + x, sizeof word);
            n.text += byte_sum(word & kOnes);
            n.line += byte_sum((word >> 1) & kOnes);
        }
        for (; x < span; ++x) {
            n.text += p[x] & kText;
            n.line += (p[x] & kLine) >> 1;
        }
    }
    return n;
}

}  // namespace kv::placement
