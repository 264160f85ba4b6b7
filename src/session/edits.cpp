// Every edit of the session: cells of a characteristic, deleting and merging, moving
// balloons, balloon areas, the general-tolerance setting, the header, and characteristics
// from a drawn rectangle. Each accepted edit ends by saving the plan file; each edit takes an
// Undo first, so that a refusal, or a save that fails, leaves the plan as it was.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "core/config.hpp"
#include "domain/techreq.hpp"
#include "extract/regions.hpp"
#include "extract/runs.hpp"
#include "extract/views.hpp"
#include "grammar/dimparse.hpp"
#include "session/session.hpp"
#include "session/session_internal.hpp"
#include "util/errors.hpp"
#include "util/json_lookup.hpp"
#include "util/jsonio.hpp"
#include "util/numfmt.hpp"
#include "util/regex.hpp"
#include "util/stats.hpp"
#include "util/text.hpp"

namespace kv::session {

namespace {

// The decimal grammar of typed numbers: sign, digits with at most one point, exponent.
const Regex& decimal() {
    // Both alternatives need at least one digit, so "5." and ".5" pass while "." alone does not. A
    // comma fails here; a caller that accepts one has to turn it into a point first.
    static const Regex re(R"([+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)");
    return re;
}

// The finite value of a numeric text (already trimmed and with ASCII digits), or none.
std::optional<double> read_decimal(std::string t) {
    auto m = decimal().fullmatch(t);
    if (!m) return std::nullopt;
    // from_chars takes a leading minus but not a leading plus, so a plus that the grammar let
    // through is skipped here; otherwise "+0.1" would be refused.
    std::size_t start = !t.empty() && t[0] == '+' ? 1 : 0;
    double v = 0;
    auto [ptr, ec] = std::from_chars(t.data() + start, t.data() + t.size(), v);
    // The grammar does not bound the exponent: "1e999" matches it, and only the range error of
    // from_chars turns it into none.
    if (ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

[[noreturn]] void not_a_number(const std::string& shown) { throw ValueError("「" + shown + "」不是数字"); }

using json_lookup::truthy;

// A coordinate of page input: a finite number, or the text of one.
double coordinate(const Json& v) {
    if (v.is_number()) {
        double d = v.get<double>();
        if (!std::isfinite(d)) not_a_number(detail::text_of(v));
        return d;
    }
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        // Stricter than detail::number: no comma is turned into a point, so "12,5" is a valid
        // limit but is refused as a coordinate.
        auto d = read_decimal(text::ascii_digits(text::strip(s)));
        if (!d) not_a_number(s);
        return *d;
    }
    // Null, booleans, arrays and objects end up here, so a coordinate cannot be left empty the way
    // a limit can.
    throw ValueError("坐标应是数字：" + detail::text_of(v));
}

// A limit typed into a characteristic: the limit, its deviation from the nominal and the
// recommended gauge follow it; a limit typed by hand is the row's own.
void set_limit(plan::Characteristic& c, const std::string& field, std::optional<double> v) {
    (field == "usl" ? c.usl : c.lsl) = v;
    // This mark is what update() looks for when the drawing text changes later: limits carrying it
    // survive a new text that has no tolerance of its own.
    c.tol_source = "手工";
    c.tol_general = false;
    c.tol_assumed = false;
    c.tol_note.clear();
    // The deviations are derived from the limits: nominal 10 with an upper limit of 10.2 gives
    // 0.2, rounded because the binary difference is slightly off. A cleared limit clears its
    // deviation. Without a nominal there is nothing to measure from, and the deviations stay as
    // they were.
    if (c.nominal) {
        c.upper = c.usl ? std::optional<double>(num::round6(*c.usl - *c.nominal)) : std::nullopt;
        c.lower = c.lsl ? std::optional<double>(num::round6(*c.lsl - *c.nominal)) : std::nullopt;
    }
    // Comes last, once the limits and deviations are settled. limit_questions relies on this call
    // too: it runs set_limit on a copy and compares the gauge before and after.
    plan::recommend_gauge(c);
}

// The width of the tolerance band; a row limited on one side only has none, and the callers must
// test for that.
std::optional<double> band(const plan::Characteristic& c) {
    if (!c.usl || !c.lsl) return std::nullopt;
    return num::round6(*c.usl - *c.lsl);
}

}  // namespace

namespace detail {

std::string text_of(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
    if (v.is_number_float()) return num::py_repr(v.get<double>());
    return jsonio::write(v);
}

// None means "clear the field" and comes from null or a blank string; any other unreadable value
// throws. A boolean becomes the text "true" or "false" and is refused as not a number.
std::optional<double> number(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_number()) {
        double d = value.get<double>();
        if (!std::isfinite(d)) not_a_number(text_of(value));
        return d;
    }
    // Kept as typed, so that the refusal quotes the user's own text and not the normalised form
    // worked on below.
    const std::string shown = text_of(value);
    if (value.is_string() && !text::has_non_space(shown)) return std::nullopt;
    // full-width forms read as the same number; a comma (either width) and the ideographic full
    // stop that a Chinese input method types for "." are decimal points
    std::string t = text::halfwidth(text::strip(shown));
    // A comma is a decimal point and not a thousands separator: "1,234" reads as 1.234, and
    // "1,234.5" becomes "1.234.5", which the grammar refuses for its second point.
    t = text::replace_all(t, ",", ".");
    t = text::replace_all(t, "。", ".");
    // The typographic minus sign is a different character from the ASCII hyphen, the only minus
    // the grammar and from_chars know.
    t = text::replace_all(t, "−", "-");
    auto d = read_decimal(text::ascii_digits(t));
    if (!d) not_a_number(shown);
    return d;
}

plan::Rect norm_rect(const Json& rect) {
    if (!rect.is_array() || rect.size() != 4) throw ValueError("框应是四个数：左、上、右、下");
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) v[i] = coordinate(rect[i]);
    // The rectangle may be drawn from any corner: 50, 80, 10, 20 becomes 10, 20, 50, 80. Callers
    // take widths and test containment on the result without ordering it again.
    return {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// The first view on the page, in plan order, whose box holds the centre of the given box wins at
// once; failing that, the view with the smallest gap to the box. None comes back only when the
// page has no view.
std::optional<int> view_at(const plan::Plan& plan, const plan::Rect& box, int page) {
    const double cx = (box[0] + box[2]) / 2, cy = (box[1] + box[3]) / 2;
    std::optional<int> nearest;
    double best = 0;
    for (const auto& v : plan.views) {
        if (v.page != page) continue;
        if (v.bbox[0] <= cx && cx <= v.bbox[2] && v.bbox[1] <= cy && cy <= v.bbox[3]) return v.index;
        double gap = views::rect_gap(v.bbox, box);
        // The strict comparison keeps the earlier view when two are equally far away, so the
        // answer depends only on the order of the views.
        if (!nearest || gap < best) {
            nearest = v.index;
            best = gap;
        }
    }
    return nearest;
}

// Where the leader of a balloon centred at x, y should end, or none when the balloon sits close
// enough to need no leader. The end is the nearest point of the oriented box if there is one, else
// the centre itself, then pulled into the target rectangle.
std::optional<plan::Point> leader_for(const plan::Balloon& b, double x, double y) {
    plan::Point p = b.obox ? b.obox->nearest_point(x, y) : plan::Point{x, y};
    const auto& t = b.target;
    p.first = std::min(std::max(p.first, t[0]), t[2]);
    p.second = std::min(std::max(p.second, t[1]), t[3]);
    const double d = std::hypot(x - p.first, y - p.second);
    // With a radius of 5 the threshold is 8: a centre 7 away from its target gets no leader, one 9
    // away does.
    if (d > 1.6 * b.radius) return p;
    return std::nullopt;
}

}  // namespace detail

// ---- one characteristic ---------------------------------------------------------------------

void Session::reparse(plan::Characteristic& c, const std::string& text) const {
    // This flag and the next are read before anything is assigned, because the unit and the
    // tolerance source they look at are overwritten further down.
    const bool inch = c.unit == plan::INCH;  // a row of a drawing in inches stays in inches
    const bool exact = c.tol_source == plan::TOL_EXACT;  // so does a boxed size, unless toleranced now
    c.raw = text;
    c.source = plan::Source::manual;
    c.maybe_same_as.reset();
    c.tol_general = false;
    c.tol_assumed = false;
    if (!text.empty()) {
        const dimparse::ParsedDim d = dimparse::parse(text);
        c.category = d.category;
        c.nominal = d.nominal;
        c.upper = d.upper;
        c.lower = d.lower;
        c.name = d.feature;
        c.usl = d.usl();
        c.lsl = d.lsl();
        c.thread = d.thread;
        c.count = d.count;
        // A key mark is only ever gained here: one set earlier stays when the new text does not
        // carry it.
        c.is_key = c.is_key || d.is_key;
        c.is_reference = d.is_reference;
        c.confidence = d.confidence;
        c.note = d.note;
        c.unit = d.category == "thread" ? "" : d.category == "angle" ? "°" : "mm";
        // A tolerance in the text comes first; without one, a row that was an exact size stays
        // exact, and anything else is left without a source.
        c.tol_source = d.has_tolerance() ? "图纸" : exact ? std::string(plan::TOL_EXACT) : "";
        // Has to follow the assignments above, which have just written the values as read and set
        // the unit without regard to inches.
        if (inch) plan::record_in_inches(c, plan::limits_from_fit(d, false));
    } else {
        // An emptied text drops what was measured from it, down to the limits and the thread. The
        // name, unit, count, key mark and reference mark are not touched.
        c.category.reset();
        c.nominal.reset();
        c.upper.reset();
        c.lower.reset();
        c.usl.reset();
        c.lsl.reset();
        c.thread.reset();
        c.confidence = dimparse::CONF_FAIL;
        c.note.clear();
        c.tol_source.clear();
    }
    // The general tolerance is filled in before the gauge is recommended, so that the
    // recommendation sees the limits the row ends up with.
    plan::fill_general_tolerance(c, plan_.general_tolerance);
    plan::recommend_gauge(c);
}

// Puts hand-typed limits back after reparse has overwritten them. The limits are absolute and stay
// put while the deviations are measured again from the new nominal: an upper limit of 10.2 with
// the nominal changed to 10.1 gives an upper deviation of 0.1.
void Session::keep_typed_limits(plan::Characteristic& c, std::optional<double> usl, std::optional<double> lsl) const {
    c.usl = usl;
    c.lsl = lsl;
    c.tol_source = "手工";
    c.tol_general = false;
    c.tol_assumed = false;
    c.upper = c.nominal && usl ? std::optional<double>(num::round6(*usl - *c.nominal)) : std::nullopt;
    c.lower = c.nominal && lsl ? std::optional<double>(num::round6(*lsl - *c.nominal)) : std::nullopt;
    plan::fill_general_tolerance(c, plan_.general_tolerance);
    plan::recommend_gauge(c);
}

void Session::update(long long cid, const std::string& field, const Json& value) {
    // Taken before the first check, so that a throw from any later step, including check_limits
    // and the save, finds the earlier state recorded.
    const Undo undo(*this);
    if (std::find(EDITABLE.begin(), EDITABLE.end(), field) == EDITABLE.end())
        throw ValueError("不能改「" + field + "」");
    plan::Characteristic& in_plan = plan_.characteristic(cid);
    const bool changed_limits = field == "raw" || field == "usl" || field == "lsl" || field == "nominal";
    plan::Characteristic copy;
    // Edits that can move a limit work on a copy, which enters the plan only after its limits pass
    // the check; the other fields are written straight into the row. Both branches are lvalues of
    // one type, so the reference binds to the copy or the row and not to a temporary.
    plan::Characteristic& c = changed_limits ? (copy = in_plan) : in_plan;

    if (field == "raw") {
        std::string t = text::strip(detail::text_of(value));
        // a text that reads the same once trimmed changes nothing: limits typed by hand stay
        if (t == (c.origin == plan::Origin::tech ? c.name : c.raw)) return;
        // For a requirement row the typed text goes into the name and raw stays as it was.
        // add_region compares raw with the clause text to tell whether a clause already has its
        // rows, so raw must not follow the edit.
        if (c.origin == plan::Origin::tech) {
            c.name = t;
        } else {
            // limits typed by hand outlive a new text that gives none of its own (a general
            // tolerance does not replace them either)
            const bool typed = c.tol_source == "手工" && (c.usl || c.lsl);
            // Copied out first because reparse overwrites both limits.
            const std::optional<double> usl = c.usl, lsl = c.lsl;
            reparse(c, t);
            // With typed limits 10.2 and 9.9, a new text "10" keeps them, while "10±0.05" brings
            // its own tolerance, marks the source as the drawing and so replaces them.
            if (typed && c.tol_source != "图纸") keep_typed_limits(c, usl, lsl);
        }
    } else if (field == "usl" || field == "lsl") {
        set_limit(c, field, detail::number(value));
    } else if (field == "nominal") {
        c.nominal = detail::number(value);
        // With both deviations known, the limits move with the nominal: 10 changed to 12 with
        // deviations of 0.1 and -0.1 gives 12.1 and 11.9. With one missing, no limit is computed
        // here.
        if (c.nominal && c.upper && c.lower) {
            c.usl = num::round6(*c.nominal + *c.upper);
            c.lsl = num::round6(*c.nominal + *c.lower);
            c.tol_source = "手工";
        }
        plan::fill_general_tolerance(c, plan_.general_tolerance);
        plan::recommend_gauge(c);
    } else if (field == "gauge") {
        std::string t = text::strip(detail::text_of(value));
        c.gauge = t;
        if (!t.empty()) {
            c.gauge_manual = true;
            c.gauge_reason = "手工选择";
        } else {
            // Emptying the gauge hands the choice back to the recommendation; the manual flag and
            // its reason are cleared before the recommendation runs.
            c.gauge_manual = false;
            c.gauge_reason.clear();
            plan::recommend_gauge(c);
        }
    } else if (field == "remark") {
        c.remark = text::strip(detail::text_of(value));
    } else if (field == "is_key") {
        c.is_key = truthy(value);
        plan::recommend_gauge(c);
    } else {  // confirmed
        const bool on = truthy(value);
        // Limits are checked before the flag is set, so a row with limits that fail cannot become
        // confirmed. Taking a confirmation away needs no check.
        if (on) c.check_limits();
        c.confirmed = on;
    }

    if (changed_limits) {
        // The check runs on the copy and may throw, leaving the row in the plan untouched. An
        // accepted change then drops the confirmation, since that was given for the old values.
        copy.check_limits();
        copy.confirmed = false;
        in_plan = std::move(copy);
    }
    done();
}

// Questions to put to the user before a limit is accepted. The edit is tried on a copy and nothing
// is saved; an empty list means there is nothing to ask, which includes other fields, a cleared
// limit and a value update() will refuse.
std::vector<std::string> Session::limit_questions(long long cid, const std::string& field, const Json& value) const {
    if (field != "usl" && field != "lsl") return {};
    const plan::Characteristic& c = plan_.characteristic(cid);
    std::optional<double> v;
    try {
        v = detail::number(value);
    } catch (const ValueError&) {
        return {};  // the edit refuses it in its own words
    }
    if (!v) return {};
    const bool upper = field == "usl";
    const std::string typed = (upper ? "上限 " : "下限 ") + text::strip(detail::text_of(value));
    plan::Characteristic after = c;
    set_limit(after, field, v);
    std::vector<std::string> out;
    const std::optional<double> was = band(c), now = band(after);
    // With nominal 10, a typed 102 is 92 away, more than the nominal itself, and is questioned. A
    // zero nominal is left out, as any other value would be too far from it. The band is looked at
    // only when this test passes: a band of 0.2 widened to 2.1 exceeds ten times 0.2 and is
    // questioned.
    if (c.nominal && *c.nominal != 0 && !(std::abs(*v - *c.nominal) <= std::abs(*c.nominal)))
        out.push_back(typed + " 离公称尺寸 " + num::for_people(*c.nominal) + " 比公称尺寸本身还远，多半是打错了。");
    else if (was && now && *was > 0 && *now > 10 * *was)
        out.push_back(typed + " 把公差带从 " + num::for_people(*was) + " 放宽到 " + num::for_people(*now) +
                      "，宽了十倍多，多半是打错了。");
    // a limit moved outwards that takes the row to another gauge
    const std::optional<double>& old_limit = upper ? c.usl : c.lsl;
    // Widening means an upper limit raised or a lower one dropped. A first limit where there was
    // none, a tightened one, or a gauge chosen by hand raises no gauge question.
    const bool widens = old_limit && (upper ? *v > *old_limit : *v < *old_limit);
    if (widens && !c.gauge_manual && after.gauge != c.gauge)
        out.push_back("量具会从「" + c.gauge + "」换成「" + after.gauge + "」。");
    return out;
}

void Session::delete_characteristic(long long cid) {
    const Undo undo(*this);
    // Called only for its refusal of an unknown id; without it the erasing below would silently
    // remove nothing and the plan would still be saved.
    plan_.characteristic(cid);
    auto& cs = plan_.characteristics;
    cs.erase(std::remove_if(cs.begin(), cs.end(), [&](const auto& c) { return c.id == cid; }), cs.end());
    // Parked balloons are cleaned as well as shown ones, so that neither list keeps a balloon
    // pointing to a row that is gone.
    for (auto* list : {&plan_.balloons, &plan_.parked})
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [&](const auto& b) { return b.characteristic_id == cid; }),
                    list->end());
    for (auto& c : cs)
        if (c.maybe_same_as && *c.maybe_same_as == cid) c.maybe_same_as.reset();
    // Numbers are given out again only after the row and its balloons are gone, and the duplicate
    // hints are rebuilt after that.
    plan::renumber(plan_);
    plan::hint_duplicates(plan_);  // a hint sentence naming the removed one goes too
    done();
}

// The row cid gives its balloons, shown and parked, to the other row and is then deleted; its own
// values are not carried over. The balloons must change hands first, since the deletion removes
// every balloon still tied to cid.
void Session::merge(long long cid, long long into) {
    const Undo undo(*this);
    if (cid == into) throw ValueError("不能和自己合并");
    const int target = plan_.characteristic(into).id;
    plan_.characteristic(cid);  // refused before any balloon moves
    for (auto* list : {&plan_.balloons, &plan_.parked})
        for (auto& b : *list)
            if (b.characteristic_id == cid) b.characteristic_id = target;
    delete_characteristic(cid);
}

// ---- balloons -------------------------------------------------------------------------------

void Session::move_balloon(long long index, const Json& x, const Json& y) {
    const Undo undo(*this);
    const long long n = static_cast<long long>(plan_.balloons.size());
    // A negative index counts from the end: with three balloons, -1 is the last and -3 the first,
    // while -4 and 3 are refused.
    if (index < -n || index >= n) throw IndexError("没有这个气泡");
    const double px = coordinate(x), py = coordinate(y);
    plan::Balloon& b = plan_.balloons[static_cast<std::size_t>(index < 0 ? index + n : index)];
    b.center = plan::Point{px, py};
    // The leader is worked out anew from the new centre, so one that is no longer needed
    // disappears and a balloon dragged away gains one.
    b.leader_to = detail::leader_for(b, px, py);
    save();
}

void Session::renumber() {
    const Undo undo(*this);
    plan::renumber(plan_);
    done();
}

void Session::confirm_all(bool value) {
    const Undo undo(*this);
    // All limits are checked before any row is confirmed, so the operation confirms every
    // inspection row or none.
    if (value) plan_.check_limits();
    std::vector<std::size_t> rows;
    // Only rows that appear in the inspection list are touched; other characteristics keep their
    // flag. The indexes are collected before the first flag is written.
    for (const auto& r : plan_.inspection_rows()) rows.push_back(r.char_index);
    for (std::size_t i : rows) plan_.characteristics[i].confirmed = value;
    done();
}

// ---- plan-wide settings ---------------------------------------------------------------------

void Session::set_tolerance(const Json& setting) {
    const Undo undo(*this);
    // Three forms are accepted: null for no setting, the string "none", and an object with a
    // non-empty standard and a grade. The grade may be null, but its key has to be present.
    bool ok = setting.is_null() || (setting.is_string() && setting.get<std::string>() == "none");
    if (setting.is_object()) {
        auto st = setting.find("standard");
        auto gr = setting.find("grade");
        ok = st != setting.end() && st->is_string() && !st->get<std::string>().empty() && gr != setting.end() &&
             (gr->is_string() || gr->is_null());
    }
    if (!ok) throw ValueError("未注公差设置不对");
    // Null is stored as an absent setting, whereas "none" is stored as a value, so the two stay
    // distinguishable.
    plan_.tol_setting = setting.is_null() ? std::nullopt : std::optional<Json>(setting);
    plan::apply_general_tolerance(plan_);
    done();
}

void Session::set_header(const std::string& key, const Json& value) {
    const Undo undo(*this);
    if (std::find(plan::HEADER_FIELDS.begin(), plan::HEADER_FIELDS.end(), key) == plan::HEADER_FIELDS.end())
        throw ValueError("表头没有「" + key + "」");
    plan_.header.set(key, text::strip(detail::text_of(value)));
    save();
}

// ---- balloon areas --------------------------------------------------------------------------

int Session::add_zone(const Json& rect, long long page) {
    const Undo undo(*this);
    const pdfio::PageData* pd = page_data(page);
    const plan::Rect r = detail::norm_rect(rect);
    double w = 0, h = 0;
    if (pd) {
        w = pd->width;
        h = pd->height;
    } else {
        // Without page data the size comes from the plan; a page number beyond its list takes the
        // size of the last page.
        const auto sizes = plan_.page_sizes();
        const auto& s = static_cast<std::size_t>(page) < sizes.size() ? sizes[static_cast<std::size_t>(page)]
                                                                      : sizes.back();
        w = s.first;
        h = s.second;
    }
    // The zone is clipped to the page: on a page 600 wide, 590 to 700 becomes 590 to 600. A
    // rectangle wholly off the page ends with a negative width or height and is refused by the
    // size test below.
    const plan::Rect box = {std::max(r[0], 0.0), std::max(r[1], 0.0), std::min(r[2], w), std::min(r[3], h)};
    if (box[2] - box[0] < 2 || box[3] - box[1] < 2) throw ValueError("框太小了");
    plan_.zones.push_back(plan::Zone{static_cast<int>(page), box});
    zones_changed();
    // Counted after zones_changed, over the shown balloons as it leaves them. Only dimension
    // balloons on this page count; parked ones do not.
    int inside = 0;
    for (const auto& b : plan_.balloons)
        if (b.page == page && b.origin == plan::Origin::dimension && plan::in_rect(b, box)) ++inside;
    return inside;
}

void Session::delete_zone(long long index) {
    const Undo undo(*this);
    // Unlike move_balloon, a negative index is refused here and does not count from the end.
    if (index < 0 || index >= static_cast<long long>(plan_.zones.size())) throw ValueError("没有这个气泡区域");
    plan_.zones.erase(plan_.zones.begin() + index);
    zones_changed();
}

void Session::clear_zones(long long page) {
    const Undo undo(*this);
    auto& z = plan_.zones;
    z.erase(std::remove_if(z.begin(), z.end(), [&](const auto& zone) { return zone.page == page; }), z.end());
    zones_changed();
}

// ---- text and characteristics from a rectangle ----------------------------------------------

namespace {

// A character belongs to the box when its centre does, edges included, so one cut by the border is
// taken whole or left out whole.
std::vector<pdfio::Char> chars_inside(const std::vector<pdfio::Char>& chars, const plan::Rect& box) {
    std::vector<pdfio::Char> out;
    for (const auto& ch : chars) {
        const double cx = ch.cx(), cy = ch.cy();
        if (box[0] <= cx && cx <= box[2] && box[1] <= cy && cy <= box[3]) out.push_back(ch);
    }
    return out;
}

// The clause of the page's requirements block that a run read inside a drawn rectangle is part
// of: the clause whose runs' box holds the run's centre (a third of the run's letter height of
// slack, for the text of a recognised page read again). `numbers` is set for a run of the
// clauses' numbers read down their column, which is the block's own but no clause.
const regions::TechItem* clause_of(const std::optional<regions::TechBlock>& block, const runs::Run& r, bool& numbers) {
    numbers = false;
    if (!block || r.chars.empty()) return nullptr;
    const regions::Point c = r.center();
    // All clauses are tried without slack before any is tried with it; otherwise the slack of an
    // earlier clause could claim a run that lies squarely inside the next one.
    for (const double pad : {0.0, r.em / 3})
        for (const auto& item : block->items) {
            std::vector<plan::Rect> boxes;
            for (const auto& run : item.runs)
                if (!run.chars.empty()) boxes.push_back(run.bbox());
            if (!boxes.empty() && regions::inside(c, regions::union_of(boxes), pad)) return &item;
        }
    // Reached only when no clause holds the run, so a run that fits both a clause and the number
    // column counts as the clause.
    for (const auto& n : block->numbers)
        if (!n.chars.empty() && regions::inside(c, n.bbox(), r.em / 3)) numbers = true;
    return nullptr;
}

}  // namespace

std::string Session::text_in_region(const Json& rect, long long page) const {
    const plan::Rect box = detail::norm_rect(rect);
    const pdfio::PageData* pd = page_data(page);
    if (!pd) return "";
    std::vector<runs::Run> found = runs::build_runs(chars_inside(pd->chars, box));
    if (found.empty()) return "";
    // One band height for every run of the call, so that rows of larger and smaller text
    // compare as heights on the page.
    std::vector<double> ems;
    for (const auto& r : found) ems.push_back(r.em);
    // The median is floored at 1 because it divides the heights below; a tiny or zero letter
    // height would otherwise split one row into many or divide by zero.
    const double unit = std::max(stats::median(ems), 1.0);
    struct Key {
        double row, x;
        std::size_t i;
    };
    std::vector<Key> keys;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto c = found[i].center();
        // With a unit of 10, centres at heights 98 and 103 both round to row 10 and are ordered by
        // x, while one at 109 falls into row 11.
        keys.push_back({std::nearbyint(c.second / unit), c.first, i});
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Key& a, const Key& b) { return a.row != b.row ? a.row < b.row : a.x < b.x; });
    std::vector<std::string> parts;
    for (const auto& k : keys) parts.push_back(found[k.i].text);
    return text::strip(text::join(parts, " "));
}

// Turns a drawn rectangle into rows: the text inside is read, split into requirement clauses and
// candidate dimensions, and each is added, revived or reported as already listed. Returns the ids
// of added and revived rows together with the messages for the user.
std::pair<std::vector<int>, std::vector<std::string>> Session::add_region(const Json& rect, long long page) {
    const Undo undo(*this);
    const plan::Rect box = detail::norm_rect(rect);
    if (box[2] - box[0] < 2 || box[3] - box[1] < 2) throw ValueError("框太小了");
    const pdfio::PageData* pd = page_data(page);
    const bool ocr = pd && pd->source == pdfio::PageSource::ocr;
    std::vector<pdfio::Char> chars;
    // A recognised page is read afresh for this rectangle, and the result is still filtered by
    // character centres, as stored characters are.
    if (ocr) chars = chars_inside(drawing_import()->read_region(pdf_, box, static_cast<int>(page)), box);
    else if (pd) chars = chars_inside(pd->chars, box);
    // The text read inside passes the rules the page's own text passed: a run of a clause of the
    // page's requirements block is that clause, a requirement row or nothing; the rest are read
    // as the page reads its candidate runs.
    const std::optional<regions::TechBlock>& block = results_[static_cast<std::size_t>(page)].tech;
    // These point into the requirements block held in results_, so that block must not be changed
    // before the rows are built from them below.
    std::vector<const regions::TechItem*> clauses;
    std::vector<runs::Run> rest;
    for (auto& r : runs::build_runs(chars)) {
        bool numbers = false;
        const regions::TechItem* clause = clause_of(block, r, numbers);
        // A clause often spans several runs; it is listed once however many of them lie inside.
        // Runs of the number column are dropped, being neither clause nor dimension.
        if (clause && std::find(clauses.begin(), clauses.end(), clause) == clauses.end()) clauses.push_back(clause);
        if (!clause && !numbers) rest.push_back(std::move(r));
    }
    std::vector<dimensions::Dimension> dims;
    if (pd) {
        dims = dimensions::dimensions_from_runs(dimensions::candidate_runs(rest, *pd), ocr);
        dimensions::settle_readings(dims, *pd);
    }

    // Ids whose balloons are all parked: a characteristic with one parked and one shown balloon is
    // taken out again by the second loop.
    std::set<int> hidden;
    for (const auto& b : plan_.parked) hidden.insert(b.characteristic_id);
    for (const auto& b : plan_.balloons) hidden.erase(b.characteristic_id);

    std::vector<int> added, revived, added_tech;
    std::vector<std::string> messages;
    for (auto& d : dims) {
        // Searched afresh for each dimension, because adding a row can move the vector's elements
        // and leave an older pointer dangling. Rows added in earlier turns are searched too, so
        // two overlapping readings do not both become rows.
        plan::Characteristic* dup = nullptr;
        for (auto& c : plan_.characteristics) {
            if (c.origin != plan::Origin::dimension || c.page != page) continue;
            if (regions::iou(c.bbox, d.bbox) > DUPLICATE_IOU) {
                dup = &c;
                break;
            }
        }
        if (dup && hidden.count(dup->id)) {
            dup->added = true;
            revived.push_back(dup->id);
        } else if (dup) {
            messages.push_back("「" + d.parsed.raw + "」已经在表里了（" +
                               (dup->label.empty() ? "参考尺寸" : dup->label) + "）");
        } else {
            // View and page are set on the dimension before the row is built from it.
            d.view = detail::view_at(plan_, d.bbox, static_cast<int>(page));
            d.page = static_cast<int>(page);
            plan_.characteristics.push_back(plan::characteristic_from_dimension(plan_.next_id(), d));
            if (results_[static_cast<std::size_t>(page)].unit == dimensions::LengthUnit::inch)
                plan::record_in_inches(plan_.characteristics.back(),
                                       plan::limits_from_fit(d.parsed, d.upper_text || d.lower_text));
            added.push_back(plan_.characteristics.back().id);
        }
    }
    for (const regions::TechItem* item : clauses) {
        const std::string& raw = item->raw;
        std::vector<std::string> labels;
        for (const auto& c : plan_.characteristics)
            if (c.origin == plan::Origin::tech && c.page == page && c.raw == raw)
                labels.push_back(c.label.empty() ? "技术要求" : c.label);
        // A clause the plan already holds keeps its stored classification; only an unknown text is
        // classified now.
        const auto known = std::find_if(plan_.tech.begin(), plan_.tech.end(),
                                        [&](const plan::TechReq& t) { return t.raw == raw; });
        const plan::TechReq req = known != plan_.tech.end() ? *known : techreq::classify(raw, item->seq);
        if (!labels.empty()) {
            messages.push_back("「" + raw + "」已经在表里了（" + text::join(labels, "、") + "）");
        } else if (req.checks.empty()) {
            // The kind's own code is the fallback, so a kind absent from the name table still
            // yields a readable message.
            std::string kind = req.kind;
            for (const auto& [k, cn] : TECH_KIND_CN)
                if (k == req.kind) kind = cn;
            messages.push_back("「" + raw + "」是技术要求" +
                               (req.seq ? "第 " + std::to_string(*req.seq) + " 条" : std::string("里的一条")) +
                               "，属于" + kind + "，不列检验项");
        } else {
            for (int id : plan::add_requirement_rows(plan_, req, *item, block->bbox, static_cast<int>(page)))
                added_tech.push_back(id);
        }
    }
    // Nothing recognised, which includes a page without data, still gives a row: blank, marked
    // manual and covering the drawn box, for the user to fill in. Dimensions that turned out to be
    // duplicates do not count as nothing.
    if (dims.empty() && clauses.empty()) {
        plan::Characteristic c;
        c.id = plan_.next_id();
        c.origin = plan::Origin::dimension;
        c.raw = "";
        c.category.reset();
        c.bbox = box;
        c.source = plan::Source::manual;
        c.confidence = dimparse::CONF_FAIL;
        c.view = detail::view_at(plan_, box, static_cast<int>(page));
        c.page = static_cast<int>(page);
        c.note = "框里没认出尺寸，请在表里填图纸标注";
        plan_.characteristics.push_back(c);
        added.push_back(c.id);
    }
    // requirement rows get balloons when the plan gives its requirement checks balloons
    std::set<int> ballooned(added.begin(), added.end());
    if (!added_tech.empty() &&
        config::boolean(config::section(config::load("balloon"), "numbering", "balloon"), "balloon_tech_checks",
                        "balloon.numbering"))
        ballooned.insert(added_tech.begin(), added_tech.end());
    // Joined only after the balloon set was copied from the dimension ids, so requirement rows are
    // returned and completed below even when the setting gives them no balloon.
    added.insert(added.end(), added_tech.begin(), added_tech.end());
    const std::set<int> added_ids(added.begin(), added.end());
    for (auto& c : plan_.characteristics) {
        if (!added_ids.count(c.id)) continue;
        c.added = true;
        plan::fill_general_tolerance(c, plan_.general_tolerance);
        plan::recommend_gauge(c);
        if (ballooned.count(c.id)) plan_.balloons.push_back(plan::new_balloon(c));
    }
    // Zones are applied once the new balloons exist and before their positions are looked up,
    // because parking one changes the indexes in the list.
    plan::apply_zones(plan_);
    if (!ballooned.empty() && pd) {
        // Only the new balloons are placed; those already on the page keep the positions the user
        // may have given them.
        std::vector<std::size_t> only;
        for (std::size_t i = 0; i < plan_.balloons.size(); ++i)
            if (ballooned.count(plan_.balloons[i].characteristic_id)) only.push_back(i);
        place(only);
    }
    done();
    // Revived rows are joined last: they already have limits, a gauge and parked balloons, and the
    // loop above would have given them a second balloon.
    added.insert(added.end(), revived.begin(), revived.end());
    return {added, messages};
}

}  // namespace kv::session
