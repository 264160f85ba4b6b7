// Stacked deviation attachment and dimensions from text runs.
#include <gtest/gtest.h>

#include <algorithm>

#include "extract/dimensions_internal.hpp"
#include "helpers.hpp"

using namespace kv::dimensions;
using dimtest::make_dim;
using dimtest::make_result;
using dimtest::make_run;
using dimtest::TRun;

namespace {

// A horizontal main text "22.9": characters 2.5 high and 1.5 wide, so L = 6, em = 2.5.
TRun main_at(double x = 0.0, double y = 0.0, const std::string& text = "22.9") {
    return make_run(text, x, y, 2.5, 0.0, 2.5, 1.0, 1.5);
}

// A one-character deviation "0" whose centre lies at (cx, cy); 1.25 high, 0.75 wide.
TRun dev_centred(double cx, double cy, const std::string& text = "0", double angle = 0.0, double size = 1.25) {
    // The start is set back by half of the 0.75 character width so that the centre falls on cx.
    // This holds for one character at angle 0; a turned run swings about its start, which at 8
    // degrees lifts the centre by only about 0.05.
    return make_run(text, cx - 0.375, cy, 1.25, angle, size, 1.0, 0.75);
}

// Gives an empty list for a main text that has no entry, so a test can compare the result directly
// whether or not anything was attached.
std::vector<std::size_t> attached_to(const std::map<std::size_t, std::vector<std::size_t>>& m, std::size_t i) {
    auto it = m.find(i);
    return it == m.end() ? std::vector<std::size_t>{} : it->second;
}

}  // namespace

TEST(AttachDeviations, EmptyInputs) {
    EXPECT_TRUE(attach_deviations({}, {dev_centred(7, 0)}).empty());
    EXPECT_TRUE(attach_deviations({main_at()}, {}).empty());
}

TEST(AttachDeviations, StackedAfterMainText) {
    const TRun m = main_at();
    const TRun up = make_run("+0.1", 6.5, -0.9, 1.6);
    const TRun lo = make_run("0", 6.5, 0.9, 1.6);
    const auto t = attach_deviations({m}, {up, lo});
    EXPECT_EQ(attached_to(t, 0), (std::vector<std::size_t>{0, 1}));
}

TEST(AttachDeviations, VerticalText) {
    // Written bottom to top: the run goes up from (0, 0); its bottom side is +x.
    const TRun m = make_run("22.9", 0, 0, 2.5, 90.0, 2.5, 1.0, 1.5);
    // For text that climbs the page, y = -6.5 lies 6.5 along the run, just past its end at 6, and
    // x = -0.9 lies above its centre line.
    const TRun up = make_run("+0.1", -0.9, -6.5, 1.6, 90.0);
    const TRun lo = make_run("-0.1", 0.9, -6.5, 1.6, 90.0);
    const auto t = attach_deviations({m}, {up, lo});
    ASSERT_EQ(attached_to(t, 0), (std::vector<std::size_t>{0, 1}));
    // The second value of local() grows towards the bottom side of the text, so a negative one
    // means above. This proves that the upper and lower deviations really sit on their own sides
    // after the quarter turn.
    EXPECT_LT(m.local(up.center().first, up.center().second).second, 0.0);
    EXPECT_GT(m.local(lo.center().first, lo.center().second).second, 0.0);
}

TEST(AttachDeviations, WindowsAndTests) {
    const double L = 6.0, em = 2.5;
    struct Case {
        const char* what;
        TRun dev;
        bool attached;
    };
    // Rows in pairs straddle a limit: past the end, 2.5 em puts the centre at 12.25 and is
    // accepted, while 2.6 em at 12.5 is refused; downward the limit lies between 6.5 and 6.75. The
    // "perp 0.4em" row sits at (4.5, 1.0), too early to count as after the text and not low enough
    // to count as below it.
    const Case cases[] = {
        {"below 1 em", dev_centred(3, 1 * em), true},
        {"below 2 em", dev_centred(3, 2 * em), true},
        {"after at L+2.5em", dev_centred(L + 2.5 * em, 0), true},
        {"after at L+2.6em", dev_centred(L + 2.6 * em, 0), false},
        {"below at 2.6em", dev_centred(3, 2.6 * em), true},
        {"below at 2.7em", dev_centred(3, 2.7 * em), false},
        {"perp 0.4em before L-0.5em", dev_centred(L - 0.6 * em, 0.4 * em), false},
        {"left of start", dev_centred(-0.6 * em, 1 * em), false},
        {"above, inside length", dev_centred(3, -1 * em), false},
        {"angle 8", dev_centred(L + 1, 0, "0", 8.0), true},
        {"angle 8.5", dev_centred(L + 1, 0, "0", 8.5), false},
        {"size 1.05", dev_centred(L + 1, 0, "0", 0.0, 2.5 * 1.05), true},
        {"size 1.06", dev_centred(L + 1, 0, "0", 0.0, 2.5 * 1.06), false},
    };
    // With one main text and one deviation, a map that isn't empty can only mean that this pair
    // was joined.
    for (const Case& c : cases) {
        const auto t = attach_deviations({main_at()}, {c.dev});
        EXPECT_EQ(!t.empty(), c.attached) << c.what;
    }
}

// 359 and 2 degrees are 3 apart, well within the tolerance of 8, but plain subtraction gives 357.
// The angle difference has to wrap at the full turn or this deviation would be lost.
TEST(AttachDeviations, AngleAcrossSeam) {
    const TRun m = make_run("22.9", 0, 0, 2.5, 359.0, 2.5, 1.0, 1.5);
    const TRun d = dev_centred(7, 0, "0", 2.0);
    EXPECT_EQ(attached_to(attach_deviations({m}, {d}), 0), (std::vector<std::size_t>{0}));
}

TEST(AttachDeviations, TiesAndNearest) {
    // Two identical mains: the first keeps the deviation.
    const auto tie = attach_deviations({main_at(), main_at()}, {dev_centred(7, 0)});
    // Equal scores go to the earlier main text, and a deviation is given to one main text only, so
    // the second stays without an entry.
    EXPECT_EQ(attached_to(tie, 0), (std::vector<std::size_t>{0}));
    EXPECT_TRUE(attached_to(tie, 1).empty());
    // Between two mains: the one with the smaller score.
    const TRun a = main_at(0, 0);
    const TRun b = main_at(0, 4.0);
    // The deviation is 1 past the end of both texts, but 2.6 below the centre line of a and 1.4
    // above that of b, so the distance across the text decides for b.
    const auto t = attach_deviations({a, b}, {dev_centred(7, 2.6)});
    EXPECT_TRUE(attached_to(t, 0).empty());
    EXPECT_EQ(attached_to(t, 1), (std::vector<std::size_t>{0}));
}

TEST(DimensionsFromRuns, EmptyPool) { EXPECT_TRUE(dimensions_from_runs({}).empty()); }

TEST(DimensionsFromRuns, OrphansOnly) {
    // With no main text in the pool, each deviation becomes a dimension of its own and its text
    // goes into main_text. The upper and lower texts stay unset so that it isn't taken for a limit
    // of some size.
    const auto dims = dimensions_from_runs({make_run("+0.1", 0, 0), make_run("-0.2", 100, 100)});
    ASSERT_EQ(dims.size(), 2u);
    EXPECT_EQ(dims[0].main_text, "+0.1");
    EXPECT_EQ(dims[1].main_text, "-0.2");
    for (const auto& d : dims) {
        EXPECT_DOUBLE_EQ(d.confidence(), 0.2);
        EXPECT_EQ(d.parsed.note, "孤立的偏差小字，没找到对应的尺寸");
        EXPECT_FALSE(d.upper_text);
        EXPECT_FALSE(d.lower_text);
        EXPECT_EQ(d.source, kv::pdfio::PageSource::textlayer);
        EXPECT_TRUE(d.obox);
    }
}

// A fit code lettered smaller right after its size, on the size's line, is read with the size; a
// code in the size's own lettering, raised like a deviation, too far on, before the size or after
// a size that has its fit already stays a text of its own.
TEST(DimensionsFromRuns, SmallFitCodeAfterItsSizeIsItsFit) {
    const TRun six = main_at(0, 0, "6");  // L = 1.5, em 2.5
    struct Case {
        const char* what;
        TRun main, code;
        std::vector<std::string> texts;
    };
    // The code starts 0.3 past the end of the size: 1.8 after "6", which is 1.5 long, and 4.8
    // after "Ø20", which is 4.5 long. Its height of 1.75 is 0.7 of the size's, and lowering its
    // centre by 0.35 brings the two bottom edges nearly level (1.225 against 1.25). The 1.5 em
    // limit is 3.75 here, so a gap of 4.2 is too far.
    const Case cases[] = {
        {"small code on the size's line", six, make_run("N9", 1.8, 0.35, 1.75), {"6N9"}},
        {"hole and shaft codes after a diameter", main_at(0, 0, "Ø20"), make_run("H7/g6", 4.8, 0.35, 1.75),
         {"Ø20H7/g6"}},
        {"a shaft's code", six, make_run("k6", 1.8, 0.35, 1.75), {"6k6"}},
        {"the size's own lettering", six, make_run("N9", 1.8, 0, 2.5), {"6", "N9"}},
        {"raised like a deviation", six, make_run("N9", 1.8, -1.4, 1.75), {"6", "N9"}},
        {"more than 1.5 em on", six, make_run("N9", 1.5 + 4.2, 0.35, 1.75), {"6", "N9"}},
        {"before the size", main_at(5, 0, "6"), make_run("N9", 1, 0.35, 1.75), {"6", "N9"}},
        {"after a size with its fit", main_at(0, 0, "6N9"), make_run("k6", 4.8, 0.35, 1.75), {"6N9", "k6"}},
        {"no fit code", six, make_run("AB", 1.8, 0.35, 1.75), {"6", "AB"}},
    };
    for (const Case& c : cases) {
        // Both lists are sorted before they are compared, so the cases fix which texts come out
        // and not their order.
        std::vector<std::string> texts;
        for (const auto& d : dimensions_from_runs({c.main, c.code})) texts.push_back(d.main_text);
        std::sort(texts.begin(), texts.end());
        std::vector<std::string> want = c.texts;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(texts, want) << c.what;
    }
    const auto dims = dimensions_from_runs({six, make_run("N9", 1.8, 0.35, 1.75)});
    ASSERT_EQ(dims.size(), 1u);
    // The limits must exist before they are dereferenced. N9 on 6 gives deviations of 0 and -0.03,
    // hence 6.0 and 5.97, and the joined code costs no confidence.
    ASSERT_TRUE(dims[0].parsed.usl() && dims[0].parsed.lsl());
    EXPECT_DOUBLE_EQ(*dims[0].parsed.usl(), 6.0);
    EXPECT_DOUBLE_EQ(*dims[0].parsed.lsl(), 5.97);
    EXPECT_DOUBLE_EQ(dims[0].confidence(), 1.0);
}

TEST(DimensionsFromRuns, StackedDeviationsBecomeOneDimension) {
    // Pool order puts the lower deviation first: the upper is still the higher one.
    const TRun m = main_at();
    const TRun lo = make_run("0", 6.5, 0.9, 1.6);
    const TRun up = make_run("+0.1", 6.5, -0.9, 1.6);
    // Position on the page, not position in the pool, must decide which text is the upper one: lo
    // comes first here but lies 0.9 below the centre line.
    const auto dims = dimensions_from_runs({lo, m, up});
    ASSERT_EQ(dims.size(), 1u);
    const Dimension& d = dims[0];
    EXPECT_EQ(d.main_text, "22.9");
    EXPECT_EQ(d.upper_text, "+0.1");
    EXPECT_EQ(d.lower_text, "0");
    ASSERT_TRUE(d.parsed.nominal);
    EXPECT_DOUBLE_EQ(*d.parsed.nominal, 22.9);
    ASSERT_TRUE(d.parsed.upper && d.parsed.lower);
    EXPECT_DOUBLE_EQ(*d.parsed.upper, 0.1);
    EXPECT_DOUBLE_EQ(*d.parsed.lower, 0.0);
    // The em is the main text's height of 2.5, not the 1.6 of the deviations, while the box grows
    // to take in all three runs.
    EXPECT_EQ(d.em, 2.5);
    EXPECT_EQ(d.bbox, kv::regions::union_of({m.bbox(), lo.bbox(), up.bbox()}));
    EXPECT_TRUE(d.obox);
}

TEST(DimensionsFromRuns, SingleDeviationIsLowerText) {
    // A lone deviation, even one level with the main text, fills the lower slot and leaves the
    // upper unset. The expected raw text comes from the parser itself, so the test doesn't depend
    // on how that text is laid out.
    const auto dims = dimensions_from_runs({main_at(), make_run("+0.1", 6.5, 0.0, 1.6)});
    ASSERT_EQ(dims.size(), 1u);
    EXPECT_FALSE(dims[0].upper_text);
    EXPECT_EQ(dims[0].lower_text, "+0.1");
    EXPECT_EQ(dims[0].parsed.raw, kv::dimparse::parse("22.9", std::nullopt, "+0.1").raw);
}

TEST(DimensionsFromRuns, ThreeDeviationsCapConfidence) {
    const TRun m = main_at();
    const TRun a = make_run("+0.1", 6.5, -1.5, 1.2);
    const TRun b = make_run("+0.05", 6.5, 0.0, 1.2);
    const TRun c = make_run("-0.1", 6.5, 1.5, 1.2);
    // The pool runs from bottom to top, yet the deviations are taken from the top down: the
    // highest two become upper and lower. The third, -0.1, is left out of the texts but still
    // counts towards the box, and the confidence is held to 0.5 at most.
    const auto dims = dimensions_from_runs({m, c, b, a});
    ASSERT_EQ(dims.size(), 1u);
    EXPECT_EQ(dims[0].upper_text, "+0.1");
    EXPECT_EQ(dims[0].lower_text, "+0.05");
    EXPECT_LE(dims[0].confidence(), 0.5);
    EXPECT_TRUE(kv::text::ends_with(dims[0].parsed.note, "附近偏差小字超过两个，需人工确认"));
    EXPECT_EQ(dims[0].bbox, kv::regions::union_of({m.bbox(), a.bbox(), b.bbox(), c.bbox()}));
}

// A deviation that the checks of direction and size refuse, standing right beside a size
// without both its limits, throws doubt on that size: its limits may be incomplete.
TEST(DimensionsFromRuns, RefusedDeviationBesideASizeThrowsDoubtOnIt) {
    struct Case {
        const char* what;
        std::vector<TRun> devs;
        bool doubt;
    };
    // The refusals come from the attachment limits: 90 and 12 degrees are over 8, and a size of
    // 4.0 is 1.6 times the main text's 2.5, over 1.05. In the tilted case the "0" does attach, but
    // one limit is not enough to remove the doubt. With both limits found, a further refused
    // deviation changes nothing.
    const Case cases[] = {
        {"turned a quarter", {make_run("+0.1", 6.8, -1.5, 1.6, 90.0)}, true},
        {"tilted", {make_run("+0.1", 6.5, -1.0, 1.6, 12.0), make_run("0", 6.5, 1.0, 1.6)}, true},
        {"as large as the size", {make_run("-0.1", 6.5, 0.0, 3.0, 0.0, 4.0)}, true},
        {"far away", {make_run("+0.1", 60, 40, 1.6, 90.0)}, false},
        {"both limits found",
         {make_run("+0.1", 6.5, -0.9, 1.6), make_run("0", 6.5, 0.9, 1.6), make_run("-0.2", 6.8, 3.0, 1.6, 90.0)},
         false},
    };
    for (const Case& c : cases) {
        std::vector<TRun> pool{main_at()};
        pool.insert(pool.end(), c.devs.begin(), c.devs.end());
        const auto dims = dimensions_from_runs(pool, true);
        ASSERT_FALSE(dims.empty()) << c.what;
        // The size comes before the orphans in the result, so the rows from index 1 on are the
        // refused deviations.
        const Dimension& size = dims[0];
        ASSERT_EQ(size.main_text, "22.9") << c.what;
        EXPECT_EQ(kv::text::contains(size.parsed.note, "旁边有没对上的偏差小字"), c.doubt)
            << c.what << ": " << size.parsed.note;
        if (c.doubt) EXPECT_LE(size.confidence(), 0.5) << c.what;
        for (std::size_t i = 1; i < dims.size(); ++i)
            EXPECT_EQ(dims[i].parsed.note, "孤立的偏差小字，没找到对应的尺寸") << c.what;  // still a row of its own
    }
}

TEST(DimensionsFromRuns, DeviationPatternTable) {
    struct Case {
        const char* text;
        bool deviation;
    };
    // A number needs a sign to count as a deviation, except zero written as "0" or "0.0". Digits
    // are needed on both sides of a decimal point or comma, so "0." and "+.5" fail; a blank after
    // the sign and a degree mark are accepted.
    const Case cases[] = {{"+0.1", true},  {"-0.008", true}, {"±0.05", true}, {"0", true},  {"0.0", true},
                          {"+0,02", true}, {"+30°", true},   {"0.1", false},  {"00", false}, {"0.", false},
                          {"+.5", false},  {"+ 0.1", true}};
    for (const Case& c : cases) {
        // Alone in the pool, a deviation text is an orphan (confidence 0.2).
        const auto dims = dimensions_from_runs({make_run(c.text, 0, 0)});
        ASSERT_EQ(dims.size(), 1u);
        EXPECT_EQ(dims[0].parsed.note == "孤立的偏差小字，没找到对应的尺寸", c.deviation) << c.text;
    }
}

TEST(DimensionsFromRuns, OcrFlagMarksSources) {
    // The deviation is far from the size and stays an orphan, which shows that the flag marks both
    // kinds of result and leaves the orphan's low confidence and note as they are.
    const auto dims = dimensions_from_runs({main_at(), make_run("+0.1", 100, 100)}, true);
    ASSERT_EQ(dims.size(), 2u);
    EXPECT_EQ(dims[0].source, kv::pdfio::PageSource::ocr);
    EXPECT_EQ(dims[1].source, kv::pdfio::PageSource::ocr);
    EXPECT_DOUBLE_EQ(dims[1].confidence(), 0.2);
    EXPECT_EQ(dims[1].parsed.note, "孤立的偏差小字，没找到对应的尺寸");
}

TEST(DimensionsFromRuns, DeviationJoinedToItsMainText) {
    // The run builder joins a deviation written on the main text's base line to the main
    // text; the other deviation, stacked over it, then finds no main text of its own.
    struct Case {
        const char* merged;
        double tail_at;  // along position of the joined deviation's first character
        const char* other;
        double other_dy;
        const char* main;
        std::optional<std::string> upper, lower;
    };
    // Character width at height 3.0, used to find where the joined deviation starts within its
    // run.
    const double w = 1.8;
    // In "7.50 -0.20" five characters, the blank included, come before the minus, so the tail
    // starts at 9.0; "3,99-0,02" has no blank and its tail starts at 7.2. The other deviation
    // stands straight over that point, 2.4 higher, so the tail is cut off as the lower text and
    // the rest is the main text.
    const Case cases[] = {
        {"7.50 -0.20", 5 * w, "+0.10", -2.4, "7.50", "+0.10", "-0.20"},
        {"3,99-0,02", 4 * w, "0", -2.4, "3,99", "0", "-0,02"},
        {"6.50 0.00", 5 * w, "+0.02", -2.4, "6.50", "+0.02", "0.00"},
        {"Ø32 -0.050", 4 * w, "-0.025", -2.4, "Ø32", "-0.025", "-0.050"},
    };
    for (const Case& c : cases) {
        const TRun merged = make_run(c.merged, 0, 0, 3.0);
        const TRun other = make_run(c.other, c.tail_at, c.other_dy, 3.0);
        const auto dims = dimensions_from_runs({merged, other});
        ASSERT_EQ(dims.size(), 1u) << c.merged;
        EXPECT_EQ(dims[0].main_text, c.main);
        EXPECT_EQ(dims[0].upper_text, c.upper) << c.merged;
        EXPECT_EQ(dims[0].lower_text, c.lower) << c.merged;
        // The box is that of the whole joined run plus the other deviation, so cutting the text
        // loses none of its area.
        EXPECT_EQ(dims[0].bbox, kv::regions::union_of({merged.bbox(), other.bbox()})) << c.merged;
    }
    // A deviation far from the joined one leaves the main text whole and stays alone.
    const auto apart = dimensions_from_runs({make_run("7.50 -0.20", 0, 0, 3.0), make_run("+0.10", 60, 40, 3.0)});
    ASSERT_EQ(apart.size(), 2u);
    EXPECT_EQ(apart[0].main_text, "7.50 -0.20");
    EXPECT_EQ(apart[1].parsed.note, "孤立的偏差小字，没找到对应的尺寸");
    // A symmetric tolerance is no joined deviation.
    const auto sym = dimensions_from_runs({make_run("60.00 ±0.10", 0, 0, 3.0), make_run("+0.10", 6 * w, -2.4, 3.0)});
    ASSERT_EQ(sym.size(), 2u);
    EXPECT_EQ(sym[0].main_text, "60.00 ±0.10");
}
