// Dimensions from text runs, and the attachment of stacked deviation texts.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "extract/dimensions.hpp"
#include "extract/dimensions_internal.hpp"
#include "util/box_index.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::dimensions {

using detail::is_deviation;

namespace {

const Regex& deviation_pattern() {
    static const Regex re(R"(^(?:[+\-±]\s*\d+(?:[.,]\d+)?°?|0(?:[.,]0+)?)$)");
    return re;
}

// A main text that ends in a deviation: "7.50 -0.20", "3,99-0,02", "6.50 0.00". The run
// builder joins a deviation written on the main text's own base line to the main text.
const Regex& merged_tail_pattern() {
    static const Regex re(
        R"(^(?P<head>.*?[\d°)])(?:\s*(?P<signed>[+\-]\s*\d+(?:[.,]\d+)?°?)|\s+(?P<zero>0(?:[.,]0+)?))$)");
    return re;
}

std::size_t non_blank_count(std::string_view s) {
    std::size_t n = 0, i = 0;
    while (i < s.size())
        if (text::next_cp(s, i) != U' ') ++n;
    return n;
}

// Cuts the trailing deviation off a main text, when the text ends in one and the characters
// line up with the text. Returns (head, tail) or none.
std::optional<std::pair<Run, Run>> cut_tail(const Run& m) {
    const auto match = merged_tail_pattern().fullmatch(m.text);
    if (!match) return std::nullopt;
    const std::string tail_text = match->matched("signed") ? match->group("signed") : match->group("zero");
    const std::string head_text = text::rstrip(match->group("head"));
    const std::size_t k = non_blank_count(tail_text);
    const std::size_t n = m.chars.size();
    if (non_blank_count(m.text) != n || m.advs.size() != n || k == 0 || k >= n) return std::nullopt;
    Run head{std::vector<kv::pdfio::Char>(m.chars.begin(), m.chars.end() - static_cast<std::ptrdiff_t>(k)),
             head_text, m.angle, m.size, 0.0,
             std::vector<double>(m.advs.begin(), m.advs.end() - static_cast<std::ptrdiff_t>(k))};
    Run tail{std::vector<kv::pdfio::Char>(m.chars.end() - static_cast<std::ptrdiff_t>(k), m.chars.end()),
             tail_text, m.angle, m.chars[n - k].size, 0.0,
             std::vector<double>(m.advs.end() - static_cast<std::ptrdiff_t>(k), m.advs.end())};
    // Each piece's em is that of its own characters, as for any built run.
    for (Run* piece : {&head, &tail}) piece->em = kv::runs::run_em(piece->chars);
    return std::make_pair(std::move(head), std::move(tail));
}

// True when deviation `d` stands stacked with the deviation `tail` that ends main text `m`:
// its centre lies along the tail's extent (half an em of slack at either end), one beside
// the other by 0.4 to 1.5 em (the em of the main text's nominal part `head`).
bool stacked_with(const Run& m, const Run& head, const Run& tail, const Run& d) {
    if (kv::runs::angle_diff(m.angle, d.angle) > 8.0 || d.size > m.size * 1.05) return false;
    const auto& first = tail.chars.front();
    const auto& last = tail.chars.back();
    const double start = m.local(first.cx(), first.cy()).first - tail.advs.front() / 2.0;
    const double end = m.local(last.cx(), last.cy()).first + tail.advs.back() / 2.0;
    const auto [tx, ty] = tail.center();
    const auto [dx, dy] = d.center();
    const double tp = m.local(tx, ty).second;
    const auto [da, dp] = m.local(dx, dy);
    const double em = head.em;
    const double across = std::abs(dp - tp);
    return da >= start - 0.5 * em && da <= end + 0.5 * em && across >= 0.4 * em && across <= 1.5 * em;
}

// The page box holding every point whose place in run `m`'s own frame (Run::local) lies in
// [a0, a1] x [p0, p1], grown by a hundredth of a point; not finite when the frame is not.
Rect frame_box(const Run& m, double a0, double a1, double p0, double p1) {
    const auto [oa, op] = m.local(0, 0);
    const auto [xa, xp] = m.local(1, 0);
    const auto [ya, yp] = m.local(0, 1);
    const double ua = xa - oa, up = xp - op, va = ya - oa, vp = yp - op;
    const double det = ua * vp - va * up;
    constexpr double INF = std::numeric_limits<double>::infinity();
    Rect box{INF, INF, -INF, -INF};
    if (!std::isfinite(det) || std::abs(det) < 1e-12) return {-INF, -INF, INF, INF};
    for (const double a : {a0, a1})
        for (const double p : {p0, p1}) {
            const double x = ((a - oa) * vp - (p - op) * va) / det;
            const double y = ((p - op) * ua - (a - oa) * up) / det;
            box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
        }
    return {box[0] - 0.01, box[1] - 0.01, box[2] + 0.01, box[3] + 0.01};
}

// Where a deviation's centre may stand to be stacked with `tail`, the deviation ending main
// text `m` (the reach of stacked_with): not finite when the run's frame is not.
Rect stacked_reach(const Run& m, const Run& head, const Run& tail) {
    const auto& first = tail.chars.front();
    const auto& last = tail.chars.back();
    const double start = m.local(first.cx(), first.cy()).first - tail.advs.front() / 2.0;
    const double end = m.local(last.cx(), last.cy()).first + tail.advs.back() / 2.0;
    const auto [tx, ty] = tail.center();
    const double tp = m.local(tx, ty).second;
    const double em = head.em;
    return frame_box(m, start - 0.5 * em, end + 0.5 * em, tp - 1.5 * em, tp + 1.5 * em);
}

// Deviation texts left without a main text often stand stacked over the other deviation,
// which the run builder joined to the main text on the shared base line. Such a main text
// is cut into its nominal part and that deviation, so that both deviations find it again:
// each orphan cuts the first main text of the pool it stands stacked with. A main text cut
// once keeps its place and may be cut again; the deviation cut off it follows it. Returns true
// when the pool was changed.
bool recover_merged_deviations(std::vector<Run>& pool, const std::vector<Run>& orphans) {
    // Each place of the pool: its main text as it stands now, its cut when it ends in a
    // deviation, and the deviations cut off it, the latest first.
    struct Place {
        Run run;
        std::optional<std::pair<Run, Run>> cut;
        std::vector<Run> cut_off;
    };
    std::vector<Place> places;
    places.reserve(pool.size());
    kv::util::BoxIndex reach(pool.size());
    auto file = [&reach, &places](std::size_t i) {
        Place& p = places[i];
        p.cut = is_deviation(p.run) ? std::nullopt : cut_tail(p.run);
        if (!p.cut) return;
        const Rect r = stacked_reach(p.run, p.cut->first, p.cut->second);
        reach.add(i, r[0], r[1], r[2], r[3]);
    };
    for (std::size_t i = 0; i < pool.size(); ++i) {
        places.push_back({pool[i], std::nullopt, {}});
        file(i);
    }
    bool changed = false;
    for (const Run& d : orphans) {
        const auto [dx, dy] = d.center();
        for (const std::size_t i : reach.query(dx, dy, dx, dy)) {
            Place& p = places[i];
            if (!p.cut || !stacked_with(p.run, p.cut->first, p.cut->second, d)) continue;
            p.run = std::move(p.cut->first);
            p.cut_off.insert(p.cut_off.begin(), std::move(p.cut->second));
            file(i);
            changed = true;
            break;
        }
    }
    if (!changed) return false;
    std::vector<Run> out;
    out.reserve(pool.size() + orphans.size());
    for (Place& p : places) {
        out.push_back(std::move(p.run));
        for (Run& t : p.cut_off) out.push_back(std::move(t));
    }
    pool = std::move(out);
    return true;
}

// A fit code lettered smaller than the size it follows ("6" then a small "N9", "Ø20" then "H7/g6"),
// which the run builder keeps apart as it keeps a deviation: it is joined to the size it continues
// on its line (its centre from the size's end to 1.5 em past it, no further than 0.5 em off the
// size's centre line, in the size's direction, lettered at most 0.9 of its size), the nearest if
// several, so the size is read with its fit instead of being a bare number and the code a row of
// its own. A code in the size's own lettering stands apart for a reason (a thread M6, a chamfer
// C1 beside a size) and stays so.
std::vector<Run> join_fit_codes(const std::vector<Run>& pool) {
    static const Regex fit(R"(^(?:[A-Z]{1,2}\d{1,2}|[a-z]{1,2}\d{1,2}|[A-Z]{1,2}\d{1,2}/[a-z]{1,2}\d{1,2})$)");
    static const Regex bare(R"(^[Ø⌀φ∅]?\d+(?:[.,]\d+)?$)");
    std::vector<Run> out = pool;
    std::vector<bool> gone(out.size(), false);
    for (std::size_t k = 0; k < out.size(); ++k) {
        const Run& code = out[k];
        if (code.chars.empty() || !fit.search(code.plain())) continue;
        const auto [cx, cy] = code.center();
        std::optional<std::size_t> best;
        double best_gap = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < out.size(); ++i) {
            const Run& m = out[i];
            if (i == k || gone[i] || m.chars.empty() || m.advs.empty() || !bare.search(m.plain())) continue;
            if (kv::runs::angle_diff(m.angle, code.angle) > 8.0 || code.size > m.size * 0.9) continue;
            const auto [along, perp] = m.local(cx, cy);
            const double L = m.length(), em = std::abs(m.em);
            if (!(along >= L && along <= L + 0.5 * code.length() + 1.5 * em && std::abs(perp) <= 0.5 * em)) continue;
            if (along - L < best_gap) best = i, best_gap = along - L;
        }
        if (!best) continue;
        Run& m = out[*best];
        m.chars.insert(m.chars.end(), code.chars.begin(), code.chars.end());
        m.advs.insert(m.advs.end(), code.advs.begin(), code.advs.end());
        m.text += code.text;
        gone[k] = true;
    }
    std::vector<Run> kept;
    kept.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!gone[i]) kept.push_back(std::move(out[i]));
    return kept;
}

// Where a deviation's centre may stand to belong to main text `m` (the reach of
// attach_deviations: after it or below it): not finite when the run's frame is not.
Rect attach_reach(const Run& m) {
    const double L = m.length();
    const double em = std::abs(m.em);
    return frame_box(m, std::min(-0.5 * em, L - 0.5 * em), std::max(L + 2.5 * em, 2.5 * em), -2.6 * em, 2.6 * em);
}

}  // namespace

namespace detail {

// Python's re.match(...$) on the whole text: a trailing newline before the end is allowed by
// `$`, which the wrapper keeps; `search` with the anchored pattern gives the same answer.
bool is_deviation(const Run& r) { return deviation_pattern().search(r.plain()).has_value(); }

}  // namespace detail

std::map<std::size_t, std::vector<std::size_t>> attach_deviations(const std::vector<Run>& mains,
                                                                   const std::vector<Run>& devs) {
    std::map<std::size_t, std::vector<std::size_t>> taken;
    kv::util::BoxIndex reach(mains.size());
    for (std::size_t i = 0; i < mains.size(); ++i) {
        const Rect r = attach_reach(mains[i]);
        reach.add(i, r[0], r[1], r[2], r[3]);
    }
    for (std::size_t k = 0; k < devs.size(); ++k) {
        const Run& dev = devs[k];
        std::optional<std::size_t> best;
        double best_score = std::numeric_limits<double>::infinity();
        const auto [dx, dy] = dev.center();
        for (const std::size_t i : reach.query(dx, dy, dx, dy)) {
            const Run& m = mains[i];
            if (kv::runs::angle_diff(m.angle, dev.angle) > 8.0) continue;
            if (dev.size > m.size * 1.05) continue;
            const auto [along, perp] = m.local(dx, dy);
            const double L = m.length();
            const double em = m.em;
            const bool after = (L - 0.5 * em <= along && along <= L + 2.5 * em) && std::abs(perp) <= 1.3 * em;
            const bool below = (-0.5 * em <= along && along <= L + 0.5 * em) && (0.5 * em <= perp && perp <= 2.6 * em);
            if (!after && !below) continue;
            const double score = std::abs(perp) + std::max(0.0, along - L);
            if (score < best_score) {
                best = i;
                best_score = score;
            }
        }
        if (best) taken[*best].push_back(k);
    }
    return taken;
}

namespace detail {

bool is_cut_limit(const Run& r) {
    static const Regex re(R"(^(?:[+\-±−]\d*[.,]?|0[.,])$)");
    if (is_deviation(r)) return false;
    return re.search(r.plain()).has_value();
}

RunsRead read_runs(const std::vector<Run>& given_pool, bool ocr) {
    std::vector<Run> pool = join_fit_codes(given_pool);
    std::vector<Run> devs, mains;
    std::map<std::size_t, std::vector<std::size_t>> attached;
    std::vector<bool> used;
    // On recognised pages a limit whose digits were read in part ("+0.", "-") is a limit all the
    // same: it takes no size's place, and, its value unknown, is given to none.
    const auto cut = [ocr](const Run& r) { return ocr && is_cut_limit(r); };
    for (int pass = 0; pass < 2; ++pass) {
        devs.clear();
        mains.clear();
        for (const Run& r : pool) (is_deviation(r) || cut(r) ? devs : mains).push_back(r);
        attached = attach_deviations(mains, devs);
        for (auto it = attached.begin(); it != attached.end();) {
            std::erase_if(it->second, [&](std::size_t k) { return cut(devs[k]); });
            it = it->second.empty() ? attached.erase(it) : std::next(it);
        }
        used.assign(devs.size(), false);
        for (const auto& [i, ks] : attached)
            for (std::size_t k : ks) used[k] = true;
        if (pass == 1) break;
        std::vector<Run> orphans;
        for (std::size_t k = 0; k < devs.size(); ++k)
            if (!used[k] && !cut(devs[k])) orphans.push_back(devs[k]);
        if (orphans.empty() || !recover_merged_deviations(pool, orphans)) break;
    }

    // A deviation left over stands beside the size it was written for, which the checks of
    // direction and size refused (a limit read tilted or turned, or a size read too small): the
    // nearest size without both its limits gets a doubt, so that it is never planned as complete.
    std::vector<std::vector<std::string>> loose_beside(mains.size());
    for (std::size_t k = 0; k < devs.size(); ++k) {
        if (used[k]) continue;
        const Rect box = devs[k].bbox();
        std::optional<std::size_t> best;
        double best_gap = 0.0;
        for (std::size_t i = 0; i < mains.size(); ++i) {
            if (auto it = attached.find(i); it != attached.end() && it->second.size() >= 2) continue;
            const double gap = kv::views::rect_gap(mains[i].bbox(), box);
            if (gap > 1.5 * std::max(std::abs(mains[i].em), std::abs(devs[k].em))) continue;
            if (!best || gap < best_gap) best = i, best_gap = gap;
        }
        if (best) loose_beside[*best].push_back(devs[k].text);
    }

    std::vector<Dimension> out;
    out.reserve(pool.size());
    for (std::size_t i = 0; i < mains.size(); ++i) {
        const Run& m = mains[i];
        std::vector<const Run*> ds;
        if (auto it = attached.find(i); it != attached.end())
            for (std::size_t k : it->second) ds.push_back(&devs[k]);

        // Highest in the main text's own frame first.
        std::vector<double> key;
        key.reserve(ds.size());
        for (const Run* d : ds) {
            const auto [x, y] = d->center();
            key.push_back(m.local(x, y).second);
        }
        std::vector<std::size_t> order(ds.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key[a] < key[b]; });
        std::vector<const Run*> sorted;
        for (std::size_t o : order) sorted.push_back(ds[o]);

        std::optional<std::string> upper, lower;
        if (sorted.size() == 1) {
            lower = sorted[0]->text;
        } else if (sorted.size() >= 2) {
            upper = sorted[0]->text;
            lower = sorted[1]->text;
        }
        // An empty deviation text is passed as none.
        if (upper && upper->empty()) upper.reset();
        if (lower && lower->empty()) lower.reset();

        ParsedDim parsed = kv::dimparse::parse(m.text, upper, lower);
        if (sorted.size() > 2) {
            parsed.confidence = std::min(parsed.confidence, kv::dimparse::CONF_PARTIAL);
            detail::append_note(parsed, "附近偏差小字超过两个，需人工确认");
        }
        if (!loose_beside[i].empty()) {
            parsed.confidence = std::min(parsed.confidence, kv::dimparse::CONF_PARTIAL);
            detail::append_note(parsed, "旁边有没对上的偏差小字（" + text::join(loose_beside[i], "、") +
                                            "），公差可能没读全，请对着图纸核对");
        }

        std::vector<Rect> boxes{m.bbox()};
        std::vector<Run> box_runs{m};
        for (const Run* d : sorted) {
            boxes.push_back(d->bbox());
            box_runs.push_back(*d);
        }
        Dimension dim;
        dim.parsed = std::move(parsed);
        dim.bbox = detail::rect_union(boxes);
        dim.angle = m.angle;
        dim.main_text = m.text;
        dim.upper_text = upper;
        dim.lower_text = lower;
        dim.em = m.em;
        dim.obox = kv::runs::oriented_box(box_runs, m.angle);
        out.push_back(std::move(dim));
        if (ocr) ocr_checks(out.back(), box_runs);
    }

    RunsRead read;
    read.sizes = std::move(out);
    for (std::size_t k = 0; k < devs.size(); ++k)
        if (!used[k]) read.left_over.push_back(std::move(devs[k]));
    return read;
}

Dimension left_over_record(const Run& r, bool ocr) {
    ParsedDim parsed = kv::dimparse::parse(r.text);
    parsed.confidence = kv::dimparse::CONF_FAIL;
    parsed.note = "孤立的偏差小字，没找到对应的尺寸";
    Dimension dim;
    dim.parsed = std::move(parsed);
    dim.bbox = r.bbox();
    dim.angle = r.angle;
    dim.main_text = r.text;
    dim.em = r.em;
    dim.obox = kv::runs::oriented_box(std::vector<Run>{r}, r.angle);
    dim.source = ocr ? pdfio::PageSource::ocr : pdfio::PageSource::textlayer;
    return dim;
}

std::string left_over_warning(const std::vector<Run>& left_over) {
    if (left_over.empty()) return {};
    std::vector<std::string> texts;
    for (const Run& r : left_over) texts.push_back(text::strip(r.text));
    return "有 " + std::to_string(left_over.size()) + " 处偏差小字没找到所属的尺寸（" + text::join(texts, "、") +
           "），没有列进检验表：尺寸的公差可能没读全，请对照图纸核对";
}

}  // namespace detail

std::vector<Dimension> dimensions_from_runs(const std::vector<Run>& pool, bool ocr) {
    RunsRead read = detail::read_runs(pool, ocr);
    std::vector<Dimension> out = std::move(read.sizes);
    for (const Run& r : read.left_over) out.push_back(detail::left_over_record(r, ocr));
    return out;
}

}  // namespace kv::dimensions
