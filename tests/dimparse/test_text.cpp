// Normalisation, degrees-minutes-seconds and deviation tokens.
#include <gtest/gtest.h>

#include <cmath>

#include "grammar/dimparse_internal.hpp"
#include "util/errors.hpp"

namespace dp = kv::dimparse;

// Checks the text steps on which reading a dimension rests: unifying characters, turning degrees,
// minutes and seconds into decimal degrees, and splitting deviations into signed number tokens.
// The first two are tables of input and exact output, and many rows hold text that must come
// through unchanged. The token tests cover both splitting a text and converting one token to a
// double.
TEST(Normalize, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"%%c20", "Ø20"},
        {"%%C20", "Ø20"},
        {"30%%d", "30°"},
        {"%%p0.1", "±0.1"},
        {"%c20", "%c20"},
        {"φ20", "Ø20"},
        {"Φ20", "Ø20"},
        {"∅20", "Ø20"},
        {"⌀20", "Ø20"},
        {"ø20", "Ø20"},
        {"ϕ20", "Ø20"},
        {"20−0.1", "20-0.1"},
        {"20–0.1", "20-0.1"},
        {"20—0.1", "20-0.1"},
        {"20﹣0.1", "20-0.1"},
        {"20－0.1", "20-0.1"},
        {"20士0.1", "20±0.1"},
        {"4×M6", "4XM6"},
        {"Ｍ１０", "M10"},
        {"１，５", "1.5"},
        {"％％ｃ20", "Ø20"},
        {"30°15′20″", "30°15'20\""},
        {"30°15′′", "30°15''"},
        {"1,5", "1.5"},
        {"1,500", "1.500"},
        {"1,2,3", "1.2.3"},
        {"1, 5", "1, 5"},
        {"R,5", "R,5"},
        {"Ø20 \t H7\n", "Ø20 H7"},
        {"Ø20\u00a0H7\u3000", "Ø20 H7"},
        {"", ""},
        {" \t\n", ""},
        {"30º", "30o"},
        // A degree sign set apart from its number belongs to it; one after a blank alone stays.
        {"105 °±3 °", "105°±3°"},
        {"165.8  °", "165.8°"},
        {"30° 15'", "30° 15'"},
        {"A °", "A °"},
    };
    // A comma turns into a point only with a digit directly on both sides, so "1,500" reads 1.500
    // and "1, 5" stays. Full-width forms are folded as well, which lets "％％ｃ20" still count as a
    // %%c code.
    for (const auto& [in, out] : cases) EXPECT_EQ(dp::normalize(in), out) << in;
}

TEST(Dms, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"30°15'", "30.25°"},
        {"30°15'20\"", "30.2556°"},
        {"10°20'30\"", "10.3417°"},
        {"120°30'30\"", "120.508°"},
        {"30° 15' 20\"", "30.2556°"},
        {"45°30", "45.5°"},
        {"45°30 (2X)", "45.5° (2X)"},
        {"45°30(2X)", "45.5°(2X)"},
        {"60° 2", "60.0333°"},
        {"30°15x", "30°15x"},
        {"30°75'", "30°75'"},
        {"30'", "0.5°"},
        {"1230'", "20.5°"},
        {"15'30\"", "0.258333°"},
        {"20\"", "20\""},
        {"+0°15'", "+0.25°"},
        {"±30'", "±0.5°"},
        {"30°15'±10'", "30.25°±0.166667°"},
        {"90°0'", "90°"},
        {"0°0'1\"", "0.000278°"},
        {"30°", "30°"},
        {"30°15'20 \"", "30.25°20 \""},
        {"0.5'", "0.0.083333°"},
        {"1.30°15'", "1.30.25°"},
        {"30°15''", "30.25°'"},
        {"1000000°0'", "1e+06°"},
    };
    // Minutes count 1/60 and seconds 1/3600: 30°15'20" is 30.255556, printed with six significant
    // digits as 30.2556. After a degree sign 75 minutes is out of range and the text stays, but a
    // lone 1230' gives 20.5°.
    for (const auto& [in, out] : cases) EXPECT_EQ(dp::detail::dms(in), out) << in;
}

TEST(Tokens, NumReadsSignedTokens) {
    const std::pair<const char*, double> cases[] = {
        {"+0.025", 0.025}, {"-0.049", -0.049}, {"0.02", 0.02}, {"+ 0.1", 0.1},
        {"0.5°", 0.5},     {"-0.5°", -0.5},    {"+0", 0.0},    {"0.1", 0.1},
    };
    for (const auto& [tok, v] : cases) EXPECT_EQ(dp::detail::num(tok), v) << tok;
    const double nz = dp::detail::num("-0");
    // Negative zero compares equal to 0.0, so only signbit shows that the minus was kept.
    EXPECT_EQ(nz, 0.0);
    EXPECT_TRUE(std::signbit(nz));
    EXPECT_FALSE(std::signbit(dp::detail::num("+0")));
}

TEST(Tokens, NumRefusesNonNumbers) {
    // A general float parser such as strtod would accept "1e5" and "inf"; num must throw on both.
    for (const char* bad : {"±0.1", "", "°", "x", "1e5", "inf", "0.1/0.2"})
        EXPECT_THROW(dp::detail::num(bad), kv::ValueError) << bad;
}

TEST(Tokens, CollectedWithLeftover) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
        const char* leftover;
    };
    const Case cases[] = {
        {"+0.1/-0.2", {"+0.1", "-0.2"}, ""},
        {"± 0.1", {"±0.1"}, ""},
        {"+.05", {"05"}, "+."},
        {"0.1° x", {"0.1°"}, "x"},
        {"+ 0.025 max", {"+0.025"}, "max"},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        const auto t = dp::detail::tokens(c.text);
        // A blank between sign and digits is dropped from the token, and the slash between two
        // deviations does not count as leftover.
        EXPECT_EQ(t.tokens, c.tokens) << c.text;
        EXPECT_EQ(t.leftover, c.leftover) << c.text;
    }
}
