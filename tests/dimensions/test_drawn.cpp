// Callout parts missing from the text layer as one run: fit codes stacked over one another and
// diameter signs drawn as line work.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "extract/dimensions.hpp"
#include "extract/dimensions_internal.hpp"
#include "grammar/dimparse.hpp"
#include "helpers.hpp"
#include "util/text.hpp"

using namespace kv::dimensions;
using dimtest::make_run;
using dimtest::TRun;
using kv::pdfio::Segment;

namespace {

std::vector<std::string> texts(const std::vector<TRun>& runs) {
    std::vector<std::string> out;
    for (const TRun& r : runs) out.push_back(r.text);
    return out;
}

// Characters of a text other than its blanks (a run holds one character record for each).
std::size_t glyph_count(const std::string& text) {
    std::size_t n = 0;
    for (const std::string& ch : kv::text::chars(text)) n += ch != " ";
    return n;
}

// The point `along` points ahead and `up` points above the start (x, y) of a run written at
// `angle` degrees (page y grows downward).
std::pair<double, double> ahead(double x, double y, double angle, double along, double up) {
    const double r = angle * M_PI / 180.0;
    return {x + along * std::cos(r) - up * std::sin(r), y - along * std::sin(r) - up * std::cos(r)};
}

}  // namespace

TEST(StackedFits, HoleCodeOverTheShaftCode) {
    // "12.00 k6": characters 1.8 wide, the blank one character, so k starts 10.8 along.
    struct Case {
        const char* what;
        double angle;
        double along;  // start of the upper code, against the start of k6
        double up;     // its centre line above the dimension's, in text heights
        const char* upper;
        double height;
        std::vector<std::string> out;
    };
    const std::vector<std::string> paired{"12.00 H7/k6"};
    const std::vector<std::string> apart{"12.00 k6", "H7"};
    const Case cases[] = {
        {"stacked", 0, 0, 0.8, "H7", 3.0, paired},
        {"a little to the right", 0, 1.2, 0.8, "H7", 3.0, paired},
        {"written at 315 degrees", 315, 0, 0.8, "H7", 3.0, paired},
        {"JS codes are hole codes", 0, 0, 0.8, "JS7", 3.0, {"12.00 JS7/k6"}},
        {"below, not above", 0, 0, -0.8, "H7", 3.0, apart},
        {"on the same line", 0, 4.5, 0.0, "H7", 3.0, apart},
        {"two lines above", 0, 0, 1.6, "H7", 3.0, apart},
        {"not level with the code", 0, -2.0, 0.8, "H7", 3.0, apart},
        {"much larger", 0, 0, 0.8, "H7", 4.5, apart},
        {"a shaft code over a shaft code", 0, 0, 0.8, "h7", 3.0, {"12.00 k6", "h7"}},
    };
    for (const Case& c : cases) {
        const TRun dim = make_run("12.00 k6", 0, 0, 3.0, c.angle);
        const auto [x, y] = ahead(0, 0, c.angle, 10.8 + c.along, c.up * 3.0);
        const TRun upper = make_run(c.upper, x, y, c.height, c.angle);
        const auto out = join_stacked_fits({dim, upper});
        EXPECT_EQ(texts(out), c.out) << c.what;
        if (out.size() != 1) continue;
        EXPECT_EQ(out[0].chars.size(), out[0].advs.size()) << c.what;
        EXPECT_EQ(glyph_count(out[0].text), out[0].chars.size()) << c.what;
        EXPECT_EQ(out[0].chars.front(), dim.chars.front()) << c.what;
        EXPECT_EQ(out[0].chars.back(), dim.chars.back()) << c.what;
    }
    // Read as the hole's limits.
    const TRun dim = make_run("Ø12 k6", 0, 0, 3.0);
    const auto [x, y] = ahead(0, 0, 0, 7.2, 2.4);
    const auto out = join_stacked_fits({dim, make_run("H7", x, y, 3.0)});
    ASSERT_EQ(out.size(), 1u);
    const auto p = kv::dimparse::parse(out[0].text);
    EXPECT_EQ(p.fit, std::optional<std::string>("H7"));
    EXPECT_DOUBLE_EQ(*p.usl(), 12.018);
    EXPECT_DOUBLE_EQ(*p.lsl(), 12.0);
    // Without a shaft code below, a lone hole code and the other runs stay as they are.
    const std::vector<TRun> alone{make_run("H7", 0, 0), make_run("25", 20, 0)};
    EXPECT_EQ(texts(join_stacked_fits(alone)), texts(alone));
}

TEST(StackedLimits, LowerLimitUnderTheUpper) {
    // "R11.30": the digits start 1.8 along, after the R.
    struct Case {
        const char* what;
        const char* upper;
        const char* lower;
        double along;  // start of the lower limit, against the upper's first digit
        double down;   // its centre line below the upper's, in text heights
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {"stacked", "R11.30", "11.20", 0, 0.8, {"R11.30/11.20"}},
        {"decimal commas", "R11,30", "11,20", 0, 0.8, {"R11,30/11,20"}},
        {"no prefix", "11.30", "11.20", -1.8, 0.8, {"11.30/11.20"}},
        {"above, not below", "R11.30", "11.20", 0, -0.8, {"R11.30", "11.20"}},
        {"the lower one larger", "R11.30", "11.40", 0, 0.8, {"R11.30", "11.40"}},
        {"far apart in value", "R11.30", "9.20", 0, 0.8, {"R11.30", "9.20"}},
        {"other decimals", "R11.30", "11.2", 0, 0.8, {"R11.30", "11.2"}},
        {"not level", "R11.30", "11.20", 3.0, 0.8, {"R11.30", "11.20"}},
        {"a dimension line further down", "R11.30", "11.20", 0, 2.0, {"R11.30", "11.20"}},
    };
    // Three numbers stacked: the middle one holds the lowest, and no run is lost.
    const TRun top = make_run("11.30", 0, 0, 3.0);
    const TRun middle = make_run("11.20", 0, 2.4, 3.0);
    const TRun bottom = make_run("11.10", 0, 4.8, 3.0);
    for (const auto& order : {std::vector<TRun>{top, middle, bottom}, std::vector<TRun>{bottom, middle, top}}) {
        const auto out = join_stacked_limits(order);
        std::size_t glyphs = 0;
        for (const TRun& r : out) glyphs += glyph_count(r.text);
        EXPECT_EQ(glyphs, 15u + (3u - out.size()));  // each join adds its "/"
        EXPECT_EQ(out.size(), 2u);
    }
    for (const Case& c : cases) {
        const TRun up = make_run(c.upper, 0, 0, 3.0, 90.0);
        const auto [x, y] = ahead(0, 0, 90.0, 1.8 + c.along, -c.down * 3.0);
        const auto out = join_stacked_limits({up, make_run(c.lower, x, y, 3.0, 90.0)});
        EXPECT_EQ(texts(out), c.out) << c.what;
        for (const TRun& r : out) EXPECT_EQ(glyph_count(r.text), r.chars.size()) << c.what;
    }
}

namespace {

// A circle of radius r around (cx, cy) as 24 strokes, the way curves reach the page model.
std::vector<Segment> circle(double cx, double cy, double r) {
    std::vector<Segment> s;
    for (int i = 0; i < 24; ++i) {
        const double a = 2 * M_PI * i / 24, b = 2 * M_PI * (i + 1) / 24;
        s.push_back({cx + r * std::cos(a), cy + r * std::sin(a), cx + r * std::cos(b), cy + r * std::sin(b)});
    }
    return s;
}

// A diameter sign: the circle and its stroke, at `along` on the centre line of a run written
// from (0, 0) at `angle`, 3 points high.
std::vector<Segment> sign_at(double along, double angle = 0.0, double r = 0.9, bool stroke = true,
                             bool ring = true) {
    const auto [cx, cy] = ahead(0, 0, angle, along, 0);
    std::vector<Segment> s;
    if (ring) s = circle(cx, cy, r);
    if (stroke) {
        const auto [x0, y0] = ahead(cx, cy, angle, -0.7 * r, -1.2 * r);
        const auto [x1, y1] = ahead(cx, cy, angle, 0.7 * r, 1.2 * r);
        s.push_back({x0, y0, x1, y1});
    }
    return s;
}

}  // namespace

TEST(DrawnDiameterSigns, CircleWithItsStroke) {
    struct Case {
        const char* what;
        const char* text;
        double start;  // the run's first leading edge
        double angle;
        std::vector<Segment> segs;
        const char* out;
    };
    // "2x  3.40": the two blanks leave 3.6 points between x and 3, centred at 5.4.
    std::vector<Segment> with_arrow = sign_at(5.4);
    with_arrow.insert(with_arrow.end(), {{7.0, 1.0, 7.0, 0.6}, {7.0, 0.6, 10.0, 0.8}, {10.0, 0.8, 7.0, 1.0}});
    const Case cases[] = {
        {"after a count", "2x  3.40", 0, 0, sign_at(5.4), "2x  Ø3.40"},
        {"beside an arrowhead", "2x  3.40", 0, 0, with_arrow, "2x  Ø3.40"},
        {"before the first digit", "13.70", 2.0, 0, sign_at(1.0), "Ø13.70"},
        {"written at 315 degrees", "2x  3.40", 0, 315, sign_at(5.4, 315), "2x  Ø3.40"},
        {"a circle without its stroke", "2x  3.40", 0, 0, sign_at(5.4, 0, 0.9, false), "2x  3.40"},
        {"a stroke without its circle", "2x  3.40", 0, 0, sign_at(5.4, 0, 0.9, true, false), "2x  3.40"},
        {"a circle far larger than the letters", "2x  3.40", 0, 0, sign_at(5.4, 0, 2.5), "2x  3.40"},
        {"between two digits", "12  30", 0, 0, sign_at(5.4), "12  30"},
        {"a sign already written", "Ø13.70", 2.0, 0, sign_at(1.0), "Ø13.70"},
    };
    for (const Case& c : cases) {
        const auto [x, y] = ahead(0, 0, c.angle, c.start, 0);
        const TRun r = make_run(c.text, x, y, 3.0, c.angle);
        const auto out = drawn_diameter_signs({r}, c.segs);
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0].text, c.out) << c.what;
        EXPECT_EQ(out[0].chars.size(), out[0].advs.size()) << c.what;
        EXPECT_EQ(glyph_count(out[0].text), out[0].chars.size()) << c.what;
    }
    // The count then reads as the count of a diameter.
    const auto out = drawn_diameter_signs({make_run("2x  3.40 ±0.10", 0, 0, 3.0)}, sign_at(5.4));
    const auto p = kv::dimparse::parse(out[0].text);
    EXPECT_EQ(p.category, std::optional<std::string>("diameter"));
    EXPECT_EQ(p.count, std::optional<int>(2));
    EXPECT_DOUBLE_EQ(*p.nominal, 3.4);
}

TEST(DrawnDiameterSigns, CountAndSizeSplitAtTheSign) {
    // "6 x" ends at 5.4; the size's run starts `gap` further on, the sign drawn halfway.
    struct Case {
        const char* what;
        double gap;
        double off_line;  // the size's run lies this far below, in text heights
        bool sign;
        std::vector<std::string> out;
    };
    const std::vector<std::string> apart{"6 x", "5"};
    const Case cases[] = {
        {"joined", 3.0, 0, true, {"6 x Ø5"}},
        {"no sign between", 3.0, 0, false, apart},
        {"the size on the next line", 3.0, 1.0, true, {"6 x", "5"}},
        {"too far apart", 9.0, 0, true, apart},
    };
    for (const Case& c : cases) {
        const TRun count = make_run("6 x", 0, 0, 3.0);
        const TRun size = make_run("5", 5.4 + c.gap, c.off_line * 3.0, 3.0);
        const auto segs = c.sign ? sign_at(5.4 + c.gap / 2) : std::vector<Segment>{};
        const auto out = drawn_diameter_signs({count, size}, segs);
        EXPECT_EQ(texts(out), c.out) << c.what;
        for (const TRun& r : out) EXPECT_EQ(glyph_count(r.text), r.chars.size()) << c.what;
    }
}

// A digit set smaller and lowered or raised right after a letter or two is the index of a
// feature label (B₁): never a dimension of its own. Written at 0 and 90 degrees.
TEST(LabelIndexes, SmallDigitsRightAfterALetterAreNoDimensions) {
    struct Case {
        const char* what;
        const char* label;
        const char* digits;
        double h;      // the digits' height against the label's 3
        double along;  // their leading edge, from the label's start
        double up;     // their centre line above the label's, in the label's heights
        bool dropped;
    };
    const Case cases[] = {
        {"subscript", "B", "1", 2.1, 1.8, -0.33, true},
        {"superscript", "D", "2", 2.1, 1.9, 0.4, true},
        {"two letters, two digits", "Dk", "12", 2.1, 3.6, -0.3, true},
        {"small letter", "d", "3", 2.1, 1.8, -0.33, true},
        {"as large as the letter", "B", "1", 3.0, 1.8, -0.33, false},
        {"on the letter's line", "B", "1", 2.1, 1.8, 0.0, false},
        {"far after the letter", "B", "1", 2.1, 6.0, -0.33, false},
        {"before the letter", "B", "1", 2.1, -1.5, -0.33, false},
        {"far below", "B", "1", 2.1, 1.8, -1.5, false},
        {"a decimal number", "B", "1.5", 2.1, 1.8, -0.33, false},
        {"after a word", "ABC", "1", 2.1, 5.4, -0.33, false},
        {"after a diameter sign", "Ø", "1", 2.1, 1.8, -0.33, false},
    };
    for (const double angle : {0.0, 90.0})
        for (const Case& c : cases) {
            const TRun label = make_run(c.label, 0, 0, 3.0, angle);
            const auto [x, y] = ahead(0, 0, angle, c.along, c.up * 3.0);
            const TRun digits = make_run(c.digits, x, y, c.h, angle);
            const std::vector<std::string> want =
                c.dropped ? std::vector<std::string>{c.label} : std::vector<std::string>{c.label, c.digits};
            EXPECT_EQ(texts(drop_label_indexes({label, digits})), want) << c.what << " at " << angle;
        }
}

// Labels are looked up by where their index may stand: on a page of many labels, each at a place
// of its own (about the edges of the look-up's cells, far from the others) and of its own size,
// every digit is dropped or kept as beside its label alone, either side of each bound and in the
// far corner of the reach.
TEST(LabelIndexes, APageOfLabelsDropsWhatEachLabelAloneDrops) {
    struct Place {
        double along, up;  // the digit's centre from the letter's, in the letter's heights
        bool dropped;
    };
    const Place places[] = {
        {0.31, -0.5, true},  {1.29, -0.5, true},   {0.29, -0.5, false}, {1.31, -0.5, false},
        {0.8, -0.16, true},  {0.8, -0.89, true},   {0.8, 0.89, true},   {0.8, -0.14, false},
        {0.8, -0.91, false}, {0.8, 0.91, false},   {1.29, 0.89, true},  {1.29, -0.89, true},
    };
    std::vector<TRun> runs;
    std::vector<std::string> want;
    int n = 0;
    for (const double em : {3.0, 20.0, 200.0})
        for (const double angle : {0.0, 90.0, 30.0})
            for (const Place& p : places) {
                const double x = 1000.0 * (n % 20) - 1.3 + 0.7 * (n % 7), y = 1000.0 * (n / 20) + 31.7 - 0.9 * (n % 5);
                ++n;
                const TRun label = make_run("B", x, y, em, angle);
                const double h = 0.7 * em;
                const auto [dx, dy] =
                    ahead(label.chars[0].cx(), label.chars[0].cy(), angle, p.along * em - 0.3 * h, p.up * em);
                runs.push_back(label);
                runs.push_back(make_run("1", dx, dy, h, angle));
                want.push_back("B");
                if (!p.dropped) want.push_back("1");
            }
    EXPECT_EQ(texts(drop_label_indexes(runs)), want);
}

// Which runs a dimension line belongs to, for a run "120" 5 pt high written at 0° and at 90°
// with its start at (100, 100): line work of each kind around it, each case on its own.
TEST(DimensionLines, TheLineBesideARunCarriesAnArrowhead) {
    struct Case {
        const char* what;
        std::vector<Segment> lines;  // in the run's own frame: x along it, y below its middle
        std::vector<std::pair<double, double>> tips;
        bool lined;
    };
    const std::vector<Case> cases = {
        {"dimension line under the text, a point at each end", {{-40, 5, 50, 5}}, {{-40, 5}, {50, 5}}, true},
        {"filled heads drawn apart past the line's ends", {{-34, 5, 44, 5}}, {{-40, 5}, {50, 5}}, true},
        {"line broken for the text, ending beside it", {{-40, 0, -3, 0}, {12, 0, 50, 0}}, {{-40, 0}, {50, 0}}, true},
        {"shelf on a leader with its point", {{-1, 4, 12, 4}, {-1, 4, -20, 30}}, {{-20, 30}}, true},
        {"ruled line of a table, no arrowhead", {{-40, 5, 50, 5}}, {}, false},
        {"arrowhead on a line across the text", {{5, -20, 5, 20}}, {{5, 20}}, false},
        {"line along the text two ems away", {{-40, 11, 50, 11}}, {{-40, 11}, {50, 11}}, false},
        {"short stroke of a glyph drawn as line work", {{2, 2, 3, 2}}, {{2, 2}}, false},
        {"leader too short to be one", {{-1, 4, 12, 4}, {-1, 4, -2, 6}}, {{-2, 6}}, false},
    };
    for (double angle : {0.0, 90.0}) {
        const TRun run = make_run("120", 100, 100, 5, angle);
        const auto to_page = [&](double along, double below) {
            return ahead(100, 100, angle, along, -below);
        };
        for (const Case& c : cases) {
            std::vector<Segment> page;
            for (const Segment& s : c.lines) {
                const auto [x0, y0] = to_page(s.x0, s.y0);
                const auto [x1, y1] = to_page(s.x1, s.y1);
                page.push_back({x0, y0, x1, y1});
            }
            std::vector<std::pair<double, double>> tips;
            for (const auto& [a, b] : c.tips) tips.push_back(to_page(a, b));
            EXPECT_EQ(detail::dimension_lined({run}, page, tips), std::vector<bool>{c.lined}) << c.what << " at " << angle;
        }
    }
}
