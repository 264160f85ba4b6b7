// Dimensions from text runs, and the attachment of stacked deviation texts.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "extract/dimensions.hpp"
#include "extract/dimensions_detail.hpp"
#include "util/regex.hpp"

namespace kv::dimensions {

namespace {

const Regex& deviation_pattern() {
    static const Regex re(R"(^(?:[+\-±]\s*\d+(?:[.,]\d+)?°?|0(?:[.,]0+)?)$)");
    return re;
}

// Python's re.match(...$) on the whole text: a trailing newline before the end is allowed by
// `$`, which the wrapper keeps; `search` with the anchored pattern gives the same answer.
bool is_deviation(const Run& r) { return deviation_pattern().search(r.plain()).has_value(); }

}  // namespace

std::map<std::size_t, std::vector<std::size_t>> _attach_deviations(const std::vector<Run>& mains,
                                                                   const std::vector<Run>& devs) {
    std::map<std::size_t, std::vector<std::size_t>> taken;
    for (std::size_t k = 0; k < devs.size(); ++k) {
        const Run& dev = devs[k];
        std::optional<std::size_t> best;
        double best_score = std::numeric_limits<double>::infinity();
        const auto [dx, dy] = dev.center();
        for (std::size_t i = 0; i < mains.size(); ++i) {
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

std::vector<Dimension> dimensions_from_runs(const std::vector<Run>& pool, bool ocr) {
    std::vector<Run> devs, mains;
    for (const Run& r : pool) (is_deviation(r) ? devs : mains).push_back(r);

    const auto attached = _attach_deviations(mains, devs);
    std::vector<bool> used(devs.size(), false);
    for (const auto& [i, ks] : attached)
        for (std::size_t k : ks) used[k] = true;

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
        if (ocr) _ocr_checks(out.back(), box_runs);
    }

    for (std::size_t k = 0; k < devs.size(); ++k) {
        if (used[k]) continue;
        const Run& r = devs[k];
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
        dim.source = ocr ? "ocr" : "textlayer";
        out.push_back(std::move(dim));
    }
    return out;
}

}  // namespace kv::dimensions
