#include "extract/runs_internal.hpp"

#include <algorithm>
#include <functional>
#include <queue>
#include <cmath>
#include <limits>
#include <numbers>

#include "util/errors.hpp"
#include "util/stats.hpp"
#include "util/text.hpp"

namespace kv::runs {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// The median of a growing list, kept in two heaps (the lower half and the upper half), so that
// each new value costs a logarithm instead of a sort. Gives exactly what kv::stats::median gives
// on the same values.
class RunningMedian {
public:
    void add(double v) {
        if (low_.empty() || v <= low_.top()) low_.push(v);
        else high_.push(v);
        if (low_.size() > high_.size() + 1) {
            high_.push(low_.top());
            low_.pop();
        } else if (high_.size() > low_.size()) {
            low_.push(high_.top());
            high_.pop();
        }
    }
    bool empty() const { return low_.empty(); }
    double median() const {
        if (low_.empty()) return 0.0;
        if (low_.size() > high_.size()) return low_.top();
        return (low_.top() + high_.top()) / 2.0;
    }

private:
    std::priority_queue<double> low_;
    std::priority_queue<double, std::vector<double>, std::greater<double>> high_;
};

[[noreturn]] void no_chars() { throw kv::InternalError("文字串没有字符，无法确定它的位置"); }
[[noreturn]] void no_advs() { throw kv::InternalError("文字串没有字符宽度，无法确定它的长度"); }

// Size test: 1/ratio <= c/run <= ratio. Sizes of zero or below pass only when both are
// such and equal, so a zero size never divides.
bool sizes_fit(double run_size, double c_size, double ratio) {
    if (run_size <= 0 || c_size <= 0) return run_size <= 0 && c_size <= 0 && run_size == c_size;
    const double q = c_size / run_size;
    return 1.0 / ratio <= q && q <= ratio;
}

template <class RunRange>
OBox box_of(const RunRange& runs, double angle) {
    const auto [u, n] = axes(angle);
    double umin = INF, umax = -INF, nmin = INF, nmax = -INF;
    bool any = false;
    for (const Run* r : runs) {
        const std::size_t k = std::min(r->chars.size(), r->advs.size());
        for (std::size_t i = 0; i < k; ++i) {
            const Char& c = r->chars[i];
            const double adv = r->advs[i];
            const double em = char_metrics(c).first;
            const double X = c.cx(), Y = c.cy();
            const double pu = X * u.first + Y * u.second;
            const double pn = X * n.first + Y * n.second;
            umin = std::min(umin, pu - adv / 2);
            umax = std::max(umax, pu + adv / 2);
            nmin = std::min(nmin, pn - em / 2);
            nmax = std::max(nmax, pn + em / 2);
            any = true;
        }
    }
    if (!any) throw kv::InternalError("没有可以框起来的字符");
    const double mu = (umin + umax) / 2, mn = (nmin + nmax) / 2;
    return OBox{mu * u.first + mn * n.first, mu * u.second + mn * n.second, angle, (umax - umin) / 2,
                (nmax - nmin) / 2};
}

}  // namespace

// ---- Run ------------------------------------------------------------------------------------

std::string Run::plain() const {
    std::string out;
    out.reserve(text.size());
    for (char ch : text)
        if (ch != ' ') out.push_back(ch);
    return out;
}

Rect Run::bbox() const {
    if (chars.empty()) no_chars();
    Rect r{chars[0].x0, chars[0].y0, chars[0].x1, chars[0].y1};
    for (const Char& c : chars) {
        r[0] = std::min(r[0], c.x0);
        r[1] = std::min(r[1], c.y0);
        r[2] = std::max(r[2], c.x1);
        r[3] = std::max(r[3], c.y1);
    }
    return r;
}

Point Run::center() const {
    const Rect b = bbox();
    return {(b[0] + b[2]) / 2, (b[1] + b[3]) / 2};
}

Point Run::local(double x, double y) const {
    if (chars.empty()) no_chars();
    if (advs.empty()) no_advs();
    const auto [u, n] = axes(angle);
    const Char& first = chars.front();
    const double sx = first.cx() - u.first * advs.front() / 2;
    const double sy = first.cy() - u.second * advs.front() / 2;
    const Point c = center();
    const double along = (x - sx) * u.first + (y - sy) * u.second;
    const double perp = (x - c.first) * n.first + (y - c.second) * n.second;
    return {along, perp};
}

double Run::length() const {
    if (chars.empty()) no_chars();
    if (advs.empty()) no_advs();
    const auto [u, n] = axes(angle);
    const Char& last = chars.back();
    const double ex = last.cx() + u.first * advs.back() / 2;
    const double ey = last.cy() + u.second * advs.back() / 2;
    return local(ex, ey).first;
}

// ---- OBox -----------------------------------------------------------------------------------

double OBox::edge_distance(double dx, double dy) const {
    const auto [u, n] = axes(angle);
    const double a = std::abs(dx * u.first + dy * u.second);
    const double b = std::abs(dx * n.first + dy * n.second);
    const double du = a > 1e-9 ? half_len / a : INF;
    const double dn = b > 1e-9 ? half_h / b : INF;
    return std::min(du, dn);
}

std::array<Point, 4> OBox::corners(double pad) const {
    const auto [u, n] = axes(angle);
    const double A = half_len + pad, B = half_h + pad;
    static constexpr std::array<std::pair<int, int>, 4> SIGNS = {{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
    std::array<Point, 4> out{};
    for (std::size_t i = 0; i < SIGNS.size(); ++i) {
        const double su = SIGNS[i].first, sn = SIGNS[i].second;
        out[i] = {cx + su * A * u.first + sn * B * n.first, cy + su * A * u.second + sn * B * n.second};
    }
    return out;
}

Point OBox::nearest_point(double x, double y) const {
    const auto [u, n] = axes(angle);
    const double dx = x - cx, dy = y - cy;
    const double pu = std::max(-half_len, std::min(half_len, dx * u.first + dy * u.second));
    const double pn = std::max(-half_h, std::min(half_h, dx * n.first + dy * n.second));
    return {cx + pu * u.first + pn * n.first, cy + pu * u.second + pn * n.second};
}

// ---- Free functions -------------------------------------------------------------------------

double angle_diff(double a, double b) {
    double d = std::fmod(std::abs(a - b), 360.0);
    if (d < 0) d += 360.0;
    return std::min(d, 360.0 - d);
}

Axes axes(double angle) {
    const double r = angle * std::numbers::pi / 180.0;
    return {{std::cos(r), -std::sin(r)}, {std::sin(r), std::cos(r)}};
}

std::pair<double, double> char_metrics(const Char& c) {
    const double w = c.x1 - c.x0, h = c.y1 - c.y0;
    const double r = c.angle * std::numbers::pi / 180.0;
    const double cs = std::abs(std::cos(r)), sn = std::abs(std::sin(r));
    if (sn < 0.17) return {h, w};
    if (cs < 0.17) return {w, h};
    const double em = std::min(w, h);
    double adv = cs > 0.3 ? (w - em * sn) / cs : (h - em * cs) / sn;
    if (adv < 0.2 * em) adv = 0.2 * em;
    return {em, adv};
}

OBox oriented_box(const std::vector<Run>& runs, double angle) {
    std::vector<const Run*> ptrs;
    ptrs.reserve(runs.size());
    for (const Run& r : runs) ptrs.push_back(&r);
    return box_of(ptrs, angle);
}

OBox oriented_box(const std::vector<const Run*>& runs, double angle) {
    std::vector<const Run*> ptrs;
    ptrs.reserve(runs.size());
    for (const Run* r : runs)
        if (r) ptrs.push_back(r);
    return box_of(ptrs, angle);
}

// ---- Settings -------------------------------------------------------------------------------

namespace detail {

Settings parse_settings(const kv::config::Record& sec) {
    constexpr std::string_view where = "extract.runs";
    Settings s;
    s.angle_tol = kv::config::number(sec, "angle_tol_deg", where);
    s.size_ratio = kv::config::number(sec, "size_ratio", where);
    s.perp_tol = kv::config::number(sec, "perp_tol_em", where);
    s.space_gap = kv::config::number(sec, "space_gap_em", where);
    s.break_gap = kv::config::number(sec, "break_gap_em", where);
    // A whole number of runs, the fraction cut off; a window of no runs is refused, and a
    // window beyond any page's run count is simply "all runs".
    const double lb = std::trunc(kv::config::number(sec, "lookback", where));
    if (!(lb >= 1)) throw kv::ValueError("配置 extract.runs.lookback 应是不小于 1 的数");
    s.lookback = lb >= 1e15 ? static_cast<long long>(1e15) : static_cast<long long>(lb);
    return s;
}

}  // namespace detail

const Settings& settings() {
    static kv::config::Cached<Settings> cache(
        [] { return detail::parse_settings(kv::config::section(kv::config::load("extract"), "runs", "extract")); });
    return cache.get();
}

// ---- Joining --------------------------------------------------------------------------------

bool lettering(const Char& c) {
    if (c.text.empty()) return false;
    std::size_t i = 0;
    const char32_t cp = kv::text::next_cp(c.text, i);
    if (i != c.text.size()) return false;
    return (cp >= U'0' && cp <= U'9') || (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') ||
           (cp >= 0x4E00 && cp <= 0x9FFF);
}

double run_em(const std::vector<Char>& chars) {
    std::vector<double> all, letters;
    for (const Char& c : chars) {
        const double em = char_metrics(c).first;
        all.push_back(em);
        if (lettering(c)) letters.push_back(em);
    }
    return kv::stats::median(letters.empty() ? std::move(all) : std::move(letters));
}

namespace detail {

TryAppend try_append(const Run& run, const Char& c, const Settings& s) {
    const TryAppend fail{false, false, INF};
    if (run.chars.empty() || run.advs.empty()) return fail;
    if (angle_diff(run.angle, c.angle) > s.angle_tol) return fail;
    if (!sizes_fit(run.size, c.size, s.size_ratio)) return fail;
    const Char& last = run.chars.back();
    const auto [u, n] = axes(run.angle);
    const double dx = c.cx() - last.cx(), dy = c.cy() - last.cy();
    const double along = dx * u.first + dy * u.second;
    const double perp = dx * n.first + dy * n.second;
    const auto [em_c, adv_c] = char_metrics(c);
    const double em = std::max(run.em, em_c);
    if (std::abs(perp) > s.perp_tol * em || !(along > 0)) return fail;
    const double gap = along - (run.advs.back() + adv_c) / 2;
    if (!(gap <= s.break_gap * em)) return fail;
    return {true, gap > s.space_gap * em, std::abs(gap) + std::abs(perp)};
}

std::vector<Run> build_runs(const std::vector<Char>& chars, const Settings& s) {
    std::vector<Run> runs;
    // The ems of each run's characters, and of its lettering alone, for the medians.
    std::vector<RunningMedian> ems, letter_ems;
    const std::size_t window =
        s.lookback < 1 ? 1 : static_cast<std::size_t>(std::min<long long>(s.lookback, 1LL << 40));
    for (const Char& c : chars) {
        std::size_t best = runs.size();
        double best_err = INF;
        bool best_space = false;
        const std::size_t from = runs.size() > window ? runs.size() - window : 0;
        for (std::size_t i = from; i < runs.size(); ++i) {
            const TryAppend t = try_append(runs[i], c, s);
            if (t.ok && t.err < best_err) {
                best = i;
                best_err = t.err;
                best_space = t.space;
            }
        }
        const auto [em, adv] = char_metrics(c);
        if (best == runs.size()) {
            runs.push_back(Run{{c}, c.text, c.angle, c.size, em, {adv}});
            ems.emplace_back().add(em);
            letter_ems.emplace_back();
            if (lettering(c)) letter_ems.back().add(em);
            continue;
        }
        Run& r = runs[best];
        r.chars.push_back(c);
        r.advs.push_back(adv);
        if (best_space) r.text += ' ';
        r.text += c.text;
        ems[best].add(em);
        if (lettering(c)) letter_ems[best].add(em);
        r.em = letter_ems[best].empty() ? ems[best].median() : letter_ems[best].median();
    }
    return runs;
}

}  // namespace detail

std::vector<Run> build_runs(const std::vector<Char>& chars) { return detail::build_runs(chars, settings()); }

}  // namespace kv::runs
