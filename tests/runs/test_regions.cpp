// Page regions: rectangles, the drawing frame, drawing tables and the requirements block.
#include <gtest/gtest.h>

#include <cmath>

#include "extract/regions_internal.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

using namespace kv::regions;
using kv::pdfio::Char;
using kv::pdfio::PageData;
using kv::pdfio::Segment;
using TRun = kv::runs::Run;  // gtest's Test::Run hides the plain name inside test bodies

namespace {

constexpr double A3W = 1190.55, A3H = 841.89;

Segment seg(double x0, double y0, double x1, double y1) { return Segment{x0, y0, x1, y1}; }

void add_rect(std::vector<Segment>& out, double x0, double y0, double x1, double y1) {
    out.push_back(seg(x0, y0, x1, y0));
    out.push_back(seg(x1, y0, x1, y1));
    out.push_back(seg(x1, y1, x0, y1));
    out.push_back(seg(x0, y1, x0, y0));
}

// Characters of a horizontal text line, laid out as a text layer gives them: ideographs and
// full-width marks one size wide, other characters a little over half of it.
std::vector<Char> text_chars(const std::string& s, double x, double y, double size) {
    std::vector<Char> out;
    for (const std::string& t : kv::text::chars(s)) {
        const char32_t cp = kv::text::to_u32(t)[0];
        const double w = (kv::text::is_cjk(cp) || cp >= 0x3000) ? size : 0.55 * size;
        Char c;
        c.text = t;
        c.x0 = x;
        c.y0 = y;
        c.x1 = x + w;
        c.y1 = y + size;
        c.size = size;
        out.push_back(c);
        x += w;
    }
    return out;
}

// One run made straight from characters (no joining rules involved).
TRun run_of(const std::string& text, double x, double y, double size = 10, double angle = 0) {
    TRun r;
    for (const Char& c : text_chars(kv::text::replace_all(text, " ", ""), x, y, size)) {
        r.chars.push_back(c);
        r.advs.push_back(c.x1 - c.x0);
    }
    r.text = text;
    r.angle = angle;
    r.size = size;
    r.em = size;
    return r;
}

// A 3 x 3 ruled grid.
void add_grid(std::vector<Segment>& out, double x0, double y0, double x1, double y1) {
    for (int i = 0; i <= 3; ++i) out.push_back(seg(x0, y0 + (y1 - y0) * i / 3, x1, y0 + (y1 - y0) * i / 3));
    for (int i = 0; i <= 3; ++i) out.push_back(seg(x0 + (x1 - x0) * i / 3, y0, x0 + (x1 - x0) * i / 3, y1));
}

PageData page_with(std::vector<Segment> segs, double w = A3W, double h = A3H) {
    PageData p;
    p.width = w;
    p.height = h;
    p.segments = std::move(segs);
    return p;
}

std::vector<std::string> raws(const TechBlock& b) {
    std::vector<std::string> out;
    for (const auto& it : b.items) out.push_back(it.raw);
    return out;
}

std::vector<std::optional<int>> seqs(const TechBlock& b) {
    std::vector<std::optional<int>> out;
    for (const auto& it : b.items) out.push_back(it.seq);
    return out;
}

}  // namespace

// ---- Rectangles -------------------------------------------------------------------------

TEST(Rects, Union) {
    EXPECT_EQ(union_of({Rect{0, 0, 10, 10}, Rect{5, -5, 20, 8}}), (Rect{0, -5, 20, 10}));
    EXPECT_EQ(union_of({Rect{1, 2, 3, 4}}), (Rect{1, 2, 3, 4}));
    EXPECT_THROW(union_of({}), kv::InternalError);
}

TEST(Rects, InsideIsInclusive) {
    const Rect r{0, 0, 10, 10};
    EXPECT_TRUE(inside({10, 5}, r));
    EXPECT_TRUE(inside({0, 0}, r));
    EXPECT_FALSE(inside({10.01, 5}, r));
    EXPECT_TRUE(inside({12, 5}, r, 2));
    EXPECT_FALSE(inside({12.01, 5}, r, 2));
    EXPECT_TRUE(inside({5, -2}, r, 2));
    EXPECT_FALSE(inside({1, 5}, r, -2));
}

TEST(Rects, OverlapAndIou) {
    struct Case { Rect a, b; double pad, area, iou; };
    for (const Case& c : {Case{{0, 0, 10, 10}, {10, 0, 20, 10}, 0, 0, 0},
                          Case{{0, 0, 10, 10}, {10, 0, 20, 10}, 2, 24, 24.0 / (144 + 144 - 24)},
                          Case{{0, 0, 10, 10}, {0, 0, 10, 10}, 2, 144, 1},
                          Case{{0, 0, 10, 10}, {0, 0, 10, 10}, 0, 100, 1},
                          Case{{0, 0, 10, 10}, {5, 0, 15, 10}, 0, 50, 1.0 / 3},
                          Case{{0, 0, 10, 10}, {13, 0, 20, 10}, 2, 0, 0},
                          Case{{0, 0, 10, 10}, {0, 20, 10, 30}, 2, 0, 0}}) {
        EXPECT_DOUBLE_EQ(overlap_area(c.a, c.b, c.pad), c.area);
        EXPECT_DOUBLE_EQ(iou(c.a, c.b, c.pad), c.iou);
    }
}

// ---- Drawing frame ----------------------------------------------------------------------

TEST(Frame, BandAndLengthBoundsAreInclusive) {
    const Settings& s = settings();
    const double w = 1000, h = 800;
    const double len = s.frame_min_len * w, top = s.frame_margin * h, bottom = (1 - s.frame_margin) * h;
    const double vlen = s.frame_min_len * h, left = s.frame_margin * w;
    struct Case { const char* what; Segment sg; bool frame; };
    for (const Case& c : {
             Case{"top, exact length and band", seg(100, top, 100 + len, top), true},
             Case{"bottom, exact band", seg(100, bottom, 100 + len, bottom), true},
             Case{"slightly short", seg(100, top, 100 + len - 0.01, top), false},
             Case{"slightly further in", seg(100, top + 0.01, 100 + len, top + 0.01), false},
             Case{"long line across the middle", seg(0, h / 2, w, h / 2), false},
             Case{"left, exact", seg(left, 50, left, 50 + vlen), true},
             Case{"right edge", seg(w - 5, 10, w - 5, h - 10), true},
             Case{"vertical slightly short", seg(left, 50, left, 50 + vlen - 0.01), false},
             Case{"slanted", seg(5, 5, w - 5, 20), false},
             Case{"short line in the band", seg(5, 5, 50, 5), false},
         })
        EXPECT_EQ(is_frame(c.sg, w, h), c.frame) << c.what;
}

TEST(Frame, DrawingArea) {
    const double w = 1000, h = 800;
    EXPECT_EQ(drawing_area(page_with({}, w, h)), (Rect{10, 10, w - 10, h - 10}));
    EXPECT_EQ(drawing_area(page_with({seg(100, 400, 900, 400)}, w, h)), (Rect{10, 10, w - 10, h - 10}));

    // A double border on the left at 15 and 25: the inner line wins.
    EXPECT_EQ(drawing_area(page_with({seg(15, 20, 15, 780), seg(25, 20, 25, 780)}, w, h)),
              (Rect{25, 10, w - 10, h - 10}));
    EXPECT_EQ(drawing_area(page_with({seg(25, 20, 25, 780), seg(15, 20, 15, 780)}, w, h)),
              (Rect{25, 10, w - 10, h - 10}));
    // A line nearer the edge than 10 pt leaves the side at 10.
    EXPECT_EQ(drawing_area(page_with({seg(5, 20, 5, 780)}, w, h)), (Rect{10, 10, w - 10, h - 10}));
    EXPECT_EQ(drawing_area(page_with({seg(20, h - 30, 980, h - 30)}, w, h)), (Rect{10, 10, w - 10, h - 30}));
    // Kept as computed on a tiny page.
    const Rect tiny = drawing_area(page_with({}, 15, 15));
    EXPECT_LT(tiny[2], tiny[0]);
}

// The i-th of the six zone columns' left edges of a w wide sheet with its frame at 30 pt.
double x_of(double w, int i) { return 30 + (w - 60) * i / 6; }

// A landscape sheet of w x h with a border at 10 pt and an inner frame at 30 pt whose sides are
// drawn in six (top, bottom) and four (left, right) pieces, cut where zone marks cross the strip;
// each piece but a side's last stops `gap` short of the next.
std::vector<Segment> zoned_frame(double w, double h, double gap = 0) {
    std::vector<Segment> segs;
    add_rect(segs, 10, 10, w - 10, h - 10);
    const double x0 = 30, y0 = 30, x1 = w - 30, y1 = h - 30;
    for (int i = 0; i < 6; ++i) {
        const double a = x_of(w, i), b = x_of(w, i + 1) - (i < 5 ? gap : 0);
        segs.push_back(seg(a, y0, b, y0));
        segs.push_back(seg(b, y1, a, y1));  // drawn backwards
        if (i > 0) {
            segs.push_back(seg(a, 10, a, y0));  // zone marks across the strip
            segs.push_back(seg(a, y1, a, h - 10));
        }
    }
    for (int i = 0; i < 4; ++i) {
        const double a = y0 + (y1 - y0) * i / 4, b = y0 + (y1 - y0) * (i + 1) / 4 - (i < 3 ? gap : 0);
        segs.push_back(seg(x0, a, x0, b));
        segs.push_back(seg(x1, a, x1, b));
    }
    return segs;
}

TEST(Frame, SidesDrawnInPiecesAreFrameLines) {
    const double w = 842, h = 595;
    const std::vector<Segment> segs = zoned_frame(w, h);
    EXPECT_EQ(drawing_area(page_with(segs, w, h)), (Rect{30, 30, w - 30, h - 30}));
    const std::vector<bool> member = frame_members(page_with(segs, w, h));
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const bool zone_mark = segs[i].is_vertical() && std::abs(segs[i].y1 - segs[i].y0) <= 20 + 1e-9;
        EXPECT_EQ(member[i], !zone_mark) << i;
    }
    // The pieces of a side must meet: with one piece of the bottom missing the side is no line,
    // and the frame's bottom falls back to the border.
    std::vector<Segment> gap = segs;
    gap.erase(std::find(gap.begin(), gap.end(), seg(x_of(w, 3), h - 30, x_of(w, 2), h - 30)));
    EXPECT_EQ(drawing_area(page_with(gap, w, h))[3], h - 10);
}

TEST(Frame, PiecesJoinAcrossGapsUpToTheTouchTolerance) {
    // whole-point zone edges, so that a gap of exactly the tolerance is exactly that
    const double w = 840, h = 600, T = settings().touch_tol;
    struct Case {
        double gap;
        Rect area;
    };
    for (const Case& c : {Case{0, {30, 30, w - 30, h - 30}}, Case{T / 2, {30, 30, w - 30, h - 30}},
                          Case{T, {30, 30, w - 30, h - 30}}, Case{T + 0.25, {10, 10, w - 10, h - 10}}}) {
        const PageData page = page_with(zoned_frame(w, h, c.gap), w, h);
        EXPECT_EQ(drawing_area(page), c.area) << "gap " << c.gap;
        // the inner frame's four sides, each as one line, and the border's four
        EXPECT_EQ(frame_lines(page).size(), c.area[0] == 30 ? 8u : 4u) << "gap " << c.gap;
    }
}

TEST(Frame, ARuledLineAcrossTheSheetIsNoFrameLine) {
    // A portrait sheet whose title block spans the frame's width, its rulings drawn cell by cell:
    // a long line in the bottom band that meets the frame's sides halfway along them.
    const double w = 595, h = 842;
    std::vector<Segment> segs;
    add_rect(segs, 30, 30, w - 30, h - 30);
    for (double y : {h - 150, h - 100, h - 60})
        for (int i = 0; i < 4; ++i) segs.push_back(seg(30 + (w - 60) * i / 4, y, 30 + (w - 60) * (i + 1) / 4, y));
    for (int i = 1; i < 4; ++i) segs.push_back(seg(30 + (w - 60) * i / 4, h - 150, 30 + (w - 60) * i / 4, h - 30));
    EXPECT_EQ(drawing_area(page_with(segs, w, h)), (Rect{30, 30, w - 30, h - 30}));
    EXPECT_EQ(frame_lines(page_with(segs, w, h)).size(), 4u);
}

TEST(Tables, TouchWithinTolerance) {
    const double T = settings().touch_tol;
    const Segment h = seg(0, 100, 50, 100);
    EXPECT_TRUE(detail::touch(h, seg(25, 80, 25, 120)));            // crossing
    EXPECT_TRUE(detail::touch(h, seg(0, 100, 0, 150)));             // corner
    EXPECT_TRUE(detail::touch(h, seg(50 + T, 100 + T, 50 + T, 150)));  // both ends short by T
    EXPECT_FALSE(detail::touch(h, seg(25, 100 + T + 0.01, 25, 150)));
    EXPECT_FALSE(detail::touch(h, seg(50 + T + 0.01, 90, 50 + T + 0.01, 150)));
    EXPECT_TRUE(detail::touch(seg(50, 100, 0, 100), seg(25, 150, 25, 100)));  // drawn backwards
}

TEST(Tables, KeywordRunsMakeGridsTables) {
    std::vector<Segment> segs;
    add_grid(segs, 300, 300, 450, 360);
    const PageData page = page_with(segs);
    struct Case { const char* what; TRun run; bool table; };
    for (const Case& c : {Case{"scale caption", run_of("比例1:2", 310, 305), true},
                          Case{"caption written with a space", run_of("名 称", 310, 305), true},
                          Case{"sheet number", run_of("第3张", 310, 305), true},
                          Case{"no caption", run_of("45钢", 310, 305), false},
                          Case{"caption outside the grid", run_of("比例", 600, 305), false}}) {
        EXPECT_EQ(find_tables(page, {c.run}).size(), c.table ? 1u : 0u) << c.what;
    }
    EXPECT_TRUE(find_tables(page_with({}), {run_of("比例", 310, 305)}).empty());
}

TEST(Tables, AGridInTheFramesLowerRightCornerIsATableWithoutCaptions) {
    const double w = 842, h = 595;
    const TRun date = run_of("2024-06-14", w - 180, h - 70);
    struct Case {
        const char* what;
        bool framed;
        Rect grid;
        bool table;
    };
    const Case cases[] = {
        {"in the corner", true, {w - 330, h - 130, w - 30, h - 30}, true},
        {"its right edge a little short of the frame", true, {w - 330, h - 130, w - 31, h - 30}, true},
        {"clear of the right edge", true, {w - 400, h - 130, w - 100, h - 30}, false},
        {"clear of the bottom edge", true, {w - 330, h - 200, w - 30, h - 100}, false},
        {"in the lower left corner", true, {30, h - 130, 330, h - 30}, false},
        {"on a sheet without a frame", false, {w - 330, h - 130, w - 30, h - 30}, false},
    };
    for (const Case& c : cases) {
        std::vector<Segment> segs = c.framed ? zoned_frame(w, h) : std::vector<Segment>{};
        add_grid(segs, c.grid[0], c.grid[1], c.grid[2], c.grid[3]);
        const auto tables = find_tables(page_with(segs, w, h), {date});
        EXPECT_EQ(tables.size(), c.table ? 1u : 0u) << c.what;
    }
    // A lone box in the corner is no ruled grid.
    std::vector<Segment> box = zoned_frame(w, h);
    box.push_back(seg(w - 330, h - 130, w - 30, h - 130));
    box.push_back(seg(w - 330, h - 130, w - 330, h - 30));
    EXPECT_TRUE(find_tables(page_with(box, w, h), {date}).empty());
}

// A ruled grid of design data is a table wherever it stands: by a caption its class of drawings
// uses, or by rows that pair a caption with a value; its boxes are also handed back apart.
TEST(Tables, GridsOfDesignDataAreTables) {
    std::vector<Segment> segs;
    add_grid(segs, 300, 300, 450, 390);  // three rows, 30 pt high; the value column from x 400
    auto row = [](const char* caption, const char* value, int r) {
        return std::vector<TRun>{run_of(caption, 305, 310 + 30 * r), run_of(value, 405, 310 + 30 * r)};
    };
    auto join = [](std::vector<std::vector<TRun>> rows) {
        std::vector<TRun> out;
        for (auto& r : rows) out.insert(out.end(), r.begin(), r.end());
        return out;
    };
    struct Case {
        const char* what;
        std::vector<TRun> runs;
        bool table;
    };
    const Case cases[] = {
        {"a gear's caption", row("模数", "3", 0), true},
        {"a caption of the class without a value", {run_of("公法线长度 Wk", 305, 340)}, false},
        {"a note with a caption of the class in a view's outline", {run_of("热处理HRC58", 305, 310)}, false},
        {"two rows pairing captions unknown to the configuration with values",
         join({row("轴向间隙", "0.05", 0), row("端面跳动", "0.02", 2)}), true},
        {"one row pairing a caption with a value", row("轴向间隙", "0.05", 0), false},
        {"two captions on one row", join({row("轴向间隙", "0.05", 0), {run_of("端面", 355, 310)}}), false},
        {"values before their captions",
         {run_of("0.05", 305, 310), run_of("轴向间隙", 355, 310), run_of("0.02", 305, 370),
          run_of("端面跳动", 355, 370)},
         false},
        {"notes with numbers in them",
         {run_of("4×Ø9均布", 305, 310), run_of("3", 405, 310), run_of("2×M6深10", 305, 370), run_of("5", 405, 370)},
         false},
        {"numbers only", {run_of("Ø30H7", 305, 310), run_of("40", 405, 370)}, false},
    };
    for (const Case& c : cases) {
        std::vector<Rect> design{{1, 2, 3, 4}};
        const auto tables = find_tables(page_with(segs), c.runs, &design);
        EXPECT_EQ(tables.size(), c.table ? 1u : 0u) << c.what;
        EXPECT_EQ(design, tables) << c.what;
    }
    // A box of one row (a frame, a boxed size) is no grid of rows; a listed caption still makes a
    // ruled box of cells a table.
    std::vector<Segment> one;
    add_rect(one, 300, 300, 450, 330);
    one.push_back(seg(350, 300, 350, 330));
    EXPECT_TRUE(find_tables(page_with(one), row("轴向间隙", "0.05", 0)).empty());
    EXPECT_EQ(find_tables(page_with(one), row("齿数", "36", 0)).size(), 1u);
    // A title block is a table, but none of design data.
    std::vector<Rect> design;
    EXPECT_EQ(find_tables(page_with(segs), join({row("比例", "1:1", 0), row("模数", "3", 1)}), &design).size(), 1u);
    EXPECT_TRUE(design.empty());
}

TEST(Tables, KeywordCentreOnTheEdgeCounts) {
    std::vector<Segment> segs;
    add_grid(segs, 300, 300, 450, 360);
    TRun r = run_of("比例", 290, 355);  // 20 wide, 10 high: centre (300, 360)
    EXPECT_EQ(r.center(), (Point{300, 360}));
    EXPECT_EQ(find_tables(page_with(segs), {r}), (std::vector<Rect>{{300, 300, 450, 360}}));
}

// A caption stands in its table's cell: a long line of text holding a caption's word (公共 holds
// 共), whose centre falls on a few strokes that a scan gives as lines, makes no table of them; a
// caption in the same strokes' box, or reaching out of it by up to an em, does.
TEST(Tables, ACaptionsWordInALongLineOnAFewStrokesIsNoTable) {
    std::vector<Segment> segs{seg(300, 300, 314, 300), seg(300, 300, 300, 330)};  // box (300, 300, 314, 330)
    struct Case { const char* what; TRun run; bool table; };
    for (const Case& c : {Case{"a clause across the strokes", run_of("4.外圆对两端中心孔公共轴线的同轴度", 216.5, 310), false},
                          Case{"the caption inside", run_of("共", 302, 310), true},
                          Case{"the caption an em out", run_of("共1张", 298, 308), true},
                          Case{"the caption more than an em out", run_of("共1张第1张", 282, 308), false}}) {
        ASSERT_TRUE(inside(c.run.center(), Rect{300, 300, 314, 330})) << c.what;
        EXPECT_EQ(find_tables(page_with(segs), {c.run}).size(), c.table ? 1u : 0u) << c.what;
    }
}

TEST(Tables, LargeGridsAreNeverTables) {
    std::vector<Segment> segs;
    add_grid(segs, 100, 100, 1100, 520);  // just above 0.4 of the page, every line short
    ASSERT_EQ(detail::line_components(page_with(segs)).size(), 1u);
    EXPECT_TRUE(find_tables(page_with(segs), {run_of("比例", 120, 120)}).empty());
}

TEST(Tables, ComponentsJoinOnlyThroughTouchingShortVerticals) {
    const double T = settings().touch_tol;
    std::vector<Segment> segs;
    add_grid(segs, 300, 300, 450, 360);  // grid A
    add_grid(segs, 450, 300, 600, 360);  // grid B shares A's right ruling
    add_grid(segs, 300, 390, 450, 420);  // grid C, reached only by a vertical of exactly LONG_VERTICAL
    segs.push_back(seg(200, 0, 200, settings().long_vertical * A3H));
    segs.push_back(seg(200, 330, 300, 330));
    segs.push_back(seg(200, 400, 300, 400));
    segs.push_back(seg(700, 300, 800, 300));      // a lone horizontal
    segs.push_back(seg(750, 300 + T + 1, 750, 400));  // stops short of it
    const auto comps = detail::line_components(page_with(segs));
    ASSERT_GE(comps.size(), 4u);
    EXPECT_EQ(comps[0], (Rect{200, 300, 600, 360}));
    EXPECT_EQ(comps[1], (Rect{200, 390, 450, 420}));

    const auto tables = find_tables(page_with(segs), {run_of("设计", 460, 305), run_of("审核", 310, 395),
                                                      run_of("日期", 740, 295)});
    EXPECT_EQ(tables, (std::vector<Rect>{{200, 300, 600, 360}, {200, 390, 450, 420}, {700, 300, 800, 300}}));
}

TEST(Tables, FrameLinesDoNotLinkGrids) {
    std::vector<Segment> segs;
    add_rect(segs, 20, 20, A3W - 20, A3H - 20);
    add_grid(segs, 600, A3H - 120, 800, A3H - 20);
    add_grid(segs, 900, A3H - 120, A3W - 20, A3H - 20);
    const auto tables = find_tables(page_with(segs), {run_of("设计", 610, A3H - 110), run_of("材料", 910, A3H - 110)});
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0][0], 600);
    EXPECT_EQ(tables[1][0], 900);
}

TEST(Tables, OrderFollowsTheFirstHorizontal) {
    std::vector<Segment> lower, upper;
    add_grid(lower, 300, 600, 450, 660);
    add_grid(upper, 300, 100, 450, 160);
    std::vector<Segment> segs = lower;
    segs.insert(segs.end(), upper.begin(), upper.end());
    const auto tables = find_tables(page_with(segs), {run_of("比例", 310, 105), run_of("比例", 310, 605)});
    EXPECT_EQ(tables, (std::vector<Rect>{{300, 600, 450, 660}, {300, 100, 450, 160}}));
}

// ---- Technical-requirements block -------------------------------------------------------

TEST(TechBlockTest, HeadingForms) {
    struct Case { const char* heading; bool found; };
    for (const Case& c : {Case{"技术要求", true}, Case{"技 术 要 求", true}, Case{"技术要求：", true},
                          Case{"技术要求:", true}, Case{"附注", true}, Case{"说明", true}, Case{"成品要求", true},
                          Case{"技术条件", true}, Case{"技术要求：见附页", false}, Case{"其他技术要求", false}}) {
        const auto b = find_tech_block({run_of(c.heading, 100, 100, 14), run_of("1.去毛刺", 100, 120)}, {});
        EXPECT_EQ(b.has_value(), c.found) << c.heading;
    }
}

// The 其余 roughness at the sheet corner, level with the last clause, stays out of it; a
// clause's own words a little apart, and 其余 close after a clause's words, stay in.
TEST(TechBlockTest, RestRoughnessAtTheCornerIsNotPartOfAClause) {
    const auto b = find_tech_block({run_of("技术要求", 100, 100, 14), run_of("1.表面", 100, 120), run_of("发黑", 170, 120),
                                    run_of("2.未注明", 100, 135), run_of("其余按图", 180, 135),
                                    run_of("3.锐边倒钝", 100, 150), run_of("其余", 400, 150), run_of("( )", 440, 150)},
                                   {});
    ASSERT_TRUE(b);
    ASSERT_EQ(b->items.size(), 3u);
    EXPECT_EQ(b->items[0].raw, "表面 发黑");
    EXPECT_EQ(b->items[1].raw, "未注明 其余按图");
    EXPECT_EQ(b->items[2].raw, "锐边倒钝");
    EXPECT_LT(b->bbox[2], 400);
}

TEST(TechBlockTest, HeadingMustBeHorizontal) {
    for (double angle : {357.0, 3.9}) {
        EXPECT_TRUE(find_tech_block({run_of("技术要求", 100, 100, 14, angle), run_of("1.去毛刺", 100, 120)}, {}))
            << angle;
    }
    for (double angle : {180.0, 4.0, 90.0})
        EXPECT_FALSE(find_tech_block({run_of("技术要求", 100, 100, 14, angle), run_of("1.去毛刺", 100, 120)}, {}))
            << angle;
}

TEST(TechBlockTest, FirstHeadingInRunOrderWins) {
    const TRun low = run_of("技术要求", 100, 500, 14);
    const TRun high = run_of("说明", 600, 100, 14);
    const auto b = find_tech_block({low, run_of("1.去毛刺", 100, 520), high, run_of("1.见图", 600, 120)}, {});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->header, low);
    EXPECT_EQ(raws(*b), (std::vector<std::string>{"去毛刺"}));
}

TEST(TechBlockTest, ItemNumbers) {
    struct Case { std::string row; std::optional<int> seq; std::string raw; };
    for (const Case& c : {Case{"12．锐边倒钝", 12, "锐边倒钝"}, Case{"１２、锐边倒钝", 12, "锐边倒钝"},
                          Case{"3 . 调质处理", 3, "调质处理"}, Case{"\u30001、调质", 1, "调质"},
                          Case{"123.调质", std::nullopt, "123.调质"}, Case{"4 调质", std::nullopt, "4 调质"},
                          // numbers in brackets, as many drawings write them
                          Case{"（1）调质处理", 1, "调质处理"}, Case{"(12) 调质", 12, "调质"},
                          Case{"（ 3 ）调质", 3, "调质"}, Case{"4）调质", 4, "调质"}, Case{"5)调质", 5, "调质"},
                          Case{"(123)调质", std::nullopt, "(123)调质"},
                          // a decimal at the start of a row is no clause number
                          Case{"0.015mm。", std::nullopt, "0.015mm。"}}) {
        const auto b = find_tech_block({run_of("技术要求", 100, 100, 14), run_of(c.row, 100, 120)}, {});
        ASSERT_TRUE(b) << c.row;
        ASSERT_EQ(b->items.size(), 1u) << c.row;
        EXPECT_EQ(b->items[0].seq, c.seq) << c.row;
        EXPECT_EQ(b->items[0].raw, c.raw) << c.row;
    }
}

// Clauses numbered in brackets are items of their own, a wrapped line joining the clause above.
TEST(TechBlockTest, BracketedNumbersStartItems) {
    const auto b = find_tech_block({run_of("技术要求", 100, 100, 14), run_of("（1）调质处理28～32HRC。", 100, 120),
                                    run_of("（2）外圆的径向圆跳动公差", 100, 135), run_of("为0.015mm。", 100, 150),
                                    run_of("（3）未注倒角C1。", 100, 165)},
                                   {});
    ASSERT_TRUE(b);
    EXPECT_EQ(seqs(*b), (std::vector<std::optional<int>>{1, 2, 3}));
    EXPECT_EQ(raws(*b), (std::vector<std::string>{"调质处理28～32HRC。", "外圆的径向圆跳动公差为0.015mm。", "未注倒角C1。"}));
}

// A heading centred over longer clauses: the block starts where a numbered clause whose line
// reaches under the heading starts, short clauses above it and a wrapped line holding only a
// value included; what stands further left on the clauses' rows, and lines that are no clause
// (unnumbered, or not reaching under the heading), are not.
TEST(TechBlockTest, HeadingCentredOverLongerClauses) {
    const TRun h = run_of("技术要求", 200, 100, 14);  // left edge 200, em 14: 4 em is 56
    const TRun c1 = run_of("1.去毛刺。", 100, 122);  // ends at 151
    const TRun c2 = run_of("2.Ø40h6外圆对两端中心孔公共轴线的同轴度公差为", 100, 138);
    const TRun tail = run_of("Ø0.01。", 112, 154);
    const TRun c3 = run_of("3.表面发黑处理。", 100, 170);
    const auto b = find_tech_block({h, c1, c2, tail, c3, run_of("Ø50", 20, 138)}, {});
    ASSERT_TRUE(b);
    EXPECT_EQ(seqs(*b), (std::vector<std::optional<int>>{1, 2, 3}));
    EXPECT_EQ(raws(*b), (std::vector<std::string>{"去毛刺。", "Ø40h6外圆对两端中心孔公共轴线的同轴度公差为Ø0.01。",
                                                  "表面发黑处理。"}));
    EXPECT_GE(b->bbox[0], 100);
    struct Case { const char* what; TRun wide; };
    for (const Case& c : {Case{"unnumbered", run_of("Ø40h6外圆对两端中心孔公共轴线的同轴度公差为", 100, 138)},
                          Case{"not reaching under the heading", run_of("2.Ø40h6外圆", 100, 138)}}) {
        EXPECT_FALSE(find_tech_block({h, c1, c.wide, c3}, {})) << c.what;
    }
}

// A row opening with the next clause's number right before a digit, Chinese after it, is that
// clause (a scan read its first sign, Ø, as a 0); with another number, or without Chinese, it
// is a line of the clause above.
TEST(TechBlockTest, NextNumberBeforeADigit) {
    struct Case { const char* row; std::vector<std::optional<int>> seqs; std::vector<std::string> raws; };
    for (const Case& c : {Case{"4.040h6外圆的同轴度", {3, 4}, {"调质", "040h6外圆的同轴度"}},
                          Case{"4．040h6外圆的同轴度", {3, 4}, {"调质", "040h6外圆的同轴度"}},
                          Case{"5.040h6外圆的同轴度", {3}, {"调质5.040h6外圆的同轴度"}},
                          Case{"4.015mm。", {3}, {"调质4.015mm。"}}}) {
        const auto b = find_tech_block({run_of("技术要求", 100, 100, 14), run_of("3.调质", 100, 120),
                                        run_of(c.row, 100, 135)},
                                       {});
        ASSERT_TRUE(b) << c.row;
        EXPECT_EQ(seqs(*b), c.seqs) << c.row;
        EXPECT_EQ(raws(*b), c.raws) << c.row;
    }
    // the first row has no clause before it
    const auto first = find_tech_block({run_of("技术要求", 100, 100, 14), run_of("1.5倍调质", 100, 120)}, {});
    ASSERT_TRUE(first);
    EXPECT_EQ(seqs(*first), (std::vector<std::optional<int>>{std::nullopt}));
}

TEST(TechBlockTest, RowsBecomeItems) {
    const TRun h = run_of("技术要求", 100, 100, 14);
    const TRun pre = run_of("未注明者", 100, 118);
    const TRun n1 = run_of("1.", 100, 136);
    const TRun c1 = run_of("Heat treat", 112, 136);
    const TRun cont = run_of("to HRC 40", 100, 154);
    const TRun n3 = run_of("123.Keep", 100, 172);
    const TRun far = run_of("2.Far right", 700, 190);
    const TRun n2 = run_of("2.Deburr", 100, 190);
    const TRun near = run_of("and clean", 180, 190);
    // Runs are given in text-layer order, not row order.
    const auto b = find_tech_block({h, n2, far, near, cont, n1, c1, pre, n3}, {});
    ASSERT_TRUE(b);
    EXPECT_EQ(seqs(*b), (std::vector<std::optional<int>>{std::nullopt, 1, 2}));
    EXPECT_EQ(raws(*b), (std::vector<std::string>{"未注明者", "Heat treatto HRC 40123.Keep", "Deburr and clean"}));
    EXPECT_EQ(b->items[1].runs, (std::vector<TRun>{n1, c1, cont, n3}));
    EXPECT_EQ(b->items[2].runs, (std::vector<TRun>{n2, near}));
    EXPECT_EQ(b->bbox,
              union_of({h.bbox(), pre.bbox(), n1.bbox(), c1.bbox(), cont.bbox(), n3.bbox(), near.bbox(), n2.bbox()}));
}

// The block holds the heading, its clauses and what wraps from them, nothing to the side: a size
// level with the heading and well to its right, or level with a clause and far from its words.
TEST(TechBlockTest, NothingToTheSide) {
    const TRun h = run_of("技术要求", 150, 100, 14);  // em 14, left edge 150
    const TRun c1 = run_of("1.调质处理", 100, 122);
    const TRun c2 = run_of("2.未注倒角C1", 100, 138);
    const TRun wrap = run_of("锐边去毛刺", 112, 154);
    // Runs level with the heading stand a little lower than it, their tops below its foot less
    // 0.3 em, as a smaller text on a dimension line does.
    struct Case {
        const char* what;
        TRun r;
        bool in;
        std::size_t items;
    };
    for (const Case& c : {Case{"level with the heading, right of it", run_of("40", 290, 110), false, 2},
                          Case{"level with the heading, just after it", run_of("(续)", 215, 110), false, 2},
                          Case{"level with a clause, far right", run_of("Ø50", 260, 138), false, 2},
                          Case{"level with a clause, a few words on", run_of("倒钝", 210, 138), true, 2},
                          Case{"wrapped line a little indented", run_of("并清洗", 140, 170), true, 2},
                          Case{"wrapped line starting under the heading", run_of("并清洗", 150, 170), true, 2},
                          Case{"a line starting right of the heading", run_of("R5", 210, 170), false, 2}}) {
        const auto b = find_tech_block({h, c1, c2, wrap, c.r}, {});
        ASSERT_TRUE(b) << c.what;
        ASSERT_EQ(b->items.size(), c.items) << c.what;
        bool held = false;
        for (const auto& it : b->items)
            for (const auto& r : it.runs) held = held || r == c.r;
        EXPECT_EQ(held, c.in) << c.what;
        EXPECT_EQ(b->bbox[2] >= c.r.bbox()[2], c.in) << c.what;
    }
}

// What stands off a clause's line close after its words (a roughness value on its symbol, its
// brackets; text lettered in another size) is no part of the clause, nor is what follows it on
// the row; the clause's own runs a little lower or smaller, as another font sets them, are.
TEST(TechBlockTest, TextOffAClauseLineIsNotPartOfIt) {
    const TRun h = run_of("技术要求", 100, 100, 14);
    const TRun c1 = run_of("1.调质处理", 100, 120);
    const TRun c2 = run_of("2.未注倒角C0.5。", 100, 135);  // em 10, foot at 145, ends at 183
    struct Case {
        const char* what;
        std::vector<TRun> after;
        const char* raw;
    };
    const Case cases[] = {
        {"a smaller value raised onto its symbol, its brackets level with the clause",
         {run_of("Ra 6.3", 200, 134, 7), run_of("( )", 225, 135)}, "未注倒角C0.5。"},
        {"a value of the clause's size raised 0.4 em", {run_of("Ra 6.3", 200, 131)}, "未注倒角C0.5。"},
        {"larger brackets level with the clause", {run_of("( )", 200, 133, 14)}, "未注倒角C0.5。"},
        {"words 0.1 em lower", {run_of("去毛刺", 200, 136)}, "未注倒角C0.5。 去毛刺"},
        {"words a little smaller", {run_of("HRC", 200, 136.5, 8.5)}, "未注倒角C0.5。 HRC"},
    };
    for (const Case& c : cases) {
        std::vector<TRun> runs{h, c1, c2};
        runs.insert(runs.end(), c.after.begin(), c.after.end());
        const auto b = find_tech_block(runs, {});
        ASSERT_TRUE(b) << c.what;
        ASSERT_EQ(b->items.size(), 2u) << c.what;
        EXPECT_EQ(b->items[1].raw, c.raw) << c.what;
        const bool kept = std::string(c.raw) != "未注倒角C0.5。";
        EXPECT_EQ(b->bbox[2] > c2.bbox()[2], kept) << c.what;
    }
}

// A run read down the left edge of the clauses, one character a row (as text recognition reads
// a column of clause numbers standing apart from their clauses).
TRun column_of(const std::string& text, double x, double y, double pitch, double angle = 270) {
    TRun r;
    for (const std::string& t : kv::text::chars(text)) {
        Char c = text_chars(t, x, y, 10)[0];
        r.chars.push_back(c);
        r.advs.push_back(c.y1 - c.y0);
        y += pitch;
    }
    r.text = text;
    r.angle = angle;
    r.size = r.em = 10;
    return r;
}

// The clauses' numbers read as one run down their column, one to a row, belong to the block; a
// column of anything else, of digits as close as a size's, one elsewhere or a level run does not.
TEST(TechBlockTest, ColumnOfClauseNumbersBelongsToTheBlock) {
    const TRun h = run_of("技术要求", 120, 100, 14);
    const TRun c1 = run_of("调质处理220～250HBW。", 112, 122);
    const TRun c2 = run_of("未注倒角C1。", 112, 138);
    const TRun c3 = run_of("锐边倒钝，去毛刺。", 112, 154);
    const auto plain = find_tech_block({h, c1, c2, c3}, {});
    ASSERT_TRUE(plain);
    struct Case {
        const char* what;
        TRun r;
        bool in;
    };
    for (const Case& c : {Case{"digits down the clauses' left edge", column_of("123", 100, 122, 16), true},
                          Case{"read upwards", column_of("123", 100, 122, 16, 90), true},
                          Case{"full-width digits and their marks", column_of("１.２.３.", 104, 122, 8), true},
                          Case{"part of the column", column_of("23", 100, 138, 16), true},
                          Case{"a vertical size at the left edge", column_of("Ø12", 100, 122, 16), false},
                          Case{"digits close together, as a size's", column_of("25", 100, 130, 5.5), false},
                          Case{"a single digit", column_of("1", 100, 122, 16), false},
                          Case{"digits right of the clauses' start", column_of("123", 160, 122, 16), false},
                          Case{"digits standing above the heading", column_of("1234", 100, 70, 16), false},
                          Case{"digits reaching below the last clause", column_of("1234", 100, 122, 16), false},
                          Case{"a level run", run_of("123", 20, 200), false}}) {
        const auto b = find_tech_block({h, c1, c2, c3, c.r}, {});
        ASSERT_TRUE(b) << c.what;
        EXPECT_EQ(b->items, plain->items) << c.what;
        EXPECT_EQ(b->numbers.size(), c.in ? 1u : 0u) << c.what;
        if (c.in) EXPECT_EQ(b->bbox, union_of({plain->bbox, c.r.bbox()})) << c.what;
    }
    // Inside a table the column is the table's.
    const auto b = find_tech_block({h, c1, c2, c3, column_of("123", 100, 122, 16)}, {Rect{90, 118, 108, 170}});
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->numbers.empty());
}

TEST(TechBlockTest, CandidateBounds) {
    const TRun h = run_of("技术要求", 100, 100, 10);  // bbox (100, 100, 140, 110), em 10
    struct Case { const char* what; TRun r; bool in; };
    for (const Case& c : {Case{"left edge exactly 4 em left", run_of("1.甲", 60, 120), true},
                          Case{"left edge further left", run_of("1.甲", 59.9, 120), false},
                          Case{"top exactly 0.3 em above the heading's foot", run_of("1.甲", 100, 107), true},
                          Case{"top higher", run_of("1.甲", 100, 106.9), false}}) {
        const auto b = find_tech_block({h, c.r}, {});
        EXPECT_EQ(b.has_value(), c.in) << c.what;
    }
}

TEST(TechBlockTest, RunsInTablesAreLeftOut) {
    const TRun h = run_of("技术要求", 100, 100, 14);
    const TRun r1 = run_of("1.去毛刺", 100, 120);
    const TRun in_table = run_of("材料", 300, 120);
    const auto b = find_tech_block({h, r1, in_table}, {Rect{290, 110, 400, 140}});
    ASSERT_TRUE(b);
    EXPECT_EQ(raws(*b), (std::vector<std::string>{"去毛刺"}));
    EXPECT_EQ(b->items[0].runs.size(), 1u);
    // A table's edge counts as inside.
    EXPECT_FALSE(find_tech_block({h, r1}, {Rect{90, 125, 200, 200}}));
}

TEST(TechBlockTest, StopsAfterAWideGap) {
    const TRun h = run_of("技术要求", 100, 100, 10);  // centre y 105, em 10
    // Rows at centre y 130 (25 below: exactly 2.5 em) and 155.01 (more than 2.5 em further).
    const auto b = find_tech_block({h, run_of("1.甲", 100, 125), run_of("2.乙", 100, 150.01)}, {});
    ASSERT_TRUE(b);
    EXPECT_EQ(raws(*b), (std::vector<std::string>{"甲"}));
    EXPECT_EQ(b->bbox, (Rect{100, 100, 140, 135}));
    EXPECT_FALSE(find_tech_block({h, run_of("1.甲", 100, 125.01)}, {}));
    EXPECT_FALSE(find_tech_block({h}, {}));
    EXPECT_FALSE(find_tech_block({}, {}));
}

TEST(TechBlockTest, EmptyRowText) {
    const TRun h = run_of("技术要求", 100, 100, 14);
    TRun blank = run_of("x", 100, 120);
    blank.text = " ";
    const auto first = find_tech_block({h, blank, run_of("1.甲", 100, 140)}, {});
    ASSERT_TRUE(first);
    EXPECT_EQ(seqs(*first), (std::vector<std::optional<int>>{std::nullopt, 1}));
    EXPECT_EQ(raws(*first), (std::vector<std::string>{"", "甲"}));
    TRun blank2 = run_of("x", 100, 140);
    blank2.text = " ";
    const auto later = find_tech_block({h, run_of("1.甲", 100, 120), blank2}, {});
    ASSERT_TRUE(later);
    EXPECT_EQ(raws(*later), (std::vector<std::string>{"甲"}));
    EXPECT_EQ(later->items[0].runs.size(), 2u);
}

TEST(TechBlockTest, RowsCompareWithTheirFirstRun) {
    // Each run is 0.4 em below the previous one: the third is 0.8 em from the row's first.
    const auto rs = detail::rows({run_of("c", 40, 108), run_of("a", 0, 100), run_of("b", 20, 104)});
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_EQ(rs[0].size(), 2u);
    EXPECT_EQ(rs[0][0].text, "a");
    EXPECT_EQ(rs[0][1].text, "b");
    EXPECT_EQ(rs[1][0].text, "c");
}

// ---- A whole generated A3 sheet ---------------------------------------------------------

TEST(Sheet, GeneratedA3Drawing) {
    std::vector<Segment> segs;
    // Double border: trimming line near the edge, frame at 25 mm left and 5 mm elsewhere.
    add_rect(segs, 5, 5, A3W - 5, A3H - 5);
    const double L = 70.87, T = 14.17, R = A3W - 14.17, B = A3H - 14.17;
    add_rect(segs, L, T, R, B);
    // The part: an outline and a long centre line.
    add_rect(segs, 200, 250, 600, 450);
    segs.push_back(seg(400, 100, 400, 650));
    // Title block, 180 x 56 mm in the lower right corner, sharing the frame's right and bottom.
    const double tx0 = R - 510.2, ty0 = B - 158.7;
    segs.push_back(seg(tx0, ty0, R, ty0));
    segs.push_back(seg(tx0, ty0, tx0, B));
    for (int i = 1; i < 4; ++i) segs.push_back(seg(tx0, ty0 + 39.7 * i, R, ty0 + 39.7 * i));
    for (double x : {tx0 + 100, tx0 + 200, tx0 + 350}) segs.push_back(seg(x, ty0, x, B));

    PageData page = page_with(segs);
    auto add = [&page](const std::string& s, double x, double y, double size) {
        auto cs = text_chars(s, x, y, size);
        page.chars.insert(page.chars.end(), cs.begin(), cs.end());
    };
    add("设计", tx0 + 10, ty0 + 12, 10);
    add("比例", tx0 + 110, ty0 + 12, 10);
    add("1:2", tx0 + 210, ty0 + 12, 10);
    add("材料", tx0 + 110, ty0 + 52, 10);
    add("45钢", tx0 + 210, ty0 + 52, 10);
    add("传动轴", tx0 + 360, ty0 + 90, 20);
    add("Ø20", 380, 230, 10);
    add("技术要求", 120, 560, 14);
    add("1．未注倒角C0.5", 120, 582, 10);
    add("2、去毛刺", 120, 600, 10);

    EXPECT_EQ(drawing_area(page), (Rect{L, T, R, B}));

    const auto runs = kv::runs::build_runs(page.chars);
    const auto tables = find_tables(page, runs);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_NEAR(tables[0][0], tx0, 1e-9);
    EXPECT_NEAR(tables[0][1], ty0, 1e-9);
    EXPECT_NEAR(tables[0][2], R, 1e-9);
    EXPECT_NEAR(tables[0][3], B, 1e-9);

    const auto block = find_tech_block(runs, tables);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->header.plain(), "技术要求");
    EXPECT_EQ(seqs(*block), (std::vector<std::optional<int>>{1, 2}));
    EXPECT_EQ(raws(*block), (std::vector<std::string>{"未注倒角C0.5", "去毛刺"}));
}

// A ruled grid whose first or last row holds two header words of a parts list or more is a table,
// wherever it stands and whatever its cells hold; a cell is compared without blanks, dots and
// apostrophes, in capitals.
TEST(Tables, GridsUnderAPartsListHeaderAreTables) {
    std::vector<Segment> segs;
    add_grid(segs, 300, 300, 450, 390);  // three rows 30 pt high, three columns 50 pt wide
    auto row = [](std::vector<const char*> cells, int r) {
        std::vector<TRun> out;
        for (std::size_t c = 0; c < cells.size(); ++c) out.push_back(run_of(cells[c], 305 + 50 * c, 310 + 30 * r));
        return out;
    };
    auto join = [](std::vector<std::vector<TRun>> rows) {
        std::vector<TRun> out;
        for (auto& r : rows) out.insert(out.end(), r.begin(), r.end());
        return out;
    };
    struct Case {
        const char* what;
        std::vector<TRun> runs;
        bool table;
    };
    const Case cases[] = {
        {"header on top", join({row({"ITEM", "PART NO.", "QTY"}, 0), row({"1", "BASE", "2"}, 1)}), true},
        {"header at the bottom, as GB lists stand on the title block",
         join({row({"2", "PIN", "4"}, 0), row({"1", "BASE", "1"}, 1), row({"Item", "Q'ty", "Material"}, 2)}), true},
        {"Chinese header", join({row({"序号", "名称", "材料"}, 2)}), true},
        {"one header word", join({row({"ITEM", "SIZE", "NOTE"}, 0), row({"1", "40", "2"}, 1)}), false},
        {"header words in a middle row", join({row({"1", "2", "3"}, 0), row({"QTY", "MATERIAL", "X"}, 1),
                                               row({"4", "5", "6"}, 2)}), false},
        {"the same word twice", join({row({"QTY", "QTY", "X"}, 0), row({"1", "2", "3"}, 1)}), false},
        {"a word holding a header word", join({row({"ITEMS", "QTYS", "X"}, 0), row({"1", "2", "3"}, 1)}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(find_tables(page_with(segs), c.runs).size(), c.table ? 1u : 0u) << c.what;
    // Header words without a grid round them are no table.
    std::vector<Segment> one;
    one.push_back(seg(300, 300, 450, 300));
    EXPECT_TRUE(find_tables(page_with(one), join({row({"ITEM", "QTY", "MATERIAL"}, 0)})).empty());
}

TEST(Tables, HeaderWordsAreComparedAsCellsWrite) {
    EXPECT_EQ(detail::header_word("Q'ty"), "QTY");
    EXPECT_EQ(detail::header_word("QTY."), "QTY");
    EXPECT_EQ(detail::header_word("Part No."), "PARTNO");
    EXPECT_EQ(detail::header_word("Q’TY"), "QTY");
    EXPECT_EQ(detail::header_word("序 号"), "序号");
}
