// Dimension figures drawn as line work: arrowheads of the page's dimension lines, whether the
// text layer holds the figures beside them, and which runs a dimension line belongs to.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "extract/dimensions_internal.hpp"
#include "util/box_index.hpp"
#include "util/regex.hpp"

namespace kv::dimensions {

namespace detail {

namespace {

using kv::pdfio::Segment;

// An end point rounded to a hundredth of a point, so that the pieces of one drawn path meet.
using Key = std::pair<long long, long long>;
Key key_of(double x, double y) { return {std::llround(x * 100), std::llround(y * 100)}; }
struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
        return std::hash<long long>{}(k.first) * 1000003u ^ std::hash<long long>{}(k.second);
    }
};

// The angle at `apex` between the directions to a and b, degrees.
double angle_at(const Point& apex, const Point& a, const Point& b) {
    const double ax = a.first - apex.first, ay = a.second - apex.second;
    const double bx = b.first - apex.first, by = b.second - apex.second;
    const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    if (!(la > 0) || !(lb > 0)) return 180;
    const double c = std::clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0);
    return std::acos(c) * 180 / M_PI;
}

}  // namespace

std::vector<Point> arrowheads(const std::vector<Segment>& segments, double longest) {
    // Every segment by its two end points.
    struct End {
        Point other;
        double length;
    };
    struct Node {
        Point where;
        std::vector<End> ends;
    };
    std::unordered_map<Key, Node, KeyHash> at;
    at.reserve(2 * segments.size());
    for (const Segment& s : segments) {
        const double len = s.length();
        if (!std::isfinite(len) || len <= 0) continue;
        const Key a = key_of(s.x0, s.y0), b = key_of(s.x1, s.y1);
        if (a == b) continue;
        Node& na = at.try_emplace(a, Node{{s.x0, s.y0}, {}}).first->second;
        na.ends.push_back({{s.x1, s.y1}, len});
        Node& nb = at.try_emplace(b, Node{{s.x1, s.y1}, {}}).first->second;
        nb.ends.push_back({{s.x0, s.y0}, len});
    }
    // A point where more lines meet than an arrowhead's flanks, its dimension line and a few
    // lines through its point is no arrowhead's: a hub of hatching or radial lines. Looking no
    // further there keeps the search linear in the segments, however many meet at one point.
    constexpr std::size_t MOST_AT_TIP = 8;
    // Whether a segment joins a and b: looked up at whichever end holds fewer segments.
    auto joined = [&at](const Point& a, const Point& b) {
        const auto ia = at.find(key_of(a.first, a.second));
        const auto ib = at.find(key_of(b.first, b.second));
        if (ia == at.end() || ib == at.end()) return false;
        const bool from_a = ia->second.ends.size() <= ib->second.ends.size();
        const Node& from = from_a ? ia->second : ib->second;
        if (from.ends.size() > MOST_AT_TIP) return false;
        const Key to = from_a ? ib->first : ia->first;
        return std::any_of(from.ends.begin(), from.ends.end(),
                           [&to](const End& e) { return key_of(e.other.first, e.other.second) == to; });
    };
    std::vector<Point> tips;
    for (const auto& [k, node] : at) {
        const Point apex = node.where;
        const std::vector<End>& ends = node.ends;
        if (ends.size() > MOST_AT_TIP) continue;
        bool tip = false;
        for (std::size_t i = 0; i < ends.size() && !tip; ++i) {
            for (std::size_t j = i + 1; j < ends.size() && !tip; ++j) {
                const End& fa = ends[i];
                const End& fb = ends[j];
                // The two flanks: short, alike, meeting at an arrow's point.
                if (fa.length > longest || fb.length > longest) continue;
                if (std::min(fa.length, fb.length) < 0.7 * std::max(fa.length, fb.length)) continue;
                const double angle = angle_at(apex, fa.other, fb.other);
                if (angle < 8 || angle > 100) continue;
                // A filled tip closes between the flanks' ends, at most 50° apart (a wider
                // closed triangle is a datum's). An open one is two strokes at the end of its
                // dimension line, which leaves the point between them: drawn narrow, at 30°,
                // 60° or 90°.
                if (angle <= 50 && joined(fa.other, fb.other)) {
                    tip = true;
                    break;
                }
                const Point mid{(fa.other.first + fb.other.first) / 2, (fa.other.second + fb.other.second) / 2};
                for (std::size_t m = 0; m < ends.size() && !tip; ++m) {
                    if (m == i || m == j || ends[m].length < std::max(fa.length, fb.length)) continue;
                    if (angle_at(apex, mid, ends[m].other) < 12) tip = true;
                }
            }
        }
        if (tip) tips.push_back(apex);
    }
    std::sort(tips.begin(), tips.end());
    return tips;
}

std::vector<bool> dimension_lined(const std::vector<Run>& runs, const std::vector<Segment>& segments,
                                  const std::vector<Point>& tips) {
    std::vector<bool> out(runs.size(), false);
    if (tips.empty()) return out;
    constexpr double ON = 0.5;  // a point lies on a line within half a point
    kv::util::BoxIndex at_tips(tips.size());
    for (std::size_t i = 0; i < tips.size(); ++i) at_tips.add(i, tips[i].first, tips[i].second, tips[i].first, tips[i].second);
    kv::util::BoxIndex lines(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        lines.add(i, s.x0, s.y0, s.x1, s.y1);
    }
    // Whether an arrowhead's point lies on the segment or on its line past one of its ends by
    // up to `past` (a filled head drawn apart from the line that starts at its back).
    const auto tip_on = [&](const Segment& s, double past) {
        const double len = s.length();
        if (!(len > 0)) return false;
        const double ux = (s.x1 - s.x0) / len, uy = (s.y1 - s.y0) / len;
        const double reach = past + ON;
        for (std::size_t t : at_tips.query(std::min(s.x0, s.x1) - reach, std::min(s.y0, s.y1) - reach,
                                           std::max(s.x0, s.x1) + reach, std::max(s.y0, s.y1) + reach)) {
            const double dx = tips[t].first - s.x0, dy = tips[t].second - s.y0;
            const double along = dx * ux + dy * uy, across = std::abs(-dx * uy + dy * ux);
            if (across <= ON && along >= -reach && along <= len + reach) return true;
        }
        return false;
    };
    const auto near = [](double x0, double y0, double x1, double y1) { return std::hypot(x1 - x0, y1 - y0) <= ON; };
    // Whether a line of at least `shortest` that meets the shelf at (x, y) carries an arrowhead.
    const auto leader_at = [&](const Segment& shelf, double x, double y, double shortest) {
        for (std::size_t j : lines.query(x - ON, y - ON, x + ON, y + ON)) {
            const Segment& l = segments[j];
            if (&l == &shelf || !(l.length() >= shortest)) continue;
            if ((near(l.x0, l.y0, x, y) || near(l.x1, l.y1, x, y)) && tip_on(l, 2 * shortest)) return true;
        }
        return false;
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& r = runs[i];
        if (r.chars.empty() || r.advs.empty() || !(r.em > 0)) continue;
        const double em = r.em, len = r.length();
        const Rect b = r.bbox();
        const double reach = 1.5 * em;
        for (std::size_t j : lines.query(b[0] - reach, b[1] - reach, b[2] + reach, b[3] + reach)) {
            const Segment& s = segments[j];
            if (!(s.length() >= em)) continue;  // a stroke of a drawn glyph is none
            const double dir = std::atan2(-(s.y1 - s.y0), s.x1 - s.x0) * 180 / M_PI;
            const double turn = kv::runs::angle_diff(dir, r.angle);
            if (turn > 3 && turn < 177) continue;
            const auto [a0, p0] = r.local(s.x0, s.y0);
            const auto [a1, p1] = r.local(s.x1, s.y1);
            // beside the run, along its length (a line broken for the text ends beside it)
            if (std::abs(p0) > reach || std::abs(p1) > reach) continue;
            if (std::max(a0, a1) < -em || std::min(a0, a1) > len + em) continue;
            if (tip_on(s, 2 * em) || leader_at(s, s.x0, s.y0, em) || leader_at(s, s.x1, s.y1, em)) {
                out[i] = true;
                break;
            }
        }
    }
    return out;
}

bool stroke_lettered(const kv::pdfio::PageData& page, const std::vector<Run>& runs, const std::vector<Rect>& aside) {
    const double side = std::max(page.width, page.height);
    if (!(side > 0)) return false;
    const std::size_t tips = arrowheads(page.segments, 0.02 * side).size();
    if (tips < 4) return false;
    // The figures the text layer holds where dimensions stand: runs with a digit inside the
    // frame, outside the tables and the requirements. A drawing has one per dimension, that is
    // one per two arrowheads.
    static const kv::Regex digit(R"(\d)");
    const Rect area = kv::regions::drawing_area(page);
    std::size_t figures = 0;
    for (const Run& r : runs) {
        if (r.chars.empty() || !digit.search(r.text)) continue;
        const auto [cx, cy] = r.center();
        if (!inside(cx, cy, area)) continue;
        if (std::any_of(aside.begin(), aside.end(), [&](const Rect& a) { return inside(cx, cy, a); })) continue;
        ++figures;
    }
    return figures * 4 < tips;
}

}  // namespace detail

}  // namespace kv::dimensions
