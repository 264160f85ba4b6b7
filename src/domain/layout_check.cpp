/*
 * Judges how the balloons of one page are placed: the share of each hexagon that lies on text, the
 * line segments it meets, whether it leaves the allowed area or enters a forbidden rectangle, and
 * which balloons overlap. check_layout puts characters, segments and balloons into box indexes,
 * asks them for candidates near each balloon and applies a closer test to those. The text and line
 * tests use sample points spaced by the configured step, so a smaller step sees more and costs
 * more. Findings are gathered as messages in the report, and the plan is left unchanged.
 */
#include "domain/layout_check_internal.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "core/config.hpp"
#include "util/box_index.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"

namespace kv::layout_check {

namespace {
const double SQRT3 = std::sqrt(3.0);

Settings read_settings() {
    const auto& sec = config::section(config::load("balloon"), "layout_check", "balloon");
    Settings s;
    s.STEP = config::number(sec, "step_pt", "balloon.layout_check");
    s.TEXT_HIT = config::number(sec, "text_hit", "balloon.layout_check");
    // Radii and lengths are divided by the step below, and lattice_range needs coordinates that
    // rise with the index. Written as !(x > 0) so that NaN is refused too.
    if (!(s.STEP > 0) || !std::isfinite(s.STEP)) throw ValueError("配置 balloon.layout_check.step_pt 应是正数");
    return s;
}
}  // namespace

const Settings& settings() {
    static config::Cached<Settings> cache(read_settings);
    return cache.get();
}

// The hexagon has corners to the left and right of its centre at distance r, and flat edges above
// and below. Taking absolute offsets reduces the test to one quarter. With r = 10 the flat edge
// lies at dy = 8.66, where dx may reach 5; the edges count as inside.
bool in_hexagon(double x, double y, double cx, double cy, double r) {
    double dx = std::abs(x - cx), dy = std::abs(y - cy);
    return dy <= r * SQRT3 / 2 && dx <= r - dy / SQRT3;
}

// Tests a square lattice centred on the balloon and keeps the points inside the hexagon. A radius
// of 0 gives the centre alone; a negative, infinite or NaN radius gives no points.
std::vector<std::pair<double, double>> hex_points(double cx, double cy, double r) {
    const double step = settings().STEP;
    std::vector<std::pair<double, double>> pts;
    if (!(r >= 0) || !std::isfinite(r)) return pts;
    // Whole steps that fit in the radius: r = 10 with a step of 3 gives n = 3, a lattice of 7 by
    // 7. The cap bounds the conversion to long and the loops.
    long n = static_cast<long>(std::trunc(std::min(r / step, 10000.0)));
    for (long i = -n; i <= n; ++i)
        for (long j = -n; j <= n; ++j) {
            double x = cx + static_cast<double>(i) * step, y = cy + static_cast<double>(j) * step;
            if (in_hexagon(x, y, cx, cy, r)) pts.emplace_back(x, y);
        }
    return pts;
}

namespace {
// Edges count as inside. The corners must be in rising order, as a rectangle with swapped ones
// contains nothing.
bool inside(double x, double y, const Rect& r) { return r[0] <= x && x <= r[2] && r[1] <= y && y <= r[3]; }
}  // namespace

namespace {

using kv::util::BoxIndex;

// The lattice indexes i in [-n, n] whose coordinate c + i * step lies in [lo, hi] (edges
// included, the coordinate computed as the sample points compute it): [first, last], empty when
// first > last.
std::pair<long, long> lattice_range(double c, double step, long n, double lo, double hi) {
    auto at = [&](long i) { return c + static_cast<double>(i) * step; };
    // Bisection works because the coordinate never falls as i grows. The value n + 1 stands for no
    // such index.
    long a = -n, b = n + 1;  // first i with at(i) >= lo
    while (a < b) {
        const long m = a + (b - a) / 2;
        if (at(m) >= lo) b = m;
        else a = m + 1;
    }
    long e = a, f = n + 1;  // first i with at(i) > hi
    while (e < f) {
        const long m = e + (f - e) / 2;
        if (at(m) <= hi) e = m + 1;
        else f = m;
    }
    // With c = 0, step 1, n = 3 and the interval [-1.5, 2], a is -1 and e is 3, which gives [-1,
    // 2]. When nothing fits, e equals a and the range comes out empty.
    return {a, e - 1};
}

// Of the balloon's sample points (the hex_points lattice), how many there are and how many lie
// in at least one of the characters' boxes.
std::pair<std::size_t, std::size_t> text_cover(double cx, double cy, double r, double step,
                                               const std::vector<const kv::pdfio::Char*>& near) {
    if (!(r >= 0) || !std::isfinite(r)) return {0, 0};
    // Must stay the same formula as in hex_points, or the two would sample different lattices.
    const long n = static_cast<long>(std::trunc(std::min(r / step, 10000.0)));
    const std::size_t side = static_cast<std::size_t>(2 * n + 1);
    // Coverage counts by 2-D differences: +1 over each box's block of lattice points.
    std::vector<int> d((side + 1) * (side + 1), 0);
    // Takes indexes from -n to n + 1: the extra row and column hold the closing marks of a box
    // that reaches the lattice's edge.
    auto at = [&](long i, long j) -> int& {
        return d[static_cast<std::size_t>(i + n) * (side + 1) + static_cast<std::size_t>(j + n)];
    };
    for (const auto* c : near) {
        const auto [i0, i1] = lattice_range(cx, step, n, c->x0, c->x1);
        const auto [j0, j1] = lattice_range(cy, step, n, c->y0, c->y1);
        if (i0 > i1 || j0 > j1) continue;
        // The four marks make the running sums 1 inside the block and 0 outside it; the last one
        // restores what the two subtractions both took away. A box thus costs four writes, however
        // many points it covers.
        ++at(i0, j0);
        --at(i0, j1 + 1);
        --at(i1 + 1, j0);
        ++at(i1 + 1, j1 + 1);
    }
    std::size_t total = 0, hit = 0;
    std::vector<int> row(side + 1, 0), above(side + 1, 0);
    for (long i = -n; i <= n; ++i) {
        int run = 0;
        for (long j = -n; j <= n; ++j) {
            run += at(i, j);
            const std::size_t k = static_cast<std::size_t>(j + n);
            // The number of boxes over this point: the marks of this row up to j, plus the count
            // at the same column one row back.
            row[k] = above[k] + run;
            const double x = cx + static_cast<double>(i) * step, y = cy + static_cast<double>(j) * step;
            if (in_hexagon(x, y, cx, cy, r)) {
                ++total;
                // A point under several overlapping boxes counts once, so the share cannot exceed
                // 1.
                if (row[k] > 0) ++hit;
            }
        }
        // The finished row becomes `above`; the old values left in `row` do no harm, as each is
        // overwritten before it is read.
        std::swap(row, above);
    }
    return {total, hit};
}

}  // namespace

LayoutReport check_layout(const kv::plan::Plan& plan, const kv::pdfio::PageData& page,
                          const std::vector<Rect>& forbidden, const Rect& area, int page_no) {
    const Settings& st = settings();
    LayoutReport rep;
    // Pointers into the plan's balloons, in plan order; positions in this list also serve as the
    // indexes for the overlap search.
    std::vector<const kv::plan::Balloon*> placed;
    for (const auto& b : plan.balloons)
        if (b.center && b.page == page_no) placed.push_back(&b);
    BoxIndex chars(page.chars.size()), segments(page.segments.size());
    if (!placed.empty()) {
        for (std::size_t i = 0; i < page.chars.size(); ++i) {
            const auto& c = page.chars[i];
            chars.add(i, c.x0, c.y0, c.x1, c.y1);
        }
        for (std::size_t i = 0; i < page.segments.size(); ++i) {
            const auto& s = page.segments[i];
            segments.add(i, s.x0, s.y0, s.x1, s.y1);
        }
    }
    for (const auto* b : placed) {
        const double cx = b->center->first, cy = b->center->second, r = b->radius;
        const std::string tag = "#" + std::to_string(b->number);
        if (b->leader_to) ++rep.leaders;
        // text
        std::vector<const kv::pdfio::Char*> near;
        for (std::size_t i : chars.query(cx - r, cy - r, cx + r, cy + r)) {
            const auto& c = page.chars[i];
            // Compares with the square around the balloon, touching edges included; the hexagon
            // itself is judged in text_cover.
            if (c.x1 >= cx - r && c.x0 <= cx + r && c.y1 >= cy - r && c.y0 <= cy + r) near.push_back(&c);
        }
        const auto [total, hit] = text_cover(cx, cy, r, st.STEP, near);
        // An unusable radius gives no sample points, and the share would then divide by zero.
        if (total > 0) {
            double share = static_cast<double>(hit) / static_cast<double>(total);
            if (share > st.TEXT_HIT) {
                std::string covered;
                // Names all characters that meet the surrounding square, including those that
                // reach only a corner outside the hexagon.
                for (const auto* c : near) covered += c->text;
                rep.text_hits.push_back(tag + " 压到「" + covered + "」" +
                                        std::to_string(num::py_round_int(share * 100)) + "%");
            }
        }
        // lines
        int crossed = 0;
        for (std::size_t i : segments.query(cx - r, cy - r, cx + r, cy + r)) {
            const auto& s = page.segments[i];
            if (std::max(s.x0, s.x1) < cx - r || std::min(s.x0, s.x1) > cx + r || std::max(s.y0, s.y1) < cy - r ||
                std::min(s.y0, s.y1) > cy + r)
                continue;
            double len = s.length();
            if (!std::isfinite(len)) continue;
            // At least two points, so that both ends are tested and n - 1 is not zero. A length of
            // 10 with a step of 3 gives 4 points, 3.33 apart.
            long n = std::max(2L, static_cast<long>(std::trunc(std::min(len / st.STEP, 1e6))) + 1);
            for (long k = 0; k < n; ++k) {
                double t = static_cast<double>(k) / static_cast<double>(n - 1);
                if (in_hexagon(s.x0 + (s.x1 - s.x0) * t, s.y0 + (s.y1 - s.y0) * t, cx, cy, r)) {
                    // One point inside is enough, and leaving the loop makes each segment count
                    // once.
                    ++crossed;
                    break;
                }
            }
        }
        if (crossed > 0) rep.line_hits.push_back(tag + " 压到 " + std::to_string(crossed) + " 段线");
        // area and forbidden rectangles
        bool bad = false;
        // The corners lie at multiples of 60 degrees, matching in_hexagon. As the area is a
        // rectangle, six corners inside it mean that the whole hexagon is.
        for (int k = 0; k < 6 && !bad; ++k) {
            double a = k * 60.0 * M_PI / 180.0;
            double vx = cx + r * std::cos(a), vy = cy + r * std::sin(a);
            if (!inside(vx, vy, area)) bad = true;
            for (const auto& f : forbidden)
                if (inside(vx, vy, f)) bad = true;
        }
        // A small forbidden rectangle over the middle of the balloon may hold none of the corners,
        // so the centre is tested as well.
        for (const auto& f : forbidden)
            if (inside(cx, cy, f)) bad = true;
        if (bad) rep.out_of_area.push_back(tag + " 在图框外或标题栏 / 明细栏里");
    }
    // Overlapping balloons, pair by pair in placing order: the first MAX_LISTED_OVERLAPS by
    // name, then how many more there are.
    BoxIndex balloons(placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const auto* b = placed[i];
        balloons.add(i, b->center->first - b->radius, b->center->second - b->radius, b->center->first + b->radius,
                     b->center->second + b->radius);
    }
    std::size_t overlaps = 0;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const auto* a = placed[i];
        const double ax = a->center->first, ay = a->center->second, ar = a->radius;
        for (std::size_t j : balloons.query(ax - ar, ay - ar, ax + ar, ay + ar)) {
            // Skips the balloon itself and pairs already handled from the other side: balloons 2
            // and 5 are compared only when i is 2.
            if (j <= i) continue;
            const auto* b = placed[j];
            double d = std::hypot(ax - b->center->first, ay - b->center->second);
            // Balloons are compared as circles, and touching is allowed: with radii of 10 each, a
            // distance of 19 overlaps and 20 does not. The counter rises only for real overlaps
            // and goes on past the limit, which the closing line needs for its remainder.
            if (d < ar + b->radius && ++overlaps <= MAX_LISTED_OVERLAPS)
                rep.balloon_hits.push_back("#" + std::to_string(a->number) + " 和 #" + std::to_string(b->number));
        }
    }
    if (overlaps > MAX_LISTED_OVERLAPS)
        rep.balloon_hits.push_back("另有 " + std::to_string(overlaps - MAX_LISTED_OVERLAPS) + " 对气泡重叠");
    return rep;
}

}  // namespace kv::layout_check
