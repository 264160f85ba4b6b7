// The parsed dimension record: limits, tolerance band and the rounding of limits.
#include <gtest/gtest.h>

#include <cmath>

#include "grammar/dimparse.hpp"

namespace dp = kv::dimparse;

namespace {

// Checks the limits a ParsedDim works out from its nominal, deviations, limit word and category,
// then the defaults of a new record and the joining of notes. A table row pairs a record with the
// answers expected of it. An empty optional there means that the limit or band does not exist.
struct LimitCase {
    const char* what;
    dp::ParsedDim d;
    bool has_tol;
    std::optional<double> usl, lsl, band;
};

}  // namespace

// Deviations are signed and added to the nominal: 20 with +0.1 and -0.2 gives 20.1, 19.8 and a
// band of 0.3. A "max" or "min" keeps the bare nominal as its one limit, while "gdt" runs from 0
// to gdt_tol whatever the other fields say.
TEST(ParsedDimRecord, DerivedLimits) {
    const LimitCase cases[] = {
        {"fresh record", {.raw = "x"}, false, {}, {}, {}},
        {"two-sided", {.raw = "", .nominal = 20, .upper = 0.1, .lower = -0.2}, true, 20.1, 19.8, 0.3},
        {"lower absent", {.raw = "", .nominal = 20, .upper = 0.1}, false, {}, {}, {}},
        {"max", {.raw = "", .nominal = 10, .upper = 0.1, .lower = 0.0, .limit = "max"}, true, 10.0, {}, {}},
        {"min", {.raw = "", .nominal = 10, .upper = 0.1, .lower = 0.0, .limit = "min"}, true, {}, 10.0, {}},
        {"limit without nominal", {.raw = "", .limit = "max"}, false, {}, {}, {}},
        {"gdt",
         {.raw = "", .category = "gdt", .nominal = 5, .upper = 1, .lower = 1, .gdt_tol = 0.05, .limit = "max"},
         true, 0.05, 0.0, 0.05},
        {"gdt without tolerance", {.raw = "", .category = "gdt", .nominal = 5, .upper = 1, .lower = 1}, false, {}, {},
         {}},
        {"tie rounds to even", {.raw = "", .nominal = 0.0078125, .upper = 0.0, .lower = 0.0}, true, 0.007812, 0.007812,
         0.0},
        {"tie rounds up to even", {.raw = "", .nominal = 0.0234375, .upper = 0.0, .lower = 0.0}, true, 0.023438,
         0.023438, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.d.has_tolerance(), c.has_tol);
        // Equality is exact, so binary residue (0.1 + 0.2 is 0.30000000000000004) has to be
        // rounded off.
        EXPECT_EQ(c.d.usl(), c.usl);
        EXPECT_EQ(c.d.lsl(), c.lsl);
        EXPECT_EQ(c.d.tol_band(), c.band);
    }
}

TEST(ParsedDimRecord, FreshRecordDefaults) {
    const dp::ParsedDim d{.raw = "Ø20"};
    EXPECT_FALSE(d.category);
    EXPECT_EQ(d.confidence, dp::CONF_OK);
    EXPECT_TRUE(d.note.empty());
    EXPECT_FALSE(d.is_key);
    EXPECT_FALSE(d.is_reference);
}

TEST(ParsedDimRecord, NotesJoinedWithFullWidthSemicolon) {
    dp::ParsedDim d{.raw = ""};
    dp::add_note(d, "甲");
    EXPECT_EQ(d.note, "甲");
    dp::add_note(d, "乙");
    EXPECT_EQ(d.note, "甲；乙");
}
