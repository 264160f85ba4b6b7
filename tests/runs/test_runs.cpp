// Text runs: joining characters, run geometry and oriented boxes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>

#include "core/config.hpp"
#include "extract/runs_internal.hpp"
#include "util/errors.hpp"

using namespace kv::runs;
using TRun = kv::runs::Run;  // gtest's Test::Run hides the plain name inside test bodies

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// The box is stored exactly as given. Neither angle nor size changes it, so a case can vary one
// property and leave the others alone. Page y grows downward, so y0 is the upper edge.
Char ch(std::string t, double x0, double y0, double x1, double y1, double angle = 0, double size = 10) {
    Char c;
    c.text = std::move(t);
    c.x0 = x0;
    c.y0 = y0;
    c.x1 = x1;
    c.y1 = y1;
    c.angle = angle;
    c.size = size;
    return c;
}

// Characters 6 wide and 10 high (em 10, advance 6) on the line y = 0..10.
Char cell(std::string t, double x0, double dy = 0, double angle = 0, double size = 10) {
    // A positive dy moves the box down the page, and its centre line with it, to y = 5 + dy. The
    // box stays upright at any angle, so an angle passed here alters only the stored direction.
    return ch(std::move(t), x0, dy, x0 + 6, 10 + dy, angle, size);
}

// Fixed settings keep the joining tests independent of the configuration folder. The three
// distances are in em, so for the usual em of 10 they mean 5 points across the line, 4 points
// before a blank is put in and 15 points before a run ends. The angle tolerance is in degrees.
Settings test_settings(long long lookback = 4) {
    Settings s;
    s.angle_tol = 5;
    s.size_ratio = 1.5;
    s.perp_tol = 0.5;
    s.space_gap = 0.4;
    s.break_gap = 1.5;
    s.lookback = lookback;
    return s;
}

std::vector<std::string> texts(const std::vector<TRun>& runs) {
    std::vector<std::string> out;
    for (const auto& r : runs) out.push_back(r.text);
    return out;
}

using V = std::vector<std::string>;

}  // namespace

// ---- Helpers --------------------------------------------------------------------------------

TEST(AngleDiff, Examples) {
    // The result is the shorter way round the circle, from 0 to 180, whatever the sign or number
    // of turns of the inputs: 10 and 730 are the same direction, and 350 to 10 is 20 rather than
    // 340.
    struct Case { double a, b, want; };
    for (const Case& c : {Case{350, 10, 20}, Case{0, 180, 180}, Case{-90, 270, 0}, Case{359, 1, 2},
                          Case{10, 730, 0}, Case{2, 359, 3}, Case{0, 0, 0}})
        EXPECT_NEAR(angle_diff(c.a, c.b), c.want, 1e-9) << c.a << " " << c.b;
}

// The first vector points along the text, the second across it towards its foot. With y growing
// downward they are (cos, -sin) and (sin, cos), so text at 90 degrees advances towards smaller y
// and has its foot on the right.
TEST(Axes, QuarterTurns) {
    struct Case { double angle, ux, uy, nx, ny; };
    for (const Case& c :
         {Case{0, 1, 0, 0, 1}, Case{90, 0, -1, 1, 0}, Case{270, 0, 1, -1, 0}, Case{180, -1, 0, 0, -1}}) {
        const auto [u, n] = axes(c.angle);
        EXPECT_NEAR(u.first, c.ux, 1e-12) << c.angle;
        EXPECT_NEAR(u.second, c.uy, 1e-12) << c.angle;
        EXPECT_NEAR(n.first, c.nx, 1e-12) << c.angle;
        EXPECT_NEAR(n.second, c.ny, 1e-12) << c.angle;
    }
}

// Near a quarter turn the box sides are read directly: 6x10 at 9 degrees still gives em 10 and
// advance 6, and at 90 the two sides swap roles. From 10 degrees on, the em is the shorter side
// and the advance is solved from the width. A 10x10 box at 45 gives (10 - 7.071) / 0.7071 =
// 4.1421.
TEST(CharMetrics, Examples) {
    struct Case { double w, h, angle, em, adv; };
    for (const Case& c : {Case{6, 10, 0, 10, 6}, Case{6, 10, 9, 10, 6}, Case{6, 10, 180, 10, 6}, Case{6, 10, 90, 6, 10},
                          Case{6, 10, 270, 6, 10}, Case{6, 10, 10, 6, 5.0336}, Case{10, 10, 45, 10, 4.1421},
                          Case{8, 12, 60, 8, 2.1436}}) {
        const auto [em, adv] = char_metrics(ch("x", 0, 0, c.w, c.h, c.angle));
        EXPECT_NEAR(em, c.em, 1e-3) << c.w << "x" << c.h << " at " << c.angle;
        EXPECT_NEAR(adv, c.adv, 1e-3) << c.w << "x" << c.h << " at " << c.angle;
    }
}

TEST(CharMetrics, SlantedAdvanceIsRaisedToAFifthOfTheEm) {
    // A square box at 70 degrees reads back an advance of about 0.175 em.
    const auto [em, adv] = char_metrics(ch("x", 0, 0, 10, 10, 70));
    // Solving the width gives (10 - 9.397) / 0.342, about 1.76, which is below the floor of 0.2 *
    // 10, so the advance comes back as 2. The em is not touched by the floor.
    EXPECT_EQ(em, 10);
    EXPECT_EQ(adv, 2);
}

// ---- Settings -------------------------------------------------------------------------------

TEST(RunSettings, ConfiguredValuesLoad) {
    const Settings& s = settings();
    EXPECT_GE(s.lookback, 1);
    EXPECT_GE(s.size_ratio, 1.0);
    // Were the blank limit not below the break limit, a gap wide enough for a blank would already
    // have ended the run, and no run could contain a blank.
    EXPECT_LT(s.space_gap, s.break_gap);
}

// The fraction is dropped before the lower bound is checked, so 2.7 becomes 2 while 0.5 becomes 0
// and is refused. Values too large for the integer type are capped at 10^15 instead of being
// converted, since converting 1e300 to long long is undefined.
TEST(RunSettings, LookbackIsCutToAWholeNumberAndMustBeAtLeastOne) {
    auto sec = [](kv::config::Record lookback) {
        kv::config::Record r = {{"angle_tol_deg", 5}, {"size_ratio", 1.3}, {"perp_tol_em", 0.5},
                                {"space_gap_em", 0.4}, {"break_gap_em", 1.5}};
        r["lookback"] = lookback;
        return r;
    };
    EXPECT_EQ(detail::parse_settings(sec(2.7)).lookback, 2);
    EXPECT_EQ(detail::parse_settings(sec(1)).lookback, 1);
    EXPECT_EQ(detail::parse_settings(sec(1e300)).lookback, 1000000000000000LL);
    for (double bad : {0.0, -1.0, 0.5, -0.5}) {
        try {
            detail::parse_settings(sec(bad));
            ADD_FAILURE() << "lookback " << bad << " accepted";
        } catch (const kv::ValueError& e) {
            // The message has to name the setting, so that whoever edits the configuration can
            // find the bad entry.
            EXPECT_NE(std::string(e.what()).find("lookback"), std::string::npos) << e.what();
        }
    }
}

// The settings follow the configuration folder a test points the loader at, and come back to
// the project's values when it points back; a folder that cannot be read fails and keeps nothing.
TEST(RunSettings, FollowTheConfigurationFolderInForce) {
    const char* tmp = std::getenv("KV_TEST_TMP");
    // The process id keeps test processes running at the same time from writing to each other's
    // folder.
    const auto dir = std::filesystem::path(tmp ? tmp : "/tmp") / ("runs_cfg_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The stream is a temporary that is destroyed at the end of this statement, which closes the
    // file and flushes it before the loader reads it. Its break limit of 0.1 em is below the 0.2
    // em gap of the sample pair, so a build under these settings must split the pair.
    std::ofstream(dir / "extract.json", std::ios::binary | std::ios::trunc)
        << R"({"runs": {"angle_tol_deg": 5, "size_ratio": 1.5, "perp_tol_em": 0.5, "space_gap_em": 0.05,)"
        << R"( "break_gap_em": 0.1, "lookback": 7}})";
    const auto project = std::filesystem::path(KV_SOURCE_DIR) / "config";
    const std::vector<Char> ab = {cell("A", 0), cell("B", 8)};  // a gap of 0.2 em

    kv::config::set_dir_for_tests(project);
    // The number is copied out, not held through a reference to the settings, because it is
    // compared again after the folder has changed twice.
    const long long shipped = settings().lookback;
    // If the project's own lookback were 7, the check after the switch could not tell the two
    // folders apart.
    ASSERT_NE(shipped, 7);
    EXPECT_EQ(build_runs(ab).size(), 1u);

    kv::config::set_dir_for_tests(dir);
    EXPECT_EQ(settings().lookback, 7);
    EXPECT_EQ(settings().break_gap, 0.1);
    EXPECT_EQ(build_runs(ab).size(), 2u);

    kv::config::set_dir_for_tests(dir / "missing");
    EXPECT_THROW(settings(), kv::FileNotFoundError);

    // The folder choice outlives this test, so the project's folder is put back before the
    // temporary one is deleted; later tests read their settings from it.
    kv::config::set_dir_for_tests(project);
    EXPECT_EQ(settings().lookback, shipped);
    EXPECT_EQ(build_runs(ab).size(), 1u);
    std::filesystem::remove_all(dir);
}

TEST(RunSettings, MissingKeyIsNamed) {
    // Every key is present except break_gap_em, so the error can name only that one.
    kv::config::Record r = {{"angle_tol_deg", 5}, {"size_ratio", 1.3}, {"perp_tol_em", 0.5}, {"space_gap_em", 0.4},
                            {"lookback", 3}};
    try {
        detail::parse_settings(r);
        ADD_FAILURE() << "missing key accepted";
    } catch (const kv::KeyError& e) {
        EXPECT_NE(std::string(e.what()).find("break_gap_em"), std::string::npos) << e.what();
    }
}

// ---- Joining --------------------------------------------------------------------------------

TEST(BuildRuns, EmptyAndSingle) {
    EXPECT_TRUE(build_runs({}).empty());
    // Size and em are separate measures: the size of 7 is carried over from the character, while
    // the em of 10 comes from the height of its box.
    const auto runs = detail::build_runs({ch("Ø", 2, 3, 8, 13, 0, 7)}, test_settings());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, "Ø");
    EXPECT_EQ(runs[0].angle, 0);
    EXPECT_EQ(runs[0].size, 7);
    EXPECT_EQ(runs[0].em, 10);
    EXPECT_EQ(runs[0].advs, std::vector<double>{6});
    EXPECT_EQ(runs[0].chars.size(), 1u);
}

TEST(BuildRuns, GapsAndBlanks) {
    // Gap between the two characters, in points; em 10, SPACE_GAP 0.4, BREAK_GAP 1.5.
    struct Case { double gap; V want; };
    // Both limits are inclusive on the joining side. A gap of exactly 4 points (0.4 em) adds no
    // blank and one of exactly 15 (1.5 em) still joins with a blank, while 15.5 starts a new run.
    // A small overlap, here -2, counts as touching.
    for (const Case& c : {Case{0, {"AB"}}, Case{-2, {"AB"}}, Case{4, {"AB"}}, Case{4.5, {"A B"}}, Case{12, {"A B"}},
                          Case{15, {"A B"}}, Case{15.5, {"A", "B"}}}) {
        const auto runs = detail::build_runs({cell("A", 0), cell("B", 6 + c.gap)}, test_settings());
        EXPECT_EQ(texts(runs), c.want) << "gap " << c.gap;
    }
}

TEST(BuildRuns, InclusiveLimitsOfLineDirectionAndSize) {
    // Each case changes one property and keeps the gap at 0, so a split can come only from the
    // property named. The offset is measured between centre lines: with an em of 10, 5 points are
    // allowed and 5.01 are not. The size ratio works both ways, so 15 after 10 joins, as does 10
    // after 15, while 15 / 9.99 is about 1.502 and fails.
    struct Case { const char* what; Char second; bool joins; double first_size = 10; };
    for (const Case& c : {
             Case{"perp exactly PERP_TOL", cell("B", 6, 5), true},
             Case{"perp beyond PERP_TOL", cell("B", 6, 5.01), false},
             Case{"perp above, exactly", cell("B", 6, -5), true},
             Case{"angle exactly ANGLE_TOL", cell("B", 6, 0, 5), true},
             Case{"angle beyond ANGLE_TOL", cell("B", 6, 0, 5.5), false},
             Case{"angle across 0", cell("B", 6, 0, 356), true},
             Case{"size exactly SIZE_RATIO", cell("B", 6, 0, 0, 15), true},
             Case{"size beyond SIZE_RATIO", cell("B", 6, 0, 0, 15.01), false},
             Case{"size exactly the inverse", cell("B", 6, 0, 0, 10), true, 15},
             Case{"size below the inverse", cell("B", 6, 0, 0, 9.99), false, 15},
         }) {
        const auto runs = detail::build_runs({cell("A", 0, 0, 0, c.first_size), c.second}, test_settings());
        EXPECT_EQ(runs.size(), c.joins ? 1u : 2u) << c.what;
    }
}

// A ratio against zero has no useful value, so zero matches zero and nothing else. Otherwise
// characters without a known size could never form a word, or would attach to any neighbour.
TEST(BuildRuns, ZeroSizesJoinOnlyEachOther) {
    EXPECT_EQ(detail::build_runs({cell("A", 0, 0, 0, 0), cell("B", 6, 0, 0, 0)}, test_settings()).size(), 1u);
    EXPECT_EQ(detail::build_runs({cell("A", 0, 0, 0, 0), cell("B", 6, 0, 0, 10)}, test_settings()).size(), 2u);
    EXPECT_EQ(detail::build_runs({cell("A", 0, 0, 0, 10), cell("B", 6, 0, 0, 0)}, test_settings()).size(), 2u);
}

// Characters are taken in the order given and are not sorted by position. In the reversed list, B
// starts at 6 while the run of C ends at 18, a gap of -12 points, which is far more overlap than
// joining allows.
TEST(BuildRuns, OrderMatters) {
    const auto ltr = detail::build_runs({cell("A", 0), cell("B", 6), cell("C", 12)}, test_settings());
    EXPECT_EQ(texts(ltr), (V{"ABC"}));
    const auto rtl = detail::build_runs({cell("C", 12), cell("B", 6), cell("A", 0)}, test_settings());
    EXPECT_EQ(texts(rtl), (V{"C", "B", "A"}));
}

// The plus sign touches the run and its centre line is only 2.5 points off, within the allowed 5.
// Only the size ratio of 10 / 5 = 2 against the limit of 1.5 keeps the two texts apart.
TEST(BuildRuns, SmallTypeRightAfterTheNominalStaysApart) {
    // Ø20 in size 10, then "+0.1" in size 5 touching the last digit.
    std::vector<Char> cs = {cell("Ø", 0), cell("2", 6), cell("0", 12), ch("+", 18, 0, 21, 5, 0, 5),
                            ch("0", 21, 0, 24, 5, 0, 5), ch(".", 24, 0, 27, 5, 0, 5), ch("1", 27, 0, 30, 5, 0, 5)};
    EXPECT_EQ(texts(detail::build_runs(cs, test_settings())), (V{"Ø20", "+0.1"}));
}

// The second A overlaps the first completely, a gap of -6 points, so it cannot join and opens its
// own run. B then fits both runs with an error of 0, and the tie goes to the one opened first. The
// result lists runs in the order they were opened.
TEST(BuildRuns, RepeatedCharacterOpensARunAndTheOlderRunContinues) {
    const auto runs = detail::build_runs({cell("A", 0), cell("A", 0), cell("B", 6)}, test_settings());
    EXPECT_EQ(texts(runs), (V{"AB", "A"}));
}

// The two lines are 30 points apart, so a character can continue only its own line. With a
// lookback of 1 just the latest run is tried, which always belongs to the other line, and each of
// the six characters ends up alone.
TEST(BuildRuns, InterleavedLinesNeedALookbackOfTwo) {
    std::vector<Char> cs;
    for (int i = 0; i < 3; ++i) {
        cs.push_back(cell(std::string(1, char('a' + i)), 6.0 * i));
        cs.push_back(cell(std::string(1, char('x' + i)), 6.0 * i, 30));
    }
    EXPECT_EQ(texts(detail::build_runs(cs, test_settings(2))), (V{"abc", "xyz"}));
    EXPECT_EQ(detail::build_runs(cs, test_settings(1)).size(), 6u);
}

TEST(BuildRuns, RunsOlderThanTheWindowTakeNothing) {
    // Two runs opened after "A" push it out of a window of 2, however well B fits it.
    std::vector<Char> cs = {cell("A", 0), cell("P", 200, 100), cell("Q", 400, 200), cell("B", 6)};
    EXPECT_EQ(texts(detail::build_runs(cs, test_settings(2))), (V{"A", "P", "Q", "B"}));
    EXPECT_EQ(texts(detail::build_runs(cs, test_settings(3))), (V{"AB", "P", "Q"}));
}

// Both runs end at x = 6, since C lies over A and could not join it. B has no gap to either, but
// it is 1.5 points off the centre line of A and 0 off that of C. It therefore joins C, although
// the run of A was opened earlier.
TEST(BuildRuns, SmallestErrorWins) {
    // Two runs end near x = 12; B lies exactly after the second one.
    std::vector<Char> cs = {cell("A", 0, 2), cell("C", 0, 0.5), cell("B", 6, 0.5)};
    const auto runs = detail::build_runs(cs, test_settings());
    EXPECT_EQ(texts(runs), (V{"A", "CB"}));
}

// The run takes its angle from its first character and later ones do not shift it; averaging 0, 4
// and 0 would give about 1.33. Otherwise a long run could drift away from its starting direction
// through many small steps.
TEST(BuildRuns, JoiningKeepsTheRunsDirectionAndMeasuresAlongIt) {
    // The second character is at 4 degrees; the third follows along 0, not along 4.
    std::vector<Char> cs = {cell("A", 0), cell("B", 6, 0, 4), cell("C", 12, 0, 0)};
    const auto runs = detail::build_runs(cs, test_settings());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].angle, 0);
    EXPECT_EQ(runs[0].text, "ABC");
}

TEST(BuildRuns, EmIsTheMedianOfTheCharacters) {
    // The boxes are 10, 12 and 14 high around the same centre line at y = 5, so height is all that
    // differs. The median is 12. A fourth box 16 high makes the count even, and the middle pair
    // gives (12 + 14) / 2 = 13.
    std::vector<Char> three = {ch("a", 0, 0, 6, 10), ch("b", 6, -1, 12, 11), ch("c", 12, -2, 18, 12)};
    auto runs = detail::build_runs(three, test_settings());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].em, 12);
    EXPECT_EQ(runs[0].advs, (std::vector<double>{6, 6, 6}));
    three.push_back(ch("d", 18, -3, 24, 13));
    runs = detail::build_runs(three, test_settings());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].em, 13);
}

// Signs of a symbol font whose glyph boxes stand twice as tall as the digits beside them
// leave the run's em that of its digits, however many of them there are; a run of signs alone
// takes theirs.
TEST(BuildRuns, EmIsThatOfTheLettering) {
    // "90°±1°": the digits 10 high, the signs 22 high about the same centre line.
    const auto sign = [](const char* t, double x) { return ch(t, x, -6, x + 6, 16); };
    // Three digits and three signs are chosen on purpose: a plain median over all six heights
    // would be (10 + 22) / 2 = 16. Getting 10 shows that the signs are left out as long as there
    // is any lettering.
    const std::vector<Char> angle = {cell("9", 0), cell("0", 6), sign("°", 12), sign("±", 18), cell("1", 24),
                                     sign("°", 30)};
    auto runs = detail::build_runs(angle, test_settings());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, "90°±1°");
    EXPECT_EQ(runs[0].em, 10);
    EXPECT_EQ(run_em(angle), 10);
    runs = detail::build_runs({sign("⌀", 0), sign("±", 6)}, test_settings());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].em, 22);
    // Letters of CJK and ASCII are lettering, signs and other scripts are not.
    for (const char* t : {"7", "M", "x", "深"}) EXPECT_TRUE(lettering(cell(t, 0))) << t;
    // Text that is empty or holds more than one character is not lettering either, even when it
    // consists of digits.
    for (const char* t : {"°", "±", "⌀", "Ø", "□", "Ⓟ", ".", "", "12"}) EXPECT_FALSE(lettering(cell(t, 0))) << t;
}

// At 90 degrees a run moves towards smaller y: the box of "1" ends at its upper edge, y = 100,
// which is where the box of "2" begins, so the gap is 0.
TEST(BuildRuns, VerticalTextReadsBottomToTop) {
    // Boxes 10 wide and 6 high stacked upward: em is the width, the advance the height.
    std::vector<Char> cs = {ch("1", 0, 100, 10, 106, 90), ch("2", 0, 94, 10, 100, 90), ch("3", 0, 88, 10, 94, 90)};
    const auto runs = detail::build_runs(cs, test_settings());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, "123");
    EXPECT_EQ(runs[0].angle, 90);
    EXPECT_EQ(runs[0].em, 10);
    EXPECT_EQ(runs[0].advs, (std::vector<double>{6, 6, 6}));
}

TEST(BuildRuns, ConfiguredSettingsJoinAPlainWord) {
    const auto runs = build_runs({cell("M", 0), cell("1", 6), cell("0", 12)});
    EXPECT_EQ(texts(runs), (V{"M10"}));
}

TEST(TryAppend, ErrorIsGapPlusOffset) {
    // The braces fill the run by position: characters, text, angle, size, em, advances. The run
    // ends at x = 6 and the candidate starts at 8, one point lower, so the error is 2 + 1 = 3. The
    // gap of 0.2 em is too small for a blank.
    TRun r{{cell("A", 0)}, "A", 0, 10, 10, {6}};
    const auto t = detail::try_append(r, cell("B", 8, 1), test_settings());
    EXPECT_TRUE(t.ok);
    EXPECT_FALSE(t.space);
    EXPECT_DOUBLE_EQ(t.err, 3);
    const auto bad = detail::try_append(r, cell("B", 100), test_settings());
    EXPECT_FALSE(bad.ok);
    // A rejected candidate carries an infinite error, so it can never win a comparison for the
    // smallest one.
    EXPECT_EQ(bad.err, INF);
}

TEST(Plain, DropsOnlyBlanks) {
    // U+3000 is the ideographic space. It stays in the result, so only the ordinary space counts
    // as a blank here.
    TRun r{{cell("A", 0)}, "Ø20 +0.1\u3000x", 0, 10, 10, {6}};
    EXPECT_EQ(r.plain(), "Ø20+0.1\u3000x");
    r.text = "M10";
    EXPECT_EQ(r.plain(), "M10");
}

// ---- Geometry -------------------------------------------------------------------------------

TEST(RunGeometry, SingleCharacter) {
    TRun r{{ch("A", 2, 4, 8, 14)}, "A", 0, 10, 10, {6}};
    EXPECT_EQ(r.bbox(), (Rect{2, 4, 8, 14}));
    EXPECT_EQ(r.center(), (Point{5, 9}));
    EXPECT_NEAR(r.length(), 6, 1e-12);
    // The local origin is the start of the first character on the centre line, here (2, 9), so the
    // middle of the box lies half an advance along and 0 across.
    const auto [along, perp] = r.local(5, 9);
    EXPECT_NEAR(along, 3, 1e-12);
    EXPECT_NEAR(perp, 0, 1e-12);
}

TEST(RunGeometry, HorizontalRun) {
    TRun r{{cell("A", 10), cell("B", 16), cell("C", 30)}, "AB C", 0, 10, 10, {6, 6, 6}};
    // The run starts at (10, 5). A point before the start has a negative distance along, and one
    // below the centre line a positive distance across. The length includes the wide gap before C.
    const auto [along, perp] = r.local(7, 7);
    EXPECT_NEAR(along, -3, 1e-12);
    EXPECT_NEAR(perp, 2, 1e-12);
    EXPECT_NEAR(r.length(), 36 - 10, 1e-12);
}

TEST(RunGeometry, SlantedRun) {
    // This angle makes the direction exactly (0.8, -0.6) and the cross direction (0.6, 0.8). The
    // centres are 10 apart and half an advance of 2 is added at each end, giving 14. The start is
    // therefore (-1.6, 1.2), and the point (5.8, -0.6) lies 7 along and 3 across from it.
    const double angle = std::atan2(0.6, 0.8) * 180 / std::numbers::pi;
    TRun r{{ch("a", -1, -1, 1, 1, angle), ch("b", 7, -7, 9, -5, angle)}, "ab", angle, 10, 2, {4, 4}};
    EXPECT_EQ(r.bbox(), (Rect{-1, -7, 9, 1}));
    EXPECT_EQ(r.center(), (Point{4, -3}));
    EXPECT_NEAR(r.length(), 14, 1e-9);
    struct Case { double x, y, along, perp; };
    for (const Case& c : {Case{5.8, -0.6, 7, 3}, Case{0, 0, 2, 0}, Case{-1.6, 1.2, 0, 0}}) {
        const auto [along, perp] = r.local(c.x, c.y);
        EXPECT_NEAR(along, c.along, 1e-9) << c.x << "," << c.y;
        EXPECT_NEAR(perp, c.perp, 1e-9) << c.x << "," << c.y;
    }
}

TEST(RunGeometry, VerticalAndUpsideDown) {
    // The start is the lower edge, y = 106, so the point at y = 90 lies 16 along, past the length
    // of 12. Positive distances across now point to the right.
    TRun up{{ch("1", 0, 100, 10, 106, 90), ch("2", 0, 94, 10, 100, 90)}, "12", 90, 10, 10, {6, 6}};
    EXPECT_NEAR(up.length(), 106 - 94, 1e-9);
    EXPECT_GT(up.local(5, 90).first, up.length());
    EXPECT_GT(up.local(8, 100).second, 0);

    TRun flip{{ch("b", 6, 0, 12, 10, 180), ch("a", 0, 0, 6, 10, 180)}, "ba", 180, 10, 10, {6, 6}};
    EXPECT_NEAR(flip.length(), 12, 1e-9);
    EXPECT_GT(flip.local(6, 1).second, 0);  // above the centre line on the page
}

// Length depends only on the first and last characters. The raised middle one shifts the line that
// distances across are measured from, so a point at y = 5 that lies on the line of the even run
// counts as below that of the raised run, while its distance along is the same.
TEST(RunGeometry, LengthIgnoresTheMiddleAndARaisedCharacterMovesOnlyTheCentre) {
    TRun even{{cell("A", 0), cell("B", 6), cell("C", 12)}, "ABC", 0, 10, 10, {6, 6, 6}};
    TRun raised{{cell("A", 0), cell("B", 6, -4), cell("C", 12)}, "ABC", 0, 10, 10, {6, 6, 6}};
    TRun uneven{{cell("A", 0), cell("B", 2), cell("C", 12)}, "ABC", 0, 10, 10, {6, 6, 6}};
    EXPECT_NEAR(even.length(), 18, 1e-12);
    EXPECT_NEAR(raised.length(), 18, 1e-12);
    EXPECT_NEAR(uneven.length(), 18, 1e-12);
    EXPECT_LT(raised.center().second, even.center().second);
    EXPECT_NEAR(raised.local(4, 5).first, even.local(4, 5).first, 1e-12);
    EXPECT_GT(raised.local(4, 5).second, even.local(4, 5).second);
}

TEST(RunGeometry, NoCharactersOrNoAdvancesGiveNoValue) {
    TRun empty{};
    EXPECT_THROW(empty.bbox(), kv::InternalError);
    EXPECT_THROW(empty.center(), kv::InternalError);
    EXPECT_THROW(empty.length(), kv::InternalError);
    EXPECT_THROW(empty.local(0, 0), kv::InternalError);
    // Bounding box and centre need only the characters. Length and local coordinates also need the
    // advances to find the ends of the run, so they fail when those are absent.
    TRun no_advs{{cell("A", 0)}, "A", 0, 10, 10, {}};
    EXPECT_EQ(no_advs.bbox(), (Rect{0, 0, 6, 10}));
    EXPECT_EQ(no_advs.center(), (Point{3, 5}));
    EXPECT_THROW(no_advs.length(), kv::InternalError);
    EXPECT_THROW(no_advs.local(0, 0), kv::InternalError);
}

// ---- Oriented boxes -------------------------------------------------------------------------

TEST(OBoxTest, EdgeDistance) {
    const OBox b{10, 20, 0, 5, 2};
    const double d = std::sqrt(0.5);
    struct Case { double dx, dy, want; };
    // The distance runs from the centre to the first edge met, the smaller of 5 / |along| and 2 /
    // |across|, so the diagonal gives 2 / d. A component of 1e-9 or less counts as parallel to
    // that pair of edges, and when both are that small there is no edge to meet. The direction is
    // not normalised: 2e-9 gives 5 / 2e-9 = 2.5e9.
    for (const Case& c : {Case{1, 0, 5}, Case{-1, 0, 5}, Case{0, 1, 2}, Case{d, d, 2 / d}, Case{0, 0, INF},
                          Case{1e-9, 0, INF}, Case{2e-9, 0, 2.5e9}}) {
        const double got = b.edge_distance(c.dx, c.dy);
        // Infinity is compared for equality because the difference of two infinities is not a
        // number. The other tolerance scales with the expected value, as 2.5e9 cannot be held to a
        // fixed 1e-9.
        if (std::isinf(c.want)) EXPECT_EQ(got, INF) << c.dx << "," << c.dy;
        else EXPECT_NEAR(got, c.want, 1e-9 * c.want) << c.dx << "," << c.dy;
    }
}

TEST(OBoxTest, CornersExact) {
    const OBox b{10, 20, 0, 5, 2};
    EXPECT_EQ(b.corners(), (std::array<Point, 4>{Point{5, 18}, Point{15, 18}, Point{15, 22}, Point{5, 22}}));
    // The margin is added to both half extents, 5 + 1 and 2 + 1, so each side moves outward by the
    // full margin.
    EXPECT_EQ(b.corners(1.0), (std::array<Point, 4>{Point{4, 17}, Point{16, 17}, Point{16, 23}, Point{4, 23}}));
}

TEST(OBoxTest, CornersTurnWithTheText) {
    const OBox b{0, 0, 90, 5, 2};
    // Corners follow the reading direction, not the page: start and end on the head side, then end
    // and start on the foot side. At 90 degrees the first is 5 back along the text and 2 towards
    // its head, which is (-2, 5).
    const std::array<Point, 4> want = {Point{-2, 5}, Point{-2, -5}, Point{2, -5}, Point{2, 5}};
    const auto got = b.corners();
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i].first, want[i].first, 1e-12) << i;
        EXPECT_NEAR(got[i].second, want[i].second, 1e-12) << i;
    }
}

TEST(OBoxTest, NearestPoint) {
    const OBox b{10, 20, 0, 5, 2};
    struct Case { double x, y, wx, wy; };
    // A point inside comes back unchanged. Outside, each coordinate is limited to the box on its
    // own, so (12, 40) drops onto the edge at y = 22 and (30, 30), beyond both limits, lands on
    // the corner (15, 22).
    for (const Case& c : {Case{12, 21, 12, 21}, Case{12, 40, 12, 22}, Case{0, 20, 5, 20}, Case{30, 30, 15, 22}}) {
        const auto [x, y] = b.nearest_point(c.x, c.y);
        EXPECT_NEAR(x, c.wx, 1e-12);
        EXPECT_NEAR(y, c.wy, 1e-12);
    }
}

TEST(OrientedBox, Examples) {
    const TRun a{{ch("A", 0, 0, 10, 12)}, "A", 0, 10, 12, {10}};
    EXPECT_EQ(oriented_box({a}, 0), (OBox{5, 6, 0, 5, 6}));

    const TRun v{{ch("1", 0, 0, 12, 10, 90)}, "1", 90, 10, 12, {10}};
    const OBox bv = oriented_box({v}, 90);
    EXPECT_NEAR(bv.cx, 6, 1e-9);
    EXPECT_NEAR(bv.cy, 5, 1e-9);
    EXPECT_NEAR(bv.half_len, 5, 1e-9);
    EXPECT_NEAR(bv.half_h, 6, 1e-9);

    const TRun small{{ch("b", 20, 4, 26, 12)}, "b", 0, 7, 8, {6}};
    // The box spans both runs, x from 0 to 26 and y from 0 to 12, which puts the centre at (13,
    // 6). The order of the runs makes no difference.
    EXPECT_EQ(oriented_box({a, small}, 0), (OBox{13, 6, 0, 13, 6}));
    EXPECT_EQ(oriented_box({small, a}, 0), (OBox{13, 6, 0, 13, 6}));
    const std::vector<const TRun*> ptrs = {&a, &small};
    EXPECT_EQ(oriented_box(ptrs, 0), (OBox{13, 6, 0, 13, 6}));

    // Only as many characters as stored advances; the angle is kept as given.
    const TRun short_advs{{ch("A", 0, 0, 10, 12), ch("B", 100, 0, 110, 12)}, "AB", 0, 10, 12, {10}};
    // The second character has no advance and is skipped; counting it would stretch the box to x =
    // 110.
    EXPECT_EQ(oriented_box({short_advs}, 0), (OBox{5, 6, 0, 5, 6}));
    EXPECT_EQ(oriented_box({a}, 450).angle, 450);
}

TEST(OrientedBox, NoCharactersIsAnInternalError) {
    EXPECT_THROW(oriented_box(std::vector<TRun>{}, 0), kv::InternalError);
    EXPECT_THROW(oriented_box(std::vector<TRun>{TRun{}}, 0), kv::InternalError);
    // This run has a character but no advance to go with it, so nothing is left to measure, just
    // as with no runs at all.
    EXPECT_THROW(oriented_box(std::vector<TRun>{TRun{{cell("A", 0)}, "A", 0, 10, 10, {}}}, 0), kv::InternalError);
}
