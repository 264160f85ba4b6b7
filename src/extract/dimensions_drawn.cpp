// Callout parts that the text layer does not hold as one run: fit codes and limits stacked over
// one another ("H7" set above the "k6" of "Ø12 k6", "R11.30" over "11.20") and diameter signs
// drawn as line work; and the numbers that are no callouts for the drawing round them (item
// balloons).
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "extract/dimensions.hpp"
#include "extract/dimensions_internal.hpp"
#include "util/box_index.hpp"
#include "util/numfmt.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::dimensions {

namespace {

using kv::pdfio::Char;
using kv::pdfio::Segment;

// The characters of a text other than its blanks, one text each.
std::vector<std::string> glyphs(std::string_view s) {
    std::vector<std::string> out;
    for (const std::string& ch : text::chars(s))
        if (ch != " ") out.push_back(ch);
    return out;
}

// True when the run's text and characters correspond one to one (blanks aside), so that a
// character can be placed in both.
// The centre of `to` from the centre of `from`: along the writing direction of `angle`, and
// across it (positive downwards on the page for upright text).
std::pair<double, double> offset(double angle, const Char& from, const Char& to) {
    const auto [u, n] = kv::runs::axes(angle);
    const double dx = to.cx() - from.cx();
    const double dy = to.cy() - from.cy();
    return {dx * u.first + dy * u.second, dx * n.first + dy * n.second};
}

bool in_step(const Run& r) { return glyphs(r.text).size() == r.chars.size() && r.advs.size() == r.chars.size(); }

// The short strokes grouped into the outlines they draw: strokes that share an end (to a
// hundredth of a point) belong to one outline.
std::vector<std::vector<Segment>> outlines(const std::vector<Segment>& strokes) {
    std::vector<std::size_t> parent(strokes.size());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    const auto find = [&](std::size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    std::map<std::pair<long long, long long>, std::size_t> ends;
    for (std::size_t i = 0; i < strokes.size(); ++i)
        for (const auto& [x, y] : {std::pair{strokes[i].x0, strokes[i].y0}, std::pair{strokes[i].x1, strokes[i].y1}}) {
            const auto [it, fresh] = ends.emplace(std::pair{std::llround(x * 100), std::llround(y * 100)}, i);
            if (!fresh) parent[find(i)] = find(it->second);
        }
    std::map<std::size_t, std::vector<Segment>> groups;
    for (std::size_t i = 0; i < strokes.size(); ++i) groups[find(i)].push_back(strokes[i]);
    std::vector<std::vector<Segment>> out;
    for (auto& [root, g] : groups) out.push_back(std::move(g));
    return out;
}

bool is_digit(const std::string& ch) { return ch.size() == 1 && ch[0] >= '0' && ch[0] <= '9'; }

}  // namespace

std::vector<Run> join_stacked_fits(const std::vector<Run>& runs) {
    static const Regex hole(R"(^(?:JS|Js|[A-HJ-NP-Z])\d{1,2}$)");
    static const Regex shaft(R"((?:^|[\d\s.,])(?P<code>(?:js|[a-hj-np-z])\d{1,2})$)");
    const std::size_t n = runs.size();
    std::vector<std::optional<std::size_t>> over(n);  // the hole code set over run i
    std::vector<bool> taken(n, false);
    // Length in characters of the shaft code that ends each run, where one does.
    std::vector<std::optional<std::size_t>> code_len(n);
    for (std::size_t t = 0; t < n; ++t) {
        const Run& s = runs[t];
        if (!in_step(s) || !(s.em > 0)) continue;
        if (const auto m = shaft.search(s.plain())) {
            const std::string code = m->group("code");
            const std::size_t k = glyphs(code).size();
            if (k <= s.chars.size() && text::ends_with(s.text, code)) code_len[t] = k;
        }
    }

    for (std::size_t f = 0; f < n; ++f) {
        const Run& h = runs[f];
        if (h.chars.empty() || !in_step(h) || !hole.fullmatch(h.plain())) continue;
        std::optional<std::size_t> best;
        double best_dist = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            const Run& s = runs[t];
            if (t == f || over[t] || !code_len[t] || kv::runs::angle_diff(s.angle, h.angle) > 4) continue;
            if (h.em > 1.3 * s.em || s.em > 1.3 * h.em) continue;
            const Char& first = s.chars[s.chars.size() - *code_len[t]];
            // The hole code stands over the shaft code: level with its start, one line above.
            const auto [along, perp] = offset(s.angle, first, h.chars.front());  // perp negative above
            if (std::abs(along) > 0.5 * s.em || perp > -0.4 * s.em || perp < -1.3 * s.em) continue;
            const double dist = std::abs(along) + std::abs(perp);
            if (!best || dist < best_dist) {
                best = t;
                best_dist = dist;
            }
        }
        if (!best) continue;
        over[*best] = f;
        taken[f] = true;
    }

    std::vector<Run> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (taken[i]) continue;
        if (!over[i]) {
            out.push_back(runs[i]);
            continue;
        }
        const Run& s = runs[i];
        const Run& h = runs[*over[i]];
        const std::string code = shaft.search(s.plain())->group("code");
        const std::size_t code_len = glyphs(code).size();
        const std::size_t k = s.chars.size() - code_len;
        std::vector<Char> chars(s.chars.begin(), s.chars.begin() + static_cast<std::ptrdiff_t>(k));
        std::vector<double> advs(s.advs.begin(), s.advs.begin() + static_cast<std::ptrdiff_t>(k));
        chars.insert(chars.end(), h.chars.begin(), h.chars.end());
        advs.insert(advs.end(), h.advs.begin(), h.advs.end());
        advs.resize(chars.size(), 0.0);
        // The fraction line between the two codes is drawn, not written: it takes the place of
        // the shaft code's first character and no advance.
        Char slash = s.chars[k];
        slash.text = "/";
        chars.push_back(slash);
        advs.push_back(0.0);
        chars.insert(chars.end(), s.chars.begin() + static_cast<std::ptrdiff_t>(k), s.chars.end());
        advs.insert(advs.end(), s.advs.begin() + static_cast<std::ptrdiff_t>(k), s.advs.end());
        const std::string head = s.text.substr(0, s.text.size() - code.size());
        out.push_back(detail::make_run(std::move(chars), head + h.plain() + "/" + code, s.angle, s.size, s.em,
                                       std::move(advs)));
    }
    return out;
}

std::vector<Run> join_stacked_limits(const std::vector<Run>& runs) {
    static const Regex upper_text(R"(^(?P<pre>SR|SØ|R|Ø)?(?P<num>\d+[.,]\d+)$)");
    static const Regex lower_text(R"(^\d+[.,]\d+$)");
    const auto value = [](const std::string& t) { return num::parse_float(text::replace_all(t, ",", ".")); };
    const auto decimals = [](const std::string& t) { return t.size() - t.find_first_of(".,"); };
    const std::size_t n = runs.size();
    std::vector<std::optional<std::size_t>> under(n);  // the lower limit set under run i
    std::vector<bool> taken(n, false);
    // Each run read as an upper limit (its value, decimals and the characters before its
    // number) and as a lower one.
    struct Limit {
        double value = 0.0;
        std::size_t decimals = 0;
        std::size_t pre = 0;
    };
    std::vector<std::optional<Limit>> as_upper(n), as_lower(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Run& r = runs[i];
        if (r.chars.empty() || !(r.em > 0)) continue;
        const std::string plain = r.plain();
        if (!in_step(r)) continue;
        if (lower_text.fullmatch(plain))
            if (const auto v = value(plain); v && std::isfinite(*v)) as_lower[i] = Limit{*v, decimals(plain), 0};
        if (const auto m = upper_text.fullmatch(plain)) {
            const std::string num = m->group("num");
            const std::size_t pre = glyphs(m->group("pre")).size();
            const auto v = value(num);
            if (v && std::isfinite(*v) && pre < r.chars.size()) as_upper[i] = Limit{*v, decimals(num), pre};
        }
    }

    for (std::size_t l = 0; l < n; ++l) {
        if (!as_lower[l] || under[l]) continue;  // a run holding a lower limit is no lower limit itself
        const Run& lo = runs[l];
        std::optional<std::size_t> best;
        double best_dist = 0.0;
        for (std::size_t u = 0; u < n; ++u) {
            const Run& up = runs[u];
            if (u == l || under[u] || taken[u] || !as_upper[u] || kv::runs::angle_diff(up.angle, lo.angle) > 4) continue;
            if (lo.em > 1.15 * up.em || up.em > 1.15 * lo.em) continue;
            // The same number of decimals, and the upper limit a little above the lower one.
            const Limit& hi = *as_upper[u];
            if (hi.decimals != as_lower[l]->decimals) continue;
            if (!(hi.value > as_lower[l]->value) || hi.value - as_lower[l]->value > 0.1 * hi.value) continue;
            const Char& first = up.chars[hi.pre];
            const auto [along, perp] = offset(up.angle, first, lo.chars.front());  // perp positive below
            if (std::abs(along) > 0.5 * up.em || perp < 0.4 * up.em || perp > 1.3 * up.em) continue;
            const double dist = std::abs(along) + std::abs(perp);
            if (!best || dist < best_dist) {
                best = u;
                best_dist = dist;
            }
        }
        if (!best) continue;
        under[*best] = l;
        taken[l] = true;
    }

    std::vector<Run> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (taken[i]) continue;
        if (!under[i]) {
            out.push_back(runs[i]);
            continue;
        }
        const Run& up = runs[i];
        const Run& lo = runs[*under[i]];
        std::vector<Char> chars = up.chars;
        std::vector<double> advs = up.advs;
        // The two limits read as one text, the upper first, parted by a "/" that stands on the
        // lower limit's first character and takes no advance.
        Char slash = lo.chars.front();
        slash.text = "/";
        chars.push_back(slash);
        advs.push_back(0.0);
        chars.insert(chars.end(), lo.chars.begin(), lo.chars.end());
        advs.insert(advs.end(), lo.advs.begin(), lo.advs.end());
        advs.resize(chars.size(), 0.0);
        out.push_back(detail::make_run(std::move(chars), up.text + "/" + lo.plain(), up.angle, up.size, up.em,
                                       std::move(advs)));
    }
    return out;
}

namespace {

// A run's own coordinates: `along` from its start point along the writing direction, `perp`
// from its centre line (negative above).
struct RunAxes {
    double ux, uy, nx, ny, sx, sy, cx, cy;
    explicit RunAxes(const Run& r) {
        const auto [u, n] = kv::runs::axes(r.angle);
        ux = u.first, uy = u.second, nx = n.first, ny = n.second;
        const Char& c0 = r.chars.front();
        sx = c0.cx() - ux * r.advs.front() / 2, sy = c0.cy() - uy * r.advs.front() / 2;
        const auto [x, y] = r.center();
        cx = x, cy = y;
    }
    double along(double x, double y) const { return (x - sx) * ux + (y - sy) * uy; }
    double perp(double x, double y) const { return (x - cx) * nx + (y - cy) * ny; }
    double start_of(const Char& c, double adv) const { return along(c.cx(), c.cy()) - adv / 2; }
    double end_of(const Char& c, double adv) const { return along(c.cx(), c.cy()) + adv / 2; }
};

// The page's strokes no longer than `longest` (a sign is no larger than its letters), by their
// left end.
struct Strokes {
    std::vector<const Segment*> by_left;
    static double left(const Segment* s) { return std::min(s->x0, s->x1); }
    Strokes(const std::vector<Segment>& segments, double longest) {
        for (const Segment& s : segments)
            if (std::isfinite(s.x0) && std::isfinite(s.y0) && std::isfinite(s.x1) && std::isfinite(s.y1) &&
                s.length() <= longest)
                by_left.push_back(&s);
        std::sort(by_left.begin(), by_left.end(), [](const Segment* a, const Segment* b) { return left(a) < left(b); });
    }
};

// The diameter sign drawn between `lo` and `hi` along the run (one circle with a stroke across
// it, within 0.6 em of the centre line), as a character record placed on the circle.
std::optional<Char> sign_between(const Run& r, const RunAxes& ax, const Strokes& strokes, double lo, double hi) {
    const double em = r.em;
    if (hi - lo < 0.4 * em) return std::nullopt;
    double bx0 = 1e300, by0 = 1e300, bx1 = -1e300, by1 = -1e300;
    for (double a : {lo, hi})
        for (double p : {-0.6 * em, 0.6 * em}) {
            const double t = p - ax.perp(ax.sx, ax.sy);
            const double x = ax.sx + a * ax.ux + t * ax.nx;
            const double y = ax.sy + a * ax.uy + t * ax.ny;
            bx0 = std::min(bx0, x), by0 = std::min(by0, y), bx1 = std::max(bx1, x), by1 = std::max(by1, y);
        }
    const auto inside = [&](double x, double y) {
        const double a = ax.along(x, y), p = ax.perp(x, y);
        return a >= lo && a <= hi && std::abs(p) <= 0.6 * em;
    };
    std::vector<Segment> arcs, lines;
    auto it = std::lower_bound(strokes.by_left.begin(), strokes.by_left.end(), bx0,
                               [](const Segment* s, double x) { return Strokes::left(s) < x; });
    for (; it != strokes.by_left.end() && Strokes::left(*it) <= bx1; ++it) {
        const Segment& s = **it;
        if (std::max(s.x0, s.x1) > bx1 || std::min(s.y0, s.y1) < by0 || std::max(s.y0, s.y1) > by1) continue;
        if (!inside(s.x0, s.y0) || !inside(s.x1, s.y1)) continue;
        (s.length() < 0.25 * em ? arcs : lines).push_back(s);
    }
    for (const std::vector<Segment>& outline : outlines(arcs)) {
        const std::vector<double> rings = detail::concentric_radii(outline);
        if (rings.size() != 1 || rings[0] < 0.12 * em || rings[0] > 0.45 * em) continue;
        double cx = 0, cy = 0;
        for (const Segment& s : outline) cx += s.x0 + s.x1, cy += s.y0 + s.y1;
        cx /= 2.0 * static_cast<double>(outline.size());
        cy /= 2.0 * static_cast<double>(outline.size());
        const double rad = rings[0];
        const bool crossed = std::any_of(lines.begin(), lines.end(), [&](const Segment& s) {
            const double mx = (s.x0 + s.x1) / 2, my = (s.y0 + s.y1) / 2;
            return std::hypot(mx - cx, my - cy) <= 0.35 * rad && s.length() >= 1.6 * rad && s.length() <= 3.5 * rad;
        });
        if (!crossed) continue;
        Char sign = r.chars.front();
        sign.text = "Ø";
        sign.x0 = cx - rad, sign.x1 = cx + rad, sign.y0 = cy - rad, sign.y1 = cy + rad;
        return sign;
    }
    return std::nullopt;
}

// A count standing alone at the end of its run ("6 x"), whose size the break at the drawn sign
// has put into a run of its own.
bool ends_in_count(const Run& r) {
    static const Regex count(R"(^\d+\s*[xX×]$)");
    return count.fullmatch(r.plain()).has_value();
}

}  // namespace

std::vector<Run> drawn_diameter_signs(const std::vector<Run>& runs, const std::vector<Segment>& segments) {
    double em = 0.0;
    for (const Run& r : runs)
        if (std::isfinite(r.em)) em = std::max(em, r.em);
    const Strokes strokes(segments, 1.6 * em);

    // A count and the size after it, split at the sign drawn between them, join again.
    std::vector<Run> pool;
    pool.reserve(runs.size());
    std::vector<bool> used(runs.size(), false);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (used[i]) continue;
        const Run& a = runs[i];
        if (a.chars.empty() || !in_step(a) || !(a.em > 0) || !ends_in_count(a)) {
            pool.push_back(a);
            continue;
        }
        const RunAxes ax(a);
        const double end = a.length();
        std::optional<std::size_t> best;
        std::optional<Char> best_sign;
        double best_start = 0.0;
        for (std::size_t j = 0; j < runs.size(); ++j) {
            const Run& b = runs[j];
            if (j == i || used[j] || b.chars.empty() || !in_step(b) || !is_digit(glyphs(b.text).front())) continue;
            if (kv::runs::angle_diff(a.angle, b.angle) > 4 || b.em > 1.3 * a.em || a.em > 1.3 * b.em) continue;
            const Char& c = b.chars.front();
            const double start = ax.start_of(c, b.advs.front());
            if (std::abs(ax.perp(c.cx(), c.cy())) > 0.3 * a.em || start - end < 0.4 * a.em || start - end > 2.5 * a.em)
                continue;
            if (best && start >= best_start) continue;
            std::optional<Char> sign = sign_between(a, ax, strokes, end, start + 0.1 * a.em);
            if (!sign) continue;
            best = j, best_sign = sign, best_start = start;
        }
        if (!best) {
            pool.push_back(a);
            continue;
        }
        used[*best] = true;
        const Run& b = runs[*best];
        std::vector<Char> chars = a.chars;
        std::vector<double> advs = a.advs;
        chars.push_back(*best_sign);
        advs.push_back(best_sign->x1 - best_sign->x0);
        chars.insert(chars.end(), b.chars.begin(), b.chars.end());
        advs.insert(advs.end(), b.advs.begin(), b.advs.end());
        pool.push_back(detail::make_run(std::move(chars), a.text + " Ø" + b.text, a.angle, a.size, a.em, std::move(advs)));
    }

    // A sign inside a run: before the digit that opens it, or in the gap after a count.
    std::vector<Run> out;
    out.reserve(pool.size());
    for (Run& r : pool) {
        if (r.chars.empty() || !in_step(r) || !(r.em > 0)) {
            out.push_back(std::move(r));
            continue;
        }
        const std::vector<std::string> gl = glyphs(r.text);
        const RunAxes ax(r);
        const double em = r.em;
        std::optional<std::size_t> at;
        std::optional<Char> sign;
        for (std::size_t i = 0; i < r.chars.size() && !sign; ++i) {
            if (!is_digit(gl[i])) continue;
            const double start = ax.start_of(r.chars[i], r.advs[i]);
            if (i == 0) {
                sign = sign_between(r, ax, strokes, start - 1.5 * em, start + 0.1 * em);
            } else if (!is_digit(gl[i - 1]) && gl[i - 1] != "." && gl[i - 1] != "," && gl[i - 1] != "Ø" &&
                       gl[i - 1] != "⌀") {
                sign = sign_between(r, ax, strokes, ax.end_of(r.chars[i - 1], r.advs[i - 1]), start + 0.1 * em);
            }
            if (sign) at = i;
        }
        if (!sign) {
            out.push_back(std::move(r));
            continue;
        }
        std::vector<Char> chars = r.chars;
        std::vector<double> advs = r.advs;
        chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(*at), *sign);
        advs.insert(advs.begin() + static_cast<std::ptrdiff_t>(*at), sign->x1 - sign->x0);
        // The sign goes into the text before the glyph it stands before.
        std::string text;
        std::size_t seen = 0;
        for (const std::string& ch : text::chars(r.text)) {
            if (ch != " " && seen++ == *at) text += "Ø";
            text += ch;
        }
        out.push_back(detail::make_run(std::move(chars), std::move(text), r.angle, r.size, r.em, std::move(advs)));
    }
    return out;
}

std::vector<Run> drop_label_indexes(const std::vector<Run>& runs) {
    static const Regex letters(R"(^[A-Za-z]{1,2}$)");
    static const Regex index(R"(^\d{1,2}$)");
    // The letter runs, each filed where the centre of an index after its last letter may stand:
    // within 1.3 em along and 0.9 em across of that letter's centre.
    std::vector<std::size_t> labels;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& l = runs[i];
        if (!l.chars.empty() && l.em > 0 && letters.fullmatch(l.plain())) labels.push_back(i);
    }
    kv::util::BoxIndex reach(labels.size());
    for (std::size_t k = 0; k < labels.size(); ++k) {
        const Run& l = runs[labels[k]];
        const double cx = l.chars.back().cx(), cy = l.chars.back().cy(), r = 1.6 * l.em;
        reach.add(k, cx - r, cy - r, cx + r, cy + r);
    }
    std::vector<Run> out;
    out.reserve(runs.size());
    for (const Run& t : runs) {
        bool is_index = false;
        if (!t.chars.empty() && index.fullmatch(t.plain())) {
            const double cx = t.chars.front().cx(), cy = t.chars.front().cy();
            for (const std::size_t k : reach.query(cx, cy, cx, cy)) {
                const Run& l = runs[labels[k]];
                if (kv::runs::angle_diff(l.angle, t.angle) > 4 || !(t.em <= 0.85 * l.em)) continue;
                // set lower or higher, right after the letter
                const auto [along, perp] = offset(l.angle, l.chars.back(), t.chars.front());
                if (along >= 0.3 * l.em && along <= 1.3 * l.em && std::abs(perp) >= 0.15 * l.em &&
                    std::abs(perp) <= 0.9 * l.em) {
                    is_index = true;
                    break;
                }
            }
        }
        if (!is_index) out.push_back(t);
    }
    return out;
}

namespace {

// The circle drawn round a point by short strokes that share their ends: its centre and radius,
// where the strokes close round it with every end within a sixth of the radius of the circle.
struct Circle {
    double cx, cy, r;
};
std::optional<Circle> closed_circle(const std::vector<Segment>& outline) {
    if (outline.size() < 8) return std::nullopt;
    double cx = 0, cy = 0;
    for (const Segment& s : outline) cx += s.x0 + s.x1, cy += s.y0 + s.y1;
    cx /= 2.0 * static_cast<double>(outline.size());
    cy /= 2.0 * static_cast<double>(outline.size());
    std::vector<double> radii, angles;
    for (const Segment& s : outline)
        for (const auto& [x, y] : {std::pair{s.x0, s.y0}, std::pair{s.x1, s.y1}}) {
            radii.push_back(std::hypot(x - cx, y - cy));
            angles.push_back(std::atan2(y - cy, x - cx));
        }
    const double r = detail::median(radii);
    if (!(r > 0)) return std::nullopt;
    if (std::any_of(radii.begin(), radii.end(), [r](double d) { return std::abs(d - r) > r / 6; })) return std::nullopt;
    std::sort(angles.begin(), angles.end());
    double gap = angles.front() + 2 * M_PI - angles.back();
    for (std::size_t i = 1; i < angles.size(); ++i) gap = std::max(gap, angles[i] - angles[i - 1]);
    if (gap > M_PI / 4) return std::nullopt;  // an arc, not a circle
    return Circle{cx, cy, r};
}

// The distance from (x, y) to the segment.
double distance_to(const Segment& s, double x, double y) {
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0, l2 = dx * dx + dy * dy;
    const double t = l2 > 0 ? std::clamp(((x - s.x0) * dx + (y - s.y0) * dy) / l2, 0.0, 1.0) : 0.0;
    return std::hypot(s.x0 + t * dx - x, s.y0 + t * dy - y);
}

}  // namespace

std::vector<Run> drop_balloons(const std::vector<Run>& runs, const std::vector<Segment>& segments,
                               const std::vector<Char>& chars) {
    static const Regex number(R"(^\d{1,3}$)");
    std::vector<std::size_t> numbers;
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (!runs[i].chars.empty() && runs[i].em > 0 && number.fullmatch(runs[i].plain())) numbers.push_back(i);
    if (numbers.empty()) return runs;
    kv::util::BoxIndex lines(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i)
        lines.add(i, segments[i].x0, segments[i].y0, segments[i].x1, segments[i].y1);
    kv::util::BoxIndex letters(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) letters.add(i, chars[i].cx(), chars[i].cy(), chars[i].cx(), chars[i].cy());

    std::vector<bool> balloon(runs.size(), false);
    for (std::size_t i : numbers) {
        const Run& run = runs[i];
        const double em = run.em;
        const auto [x, y] = run.center();
        const Rect b = run.bbox();
        const double half = 0.5 * std::hypot(b[2] - b[0], b[3] - b[1]);
        const double far = 3.5 * em;
        std::vector<std::size_t> near = lines.query(x - far, y - far, x + far, y + far);
        std::vector<Segment> strokes;
        for (std::size_t j : near)
            if (segments[j].length() <= 1.5 * em) strokes.push_back(segments[j]);
        for (const std::vector<Segment>& outline : outlines(strokes)) {
            const std::optional<Circle> c = closed_circle(outline);
            // round the number, about as large as its lettering, the number in its middle
            if (!c || c->r < 0.6 * em || c->r > 3 * em || c->r < 0.95 * half) continue;
            if (std::hypot(x - c->cx, y - c->cy) > 0.3 * c->r) continue;
            // of its own: no other line work inside it but the number's own strokes (lettering
            // drawn as line work over its text), no other character
            const double pad = 0.15 * em;
            const auto own = [&](const Segment& s) {
                return std::min(s.x0, s.x1) >= b[0] - pad && std::max(s.x0, s.x1) <= b[2] + pad &&
                       std::min(s.y0, s.y1) >= b[1] - pad && std::max(s.y0, s.y1) <= b[3] + pad;
            };
            const bool lined = std::any_of(near.begin(), near.end(), [&](std::size_t j) {
                const Segment& s = segments[j];
                if (own(s) || std::find(outline.begin(), outline.end(), s) != outline.end()) return false;
                return distance_to(s, c->cx, c->cy) < 0.8 * c->r;
            });
            if (lined) continue;
            const bool lettered = std::ranges::any_of(
                letters.query(c->cx - c->r, c->cy - c->r, c->cx + c->r, c->cy + c->r), [&](std::size_t k) {
                    const Char& ch = chars[k];
                    if (std::hypot(ch.cx() - c->cx, ch.cy() - c->cy) >= c->r) return false;
                    return std::none_of(run.chars.begin(), run.chars.end(), [&](const Char& own) {
                        return own.cx() == ch.cx() && own.cy() == ch.cy() && own.text == ch.text;
                    });
                });
            if (lettered) continue;
            balloon[i] = true;
            break;
        }
    }
    std::vector<Run> out;
    out.reserve(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (!balloon[i]) out.push_back(runs[i]);
    return out;
}

}  // namespace kv::dimensions
