/*
 * Pins down how one line of geometric tolerance text becomes a GdtFrame, how text that merely
 * opens like one is told apart, and what the symbol and name tables hold. The main test runs a
 * table of texts through parse_frame and compares the results field by field. Its rows fix three
 * outcomes: no frame at all, a frame with ok true and an empty note, and a frame with ok false
 * whose note tells the user what to check. The tests share no state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "grammar/gdt.hpp"

namespace {

using kv::gdt::GdtFrame;
using kv::gdt::parse_frame;
using kv::gdt::starts_gdt;

using V = std::vector<std::string>;

// The defaults describe an accepted reading; a row that expects a complaint has to pass both ok =
// false and the exact note.
GdtFrame frame(std::string name, std::optional<double> tol, bool dia, std::string mods, V datums, bool ok = true,
               std::string note = "") {
    GdtFrame f;
    f.name = std::move(name);
    f.tolerance = tol;
    f.diameter = dia;
    f.modifiers = std::move(mods);
    f.datums = std::move(datums);
    f.ok = ok;
    f.note = std::move(note);
    return f;
}

struct Case {
    const char* text;
    // nullopt means the text is no tolerance frame, which differs from a frame with ok false:
    // "Ø20" gives nothing, while "位置度" alone gives a named frame without a value.
    std::optional<GdtFrame> want;
};

TEST(ParseFrame, Examples) {
    // Five spellings must come out as this one frame, so circled, bracketed and lower-case letters
    // are all normalised to plain capitals.
    const GdtFrame pos = frame("位置度", 0.05, true, "M", {"A", "B"});
    const GdtFrame angular = frame("倾斜度", 0.05, false, "", {"A"});
    const GdtFrame angular_dia = frame("倾斜度", 0.05, true, "", {"A"});
    const GdtFrame parallel = frame("平行度", 0.01, false, "", {"A"});
    const GdtFrame no_value = frame("位置度", std::nullopt, false, "", {}, false, "形位公差没读到公差值");
    // The row below keeps just the pointer from c_str(), so this string has to outlive the cases
    // array.
    const std::string overlong = "⌖ " + std::string(400, '9') + " A";  // too long for a double
    // Place decides what a letter means: straight after the value M is a modifier, but in "A Ⓜ" it
    // is a second datum, and the E of "⊥ 0.02 E" leaves that frame without a datum. Signs with
    // other uses need more evidence: ∠ before 30° or 1:5 gives nothing, and ⌒ gives a frame in the
    // rows with bars but not in "⌒0.1 A". A missing datum outranks unreadable text in the note,
    // and of two unreadable parts the last is named.
    const Case cases[] = {
        {"⌖ Ø0.05 Ⓜ A B", pos},
        {"⌖ Ø0.05 M A B", pos},
        {"位置度 Ø0.05 (M) a b", pos},
        {"⌖ Ø0.05 m a b", pos},
        {"  ⌖ Ø0.05 ( m ) Ⓐ Ⓑ  ", pos},
        {"平面度 0.02", frame("平面度", 0.02, false, "", {})},
        {"⏥ 0.02", frame("平面度", 0.02, false, "", {})},
        {"平面度 0.02 A", frame("平面度", 0.02, false, "", {"A"}, false, "平面度一般不带基准，读到了「A」，请核对")},
        {"○ 0.01 A B", frame("圆度", 0.01, false, "", {"A", "B"}, false, "圆度一般不带基准，读到了「A B」，请核对")},
        {"⊥ 0.02", frame("垂直度", 0.02, false, "", {}, false, "垂直度要有基准，没读到基准字母")},
        {"⊥ 0.02 E", frame("垂直度", 0.02, false, "E", {}, false, "垂直度要有基准，没读到基准字母")},
        {"⌖ 0.1", frame("位置度", 0.1, false, "", {})},
        {"↗ 0.02 A-B", frame("圆跳动", 0.02, false, "", {"A", "B"})},
        {"⌖ Ø0.05 A Ⓜ", frame("位置度", 0.05, true, "", {"A", "M"})},
        {"⌖ Ø0.05 MP A", frame("位置度", 0.05, true, "MP", {"A"})},
        {"◎ Ø0.02 A A", frame("同轴度", 0.02, true, "", {"A", "A"})},
        {"位置度", no_value},
        {overlong.c_str(), no_value},
        {"平面度要求 0.02", frame("平面度", std::nullopt, false, "", {}, false, "形位公差没读到公差值")},
        {"跳动 0.03 A", frame("跳动", 0.03, false, "", {"A"})},
        {"圆跳动 0.03 A", frame("圆跳动", 0.03, false, "", {"A"})},
        {"线轮廓度 0.1", frame("线轮廓度", 0.1, false, "", {})},
        {"同心度 Ø0.01 B", frame("同心度", 0.01, true, "", {"B"})},
        {"∠30°", std::nullopt},
        {"∠ 30°", std::nullopt},
        {"∠ 1:5", std::nullopt},
        {"∠ 0.5：1", std::nullopt},
        {"∠", std::nullopt},
        {"⌒ R10", std::nullopt},
        {"⌒0.1 A", std::nullopt},
        {"∠ 0.05 A", angular},
        {"∠Ø0.05 A", angular_dia},
        {"∠ Ø0.05 A", angular_dia},
        {"∠ φ0.05 A", std::nullopt},
        {"⌖ φ0.05 A", frame("位置度", 0.05, true, "", {"A"})},
        {"⌖ Φ0.05 A", frame("位置度", 0.05, true, "", {"A"})},
        {"⌖ ∅0.05 A", frame("位置度", 0.05, true, "", {"A"})},
        {"∥0.01A", parallel},
        {"//0.01 A", parallel},
        {"⌖ 0,05 A", frame("位置度", 0.05, false, "", {"A"})},
        {"⌖ Ø0.05 A ?", frame("位置度", 0.05, true, "", {"A"}, false, "形位公差里有看不懂的部分「?」")},
        {"⌖ 0.05/100 A", frame("位置度", 0.05, false, "", {"A"}, false, "形位公差里有看不懂的部分「/100」")},
        {"⌖ 0.05 ? A #", frame("位置度", 0.05, false, "", {"A"}, false, "形位公差里有看不懂的部分「#」")},
        {"⊥ 0.05 ?", frame("垂直度", 0.05, false, "", {}, false, "垂直度要有基准，没读到基准字母")},
        {"⌒|0.1|A", frame("线轮廓度", 0.1, false, "", {"A"})},
        {"⌒ | 0.1 | A", frame("线轮廓度", 0.1, false, "", {"A"})},
        {"⌖|Ø0.05|A|B", frame("位置度", 0.05, true, "", {"A", "B"})},
        {"Ø20", std::nullopt},
        {"A ⌖ 0.1", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_frame(c.text);
        // ASSERT rather than EXPECT, because the lines below dereference both optionals; a
        // mismatch here ends the whole table.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->name, c.want->name) << c.text;
            EXPECT_EQ(got->tolerance, c.want->tolerance) << c.text;
            EXPECT_EQ(got->diameter, c.want->diameter) << c.text;
            EXPECT_EQ(got->modifiers, c.want->modifiers) << c.text;
            EXPECT_EQ(got->datums, c.want->datums) << c.text;
            EXPECT_EQ(got->ok, c.want->ok) << c.text;
            EXPECT_EQ(got->note, c.want->note) << c.text;
        }
    }
}

// Covers bytes that are not UTF-8, a character cut short, digits of other scripts and a very long
// number. The results are discarded, so nothing is promised here about how such text reads.
TEST(ParseFrame, OddInputNeverThrows) {
    for (const char* t : {"⌖ \xff\xfe", "⌖ 0.05 \xe2\x82", "⌖ 99999999999999999999999999999999999999 A",
                          "⌖ ٠٫٥", "⊥ ０.02 Ａ", "⌖ 0.05 ß A"})
        EXPECT_NO_THROW(parse_frame(t)) << t;
    // Twenty digits exceed a double's precision but not its range, so a value must be present,
    // unlike the 400 digits in Examples.
    auto big = parse_frame("⌖ 12345678901234567890 A");
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->tolerance.has_value());
}

// A true answer does not promise a frame: "∠30°" and "⌒ R10" pass here although parse_frame
// returns nothing for them. Leading blanks are skipped, but a letter before the symbol or a single
// slash makes it false.
TEST(StartsGdt, OnlyTestsTheOpening) {
    for (const char* yes : {"⌖ Ø0.05 M A B", "  平面度 0.02", "∠30°", "⌒ R10", "//0.01 A", "面轮廓度 0.1",
                            "跳动 0.02 A", "⌰0.02A"})
        EXPECT_TRUE(starts_gdt(yes)) << yes;
    for (const char* no : {"Ø20", "A ⌖ 0.1", "", "/0.1", "R5", "Ⓐ"}) EXPECT_FALSE(starts_gdt(no)) << no;
}

TEST(Tables, SymbolsAndNames) {
    // The sizes are asserted first because the indexing below would otherwise run past a shorter
    // table.
    ASSERT_EQ(kv::gdt::SYMBOLS().size(), 16u);
    ASSERT_EQ(kv::gdt::NAMES().size(), 16u);
    const char* names[] = {"直线度", "平面度", "圆度",   "圆柱度", "线轮廓度", "面轮廓度", "平行度", "垂直度",
                           "倾斜度", "位置度", "同轴度", "对称度", "圆跳动",   "全跳动",   "同心度", "跳动"};
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(kv::gdt::NAMES()[i].name, names[i]);
    // need_datum has three states: true asks for a datum, false makes one suspicious, and nullopt
    // accepts both, as the line profile rows in Examples show with and without A.
    EXPECT_EQ(kv::gdt::NAMES()[4].need_datum, std::nullopt);
    EXPECT_EQ(kv::gdt::NAMES()[15].need_datum, true);
    EXPECT_EQ(kv::gdt::NAMES()[1].need_datum, false);
}

}  // namespace
