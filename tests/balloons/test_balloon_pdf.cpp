/*
 * Checks how placed balloons become drawing shapes and how those shapes end up in an exported PDF.
 * The tests go from the bare geometry of outlines and font sizes, through the ordered shape list
 * of a page, to a full export read back with command-line tools. Centres and radii are set by
 * hand, so no placement search runs here. Settings come from the folder the fixture last made,
 * which is why a test that depends on them calls config_with before the code under test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "export/balloon_pdf_internal.hpp"
#include "fixture.hpp"
#include "util/errors.hpp"

using namespace kv::balloon_pdf;
namespace fs = std::filesystem;

namespace {
const char* kPlacement = R"({"gap_ratio": 0.3, "margin_pt": 2, "directions": 4, "rings": [0],
  "cost_text": 0, "cost_line": 0, "cost_ring": 1, "cost_direction": 1})";

// Returns what the command prints. If the pipe can't be opened, the loop is skipped and the result
// is empty, so the searches in the export test then fail instead of crashing.
std::string run(const std::string& cmd) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    char buf[4096];
    while (p && fgets(buf, sizeof buf, p.get())) out += buf;
    return out;
}

kv::plan::Balloon placed(int number, double x, double y, double r) {
    kv::plan::Balloon b = kvtest::text_balloon();
    b.number = number;
    b.center = kv::plan::Point{x, y};
    b.radius = r;
    return b;
}
}  // namespace

TEST(Outline, VerticesOfEveryShape) {
    auto hex = outline(BalloonShape::hexagon, 1);
    ASSERT_EQ(hex.size(), 6u);
    // Corners lie 60 degrees apart starting on the right, so the second is (cos 60, sin 60) =
    // (0.5, 0.866).
    const double e[6][2] = {{1, 0}, {0.5, 0.866}, {-0.5, 0.866}, {-1, 0}, {-0.5, -0.866}, {0.5, -0.866}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(hex[i].first, e[i][0], 1e-4);
        EXPECT_NEAR(hex[i].second, e[i][1], 1e-4);
    }
    auto circle = outline(BalloonShape::circle, 1);
    ASSERT_EQ(circle.size(), 36u);
    // With 36 points the step is 10 degrees: cos 10 = 0.9848 here, and sin 20 = 0.342 for the next
    // point.
    EXPECT_NEAR(circle[1].first, 0.9848, 1e-4);
    EXPECT_NEAR(circle[2].second, 0.342, 1e-3);
    auto ellipse = outline(BalloonShape::ellipse, 1);
    // The ellipse is 0.75 as high as it is wide: 0.75 * sin 10 = 0.1302, and point 9, at 90
    // degrees, is (0, 0.75).
    EXPECT_NEAR(ellipse[1].second, 0.1302, 1e-4);
    EXPECT_NEAR(ellipse[9].first, 0.0, 1e-12);
    EXPECT_NEAR(ellipse[9].second, 0.75, 1e-12);
    EXPECT_EQ(outline(BalloonShape::square, 10), (std::vector<Point>{{-8, -8}, {8, -8}, {8, 8}, {-8, 8}}));
    // The index of a name is cast to the enum, so SHAPES must keep the order of the BalloonShape
    // values.
    for (std::size_t i = 0; i < SHAPES.size(); ++i) EXPECT_EQ(shape_from_text(SHAPES[i]), static_cast<BalloonShape>(i));
    EXPECT_EQ(shape_from_text("Hexagon"), std::nullopt);
    EXPECT_EQ(outline_at(BalloonShape::square, 100, 50, 10),
              (std::vector<Point>{{92, 42}, {108, 42}, {108, 58}, {92, 58}}));
}

TEST(Outline, ShapeNameFallsBackToHexagon) {
    // Names are matched with their case, so "Circle" is unknown and falls back just as a missing
    // shape does.
    kvtest::config_with(kPlacement, R"({"shape": "Circle"})");
    EXPECT_EQ(configured_shape(), BalloonShape::hexagon);
    kvtest::config_with(kPlacement, R"({"shape": "ellipse"})");
    EXPECT_EQ(configured_shape(), BalloonShape::ellipse);
    kvtest::config_with(kPlacement, R"({})");
    EXPECT_EQ(configured_shape(), BalloonShape::hexagon);
}

TEST(Outline, FontSizeCaps) {
    // The ratio of 100 is far too large, so the width cap decides. It shrinks with the digit
    // count: 26.98 for one digit, half of that for two, a third for three.
    for (auto [number, cap] : {std::pair{7, 26.98}, {12, 13.49}, {123, 8.993}}) {
        auto b = placed(number, 0, 0, 10);
        EXPECT_NEAR(font_size(b, 100), cap, 0.01) << number;
        // Here the ratio wins: 0.5 * radius 10 = 5, below even the three-digit cap of 8.993.
        EXPECT_DOUBLE_EQ(font_size(b, 0.5), 5.0);
    }
}

TEST(BalloonShapes, RecordsInOrderWithLeaderStart) {
    kvtest::config_with(kPlacement);
    auto b = placed(3, 100, 100, 10);
    b.leader_to = kv::plan::Point{100, 150};
    b.low_confidence = true;
    b.is_key = true;
    auto plain = placed(4, 300, 100, 10);
    auto other_page = placed(5, 300, 300, 10);
    other_page.page = 1;
    auto unplaced = kvtest::text_balloon();
    auto plan = kvtest::plan_with({b, plain, other_page, unplaced});
    auto shapes = balloon_shapes(plan, 0);
    // Balloon 3 gives four shapes (leader, low-confidence outline, body, number) and balloon 4
    // gives two. The balloon on page 1 and the one without a centre add nothing.
    ASSERT_EQ(shapes.size(), 6u);
    EXPECT_EQ(shapes[0].kind, kv::pdfio::ShapeKind::line);
    // The leader starts 9 pt from the centre towards its target, not at the centre itself.
    EXPECT_EQ(shapes[0].points, (std::vector<Point>{{100, 109}, {100, 150}}));
    EXPECT_EQ(*shapes[0].stroke, "#FF0000");  // key colour for the leader too
    EXPECT_DOUBLE_EQ(shapes[0].width, 0.7);
    EXPECT_EQ(shapes[1].kind, kv::pdfio::ShapeKind::polygon);
    // The low-confidence outline is unfilled and 1 pt larger in radius than the body, so it stays
    // visible around it.
    EXPECT_EQ(shapes[1].points, outline_at(BalloonShape::hexagon, 100, 100, 11));
    EXPECT_FALSE(shapes[1].fill);
    EXPECT_EQ(*shapes[1].stroke, "#FFA500");
    EXPECT_DOUBLE_EQ(shapes[1].width, 1.2);
    EXPECT_EQ(*shapes[2].fill, "#FF0000");
    EXPECT_EQ(shapes[3].kind, kv::pdfio::ShapeKind::text);
    EXPECT_EQ(shapes[3].text, "3");
    EXPECT_EQ(*shapes[4].fill, "#0000FF");
    EXPECT_EQ(shapes[5].text, "4");
    EXPECT_EQ(balloon_shapes(plan, 1).size(), 2u);

    auto zero = placed(1, 50, 50, 10);
    // A leader of zero length has no direction to normalise; its start must stay at the centre and
    // not turn into NaN.
    zero.leader_to = kv::plan::Point{50, 50};
    auto zp = kvtest::plan_with({zero});
    auto zs = balloon_shapes(zp, 0);
    EXPECT_EQ(zs[0].points, (std::vector<Point>{{50, 50}, {50, 50}}));
}

TEST(BalloonShapes, StyleKeysAreNeededOnlyWhenDrawn) {
    // no key_fill, leader_width or low_confidence_stroke: an ordinary balloon still draws
    kvtest::config_with(kPlacement, R"({"fill": "#0000FF", "stroke": "#000080", "text": "#FFFFFF",
        "stroke_width": 0.5, "font_size_ratio": 1.0})");
    auto plan = kvtest::plan_with({placed(1, 100, 100, 10)});
    EXPECT_EQ(balloon_shapes(plan, 0).size(), 2u);
    struct Case {
        void (*mark)(kv::plan::Balloon&);
        const char* key;
    } cases[] = {{[](kv::plan::Balloon& b) { b.is_key = true; }, "key_fill"},
                 {[](kv::plan::Balloon& b) { b.leader_to = kv::plan::Point{100, 150}; }, "leader_width"},
                 {[](kv::plan::Balloon& b) { b.low_confidence = true; }, "low_confidence_stroke"}};
    for (const auto& c : cases) {
        // A new plan for each case keeps one mark from carrying over, so the missing key can be
        // tied to a single feature.
        auto p = kvtest::plan_with({placed(1, 100, 100, 10)});
        c.mark(p.balloons[0]);
        try {
            balloon_shapes(p, 0);
            ADD_FAILURE() << c.key;
        } catch (const kv::KeyError& e) {
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
    }
    // a missing style section fails even for a page without balloons
    kvtest::config_with(kPlacement, R"({})");
    // The fixture always writes a style section, so the file is replaced by one without it, and
    // the cache is reset so that the next read sees the new content.
    std::ofstream(kv::config::CONFIG_DIR() / "balloon.json") << R"({"placement": {}})";
    kv::config::reset_cache_for_tests();
    EXPECT_THROW(balloon_shapes(kvtest::plan_with({}), 0), kv::KeyError);
}

TEST(ExportBalloonPdf, RefusesUnsoundLimitsBeforeWriting) {
    kvtest::config_with(kPlacement);
    auto plan = kvtest::plan_with({placed(1, 100, 100, 10)});
    // An upper limit of 1.0 under a lower limit of 2.0 is the contradiction that must stop the
    // export.
    plan.characteristics[0].usl = 1.0;
    plan.characteristics[0].lsl = 2.0;
    fs::path dst = fs::temp_directory_path() / "kv_refused.pdf";
    // A file left by an earlier run would make the final existence check fail for the wrong
    // reason.
    fs::remove(dst);
    try {
        export_balloon_pdf(kv::pdfio::PdfSource(fs::path(KV_SOURCE_DIR) / "data/drawings/传动轴.pdf"), plan, dst);
        FAIL();
    } catch (const kv::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("下限高于上限"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dst));
}

TEST(ExportBalloonPdf, KeepsTheDrawingAndAddsNumbers) {
    kvtest::config_with(kPlacement);
    auto plan = kvtest::plan_with({placed(41, 400, 300, 10), placed(42, 440, 300, 10)});
    // Replaces the fixture's 1000 x 800 with the A3 landscape size in points.
    plan.page_size = {1190.55, 841.89};
    fs::path dst = fs::temp_directory_path() / ("kv_balloons_" + std::to_string(::getpid()) + ".pdf");
    export_balloon_pdf(kv::pdfio::PdfSource(fs::path(KV_SOURCE_DIR) / "data/drawings/传动轴.pdf"), plan, dst);
    std::string text = run("pdftotext '" + dst.string() + "' - 2>/dev/null");
    // This heading belongs to the drawing, so finding it shows that the original page text
    // survived the export.
    EXPECT_NE(text.find("技术要求"), std::string::npos);
    EXPECT_NE(text.find("41"), std::string::npos);
    EXPECT_NE(text.find("42"), std::string::npos);
    EXPECT_NE(run("pdffonts '" + dst.string() + "' 2>/dev/null").find("Helvetica-Bold"), std::string::npos);
    fs::remove(dst);
}
