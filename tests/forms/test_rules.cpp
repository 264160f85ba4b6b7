// Pure rules of the built-in forms: judgement formulas, text width and fitting, page layout,
// detail items and their split into copies.
#include <gtest/gtest.h>

#include "core/config.hpp"
#include "export/forms/catalogue.hpp"
#include "export/forms/fit.hpp"
#include "export/forms/formulas.hpp"
#include "export/forms/items.hpp"
#include "export/forms/layout.hpp"
#include "util/errors.hpp"

namespace kv::forms {
namespace {

using O = std::optional<double>;

// Each rule is called with plain values and no workbook, and its exact result is pinned: formula
// text, line counts, fitting decisions, row positions and item texts. Most formula tests and the
// item test take their marks and wording from the shipped catalogue, so a change there changes the
// expected strings. The fitting tests go from character widths through line counts to the choice
// between keeping, shrinking and wrapping. The layout tests first pin the usable page height and
// then place copies on such pages.
const config::Record& shipped() { return config::load("forms"); }

TEST(FormFormulas, BothLimitsGolden) {
    // The range feeds the verdict and the defect text. The highlight is written for the first cell
    // alone, since a conditional format shifts relative references for the other cells of its
    // range.
    const RowFormulas f = formulas("F12:J12", "F12", 10.02, 9.98, shipped());
    // The order decides the verdict: nothing entered, then any failure, then all entries numeric.
    // Four good numbers and one remark give COUNT 4 against COUNTA 5, so the result is 待复核.
    EXPECT_EQ(f.judge,
              "=IF(COUNTA(F12:J12)=0,\"□合格 □不合格\",IF((COUNTIF(F12:J12,\">10.02\")+COUNTIF(F12:J12,\"<9.98\")+"
              "COUNTIF(F12:J12,\"×\")+COUNTIF(F12:J12,\"X\")+COUNTIF(F12:J12,\"NG\")+COUNTIF(F12:J12,\"不合格\"))>0,"
              "\"不合格\",IF(COUNT(F12:J12)=COUNTA(F12:J12),\"合格\",\"待复核\")))");
    // A largest value of 10.05 gives 超上限 +0.03. TRIM removes the joining blank when only one of
    // the two limits is exceeded.
    EXPECT_EQ(f.defect,
              "=IF(COUNT(F12:J12)=0,\"\",TRIM(IF(MAX(F12:J12)>10.02,\"超上限 +\"&TEXT(MAX(F12:J12)-10.02,\"0.0###\"),\"\")"
              "&\" \"&IF(MIN(F12:J12)<9.98,\"超下限 -\"&TEXT(9.98-MIN(F12:J12),\"0.0###\"),\"\")))");
    EXPECT_EQ(f.highlight,
              "OR(AND(NOT(ISBLANK(F12)),NOT(ISNUMBER(F12))),AND(ISNUMBER(F12),F12>10.02),AND(ISNUMBER(F12),F12<9.98))");
}

TEST(FormFormulas, OneLimitNoLimitAndNumbers) {
    const RowFormulas up = formulas("F12", "F12", 25.0, std::nullopt, shipped());
    EXPECT_EQ(up.defect, "=IF(COUNT(F12)=0,\"\",TRIM(IF(MAX(F12)>25,\"超上限 +\"&TEXT(MAX(F12)-25,\"0.0###\"),\"\")))");
    EXPECT_EQ(up.highlight, "OR(AND(NOT(ISBLANK(F12)),NOT(ISNUMBER(F12))),AND(ISNUMBER(F12),F12>25))");

    // Without limits a number cannot be judged, so a pass needs a pass mark in every filled cell
    // and a bare number leads to 待复核. There is no deviation to report either, hence the empty
    // defect formula.
    const RowFormulas none = formulas("E8:I8", "E8", std::nullopt, std::nullopt, shipped());
    EXPECT_EQ(none.defect, "");
    EXPECT_EQ(none.judge,
              "=IF(COUNTA(E8:I8)=0,\"□合格 □不合格\",IF((COUNTIF(E8:I8,\"×\")+COUNTIF(E8:I8,\"X\")+COUNTIF(E8:I8,\"NG\")+"
              "COUNTIF(E8:I8,\"不合格\"))>0,\"不合格\",IF((COUNTIF(E8:I8,\"√\")+COUNTIF(E8:I8,\"✓\")+COUNTIF(E8:I8,\"OK\")+"
              "COUNTIF(E8:I8,\"合格\"))=COUNTA(E8:I8),\"合格\",\"待复核\")))");
    EXPECT_EQ(none.highlight, "OR(E8=\"×\",E8=\"X\",E8=\"NG\",E8=\"不合格\")");
    EXPECT_EQ(judge_highlight("J8", shipped()), "OR(J8=\"不合格\",J8=\"待复核\")");

    // Ten significant digits hide binary rounding: 0.1 + 0.2 is slightly more than 0.3 but is
    // written 0.3. Very small values take exponent form.
    for (auto [x, want] : std::vector<std::pair<double, const char*>>{
             {10.02, "10.02"}, {10.0, "10"}, {0.00001, "1e-05"}, {0.1234567, "0.1234567"}, {0.1 + 0.2, "0.3"}})
        EXPECT_EQ(num10(x), want);
}

TEST(FormFormulas, QuotesDoubledWildcardsEscapedInCriteria) {
    const auto cfg = config::parse_strict(
        R"({"judge_text":{"blank":"空\"","ng":"N","ok":"Y","review":"R"},"fail_marks":["a*b"],"pass_marks":["\"q"]})", "t");
    const RowFormulas f = formulas("E8", "E8", std::nullopt, std::nullopt, cfg);
    // The blank text holds one quote after JSON parsing, and a quote inside a formula string is
    // written twice. The star in a COUNTIF criterion gets a ~ so that it matches only itself.
    EXPECT_EQ(f.judge, "=IF(COUNTA(E8)=0,\"空\"\"\",IF((COUNTIF(E8,\"a~*b\"))>0,\"N\",IF((COUNTIF(E8,\"\"\"q\"))=COUNTA(E8),"
                       "\"Y\",\"R\")))");
    // A comparison with = knows no wildcards, so the same mark stands here without the ~.
    EXPECT_EQ(f.highlight, "OR(E8=\"a*b\")");
    EXPECT_THROW(formulas("E8", "E8", 1.0, std::nullopt, config::parse_strict(R"({"fail_marks":[]})", "t")), KeyError);
}

TEST(FormFit, WidthsAndLineCounts) {
    // 11 pt is 14.667 px. A CJK character takes that full width, while the digits of Ø20 below
    // take half of it each.
    EXPECT_NEAR(text_px("检验", 11), 29.333, 1e-3);
    EXPECT_NEAR(text_px("Ø20", 11), 14.667 + 14.667, 1e-3);
    EXPECT_TRUE(wide(U'±'));
    EXPECT_FALSE(wide(U'~'));
    EXPECT_EQ(wrap_lines("0.003mm-0.008mm", 11, 80), 2);
    // At 10 pt a character is 13.33 px wide, so five fit into 69 px and twelve need three lines.
    EXPECT_EQ(wrap_lines("检验检验检验检验检验检验", 10, 69), 3);
    EXPECT_EQ(wrap_lines("  检验", 11, 30), 1);          // leading blanks add nothing
    EXPECT_EQ(wrap_lines("检验      ", 11, 30), 1);      // trailing blanks never break
    EXPECT_EQ(wrap_lines("a\n\nb", 11, 30), 3);          // empty paragraphs count
    // Letters of 7.33 px fit five to a line of 40 px, so 16 of them break as 5, 5, 5 and 1.
    EXPECT_EQ(wrap_lines("ABCDEFGHIJKLMNOP", 11, 40), 4);  // a word wider than the cell, by character
    // the row counts the lines of the wider of SimSun and the font printed without it
    struct Case {
        const char* text;
        double pt, avail;
        int simsun, row;
    };
    const Case cases[] = {
        {"平板+直角尺+千分表", 10, 62, 2, 3},  // "+" is 0.84 em where SimSun is missing
        {"螺纹塞规/螺纹环规", 10, 62, 2, 3},   // and the cell's margins are wider
        {"检验检验检验检验检验检验", 10, 75, 3, 3},  // CJK that fits both ways
        {"M6-6H", 10, 62, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrap_lines(c.text, c.pt, c.avail), c.simsun) << c.text;
        EXPECT_EQ(lines(c.text, c.pt, c.avail), c.row) << c.text;
    }
}

TEST(FormFit, Decisions) {
    struct Case {
        const char* text;
        double pt, row_h;
        bool wrap;
        FitAction action;
        // An empty size leaves the font as it is, and an empty height leaves the row as it is.
        O size, height;
    };
    const std::string six = "检验检验检验", seven = six + "检", ten = "检验检验检验检验检验", twelve = six + six;
    // Six characters at 11 pt take 88 px in a cell of 69 px, 1.28 times its width, and are shrunk.
    // Where wrapping is not allowed, even twelve are shrunk. With it, the row grows to lines ×
    // size × 1.3 + 2, for example 2 × 10 × 1.3 + 2 = 28. Two lines need 30.6 pt at 11 pt, so a row
    // of 30 takes 10.5 pt, which needs 29.3.
    const Case cases[] = {
        {"检验", 11, 15, true, FitAction::keep, {}, {}},
        {six.c_str(), 11, 15, true, FitAction::shrink, {}, {}},
        {seven.c_str(), 11, 15, true, FitAction::wrap, 10.0, 28.0},  // 1.49 times the width: too much to shrink
        {twelve.c_str(), 11, 15, false, FitAction::shrink, {}, {}},
        {twelve.c_str(), 11, 15, true, FitAction::wrap, 10.0, 41.0},
        // two lines of five at 10 pt in SimSun, three of four as printed without it: 9 pt fits both
        {ten.c_str(), 11, 30, true, FitAction::wrap, 9.0, {}},
        // at 8 pt six to a line in SimSun, five as printed without it: three lines
        {twelve.c_str(), 7, 15, true, FitAction::wrap, 8.0, 3 * 8 * 1.3 + 2},
        {"a\nb", 11, 40, true, FitAction::wrap, {}, {}},
        {"a\nb", 11, 30, true, FitAction::wrap, 10.5, {}},
        {"a\nb", 11, 30, false, FitAction::shrink, {}, {}},
    };
    for (const auto& k : cases) {
        const FitResult r = fit_text(k.text, k.pt, 69, k.row_h, k.wrap, 8);
        EXPECT_EQ(r.action, k.action) << k.text;
        EXPECT_EQ(r.font_size.has_value(), k.size.has_value()) << k.text;
        // The values are compared only when both exist; a mismatch in presence has already been
        // reported by the line above.
        if (r.font_size && k.size) { EXPECT_DOUBLE_EQ(*r.font_size, *k.size) << k.text; }
        EXPECT_EQ(r.height.has_value(), k.height.has_value()) << k.text;
        if (r.height && k.height) { EXPECT_NEAR(*r.height, *k.height, 1e-9) << k.text; }
    }
}

TEST(FormLayout, PagePoints) {
    // The page height less both margins in inches, then 0.5 % held back: (842 - 108) × 0.995 =
    // 730.33. Margins of 0 give the same result as 0.75, and a missing paper code the same height
    // as code 9.
    EXPECT_NEAR(page_points(9, false, 0.75, 0.75), 730.33, 5e-3);
    EXPECT_NEAR(page_points(9, false, 0.0, 0.0), 730.33, 5e-3);
    EXPECT_NEAR(page_points(std::nullopt, false, 0.5, 0.5), 766.15, 5e-3);
    EXPECT_NEAR(page_points(5, false, 0.75, 0.75), (842 - 108) * 0.995, 1e-9);
    // Turned sideways, code 8 has the 842 pt height of upright A4.
    EXPECT_NEAR(page_points(8, true, 0.75, 0.75), (842 - 108) * 0.995, 1e-9);
    EXPECT_NEAR(page_points(11, false, 0.75, 0.75), (595 - 108) * 0.995, 1e-9);
}

TEST(FormLayout, StartsBreaksScale) {
    const double a4 = page_points(9, false, 0.75, 0.75);
    struct Case {
        // gap is the space in points between copies that share a page, and 0 puts each copy on a
        // page of its own. s0 is the wanted scale in percent, where 0 counts as 100, and low is
        // the smallest scale allowed.
        double gap, s0, low;
        std::vector<double> heights;
        std::vector<long long> starts, breaks, spacers;
        int scale;
    };
    // Three copies of 230 with two gaps of 10 make 710, within the page's 730.33. A fourth does
    // not fit, so a break follows row 62 and no spacer row is added there. Two copies of 380 need
    // 770 and are scaled to 94 % to stay together; two of 401 would need 89 % and are parted. A
    // single copy of 1200 would need 60 % and stops at the lower limit, with 72.5 cut to 72.
    const Case cases[] = {
        {0, 100, 70, {200}, {1}, {}, {}, 100},
        {0, 100, 70, {10, 10, 10}, {1, 21, 41}, {20, 40}, {}, 100},
        {10, 100, 70, {230, 230, 230}, {1, 22, 43}, {}, {21, 42}, 100},
        {10, 100, 70, {230, 230, 230, 230}, {1, 22, 43, 63}, {62}, {21, 42}, 100},
        {10, 100, 70, {380, 380}, {1, 22}, {}, {21}, 94},
        {10, 100, 70, {401, 401}, {1, 21}, {20}, {}, 100},
        {0, 100, 70, {1000}, {1}, {}, {}, 73},
        {0, 100, 70, {1200}, {1}, {}, {}, 70},
        {0, 100, 72.5, {1200}, {1}, {}, {}, 72},
        {0, 0, 70, {200}, {1}, {}, {}, 100},
    };
    for (const auto& k : cases) {
        // One copy has 20 rows, so the next start is 20 rows on, or 21 where a spacer row lies
        // between.
        const Layout l = layout(20, k.s0, a4, k.gap, k.low, k.heights);
        EXPECT_EQ(l.starts, k.starts);
        EXPECT_EQ(l.breaks, k.breaks);
        EXPECT_EQ(l.spacers, k.spacers);
        EXPECT_EQ(l.scale, k.scale);
    }
}

TEST(FormItems, SplitIntoCopies) {
    auto sizes = [](std::size_t n, long long rows) {
        std::vector<std::size_t> out;
        for (const auto& c : split_copies(std::vector<int>(n), rows)) out.push_back(c.size());
        return out;
    };
    // No items still give one empty copy, which lets an empty plan produce a form. An exact
    // multiple, as in the 20 below, adds no empty copy at the end.
    EXPECT_EQ(sizes(0, 10), (std::vector<std::size_t>{0}));
    EXPECT_EQ(sizes(25, 10), (std::vector<std::size_t>{10, 10, 5}));
    EXPECT_EQ(sizes(20, 10), (std::vector<std::size_t>{10, 10}));
    EXPECT_EQ(split_copies(std::vector<int>{1, 2, 3}, 2)[1], (std::vector<int>{3}));
}

// Ids count from 0 and balloon numbers from 1, and each balloon points to its characteristic by
// id. The list is taken by value, so the caller's objects keep their own ids.
plan::Plan plan_of(std::vector<plan::Characteristic> cs) {
    plan::Plan p;
    int n = 0;
    for (auto& c : cs) {
        c.id = n;
        p.characteristics.push_back(c);
        plan::Balloon b;
        b.number = ++n;
        b.characteristic_id = c.id;
        b.origin = c.origin;
        p.balloons.push_back(b);
    }
    return p;
}

TEST(FormItems, TextsOfBuiltInForms) {
    plan::Characteristic d;
    d.origin = kv::plan::Origin::dimension;
    d.raw = "20";
    d.category = "length";
    d.is_key = true;
    d.tol_general = true;
    d.upper = 0.1;
    d.lower = -0.1;
    d.usl = 20.1;
    d.lsl = 19.9;
    d.label = "1";
    plan::Characteristic t;
    t.origin = kv::plan::Origin::tech;
    t.category = "measurable";
    t.tech_seq = 2;
    t.name = "硬度";
    t.raw = "硬度HRC28~32";
    // With this source and no limits set, the item text is expected to say that the limits were
    // removed by hand.
    t.tol_source = "手工";
    t.label = "2";
    plan::Characteristic e = t;
    e.name = "";
    e.is_key = true;
    e.category = "";
    const plan::Plan p = plan_of({d, t, e});
    const auto& cfg = shipped();
    // The local name hides the function form, hence the qualified call.
    const auto& form = kv::forms::form("成品检验报告");
    const auto its = items(p, form, cfg);
    // Three characteristics plus the two rows that this form adds itself. The added rows come
    // last.
    ASSERT_EQ(its.size(), 5u);
    EXPECT_EQ(std::get<std::string>(its[0].values.get("category")), "长度★");
    // Equal deviations on both sides are joined into one ± text after the raw value.
    EXPECT_EQ(std::get<std::string>(its[0].values.get("raw")), "20±0.1");
    EXPECT_EQ(its[0].usl, 20.1);
    EXPECT_EQ(std::get<std::string>(its[1].values.get("category")), "硬度");
    EXPECT_EQ(std::get<std::string>(its[1].values.get("raw")), "硬度HRC28~32（手工清除限值，不按数值判定）");
    EXPECT_EQ(std::get<std::string>(its[2].values.get("category")), "");  // no mark on an empty category
    EXPECT_EQ(std::get<std::string>(its[3].values.get("category")), "外观");
    // The form's own rows carry no limits but are still judged.
    EXPECT_FALSE(its[3].usl || its[3].lsl);
    EXPECT_TRUE(its[3].judge);
    EXPECT_TRUE(items(plan::Plan{}, config::parse_strict("{}", "t"), cfg).empty());
    // The same call that works with the shipped catalogue fails on an empty one: missing texts are
    // an error and have no default.
    EXPECT_THROW(items(plan_of({d}), form, config::parse_strict("{}", "t")), KeyError);
}

}  // namespace
}  // namespace kv::forms
