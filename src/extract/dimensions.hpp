// Dimension extraction: sorts each page into a kind, runs the page pipeline (text runs,
// tables, requirements block, title block, candidate runs, frame cell joining, stacked
// deviations, parsing, checks on recognised text, views) and hands back one ExtractResult
// per page.
//
// Configuration:
//   extract.json section `dimensions` (`title_size_ratio`, `gdt_cell_gap_em`,
//     `gdt_cell_max_chars`, `page_max_segments`, `page_max_chars`), read on first use (settings()) and after a configuration reset;
//   techreq.json section `inline_dimension_keywords` key `words` (split_cjk);
//   extract.json section `linework_frame` (`edge_em`, `symbol_cell`, `axis_tol_pt`) (linework_gdt);
//   ocr.json section `gdt_frame` (`edge_em`, `symbol_cell`) (boxed_gdt), top-level keys
//     `confident_score`, `low_score_confidence`, `tiny_value_mm` (ocr_checks) and section
//     `low_res` key `min_text_px` (low_resolution).
//
// Pages without a usable text layer (kind "B" or "C") are read through text recognition,
// which reaches the pipeline through RecognisedPageSource. So is a text page whose dimension
// figures are drawn as line work (its kind becomes "C"); its text layer still gives the title
// block and the text it holds. A page the CAD conversion made is always read from its text layer.
// On a recognised page a deviation text that no dimension took, or a limit read in part ("+0."),
// becomes no dimension: the page's warnings name it (detail::left_over_warning).
// A page with more segments or characters than any drawing holds is read only up to those
// limits, in the order of its content, with a warning saying so (TOO_MANY_SEGMENTS,
// TOO_MANY_CHARS). Every step costs about in proportion to the page's characters and segments.
#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.hpp"
#include "extract/regions.hpp"
#include "extract/runs.hpp"
#include "extract/titleblock.hpp"
#include "extract/views.hpp"
#include "grammar/dimparse.hpp"
#include "pdfio/pdfio.hpp"

namespace kv::dimensions {

using Rect = kv::regions::Rect;
using Run = kv::runs::Run;
using OBox = kv::runs::OBox;
using ParsedDim = kv::dimparse::ParsedDim;
using TechBlock = kv::regions::TechBlock;
using TechItem = kv::regions::TechItem;
using View = kv::views::View;
using TitleInfo = kv::titleblock::TitleInfo;

// One dimension callout found on a page (or a deviation text that found no dimension, with
// its own text as main_text and a low confidence).
struct Dimension {
    ParsedDim parsed;                       // parse of main text with its deviation texts
    Rect bbox{};                            // union of the main run's and the deviation runs' boxes
    double angle = 0.0;                     // writing direction of the main run, degrees
    std::string main_text;                  // text of the main run, blanks included
    std::optional<std::string> upper_text;  // text of the attached upper deviation run
    std::optional<std::string> lower_text;  // text of the attached lower deviation run
    double em = 0.0;                        // character height of the main run, points
    std::optional<OBox> obox;               // box along the main run's direction over all its runs
    std::optional<int> view;                // index of the View listing this dimension
    kv::pdfio::PageSource source = kv::pdfio::PageSource::textlayer;
    int page = 0;                           // zero-based page number

    // The parse's confidence, read through at every call.
    double confidence() const { return parsed.confidence; }
};

// The kind of a page: A has a usable text layer; B (a picture) and C (line work without text,
// or with its dimension figures drawn as line work) are read through text recognition.
enum class PageKind { A, B, C };

// "A" / "B" / "C", as the drawing tool prints it.
constexpr std::string_view to_text(PageKind k) { return k == PageKind::A ? "A" : k == PageKind::B ? "B" : "C"; }

// The unit of lengths a page declares.
enum class LengthUnit { mm, inch };

// The unit a page's text declares for its lengths: "DIMENSIONS ARE IN INCHES", "UNITS: INCH",
// 尺寸单位为英寸, or a table cell reading INCH or 英寸 give inches; the same wordings with
// millimetres give mm, as does a page that declares nothing. `conflicting`: the page declares
// both, and the unit (then mm) is no more than a guess.
struct UnitDeclaration {
    LengthUnit unit = LengthUnit::mm;
    bool conflicting = false;
};
UnitDeclaration declared_unit(const std::vector<Run>& runs, const std::vector<Rect>& tables);

// The page's warnings about its unit.
inline constexpr std::string_view INCH_WARNING =
    "图纸注明尺寸单位是英寸：尺寸按英寸记录，不套用按毫米规定的未注公差（GB/T 1804 等）和配合公差表，"
    "没标公差的尺寸请按图纸要求自行判定";
inline constexpr std::string_view UNIT_CONFLICT_WARNING =
    "图纸上既注明了毫米又注明了英寸，尺寸单位拿不准：暂按毫米记录，请核对图纸后再判定";

// The warnings of a page holding more line work or text than any drawing (a damaged or hostile
// file), of which only the first part was read; {} are the counts on the page and read.
inline constexpr std::string_view TOO_MANY_SEGMENTS =
    "这一页的线条多得不像图纸（共 {} 段），只读了前 {} 段：尺寸和框格可能不全，请对照图纸核对";
inline constexpr std::string_view TOO_MANY_CHARS =
    "这一页的文字多得不像图纸（共 {} 个字），只读了前 {} 个：尺寸可能不全，请对照图纸核对";

// The warnings of a text page whose dimension figures are drawn as line work (lettering exported
// as strokes), read by text recognition or, without it installed, not read at all.
inline constexpr std::string_view STROKE_LETTERING_READ =
    "图上的尺寸数字像是画成线条的，文字层里读不到，已按图像识别读取，请逐项对照图纸核对";
inline constexpr std::string_view STROKE_LETTERING_UNREAD =
    "图上的尺寸数字像是画成线条的，文字层里读不到，这一页的尺寸没有读出，请对照图纸框选添加";

// The warning of a page whose table of design data (a gear's parameters) holds a value with
// deviations of its own, such as the common normal length: the table is left out whole.
inline constexpr std::string_view DESIGN_TABLE_DEVIATION =
    "参数表中有带偏差的检验项（如公法线长度），参数表整个未列入检验计划，请对照图纸手工添加";

// The note of a number of one or two digits without deviations that no dimension line belongs to,
// on a text page where other sizes have theirs: such a row is in doubt.
inline constexpr std::string_view LONE_NUMBER_NOTE =
    "旁边没有尺寸线，可能是视图或零件的编号，不是尺寸，请核对";

// Everything found on one page.
struct ExtractResult {
    std::string file;                        // last path component of the PDF read
    PageKind kind = PageKind::A;             // classify
    std::vector<Dimension> dimensions;       // in pipeline order, each with view and page set
    std::optional<TechBlock> tech;           // requirements block, with loose notes added
    std::vector<Rect> tables;                // title block, parts list, revision table
    std::vector<View> views;                 // in reading order, page set
    TitleInfo title;                         // from the title block
    LengthUnit unit = LengthUnit::mm;        // declared_unit
    std::optional<kv::pdfio::PageData> page; // page model the dimensions were found on
    std::vector<std::string> warnings;       // messages for the user, in order added
    int page_no = 0;                         // zero-based page number
};

// Settings of extract.json section `dimensions`, read on first use and after the configuration
// cache is reset (a failed read is retried at the next call). Raises the missing-key error for a missing section or
// key, and ValueError for a `gdt_cell_max_chars` that is no finite number in the integer range.
struct Settings {
    double TITLE_SIZE_RATIO = 0.0;
    double GDT_CELL_GAP = 0.0;
    long long GDT_CELL_MAX = 0;
    // The most segments and characters of a page that are read: ten times the densest drawing's.
    long long PAGE_MAX_SEGMENTS = 0;
    long long PAGE_MAX_CHARS = 0;
};
const Settings& settings();

// Page kind of a page model read from a PDF: A (made by the CAD conversion, or 20+ characters),
// B (picture cover > 0.5), C (50+ segments), otherwise B.
PageKind classify(const kv::pdfio::PageData& page);

// Text recognition of a rendered page, as the pipeline needs it for pages of kind "B"/"C".
// The scanned-page services provide the real implementation; tests provide stand-ins.
class RecognisedPageSource {
public:
    virtual ~RecognisedPageSource() = default;
    // Resolution (dpi) at which a page of this size (points) is rendered for recognition.
    virtual double analysis_dpi(double width, double height) const = 0;
    // The page model built by text recognition from the upright page picture (rendered by
    // the pipeline at analysis_dpi): source "ocr", size width x height points, characters
    // placed at the picture's pixels per point. Reports its own progress inside `progress`.
    virtual kv::pdfio::PageData read_page(const kv::pdfio::Image& picture, double width, double height,
                                          const kv::progress::Progress& progress) const = 0;
    // A text naming everything but the picture that the page models depend on (settings,
    // models, program), which changes whenever any of them changes; page models are kept for
    // the next opening under it. Empty (the default): the models are never kept.
    virtual std::string recognition_key() const { return {}; }
};

// Page models of recognised pages kept from an earlier reading of the same PDF by the same
// recognition (the editing session keeps them in the project folder). Extraction asks for a
// page's kept model before it renders a page that needs recognition, and hands over every page
// it recognised anew.
class KeptPages {
public:
    virtual ~KeptPages() = default;
    // The kept model of page `page_no`, or none.
    virtual std::optional<kv::pdfio::PageData> find(int page_no) = 0;
    // The model of page `page_no`, just recognised.
    virtual void keep(int page_no, const kv::pdfio::PageData& page) = 0;
};

// Installs the recognition used by extract/extract_all when none is passed (nullptr removes
// it). Without one, a page that needs recognition fails with NotImplementedError.
void set_recognised_page_source(std::shared_ptr<const RecognisedPageSource> source);
std::shared_ptr<const RecognisedPageSource> recognised_page_source();

// One page of the PDF at `path` into its ExtractResult. `source` overrides the installed
// recognition. A page that needs recognition takes its model from `kept` when it holds one of
// the page's size read from pictures, and is handed to `kept` when it was read anew. Errors
// of reading (e.g. the refusal of rotated pages), configuration and recognition pass to the
// caller.
ExtractResult extract(const std::string& path, int page_no = 0,
                      const kv::progress::Progress& progress = kv::progress::NO_PROGRESS,
                      const RecognisedPageSource* source = nullptr, KeptPages* kept = nullptr);

// Every page, in page order; page i of n reports over i/n..(i+1)/n labelled "第 i+1/n 页"
// when n > 1. Stops at the first failing page.
std::vector<ExtractResult> extract_all(const std::string& path,
                                       const kv::progress::Progress& progress = kv::progress::NO_PROGRESS,
                                       const RecognisedPageSource* source = nullptr, KeptPages* kept = nullptr);

// Candidate runs into dimensions: main texts with their stacked deviations, then one
// low-confidence record per deviation text that found no main text. `ocr`: the runs come
// from recognised text (runs the recognition checks, source "ocr").
std::vector<Dimension> dimensions_from_runs(const std::vector<Run>& pool, bool ocr = false);

// The page pipeline's candidate runs among `runs` (the page's, less what lies in its tables and
// requirements block, or those of a rectangle the user drew on `page`): the index of a feature
// label dropped, symbols carried as their GB2312 bytes read as the symbols, an angle with its
// tolerance cut out of a note of words, runs cut at their
// Chinese text and at hole signs, frame cells joined, the texts
// with a digit that are no dimension left out (dates, scales, roughness marks, sheet counts),
// stacked fit codes and limits joined, on text pages diameter signs drawn as line work put in,
// and item balloons left out.
std::vector<Run> candidate_runs(const std::vector<Run>& runs, const kv::pdfio::PageData& page);

// What the page pipeline settles on the dimensions read from its candidate runs: on text pages
// the frames whose symbol is drawn as line work (linework_gdt); on recognised pages a label
// read as a size is left out and boxed frame values become frames (boxed_gdt); on every page
// sizes boxed on their own are theoretically exact (boxed_exact), and a count read apart
// from the callout after it is that callout's count (join_lone_counts).
void settle_readings(std::vector<Dimension>& dims, const kv::pdfio::PageData& page);

// True when a text holding digits is nevertheless no dimension (section names, scales,
// roughness marks, edge symbols, foreign notes).
bool not_dimension(std::string_view text);

// Joins the cells of geometric tolerance frames into one run each. Unjoined runs first (input
// order), then the joined runs.
std::vector<Run> join_gdt(const std::vector<Run>& runs);

// Cuts a run at its Chinese text into the pieces that are dimensions. Returns {r} for a run
// without ideographs and nothing for a run containing "未注" (blanks not counted, so that a
// widely spaced "未 注公差" note is a note too).
std::vector<Run> split_cjk(const Run& r);

// The symbols of a dimension text that a text layer carries as the two bytes of their GB2312
// code read as Latin-1 characters one by one ("¡À" for ±, "¡ã" for °, "¦µ" for Φ, and ×, ′, ″,
// ≤, ≥, φ), each pair made one character of its symbol over the pair's box, where the run then
// reads as a dimension, and no worse than as it stands. Any other run comes back as it is, so
// Latin-1 text elsewhere keeps its characters.
Run gb_symbols(const Run& r);

// Cuts the angles written with their tolerance out of a run of words that is no dimension
// ("FINISHED ANGLE IS 105°±3°" gives "105°±3°"; "+10°/-0°" after the angle reads as well), each
// a run of its own characters. Returns {r} for a run that not_dimension keeps, for a clause of a
// numbered list of notes ("f. …", "5. …"), and for a run that holds no such angle.
std::vector<Run> split_worded(const Run& r);

// Cuts a hole callout written in one run at its counterbore, countersink and depth signs
// ("⌴⌀15↧9" gives "⌀15" and "9", "⌵Ø12×90°" gives "Ø12" and "90°"), so that each size is
// read on its own. Returns {r} for a
// run without these signs; pieces without a digit are dropped.
std::vector<Run> split_hole_signs(const Run& r);

// Fit codes stacked over one another: a lone hole code ("H7") set one line above the shaft code
// that ends another run ("12.00 k6"), level with its start, joins that run as the pair
// ("12.00 H7/k6"); the fraction line between them is drawn, not written. Runs keep their
// order; the hole code's run is dropped.
std::vector<Run> join_stacked_fits(const std::vector<Run>& runs);

// Limits stacked over one another: a lone number set one line below the number of another run
// ("R11.30" over "11.20"), level with its first digit, of the same height and decimals and a
// little smaller, joins that run as one text ("R11.30/11.20"), so that a limit dimension is one
// reading for the user to check instead of two dimensions of their own.
std::vector<Run> join_stacked_limits(const std::vector<Run>& runs);

// The index of a feature label: one or two digits set smaller than a run of one or two Latin
// letters and lowered or raised right after it (B₁, D², a CAD program's stacked "B\S^ 1;") are
// part of the label, never a dimension; such runs are left out. Runs keep their order.
std::vector<Run> drop_label_indexes(const std::vector<Run>& runs);

// Item balloons: a number of one to three digits in the middle of a circle of its own (drawn
// round it by short strokes, as the page model flattens curves; its radius 0.6 to 3 of the
// number's ems and wide enough to hold it; no other line work crossing its inside and no other
// character in it) is an assembly drawing's item number, never a dimension; such runs are left
// out. `chars` are the page's characters. Runs keep their order.
std::vector<Run> drop_balloons(const std::vector<Run>& runs, const std::vector<kv::pdfio::Segment>& segments,
                               const std::vector<kv::pdfio::Char>& chars);

// On text pages: a diameter sign drawn as line work (a circle with a stroke across it) before
// the digit that opens a run, or in the gap after a count ("2x  3.40"), goes into the run as
// the character "Ø", placed where the circle is.
std::vector<Run> drawn_diameter_signs(const std::vector<Run>& runs, const std::vector<kv::pdfio::Segment>& segments);

// On every page: a size without a tolerance, fit or count (a length, diameter, radius or angle
// read in full) that stands in a rectangle of its own, with no symbol cell before it, is
// theoretically exact: its reading gets `is_exact` and a note saying that no general tolerance
// gives it limits. Settings: extract.json section `exact_frame` (`edge_em`, `wall_em`,
// `overhang_em`, `axis_tol_pt`), read when the first such size is met.
void boxed_exact(std::vector<Dimension>& dims, const std::vector<kv::pdfio::Segment>& segments);

// On recognised pages: numbers boxed by frame lines with a symbol cell become frame readings.
void boxed_gdt(std::vector<Dimension>& dims, const std::vector<kv::pdfio::Segment>& segments);

// On text pages: a frame whose symbol is drawn as line work leaves only its value and datums in
// the text layer ("0.02 A"). Such a number, boxed by frame lines with a symbol cell before it
// that holds a drawing, becomes a frame reading at partial confidence: the symbol is read from
// the drawing where it is one of ○ ◎ ⏤ ⊥ ∥ ∠ ⌯ ⏥ ⌖ ⌭, and otherwise the characteristic is
// left empty with a note asking for it. Datum letters standing in cells of their own further
// right in the frame (chars of the page) join the reading and its raw text. Settings: extract.json section `linework_frame` (`edge_em`, `symbol_cell`, `axis_tol_pt`),
// read when the first number that could be a frame value is met.
void linework_gdt(std::vector<Dimension>& dims, const std::vector<kv::pdfio::Segment>& segments,
                  const std::vector<kv::pdfio::Char>& chars = {});

}  // namespace kv::dimensions
