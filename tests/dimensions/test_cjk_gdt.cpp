// Splitting runs at Chinese text, and joining the cells of tolerance frames.
#include <gtest/gtest.h>

#include <map>

#include "core/config.hpp"
#include "extract/dimensions.hpp"
#include "extract/dimensions_internal.hpp"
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
    EXPECT_EQ(texts(split_hole_signs(make_run("⌵Ø12x90°", 0, 0))), (std::vector<std::string>{"Ø12", "90°"}));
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
        // A hyphen that chains a callout to the Chinese word after it is no part of it.
        {"4-M5-深10", {"4-M5", "10"}},
        {"2-G 1/4-深12", {"2-G 1/4", "12"}},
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

// An angle with its tolerance in a note of words is cut out with its own characters; the rest
// of such a note, a note without a toleranced angle, and a run that is a dimension as it
// stands are left as they are.
TEST(SplitWorded, AnglesWithTheirToleranceInNotes) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"FINISHED ANGLE IS 105 °±3°", {"105 °±3°"}},
        {"HINGE STOPPER ANGLE IS : 180° +10°/-0° ONLY", {"180° +10°/-0°"}},
        {"BEND ANGLES 90°±1° AND 45° ±0.5° TYP", {"90°±1°", "45° ±0.5°"}},
        // left alone
        {"OPEN HINGE TORQUE:3.3± 0.5 kg-f/cm", {"OPEN HINGE TORQUE:3.3± 0.5 kg-f/cm"}},
        {"UNTOLERANCED ANGLES ±1°", {"UNTOLERANCED ANGLES ±1°"}},
        {"FREE ANGLE IS MAX 30° AFTER TEST", {"FREE ANGLE IS MAX 30° AFTER TEST"}},
        {"105°±3°", {"105°±3°"}},
        {"f. FINISHED ANGLE IS 105° ±3°", {"f. FINISHED ANGLE IS 105° ±3°"}},  // a clause of the notes
        {"5. BEND ANGLE IS 90°±1°", {"5. BEND ANGLE IS 90°±1°"}},
        {"ANGLE 105°±3°", {"ANGLE 105°±3°"}},  // kept whole: not_dimension lets it pass
        // a number joined to a letter is part of a word: recognition read the 1 of 105 as I
        {"FINISHED ANGLE IS IO5°±3°", {"FINISHED ANGLE IS IO5°±3°"}},
        {"FINISHED ANGLE ISI05°±3°", {"FINISHED ANGLE ISI05°±3°"}},
    };
    for (const Case& c : cases) EXPECT_EQ(texts(split_worded(make_run(c.text, 0, 0))), c.expected) << c.text;
    const TRun r = make_run("FINISHED ANGLE IS 105 °±3°", 0, 0);
    const auto out = split_worded(r);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(chars_of(out[0]), "105°±3°");
    EXPECT_EQ(out[0].chars, std::vector<kv::pdfio::Char>(r.chars.end() - 7, r.chars.end()));
    EXPECT_EQ(out[0].advs.size(), 7u);
    EXPECT_EQ(out[0].em, r.em);
}

// Symbols that a text layer carries as their two GB2312 bytes read one by one become their
// symbols where the run then reads as a dimension; Latin-1 text elsewhere, and a pair that
// leaves no better reading, keep their characters.
TEST(GbSymbols, BytePairsReadAsTheirSymbols) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"24.00¡À0.20", "24.00±0.20"},
        {"¦µ12", "Φ12"},
        {"30¡ã", "30°"},
        {"¦µ20¡À0.1", "Φ20±0.1"},
        {"4-¦µ9 ¾ù²¼", "4-Φ9 ¾ù²¼"},
        {"2¡Á45¡ã", "2×45°"},
        // left as they are
        {"24.00±0.20", "24.00±0.20"},
        {"¡Ámbito 2024", "¡Ámbito 2024"},
        {"Größe ¦µ", "Größe ¦µ"},
        {"¦µ", "¦µ"},
        {"24.00¡ À0.20", "24.00¡ À0.20"},
        {"£5", "£5"},
        {"ABC¡À", "ABC¡À"},
    };
    for (const Case& c : cases) EXPECT_EQ(gb_symbols(make_run(c.text, 0, 0)).text, c.expected) << c.text;
    // The pair becomes one character over both boxes, its advance theirs together.
    const TRun r = make_run("24.00¡À0.20", 0, 0);
    const TRun d = gb_symbols(r);
    ASSERT_EQ(d.chars.size(), r.chars.size() - 1);
    EXPECT_EQ(d.advs.size(), d.chars.size());
    EXPECT_EQ(d.chars[5].text, "±");
    EXPECT_EQ(d.chars[5].x0, r.chars[5].x0);
    EXPECT_EQ(d.chars[5].x1, r.chars[6].x1);
    EXPECT_DOUBLE_EQ(d.advs[5], r.advs[5] + r.advs[6]);
    EXPECT_EQ(d.chars[6], r.chars[7]);
    EXPECT_EQ(gb_symbols(make_run("¡Ámbito 2024", 0, 0)), make_run("¡Ámbito 2024", 0, 0));
}

// The lines of a hole note count as many holes as its counted callout: the parts that a sign
// or 深 opens after the callout in its line, and every line holding a sign directly under it
// (and so on down the note). A line that stands near but not under, one far below, a line
// without a sign, and a part after another word take no count.
TEST(HoleNoteCounts, EveryLineOfTheNote) {
    const std::vector<TRun> lines = {
        make_run("4×⌀9 均布", 0, 0),         // the counted callout
        make_run("⌴⌀15↧9", 0, 4.5),          // directly under it
        make_run("⌵Ø12×90°", 0, 9),          // under that line
        make_run("⌴⌀20", 30, 4.5),           // beside, not under the callout's start
        make_run("⌴⌀11", 0, 30),             // far below
        make_run("2×M6-6H深10", 100, 0),     // the depth after the thread in one line
        make_run("Ø20", 100, 4.5),           // a size under a callout, without a sign
        make_run("4-M6-6H 倒角Ø6", 100, 50),  // a part after another word
        make_run("3×Ø5 ⌴Ø9", 200, 0),        // a part with no count of its own
        make_run("Ø9↧5", 200, 4.5),          // under it, its opening sign lost by recognition
    };
    std::vector<std::vector<TRun>> pieces;
    for (const TRun& l : lines) {
        auto& p = pieces.emplace_back();
        for (const TRun& c : split_cjk(l))
            for (const TRun& q : split_hole_signs(c)) p.push_back(q);
    }
    std::vector<TRun> pool;
    for (const auto& p : pieces) pool.insert(pool.end(), p.begin(), p.end());
    std::vector<Dimension> dims = dimensions_from_runs(pool);
    detail::carry_counts(dims, detail::hole_note_counts(lines, pieces));
    std::map<std::string, std::optional<int>> counts;
    for (const Dimension& d : dims) counts[d.main_text + "@" + std::to_string(static_cast<int>(d.bbox[1]))] = d.parsed.count;
    const std::map<std::string, std::optional<int>> expected = {
        {"4×⌀9@-1", 4},  {"⌀15@3", 4},     {"9@3", 4},     {"Ø12@7", 4},    {"90°@7", 4},
        {"⌀20@3", {}},   {"⌀11@28", {}},   {"2×M6-6H@-1", 2}, {"10@-1", 2}, {"Ø20@3", {}},
        {"4-M6-6H@48", 4}, {"Ø6@48", {}}, {"3×Ø5@-1", 3},  {"Ø9@-1", 3}, {"Ø9@3", 3}, {"5@3", 3},
    };
    EXPECT_EQ(counts, expected);
    for (const Dimension& d : dims) {
        if (d.main_text == "⌀15") {
            EXPECT_EQ(d.parsed.note, "件数按同一孔的标注「4×⌀9」计");
        }
    }
}

// A frame hung directly under a counted hole callout holds for every hole; one beside it or
// further down does not.
TEST(HoleNoteCounts, FramesUnderTheCallout) {
    const auto frame = [](double x0, double y0) {
        Dimension f = make_dim(kv::dimparse::parse("⌖ Ø0.1 A"), {x0, y0, x0 + 30, y0 + 3}, 0.0, "⌖ Ø0.1 A");
        f.em = 3;
        return f;
    };
    Dimension hole = make_dim(kv::dimparse::parse("6×Ø13"), {0, 0, 20, 3}, 0.0, "6×Ø13");
    hole.em = 3;
    std::vector<Dimension> dims = {hole, frame(1, 4.5), frame(25, 0), frame(0, 12), frame(12, 4)};
    detail::carry_counts(dims, {});
    EXPECT_EQ(dims[1].parsed.count, 6);
    EXPECT_EQ(dims[1].parsed.note, "件数按框格上方孔的标注「6×Ø13」计");
    EXPECT_FALSE(dims[2].parsed.count);  // beside
    EXPECT_FALSE(dims[3].parsed.count);  // further down
    EXPECT_FALSE(dims[4].parsed.count);  // under, but not where the callout starts
}

// A count that recognition read apart from its callout, on the same line a gap of up to two ems
// before it, is the callout's count and no row of its own; one with a wider gap, on another
// line, before a frame or a callout with a count of its own, or with nothing after it, stays.
TEST(LoneCounts, JoinTheCalloutAfterThem) {
    struct Case {
        const char* name;
        const char* lone;
        const char* next;
        double gap;     // ems between the count's end and the callout's start
        double across;  // ems between their centre lines
        double angle;
        bool joined;
    };
    const Case cases[] = {
        {"sign lost", "2x", "3.40±0.10", 1.1, 0.0, 0.0, true},
        {"with its sign", "4×", "Ø9", 0.3, 0.0, 0.0, true},
        {"at two ems", "3X", "M6", 2.0, 0.2, 0.0, true},
        {"upright", "2x", "Ø6", 1.0, 0.0, 90.0, true},
        {"too far", "2x", "Ø6", 2.5, 0.0, 0.0, false},
        {"another line", "2x", "Ø6", 1.0, 1.0, 0.0, false},
        {"before a frame", "2x", "⌖ Ø0.1 A", 1.0, 0.0, 0.0, false},
        {"a counted callout", "2x", "4×Ø6", 1.0, 0.0, 0.0, false},
        {"no count", "0x", "Ø6", 1.0, 0.0, 0.0, false},
        {"a size", "2", "Ø6", 1.0, 0.0, 0.0, false},
        {"turned apart", "2x", "Ø6", 1.0, 0.0, 30.0, false},
    };
    const double em = 3.0;
    for (const Case& c : cases) {
        // Boxes along the angle: the count 2 ems long from the origin, the callout 6 ems long.
        const kv::runs::Axes ax = kv::runs::axes(c.angle);
        const auto [u, n] = ax;
        const auto dim = [&](const char* text, double from, double len, double across, double angle) {
            const double cx = (from + len / 2) * u.first + across * n.first, cy = (from + len / 2) * u.second + across * n.second;
            Dimension d = make_dim(kv::dimparse::parse(text), {cx - 1, cy - 1, cx + 1, cy + 1}, angle, text);
            d.obox = kv::runs::OBox{cx, cy, angle, len / 2, em / 2};
            d.em = em;
            return d;
        };
        const bool same_angle = std::string(c.name) != "turned apart";
        std::vector<Dimension> dims = {dim(c.lone, 0, 2 * em, 0, c.angle),
                                       dim(c.next, (2 + c.gap) * em, 6 * em, c.across * em, same_angle ? c.angle : c.angle + 30)};
        const std::optional<int> before = dims[1].parsed.count;
        detail::join_lone_counts(dims);
        if (c.joined) {
            ASSERT_EQ(dims.size(), 1u) << c.name;
            EXPECT_EQ(dims[0].main_text, c.next) << c.name;
            EXPECT_EQ(dims[0].parsed.count, std::stoi(c.lone)) << c.name;
            EXPECT_TRUE(kv::text::ends_with(dims[0].parsed.note, std::string("件数按前面单独读出的「") + c.lone + "」计"))
                << c.name << ": " << dims[0].parsed.note;
        } else {
            ASSERT_EQ(dims.size(), 2u) << c.name;
            EXPECT_EQ(dims[1].parsed.count, before) << c.name;
        }
    }
    // A count with nothing after it stays as it was read.
    std::vector<Dimension> alone = {make_dim(kv::dimparse::parse("2x"), {0, 0, 6, 3}, 0.0, "2x")};
    detail::join_lone_counts(alone);
    EXPECT_EQ(alone.size(), 1u);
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

namespace {

using kv::pdfio::Segment;

// A frame on a text page drawn cell by cell, 10 points high from y 50 to 60: the symbol cell
// from x 80 to 90, the value cell to 115, the datum cell to 125. `symbol` is the line work in
// the symbol cell; `cells` false leaves out the wall between the symbol and the value.
std::vector<Segment> drawn_frame(const std::vector<Segment>& symbol, bool cells = true, bool top = true) {
    std::vector<Segment> s;
    const double xs[] = {80, 90, 115, 125};
    for (int i = 0; i < 3; ++i) {
        if (top) s.push_back({xs[i], 50, xs[i + 1], 50});
        s.push_back({xs[i + 1], 60, xs[i], 60});
    }
    for (double x : xs)
        if (cells || x != 90) s.push_back({x, 50, x, 60});
    s.insert(s.end(), symbol.begin(), symbol.end());
    return s;
}

// A closed polygon of `n` sides around (cx, cy), as a curve reaches the page model.
std::vector<Segment> ring(double cx, double cy, double r, int n = 24) {
    std::vector<Segment> s;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n, b = 2 * M_PI * (i + 1) / n;
        s.push_back({cx + r * std::cos(a), cy + r * std::sin(a), cx + r * std::cos(b), cy + r * std::sin(b)});
    }
    return s;
}

// The half of that polygon above its centre (page y grows downward), or below it.
std::vector<Segment> half_ring(double cx, double cy, double r, bool above = true, int n = 24) {
    std::vector<Segment> s;
    for (int i = 0; i < n / 2; ++i) {
        const double a = M_PI * i / (n / 2), b = M_PI * (i + 1) / (n / 2), sign = above ? -1 : 1;
        s.push_back({cx + r * std::cos(a), cy + sign * r * std::sin(a), cx + r * std::cos(b), cy + sign * r * std::sin(b)});
    }
    return s;
}

std::vector<Segment> joined(std::vector<Segment> a, const std::vector<Segment>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Dimension on_text_page(const std::string& text, double angle = 0.0) {
    return make_dim(kv::dimparse::parse(text), {92, 51, 123, 59}, angle, text);
}

}  // namespace

TEST(LineworkGdt, SymbolsReadFromTheDrawing) {
    struct Case {
        const char* what;
        std::vector<Segment> symbol;
        const char* text;
        const char* feature;  // empty: not recognised
        double tol;
    };
    const std::vector<Segment> perpendicular{{82, 58, 88, 58}, {85, 58, 85, 52}};
    const Case cases[] = {
        {"perpendicularity", perpendicular, "0.05 A", "垂直度", 0.05},
        {"stroked twice", joined(perpendicular, perpendicular), "0.05 A", "垂直度", 0.05},
        {"parallelism", {{83.2, 58, 84.4, 52}, {85.6, 58, 86.8, 52}}, "0,6 A", "平行度", 0.6},
        {"coaxiality to a common datum", joined(ring(85, 55, 3.5), ring(85, 55, 1.8)), "0.02 A-B", "同轴度", 0.02},
        {"roundness", ring(85, 55, 3), "0.008", "圆度", 0.008},
        {"straightness", {{82, 55, 88, 55}}, "0.01", "直线度", 0.01},
        {"angularity", {{82, 58, 88, 58}, {82, 58, 88, 53}}, "0.05 A", "倾斜度", 0.05},
        {"symmetry", {{82, 55, 88, 55}, {83.5, 53, 86.5, 53}, {83.5, 57, 86.5, 57}}, "0.05 A", "对称度", 0.05},
        {"flatness", {{83, 53, 88, 53}, {88, 53, 87, 57}, {87, 57, 82, 57}, {82, 57, 83, 53}}, "0.02", "平面度", 0.02},
        {"position", joined(ring(85, 55, 2.5), {{81.5, 55, 88.5, 55}, {85, 51.5, 85, 58.5}}), "0.1 A", "位置度", 0.1},
        {"cylindricity", joined(ring(85, 55, 2), {{81.71, 57.32, 84.67, 50.98}, {85.33, 59.02, 88.29, 52.68}}), "0.01",
         "圆柱度", 0.01},
        {"circular runout: an arrow rising to the right, its head two strokes",
         {{82, 58, 88, 52}, {88, 52, 85.5, 52.5}, {88, 52, 87.5, 54.5}}, "0.05 A", "圆跳动", 0.05},
        {"circular runout, its head filled", {{82, 58, 88, 52}, {88, 52, 85.6, 53.2}, {85.6, 53.2, 86.8, 54.4},
                                             {86.8, 54.4, 88, 52}}, "0.02 A-B", "圆跳动", 0.02},
        {"an arrow pointing down is not read", {{82, 52, 88, 58}, {88, 58, 85.5, 57.5}, {88, 58, 87.5, 55.5}}, "0.05 A",
         "", 0.05},
        {"an arrow without its head is not read", {{82, 58, 88, 52}}, "0.05 A", "", 0.05},
        {"total runout: two arrows on a base line",
         joined({{81.5, 58, 87.5, 58}, {82, 58, 85, 52}, {85, 52, 84.4, 54.1}, {85, 52, 85.7, 54.1}},
                {{85, 58, 88, 52}, {88, 52, 87.4, 54.1}, {88, 52, 88.7, 54.1}}),
         "0.03 A", "全跳动", 0.03},
        {"two arrows without their base are not read",
         joined({{82, 58, 85, 52}, {85, 52, 84.4, 54.1}, {85, 52, 85.7, 54.1}},
                {{85, 58, 88, 52}, {88, 52, 87.4, 54.1}, {88, 52, 88.7, 54.1}}),
         "0.03 A", "", 0.03},
        {"profile of a surface: a half circle on its base", joined(half_ring(85, 57, 3.5), {{81.5, 57, 88.5, 57}}),
         "0.05 A", "面轮廓度", 0.05},
        {"profile of a line: the half circle alone", half_ring(85, 57, 3.5), "0.04", "线轮廓度", 0.04},
        {"a half circle open above is not read", half_ring(85, 53, 3.5, false), "0.04", "", 0.04},
        {"a cross without its circle is not read", {{82, 55, 88, 55}, {85, 52, 85, 58}}, "0.1 A", "", 0.1},
    };
    for (const Case& c : cases) {
        std::vector<Dimension> dims{on_text_page(c.text)};
        const std::string raw = dims[0].parsed.raw;
        linework_gdt(dims, drawn_frame(c.symbol));
        const ParsedDim& p = dims[0].parsed;
        ASSERT_EQ(p.category, std::optional<std::string>("gdt")) << c.what;
        ASSERT_TRUE(p.gdt_tol) << c.what;
        EXPECT_DOUBLE_EQ(*p.gdt_tol, c.tol) << c.what;
        EXPECT_EQ(p.feature, c.feature) << c.what;
        EXPECT_DOUBLE_EQ(p.confidence, 0.5) << c.what;
        EXPECT_EQ(p.raw, raw) << c.what;
        EXPECT_FALSE(p.nominal) << c.what;
        const std::string note = *c.feature ? std::string("框格里的符号是图线画的，按图形读作「") + c.feature + "」，请核对"
                                            : "形位公差框里的符号没认出来，请在标注里补上项目（如「同轴度 Ø0.03 B」）";
        EXPECT_NE(p.note.find(note), std::string::npos) << c.what << ": " << p.note;
    }
}

TEST(LineworkGdt, WhatIsLeftAlone) {
    struct Case {
        const char* what;
        Dimension dim;
        std::vector<Segment> segs;
    };
    const std::vector<Segment> perpendicular{{82, 58, 88, 58}, {85, 58, 85, 52}};
    Case cases[] = {
        {"empty symbol cell", on_text_page("0.05 A"), drawn_frame({})},
        {"boxed without a symbol cell", on_text_page("0.05 A"), drawn_frame(perpendicular, false)},
        {"no top line", on_text_page("0.05 A"), drawn_frame(perpendicular, true, false)},
        {"a value of 1 or more", on_text_page("1.5 A"), drawn_frame(perpendicular)},
        {"a radius", on_text_page("R0.5"), drawn_frame(perpendicular)},
        {"a chamfer", on_text_page("C0.5"), drawn_frame(perpendicular)},
        {"written upright", on_text_page("0.05 A", 90.0), drawn_frame(perpendicular)},
    };
    for (Case& c : cases) {
        std::vector<Dimension> dims{c.dim};
        const ParsedDim before = dims[0].parsed;
        linework_gdt(dims, c.segs);
        EXPECT_EQ(dims[0].parsed.category, before.category) << c.what;
        EXPECT_EQ(dims[0].parsed.note, before.note) << c.what;
    }
    // A frame read from the text layer keeps its reading.
    std::vector<Dimension> frame{on_text_page("∥ 0.02 A")};
    ASSERT_EQ(frame[0].parsed.feature, "平行度");
    linework_gdt(frame, drawn_frame(perpendicular));
    EXPECT_EQ(frame[0].parsed.feature, "平行度");
    EXPECT_DOUBLE_EQ(frame[0].parsed.confidence, 1.0);
}

TEST(LineworkGdt, DatumLettersInCellsOfTheirOwn) {
    // The value alone in its run, the datum letters further right inside the frame (a datum
    // cell from 115 to 125, here widened to hold a common datum) or beyond its end.
    const auto letter = [](const std::string& t, double x) {
        kv::pdfio::Char c;
        c.text = t;
        c.x0 = x, c.x1 = x + 2, c.y0 = 51, c.y1 = 59;
        return c;
    };
    struct Case {
        const char* what;
        std::vector<kv::pdfio::Char> chars;
        const char* raw;
        bool datum_note;
    };
    const Case cases[] = {
        {"one datum", {letter("A", 118)}, "0.05 A", false},
        {"a common datum", {letter("A", 116), letter("-", 119), letter("B", 122)}, "0.05 A-B", false},
        {"a letter beyond the frame", {letter("A", 130)}, "0.05", true},
        {"no letter", {}, "0.05", true},
    };
    const std::vector<Segment> perpendicular{{82, 58, 88, 58}, {85, 58, 85, 52}};
    for (const Case& c : cases) {
        std::vector<Dimension> dims{make_dim(kv::dimparse::parse("0.05"), {92, 51, 101, 59}, 0.0, "0.05")};
        linework_gdt(dims, drawn_frame(perpendicular), c.chars);
        const ParsedDim& p = dims[0].parsed;
        EXPECT_EQ(p.feature, "垂直度") << c.what;
        EXPECT_EQ(p.raw, c.raw) << c.what;
        EXPECT_EQ(p.note.find("基准") != std::string::npos, c.datum_note) << c.what << ": " << p.note;
    }
}

TEST(LineworkGdt, FramesWrittenUpright) {
    // The frame of the other tests turned onto the page: written bottom to top (90 degrees) a
    // frame point (x, y) lies at (y, -x), written top to bottom (270 degrees) at (-y, x).
    const std::vector<Segment> perpendicular{{82, 58, 88, 58}, {85, 58, 85, 52}};
    for (const double angle : {90.0, 270.0}) {
        const auto place = [angle](double x, double y) {
            return angle == 90.0 ? std::pair{y, -x} : std::pair{-y, x};
        };
        std::vector<Segment> segs;
        for (const Segment& s : drawn_frame(perpendicular)) {
            const auto [x0, y0] = place(s.x0, s.y0);
            const auto [x1, y1] = place(s.x1, s.y1);
            segs.push_back({x0, y0, x1, y1});
        }
        const auto [ax, ay] = place(92, 51);
        const auto [bx, by] = place(101, 59);
        kv::pdfio::Char datum;
        datum.text = "A";
        const auto [dx0, dy0] = place(118, 51);
        const auto [dx1, dy1] = place(120, 59);
        datum.x0 = std::min(dx0, dx1), datum.x1 = std::max(dx0, dx1);
        datum.y0 = std::min(dy0, dy1), datum.y1 = std::max(dy0, dy1);
        std::vector<Dimension> dims{make_dim(kv::dimparse::parse("0.05"),
                                             {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)},
                                             angle, "0.05")};
        linework_gdt(dims, segs, {datum});
        EXPECT_EQ(dims[0].parsed.feature, "垂直度") << angle;
        EXPECT_EQ(dims[0].parsed.raw, "0.05 A") << angle;
        // Upside down the same page holds no frame for the number.
        std::vector<Dimension> other{make_dim(kv::dimparse::parse("0.05"), dims[0].bbox, angle + 180.0, "0.05")};
        linework_gdt(other, segs, {datum});
        EXPECT_NE(other[0].parsed.category, std::optional<std::string>("gdt")) << angle;
    }
}

// A size in a rectangle of its own is theoretically exact, also where a centre line runs through
// the rectangle; the same number in a frame's value cell, a table cell, between lines that are no
// box, or with a tolerance of its own is not.
TEST(BoxedExact, ASizeInARectangleOfItsOwn) {
    // the text box of the size: 92..104 × 51..59
    const auto box = [](double x0, double y0, double x1, double y1) {
        return std::vector<Segment>{{x0, y0, x1, y0}, {x1, y0, x1, y1}, {x1, y1, x0, y1}, {x0, y1, x0, y0}};
    };
    struct Case {
        const char* what;
        const char* text;
        std::vector<Segment> segs;
        bool exact;
    };
    std::vector<Segment> cell_by_cell;  // the rectangle drawn as pieces, as CAD programs write it
    for (const Segment& s : box(90, 49, 106, 61)) {
        const double mx = (s.x0 + s.x1) / 2, my = (s.y0 + s.y1) / 2;
        cell_by_cell.push_back({s.x0, s.y0, mx, my});
        cell_by_cell.push_back({mx, my, s.x1, s.y1});
    }
    std::vector<Segment> table = box(90, 49, 106, 61);
    table.push_back({106, 49, 160, 49});  // the rows' rulings run on to further columns
    table.push_back({106, 61, 160, 61});
    table.push_back({160, 49, 160, 61});
    // a centre line running through the box, across the text's upper or lower part
    const auto crossed = [&](double y) {
        std::vector<Segment> segs = box(90, 49, 106, 61);
        segs.push_back({40, y, 160, y});
        return segs;
    };
    std::vector<Segment> dashed = box(90, 49, 106, 61);  // a dash of an upright centre line inside it
    dashed.push_back({91.5, 50, 91.5, 60});
    const Case cases[] = {
        {"a boxed length", "80", box(90, 49, 106, 61), true},
        {"a centre line through the box's upper part", "Ø80", crossed(52), true},
        {"a centre line through the box's lower part", "Ø80", crossed(58.5), true},
        {"a centre line between the box and the text", "80", crossed(50), true},
        {"a dash of a centre line beside a wall", "80", dashed, true},
        {"a centre line through the text, no box", "80", {{40, 52, 160, 52}}, false},
        {"a boxed diameter", "Ø80", box(90, 49, 106, 61), true},
        {"a boxed angle", "45°", box(90, 49, 106, 61), true},
        {"drawn in pieces", "80", cell_by_cell, true},
        {"not boxed", "80", {}, false},
        {"a dimension line under it", "80", {{60, 61, 140, 61}}, false},
        {"the value cell of a frame", "80", drawn_frame({{82, 58, 88, 58}, {85, 58, 85, 52}}), false},
        {"a table cell", "80", table, false},
        {"a box far larger than the size", "80", box(60, 30, 140, 80), false},
        {"boxed with its tolerance", "80±0.1", box(90, 49, 106, 61), false},
        {"boxed with a fit", "Ø80H7", box(90, 49, 106, 61), false},
        {"boxed, in parentheses", "(80)", box(90, 49, 106, 61), false},
    };
    for (const Case& c : cases) {
        std::vector<Dimension> dims{make_dim(kv::dimparse::parse(c.text), {92, 51, 104, 59}, 0.0, c.text)};
        const std::optional<double> nominal = dims[0].parsed.nominal;
        boxed_exact(dims, c.segs);
        const kv::dimparse::ParsedDim& p = dims[0].parsed;
        EXPECT_EQ(p.is_exact, c.exact) << c.what;
        EXPECT_EQ(p.note.find("理论正确尺寸") != std::string::npos, c.exact) << c.what << ": " << p.note;
        EXPECT_EQ(p.nominal, nominal) << c.what;  // the reading itself stays
        EXPECT_EQ(p.raw, c.text) << c.what;
    }
    // written upright (90 degrees), the box turned with it: a frame point (x, y) at (y, -x)
    std::vector<Segment> turned;
    for (const Segment& s : box(90, 49, 106, 61)) turned.push_back({s.y0, -s.x0, s.y1, -s.x1});
    std::vector<Dimension> up{make_dim(kv::dimparse::parse("80"), {51, -104, 59, -92}, 90.0, "80")};
    boxed_exact(up, turned);
    EXPECT_TRUE(up[0].parsed.is_exact);
}
