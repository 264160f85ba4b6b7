// Page regions: rectangle arithmetic, the drawing frame and the drawing area, the ruled
// tables (title block, parts list, revision table) and the technical-requirements block,
// all found from a page's line work and text runs.
//
// Page coordinates: PDF points, origin at the crop box's top-left corner, y downward.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "extract/runs.hpp"
#include "pdfio/pdfio.hpp"
#include "util/regex.hpp"

namespace kv::regions {

using Rect = kv::runs::Rect;    // (x0, y0, x1, y1), never normalised
using Point = kv::runs::Point;  // (x, y)
using Run = kv::runs::Run;

// ---- Rectangles -------------------------------------------------------------------------

// The smallest Rect holding every box (`union` in the drawing vocabulary; the name is taken
// by C++). InternalError for an empty list.
Rect union_of(const std::vector<Rect>& boxes);

// True when the point lies in r grown by pad on every side (edges inside).
bool inside(const Point& pt, const Rect& r, double pad = 0.0);

// Overlap area; pad is added once to each extent of the overlap. Never negative.
double overlap_area(const Rect& a, const Rect& b, double pad = 0.0);

// Intersection over union, each box's width and height grown by pad; 0 to 1.
double iou(const Rect& a, const Rect& b, double pad = 0.0);

// ---- Drawing frame ----------------------------------------------------------------------

// True when s is a long horizontal or vertical line in the border band of a w x h page.
bool is_frame(const kv::pdfio::Segment& s, double w, double h);

// The frame lines of a page: every segment that is_frame holds for, and every line drawn in
// collinear pieces (a frame side broken at its zone marks) that is_frame holds for as a whole,
// as one segment. Horizontal ones first, each direction in order across the page.
std::vector<kv::pdfio::Segment> frame_lines(const kv::pdfio::PageData& page);

// For each segment of the page (in page order), whether it lies on a frame line.
std::vector<bool> frame_members(const kv::pdfio::PageData& page);

// The rectangle inside the innermost frame lines, never nearer the edge than 10 pt.
// Returned as computed (a page narrower than 20 pt gives x1 < x0).
Rect drawing_area(const kv::pdfio::PageData& page);

// ---- Drawing tables ---------------------------------------------------------------------

inline constexpr std::array<std::string_view, 28> TABLE_KEYWORDS = {
    "标记", "处数", "更改文件号", "签名", "签字", "日期", "设计", "校对", "审核", "批准",
    "工艺", "标准化", "阶段", "比例", "重量", "数量", "材料", "材质", "件号", "序号",
    "代号", "名称", "备注", "图样标记", "共", "张", "第", "页"};

// Boxes of the line components (frame lines left out) that hold a run with a table caption (its
// centre, and the rest of it to within an em of the box), that are a ruled grid in the lower
// right corner of the frame (a title block printed without Chinese captions), that are a ruled
// grid whose first or last row holds two header words of a parts list or more
// (`parts_list_headers`: ITEM, QTY, 序号, …, a cell's text compared without blanks, dots and
// apostrophes, in capitals), or that are a ruled grid of design data wherever it stands
// (a gear's, worm's, spline's or spring's parameters, material and heat treatment): one with
// two rows or more that pair a caption (Chinese words without digits) with a value to its
// right, or with one such row whose caption is listed in `design_table_captions`. In
// line-component order; none larger than 0.4 of the page. When `design` is given it receives
// the boxes of the tables of design data (which are in the result as well).
std::vector<Rect> find_tables(const kv::pdfio::PageData& page, const std::vector<Run>& runs,
                              std::vector<Rect>* design = nullptr);

// ---- Technical-requirements block -------------------------------------------------------

struct TechItem {
    std::optional<int> seq;  // none for text before the first numbered row
    std::string raw;         // the item's text without its number
    std::vector<Run> runs;   // the runs of its rows, row after row, each row left to right
    bool note = false;       // a note of the page apart from the block (beside the title block)

    bool operator==(const TechItem&) const = default;
};

struct TechBlock {
    Run header;
    Rect bbox{};
    std::vector<TechItem> items;
    // Runs that are the clauses' numbers read down their column as one run, apart from the
    // clauses (as text recognition may read them): the block's own, part of no item.
    std::vector<Run> numbers;

    bool operator==(const TechBlock&) const = default;
};

// The requirements block under the first heading run, or none. Runs whose centre lies in a
// table are left out. A run down the rows that holds only digits and the marks after clause
// numbers, an em or more to each digit, standing at the left edge of the clauses, is their
// numbers' column (`numbers`).
std::optional<TechBlock> find_tech_block(const std::vector<Run>& runs, const std::vector<Rect>& tables);

// ---- Settings ---------------------------------------------------------------------------

// Section `regions` of config/extract.json.
struct Settings {
    double frame_margin = 0;   // frame_margin
    double frame_min_len = 0;  // frame_min_len
    double long_vertical = 0;  // long_vertical
    double touch_tol = 0;      // touch_tol_pt
    std::vector<std::string> design_captions;  // design_table_captions: captions of design-data tables
    std::vector<std::string> parts_headers;    // parts_list_headers, as cells are compared (header_word)
};

// The settings in force, read from the configuration on first use and after a cache reset
// (KeyError naming a missing key).
const Settings& settings();

}  // namespace kv::regions
