// General tolerance in force for a plan, filling the limits of untoleranced dimensions from
// it, and the recommended gauge of every characteristic.
#include <cmath>

#include "core/config.hpp"
#include "domain/gauges.hpp"
#include "domain/plan.hpp"
#include "grammar/dimparse.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"

namespace kv::plan {

namespace {

constexpr double MM_PER_INCH = 25.4;

// The side of a fit that a dimension's text names: its fit code's letter, capital for a hole.
gauges::Side side_of(const Characteristic& c) {
    if (c.origin != Origin::dimension || c.raw.empty()) return gauges::Side::any;
    const std::optional<std::string> fit = dimparse::parse(c.raw).fit;
    if (!fit || fit->empty()) return gauges::Side::any;
    return (*fit)[0] >= 'A' && (*fit)[0] <= 'Z' ? gauges::Side::hole : gauges::Side::shaft;
}

// A text-or-null entry of the user's setting map.
std::optional<std::string> setting_text(const Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end()) throw KeyError(std::string("未注公差设置缺少 ") + key);
    if (it->is_null()) return std::nullopt;
    if (!it->is_string()) throw ValueError("未注公差设置不对");
    return it->get<std::string>();
}

// Whether a declaration gives sizes a tolerance: a flat value, or a standard that the
// general-tolerance tables hold.
bool has_size_tables(const std::optional<Json>& decl) {
    if (!decl || !decl->is_object()) return false;
    std::optional<GeneralTolerance> gt;
    try {
        gt = kv::tolerance::resolve(decl);
    } catch (const kv::ValueError&) {
        return false;  // a malformed declaration: the first one stands, and reports itself
    }
    if (!gt) return false;
    if (gt->own_values()) return true;
    if (!gt->standard) return false;
    const auto& standards = kv::config::section(kv::config::load("tolerances"), "standards", "tolerances");
    auto it = standards.is_object() ? standards.find(*gt->standard) : standards.end();
    return it != standards.end() && !it->is_null();
}

}  // namespace

std::optional<GeneralTolerance> resolve_setting(const Plan& plan) {
    if (plan.tol_setting) {
        const Json& s = *plan.tol_setting;
        if (s.is_string() && s.get<std::string>() == "none") return std::nullopt;
        if (s.is_object()) {
            GeneralTolerance gt;
            gt.standard = setting_text(s, "standard");
            gt.grade = setting_text(s, "grade");
            gt.declared = false;
            gt.chosen_by_user = true;
            return gt;
        }
    }
    // The first declaration counts. Drawings often declare the general geometric tolerance
    // (GB/T 1184) as well, sometimes before the one for sizes: a declaration whose standard has
    // no size tables then gives way to a later one that has, so that the sizes the drawing
    // declared a tolerance for keep it.
    std::optional<Json> decl;
    std::optional<Json> usable;
    for (const auto& req : plan.tech) {
        if (req.kind != "tolerance_decl") continue;
        if (!decl) decl = req.tolerance;
        if (has_size_tables(req.tolerance)) {
            usable = req.tolerance;
            break;
        }
    }
    return kv::tolerance::resolve(usable ? usable : decl);
}

void fill_general_tolerance(Characteristic& c, const std::optional<GeneralTolerance>& gt) {
    if (c.tol_general) {
        c.upper.reset();
        c.lower.reset();
        c.usl.reset();
        c.lsl.reset();
        c.tol_general = false;
        c.tol_assumed = false;
        c.tol_source.clear();
    }
    c.tol_note.clear();
    if (c.origin != Origin::dimension) return;
    if (c.tol_source == "图纸" || c.tol_source == "手工" || c.tol_source == TOL_EXACT) return;
    if (c.is_reference) return;
    if (c.category && *c.category == "thread") return;
    if (!(c.confidence >= PLAN_CONF_OK)) return;  // below CONF_OK (a NaN counts as not read)
    if (!c.nominal) return;
    if (!gt) {
        c.tol_note = "图纸没标公差、也没选未注公差，只记录不判定";
        return;
    }
    // The standards' tables are in mm: they say nothing about a size in inches. A flat value or a
    // table the drawing itself declares is in the drawing's unit and still applies.
    if (c.unit == INCH && !gt->own_values()) {
        c.tol_note = "图纸尺寸单位是英寸，" + gt->label() + " 按毫米规定，不能套用，只记录不判定";
        return;
    }
    auto [dev, why] = kv::tolerance::general_deviation(c.category, c.nominal, *gt, c.raw);
    if (!dev) {
        c.tol_note = why;
        return;
    }
    double nominal = *c.nominal;
    c.upper = *dev;
    c.lower = -*dev;
    c.usl = kv::num::round6(nominal + *dev);
    c.lsl = kv::num::round6(nominal - *dev);
    c.tol_general = true;
    c.tol_assumed = !gt->declared && !gt->chosen_by_user;
    std::string label = gt->label();
    c.tol_source = gt->value ? label : label + " ±" + kv::num::fmt_g(*dev, 6);
    if (c.tol_assumed) c.tol_source += "（默认）";
    // A tolerance the drawing declares outside its requirements says where, as the default does.
    else if (!gt->chosen_by_user && !gt->source.empty()) c.tol_source += "（" + gt->source + "）";
}

void recommend_gauge(Characteristic& c) {
    if (c.gauge_manual) return;
    std::optional<double> band;
    if (c.usl && c.lsl) {
        double w = kv::num::round6(*c.usl - *c.lsl);
        // Unsound limits give no band: the row is refused later by check_limits.
        if (std::isfinite(w)) band = w;
    }
    // Gauges are chosen by their resolution in mm: a band in inches is converted first.
    const bool inch = c.unit == INCH;
    if (inch && band) band = kv::num::round6(*band * MM_PER_INCH);
    auto rec = kv::gauges::recommend(c.category, band, inch ? "mm" : c.unit, c.is_key, c.name, side_of(c));
    c.gauge = rec.gauge;
    c.gauge_reason = rec.reason;
    if (inch && band) c.gauge_reason = "英寸公差带折合 " + kv::num::fmt_g(*band, 6) + " mm；" + c.gauge_reason;
    if (!band && c.origin == Origin::dimension && c.confidence < PLAN_CONF_OK)
        c.gauge_reason = "公差没读全，先按这类尺寸的常用量具推荐，确认公差后再选";
}

void apply_general_tolerance(Plan& plan) {
    // Everything is worked out on copies and committed at the end, so that a failure (a
    // configuration error, say) leaves the plan exactly as it was.
    std::optional<GeneralTolerance> gt = resolve_setting(plan);
    std::vector<Characteristic> rows = plan.characteristics;
    for (auto& c : rows) {
        fill_general_tolerance(c, gt);
        recommend_gauge(c);
    }
    plan.general_tolerance = std::move(gt);
    plan.characteristics = std::move(rows);
}

}  // namespace kv::plan
