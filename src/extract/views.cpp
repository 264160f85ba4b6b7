#include "extract/views_internal.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <tuple>

#include "core/config.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"

namespace kv::views {

namespace {

// Rect coordinates by position, whatever the record's spelling.
template <class R>
double rx0(const R& r) {
    if constexpr (requires { r.x0; }) return r.x0; else return std::get<0>(r);
}
template <class R>
double ry0(const R& r) {
    if constexpr (requires { r.y0; }) return r.y0; else return std::get<1>(r);
}
template <class R>
double rx1(const R& r) {
    if constexpr (requires { r.x1; }) return r.x1; else return std::get<2>(r);
}
template <class R>
double ry1(const R& r) {
    if constexpr (requires { r.y1; }) return r.y1; else return std::get<3>(r);
}

Rect make_rect(double x0, double y0, double x1, double y1) { return Rect{x0, y0, x1, y1}; }

// Sort key that keeps the comparison a strict weak order when a coordinate is NaN.
double sort_key(double v) { return std::isnan(v) ? std::numeric_limits<double>::infinity() : v; }

// Largest grid we build (cells). An A0 sheet at 1 pt cells is about 8 million cells; the
// cap only stops absurd page sizes from allocating without bound.
constexpr double MAX_GRID_CELLS = 64.0 * 1024 * 1024;

// trunc(v), clamped to [lo, hi] before any conversion; NaN gives `nan_as`. Inside the range
// of long long the hardware conversion truncates exactly; outside it the sign decides.
long long clamp_trunc(double v, long long lo, long long hi, long long nan_as) {
    if (std::isnan(v)) return nan_as;
    long long t;
    if (v > -9.0e18 && v < 9.0e18) t = static_cast<long long>(v);
    else t = v < 0 ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    if (t <= lo) return lo;
    if (t >= hi) return hi;
    return t;
}

// v / cell. When the cell is a power of two its reciprocal is exact, and multiplying by it
// rounds the same quotient the same way.
struct CellScale {
    double cell = 1, inv = 1;
    bool exact = false;

    explicit CellScale(double c) : cell(c), inv(1.0 / c) {
        int e = 0;
        exact = std::frexp(c, &e) == 0.5 && std::isfinite(inv);
    }
    double operator()(double v) const { return exact ? v * inv : v / cell; }
};

// A true/false grid packed 64 cells to a word: cell (row, col) is bit col % 64 of
// words[row * stride + col / 64]. Bits past the last column stay clear.
struct BitGrid {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::size_t stride = 0;
    kv::BigVector<std::uint64_t> words;

    BitGrid(std::size_t rows_, std::size_t cols_)
        : rows(rows_), cols(cols_), stride((cols_ + 63) / 64), words(rows_ * stride, 0) {}

    std::uint64_t* row(std::size_t y) { return words.data() + y * stride; }
    const std::uint64_t* row(std::size_t y) const { return words.data() + y * stride; }
    void set(std::size_t y, std::size_t x) { words[y * stride + x / 64] |= std::uint64_t{1} << (x % 64); }
};

// Bits [lo, hi) of a packed row: the masks of its first and last word.
std::uint64_t mask_from(std::size_t lo) { return ~std::uint64_t{0} << (lo % 64); }
std::uint64_t mask_upto(std::size_t hi) { return ~std::uint64_t{0} >> (63 - (hi - 1) % 64); }

void set_range(std::uint64_t* row, std::size_t lo, std::size_t hi) {
    if (lo >= hi) return;
    const std::size_t a = lo / 64, b = (hi - 1) / 64;
    if (a == b) {
        row[a] |= mask_from(lo) & mask_upto(hi);
        return;
    }
    row[a] |= mask_from(lo);
    for (std::size_t i = a + 1; i < b; ++i) row[i] = ~std::uint64_t{0};
    row[b] |= mask_upto(hi);
}

void clear_range(std::uint64_t* row, std::size_t lo, std::size_t hi) {
    if (lo >= hi) return;
    const std::size_t a = lo / 64, b = (hi - 1) / 64;
    if (a == b) {
        row[a] &= ~(mask_from(lo) & mask_upto(hi));
        return;
    }
    row[a] &= ~mask_from(lo);
    for (std::size_t i = a + 1; i < b; ++i) row[i] = 0;
    row[b] &= ~mask_upto(hi);
}

// Calls f(s, e) for every run [s, e) of set cells of a packed row of n words, left to right.
// A run still open after the last word ends there (bits past the last column are clear, so
// that happens only when the columns fill the last word).
template <class F>
void for_each_run(const std::uint64_t* row, std::size_t n, F&& f) {
    bool in = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t v = row[i];
        if (v == (in ? ~std::uint64_t{0} : 0)) continue;
        std::uint64_t rest = ~std::uint64_t{0};  // bits of this word not looked at yet
        for (;;) {
            const std::uint64_t m = (in ? ~v : v) & rest;
            if (m == 0) break;
            const int b = std::countr_zero(m);
            if (in) f(start, i * 64 + static_cast<std::size_t>(b));
            else start = i * 64 + static_cast<std::size_t>(b);
            in = !in;
            rest = ~std::uint64_t{0} << b;
        }
    }
    if (in) f(start, n * 64);
}

// The dilation of a grid with rows and columns by r >= 1 (see dilate), handed over row by
// row: emit(y, row) gets output row y packed, for y = 0 .. rows - 1 in order.
template <class F>
void dilate_rows(const BitGrid& g, long long r, F&& emit) {
    const std::size_t H = g.rows, W = g.cols, S = g.stride;
    // Distances beyond the grid add nothing.
    const std::size_t rh = static_cast<std::size_t>(std::min<long long>(r, static_cast<long long>(W)));
    const std::size_t rv = static_cast<std::size_t>(std::min<long long>(r, static_cast<long long>(H)));
    // Across: every run of set cells of a row, widened by rh on both sides, written into a
    // grid with rv empty rows above and below; a stretch already set is not set again.
    const std::size_t PH = H + 2 * rv;
    BitGrid tmp(PH, W);
    for (std::size_t y = 0; y < H; ++y) {
        std::uint64_t* dst = tmp.row(y + rv);
        std::size_t done = 0;
        for_each_run(g.row(y), S, [&](std::size_t s, std::size_t e) {
            const std::size_t lo = std::max(s > rh ? s - rh : 0, done), hi = std::min(W, e + rh);
            set_range(dst, lo, hi);
            done = std::max(done, hi);
        });
    }
    // Down: output row y is the union of the L = 2 rv + 1 padded rows from y. Doubling in
    // place turns each padded row into the union of the p rows from it (p the largest power
    // of two up to L); two such unions then cover the L rows.
    const std::size_t L = 2 * rv + 1;
    std::size_t p = 1;
    for (; 2 * p <= L; p *= 2) {
        std::uint64_t* w = tmp.words.data();
        const std::size_t n = (PH - p) * S, step = p * S;
        for (std::size_t i = 0; i < n; ++i) w[i] |= w[i + step];
    }
    std::vector<std::uint64_t> out(S);
    for (std::size_t y = 0; y < H; ++y) {
        const std::uint64_t* a = tmp.row(y);
        const std::uint64_t* b = tmp.row(y + L - p);
        for (std::size_t i = 0; i < S; ++i) out[i] = a[i] | b[i];
        emit(y, static_cast<const std::uint64_t*>(out.data()));
    }
}

// Runs of set cells, row by row, left to right, joined into 4-connected blobs. A run's id is
// its place in `runs`; a blob's label is the id of its root run + 1.
class Blobs {
public:
    struct Run {
        std::size_t s, e;  // cells [s, e) of its row
    };
    std::vector<Run> runs;
    std::vector<std::size_t> row_start;  // row y's runs are runs[row_start[y] .. row_start[y + 1])

    // Takes the next row (packed, n words).
    void add_row(const std::uint64_t* row, std::size_t n) {
        const std::size_t prev_begin = row_start.empty() ? 0 : row_start.back(), prev_end = runs.size();
        row_start.push_back(runs.size());
        std::size_t j = prev_begin;
        for_each_run(row, n, [&](std::size_t s, std::size_t e) {
            if (parent_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
                throw kv::ValueError("图面网格太大，无法划分视图");
            const auto rid = static_cast<std::int32_t>(parent_.size());
            parent_.push_back(rid);
            while (j < prev_end && runs[j].e <= s) ++j;
            for (std::size_t k = j; k < prev_end && runs[k].s < e; ++k) {
                const std::int32_t a = find(rid);
                const std::int32_t b = find(static_cast<std::int32_t>(k));
                if (a != b) parent_[static_cast<std::size_t>(a)] = b;
            }
            runs.push_back({s, e});
        });
    }
    // Closes the last row: row_start gets its end.
    void finish() { row_start.push_back(runs.size()); }

    std::int32_t label(std::size_t i) { return find(static_cast<std::int32_t>(i)) + 1; }

private:
    std::vector<std::int32_t> parent_;

    std::int32_t find(std::int32_t i) {
        while (parent_[static_cast<std::size_t>(i)] != i) {
            auto& pi = parent_[static_cast<std::size_t>(i)];
            pi = parent_[static_cast<std::size_t>(pi)];
            i = pi;
        }
        return i;
    }
};

BitGrid pack(const BoolGrid& g) {
    BitGrid b(g.rows, g.cols);
    for (std::size_t y = 0; y < g.rows; ++y)
        for (std::size_t x = 0; x < g.cols; ++x)
            if (g.cells[y * g.cols + x]) b.set(y, x);
    return b;
}

void check_shape(const BoolGrid& g) {
    if (g.cells.size() != g.rows * g.cols) throw kv::InternalError("网格的格数与行列数不符，无法处理");
}

struct ViewsCfg {
    double cell = 0;
    double join_gap = 0;
    double min_ratio = 0;
    double same_row_overlap = 0;
};

ViewsCfg read_cfg() {
    const auto& rec = kv::config::load("balloon");
    const auto& sec = kv::config::section(rec, "views", "balloon");
    ViewsCfg c;
    c.cell = kv::config::number(sec, "cell_pt", "balloon.views");
    c.join_gap = kv::config::number(sec, "join_gap_pt", "balloon.views");
    c.min_ratio = kv::config::number(sec, "min_view_area_ratio", "balloon.views");
    c.same_row_overlap = kv::config::number(sec, "same_row_overlap", "balloon.views");
    if (!std::isfinite(c.cell) || c.cell <= 0)
        throw kv::ValueError("配置 balloon.views 的 cell_pt 必须是正数，现在是 " + kv::num::py_repr(c.cell));
    if (!std::isfinite(c.join_gap))
        throw kv::ValueError("配置 balloon.views 的 join_gap_pt 不是有限的数：" + kv::num::py_repr(c.join_gap));
    return c;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Grid operations

BoolGrid dilate(const BoolGrid& g, long long r) {
    check_shape(g);
    const std::size_t H = g.rows, W = g.cols;
    if (r <= 0 || H == 0 || W == 0) return g;
    BoolGrid out(H, W);
    dilate_rows(pack(g), r, [&](std::size_t y, const std::uint64_t* row) {
        for_each_run(row, (W + 63) / 64, [&](std::size_t s, std::size_t e) {
            std::memset(&out.cells[y * W + s], 1, e - s);
        });
    });
    return out;
}

LabelGrid label_blobs(const BoolGrid& grid) {
    check_shape(grid);
    const std::size_t H = grid.rows, W = grid.cols;
    const BitGrid bits = pack(grid);
    Blobs blobs;
    for (std::size_t y = 0; y < H; ++y) blobs.add_row(bits.row(y), bits.stride);
    blobs.finish();
    LabelGrid out(H, W);
    for (std::size_t y = 0; y < H; ++y)
        for (std::size_t i = blobs.row_start[y]; i < blobs.row_start[y + 1]; ++i) {
            const std::int32_t lab = blobs.label(i);
            for (std::size_t x = blobs.runs[i].s; x < blobs.runs[i].e; ++x) out.cells[y * W + x] = lab;
        }
    return out;
}

// ---------------------------------------------------------------------------------------
// Strokes

long long slanted_samples(const kv::pdfio::Segment& s, double longest, double half) {
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const double q = std::sqrt(dx * dx + dy * dy);
    if (q >= 1e-100 && q <= 1e100) {
        const double lo = q * (1 - 1e-12), hi = q * (1 + 1e-12);
        if (lo > longest) return 0;
        if (hi < longest) {
            const double n_lo = std::ceil(lo / half), n_hi = std::ceil(hi / half);
            if (n_lo == n_hi) return std::max(2LL, static_cast<long long>(n_lo) + 1);
        }
    }
    const double len = s.length();
    if (!std::isfinite(len) || len > longest) return 0;
    return std::max(2LL, static_cast<long long>(std::ceil(len / half)) + 1);
}

// ---------------------------------------------------------------------------------------
// Reading order and gaps

double rect_gap(const Rect& a, const Rect& b) {
    const double dx = std::max({rx0(a) - rx1(b), rx0(b) - rx1(a), 0.0});
    const double dy = std::max({ry0(a) - ry1(b), ry0(b) - ry1(a), 0.0});
    return std::sqrt(dx * dx + dy * dy);
}

std::vector<View> order_views(std::vector<View>& views, double overlap) {
    std::vector<std::size_t> order(views.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return sort_key(ry0(views[a].bbox)) < sort_key(ry0(views[b].bbox));
    });
    struct Row {
        std::vector<std::size_t> members;
        double y0, y1;
    };
    std::vector<Row> rows;
    for (std::size_t vi : order) {
        const double vy0 = ry0(views[vi].bbox), vy1 = ry1(views[vi].bbox);
        bool placed = false;
        for (auto& row : rows) {
            const double ov = std::min(row.y1, vy1) - std::max(row.y0, vy0);
            const double h = std::min(row.y1 - row.y0, vy1 - vy0);
            if (ov >= overlap * h) {
                row.members.push_back(vi);
                row.y0 = std::min(row.y0, vy0);
                row.y1 = std::max(row.y1, vy1);
                placed = true;
                break;
            }
        }
        if (!placed) rows.push_back({{vi}, vy0, vy1});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return sort_key(a.y0) < sort_key(b.y0); });
    std::vector<View> out;
    out.reserve(views.size());
    int n = 0;
    for (auto& row : rows) {
        std::stable_sort(row.members.begin(), row.members.end(), [&](std::size_t a, std::size_t b) {
            return sort_key(rx0(views[a].bbox)) < sort_key(rx0(views[b].bbox));
        });
        for (std::size_t vi : row.members) {
            views[vi].index = ++n;
            out.push_back(views[vi]);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// View splitting

std::vector<View> split_views(const kv::pdfio::PageData& page, const std::vector<Rect>& boxes,
                              const std::vector<Rect>& exclude) {
    // 1. Grid.
    static kv::config::Cached<ViewsCfg> cache(read_cfg);
    const ViewsCfg& cfg = cache.get();
    const double cell = cfg.cell;
    const double w = page.width, h = page.height;
    if (!std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0)
        throw kv::ValueError("页面尺寸无效（" + kv::num::py_repr(w) + " × " + kv::num::py_repr(h) +
                             "），无法划分视图");
    const double gw_d = std::ceil(w / cell) + 1, gh_d = std::ceil(h / cell) + 1;
    if (gw_d * gh_d > MAX_GRID_CELLS)
        throw kv::ValueError("页面太大（" + kv::num::py_repr(w) + " × " + kv::num::py_repr(h) +
                             " pt），无法划分视图");
    const auto gw = static_cast<long long>(gw_d), gh = static_cast<long long>(gh_d);
    BitGrid grid(static_cast<std::size_t>(gh), static_cast<std::size_t>(gw));
    const CellScale in_cells(cell);
    auto col_of = [&](double x) { return clamp_trunc(in_cells(x), 0, gw - 1, 0); };
    auto row_of = [&](double y) { return clamp_trunc(in_cells(y), 0, gh - 1, 0); };
    auto idx = [](long long v) { return static_cast<std::size_t>(v); };

    // 2. Line work.
    const double longest = 0.5 * std::max(w, h);
    const std::vector<bool> frame = kv::regions::frame_members(page);
    for (std::size_t si = 0; si < page.segments.size(); ++si) {
        const auto& s = page.segments[si];
        if (!std::isfinite(s.x0) || !std::isfinite(s.y0) || !std::isfinite(s.x1) || !std::isfinite(s.y1))
            continue;  // broken geometry cannot be painted
        const bool straight = s.y0 == s.y1 || s.x0 == s.x1;
        long long n = 0;
        if (straight) {
            // Along an axis the length is the one difference (exactly what hypot gives).
            const double len = s.y0 == s.y1 ? std::abs(s.x1 - s.x0) : std::abs(s.y1 - s.y0);
            if (!std::isfinite(len) || len > longest) continue;
            // Frame lines, also those drawn in pieces, belong to no view.
            if (frame[si]) continue;
        } else {
            n = slanted_samples(s, longest, cell / 2);
            if (n == 0) continue;
        }
        const double mx = (s.x0 + s.x1) / 2, my = (s.y0 + s.y1) / 2;
        bool excluded = false;
        for (const auto& r : exclude) {
            if (kv::regions::inside({mx, my}, r)) {
                excluded = true;
                break;
            }
        }
        if (excluded) continue;
        if (straight) {
            // Level or upright: the samples, at most half a cell apart and in order, set every
            // cell from the first sample's to the last one's.
            const double xa = s.x0, xb = s.x0 + (s.x1 - s.x0) * 1.0;
            const double ya = s.y0, yb = s.y0 + (s.y1 - s.y0) * 1.0;
            const long long c0 = std::min(col_of(xa), col_of(xb)), c1 = std::max(col_of(xa), col_of(xb));
            const long long r0 = std::min(row_of(ya), row_of(yb)), r1 = std::max(row_of(ya), row_of(yb));
            for (long long row = r0; row <= r1; ++row) set_range(grid.row(idx(row)), idx(c0), idx(c1) + 1);
            continue;
        }
        const double dx = s.x1 - s.x0, dy = s.y1 - s.y0, last = static_cast<double>(n - 1);
        for (long long i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / last;
            grid.set(idx(row_of(s.y0 + dy * t)), idx(col_of(s.x0 + dx * t)));
        }
    }

    // 3. Picture ink.
    if (page.ink) {
        const auto& ig = *page.ink;
        BitGrid ink(static_cast<std::size_t>(gh), static_cast<std::size_t>(gw));
        if (ig.rows > 0 && ig.cols > 0 &&
            ig.cells.size() >= static_cast<std::size_t>(ig.rows) * static_cast<std::size_t>(ig.cols)) {
            for (int yi = 0; yi < ig.rows; ++yi) {
                // Limited before the conversion: an ink grid larger than the page, or a tiny
                // cell, must not turn into an out-of-range integer.
                const long long row = clamp_trunc(std::floor(yi / cell), 0, gh - 1, 0);
                const std::uint8_t* src = &ig.cells[static_cast<std::size_t>(yi) * static_cast<std::size_t>(ig.cols)];
                for (int xi = 0; xi < ig.cols; ++xi) {
                    if (!src[xi]) continue;
                    ink.set(idx(row), idx(clamp_trunc(std::floor(xi / cell), 0, gw - 1, 0)));
                }
            }
        }
        for (const auto& r : exclude) {
            const long long r0 = clamp_trunc(in_cells(ry0(r)), 0, gh, gh);
            const long long r1 = clamp_trunc(in_cells(ry1(r)), -1, gh - 1, -1);
            const long long c0 = clamp_trunc(in_cells(rx0(r)), 0, gw, gw);
            const long long c1 = clamp_trunc(in_cells(rx1(r)), -1, gw - 1, -1);
            if (c0 > c1) continue;
            for (long long row = r0; row <= r1; ++row) clear_range(ink.row(idx(row)), idx(c0), idx(c1) + 1);
        }
        for (std::size_t i = 0; i < grid.words.size(); ++i) grid.words[i] |= ink.words[i];
    }

    // 4. Boxes.
    for (const auto& b : boxes) {
        const long long c0 = clamp_trunc(in_cells(rx0(b)), 0, gw, gw);
        const long long c1 = std::min(clamp_trunc(in_cells(rx1(b)), -1, gw, -1) + 1, gw);
        const long long r0 = clamp_trunc(in_cells(ry0(b)), 0, gh, gh);
        const long long r1 = std::min(clamp_trunc(in_cells(ry1(b)), -1, gh, -1) + 1, gh);
        if (c0 >= c1) continue;
        for (long long row = r0; row < r1; ++row) set_range(grid.row(idx(row)), idx(c0), idx(c1));
    }

    // 5. Blobs.
    const double r_d = std::max(1.0, std::ceil(cfg.join_gap / 2 / cell));
    const long long r = r_d >= static_cast<double>(std::max(gw, gh)) ? std::max(gw, gh) : static_cast<long long>(r_d);
    // A radius beyond the grid's size gives the same grid as the grid's size; only the
    // shrinking of blob boxes below uses the configured radius.
    Blobs blobs;
    dilate_rows(grid, r, [&](std::size_t, const std::uint64_t* row) { blobs.add_row(row, grid.stride); });
    blobs.finish();

    // 6. Blob extents, by label (index 0 stands for no blob).
    std::vector<std::int32_t> label_of(blobs.runs.size());
    for (std::size_t i = 0; i < label_of.size(); ++i) label_of[i] = blobs.label(i);
    std::vector<long long> x0s(blobs.runs.size() + 1, gw), y0s(x0s.size(), gh), x1s(x0s.size(), -1),
        y1s(x0s.size(), -1);
    for (long long j = 0; j < gh; ++j) {
        for (std::size_t i = blobs.row_start[idx(j)]; i < blobs.row_start[idx(j) + 1]; ++i) {
            const auto ku = static_cast<std::size_t>(label_of[i]);
            x0s[ku] = std::min(x0s[ku], static_cast<long long>(blobs.runs[i].s));
            y0s[ku] = std::min(y0s[ku], j);
            x1s[ku] = std::max(x1s[ku], static_cast<long long>(blobs.runs[i].e) - 1);
            y1s[ku] = std::max(y1s[ku], j);
        }
    }
    // The label of one cell: that of the run of its row that holds it, 0 for none.
    auto label_at = [&](long long row, long long col) -> std::size_t {
        const auto first = blobs.runs.begin() + static_cast<std::ptrdiff_t>(blobs.row_start[idx(row)]);
        const auto end = blobs.runs.begin() + static_cast<std::ptrdiff_t>(blobs.row_start[idx(row) + 1]);
        const auto it = std::upper_bound(first, end, idx(col),
                                         [](std::size_t c, const Blobs::Run& run) { return c < run.s; });
        if (it == first || std::prev(it)->e <= idx(col)) return 0;
        return static_cast<std::size_t>(label_of[static_cast<std::size_t>(std::prev(it) - blobs.runs.begin())]);
    };

    const std::size_t n = x0s.size();

    // 7. Blob box.
    const double pad = r_d * cell;
    auto bbox_of = [&](std::size_t k) {
        return make_rect(static_cast<double>(x0s[k]) * cell + pad, static_cast<double>(y0s[k]) * cell + pad,
                         static_cast<double>(x1s[k] + 1) * cell - pad, static_cast<double>(y1s[k] + 1) * cell - pad);
    };

    // 8. Major blobs.
    const double min_area = cfg.min_ratio * w * h;
    std::vector<std::size_t> major;
    std::vector<Rect> major_box;
    for (std::size_t k = 1; k < n; ++k) {
        if (x1s[k] < 0) continue;
        const Rect bb = bbox_of(k);
        if ((rx1(bb) - rx0(bb)) * (ry1(bb) - ry0(bb)) >= min_area) {
            major.push_back(k);
            major_box.push_back(bb);
        }
    }
    auto is_major = [&](std::size_t k) { return std::binary_search(major.begin(), major.end(), k); };

    // 9. Assigning boxes.
    std::vector<std::size_t> group_labels;
    std::map<std::size_t, std::vector<int>> groups;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Rect& b = boxes[i];
        const long long cx = clamp_trunc(in_cells((rx0(b) + rx1(b)) / 2), 0, gw - 1, 0);
        const long long cy = clamp_trunc(in_cells((ry0(b) + ry1(b)) / 2), 0, gh - 1, 0);
        std::size_t k = label_at(cy, cx);
        if (!major.empty() && !is_major(k)) {
            std::size_t best = 0;
            double best_gap = 0;
            for (std::size_t m = 0; m < major.size(); ++m) {
                const double gap = rect_gap(major_box[m], b);
                if (m == 0 || gap < best_gap) {
                    best = m;
                    best_gap = gap;
                }
            }
            k = major[best];
        }
        auto it = groups.find(k);
        if (it == groups.end()) {
            group_labels.push_back(k);
            it = groups.emplace(k, std::vector<int>{}).first;
        }
        it->second.push_back(static_cast<int>(i));
    }

    // 10. Views.
    std::vector<View> views;
    views.reserve(group_labels.size());
    for (std::size_t k : group_labels) {
        const Rect bb = bbox_of(k);
        double x0 = rx0(bb), y0 = ry0(bb), x1 = rx1(bb), y1 = ry1(bb);
        const auto& m = groups[k];
        for (int bi : m) {
            const Rect& b = boxes[static_cast<std::size_t>(bi)];
            x0 = std::min(x0, rx0(b));
            y0 = std::min(y0, ry0(b));
            x1 = std::max(x1, rx1(b));
            y1 = std::max(y1, ry1(b));
        }
        views.push_back(View{0, make_rect(x0, y0, x1, y1), m, 0});
    }

    // 11. Reading order.
    return order_views(views, cfg.same_row_overlap);
}

}  // namespace kv::views
