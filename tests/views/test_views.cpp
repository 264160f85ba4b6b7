// Views: grid dilation, blob labelling, rectangle gaps, reading order and view splitting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "extract/views_internal.hpp"
#include "util/errors.hpp"

namespace fs = std::filesystem;
using kv::pdfio::PageData;
using kv::pdfio::Segment;
using kv::views::BoolGrid;
using kv::views::LabelGrid;
using kv::views::Rect;
using kv::views::View;

namespace {

BoolGrid grid_of(const std::vector<std::string>& rows) {
    BoolGrid g(rows.size(), rows.empty() ? 0 : rows[0].size());
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x) g.set(y, x, rows[y][x] == '#');
    return g;
}

std::vector<std::string> rows_of(const BoolGrid& g) {
    std::vector<std::string> out;
    for (std::size_t y = 0; y < g.rows; ++y) {
        std::string s;
        for (std::size_t x = 0; x < g.cols; ++x) s += g.at(y, x) ? '#' : '.';
        out.push_back(s);
    }
    return out;
}

std::vector<std::vector<int>> labels_of(const LabelGrid& l) {
    std::vector<std::vector<int>> out(l.rows, std::vector<int>(l.cols));
    for (std::size_t y = 0; y < l.rows; ++y)
        for (std::size_t x = 0; x < l.cols; ++x) out[y][x] = l.at(y, x);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------

TEST(Dilate, GrowsSquaresCutAtTheEdges) {
    struct Case {
        const char* what;
        std::vector<std::string> in;
        long long r;
        std::vector<std::string> out;
    };
    const std::vector<Case> cases = {
        {"empty grid", {".....", "....."}, 2, {".....", "....."}},
        {"r = 0 copies", {"#....", "....#"}, 0, {"#....", "....#"}},
        {"single cell r = 1", {".....", "..#..", ".....", "....."}, 1, {".###.", ".###.", ".###.", "....."}},
        {"corner cell r = 2", {"#....", ".....", ".....", ".....", "....."}, 2,
         {"###..", "###..", "###..", ".....", "....."}},
        {"two corners r = 2", {"#....", ".....", ".....", ".....", "....#"}, 2,
         {"###..", "###..", "#####", "..###", "..###"}},
        {"radius beyond the grid", {"...", ".#.", "..."}, 50, {"###", "###", "###"}},
    };
    for (const auto& c : cases) {
        const BoolGrid in = grid_of(c.in);
        const BoolGrid before = in;
        EXPECT_EQ(rows_of(kv::views::dilate(in, c.r)), c.out) << c.what;
        EXPECT_EQ(in, before) << c.what;  // input untouched
    }
}

TEST(Dilate, GridWithoutRows) {
    const BoolGrid g;
    const BoolGrid d = kv::views::dilate(g, 3);
    EXPECT_EQ(d.rows, 0u);
    EXPECT_TRUE(d.cells.empty());
    const LabelGrid l = kv::views::label_blobs(g);
    EXPECT_EQ(l.rows, 0u);
    EXPECT_TRUE(l.cells.empty());
    BoolGrid bad(2, 2);
    bad.cells.pop_back();
    EXPECT_THROW(kv::views::dilate(bad, 1), kv::InternalError);
    EXPECT_THROW(kv::views::label_blobs(bad), kv::InternalError);
}

// Against the definition: a cell is set when a set cell lies within r of it in both directions.
TEST(Dilate, MatchesTheSquareNeighbourhoodOnScatteredGrids) {
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (int round = 0; round < 40; ++round) {
        const std::size_t H = 1 + next() % 23, W = 1 + next() % 31;
        const long long r = static_cast<long long>(next() % 7);
        BoolGrid g(H, W);
        for (auto& c : g.cells) c = next() % 9 == 0 ? 1 : 0;
        const BoolGrid d = kv::views::dilate(g, r);
        for (std::size_t y = 0; y < H; ++y)
            for (std::size_t x = 0; x < W; ++x) {
                auto near = [r](std::size_t a, std::size_t b) {
                    return std::llabs(static_cast<long long>(a) - static_cast<long long>(b)) <= r;
                };
                bool want = false;
                for (std::size_t yy = 0; yy < H && !want; ++yy)
                    for (std::size_t xx = 0; xx < W && !want; ++xx)
                        want = g.cells[yy * W + xx] && near(yy, y) && near(xx, x);
                ASSERT_EQ(d.cells[y * W + x], want ? 1 : 0) << "round " << round << " at " << y << "," << x;
            }
    }
}

// Grids of more than one 64-cell word per row: runs and squares that cross word edges, and
// radii of a word and more.
TEST(Dilate, MatchesTheSquareNeighbourhoodAcrossWordEdges) {
    struct Case {
        std::size_t H, W;
        long long r;
        unsigned every;  // about one cell in `every` set
    };
    const std::vector<Case> cases = {
        {3, 64, 1, 7}, {5, 65, 2, 11}, {6, 127, 3, 5}, {4, 128, 64, 40}, {9, 129, 63, 60},
        {7, 200, 2, 3}, {12, 300, 5, 25}, {3, 190, 70, 90}, {8, 256, 1, 2}, {2, 300, 100, 100000},
    };
    unsigned seed = 777;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (const auto& c : cases) {
        BoolGrid g(c.H, c.W);
        for (auto& cell : g.cells) cell = next() % c.every == 0 ? 1 : 0;
        g.set(0, 63);
        g.set(c.H - 1, c.W - 1);
        const BoolGrid d = kv::views::dilate(g, c.r);
        const auto H = static_cast<long long>(c.H), W = static_cast<long long>(c.W);
        for (long long y = 0; y < H; ++y)
            for (long long x = 0; x < W; ++x) {
                bool want = false;
                for (long long yy = std::max(0LL, y - c.r); yy <= std::min(H - 1, y + c.r) && !want; ++yy)
                    for (long long xx = std::max(0LL, x - c.r); xx <= std::min(W - 1, x + c.r) && !want; ++xx)
                        want = g.at(static_cast<std::size_t>(yy), static_cast<std::size_t>(xx));
                ASSERT_EQ(d.cells[static_cast<std::size_t>(y * W + x)], want ? 1 : 0)
                    << c.H << "x" << c.W << " r " << c.r << " at " << y << "," << x;
            }
    }
}

TEST(Label, RunBasedLabelsAreRootRunIdPlusOne) {
    struct Case {
        const char* what;
        std::vector<std::string> in;
        std::vector<std::vector<int>> out;
    };
    const std::vector<Case> cases = {
        {"no set cell", {"...", "..."}, {{0, 0, 0}, {0, 0, 0}}},
        {"corner touch is not 4-connected", {"#.", ".#"}, {{1, 0}, {0, 2}}},
        // runs 0 = [0,2), 1 = [3,5) in row 0, run 2 = [0,5) in row 1: 2 under 0, then 0 under 1.
        {"two runs joined from below", {"##.##", "#####"}, {{2, 2, 0, 2, 2}, {2, 2, 2, 2, 2}}},
        {"three separate cells", {"#.#", "...", "#.."}, {{1, 0, 2}, {0, 0, 0}, {3, 0, 0}}},
        {"U shape", {"#..#", "#..#", "####"}, {{2, 0, 0, 2}, {2, 0, 0, 2}, {2, 2, 2, 2}}},
    };
    for (const auto& c : cases) EXPECT_EQ(labels_of(kv::views::label_blobs(grid_of(c.in))), c.out) << c.what;

    // Across word edges: runs 0 = [62, 67) and 1 = [127, 130) in row 0, run 2 = [0, 130) in
    // row 1 under both; as in "two runs joined from below", every cell gets label 2.
    const std::string top = std::string(62, '.') + "#####" + std::string(60, '.') + "###";
    const LabelGrid wide = kv::views::label_blobs(grid_of({top, std::string(130, '#')}));
    for (std::size_t x = 0; x < 130; ++x) {
        EXPECT_EQ(wide.at(0, x), top[x] == '#' ? 2 : 0) << x;
        EXPECT_EQ(wide.at(1, x), 2) << x;
    }
}

// On wide scattered grids the labels are exactly the 4-connected parts: equal on neighbours,
// different between parts, 0 on unset cells.
TEST(Label, LabelsAreTheFourConnectedPartsOnWideGrids) {
    unsigned seed = 4242;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (int round = 0; round < 12; ++round) {
        // Rows that fill whole words first.
        const std::size_t H = 2 + next() % 20, W = round < 3 ? 64 * static_cast<std::size_t>(round + 1) : 60 + next() % 200;
        BoolGrid g(H, W);
        for (auto& c : g.cells) c = next() % 5 < 2 ? 1 : 0;
        const LabelGrid l = kv::views::label_blobs(g);
        // Parts by flood fill.
        std::vector<int> part(H * W, -1);
        int parts = 0;
        for (std::size_t start = 0; start < H * W; ++start) {
            if (!g.cells[start] || part[start] >= 0) continue;
            std::vector<std::size_t> stack = {start};
            part[start] = parts;
            while (!stack.empty()) {
                const std::size_t i = stack.back();
                stack.pop_back();
                const std::size_t y = i / W, x = i % W;
                const std::size_t nb[4] = {y > 0 ? i - W : i, y + 1 < H ? i + W : i, x > 0 ? i - 1 : i,
                                           x + 1 < W ? i + 1 : i};
                for (std::size_t j : nb)
                    if (g.cells[j] && part[j] < 0) {
                        part[j] = parts;
                        stack.push_back(j);
                    }
            }
            ++parts;
        }
        std::vector<std::int32_t> label_of_part(static_cast<std::size_t>(parts), 0);
        std::vector<int> part_of_label;
        for (std::size_t i = 0; i < H * W; ++i) {
            const std::int32_t lab = l.cells[i];
            if (part[i] < 0) {
                ASSERT_EQ(lab, 0) << "round " << round << " cell " << i;
                continue;
            }
            ASSERT_GT(lab, 0) << "round " << round << " cell " << i;
            auto& want = label_of_part[static_cast<std::size_t>(part[i])];
            if (want == 0) want = lab;
            ASSERT_EQ(lab, want) << "round " << round << " cell " << i;
            if (part_of_label.size() <= static_cast<std::size_t>(lab)) part_of_label.resize(static_cast<std::size_t>(lab) + 1, -1);
            auto& owner = part_of_label[static_cast<std::size_t>(lab)];
            if (owner < 0) owner = part[i];
            ASSERT_EQ(owner, part[i]) << "round " << round << " label " << lab << " on two parts";
        }
    }
}

TEST(Label, DilatedCornersShareOneLabel) {
    const BoolGrid g = grid_of({"#....", ".....", ".....", ".....", "....#"});
    const LabelGrid l = kv::views::label_blobs(kv::views::dilate(g, 2));
    EXPECT_GT(l.at(0, 0), 0);
    EXPECT_EQ(l.at(0, 0), l.at(4, 4));
    EXPECT_EQ(l.at(2, 2), l.at(0, 0));
    EXPECT_EQ(l.at(0, 4), 0);
}

// The sample count of a slanted stroke is the one its exact length gives, also where the
// length or its quotient is a whole number and where it meets the length limit.
TEST(SlantedSamples, AsTheExactLengthDecides) {
    auto want = [](const Segment& s, double longest, double half) -> long long {
        const double len = s.length();
        if (!std::isfinite(len) || len > longest) return 0;
        return std::max(2LL, static_cast<long long>(std::ceil(len / half)) + 1);
    };
    struct Case {
        Segment s;
        double longest, half;
        long long n;
    };
    const std::vector<Case> cases = {
        {{0, 0, 3, 4}, 10, 1, 6},                   // length 5 exactly
        {{10, 10, 7, 6}, 5, 1, 6},                  // length equal to the limit is allowed
        {{0, 0, 3, 4}, std::nextafter(5.0, 0.0), 1, 0},
        {{0, 0, 3 + 1e-12, 4}, 10, 1, 7},           // a hair over 5
        {{0, 0, 0.3, 0.4}, 10, 0.5, 2},             // one half-cell: still two samples
        {{0, 0, 30, 40}, 421, 1.5, 35},             // 50 / 1.5
        {{0, 0, 1e-200, 1e-200}, 10, 1, 2},         // squares underflow
        {{0, 0, 1e200, 1e200}, 1e150, 1, 0},
        {{-1e308, 0, 1e308, 1}, 1e300, 1, 0},       // the difference overflows
    };
    for (const auto& c : cases) {
        EXPECT_EQ(want(c.s, c.longest, c.half), c.n) << c.s.x1;  // the table itself
        EXPECT_EQ(kv::views::slanted_samples(c.s, c.longest, c.half), c.n) << c.s.x1;
    }
    // sqrt(dx² + dy²) rounds this length a unit high; at the limit it is still allowed.
    const Segment odd{0, 0, 0.225, 1.4875};
    EXPECT_EQ(kv::views::slanted_samples(odd, odd.length(), 1), 3);
    // Whole-number and random strokes, lengths on and near multiples of the half cell.
    unsigned seed = 99;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (int i = 0; i < 20000; ++i) {
        const double half = i % 3 == 0 ? 1.0 : i % 3 == 1 ? 0.5 : 1.5;
        Segment s{double(next() % 300), double(next() % 300), double(next() % 300), double(next() % 300)};
        if (i % 2) {
            s.x1 += next() / 32768.0;
            s.y0 -= next() / 65536.0;
        }
        const double longest = i % 5 == 0 ? std::round(s.length()) : 250;
        ASSERT_EQ(kv::views::slanted_samples(s, longest, half), want(s, longest, half))
            << s.x0 << " " << s.y0 << " " << s.x1 << " " << s.y1 << " half " << half;
    }
}

// ---------------------------------------------------------------------------------------

TEST(RectGap, Table) {
    struct Case {
        Rect a, b;
        double gap;
    };
    const std::vector<Case> cases = {
        {{0, 0, 10, 10}, {20, 0, 30, 10}, 10},
        {{0, 0, 10, 10}, {13, 14, 20, 20}, 5},
        {{0, 0, 10, 10}, {10, 10, 20, 20}, 0},
        {{0, 0, 10, 10}, {5, 5, 8, 8}, 0},
        {{10, 0, 5, 10}, {20, 0, 30, 10}, 15},  // reversed edges are not swapped
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(kv::views::rect_gap(c.a, c.b), c.gap);
        EXPECT_DOUBLE_EQ(kv::views::rect_gap(c.b, c.a), c.gap);
    }
}

TEST(ReadingOrder, Table) {
    struct Case {
        const char* what;
        std::vector<Rect> boxes;  // given order
        double overlap;
        std::vector<int> index;   // index of each given view afterwards
    };
    const std::vector<Case> cases = {
        {"single view", {{0, 0, 10, 10}}, 0.5, {1}},
        {"two rows, upper first though further right", {{0, 200, 50, 300}, {300, 0, 350, 100}}, 0.5, {2, 1}},
        {"one row, left first though lower top", {{200, 0, 300, 100}, {0, 10, 100, 90}}, 0.5, {2, 1}},
        {"short views beside a tall one", {{0, 0, 100, 100}, {200, 0, 300, 40}, {200, 60, 300, 100}}, 0.5, {1, 2, 3}},
        {"running extent joins C through B", {{0, 0, 10, 20}, {50, 10, 60, 40}, {100, 25, 110, 45}}, 0.5, {1, 2, 3}},
        {"touching ranges join at overlap 0", {{100, 0, 110, 10}, {0, 10, 10, 20}}, 0.0, {2, 1}},
        // C shares 10 with the second row but joins the first, which it meets first (5 >= 0.5 x 10).
        {"first fit", {{0, 0, 10, 60}, {100, 50, 110, 100}, {200, 55, 210, 65}}, 0.5, {1, 3, 2}},
        {"rows by top, not by making order", {{0, 50, 10, 60}, {0, 0, 10, 10}}, 0.5, {2, 1}},
    };
    for (const auto& c : cases) {
        std::vector<View> views;
        for (const auto& b : c.boxes) views.push_back(View{0, b, {}, 0});
        const std::vector<View> given = views;
        const auto out = kv::views::order_views(views, c.overlap);
        ASSERT_EQ(views.size(), c.boxes.size()) << c.what;
        std::vector<int> got;
        for (std::size_t i = 0; i < views.size(); ++i) {
            EXPECT_EQ(views[i].bbox, given[i].bbox) << c.what;  // input order kept
            got.push_back(views[i].index);
        }
        EXPECT_EQ(got, c.index) << c.what;
        ASSERT_EQ(out.size(), views.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].index, static_cast<int>(i) + 1) << c.what;
    }
    std::vector<View> none;
    EXPECT_TRUE(kv::views::order_views(none, 0.5).empty());
    // A box that is not a number still gets a place (last), without breaking the sort.
    std::vector<View> odd = {View{0, {0, std::nan(""), 10, 10}, {}, 0}, View{0, {0, 0, 10, 10}, {}, 0}};
    const auto odd_out = kv::views::order_views(odd, 0.5);
    ASSERT_EQ(odd_out.size(), 2u);
    EXPECT_EQ(odd[1].index, 1);
    EXPECT_EQ(odd[0].index, 2);
}

TEST(ViewRecord, DefaultsAndOwnLists) {
    View a{1, {0, 0, 1, 1}, {}, 0};
    View b;
    b.index = 2;
    a.members.push_back(3);
    EXPECT_TRUE(b.members.empty());
    EXPECT_EQ(b.page, 0);
}

// ---------------------------------------------------------------------------------------
// split_views runs on a configuration folder of its own.

namespace {

class SplitViews : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        const char* tmp = std::getenv("KV_TEST_TMP");
        dir = fs::path(tmp ? tmp : fs::temp_directory_path().string()) / ("views_cfg_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // The region settings (frame test) come from the project's own extract.json.
        fs::copy_file(fs::path(KV_SOURCE_DIR) / "config" / "extract.json", dir / "extract.json",
                      fs::copy_options::overwrite_existing);
        write_views(2.0, 8.0, 0.004, 0.3);
    }
    void TearDown() override {
        kv::config::set_dir_for_tests(fs::path(KV_SOURCE_DIR) / "config");
        kv::config::reset_cache_for_tests();
    }
    void write_views(double cell, double gap, double ratio, double overlap) {
        std::ofstream f(dir / "balloon.json", std::ios::trunc);
        f << "{\"views\": {\"cell_pt\": " << cell << ", \"join_gap_pt\": " << gap
          << ", \"min_view_area_ratio\": " << ratio << ", \"same_row_overlap\": " << overlap << "}}";
        f.close();
        kv::config::set_dir_for_tests(dir);
        kv::config::reset_cache_for_tests();
    }
};

// A closed rectangle outline of line work.
void outline(PageData& p, double x0, double y0, double x1, double y1) {
    p.segments.push_back({x0, y0, x1, y0});
    p.segments.push_back({x1, y0, x1, y1});
    p.segments.push_back({x1, y1, x0, y1});
    p.segments.push_back({x0, y1, x0, y0});
}

PageData a4_landscape() {
    PageData p;
    p.width = 842;
    p.height = 595;
    return p;
}

}  // namespace

TEST_F(SplitViews, TwoClustersFarApartGiveTwoViewsLeftFirst) {
    PageData p = a4_landscape();
    outline(p, 500, 100, 700, 300);  // right part first in page order
    outline(p, 80, 120, 280, 320);
    const std::vector<Rect> boxes = {{520, 310, 560, 318}, {100, 330, 140, 338}, {600, 200, 640, 208}};
    const PageData before = p;
    const auto views = kv::views::split_views(p, boxes, {});
    EXPECT_EQ(p, before);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].index, 1);
    EXPECT_EQ(views[1].index, 2);
    EXPECT_LT(views[0].bbox[0], 300);
    EXPECT_GT(views[1].bbox[0], 400);
    EXPECT_EQ(views[0].members, (std::vector<int>{1}));
    EXPECT_EQ(views[1].members, (std::vector<int>{0, 2}));
    for (const auto& v : views) {
        EXPECT_EQ(v.page, 0);
        for (int m : v.members) {
            const Rect& b = boxes[static_cast<std::size_t>(m)];
            EXPECT_LE(v.bbox[0], b[0]);
            EXPECT_LE(v.bbox[1], b[1]);
            EXPECT_GE(v.bbox[2], b[2]);
            EXPECT_GE(v.bbox[3], b[3]);
        }
    }
    // The blob box of a rectangle outline is the outline's cells shrunk back by the dilation.
    EXPECT_DOUBLE_EQ(views[0].bbox[0], 80);
    EXPECT_DOUBLE_EQ(views[0].bbox[1], 120);
}

TEST_F(SplitViews, NoBoxesNoViews) {
    PageData p = a4_landscape();
    outline(p, 100, 100, 400, 400);
    EXPECT_TRUE(kv::views::split_views(p, {}, {}).empty());
}

TEST_F(SplitViews, LoneBoxJoinsNearestLargeViewAndWidensIt) {
    PageData p = a4_landscape();
    outline(p, 80, 100, 280, 300);
    outline(p, 500, 100, 700, 300);
    // 30 pt right of the left view, 190 pt left of the right one.
    const std::vector<Rect> boxes = {{310, 190, 330, 198}, {100, 120, 110, 126}};
    const auto views = kv::views::split_views(p, boxes, {});
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].members, (std::vector<int>{0, 1}));
    EXPECT_DOUBLE_EQ(views[0].bbox[2], 330);
}

TEST_F(SplitViews, EqualGapGoesToLowerLabel) {
    PageData p = a4_landscape();
    outline(p, 100, 100, 300, 300);  // upper blob: found first, lower label
    outline(p, 100, 400, 300, 580);
    // Alone halfway between the two blobs (45 pt to each blob box).
    const std::vector<Rect> boxes = {{190, 347, 210, 355}, {150, 500, 160, 506}};
    const auto views = kv::views::split_views(p, boxes, {});
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].members, (std::vector<int>{0}));
    EXPECT_EQ(views[1].members, (std::vector<int>{1}));
}

TEST_F(SplitViews, BigBlobWithoutBoxesGivesNoView) {
    PageData p = a4_landscape();
    outline(p, 80, 100, 280, 300);
    outline(p, 500, 100, 700, 300);
    const auto views = kv::views::split_views(p, {{100, 310, 120, 316}}, {});
    ASSERT_EQ(views.size(), 1u);
    EXPECT_LT(views[0].bbox[2], 400);
}

TEST_F(SplitViews, SmallBlobsOnlyEachBlobWithABoxIsAView) {
    write_views(2.0, 8.0, 0.5, 0.3);  // nothing on the page reaches half the page area
    PageData p = a4_landscape();
    outline(p, 80, 100, 180, 200);
    const std::vector<Rect> boxes = {{600, 400, 620, 406}, {100, 90, 120, 96}, {300, 500, 320, 506}};
    const auto views = kv::views::split_views(p, boxes, {});
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0].members, (std::vector<int>{1}));  // top row first
    EXPECT_EQ(views[1].members, (std::vector<int>{0}));
    EXPECT_EQ(views[2].members, (std::vector<int>{2}));
    // A box alone on its own blob gets its own cells back, then the box itself.
    EXPECT_DOUBLE_EQ(views[1].bbox[0], 600);
    EXPECT_DOUBLE_EQ(views[1].bbox[2], 622);
}

TEST_F(SplitViews, SegmentLengthLimitAndExcludedMidpoint) {
    // A long leader: painted only up to half the longer page side, and never when its midpoint
    // lies in an excluded region.
    struct Case {
        const char* what;
        Segment seg;
        std::vector<Rect> exclude;
        std::size_t views;
    };
    const double half = 421;  // 0.5 * 842
    const std::vector<Case> cases = {
        {"exactly half is painted", {100, 300, 100 + half, 300}, {}, 1},
        {"longer is not", {100, 300, 100 + half + 0.5, 300}, {}, 2},
        {"midpoint inside the parts list", {100, 300, 100 + half, 300}, {{300, 290, 330, 310}}, 2},
        {"midpoint outside, end inside", {100, 300, 100 + half, 300}, {{500, 290, 530, 310}}, 1},
    };
    for (const auto& c : cases) {
        PageData p = a4_landscape();
        p.segments.push_back(c.seg);
        // Boxes at both ends of the line, far apart.
        const std::vector<Rect> boxes = {{90, 290, 100, 296}, {522, 290, 532, 296}};
        write_views(2.0, 8.0, 0.0001, 0.3);
        const auto views = kv::views::split_views(p, boxes, c.exclude);
        EXPECT_EQ(views.size(), c.views) << c.what;
    }
}

TEST_F(SplitViews, FrameAndLongLinesTakeNoPart) {
    PageData p = a4_landscape();
    // Drawing frame: would otherwise join everything along the border.
    outline(p, 5, 5, 837, 590);
    const std::vector<Rect> boxes = {{100, 100, 120, 106}, {700, 450, 720, 456}};
    write_views(2.0, 8.0, 0.5, 0.3);
    const auto views = kv::views::split_views(p, boxes, {});
    EXPECT_EQ(views.size(), 2u);
}

TEST_F(SplitViews, PictureInkClearedInExcludedRegionsButBoxesPainted) {
    PageData p = a4_landscape();
    kv::pdfio::InkGrid ink;
    ink.cols = 843;
    ink.rows = 596;
    ink.cells.assign(static_cast<std::size_t>(ink.cols) * ink.rows, 0);
    auto blot = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) ink.cells[static_cast<std::size_t>(y) * ink.cols + x] = 1;
    };
    blot(100, 100, 250, 250);  // a view
    blot(600, 450, 800, 560);  // ink in the title block
    p.ink = ink;
    const std::vector<Rect> exclude = {{590, 440, 830, 580}};
    const std::vector<Rect> boxes = {{120, 260, 140, 266}, {700, 500, 720, 506}};
    write_views(2.0, 8.0, 0.01, 0.3);
    const auto views = kv::views::split_views(p, boxes, exclude);
    ASSERT_EQ(views.size(), 1u);  // the title-block box joins the only large (ink) view
    EXPECT_EQ(views[0].members, (std::vector<int>{0, 1}));
    EXPECT_LE(views[0].bbox[0], 100.5);

    // Without the exclusion the title-block ink is a view of its own.
    const auto views2 = kv::views::split_views(p, boxes, {});
    EXPECT_EQ(views2.size(), 2u);
}

TEST_F(SplitViews, JoinGapBelowOneCellStillDilatesOneCell) {
    PageData p = a4_landscape();
    // Two outlines 3 pt apart: with 2 pt cells and r = 1 the 1-cell gap closes.
    outline(p, 100, 100, 200, 200);
    outline(p, 204, 100, 300, 200);
    write_views(2.0, 0.1, 0.001, 0.3);
    const auto views = kv::views::split_views(p, {{120, 120, 130, 126}, {250, 120, 260, 126}}, {});
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].members, (std::vector<int>{0, 1}));
}

TEST_F(SplitViews, BadPageSizeAndConfigAreClearErrors) {
    PageData p = a4_landscape();
    p.width = std::nan("");
    EXPECT_THROW(kv::views::split_views(p, {{0, 0, 1, 1}}, {}), kv::ValueError);
    p.width = 1e12;
    EXPECT_THROW(kv::views::split_views(p, {{0, 0, 1, 1}}, {}), kv::ValueError);
    p = a4_landscape();
    write_views(0.0, 8.0, 0.004, 0.3);
    EXPECT_THROW(kv::views::split_views(p, {{0, 0, 1, 1}}, {}), kv::ValueError);
    {
        std::ofstream f(dir / "balloon.json", std::ios::trunc);
        f << "{\"views\": {\"cell_pt\": 2}}";
    }
    kv::config::reset_cache_for_tests();
    EXPECT_THROW(kv::views::split_views(p, {{0, 0, 1, 1}}, {}), kv::KeyError);
}

TEST_F(SplitViews, NonFiniteGeometryDoesNotCrash) {
    PageData p = a4_landscape();
    const double nan = std::nan("");
    p.segments.push_back({nan, 0, 10, 10});
    p.segments.push_back({0, 0, 1e308, 1e308});
    outline(p, 100, 100, 200, 200);
    const std::vector<Rect> boxes = {{nan, nan, nan, nan}, {-1e300, -1e300, 1e300, 1e300}, {120, 120, 130, 126}};
    const auto views = kv::views::split_views(p, boxes, {{nan, 0, 1e300, nan}});
    std::size_t total = 0;
    for (const auto& v : views) total += v.members.size();
    EXPECT_EQ(total, boxes.size());
}

TEST_F(SplitViews, InkBeyondThePageStaysOnTheGrid) {
    // An ink grid larger than its page with a tiny cell: the pooled ink cells are limited to
    // the grid before they become indexes (1e300 cells away is not an index).
    PageData p;
    p.width = 0;
    p.height = 0;
    kv::pdfio::InkGrid ink;
    ink.cols = 3;
    ink.rows = 3;
    ink.cells.assign(9, 1);
    p.ink = ink;
    write_views(1e-300, 8.0, 0.004, 0.3);
    const auto views = kv::views::split_views(p, {{0, 0, 0, 0}}, {});
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].members, (std::vector<int>{0}));
}

TEST_F(SplitViews, BoxesOfOneSmallBlobGoToTheirOwnNearestViews) {
    PageData p = a4_landscape();
    outline(p, 80, 100, 280, 300);
    outline(p, 362, 100, 562, 300);
    // Two touching boxes between the views: one small blob; the left box is nearer the left
    // view (18 pt against 42 pt), the right box nearer the right one (40 pt against 20 pt).
    const std::vector<Rect> boxes = {{300, 200, 320, 206}, {322, 200, 342, 206}};
    const auto views = kv::views::split_views(p, boxes, {});
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].members, (std::vector<int>{0}));
    EXPECT_EQ(views[1].members, (std::vector<int>{1}));
    EXPECT_DOUBLE_EQ(views[0].bbox[2], 320);
    EXPECT_DOUBLE_EQ(views[1].bbox[0], 322);
}
