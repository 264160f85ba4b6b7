/*
 * Picks a gauge for one characteristic from the JSON rules and builds the sentence that explains
 * the choice. Direct lookups come first: by kind, then for measurable items by name and by unit.
 * What remains is a category, which leads to the geometric-tolerance road, to the no-tolerance
 * table, or to a search of the gauge list for the fastest gauge that is fine enough for the
 * tolerance band. The configuration is checked as it is reached, so a malformed rule surfaces only
 * on a road that reads it.
 */
#include "domain/gauges_internal.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "util/errors.hpp"
#include "util/json_lookup.hpp"
#include "util/numfmt.hpp"
#include "util/text.hpp"

namespace kv::gauges {

using json = nlohmann::ordered_json;

namespace {

constexpr std::string_view NO_RULE = "没有对应规则，请人工选择";

using kv::json_lookup::find_key;

const json& required(const json& obj, std::string_view key, std::string_view where) {
    return kv::json_lookup::required(obj, key, [&] { return "配置 " + std::string(where) + " 缺少 " + std::string(key); });
}

const json& required_object(const json& obj, std::string_view key, std::string_view where) {
    const json& v = required(obj, key, where);
    if (!v.is_object())
        throw ValueError("配置 " + std::string(where) + " 的 " + std::string(key) + " 应是对象");
    return v;
}

std::string text_of(const json& v, std::string_view what) {
    if (!v.is_string()) throw ValueError("配置 " + std::string(what) + " 应是文字");
    return v.get<std::string>();
}

double number_of(const json& v, std::string_view what) {
    if (!v.is_number()) throw ValueError("配置 " + std::string(what) + " 应是数字");
    return v.get<double>();
}

std::string F(double x) { return detail::fmt(x); }

struct Entry {
    std::size_t index;  // place in the list
    // Points into the caller's configuration, which has to outlive the entry.
    const json* raw;
    // Empty when the configuration says null: such a gauge passes any resolution limit and is
    // described as judging directly.
    std::optional<double> resolution;
};

// Counts from 1 for people: index 0 is shown as 第1项.
std::string entry_where(std::size_t i) { return "gauges.gauges 第" + std::to_string(i + 1) + "项"; }

std::string entry_name(const Entry& e) {
    return text_of(required(*e.raw, "name", entry_where(e.index)), entry_where(e.index) + " 的 name");
}

// Read only for gauges that compete on speed, so an entry without `speed` raises only once it
// qualifies.
double entry_speed(const Entry& e) {
    return number_of(required(*e.raw, "speed", entry_where(e.index)), entry_where(e.index) + " 的 speed");
}

// The first of the entries with the smallest speed.
const Entry* fastest(const std::vector<const Entry*>& list) {
    // Stays null for an empty list; the key-characteristic step relies on that to keep its first
    // choice.
    const Entry* best = nullptr;
    double best_speed = 0;
    for (const Entry* e : list) {
        double sp = entry_speed(*e);
        // The strict comparison lets list order settle ties: with speeds 2, 1, 1 the second entry
        // stays.
        if (!best || sp < best_speed) {
            best = e;
            best_speed = sp;
        }
    }
    return best;
}

}  // namespace

namespace detail {

// Six significant digits hide binary noise in messages: 0.020000000000000004 is shown as 0.02.
std::string fmt(double x) { return num::fmt_g(x, 6); }

// The name table or the default gives a gauge text, and each upgrade triple may then replace a
// coarse gauge inside that text with a finer one.
Recommendation gdt(const json& cfg, std::string_view name, std::optional<double> tol_band) {
    const json& g = required_object(cfg, "gdt", "gauges");
    const json& by_name = required_object(g, "by_name", "gauges.gdt");
    const json& def = required(g, "default", "gauges.gdt");
    std::string gauge;
    if (const json* v = find_key(by_name, name))
        gauge = text_of(*v, "gauges.gdt.by_name." + std::string(name));
    else
        gauge = text_of(def, "gauges.gdt.default");
    // Read even when the name is found, so a configuration without a default fails at once.
    (void)text_of(def, "gauges.gdt.default");
    std::string reason = (name.empty() ? std::string("形位公差") : std::string(name)) + "按项目推荐";

    // A missing, zero, negative or NaN band skips the upgrades, and `resolution_ratio` is then not
    // read at all.
    if (tol_band && *tol_band > 0) {
        const double ratio = number_of(required(cfg, "resolution_ratio", "gauges"), "gauges.resolution_ratio");
        const double need = *tol_band * ratio;
        const json& ups = required(g, "indicator_upgrade", "gauges.gdt");
        if (!ups.is_array()) throw ValueError("配置 gauges.gdt.indicator_upgrade 应是列表");
        for (const auto& t : ups) {
            if (!t.is_array() || t.size() != 3)
                throw ValueError("配置 gauges.gdt.indicator_upgrade 的每一项应是三个值：粗表、细表、粗表分度");
            std::string coarse = text_of(t[0], "gauges.gdt.indicator_upgrade 的粗表");
            std::string fine = text_of(t[1], "gauges.gdt.indicator_upgrade 的细表");
            double res = number_of(t[2], "gauges.gdt.indicator_upgrade 的分度");
            // An empty coarse text names no gauge; it would otherwise splice `fine` everywhere.
            if (coarse.empty() || !text::contains(gauge, coarse)) continue;
            // Only a graduation strictly coarser than needed is replaced. With a band of 0.05 and
            // a ratio of 0.1, need is 0.005: a gauge of 0.01 is swapped, one of exactly 0.005
            // stays.
            if (!(need < res)) continue;
            // Later triples search the text as already changed, so upgrades can chain and their
            // order in the list matters.
            gauge = text::replace_all(gauge, coarse, fine);
            reason += "；公差 " + F(*tol_band) + "，分度需 ≤ " + F(need) + "，" + coarse + "（" + F(res) +
                      "）不够，换" + fine;
        }
    }
    return {gauge, reason};
}

// Works by elimination: each stage either returns a recommendation or narrows `category` for the
// next one, so the order of the stages is the priority of the rules.
Recommendation recommend_in(const json& cfg, const std::optional<std::string>& category_in,
                            std::optional<double> tol_band, std::string_view unit, bool is_key,
                            std::string_view name, Side side) {
    if (!cfg.is_object()) throw ValueError("配置 gauges 应是对象");
    const json& by_kind = required_object(cfg, "by_kind", "gauges");
    std::optional<std::string> category = category_in;

    // Runs before any look at the tolerance, so a category listed in `by_kind` gets its fixed
    // gauge even when a band is given.
    if (category) {
        if (const json* v = find_key(by_kind, *category))
            return {text_of(*v, "gauges.by_kind." + *category), "非数值检验项"};
    }

    if (category && *category == "measurable") {
        if (const json* bn = find_key(cfg, "by_name")) {
            if (!bn->is_object()) throw ValueError("配置 gauges 的 by_name 应是对象");
            // The first key found anywhere inside the name wins, so a longer key has to stand
            // before a shorter one that it contains.
            for (auto it = bn->begin(); it != bn->end(); ++it) {
                if (name.find(it.key()) != std::string_view::npos)
                    return {text_of(it.value(), "gauges.by_name." + it.key()),
                            "检验项「" + std::string(name) + "」按名称推荐"};
            }
        }
        const json& by_unit = required_object(cfg, "by_unit", "gauges");
        if (const json* v = find_key(by_unit, unit))
            return {text_of(*v, "gauges.by_unit." + std::string(unit)),
                    "按单位 " + std::string(unit) + " 推荐"};
        // A measurable item in mm that no rule caught goes on as a length; with any other unit it
        // loses its category and ends as NO_RULE.
        if (unit == "mm")
            category = "length";
        else
            category.reset();
    }

    if (!category) return {"", std::string(NO_RULE)};
    // Leaves before the hole mapping and the gauge search, so neither `side` nor `is_key` affects
    // a geometric tolerance.
    if (*category == "gdt") return gdt(cfg, name, tol_band);
    std::string why_side;
    if (side == Side::hole) {
        why_side = "孔的配合代号（大写字母），按孔选量具；";
        if (const json* holes = find_key(cfg, "holes")) {
            if (!holes->is_object()) throw ValueError("配置 gauges 的 holes 应是对象");
            // Replaces the category for both the no-tolerance table and the gauge list below. The
            // mapping is applied once and not followed further.
            if (const json* as = find_key(*holes, *category)) category = text_of(*as, "gauges.holes." + *category);
        }
    }

    // A NaN band is no usable band either.
    if (!tol_band || std::isnan(*tol_band) || *tol_band <= 0) {
        std::string gauge;
        if (const json* nt = find_key(cfg, "no_tolerance")) {
            if (!nt->is_object()) throw ValueError("配置 gauges 的 no_tolerance 应是对象");
            if (const json* v = find_key(*nt, *category))
                gauge = text_of(*v, "gauges.no_tolerance." + *category);
        }
        // A missing table, a missing category and an empty text all count as no rule.
        if (gauge.empty()) return {"", std::string(NO_RULE)};
        return {gauge, why_side + "没有公差，按这类尺寸的常用量具推荐"};
    }

    const double band = *tol_band;
    const double ratio = number_of(required(cfg, "resolution_ratio", "gauges"), "gauges.resolution_ratio");
    // The coarsest graduation allowed: a band of 0.2 with a ratio of 0.1 gives 0.02, so a gauge of
    // 0.02 passes and one of 0.05 does not.
    const double need = band * ratio;
    const json& list = required(cfg, "gauges", "gauges");
    if (!list.is_array()) throw ValueError("配置 gauges 的 gauges 应是列表");

    std::vector<Entry> candidates;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json& e = list[i];
        if (!e.is_object()) throw ValueError("配置 " + entry_where(i) + " 应是对象");
        const json& fr = required(e, "for", entry_where(i));
        if (!fr.is_array()) throw ValueError("配置 " + entry_where(i) + " 的 for 应是列表");
        bool listed = false;
        // Goes on after a match, so a non-text element anywhere in `for` still raises.
        for (const auto& c : fr)
            if (text_of(c, entry_where(i) + " 的 for") == *category) listed = true;
        if (!listed) continue;
        // An entry without `side` suits both sides, and a call with Side::any skips no entry here.
        if (const json* sd = find_key(e, "side")) {
            const std::string only = text_of(*sd, entry_where(i) + " 的 side");
            if ((side == Side::hole && only == "outside") || (side == Side::shaft && only == "inside")) continue;
        }
        // The key itself is required; a gauge without a graduation has to say null.
        const json& res = required(e, "resolution", entry_where(i));
        std::optional<double> r;
        if (!res.is_null()) r = number_of(res, entry_where(i) + " 的 resolution");
        candidates.push_back({i, &e, r});
    }

    // Holds pointers into `candidates`, which therefore must not grow or be reordered from here
    // on.
    std::vector<const Entry*> qualifying;
    for (const auto& c : candidates) {
        double min_tol = 0;
        if (const json* mt = find_key(*c.raw, "min_tolerance"))
            min_tol = number_of(*mt, entry_where(c.index) + " 的 min_tolerance");
        // The 1e-12 slack here and on the band keeps rounding from rejecting a gauge that sits
        // exactly on its limit.
        bool fine_enough = !c.resolution || *c.resolution <= need + 1e-12;
        bool band_ok = band >= min_tol - 1e-12;
        if (fine_enough && band_ok) qualifying.push_back(&c);
    }

    // Falls back to the smallest resolution among the candidates, the first listed on a tie,
    // without regard to speed or `min_tolerance`. Candidates that have no resolution cannot be
    // chosen here, and if no other is left there is no rule.
    if (qualifying.empty()) {
        const Entry* finest = nullptr;
        for (const auto& c : candidates)
            if (c.resolution && (!finest || *c.resolution < *finest->resolution)) finest = &c;
        if (!finest) return {"", std::string(NO_RULE)};
        return {entry_name(*finest), why_side +
                "公差带 " + F(band) + " 太小，常规量具都不满足 1/10 原则，用最精密的设备"};
    }

    // Not null, since the empty case has returned above.
    const Entry* best = fastest(qualifying);
    std::string best_name = entry_name(*best);
    std::string reason = why_side + "公差带 " + F(band) + "，分度需 ≤ " + F(need);
    if (best->resolution)
        reason += "，" + best_name + " 分度 " + F(*best->resolution);
    else
        reason += "，" + best_name + " 可直接判定";
    reason += "，满足要求的量具里最快";

    // Looks among the strictly finer qualifying gauges and again takes the fastest, not the
    // finest. With resolutions 0.02, 0.01 and 0.001 at speeds 1, 2 and 3, the choice moves from
    // 0.02 to 0.01. A gauge without a resolution is kept, as there is nothing to compare.
    if (is_key && best->resolution) {
        std::vector<const Entry*> finer;
        for (const Entry* q : qualifying)
            if (q->resolution && *q->resolution < *best->resolution) finer.push_back(q);
        if (const Entry* f = fastest(finer)) {
            best = f;
            best_name = entry_name(*best);
            reason += "；关键特性提一级精度 → " + best_name + "（分度 " + F(*best->resolution) + "）";
        }
    }
    // Added whether or not a finer gauge was found, but only on this road; the earlier returns
    // carry no such advice.
    if (is_key) reason += "；关键特性建议 100% 全检";
    return {best_name, reason};
}

}  // namespace detail

// Supplies the `gauges` configuration; every rule is applied in recommend_in, which takes the
// configuration as an argument.
Recommendation recommend(const std::optional<std::string>& category, std::optional<double> tol_band,
                         std::string_view unit, bool is_key, std::string_view name, Side side) {
    return detail::recommend_in(config::load("gauges"), category, tol_band, unit, is_key, name, side);
}

}  // namespace kv::gauges
