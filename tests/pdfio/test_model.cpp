// Page model records and the flattening of line work into segments.
#include <gtest/gtest.h>

#include <unordered_set>

#include "pdfio/pdfio_internal.hpp"

using namespace kv::pdfio;

// Both directions need a long run and a small drift. A drift of 0.49 over a run of 10 is
// horizontal and 0.5 is not, while a level piece only 0.4 long is neither.
TEST(PageModel, SegmentDirections) {
    struct Case {
        Segment s;
        bool horizontal, vertical;
    };
    // The vertical case is listed in both point orders, since a segment may be drawn up or down.
    // The zero-length one must not pass as either direction.
    const Case cases[] = {
        {{0, 0, 10, 0.49}, true, false}, {{0, 0, 10, 0.5}, false, false}, {{0, 0, 0.4, 0}, false, false},
        {{3, 8, 3.2, 2}, false, true},   {{3.2, 2, 3, 8}, false, true},   {{5, 5, 5, 5}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.s.is_horizontal(), c.horizontal) << c.s.x1 << "," << c.s.y1;
        EXPECT_EQ(c.s.is_vertical(), c.vertical) << c.s.x1 << "," << c.s.y1;
    }
    EXPECT_EQ((Segment{5, 5, 5, 5}.length()), 0.0);
    EXPECT_DOUBLE_EQ((Segment{0, 0, 3, 4}.length()), 5.0);
}

TEST(PageModel, DefaultsAndDerivedValues) {
    // The box is given as x0, y0, x1, y1, so the centre is (10 + 14) / 2 = 12 and (20 + 30) / 2 =
    // 25. Score and note are left out to show their defaults.
    Char c{"A", 10, 20, 14, 30, 0, 12};
    EXPECT_EQ(c.cx(), 12);
    EXPECT_EQ(c.cy(), 25);
    EXPECT_EQ(c.score, 1.0);
    EXPECT_TRUE(c.note.empty());
    PageData p{100, 200, {c}, {}, 0.0};
    EXPECT_FALSE(p.ink.has_value());
    EXPECT_EQ(p.source, kv::pdfio::PageSource::textlayer);
    EXPECT_EQ(p.image_px_per_pt, 0.0);
    Shape s{ShapeKind::polygon, {{1, 2}}};
    EXPECT_FALSE(s.fill);
    EXPECT_FALSE(s.stroke);
    EXPECT_EQ(s.width, 0.5);
    EXPECT_TRUE(s.text.empty());
    EXPECT_EQ(s.size, 8.0);
    // Inserting the same character twice leaves one entry, which needs the hash and the equality
    // of Char to agree.
    std::unordered_set<Char> set{c, c};
    EXPECT_EQ(set.size(), 1u);
}

TEST(PageModel, InkGridCells) {
    // Cells run row by row, so (col, row) is cell row * 3 + col: (1, 0) is cell 1 and (0, 1) is
    // cell 3, the two that are set.
    const InkGrid g{3, 2, {0, 1, 0, 1, 0, 0}};
    EXPECT_TRUE(g.at(1, 0));
    EXPECT_TRUE(g.at(0, 1));
    EXPECT_FALSE(g.at(2, 1));
    // Coordinates off the grid read as no ink. (3, 0) is the telling one: without a column check
    // it would land on cell 3, which is set and belongs to (0, 1).
    for (auto [col, row] : {std::pair{-1, 0}, {3, 0}, {0, 2}, {0, -1}}) EXPECT_FALSE(g.at(col, row));
    const InkGrid short_list{3, 2, {0, 1}};  // fewer cells than the grid's size
    EXPECT_TRUE(short_list.at(1, 0));
    // (2, 1) is cell 5, inside the declared 3 by 2 but past the two cells given, so it must read
    // as empty and not run off the list.
    EXPECT_FALSE(short_list.at(2, 1));
}

namespace {
// Collects what add_polyline_path hands to its callback, one call for each finished polyline. The
// points are copied, so the result doesn't depend on the callback's argument staying alive.
std::vector<std::vector<Point>> polylines(const std::vector<PathCommand>& path) {
    std::vector<std::vector<Point>> out;
    add_polyline_path(path, [&](const std::vector<Point>& pts) { out.push_back(pts); });
    return out;
}
}  // namespace

TEST(LineWork, BezierWorkedExample) {
    auto out = polylines({{"m", {{0, 0}}}, {"c", {{0, 10}, {10, 10}, {10, 0}}}});
    ASSERT_EQ(out.size(), 1u);
    // The curve is cut at eight equal parameter steps, giving nine points with the start. At t =
    // 1/8, y is 30 * t * (1 - t) = 3.28125 and x is 220 / 512 = 0.4296875.
    const std::vector<Point> want = {{0, 0},           {0.4296875, 3.28125}, {1.5625, 5.625},
                                     {3.1640625, 7.03125}, {5, 7.5},         {6.8359375, 7.03125},
                                     {8.4375, 5.625},  {9.5703125, 3.28125}, {10, 0}};
    ASSERT_EQ(out[0].size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_DOUBLE_EQ(out[0][i].first, want[i].first) << i;
        EXPECT_DOUBLE_EQ(out[0][i].second, want[i].second) << i;
    }
}

TEST(LineWork, PathCommandCases) {
    struct Case {
        const char* name;
        std::vector<PathCommand> path;
        std::vector<std::vector<Point>> want;
    };
    // A polyline needs two points to be reported. An l with no current point only sets the start,
    // h adds the start point again and drawing goes on from there in the same polyline, and an
    // unknown operator doesn't break the line.
    const std::vector<Case> cases = {
        {"leading c ignored", {{"c", {{1, 1}, {2, 2}, {3, 3}}}, {"l", {{1, 0}}}, {"l", {{2, 0}}}}, {{{1, 0}, {2, 0}}}},
        {"lone m dropped", {{"m", {{0, 0}}}, {"m", {{5, 5}}}, {"l", {{9, 5}}}}, {{{5, 5}, {9, 5}}}},
        {"h continues", {{"m", {{0, 0}}}, {"l", {{10, 0}}}, {"h", {}}, {"l", {{0, 10}}}},
         {{{0, 0}, {10, 0}, {0, 0}, {0, 10}}}},
        {"unknown op", {{"m", {{0, 0}}}, {"l", {{1, 0}}}, {"re", {}}, {"l", {{2, 0}}}}, {{{0, 0}, {1, 0}, {2, 0}}}},
        {"h without start", {{"h", {}}, {"l", {{1, 1}}}}, {}},
        {"two subpaths", {{"m", {{0, 0}}}, {"l", {{1, 0}}}, {"m", {{5, 5}}}, {"l", {{6, 5}}}},
         {{{0, 0}, {1, 0}}, {{5, 5}, {6, 5}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(polylines(c.path), c.want) << c.name;
}

TEST(LineWork, MalformedCommandsRaiseIndexError) {
    EXPECT_THROW(polylines({{"", {}}}), kv::IndexError);
    // The m gives the curve a current point, because a c without one is ignored, as the case table
    // above shows. The curve then lacks its third point.
    EXPECT_THROW(polylines({{"m", {{0, 0}}}, {"c", {{1, 1}, {2, 2}}}}), kv::IndexError);
    EXPECT_THROW(polylines({{"l", {}}}), kv::IndexError);
}

TEST(LineWork, ReadSegments) {
    ContentPage page;
    EXPECT_TRUE(read_segments(page).empty());

    ContentLine l1;
    l1.pts = {{10, 20}, {110, 20}};
    ContentLine l2;  // read from its box
    l2.x0 = 1;
    l2.top = 2;
    l2.x1 = 3;
    l2.bottom = 4;
    ContentLine l3;  // a single point: nothing, the box is not consulted
    l3.pts = {{1, 1}};
    ContentLine l4;
    l4.pts = {{0, 0}, {0.1, 0}};  // exactly 0.1 long: dropped
    ContentLine l5;
    // The first piece is 0.2 long and stays, which together with l4 puts the limit at more than
    // 0.1.
    l5.pts = {{0, 0}, {0.2, 0}, {0.2, 5}};
    page.lines = {l1, l2, l3, l4, l5};
    // A rectangle gives its four edges, top first and then round. The second one is only 0.05
    // high, so its two short sides fall under the length limit and just the long edges remain.
    page.rects = {{10, 20, 60, 50}, {0, 0, 100, 0.05}};
    ContentCurve open;
    open.pts = {{0, 0}, {5, 0}, {5, 5}};
    // An open curve isn't closed back to its start, so three points give two segments. A curve
    // with neither points nor path gives none.
    page.curves = {open, ContentCurve{}};

    // The two offsets are subtracted from x and y: (10, 20) becomes (5, 13). Segments come out as
    // lines first, then rectangles, then curves, each in input order.
    const auto segs = read_segments(page, 5, 7);
    const std::vector<Segment> want = {
        {5, 13, 105, 13}, {-4, -5, -2, -3}, {-5, -7, -4.8, -7}, {-4.8, -7, -4.8, -2},
        {5, 13, 55, 13}, {55, 13, 55, 43}, {55, 43, 5, 43}, {5, 43, 5, 13},
        {-5, -7, 95, -7}, {95, -6.95, -5, -6.95},
        {-5, -7, 0, -7}, {0, -7, 0, -2},
    };
    ASSERT_EQ(segs.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(segs[i].x0, want[i].x0, 1e-9) << i;
        EXPECT_NEAR(segs[i].y0, want[i].y0, 1e-9) << i;
        EXPECT_NEAR(segs[i].x1, want[i].x1, 1e-9) << i;
        EXPECT_NEAR(segs[i].y1, want[i].y1, 1e-9) << i;
    }
}

TEST(LineWork, CircleGivesItsChords) {
    // 0.5523 is the usual control point distance for drawing a quarter circle as one cubic Bezier
    // curve.
    const double r = 10, k = 0.5523 * r;
    ContentCurve circle;
    circle.path = {{"m", {{r, 0}}},
                   {"c", {{r, k}, {k, r}, {0, r}}},
                   {"c", {{-k, r}, {-r, k}, {-r, 0}}},
                   {"c", {{-r, -k}, {-k, -r}, {0, -r}}},
                   {"c", {{k, -r}, {r, -k}, {r, 0}}},
                   {"h", {}}};
    ContentPage page;
    page.curves = {circle};
    const auto segs = read_segments(page);
    // Four curves of eight chords each make 32. The closing h returns to a point the path already
    // reached, so its piece has no length and is dropped.
    ASSERT_EQ(segs.size(), 32u);
    for (const Segment& s : segs) EXPECT_LT(s.length(), 2.5);  // chords, not a diamond's edges
}

TEST(LineWork, LineWithoutPointsOrBoxRaisesKeyError) {
    ContentPage page;
    ContentLine l;
    // Only one side of the box is set. With no points the line has to be read from its box, and
    // that takes all four sides, as l2 has in ReadSegments.
    l.x0 = 1;
    page.lines = {l};
    EXPECT_THROW(read_segments(page), kv::KeyError);
}
