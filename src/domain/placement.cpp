/*
 * Finds a spot for each chosen balloon by trying points on rings around its text and keeping the
 * cheapest one that breaks no hard rule. Leaving the area, touching a forbidden rectangle or
 * crowding another balloon rules a point out, while text, line work, ring and direction only add
 * cost. The occupancy grid is built once per call and holds no balloons, so Obstacles alone keeps
 * them apart. Each settled balloon becomes an obstacle for the next, so the order of the work list
 * affects the result.
 */
#include "domain/placement.hpp"

#include <algorithm>
#include <unordered_map>
#include <cmath>
#include <string>

#include "core/config.hpp"
#include "extract/runs.hpp"
#include "util/errors.hpp"
#include "util/stats.hpp"

namespace kv::placement {

namespace {

struct Params {
    double gap_ratio, margin, cost_text, cost_line, cost_ring, cost_direction;
    long long directions;
    std::vector<double> rings;
};

Params read_params() {
    const auto& cfg = config::load("balloon");
    const auto& p = config::section(cfg, "placement", "balloon");
    const char* where = "balloon.placement";
    Params out{};
    out.gap_ratio = config::number(p, "gap_ratio", where);
    out.margin = config::number(p, "margin_pt", where);
    double dirs = config::number(p, "directions", where);
    // a fractional value is truncated; an absurd one can make no sensible search
    if (!std::isfinite(dirs) || dirs > 100000) throw ValueError("配置 balloon.placement.directions 应是合理的整数");
    // Truncates toward zero, so 8.9 gives 8; zero or less gives no directions at all, and every
    // balloon then takes the last-resort spot beside its text.
    out.directions = dirs <= 0 ? 0 : static_cast<long long>(std::trunc(dirs));
    const auto& rings = config::section(p, "rings", where);
    if (!rings.is_array()) throw ValueError("配置 balloon.placement.rings 应是数字列表");
    for (const auto& r : rings) {
        if (!r.is_number()) throw ValueError("配置 balloon.placement.rings 应是数字列表");
        out.rings.push_back(r.get<double>());
    }
    out.cost_text = config::number(p, "cost_text", where);
    out.cost_line = config::number(p, "cost_line", where);
    out.cost_ring = config::number(p, "cost_ring", where);
    out.cost_direction = config::number(p, "cost_direction", where);
    return out;
}

using kv::stats::median;

// ring holds the ring value in radii, not its rank; a value above 0 is what later earns the
// balloon a leader.
struct Candidate {
    double cost, x, y, ring;
};

// Centres of placed balloons on a grid of cells one minimum distance wide: whether a point lies
// closer than that distance to any of them looks at the 3 x 3 cells around it only. Centres that
// are not finite are never close to anything and are left out.
class Obstacles {
public:
    // min_dist must be positive because index() divides by it; place_balloons checks this through
    // hx, which is half of it.
    explicit Obstacles(double min_dist) : cell_(min_dist), min_dist_(min_dist) {}

    void add(const kv::plan::Point& p) {
        if (!std::isfinite(p.first) || !std::isfinite(p.second)) return;
        cells_[key(index(p.first), index(p.second))].push_back(p);
    }

    // The comparison is strict, so a centre at exactly the minimum distance is allowed.
    bool blocks(double x, double y) const {
        const long long cx = index(x), cy = index(y);
        for (long long i = cx - 1; i <= cx + 1; ++i)
            for (long long j = cy - 1; j <= cy + 1; ++j) {
                auto it = cells_.find(key(i, j));
                if (it == cells_.end()) continue;
                for (const auto& [px, py] : it->second)
                    if (std::hypot(x - px, y - py) < min_dist_) return true;
            }
        return false;
    }

private:
    static constexpr double LIMIT = 1 << 30;
    long long index(double v) const {
        // Clamping comes before the cast because converting an out-of-range double to an integer
        // is undefined. The limit also leaves room for the neighbour cells at plus and minus one.
        return static_cast<long long>(std::clamp(std::floor(v / cell_), -LIMIT, LIMIT));
    }
    // The offset makes both indexes non-negative, so a negative j cannot spill into the upper
    // half: j = -1 becomes 2147483647 and stays within the low 32 bits.
    static long long key(long long i, long long j) { return (i + (1LL << 31)) << 32 | (j + (1LL << 31)); }

    double cell_, min_dist_;
    std::unordered_map<long long, std::vector<kv::plan::Point>> cells_;
};

// Whether two rectangles share interior (touching edges do not overlap).
bool overlaps(const Rect& a, const Rect& b) {
    return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

// The upright box over a rectangle.
OBox rect_obox(const Rect& r) {
    return OBox{(r[0] + r[2]) / 2, (r[1] + r[3]) / 2, 0.0, (r[2] - r[0]) / 2, (r[3] - r[1]) / 2};
}

}  // namespace

double balloon_radius(const kv::plan::Plan& plan) {
    const auto& style = config::section(config::load("balloon"), "style", "balloon");
    std::vector<double> ems;
    for (const auto& c : plan.characteristics)
        if (c.origin == kv::plan::Origin::dimension && c.em > 0) ems.push_back(c.em);
    // The median keeps a few oversized texts from inflating all balloons: sizes 6, 7 and 20 give
    // 7.
    double em = ems.empty() ? DEFAULT_EM : median(ems);
    double r = std::max(config::number(style, "radius_em", "balloon.style") * em,
                        config::number(style, "min_radius_pt", "balloon.style"));
    // The maximum is applied last, so it wins even over a larger configured minimum.
    return std::min(r, config::number(style, "max_radius_pt", "balloon.style"));
}

void place_balloons(kv::plan::Plan& plan, const kv::pdfio::PageData& page, const std::vector<Rect>& forbidden,
                    const Rect& area, const std::optional<std::vector<std::size_t>>& only, int page_no) {
    static config::Cached<Params> cache(read_params);
    const Params& prm = cache.get();
    const Occupancy occ(page);
    const double r = balloon_radius(plan);
    const double gap = prm.gap_ratio * r;
    const double margin = prm.margin;
    // Half width and half height of a flat-topped hexagon plus half the margin: r = 8 and margin =
    // 2 give hx = 9 and hy about 7.93.
    const double hx = r + margin / 2, hy = r * std::sqrt(3.0) / 2 + margin / 2;
    // Written as negated comparisons so that NaN is rejected too. Both values are divisors in the
    // cost below.
    if (!(hx > 0) || !(hy > 0) || !std::isfinite(hx) || !std::isfinite(hy))
        throw ValueError("气泡半径和间距配置得不对（style 的半径与 placement.margin_pt 须使气泡大小为正）");
    // In an area too small for a balloon the bounds cross, no candidate passes, and the
    // last-resort spot is used.
    const Rect inner{area[0] + margin + r, area[1] + margin + r, area[2] - margin - r, area[3] - margin - r};
    std::vector<std::pair<double, double>> dirs;
    for (long long k = 0; k < prm.directions; ++k) {
        // Since y points down the page, the directions run clockwise from the right: with 8 of
        // them, k = 2 points straight down.
        double a = 2 * M_PI * static_cast<double>(k) / static_cast<double>(prm.directions);
        dirs.emplace_back(std::cos(a), std::sin(a));
    }
    const double min_dist = 2 * r + margin;

    // The balloons to place, by position in plan.balloons (identity, not field equality).
    std::vector<std::size_t> todo;
    // No list means the whole page, whereas an empty list places nothing.
    if (!only) {
        for (std::size_t i = 0; i < plan.balloons.size(); ++i)
            if (plan.balloons[i].page == page_no) todo.push_back(i);
    } else {
        for (std::size_t i : *only) {
            // Thrown before any balloon is changed, so a bad position leaves the plan as it was.
            if (i >= plan.balloons.size()) throw IndexError("没有第 " + std::to_string(i) + " 个气泡");
            if (plan.balloons[i].page == page_no) todo.push_back(i);
        }
    }
    std::vector<bool> placing(plan.balloons.size(), false);
    for (std::size_t i : todo) placing[i] = true;

    Obstacles obstacles(min_dist);
    for (std::size_t i = 0; i < plan.balloons.size(); ++i) {
        const auto& b = plan.balloons[i];
        // Balloons about to be placed are left out, otherwise their old centres would block the
        // spots around them.
        if (b.page == page_no && !placing[i] && b.center) obstacles.add(*b.center);
    }
    // Parked balloons keep their spots reserved as well.
    for (const auto& b : plan.parked)
        if (b.page == page_no && b.center) obstacles.add(*b.center);

    for (std::size_t idx : todo) {
        auto& b = plan.balloons[idx];
        const OBox box = b.obox ? *b.obox : rect_obox(b.target);
        const double cx = box.cx, cy = box.cy;
        auto [u, n] = kv::runs::axes(b.angle);
        double ux = u.first, uy = u.second;
        // Requirement checks prefer the opposite side, against the text direction.
        if (b.origin == kv::plan::Origin::tech) {
            ux = -ux;
            uy = -uy;
        }
        std::optional<Candidate> best;
        auto search = [&](const std::vector<double>& rings, std::size_t rank0) {
            for (std::size_t i = 0; i < rings.size(); ++i) {
                const double rho = rings[i];
                const double rank = static_cast<double>(rank0 + i);
                for (const auto& [dx, dy] : dirs) {
                    // Ring 0 leaves just the gap between text and balloon; each further unit of
                    // rho adds one radius. With r = 8 and gap = 2, rho = 1 puts the centre 18
                    // beyond the edge distance.
                    double dist = box.edge_distance(dx, dy) + gap + r + rho * r;
                    double x = cx + dx * dist, y = cy + dy * dist;
                    if (!(inner[0] <= x && x <= inner[2] && inner[1] <= y && y <= inner[3])) continue;
                    Rect sq{x - hx, y - hy, x + hx, y + hy};
                    bool blocked = false;
                    for (const auto& f : forbidden)
                        if (overlaps(sq, f)) {
                            blocked = true;
                            break;
                        }
                    if (blocked) continue;
                    if (obstacles.blocks(x, y)) continue;
                    const Occupancy::Counts cells = occ.count(sq[0], sq[1], sq[2], sq[3]);
                    // Text counts as the covered share of the box, line work relative to its
                    // width, so one level line right across costs about 1.
                    double text = static_cast<double>(cells.text) / (4 * hx * hy);
                    double line = static_cast<double>(cells.line) / (2 * hx);
                    // Runs from 0 along the preferred direction through 0.5 sideways to 1 opposite
                    // it.
                    double pref = (1 - (dx * ux + dy * uy)) / 2;
                    double cost = prm.cost_text * text + prm.cost_line * line + prm.cost_ring * rank +
                                  prm.cost_direction * pref;
                    // On equal cost the earlier candidate stays, so the order of rings and
                    // directions settles ties.
                    if (!best || cost < best->cost) best = Candidate{cost, x, y, rho};
                }
            }
        };
        search(prm.rings, 0);
        if (!best) search(std::vector<double>(FALLBACK_RINGS.begin(), FALLBACK_RINGS.end()), prm.rings.size());
        if (!best) {
            plan.warnings.push_back("气泡 " + std::to_string(b.number) + " 无空位，已放在文字旁，可能压线，请手动拖开");
            // Right of the text, kept on the page so that the user can see and drag it.
            double x = b.target[2] + gap + r, y = cy;
            // The guard is needed because std::clamp requires its lower bound not to exceed the
            // upper one.
            if (page.width > 2 * r) x = std::clamp(x, r, page.width - r);
            if (page.height > 2 * r) y = std::clamp(y, r, page.height - r);
            // Ring 0 means this spot gets no leader.
            best = Candidate{0.0, x, y, 0.0};
        }
        b.center = kv::plan::Point{best->x, best->y};
        b.radius = r;
        if (best->ring > 0) {
            auto [lx, ly] = box.nearest_point(best->x, best->y);
            // The nearest point of the oriented box may lie outside the upright target, so it is
            // pulled back onto it.
            b.leader_to = kv::plan::Point{std::min(std::max(lx, b.target[0]), b.target[2]),
                                          std::min(std::max(ly, b.target[1]), b.target[3])};
        } else {
            b.leader_to.reset();
        }
        obstacles.add(*b.center);
    }
}

}  // namespace kv::placement
