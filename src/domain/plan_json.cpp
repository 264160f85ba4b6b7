// The plan-file form of the plan records: each record an object of its fields in field
// order, nested records likewise, boxes, points and sizes as arrays, absent values as null.
#include <climits>
#include <cmath>

#include "domain/plan.hpp"
#include "util/errors.hpp"
#include "util/json_lookup.hpp"

namespace kv::plan {

namespace {

// ---- writing ----

Json num_or_null(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
// The three helpers write an absent value as null and not as a missing key, because some keys,
// such as "category" and "view" of a balloon, must be present when the file is read back.
Json int_or_null(const std::optional<int>& v) { return v ? Json(*v) : Json(nullptr); }
Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
// Four numbers in index order, the form as_rect expects back.
Json rect_json(const Rect& r) { return Json::array({r[0], r[1], r[2], r[3]}); }
Json pair_json(const std::pair<double, double>& p) { return Json::array({p.first, p.second}); }
Json point_or_null(const std::optional<Point>& p) { return p ? pair_json(*p) : Json(nullptr); }
Json obox_or_null(const std::optional<OBox>& o) { return o ? to_json(*o) : Json(nullptr); }

// ---- reading ----

[[noreturn]] void wrong(std::string_view where, std::string_view key, std::string_view want) {
    // The message names the record and the key, for example "plan.file 应为文字", so that a damaged
    // file can be traced to one member.
    throw ValueError("检验方案数据不对：" + std::string(where) + "." + std::string(key) + " 应为" +
                     std::string(want));
}

// Called first in each record reader here, so that the member lookups after it can rely on having
// an object.
void need_object(const Json& j, std::string_view where) {
    if (!j.is_object()) throw ValueError("检验方案数据不对：" + std::string(where) + " 应为对象");
}

// Gives a null pointer for a missing key. A key that holds null gives a pointer to that null, and
// the callers have to tell the two cases apart.
const Json* member(const Json& j, std::string_view key) { return kv::json_lookup::find_key(j, key); }

const Json& required(const Json& j, std::string_view key, std::string_view where) {
    // Only a missing key fails here. A null value is returned like any other, and callers that
    // allow it test is_null themselves.
    return kv::json_lookup::required(
        j, key, [&] { return "检验方案数据缺少 " + std::string(where) + "." + std::string(key); });
}

double as_double(const Json& v, std::string_view where, std::string_view key) {
    // Integers pass as well, so 5 is read as 5.0; numbers written as text do not.
    if (!v.is_number()) wrong(where, key, "数字");
    return v.get<double>();
}

// Geometry (boxes, points, sizes, directions, radii) is never written other than finite: NaN or
// an infinity there is damage, which would otherwise fail every drawing and export later.
// Values and limits may be NaN or infinite (the limit check reports those).
double as_finite(const Json& v, std::string_view where, std::string_view key) {
    const double d = as_double(v, where, key);
    if (!std::isfinite(d)) wrong(where, key, "有限的数");
    return d;
}

// Takes whole numbers in either JSON form: 3 and 3.0 both give 3, while 3.5 is refused. Anything
// outside the int range is an error and is not cut down.
int as_int(const Json& v, std::string_view where, std::string_view key) {
    if (v.is_number_integer()) {
        // The JSON library keeps signed and unsigned integers apart. The unsigned value is
        // compared in its own type, because a conversion to signed first could turn a huge value
        // negative and slip past the upper bound.
        if (v.is_number_unsigned()) {
            auto u = v.get<unsigned long long>();
            // 2147483647 still passes; 2147483648 is refused.
            if (u > static_cast<unsigned long long>(INT_MAX)) wrong(where, key, "整数");
            return static_cast<int>(u);
        }
        auto s = v.get<long long>();
        if (s < INT_MIN || s > INT_MAX) wrong(where, key, "整数");
        return static_cast<int>(s);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // The range is tested before the cast, since converting a double that does not fit is
        // undefined behaviour. A double holds both int limits exactly, so the comparison has no
        // rounding error.
        if (!std::isfinite(d) || d != std::floor(d) || d < INT_MIN || d > INT_MAX)
            wrong(where, key, "整数");
        return static_cast<int>(d);
    }
    // Reached by text, booleans, null, lists and objects. No return follows because wrong() does
    // not come back.
    wrong(where, key, "整数");
}

// The same rules as as_int over the wider range; used for clause numbers, which add_page continues
// across pages in long long.
long long as_ll(const Json& v, std::string_view where, std::string_view key) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            auto u = v.get<unsigned long long>();
            if (u > static_cast<unsigned long long>(LLONG_MAX)) wrong(where, key, "整数");
            return static_cast<long long>(u);
        }
        // A signed JSON integer is stored in 64 bits, so it needs no range test.
        return v.get<long long>();
    }
    if (v.is_number_float()) {
        // The two bounds differ on purpose: -2^63 is a valid long long and passes, while +2^63 is
        // one too many and needs the >= test.
        double d = v.get<double>();
        // 2^63 is the first double outside the range.
        if (!std::isfinite(d) || d != std::floor(d) || d < -9.2233720368547758e18 ||
            d >= 9.2233720368547758e18)
            wrong(where, key, "整数");
        return static_cast<long long>(d);
    }
    wrong(where, key, "整数");
}

std::string as_text(const Json& v, std::string_view where, std::string_view key) {
    if (!v.is_string()) wrong(where, key, "文字");
    return v.get<std::string>();
}

Origin as_origin(const Json& v, std::string_view where) {
    // An unknown word is an error and does not fall back to a default origin.
    const auto o = origin_from_text(as_text(v, where, "origin"));
    if (!o) wrong(where, "origin", " dimension 或 tech");
    return *o;
}

bool as_bool(const Json& v, std::string_view where, std::string_view key) {
    // Strict: 0, 1 and "true" are not taken for booleans.
    if (!v.is_boolean()) wrong(where, key, "true 或 false");
    return v.get<bool>();
}

Rect as_rect(const Json& v, std::string_view where, std::string_view key) {
    // The length is checked first, so that the loop cannot index past the end of a short list.
    if (!v.is_array() || v.size() != 4) wrong(where, key, "四个数的列表");
    Rect r{};
    for (std::size_t i = 0; i < 4; ++i) r[i] = as_finite(v[i], where, key);
    return r;
}

std::pair<double, double> as_pair(const Json& v, std::string_view where, std::string_view key) {
    // Serves points and sizes alike; both are written by pair_json.
    if (!v.is_array() || v.size() != 2) wrong(where, key, "两个数的列表");
    return {as_finite(v[0], where, key), as_finite(v[1], where, key)};
}

// Optional member readers: absent -> default; for "or absent" fields null -> absent.
template <class F>
auto opt_value(const Json& j, std::string_view key, F read) -> std::optional<decltype(read(j))> {
    // The reader runs only on a value that is there and not null, so a value of the wrong type
    // still throws and is not treated as absent.
    const Json* v = member(j, key);
    if (!v || v->is_null()) return std::nullopt;
    return read(*v);
}

// "Empty" values (null, false, 0, "", {} or []) stand for no record.
bool falsy(const Json& v) {
    if (v.is_null()) return true;
    if (v.is_boolean()) return !v.get<bool>();
    // Read as a double, so that 0, 0.0 and -0.0 all count as empty.
    if (v.is_number()) return v.get<double>() == 0.0;
    if (v.is_string()) return v.get<std::string>().empty();
    if (v.is_object() || v.is_array()) return v.empty();
    return false;
}

std::optional<OBox> opt_obox(const Json& j, std::string_view key) {
    const Json* v = member(j, key);
    // More lenient than opt_value: false, 0, "", {} and [] also mean no box. Any other value goes
    // to obox_from_json, which refuses what is not an object.
    if (!v || falsy(*v)) return std::nullopt;
    return obox_from_json(*v);
}

const Json& list_member(const Json& j, std::string_view key, std::string_view where, bool is_required) {
    // Static because the function returns a reference, which must outlive the call. Callers can
    // then loop over a missing optional list as over an empty one.
    static const Json empty = Json::array();
    // The flag decides only about a missing key. A key holding null is not a list and throws in
    // both cases.
    const Json* v = is_required ? &required(j, key, where) : member(j, key);
    if (!v) return empty;
    if (!v->is_array()) wrong(where, key, "列表");
    return *v;
}

}  // namespace

// ---- to_json ------------------------------------------------------------------------------

Json to_json(const OBox& o) {
    // The keys must match those in obox_from_json, which requires all five.
    Json j = Json::object();
    j["cx"] = o.cx;
    j["cy"] = o.cy;
    j["angle"] = o.angle;
    j["half_len"] = o.half_len;
    j["half_h"] = o.half_h;
    return j;
}

Json to_json(const View& v) {
    Json j = Json::object();
    j["index"] = v.index;
    j["bbox"] = rect_json(v.bbox);
    j["members"] = v.members;
    j["page"] = v.page;
    return j;
}

Json to_json(const GeneralTolerance& gt) {
    Json j = Json::object();
    // Both keys are written even without a value, because general_tolerance_from_json requires
    // them and accepts null.
    j["standard"] = text_or_null(gt.standard);
    j["grade"] = text_or_null(gt.grade);
    j["declared"] = gt.declared;
    j["chosen_by_user"] = gt.chosen_by_user;
    j["value"] = num_or_null(gt.value);
    // A drawing's own table and the note it came from: written only when there is one, so that the
    // file of every other plan keeps its form.
    if (gt.table) j["table"] = kv::tolerance::to_json(*gt.table);
    if (!gt.source.empty()) j["source"] = gt.source;
    return j;
}

Json to_json(const Characteristic& c) {
    Json j = Json::object();
    j["id"] = c.id;
    // Origin and source are stored as words, which origin_from_text and source_from_text turn back
    // into enum values; a changed word would make existing files unreadable.
    j["origin"] = to_text(c.origin);
    j["raw"] = c.raw;
    j["category"] = text_or_null(c.category);
    j["bbox"] = rect_json(c.bbox);
    j["obox"] = obox_or_null(c.obox);
    j["angle"] = c.angle;
    j["em"] = c.em;
    j["name"] = c.name;
    j["nominal"] = num_or_null(c.nominal);
    j["upper"] = num_or_null(c.upper);
    j["lower"] = num_or_null(c.lower);
    j["usl"] = num_or_null(c.usl);
    j["lsl"] = num_or_null(c.lsl);
    j["unit"] = c.unit;
    j["thread"] = text_or_null(c.thread);
    j["count"] = int_or_null(c.count);
    j["is_key"] = c.is_key;
    j["is_reference"] = c.is_reference;
    j["confidence"] = c.confidence;
    j["source"] = to_text(c.source);
    j["tol_source"] = c.tol_source;
    j["tol_general"] = c.tol_general;
    j["tol_assumed"] = c.tol_assumed;
    j["tol_note"] = c.tol_note;
    j["gauge"] = c.gauge;
    j["gauge_reason"] = c.gauge_reason;
    j["gauge_manual"] = c.gauge_manual;
    j["note"] = c.note;
    j["remark"] = c.remark;
    j["view"] = int_or_null(c.view);
    // Written out by hand because int_or_null takes an optional int and the clause number is a
    // long long.
    j["tech_seq"] = c.tech_seq ? Json(*c.tech_seq) : Json(nullptr);
    j["maybe_same_as"] = int_or_null(c.maybe_same_as);
    j["confirmed"] = c.confirmed;
    j["label"] = c.label;
    j["page"] = c.page;
    j["added"] = c.added;
    return j;
}

Json to_json(const Balloon& b) {
    Json j = Json::object();
    j["number"] = b.number;
    j["characteristic_id"] = b.characteristic_id;
    j["target"] = rect_json(b.target);
    j["obox"] = obox_or_null(b.obox);
    j["angle"] = b.angle;
    j["view"] = int_or_null(b.view);
    j["origin"] = to_text(b.origin);
    j["is_key"] = b.is_key;
    j["low_confidence"] = b.low_confidence;
    // Null when the balloon has no centre; the reader turns that null back into an absent point.
    j["center"] = point_or_null(b.center);
    j["radius"] = b.radius;
    j["leader_to"] = point_or_null(b.leader_to);
    j["page"] = b.page;
    return j;
}

Json to_json(const Zone& z) {
    Json j = Json::object();
    j["page"] = z.page;
    j["rect"] = rect_json(z.rect);
    return j;
}

Json to_json(const Plan& p) {
    Json j = Json::object();
    j["file"] = p.file;
    j["page_size"] = pair_json(p.page_size);
    Json views = Json::array();
    for (const auto& v : p.views) views.push_back(to_json(v));
    // Each list is built on its own and then moved in, which spares a deep copy of the nested
    // records.
    j["views"] = std::move(views);
    Json chars = Json::array();
    for (const auto& c : p.characteristics) chars.push_back(to_json(c));
    j["characteristics"] = std::move(chars);
    Json balloons = Json::array();
    for (const auto& b : p.balloons) balloons.push_back(to_json(b));
    j["balloons"] = std::move(balloons);
    Json tech = Json::array();
    for (const auto& r : p.tech) tech.push_back(kv::techreq::to_json(r));
    j["tech"] = std::move(tech);
    // The null is read back as no general tolerance.
    j["general_tolerance"] = p.general_tolerance ? to_json(*p.general_tolerance) : Json(nullptr);
    // Already a JSON value, so it goes into the file as it is; plan_from_json takes it back
    // without looking inside.
    j["tol_setting"] = p.tol_setting ? *p.tol_setting : Json(nullptr);
    Json header = Json::object();
    // An object holds each key once, so if two header items shared a key, the later value would
    // replace the earlier one.
    for (const auto& [k, v] : p.header.items) header[k] = v;
    j["header"] = std::move(header);
    j["warnings"] = p.warnings;
    Json pages = Json::array();
    for (const auto& s : p.pages) pages.push_back(pair_json(s));
    j["pages"] = std::move(pages);
    // The member has a trailing underscore because template is a C++ keyword; the key in the file
    // has none.
    j["template"] = p.template_;
    Json zones = Json::array();
    for (const auto& z : p.zones) zones.push_back(to_json(z));
    j["zones"] = std::move(zones);
    Json parked = Json::array();
    for (const auto& b : p.parked) parked.push_back(to_json(b));
    j["parked"] = std::move(parked);
    return j;
}

// ---- from_json ----------------------------------------------------------------------------

OBox obox_from_json(const Json& j) {
    constexpr std::string_view W = "obox";
    need_object(j, W);
    OBox o;
    // Each member is looked up, then checked to be a finite number, so a missing key and a bad
    // value give different messages.
    o.cx = as_finite(required(j, "cx", W), W, "cx");
    o.cy = as_finite(required(j, "cy", W), W, "cy");
    o.angle = as_finite(required(j, "angle", W), W, "angle");
    o.half_len = as_finite(required(j, "half_len", W), W, "half_len");
    o.half_h = as_finite(required(j, "half_h", W), W, "half_h");
    return o;
}

View view_from_json(const Json& j) {
    constexpr std::string_view W = "view";
    need_object(j, W);
    View v;
    v.index = as_int(required(j, "index", W), W, "index");
    v.bbox = as_rect(required(j, "bbox", W), W, "bbox");
    // A view without "members" gets an empty list; each entry that is there must be a whole
    // number.
    for (const auto& m : list_member(j, "members", W, false)) v.members.push_back(as_int(m, W, "members"));
    // Without the key the record keeps its default page. An explicit null is refused, since as_int
    // takes numbers only.
    if (const Json* p = member(j, "page")) v.page = as_int(*p, W, "page");
    return v;
}

GeneralTolerance general_tolerance_from_json(const Json& j) {
    constexpr std::string_view W = "general_tolerance";
    need_object(j, W);
    GeneralTolerance gt;
    // For keys that must be present but may be null: a missing "grade" throws, while a null one
    // gives an absent grade.
    auto text = [&](std::string_view key) -> std::optional<std::string> {
        const Json& v = required(j, key, W);
        if (v.is_null()) return std::nullopt;
        return as_text(v, W, key);
    };
    gt.standard = text("standard");
    gt.grade = text("grade");
    gt.declared = as_bool(required(j, "declared", W), W, "declared");
    if (const Json* v = member(j, "chosen_by_user")) gt.chosen_by_user = as_bool(*v, W, "chosen_by_user");
    gt.value = opt_value(j, "value", [&](const Json& v) { return as_double(v, W, "value"); });
    // The writer leaves this key out when there is no table, so a missing key is the normal case;
    // null is accepted with the same meaning.
    if (const Json* t = member(j, "table"); t && !t->is_null()) gt.table = kv::tolerance::table_from_json(*t);
    if (const Json* v = member(j, "source"); v && !v->is_null()) gt.source = as_text(*v, W, "source");
    return gt;
}

// Five keys are required: id, origin, raw, category and bbox. Any other may be missing and then
// leaves its field at the default or absent.
Characteristic characteristic_from_json(const Json& j) {
    constexpr std::string_view W = "characteristic";
    need_object(j, W);
    Characteristic c;
    c.id = as_int(required(j, "id", W), W, "id");
    c.origin = as_origin(required(j, "origin", W), W);
    c.raw = as_text(required(j, "raw", W), W, "raw");
    {
        // A row may have no category, but the file has to say so with null.
        const Json& v = required(j, "category", W);
        if (!v.is_null()) c.category = as_text(v, W, "category");
    }
    c.bbox = as_rect(required(j, "bbox", W), W, "bbox");
    c.obox = opt_obox(j, "obox");
    // This helper and the three after it write into the field only when the key exists, so the
    // default set by the struct survives a missing key. A null is an error for them, unlike for
    // opt_dbl and opt_int below.
    auto dbl = [&](std::string_view key, double& out) {
        if (const Json* v = member(j, key)) out = as_double(*v, W, key);
    };
    // For the geometry members angle and em; confidence goes through dbl, which does not test for
    // finiteness.
    auto finite = [&](std::string_view key, double& out) {
        if (const Json* v = member(j, key)) out = as_finite(*v, W, key);
    };
    auto txt = [&](std::string_view key, std::string& out) {
        if (const Json* v = member(j, key)) out = as_text(*v, W, key);
    };
    auto flag = [&](std::string_view key, bool& out) {
        if (const Json* v = member(j, key)) out = as_bool(*v, W, key);
    };
    auto opt_dbl = [&](std::string_view key) {
        return opt_value(j, key, [&](const Json& v) { return as_double(v, W, key); });
    };
    auto opt_int = [&](std::string_view key) {
        return opt_value(j, key, [&](const Json& v) { return as_int(v, W, key); });
    };
    finite("angle", c.angle);
    finite("em", c.em);
    txt("name", c.name);
    // The nominal value and the limits stay optional, because absent differs from zero: a null
    // "lsl" means no lower limit, while 0 is a limit.
    c.nominal = opt_dbl("nominal");
    c.upper = opt_dbl("upper");
    c.lower = opt_dbl("lower");
    c.usl = opt_dbl("usl");
    c.lsl = opt_dbl("lsl");
    txt("unit", c.unit);
    c.thread = opt_value(j, "thread", [&](const Json& v) { return as_text(v, W, "thread"); });
    c.count = opt_int("count");
    flag("is_key", c.is_key);
    flag("is_reference", c.is_reference);
    dbl("confidence", c.confidence);
    if (const Json* v = member(j, "source")) {
        // A word that names no known source is refused; only a missing key keeps the default.
        const auto s = source_from_text(as_text(*v, W, "source"));
        if (!s) wrong(W, "source", " textlayer、ocr 或 manual");
        c.source = *s;
    }
    txt("tol_source", c.tol_source);
    flag("tol_general", c.tol_general);
    flag("tol_assumed", c.tol_assumed);
    txt("tol_note", c.tol_note);
    txt("gauge", c.gauge);
    txt("gauge_reason", c.gauge_reason);
    flag("gauge_manual", c.gauge_manual);
    txt("note", c.note);
    txt("remark", c.remark);
    c.view = opt_int("view");
    c.tech_seq = opt_value(j, "tech_seq", [&](const Json& v) { return as_ll(v, W, "tech_seq"); });
    c.maybe_same_as = opt_int("maybe_same_as");
    flag("confirmed", c.confirmed);
    txt("label", c.label);
    if (const Json* v = member(j, "page")) c.page = as_int(*v, W, "page");
    flag("added", c.added);
    return c;
}

// Reads the entries of both "balloons" and "parked". Number, characteristic_id, target, angle and
// view must be present; the rest fall back to the defaults.
Balloon balloon_from_json(const Json& j) {
    constexpr std::string_view W = "balloon";
    need_object(j, W);
    Balloon b;
    b.number = as_int(required(j, "number", W), W, "number");
    b.characteristic_id = as_int(required(j, "characteristic_id", W), W, "characteristic_id");
    b.target = as_rect(required(j, "target", W), W, "target");
    b.obox = opt_obox(j, "obox");
    b.angle = as_finite(required(j, "angle", W), W, "angle");
    {
        // The key is required, but null is allowed for a balloon that belongs to no view.
        const Json& v = required(j, "view", W);
        if (!v.is_null()) b.view = as_int(v, W, "view");
    }
    if (const Json* v = member(j, "origin")) b.origin = as_origin(*v, W);
    if (const Json* v = member(j, "is_key")) b.is_key = as_bool(*v, W, "is_key");
    if (const Json* v = member(j, "low_confidence")) b.low_confidence = as_bool(*v, W, "low_confidence");
    // Null or missing gives no point; a list of the wrong length or with a non-finite number
    // throws.
    b.center = opt_value(j, "center", [&](const Json& v) { return as_pair(v, W, "center"); });
    if (const Json* v = member(j, "radius")) b.radius = as_finite(*v, W, "radius");
    b.leader_to = opt_value(j, "leader_to", [&](const Json& v) { return as_pair(v, W, "leader_to"); });
    if (const Json* v = member(j, "page")) b.page = as_int(*v, W, "page");
    return b;
}

Zone zone_from_json(const Json& j) {
    constexpr std::string_view W = "zone";
    need_object(j, W);
    Zone z;
    // Both members are required, so a zone has no defaults to fall back on.
    z.page = as_int(required(j, "page", W), W, "page");
    z.rect = as_rect(required(j, "rect", W), W, "rect");
    return z;
}

Plan plan_from_json(const Json& j) {
    constexpr std::string_view W = "plan";
    need_object(j, W);
    Plan p;
    // Read in this order, so that the first defect of a file is always the same one.
    for (const auto& v : list_member(j, "characteristics", W, true))
        p.characteristics.push_back(characteristic_from_json(v));
    for (const auto& v : list_member(j, "views", W, true)) p.views.push_back(view_from_json(v));
    for (const auto& v : list_member(j, "tech", W, true)) p.tech.push_back(kv::techreq::req_from_json(v));
    // An empty object counts as no general tolerance too, so it does not fail on the keys that
    // general_tolerance_from_json requires.
    if (const Json* v = member(j, "general_tolerance"); v && !falsy(*v))
        p.general_tolerance = general_tolerance_from_json(*v);
    p.file = as_text(required(j, "file", W), W, "file");
    p.page_size = as_pair(required(j, "page_size", W), W, "page_size");
    for (const auto& v : list_member(j, "balloons", W, true)) p.balloons.push_back(balloon_from_json(v));
    // Copied without a check of its shape, so code that uses it has to do its own checking.
    if (const Json* v = member(j, "tol_setting"); v && !v->is_null()) p.tol_setting = *v;
    if (const Json* v = member(j, "header")) {
        // The header may be missing, which leaves it empty, but null or a list in its place is an
        // error.
        if (!v->is_object()) wrong(W, "header", "对象");
        // Whatever keys the file has are taken over, not just those of HEADER_FIELDS. A value that
        // is not text is reported with its own key, as in "plan.header.材料".
        for (auto it = v->begin(); it != v->end(); ++it)
            p.header.items.emplace_back(it.key(), as_text(it.value(), "plan.header", it.key()));
    }
    // From here on the lists are optional: a file without them loads with empty ones, while a
    // value that is not a list still throws.
    for (const auto& v : list_member(j, "warnings", W, false)) p.warnings.push_back(as_text(v, W, "warnings"));
    for (const auto& v : list_member(j, "pages", W, false)) p.pages.push_back(as_pair(v, W, "pages"));
    if (const Json* v = member(j, "template")) p.template_ = as_text(*v, W, "template");
    for (const auto& v : list_member(j, "zones", W, false)) p.zones.push_back(zone_from_json(v));
    for (const auto& v : list_member(j, "parked", W, false)) p.parked.push_back(balloon_from_json(v));
    return p;
}

}  // namespace kv::plan
