#include <gtest/gtest.h>

#include <cmath>

#include "domain/layout_check_internal.hpp"
#include "fixture.hpp"

using namespace kv::layout_check;
using kv::pdfio::Char;
using kv::pdfio::PageData;
using kv::pdfio::Segment;

namespace {
const char* const kPlacement = R"({"gap_ratio": 0.3, "margin_pt": 2, "directions": 4, "rings": [0],
          "cost_text": 0, "cost_line": 0, "cost_ring": 1, "cost_direction": 1})";
// The layout check reads its settings once: step 5, text share 0.5 (see the fixture).
struct LayoutCheck : ::testing::Test {
    static void SetUpTestSuite() {
        kvtest::config_with(kPlacement);
        ASSERT_DOUBLE_EQ(settings().STEP, 5.0);
    }
};
kv::plan::Balloon at(int number, double x, double y, double r = 10) {
    kv::plan::Balloon b = kvtest::text_balloon();
    b.number = number;
    b.center = kv::plan::Point{x, y};
    b.radius = r;
    return b;
}
PageData page() {
    PageData p;
    p.width = 1000;
    p.height = 800;
    return p;
}
const Rect kArea{0, 0, 1000, 800};
}  // namespace

TEST_F(LayoutCheck, HexagonSamples) {
    EXPECT_EQ(hex_points(0, 0, 10).size(), 11u);
    EXPECT_EQ(hex_points(0, 0, 9.9).size(), 9u);
    EXPECT_EQ(hex_points(3, 4, 0).size(), 1u);
    EXPECT_TRUE(hex_points(0, 0, -1).empty());
    EXPECT_TRUE(in_hexagon(10, 0, 0, 0, 10));
    EXPECT_FALSE(in_hexagon(0, 8.7, 0, 0, 10));
}

TEST_F(LayoutCheck, TextLinesAreaAndPairs) {
    PageData p = page();
    // covers the right half of balloon 1's samples, plus a character outside the hexagon
    p.chars.push_back(Char{"2", 99, 90, 111, 110, 0, 10});
    p.chars.push_back(Char{"5", 108, 108, 110, 110, 0, 10});
    p.segments.push_back(Segment{300, 50, 300, 150});     // through balloon 2
    p.segments.push_back(Segment{295, 40, 305, 40});      // wholly beyond its search square
    p.segments.push_back(Segment{510, 95, 510, 105});     // touches balloon 3's square at its edge: sampled
    auto b3 = at(3, 500, 100);
    b3.leader_to = kv::plan::Point{480, 100};
        // 5 and 6: flat edges touching (centres r*sqrt(3) apart); 5 and 7: exactly 2r apart
    auto plan = kvtest::plan_with({at(1, 100, 100), at(2, 300, 100), b3, at(4, 995, 400), at(5, 700, 100),
                                   at(6, 700, 100 + 10 * std::sqrt(3.0)), at(7, 720, 100)});
    auto rep = check_layout(plan, p, {Rect{695, 98, 705, 102}}, kArea);
    EXPECT_EQ(rep.leaders, 1);
    ASSERT_EQ(rep.text_hits.size(), 1u);
    EXPECT_EQ(rep.text_hits[0], "#1 压到「25」64%");
    EXPECT_EQ(rep.line_hits, (std::vector<std::string>{"#2 压到 1 段线", "#3 压到 1 段线"}));
    EXPECT_EQ(rep.out_of_area, (std::vector<std::string>{"#4 在图框外或标题栏 / 明细栏里", "#5 在图框外或标题栏 / 明细栏里"}));
    EXPECT_EQ(rep.balloon_hits, (std::vector<std::string>{"#5 和 #6"}));
}

TEST_F(LayoutCheck, OnlyPlacedBalloonsOfThePage) {
    auto unplaced = kvtest::text_balloon();
    auto other = at(2, 100, 100);
    other.page = 1;
    auto plan = kvtest::plan_with({unplaced, other, at(3, 100, 100)});
    auto rep = check_layout(plan, page(), {}, kArea, 0);
    EXPECT_TRUE(rep.balloon_hits.empty());
    EXPECT_EQ(check_layout(kvtest::plan_with({unplaced}), page(), {}, kArea), LayoutReport{});
}

TEST_F(LayoutCheck, SampledSegmentsPairOrderAndOneAreaEntry) {
    PageData p = page();
    // balloon 1: a segment shorter than the step is sampled at its ends only, both outside the
    // hexagon, although its middle passes through it
    p.segments.push_back(Segment{108, 96, 108, 104});
    // balloon 2: a segment of twice the step is sampled at its ends and its middle
    p.segments.push_back(Segment{208, 95, 208, 105});
    // balloons 3, 4, 5 overlap one another; 6 is outside the area and its centre on a table
    auto plan = kvtest::plan_with({at(1, 100, 100), at(2, 200, 100), at(3, 400, 300), at(4, 405, 300),
                                   at(5, 410, 300), at(6, 995, 600)});
    auto rep = check_layout(plan, p, {Rect{990, 590, 1000, 610}}, kArea);
    EXPECT_EQ(rep.line_hits, (std::vector<std::string>{"#2 压到 1 段线"}));
    EXPECT_EQ(rep.balloon_hits, (std::vector<std::string>{"#3 和 #4", "#3 和 #5", "#4 和 #5"}));
    EXPECT_EQ(rep.out_of_area, (std::vector<std::string>{"#6 在图框外或标题栏 / 明细栏里"}));
    EXPECT_TRUE(rep.text_hits.empty());
}

// A balloon is reported over text only when the share of its samples in characters is above
// the limit: 6 of 11 samples is no hit at a limit of exactly 6/11.
TEST(LayoutCheckLimit, ShareExactlyAtTheLimitIsNoHit) {
    PageData p = page();
    // balloon r 10 at (100, 100): 11 samples; the rows 5 pt above and below its centre hold 6
    p.chars.push_back(Char{"A", 80, 93, 120, 97, 0, 10});
    p.chars.push_back(Char{"B", 80, 103, 120, 107, 0, 10});
    struct Case {
        const char* limit;
        std::vector<std::string> hits;
    } cases[] = {{"0.5454545454545454", {}}, {"0.545", {"#1 压到「AB」55%"}}};
    for (const auto& c : cases) {
        kvtest::config_with(kPlacement, "", std::string(R"({"step_pt": 5, "text_hit": )") + c.limit + "}");
        EXPECT_EQ(check_layout(kvtest::plan_with({at(1, 100, 100)}), p, {}, kArea).text_hits, c.hits) << c.limit;
    }
}
