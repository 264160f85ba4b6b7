// The page pipeline: real text-layer drawings, refused pages, progress, set-aside regions and
// the recognised-page road through a scripted recognition.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "core/config.hpp"
#include "extract/dimensions.hpp"
#include "extract/dimensions_internal.hpp"
#include "fixtures.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

using namespace kv::dimensions;

namespace {

const std::string DRAWINGS = std::string(KV_SHARED_DIR) + "/drawings/pdf/";
const char* const ORPHAN = "孤立的偏差小字，没找到对应的尺寸";
const char* const SCAN_WARNING = "扫描件 / 图片的尺寸为图像识别所得，请逐项对照图纸核对";

// The dimension whose main text reads `main` (blanks between characters not counted: where
// the run builder sees a word gap depends on its settings).
const Dimension* find_dim(const ExtractResult& r, const std::string& main) {
    for (const Dimension& d : r.dimensions)
        if (kv::text::replace_all(d.main_text, " ", "") == kv::text::replace_all(main, " ", "")) return &d;
    return nullptr;
}

// The frame of an A3 sheet and a title block in its lower right corner: enough text for a
// text page around the few sizes a test draws.
void framed_sheet(dimtest::Pdf& pdf) {
    pdf.rect(20, 20, 822, 575);
    dimtest::ruled_table(pdf, 462, 495, 817, 18.75, {0, 60, 170, 230},
                         {{"零件名称", "端盖", "图号", "KV-2026-007"},
                          {"材料", "HT200", "比例", "1:1"},
                          {"设计", "张工", "审核", "李工"},
                          {"单位", "苏州精工机械有限公司", "数量", "12"}},
                         13, 7, true);
}

void expect_consistent(const ExtractResult& r) {
    // Nothing from the sheet's border (zone letters and numbers) is a dimension.
    ASSERT_TRUE(r.page);
    const Rect area = kv::regions::drawing_area(*r.page);
    for (const Dimension& d : r.dimensions) {
        EXPECT_EQ(d.page, r.page_no);
        EXPECT_EQ(d.source, kv::pdfio::PageSource::textlayer);
        const double cx = (d.bbox[0] + d.bbox[2]) / 2, cy = (d.bbox[1] + d.bbox[3]) / 2;
        EXPECT_TRUE(cx >= area[0] && cx <= area[2] && cy >= area[1] && cy <= area[3]) << d.main_text;
    }
    for (const View& v : r.views) {
        EXPECT_EQ(v.page, r.page_no);
        for (int m : v.members) {
            ASSERT_GE(m, 0);
            ASSERT_LT(static_cast<std::size_t>(m), r.dimensions.size());
            EXPECT_EQ(r.dimensions[static_cast<std::size_t>(m)].view, v.index);
        }
    }
}

struct Recorder {
    std::vector<std::pair<double, std::string>> reports;
    kv::progress::Progress progress() {
        return kv::progress::Progress([this](double f, const std::string& t) { reports.emplace_back(f, t); });
    }
    bool never_back() const {
        for (std::size_t i = 1; i < reports.size(); ++i)
            if (reports[i].first < reports[i - 1].first) return false;
        return true;
    }
};

// Text lettered in GB italics as CAD programs export it: leaning 15°, narrowed to 0.8, the Latin
// letters, digits and signs in a font of their own, each run of one font placed by itself where
// the run before it ended; the whole turned `angle` degrees anticlockwise. Returns the advance.
double italic(dimtest::Pdf& pdf, double x, double y, const std::string& s, double size, double angle = 0) {
    cairo_t* cr = pdf.cr;
    std::vector<std::pair<std::string, bool>> pieces;  // (bytes, Latin)
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        const bool latin = b < 0x80 || b == 0xC2 || b == 0xC3;
        if (pieces.empty() || pieces.back().second != latin) pieces.push_back({"", latin});
        pieces.back().first += s.substr(i, n);
        i += n;
    }
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, -angle * M_PI / 180);
    double at = 0;
    for (const auto& [piece, latin] : pieces) {
        cairo_select_font_face(cr, latin ? "DejaVu Sans" : "WenQuanYi Micro Hei", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_matrix_t m;
        cairo_matrix_init(&m, 0.8 * size, 0, -std::tan(15 * M_PI / 180) * size, size, 0, 0);
        cairo_set_font_matrix(cr, &m);
        cairo_move_to(cr, at, 0);
        cairo_show_text(cr, piece.c_str());
        cairo_text_extents_t e;
        cairo_text_extents(cr, piece.c_str(), &e);
        at += e.x_advance;
    }
    cairo_restore(cr);
    return at;
}

}  // namespace

// A sheet lettered in GB italics reads as the same sheet lettered upright: the clauses of the
// requirements stay apart with their numbers and Latin runs, a vertical size and stacked
// deviations are whole, and a frame's value stays in its frame.
TEST(Pipeline, SlantedLetteringReadsAsUpright) {
    const auto path = dimtest::tmp_dir() / "italic_sheet.pdf";
    {
        dimtest::Pdf pdf(path, 842, 595);
        pdf.rect(20, 20, 822, 575);
        italic(pdf, 520, 380, "技术要求", 14);
        const char* clauses[] = {"1.调质处理220～250HBW。", "2.未注公差按GB/T 1804-c。", "3.未注倒角C1。"};
        for (int i = 0; i < 3; ++i) italic(pdf, 480, 405 + 17 * i, clauses[i], 10.5);
        // a vertical size reading upward
        pdf.line(150, 100, 150, 300);
        italic(pdf, 145, 225, "80±0.05", 10, 90);
        // a diameter with its deviations stacked after it in small type
        pdf.line(260, 160, 320, 160);
        const double w = italic(pdf, 270, 156, "Ø10", 10);
        italic(pdf, 272 + w, 150, "+0.036", 6.5);
        italic(pdf, 272 + w, 158, "0", 6.5);
        // a frame: symbol, value and datum cells
        pdf.rect(400, 150, 416, 166);
        pdf.rect(416, 150, 456, 166);
        pdf.rect(456, 150, 472, 166);
        italic(pdf, 404, 162, "∥", 10);
        italic(pdf, 421, 162, "Ø0.05", 10);
        italic(pdf, 461, 162, "A", 10);
    }
    const ExtractResult r = extract(path.string());
    ASSERT_TRUE(r.tech);
    ASSERT_EQ(r.tech->items.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.tech->items[static_cast<std::size_t>(i)].seq, i + 1);
    EXPECT_TRUE(kv::text::contains(kv::text::replace_all(r.tech->items[1].raw, " ", ""), "GB/T1804-c"))
        << r.tech->items[1].raw;
    std::vector<std::string> mains;
    for (const Dimension& d : r.dimensions) mains.push_back(kv::text::replace_all(d.main_text, " ", ""));
    const Dimension* vertical = find_dim(r, "80±0.05");
    ASSERT_TRUE(vertical) << kv::text::join(mains, " | ");
    EXPECT_NEAR(vertical->angle, 90, 1);
    const Dimension* stacked = find_dim(r, "Ø10");
    ASSERT_TRUE(stacked) << kv::text::join(mains, " | ");
    EXPECT_EQ(stacked->upper_text.value_or(""), "+0.036");
    EXPECT_EQ(stacked->lower_text.value_or(""), "0");
    const Dimension* frame = find_dim(r, "∥Ø0.05A");
    ASSERT_TRUE(frame) << kv::text::join(mains, " | ");
    EXPECT_EQ(r.dimensions.size(), 3u) << kv::text::join(mains, " | ");
}

// No size the page's text holds is lost to a region it merely touches: a side view drawn standing
// on the title block's top rule (so that its line work joins the block's) keeps its sizes, a
// vertical size inside the requirements block's box is none of its clauses, and a size outside
// the frame is named in a warning.
TEST(Pipeline, SizesNextToRegionsAreKept) {
    const auto path = dimtest::tmp_dir() / "side_view_sheet.pdf";
    {
        dimtest::Pdf pdf(path, 842, 595);
        pdf.rect(20, 20, 822, 575);
        dimtest::ruled_table(pdf, 462, 495, 817, 18.75, {0, 60, 170, 230},
                             {{"零件名称", "杠杆", "图号", "JX-10-002"},
                              {"材料", "45", "比例", "1:1"},
                              {"设计", "张工", "重量", "0.3"},
                              {"单位", "江南减速机厂", "数量", "12"}},
                             13, 7, true);
        // the main view with its size
        pdf.rect(100, 150, 300, 250);
        pdf.text(190, 140, "120", 10);
        // the side view right of it, its outline standing on the title block's top rule
        pdf.rect(680, 400, 740, 495);
        pdf.line(680, 465, 740, 465);
        pdf.text(698, 461, "24", 10);
        pdf.text(770, 450, "Ø30", 10, 90);
        pdf.text(695, 485, "16", 10);
        // the requirements, a vertical size standing in their box
        pdf.text(500, 370, "技术要求", 11);
        pdf.text(470, 390, "1. 未注线性尺寸公差按GB/T 1804-m。", 8);
        pdf.text(470, 405, "2. 调质处理HB220~250。", 8);
        pdf.text(470, 420, "3. 锐边倒钝0.5。", 8);
        pdf.text(560, 420, "Ø12", 10, 90);
        // a size beyond the frame's right side
        pdf.text(826, 300, "Ø25", 6, 90);
    }
    const ExtractResult r = extract(path.string());
    std::vector<std::string> mains;
    for (const Dimension& d : r.dimensions) mains.push_back(kv::text::replace_all(d.main_text, " ", ""));
    const std::string all = kv::text::join(mains, " | ");
    for (const char* m : {"120", "24", "Ø30", "16", "Ø12"}) EXPECT_TRUE(find_dim(r, m)) << m << ": " << all;
    for (const char* m : {"1:1", "0.3", "45", "12", "JX-10-002", "0.5", "Ø25"}) EXPECT_FALSE(find_dim(r, m)) << m;
    // the side view is a view of its own
    const Dimension* side = find_dim(r, "16");
    ASSERT_TRUE(side && side->view);
    EXPECT_NE(side->view, find_dim(r, "120")->view);
    ASSERT_TRUE(r.tech);
    EXPECT_EQ(r.tech->items.size(), 3u);
    const std::string outside = "图框外有 1 处像尺寸的文字，没有列入检验计划，请对照图纸核对";
    EXPECT_NE(std::find(r.warnings.begin(), r.warnings.end(), outside), r.warnings.end())
        << kv::text::join(r.warnings, " | ");
}

// The clauses' numbers read down their column as one run, apart from the clauses, are the
// requirements block's own and no size; vertical sizes beside them, of digits alone or not, are.
TEST(Pipeline, ClauseNumbersReadDownTheirColumnAreNoSize) {
    const auto path = dimtest::tmp_dir() / "clause_number_column.pdf";
    {
        dimtest::Pdf pdf(path, 842, 595);
        pdf.rect(20, 20, 822, 575);
        pdf.rect(100, 150, 300, 250);
        pdf.text(190, 140, "120", 10);
        pdf.text(500, 370, "技术要求", 11);
        pdf.text(480, 390, "未注线性尺寸公差按GB/T 1804-m。", 8);
        pdf.text(480, 405, "调质处理HB220~250。", 8);
        pdf.text(480, 420, "锐边倒钝0.5。", 8);
        // the numbers down their column, one to a row's first line
        for (int i = 0; i < 3; ++i) pdf.text(470, 383 + 12.5 * i, std::to_string(i + 1), 8, 270);
        pdf.text(600, 420, "Ø12", 10, 90);
        pdf.text(452, 422, "25", 8, 90);  // a vertical size left of the column
    }
    const ExtractResult r = extract(path.string());
    EXPECT_TRUE(find_dim(r, "120"));
    EXPECT_TRUE(find_dim(r, "25"));
    EXPECT_TRUE(find_dim(r, "Ø12"));
    EXPECT_FALSE(find_dim(r, "123"));
    ASSERT_TRUE(r.tech);
    EXPECT_EQ(r.tech->numbers.size(), 1u);
}

TEST(Pipeline, RealDrawingsStackedDeviations) {
    struct Expect {
        const char* main;
        std::optional<std::string> upper, lower;
        std::optional<double> nominal, up, lo;
    };
    struct Case {
        const char* file;
        std::vector<Expect> dims;
    };
    const Case cases[] = {
        {"Aufspannung.PDF",
         {{"4.00", "+0.10", "-0.20", 4.0, 0.1, -0.2},
          {"7.50", "+0.10", "-0.20", 7.5, 0.1, -0.2},
          {"60.00±0.10", {}, {}, 60.0, 0.1, -0.1},
          {"6.95", {}, {}, 6.95, {}, {}},
          {"R8.05", {}, {}, 8.05, {}, {}}}},
        {"Elevator_bottom.PDF",
         {{"6.50", "+0.02", "0.00", 6.5, 0.02, 0.0},
          {"Ø3.30", "+0.20", "-0.10", 3.3, 0.2, -0.1},  // its diameter sign is drawn as line work
          {"18.48", "+0.10", "-0.03", 18.48, 0.1, -0.03},
          {"0.28", "+0.12", "-0.03", 0.28, 0.12, -0.03},
          {"90.00", {}, {}, 90.0, {}, {}},
          {"135°", {}, {}, 135.0, {}, {}}}},
        {"motor_shaft.PDF",
         {{"Ø3,99", "0", "-0,02", 3.99, 0.0, -0.02},  // the sign drawn as line work
          {"33,40", {}, {}, 33.4, {}, {}},
          {"4,50", {}, {}, 4.5, {}, {}},
          {"3,75", {}, {}, 3.75, {}, {}},
          {"3,40", {}, {}, 3.4, {}, {}},
          {"1,50", {}, {}, 1.5, {}, {}}}},
        {"P0004_REV_G.pdf",
         {{"3.6", {}, {}, 3.6, {}, {}},
          {"6.53", {}, {}, 6.53, {}, {}},
          {"25.67", {}, {}, 25.67, {}, {}},
          {"28.6", {}, {}, 28.6, {}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto results = extract_all(DRAWINGS + c.file);
        ASSERT_EQ(results.size(), 1u);
        const ExtractResult& r = results[0];
        EXPECT_EQ(r.file, c.file);
        EXPECT_EQ(r.kind, PageKind::A);
        EXPECT_TRUE(r.warnings.empty());
        ASSERT_TRUE(r.page);
        EXPECT_EQ(r.page->source, kv::pdfio::PageSource::textlayer);
        expect_consistent(r);
        for (const Dimension& d : r.dimensions) {
            EXPECT_NE(d.parsed.note, ORPHAN) << d.main_text;  // every deviation found its dimension
            EXPECT_FALSE(kv::text::contains(d.main_text, "Shaft")) << d.main_text;  // title-size note
        }
        for (const Expect& e : c.dims) {
            const Dimension* d = find_dim(r, e.main);
            ASSERT_NE(d, nullptr) << e.main;
            EXPECT_EQ(d->upper_text, e.upper) << e.main;
            EXPECT_EQ(d->lower_text, e.lower) << e.main;
            ASSERT_TRUE(d->parsed.nominal) << e.main;
            EXPECT_NEAR(*d->parsed.nominal, *e.nominal, 1e-9) << e.main;
            EXPECT_EQ(d->parsed.upper.has_value(), e.up.has_value()) << e.main;
            if (e.up && d->parsed.upper) EXPECT_NEAR(*d->parsed.upper, *e.up, 1e-9) << e.main;
            if (e.lo && d->parsed.lower) EXPECT_NEAR(*d->parsed.lower, *e.lo, 1e-9) << e.main;
            EXPECT_TRUE(d->view) << e.main;
        }
    }
}

TEST(Pipeline, RotatedPagesAreRefused) {
    const auto rotated = dimtest::tmp_dir() / "rotated90.pdf";
    dimtest::rotated_copy(DRAWINGS + "motor_shaft.PDF", rotated, 90);
    struct Case {
        std::string path;
        const char* message;
    };
    const Case cases[] = {{rotated.string(), "页面带 /Rotate=90，暂不支持"},
                          {DRAWINGS + "nist_ftc_06_asme1_rd.pdf", "页面带 /Rotate=270，暂不支持"}};
    for (const Case& c : cases) {
        try {
            extract_all(c.path);
            ADD_FAILURE() << c.path << " was read";
        } catch (const kv::NotImplementedError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(Pipeline, ProgressLabels) {
    // One page: the bare text.
    {
        Recorder rec;
        extract_all(DRAWINGS + "motor_shaft.PDF", rec.progress());
        ASSERT_FALSE(rec.reports.empty());
        EXPECT_EQ(rec.reports.front(), (std::pair<double, std::string>{0.0, "读取文字"}));
        EXPECT_DOUBLE_EQ(rec.reports.back().first, 1.0);
        EXPECT_EQ(rec.reports.back().second, "读取文字");
    }
    // Five pages: page 2 reports from 0.2 under its label, and nothing goes backwards.
    const auto path = dimtest::tmp_dir() / "five_pages.pdf";
    {
        dimtest::Pdf pdf(path, 595, 842);
        for (int i = 0; i < 5; ++i) {
            pdf.text(100, 100, "30 45 120 Ø20 R5 C1 2X45° " + std::to_string(i), 10);
            if (i < 4) pdf.next_page();
        }
    }
    Recorder rec;
    const auto results = extract_all(path.string(), rec.progress());
    ASSERT_EQ(results.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)].page_no, i);
    const auto it = std::find_if(rec.reports.begin(), rec.reports.end(),
                                 [](const auto& r) { return r.second == "第 2/5 页 · 读取文字"; });
    ASSERT_NE(it, rec.reports.end());
    EXPECT_NEAR(it->first, 0.2, 1e-12);
    EXPECT_TRUE(rec.never_back());
    EXPECT_DOUBLE_EQ(rec.reports.back().first, 1.0);
    EXPECT_EQ(rec.reports.back().second, "第 5/5 页 · 读取文字");
}

// A table of general tolerances printed beside the title block without rulings, its values
// further along each line than a word gap: a region of the page (none of its cells a size) and a
// requirement item of its own, while the sizes in the view and a text beside the table stay as
// they were. A template whose fields were left blank declares nothing and is no such region.
TEST(Pipeline, GeneralToleranceTablesAreRegionsOfThePage) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, double>> lines;  // text and x of each part of a line
        bool declares;
    };
    const Case cases[] = {
        {"banded table",
         {{"UNLESS OTHERWISE SPECIFIED", 300}, {"DEFAULT TOLERANCES:", 300}, {"0.00 to 6.35", 300}, {"+/- 0.05", 370},
          {"6.35 to 25.4", 300}, {"+/- 0.10", 370}, {"25.4 to 101.6", 300}, {"+/- 0.15", 370}},
         true},
        {"decimal places", {{"TOLERANCES:", 300}, {"X.X ±0.1", 300}, {"X.XX ±0.05", 300}, {"X.XXX ±0.005", 300}},
         true},
        {"blank template", {{"UNLESS OTHERWISE SPECIFIED:", 300}, {"TOLERANCES:", 300}, {"LINEAR:", 300},
                            {"ANGULAR:", 300}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dimtest::tmp_dir() / "tolerance_table.pdf";
        {
            dimtest::Pdf pdf(path, 842, 595);
            framed_sheet(pdf);
            pdf.rect(100, 150, 300, 250);
            pdf.text(180, 140, "120", 10);
            pdf.text(310, 205, "12.5", 10);
            // the table's lines, 9 pt apart; a part further right than the first stands on its line
            double y = 480;
            for (std::size_t i = 0; i < c.lines.size(); ++i) {
                const auto& [text, x] = c.lines[i];
                if (i > 0 && x == c.lines.front().second) y += 9;
                pdf.text(x, y, text, 6);
            }
            pdf.text(420, 489, "30", 10);  // a size well right of the table's lines
        }
        const ExtractResult r = extract(path.string());
        std::set<std::string> mains;
        for (const Dimension& d : r.dimensions) mains.insert(kv::text::replace_all(d.main_text, " ", ""));
        for (const char* m : {"120", "12.5", "30"}) EXPECT_TRUE(mains.count(m)) << m;
        const bool noted = r.tech && !r.tech->items.empty() && r.tech->items.back().note &&
                           kv::text::contains(r.tech->items.back().raw, "TOLERANCES");
        EXPECT_EQ(noted, c.declares);
        if (!c.declares) continue;
        EXPECT_EQ(mains.size(), 3u) << kv::text::join(std::vector<std::string>(mains.begin(), mains.end()), " | ");
        EXPECT_EQ(r.tech->items.back().runs.size() >= c.lines.size(), true);
    }
}

TEST(Pipeline, TitleBlockRequirementsAndChineseNotes) {
    const auto path = dimtest::tmp_dir() / "gb_sheet.pdf";
    {
        dimtest::Pdf pdf(path, 842, 595);
        pdf.rect(20, 20, 822, 575);
        // Title block: a ruled table of labels and values in the lower right corner.
        dimtest::ruled_table(pdf, 462, 495, 817, 18.75, {0, 60, 170, 230},
                             {{"零件名称", "传动轴", "图号", "KV-2026-001"},
                              {"材料", "45钢", "比例", "1:1"},
                              {"设计", "张工", "审核", "李工"},
                              {"单位", "苏州精工机械有限公司", "数量", "12"}},
                             13, 7, true);
        // Requirements block.
        pdf.text(500, 370, "技术要求", 11);
        pdf.text(470, 390, "1. 未注线性尺寸公差按GB/T 1804-m。", 8);
        pdf.text(470, 405, "2. 调质处理HB220~250。", 8);
        pdf.text(470, 420, "3. 锐边倒钝0.5。", 8);
        // Dimensions on the drawing, a Chinese callout and a loose general-tolerance note.
        pdf.rect(100, 150, 300, 250);
        pdf.text(180, 140, "120", 10);
        pdf.text(310, 205, "Ø40h6", 10);
        pdf.text(100, 300, "4-M6-6H 倒角Ø6", 10);
        pdf.text(100, 340, "未注公差 ±0.05", 10);
    }
    const ExtractResult r = extract(path.string());
    EXPECT_EQ(r.kind, PageKind::A);
    ASSERT_FALSE(r.tables.empty());
    ASSERT_TRUE(r.tech);
    std::vector<Rect> aside = r.tables;
    aside.push_back(r.tech->bbox);
    for (const Dimension& d : r.dimensions) {
        const double cx = (d.bbox[0] + d.bbox[2]) / 2, cy = (d.bbox[1] + d.bbox[3]) / 2;
        for (const Rect& a : aside)
            EXPECT_FALSE(cx >= a[0] && cx <= a[2] && cy >= a[1] && cy <= a[3]) << d.main_text;
    }
    std::set<std::string> mains;
    for (const Dimension& d : r.dimensions) mains.insert(kv::text::replace_all(d.main_text, " ", ""));
    for (const char* m : {"120", "Ø40h6", "4-M6-6H", "Ø6"}) EXPECT_TRUE(mains.count(m)) << m;
    for (const char* m : {"1:1", "12", "KV-2026-001", "0.5", "±0.05"}) EXPECT_FALSE(mains.count(m)) << m;
    // The loose note is the last requirement item, numbered after the block's own items.
    ASSERT_FALSE(r.tech->items.empty());
    const TechItem& last = r.tech->items.back();
    EXPECT_TRUE(kv::text::contains(last.raw, "未注公差")) << last.raw;
    ASSERT_TRUE(last.seq);
    int top = 0;
    for (std::size_t i = 0; i + 1 < r.tech->items.size(); ++i) top = std::max(top, r.tech->items[i].seq.value_or(0));
    EXPECT_EQ(*last.seq, top + 1);
}

// The 其余 roughness standing close after a clause, its value lettered smaller on the symbol's
// bar a little above the clause's line, is no part of the clause.
TEST(Pipeline, RoughnessCloseAfterAClauseStaysOutOfIt) {
    const auto path = dimtest::tmp_dir() / "roughness_by_clause.pdf";
    {
        dimtest::Pdf pdf(path, 842, 595);
        framed_sheet(pdf);
        pdf.rect(100, 150, 300, 250);
        pdf.text(180, 140, "120", 10);
        pdf.text(500, 370, "技术要求", 11);
        pdf.text(470, 390, "1. 调质处理HB220~250。", 8);
        pdf.text(470, 405, "2. 未注倒角C0.5。", 8);
        const double sx = 470 + pdf.width("2. 未注倒角C0.5。", 8) + 16;  // two em on
        pdf.line(sx, 401, sx + 2, 405);
        pdf.line(sx + 2, 405, sx + 6, 397);
        pdf.line(sx + 6, 397, sx + 26, 397);
        pdf.text(sx + 8, 402, "Ra 6.3", 6);
        pdf.text(sx + 28, 405, "( )", 8);
        pdf.text(470, 420, "3. 锐边倒钝。", 8);
    }
    const ExtractResult r = extract(path.string());
    ASSERT_TRUE(r.tech);
    std::vector<std::string> raws;
    for (const TechItem& it : r.tech->items) raws.push_back(it.raw);
    EXPECT_EQ(raws, (std::vector<std::string>{"调质处理HB220~250。", "未注倒角C0.5。", "锐边倒钝。"}));
    // and what stays out of it is no size either
    EXPECT_FALSE(find_dim(r, "Ra 6.3") || find_dim(r, "6.3"));
}

TEST(Pipeline, SizesBoxedOnTheirOwnAreExactOnTextPages) {
    const auto path = dimtest::tmp_dir() / "boxed_sizes.pdf";
    {
        dimtest::Pdf pdf(path, 842, 595);
        framed_sheet(pdf);
        pdf.rect(200, 150, 500, 350);  // the part
        pdf.line(200, 120, 500, 120);
        pdf.text(330, 116, "300", 10);  // on its dimension line
        pdf.text(510, 250, "200±0.1", 10, 90.0);
        const double w = pdf.width("Ø80", 10);
        pdf.text(600, 200, "Ø80", 10);  // a pitch circle, boxed
        pdf.rect(597, 189, 603 + w, 203);
        pdf.text(600, 260, "56", 10, 90.0);  // upright, boxed with it
        pdf.rect(589, 257 - pdf.width("56", 10), 603, 263);
        // a frame: symbol cell, value cell, datum cell
        pdf.rect(600, 300, 612, 314);
        pdf.rect(612, 300, 640, 314);
        pdf.rect(640, 300, 652, 314);
        pdf.line(602, 312, 610, 302);
        pdf.text(615, 311, "0.05", 10);
        pdf.text(643, 311, "A", 10);
    }
    const ExtractResult r = extract(path.string());
    ASSERT_EQ(r.kind, PageKind::A);
    for (const char* exact : {"Ø80", "56"}) {
        const Dimension* d = find_dim(r, exact);
        ASSERT_TRUE(d) << exact;
        EXPECT_TRUE(d->parsed.is_exact) << exact;
        EXPECT_NE(d->parsed.note.find("理论正确尺寸"), std::string::npos) << exact;
    }
    const Dimension* plain = find_dim(r, "300");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->parsed.is_exact);
    for (const Dimension& d : r.dimensions)
        if (kv::text::contains(d.main_text, "0.05")) {
            EXPECT_FALSE(d.parsed.is_exact) << d.main_text;
        }
}

// Feature labels written as a letter and a smaller lowered digit, each its own text object as
// other CAD programs write them: the digits are no dimensions.
TEST(Pipeline, LabelIndexesAreNoDimensions) {
    const auto path = dimtest::tmp_dir() / "labels.pdf";
    {
        dimtest::Pdf pdf(path, 842, 595);
        framed_sheet(pdf);
        pdf.rect(200, 150, 500, 350);
        pdf.text(330, 140, "300", 10);
        pdf.text(510, 260, "Ø85", 10);
        for (const auto& [x, i] : {std::pair{260.0, "1"}, std::pair{420.0, "2"}}) {
            pdf.text(x, 250, "B", 10);
            pdf.text(x + pdf.width("B", 10) + 0.5, 253.5, i, 7);
        }
    }
    const ExtractResult r = extract(path.string());
    ASSERT_EQ(r.kind, PageKind::A);
    std::vector<std::string> mains;
    for (const Dimension& d : r.dimensions) mains.push_back(kv::text::replace_all(d.main_text, " ", ""));
    std::sort(mains.begin(), mains.end());
    EXPECT_EQ(mains, (std::vector<std::string>{"300", "Ø85"}));
}

TEST(Pipeline, ZoneMarksDatesAndSheetCountsAreNoDimensions) {
    // An A4 sheet in the English manner: zone marks 1-6 and A-D between the border and the inner
    // frame, whose sides are drawn piece by piece between the marks; a title block without Chinese
    // captions in the frame's corner; a revision note and title lines with dates outside it.
    const double W = 842, H = 595, M = 30;
    const auto path = dimtest::tmp_dir() / "zoned_sheet.pdf";
    {
        dimtest::Pdf pdf(path, W, H);
        pdf.rect(10, 10, W - 10, H - 10);
        for (int i = 0; i < 6; ++i) {
            const double a = M + (W - 2 * M) * i / 6, b = M + (W - 2 * M) * (i + 1) / 6;
            pdf.line(a, M, b, M);
            pdf.line(a, H - M, b, H - M);
            if (i > 0) {
                pdf.line(a, 10, a, M);
                pdf.line(a, H - M, a, H - 10);
            }
            const std::string n = std::to_string(6 - i);
            pdf.text((a + b) / 2 - 3, 25, n, 9);
            pdf.text((a + b) / 2 - 3, H - 14, n, 9);
        }
        for (int i = 0; i < 4; ++i) {
            const double a = M + (H - 2 * M) * i / 4, b = M + (H - 2 * M) * (i + 1) / 4;
            pdf.line(M, a, M, b);
            pdf.line(W - M, a, W - M, b);
            const std::string l(1, static_cast<char>('D' - i));
            pdf.text(16, (a + b) / 2 + 3, l, 9);
            pdf.text(W - 24, (a + b) / 2 + 3, l, 9);
        }
        // Title block in the corner, captions small in their cells.
        dimtest::ruled_table(pdf, W - M - 320, H - M - 90, W - M, 30, {0, 160, 240},
                             {{"Drawn 2024-06-14", "Checked 14.06.2024", "Appr. 11/10/2017"},
                              {"Title Bracket", "Rev. B", "Sheet 1/1"},
                              {"DWG NO 4711-02", "Scale 1:2", "1/1"}},
                             18, 8, false);
        // The part and its dimensions; a revision note with a date above the title block.
        pdf.rect(150, 150, 350, 300);
        pdf.text(240, 140, "200", 10);
        pdf.text(360, 230, "Ø12", 10);
        pdf.text(240, 320, "40±0.1", 10);
        pdf.text(500, 380, "B  2024-06-14", 8);
        pdf.text(500, 395, "2 of 2", 8);
        // Title lines with a date after a name and its hyphen, and a date in the short GB form.
        pdf.text(500, 410, "Motor Shaft- 11.8.2020", 8);
        pdf.text(500, 425, "张明 25-04-10", 8);
    }
    const ExtractResult r = extract(path.string());
    ASSERT_EQ(r.kind, PageKind::A);
    expect_consistent(r);
    std::multiset<std::string> mains;
    for (const Dimension& d : r.dimensions) mains.insert(kv::text::replace_all(d.main_text, " ", ""));
    EXPECT_EQ(mains, (std::multiset<std::string>{"200", "Ø12", "40±0.1"}));
    ASSERT_EQ(r.tables.size(), 1u);
    EXPECT_EQ(r.title.drawing_no, "");  // no enlarged number: better empty than a guess
}

// A gear's ruled parameter table in the sheet's upper right corner: none of its design data
// becomes a dimension, nor is the mating gear's drawing number read as the drawing's own; a
// common normal length with its own stacked deviations leaves the table out with a warning.
TEST(Pipeline, ParameterTablesAreNoDimensions) {
    const double W = 1190, H = 842;
    for (const bool normal_length : {false, true}) {
        SCOPED_TRACE(normal_length ? "with the common normal length" : "design data only");
        const auto path = dimtest::tmp_dir() / (normal_length ? "gear_wk.pdf" : "gear.pdf");
        {
            dimtest::Pdf pdf(path, W, H);
            std::vector<std::vector<std::string>> rows = {{"模数", "m", "3"},
                                                          {"齿数", "z", "36"},
                                                          {"压力角", "α", "20°"},
                                                          {"变位系数", "x", "0"},
                                                          {"精度等级", "7 GB/T 10095.1"},
                                                          {"单个齿距极限偏差", "±fpt", "±0.012"},
                                                          {"配对齿轮 图号", "", "JX-09-002"}};
            if (normal_length) rows.push_back({"公法线长度", "Wk", "41.366"});
            dimtest::ruled_table(pdf, W - 300, 20, W - 20, 22, {0, 140, 190}, rows, 15, 9, true);
            if (normal_length) {
                const double y = 20 + 22 * 7;
                pdf.text(W - 60, y + 10, "-0.065", 6);
                pdf.text(W - 60, y + 17, "-0.117", 6);
            }
            pdf.rect(200, 300, 320, 420);
            pdf.text(330, 365, "Ø30H7", 10);
            pdf.text(250, 440, "40", 10);
        }
        const ExtractResult r = extract(path.string());
        ASSERT_EQ(r.kind, PageKind::A);
        expect_consistent(r);
        std::multiset<std::string> mains;
        for (const Dimension& d : r.dimensions) mains.insert(kv::text::replace_all(d.main_text, " ", ""));
        EXPECT_EQ(mains, (std::multiset<std::string>{"Ø30H7", "40"}));
        EXPECT_EQ(r.title.drawing_no, "");
        const bool warned = std::find(r.warnings.begin(), r.warnings.end(), DESIGN_TABLE_DEVIATION) != r.warnings.end();
        EXPECT_EQ(warned, normal_length);
    }
}

namespace {

using kv::pdfio::Char;
using kv::pdfio::Segment;

void put_text(kv::pdfio::PageData& p, const std::string& s, double x, double y, double h, double score = 0.95) {
    const double w = 0.6 * h;
    for (const std::string& ch : kv::text::chars(s)) {
        if (ch != " ") {
            Char c;
            c.text = ch;
            c.x0 = x;
            c.x1 = x + w;
            c.y0 = y;
            c.y1 = y + h;
            c.size = h;
            c.score = score;
            p.chars.push_back(c);
        }
        x += w;
    }
}

// Recognition stand-in: a scripted page model, with the calls it received.
class Scripted : public RecognisedPageSource {
public:
    mutable int dpi_calls = 0;
    mutable int pictures = 0;
    mutable double asked_w = 0, asked_h = 0;
    double analysis_dpi(double width, double height) const override {
        ++dpi_calls;
        asked_w = width;
        asked_h = height;
        return 36.0;
    }
    kv::pdfio::PageData read_page(const kv::pdfio::Image& picture, double width, double height,
                                  const kv::progress::Progress& progress) const override {
        ++pictures;
        EXPECT_FALSE(picture.empty());
        progress(0.5, "识别文字");
        progress(1.0, "取图线");
        kv::pdfio::PageData p;
        p.width = width;
        p.height = height;
        p.source = kv::pdfio::PageSource::ocr;
        p.image_cover = 1.0;
        // A number boxed by frame lines with a symbol cell to its left.
        put_text(p, "0.02", 200, 100, 10);
        const double x0 = 200, y0 = 100, y1 = 110;
        for (const Segment& s : std::vector<Segment>{{180, y0 - 3, 240, y0 - 3}, {180, y1 + 3, 240, y1 + 3},
                                                     {x0, y0 - 3, x0, y1 + 3}, {x0 - 16, y0 - 3, x0 - 16, y1 + 3}})
            p.segments.push_back(s);
        put_text(p, "A1", 100, 300, 10);   // a view label
        put_text(p, "R5", 100, 350, 10);
        put_text(p, "C2", 200, 350, 10);
        put_text(p, "AB12", 300, 350, 10);
        put_text(p, "05", 100, 400, 10);   // a decimal point that was not read
        put_text(p, "Ø30", 200, 400, 10, 0.3);
        return p;
    }
};

}  // namespace

TEST(Pipeline, RecognisedPages) {
    // A vector page without text ("C") and a page covered by a coarse picture ("B").
    const auto line_page = dimtest::tmp_dir() / "linework.pdf";
    {
        dimtest::Pdf pdf(line_page, 595, 842);
        for (int i = 0; i < 60; ++i) pdf.line(50, 50 + 12 * i, 500, 50 + 12 * i);
    }
    const auto scan_page = dimtest::tmp_dir() / "scan.pdf";
    {
        dimtest::Pdf pdf(scan_page, 595, 842);
        pdf.picture(0, 0, 595, 842, 119, 168);  // 0.2 pixels per point
    }
    struct Case {
        std::filesystem::path path;
        PageKind kind;
        bool low_res;
    };
    const Case cases[] = {{line_page, PageKind::C, false}, {scan_page, PageKind::B, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        Scripted ocr;
        Recorder rec;
        const ExtractResult r = extract(c.path.string(), 0, rec.progress(), &ocr);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(ocr.dpi_calls, 1);
        EXPECT_EQ(ocr.pictures, 1);
        EXPECT_DOUBLE_EQ(ocr.asked_w, 595);
        EXPECT_DOUBLE_EQ(ocr.asked_h, 842);
        ASSERT_TRUE(r.page);
        EXPECT_EQ(r.page->source, kv::pdfio::PageSource::ocr);
        ASSERT_GE(r.warnings.size(), 1u);
        EXPECT_EQ(r.warnings[0], SCAN_WARNING);
        EXPECT_EQ(r.warnings.size(), c.low_res ? 2u : 1u);
        if (c.low_res) EXPECT_TRUE(kv::text::starts_with(r.warnings[1], "图片分辨率偏低：尺寸字约 ")) << r.warnings[1];

        EXPECT_EQ(find_dim(r, "A1"), nullptr);
        for (const char* kept : {"R5", "C2", "AB12"}) EXPECT_NE(find_dim(r, kept), nullptr) << kept;
        for (const Dimension& d : r.dimensions) {
            EXPECT_EQ(d.source, kv::pdfio::PageSource::ocr);
            EXPECT_EQ(d.page, 0);
        }
        const Dimension* boxed = find_dim(r, "0.02");
        ASSERT_NE(boxed, nullptr);
        EXPECT_EQ(boxed->parsed.category, std::optional<std::string>("gdt"));
        EXPECT_DOUBLE_EQ(boxed->confidence(), 0.5);
        const Dimension* zero = find_dim(r, "05");
        ASSERT_NE(zero, nullptr);
        EXPECT_LE(zero->confidence(), 0.3);
        EXPECT_FALSE(zero->parsed.nominal);
        const Dimension* doubtful = find_dim(r, "Ø30");
        ASSERT_NE(doubtful, nullptr);
        EXPECT_TRUE(kv::text::ends_with(doubtful->parsed.note, "有的字认得不太准，请核对"));

        // Progress: rendering at 0, recognition inside 0.05..0.95, sorting at 0.95, then 1.0.
        ASSERT_GE(rec.reports.size(), 4u);
        EXPECT_EQ(rec.reports[0], (std::pair<double, std::string>{0.0, "渲染图纸"}));
        EXPECT_NEAR(rec.reports[1].first, 0.5, 1e-12);
        EXPECT_EQ(rec.reports[1].second, "识别文字");
        EXPECT_NEAR(rec.reports[2].first, 0.95, 1e-12);
        EXPECT_EQ(rec.reports[2].second, "取图线");
        EXPECT_NEAR(rec.reports[3].first, 0.95, 1e-12);
        EXPECT_EQ(rec.reports[3].second, "整理尺寸");
        EXPECT_EQ(rec.reports.back(), (std::pair<double, std::string>{1.0, "整理尺寸"}));
        EXPECT_TRUE(rec.never_back());
    }
}

namespace {

// A sheet whose title block and note are text, but whose dimension figures are drawn as glyph
// outlines: three dimensions with filled arrowheads.
void lettered_sheet(const std::filesystem::path& path) {
    dimtest::Pdf pdf(path, 842, 595);
    pdf.rect(20, 20, 822, 575);
    dimtest::ruled_table(pdf, 522, 494, 822, 27, {0, 70, 180, 230},
                         {{"零件名称", "支座", "比例", "1:1"},
                          {"图号", "ZZ-2026-07", "材料", "Q235A"},
                          {"设计", "张工", "审核", "李工"}},
                         19, 8, false);
    pdf.rect(150, 200, 450, 350);
    const std::pair<double, double> dims[3][2] = {
        {{150, 170}, {450, 170}}, {{480, 200}, {480, 350}}, {{150, 380}, {300, 380}}};
    for (const auto& d : dims) {
        const auto [a, b] = d;
        pdf.line(a.first, a.second, b.first, b.second);
        pdf.arrowhead(a.first, a.second, a.first - b.first, a.second - b.second);
        pdf.arrowhead(b.first, b.second, b.first - a.first, b.second - a.second);
    }
    pdf.outline_text(290, 166, "300", 10);
    pdf.outline_text(484, 280, "150", 10);
    pdf.outline_text(214, 376, "Ø40", 10);
}

// Recognition that finds the given texts on every picture it reads.
struct Found {
    const char* text;
    double x, y, h;
};
class FindsTexts : public RecognisedPageSource {
public:
    explicit FindsTexts(std::vector<Found> texts) : texts_(std::move(texts)) {}
    mutable int pictures = 0;
    double analysis_dpi(double, double) const override { return 36.0; }
    kv::pdfio::PageData read_page(const kv::pdfio::Image&, double width, double height,
                                  const kv::progress::Progress&) const override {
        ++pictures;
        kv::pdfio::PageData p;
        p.width = width;
        p.height = height;
        p.source = kv::pdfio::PageSource::ocr;
        for (const Found& f : texts_) put_text(p, f.text, f.x, f.y, f.h);
        return p;
    }

private:
    std::vector<Found> texts_;
};

// Recognition of that sheet: the three figures, and the title block's number read again.
FindsTexts lettered_sheet_reading() {
    return FindsTexts(
        {{"300", 290, 157, 10}, {"150", 484, 271, 10}, {"Ø40", 214, 367, 10}, {"ZZ-2026-07", 597, 534, 7}});
}

}  // namespace

TEST(Pipeline, FiguresDrawnAsLineWorkAreReadByRecognition) {
    const auto path = dimtest::tmp_dir() / "lettered.pdf";
    lettered_sheet(path);
    ASSERT_GE(kv::pdfio::load_page(path.string()).chars.size(), 20u);
    FindsTexts ocr = lettered_sheet_reading();
    const ExtractResult r = extract(path.string(), 0, kv::progress::NO_PROGRESS, &ocr);
    EXPECT_EQ(ocr.pictures, 1);
    EXPECT_EQ(r.kind, PageKind::C);
    EXPECT_EQ(r.warnings, std::vector<std::string>{std::string(STROKE_LETTERING_READ)});
    std::multiset<std::string> mains;
    for (const Dimension& d : r.dimensions) {
        mains.insert(kv::text::replace_all(d.main_text, " ", ""));
        EXPECT_EQ(d.source, kv::pdfio::PageSource::ocr);
    }
    EXPECT_EQ(mains, (std::multiset<std::string>{"300", "150", "Ø40"}));
    // The title block is read from the text layer, the drawing number included, and its
    // text is there once.
    EXPECT_EQ(r.title.drawing_no, "ZZ-2026-07");
    EXPECT_EQ(r.title.material, "Q235A");
    ASSERT_TRUE(r.page);
    EXPECT_EQ(std::count_if(r.page->chars.begin(), r.page->chars.end(),
                            [](const kv::pdfio::Char& c) { return c.text == "Z"; }),
              2);

    // Without recognition the page is read as a text page and says what it could not read.
    set_recognised_page_source(nullptr);
    const ExtractResult t = extract(path.string());
    EXPECT_EQ(t.kind, PageKind::A);
    EXPECT_TRUE(t.dimensions.empty());
    EXPECT_EQ(t.warnings, std::vector<std::string>{std::string(STROKE_LETTERING_UNREAD)});

    // The same sheet with its figures as text is an ordinary text page.
    const auto plain = dimtest::tmp_dir() / "lettered_as_text.pdf";
    {
        dimtest::Pdf pdf(plain, 842, 595);
        pdf.rect(150, 200, 450, 350);
        for (const auto& [x, y] :
             std::vector<std::pair<double, double>>{{150, 170}, {450, 170}, {150, 380}, {300, 380}})
            pdf.arrowhead(x, y, x < 200 ? -1 : 1, 0);
        pdf.line(150, 170, 450, 170);
        pdf.line(150, 380, 300, 380);
        pdf.text(290, 166, "300", 10);
        pdf.text(214, 376, "Ø40", 10);
        pdf.text(500, 500, "零件名称 支座 比例 1:1 图号 ZZ-2026-07", 8);
    }
    FindsTexts unused = lettered_sheet_reading();
    const ExtractResult u = extract(plain.string(), 0, kv::progress::NO_PROGRESS, &unused);
    EXPECT_EQ(u.kind, PageKind::A);
    EXPECT_EQ(unused.pictures, 0);
    EXPECT_TRUE(u.warnings.empty());
}

TEST(Pipeline, RecognitionMissing) {
    const auto line_page = dimtest::tmp_dir() / "linework_only.pdf";
    {
        dimtest::Pdf pdf(line_page, 595, 842);
        for (int i = 0; i < 60; ++i) pdf.line(50, 50 + 12 * i, 500, 50 + 12 * i);
    }
    set_recognised_page_source(nullptr);
    EXPECT_THROW(extract(line_page.string()), kv::NotImplementedError);
    auto scripted = std::make_shared<Scripted>();
    set_recognised_page_source(scripted);
    EXPECT_EQ(extract(line_page.string()).kind, PageKind::C);
    EXPECT_EQ(scripted->pictures, 1);
    set_recognised_page_source(nullptr);
}

// A frame whose symbol is set larger than its digits (a symbol font's loose box is taller) is a
// frame, not title lettering; lettering of that size without a frame symbol still is.
TEST(Pipeline, FramesWithTallSymbolsStay) {
    const auto path = dimtest::tmp_dir() / "tall_symbols.pdf";
    {
        dimtest::Pdf pdf(path, 842, 595);
        pdf.rect(20, 20, 822, 575);
        pdf.rect(100, 150, 300, 250);
        pdf.text(180, 140, "120", 10);
        pdf.text(310, 205, "Ø40h6", 10);
        pdf.text(180, 270, "80±0.1", 10);
        // frame cells: ⊥ at 1.6 times the digits, then 0.03 and A
        const double y = 330, h = 16;
        pdf.rect(100, y - 12, 100 + h, y + 4);
        pdf.text(102, y + 2, "⊥", 16);
        pdf.rect(100 + h, y - 12, 150, y + 4);
        pdf.text(120, y, "0.03", 10);
        pdf.rect(150, y - 12, 166, y + 4);
        pdf.text(154, y, "A", 10);
        pdf.text(400, 400, "JX-2026", 16);  // lettering as large as the symbol
    }
    const ExtractResult r = extract(path.string());
    const Dimension* frame = nullptr;
    for (const Dimension& d : r.dimensions)
        if (kv::text::contains(d.main_text, "⊥")) frame = &d;
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(kv::text::replace_all(frame->main_text, " ", ""), "⊥0.03A");
    EXPECT_EQ(find_dim(r, "JX-2026"), nullptr);
    EXPECT_NE(find_dim(r, "120"), nullptr);
}

// Sizes with their limits stacked small after them, where the limits outnumber the sizes on
// the page: the sizes are dimension lettering, not title lettering, and keep their limits.
TEST(Pipeline, SizesOutnumberedByTheirLimitsStay) {
    const auto path = dimtest::tmp_dir() / "limits_outnumber.pdf";
    struct Size {
        const char* main;
        const char* up;
        const char* low;
        double x, y;
    };
    const Size sizes[] = {
        {"30", "+0.1", "0", 120, 200}, {"45", "+0.050", "-0.025", 300, 200}, {"8", "0", "-0.1", 480, 200}};
    {
        dimtest::Pdf pdf(path, 842, 595);
        pdf.rect(20, 20, 822, 575);
        pdf.rect(100, 250, 600, 400);
        for (const Size& z : sizes) {
            pdf.text(z.x, z.y, z.main, 10);
            const double after = z.x + 6.5 * std::string(z.main).size();
            pdf.text(after, z.y - 5, z.up, 6.5);
            pdf.text(after, z.y + 1, z.low, 6.5);
        }
    }
    const ExtractResult r = extract(path.string());
    for (const Size& z : sizes) {
        const Dimension* d = find_dim(r, z.main);
        ASSERT_NE(d, nullptr) << z.main;
        EXPECT_EQ(d->upper_text, std::optional<std::string>(z.up)) << z.main;
        EXPECT_EQ(d->lower_text, std::optional<std::string>(z.low)) << z.main;
    }
    for (const Dimension& d : r.dimensions) EXPECT_NE(d.parsed.note, ORPHAN) << d.main_text;
}

// Dimensions lettered twice the size of the many small numbers in a page's notes keep their
// rows: the dimension line, its arrowheads or the leader the text stands on make a run a
// dimension whatever its size, and the sizes measured are theirs. Lettering larger again and
// without a dimension line is still title lettering.
TEST(Pipeline, DimensionLetteringLargerThanTheNotesStays) {
    const auto path = dimtest::tmp_dir() / "large_dimensions.pdf";
    const double big = 16;
    {
        dimtest::Pdf pdf(path, 842, 595);
        framed_sheet(pdf);
        pdf.rect(100, 200, 400, 350);
        // 300 over the part, its arrowheads drawn apart at the back of the line's ends
        pdf.line(100, 200, 100, 150);
        pdf.line(400, 200, 400, 150);
        pdf.line(106, 160, 394, 160);
        pdf.arrowhead(100, 160, -1, 0, 6);
        pdf.arrowhead(400, 160, 1, 0, 6);
        pdf.text(225, 154, "300", big);
        // 150±0.1 upright beside it
        pdf.line(400, 200, 450, 200);
        pdf.line(400, 350, 450, 350);
        pdf.line(440, 200, 440, 350);
        pdf.arrowhead(440, 200, 0, -1, 6);
        pdf.arrowhead(440, 350, 0, 1, 6);
        pdf.text(434, 320, "150±0.1", big, 90);
        // Ø20 on the shelf of a leader from the hole
        pdf.rect(240, 265, 260, 285);
        pdf.line(260, 265, 300, 235);
        pdf.line(300, 235, 340, 235);
        pdf.arrowhead(260, 265, -40, 30, 6);
        pdf.text(302, 232, "Ø20", big);
        // the notes: a column of small numbers
        for (int i = 0; i < 14; ++i) pdf.text(560, 60 + 14 * i, std::to_string(i + 1) + ".5", 8);
        pdf.text(560, 300, "2026", big);     // as large as the dimensions, no line: kept by its size
        pdf.text(560, 380, "JX-2026", 2 * big);  // title lettering
    }
    const ExtractResult r = extract(path.string());
    for (const char* size : {"300", "150±0.1", "Ø20", "2026", "1.5", "14.5"}) EXPECT_NE(find_dim(r, size), nullptr) << size;
    EXPECT_EQ(find_dim(r, "JX-2026"), nullptr);
}

// An assembly drawing's parts list under a header row of English words and its item balloons (a
// number alone in a circle) give no rows; a size beside a balloon, a number in a circle crossed by
// a line and a size in a circle too small to hold it stay sizes. A number without deviations that
// no dimension line belongs to is in doubt: it reads like a view's label.
TEST(Pipeline, PartsListsAndBalloonsAreNoDimensions) {
    const auto path = dimtest::tmp_dir() / "assembly.pdf";
    const auto circle = [](dimtest::Pdf& pdf, double cx, double cy, double r) {
        cairo_new_sub_path(pdf.cr);
        cairo_arc(pdf.cr, cx, cy, r, 0, 2 * M_PI);
        cairo_stroke(pdf.cr);
    };
    {
        dimtest::Pdf pdf(path, 842, 595);
        framed_sheet(pdf);
        // the parts list, its header at the bottom as it stands in GB drawings
        dimtest::ruled_table(pdf, 462, 405, 817, 15, {0, 40, 150, 200, 260},
                             {{"2", "JX-02", "PIN", "4", "45"}, {"1", "JX-01", "BASE", "1", "HT200"},
                              {"ITEM", "PART NO.", "DESCRIPTION", "QTY", "MATERIAL"}},
                             11, 8, true);
        // the part with a dimensioned length
        pdf.rect(100, 200, 300, 300);
        pdf.line(100, 300, 100, 340);
        pdf.line(300, 300, 300, 340);
        pdf.line(100, 330, 300, 330);
        pdf.arrowhead(100, 330, -1, 0, 6);
        pdf.arrowhead(300, 330, 1, 0, 6);
        pdf.text(190, 326, "200", 10);
        // balloons 1 and 2, their leaders ending on the part; a size standing beside balloon 2
        circle(pdf, 150, 150, 9);
        pdf.text(146.5, 153.5, "1", 10);
        pdf.line(156, 157, 180, 230);
        circle(pdf, 350, 150, 9);
        pdf.text(343, 153.5, "12", 10);
        pdf.line(344, 157, 290, 220);
        pdf.text(365, 153.5, "25", 10);
        // a number in a circle crossed by a line, a size in a circle too small to hold it
        circle(pdf, 450, 250, 12);
        pdf.line(438, 250, 462, 250);
        pdf.text(446.5, 247, "6", 10);
        circle(pdf, 550, 250, 4);
        pdf.text(540, 253.5, "Ø40", 10);
        // a view's label
        pdf.text(200, 380, "2", 10);
    }
    const ExtractResult r = extract(path.string());
    for (const char* gone : {"1", "12", "JX-01", "HT200", "PIN", "45", "4"}) EXPECT_EQ(find_dim(r, gone), nullptr) << gone;
    for (const char* size : {"200", "25", "6", "Ø40"}) EXPECT_NE(find_dim(r, size), nullptr) << size;
    ASSERT_NE(find_dim(r, "200"), nullptr);
    EXPECT_EQ(find_dim(r, "200")->confidence(), kv::dimparse::CONF_OK);
    const Dimension* label = find_dim(r, "2");
    ASSERT_NE(label, nullptr);
    EXPECT_LT(label->confidence(), kv::dimparse::CONF_OK);
    EXPECT_NE(label->parsed.note.find(LONE_NUMBER_NOTE), std::string::npos) << label->parsed.note;
    EXPECT_EQ(find_dim(r, "200")->parsed.note.find(LONE_NUMBER_NOTE), std::string::npos);
}

// On a recognised page a limit that found no size, or of which only a part was read, is no row
// of its own: the page names it in a warning, and a size beside it is in doubt. A size with
// both its limits keeps them.
TEST(Pipeline, RecognisedLimitsWithoutTheirSizeLeaveThePlanWithANote) {
    const auto path = dimtest::tmp_dir() / "lone_limits.pdf";
    {
        dimtest::Pdf pdf(path, 595, 842);
        for (int i = 0; i < 60; ++i) pdf.line(50, 50 + 12 * i, 500, 50 + 12 * i);
    }
    FindsTexts ocr({{"30", 100, 200, 10},
                    {"+0.1", 113, 199, 6.5},
                    {"0", 113, 205, 6.5},
                    {"+0.050", 400, 300, 6.5},
                    {"-0.025", 400, 306, 6.5},
                    {"8", 100, 400, 10},
                    {"+0.", 107, 399, 6.5},
                    {"20", 300, 500, 10},
                    {"+1", 313, 499, 6.5},
                    {"-1", 313, 505, 6.5}});
    const ExtractResult r = extract(path.string(), 0, kv::progress::NO_PROGRESS, &ocr);
    std::multiset<std::string> mains;
    for (const Dimension& d : r.dimensions) mains.insert(d.main_text);
    EXPECT_EQ(mains, (std::multiset<std::string>{"30", "8", "20"}));
    const struct { const char *main, *up, *low; } whole[] = {{"30", "+0.1", "0"}, {"20", "+1", "-1"}};
    for (const auto& w : whole) {
        const Dimension* d = find_dim(r, w.main);
        ASSERT_NE(d, nullptr) << w.main;
        EXPECT_EQ(d->upper_text, std::optional<std::string>(w.up)) << w.main;
        EXPECT_EQ(d->lower_text, std::optional<std::string>(w.low)) << w.main;
    }
    const Dimension* cut = find_dim(r, "8");
    ASSERT_NE(cut, nullptr);
    EXPECT_FALSE(cut->lower_text);
    EXPECT_TRUE(kv::text::contains(cut->parsed.note, "旁边有没对上的偏差小字（+0.）")) << cut->parsed.note;
    EXPECT_LE(cut->confidence(), 0.5);
    const auto warned = std::find_if(r.warnings.begin(), r.warnings.end(), [](const std::string& w) {
        return kv::text::starts_with(w, "有 3 处偏差小字没找到所属的尺寸（");
    });
    ASSERT_NE(warned, r.warnings.end());
    for (const char* lone : {"+0.050", "-0.025", "+0."}) EXPECT_TRUE(kv::text::contains(*warned, lone)) << *warned;
    EXPECT_TRUE(kv::text::ends_with(*warned, "），没有列进检验表：尺寸的公差可能没读全，请对照图纸核对")) << *warned;
}

// Angles whose degree and plus-minus signs come from a symbol font with glyph boxes twice as
// tall as the digits, each sign placed as a glyph of its own: the size is lettered like the
// page's other sizes, not as a title, and an angle with its tolerance in a note of words is a
// row of its own. A torque in such a note, or a note without a toleranced angle, is none.
TEST(Pipeline, AnglesWithSignsOfASymbolFont) {
    const auto path = dimtest::tmp_dir() / "symbol_font_angles.pdf";
    {
        kvtest::PageSpec page;
        page.media = {0, 0, 842, 595};
        std::string& c = page.content;
        c += "0.5 w 20 20 802 555 re S 150 250 300 150 re S\n";
        const auto text = [&c](double x, double y, const std::string& pieces) {
            c += "BT " + std::to_string(x) + " " + std::to_string(y) + " Td " + pieces + " ET\n";
        };
        const std::string F1 = "/F1 10 Tf ", F2 = "/F2 10.5 Tf ";
        text(280, 420, F1 + "(300) Tj");
        text(460, 320, F1 + "(150) Tj");
        text(100, 320, F1 + "(\330" "40) Tj");  // Ø40
        text(280, 230, F1 + "(80) Tj");
        text(500, 230, F1 + "(25) Tj");
        text(500, 450, F1 + "(90) Tj " + F2 + "(\260\261) Tj " + F1 + "(1) Tj " + F2 + "(\260) Tj");
        text(100, 150, F1 + "(FINISHED ANGLE IS 105) Tj " + F2 + "(\260 \261) Tj " + F1 + "(3) Tj " + F2 + "(\260) Tj");
        text(100, 130, F1 + "(OPEN TORQUE 3.3) Tj " + F2 + "(\261) Tj " + F1 + "( 0.5 kg-f/cm) Tj");
        text(100, 110, F1 + "(FREE ANGLE IS MAX 30) Tj " + F2 + "(\260) Tj " + F1 + "( AFTER 2000 CYCLES) Tj");
        kvtest::write_pdf(path.string(), {page});
    }
    const ExtractResult r = extract(path.string());
    ASSERT_EQ(r.kind, PageKind::A);
    std::multiset<std::string> mains;
    for (const Dimension& d : r.dimensions) mains.insert(kv::text::replace_all(d.main_text, " ", ""));
    EXPECT_EQ(mains, (std::multiset<std::string>{"300", "150", "Ø40", "80", "25", "90°±1°", "105°±3°"}));
    for (const char* angle : {"90°±1°", "105°±3°"}) {
        const Dimension* d = find_dim(r, angle);
        ASSERT_NE(d, nullptr) << angle;
        EXPECT_EQ(d->parsed.category, "angle") << angle;
        EXPECT_TRUE(d->parsed.upper && d->parsed.lower) << angle;
        EXPECT_EQ(d->parsed.confidence, kv::dimparse::CONF_OK) << angle;
    }
    EXPECT_EQ(find_dim(r, "90°±1°")->parsed.upper, 1.0);
    EXPECT_EQ(find_dim(r, "105°±3°")->parsed.nominal, 105.0);
}

// A CAD export whose text layer holds the GB2312 bytes of ±, Φ and ° read one by one, each
// glyph drawn as the symbol: the sizes read with their symbols.
TEST(Pipeline, SymbolsCarriedAsGbBytes) {
    const auto path = dimtest::tmp_dir() / "gb_bytes.pdf";
    {
        dimtest::Pdf pdf(path, 842, 595);
        framed_sheet(pdf);
        pdf.rect(150, 150, 350, 300);
        pdf.text_layered(240, 140, {{"200", "200"}});
        pdf.text_layered(360, 230, {{"80", "80"}});
        pdf.text_layered(220, 320, {{"24.00", "24.00"}, {"±", "¡À"}, {"0.20", "0.20"}});
        pdf.text_layered(120, 200, {{"Φ", "¦µ"}, {"12", "12"}});
        pdf.text_layered(380, 160, {{"30", "30"}, {"°", "¡ã"}});
    }
    const ExtractResult r = extract(path.string());
    ASSERT_EQ(r.kind, PageKind::A);
    std::multiset<std::string> mains;
    for (const Dimension& d : r.dimensions) mains.insert(kv::text::replace_all(d.main_text, " ", ""));
    EXPECT_EQ(mains, (std::multiset<std::string>{"200", "80", "24.00±0.20", "Φ12", "30°"}));
    const Dimension* tol = find_dim(r, "24.00±0.20");
    ASSERT_NE(tol, nullptr);
    EXPECT_EQ(tol->parsed.category, "length");
    EXPECT_EQ(tol->parsed.upper, 0.2);
    EXPECT_EQ(tol->parsed.lower, -0.2);
    EXPECT_EQ(tol->parsed.confidence, kv::dimparse::CONF_OK);
    ASSERT_NE(find_dim(r, "Φ12"), nullptr);
    EXPECT_EQ(find_dim(r, "Φ12")->parsed.category, "diameter");
    ASSERT_NE(find_dim(r, "30°"), nullptr);
    EXPECT_EQ(find_dim(r, "30°")->parsed.category, "angle");
}

// A page with more line work and text than any drawing (a damaged or generated file) is read
// up to the limits, in the order of its content, and says so.
TEST(Pipeline, PagesDenserThanAnyDrawingAreCutWithANote) {
    const auto path = dimtest::tmp_dir() / "too_dense.pdf";
    {
        kvtest::PageSpec page;
        page.media = {0, 0, 1190, 842};
        std::string& c = page.content;
        c.reserve(260000 * 24 + 120000);
        c += "0.1 w\n";
        for (int i = 0; i < 260000; ++i) {
            const int x = 20 + (i % 500) * 2, y = 20 + (i / 500) % 700;
            c += std::to_string(x) + " " + std::to_string(y) + " m " + std::to_string(x + 1) + " " +
                 std::to_string(y) + " l\n";
        }
        c += "S\n";
        for (int row = 0; row < 11; ++row)
            c += "BT /F1 6 Tf 1 Tz 60 " + std::to_string(600 + 20 * row) + " Td (" + std::string(10000, '7') +
                 ") Tj ET\n";
        kvtest::write_pdf(path.string(), {page});
    }
    const ExtractResult r = extract(path.string());
    EXPECT_EQ(r.warnings, (std::vector<std::string>{
                              "这一页的线条多得不像图纸（共 260000 段），只读了前 250000 段：尺寸和框格可能不全，请对照图纸核对",
                              "这一页的文字多得不像图纸（共 110000 个字），只读了前 100000 个：尺寸可能不全，请对照图纸核对"}));
    ASSERT_TRUE(r.page);
    EXPECT_EQ(r.page->segments.size(), 250000u);
    EXPECT_EQ(r.page->chars.size(), 100000u);
    // The first segments are kept: the page's own first one among them.
    EXPECT_EQ(r.page->segments.front(), (kv::pdfio::Segment{20, 822, 21, 822}));
}

namespace {

// Raw page content (PDF user space, y upward) of a sheet 595 points high, given in page
// coordinates (y downward), as another CAD program writes it.
struct StrokeContent {
    std::string s = "0.25 w\n";
    std::string at(double x, double y) const { return std::to_string(x) + " " + std::to_string(595 - y) + " "; }
    void stroke(double x0, double y0, double x1, double y1) { s += at(x0, y0) + "m " + at(x1, y1) + "l S\n"; }
    // A figure in a stroke font: seven-segment digits 3 x 5 points, a stroke for each segment.
    void figure(double x, double y, const std::string& digits) {
        static const char* const lit[10] = {"abcdef", "bc", "abdeg", "abcdg", "bcfg",
                                            "acdfg", "acdefg", "abc", "abcdefg", "abcdfg"};
        for (char ch : digits) {
            for (const char* p = lit[ch - '0']; *p; ++p) {
                const double w = 3, h = 2.5;
                switch (*p) {
                    case 'a': stroke(x, y - 2 * h, x + w, y - 2 * h); break;
                    case 'b': stroke(x + w, y - 2 * h, x + w, y - h); break;
                    case 'c': stroke(x + w, y - h, x + w, y); break;
                    case 'd': stroke(x, y, x + w, y); break;
                    case 'e': stroke(x, y - h, x, y); break;
                    case 'f': stroke(x, y - 2 * h, x, y - h); break;
                    case 'g': stroke(x, y - h, x + w, y - h); break;
                }
            }
            x += 4.5;
        }
    }
    // An arrowhead whose point is (x, y), pointing along the unit (ux, uy), 3.5 points long,
    // with flanks `half` degrees either side of its line.
    enum Style { filled_from_point, filled_from_base, open };
    void arrow(double x, double y, double ux, double uy, double half, Style style) {
        const double a = half * M_PI / 180, l = 3.5 / std::cos(a);
        const double c = std::cos(a), s_ = std::sin(a);
        const double x1 = x - l * (ux * c - uy * s_), y1 = y - l * (uy * c + ux * s_);
        const double x2 = x - l * (ux * c + uy * s_), y2 = y - l * (uy * c - ux * s_);
        if (style == open) {
            stroke(x, y, x1, y1);
            stroke(x, y, x2, y2);
        } else if (style == filled_from_point) {
            s += at(x, y) + "m " + at(x1, y1) + "l " + at(x2, y2) + "l f\n";  // closed by the fill alone
        } else {
            s += at(x1, y1) + "m " + at(x, y) + "l " + at(x2, y2) + "l f\n";
        }
    }
    // A dimension from a to b with its arrowheads; a filled one drawn from its base has its
    // dimension line end at the base.
    void dimension(double ax, double ay, double bx, double by, double half, Style style, const std::string& fig) {
        const double len = std::hypot(bx - ax, by - ay), ux = (bx - ax) / len, uy = (by - ay) / len;
        const double back = style == filled_from_base ? 3.5 : 0;
        stroke(ax + ux * back, ay + uy * back, bx - ux * back, by - uy * back);
        arrow(ax, ay, -ux, -uy, half, style);
        arrow(bx, by, ux, uy, half, style);
        figure((ax + bx) / 2 - 6, (ay + by) / 2 - 3, fig);
    }
};

// A sheet written by another CAD program with its figures in a stroke font: its text layer
// holds the frame's zone marks, the title block's words and two labels; its arrowheads are
// filled triangles closed by their fill, or open ones drawn as two strokes at 30°, 60° or 90°.

void stroke_font_sheet(const std::filesystem::path& path) {
    const auto base = path.parent_path() / ("base_" + path.filename().string());
    {
        dimtest::Pdf pdf(base, 842, 595);
        pdf.rect(20, 20, 822, 575);
        for (int i = 0; i < 4; ++i) pdf.text(120 + 200 * i, 14, std::to_string(i + 1), 6);
        for (int i = 0; i < 3; ++i) pdf.text(8, 120 + 180 * i, std::string(1, static_cast<char>('A' + i)), 6);
        dimtest::ruled_table(pdf, 522, 494, 822, 27, {0, 70, 180, 230},
                             {{"PART", "BRACKET", "SCALE", "1:1"},
                              {"DWG NO", "BR-2026-07", "MATERIAL", "S235"},
                              {"DRAWN", "LI", "CHECKED", "WANG"}},
                             19, 8, false);
        pdf.text(330, 300, "B1", 6);
        pdf.text(380, 470, "B2", 6);
    }
    StrokeContent c;
    for (const auto& [x0, y0, x1, y1] : std::vector<std::array<double, 4>>{
             {150, 200, 450, 200}, {450, 200, 450, 350}, {450, 350, 150, 350}, {150, 350, 150, 200}})
        c.stroke(x0, y0, x1, y1);
    c.dimension(150, 170, 450, 170, 10, StrokeContent::filled_from_point, "300");
    c.dimension(480, 200, 480, 350, 12, StrokeContent::filled_from_base, "150");
    c.dimension(150, 380, 300, 380, 30, StrokeContent::open, "150");
    c.dimension(120, 200, 120, 350, 45, StrokeContent::open, "150");
    c.dimension(500, 420, 700, 420, 30, StrokeContent::open, "200");
    c.dimension(550, 250, 750, 250, 15, StrokeContent::open, "200");
    kvtest::overlay_copy(base.string(), path.string(), c.s);
}

}  // namespace

TEST(Pipeline, FiguresInAStrokeFontAreReadByRecognition) {
    const auto path = dimtest::tmp_dir() / "stroke_font.pdf";
    stroke_font_sheet(path);
    const kv::pdfio::PageData page = kv::pdfio::load_page(path.string());
    ASSERT_GE(page.chars.size(), 20u);

    // Each of the twelve arrowheads is found, whatever its style.
    EXPECT_EQ(detail::arrowheads(page.segments, 0.02 * 842).size(), 12u);

    // Recognition of the sheet: its six figures.
    FindsTexts ocr({{"300", 294, 164, 6},
                    {"150", 474, 272, 6},
                    {"150", 219, 374, 6},
                    {"150", 114, 272, 6},
                    {"200", 594, 414, 6},
                    {"200", 644, 244, 6}});
    const ExtractResult r = extract(path.string(), 0, kv::progress::NO_PROGRESS, &ocr);
    EXPECT_EQ(ocr.pictures, 1);
    EXPECT_EQ(r.kind, PageKind::C);
    EXPECT_EQ(r.warnings, std::vector<std::string>{std::string(STROKE_LETTERING_READ)});
    std::multiset<std::string> mains;
    for (const Dimension& d : r.dimensions) mains.insert(kv::text::replace_all(d.main_text, " ", ""));
    EXPECT_EQ(mains, (std::multiset<std::string>{"300", "150", "150", "150", "200", "200"}));

    // Without recognition the page says that its figures were not read.
    set_recognised_page_source(nullptr);
    const ExtractResult t = extract(path.string());
    EXPECT_EQ(t.kind, PageKind::A);
    EXPECT_EQ(t.warnings, std::vector<std::string>{std::string(STROKE_LETTERING_UNREAD)});
}
