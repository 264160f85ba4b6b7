// Dimension extraction, inside the module: helpers its source files share and the steps its
// tests call (not part of its interface).
#pragma once
#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/dimensions.hpp"
#include "util/stats.hpp"

namespace kv::dimensions::detail {

using Point = kv::runs::Point;

// Appends a reason to a parse's note, after "；" when the note is not empty.
inline void append_note(ParsedDim& p, std::string_view reason) { kv::dimparse::add_note(p, reason); }

using kv::stats::median;

// Point in rectangle, edges included, no margin.
inline bool inside(double x, double y, const Rect& r) { return kv::regions::inside({x, y}, r); }

// Smallest rectangle holding every rectangle of a non-empty list.
inline Rect rect_union(const std::vector<Rect>& rs) { return kv::regions::union_of(rs); }

inline TechBlock make_tech_block(const Run& header, const Rect& bbox) {
    return TechBlock{header, bbox, {}};
}

inline TechItem make_tech_item(int seq, const std::string& raw, std::vector<Run> runs, bool note = false) {
    return TechItem{seq, raw, std::move(runs), note};
}

// A run made from its six fields.
inline Run make_run(std::vector<kv::pdfio::Char> chars, std::string text, double angle, double size, double em,
                    std::vector<double> advs) {
    return Run{std::move(chars), std::move(text), angle, size, em, std::move(advs)};
}

// A fresh parse record holding only its raw text; every other field at its default.
inline ParsedDim new_parsed(const std::string& raw) {
    ParsedDim p;
    p.raw = raw;
    return p;
}

// True when a run is a general-tolerance note: its text without blanks holds "未注".
inline bool is_loose_note(const Run& r) { return r.plain().find("未注") != std::string::npos; }

// True when the run's text is a deviation standing alone: a signed number ("+0.1", "-0.025",
// "±0.05", "+30°") or a zero ("0", "0.00").
bool is_deviation(const Run& r);

// True when the text holds a CJK unified ideograph (U+4E00..U+9FFF).
bool holds_ideograph(std::string_view s);

// The radii of the circles drawn by short strokes (curves as the page model flattens them)
// around one centre, smallest first: one radius per circle; empty when the strokes are no
// such circles.
std::vector<double> concentric_radii(const std::vector<kv::pdfio::Segment>& arcs);

// The points of the arrowheads drawn among the segments: two short flanks (at most `longest`
// long, alike) that meet at the point and either close into a filled triangle (8° to 50° apart)
// or trail a longer line (the dimension line) between them (8° to 100° apart); sorted by x, then
// y. A point where more than eight segments meet is none. Linear in the segments.
std::vector<Point> arrowheads(const std::vector<kv::pdfio::Segment>& segments, double longest);

// For each run, whether a dimension line belongs to it: a line of an em or longer along the run's
// writing direction, within one and a half of its ems of the run's middle line and reaching along
// the run (a line broken for its text ends beside it), that carries one of the arrowheads' points
// `tips` (on it, or on its line up to two ems past its end, where a filled head is drawn apart
// from the line that starts at its back), or that meets at one of its ends a leader of an em or
// longer that carries one (the shelf the run stands on). Strokes of glyphs drawn as line work are
// shorter than an em and belong to no run.
std::vector<bool> dimension_lined(const std::vector<Run>& runs, const std::vector<kv::pdfio::Segment>& segments,
                                  const std::vector<Point>& tips);

// Whether a text page's dimension figures are drawn as line work (lettering exported as strokes):
// it holds four or more arrowheads (flanks up to 2% of the page's long side), and its text layer
// fewer than one run with a digit per four of them inside the drawing frame outside `aside`
// (the tables and the requirements block found from the same runs).
bool stroke_lettered(const kv::pdfio::PageData& page, const std::vector<Run>& runs, const std::vector<Rect>& aside);

}  // namespace kv::dimensions::detail

namespace kv::dimensions {

// For each main text (position in `mains`) the positions in `devs` of the deviation texts
// attached to it, in `devs` order. Mains without deviations have no entry.
std::map<std::size_t, std::vector<std::size_t>> attach_deviations(const std::vector<Run>& mains,
                                                                  const std::vector<Run>& devs);

// Adds every given note run as an item of result.tech (a note, numbered after the block's
// items), creating the block when missing. The pipeline passes the kept runs whose text without
// blanks holds "未注".
void loose_notes(ExtractResult& result, const std::vector<Run>& runs);

// A general-tolerance note of the page apart from its requirements block, as drawings print one
// beside the title block: its caption's line and the lines of its table under it.
struct ToleranceNote {
    std::vector<Run> runs;  // line after line, each line left to right
    Rect bbox{};            // around its runs: a region of the page, none of whose runs is a size
    std::string text;       // the lines' texts, joined by "；"

    bool operator==(const ToleranceNote&) const = default;
};

// The general-tolerance notes among the runs: from each level run holding a caption
// (tolerances.drawing_notes), its line, then the lines under it in its column, a line at most
// 3 em below the one before, while each reads as a caption, a row of the table or words (words
// after the last row left out). A line is taken from its first run in the column to a gap of
// more than 4 em, or up to 15 em where only the further run gives the row its value. Only notes
// that declare sizes a tolerance (tolerance::read_note) are kept. In reading order.
std::vector<ToleranceNote> tolerance_notes(const std::vector<Run>& runs);

// Adds each note as an item of result.tech (a note, numbered after the block's items), creating
// the block when missing.
void add_tolerance_notes(ExtractResult& result, const std::vector<ToleranceNote>& notes);

// Candidate runs read into dimensions (dimensions_from_runs): `sizes`, one per main text in pool
// order, and the deviation texts that no main text took (`left_over`, in pool order). With `ocr`,
// a limit read in part (is_cut_limit) is a deviation text that no main text takes.
struct RunsRead {
    std::vector<Dimension> sizes;
    std::vector<Run> left_over;
};
namespace detail {
RunsRead read_runs(const std::vector<Run>& pool, bool ocr);

// A count that a piece of a hole note takes from the counted callout it belongs to ("4×⌀9" for
// the "⌀15" and "9" of the "⌴⌀15↧9" under it): the piece's first character and text, the count,
// and the text of the callout it comes from.
struct CarriedCount {
    kv::pdfio::Char first;
    std::string text;
    int count = 0;
    std::string head;
};
// The counts the pieces of the page's lines (pieces[i] cut from lines[i], in order) take from
// their hole notes: a piece after a counted diameter or thread in its line that a hole sign
// (⌴ ⌵ ↧) or 深 opens, and every piece of a line that holds one of them and stands directly
// under a line carrying a count, left-aligned with it. A piece with a count of its own takes
// none; a line that only stands near takes none.
std::vector<CarriedCount> hole_note_counts(const std::vector<Run>& lines, const std::vector<std::vector<Run>>& pieces);
// A count that was read apart from its callout ("2x", and on the same line at most two ems
// further on, "Ø3.40±0.10", whose sign recognition may have lost) is that callout's count and
// no size of its own: the callout takes it, with a note saying so, and the count's record goes.
// A count with nothing after it stays as it is.
void join_lone_counts(std::vector<Dimension>& dims);
// Gives the carried counts to the dimensions read from those pieces (none with a count of its
// own), and the count of a counted hole callout to a frame hung directly under it; each says
// in its note where its count comes from.
void carry_counts(std::vector<Dimension>& dims, const std::vector<CarriedCount>& counts);
// True when a run's text is a limit of which recognition read only a part: a sign alone, a sign
// with a point left open after its digits or without them ("-0.", "+."), or a zero with its point
// ("0."); never a whole deviation ("+1", "-0").
bool is_cut_limit(const Run& r);
// The record of a deviation text that no main text took: confidence CONF_FAIL and a note saying so.
Dimension left_over_record(const Run& r, bool ocr);
// The page warning naming the deviation texts of a recognised page that no main text took, which
// are left out of its dimensions; empty when there are none.
std::string left_over_warning(const std::vector<Run>& left_over);
}  // namespace detail

// Checks on one dimension made from recognised runs (main run first, then deviations).
void ocr_checks(Dimension& dim, const std::vector<Run>& runs);

// Warning text when the dimension lettering is too few pixels high, else empty.
std::string low_resolution(const std::vector<Dimension>& dims, double px_per_pt);

}  // namespace kv::dimensions
