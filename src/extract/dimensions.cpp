// Dimension extraction: settings, page classification, the non-dimension test, loose
// tolerance notes and the page pipeline.
#include "extract/dimensions.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include "core/config.hpp"
#include "extract/dimensions_internal.hpp"
#include "util/errors.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace kv::dimensions {

// ---------------------------------------------------------------------------------------------
// Settings

namespace {

Settings read_settings() {
    const config::Record& rec = config::load("extract");
    const config::Record& sec = config::section(rec, "dimensions", "extract");
    Settings s;
    s.TITLE_SIZE_RATIO = config::number(sec, "title_size_ratio", "extract.dimensions");
    s.GDT_CELL_GAP = config::number(sec, "gdt_cell_gap_em", "extract.dimensions");
    // The cell limit is a count of characters: a fraction is cut off, anything that is not a
    // finite number within range is refused.
    const double raw_max = config::number(sec, "gdt_cell_max_chars", "extract.dimensions");
    if (!std::isfinite(raw_max) || std::abs(raw_max) > 1e15)
        throw ValueError("配置 extract.dimensions.gdt_cell_max_chars 应是整数");
    s.GDT_CELL_MAX = static_cast<long long>(std::trunc(raw_max));
    s.PAGE_MAX_SEGMENTS = config::integer(sec, "page_max_segments", "extract.dimensions");
    s.PAGE_MAX_CHARS = config::integer(sec, "page_max_chars", "extract.dimensions");
    if (s.PAGE_MAX_SEGMENTS < 1 || s.PAGE_MAX_CHARS < 1)
        throw ValueError("配置 extract.dimensions.page_max_segments 和 page_max_chars 应是正整数");
    return s;
}

}  // namespace

const Settings& settings() {
    static config::Cached<Settings> cache(read_settings);
    return cache.get();
}

// ---------------------------------------------------------------------------------------------
// Page classification

PageKind classify(const pdfio::PageData& page) {
    // A page the CAD conversion made carries the drawing's own text, however little of it.
    if (page.converted || page.chars.size() >= 20) return PageKind::A;
    if (page.image_cover > 0.5) return PageKind::B;
    if (page.segments.size() >= 50) return PageKind::C;
    return PageKind::B;
}

// ---------------------------------------------------------------------------------------------
// Non-dimension texts

bool not_dimension(std::string_view text) {
    static const Regex not_dim_1(R"(^([A-Z0-9]{1,3})\s*-\s*\1(?:\s*\(\s*\d+\s*[Xx]\s*\))?$)");
    static const Regex not_dim_2(R"(^\d+\s*:\s*\d+$)");
    static const Regex not_dim_3(R"((?i)(?:^|[\s/])(?:R[az]\s*\d|R[zt]\s*max|P[tl]\s*max))");
    static const Regex not_dim_4("^[L\\[\u2310\u221F]\\s*-\\s*\\d");
    // Dates (2024-06-14, 2024/6/14, 14.06.2024, 11/10/2017, 25-04-10, 2024年6月14日) anywhere in
    // the text, as revision and approval rows write them; no dimension has two such separators. A
    // hyphen before the date belongs to it unless a number stands before the hyphen ("Shaft-
    // 11.8.2020" once the blanks are gone, but not the range "5-11.8.2020"). Recognition reads the
    // zero of a short month after a hyphen as the diameter sign of a count ("25-Ø4-10").
    static const Regex date_ymd(R"((?<![\d.,/])(?<![\d.,/]-)\d{4}([-/.])\d{1,2}\1\d{1,2}(?![\d.,/-]))");
    static const Regex date_dmy(R"((?<![\d.,/])(?<![\d.,/]-)\d{1,2}([-/.])\d{1,2}\1(?:\d{4}|\d{2})(?![\d.,/-]))");
    static const Regex date_zero_read(
        "(?<![\\d.,/])(?<![\\d.,/]-)(?:\\d{4}|\\d{2})([-/.])[\u00D8\u00F8\u2300]\\d\\1\\d{2}(?![\\d.,/-])");
    static const Regex date_cn("\\d{4}年\\d{1,2}月");
    // Sheet counts: "2 of 2", "1 von 3", "SH 1/2" (a bare "1/2" may be a fraction).
    static const Regex sheets(R"((?i)^(?:(?:sheet|sh|blatt|bl|page|seite)\.?:?\d+(?:of|von|/)\d+|\d+(?:of|von)\d+)$)");
    static const Regex word("[A-Za-z]{4,}");
    static const std::set<std::string> dim_words = {"EQSP", "PLACES", "TYPE", "DEEP", "HOLE", "THRU", "HOLES"};

    for (const Regex* re :
         {&not_dim_1, &not_dim_2, &not_dim_3, &not_dim_4, &date_ymd, &date_dmy, &date_zero_read, &date_cn, &sheets})
        if (re->search(text)) return true;

    // A size with its tolerance that opens the text, after at most a mark, is followed by a
    // remark of words ("□1.18±0.05 (Axis center to hole)"): a dimension all the same.
    static const Regex toleranced_size(R"(^\D?(?:[ØøΦφ⌀]|S?R|M)?\d+(?:[.,]\d+)?°?±\d)");
    if (toleranced_size.search(text)) return false;
    bool has_word = false;
    for (const Match& m : word.finditer(text)) {
        std::string w = m.group(0);
        std::string up;
        up.reserve(w.size());
        for (char c : w) up.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
        if (!dim_words.count(up) && !kv::dimparse::callout_word(w)) {
            has_word = true;
            break;
        }
    }
    std::size_t letters = 0, digits = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = text::next_cp(text, i);
        if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) ++letters;
        if (text::py_isdigit(c)) ++digits;
    }
    return has_word && letters >= 2 * digits;
}

// ---------------------------------------------------------------------------------------------
// Declared unit

UnitDeclaration declared_unit(const std::vector<Run>& runs, const std::vector<Rect>& tables) {
    static const Regex inch_words(
        R"((?i)\bdimensions?\s+(?:are\s+)?(?:given\s+|shown\s+|stated\s+)?in\s+inch(?:es)?\b|)"
        R"(\bunits?\s*(?:[:：=]\s*|\s)(?:inch(?:es)?\b|in\.)|\binch\s+(?:units?|dimensions?)\b|)"
        R"((?:尺寸)?单位\s*(?:[:：]|为|是|均为|采用)\s*英寸|(?:以|按)英寸(?:为单位|计)|英寸制)");
    static const Regex mm_words(
        R"((?i)\bdimensions?\s+(?:are\s+)?(?:given\s+|shown\s+|stated\s+)?in\s+(?:mm|millimet(?:er|re)s?)\b|)"
        R"(\bunits?\s*(?:[:：=]\s*|\s)(?:mm|millimet(?:er|re)s?)\b|)"
        R"((?:尺寸)?单位\s*(?:[:：]|为|是|均为|采用)\s*(?:mm|毫米))");
    static const Regex inch_cell(R"((?i)^(?:inch(?:es)?|英寸)$)");
    static const Regex mm_cell(R"((?i)^(?:mm|毫米)$)");

    // The page's text line by line: runs of one direction whose centres lie within half a
    // character of the line's first run, left to right, joined by blanks.
    std::vector<const Run*> order;
    for (const Run& r : runs)
        if (!r.chars.empty()) order.push_back(&r);
    std::stable_sort(order.begin(), order.end(),
                     [](const Run* a, const Run* b) { return a->center().second < b->center().second; });
    std::vector<std::vector<const Run*>> lines;
    for (const Run* r : order) {
        bool placed = false;
        for (auto& line : lines) {
            const Run* first = line.front();
            if (kv::runs::angle_diff(first->angle, r->angle) < 5 &&
                std::abs(first->center().second - r->center().second) < 0.5 * std::max(first->em, r->em)) {
                line.push_back(r);
                placed = true;
                break;
            }
        }
        if (!placed) lines.push_back({r});
    }
    bool inch = false, mm = false;
    for (auto& line : lines) {
        std::stable_sort(line.begin(), line.end(),
                         [](const Run* a, const Run* b) { return a->center().first < b->center().first; });
        std::vector<std::string> parts;
        for (const Run* r : line) parts.push_back(r->text);
        const std::string text = kv::text::join(parts, " ");
        inch = inch || inch_words.search(text).has_value();
        mm = mm || mm_words.search(text).has_value();
    }
    // A title-block cell that holds the unit alone.
    for (const Run& r : runs) {
        if (r.chars.empty()) continue;
        const auto c = r.center();
        if (!std::any_of(tables.begin(), tables.end(),
                         [&c](const Rect& t) { return detail::inside(c.first, c.second, t); }))
            continue;
        const std::string p = r.plain();
        inch = inch || inch_cell.fullmatch(p).has_value();
        mm = mm || mm_cell.fullmatch(p).has_value();
    }
    UnitDeclaration d;
    d.conflicting = inch && mm;
    d.unit = inch && !mm ? LengthUnit::inch : LengthUnit::mm;
    return d;
}

// ---------------------------------------------------------------------------------------------
// Loose tolerance notes

namespace {

// Adds one note of the page as the last item of result.tech, numbered after the block's items;
// a page without a block gets one headed by the note's first run.
void append_note(ExtractResult& result, const std::string& raw, std::vector<Run> runs, const Rect& bbox) {
    if (!result.tech) result.tech = detail::make_tech_block(runs.front(), bbox);
    TechBlock& block = *result.tech;
    int top = 0;
    for (const TechItem& it : block.items)
        if (it.seq && *it.seq > top) top = *it.seq;
    if (top == std::numeric_limits<int>::max()) throw ValueError("技术要求的条目编号太大，无法再加一条");
    block.items.push_back(detail::make_tech_item(top + 1, raw, std::move(runs), true));
}

}  // namespace

void loose_notes(ExtractResult& result, const std::vector<Run>& runs) {
    for (const Run& r : runs) append_note(result, r.text, std::vector<Run>{r}, r.bbox());
}

void add_tolerance_notes(ExtractResult& result, const std::vector<ToleranceNote>& notes) {
    for (const ToleranceNote& n : notes)
        if (!n.runs.empty()) append_note(result, n.text, n.runs, n.bbox);
}

// ---------------------------------------------------------------------------------------------
// Recognised-page seam

namespace {

std::mutex& source_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const RecognisedPageSource>& installed_source() {
    static std::shared_ptr<const RecognisedPageSource> s;
    return s;
}

}  // namespace

void set_recognised_page_source(std::shared_ptr<const RecognisedPageSource> source) {
    std::lock_guard<std::mutex> lock(source_mutex());
    installed_source() = std::move(source);
}

std::shared_ptr<const RecognisedPageSource> recognised_page_source() {
    std::lock_guard<std::mutex> lock(source_mutex());
    return installed_source();
}

// ---------------------------------------------------------------------------------------------
// Page pipeline

namespace {

constexpr double SCAN_START = 0.05;
constexpr double SCAN_END = 0.95;

std::string file_name_of(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// Keeps the first `most` items of a page's list; the warning `text` with the counts when some
// were left.
template <class T>
void cut_to(std::vector<T>& items, long long most, std::string_view text, std::vector<std::string>& warnings) {
    if (static_cast<unsigned long long>(items.size()) <= static_cast<unsigned long long>(most)) return;
    const std::string all = std::to_string(items.size());
    items.resize(static_cast<std::size_t>(most));
    std::string note(text);
    note.replace(note.find("{}"), 2, all);
    note.replace(note.find("{}"), 2, std::to_string(most));
    warnings.push_back(std::move(note));
}

// The tables that are not tables of design data: where the title block is read.
std::vector<Rect> without(const std::vector<Rect>& tables, const std::vector<Rect>& design) {
    std::vector<Rect> out;
    for (const Rect& t : tables)
        if (std::find(design.begin(), design.end(), t) == design.end()) out.push_back(t);
    return out;
}

// Whether a table of design data holds a value with deviations of its own (a common normal
// length with its stacked limits): a signed decimal standing alone or straight after a number.
bool holds_deviated_value(const std::vector<Run>& runs, const std::vector<Rect>& design) {
    static const Regex deviation(R"((?:^|[\d\s])[-+−]\d*\.\d)");
    for (const Run& r : runs) {
        if (r.chars.empty() || !deviation.search(r.text)) continue;
        const auto [cx, cy] = r.center();
        if (std::any_of(design.begin(), design.end(), [&](const Rect& t) { return detail::inside(cx, cy, t); }))
            return true;
    }
    return false;
}

}  // namespace

namespace {
ExtractResult extract_page(const std::string& path, int page_no, pdfio::PageData text_page,
                           const progress::Progress& progress, const RecognisedPageSource* source, KeptPages* kept);
}  // namespace

ExtractResult extract(const std::string& path, int page_no, const progress::Progress& progress,
                      const RecognisedPageSource* source, KeptPages* kept) {
    return extract_page(path, page_no, pdfio::load_page(path, page_no), progress, source, kept);
}

namespace {
// A kept model that can stand for the page: read from pictures, of the page's very size.
std::optional<pdfio::PageData> kept_model(KeptPages* kept, int page_no, double width, double height) {
    if (!kept) return std::nullopt;
    std::optional<pdfio::PageData> found = kept->find(page_no);
    if (found && (found->source != pdfio::PageSource::ocr || found->width != width || found->height != height))
        return std::nullopt;
    return found;
}

// Where a table's own grid stands in its box: between its outermost rulings that run along a
// quarter of the box's width (level) or height (upright) or more, the frame's lines that close
// it included. A view whose line work touches the table, as one drawn standing on the title
// block's top rule, widens the box but brings no such rulings. The box itself when it holds no
// long rulings.
Rect grid_of(const std::vector<pdfio::Segment>& segments, const Rect& table) {
    const double T = kv::regions::settings().touch_tol;
    const double w = table[2] - table[0], h = table[3] - table[1];
    // the length of [a, b] (either order) inside [lo, hi]
    const auto along = [](double a, double b, double lo, double hi) {
        return std::min(std::max(a, b), hi) - std::max(std::min(a, b), lo);
    };
    double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, y0 = x0, y1 = -x0;
    for (const pdfio::Segment& s : segments) {
        if (s.is_horizontal() && s.y0 >= table[1] - T && s.y0 <= table[3] + T &&
            along(s.x0, s.x1, table[0], table[2]) >= 0.25 * w) {
            y0 = std::min(y0, s.y0);
            y1 = std::max(y1, s.y0);
        } else if (s.is_vertical() && s.x0 >= table[0] - T && s.x0 <= table[2] + T &&
                   along(s.y0, s.y1, table[1], table[3]) >= 0.25 * h) {
            x0 = std::min(x0, s.x0);
            x1 = std::max(x1, s.x0);
        }
    }
    Rect grid = table;
    if (y0 < y1) grid[1] = std::max(grid[1], y0), grid[3] = std::min(grid[3], y1);
    if (x0 < x1) grid[0] = std::max(grid[0], x0), grid[2] = std::min(grid[2], x1);
    return grid;
}

// The grids of a page's tables. The line work found on a picture is too broken up to tell a
// table's grid from what touches it: a recognised page keeps the tables' boxes.
std::vector<Rect> grids_of(const pdfio::PageData& page, const std::vector<Rect>& tables) {
    if (page.source == pdfio::PageSource::ocr) return tables;
    std::vector<Rect> out;
    out.reserve(tables.size());
    for (const Rect& t : tables) out.push_back(grid_of(page.segments, t));
    return out;
}

// Whether the run is one of the requirements block's own: its heading, a run of a clause or the
// clauses' numbers.
bool of_block(const TechBlock& tb, const Run& r) {
    if (r == tb.header || std::find(tb.numbers.begin(), tb.numbers.end(), r) != tb.numbers.end()) return true;
    return std::any_of(tb.items.begin(), tb.items.end(), [&r](const TechItem& item) {
        return std::find(item.runs.begin(), item.runs.end(), r) != item.runs.end();
    });
}

// Whether a run set aside reads like a size rather than a zone mark or a label: three
// characters or more, starting with a number, a diameter or plus-minus sign, or a radius or
// thread letter before its number, without Chinese, and none of the texts that are never
// dimensions.
bool sizes_like(const Run& r) {
    static const Regex start("^(?:[\\d.±Ø⌀∅]|S?[RØ⌀]\\d|M\\d)");
    const std::string p = r.plain();
    return text::length(p) >= 3 && start.search(p) && !detail::holds_ideograph(p) && !not_dimension(p);
}

}  // namespace

namespace {

std::vector<Run> candidates(const std::vector<Run>& runs, const pdfio::PageData& page,
                            std::vector<detail::CarriedCount>& carried) {
    static const Regex dim_like(R"(\d)");
    // The index of a feature label is part of the label. The pieces of each line are kept
    // apart first, so that the lines of a hole note can take the count of its callout.
    const std::vector<Run> lines = drop_label_indexes(runs);
    std::vector<std::vector<Run>> line_pieces;
    line_pieces.reserve(lines.size());
    for (const Run& r : lines) {
        std::vector<Run>& lp = line_pieces.emplace_back();
        for (const Run& w : split_worded(gb_symbols(r)))
            for (const Run& p : split_cjk(w))
                for (Run& q : split_hole_signs(p)) lp.push_back(std::move(q));
    }
    carried = detail::hole_note_counts(lines, line_pieces);
    std::vector<Run> pieces;
    for (std::vector<Run>& lp : line_pieces)
        for (Run& q : lp) pieces.push_back(std::move(q));
    std::vector<Run> joined = join_gdt(pieces);
    std::vector<Run> pool;
    for (Run& r : joined)
        if (dim_like.search(r.text) && !not_dimension(r.plain())) pool.push_back(std::move(r));
    pool = join_stacked_limits(join_stacked_fits(pool));
    if (page.source != pdfio::PageSource::ocr) pool = drawn_diameter_signs(pool, page.segments);
    return drop_balloons(pool, page.segments, page.chars);
}

}  // namespace

std::vector<Run> candidate_runs(const std::vector<Run>& runs, const pdfio::PageData& page) {
    std::vector<detail::CarriedCount> carried;
    return candidates(runs, page, carried);
}

void settle_readings(std::vector<Dimension>& dims, const pdfio::PageData& page) {
    static const Regex label("^[ABD-LN-QT-Z]{1,2}\\d?\\s*[\u2014-]?$");
    if (page.source != pdfio::PageSource::ocr) {
        linework_gdt(dims, page.segments, page.chars);
    } else {
        // a view's or section's label read as a size
        std::erase_if(dims, [](const Dimension& d) { return label.fullmatch(text::strip(d.main_text)).has_value(); });
        boxed_gdt(dims, page.segments);
    }
    // Sizes boxed on their own, on every road: theoretically exact.
    boxed_exact(dims, page.segments);
    // A count read apart from its callout is its count.
    detail::join_lone_counts(dims);
}

namespace {

std::string outside_frame_warning(std::size_t n) {
    return "图框外有 " + std::to_string(n) + " 处像尺寸的文字，没有列入检验计划，请对照图纸核对";
}

ExtractResult extract_page(const std::string& path, int page_no, pdfio::PageData text_page,
                           const progress::Progress& progress, const RecognisedPageSource* source,
                           KeptPages* kept_pages) {
    const Settings& cfg = settings();

    // 1-2. Page model and kind.
    ExtractResult result;
    result.file = file_name_of(path);
    result.kind = classify(text_page);
    result.page_no = page_no;
    result.page = std::move(text_page);
    cut_to(result.page->segments, cfg.PAGE_MAX_SEGMENTS, TOO_MANY_SEGMENTS, result.warnings);
    cut_to(result.page->chars, cfg.PAGE_MAX_CHARS, TOO_MANY_CHARS, result.warnings);

    // The page's picture read by text recognition, or the model kept from an earlier opening
    // that read it so, as the page pipeline reads pages without a usable text layer; none when
    // no recognition is installed and `required` is false.
    auto recognise = [&](bool required) -> std::optional<pdfio::PageData> {
        const double w = result.page->width;
        const double h = result.page->height;
        std::optional<pdfio::PageData> known = kept_model(kept_pages, page_no, w, h);
        if (!known) {
            std::shared_ptr<const RecognisedPageSource> held;
            if (!source) {
                held = recognised_page_source();
                source = held.get();
            }
            if (!source && !required) return std::nullopt;
            progress(0.0, "渲染图纸");
            if (!source) throw NotImplementedError("这一页没有可用的文字层，需要图像识别，但图像识别尚未装好");
            const double dpi = source->analysis_dpi(w, h);
            pdfio::PageData recognised;
            {
                const pdfio::Image picture = pdfio::render_image(path, dpi, page_no);
                recognised = source->read_page(picture, w, h, progress.sub(SCAN_START, SCAN_END));
            }
            if (kept_pages) kept_pages->keep(page_no, recognised);
            known = std::move(recognised);
        }
        progress(SCAN_END, "整理尺寸");
        return known;
    };

    // 3. Pages without a usable text layer are read from their picture, or taken as they were
    // read at an earlier opening.
    double px_per_pt = 0.0;
    if (result.kind != PageKind::A) {
        px_per_pt = result.page->image_px_per_pt;
        result.page = std::move(*recognise(true));
        result.warnings.push_back("扫描件 / 图片的尺寸为图像识别所得，请逐项对照图纸核对");
    } else {
        progress(0.0, "读取文字");
    }

    // 4-7. Runs, tables, requirements block, title block.
    std::vector<Run> runs = kv::runs::build_runs(result.page->chars);
    std::vector<Rect> design;  // tables of design data: left out, and no title block
    result.tables = kv::regions::find_tables(*result.page, runs, &design);
    std::vector<Rect> grids = grids_of(*result.page, result.tables);
    result.tech = kv::regions::find_tech_block(runs, grids);
    result.title = kv::titleblock::read_title_block(runs, without(result.tables, design),
                                                    result.page->source == pdfio::PageSource::ocr,
                                                    result.page->segments);

    // A text page whose dimension figures are drawn as line work: its text layer serves the title
    // block (read above) and whatever text it holds; the figures are read from the picture as on a
    // page of line work, and the page is one of that kind.
    if (result.kind == PageKind::A && !result.page->converted) {
        std::vector<Rect> aside = grids;
        if (result.tech) aside.push_back(result.tech->bbox);
        if (detail::stroke_lettered(*result.page, runs, aside)) {
            if (std::optional<pdfio::PageData> recognised = recognise(false)) {
                result.kind = PageKind::C;
                // Recognised characters on the text layer's own lines are that text read again.
                pdfio::PageData merged = *result.page;
                merged.source = pdfio::PageSource::ocr;
                std::vector<Rect> lines;
                for (const Run& r : runs)
                    if (!r.chars.empty()) lines.push_back(r.bbox());
                for (pdfio::Char& c : recognised->chars) {
                    const bool known = std::any_of(lines.begin(), lines.end(), [&c](const Rect& b) {
                        return kv::regions::inside({c.cx(), c.cy()}, b, 2.0);
                    });
                    if (!known) merged.chars.push_back(std::move(c));
                }
                result.page = std::move(merged);
                runs = kv::runs::build_runs(result.page->chars);
                result.tables = kv::regions::find_tables(*result.page, runs, &design);
                grids = grids_of(*result.page, result.tables);
                result.tech = kv::regions::find_tech_block(runs, grids);
                result.warnings.emplace_back(STROKE_LETTERING_READ);
            } else {
                result.warnings.emplace_back(STROKE_LETTERING_UNREAD);
            }
        }
    }
    const pdfio::PageData& page = *result.page;
    const bool ocr = page.source == pdfio::PageSource::ocr;
    if (holds_deviated_value(runs, design)) result.warnings.emplace_back(DESIGN_TABLE_DEVIATION);
    const UnitDeclaration declared = declared_unit(runs, result.tables);
    result.unit = declared.unit;
    if (declared.unit == LengthUnit::inch) result.warnings.emplace_back(INCH_WARNING);
    if (declared.conflicting) result.warnings.emplace_back(UNIT_CONFLICT_WARNING);

    // 8. Set aside what lies in the tables and in the requirements block, and what lies outside
    // the sheet's frame (the zone letters and numbers printed in the border are no dimensions).
    // A table holds its texts in its grid: a run in a table's box beside the grid belongs to line
    // work that touches the table, such as a view drawn against the title block, and stays; so
    // does a run in the requirements block's box that is none of the block's own.
    const Rect area = kv::regions::drawing_area(page);
    const bool area_usable = area[0] < area[2] && area[1] < area[3];
    std::vector<Run> kept;
    std::size_t dropped = 0;  // runs outside the frame that read like a size
    for (const Run& r : runs) {
        const auto [cx, cy] = r.center();
        if (area_usable && !detail::inside(cx, cy, area)) {
            dropped += sizes_like(r);
            continue;
        }
        const bool tabled =
            std::any_of(grids.begin(), grids.end(), [&](const Rect& t) { return detail::inside(cx, cy, t); });
        if (tabled || (result.tech && detail::inside(cx, cy, result.tech->bbox) && of_block(*result.tech, r))) continue;
        kept.push_back(r);
    }
    if (dropped > 0) result.warnings.push_back(outside_frame_warning(dropped));

    // 9. Notes of the general tolerance (beside the title block, in it or elsewhere inside the
    // frame, apart from the requirements block): each note is a region of the page whose runs are
    // no sizes, and an item of the requirements.
    {
        std::vector<Run> loose;
        for (const Run& r : runs) {
            const auto [cx, cy] = r.center();
            if (area_usable && !detail::inside(cx, cy, area)) continue;
            if (result.tech && of_block(*result.tech, r)) continue;
            loose.push_back(r);
        }
        const std::vector<ToleranceNote> tol_notes = tolerance_notes(loose);
        if (!tol_notes.empty()) {
            std::vector<Run> rest;
            for (Run& r : kept) {
                const auto [cx, cy] = r.center();
                if (std::none_of(tol_notes.begin(), tol_notes.end(),
                                 [&](const ToleranceNote& n) { return detail::inside(cx, cy, n.bbox); }))
                    rest.push_back(std::move(r));
            }
            kept = std::move(rest);
        }
        add_tolerance_notes(result, tol_notes);
    }
    // Other loose notes. "未注" is looked for without the blanks that the run builder
    // puts into widely spaced lettering ("未 注公差 ±0.05"), so such a note is not lost; split_cjk
    // uses the same test, so a note never becomes a dimension.
    std::vector<Run> notes;
    for (const Run& r : kept)
        if (detail::is_loose_note(r)) notes.push_back(r);
    loose_notes(result, notes);

    // 10. Candidate runs, and the counts that the lines of a hole note take from its counted
    // callout.
    std::vector<detail::CarriedCount> carried;
    std::vector<Run> pool = candidates(kept, page, carried);

    // 11. Title-size lettering. A frame keeps the em of its symbol cell, and a symbol font's
    // loose glyph box can be half again as tall as the digits beside it: frames are never taken
    // for title lettering, or such a frame would vanish without a trace. The typical size is
    // that of the runs other than deviations standing alone: limits are lettered smaller by
    // rule, and where they outnumber the sizes they would make every size look like a title.
    // A run that a dimension line belongs to is a dimension whatever its size, and where a page
    // holds such runs their lettering is the typical size too: notes and tables full of small
    // numbers would otherwise make every dimension in the views look like title lettering.
    // A number of one or two digits (no zero, which is a limit) with no dimension line, on a
    // text page where other runs have theirs, reads the same as a view's or a part's label.
    const std::vector<kv::runs::Point> tips =
        detail::arrowheads(page.segments, 0.02 * std::max(page.width, page.height));
    std::vector<Rect> lone;  // the boxes of such numbers
    if (!pool.empty()) {
        static const Regex lone_number(R"(^[1-9]\d?$)");
        const std::vector<bool> lined = detail::dimension_lined(pool, page.segments, tips);
        if (!ocr && std::find(lined.begin(), lined.end(), true) != lined.end())
            for (std::size_t i = 0; i < pool.size(); ++i)
                if (!lined[i] && lone_number.fullmatch(pool[i].plain())) lone.push_back(pool[i].bbox());
        std::vector<double> ems, lined_ems;
        ems.reserve(pool.size());
        for (std::size_t i = 0; i < pool.size(); ++i) {
            if (detail::is_deviation(pool[i])) continue;
            ems.push_back(pool[i].em);
            if (lined[i]) lined_ems.push_back(pool[i].em);
        }
        if (ems.empty())
            for (const Run& r : pool) ems.push_back(r.em);
        double typical = detail::median(std::move(ems));
        if (!lined_ems.empty()) typical = std::max(typical, detail::median(std::move(lined_ems)));
        const double limit = typical * cfg.TITLE_SIZE_RATIO;
        std::vector<Run> small;
        for (std::size_t i = 0; i < pool.size(); ++i)
            if (pool[i].em <= limit || lined[i] || kv::dimparse::starts_gdt(pool[i].plain()))
                small.push_back(std::move(pool[i]));
        pool = std::move(small);
    }

    // 12. Dimensions. On a recognised page a limit that found no size is no row: its number was
    // lost or read as another line's, and the page says which limits were left.
    RunsRead found = detail::read_runs(pool, ocr);
    result.dimensions = std::move(found.sizes);
    if (ocr) {
        if (!found.left_over.empty()) result.warnings.push_back(detail::left_over_warning(found.left_over));
    } else {
        for (const Run& r : found.left_over) result.dimensions.push_back(detail::left_over_record(r, ocr));
    }
    for (Dimension& d : result.dimensions)
        if (!d.upper_text && !d.lower_text && std::find(lone.begin(), lone.end(), d.bbox) != lone.end() &&
            d.parsed.confidence > kv::dimparse::CONF_CHECK) {
            d.parsed.confidence = kv::dimparse::CONF_CHECK;
            detail::append_note(d.parsed, LONE_NUMBER_NOTE);
        }

    // 13-14. Labels, frames and boxed sizes; the resolution of recognised pages.
    settle_readings(result.dimensions, page);
    if (ocr) {
        std::string warn = low_resolution(result.dimensions, px_per_pt);
        if (!warn.empty()) result.warnings.push_back(std::move(warn));
    }
    // Every line of a hole note counts as many holes as its callout.
    detail::carry_counts(result.dimensions, carried);

    // 15-17. Views (the line work of a view that touches a table belongs to the view).
    std::vector<Rect> exclude = grids;
    if (result.tech) exclude.push_back(result.tech->bbox);
    std::vector<Rect> boxes;
    boxes.reserve(result.dimensions.size());
    for (const Dimension& d : result.dimensions) boxes.push_back(d.bbox);
    result.views = kv::views::split_views(page, boxes, exclude);
    for (View& v : result.views) {
        v.page = page_no;
        for (int m : v.members)
            if (m >= 0 && static_cast<std::size_t>(m) < result.dimensions.size())
                result.dimensions[static_cast<std::size_t>(m)].view = v.index;
    }
    for (Dimension& d : result.dimensions) d.page = page_no;

    // 18.
    progress(1.0);
    return result;
}
}  // namespace

std::vector<ExtractResult> extract_all(const std::string& path, const progress::Progress& progress,
                                       const RecognisedPageSource* source, KeptPages* kept) {
    const int n = pdfio::drawing_page_count(path);
    std::vector<ExtractResult> out;
    if (n <= 0) return out;
    out.reserve(static_cast<std::size_t>(n));
    pdfio::PageLoader pages(path);
    if (n > 1) pages.read_ahead(n);
    for (int i = 0; i < n; ++i) {
        std::string lab;
        if (n > 1) lab = "第 " + std::to_string(i + 1) + "/" + std::to_string(n) + " 页";
        const double a = static_cast<double>(i) / n;
        const double b = static_cast<double>(i + 1) / n;
        out.push_back(extract_page(path, i, pages.load(i), progress.sub(a, b, lab), source, kept));
    }
    return out;
}

}  // namespace kv::dimensions
