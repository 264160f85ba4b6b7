/*
 * Checks the fit lookup `deviations`, which turns a code such as H7 and a size in mm into an upper
 * and a lower limit deviation, or into no value plus a reason. The expected limits come from
 * printed tables for the project's own configuration and from hand arithmetic for a tiny one. Both
 * fixtures point the shared configuration loader at a folder and drop its cache before the test
 * body runs, so the choice of tables must come before the first lookup. Two further tests look at
 * the parts beneath: the index of the size step and the pattern for codes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "config_dirs.hpp"
#include "grammar/fits_internal.hpp"
#include "util/errors.hpp"
#include "util/regex.hpp"

namespace {

using kv::fits::deviations;

// One lookup that must succeed. Both limits are signed and in mm, with the upper one first, the
// order in which `deviations` returns its pair.
struct Known {
    const char* code;
    double size;
    double upper;  // mm
    double lower;
};

// Selects the project tables again before each test, since the loader's folder is shared state
// that the small-table fixture also changes.
class FitsProjectTables : public ::testing::Test {
protected:
    void SetUp() override { grammar_tables::use_project_config(); }
};

// Limit deviations as printed in the ISO 286-2 / GB/T 1800.2 tables.
TEST_F(FitsProjectTables, KnownLimitDeviations) {
    // Worked example for K7 at 25 mm, in micrometres: k has ei = 2, and Δ = IT7 - IT6 = 21 - 13 =
    // 8, so ES = -2 + 8 = 6 and EI = 6 - 21 = -15. For js7 at 25 mm, the odd IT7 of 21 drops to 20
    // and gives ±10, while JS6 at 15 mm keeps its 11 and gives ±5.5.
    const Known cases[] = {
        {"H7", 20, 0.021, 0},        {"H7", 30, 0.021, 0},         {"H7", 30.001, 0.025, 0},
        {"H6", 250, 0.029, 0},       {"H11", 480, 0.400, 0},       {"H8", 3, 0.014, 0},
        {"h6", 10, 0, -0.009},       {"h7", 50, 0, -0.025},        {"h14", 2, 0, -0.25},
        {"h01", 2, 0, -0.0003},      {"h0", 100, 0, -0.0015},      {"h1", 400, 0, -0.007},
        {"f6", 57.5, -0.030, -0.049},{"f7", 25, -0.020, -0.041},   {"g6", 25, -0.007, -0.020},
        {"e8", 60, -0.060, -0.106},  {"d9", 12, -0.050, -0.093},   {"c11", 40, -0.120, -0.280},
        {"b11", 5, -0.140, -0.215},  {"a11", 200, -0.660, -0.950},
        {"k6", 2, 0.006, 0},         {"k6", 25, 0.015, 0.002},     {"k6", 60, 0.021, 0.002},
        {"k5", 150, 0.021, 0.003},   {"k7", 450, 0.068, 0.005},    {"k8", 25, 0.033, 0},
        {"k3", 25, 0.004, 0},        {"m6", 40, 0.025, 0.009},     {"m5", 8, 0.012, 0.006},
        {"n6", 35, 0.033, 0.017},    {"n5", 200, 0.051, 0.031},    {"p6", 100, 0.059, 0.037},
        {"p7", 18, 0.036, 0.018},    {"r6", 70, 0.062, 0.043},     {"r6", 60, 0.060, 0.041},
        {"r7", 230, 0.130, 0.084},   {"s6", 50, 0.059, 0.043},     {"s7", 150, 0.140, 0.100},
        {"s6", 300, 0.202, 0.170},   {"t6", 28, 0.054, 0.041},     {"t6", 36, 0.064, 0.048},
        {"u6", 40, 0.076, 0.060},    {"u7", 110, 0.179, 0.144},    {"v6", 16, 0.050, 0.039},
        {"x6", 12, 0.051, 0.040},    {"y6", 110, 0.276, 0.254},    {"z6", 20, 0.086, 0.073},
        {"F8", 25, 0.053, 0.020},    {"G7", 15, 0.024, 0.006},     {"E9", 45, 0.112, 0.050},
        {"D10", 100, 0.260, 0.120},  {"C11", 8, 0.170, 0.080},     {"A11", 200, 0.950, 0.660},
        {"B12", 300, 1.060, 0.540},  {"G6", 5, 0.012, 0.004},
        // K to U: from the shaft's ei with Δ up to IT8 (K, M, N) or IT7 (P on); keyway N9/P9.
        {"K7", 25, 0.006, -0.015},   {"M7", 25, 0, -0.021},        {"N7", 25, -0.007, -0.028},
        {"P7", 25, -0.014, -0.035},  {"S7", 60, -0.042, -0.072},   {"R7", 15, -0.016, -0.034},
        {"K6", 25, 0.002, -0.011},   {"K8", 15, 0.008, -0.019},    {"M8", 15, 0.002, -0.025},
        {"N8", 15, -0.003, -0.030},  {"K7", 2, 0, -0.010},         {"N7", 2, -0.004, -0.014},
        {"N9", 10, 0, -0.036},       {"N9", 14, 0, -0.043},        {"N9", 2, -0.004, -0.029},
        {"P9", 8, -0.015, -0.051},   {"P9", 14, -0.018, -0.061},   {"P9", 2, -0.006, -0.031},
        {"M6", 300, -0.009, -0.041}, {"M6", 200, -0.008, -0.037},  {"U7", 40, -0.051, -0.076},
        // js / JS: symmetric; an odd IT is rounded down to even only in grades 7 to 11.
        {"js6", 25, 0.0065, -0.0065},{"JS6", 15, 0.0055, -0.0055}, {"js5", 25, 0.0045, -0.0045},
        {"js7", 25, 0.010, -0.010},  {"JS7", 40, 0.012, -0.012},   {"Js8", 25, 0.016, -0.016},
        {"js9", 15, 0.021, -0.021},  {"js11", 5, 0.037, -0.037},   {"js12", 350, 0.285, -0.285},
        {"js13", 20, 0.165, -0.165}, {"js3", 5, 0.00125, -0.00125},{"JS10", 60, 0.060, -0.060},
    };
    // The limits are compared exactly, without a tolerance, so `deviations` has to return the very
    // double nearest to the printed decimal. A sum in mm that carries a rounding error in its last
    // bit would fail here.
    for (const auto& c : cases) {
        auto [dev, why] = deviations(c.code, c.size);
        ASSERT_TRUE(dev.has_value()) << c.code << " @" << c.size << ": " << why;
        EXPECT_EQ(dev->first, c.upper) << c.code << " @" << c.size;
        EXPECT_EQ(dev->second, c.lower) << c.code << " @" << c.size;
        EXPECT_EQ(why, std::string(c.code) + " 按 GB/T 1800.2 查表");
    }
}

// The holes K to U that are derived from their shaft's lower deviation, at every bound of the
// size steps and just past it, against the printed tables (ES / EI in micrometres, one pair per
// size step: up to 3, 3 to 6, ..., 450 to 500). A bound belongs to the step it closes, so a hole
// of exactly 3 mm mirrors its shaft as the smallest sizes do, and one just over it takes Δ.
TEST_F(FitsProjectTables, DerivedHolesAtTheBoundsOfTheSizeSteps) {
    // Upper bounds of the size steps in mm, each belonging to the step it closes. Entry i goes
    // with `steps[i]` in every row below, so the two orders must stay the same.
    const double bounds[25] = {3,   6,   10,  14,  18,  24,  30,  40,  50,  65,  80,  100, 120,
                               140, 160, 180, 200, 225, 250, 280, 315, 355, 400, 450, 500};
    using D = std::pair<int, int>;
    // Expected ES and EI as whole micrometres for one hole code, one pair per entry of `bounds`.
    struct Row {
        const char* code;
        D steps[25];
    };
    // Neighbouring steps may share their IT yet differ in the basic deviation, which is why all 25
    // are listed. R7 at 65 mm: r has ei = 41 and Δ = 30 - 19 = 11, so ES = -30 and EI = -60. At 80
    // mm ei is 43 with the same Δ, which gives -32 and -62.
    const Row rows[] = {
        {"K7", {{0, -10}, {3, -9}, {5, -10}, {6, -12}, {6, -12}, {6, -15}, {6, -15}, {7, -18}, {7, -18},
                {9, -21}, {9, -21}, {10, -25}, {10, -25}, {12, -28}, {12, -28}, {12, -28}, {13, -33},
                {13, -33}, {13, -33}, {16, -36}, {16, -36}, {17, -40}, {17, -40}, {18, -45}, {18, -45}}},
        {"M7", {{-2, -12}, {0, -12}, {0, -15}, {0, -18}, {0, -18}, {0, -21}, {0, -21}, {0, -25}, {0, -25},
                {0, -30}, {0, -30}, {0, -35}, {0, -35}, {0, -40}, {0, -40}, {0, -40}, {0, -46}, {0, -46},
                {0, -46}, {0, -52}, {0, -52}, {0, -57}, {0, -57}, {0, -63}, {0, -63}}},
        {"N7", {{-4, -14}, {-4, -16}, {-4, -19}, {-5, -23}, {-5, -23}, {-7, -28}, {-7, -28}, {-8, -33},
                {-8, -33}, {-9, -39}, {-9, -39}, {-10, -45}, {-10, -45}, {-12, -52}, {-12, -52}, {-12, -52},
                {-14, -60}, {-14, -60}, {-14, -60}, {-14, -66}, {-14, -66}, {-16, -73}, {-16, -73},
                {-17, -80}, {-17, -80}}},
        {"P7", {{-6, -16}, {-8, -20}, {-9, -24}, {-11, -29}, {-11, -29}, {-14, -35}, {-14, -35}, {-17, -42},
                {-17, -42}, {-21, -51}, {-21, -51}, {-24, -59}, {-24, -59}, {-28, -68}, {-28, -68},
                {-28, -68}, {-33, -79}, {-33, -79}, {-33, -79}, {-36, -88}, {-36, -88}, {-41, -98},
                {-41, -98}, {-45, -108}, {-45, -108}}},
        {"R7", {{-10, -20}, {-11, -23}, {-13, -28}, {-16, -34}, {-16, -34}, {-20, -41}, {-20, -41},
                {-25, -50}, {-25, -50}, {-30, -60}, {-32, -62}, {-38, -73}, {-41, -76}, {-48, -88},
                {-50, -90}, {-53, -93}, {-60, -106}, {-63, -109}, {-67, -113}, {-74, -126}, {-78, -130},
                {-87, -144}, {-93, -150}, {-103, -166}, {-109, -172}}},
        {"K8", {{0, -14}, {5, -13}, {6, -16}, {8, -19}, {8, -19}, {10, -23}, {10, -23}, {12, -27}, {12, -27},
                {14, -32}, {14, -32}, {16, -38}, {16, -38}, {20, -43}, {20, -43}, {20, -43}, {22, -50},
                {22, -50}, {22, -50}, {25, -56}, {25, -56}, {28, -61}, {28, -61}, {29, -68}, {29, -68}}},
        {"N8", {{-4, -18}, {-2, -20}, {-3, -25}, {-3, -30}, {-3, -30}, {-3, -36}, {-3, -36}, {-3, -42},
                {-3, -42}, {-4, -50}, {-4, -50}, {-4, -58}, {-4, -58}, {-4, -67}, {-4, -67}, {-4, -67},
                {-5, -77}, {-5, -77}, {-5, -77}, {-5, -86}, {-5, -86}, {-5, -94}, {-5, -94}, {-6, -103},
                {-6, -103}}},
        {"P8", {{-6, -20}, {-12, -30}, {-15, -37}, {-18, -45}, {-18, -45}, {-22, -55}, {-22, -55}, {-26, -65},
                {-26, -65}, {-32, -78}, {-32, -78}, {-37, -91}, {-37, -91}, {-43, -106}, {-43, -106},
                {-43, -106}, {-50, -122}, {-50, -122}, {-50, -122}, {-56, -137}, {-56, -137}, {-62, -151},
                {-62, -151}, {-68, -165}, {-68, -165}}},
    };
    // The wanted micrometres are divided by 1000 here, so the comparison allows 1e-9 mm, far below
    // the finest table value. A failed ASSERT leaves only this lambda, and the loops below carry
    // on with the next size.
    const auto expect = [](const char* code, double size, D want) {
        const auto [dev, why] = deviations(code, size);
        ASSERT_TRUE(dev.has_value()) << code << " @" << size << ": " << why;
        EXPECT_NEAR(dev->first, want.first / 1000.0, 1e-9) << code << " @" << size;
        EXPECT_NEAR(dev->second, want.second / 1000.0, 1e-9) << code << " @" << size;
    };
    for (const Row& r : rows) {
        for (std::size_t i = 0; i < 25; ++i) {
            expect(r.code, bounds[i], r.steps[i]);
            // One micrometre past a bound must already give the next step's pair: K7 is 0/-10 at 3
            // mm and 3/-9 at 3.001 mm. The last bound has no next step, hence the guard.
            if (i + 1 < 25) expect(r.code, bounds[i] + 0.001, r.steps[i + 1]);
        }
        // Past the last bound there must be no value at all, not the last step carried on.
        EXPECT_FALSE(deviations(r.code, 500.001).first.has_value()) << r.code;
    }
    // Grades without Δ: up to 3 mm the mirrored shaft, past it the rule of the letter above its
    // Δ grade (K: none, N: ES 0, M and P: mirrored).
    expect("K9", 3, {0, -25});
    // The mirrored k holds only up to 3 mm in this grade. Above that there is no rule for K, so
    // the answer is the reason text instead of limits.
    EXPECT_EQ(deviations("K9", 3.001).second, "K9 还没收进配合表，请人工填上下限");
    expect("N9", 3, {-4, -29});
    expect("N9", 3.001, {0, -30});
    expect("M9", 3, {-2, -27});
    expect("M9", 3.001, {-4, -34});
    // M6 at 250 to 315 mm is the standard's own exception to ES = -ei + Δ, in both of its steps
    // and in no other.
    expect("M6", 250, {-8, -37});
    // The usual rule would give ES = -20 + 9 = -11 here, but the standard prints -9. EI then
    // follows from IT6 = 32 as -9 - 32 = -41.
    expect("M6", 250.001, {-9, -41});
    // 280 mm is a bound inside the exception, so it is tried on both sides. A rule tied to a
    // single size step would miss one of them.
    expect("M6", 280, {-9, -41});
    expect("M6", 280.001, {-9, -41});
    expect("M6", 315, {-9, -41});
    expect("M6", 315.001, {-10, -46});
}

// One lookup that must fail, with the complete text it has to return.
struct Absent {
    const char* code;
    double size;
    const char* why;
};

TEST_F(FitsProjectTables, WhatCannotBeLookedUpIsAbsentWithTheReason) {
    // The texts tell the kinds of failure apart: a string that is no fit code, a size out of
    // range, a grade without an IT row, a letter without a usable rule, and a letter that starts
    // only at a larger size. K7 at 600 mm shows that the size range is reported for a derived hole
    // too. Sizes appear in their short form, 600mm but 500.5mm.
    const Absent cases[] = {
        // J has tables of its own, K beyond IT8 and Δ below IT3 none, and a capital X is more
        // often a times sign than a hole: never guessed.
        {"J7", 25, "J7 还没收进配合表，请人工填上下限"},
        {"X7", 25, "X7 还没收进配合表，请人工填上下限"},
        {"K9", 25, "K9 还没收进配合表，请人工填上下限"},
        {"N2", 25, "N2 还没收进配合表，请人工填上下限"},
        {"T7", 20, "T7 在 20mm 没有规定基本偏差，请人工填上下限"},
        {"j6", 25, "j6 还没收进配合表，请人工填上下限"},
        {"l7", 25, "l7 还没收进配合表，请人工填上下限"},
        // The standard gives t, v and y only from some size on.
        {"t6", 20, "t6 在 20mm 没有规定基本偏差，请人工填上下限"},
        {"v6", 12, "v6 在 12mm 没有规定基本偏差，请人工填上下限"},
        {"y7", 18, "y7 在 18mm 没有规定基本偏差，请人工填上下限"},
        {"H7", 600, "600mm 超出配合表的尺寸范围（≤500）"},
        {"H7", 500.5, "500.5mm 超出配合表的尺寸范围（≤500）"},
        {"H7", 0, "0mm 超出配合表的尺寸范围（≤500）"},
        {"H7", -2.5, "-2.5mm 超出配合表的尺寸范围（≤500）"},
        {"K7", 600, "600mm 超出配合表的尺寸范围（≤500）"},
        {"h06", 20, "IT06 级还没收进配合表，请人工填上下限"},
        {"H19", 20, "IT19 级还没收进配合表，请人工填上下限"},
        {"I7", 20, "「I7」不是配合代号"},
        {"o6", 20, "「o6」不是配合代号"},
        {"h7.5", 20, "「h7.5」不是配合代号"},
        {"H123", 20, "「H123」不是配合代号"},
        {"H", 20, "「H」不是配合代号"},
        {"H 7", 20, "「H 7」不是配合代号"},
        {"za6", 20, "「za6」不是配合代号"},
        {"jS7", 20, "「jS7」不是配合代号"},
        {"", 20, "「」不是配合代号"},
    };
    for (const auto& c : cases) {
        auto [dev, why] = deviations(c.code, c.size);
        EXPECT_FALSE(dev.has_value()) << c.code << " @" << c.size;
        EXPECT_EQ(why, c.why) << c.code << " @" << c.size;
    }
    // NaN compares false with every bound, so a range check written only as "too small or too
    // large" would let it through.
    EXPECT_FALSE(deviations("H7", std::nan("")).first.has_value());
    // The byte 0xFF never occurs in valid UTF-8, so this code must be refused as malformed input
    // without disturbing the lookup.
    EXPECT_FALSE(deviations("H\xff", 20).first.has_value());
    // The explicit length keeps the NUL inside the string. Without it the argument would end after
    // "H7" and the lookup would succeed.
    EXPECT_FALSE(deviations(std::string("H7\0", 3), 20).first.has_value());
}

TEST_F(FitsProjectTables, ZeroDeviationsHaveNoSign) {
    // -0.0 == 0.0 holds, so the comparisons in the other tests cannot notice a negative zero,
    // which arises easily when a shaft deviation of 0 is mirrored for a hole. Only the sign bit
    // shows it.
    auto hole = deviations("H7", 20).first;
    auto shaft = deviations("h7", 20).first;
    auto k8 = deviations("k8", 20).first;
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(hole && shaft && k8);
    EXPECT_FALSE(std::signbit(hole->second));
    EXPECT_FALSE(std::signbit(shaft->first));
    EXPECT_FALSE(std::signbit(k8->second));
}

TEST_F(FitsProjectTables, EveryRowCoversEveryStep) {
    // One step index is used to read the IT row and the deviation row alike, so every row needs
    // exactly as many entries as there are upper bounds. Rows in `shaft_lower` are objects and
    // keep their numbers under "values".
    const auto& t = kv::config::load("fits");
    const std::size_t n = t.at("upper_bounds").size();
    for (const auto& [g, row] : t.at("it").items()) EXPECT_EQ(row.size(), n) << "it " << g;
    for (const auto& [l, row] : t.at("shaft_upper").items()) EXPECT_EQ(row.size(), n) << l;
    for (const auto& [l, row] : t.at("shaft_lower").items()) EXPECT_EQ(row.at("values").size(), n) << l;
    // IT grows with the size and the grade.
    for (const auto& [g, row] : t.at("it").items())
        for (std::size_t i = 1; i < n; ++i) EXPECT_LE(row[i - 1].get<double>(), row[i].get<double>()) << g;
}

// The step is a zero-based index into the upper bounds, each bound included: 30 is the seventh
// bound and gives 6. Positive sizes below the first bound fall into step 0, while zero, negative
// sizes and sizes past the last bound have no step.
TEST_F(FitsProjectTables, StepOfASize) {
    const auto& t = kv::config::load("fits");
    EXPECT_EQ(kv::fits::detail::step(t, 3), 0u);
    EXPECT_EQ(kv::fits::detail::step(t, 0.1), 0u);
    EXPECT_EQ(kv::fits::detail::step(t, 3.0001), 1u);
    EXPECT_EQ(kv::fits::detail::step(t, 30), 6u);
    EXPECT_EQ(kv::fits::detail::step(t, 500), 24u);
    EXPECT_EQ(kv::fits::detail::step(t, 500.01), std::nullopt);
    EXPECT_EQ(kv::fits::detail::step(t, 0), std::nullopt);
    EXPECT_EQ(kv::fits::detail::step(t, -1), std::nullopt);
}

// Small tables that show the rules themselves.
const char* const SMALL = R"({
  "upper_bounds": [10, 500.0],
  "it": {"6": [11, 11], "7": [25, 21], "8": [30, 40], "06": [1, 1], "4": [2.5, 3]},
  "shaft_upper": {"f": [-20, -20], "h": [0, 0], "c": [-50, -60]},
  "shaft_lower": {"k": {"values": [1, 2], "grades": [4, 5, 6, 7]},
                  "m": {"values": [3, 4], "grades": [6], "other_grades": -1},
                  "p": {"values": [5, 6]},
                  "f": {"values": [99, 99]}},
  "hole_from_shaft": ["F", "H"]
})";

// Runs on two size steps only, up to 10 mm and above 10 up to 500 mm, with made-up numbers that
// make each rule easy to follow by hand.
class FitsSmallTables : public ::testing::Test {
protected:
    void SetUp() override { grammar_tables::use_config_text("fits", SMALL); }
    // Puts the project tables back even when a test has written another table in its body, so
    // later tests do not read these numbers.
    void TearDown() override { grammar_tables::use_project_config(); }
};

TEST_F(FitsSmallTables, Rules) {
    // A case with `std::nullopt` must fail with the text in `why`; otherwise `why` is the note
    // that goes with a successful lookup.
    struct Case {
        const char* code;
        double size;
        std::optional<std::pair<double, double>> dev;
        const char* why;
    };
    using P = std::pair<double, double>;
    // In micrometres: F7 at 20 mm mirrors f, so EI = 20 and ES = 20 + 21 = 41. C7 fails although
    // c7 works, because "hole_from_shaft" does not list C. The 99 for f is never used, as
    // "shaft_upper" has f too. k8 lies outside the grades of k and falls back to 0, whereas m7
    // takes the -1 of "other_grades" and gets 21 - 1 = 20 on top. p names no grades, so p8 is
    // simply 6 and 6 + 40 = 46.
    const Case cases[] = {
        {"F7", 20, P{0.041, 0.02}, "F7 按 GB/T 1800.2 查表"},
        {"f7", 20, P{-0.02, -0.041}, "f7 按 GB/T 1800.2 查表"},
        {"C7", 20, std::nullopt, "孔 C7 还没收进配合表，请人工填上下限"},
        {"c7", 20, P{-0.06, -0.081}, "c7 按 GB/T 1800.2 查表"},
        {"JS7", 5, P{0.012, -0.012}, "JS7 按 GB/T 1800.2 查表"},
        {"Js7", 5, P{0.012, -0.012}, "Js7 按 GB/T 1800.2 查表"},
        {"js7", 5, P{0.012, -0.012}, "js7 按 GB/T 1800.2 查表"},
        {"js7", 20, P{0.010, -0.010}, "js7 按 GB/T 1800.2 查表"},
        {"js6", 5, P{0.0055, -0.0055}, "js6 按 GB/T 1800.2 查表"},
        {"JS6", 5, P{0.0055, -0.0055}, "JS6 按 GB/T 1800.2 查表"},
        {"K7", 5, std::nullopt, "K7 还没收进配合表，请人工填上下限"},
        {"k6", 5, P{0.012, 0.001}, "k6 按 GB/T 1800.2 查表"},
        {"k8", 5, P{0.03, 0}, "k8 按 GB/T 1800.2 查表"},
        {"m6", 20, P{0.015, 0.004}, "m6 按 GB/T 1800.2 查表"},
        {"m7", 20, P{0.02, -0.001}, "m7 按 GB/T 1800.2 查表"},
        {"p8", 20, P{0.046, 0.006}, "p8 按 GB/T 1800.2 查表"},
        {"h4", 5, P{0, -0.0025}, "h4 按 GB/T 1800.2 查表"},
        {"h06", 5, P{0, -0.001}, "h06 按 GB/T 1800.2 查表"},
        {"h9", 5, std::nullopt, "IT9 级还没收进配合表，请人工填上下限"},
        {"H7", 10, P{0.025, 0}, "H7 按 GB/T 1800.2 查表"},
        {"H7", 10.0001, P{0.021, 0}, "H7 按 GB/T 1800.2 查表"},
        {"H7", 501, std::nullopt, "501mm 超出配合表的尺寸范围（≤500.0）"},
        {"x7", 5, std::nullopt, "x7 还没收进配合表，请人工填上下限"},
    };
    for (const auto& c : cases) {
        auto [dev, why] = deviations(c.code, c.size);
        // Compares the optionals as a whole, so an unexpected value fails just as a missing one
        // does.
        EXPECT_EQ(dev, c.dev) << c.code << " @" << c.size;
        EXPECT_EQ(why, c.why) << c.code << " @" << c.size;
    }
}

// A damaged table has to raise an error, unlike a code that is merely absent and comes back with a
// reason. The size of 5 mm falls into the second step, where the IT row has no entry.
TEST_F(FitsSmallTables, RowShorterThanTheStepsIsAConfigurationError) {
    grammar_tables::use_config_text("fits", R"({"upper_bounds": [3, 6], "it": {"7": [10]},
        "shaft_upper": {"h": [0, 0]}, "shaft_lower": {}, "hole_from_shaft": ["H"]})");
    EXPECT_THROW(deviations("h7", 5), kv::ValueError);
    // Now the row has the right length but holds a string at the entry being read, so a check of
    // the length alone would not catch it.
    grammar_tables::use_config_text("fits", R"({"upper_bounds": [3, 6], "it": {"7": [10, "x"]},
        "shaft_upper": {"h": [0, 0]}, "shaft_lower": {}, "hole_from_shaft": ["H"]})");
    EXPECT_THROW(deviations("h7", 5), kv::ValueError);
}

// Needs no fixture, as the pattern judges only the spelling of a code and not whether tables exist
// for it. The whole string has to fit: "h7.5" and "H123" begin like valid codes and are still
// refused. "Js7" is accepted beside "JS7" and "js7", but "jS7" is not.
TEST(FitCode, PatternAcceptsOnlyFitCodes) {
    for (const char* ok : {"H7", "f6", "js6", "JS7", "Js7", "h06", "Z9"})
        EXPECT_TRUE(kv::fits::FIT().match(ok)) << ok;
    for (const char* bad : {"I7", "o6", "h7.5", "H123", "H", "H 7", "za6", "jS7", "7H", "ZC8"})
        EXPECT_FALSE(kv::fits::FIT().match(bad)) << bad;
}

}  // namespace
