// Converted drawings through the drawing-to-plan flow: every text converts, and the plans of
// example01.dxf and the GBK fixture match their golden lists.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "cad_test_util.hpp"
#include "cadio/cadio.hpp"
#include "fixtures.hpp"
#include "util/numfmt.hpp"
#include "workflow/workflow.hpp"

namespace {

namespace fs = std::filesystem;

std::string opt(const std::optional<double>& v) { return v ? kv::num::fmt_g(*v, 10) : "-"; }

// One line per characteristic: text, category, nominal, deviations, limits.
std::string plan_lines(const fs::path& pdf) {
    auto [first, plan] = kv::workflow::plan_drawing(pdf.string());
    std::ostringstream out;
    for (const auto& c : plan.characteristics)
        out << c.raw << " | " << c.category.value_or("-") << " | " << opt(c.nominal) << " | " << opt(c.upper) << " | "
            << opt(c.lower) << " | " << opt(c.usl) << " | " << opt(c.lsl) << "\n";
    if (plan.general_tolerance)
        out << "general tolerance | " << plan.general_tolerance->label() << "\n";
    return out.str();
}

// A rectangle's four sides as lines on layer 0.
void outline(kv::dxftest::Writer& w, double x0, double y0, double x1, double y1) {
    w.line(x0, y0, x1, y0, "0");
    w.line(x1, y0, x1, y1, "0");
    w.line(x1, y1, x0, y1, "0");
    w.line(x0, y1, x0, y0, "0");
}

std::string golden(const std::string& name) {
    return kv::dxftest::read_bytes(fs::path(KV_SOURCE_DIR) / "tests" / "cadio" / "golden" / name);
}

TEST(CadPlans, ConvertedDrawingsPlanLikeCadPrintedOnes) {
    const fs::path ex = fs::path(KV_SHARED_DIR) / "drawings" / "dxf" / "example01.dxf";
    if (fs::exists(ex)) {
        const fs::path pdf = kv::cadtest::tmp_dir() / "example01.pdf";
        kv::cadio::cad_to_pdf(ex, pdf);
        EXPECT_EQ(plan_lines(pdf), golden("example01.txt"));
    }
    for (const auto& [name, w] : kv::dxftest::fixtures()) {
        if (name != "gbk") continue;
        const fs::path pdf = kv::cadtest::tmp_dir() / "gbk.pdf";
        kv::cadio::cad_to_pdf(kv::cadtest::save(w, "gbk.dxf"), pdf);
        EXPECT_EQ(plan_lines(pdf), golden("gbk.txt"));
    }
}

TEST(CadPlans, AConvertedPageWithFewTextsIsReadFromItsTextLayer) {
    // A flange whose model space holds line work and two dimensions, eleven characters in all:
    // far fewer than a text page needs, yet every one of them is exact.
    kv::dxftest::Writer w("AC1015", "ANSI_1252");
    w.layer("0");
    for (int i = 0; i < 72; ++i) {  // the rim as 72 chords
        const double a = i * 5 * M_PI / 180, b = (i + 1) * 5 * M_PI / 180;
        w.line(100 + 40 * std::cos(a), 100 + 40 * std::sin(a), 100 + 40 * std::cos(b), 100 + 40 * std::sin(b), "0");
    }
    auto& d = w.block("*D1");
    d.ents.push_back(kv::dxftest::Ent{"LINE", {}}.pt(10, 86, 100).pt(11, 114, 100));
    d.ents.push_back(
        kv::dxftest::Ent{"MTEXT", {}}.pt(10, 100, 102).add(40, 3.5).addi(71, 8).pt(11, 1, 0).add(1, "%%c28"));
    w.add("DIMENSION").add(2, "*D1").pt(10, 86, 100).pt(11, 100, 102).addi(70, 35).pt(15, 114, 100);
    w.add("TEXT").pt(10, 150, 40).add(40, 3.5).add(1, "R5");
    w.add("TEXT").pt(10, 150, 30).add(40, 3.5).add(1, "FLANGE");
    const fs::path pdf = kv::cadtest::tmp_dir() / "few_texts.pdf";
    kv::cadio::cad_to_pdf(kv::cadtest::save(w, "few_texts.dxf"), pdf);
    ASSERT_LT(kv::pdfio::load_page(pdf.string()).chars.size(), 20u);

    auto [first, plan] = kv::workflow::plan_drawing(pdf.string());
    EXPECT_EQ(first.kind, kv::dimensions::PageKind::A);
    EXPECT_EQ(first.page->source, kv::pdfio::PageSource::textlayer);
    EXPECT_TRUE(plan.warnings.empty());
    std::vector<std::string> raws;
    for (const auto& c : plan.characteristics) raws.push_back(c.raw);
    EXPECT_EQ(raws, (std::vector<std::string>{"Ø28", "R5"}));
    // An ordinary PDF of so few characters is still no text page.
    kv::pdfio::PageData plain = kv::pdfio::load_page(pdf.string());
    plain.converted = false;
    EXPECT_EQ(kv::dimensions::classify(plain), kv::dimensions::PageKind::C);
}

// Callouts of a converted drawing with words and counts around their values: the process word
// and the unit are part of the callout, an inch or a pipe thread is kept by its designation to
// be confirmed, and a count joined by a hyphen is a count, never a length of its own.
TEST(CadPlans, WordsAndCountsAroundTheValues) {
    kv::dxftest::Writer w("AC1015", "ANSI_1252");
    w.layer("0");
    outline(w, 20, 20, 180, 120);
    w.add("TEXT").pt(10, 40, 100).add(40, 3.5).add(1, "1/4-20 threaded");
    w.add("TEXT").pt(10, 40, 90).add(40, 3.5).add(1, "Ream %%c5.00 mm");
    w.add("TEXT").pt(10, 40, 80).add(40, 3.5).add(1, "Tap M7x0.75");
    w.add("TEXT").pt(10, 40, 70).add(40, 3.5).add(1, "2-G 1/4-");
    w.add("TEXT").pt(10, 40, 60).add(40, 3.5).add(1, "120");
    const fs::path pdf = kv::cadtest::tmp_dir() / "words_counts.pdf";
    kv::cadio::cad_to_pdf(kv::cadtest::save(w, "words_counts.dxf"), pdf);
    auto [first, plan] = kv::workflow::plan_drawing(pdf.string());
    std::map<std::string, const kv::plan::Characteristic*> rows;
    for (const auto& c : plan.characteristics) rows[c.raw] = &c;
    ASSERT_EQ(rows.size(), 5u);
    const auto* inch = rows.at("1/4-20 threaded");
    EXPECT_EQ(inch->category, "thread");
    EXPECT_EQ(inch->thread, "1/4-20");
    EXPECT_LT(inch->confidence, 1.0);  // 提示: a designation to confirm
    const auto* ream = rows.at("Ream Ø5.00 mm");
    EXPECT_EQ(ream->category, "diameter");
    EXPECT_EQ(ream->nominal, 5.0);
    EXPECT_EQ(ream->confidence, 1.0);
    EXPECT_EQ(rows.at("Tap M7x0.75")->thread, "M7X0.75");
    const auto* pipe = rows.at("2-G 1/4-");
    EXPECT_EQ(pipe->category, "thread");
    EXPECT_EQ(pipe->count, 2);
    EXPECT_FALSE(pipe->nominal);
    EXPECT_FALSE(pipe->usl || pipe->lsl);
}

// A drawing lettered in GB italics plans as its upright twin does: the clauses keep their
// numbers and declare the general tolerance, the vertical size and the stacked deviation stay
// whole.
TEST(CadPlans, ObliqueLetteringPlansAsUprightLettering) {
    std::vector<std::string> plans;
    for (double lean : {15.0, 0.0}) {
        const fs::path pdf = kv::cadtest::tmp_dir() / "gb_italic.pdf";
        kv::cadio::cad_to_pdf(kv::cadtest::save(kv::dxftest::gb_italic(lean), "gb_italic.dxf"), pdf);
        plans.push_back(plan_lines(pdf));
    }
    EXPECT_EQ(plans[0], plans[1]);
    for (const char* row :
         {"80±0.05 | length | 80 | 0.05 | -0.05", "general tolerance | GB/T 1804-c",
          "调质处理220～250HBW。 | measurable | - | - | - | 250 | 220", "Ø10 +0.036 0 | diameter | 10 | 0.036 | 0"})
        EXPECT_NE(plans[0].find(row), std::string::npos) << row << "\n" << plans[0];
}

// Limits stacked after a fit inside the brackets it opens are written in the row as the drawing
// shows them; limits stacked after a bare size keep the blanks they are read with.
TEST(CadPlans, LimitsStackedInsideTheFitsBracketsKeepThem) {
    kv::dxftest::Writer w("AC1015", "ANSI_1252");
    w.layer("0");
    outline(w, 20, 20, 120, 80);  // the part
    w.add("MTEXT").pt(10, 30, 70).add(40, 3.5).addi(71, 7).add(1, "%%c52H7(\\S+0.030^0;)");
    w.add("MTEXT").pt(10, 30, 40).add(40, 3.5).addi(71, 7).add(1, "%%c42\\S+0.039^0;");
    const fs::path pdf = kv::cadtest::tmp_dir() / "bracketed.pdf";
    kv::cadio::cad_to_pdf(kv::cadtest::save(w, "bracketed.dxf"), pdf);

    auto [first, plan] = kv::workflow::plan_drawing(pdf.string());
    std::map<std::string, const kv::plan::Characteristic*> by_raw;
    for (const auto& c : plan.characteristics) by_raw[c.raw] = &c;
    std::vector<std::string> raws;
    for (const auto& [raw, c] : by_raw) raws.push_back(raw);
    EXPECT_EQ(raws, (std::vector<std::string>{"Ø42 +0.039 0", "Ø52H7(+0.030/0)"}));
    if (const auto* fit = by_raw["Ø52H7(+0.030/0)"]) {
        EXPECT_EQ(fit->usl, 52.03);
        EXPECT_EQ(fit->lsl, 52.0);
        EXPECT_EQ(fit->confidence, kv::dimparse::CONF_OK);
    }
}

// Callouts lettered at a lean plan as their upright twins do, whatever their turn: where the
// baseline and the leaning uprights mirror each other across an axis of the page (turned 60°
// leaning 30°, 120° leaning -30°), at the steepest leans CAD programs allow, and leaning back as
// a stored 345° does.
TEST(CadPlans, SlantedCalloutsPlanAsTheirUprightTwinsAtEveryTurn) {
    struct Case {
        double turn, lean;
    };
    const Case cases[] = {{0, 15},    {0, -30},  {90, -30},  {45, 30},   {60, 30},   {120, -30},
                          {240, 30},  {300, -30}, {116.6, -30}, {58.3, 30}, {30, 345},  {270, 15},
                          {90, 82},   {90, 85},  {0, 84},    {90, -80},  {90, -84},  {0, -84}};
    std::map<double, std::string> upright;
    auto plan = [](double turn, double lean) {
        const fs::path pdf = kv::cadtest::tmp_dir() / "slanted.pdf";
        kv::cadio::cad_to_pdf(kv::cadtest::save(kv::dxftest::slanted_callouts(turn, lean), "slanted.dxf"), pdf);
        return plan_lines(pdf);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("turned " + kv::num::fmt_g(c.turn, 6) + "°, leaning " + kv::num::fmt_g(c.lean, 6) + "°");
        if (!upright.count(c.turn)) upright[c.turn] = plan(c.turn, 0);
        EXPECT_EQ(plan(c.turn, c.lean), upright[c.turn]);
    }
    for (const char* row : {"110 | length | 110 | 0.3 | -0.3", "220±0.1 | length | 220 | 0.1 | -0.1",
                            "Ø72H7 | diameter | 72 | 0.03 | 0", "100 0 -0.1 | length | 100 | 0 | -0.1",
                            "⊥ 0.03 B | gdt"})
        EXPECT_NE(upright[90].find(row), std::string::npos) << row << "\n" << upright[90];
}

// A size in a rectangle of its own on a converted drawing is theoretically exact: it gets no
// limits from the general tolerance the other sizes get theirs from.
TEST(CadPlans, ABoxedSizeIsExact) {
    kv::dxftest::Writer w("AC1015", "ANSI_1252");
    w.layer("0");
    outline(w, 20, 20, 120, 80);  // the part
    w.add("TEXT").pt(10, 60, 84).add(40, 3.5).add(1, "100");
    w.add("TEXT").pt(10, 150, 50).add(40, 3.5).add(1, "%%c80");
    outline(w, 148.5, 48.5, 162, 55);
    w.add("TEXT").pt(10, 150, 30).add(40, 3.5).add(1, "%%c56");  // the same, not boxed
    const fs::path pdf = kv::cadtest::tmp_dir() / "boxed.pdf";
    kv::cadio::cad_to_pdf(kv::cadtest::save(w, "boxed.dxf"), pdf);

    auto [first, plan] = kv::workflow::plan_drawing(pdf.string());
    ASSERT_EQ(first.kind, kv::dimensions::PageKind::A);
    ASSERT_TRUE(plan.general_tolerance);
    std::map<std::string, const kv::plan::Characteristic*> by_raw;
    for (const auto& c : plan.characteristics) by_raw[c.raw] = &c;
    ASSERT_EQ(by_raw.size(), 3u);
    const kv::plan::Characteristic* exact = by_raw["Ø80"];
    ASSERT_TRUE(exact);
    EXPECT_FALSE(exact->usl || exact->lsl || exact->tol_general);
    EXPECT_EQ(exact->tol_source, kv::plan::TOL_EXACT);
    EXPECT_NE(exact->notes().find("理论正确尺寸"), std::string::npos) << exact->notes();
    for (const char* toleranced : {"100", "Ø56"}) {
        ASSERT_TRUE(by_raw[toleranced]) << toleranced;
        EXPECT_TRUE(by_raw[toleranced]->usl && by_raw[toleranced]->tol_general) << toleranced;
    }
}

// An R12 drawing whose frames draw their symbols as line work (lines, an arc, a circle and a
// filled head, as such writers export them) plans each frame with its characteristic: the runouts,
// the profile of a surface and the cylindricity read from the strokes.
TEST(CadPlans, FrameSymbolsDrawnAsLineWorkInAnR12Drawing) {
    kv::dxftest::Writer w("AC1009", "ANSI_1252");
    w.layer("0");
    outline(w, 10, 10, 200, 140);
    outline(w, 80, 60, 160, 100);  // the part
    w.add("TEXT").pt(10, 115, 102).add(40, 3.5).add(1, "80");
    // a frame 7 high with its bottom left corner at (x, y): symbol cell, value cell, datum cell
    const auto frame = [&](double x, double y, const char* value, const char* datum) {
        outline(w, x, y, x + 28, y + 7);
        w.line(x + 7, y, x + 7, y + 7, "0");
        w.line(x + 21, y, x + 21, y + 7, "0");
        w.add("TEXT").pt(10, x + 8.5, y + 1.75).add(40, 3.5).add(1, value);
        if (*datum) w.add("TEXT").pt(10, x + 22.5, y + 1.75).add(40, 3.5).add(1, datum);
    };
    // an arrow from (x0, y0) to (x1, y1): the shaft, and a head of two strokes or filled
    const auto arrow = [&](double x0, double y0, double x1, double y1, bool filled) {
        w.line(x0, y0, x1, y1, "0");
        const double len = std::hypot(x1 - x0, y1 - y0), ux = (x1 - x0) / len, uy = (y1 - y0) / len;
        const double bx = x1 - 1.3 * ux, by = y1 - 1.3 * uy, hx = -0.45 * uy, hy = 0.45 * ux;
        if (filled)
            w.add("SOLID").layer("0").pt(10, x1, y1).pt(11, bx + hx, by + hy).pt(12, bx - hx, by - hy).pt(13, bx - hx, by - hy);
        else {
            w.line(x1, y1, bx + hx, by + hy, "0");
            w.line(x1, y1, bx - hx, by - hy, "0");
        }
    };
    frame(30, 100, "0.02", "A");  // circular runout
    arrow(31.5, 101.5, 35.5, 105.5, true);
    frame(30, 85, "0.03", "A");  // total runout
    w.line(30.9, 86.5, 34.7, 86.5, "0");
    arrow(31.2, 86.5, 33.4, 90.5, false);
    arrow(33.3, 86.5, 35.5, 90.5, false);
    frame(30, 70, "0.05", "A");  // profile of a surface
    w.add("ARC").layer("0").pt(10, 33.5, 72.2).add(40, 2.5).add(50, 0.0).add(51, 180.0);
    w.line(31, 72.2, 36, 72.2, "0");
    frame(30, 55, "0.01", "");  // cylindricity
    w.add("CIRCLE").layer("0").pt(10, 33.5, 58.5).add(40, 1.4);
    for (double side : {-1.0, 1.0}) {
        const double ox = 33.5 - side * 1.4 * std::sin(M_PI / 3), oy = 58.5 + side * 1.4 * std::cos(M_PI / 3);
        w.line(ox - 2.4 * std::cos(M_PI / 3), oy - 2.4 * std::sin(M_PI / 3), ox + 2.4 * std::cos(M_PI / 3),
               oy + 2.4 * std::sin(M_PI / 3), "0");
    }
    const fs::path pdf = kv::cadtest::tmp_dir() / "r12_frames.pdf";
    kv::cadio::cad_to_pdf(kv::cadtest::save(w, "r12_frames.dxf"), pdf);

    auto [first, plan] = kv::workflow::plan_drawing(pdf.string());
    std::map<std::string, std::string> named;  // frame value -> characteristic
    for (const auto& c : plan.characteristics)
        if (c.category && *c.category == "gdt" && c.usl) named[kv::num::fmt_g(*c.usl, 10)] = c.name;
    EXPECT_EQ(named, (std::map<std::string, std::string>{
                         {"0.02", "圆跳动"}, {"0.03", "全跳动"}, {"0.05", "面轮廓度"}, {"0.01", "圆柱度"}}))
        << plan_lines(pdf);
}

// A boxed pitch-circle diameter on a converted drawing is exact where the hole pattern's centre
// line runs through its box, and so is a basic dimension whose box the conversion draws itself
// (a dimension without its block, its text gap negative); a size beside them keeps its limits.
TEST(CadPlans, BoxedDiametersCrossedByCentreLinesAreExact) {
    kv::dxftest::Writer w("AC1015", "ANSI_1252");
    w.linetype("CENTER", {12.7, -2.54, 1.27, -2.54});
    w.layer("0");
    w.layer("CEN", 7, -3, "CENTER");
    outline(w, 40, 40, 160, 160);  // the flange face
    w.add("TEXT").pt(10, 95, 163).add(40, 3.5).add(1, "120");
    w.add("CIRCLE").layer("CEN").pt(10, 100, 100).add(40, 40.0);  // the pitch circle
    w.line(50, 139, 150, 139, "CEN");                              // the holes' centre line, through the box
    for (int i = 0; i < 4; ++i) {
        const double a = (45 + 90 * i) * M_PI / 180;
        w.add("CIRCLE").layer("0").pt(10, 100 + 40 * std::cos(a), 100 + 40 * std::sin(a)).add(40, 4.5);
    }
    // its diameter dimension with the block a CAD program writes: the line, the text and its box
    auto& d = w.block("*D1");
    d.ents.push_back(kv::dxftest::Ent{"LINE", {}}.pt(10, 71.7, 71.7).pt(11, 128.3, 128.3));
    d.ents.push_back(
        kv::dxftest::Ent{"MTEXT", {}}.pt(10, 100, 138.6).add(40, 3.5).addi(71, 5).pt(11, 1, 0).add(1, "%%c80"));
    const double box[4][4] = {{93.5, 136, 106.5, 136}, {106.5, 136, 106.5, 141.2}, {106.5, 141.2, 93.5, 141.2},
                              {93.5, 141.2, 93.5, 136}};
    for (const auto& l : box) d.ents.push_back(kv::dxftest::Ent{"LINE", {}}.pt(10, l[0], l[1]).pt(11, l[2], l[3]));
    w.add("DIMENSION").add(2, "*D1").pt(10, 128.3, 128.3).pt(11, 100, 138.6).addi(70, 35).pt(15, 71.7, 71.7);
    // a second bolt circle whose dimension comes without its block: the conversion draws it
    w.add("CIRCLE").layer("CEN").pt(10, 250, 100).add(40, 28.0);
    w.line(215, 101.5, 285, 101.5, "CEN");  // its centre line, through the text
    w.add("DIMENSION").pt(10, 278, 100).pt(11, 250, 101.5).addi(70, 3).pt(15, 222, 100)
        .add(1001, "ACAD").add(1000, "DSTYLE").add(1002, "{").addi(1070, 147).add(1040, -0.8).addi(1070, 271).addi(1070, 0)
        .add(1002, "}");
    const fs::path pdf = kv::cadtest::tmp_dir() / "pitch_circles.pdf";
    kv::cadio::cad_to_pdf(kv::cadtest::save(w, "pitch_circles.dxf"), pdf);

    auto [first, plan] = kv::workflow::plan_drawing(pdf.string());
    ASSERT_TRUE(plan.general_tolerance);
    std::map<std::string, const kv::plan::Characteristic*> by_raw;
    for (const auto& c : plan.characteristics) by_raw[c.raw] = &c;
    for (const char* exact : {"Ø80", "Ø56"}) {
        const kv::plan::Characteristic* c = by_raw[exact];
        ASSERT_TRUE(c) << exact << "\n" << plan_lines(pdf);
        EXPECT_FALSE(c->usl || c->lsl || c->tol_general) << exact;
        EXPECT_EQ(c->tol_source, kv::plan::TOL_EXACT) << exact;
    }
    ASSERT_TRUE(by_raw["120"]);
    EXPECT_TRUE(by_raw["120"]->usl && by_raw["120"]->tol_general);
}

// Feature labels with a stacked index ("B\S^ 1;": B with a subscript 1) stay labels: their
// digits give no dimension.
TEST(CadPlans, ALetterWithAStackedIndexIsALabel) {
    kv::dxftest::Writer w("AC1015", "ANSI_1252");
    w.layer("0");
    w.line(0, 0, 200, 0, "0");
    w.line(200, 0, 200, 120, "0");
    w.line(200, 120, 0, 120, "0");
    w.line(0, 120, 0, 0, "0");
    w.line(40, 40, 140, 40, "0");
    w.add("TEXT").pt(10, 80, 42).add(40, 3.5).add(1, "100");
    w.add("TEXT").pt(10, 150, 60).add(40, 3.5).add(1, "%%c50");
    w.add("MTEXT").pt(10, 60, 90).add(40, 3.5).addi(71, 1).add(1, "B\\S^ 1;");
    w.add("MTEXT").pt(10, 100, 90).add(40, 3.5).addi(71, 1).add(1, "B\\S^ 2;");
    w.add("MTEXT").pt(10, 140, 90).add(40, 3.5).addi(71, 1).add(1, "D\\S2^;");
    const fs::path pdf = kv::cadtest::tmp_dir() / "labels.pdf";
    kv::cadio::cad_to_pdf(kv::cadtest::save(w, "labels.dxf"), pdf);
    auto [first, plan] = kv::workflow::plan_drawing(pdf.string());
    std::vector<std::string> raws;
    for (const auto& c : plan.characteristics) raws.push_back(c.raw);
    EXPECT_EQ(raws, (std::vector<std::string>{"100", "Ø50"}));
}

// A size level with the 技术要求 heading and well right of it, above the clauses, is a size on a
// converted drawing as on a text page: the requirements block holds only its heading and clauses.
TEST(CadPlans, ASizeLevelWithTheRequirementsHeadingIsKept) {
    kv::dxftest::Writer w("AC1024");
    w.layer("0");
    outline(w, 20, 100, 120, 160);  // the main view
    w.add("TEXT").pt(10, 64, 163).add(40, 3.5).add(1, "100");
    outline(w, 140, 20, 180, 60);  // the hub, its length dimensioned level with the heading
    w.line(140, 60, 140, 67, "0");
    w.line(180, 60, 180, 67, "0");
    auto& d = w.block("*D1");
    d.ents.push_back(kv::dxftest::Ent{"LINE", {}}.pt(10, 140, 64).pt(11, 180, 64));
    d.ents.push_back(kv::dxftest::Ent{"MTEXT", {}}.pt(10, 160, 65).add(40, 3.5).addi(71, 8).pt(11, 1, 0).add(1, "40"));
    w.add("DIMENSION").add(2, "*D1").pt(10, 140, 64).pt(11, 160, 65).addi(70, 32).pt(13, 140, 60).pt(14, 180, 60);
    w.add("TEXT").pt(10, 80, 71).add(40, 5).add(1, "技术要求");
    w.add("TEXT").pt(10, 78, 62).add(40, 3.5).add(1, "1. 未注倒角C1。");
    w.add("TEXT").pt(10, 78, 55).add(40, 3.5).add(1, "2. 锐边倒钝。");
    w.add("TEXT").pt(10, 78, 48).add(40, 3.5).add(1, "3. 调质处理。");
    const fs::path pdf = kv::cadtest::tmp_dir() / "level_with_heading.pdf";
    kv::cadio::cad_to_pdf(kv::cadtest::save(w, "level_with_heading.dxf"), pdf);
    auto [first, plan] = kv::workflow::plan_drawing(pdf.string());
    ASSERT_TRUE(first.tech);
    EXPECT_EQ(first.tech->items.size(), 3u);
    std::vector<std::string> raws;
    for (const auto& c : plan.characteristics)
        if (c.origin == kv::plan::Origin::dimension) raws.push_back(c.raw);
    EXPECT_EQ(raws, (std::vector<std::string>{"100", "40"}));
}

// Entities drawn by mistake far away leave the page fitted to the drawing: the plan is the
// drawing's own, and a note names what was left out.
TEST(CadPlans, FarStrayEntitiesAreLeftOutWithANote) {
    for (const auto& [name, w] : kv::dxftest::fixtures()) {
        if (name != "gbk_strays") continue;
        const fs::path pdf = kv::cadtest::tmp_dir() / "gbk_strays.pdf";
        const auto notes = kv::cadio::cad_to_pdf(kv::cadtest::save(w, "gbk_strays.dxf"), pdf);
        EXPECT_EQ(plan_lines(pdf), golden("gbk.txt"));
        const auto far = std::find_if(notes.begin(), notes.end(),
                                      [](const std::string& n) { return n.find("离图纸主体太远") != std::string::npos; });
        ASSERT_NE(far, notes.end());
        EXPECT_EQ(far->rfind("有 3 个图元离图纸主体太远（超过图纸本身大小的 2 倍），没有画进页面", 0), 0u) << *far;
        EXPECT_NE(far->find("LINE（图层「0」，在 (1e+06, 0) 附近）"), std::string::npos) << *far;
        EXPECT_NE(far->find("TEXT「误画」（图层「0」，在 ("), std::string::npos) << *far;
        EXPECT_NE(far->find("LINE（图层「0」，在 (297, 5.00001e+07) 附近）"), std::string::npos) << *far;
    }
}

TEST(CadPlans, EveryTextOfTheSharedDrawingsAndTheGbkFixtureConverts) {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(KV_SHARED_DIR) / "drawings" / "dxf";
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
    for (const auto& [name, w] : kv::dxftest::fixtures())
        if (name == "gbk") files.push_back(kv::cadtest::save(w, "gbk_all.dxf"));
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        auto notes = kv::cadio::cad_to_pdf(f, kv::cadtest::tmp_dir() / "all.pdf");
        for (const auto& n : notes) EXPECT_EQ(n.find("读取出错"), std::string::npos) << n;
    }
}

TEST(CadPlans, TextLayerHoldsTheDrawingsTexts) {
    const fs::path dir = fs::path(KV_SHARED_DIR) / "drawings" / "dxf";
    if (!fs::is_directory(dir)) GTEST_SKIP();
    struct Case {
        std::string file, text;
    };
    const std::vector<Case> cases = {
        {"A3_Template.dxf", "标记"},         {"A3_Template.dxf", "更改文件号"},
        {"mtext_complex_inline_codes.dxf", "HEADLINE"}, {"sample.dxf", "Ø80"},
        {"sample.dxf", "cell text"},         {"example01.dxf", "Ø97.66 h11"},
        {"example01.dxf", "31.83±0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.text);
        const fs::path pdf = kv::cadtest::tmp_dir() / ("text_" + c.file + ".pdf");
        kv::cadio::cad_to_pdf(dir / c.file, pdf);
        auto r = kv::cadtest::run("pdftotext -layout " + kv::cadtest::quote(pdf) + " -");
        EXPECT_NE(r.out.find(c.text), std::string::npos);
    }
    for (const auto& [name, w] : kv::dxftest::fixtures()) {
        if (name != "gbk") continue;
        const fs::path pdf = kv::cadtest::tmp_dir() / "gbk_text.pdf";
        auto notes = kv::cadio::cad_to_pdf(kv::cadtest::save(w, "gbk_text.dxf"), pdf);
        EXPECT_NE(std::find(notes.begin(), notes.end(), "图上有 1 个形位公差框：已按框里的符号识别，请核对项目、公差值和基准"),
                  notes.end());
        auto r = kv::cadtest::run("pdftotext " + kv::cadtest::quote(pdf) + " -");
        for (const char* t : {"技术要求", "材料 45", "未注公差按 GB/T 1804-m"}) EXPECT_NE(r.out.find(t), std::string::npos) << t;
        const auto sym = r.out.find("⌖"), val = r.out.find("Ø0.05Ⓜ"), a = r.out.find("A", val), b = r.out.find("B", a);
        EXPECT_TRUE(sym < val && val < a && a < b && b != std::string::npos) << r.out;
    }
}

}  // namespace
