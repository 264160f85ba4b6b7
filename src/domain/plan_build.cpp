// Building the plan from the per-page extraction results: one characteristic per dimension
// and per requirement check, views and clause numbers continued across the pages, then the
// general tolerance, the balloons, the numbering and the duplicate hints.
#include <algorithm>
#include <climits>

#include "core/config.hpp"
#include "domain/plan.hpp"
#include "extract/dimensions.hpp"
#include "extract/regions.hpp"
#include "extract/runs.hpp"
#include "grammar/dimparse.hpp"
#include "util/errors.hpp"

namespace kv::plan {

using kv::dimensions::Dimension;
using kv::dimensions::ExtractResult;

// Dimension confidences are copied over unchanged and then judged against PLAN_CONF_OK in
// new_balloon, so the two thresholds must agree; changing one alone stops the build.
static_assert(PLAN_CONF_OK == kv::dimparse::CONF_OK);

namespace {

// An empty side adds no separator: "a" and "" give "a", not "a；". The same "；" is what the
// duplicate hints split a note on when they take old hints out.
std::string join_notes(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "；" + b;
}

}  // namespace

Characteristic characteristic_from_dimension(int cid, const Dimension& d) {
    const auto& p = d.parsed;
    Characteristic c;
    c.id = cid;
    c.origin = Origin::dimension;
    c.raw = p.raw;
    c.category = p.category;
    c.name = p.feature;
    c.bbox = d.bbox;
    c.obox = d.obox;
    c.angle = d.angle;
    c.em = d.em;
    c.nominal = p.nominal;
    c.upper = p.upper;
    c.lower = p.lower;
    c.usl = p.usl();
    c.lsl = p.lsl();
    if (p.category && *p.category == "thread")
        c.unit = "";
    else if (p.category && *p.category == "angle")
        c.unit = "°";
    else
        c.unit = "mm";
    c.thread = p.thread;
    c.count = p.count;
    c.is_key = p.is_key;
    c.is_reference = p.is_reference;
    c.confidence = p.confidence;
    c.note = p.note;
    c.source = d.source == kv::pdfio::PageSource::ocr ? Source::ocr : Source::textlayer;
    // Still the index within its own page; add_page replaces it with the plan-wide index.
    c.view = d.view;
    // A tolerance of the dimension's own wins over the exact mark, and with neither the source
    // stays empty. hint_duplicates compares only dimension rows that say "图纸" here.
    c.tol_source = p.has_tolerance() ? "图纸" : p.is_exact ? std::string(TOL_EXACT) : "";
    c.page = d.page;
    return c;
}

// True when the limits can have come only from the fit code: there is a fit and at least one
// limit, but no written deviations. "20H7" with an upper limit of 0.021 gives true;
// "20H7(+0.021/0)" gives false, since its text holds "(" and "+".
bool limits_from_fit(const kv::dimparse::ParsedDim& p, bool stacked_deviations) {
    if (!p.fit || stacked_deviations || !(p.upper || p.lower)) return false;
    // "±" is more than one byte in UTF-8, so it is searched as a whole string; find_first_of would
    // match its single bytes inside other characters.
    return p.raw.find_first_of("+(") == std::string::npos && p.raw.find("±") == std::string::npos;
}

void record_in_inches(Characteristic& c, bool fit_limits) {
    // Threads (empty unit) and angles ("°") leave here unchanged.
    if (c.unit != "mm") return;
    c.unit = std::string(INCH);
    if (!fit_limits) return;
    c.upper.reset();
    c.lower.reset();
    c.usl.reset();
    c.lsl.reset();
    c.tol_source.clear();
    // The cap can only lower the confidence; a row already below CONF_PARTIAL keeps its value.
    c.confidence = std::min(c.confidence, kv::dimparse::CONF_PARTIAL);
    c.note = join_notes(c.note, "英寸图纸上的配合代号不能按毫米的公差表换算，上下限请按图纸填写");
}

// Gives one entry per key of HEADER_FIELDS, in that order. A key without a counterpart in the
// title block still gets its entry, with an empty value.
Header header_from(const TitleInfo& title) {
    Header h;
    for (auto key : HEADER_FIELDS) {
        std::string value;
        if (key == "零件名称") value = title.part_name;
        else if (key == "图号") value = title.drawing_no;
        else if (key == "材料") value = title.material;
        else if (key == "图纸单位") value = title.company;
        h.items.emplace_back(std::string(key), std::move(value));
    }
    return h;
}

Balloon new_balloon(const Characteristic& c) {
    Balloon b;
    // A placeholder until build_plan calls renumber.
    b.number = 0;
    b.characteristic_id = c.id;
    b.target = c.bbox;
    b.obox = c.obox;
    b.angle = c.angle;
    b.view = c.view;
    b.origin = c.origin;
    b.is_key = c.is_key;
    // The comparison is strict: a confidence of exactly PLAN_CONF_OK is not low.
    b.low_confidence = c.confidence < PLAN_CONF_OK;
    b.page = c.page;
    return b;
}

namespace {

Size size_of(const ExtractResult& r) {
    // A result without a page still gets an entry, so that the list of sizes stays in step with
    // the results.
    if (!r.page) return {0.0, 0.0};
    return {r.page->width, r.page->height};
}

}  // namespace

std::vector<int> add_requirement_rows(Plan& plan, const TechReq& req, const kv::regions::TechItem& item,
                                      const Rect& block_box, int page) {
    // Box of the item, shared by all its checks: its runs, or the block without them.
    std::vector<kv::runs::Run> runs;
    // Runs without characters have no part in the box. If no run is left, the rows keep the
    // block's box and have no oriented box.
    for (const auto& run : item.runs)
        if (!run.chars.empty()) runs.push_back(run);
    Rect box = block_box;
    std::optional<OBox> obox;
    if (!runs.empty()) {
        std::vector<Rect> boxes;
        for (const auto& run : runs) boxes.push_back(run.bbox());
        box = kv::regions::union_of(boxes);
        obox = kv::runs::oriented_box(runs, 0.0);
    }
    std::vector<int> ids;
    for (const auto& k : req.checks) {
        Characteristic c;
        c.id = plan.next_id();
        c.origin = Origin::tech;
        c.raw = item.raw;
        c.category = k.kind;
        c.bbox = box;
        c.obox = obox;
        c.angle = 0.0;
        c.name = k.name;
        c.lsl = k.lsl;
        c.usl = k.usl;
        c.unit = k.unit;
        // A check is no surer than the clause it was read from, so the lower confidence counts.
        c.confidence = std::min(k.confidence, req.confidence);
        c.note = join_notes(k.note, req.note);
        c.tech_seq = req.seq;
        c.tol_source = (k.lsl || k.usl) ? "技术要求" : "";
        c.page = page;
        // Requirement rows keep source "textlayer" even on recognised pages: nothing
        // downstream tells the two apart for a clause check.
        ids.push_back(c.id);
        plan.characteristics.push_back(std::move(c));
    }
    return ids;
}

namespace {

// A view index moved past the views of the pages before.
int offset_index(int index, std::size_t offset) {
    // Added in long long, so that the sum is range-checked before it is narrowed to int.
    long long v = static_cast<long long>(index) + static_cast<long long>(offset);
    if (v > INT_MAX || v < INT_MIN) throw ValueError("视图编号超出范围");
    return static_cast<int>(v);
}

void add_page(Plan& plan, const ExtractResult& r, long long& seq_offset) {
    // Taken before this page's views are appended. With 3 views already in the plan, the page's
    // view 0 becomes 3, and its dimensions move by the same offset below.
    const std::size_t offset = plan.views.size();
    for (const auto& v : r.views)
        plan.views.push_back(View{offset_index(v.index, offset), v.bbox, v.members, r.page_no});

    for (const auto& d : r.dimensions) {
        Characteristic c = characteristic_from_dimension(plan.next_id(), d);
        c.view = d.view ? std::optional<int>(offset_index(*d.view, offset)) : std::nullopt;
        c.page = r.page_no;
        if (r.unit == kv::dimensions::LengthUnit::inch)
            record_in_inches(c, limits_from_fit(d.parsed, d.upper_text || d.lower_text));
        plan.characteristics.push_back(std::move(c));
    }

    if (!r.tech) return;
    const auto& block = *r.tech;
    for (const auto& item : block.items) {
        std::optional<long long> seq;
        // If the pages before ended at clause 5, clause 1 of this page becomes 6. Items without a
        // number stay without one.
        if (item.seq) seq = static_cast<long long>(*item.seq) + seq_offset;
        TechReq req = kv::techreq::classify(item.raw, seq);
        // A general tolerance declared in a note beside the title block, not among the requirements.
        if (item.note && req.kind == "tolerance_decl" && req.tolerance && req.tolerance->is_object())
            (*req.tolerance)["source"] = std::string(kv::tolerance::NOTE_SOURCE);
        // Has to come before the move below, which empties req.
        add_requirement_rows(plan, req, item, block.bbox, r.page_no);
        plan.tech.push_back(std::move(req));
    }
    // Raised only after the whole page, since all its items must be shifted by the same offset.
    // Clauses of earlier pages cannot exceed the offset, so the scan ends at the highest number so
    // far.
    for (const auto& req : plan.tech)
        if (req.seq && *req.seq > seq_offset) seq_offset = *req.seq;
}

}  // namespace

Plan build_plan(const std::vector<ExtractResult>& results) {
    const auto& cfg = kv::config::load("balloon");
    const auto& sec = kv::config::section(cfg, "numbering", "balloon");
    // Must stay ahead of front(), which is undefined on an empty vector.
    if (results.empty()) throw IndexError("没有可用的页面结果，无法生成检验方案");

    const ExtractResult& first = results.front();
    std::vector<Size> sizes;
    for (const auto& r : results) sizes.push_back(size_of(r));

    // The first page that names a part or a drawing number supplies the whole header; if none
    // does, the first page's title is used.
    const TitleInfo* title = &first.title;
    for (const auto& r : results) {
        if (!r.title.part_name.empty() || !r.title.drawing_no.empty()) {
            title = &r.title;
            break;
        }
    }

    Plan plan;
    plan.file = first.file;
    plan.page_size = sizes.front();
    plan.header = header_from(*title);
    for (const auto& r : results)
        for (const auto& w : r.warnings)
            if (std::find(plan.warnings.begin(), plan.warnings.end(), w) == plan.warnings.end())
                plan.warnings.push_back(w);
    // A plan of one page leaves this list empty and has its size in page_size alone.
    if (results.size() >= 2) plan.pages = sizes;

    long long seq_offset = 0;
    for (const auto& r : results) add_page(plan, r, seq_offset);

    // Runs after the loop, when the rows and clauses of all pages are in the plan.
    apply_general_tolerance(plan);

    // Each setting is read at the first row that needs it and then kept, so a plan without
    // requirement rows does not read balloon_tech_checks.
    std::optional<bool> ref_dims, tech_checks;
    for (const auto& c : plan.characteristics) {
        bool add = false;
        if (c.origin == Origin::dimension) {
            if (!ref_dims)
                ref_dims = kv::config::boolean(sec, "balloon_reference_dims", "balloon.numbering");
            add = *ref_dims || !c.is_reference;
        } else if (c.origin == Origin::tech) {
            if (!tech_checks)
                tech_checks = kv::config::boolean(sec, "balloon_tech_checks", "balloon.numbering");
            add = *tech_checks;
        }
        if (add) plan.balloons.push_back(new_balloon(c));
    }

    // The new balloons all carry number 0, so the numbering waits until the list is complete.
    renumber(plan);
    hint_duplicates(plan);
    return plan;
}

// With a single result the view and clause offsets are zero, so its own numbers are kept.
Plan build_plan(const ExtractResult& result) { return build_plan(std::vector<ExtractResult>{result}); }

}  // namespace kv::plan
