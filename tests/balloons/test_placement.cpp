/*
 * Checks the search for a free spot beside each text and the cell grid that the search uses to
 * measure what a spot would cover. The grid tests compare counts with hand-worked numbers and with
 * a slow cell-by-cell count. The placement tests then run the whole search on nearly empty pages,
 * where the expected centre can be worked out from the text box, gap, radius and ring. Weights,
 * rings and directions come from the configuration, so a test sets them before it places anything.
 * Results are written into the plan itself: centre, radius, leader and warnings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "domain/occupancy.hpp"
#include "domain/placement.hpp"
#include "fixture.hpp"
#include "util/errors.hpp"

using namespace kv::placement;
using kv::pdfio::Char;
using kv::pdfio::PageData;
using kv::pdfio::Segment;

namespace {
PageData empty_page(double w = 1000, double h = 800) {
    PageData p;
    p.width = w;
    p.height = h;
    return p;
}
const Rect kArea{0, 0, 1000, 800};
// With text and line weights at 0, ring and direction alone decide the cost, so the expected
// centres don't depend on page content.
const char* kDirOnly = R"({"gap_ratio": 0.3, "margin_pt": 2, "directions": 4, "rings": [0, 1.5],
  "cost_text": 0, "cost_line": 0, "cost_ring": 1, "cost_direction": 1})";
}  // namespace

TEST(Occupancy, GridGeometryAndCounts) {
    PageData p = empty_page(595.0, 842.0);
    Occupancy g(p);
    // A side is rounded up and gets one more cell, so a coordinate exactly on the far edge still
    // has a cell: 595 gives 596, and 595.2 gives 596 + 1 = 597.
    EXPECT_EQ(g.w, 596);
    EXPECT_EQ(g.h, 843);
    EXPECT_EQ(g.cells.size(), 843u * 596u);
    EXPECT_EQ(Occupancy(empty_page(595.2, 10)).w, 597);

    PageData q = empty_page(100, 100);
    // Low edges round down and high edges round up: columns 10 to 15 and rows 20 to 29, which is 6
    // * 10 = 60 cells.
    q.chars.push_back(Char{"8", 10.2, 20.7, 15.1, 30.0, 0, 10});
    q.chars.push_back(Char{"x", 5.0, 5.0, 5.0, 9.0, 0, 10});     // zero width on a whole point
    q.chars.push_back(Char{"y", -10, 40, -2, 50, 0, 10});        // left of the page
    q.segments.push_back(Segment{0, 0, 10, 0});
    q.segments.push_back(Segment{-5, 3, -1, 3});                 // clamps to column 0
    q.segments.push_back(Segment{50, 50, 50, 50});               // zero length
    Occupancy o(q);
    // A query rounds outward in the same way, so the fractional box and the whole-number box below
    // it count the same cells.
    EXPECT_EQ(o.count(10.2, 20.7, 15.1, 30.0).text, 60);
    EXPECT_EQ(o.count(10, 20, 16, 30).text, 60);
    EXPECT_EQ(o.count(-100, -100, 10000, 10000).text, 60);
    // Both ends of a segment are marked, so a length of 10 covers 11 cells.
    EXPECT_EQ(o.count(0, 0, 11, 1).line, 11);
    EXPECT_EQ(o.count(0, 3, 1, 4).line, 1);
    EXPECT_EQ(o.count(50, 50, 51, 51).line, 1);
    // The sum of the three segments: 11 + 1 + 1. The one left of the page and the one of zero
    // length still mark a cell each.
    EXPECT_EQ(o.count(-100, -100, 10000, 10000).line, 13);
    EXPECT_EQ(o.count(15, 20, 12, 30).text, 0);   // inverted
    EXPECT_EQ(o.count(12, 20, 12, 30).text, 0);   // zero width on a whole point
    EXPECT_EQ(o.count(500, 500, 600, 600).text, 0);
}

// A character keeps every row it reaches into, however little (a minus sign less than a point
// high inside one row included), and a segment with fractional ends marks every cell it crosses.
TEST(Occupancy, PartialRowsAndFractionalSegments) {
    PageData q = empty_page(100, 100);
    q.chars.push_back(Char{"9", 30.0, 40.0, 32.0, 42.5, 0, 10});  // rows 40, 41 and the partial 42
    q.chars.push_back(Char{"-", 60.0, 70.2, 63.0, 70.8, 0, 10});  // inside row 70 only
    q.segments.push_back(Segment{0.9, 5.5, 11.4, 5.5});           // columns 0 .. 11 of row 5
    q.segments.push_back(Segment{80.5, 0.9, 80.5, 11.4});         // rows 0 .. 11 of column 80
    Occupancy o(q);
    EXPECT_EQ(o.count(30, 40, 32, 43).text, 6);
    EXPECT_EQ(o.count(30, 42, 32, 43).text, 2);
    EXPECT_EQ(o.count(60, 70, 63, 71).text, 3);
    // Six cells from the first character and three from the minus sign.
    EXPECT_EQ(o.count(-1, -1, 101, 101).text, 9);
    for (int col = 0; col <= 11; ++col) EXPECT_EQ(o.count(col, 5, col + 1, 6).line, 1) << "column " << col;
    for (int row = 0; row <= 11; ++row) EXPECT_EQ(o.count(80, row, 81, row + 1).line, 1) << "row " << row;
    // The two segments share no cell, so their 12 + 12 cells add up to 24.
    EXPECT_EQ(o.count(-1, -1, 101, 101).line, 24);
}

// Rectangles of any width and place, large ones included, count each layer exactly: against
// a table of known counts and against counting cell by cell on a cluttered page.
TEST(Occupancy, LargeRectanglesCountEachLayerExactly) {
    PageData p = empty_page(1000, 800);
    p.chars.push_back(Char{"#", 0, 0, 1000, 800, 0, 10});  // every cell of columns 0..999, rows 0..799
    // One line through the middle of each of the first 400 rows, ending in column 999, so the
    // upper half of the page carries both layers and the lower half text only.
    for (int row = 0; row < 400; ++row) p.segments.push_back(Segment{0, row + 0.5, 999.5, row + 0.5});
    Occupancy o(p);
    struct Case {
        double x0, y0, x1, y1;
        int64_t text, line;
    };
    // The case across the last lines shows the layers apart: rows 350 to 449 hold 100 * 1000 text
    // cells, but lines stop after row 399, leaving 50 * 1000.
    for (const Case& c : {Case{-1, -1, 2000, 2000, 800'000, 400'000},   // whole page
                          Case{100, 100, 400, 400, 90'000, 90'000},     // 300 x 300
                          Case{0, 0, 1000, 70, 70'000, 70'000},         // wide, 70 rows
                          Case{0, 350, 1000, 450, 100'000, 50'000},     // across the last lines
                          Case{5, 0, 6, 800, 800, 400},                 // one column
                          Case{10, 500, 30, 520, 400, 0}}) {
        const auto n = o.count(c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(n.text, c.text) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
        EXPECT_EQ(n.line, c.line) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
    }

    PageData q = empty_page(300, 200);
    // A fixed seed gives the same page and queries on every run with the same library, so a
    // failure can be repeated.
    std::mt19937 rng(7);
    // Values run from 5 below zero to 5 above the limit. Used as widths and heights they can be
    // negative, so inverted and off-page boxes are tried too.
    auto coord = [&rng](double hi) { return std::uniform_real_distribution<double>(-5, hi + 5)(rng); };
    for (int i = 0; i < 200; ++i) {
        const double x = coord(300), y = coord(200);
        q.chars.push_back(Char{"8", x, y, x + coord(12), y + coord(12), 0, 10});
        q.segments.push_back(Segment{coord(300), coord(200), coord(300), coord(200)});
    }
    Occupancy r(q);
    for (int i = 0; i < 500; ++i) {
        const double x0 = coord(300), y0 = coord(200), x1 = x0 + coord(60), y1 = y0 + coord(60);
        int64_t text = 0, line = 0;
        // The reference count rounds outward and clamps to the grid. An inverted box leaves the
        // loops empty and counts 0, as count() must.
        const int a0 = std::clamp(static_cast<int>(std::floor(x0)), 0, r.w);
        const int a1 = std::clamp(static_cast<int>(std::ceil(x1)), 0, r.w);
        const int b0 = std::clamp(static_cast<int>(std::floor(y0)), 0, r.h);
        const int b1 = std::clamp(static_cast<int>(std::ceil(y1)), 0, r.h);
        for (int row = b0; row < b1; ++row)
            for (int col = a0; col < a1; ++col) {
                // Bit 0 marks text and bit 1 marks lines. A cell covered by several characters
                // still counts once.
                text += r.cells[static_cast<std::size_t>(row) * r.w + col] & 1;
                line += (r.cells[static_cast<std::size_t>(row) * r.w + col] >> 1) & 1;
            }
        const auto n = r.count(x0, y0, x1, y1);
        ASSERT_EQ(n.text, text) << x0 << "," << y0 << " " << x1 << "," << y1;
        ASSERT_EQ(n.line, line) << x0 << "," << y0 << " " << x1 << "," << y1;
    }
}

TEST(Occupancy, AbsurdPagesAreRefused) {
    // The sizes stand for too many cells (about 100 million), not a number, negative, and too
    // large for an integer. They must be refused by an exception and not by a failed allocation or
    // a bad conversion.
    for (auto [w, h] : {std::pair{10000.0, 10000.0}, {std::nan(""), 10.0}, {-1.0, 10.0}, {1e300, 1.0}})
        EXPECT_THROW(Occupancy(empty_page(w, h)), kv::ValueError) << w << " x " << h;
}

// The ink grid has 40 x 40 set cells but the page grid has 11 x 11, so the surplus must be
// dropped. Ink counts as line work, not as text.
TEST(Occupancy, InkGridOnlyWithinTheGrid) {
    PageData p = empty_page(10, 10);
    kv::pdfio::InkGrid ink;
    ink.cols = 40;
    ink.rows = 40;
    ink.cells.assign(1600, 1);
    p.ink = ink;
    Occupancy o(p);
    EXPECT_EQ(o.count(-1, -1, 100, 100).line, 11 * 11);
    EXPECT_EQ(o.count(-1, -1, 100, 100).text, 0);
}

TEST(Radius, MedianOfDimensionEmsWithinBounds) {
    kvtest::config_with(kDirOnly);
    kv::plan::Plan p;
    // The em of 0 and the row that isn't a dimension are left out, so the median of 8 and 10 gives
    // 9. With the em 0 included it would be 8.
    for (auto [origin, em] : {std::pair{"dimension", 8.0}, {"dimension", 10.0}, {"dimension", 0.0}, {"tech", 20.0}}) {
        kv::plan::Characteristic c;
        c.origin = *kv::plan::origin_from_text(origin);
        c.em = em;
        p.characteristics.push_back(c);
    }
    EXPECT_DOUBLE_EQ(balloon_radius(p), 9.0);
    // With no dimension row to measure, the radius is 7.
    EXPECT_DOUBLE_EQ(balloon_radius(kv::plan::Plan{}), 7.0);
    // When the lower bound exceeds the upper one, the upper bound wins: 12, not 15.
    kvtest::config_with(kDirOnly, R"({"radius_em": 1.0, "min_radius_pt": 15, "max_radius_pt": 12})");
    EXPECT_DOUBLE_EQ(balloon_radius(p), 12.0);
}

TEST(Placement, CandidatesDirectionsAndLeaders) {
    kvtest::config_with(kDirOnly);
    // The centre is the text centre plus half width, gap and radius: 100 + 20 + 3 + 10 = 133. Ring
    // 1 moves it out by one more radius, to 143. A "tech" text prefers the left side, which
    // mirrors 133 to 67. Ring 0 sits close enough to need no leader.
    struct Case {
        const char* origin;
        const char* rings;
        double x, y;
        bool leader;
    } cases[] = {
        {"dimension", "[0, 1.5]", 133, 100, false},
        {"tech", "[0, 1.5]", 67, 100, false},
        {"dimension", "[1]", 143, 100, true},
        {"dimension", "[]", 100 + 20 + 3 + 10 + 60, 100, true},  // fallback ring 6 in direction 0
    };
    for (const auto& c : cases) {
        std::string placement = std::string(R"({"gap_ratio": 0.3, "margin_pt": 2, "directions": 4, "rings": )") +
                                c.rings +
                                R"(, "cost_text": 0, "cost_line": 0, "cost_ring": 1, "cost_direction": 1})";
        kvtest::config_with(placement);
        auto plan = kvtest::plan_with({kvtest::text_balloon(c.origin)});
        place_balloons(plan, empty_page(), {}, kArea);
        const auto& b = plan.balloons[0];
        ASSERT_TRUE(b.center) << c.rings;
        EXPECT_NEAR(b.center->first, c.x, 1e-9) << c.origin << c.rings;
        EXPECT_NEAR(b.center->second, c.y, 1e-9) << c.origin << c.rings;
        EXPECT_DOUBLE_EQ(b.radius, 10.0);
        EXPECT_EQ(b.leader_to.has_value(), c.leader) << c.rings;
        if (c.leader && std::string(c.origin) == "dimension") {
            // The leader ends at the middle of the text box's right edge, the side facing the
            // balloon, not at the text centre.
            EXPECT_DOUBLE_EQ(b.leader_to->first, 120);
            EXPECT_DOUBLE_EQ(b.leader_to->second, 100);
        }
        EXPECT_TRUE(plan.warnings.empty());
    }
}

TEST(Placement, EqualCostsKeepTheFirstCandidateInSearchOrder) {
    // every cost weight 0: the first candidate that passes the tests wins; candidates run
    // right, down, left, up (direction 0 points right and turns towards +y)
    kvtest::config_with(R"({"gap_ratio": 0.3, "margin_pt": 2, "directions": 4, "rings": [0, 1.5],
      "cost_text": 0, "cost_line": 0, "cost_ring": 0, "cost_direction": 0})");
    // Each rectangle is long enough to block ring 0 and ring 1.5 in its own direction, and narrow
    // enough to leave the other directions free. Below the text the first centre is 100 + 5 + 3 +
    // 10 = 118.
    const Rect right{125, 95, 300, 105}, down{95, 115, 105, 200}, left{0, 95, 75, 105};
    struct Case {
        std::vector<Rect> blocked;
        double x, y;
    } cases[] = {{{}, 133, 100}, {{right}, 100, 118}, {{right, down}, 67, 100}, {{right, down, left}, 100, 82}};
    for (const auto& c : cases) {
        auto plan = kvtest::plan_with({kvtest::text_balloon()});
        place_balloons(plan, empty_page(), c.blocked, kArea);
        ASSERT_TRUE(plan.balloons[0].center);
        EXPECT_NEAR(plan.balloons[0].center->first, c.x, 1e-9) << c.blocked.size();
        EXPECT_NEAR(plan.balloons[0].center->second, c.y, 1e-9) << c.blocked.size();
        EXPECT_FALSE(plan.balloons[0].leader_to) << c.blocked.size();  // ring 0 wins before ring 1.5
    }
}

TEST(Placement, NoSpotWarnsAndStaysOnThePage) {
    // Zero directions with a ring list that isn't empty leaves no candidates at all, which forces
    // the last resort: the spot right of the text, a warning and no leader.
    kvtest::config_with(R"({"gap_ratio": 0.3, "margin_pt": 2, "directions": 0, "rings": [0],
      "cost_text": 0, "cost_line": 0, "cost_ring": 1, "cost_direction": 1})");
    auto plan = kvtest::plan_with({kvtest::text_balloon()});
    plan.balloons[0].number = 7;
    place_balloons(plan, empty_page(), {}, kArea);
    ASSERT_EQ(plan.warnings.size(), 1u);
    EXPECT_EQ(plan.warnings[0], "气泡 7 无空位，已放在文字旁，可能压线，请手动拖开");
    EXPECT_EQ(*plan.balloons[0].center, (kv::plan::Point{133, 100}));
    EXPECT_FALSE(plan.balloons[0].leader_to);

    // text at the right edge: the balloon is kept inside the page so that it can be dragged
    auto edge = kvtest::plan_with({kvtest::text_balloon()});
    edge.balloons[0].target = {980, 95, 999, 105};
    // Unlimited, the centre would be 989.5 + 9.5 + 3 + 10 = 1012, beyond the page width of 1000.
    edge.balloons[0].obox = kv::plan::OBox{989.5, 100, 0, 9.5, 5};
    place_balloons(edge, empty_page(), {}, kArea);
    EXPECT_LE(edge.balloons[0].center->first, 1000 - 10);
}

TEST(Placement, ObstaclesForbiddenRegionsAndOnly) {
    kvtest::config_with(kDirOnly);
    // two balloons on one text: the second avoids the first
    auto plan = kvtest::plan_with({kvtest::text_balloon(), kvtest::text_balloon()});
    place_balloons(plan, empty_page(), {}, kArea);
    ASSERT_TRUE(plan.balloons[0].center && plan.balloons[1].center);
    EXPECT_EQ(*plan.balloons[0].center, (kv::plan::Point{133, 100}));
    // Centres must be at least two radii plus the margin apart: 2 * 10 + 2 = 22.
    EXPECT_GE(std::hypot(plan.balloons[1].center->first - 133, plan.balloons[1].center->second - 100), 22.0);

    // a forbidden rectangle on the preferred side pushes the balloon elsewhere; touching is allowed
    auto p2 = kvtest::plan_with({kvtest::text_balloon()});
    // At the preferred centre the balloon's box spans x 122 to 144, so a rectangle starting at 125
    // cuts into it.
    place_balloons(p2, empty_page(), {Rect{125, 50, 200, 150}}, kArea);
    EXPECT_NE(*p2.balloons[0].center, (kv::plan::Point{133, 100}));
    auto p3 = kvtest::plan_with({kvtest::text_balloon()});
    place_balloons(p3, empty_page(), {Rect{133 + 11, 50, 200, 150}}, kArea);  // touches the box's right edge
    EXPECT_EQ(*p3.balloons[0].center, (kv::plan::Point{133, 100}));

    // an obstacle exactly 2r + margin away is allowed, a little nearer is not
    for (auto [dx, expect_first] : {std::pair{22.0, true}, {21.99, false}}) {
        auto p = kvtest::plan_with({kvtest::text_balloon(), kvtest::text_balloon()});
        p.balloons[1].center = kv::plan::Point{133 + dx, 100};
        // With only index 0 to place, balloon 1 keeps its centre and acts as an obstacle.
        place_balloons(p, empty_page(), {}, kArea, std::vector<std::size_t>{0});
        EXPECT_EQ(*p.balloons[0].center == kv::plan::Point(133, 100), expect_first) << dx;
        EXPECT_EQ(*p.balloons[1].center, (kv::plan::Point{133 + dx, 100}));  // not moved
    }

    // balloons of `only` on another page are left alone; parked balloons keep their spots free
    auto p4 = kvtest::plan_with({kvtest::text_balloon(), kvtest::text_balloon()});
    p4.balloons[1].page = 1;
    kv::plan::Balloon parked = kvtest::text_balloon();
    // This takes the spot that balloon 0 would choose first. Parked balloons aren't in the plan's
    // balloon list, so the search has to look at them separately.
    parked.center = kv::plan::Point{133, 100};
    p4.parked.push_back(parked);
    place_balloons(p4, empty_page(), {}, kArea, std::vector<std::size_t>{0, 1});
    EXPECT_NE(*p4.balloons[0].center, (kv::plan::Point{133, 100}));
    EXPECT_FALSE(p4.balloons[1].center);
}

TEST(Placement, AreaTooNarrowAndBadRadius) {
    kvtest::config_with(kDirOnly);
    auto plan = kvtest::plan_with({kvtest::text_balloon()});
    // A balloon 20 pt wide can't fit in an area 15 pt wide, so this ends in a warning and not in
    // an exception.
    place_balloons(plan, empty_page(), {}, Rect{0, 0, 15, 800});
    EXPECT_EQ(plan.warnings.size(), 1u);
    // Both bounds at 0 force a radius of 0, which is refused with an exception, unlike a mere lack
    // of room.
    kvtest::config_with(R"({"gap_ratio": 0.3, "margin_pt": 0, "directions": 4, "rings": [0],
      "cost_text": 0, "cost_line": 0, "cost_ring": 1, "cost_direction": 1})",
                        R"({"radius_em": 0, "min_radius_pt": 0, "max_radius_pt": 0})");
    EXPECT_THROW(place_balloons(plan, empty_page(), {}, kArea), kv::ValueError);
}

TEST(Placement, AvoidsTextAndLineWork) {
    kvtest::config_with(R"({"gap_ratio": 0.3, "margin_pt": 2, "directions": 8, "rings": [0, 1.5],
      "cost_text": 10, "cost_line": 2, "cost_ring": 0.1, "cost_direction": 0.5})");
    PageData page = empty_page();
    // text to the right of the dimension and a line along its top: the balloon goes elsewhere
    for (int i = 0; i < 8; ++i) page.chars.push_back(Char{"X", 121.0 + i * 6, 85, 127.0 + i * 6, 115, 0, 10});
    page.segments.push_back(Segment{60, 82, 140, 82});
    auto plan = kvtest::plan_with({kvtest::text_balloon()});
    place_balloons(plan, page, {}, kArea);
    Occupancy occ(page);
    const auto& c = *plan.balloons[0].center;
    // Half sizes of the flat-topped hexagon's box plus 1 pt: the radius 10 across, and 10 *
    // sqrt(3) / 2 = 8.66 in height.
    double hx = 11, hy = 10 * std::sqrt(3.0) / 2 + 1;
    EXPECT_EQ(occ.count(c.first - hx, c.second - hy, c.first + hx, c.second + hy).text, 0);
}
