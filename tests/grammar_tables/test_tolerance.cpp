/*
 * Checks how a drawing's general tolerance is resolved from its JSON declaration, and how it then
 * gives a size its plus-minus deviation, from a fixed value or from a standard's step tables. Most
 * tests build a GeneralTolerance, send rows through run and compare both the deviation and the
 * Chinese explanation. The tables come from configuration that the tests share, so the fixtures
 * install what they need before each test, and the one with small tables restores the project's
 * configuration afterwards. The label and step lookup tests install none.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config_dirs.hpp"
#include "grammar/tolerance_internal.hpp"
#include "util/errors.hpp"

namespace {

using kv::tolerance::GeneralTolerance;
using kv::tolerance::general_deviation;
using kv::tolerance::resolve;
using Json = nlohmann::ordered_json;
using S = std::optional<std::string>;
using D = std::optional<double>;

// Expected when a tolerance has neither a value nor a usable standard; a missing standard and an
// empty one lead to the same text.
const char* const NOT_RECOGNISED =
    "图纸的未注公差声明没认全（看不出按哪个标准、多少），请在 ⋯ 菜单「未注公差」里选，或人工填上下限";

// Builds a declared tolerance that cites a standard. The fields are filled by position and two of
// them are neighbouring bools, so swapping those in the struct would still compile but change the
// meaning here.
GeneralTolerance gt(S standard, S grade) {
    return GeneralTolerance{std::move(standard), std::move(grade), true, false, std::nullopt};
}

class GeneralTolerances : public ::testing::Test {
protected:
    // Runs before each test, so a result does not depend on the tables an earlier test installed.
    void SetUp() override { grammar_tables::use_project_config(); }
};

struct Case {
    const char* category;  // nullptr: no category
    D nominal;
    GeneralTolerance g;
    D dev;
    // Empty both when a deviation was found and when the row has nothing to tell the user, such as
    // a thread or a size without a nominal. Text beside an empty dev asks for the limits to be
    // filled in by hand.
    const char* why;
};

// Both checks are EXPECTs, so one wrong row does not hide the rows after it; i is the row's
// zero-based place in its table.
void run(const Case& c, int i) {
    // A null pointer must not reach the std::string constructor, so it becomes an empty optional
    // first.
    S cat = c.category ? S(c.category) : std::nullopt;
    auto [dev, why] = general_deviation(cat, c.nominal, c.g);
    EXPECT_EQ(dev, c.dev) << "case " << i << " " << (c.category ? c.category : "-");
    EXPECT_EQ(why, c.why) << "case " << i;
}

// GB/T 1804 (ISO 2768-1) tables as shipped.
TEST_F(GeneralTolerances, ShippedTables) {
    // "mK" carries a second letter after the grade; at 50 it must give 0.3, the same as plain m.
    const GeneralTolerance m = gt("GB/T 1804", "m"), f = gt("GB/T 1804", "f"), c = gt("GB/T 1804", "c"),
                           v = gt("GB/T 1804", "v"), iso = gt("ISO 2768-1", "mK");
    // Upper bounds belong to their band: 30 still gives 0.2, while 30.5 gives 0.3. The order of
    // the checks shows in the messages: an angle of 0.1 gets the angle text, but a gdt of 0.1 gets
    // the text for sizes under 0.5, so the size check comes after angles and before other
    // categories are passed over in silence. Grades are forgiving ("M" and "中等级" both read as m),
    // whereas standard names must match exactly: other case, a doubled space or a year suffix
    // leads to the text that no table is built in.
    const Case cases[] = {
        {"length", 0.5, m, 0.1, ""},      {"length", 3, m, 0.1, ""},         {"length", 3.1, m, 0.1, ""},
        {"length", 6, m, 0.1, ""},        {"length", 20, m, 0.2, ""},        {"length", 30, m, 0.2, ""},
        {"length", 30.5, m, 0.3, ""},     {"length", 120, m, 0.3, ""},       {"diameter", 200, m, 0.5, ""},
        {"length", 1000, m, 0.8, ""},     {"length", 1500, m, 1.2, ""},      {"sphere_diameter", 3000, m, 2, ""},
        {"length", 2, f, 0.05, ""},       {"length", 100, f, 0.15, ""},      {"length", 700, f, 0.3, ""},
        {"length", 2, c, 0.2, ""},        {"length", 50, c, 0.8, ""},        {"length", 300, c, 1.2, ""},
        {"length", 5, v, 0.5, ""},        {"length", 100, v, 1.5, ""},       {"length", 3500, v, 8, ""},
        {"length", 3000, f, std::nullopt, "GB/T 1804-f 在这个尺寸段没有规定公差，请人工填"},
        {"length", 2, v, std::nullopt, "GB/T 1804-v 在这个尺寸段没有规定公差，请人工填"},
        {"length", 5000, m, std::nullopt, "GB/T 1804-m 在这个尺寸段没有规定公差，请人工填"},
        {"radius", 2, m, 0.2, ""},        {"radius", 5, f, 0.5, ""},         {"chamfer", 10, m, 1, ""},
        {"sphere_radius", 2, c, 0.4, ""}, {"chamfer", 4, v, 1, ""},          {"radius", 500, c, 2, ""},
        {"length", 0.4, m, std::nullopt, "小于 0.5mm 的尺寸 GB/T 1804 没有一般公差，请人工填"},
        {"angle", 30, m, std::nullopt, "角度的未注公差按 GB/T 1804 要看角短边的长度，请人工填上下限"},
        {"angle", 0.1, m, std::nullopt, "角度的未注公差按 GB/T 1804 要看角短边的长度，请人工填上下限"},
        {"thread", 10, m, std::nullopt, ""},
        {"gdt", 10, m, std::nullopt, ""},
        {"gdt", 0.1, m, std::nullopt, "小于 0.5mm 的尺寸 GB/T 1804 没有一般公差，请人工填"},
        {nullptr, 10, m, std::nullopt, ""},
        {"length", std::nullopt, m, std::nullopt, ""},
        {"length", 50, gt("GB/T 1804", "M"), 0.3, ""},
        {"length", 50, gt("GB/T 1804", "中等级"), 0.3, ""},
        {"length", 50, gt("GB/T 1804", "x"), std::nullopt, "GB/T 1804-x 在这个尺寸段没有规定公差，请人工填"},
        {"length", 50, gt("GB/T 1804", std::nullopt), std::nullopt, "GB/T 1804 在这个尺寸段没有规定公差，请人工填"},
        {"length", 50, iso, 0.3, ""},
        {"length", 50, gt("ISO 2768", "f"), 0.15, ""},
        {"length", 50, gt("GB/T 1804-2000", "m"), std::nullopt, "GB/T 1804-2000-m 的公差表还没内置，请人工填上下限"},
        {"length", 50, gt("gb/t 1804", "m"), std::nullopt, "gb/t 1804-m 的公差表还没内置，请人工填上下限"},
        {"length", 50, gt("GB/T  1804", "m"), std::nullopt, "GB/T  1804-m 的公差表还没内置，请人工填上下限"},
        {"length", 50, gt(std::nullopt, "m"), std::nullopt, NOT_RECOGNISED},
        {"length", 50, gt("", "m"), std::nullopt, NOT_RECOGNISED},
    };
    int i = 0;
    for (const auto& c : cases) run(c, i++);
}

TEST_F(GeneralTolerances, FixedValue) {
    GeneralTolerance fixed{std::nullopt, std::nullopt, true, false, 0.05};
    EXPECT_EQ(fixed.label(), "未注公差 ±0.05");
    // A fixed value has no smallest size, so a length of 0.1 gets 0.05 where the standard would
    // refuse it. It holds for chamfers as well, but an angle is refused with a reason because the
    // value is a length.
    const Case cases[] = {
        {"length", 100, fixed, 0.05, ""},
        {"length", 0.1, fixed, 0.05, ""},
        {"chamfer", 1, fixed, 0.05, ""},
        {"thread", 10, fixed, std::nullopt, ""},
        {"gdt", 10, fixed, std::nullopt, ""},
        {"length", std::nullopt, fixed, std::nullopt, ""},
        {"angle", 30, fixed, std::nullopt, "未注公差 ±0.05 是长度的，角度请人工填上下限"},
    };
    int i = 0;
    for (const auto& c : cases) run(c, i++);
}

TEST(GeneralToleranceLabel, Forms) {
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ((GeneralTolerance{std::nullopt, std::nullopt, true, false, 0.1}).label(), "未注公差 ±0.1");
    EXPECT_EQ((GeneralTolerance{std::nullopt, std::nullopt, true, false, 2.0}).label(), "未注公差 ±2");
    EXPECT_EQ((GeneralTolerance{std::nullopt, std::nullopt, true, false, 0.125}).label(), "未注公差 ±0.125");
    // Very small values switch to exponent form, and 2.0 above loses its decimals; a change of
    // number formatting would show up here.
    EXPECT_EQ((GeneralTolerance{std::nullopt, std::nullopt, true, false, 0.00001}).label(), "未注公差 ±1e-05");
    EXPECT_EQ(gt("GB/T 1804", "m").label(), "GB/T 1804-m");
    EXPECT_EQ(gt("GB/T 1804", "").label(), "GB/T 1804");
    EXPECT_EQ(gt("GB/T 1804", std::nullopt).label(), "GB/T 1804");
    // Without a standard the label is empty even when a grade is known, so a grade is not shown on
    // its own.
    EXPECT_EQ(gt(std::nullopt, "m").label(), "");
    EXPECT_EQ(gt("", "m").label(), "");
}

// One trailing hyphen with four digits is taken as a year and dropped: "GB/T 1804-1992-2000"
// becomes "GB/T 1804-1992", while "-200", " 2000" and the "-1" of ISO 2768-1 stay. A value that is
// not null wins and clears standard and grade; a null value counts as absent. An empty standard
// turns into nullopt.
TEST_F(GeneralTolerances, ResolveDeclarations) {
    struct R {
        const char* decl;
        GeneralTolerance want;
    };
    const R cases[] = {
        {R"({"standard": "GB/T 1804", "grade": "m"})", gt("GB/T 1804", "m")},
        {R"({"standard": "GB/T 1804-2000", "grade": "f"})", gt("GB/T 1804", "f")},
        {R"({"standard": "GB/T 1804-1992-2000"})", gt("GB/T 1804-1992", std::nullopt)},
        {R"({"standard": "GB/T 1804 2000", "grade": "m"})", gt("GB/T 1804 2000", "m")},
        {R"({"standard": "GB/T 1804-200", "grade": "m"})", gt("GB/T 1804-200", "m")},
        {R"({"standard": "GB/T 1804-20", "grade": "m"})", gt("GB/T 1804-20", "m")},
        {R"({"standard": "ISO 2768-1", "grade": "m"})", gt("ISO 2768-1", "m")},
        {R"({"standard": null, "grade": "m"})", gt(std::nullopt, "m")},
        {R"({"standard": "", "grade": "m"})", gt(std::nullopt, "m")},
        {R"({"grade": "m"})", gt(std::nullopt, "m")},
        {R"({})", gt(std::nullopt, std::nullopt)},
        {R"({"standard": "GB/T 1804", "grade": null})", gt("GB/T 1804", std::nullopt)},
        {R"({"standard": "GB/T 1804", "grade": "m", "value": 0.05})",
         GeneralTolerance{std::nullopt, std::nullopt, true, false, 0.05}},
        {R"({"standard": "GB/T 1804", "value": null})", gt("GB/T 1804", std::nullopt)},
    };
    for (const auto& c : cases) {
        auto got = resolve(Json::parse(c.decl));
        // Asserted because the next line dereferences the result.
        ASSERT_TRUE(got) << c.decl;
        EXPECT_EQ(*got, c.want) << c.decl << " -> " << got->label();
    }
    // A declaration with a grade alone does not fall back to the default. It resolves to a
    // tolerance with an empty label, and the user is then asked to choose.
    auto partial = resolve(Json::parse(R"({"grade": "m"})"));
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->label(), "");
    EXPECT_EQ(general_deviation(S("length"), 10.0, *partial).second, NOT_RECOGNISED);
}

// An absent declaration and a JSON null mean the same and give the configured default, whose third
// field is false because the drawing did not declare it. An empty object is different: it counts
// as declared.
TEST_F(GeneralTolerances, ResolveWithoutDeclarationGivesTheDefault) {
    const GeneralTolerance def{"GB/T 1804", "m", false, false, std::nullopt};
    EXPECT_EQ(resolve(std::nullopt), def);
    EXPECT_EQ(resolve(Json(nullptr)), def);
}

// Values of the wrong type are refused, not converted: "0.05" in quotes is no value and 1804
// without quotes is no standard.
TEST_F(GeneralTolerances, WrongTypesInADeclarationAreRefused) {
    for (const char* bad :
         {R"({"value": "0.05"})", R"({"standard": 1804})", R"({"grade": 5})", R"([1, 2])", R"("GB/T 1804")"})
        EXPECT_THROW(resolve(Json::parse(bad)), kv::ValueError) << bad;
}

// Small tables that show the rules on their own.
const char* const SMALL = R"({
  "default_when_undeclared": {"standard": "STD-2000", "grade": "A"},
  "standards": {
    "STD": {
      "grade_alias": {"A": "a"},
      "min_size": 1,
      "linear": {"upper_bounds": [10, 20, null],
                 "grades": {"a": [0.1, 0.2, 0.3], "short": [0.1], "gap": [0.1, null, 0.3]}},
      "radius_chamfer": null
    },
    "NOLIST": null,
    "OPEN": {"min_size": 0.5, "linear": {"upper_bounds": [10], "grades": {"a": [0.5]}},
             "radius_chamfer": {"upper_bounds": [5], "grades": {"a": [0.25]}}}
  }
})";

class GeneralTolerancesSmall : public ::testing::Test {
protected:
    void SetUp() override { grammar_tables::use_config_text("tolerances", SMALL); }
    // Puts the project's tables back so that the small ones do not leak into later tests.
    void TearDown() override { grammar_tables::use_project_config(); }
};

TEST_F(GeneralTolerancesSmall, Rules) {
    const GeneralTolerance std_a = gt("STD", "A"), open = gt("OPEN", "a");
    // With bounds 10, 20 and null, STD gives 0.1 at 10, 0.2 at 10.5 and 0.3 at 1e6, since null
    // leaves the last band without an upper end. OPEN ends at 10, so 10.01 has no band. A grade
    // list that is too short and a null inside it read alike, as no tolerance for that band.
    // Aliases belong to their standard: "A" works for STD but not for OPEN. A standard set to null
    // counts as unknown, and a null radius_chamfer gives no deviation and no text.
    const Case cases[] = {
        {"length", 10, std_a, 0.1, ""},
        {"length", 10.5, std_a, 0.2, ""},
        {"length", 1, std_a, 0.1, ""},
        {"length", 0.999, std_a, std::nullopt, "小于 1mm 的尺寸 STD 没有一般公差，请人工填"},
        {"length", 1e6, std_a, 0.3, ""},
        {"length", 15, gt("STD", "short"), std::nullopt, "STD-short 在这个尺寸段没有规定公差，请人工填"},
        {"length", 5, gt("STD", "short"), 0.1, ""},
        {"length", 15, gt("STD", "gap"), std::nullopt, "STD-gap 在这个尺寸段没有规定公差，请人工填"},
        {"radius", 5, std_a, std::nullopt, ""},
        {"angle", 5, std_a, std::nullopt, "角度未注公差请人工填"},
        {"length", 5, gt("NOLIST", "a"), std::nullopt, "NOLIST-a 的公差表还没内置，请人工填上下限"},
        {"length", 5, gt("MISSING", std::nullopt), std::nullopt, "MISSING 的公差表还没内置，请人工填上下限"},
        {"length", 10, open, 0.5, ""},
        {"length", 10.01, open, std::nullopt, "OPEN-a 在这个尺寸段没有规定公差，请人工填"},
        {"chamfer", 5, open, 0.25, ""},
        {"sphere_radius", 6, open, std::nullopt, "OPEN-a 在这个尺寸段没有规定公差，请人工填"},
        {"length", 5, gt("OPEN", "A"), std::nullopt, "OPEN-A 在这个尺寸段没有规定公差，请人工填"},
    };
    int i = 0;
    for (const auto& c : cases) run(c, i++);
    // The default keeps its year and is not declared.
    const GeneralTolerance def{"STD-2000", "A", false, false, std::nullopt};
    // The year is dropped from a declaration's standard but not from the default's.
    EXPECT_EQ(resolve(std::nullopt), def);
}

// A default that is missing, null or an empty object gives no tolerance at all rather than an
// empty one or an error.
TEST_F(GeneralTolerancesSmall, NoDefaultConfigured) {
    for (const char* text : {R"({"standards": {}})", R"({"default_when_undeclared": null, "standards": {}})",
                             R"({"default_when_undeclared": {}, "standards": {}})"}) {
        // Replaces the tables SetUp installed; TearDown restores the project's after the last
        // round.
        grammar_tables::use_config_text("tolerances", text);
        EXPECT_EQ(resolve(std::nullopt), std::nullopt) << text;
    }
}

// A key that is absent is an error, while the same key set to null is an accepted way to say there
// is no table. Each use_config_text call replaces the whole configuration, so the checks after it
// see just that text.
TEST_F(GeneralTolerancesSmall, MissingRequiredKeysNameTheKey) {
    grammar_tables::use_config_text("tolerances", R"({"default_when_undeclared": {"grade": "m"}})");
    EXPECT_THROW(resolve(std::nullopt), kv::KeyError);
    // Here "standards" itself is absent, so even looking up X throws instead of reporting that the
    // table is not built in.
    EXPECT_THROW(general_deviation(S("length"), 5.0, gt("X", "m")), kv::KeyError);
    grammar_tables::use_config_text("tolerances", R"({"standards": {"X": {"linear": null, "radius_chamfer": null}}})");
    // X has its tables set to null but lacks min_size, which a length needs first.
    EXPECT_THROW(general_deviation(S("length"), 5.0, gt("X", "m")), kv::KeyError);
    // Angles, threads and missing nominals never reach min_size.
    EXPECT_EQ(general_deviation(S("angle"), 5.0, gt("X", "m")).second, "角度未注公差请人工填");
    EXPECT_EQ(general_deviation(S("thread"), 5.0, gt("X", "m")).second, "");
    // The table "linear" is now absent: a length throws, but a radius reads radius_chamfer alone
    // and gets no deviation without an error.
    grammar_tables::use_config_text("tolerances", R"({"standards": {"X": {"min_size": 0.5, "radius_chamfer": null}}})");
    EXPECT_THROW(general_deviation(S("length"), 5.0, gt("X", "m")), kv::KeyError);
    EXPECT_EQ(general_deviation(S("radius"), 5.0, gt("X", "m")).first, std::nullopt);
}

// Exercises the step search by itself, without categories or a smallest size. The first bound not
// below the size picks the column, so 3 gives 0.2, 3.5 gives 0.5 and 1e9 lands in the null band. A
// grade that is null, unknown or not given yields nothing instead of throwing.
TEST(GeneralToleranceLookup, StepTable) {
    const auto table = Json::parse(R"({"upper_bounds": [3, 6, null], "grades": {"m": [0.2, 0.5, 1], "n": null}})");
    using kv::tolerance::detail::lookup;
    EXPECT_EQ(lookup(table, S("m"), 3), 0.2);
    EXPECT_EQ(lookup(table, S("m"), 3.5), 0.5);
    EXPECT_EQ(lookup(table, S("m"), 1e9), 1.0);
    EXPECT_EQ(lookup(table, S("n"), 2), std::nullopt);
    EXPECT_EQ(lookup(table, S("z"), 2), std::nullopt);
    EXPECT_EQ(lookup(table, std::nullopt, 2), std::nullopt);
}

}  // namespace
