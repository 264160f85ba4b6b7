// The inspection plan of one drawing: characteristics (what to inspect), balloons (numbers
// on the drawing), balloon zones, views, requirement clauses, report header and general
// tolerance, with the rules that keep it consistent:
//   - building the plan from the per-page extraction results (build_plan);
//   - general tolerance and gauge filling (apply_general_tolerance and friends);
//   - reading order and balloon numbering (renumber);
//   - balloon zones and shown views (apply_zones, visible_views, view_numbers);
//   - duplicate hints (hint_duplicates).
//
// Configuration: section `numbering` of config/balloon.json (`balloon_reference_dims`,
// `balloon_tech_checks`, `row_tolerance_em`), fetched through config::load at every call.
//
// All rules run on the caller's thread and change only the plan they are given.
#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/techreq.hpp"
#include "extract/runs.hpp"
#include "extract/titleblock.hpp"
#include "extract/views.hpp"
#include "grammar/dimparse.hpp"
#include "grammar/tolerance.hpp"

namespace kv::dimensions {
struct Dimension;
struct ExtractResult;
}  // namespace kv::dimensions
namespace kv::regions {
struct TechItem;
}  // namespace kv::regions

namespace kv::plan {

using Rect = kv::runs::Rect;          // (x0, y0, x1, y1) in page points, y downward
using OBox = kv::runs::OBox;
using Point = kv::runs::Point;        // (x, y)
using Size = std::pair<double, double>;  // (width, height) in points
using View = kv::views::View;
using TitleInfo = kv::titleblock::TitleInfo;
using GeneralTolerance = kv::tolerance::GeneralTolerance;
using TechReq = kv::techreq::TechReq;
using TechCheck = kv::techreq::TechCheck;
using Json = nlohmann::ordered_json;

// Confidence of a complete reading (the same value as kv::dimparse::CONF_OK).
inline constexpr double PLAN_CONF_OK = 1.0;

// ---- Closed sets ----------------------------------------------------------------------------

// Where a characteristic comes from: a dimension callout, or a check of a requirement clause.
enum class Origin { dimension, tech };

// How a characteristic was read: from the text layer, by text recognition, or typed by a person.
enum class Source { textlayer, ocr, manual };

// The texts of the plan file's JSON form ("dimension" / "tech"; "textlayer" / "ocr" / "manual").
constexpr std::string_view to_text(Origin o) { return o == Origin::tech ? "tech" : "dimension"; }
constexpr std::string_view to_text(Source s) {
    return s == Source::ocr ? "ocr" : s == Source::manual ? "manual" : "textlayer";
}
// The value a text names; none for any other text.
constexpr std::optional<Origin> origin_from_text(std::string_view t) {
    if (t == "dimension") return Origin::dimension;
    if (t == "tech") return Origin::tech;
    return std::nullopt;
}
constexpr std::optional<Source> source_from_text(std::string_view t) {
    if (t == "textlayer") return Source::textlayer;
    if (t == "ocr") return Source::ocr;
    if (t == "manual") return Source::manual;
    return std::nullopt;
}

// ---- Records ------------------------------------------------------------------------------

// One thing to inspect: a dimension callout or a check split out of a requirement clause.
struct Characteristic {
    int id = 0;                          // unique within the plan (next_id)
    Origin origin = Origin::dimension;
    std::string raw;                     // text as read / typed; clause text for a check
    std::optional<std::string> category; // dimension category or check kind; none: unparsed
    Rect bbox{};                         // box of the text on its page
    std::optional<OBox> obox;            // box along the text direction
    double angle = 0.0;                  // text direction, degrees CCW
    double em = 0.0;                     // character size in points; 0.0 when none
    std::string name;                    // frame item / check name
    std::optional<double> nominal;
    std::optional<double> upper;         // upper deviation from the nominal
    std::optional<double> lower;         // lower deviation from the nominal
    std::optional<double> usl;           // upper limit; none: no upper limit
    std::optional<double> lsl;           // lower limit; none: no lower limit
    std::string unit;                    // "mm", "°", a clause's unit, or ""
    std::optional<std::string> thread;   // thread designation
    std::optional<int> count;            // number of like features
    bool is_key = false;
    bool is_reference = false;
    double confidence = PLAN_CONF_OK;
    Source source = Source::textlayer;
    std::string tol_source;              // "图纸", "技术要求", "手工", general tolerance text, ""
    bool tol_general = false;            // limits filled from the general tolerance
    bool tol_assumed = false;            // ... from the configured default (not declared/chosen)
    std::string tol_note;                // why an untoleranced dimension has no limits
    std::string gauge;
    std::string gauge_reason;
    bool gauge_manual = false;           // chosen by a person; never re-recommended
    std::string note;                    // reading remarks and the duplicate hint, "；"-joined
    std::string remark;                  // a person's remark for the report
    std::optional<int> view;             // View::index of Plan::views
    std::optional<long long> tech_seq;   // clause number of a requirement check
    std::optional<int> maybe_same_as;    // id of an earlier characteristic it may duplicate
    bool confirmed = false;
    std::string label;                   // "1", "2", ... / "技1", ... / ""
    int page = 0;
    bool added = false;                  // framed by a person; zones never park it

    // "" when the limits are sound, else "上下限不是有效数字" / "下限高于上限".
    std::string limit_error() const;
    // ValueError "序号 <label|id>：<limit_error>，请核对图纸后修改" when the limits are unsound.
    void check_limits() const;
    // `note` and `tol_note`, the non-empty ones joined by "；".
    std::string notes() const;
    // Text of the report's category column.
    std::string category_label() const;

    bool operator==(const Characteristic&) const = default;
};

// One numbered balloon on the drawing; names its characteristic by id.
struct Balloon {
    int number = 0;                      // 0 until renumber runs
    int characteristic_id = 0;
    Rect target{};                       // box of the marked text
    std::optional<OBox> obox;
    double angle = 0.0;
    std::optional<int> view;
    Origin origin = Origin::dimension;
    bool is_key = false;                 // copied from the characteristic
    bool low_confidence = false;         // characteristic's confidence below CONF_OK
    std::optional<Point> center;         // centre of the placed balloon; none until placed
    double radius = 0.0;                 // 0.0 until placed
    std::optional<Point> leader_to;      // leader end on the target; none: no leader
    int page = 0;

    bool operator==(const Balloon&) const = default;
};

// A balloon zone drawn by a person.
struct Zone {
    int page = 0;
    Rect rect{};

    bool operator==(const Zone&) const = default;
};

// The report header: texts under the keys of HEADER_FIELDS, in insertion order.
struct Header {
    std::vector<std::pair<std::string, std::string>> items;

    // The value under `key`, or nullptr.
    const std::string* find(std::string_view key) const;
    // The value under `key`, or "" when there is none.
    std::string get(std::string_view key) const;
    // Replaces the value under `key`, or appends the key.
    void set(std::string_view key, std::string value);
    bool empty() const { return items.empty(); }
    std::size_t size() const { return items.size(); }

    bool operator==(const Header&) const = default;
};

struct Plan;

// One row of the inspection report: a characteristic and the balloon that places it (null
// for a requirement check without a balloon). Pointers and indexes refer into the plan and
// stay valid until its lists change.
struct InspectionRow {
    const Characteristic* characteristic = nullptr;
    const Balloon* balloon = nullptr;
    std::size_t char_index = 0;                 // position in Plan::characteristics
    std::optional<std::size_t> balloon_index;   // position in Plan::balloons
};

// The inspection plan of one drawing.
struct Plan {
    std::string file;                         // file name of the PDF read
    Size page_size{0.0, 0.0};                 // first page; (0, 0) without page model
    std::vector<View> views;                  // all pages, index numbered through the plan
    std::vector<Characteristic> characteristics;
    std::vector<Balloon> balloons;            // active balloons (drawn, reported)
    std::vector<TechReq> tech;                // classified requirement clauses
    std::optional<GeneralTolerance> general_tolerance;
    // User's general-tolerance setting: none = automatic, the text "none" = no filling,
    // an object {"standard", "grade"} = the user's choice; anything else counts as automatic.
    std::optional<Json> tol_setting;
    Header header;
    std::vector<std::string> warnings;
    std::vector<Size> pages;                  // every page's size with two or more pages
    std::string template_;                    // key "template"; stored, never interpreted
    std::vector<Zone> zones;
    std::vector<Balloon> parked;              // balloons outside their page's zones

    // `pages` when not empty, else {page_size}.
    std::vector<Size> page_sizes() const;
    // The characteristic with that id; KeyError "没有编号为 <cid> 的特性".
    const Characteristic& characteristic(long long cid) const;
    Characteristic& characteristic(long long cid);
    // Largest id plus 1; 0 for an empty plan.
    int next_id() const;
    // check_limits of every row of inspection_rows, in row order.
    void check_limits() const;
    // Ballooned characteristics by balloon number (one row each, at its first balloon),
    // then the requirement checks without a balloon in plan order.
    std::vector<InspectionRow> inspection_rows() const;

    bool operator==(const Plan&) const = default;
};

// ---- Constants ------------------------------------------------------------------------------

// Category column texts.
inline const std::vector<std::pair<std::string, std::string>>& CATEGORY_CN() {
    static const std::vector<std::pair<std::string, std::string>> t = {
        {"length", "长度"},        {"diameter", "直径"},     {"sphere_diameter", "球径"},
        {"radius", "半径"},        {"sphere_radius", "球半径"}, {"angle", "角度"},
        {"thread", "螺纹"},        {"chamfer", "倒角"},      {"gdt", "形位"},
        {"measurable", "技术要求"}, {"visual", "外观"},       {"test", "试验"},
        {"document", "资料"}};
    return t;
}

// The ten report-header keys, in order.
inline constexpr std::array<std::string_view, 10> HEADER_FIELDS = {
    "公司名称", "零件名称", "图号", "材料", "图纸单位",
    "客户", "供应商", "批次/工单号", "检验日期", "检验员"};

// Beginning of every duplicate hint sentence.
inline constexpr std::string_view DUPLICATE_NOTE = "和另一视图的";

// Why the row of `c` needs a person's look: limit error, "待填写" (stops), "没读全",
// NOMINAL_DIFFERS (a dimension whose nominal is not what its drawing text reads, as when a
// nominal was typed over it: until one of the two is changed to agree), "疑似重复".
inline constexpr std::string_view NOMINAL_DIFFERS = "名义值与标注不符";
std::vector<std::string> attention(const Characteristic& c);

// The inspection rows still to be looked at by the inspector: those not confirmed, and of
// these the ones with a reason for attention (a confirmed row never needs one).
struct ReviewCounts {
    int unconfirmed = 0;
    int attention = 0;
};
ReviewCounts review_counts(const Plan& p);
// What an export says about them: "{n} 项还没确认，其中要看一下 {m} 项", "{n} 项还没确认",
// or none when every row is confirmed.
std::optional<std::string> review_note(const Plan& p);

// ---- Building the plan ----------------------------------------------------------------------

// One plan from the pages' extraction results (page order, at least one: IndexError for
// none). Numbered and hinted; balloons not yet placed. The results are only read.
Plan build_plan(const std::vector<kv::dimensions::ExtractResult>& results);
Plan build_plan(const kv::dimensions::ExtractResult& result);

// A characteristic from one dimension; copies d.view and d.page as they are.
Characteristic characteristic_from_dimension(int cid, const kv::dimensions::Dimension& d);

// Adds the requirement rows of clause `item` of page `page`, one per check of its reading
// `req`, boxed by the clause's runs (by `block_box`, the requirements block's, when it has
// none); answers their ids. Labels and balloons are not given.
std::vector<int> add_requirement_rows(Plan& plan, const TechReq& req, const kv::regions::TechItem& item,
                                      const Rect& block_box, int page);

// The unit of lengths on a drawing that declares inches.
inline constexpr std::string_view INCH = "inch";

// Records a length characteristic ("mm") of a drawing in inches: its unit becomes INCH, and
// limits the grammar took from the fit tables (which are in mm: `fit_limits`) are dropped, for
// a person to fill in from the drawing, with a note. Angles, threads and other units are left.
void record_in_inches(Characteristic& c, bool fit_limits);

// Whether the limits of a parse come from its fit code alone (no deviation written with it).
bool limits_from_fit(const kv::dimparse::ParsedDim& p, bool stacked_deviations);

// The ten header keys, with 零件名称 / 图号 / 材料 / 图纸单位 from the title block.
Header header_from(const TitleInfo& title);

// A balloon for `c`, numbered 0 and unplaced. The caller appends it and renumbers.
Balloon new_balloon(const Characteristic& c);

// ---- General tolerance and gauges -----------------------------------------------------------

// `tol_source` of a theoretically exact size (boxed in a frame of its own): no limits, from
// the drawing or from any general tolerance.
inline constexpr std::string_view TOL_EXACT = "理论正确尺寸";

// The general tolerance the plan's setting puts in force (changes nothing). A map setting
// without "standard" or "grade" raises KeyError.
std::optional<GeneralTolerance> resolve_setting(const Plan& plan);

// Refills the limits of one characteristic from `gt` (clears earlier general-tolerance
// limits first; fills only fully read, untoleranced, non-reference, non-exact, non-thread
// dimensions with a nominal).
void fill_general_tolerance(Characteristic& c, const std::optional<GeneralTolerance>& gt);

// Sets gauge and gauge_reason from the recommendation (nothing when gauge_manual).
void recommend_gauge(Characteristic& c);

// Resolves the setting into plan.general_tolerance and refills limits and gauges of every
// characteristic. Works on a copy: when anything fails the plan is left unchanged.
void apply_general_tolerance(Plan& plan);

// ---- Reading order and numbering ------------------------------------------------------------

// Positions 0..n-1 of `boxes` in reading order: by centre y (stable), cut into rows of at
// most `row_tol` from each row's first item, each row by centre x (stable).
std::vector<std::size_t> reading_order_indexes(const std::vector<Rect>& boxes, double row_tol);

// A new list of the same items in reading order; `items` is not changed.
template <class T, class KeyBox>
std::vector<T> reading_order(const std::vector<T>& items, KeyBox key_box, double row_tol) {
    std::vector<Rect> boxes;
    boxes.reserve(items.size());
    for (const auto& it : items) boxes.push_back(key_box(it));
    std::vector<T> out;
    out.reserve(items.size());
    for (std::size_t i : reading_order_indexes(boxes, row_tol)) out.push_back(items[i]);
    return out;
}

// Numbers the active balloons in reading order (pages, views in plan order, rows), labels
// the characteristics ("1"…, "技1"…, ""), refreshes balloon marks and sorts the balloons by
// number. Parked balloons are left alone. Fails before changing anything on a missing
// configuration key or a balloon naming no characteristic.
void renumber(Plan& plan);

// ---- Balloon zones and shown views ----------------------------------------------------------

// Whether the centre of b.target lies in `rect` (edges inside).
bool in_rect(const Balloon& b, const Rect& rect);
// Whether b lies in a zone of its page, or its page has no zone.
bool in_zone(const Plan& plan, const Balloon& b);
// Redistributes all balloons between balloons and parked by the zones (never parking
// requirement checks or characteristics added by hand), then renumber and hint_duplicates.
void apply_zones(Plan& plan);
// Number of characteristics whose balloons are all parked.
int hidden_count(const Plan& plan);
// Views to show: all views of unzoned pages, and on zoned pages those holding a shown balloon.
std::vector<View> visible_views(const Plan& plan);
// View index -> displayed view number (1-based place in visible_views).
std::map<int, int> view_numbers(const Plan& plan);

// ---- Duplicate hints ------------------------------------------------------------------------

// Clears the previous marks and marks the later of two drawing-toleranced dimensions with
// equal values in different views (maybe_same_as + hint sentence in note). Never merges.
// Run it again after a characteristic is deleted or merged: ids can be handed out again,
// and only a fresh run removes hint sentences naming a partner that is gone.
void hint_duplicates(Plan& plan);

// ---- Plan-file form -------------------------------------------------------------------------
// Objects keyed by field name in field order (computed fields are not written); boxes,
// points and sizes as arrays; absent values as null; non-finite numbers stay floating-point
// values in the JSON tree (the writer of the file spells them NaN / Infinity). Reading takes
// the known keys, ignores others, gives missing optional keys their defaults; a missing
// required key raises KeyError, a value of the wrong shape ValueError.

Json to_json(const OBox& o);
Json to_json(const View& v);
Json to_json(const GeneralTolerance& gt);
Json to_json(const Characteristic& c);
Json to_json(const Balloon& b);
Json to_json(const Zone& z);
Json to_json(const Plan& p);

OBox obox_from_json(const Json& j);
View view_from_json(const Json& j);
GeneralTolerance general_tolerance_from_json(const Json& j);
Characteristic characteristic_from_json(const Json& j);
Balloon balloon_from_json(const Json& j);
Zone zone_from_json(const Json& j);
Plan plan_from_json(const Json& j);

}  // namespace kv::plan
