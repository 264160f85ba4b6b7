#include "extract/views_internal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <tuple>

#include "config.hpp"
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

// trunc(v), clamped to [lo, hi] before any conversion; NaN gives `nan_as`.
long long clamp_trunc(double v, long long lo, long long hi, long long nan_as) {
    if (std::isnan(v)) return nan_as;
    double t = std::trunc(v);
    if (t <= static_cast<double>(lo)) return lo;
    if (t >= static_cast<double>(hi)) return hi;
    return static_cast<long long>(t);
}

// dst[i] |= src[i] for i < n, eight cells at a time; src may lie ahead of dst in one array.
void or_rows(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, dst + i, sizeof a);
        std::memcpy(&b, src + i, sizeof b);
        a |= b;
        std::memcpy(dst + i, &a, sizeof a);
    }
    for (; i < n; ++i) dst[i] |= src[i];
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
    // Distances beyond the grid add nothing.
    const std::size_t rh = static_cast<std::size_t>(std::min<long long>(r, static_cast<long long>(W)));
    const std::size_t rv = static_cast<std::size_t>(std::min<long long>(r, static_cast<long long>(H)));
    // Across: every run of set cells of a row, widened by rh on both sides, written into a
    // grid with rv empty rows above and below. Empty stretches of eight cells are stepped
    // over at once.
    const std::size_t PH = H + 2 * rv;
    BoolGrid tmp(PH, W);
    for (std::size_t y = 0; y < H; ++y) {
        const std::uint8_t* src = &g.cells[y * W];
        std::uint8_t* dst = &tmp.cells[(y + rv) * W];
        std::size_t x = 0;
        while (x < W) {
            if (x + 8 <= W) {
                std::uint64_t word;
                std::memcpy(&word, src + x, sizeof word);
                if (word == 0) {
                    x += 8;
                    continue;
                }
            }
            if (!src[x]) {
                ++x;
                continue;
            }
            const std::size_t s = x;
            while (x < W && src[x]) ++x;
            const std::size_t lo = s > rh ? s - rh : 0, hi = std::min(W, x + rh);
            std::memset(dst + lo, 1, hi - lo);
        }
    }
    // Down: output row y is the union of the L = 2 rv + 1 padded rows from y. Doubling in
    // place turns each padded row into the union of the p rows from it (p the largest power
    // of two up to L); two such unions then cover the L rows.
    const std::size_t L = 2 * rv + 1;
    std::size_t p = 1;
    for (; 2 * p <= L; p *= 2) or_rows(tmp.cells.data(), tmp.cells.data() + p * W, (PH - p) * W);
    BoolGrid out(H, W);
    for (std::size_t y = 0; y < H; ++y) {
        std::uint8_t* dst = &out.cells[y * W];
        std::memcpy(dst, &tmp.cells[y * W], W);
        or_rows(dst, &tmp.cells[(y + L - p) * W], W);
    }
    return out;
}

LabelGrid label_blobs(const BoolGrid& grid) {
    struct RowRun {
        std::size_t s, e;
        std::int32_t rid;
    };
    check_shape(grid);
    const std::size_t H = grid.rows, W = grid.cols;
    std::vector<std::int32_t> parent;
    auto find = [&parent](std::int32_t i) {
        while (parent[static_cast<std::size_t>(i)] != i) {
            auto& pi = parent[static_cast<std::size_t>(i)];
            pi = parent[static_cast<std::size_t>(pi)];
            i = pi;
        }
        return i;
    };
    // All runs, row by row; row y's runs are runs[row_start[y] .. row_start[y + 1]).
    std::vector<RowRun> runs;
    std::vector<std::size_t> row_start;
    row_start.reserve(H + 1);
    std::size_t prev_begin = 0, prev_end = 0;
    for (std::size_t y = 0; y < H; ++y) {
        row_start.push_back(runs.size());
        std::size_t j = prev_begin;
        std::size_t x = 0;
        const std::uint8_t* row = W ? &grid.cells[y * W] : nullptr;
        while (x < W) {
            if (x + 8 <= W) {
                std::uint64_t word;
                std::memcpy(&word, row + x, sizeof word);
                if (word == 0) {
                    x += 8;
                    continue;
                }
            }
            if (!row[x]) {
                ++x;
                continue;
            }
            const std::size_t s = x;
            while (x < W && row[x]) ++x;
            const std::size_t e = x;
            if (parent.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
                throw kv::ValueError("图面网格太大，无法划分视图");
            const auto rid = static_cast<std::int32_t>(parent.size());
            parent.push_back(rid);
            while (j < prev_end && runs[j].e <= s) ++j;
            for (std::size_t k = j; k < prev_end && runs[k].s < e; ++k) {
                const std::int32_t a = find(rid);
                const std::int32_t b = find(runs[k].rid);
                if (a != b) parent[static_cast<std::size_t>(a)] = b;
            }
            runs.push_back({s, e, rid});
        }
        prev_begin = row_start.back();
        prev_end = runs.size();
    }
    row_start.push_back(runs.size());
    LabelGrid out(H, W);
    for (std::size_t y = 0; y < H; ++y) {
        for (std::size_t i = row_start[y]; i < row_start[y + 1]; ++i) {
            const RowRun& run = runs[i];
            const std::int32_t lab = find(run.rid) + 1;
            for (std::size_t x = run.s; x < run.e; ++x) out.cells[y * W + x] = lab;
        }
    }
    return out;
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
    BoolGrid grid(static_cast<std::size_t>(gh), static_cast<std::size_t>(gw));
    auto set_cell = [&](long long row, long long col) {
        grid.cells[static_cast<std::size_t>(row * gw + col)] = 1;
    };

    // 2. Line work.
    const double longest = 0.5 * std::max(w, h);
    for (const auto& s : page.segments) {
        const double len = s.length();
        if (!std::isfinite(s.x0) || !std::isfinite(s.y0) || !std::isfinite(s.x1) || !std::isfinite(s.y1) ||
            !std::isfinite(len))
            continue;  // broken geometry cannot be painted
        if (kv::regions::is_frame(s, w, h) || len > longest) continue;
        const double mx = (s.x0 + s.x1) / 2, my = (s.y0 + s.y1) / 2;
        bool excluded = false;
        for (const auto& r : exclude) {
            if (kv::regions::inside({mx, my}, r)) {
                excluded = true;
                break;
            }
        }
        if (excluded) continue;
        const long long n = std::max(2LL, static_cast<long long>(std::ceil(len / (cell / 2))) + 1);
        auto col_of = [&](double x) { return clamp_trunc(x / cell, 0, gw - 1, 0); };
        auto row_of = [&](double y) { return clamp_trunc(y / cell, 0, gh - 1, 0); };
        if (s.y0 == s.y1 || s.x0 == s.x1) {
            // Level or upright: the samples, at most half a cell apart and in order, set every
            // cell from the first sample's to the last one's.
            const double xa = s.x0, xb = s.x0 + (s.x1 - s.x0) * 1.0;
            const double ya = s.y0, yb = s.y0 + (s.y1 - s.y0) * 1.0;
            const long long c0 = std::min(col_of(xa), col_of(xb)), c1 = std::max(col_of(xa), col_of(xb));
            const long long r0 = std::min(row_of(ya), row_of(yb)), r1 = std::max(row_of(ya), row_of(yb));
            for (long long row = r0; row <= r1; ++row)
                for (long long col = c0; col <= c1; ++col) set_cell(row, col);
            continue;
        }
        for (long long i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(n - 1);
            const double x = s.x0 + (s.x1 - s.x0) * t, y = s.y0 + (s.y1 - s.y0) * t;
            set_cell(row_of(y), col_of(x));
        }
    }

    // 3. Picture ink.
    if (page.ink) {
        const auto& ig = *page.ink;
        BoolGrid ink(static_cast<std::size_t>(gh), static_cast<std::size_t>(gw));
        if (ig.rows > 0 && ig.cols > 0 &&
            ig.cells.size() >= static_cast<std::size_t>(ig.rows) * static_cast<std::size_t>(ig.cols)) {
            for (int yi = 0; yi < ig.rows; ++yi) {
                // Limited before the conversion: an ink grid larger than the page, or a tiny
                // cell, must not turn into an out-of-range integer.
                const long long row = clamp_trunc(std::floor(yi / cell), 0, gh - 1, 0);
                for (int xi = 0; xi < ig.cols; ++xi) {
                    if (!ig.cells[static_cast<std::size_t>(yi) * static_cast<std::size_t>(ig.cols) +
                                  static_cast<std::size_t>(xi)])
                        continue;
                    const long long col = clamp_trunc(std::floor(xi / cell), 0, gw - 1, 0);
                    ink.cells[static_cast<std::size_t>(row * gw + col)] = 1;
                }
            }
        }
        for (const auto& r : exclude) {
            const long long r0 = clamp_trunc(ry0(r) / cell, 0, gh, gh);
            const long long r1 = clamp_trunc(ry1(r) / cell, -1, gh - 1, -1);
            const long long c0 = clamp_trunc(rx0(r) / cell, 0, gw, gw);
            const long long c1 = clamp_trunc(rx1(r) / cell, -1, gw - 1, -1);
            for (long long row = r0; row <= r1; ++row)
                for (long long col = c0; col <= c1; ++col) ink.cells[static_cast<std::size_t>(row * gw + col)] = 0;
        }
        for (std::size_t i = 0; i < grid.cells.size(); ++i) grid.cells[i] |= ink.cells[i];
    }

    // 4. Boxes.
    for (const auto& b : boxes) {
        const long long c0 = clamp_trunc(rx0(b) / cell, 0, gw, gw);
        const long long c1 = std::min(clamp_trunc(rx1(b) / cell, -1, gw, -1) + 1, gw);
        const long long r0 = clamp_trunc(ry0(b) / cell, 0, gh, gh);
        const long long r1 = std::min(clamp_trunc(ry1(b) / cell, -1, gh, -1) + 1, gh);
        for (long long row = r0; row < r1; ++row)
            for (long long col = c0; col < c1; ++col) set_cell(row, col);
    }

    // 5. Blobs.
    const double r_d = std::max(1.0, std::ceil(cfg.join_gap / 2 / cell));
    const long long r = r_d >= static_cast<double>(std::max(gw, gh)) ? std::max(gw, gh) : static_cast<long long>(r_d);
    // A radius beyond the grid's size gives the same grid as the grid's size; only the
    // shrinking of blob boxes below uses the configured radius.
    const LabelGrid labels = label_blobs(dilate(grid, r));

    // 6. Blob extents.
    std::vector<long long> x0s(1, gw), y0s(1, gh), x1s(1, -1), y1s(1, -1);
    // Row by row, a run of cells with one label counts once; empty stretches of eight cells
    // are stepped over at once.
    for (long long j = 0; j < gh; ++j) {
        const std::int32_t* row = labels.cells.data() + static_cast<std::size_t>(j * gw);
        long long i = 0;
        while (i < gw) {
            if (i + 8 <= gw) {
                std::uint64_t eight[4];
                std::memcpy(eight, row + i, sizeof eight);
                if ((eight[0] | eight[1] | eight[2] | eight[3]) == 0) {
                    i += 8;
                    continue;
                }
            }
            const std::int32_t k = row[i];
            if (k <= 0) {
                ++i;
                continue;
            }
            const long long first = i;
            while (i < gw && row[i] == k) ++i;
            const auto ku = static_cast<std::size_t>(k);
            if (ku >= x0s.size()) {
                x0s.resize(ku + 1, gw);
                y0s.resize(ku + 1, gh);
                x1s.resize(ku + 1, -1);
                y1s.resize(ku + 1, -1);
            }
            x0s[ku] = std::min(x0s[ku], first);
            y0s[ku] = std::min(y0s[ku], j);
            x1s[ku] = std::max(x1s[ku], i - 1);
            y1s[ku] = std::max(y1s[ku], j);
        }
    }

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
        const long long cx = clamp_trunc((rx0(b) + rx1(b)) / 2 / cell, 0, gw - 1, 0);
        const long long cy = clamp_trunc((ry0(b) + ry1(b)) / 2 / cell, 0, gh - 1, 0);
        std::size_t k = static_cast<std::size_t>(labels.cells[static_cast<std::size_t>(cy * gw + cx)]);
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
