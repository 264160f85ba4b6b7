// Geometric tolerance frames: joining the cells of a frame that the frame lines cut into
// several runs, numbers boxed by frame lines on recognised pages, on text pages frames whose
// symbol is drawn as line work (read from the strokes of the symbol cell), and on every page
// sizes boxed in a frame of their own (theoretically exact).
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/config.hpp"
#include "extract/dimensions.hpp"
#include "extract/dimensions_internal.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::dimensions {

namespace detail {

std::vector<double> concentric_radii(const std::vector<kv::pdfio::Segment>& arcs) {
    if (arcs.size() < 8) return {};
    double cx = 0, cy = 0;
    for (const kv::pdfio::Segment& s : arcs) {
        cx += s.x0 + s.x1;
        cy += s.y0 + s.y1;
    }
    cx /= 2.0 * static_cast<double>(arcs.size());
    cy /= 2.0 * static_cast<double>(arcs.size());
    std::vector<double> radii;
    for (const kv::pdfio::Segment& s : arcs) {
        radii.push_back(std::hypot(s.x0 - cx, s.y0 - cy));
        radii.push_back(std::hypot(s.x1 - cx, s.y1 - cy));
    }
    std::sort(radii.begin(), radii.end());
    const double rmax = radii.back();
    if (!(rmax > 0)) return {};
    std::vector<double> rings;
    std::size_t first = 0;
    for (std::size_t i = 1; i <= radii.size(); ++i) {
        if (i < radii.size() && radii[i] - radii[i - 1] <= 0.15 * rmax) continue;
        const double lo = radii[first], hi = radii[i - 1];
        if (hi - lo > 0.2 * hi || i - first < 8) return {};  // no round outline
        rings.push_back((lo + hi) / 2);
        first = i;
    }
    return rings;
}

}  // namespace detail

std::vector<Run> join_gdt(const std::vector<Run>& runs) {
    const Settings& cfg = settings();
    const std::size_t n = runs.size();
    std::vector<bool> used(n, false);
    std::vector<Run> out;

    for (std::size_t i = 0; i < n; ++i) {
        const Run& r = runs[i];
        if (used[i] || !kv::dimparse::starts_gdt(r.plain())) continue;
        std::vector<std::size_t> group{i};
        std::size_t cur = i;
        for (;;) {
            std::optional<std::size_t> best;
            double best_along = 0.0;
            const Run& c = runs[cur];
            const double cur_len = c.length();
            for (std::size_t j = 0; j < n; ++j) {
                if (used[j] || j == i) continue;
                const Run& s = runs[j];
                bool dup = false;
                for (std::size_t g : group)
                    if (runs[g] == s) {
                        dup = true;
                        break;
                    }
                if (dup) continue;
                if (kv::runs::angle_diff(s.angle, r.angle) > 4) continue;
                const std::string plain = s.plain();
                if (static_cast<long long>(text::length(plain)) > cfg.GDT_CELL_MAX) continue;
                if (detail::holds_ideograph(s.text)) continue;
                if (kv::dimparse::starts_gdt(plain)) continue;
                const auto [sx, sy] = s.center();
                const auto [along, perp] = c.local(sx, sy);
                const double gap = along - cur_len - s.length() / 2.0;
                if (along > cur_len && gap <= cfg.GDT_CELL_GAP * r.em && std::abs(perp) <= 0.6 * r.em) {
                    if (!best || along < best_along) {
                        best = j;
                        best_along = along;
                    }
                }
            }
            if (!best) break;
            used[*best] = true;
            group.push_back(*best);
            cur = *best;
        }
        if (group.size() > 1) {
            used[i] = true;
            std::vector<kv::pdfio::Char> chars;
            std::vector<std::string> texts;
            std::vector<double> advs;
            for (std::size_t g : group) {
                const Run& q = runs[g];
                chars.insert(chars.end(), q.chars.begin(), q.chars.end());
                texts.push_back(q.text);
                advs.insert(advs.end(), q.advs.begin(), q.advs.end());
            }
            out.push_back(detail::make_run(std::move(chars), text::join(texts, " "), r.angle, r.size, r.em,
                                           std::move(advs)));
        }
    }

    std::vector<Run> result;
    result.reserve(n + out.size());
    for (std::size_t i = 0; i < n; ++i)
        if (!used[i]) result.push_back(runs[i]);
    for (Run& j : out) result.push_back(std::move(j));
    return result;
}

namespace {

using kv::pdfio::Segment;
using Point = kv::runs::Point;

// The frame lines around a number: the top and bottom lines nearest the text, the wall in
// front of the number, and the left walls of the symbol cells that may stand before it.
struct FrameBox {
    double top = 0.0;
    double bottom = 0.0;
    double front = 0.0;
    std::vector<double> cells;  // ascending
    double height() const { return bottom - top; }
};

// `c` is the settings section holding `edge_em` and `symbol_cell`, `where` its name for the
// messages. Each key is looked up at the step that uses it.
std::optional<FrameBox> frame_box(const Rect& bbox, const std::vector<const Segment*>& horiz,
                                  const std::vector<const Segment*>& vert, const config::Record& c,
                                  const char* where) {
    const auto [x0, y0, x1, y1] = bbox;
    const double h = y1 - y0;
    const double w = x1 - x0;

    std::vector<double> tops, bottoms;
    for (const auto* s : horiz) {
        const double edge_em = config::number(c, "edge_em", where);
        const bool spans = std::min(s->x0, s->x1) <= x0 + 0.1 * w && std::max(s->x0, s->x1) >= x1 - 0.1 * w;
        if (!spans) continue;
        if (y0 - edge_em * h <= s->y0 && s->y0 <= y0 + 0.3 * h) tops.push_back(s->y0);
        if (y1 - 0.3 * h <= s->y0 && s->y0 <= y1 + edge_em * h) bottoms.push_back(s->y0);
    }
    if (tops.empty() || bottoms.empty()) return std::nullopt;
    FrameBox box;
    box.top = *std::max_element(tops.begin(), tops.end());
    box.bottom = *std::min_element(bottoms.begin(), bottoms.end());
    const double fh = box.height();

    std::set<double> walls;
    for (const auto* s : vert) {
        const double ylo = std::min(s->y0, s->y1);
        const double yhi = std::max(s->y0, s->y1);
        if (yhi - ylo >= 0.7 * fh && ylo <= box.top + 0.2 * fh && yhi >= box.bottom - 0.2 * fh &&
            std::isfinite(s->x0))
            walls.insert(num::py_round(s->x0, 1));
    }
    std::vector<double> left;
    for (double x : walls)
        if (x <= x0 + 0.3 * h) left.push_back(x);
    if (left.empty()) return std::nullopt;
    box.front = left.back();

    const config::Record& cell_rec = config::section(c, "symbol_cell", where);
    if (!cell_rec.is_array() || cell_rec.size() != 2 || !cell_rec[0].is_number() || !cell_rec[1].is_number())
        throw ValueError(std::string("配置 ") + where + ".symbol_cell 应是两个数（下限、上限）");
    const double lo = cell_rec[0].get<double>();
    const double hi = cell_rec[1].get<double>();
    for (double x : walls)
        if (box.front - hi * fh <= x && x <= box.front - lo * fh) box.cells.push_back(x);
    return box;
}

// The horizontal (or, with `vertical`, the vertical) segments within `axis` points of the
// axis, joined where they continue one another on one line: CAD programs draw a frame cell by
// cell, so that no single stroke spans a number written across two cells.
std::vector<Segment> joined_lines(const std::vector<Segment>& segments, double axis, bool vertical) {
    struct Piece {
        double at, lo, hi;
    };
    std::vector<Piece> pieces;
    for (const Segment& s : segments) {
        const double a0 = vertical ? s.x0 : s.y0, a1 = vertical ? s.x1 : s.y1;
        const double b0 = vertical ? s.y0 : s.x0, b1 = vertical ? s.y1 : s.x1;
        if (!std::isfinite(a0) || !std::isfinite(a1) || !std::isfinite(b0) || !std::isfinite(b1)) continue;
        if (std::abs(a0 - a1) > axis) continue;
        pieces.push_back({(a0 + a1) / 2.0, std::min(b0, b1), std::max(b0, b1)});
    }
    std::sort(pieces.begin(), pieces.end(), [](const Piece& p, const Piece& q) {
        return p.at != q.at ? p.at < q.at : p.lo < q.lo;
    });
    std::vector<Segment> out;
    std::size_t i = 0;
    while (i < pieces.size()) {
        // One line: the pieces whose position lies within `axis` of the first.
        std::size_t j = i;
        while (j < pieces.size() && pieces[j].at - pieces[i].at <= axis) ++j;
        std::vector<Piece> line(pieces.begin() + static_cast<std::ptrdiff_t>(i),
                                pieces.begin() + static_cast<std::ptrdiff_t>(j));
        std::sort(line.begin(), line.end(), [](const Piece& p, const Piece& q) { return p.lo < q.lo; });
        Piece cur = line.front();
        const auto emit = [&](const Piece& p) {
            out.push_back(vertical ? Segment{p.at, p.lo, p.at, p.hi} : Segment{p.lo, p.at, p.hi, p.at});
        };
        for (std::size_t k = 1; k < line.size(); ++k) {
            if (line[k].lo <= cur.hi + axis) {
                cur.hi = std::max(cur.hi, line[k].hi);
            } else {
                emit(cur);
                cur = line[k];
            }
        }
        emit(cur);
        i = j;
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Symbols drawn as line work.

// The strokes lying wholly inside the rectangle shrunk by `margin` on every side, each drawn
// once (CAD exports often stroke a line several times).
std::vector<Segment> strokes_inside(const std::vector<Segment>& segments, double l, double t, double r, double b,
                                   double margin) {
    std::set<std::array<long long, 4>> seen;
    std::vector<Segment> out;
    const auto in = [&](double x, double y) {
        return x >= l + margin && x <= r - margin && y >= t + margin && y <= b - margin;
    };
    for (const Segment& s : segments) {
        if (!std::isfinite(s.x0) || !std::isfinite(s.y0) || !std::isfinite(s.x1) || !std::isfinite(s.y1)) continue;
        if (!in(s.x0, s.y0) || !in(s.x1, s.y1)) continue;
        // Orientation-free key to a hundredth of a point.
        std::array<long long, 4> k{std::llround(s.x0 * 100), std::llround(s.y0 * 100), std::llround(s.x1 * 100),
                                   std::llround(s.y1 * 100)};
        if (std::make_pair(k[2], k[3]) < std::make_pair(k[0], k[1])) k = {k[2], k[3], k[0], k[1]};
        if (!seen.insert(k).second) continue;
        out.push_back({s.x0, s.y0, s.x1, s.y1});
    }
    return out;
}

bool near_angle(double a, double b, double tol) {
    double d = std::fmod(std::abs(a - b), 180.0);
    return std::min(d, 180.0 - d) <= tol;
}

double stroke_angle(const Segment& s) { return std::atan2(-(s.y1 - s.y0), (s.x1 - s.x0)) * 180.0 / M_PI; }

// The arrows drawn among the strokes: shafts of at least half the cell's height rising to the
// right (25° to 65°, as a runout's arrow stands), each with its head at its upper end (two
// strokes or more, none longer than half the shaft, every end of theirs within two fifths of the
// shaft's length of its tip). Empty unless every stroke but `spare` is a shaft or part of a head.
struct Arrow {
    Segment shaft;
    Point tip, tail;
};
std::vector<Arrow> rising_arrows(const std::vector<Segment>& strokes, double fh, const Segment* spare) {
    std::vector<Arrow> arrows;
    std::vector<bool> used(strokes.size(), false);
    std::vector<std::size_t> order(strokes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return strokes[a].length() > strokes[b].length(); });
    for (std::size_t i : order) {
        const Segment& s = strokes[i];
        if (used[i] || (spare && s == *spare) || s.length() < 0.5 * fh) continue;
        const double rise = std::fmod(stroke_angle(s) + 360.0, 180.0);
        if (rise < 25.0 || rise > 65.0) continue;
        const bool up0 = s.y0 < s.y1;
        const Point tip = up0 ? Point{s.x0, s.y0} : Point{s.x1, s.y1};
        const Point tail = up0 ? Point{s.x1, s.y1} : Point{s.x0, s.y0};
        const double reach = 0.4 * s.length();
        std::vector<std::size_t> head;
        for (std::size_t j = 0; j < strokes.size(); ++j) {
            const Segment& h = strokes[j];
            if (j == i || used[j] || (spare && h == *spare) || h.length() > 0.5 * s.length()) continue;
            if (std::hypot(h.x0 - tip.first, h.y0 - tip.second) <= reach &&
                std::hypot(h.x1 - tip.first, h.y1 - tip.second) <= reach)
                head.push_back(j);
        }
        if (head.size() < 2) continue;
        used[i] = true;
        for (std::size_t j : head) used[j] = true;
        arrows.push_back({s, tip, tail});
    }
    for (std::size_t i = 0; i < strokes.size(); ++i)
        if (!used[i] && !(spare && strokes[i] == *spare)) return {};
    return arrows;
}

// The open arc that short strokes draw one after another: its circle and how far it sweeps
// (degrees), where every end of the strokes lies within a tenth of the radius of the circle
// through the chain's two free ends and its point farthest from them.
struct OpenArc {
    double cx, cy, r, sweep;
    Point a, b;  // the free ends
    Point apex;  // the point farthest from the chord between them
};
std::optional<OpenArc> open_arc(const std::vector<Segment>& pieces) {
    if (pieces.size() < 4) return std::nullopt;
    using Key = std::pair<long long, long long>;
    std::map<Key, int> count;
    std::map<Key, Point> where;
    for (const Segment& s : pieces)
        for (const Point& p : {Point{s.x0, s.y0}, Point{s.x1, s.y1}}) {
            const Key k{std::llround(p.first * 100), std::llround(p.second * 100)};
            ++count[k];
            where[k] = p;
        }
    std::vector<Point> ends;
    for (const auto& [k, n] : count) {
        if (n == 1) ends.push_back(where[k]);
        else if (n != 2) return std::nullopt;  // the strokes branch: no single chain
    }
    if (ends.size() != 2) return std::nullopt;
    const Point a = ends[0], b = ends[1];
    const double chord = std::hypot(b.first - a.first, b.second - a.second);
    if (!(chord > 0)) return std::nullopt;
    Point apex = a;
    double best = -1;
    for (const auto& [k, p] : where) {
        const double d = std::abs((b.first - a.first) * (a.second - p.second) - (a.first - p.first) * (b.second - a.second)) / chord;
        if (d > best) best = d, apex = p;
    }
    // the circle through a, b and the apex
    const double ax = a.first, ay = a.second, bx = b.first, by = b.second, px = apex.first, py = apex.second;
    const double den = 2 * (ax * (by - py) + bx * (py - ay) + px * (ay - by));
    if (std::abs(den) < 1e-12) return std::nullopt;
    const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, p2 = px * px + py * py;
    const double cx = (a2 * (by - py) + b2 * (py - ay) + p2 * (ay - by)) / den;
    const double cy = (a2 * (px - bx) + b2 * (ax - px) + p2 * (bx - ax)) / den;
    const double r = std::hypot(ax - cx, ay - cy);
    for (const auto& [k, p] : where)
        if (std::abs(std::hypot(p.first - cx, p.second - cy) - r) > 0.1 * r) return std::nullopt;
    // the sweep: the chord's angle at the centre, on the apex's side
    double sweep = 2 * std::asin(std::min(1.0, chord / (2 * r))) * 180 / M_PI;
    const bool beyond = ((ax + bx) / 2 - cx) * (px - cx) + ((ay + by) / 2 - cy) * (py - cy) < 0;
    if (beyond) sweep = 360 - sweep;
    return OpenArc{cx, cy, r, sweep, a, b, apex};
}

// The characteristic symbol drawn as line work in a symbol cell of height `fh`, or empty when
// the drawing is none that is known here.
std::string linework_symbol(const std::vector<Segment>& strokes, double fh) {
    std::vector<Segment> lines, arcs;
    for (const Segment& s : strokes) (s.length() >= 0.3 * fh ? lines : arcs).push_back(s);
    const auto horizontal = [](const Segment& s) { return near_angle(stroke_angle(s), 0.0, 3.0); };

    // Runouts: one arrow rising to the right (circular), or two side by side whose tails stand
    // on a level base line from the one to the other (total).
    if (const std::vector<Arrow> one = rising_arrows(strokes, fh, nullptr); one.size() == 1) return "↗";
    for (const Segment& base : lines) {
        if (!horizontal(base) || base.length() < 0.5 * fh) continue;
        const std::vector<Arrow> two = rising_arrows(strokes, fh, &base);
        if (two.size() != 2) continue;
        const double lo = std::min(base.x0, base.x1), hi = std::max(base.x0, base.x1), tol = 0.12 * fh;
        const auto on_base = [&](const Arrow& a) {
            return std::abs(a.tail.second - base.y0) <= tol && a.tail.first >= lo - tol && a.tail.first <= hi + tol;
        };
        const bool apart = std::abs(two[0].tail.first - two[1].tail.first) >= 0.25 * fh;
        if (on_base(two[0]) && on_base(two[1]) && apart &&
            std::abs(two[0].shaft.length() - two[1].shaft.length()) <= 0.2 * two[0].shaft.length())
            return "⌰";
    }
    // Profiles: a half circle open below, its ends level, alone (of a line) or closed by a level
    // base line between its ends (of a surface).
    if (!arcs.empty()) {
        std::vector<Segment> curve = arcs, bases;
        for (const Segment& l : lines) (horizontal(l) ? bases : curve).push_back(l);
        const std::optional<OpenArc> arc = open_arc(curve);
        if (arc && arc->sweep >= 150 && arc->sweep <= 210 && arc->r >= 0.15 * fh &&
            std::abs(arc->a.second - arc->b.second) <= 0.1 * fh && arc->apex.second < arc->a.second - 0.3 * arc->r) {
            if (bases.empty()) return "⌒";
            if (bases.size() == 1) {
                const Segment& base = bases[0];
                const double lo = std::min(base.x0, base.x1), hi = std::max(base.x0, base.x1), tol = 0.1 * fh;
                const double left = std::min(arc->a.first, arc->b.first), right = std::max(arc->a.first, arc->b.first);
                if (std::abs(base.y0 - arc->a.second) <= tol && std::abs(lo - left) <= tol && std::abs(hi - right) <= tol)
                    return "⌓";
            }
            return "";
        }
    }
    const auto vertical = [](const Segment& s) { return near_angle(stroke_angle(s), 90.0, 3.0); };
    const auto mid_x = [](const Segment& s) { return (s.x0 + s.x1) / 2.0; };
    const auto mid_y = [](const Segment& s) { return (s.y0 + s.y1) / 2.0; };
    const auto same_length = [](const Segment& a, const Segment& b, double tol) {
        return std::abs(a.length() - b.length()) <= tol * std::max(a.length(), b.length());
    };
    // Distance between two parallel strokes, across them.
    const auto apart = [](const Segment& a, const Segment& b) {
        const double ang = stroke_angle(a) * M_PI / 180.0;
        return std::abs((b.x0 - a.x0) * std::sin(ang) + (b.y0 - a.y0) * std::cos(ang));
    };
    const auto parallel_pair = [&](const Segment& a, const Segment& b) {
        return near_angle(stroke_angle(a), stroke_angle(b), 5.0) && same_length(a, b, 0.2) &&
               apart(a, b) >= 0.1 * fh && apart(a, b) <= 0.6 * fh;
    };

    if (!arcs.empty()) {
        const std::vector<double> rings = detail::concentric_radii(arcs);
        if (rings.empty()) return "";
        if (lines.empty()) {
            if (rings.size() == 1) return "○";
            if (rings.size() == 2 && rings[1] >= 1.3 * rings[0]) return "◎";
            return "";
        }
        if (rings.size() != 1 || lines.size() != 2) return "";
        double cx = 0, cy = 0;
        for (const Segment& s : arcs) cx += s.x0 + s.x1, cy += s.y0 + s.y1;
        cx /= 2.0 * static_cast<double>(arcs.size());
        cy /= 2.0 * static_cast<double>(arcs.size());
        const double r = rings[0];
        const Segment& a = lines[0];
        const Segment& b = lines[1];
        // Position: a cross through the centre of the circle, reaching beyond it.
        const auto through = [&](const Segment& s) {
            return std::hypot(mid_x(s) - cx, mid_y(s) - cy) <= 0.15 * r && s.length() >= 2.0 * r;
        };
        if (through(a) && through(b) &&
            ((horizontal(a) && vertical(b)) || (vertical(a) && horizontal(b))))
            return "⌖";
        // Cylindricity: two slanted parallels touching the circle on either side.
        if (!horizontal(a) && !vertical(a) && parallel_pair(a, b)) {
            const double ang = stroke_angle(a) * M_PI / 180.0;
            const auto across = [&](const Segment& s) { return (s.x0 - cx) * std::sin(ang) + (s.y0 - cy) * std::cos(ang); };
            const double da = across(a), db = across(b);
            if (da * db < 0 && std::abs(std::abs(da) - r) <= 0.2 * r && std::abs(std::abs(db) - r) <= 0.2 * r) return "⌭";
        }
        return "";
    }

    if (lines.size() == 1 && horizontal(lines[0])) return "⏤";
    if (lines.size() == 2) {
        const Segment& a = lines[0];
        const Segment& b = lines[1];
        for (const auto& [base, other] : {std::pair{a, b}, std::pair{b, a}}) {
            if (!horizontal(base)) continue;
            // Perpendicularity: an upright standing on the middle of a base line (y grows downward).
            if (vertical(other)) {
                const double foot = std::max(other.y0, other.y1);
                if (std::abs(other.x0 - mid_x(base)) <= 0.1 * fh && std::abs(foot - base.y0) <= 0.1 * fh &&
                    same_length(other, base, 0.35))
                    return "⊥";
                continue;
            }
            // Angularity: a slanted stroke rising from the left end of the base line.
            const double left = std::min(base.x0, base.x1);
            const bool low_end_0 = other.y0 >= other.y1;
            const double ox = low_end_0 ? other.x0 : other.x1, oy = low_end_0 ? other.y0 : other.y1;
            const double rise = std::fmod(stroke_angle(other) + 360.0, 180.0);
            if (std::hypot(ox - left, oy - base.y0) <= 0.1 * fh && rise >= 15.0 && rise <= 75.0) return "∠";
        }
        // Parallelism: two like strokes side by side, not lying on one line.
        if (!horizontal(a) && parallel_pair(a, b)) return "∥";
        return "";
    }
    if (lines.size() == 3) {
        // Symmetry: three level strokes one above the other around one middle, the middle one
        // the longest.
        std::vector<Segment> l = lines;
        if (!std::all_of(l.begin(), l.end(), horizontal)) return "";
        std::sort(l.begin(), l.end(), [&](const Segment& p, const Segment& q) { return mid_y(p) < mid_y(q); });
        const double up = mid_y(l[1]) - mid_y(l[0]), down = mid_y(l[2]) - mid_y(l[1]);
        const bool centred = std::abs(mid_x(l[0]) - mid_x(l[1])) <= 0.1 * fh && std::abs(mid_x(l[2]) - mid_x(l[1])) <= 0.1 * fh;
        if (centred && up >= 0.1 * fh && std::abs(up - down) <= 0.25 * std::max(up, down) &&
            l[1].length() >= 1.2 * std::max(l[0].length(), l[2].length()) && same_length(l[0], l[2], 0.2))
            return "⌯";
        return "";
    }
    if (lines.size() == 4) {
        // Flatness: a slanted parallelogram, its top and bottom level.
        std::vector<Segment> level, slant;
        for (const Segment& s : lines) (horizontal(s) ? level : slant).push_back(s);
        if (level.size() == 2 && slant.size() == 2 && parallel_pair(slant[0], slant[1]) &&
            same_length(level[0], level[1], 0.2) && std::abs(mid_y(level[0]) - mid_y(level[1])) >= 0.2 * fh &&
            !vertical(slant[0]) && std::abs(mid_x(level[0]) - mid_x(level[1])) >= 0.05 * fh)
            return "⏥";
    }
    return "";
}

}  // namespace

void boxed_gdt(std::vector<Dimension>& dims, const std::vector<kv::pdfio::Segment>& segments) {
    static const Regex frame_text(
        R"(^(?P<sym>//|/|∥)?\s*(?P<phi>Ø|0(?=0[.,]))?\s*(?P<tol>\d+(?:[.,]\d+)?)\s*(?P<datums>(?:[A-Z]\s*)*))");
    const config::Record& ocr_cfg = config::load("ocr");
    const config::Record& c = config::section(ocr_cfg, "gdt_frame", "ocr");

    std::vector<const kv::pdfio::Segment*> horiz, vert;
    for (const auto& s : segments) {
        if (std::abs(s.y0 - s.y1) < 1e-6) horiz.push_back(&s);
        if (std::abs(s.x0 - s.x1) < 1e-6) vert.push_back(&s);
    }

    for (Dimension& d : dims) {
        if (d.parsed.category == std::optional<std::string>("gdt")) continue;
        if (kv::runs::angle_diff(d.angle, 0) > 4) continue;
        const std::optional<FrameBox> box = frame_box(d.bbox, horiz, vert, c, "ocr.gdt_frame");
        if (!box) continue;
        const bool cell = !box->cells.empty();

        const std::string norm = kv::dimparse::normalize(d.main_text);
        const auto m = frame_text.match(norm);
        if (!m) continue;
        const bool sym = m->matched("sym");
        if (!cell && !sym) continue;
        const auto tol = num::parse_float(text::replace_all(m->group("tol"), ",", "."));
        if (!tol || !(*tol < kv::dimparse::GDT_TOL_SUSPICIOUS)) continue;

        ParsedDim p = detail::new_parsed(d.parsed.raw);
        p.category = "gdt";
        p.feature = sym ? "平行度" : "";
        p.gdt_tol = *tol;
        p.confidence = kv::dimparse::CONF_PARTIAL;
        std::vector<std::string> notes;
        if (p.feature.empty()) notes.push_back("形位公差框里的符号没认出来，请在标注里补上项目（如「同轴度 Ø0.03 B」）");
        if (m->group("phi") == "0") notes.push_back("公差值前的「0」按 Ø 读");
        if (text::contains(d.parsed.note, "认得不太准")) notes.push_back("有的字认得不太准，请核对");
        p.note = text::join(notes, "；");
        d.parsed = std::move(p);
    }
}

namespace {

// The page turned by a quarter `q` (0 to 3) so that text written at q × 90 degrees reads left
// to right: (x, y) becomes (x, y), (−y, x), (−x, −y) or (y, −x).
std::pair<double, double> turned(double x, double y, int q) {
    switch (q) {
        case 1: return {-y, x};
        case 2: return {-x, -y};
        case 3: return {y, -x};
        default: return {x, y};
    }
}

// The segments, the frame lines joined, and the characters of the page as seen turned by a
// quarter.
struct TurnedPage {
    std::vector<Segment> segments, joined_h, joined_v;
    std::vector<const Segment*> horiz, vert;
    std::vector<kv::pdfio::Char> chars;

    TurnedPage(const std::vector<Segment>& segs, const std::vector<kv::pdfio::Char>& page_chars, int q,
               double axis) {
        segments.reserve(segs.size());
        for (const Segment& s : segs) {
            const auto [x0, y0] = turned(s.x0, s.y0, q);
            const auto [x1, y1] = turned(s.x1, s.y1, q);
            segments.push_back({x0, y0, x1, y1});
        }
        for (const auto& ch : page_chars) {
            kv::pdfio::Char c = ch;
            const auto [ax, ay] = turned(ch.x0, ch.y0, q);
            const auto [bx, by] = turned(ch.x1, ch.y1, q);
            c.x0 = std::min(ax, bx), c.x1 = std::max(ax, bx), c.y0 = std::min(ay, by), c.y1 = std::max(ay, by);
            chars.push_back(std::move(c));
        }
        joined_h = joined_lines(segments, axis, false);
        joined_v = joined_lines(segments, axis, true);
        for (const auto& s : joined_h) horiz.push_back(&s);
        for (const auto& s : joined_v) vert.push_back(&s);
    }
};

}  // namespace

void linework_gdt(std::vector<Dimension>& dims, const std::vector<kv::pdfio::Segment>& segments,
                  const std::vector<kv::pdfio::Char>& chars) {
    static const Regex datum_char(R"(^[A-Z\-ⓂⓁ]$)");
    // What a frame's value and datum cells hold once the symbol is missing from the text.
    static const Regex frame_text(
        R"(^(?P<phi>Ø)?\s*(?P<tol>\d*[.,]?\d+)\s*(?:[ⓂⓁⓅⒻⒺ]\s*)*(?:[A-Z](?:\s*-\s*[A-Z])?\s*[ⓂⓁ]?\s*)*$)");
    const config::Record* c = nullptr;
    std::optional<TurnedPage> views[4];  // the page as each quarter turn sees it, made when needed

    for (Dimension& d : dims) {
        if (d.parsed.category == std::optional<std::string>("gdt")) continue;
        int q = -1;
        for (int k = 0; k < 4; ++k)
            if (kv::runs::angle_diff(d.angle, 90.0 * k) <= 4) q = k;
        if (q < 0) continue;
        const std::string norm = text::strip(kv::dimparse::normalize(d.main_text));
        const auto m = frame_text.match(norm);
        if (!m) continue;
        const auto tol = num::parse_float(text::replace_all(m->group("tol"), ",", "."));
        if (!tol || !(*tol > 0) || !(*tol < kv::dimparse::GDT_TOL_SUSPICIOUS)) continue;

        if (!c) c = &config::section(config::load("extract"), "linework_frame", "extract");
        if (!views[q])
            views[q].emplace(segments, chars, q, config::number(*c, "axis_tol_pt", "extract.linework_frame"));
        const TurnedPage& page = *views[q];
        Rect bbox;
        {
            const auto [ax, ay] = turned(d.bbox[0], d.bbox[1], q);
            const auto [bx, by] = turned(d.bbox[2], d.bbox[3], q);
            bbox = {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
        }
        const std::optional<FrameBox> box = frame_box(bbox, page.horiz, page.vert, *c, "extract.linework_frame");
        if (!box || box->cells.empty()) continue;
        const double fh = box->height();
        // The narrowest symbol cell that holds a drawing.
        std::vector<Segment> drawn;
        for (auto it = box->cells.rbegin(); it != box->cells.rend() && drawn.empty(); ++it)
            drawn = strokes_inside(page.segments, *it, box->top, box->front, box->bottom, 0.08 * fh);
        if (drawn.empty()) continue;  // an empty cell before a boxed number: no frame to read

        // Datum letters in cells of their own further right, up to the frame's end.
        double right = bbox[2];
        for (const Segment* h : page.horiz)
            if (std::abs(h->y0 - box->top) < 1e-9 && std::min(h->x0, h->x1) <= bbox[0])
                right = std::max(right, std::max(h->x0, h->x1));
        std::vector<const kv::pdfio::Char*> letters;
        for (const auto& ch : page.chars)
            if (ch.cx() > bbox[2] && ch.cx() < right && ch.cy() > box->top && ch.cy() < box->bottom &&
                datum_char.fullmatch(ch.text))
                letters.push_back(&ch);
        std::sort(letters.begin(), letters.end(),
                  [](const kv::pdfio::Char* a, const kv::pdfio::Char* b) { return a->cx() < b->cx(); });
        std::string datums;
        for (const auto* ch : letters) datums += (ch->text == "-" || text::ends_with(datums, "-") ? "" : " ") + ch->text;
        const std::string frame = norm + datums;

        const std::string symbol = linework_symbol(drawn, fh);
        std::optional<ParsedDim> read;
        if (!symbol.empty()) {
            ParsedDim p = kv::dimparse::parse(symbol + " " + frame);
            if (p.category == std::optional<std::string>("gdt") && p.gdt_tol) read = std::move(p);
        }
        if (read) {
            read->confidence = std::min(read->confidence, kv::dimparse::CONF_PARTIAL);
            kv::dimparse::add_note(*read, "框格里的符号是图线画的，按图形读作「" + read->feature + "」，请核对");
        } else {
            ParsedDim p = detail::new_parsed(d.parsed.raw);
            p.category = "gdt";
            p.gdt_tol = *tol;
            p.confidence = kv::dimparse::CONF_PARTIAL;
            p.note = "形位公差框里的符号没认出来，请在标注里补上项目（如「同轴度 Ø0.03 B」）";
            read = std::move(p);
        }
        read->raw = d.parsed.raw + datums;
        d.parsed = std::move(*read);
    }
}

namespace {

// Whether the text box `b` (upright) stands in a rectangle of its own: a top and a bottom line
// within `edge_em` text heights of it, a wall before and after it within `wall_em`, each wall
// no longer than the rectangle is high and each of the two lines no longer than it is wide,
// give or take `overhang_em` of its height. A cell of a frame or table has lines running on.
// Other lines near the text (a centre line running through the box, a dash of one standing in
// it) are no sides of it: every line that could be a side is tried, nearest first.
bool in_own_frame(const Rect& b, const std::vector<const Segment*>& horiz, const std::vector<const Segment*>& vert,
                  double edge_em, double wall_em, double overhang_em) {
    constexpr std::size_t TRIED = 4;  // candidates tried for each side, nearest first
    const auto [x0, y0, x1, y1] = b;
    const double h = y1 - y0, w = x1 - x0;
    if (!(h > 0) || !(w > 0)) return false;
    // The lines along the text that could be its top or its bottom, nearest the text first.
    std::vector<const Segment*> tops, bottoms;
    for (const Segment* s : horiz) {
        const double lo = std::min(s->x0, s->x1), hi = std::max(s->x0, s->x1);
        if (lo > x0 + 0.1 * w || hi < x1 - 0.1 * w) continue;
        if (y0 - edge_em * h <= s->y0 && s->y0 <= y0 + 0.3 * h) tops.push_back(s);
        if (y1 - 0.3 * h <= s->y0 && s->y0 <= y1 + edge_em * h) bottoms.push_back(s);
    }
    std::sort(tops.begin(), tops.end(), [](const Segment* a, const Segment* c) { return a->y0 > c->y0; });
    std::sort(bottoms.begin(), bottoms.end(), [](const Segment* a, const Segment* c) { return a->y0 < c->y0; });
    if (tops.size() > TRIED) tops.resize(TRIED);
    if (bottoms.size() > TRIED) bottoms.resize(TRIED);
    // the line ends at the walls
    const auto closes = [](const Segment* s, double left, double right, double slack) {
        const double lo = std::min(s->x0, s->x1), hi = std::max(s->x0, s->x1);
        return lo <= left + slack && hi >= right - slack && lo >= left - slack && hi <= right + slack;
    };
    for (const Segment* top : tops) {
        for (const Segment* bottom : bottoms) {
            if (!(bottom->y0 > top->y0)) continue;
            const double fh = bottom->y0 - top->y0, slack = overhang_em * fh;
            std::vector<double> lefts, rights;
            for (const Segment* s : vert) {
                const double lo = std::min(s->y0, s->y1), hi = std::max(s->y0, s->y1);
                if (lo > top->y0 + slack || hi < bottom->y0 - slack || lo < top->y0 - slack || hi > bottom->y0 + slack)
                    continue;
                if (x0 - wall_em * h <= s->x0 && s->x0 <= x0 + 0.3 * h) lefts.push_back(s->x0);
                if (x1 - 0.3 * h <= s->x0 && s->x0 <= x1 + wall_em * h) rights.push_back(s->x0);
            }
            std::sort(lefts.begin(), lefts.end(), std::greater<>());
            std::sort(rights.begin(), rights.end());
            if (lefts.size() > TRIED) lefts.resize(TRIED);
            if (rights.size() > TRIED) rights.resize(TRIED);
            for (double left : lefts)
                for (double right : rights)
                    if (closes(top, left, right, slack) && closes(bottom, left, right, slack)) return true;
        }
    }
    return false;
}

}  // namespace

void boxed_exact(std::vector<Dimension>& dims, const std::vector<kv::pdfio::Segment>& segments) {
    const config::Record* c = nullptr;
    std::optional<TurnedPage> views[4];  // the page as each quarter turn sees it, made when needed
    static const std::vector<kv::pdfio::Char> no_chars;
    for (Dimension& d : dims) {
        ParsedDim& p = d.parsed;
        if (!p.nominal || !p.category || p.has_tolerance() || p.fit || !p.limit.empty() || p.is_reference || p.count ||
            p.confidence < kv::dimparse::CONF_OK)
            continue;
        const std::string& cat = *p.category;
        if (cat != kv::dimparse::CAT_LENGTH && cat != kv::dimparse::CAT_DIAMETER && cat != kv::dimparse::CAT_ANGLE &&
            cat != kv::dimparse::CAT_RADIUS)
            continue;
        int q = -1;
        for (int k = 0; k < 4; ++k)
            if (kv::runs::angle_diff(d.angle, 90.0 * k) <= 4) q = k;
        if (q < 0) continue;
        if (!c) c = &config::section(config::load("extract"), "exact_frame", "extract");
        const char* where = "extract.exact_frame";
        if (!views[q]) views[q].emplace(segments, no_chars, q, config::number(*c, "axis_tol_pt", where));
        const TurnedPage& page = *views[q];
        const auto [ax, ay] = turned(d.bbox[0], d.bbox[1], q);
        const auto [bx, by] = turned(d.bbox[2], d.bbox[3], q);
        const Rect bbox{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
        if (!in_own_frame(bbox, page.horiz, page.vert, config::number(*c, "edge_em", where),
                          config::number(*c, "wall_em", where), config::number(*c, "overhang_em", where)))
            continue;
        p.is_exact = true;
        kv::dimparse::add_note(p, "方框里的尺寸是理论正确尺寸，不按未注公差给上下限，只记录");
    }
}

}  // namespace kv::dimensions
