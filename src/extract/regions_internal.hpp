// Page regions, inside the module: the steps only its own source files and its tests call.
#pragma once

#include "extract/regions.hpp"

namespace kv::regions {

namespace detail {

Settings parse_settings(const kv::config::Record& section);

// The frame lines of a page (frame_lines) and, for each of its segments, whether it lies on one.
struct FrameLines {
    std::vector<kv::pdfio::Segment> lines;
    std::vector<bool> member;
};
FrameLines frame_of(const kv::pdfio::PageData& page);

// "^(技术要求|成品要求|技术条件|附注|说明)[:：]?$", and a clause's number at the start of its row:
// "1." "1、" "1．" (not a decimal such as "1.5"), "(1)" "（1）", "1)" "1）".
const kv::Regex& TECH_HEADER();
const kv::Regex& ITEM_NO();
// The digits of the clause number a match of ITEM_NO holds.
std::optional<std::string> item_number(const kv::Match& m);
// Whether the row opens with the clause number `next` right before a digit ("4.040h6外圆…",
// where a scan read the clause's first sign, Ø, as a 0) and holds Chinese after it: the next
// clause, not a decimal (a wrapped line's "0.015mm。" holds no Chinese).
bool numbered_before_digit(const std::string& text, int next);

// Whether a horizontal and a vertical segment touch (within touch_tol_pt).
bool touch(const kv::pdfio::Segment& hs, const kv::pdfio::Segment& vs);

// One line component: the box of a group of touching horizontals and short verticals, and how
// many of each it holds.
struct Component {
    Rect box{};
    int horizontals = 0;
    int verticals = 0;
};

// Every line component of the page, in the order of its first member (horizontals first).
std::vector<Component> components(const kv::pdfio::PageData& page);

// The box of every line component of the page.
std::vector<Rect> line_components(const kv::pdfio::PageData& page);

// The lower right corner of the drawing frame: where its innermost right and bottom frame
// lines meet; none on a page without both.
std::optional<Point> frame_corner(const kv::pdfio::PageData& page);

// Whether a component is a ruled grid (two or more horizontals and verticals) that starts inside
// the frame and reaches its lower right corner (within touch_tol_pt): the place of the title block.
bool at_frame_corner(const Component& c, const Point& corner);

// Whether the plain text holds a caption of a design-data table (design_table_captions).
bool design_caption(const std::string& plain);

// Whether a component holding the given runs (those whose centre lies in its box) is a ruled
// grid of design data: two or more rows that pair a caption with a value to its right, or one
// such row whose caption is listed in design_table_captions.
bool design_table(const Component& c, const std::vector<const Run*>& runs);

// A cell's text as header words are compared: without blanks, full stops and apostrophes,
// Latin letters in capitals ("Q'ty" and "QTY." give "QTY", "Part No." gives "PARTNO").
std::string header_word(const std::string& text);

// Whether a ruled grid holding the given runs is a parts list: its first or last row of text
// (runs level with the topmost or the bottommost) holds two of the parts_list_headers or more.
bool parts_list(const Component& c, const std::vector<const Run*>& runs);

// Runs grouped into rows of horizontal text, each row sorted by left edge.
std::vector<std::vector<Run>> rows(const std::vector<Run>& runs);

// Whether `r`, in the row of `line`, stands off the line of text `line` writes: lettered in a
// size that could not join a run of `line`'s (their ems further apart than the runs' size
// ratio), or its foot more than 0.3 em (of the larger) above or below `line`'s.
bool off_line(const Run& line, const Run& r);

}  // namespace detail

}  // namespace kv::regions
