// The state sent to the pages, its inspection rows, and the tolerance status line.
#include <map>

#include "export/balloon_pdf.hpp"
#include "grammar/dimparse.hpp"
#include "session/session.hpp"
#include "session/session_internal.hpp"
#include "util/numfmt.hpp"

namespace kv::session {

namespace {

// An absent limit or nominal goes out as JSON null, so the pages can tell "no value" from 0.
Json num(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
Json box(const plan::Rect& r) { return Json::array({r[0], r[1], r[2], r[3]}); }
Json point(const std::optional<plan::Point>& p) { return p ? Json::array({p->first, p->second}) : Json(nullptr); }
Json size(const plan::Size& s) { return Json{{"w", s.first}, {"h", s.second}}; }

// Searches the table for the kind's display text. A kind the table does not hold comes back
// unchanged, so a new kind still shows something.
std::string kind_cn(const std::string& kind) {
    for (const auto& [k, v] : TECH_KIND_CN)
        if (k == kind) return std::string(v);
    return kind;
}

}  // namespace

namespace detail {

std::vector<std::string> shown_warnings(const std::vector<dimensions::ExtractResult>& results,
                                        const plan::Plan& plan, const std::vector<std::string>& notices) {
    // The notices lead the list in both branches below. The scanned-page warning, when it applies,
    // comes directly after them.
    std::vector<std::string> warnings = notices;
    bool recognised = false, any_dimension = false;
    // One page of a kind other than A is enough to count the whole drawing as recognised, and one
    // characteristic of dimension origin is enough to drop the scanned-page warning.
    for (const auto& r : results) recognised = recognised || r.kind != dimensions::PageKind::A;
    for (const auto& c : plan.characteristics) any_dimension = any_dimension || c.origin == plan::Origin::dimension;
    if (recognised && !any_dimension) {
        warnings.push_back("扫描件 / 图片未识别到尺寸（可能模糊或字过小），请在图纸上右键「框选补漏」");
        for (const auto& w : plan.warnings)
            if (w.find("图像识别") == std::string::npos) warnings.push_back(w);
    } else {
        warnings.insert(warnings.end(), plan.warnings.begin(), plan.warnings.end());
    }
    return warnings;
}

}  // namespace detail

// Tests the cases in order of precedence: no tolerance at all, declared on the drawing, chosen by
// the user, and last a provisional one that the user is asked to confirm.
std::string tolerance_line(const plan::Plan& plan) {
    const auto& gt = plan.general_tolerance;
    if (!gt) {
        // The setting is free JSON, so its type is checked before it is read as text;
        // get<std::string>() would throw on a number or null. Only the text "none" counts as a
        // deliberate choice to add nothing.
        if (plan.tol_setting && plan.tol_setting->is_string() && plan.tol_setting->get<std::string>() == "none")
            return "已选择不补：未标公差的尺寸只记录、不判定";
        return "图纸未声明未注公差，也未选择：未标公差的尺寸只记录、不判定";
    }
    // A declared tolerance wins even if chosen_by_user is also set. An empty source falls back to
    // the generic wording about the technical requirements.
    if (gt->declared) return (gt->source.empty() ? "按图纸技术要求：" : "按" + gt->source + "：") + gt->label();
    if (gt->chosen_by_user) return "图纸未声明，按选定的 " + gt->label() + " 补公差";
    return "图纸未声明，暂按 " + gt->label() + " 补公差，请确认";
}

// Builds one inspection row from a characteristic. The lookups come ready-made in the index, which
// state() fills once for all rows, so no row has to search the plan again.
Json Session::row(const plan::Characteristic& c, const RowIndex& index) const {
    std::optional<std::string> same;
    // Turns the id of the possible duplicate into its label. An id that no characteristic of the
    // plan carries leaves the label unset, and both maybe_same fields are then null.
    if (c.maybe_same_as)
        if (auto it = index.labels.find(*c.maybe_same_as); it != index.labels.end()) same = it->second;
    const std::map<int, int>& views = index.views;
    const bool tech = c.origin == plan::Origin::tech;
    Json r = Json::object();
    r["id"] = c.id;
    r["label"] = c.label;
    r["origin"] = std::string(plan::to_text(c.origin));
    Json view(nullptr);
    // The row carries the view number shown to the user, not the internal view index. A view
    // without a number gives null.
    if (c.view)
        if (auto it = views.find(*c.view); it != views.end()) view = it->second;
    r["view"] = view;
    r["category"] = c.category ? Json(*c.category) : Json(nullptr);
    std::string cn = c.category_label();
    // Only a row that is not of tech origin is marked as unrecognised; a tech row without a
    // category label keeps the empty text.
    if (cn.empty() && !tech) cn = "未识别";
    r["category_cn"] = cn;
    // The two origins use raw differently. A tech row shows its name as the text and puts raw in
    // the clause; any other row shows raw as the text and leaves the clause empty.
    r["text"] = tech ? c.name : c.raw;
    r["clause"] = tech ? c.raw : std::string();
    r["tech_seq"] = c.tech_seq ? Json(*c.tech_seq) : Json(nullptr);
    r["nominal"] = num(c.nominal);
    r["usl"] = num(c.usl);
    r["lsl"] = num(c.lsl);
    r["unit"] = c.unit;
    r["tol_source"] = c.tol_source;
    r["tol_assumed"] = c.tol_assumed;
    r["gauge"] = c.gauge;
    r["gauge_reason"] = c.gauge_reason;
    r["note"] = c.notes();
    r["remark"] = c.remark;
    r["confidence"] = c.confidence;
    r["source"] = std::string(plan::to_text(c.source));
    r["is_key"] = c.is_key;
    r["confirmed"] = c.confirmed;
    r["attention"] = plan::attention(c);
    r["page"] = c.page;
    // The id is sent only if its label was found and is not empty, so a link is never offered to a
    // row that has nothing to call it by.
    r["maybe_same_as"] = same && !same->empty() ? Json(*c.maybe_same_as) : Json(nullptr);
    r["maybe_same_label"] = same ? Json(*same) : Json(nullptr);
    r["bbox"] = box(c.bbox);
    // Stays null unless the characteristic has an oriented box; the upright bbox above is sent
    // either way. Corners are rounded to two decimals, so 12.3456 goes out as 12.35.
    Json poly(nullptr);
    if (c.obox) {
        poly = Json::array();
        for (const auto& p : c.obox->corners(1.0))
            poly.push_back(Json::array({num::py_round(p.first, 2), num::py_round(p.second, 2)}));
    }
    r["poly"] = poly;
    // The marks are positions in the plan's balloon list, the same numbers state() sends as each
    // balloon's "index". A characteristic without balloons gets an empty array, not null.
    auto marks = index.marks.find(c.id);
    r["balloons"] = marks != index.marks.end() ? Json(marks->second) : Json::array();
    return r;
}

// Builds the whole state afresh from the plan at each call and changes nothing in the session. The
// index must be complete before the first row is built, and the rows must exist before the tech
// labels and the tech count are taken from them.
Json Session::state() const {
    const plan::Plan& p = plan_;
    RowIndex index;
    index.views = plan::view_numbers(p);
    const std::map<int, int>& view_no = index.views;
    for (const auto& c : p.characteristics) index.labels.emplace(c.id, c.label);  // the first of an id
    // Positions are stored, not balloon numbers, so they hold only for this state: adding or
    // removing a balloon can shift them. One characteristic may own several balloons.
    for (std::size_t i = 0; i < p.balloons.size(); ++i) index.marks[p.balloons[i].characteristic_id].push_back(i);

    Json rows = Json::array();
    for (const auto& ir : p.inspection_rows()) rows.push_back(row(*ir.characteristic, index));

    // Collects the row labels under each technical requirement's sequence number, to be looked up
    // when the tech list is built. If rows labelled 7 and 8 both have tech_seq 3, entry 3 becomes
    // [7, 8].
    std::map<long long, Json> labels;
    // tech_seq is null for a row without a sequence number, so the integer test must pass before
    // get<long long>() is called.
    for (const auto& r : rows)
        if (r["origin"] == "tech" && r["tech_seq"].is_number_integer()) {
            auto& l = labels[r["tech_seq"].get<long long>()];
            // operator[] creates a null entry for a new sequence number; it is made an array
            // before the first label goes in.
            if (l.is_null()) l = Json::array();
            l.push_back(r["label"]);
        }

    Json s = Json::object();
    s["file"] = src_.filename().string();
    s["path"] = src_.string();
    s["kind"] = std::string(dimensions::to_text(result().kind));
    s["page"] = size(p.page_size);
    Json pages = Json::array();
    for (const auto& sz : p.page_sizes()) pages.push_back(size(sz));
    s["pages"] = pages;
    Json views = Json::array();
    // at() throws for a view without a number, so view_numbers must cover each view that
    // visible_views returns.
    for (const auto& v : plan::visible_views(p))
        views.push_back(Json{{"index", view_no.at(v.index)}, {"bbox", box(v.bbox)}, {"page", v.page}});
    s["views"] = views;
    Json zones = Json::array();
    // A zone has no id here; its position in the plan's list is what identifies it to the pages.
    for (std::size_t i = 0; i < p.zones.size(); ++i)
        zones.push_back(Json{{"index", i}, {"page", p.zones[i].page}, {"rect", box(p.zones[i].rect)}});
    s["zones"] = zones;
    // Copied, not moved, because the rows are read again below for the tech count.
    s["rows"] = rows;
    Json balloons = Json::array();
    for (std::size_t i = 0; i < p.balloons.size(); ++i) {
        const auto& b = p.balloons[i];
        Json e = Json::object();
        e["index"] = i;
        e["number"] = b.number;
        e["cid"] = b.characteristic_id;
        e["center"] = point(b.center);
        e["radius"] = b.radius;
        e["leader_to"] = point(b.leader_to);
        e["is_key"] = b.is_key;
        e["low"] = b.low_confidence;
        e["target"] = box(b.target);
        e["page"] = b.page;
        balloons.push_back(std::move(e));
    }
    s["balloons"] = balloons;
    Json tech = Json::array();
    for (const auto& t : p.tech) {
        Json e = Json::object();
        e["seq"] = t.seq ? Json(*t.seq) : Json(nullptr);
        e["raw"] = t.raw;
        e["kind"] = kind_cn(t.kind);
        // A requirement without a sequence number, or one that no row refers to, gets an empty
        // label list.
        auto it = t.seq ? labels.find(*t.seq) : labels.end();
        e["labels"] = it != labels.end() ? it->second : Json::array();
        tech.push_back(std::move(e));
    }
    s["tech"] = tech;
    Json header = Json::object();
    for (auto key : plan::HEADER_FIELDS) header[std::string(key)] = p.header.get(key);
    s["header"] = header;
    const auto& gt = p.general_tolerance;
    // Without a general tolerance the label is empty and declared is false, while the line still
    // explains what happens to dimensions that have no tolerance.
    s["tolerance"] = Json{{"setting", p.tol_setting ? *p.tol_setting : Json(nullptr)},
                          {"line", tolerance_line(p)},
                          {"label", gt ? gt->label() : std::string()},
                          {"declared", gt && gt->declared}};
    int tech_rows = 0;
    for (const auto& r : rows)
        if (r["origin"] == "tech") ++tech_rows;
    const plan::ReviewCounts review = plan::review_counts(p);  // the counts an export's summary gives
    s["stats"] = Json{{"rows", rows.size()},       {"balloons", p.balloons.size()},
                      {"hidden", plan::hidden_count(p)}, {"unconfirmed", review.unconfirmed},
                      {"attention", review.attention}, {"tech", tech_rows}};
    s["warnings"] = detail::shown_warnings(results_, p, notices_);
    s["saved_at"] = saved_at_;
    auto books = report_workbooks();
    s["forms"] = books->form_names();
    s["templates"] = books->template_names();
    const balloon_pdf::BalloonShape shape = balloon_pdf::configured_shape();
    // The enum value is used as an index, so SHAPES must keep the order of BalloonShape.
    s["balloon_shape"] = std::string(balloon_pdf::SHAPES[static_cast<std::size_t>(shape)]);
    // The outline is computed for a size of 1.0, apart from the radius of any single balloon, and
    // rounded to four decimals: 0.70710678 goes out as 0.7071.
    Json outline = Json::array();
    for (const auto& v : balloon_pdf::outline(shape, 1.0))
        outline.push_back(Json::array({num::py_round(v.first, 4), num::py_round(v.second, 4)}));
    s["balloon_outline"] = outline;
    return s;
}

}  // namespace kv::session
