// Splitting runs at Chinese text, and joining the cells of tolerance frames.
#include <gtest/gtest.h>

#include "config.hpp"
#include "extract/dimensions.hpp"
#include "helpers.hpp"

using namespace kv::dimensions;
using dimtest::make_dim;
using dimtest::make_result;
using dimtest::make_run;
using dimtest::TRun;

namespace {

std::vector<std::string> texts(const std::vector<TRun>& runs) {
    std::vector<std::string> out;
    for (const TRun& r : runs) out.push_back(r.text);
    return out;
}

std::string chars_of(const TRun& r) {
    std::string s;
    for (const auto& c : r.chars) s += c.text;
    return s;
}

bool is_process_word(const std::string& w) {
    const auto& words = kv::config::load("techreq").at("inline_dimension_keywords").at("words");
    for (const auto& x : words)
        if (x.get<std::string>() == w) return true;
    return false;
}

}  // namespace

TEST(SplitCjk, ThreadAndChamferInOneRun) {
    const TRun r = make_run("4-M6-6H 倒角Ø6", 0, 0);
    const auto out = split_cjk(r);
    ASSERT_EQ(texts(out), (std::vector<std::string>{"4-M6-6H", "Ø6"}));
    EXPECT_EQ(chars_of(out[0]), "4-M6-6H");
    EXPECT_EQ(out[0].chars, std::vector<kv::pdfio::Char>(r.chars.begin(), r.chars.begin() + 7));
    EXPECT_EQ(out[0].advs.size(), 7u);
    EXPECT_EQ(chars_of(out[1]), "Ø6");
    EXPECT_EQ(out[1].chars, std::vector<kv::pdfio::Char>(r.chars.end() - 2, r.chars.end()));
    EXPECT_EQ(out[1].em, r.em);
    EXPECT_EQ(out[1].angle, r.angle);
}

// A hole callout in one run: each size on its own, with its own characters.
TEST(SplitHoleSigns, CounterboreCountersinkAndDepth) {
    const TRun r = make_run("⌴⌀15↧9", 0, 0);
    const auto out = split_hole_signs(r);
    ASSERT_EQ(texts(out), (std::vector<std::string>{"⌀15", "9"}));
    EXPECT_EQ(chars_of(out[0]), "⌀15");
    EXPECT_EQ(chars_of(out[1]), "9");
    EXPECT_EQ(out[1].chars.front(), r.chars.back());
    EXPECT_EQ(out[1].em, r.em);
    EXPECT_EQ(texts(split_hole_signs(make_run("Ø9 ⌴ Ø15 ↧ 9", 0, 0))), (std::vector<std::string>{"Ø9", "Ø15", "9"}));
    EXPECT_EQ(texts(split_hole_signs(make_run("⌵Ø12×90°", 0, 0))), (std::vector<std::string>{"Ø12", "90°"}));
    EXPECT_EQ(texts(split_hole_signs(make_run("2×Ø9 ⌴Ø15", 0, 0))), (std::vector<std::string>{"2×Ø9", "Ø15"}));
    EXPECT_TRUE(split_hole_signs(make_run("↧", 0, 0)).empty());
    const TRun plain = make_run("Ø20h7", 0, 0);
    ASSERT_EQ(split_hole_signs(plain).size(), 1u);
    EXPECT_EQ(split_hole_signs(plain)[0], plain);
}

TEST(SplitCjk, PassThroughAndNotes) {
    for (const char* t : {"Ø20h7", "（1）", "１２３", "Ø6, 2X"}) {
        const TRun r = make_run(t, 0, 0);
        const auto out = split_cjk(r);
        ASSERT_EQ(out.size(), 1u) << t;
        EXPECT_EQ(out[0], r) << t;
    }
    EXPECT_TRUE(split_cjk(make_run("未注公差 ±0.05", 0, 0)).empty());
    EXPECT_TRUE(split_cjk(make_run("Ø6 未注倒角 C1", 0, 0)).empty());
    // Widely spaced lettering: the blank between the two characters does not hide the note.
    EXPECT_TRUE(split_cjk(make_run("未 注公差 ±0.05", 0, 0)).empty());
}

TEST(SplitCjk, ProcessWords) {
    ASSERT_TRUE(is_process_word("深"));
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"孔深10", {"10"}},
        {"深：10", {}},  // the full-width colon breaks the link
        {"深 10", {"10"}},
        {"材料45钢", {}},
        {"孔Ø6。", {"Ø6"}},
        {"深10.", {"10"}},
        {"钻Ø6 THRU", {"Ø6 THRU"}},
        {"表面A.处理", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(texts(split_cjk(make_run(c.text, 0, 0))), c.expected) << c.text;
    const auto trimmed = split_cjk(make_run("深10.", 0, 0));
    ASSERT_EQ(trimmed.size(), 1u);
    EXPECT_EQ(chars_of(trimmed[0]), "10");
    EXPECT_EQ(trimmed[0].advs.size(), 2u);
    const auto thru = split_cjk(make_run("钻Ø6 THRU", 0, 0));
    ASSERT_EQ(thru.size(), 1u);
    EXPECT_EQ(chars_of(thru[0]), "Ø6THRU");
}

TEST(SplitCjk, TextLongerThanChars) {
    TRun r = make_run("孔Ø6", 0, 0);
    r.text = "孔Ø6倒角C1";  // more characters than the run holds: reading stops at the last one
    EXPECT_EQ(texts(split_cjk(r)), (std::vector<std::string>{"Ø6"}));
}

namespace {

// Cells of a frame on one row: each run 3 high, characters 1.8 wide, `gap` points apart.
std::vector<TRun> frame_row(const std::vector<std::string>& cells, double gap, double y = 0.0, double x = 0.0) {
    std::vector<TRun> out;
    for (const std::string& c : cells) {
        out.push_back(make_run(c, x, y, 3.0));
        x = out.back().bbox()[2] + gap;
    }
    return out;
}

}  // namespace

TEST(JoinGdt, CellsOfOneFrame) {
    std::vector<TRun> runs = frame_row({"⊥", "0.02", "A"}, 1.5);
    const TRun other = make_run("Ø20", 0, 50);
    runs.insert(runs.begin() + 1, other);
    const auto out = join_gdt(runs);
    ASSERT_EQ(texts(out), (std::vector<std::string>{"Ø20", "⊥ 0.02 A"}));
    const TRun& j = out[1];
    EXPECT_EQ(j.plain(), "⊥0.02A");
    EXPECT_EQ(j.chars.size(), 6u);
    EXPECT_EQ(j.advs.size(), 6u);
    EXPECT_EQ(j.em, runs[0].em);
    EXPECT_EQ(j.angle, runs[0].angle);
    EXPECT_EQ(j.size, runs[0].size);
    EXPECT_EQ(join_gdt({}).size(), 0u);
}

TEST(JoinGdt, WhatIsNotACell) {
    const double em = 3.0;
    const double too_far = settings().GDT_CELL_GAP * em + 0.5;
    const long long maxc = settings().GDT_CELL_MAX;
    struct Case {
        const char* what;
        std::vector<TRun> runs;
        std::size_t out_size;
    };
    const TRun sym = make_run("⊥", 0, 0, 3.0);
    const double end = sym.bbox()[2];
    const Case cases[] = {
        {"alone", {sym}, 1},
        {"left of symbol", {sym, make_run("0.02", -10, 0, 3.0)}, 2},
        {"too far", {sym, make_run("0.02", end + too_far, 0, 3.0)}, 2},
        {"5 degrees off", {sym, make_run("0.02", end + 0.5, 0, 3.0, 5.0)}, 2},
        {"4 degrees off", {sym, make_run("0.02", end + 0.5, 0, 3.0, 4.0)}, 1},
        {"too many chars", {sym, make_run(std::string(static_cast<std::size_t>(maxc) + 1, '1'), end + 0.5, 0, 3.0)}, 2},
        {"exactly max chars", {sym, make_run(std::string(static_cast<std::size_t>(maxc), '1'), end + 0.5, 0, 3.0)}, 1},
        {"max chars, blanks not counted",
         {sym, make_run(std::string(static_cast<std::size_t>(maxc), '1') + " ", end + 0.5, 0, 3.0)},
         1},
        {"chinese", {sym, make_run("0.02基准", end + 0.5, 0, 3.0)}, 2},
        {"other row", {sym, make_run("0.02", end + 0.5, 0.7 * em, 3.0)}, 2},
        {"row tolerance", {sym, make_run("0.02", end + 0.5, 0.5 * em, 3.0)}, 1},
        {"a frame start is no cell", {sym, make_run("⊥", end + 0.5, 0, 3.0)}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(join_gdt(c.runs).size(), c.out_size) << c.what;
}

TEST(JoinGdt, CompetitionAndDuplicates) {
    // Two frame starts, one cell: the earlier start takes it.
    const TRun a = make_run("⊥", 0, 0, 3.0);
    const TRun b = make_run("∥", 0, 1.0, 3.0);
    const TRun cell = make_run("0.02", a.bbox()[2] + 0.5, 0.5, 3.0);
    auto out = join_gdt({a, b, cell});
    EXPECT_EQ(texts(out), (std::vector<std::string>{"∥", "⊥ 0.02"}));
    // Two candidates at the same distance: the earlier one is taken.
    const TRun c1 = make_run("0.02", a.bbox()[2] + 0.5, 0, 3.0);
    const TRun c2 = make_run("0.03", a.bbox()[2] + 0.5, 0, 3.0);
    out = join_gdt({a, c1, c2});
    EXPECT_EQ(texts(out), (std::vector<std::string>{"0.03", "⊥ 0.02"}));
    // An exact copy of a cell already taken stays separate.
    const TRun d = make_run("A", c1.bbox()[2] + 0.5, 0, 3.0);
    out = join_gdt({a, c1, c1, d});
    EXPECT_EQ(texts(out), (std::vector<std::string>{"0.02", "⊥ 0.02 A"}));
}

TEST(JoinGdt, TwoRowFrame) {
    std::vector<TRun> runs = frame_row({"⌖", "Ø0.1", "A"}, 1.5);
    auto lower = frame_row({"0.05", "B"}, 1.5, 5.0, runs[0].bbox()[2] + 1.5);
    runs.insert(runs.end(), lower.begin(), lower.end());
    EXPECT_EQ(texts(join_gdt(runs)), (std::vector<std::string>{"0.05", "B", "⌖ Ø0.1 A"}));
}
