// Title block reading: enlarged runs of each table give part name, drawing number, company.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "extract/titleblock.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using TRun = kv::runs::Run;
using kv::titleblock::Rect;
using kv::titleblock::TitleInfo;

namespace {

// The project's own settings: the title-block settings are read once per run.
struct Cfg {
    double big_ratio;
    double ocr_min_score;
};
Cfg project_cfg() {
    kv::config::set_dir_for_tests(fs::path(KV_SOURCE_DIR) / "config");
    kv::config::reset_cache_for_tests();
    const auto& sec = kv::config::load("extract").at("titleblock");
    return {sec.at("big_ratio").get<double>(), sec.at("ocr_min_score").get<double>()};
}

// A horizontal run of height `em` centred on (cx, cy); every character scored `score`.
TRun run_at(const std::string& text, double cx, double cy, double em, double score = 1.0) {
    std::vector<kv::pdfio::Char> chars;
    std::vector<double> advs;
    std::vector<std::string> cps;
    for (const auto& c : kv::text::chars(text))
        if (c != " ") cps.push_back(c);
    const double adv = em * 0.8;
    const double x0 = cx - adv * static_cast<double>(cps.size()) / 2;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        kv::pdfio::Char ch;
        ch.text = cps[i];
        ch.x0 = x0 + adv * static_cast<double>(i);
        ch.x1 = ch.x0 + adv;
        ch.y0 = cy - em / 2;
        ch.y1 = cy + em / 2;
        ch.size = em;
        ch.score = score;
        chars.push_back(ch);
        advs.push_back(adv);
    }
    return TRun{chars, text, 0.0, em, em, advs};
}

const Rect TABLE{400, 500, 800, 580};

// Small label texts that every title block carries.
std::vector<TRun> labels(double em) {
    return {run_at("设计", 420, 510, em), run_at("审核", 420, 530, em), run_at("比例", 600, 510, em),
            run_at("材料", 600, 530, em), run_at("重量", 650, 530, em)};
}

}  // namespace

TEST(TitleInfoRecord, EmptyByDefault) {
    const TitleInfo t;
    EXPECT_EQ(t.part_name, "");
    EXPECT_EQ(t.drawing_no, "");
    EXPECT_EQ(t.company, "");
}

TEST(TitleBlock, ReadsEnlargedTexts) {
    const Cfg cfg = project_cfg();
    const double small = 3.0, large = 3.0 * cfg.big_ratio;
    struct Case {
        const char* what;
        std::vector<TRun> extra;  // added after the labels
        bool ocr;
        TitleInfo want;
    };
    const std::vector<Case> cases = {
        {"name, number, company",
         {run_at("传动 轴", 700, 550, large + 1), run_at("KV-2024-017", 700, 570, large),
          run_at("华东精密机械有限公司", 500, 570, large)},
         false,
         {"传动轴", "KV-2024-017", "华东精密机械有限公司"}},
        {"largest company taken first, next Chinese text is the name",
         {run_at("轴承座", 700, 550, large), run_at("某某轴承", 500, 570, large + 2)},
         false,
         {"轴承座", "", "某某轴承"}},
        {"only a company: no part name",
         {run_at("华东机械", 500, 570, large)},
         false,
         {"", "", "华东机械"}},
        {"equal heights: first in the run list wins",
         {run_at("端盖", 700, 550, large), run_at("法兰", 700, 570, large)},
         false,
         {"端盖", "", ""}},
        {"scale, single digit and Chinese-with-digit are no drawing number",
         {run_at("1:2", 700, 550, large + 3), run_at("1.5 : 1", 700, 560, large + 2), run_at("7", 700, 570, large + 1),
          run_at("第2版", 500, 570, large)},
         false,
         {"第2版", "", ""}},
        {"a scale with a full-width colon is no drawing number either",
         {run_at("1：2", 700, 550, large)},
         false,
         {"", "", ""}},
        {"recognised page: no drawing number, low-score runs ignored",
         {run_at("齿轮", 700, 550, large + 1, cfg.ocr_min_score - 0.01), run_at("KV-100", 700, 570, large),
          run_at("压盖", 500, 570, large, cfg.ocr_min_score)},
         true,
         {"压盖", "", ""}},
        {"same runs on a text-layer page",
         {run_at("齿轮", 700, 550, large + 1, cfg.ocr_min_score - 0.01), run_at("KV-100", 700, 570, large),
          run_at("压盖", 500, 570, large, cfg.ocr_min_score)},
         false,
         {"齿轮", "KV-100", ""}},
    };
    for (const auto& c : cases) {
        std::vector<TRun> runs = labels(small);
        runs.insert(runs.end(), c.extra.begin(), c.extra.end());
        const std::vector<TRun> before = runs;
        EXPECT_EQ(kv::titleblock::read_title_block(runs, {TABLE}, c.ocr), c.want) << c.what;
        EXPECT_EQ(runs, before) << c.what;
    }
    // On a recognised page a word read across the table's lines, upright among level texts, is
    // a misreading (two small characters side by side taken for one large one): it is no part
    // name, and the next enlarged text is.
    TRun across = run_at("红", 500, 560, large + 2);
    across.angle = 90;
    for (const bool ocr : {true, false}) {
        std::vector<TRun> runs = labels(small);
        runs.push_back(across);
        runs.push_back(run_at("支架", 700, 550, large));
        EXPECT_EQ(kv::titleblock::read_title_block(runs, {TABLE}, ocr).part_name, ocr ? "支架" : "红");
    }
}

TEST(TitleBlock, TablesNeedThreeRunCentresBordersIncluded) {
    const Cfg cfg = project_cfg();
    const double large = 3.0 * cfg.big_ratio;
    // Exactly three runs, the part name's centre on the table's right border.
    std::vector<TRun> runs = {run_at("设计", 420, 510, 3.0), run_at("审核", 420, 530, 3.0),
                             run_at("支架", 800, 550, large * 1.5)};
    EXPECT_EQ(kv::titleblock::read_title_block(runs, {TABLE}).part_name, "支架");
    runs.pop_back();
    runs.push_back(run_at("支架", 801, 550, large * 1.5));
    EXPECT_EQ(kv::titleblock::read_title_block(runs, {TABLE}), TitleInfo{});
    EXPECT_EQ(kv::titleblock::read_title_block(runs, {}), TitleInfo{});
}

TEST(TitleBlock, TypicalHeightIsTheMedian) {
    const Cfg cfg = project_cfg();
    // Heights 2.5, 2.5, 2.5 and an enlarged one: typical 2.5; exactly big_ratio x 2.5 counts.
    std::vector<TRun> ex = {run_at("设计", 420, 510, 2.5), run_at("审核", 420, 530, 2.5), run_at("校对", 420, 550, 2.5),
                           run_at("轮毂", 700, 550, 2.5 * cfg.big_ratio)};
    EXPECT_EQ(kv::titleblock::read_title_block(ex, {TABLE}).part_name, "轮毂");
    ex.back() = run_at("轮毂", 700, 550, 2.5 * cfg.big_ratio * 0.999);
    EXPECT_EQ(kv::titleblock::read_title_block(ex, {TABLE}).part_name, "");
    // Even count: 2.5, 2.5, 5, 5 -> 3.75 (the mean of the middle two, not either of them).
    std::vector<TRun> even = {run_at("设计", 420, 510, 2.5), run_at("审核", 420, 530, 2.5), run_at("校对", 600, 510, 5),
                             run_at("盖板", 700, 550, 5)};
    const bool big = 5 >= cfg.big_ratio * 3.75;
    EXPECT_EQ(kv::titleblock::read_title_block(even, {TABLE}).part_name, big ? "盖板" : "");  // 校对 is a caption
    // All runs the same height: nothing is enlarged.
    std::vector<TRun> same = {run_at("设计", 420, 510, 4), run_at("审核", 420, 530, 4), run_at("AB-12", 600, 510, 4)};
    EXPECT_EQ(kv::titleblock::read_title_block(same, {TABLE}), TitleInfo{});
}

TEST(TitleBlock, FirstTableSetsEachFieldLaterTablesFillTheRest) {
    const Cfg cfg = project_cfg();
    const double large = 3.0 * cfg.big_ratio;
    const Rect second{400, 300, 800, 380};
    std::vector<TRun> runs = labels(3.0);
    runs.push_back(run_at("华东机械", 500, 570, large));
    for (const auto& r : labels(3.0)) {
        TRun moved = run_at(r.text, r.center().first, r.center().second - 200, r.em);
        runs.push_back(moved);
    }
    runs.push_back(run_at("华南机械", 700, 350, large + 1));  // another company ending
    runs.push_back(run_at("XY-778", 700, 370, large));
    const TitleInfo t = kv::titleblock::read_title_block(runs, {TABLE, second});
    EXPECT_EQ(t.company, "华东机械");
    EXPECT_EQ(t.part_name, "华南机械");
    EXPECT_EQ(t.drawing_no, "XY-778");
}

// ---------------------------------------------------------------------------------------
// Fields read beside their captions: a 4 x 3 ruled grid over TABLE, cells 100 wide and about 27
// high, each text placed in the middle of its cell (column, row).

namespace {

std::vector<kv::pdfio::Segment> grid_lines() {
    std::vector<kv::pdfio::Segment> out;
    for (int r = 0; r <= 3; ++r) out.push_back({400, 500 + 80.0 * r / 3, 800, 500 + 80.0 * r / 3});
    for (int c = 0; c <= 4; ++c) out.push_back({400 + 100.0 * c, 500, 400 + 100.0 * c, 580});
    return out;
}

TRun in_cell(const std::string& text, int col, int row, double em, double score = 1.0) {
    return run_at(text, 450 + 100.0 * col, 500 + 80.0 * (row + 0.5) / 3, em, score);
}

}  // namespace

TEST(TitleBlock, CaptionedFieldsAreReadBesideTheirCaptions) {
    const Cfg cfg = project_cfg();
    const double small = 3.0, large = 3.0 * cfg.big_ratio + 2;
    struct Case {
        const char* what;
        std::vector<TRun> runs;
        bool ocr;
        std::string drawing_no, material;
    };
    const std::vector<Case> cases = {
        {"values to the right; the enlarged material is no drawing number",
         {in_cell("材料", 0, 0, small), in_cell("40Cr", 1, 0, large), in_cell("图样代号", 2, 0, small),
          in_cell("JX-06-004", 3, 0, small), in_cell("设计", 0, 2, small), in_cell("比例", 2, 2, small)},
         false, "JX-06-004", "40Cr"},
        {"values below their captions in a header row",
         {in_cell("图号", 0, 0, small), in_cell("材料", 1, 0, small), in_cell("数量", 2, 0, small),
          in_cell("KV-77", 0, 1, small), in_cell("Q235A", 1, 1, large), in_cell("2", 2, 1, small)},
         false, "KV-77", "Q235A"},
        {"caption and value in one run",
         {in_cell("图号：KV-2026-01", 0, 0, small), in_cell("材料:HT200", 1, 0, small), in_cell("设计", 2, 0, small),
          in_cell("Q235A", 3, 0, large)},
         false, "KV-2026-01", "HT200"},
        {"longer captions that begin with a shorter one",
         {in_cell("图号：KV-3", 0, 0, small), in_cell("材料牌号：45", 1, 0, small), in_cell("设计", 2, 0, small)},
         false, "KV-3", "45"},
        {"a longer caption with its value beside it",
         {in_cell("材料标记", 0, 0, small), in_cell("HT200", 1, 0, small), in_cell("设计", 2, 0, small),
          in_cell("比例", 0, 1, small)},
         false, "", "HT200"},
        {"a caption over its value in its own cell",
         {run_at("图号", 420, 506, small), in_cell("ZX-9", 0, 0, large), in_cell("设计", 1, 0, small),
          in_cell("审核", 2, 0, small)},
         false, "ZX-9", ""},
        {"an empty cell beside a caption leaves the field empty rather than guessing",
         {in_cell("图号", 0, 0, small), in_cell("比例", 2, 0, small), in_cell("1:2", 3, 0, small),
          in_cell("材料", 0, 1, small), in_cell("设计", 0, 2, small), in_cell("AB-123", 1, 2, large)},
         false, "", ""},
        {"recognised page: the drawing number beside its caption, a poorly read material is left out",
         {in_cell("图号", 0, 0, small), in_cell("KV-77", 1, 0, small), in_cell("材料", 2, 0, small),
          in_cell("45钢", 3, 0, small, cfg.ocr_min_score - 0.01), in_cell("设计", 0, 1, small)},
         true, "KV-77", ""},
        {"recognised page: a poorly read drawing number is left out",
         {in_cell("图号", 0, 0, small), in_cell("KV-77", 1, 0, small, cfg.ocr_min_score - 0.01),
          in_cell("设计", 0, 1, small)},
         true, "", ""},
        {"recognised page, well read material",
         {in_cell("材料", 2, 0, small), in_cell("45钢", 3, 0, small, cfg.ocr_min_score), in_cell("设计", 0, 1, small)},
         true, "", "45钢"},
    };
    for (const auto& c : cases) {
        const TitleInfo t = kv::titleblock::read_title_block(c.runs, {TABLE}, c.ocr, grid_lines());
        EXPECT_EQ(t.drawing_no, c.drawing_no) << c.what;
        EXPECT_EQ(t.material, c.material) << c.what;
    }
}

TEST(TitleBlock, RecognisedUncaptionedNumberOnlyInTheCellBelowThePartName) {
    // The part name in the right column with its number in the cell below, as GB title blocks
    // stack them; small labels elsewhere. Only that place, alone and well read, gives a number.
    const Cfg cfg = project_cfg();
    const double small = 3.0, large = 3.0 * cfg.big_ratio + 1, low = cfg.ocr_min_score - 0.01;
    const std::vector<TRun> base = {in_cell("设计", 0, 0, small), in_cell("审核", 0, 1, small),
                                    in_cell("比例", 1, 2, small), in_cell("重量", 2, 2, small)};
    struct Case {
        const char* what;
        std::vector<TRun> runs;
        std::string drawing_no;
    };
    const std::vector<Case> cases = {
        {"number alone below the name",
         {in_cell("法兰盘", 3, 0, large + 1), in_cell("JX-02-011", 3, 1, large)},
         "JX-02-011"},
        {"a larger misread material elsewhere does not hide it",
         {in_cell("法兰盘", 3, 0, large + 1), in_cell("JX-02-011", 3, 1, large), in_cell("HT2O0", 1, 0, large + 3)},
         "JX-02-011"},
        {"a poorly read number", {in_cell("法兰盘", 3, 0, large + 1), in_cell("JX-02-011", 3, 1, large, low)}, ""},
        {"a number beside the name, not below it",
         {in_cell("法兰盘", 3, 0, large + 1), in_cell("JX-02-011", 2, 0, large)},
         ""},
        {"a number two cells below the name",
         {in_cell("法兰盘", 3, 0, large + 1), in_cell("JX-02-011", 3, 2, large)},
         ""},
        {"the number's cell holds another text",
         {in_cell("法兰盘", 3, 0, large + 1), run_at("JX-02-011", 750, 537, large), run_at("1.6", 750, 550, small)},
         ""},
        {"the name's cell holds another text",
         {run_at("法兰盘", 750, 508, large + 1), run_at("1:2", 750, 522, small), in_cell("JX-02-011", 3, 1, large)},
         ""},
        {"no part name read", {in_cell("法兰盘", 3, 0, large + 1, low), in_cell("JX-02-011", 3, 1, large)}, ""},
        {"a scale below the name", {in_cell("法兰盘", 3, 0, large + 1), in_cell("1:2", 3, 1, large)}, ""},
    };
    for (const auto& c : cases) {
        std::vector<TRun> runs = base;
        runs.insert(runs.end(), c.runs.begin(), c.runs.end());
        EXPECT_EQ(kv::titleblock::read_title_block(runs, {TABLE}, true, grid_lines()).drawing_no, c.drawing_no)
            << c.what;
        // without the line work the cells are unknown: nothing is taken
        EXPECT_EQ(kv::titleblock::read_title_block(runs, {TABLE}, true).drawing_no, "") << c.what;
    }
}

namespace {

// TABLE ruled in three rows (edges at 500, 526.7, 553.3, 580), each row's cells parted by the
// upright lines at `xs[row]`; the line between the first two rows runs from 400 to `first_to`.
std::vector<kv::pdfio::Segment> rows_of_cells(const std::array<std::vector<double>, 3>& xs, double first_to) {
    const double ys[4] = {500, 500 + 80.0 / 3, 500 + 160.0 / 3, 580};
    std::vector<kv::pdfio::Segment> out;
    for (double y : ys) out.push_back({400, y, y == ys[1] ? first_to : 800, y});
    for (int r = 0; r < 3; ++r)
        for (double x : xs[static_cast<std::size_t>(r)]) out.push_back({x, ys[r], x, ys[r + 1]});
    return out;
}

// A configuration folder that is the project's, with the sides a drawing number without a
// caption may stand on beside the part name's cell set to `sides` (JSON).
void use_number_sides(const std::string& sides) {
    const char* tmp = std::getenv("KV_TEST_TMP");
    const fs::path dir = fs::path(tmp ? tmp : "/tmp") / ("titleblock_cfg_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::copy(fs::path(KV_SOURCE_DIR) / "config", dir, fs::copy_options::recursive);
    std::ifstream in(dir / "extract.json", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string key = "\"ocr_number_beside_name\": ";
    const std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    text.replace(at + key.size(), text.find(']', at) + 1 - at - key.size(), sides);
    std::ofstream(dir / "extract.json", std::ios::binary | std::ios::trunc) << text;
    kv::config::set_dir_for_tests(dir);
    kv::config::reset_cache_for_tests();
}

}  // namespace

// The cell of an uncaptioned number on a recognised page must be the part name's neighbour on the
// configured side, sharing that side's edge and both edges across it (within a third of a
// letter, at least 1.5 points): a wider or narrower cell is another field of the block (a weight,
// a date) and gives no number.
TEST(TitleBlock, RecognisedUncaptionedNumberCellMatchesTheNameCellsEdges) {
    const Cfg cfg = project_cfg();
    const double small = 3.0, large = 3.0 * cfg.big_ratio + 1;
    const std::vector<double> even = {400, 500, 600, 700, 800};
    const double row0 = 500 + 40.0 / 3, row1 = 500 + 120.0 / 3, row2 = 500 + 200.0 / 3;
    const std::vector<TRun> labels = {run_at("设计", 450, row0, small), run_at("审核", 450, row1, small),
                                      run_at("比例", 450, row2, small), run_at("重量", 550, row2, small)};
    struct Case {
        const char* what;
        std::string sides;
        std::array<std::vector<double>, 3> xs;
        double number_x, number_y;
        std::string drawing_no;
        double first_to = 800;
        std::vector<kv::pdfio::Segment> more = {};  // other lines
    };
    // the name in the cell 600..700 of the top row
    const std::vector<Case> cases = {
        {"below, the same edges", "[\"below\"]", {even, even, even}, 650, row1, "JX-02-011"},
        {"below, wider to the right", "[\"below\"]", {even, {400, 500, 600, 800}, even}, 700, row1, ""},
        {"below, wider to the left", "[\"below\"]", {even, {400, 500, 700, 800}, even}, 600, row1, ""},
        {"below, narrower", "[\"below\"]", {even, {400, 500, 600, 650, 700, 800}, even}, 625, row1, ""},
        {"below, both edges a point off", "[\"below\"]", {even, {400, 500, 601, 701, 800}, even}, 651, row1,
         "JX-02-011"},
        {"below, the right edge two points off", "[\"below\"]", {even, {400, 500, 600, 702, 800}, even}, 651, row1,
         ""},
        {"below, the left edge two points off", "[\"below\"]", {even, {400, 500, 602, 700, 800}, even}, 651, row1,
         ""},
        {"right, where only below is configured", "[\"below\"]", {even, even, even}, 750, row0, ""},
        {"right, the same edges", "[\"right\"]", {even, even, even}, 750, row0, "JX-02-011"},
        {"right, taller downwards", "[\"right\"]", {even, even, even}, 750, row0 + 10, "", 700},
        {"right, a cell further on", "[\"right\"]", {std::vector<double>{400, 500, 600, 700, 725, 800}, even, even}, 762.5, row0, ""},
        {"right, a lower top", "[\"right\"]", {even, even, even}, 750, row0 + 4, "", 800, {{700, 508, 800, 508}}},
        {"right, a top a point lower", "[\"right\"]", {even, even, even}, 750, row0 + 4, "JX-02-011", 800,
         {{700, 501, 800, 501}}},
        {"right, below where only right is configured", "[\"right\"]", {even, even, even}, 650, row1, ""},
        {"either side, below", "[\"below\", \"right\"]", {even, even, even}, 650, row1, "JX-02-011"},
        {"either side, right", "[\"below\", \"right\"]", {even, even, even}, 750, row0, "JX-02-011"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use_number_sides(c.sides);
        std::vector<TRun> runs = labels;
        runs.push_back(run_at("法兰盘", 650, row0, large + 1));
        runs.push_back(run_at("JX-02-011", c.number_x, c.number_y, large));
        std::vector<kv::pdfio::Segment> lines = rows_of_cells(c.xs, c.first_to);
        lines.insert(lines.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(kv::titleblock::read_title_block(runs, {TABLE}, true, lines).drawing_no, c.drawing_no);
    }
    project_cfg();
}

TEST(TitleBlock, AnEnlargedMaterialGradeIsNoDrawingNumber) {
    // Without captions the largest enlarged number is taken, but never a material grade.
    const Cfg cfg = project_cfg();
    const double large = 3.0 * cfg.big_ratio;
    struct Case {
        const char* grade;
        bool grade_rejected;
    };
    for (const Case& c : {Case{"45", true}, Case{"40Cr", true}, Case{"20CrMnTi", true}, Case{"Q235A", true},
                          Case{"HT200", true}, Case{"QT450-10", true}, Case{"ZG270-500", true},
                          Case{"06Cr19Ni10", true}, Case{"JX-01", false}, Case{"4711", false}}) {
        std::vector<TRun> runs = labels(3.0);
        runs.push_back(run_at(c.grade, 700, 550, large + 2));
        runs.push_back(run_at("JX-05-007", 700, 570, large));
        EXPECT_EQ(kv::titleblock::read_title_block(runs, {TABLE}).drawing_no, c.grade_rejected ? "JX-05-007" : c.grade)
            << c.grade;
    }
}

// ---------------------------------------------------------------------------------------
// A whole page in memory: a ruled GB-style title block read through the run builder and the
// table finder, as the page pipeline does.

namespace {

// Characters of one text written left to right from (x, baseline-centred y), height `h`.
void write(kv::pdfio::PageData& p, const std::string& text, double x, double cy, double h) {
    for (const auto& c : kv::text::chars(text)) {
        char32_t cp = kv::text::to_u32(c)[0];
        const double adv = cp >= 0x2E80 ? h : 0.6 * h;
        if (c != " ") {
            kv::pdfio::Char ch;
            ch.text = c;
            ch.x0 = x;
            ch.x1 = x + adv;
            ch.y0 = cy - h / 2;
            ch.y1 = cy + h / 2;
            ch.size = h;
            p.chars.push_back(ch);
        }
        x += adv;
    }
}

kv::pdfio::PageData chinese_drawing() {
    kv::pdfio::PageData p;
    p.width = 1191;
    p.height = 842;
    // Frame.
    p.segments.push_back({20, 20, 1171, 20});
    p.segments.push_back({1171, 20, 1171, 822});
    p.segments.push_back({1171, 822, 20, 822});
    p.segments.push_back({20, 822, 20, 20});
    // A view with a dimension.
    p.segments.push_back({200, 200, 500, 200});
    p.segments.push_back({500, 200, 500, 400});
    p.segments.push_back({500, 400, 200, 400});
    p.segments.push_back({200, 400, 200, 200});
    write(p, "120", 330, 190, 7);
    // Title block 680..1171 x 682..822, rows every 35 pt, columns at 680, 760, 940, 1000, 1171.
    const std::vector<double> ys = {682, 717, 752, 787, 822};
    const std::vector<double> xs = {680, 760, 940, 1000, 1171};
    for (double y : ys) p.segments.push_back({680, y, 1171, y});
    for (double x : xs) p.segments.push_back({x, 682, x, 822});
    auto cell = [&](int col, int row, const std::string& t, double h) {
        write(p, t, xs[static_cast<std::size_t>(col)] + 4,
              (ys[static_cast<std::size_t>(row)] + ys[static_cast<std::size_t>(row) + 1]) / 2, h);
    };
    cell(0, 0, "零件名称", 7);
    cell(1, 0, "传动轴", 14);
    cell(2, 0, "比例", 7);
    cell(3, 0, "1:2", 16);  // an enlarged scale must not become the drawing number
    cell(0, 1, "图号", 7);
    cell(1, 1, "KV-ZD-001", 14);
    cell(2, 1, "材料", 7);
    cell(3, 1, "45钢", 7);
    cell(0, 2, "设计", 7);
    cell(1, 2, "张工", 7);
    cell(2, 2, "日期", 7);
    cell(3, 2, "2024.05", 7);
    cell(0, 3, "审核", 7);
    cell(1, 3, "华东精密机械有限公司", 12);
    cell(2, 3, "批准", 7);
    cell(3, 3, "共1张 第1张", 7);
    return p;
}

}  // namespace

TEST(TitleBlock, ChineseTitleBlockOfABuiltPage) {
    project_cfg();
    const kv::pdfio::PageData page = chinese_drawing();
    const auto runs = kv::runs::build_runs(page.chars);
    const auto tables = kv::regions::find_tables(page, runs);
    ASSERT_FALSE(tables.empty());
    const TitleInfo t = kv::titleblock::read_title_block(runs, tables);
    EXPECT_EQ(t.part_name, "传动轴");
    EXPECT_EQ(t.drawing_no, "KV-ZD-001");
    EXPECT_EQ(t.company, "华东精密机械有限公司");
    EXPECT_EQ(t.material, "");  // without the page's line work the cells are not known
    EXPECT_EQ(kv::titleblock::read_title_block(runs, tables, false, page.segments).material, "45钢");
    // The same page recognised from its picture: no drawing number at all.
    const TitleInfo o = kv::titleblock::read_title_block(runs, tables, true);
    EXPECT_EQ(o.part_name, "传动轴");
    EXPECT_EQ(o.drawing_no, "");
    EXPECT_EQ(o.company, "华东精密机械有限公司");
}

// ---------------------------------------------------------------------------------------
// Values that read as another field's, captions and organisations' names lettered large.

TEST(TitleBlock, AValueOfAnotherFieldIsNeverTheDrawingNumber) {
    // Without a caption the largest enlarged number is taken, but never a scale, a date, a sheet
    // size or a number with its unit, however large; numbers that only look alike still are.
    const Cfg cfg = project_cfg();
    const double large = 3.0 * cfg.big_ratio;
    struct Case {
        const char* text;
        bool rejected;
    };
    for (const Case& c :
         {Case{"1.0", true}, Case{"9/10", true}, Case{"1.000mm", true}, Case{"2.4 kg", true}, Case{"A3", true},
          Case{"1 : 1", true}, Case{"1：2", true}, Case{"13-01-18", true}, Case{"11/10/2017", true},
          Case{"2017-10-11", true}, Case{"2026.03.15", true}, Case{"2017.10", true}, Case{"01-02-003", false},
          Case{"4711", false}, Case{"A3-0012", false}, Case{"2017-045", false}, Case{"13-13-18", false},
          Case{"KV-1.0", false}, Case{"1.2.3", false}}) {
        std::vector<TRun> runs = labels(3.0);
        runs.push_back(run_at(c.text, 700, 550, large + 2));
        runs.push_back(run_at("JX-05-007", 700, 570, large));
        EXPECT_EQ(kv::titleblock::read_title_block(runs, {TABLE}).drawing_no, c.rejected ? "JX-05-007" : c.text)
            << c.text;
    }
    // Beside its caption such a value is another field's too: the number stays empty.
    const double small = 3.0;
    for (const char* value : {"A3", "2017/10/11", "1:2", "ZX-01"}) {
        const std::vector<TRun> runs = {in_cell("图号", 0, 0, small), in_cell(value, 1, 0, small),
                                        in_cell("设计", 0, 1, small), in_cell("审核", 0, 2, small)};
        const std::string want = std::string(value) == "ZX-01" ? value : "";
        for (const bool ocr : {false, true})
            EXPECT_EQ(kv::titleblock::read_title_block(runs, {TABLE}, ocr, grid_lines()).drawing_no, want) << value;
    }
}

TEST(TitleBlock, CaptionsAndOrganisationsAreNoPartName) {
    // A caption lettered large (or read large from a scan, its signature run into it), a sheet
    // count, and an organisation's name larger than the part name: the part name is the next
    // enlarged text, on both roads.
    const Cfg cfg = project_cfg();
    const double large = 3.0 * cfg.big_ratio;
    struct Case {
        const char* big;
        std::string company;
    };
    for (const Case& c : {Case{"工艺", ""}, Case{"标准化程琳", ""}, Case{"共2张 第1张", ""}, Case{"第 1 页", ""},
                          Case{"制图", ""}, Case{"华北重型机械厂", "华北重型机械厂"},
                          Case{"东方精工研究所", "东方精工研究所"}}) {
        for (const bool ocr : {false, true}) {
            std::vector<TRun> runs = labels(3.0);
            runs.push_back(run_at(c.big, 500, 570, large + 3));
            runs.push_back(run_at("轴承盖", 700, 550, large));
            const TitleInfo t = kv::titleblock::read_title_block(runs, {TABLE}, ocr);
            EXPECT_EQ(t.part_name, "轴承盖") << c.big << (ocr ? " (recognised)" : "");
            EXPECT_EQ(t.company, c.company) << c.big << (ocr ? " (recognised)" : "");
        }
    }
    // A name that only begins like a one-character caption word is a name.
    std::vector<TRun> runs = labels(3.0);
    runs.push_back(run_at("第二轴", 700, 550, large));
    EXPECT_EQ(kv::titleblock::read_title_block(runs, {TABLE}).part_name, "第二轴");
}

// ---------------------------------------------------------------------------------------
// Whole title blocks of two GB styles on an A3 page, ruled in millimetres from the block's top
// left corner, each text centred at its place: the generated family's (GB/T 10609.1, 180 x 56)
// and another shop's (150 x 40: the company's name lettered larger than the part name, the
// drawing number's cell shared with the sheet size, dates in the signature rows). Both keep the
// material mark without a caption in the large middle cell over the stage, weight and scale.

namespace {

struct BlockText {
    double x, y;  // mm from the block's top left corner
    std::string text;
    double size;  // points
};

struct Block {
    double w, h;  // mm
    std::vector<std::array<double, 4>> lines;  // mm, from the block's top left corner
    std::vector<BlockText> texts;
};

Block family_block() {
    Block b{180, 56, {}, {}};
    for (int r = 1; r < 8; ++r) b.lines.push_back({0, 7.0 * r, 80, 7.0 * r});
    for (double c : {10, 20, 36, 52, 64, 80, 130}) b.lines.push_back({c, 0, c, 56});
    for (double y : {14, 21, 35, 47}) b.lines.push_back({80, y, 130, y});
    for (double x : {97, 113}) b.lines.push_back({x, 14, x, 35});
    for (double y : {18, 38}) b.lines.push_back({130, y, 180, y});
    const char* heads[] = {"标记", "处数", "分区", "更改文件号", "签名", "年、月、日"};
    const double hc[] = {0, 10, 20, 36, 52, 64, 80};
    for (int i = 0; i < 6; ++i) b.texts.push_back({(hc[i] + hc[i + 1]) / 2, 24.5, heads[i], 7});
    const char* signs[4][3] = {{"设计", "张明", "2026.03.15"},
                               {"审核", "李强", "2026.03.18"},
                               {"工艺", "王刚", "2026.03.18"},
                               {"批准", "赵伟", "2026.03.20"}};
    for (int r = 0; r < 4; ++r) {
        b.texts.push_back({5, 31.5 + 7 * r, signs[r][0], 7});
        b.texts.push_back({15, 31.5 + 7 * r, signs[r][1], 7});
        b.texts.push_back({44, 31.5 + 7 * r, signs[r][2], 7});
    }
    b.texts.push_back({105, 7, "45", 12});
    b.texts.push_back({88.5, 17.5, "阶段标记", 7});
    b.texts.push_back({105, 17.5, "重量", 7});
    b.texts.push_back({121.5, 17.5, "比例", 7});
    b.texts.push_back({88.5, 28, "S", 9});
    b.texts.push_back({105, 28, "1.6", 9});
    b.texts.push_back({121.5, 28, "1:1", 9});
    b.texts.push_back({105, 51.5, "共 1 张  第 1 张", 8});
    b.texts.push_back({155, 9, "江南减速机厂", 8});
    b.texts.push_back({155, 28, "输出轴", 14});
    b.texts.push_back({155, 47, "JX-01-003", 11});
    return b;
}

Block shop_block() {
    Block b{150, 40, {}, {}};
    for (int r = 1; r < 5; ++r) b.lines.push_back({0, 8.0 * r, 55, 8.0 * r});
    for (double c : {12, 24, 40, 55, 100}) b.lines.push_back({c, 0, c, 40});
    for (double y : {16, 24, 32}) b.lines.push_back({55, y, 100, y});
    for (double x : {70, 85}) b.lines.push_back({x, 16, x, 32});
    for (double y : {12, 26}) b.lines.push_back({100, y, 150, y});
    b.lines.push_back({135, 26, 135, 40});
    const char* heads[] = {"标记", "处数", "签名", "日期"};
    const double cols[] = {0, 12, 24, 40, 55};
    for (int c = 0; c < 4; ++c) b.texts.push_back({(cols[c] + cols[c + 1]) / 2, 4, heads[c], 7});
    const char* signs[4][3] = {{"设计", "王磊", "2017/10/11"},
                               {"审核", "刘洋", "2017/10/12"},
                               {"工艺", "陈静", "2017/10/12"},
                               {"标准化", "周丽", "2017/10/13"}};
    for (int r = 0; r < 4; ++r) {
        b.texts.push_back({6, 12 + 8.0 * r, signs[r][0], 7});
        b.texts.push_back({32, 12 + 8.0 * r, signs[r][1], 7});
        b.texts.push_back({47.5, 12 + 8.0 * r, signs[r][2], 6});
    }
    b.texts.push_back({77.5, 8, "Q235A", 12});
    b.texts.push_back({62.5, 20, "图样标记", 7});
    b.texts.push_back({77.5, 20, "重量", 7});
    b.texts.push_back({92.5, 20, "比例", 7});
    b.texts.push_back({62.5, 28, "S", 9});
    b.texts.push_back({77.5, 28, "40.1", 9});
    b.texts.push_back({92.5, 28, "1:1", 9});
    b.texts.push_back({77.5, 36, "共 2 张  第 1 张", 8});
    b.texts.push_back({125, 6, "华北重型机械厂", 15});
    b.texts.push_back({125, 19, "轴承盖", 14});
    b.texts.push_back({117.5, 33, "HB-17-045", 11});
    b.texts.push_back({142.5, 33, "A3", 12});
    return b;
}

// An A3 page with its frame, one dimension, and the block in the frame's bottom right corner.
kv::pdfio::PageData page_with(const Block& b) {
    constexpr double MM = 72.0 / 25.4;
    kv::pdfio::PageData p;
    p.width = 1191;
    p.height = 842;
    p.segments.push_back({20, 20, 1171, 20});
    p.segments.push_back({1171, 20, 1171, 822});
    p.segments.push_back({1171, 822, 20, 822});
    p.segments.push_back({20, 822, 20, 20});
    write(p, "120", 330, 190, 7);
    p.segments.push_back({200, 200, 500, 200});
    const double x0 = 1171 - b.w * MM, y0 = 822 - b.h * MM;
    p.segments.push_back({x0, y0, 1171, y0});
    p.segments.push_back({x0, y0, x0, 822});
    for (const auto& l : b.lines)
        p.segments.push_back({x0 + l[0] * MM, y0 + l[1] * MM, x0 + l[2] * MM, y0 + l[3] * MM});
    for (const BlockText& t : b.texts) {
        double w = 0;
        for (const auto& c : kv::text::chars(t.text)) w += kv::text::to_u32(c)[0] >= 0x2E80 ? t.size : 0.6 * t.size;
        write(p, t.text, x0 + t.x * MM - w / 2, y0 + t.y * MM, t.size);
    }
    return p;
}

TitleInfo read_page(const kv::pdfio::PageData& page, bool ocr, double score = 1.0) {
    std::vector<kv::runs::Run> runs = kv::runs::build_runs(page.chars);
    for (auto& r : runs)
        for (auto& c : r.chars) c.score = score;
    return kv::titleblock::read_title_block(runs, kv::regions::find_tables(page, runs), ocr, page.segments);
}

}  // namespace

TEST(TitleBlock, BlocksOfTwoGbStylesFillEveryField) {
    project_cfg();
    struct Case {
        const char* what;
        Block block;
        TitleInfo want;
    };
    const std::vector<Case> cases = {
        {"the generated family's block", family_block(), {"输出轴", "JX-01-003", "", "45"}},
        {"another shop's block", shop_block(), {"轴承盖", "HB-17-045", "华北重型机械厂", "Q235A"}},
    };
    for (const auto& c : cases)
        for (const bool ocr : {false, true})
            EXPECT_EQ(read_page(page_with(c.block), ocr), c.want) << c.what << (ocr ? " (recognised)" : "");
    // On a recognised page the number's cell is narrower than the name's only beside the cells of
    // other fields: beside an empty cell or another text it may be one of them.
    for (const char* beside : {"", "S", "KV"}) {
        Block b = shop_block();
        for (auto& t : b.texts)
            if (t.text == "A3") t.text = beside;
        EXPECT_EQ(read_page(page_with(b), true).drawing_no, "") << beside;
        EXPECT_EQ(read_page(page_with(b), false).drawing_no, "HB-17-045") << beside;
    }
}

TEST(TitleBlock, UncaptionedMaterialOnlyInTheCellOverTheStageWeightAndScale) {
    project_cfg();
    struct Case {
        const char* what;
        std::function<void(Block&)> change;
        std::string material;
    };
    const auto replace = [](Block& b, const std::string& from, const std::string& to) {
        for (auto& t : b.texts)
            if (t.text == from) t.text = to;
    };
    const std::vector<Case> cases = {
        {"as drawn", [](Block&) {}, "Q235A"},
        {"written over two lines",
         [](Block& b) {
             for (auto& t : b.texts)
                 if (t.text == "Q235A") t.y = 5;
             b.texts.push_back({77.5, 11, "GB/T700", 7});
         },
         "Q235A GB/T700"},
        {"two of the captions under it", [&](Block& b) { replace(b, "图样标记", "数量"); }, "Q235A"},
        {"only one caption under it",
         [&](Block& b) {
             replace(b, "图样标记", "数量");
             replace(b, "比例", "件号");
         },
         ""},
        {"the cell spans only part of the captions' row", [](Block& b) { b.lines.push_back({70, 0, 70, 16}); }, ""},
        {"a row between the cell and the captions", [](Block& b) { b.lines.push_back({55, 12, 100, 12}); }, ""},
        {"nothing in the cell", [&](Block& b) { replace(b, "Q235A", ""); }, ""},
    };
    for (const auto& c : cases) {
        Block b = shop_block();
        c.change(b);
        EXPECT_EQ(read_page(page_with(b), false).material, c.material) << c.what;
    }
    // A recognised page takes it only from well-read characters.
    const double low = project_cfg().ocr_min_score - 0.01;
    EXPECT_EQ(read_page(page_with(shop_block()), true, low).material, "");
    EXPECT_EQ(read_page(page_with(family_block()), true, low).material, "");
}
