// The plan records' own rules: limits, notes, category column, look-up, ids, report rows,
// reasons for attention.
#include <cmath>
#include <limits>

#include "fixtures.hpp"
#include "util/errors.hpp"

namespace kv::plan {
namespace {

using testing::balloon_of;
using testing::dim;
using testing::tech;

// Any ordering comparison with NaN is false, so a test for lsl > usl alone would let a NaN limit
// through. That is why the limits need a check of their own for finite numbers.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
using O = std::optional<double>;

TEST(PlanModel, LimitErrorTable) {
    struct Case { O lsl, usl; const char* want; };
    // One limit alone, equal limits and no limits are all acceptable. A lower limit of -Inf is
    // refused although it lies below 1.0, because an open side is expressed by leaving the limit
    // out.
    const Case cases[] = {
        {5.0, std::nullopt, ""},
        {1.0, 1.0, ""},
        {std::nullopt, std::nullopt, ""},
        {2.0, 1.0, "下限高于上限"},
        {std::nullopt, Inf, "上下限不是有效数字"},
        {NaN, 1.0, "上下限不是有效数字"},
        {-Inf, 1.0, "上下限不是有效数字"},
        {NaN, std::nullopt, "上下限不是有效数字"},
    };
    for (const auto& k : cases) {
        Characteristic c = dim(0);
        c.lsl = k.lsl;
        c.usl = k.usl;
        EXPECT_EQ(c.limit_error(), k.want);
    }
}

TEST(PlanModel, CheckLimitsNamesLabelOrId) {
    Characteristic c = dim(0);
    c.lsl = 2.0;
    c.usl = 1.0;
    try {
        c.check_limits();
        // Without this the test would pass silently when nothing is thrown. The same pattern
        // guards the other checks of message texts.
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "序号 0：下限高于上限，请核对图纸后修改");
    }
    // The message named the id 0 while the label was empty; once there is a label, it takes the
    // id's place.
    c.label = "技3";
    c.usl = NaN;
    try {
        c.check_limits();
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "序号 技3：上下限不是有效数字，请核对图纸后修改");
    }
    c.usl = 3.0;
    EXPECT_NO_THROW(c.check_limits());
}

TEST(PlanModel, NotesAndCategoryLabel) {
    struct N { const char* note; const char* tol_note; const char* want; };
    // The separator "；" appears only when both parts have text, so a lone remark has no stray mark
    // before or after it.
    for (const N& n : {N{"", "", ""}, N{"", "只记录", "只记录"}, N{"a", "", "a"}, N{"a", "b", "a；b"}}) {
        Characteristic c = dim(0);
        c.note = n.note;
        c.tol_note = n.tol_note;
        EXPECT_EQ(c.notes(), n.want);
    }
    struct L { std::optional<std::string> cat; const char* name; const char* want; };
    // A gdt row shows its own name when it has one and the group word "形位" otherwise. A category
    // that is missing or not in the table gives an empty text, so its raw key never reaches the
    // report.
    const L labels[] = {
        {"gdt", "", "形位"},          {"gdt", "平面度", "平面度"}, {"measurable", "", "技术要求"},
        {"sphere_radius", "", "球半径"}, {"document", "", "资料"},   {std::nullopt, "", ""},
        {"weird", "", ""},
    };
    for (const auto& l : labels) {
        Characteristic c = dim(0);
        c.category = l.cat;
        c.name = l.name;
        EXPECT_EQ(c.category_label(), l.want);
    }
    EXPECT_EQ(CATEGORY_CN().size(), 13u);
}

TEST(PlanModel, PageSizesIdsAndLookup) {
    Plan p;
    p.page_size = {420.0, 297.0};
    // With no page list, the plan's single page size stands in as a list of one.
    EXPECT_EQ(p.page_sizes(), (std::vector<Size>{{420.0, 297.0}}));
    p.pages = {{1.0, 2.0}, {3.0, 4.0}};
    EXPECT_EQ(p.page_sizes(), p.pages);

    EXPECT_EQ(p.next_id(), 0);
    p.characteristics = {dim(0), dim(5), dim(2)};
    // One above the highest id, not the number of rows: ids 0, 5 and 2 give 6, where a count would
    // give 3 and could later collide with the existing 5.
    EXPECT_EQ(p.next_id(), 6);
    EXPECT_EQ(p.characteristic(5).id, 5);
    try {
        p.characteristic(7);
        FAIL();
    } catch (const KeyError& e) {
        EXPECT_STREQ(e.what(), "没有编号为 7 的特性");
    }
}

// Pins both the order and the choice of rows: ballooned characteristics by number, then
// requirement checks without a balloon in list order. A dimension without a balloon, or with only
// a parked one, has no row.
TEST(PlanModel, InspectionRows) {
    Plan p;
    EXPECT_TRUE(p.inspection_rows().empty());

    Characteristic a = dim(0), b = dim(1), unballooned = dim(2), parked = dim(3);
    Characteristic t1 = tech(4), t2 = tech(5), t_ball = tech(6);
    p.characteristics = {a, b, unballooned, parked, t1, t2, t_ball};
    // b numbered 1 comes first; a holds two balloons (numbers 2, equal: list order decides).
    Balloon a1 = balloon_of(a, 2), a2 = balloon_of(a, 2), b1 = balloon_of(b, 1);
    a2.radius = 9.0;  // tells the two balloons of a apart
    Balloon tb = balloon_of(t_ball, 3);
    // Balloon a2 stands before a1 and both have number 2, so the row for a must take a2, the one
    // with radius 9. The second balloon adds no row: seven characteristics and four balloons give
    // five rows.
    p.balloons = {a2, a1, b1, tb};
    p.parked = {balloon_of(parked, 4)};
    auto rows = p.inspection_rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].characteristic->id, 1);
    EXPECT_EQ(rows[1].characteristic->id, 0);
    ASSERT_NE(rows[1].balloon, nullptr);
    EXPECT_EQ(rows[1].balloon->radius, 9.0);
    EXPECT_EQ(rows[2].characteristic->id, 6);
    EXPECT_EQ(rows[3].characteristic->id, 4);
    EXPECT_EQ(rows[3].balloon, nullptr);
    EXPECT_EQ(rows[4].characteristic->id, 5);
    // The index points into the plan's characteristics list, where t2 is at place 5; it is not the
    // row's place in the report, which is 4.
    EXPECT_EQ(rows[4].char_index, 5u);

    // A balloon whose characteristic is not in the plan is an error and is not skipped.
    p.balloons.push_back(balloon_of(dim(42), 9));
    EXPECT_THROW(p.inspection_rows(), KeyError);
}

TEST(PlanModel, PlanCheckLimitsOnlyRows) {
    Plan p;
    Characteristic shown = dim(0), hidden = dim(1);
    hidden.lsl = 3.0;
    hidden.usl = 1.0;
    p.characteristics = {shown, hidden};
    p.balloons = {balloon_of(shown, 1)};
    // The inverted limits 3.0 and 1.0 do no harm while their characteristic has no row; they are
    // refused as soon as it gets a balloon.
    EXPECT_NO_THROW(p.check_limits());
    p.balloons.push_back(balloon_of(hidden, 2));
    // The list holds copies, so the label has to be set on the plan's element; changing the local
    // variable would have no effect.
    p.characteristics[1].label = "2";
    try {
        p.check_limits();
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "序号 2：下限高于上限，请核对图纸后修改");
    }
}

TEST(PlanModel, Attention) {
    Characteristic manual = dim(0);
    manual.source = kv::plan::Source::manual;
    manual.raw = "";
    manual.lsl = 2.0;
    manual.usl = 1.0;
    manual.confidence = 0.5;
    manual.maybe_same_as = 3;
    // A row entered by hand is not reported for low confidence or as a possible duplicate,
    // although both are set here. Its limits and its empty text still count, the limit error
    // first.
    EXPECT_EQ(attention(manual), (std::vector<std::string>{"下限高于上限", "待填写"}));

    Characteristic full = dim(1);
    EXPECT_TRUE(attention(full).empty());
    full.tol_assumed = true;
    // An assumed general tolerance alone is no reason for attention.
    EXPECT_TRUE(attention(full).empty());

    Characteristic low = dim(2);
    low.confidence = 0.8;
    low.maybe_same_as = 0;
    EXPECT_EQ(attention(low), (std::vector<std::string>{"没读全", "疑似重复"}));
}

TEST(PlanModel, HeaderKeepsOrder) {
    Header h;
    h.set("图号", "A");
    h.set("材料", "45");
    // Setting a key again replaces its value in place: the header still has two entries and "图号"
    // keeps the first position.
    h.set("图号", "B");
    EXPECT_EQ(h.get("图号"), "B");
    EXPECT_EQ(h.get("客户"), "");
    EXPECT_EQ(h.find("客户"), nullptr);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h.items[0].first, "图号");
}

}  // namespace
}  // namespace kv::plan
