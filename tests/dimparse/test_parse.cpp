// The dimension grammar: every road, its notes and confidence levels, the fit reader, the
// frame road, and dimension texts taken from real drawings.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/config.hpp"
#include "grammar/dimparse.hpp"
#include "grammar/fits.hpp"
#include "util/errors.hpp"

namespace dp = kv::dimparse;
using OS = std::optional<std::string>;
using OD = std::optional<double>;

namespace {

// GoogleTest calls SetUp on a registered environment once, before the first test. The readings
// below depend on configured marks and process words, so the configuration directory has to be
// chosen by then. One test later points it elsewhere and must put this same directory back.
class ConfigEnv : public ::testing::Environment {
public:
    void SetUp() override { kv::config::set_dir_for_tests(std::filesystem::path(KV_SOURCE_DIR) / "config"); }
};
// The initialiser runs before main, so the environment is registered before the tests start. The
// variable is there only to make that call happen. GoogleTest takes ownership of the object, so
// nothing here may delete it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ConfigEnv);

// One row of a table: the texts handed to the parser and the reading expected back. A field left
// out of a row is still compared against its default, so omitting the upper deviation asserts that
// none was read. Designated initialisers must follow the order of declaration, so moving a field
// here breaks rows that name it in the old order.
struct Case {
    std::string main;
    OS up_text{};
    OS lo_text{};
    OS category{};
    OD nominal{};
    OD upper{};
    OD lower{};
    // Rows that name no confidence demand a clean reading. A row in doubt has to state its level
    // and usually the note that goes with it.
    double conf = dp::CONF_OK;
    std::string note{};
    std::optional<int> count{};
    OS thread{};
    bool ref = false;
    bool key = false;
    // A plain string, not an optional: an empty value means that neither "max" nor "min" was read.
    std::string limit{};
    OS fit{};
    OS raw{};  // checked when given
};

// Labels a failing row. A deviation text that is present but empty still prints its pair of
// brackets, so it can be told apart from one that was not given at all; the tables hold rows of
// both kinds.
std::string describe(const Case& c) {
    std::string s = "main「" + c.main + "」";
    if (c.up_text) s += " upper「" + *c.up_text + "」";
    if (c.lo_text) s += " lower「" + *c.lo_text + "」";
    return s;
}

// Deviations compare as numbers, limits of the table within rounding of the tables.
void expect_num(const OD& got, const OD& want, const char* what) {
    // A failed ASSERT returns from this helper, so the dereference below never touches an empty
    // value. It leaves only this helper: the caller goes on to compare the other fields of the
    // row.
    ASSERT_EQ(got.has_value(), want.has_value()) << what;
    if (want) {
        // The margin absorbs floating-point noise but no visible digit. For "30°15'±10'" the
        // expected deviation is 0.166667; an unrounded 10/60 would be off by about 3.3e-7 and
        // fail, so the parser must deliver angle deviations rounded to six decimals.
        EXPECT_NEAR(*got, *want, 1e-12) << what;
    }
}

// Runs each row through the parser and compares the whole record, not just the fields the row
// names. The EXPECT checks do not stop at a mismatch, so one run shows all differing fields of all
// rows, and the scoped trace tells which row each belongs to.
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c));
        // The deviation texts go in as optionals, unchanged, so a row can test a missing lower
        // text and an empty one separately. Both are expected to give the same reading.
        const dp::ParsedDim d = dp::parse(c.main, c.up_text, c.lo_text);
        EXPECT_EQ(d.category, c.category);
        expect_num(d.nominal, c.nominal, "nominal");
        expect_num(d.upper, c.upper, "upper");
        expect_num(d.lower, c.lower, "lower");
        EXPECT_EQ(d.confidence, c.conf);
        EXPECT_EQ(d.note, c.note);
        EXPECT_EQ(d.count, c.count);
        EXPECT_EQ(d.thread, c.thread);
        EXPECT_EQ(d.is_reference, c.ref);
        EXPECT_EQ(d.is_key, c.key);
        EXPECT_EQ(d.limit, c.limit);
        EXPECT_EQ(d.fit, c.fit);
        // Most rows leave the raw text out, and for them no comparison is made; otherwise an
        // omitted field would demand an empty raw text.
        if (c.raw) {
            EXPECT_EQ(d.raw, *c.raw);
        }
    }
}

// Says that only one deviation was given, that the other was taken as 0, and asks for a check.
// Notes are compared character for character, so rewording one in the parser means changing it
// here too.
const std::string ONE_DEV = "只标了一个偏差，另一个按 0，请核对";
// Says that the upper and lower deviations stood in each other's place and were exchanged by size.
// The swap alone does not lower the confidence.
const std::string SWAPPED = "上下偏差位置颠倒，已按大小交换";
// Says that no nominal value was found. Rows with this note expect CONF_FAIL and no category,
// though a count read before the failure is kept.
const std::string NO_NOMINAL = "没找到基本尺寸数值";

// Builds the note expected when a configured mark stands before a dimension. It takes the bare
// mark without blanks, so " □ 18.55" and "□7.25" expect the same note.
std::string mark_note(const std::string& mark) {
    return "尺寸前的「" + mark + "」是图纸上的特性标记（如关键尺寸、过程控制尺寸），请按图纸注释检验";
}

}  // namespace

TEST(Parse, GrammarRoads) {
    // A count in front wins over one in brackets, so "2X Ø10 (4X)" gives 2. A pitch is judged
    // together with its diameter: 1.5 passes on M16 but not on M3. Minutes count as sixtieths:
    // 30°15' is 30 + 15/60 = 30.25. A comma followed by three digits could group thousands, so
    // "1,250" is read as 1.25 but flagged. A stacked deviation turns "max" from a limit into an
    // unread word.
    check({
        {.main = "Ø20", .category = "diameter", .nominal = 20, .raw = "Ø20"},
        {.main = "Ø20±0.1", .category = "diameter", .nominal = 20, .upper = 0.1, .lower = -0.1},
        {.main = "Ø20±0", .category = "diameter", .nominal = 20, .upper = 0.0, .lower = 0.0},
        {.main = "Ø20",
         .up_text = "+0.021",
         .lo_text = "0",
         .category = "diameter",
         .nominal = 20,
         .upper = 0.021,
         .lower = 0.0,
         .raw = "Ø20 +0.021 0"},
        {.main = "Ø20",
         .up_text = "-0.020",
         .lo_text = "-0.007",
         .category = "diameter",
         .nominal = 20,
         .upper = -0.007,
         .lower = -0.02,
         .note = SWAPPED},
        {.main = "20 +0.1 0.2", .category = "length", .nominal = 20, .upper = 0.2, .lower = 0.1, .note = SWAPPED},
        {.main = "Ø20",
         .up_text = "+0.1",
         .category = "diameter",
         .nominal = 20,
         .upper = 0.1,
         .lower = 0.0,
         .conf = dp::CONF_CHECK,
         .note = ONE_DEV},
        {.main = "Ø20",
         .up_text = "+0.1",
         .lo_text = "",
         .category = "diameter",
         .nominal = 20,
         .upper = 0.1,
         .lower = 0.0,
         .conf = dp::CONF_CHECK,
         .note = ONE_DEV,
         .raw = "Ø20 +0.1"},
        {.main = "Ø20+0.1",
         .category = "diameter",
         .nominal = 20,
         .upper = 0.1,
         .lower = 0.0,
         .conf = dp::CONF_CHECK,
         .note = ONE_DEV},
        {.main = "Ø20-0.1",
         .category = "diameter",
         .nominal = 20,
         .upper = 0.0,
         .lower = -0.1,
         .conf = dp::CONF_CHECK,
         .note = ONE_DEV},
        {.main = "Ø20 +0",
         .category = "diameter",
         .nominal = 20,
         .conf = dp::CONF_PARTIAL,
         .note = "公差写法看不懂（+0），需人工确认"},
        {.main = "Ø20 0.02",
         .category = "diameter",
         .nominal = 20,
         .conf = dp::CONF_PARTIAL,
         .note = "公差写法看不懂（0.02），需人工确认"},
        {.main = "20 +0.1/-0.2", .category = "length", .nominal = 20, .upper = 0.1, .lower = -0.2},
        {.main = "20 +0.1 -0.2 +0.3",
         .category = "length",
         .nominal = 20,
         .conf = dp::CONF_PARTIAL,
         .note = "公差写法看不懂（+0.1 -0.2 +0.3），需人工确认"},
        {.main = "20±0.1 +0.2",
         .category = "length",
         .nominal = 20,
         .conf = dp::CONF_PARTIAL,
         .note = "公差写法看不懂（±0.1 +0.2），需人工确认"},
        {.main = "20 +.05",
         .category = "length",
         .nominal = 20,
         .conf = dp::CONF_PARTIAL,
         .note = "公差写法看不懂（05），需人工确认；有多余字符「+.」"},
        {.main = "Ø20 ±0.1 x",
         .category = "diameter",
         .nominal = 20,
         .upper = 0.1,
         .lower = -0.1,
         .conf = dp::CONF_PARTIAL,
         .note = "有多余字符「x」"},
        {.main = "★Ø20", .category = "diameter", .nominal = 20, .key = true},
        {.main = "☆ Ø20", .category = "diameter", .nominal = 20, .key = true},
        {.main = "(Ø20)", .category = "diameter", .nominal = 20, .ref = true},
        {.main = "Ø10 (4X)", .category = "diameter", .nominal = 10, .count = 4},
        {.main = "Ø10 (4X).", .category = "diameter", .nominal = 10, .count = 4},
        {.main = "Ø10 4X", .category = "diameter", .nominal = 10, .count = 4},
        {.main = "2X Ø10 (4X)", .category = "diameter", .nominal = 10, .count = 2},
        {.main = "(4X)",
         .category = "length",
         .nominal = 4,
         .conf = dp::CONF_PARTIAL,
         .note = "有多余字符「X」",
         .ref = true},
        {.main = "4-M8", .category = "thread", .count = 4, .thread = "M8"},
        {.main = "2-R5", .category = "radius", .nominal = 5, .count = 2},
        {.main = "2XR5", .category = "radius", .nominal = 5, .count = 2},
        {.main = "2XC1", .category = "chamfer", .nominal = 1, .count = 2},
        {.main = "4-C0.5", .category = "chamfer", .nominal = 0.5, .count = 4},
        {.main = "2xr5",
         .category = "length",
         .nominal = 2,
         .conf = dp::CONF_PARTIAL,
         .note = "公差写法看不懂（5），需人工确认；有多余字符「xr」"},
        {.main = "M8x1.25-6H", .category = "thread", .thread = "M8X1.25-6H"},
        {.main = "m8 x 1.25", .category = "thread", .thread = "M8X1.25"},
        {.main = "M8 X 1.25 - 6H", .category = "thread", .thread = "M8X1.25-6H"},
        {.main = "M8-6Hx20", .category = "thread", .thread = "M8-6Hx20"},
        // pitches no metric thread has: a figure read twice, a sign read as a digit
        {.main = "M16x11.5-6g",
         .category = "thread",
         .conf = dp::CONF_PARTIAL,
         .note = "螺距「11.5」不是公制螺纹的螺距，需人工确认",
         .thread = "M16X11.5-6g"},
        {.main = "M16X16",
         .category = "thread",
         .conf = dp::CONF_PARTIAL,
         .note = "螺距「16」不是公制螺纹的螺距，需人工确认",
         .thread = "M16X16"},
        {.main = "M3X1.5",
         .category = "thread",
         .conf = dp::CONF_PARTIAL,
         .note = "螺距「1.5」不是公制螺纹的螺距，需人工确认",
         .thread = "M3X1.5"},
        {.main = "M8x1.3",
         .up_text = "+0.1",
         .category = "thread",
         .conf = dp::CONF_PARTIAL,
         .note = "螺纹带了偏差小字，需人工确认；螺距「1.3」不是公制螺纹的螺距，需人工确认",
         .thread = "M8X1.3"},
        // the series' pitches, coarse and fine, down to the smallest sizes
        {.main = "M16x1.5-6g", .category = "thread", .thread = "M16X1.5-6g"},
        {.main = "M64x6", .category = "thread", .thread = "M64X6"},
        {.main = "M1x0.25", .category = "thread", .thread = "M1X0.25"},
        {.main = "M1.6x0.35", .category = "thread", .thread = "M1.6X0.35"},
        {.main = "M20x.75", .category = "thread", .thread = "M20X.75"},
        {.main = "M8-6H深12", .conf = dp::CONF_FAIL, .note = NO_NOMINAL},
        {.main = "M8",
         .up_text = "+0.1",
         .category = "thread",
         .conf = dp::CONF_PARTIAL,
         .note = "螺纹带了偏差小字，需人工确认",
         .thread = "M8"},
        {.main = "1X45°", .category = "chamfer", .nominal = 1},
        {.main = "1X45°", .up_text = "+0.1", .category = "chamfer", .nominal = 1, .raw = "1X45° +0.1"},
        {.main = "C1", .category = "chamfer", .nominal = 1},
        {.main = "R5 max", .category = "radius", .nominal = 5, .limit = "max"},
        {.main = "R5 MAX.", .category = "radius", .nominal = 5, .limit = "max"},
        {.main = "R5 max",
         .up_text = "+0.1",
         .category = "radius",
         .nominal = 5,
         .upper = 0.1,
         .lower = 0.0,
         .conf = dp::CONF_PARTIAL,
         .note = ONE_DEV + "；有多余字符「max」"},
        {.main = "30°", .category = "angle", .nominal = 30},
        {.main = "30°±0.5°", .category = "angle", .nominal = 30, .upper = 0.5, .lower = -0.5},
        // Signs of a symbol font set apart from their numbers by the text layer.
        {.main = "105 °±3 °", .category = "angle", .nominal = 105, .upper = 3, .lower = -3},
        {.main = "180 ° +10 °/-0 °", .category = "angle", .nominal = 180, .upper = 10, .lower = 0.0},
        {.main = "30°15'±10'", .category = "angle", .nominal = 30.25, .upper = 0.166667, .lower = -0.166667},
        {.main = "Ø10°", .category = "diameter", .nominal = 10},
        {.main = "SØ10", .category = "sphere_diameter", .nominal = 10},
        {.main = "SR5", .category = "sphere_radius", .nominal = 5},
        {.main = "sr5", .category = "sphere_radius", .nominal = 5},
        {.main = "Ø.5", .conf = dp::CONF_FAIL, .note = NO_NOMINAL},
        {.main = "", .conf = dp::CONF_FAIL, .note = NO_NOMINAL},
        {.main = "2X (Ø10)", .conf = dp::CONF_FAIL, .note = NO_NOMINAL, .count = 2},
        {.main = "1,250",
         .category = "length",
         .nominal = 1.25,
         .conf = dp::CONF_CHECK,
         .note = "「1,250」里的逗号按小数点读成 1.250；如果是千分位（1250），请改正"},
        {.main = "20 +0.1 -0.2 1,250",
         .category = "length",
         .nominal = 20,
         .conf = dp::CONF_PARTIAL,
         .note = "公差写法看不懂（+0.1 -0.2 1.250），需人工确认；「1,250」里的逗号按小数点读成 1.250；如果是千分位（1250），"
                 "请改正"},
        // A count too large for the record is not stored, and said so.
        {.main = "Ø10 (99999999999X)",
         .category = "diameter",
         .nominal = 10,
         .conf = dp::CONF_PARTIAL,
         .note = "件数「99999999999」太大，没有读入，需人工确认"},
    });
}

// The table helper cannot see this case, because -0.0 and 0.0 compare equal there. The sign bit is
// tested directly to pin that "±0" stores its lower deviation as the negated value.
TEST(Parse, NegativeZeroKeptInTheRecord) {
    const dp::ParsedDim d = dp::parse("Ø20±0");
    // Stops the test before the dereference below if no lower deviation was read.
    ASSERT_TRUE(d.lower);
    EXPECT_TRUE(std::signbit(*d.lower));
    // The sign of zero must not reach the limits: 20 plus 0 and 20 minus 0 both give exactly 20.
    EXPECT_EQ(d.usl(), 20.0);
    EXPECT_EQ(d.lsl(), 20.0);
}

// Deviations in brackets after a fit code are checked against the table and never replace it.
// "H7(+0.03)" on Ø36 keeps the table's 0.025 and drops to CONF_PARTIAL. A single figure in
// brackets agrees only if the other table limit is 0, so "H7(+0.025)" passes while "f7(-0.025)",
// whose lower limit is -0.05, does not. The order within the brackets does not matter.
TEST(Parse, FitCodes) {
    // Also used as the beginning of longer notes: a bracket that disagrees continues this sentence
    // directly, while an unrelated remark follows after "；".
    const std::string h7 = "H7 按 GB/T 1800.2 查表";
    const std::string f7 = "f7 按 GB/T 1800.2 查表";
    // H19 has no table entry, so the written deviations are used instead, but only as a full pair:
    // +0.1 with -0.1 is accepted at CONF_OK, while +0.1 alone leaves both limits empty. The js6
    // rows show that the bracket comparison forgives no rounding: ±0.006 against the table's
    // ±0.0065 is a mismatch.
    check({
        {.main = "Ø20 H7",
         .category = "diameter",
         .nominal = 20,
         .upper = 0.021,
         .lower = 0.0,
         .note = h7,
         .fit = "H7"},
        {.main = "Ø50 f7",
         .category = "diameter",
         .nominal = 50,
         .upper = -0.025,
         .lower = -0.05,
         .note = f7,
         .fit = "f7"},
        {.main = "Ø36 H7(+0.025)",
         .category = "diameter",
         .nominal = 36,
         .upper = 0.025,
         .lower = 0.0,
         .note = h7,
         .fit = "H7"},
        {.main = "Ø36 H7(+0.03)",
         .category = "diameter",
         .nominal = 36,
         .upper = 0.025,
         .lower = 0.0,
         .conf = dp::CONF_PARTIAL,
         .note = h7 + "是 +0.025/+0，和图上括号里的「+0.03」对不上，请核对",
         .fit = "H7"},
        {.main = "Ø57.5 f6(-0.030/-0.049)",
         .category = "diameter",
         .nominal = 57.5,
         .upper = -0.03,
         .lower = -0.049,
         .note = "f6 按 GB/T 1800.2 查表",
         .fit = "f6"},
        {.main = "Ø57.5 f6(-0.049/-0.030)",
         .category = "diameter",
         .nominal = 57.5,
         .upper = -0.03,
         .lower = -0.049,
         .note = "f6 按 GB/T 1800.2 查表",
         .fit = "f6"},
        {.main = "Ø50 f7(-0.025)",
         .category = "diameter",
         .nominal = 50,
         .upper = -0.025,
         .lower = -0.05,
         .conf = dp::CONF_PARTIAL,
         .note = f7 + "是 -0.025/-0.05，和图上括号里的「-0.025」对不上，请核对",
         .fit = "f7"},
        {.main = "Ø50 f7(-0.025 -0.050 +0.1)",
         .category = "diameter",
         .nominal = 50,
         .upper = -0.025,
         .lower = -0.05,
         .conf = dp::CONF_PARTIAL,
         .note = f7 + "是 -0.025/-0.05，和图上括号里的「-0.025 -0.050 +0.1」对不上，请核对",
         .fit = "f7"},
        {.main = "Ø20 H19",
         .up_text = "+0.1",
         .lo_text = "-0.1",
         .category = "diameter",
         .nominal = 20,
         .upper = 0.1,
         .lower = -0.1,
         .note = "IT19 级还没收进配合表，请人工填上下限",
         .fit = "H19"},
        {.main = "Ø20 H19",
         .up_text = "+0.1",
         .category = "diameter",
         .nominal = 20,
         .conf = dp::CONF_PARTIAL,
         .note = "IT19 级还没收进配合表，请人工填上下限",
         .fit = "H19"},
        {.main = "Ø20 H7 A",
         .category = "diameter",
         .nominal = 20,
         .upper = 0.021,
         .lower = 0.0,
         .conf = dp::CONF_PARTIAL,
         .note = h7 + "；有多余字符「A」",
         .fit = "H7"},
        {.main = "Ø36 H7(+0.03) A",
         .category = "diameter",
         .nominal = 36,
         .upper = 0.025,
         .lower = 0.0,
         .conf = dp::CONF_PARTIAL,
         .note = h7 + "是 +0.025/+0，和图上括号里的「+0.03」对不上，请核对",
         .fit = "H7"},
        {.main = "Ø36 H7",
         .up_text = "+0.025",
         .lo_text = "0",
         .category = "diameter",
         .nominal = 36,
         .upper = 0.025,
         .lower = 0.0,
         .note = h7,
         .fit = "H7"},
        {.main = "Ø20 js6(±0.0065)",
         .category = "diameter",
         .nominal = 20,
         .upper = 0.0065,
         .lower = -0.0065,
         .note = "js6 按 GB/T 1800.2 查表",
         .fit = "js6"},
        {.main = "Ø20 js6(±0.006)",
         .category = "diameter",
         .nominal = 20,
         .upper = 0.0065,
         .lower = -0.0065,
         .conf = dp::CONF_PARTIAL,
         .note = "js6 按 GB/T 1800.2 查表是 +0.0065/-0.0065，和图上括号里的「±0.006」对不上，请核对",
         .fit = "js6"},
        // A grade followed by a point is no fit code.
        {.main = "Ø20 H7.5",
         .category = "diameter",
         .nominal = 20,
         .conf = dp::CONF_PARTIAL,
         .note = "公差写法看不懂（7.5），需人工确认；有多余字符「H」"},
        // Angles take no fit code.
        {.main = "30° H7",
         .category = "angle",
         .nominal = 30,
         .conf = dp::CONF_PARTIAL,
         .note = "公差写法看不懂（7），需人工确认；有多余字符「H」"},
    });
}

// Deviations stacked inside the bracket that the main text opens are written there, upper over
// lower; every other main text is joined to its deviations by blanks, as read.
TEST(Parse, StackedDeviationsAreWrittenAsTheDrawingShowsThem) {
    const std::string h7 = "H7 按 GB/T 1800.2 查表";
    // A lower text that already ends in ")" must not get a second one, and "Ø52H7 ( " loses the
    // blank after the bracket but keeps the one before it. A single deviation is written without a
    // slash. In "(30)" the bracket is already closed, so it still marks a reference dimension and
    // the deviations follow after blanks.
    check({
        {.main = "Ø52H7(", .up_text = "+0.030", .lo_text = "0", .category = "diameter", .nominal = 52,
         .upper = 0.03, .lower = 0.0, .note = h7, .fit = "H7", .raw = "Ø52H7(+0.030/0)"},
        {.main = "Ø52H7 ( ", .up_text = "+0.030", .lo_text = "0", .category = "diameter", .nominal = 52,
         .upper = 0.03, .lower = 0.0, .note = h7, .fit = "H7", .raw = "Ø52H7 (+0.030/0)"},
        {.main = "Ø52H7(", .up_text = "+0.030", .lo_text = "0)", .category = "diameter", .nominal = 52,
         .upper = 0.03, .lower = 0.0, .note = h7, .fit = "H7", .raw = "Ø52H7(+0.030/0)"},
        {.main = "Ø36 H7(", .up_text = "+0.025", .category = "diameter", .nominal = 36, .upper = 0.025,
         .lower = 0.0, .note = h7, .fit = "H7", .raw = "Ø36 H7(+0.025)"},
        {.main = "Ø42", .up_text = "+0.039", .lo_text = "0", .category = "diameter", .nominal = 42, .upper = 0.039,
         .lower = 0.0, .raw = "Ø42 +0.039 0"},
        {.main = "(30)", .up_text = "+0.1", .lo_text = "-0.2", .category = "length", .nominal = 30, .upper = 0.1,
         .lower = -0.2, .ref = true, .raw = "(30) +0.1 -0.2"},
    });
    // what the grammar writes reads as it did
    for (const char* text : {"Ø52H7(+0.030/0)", "Ø36 H7(+0.025)"}) {
        // Round trip: the raw text written for a stacked bracket has to parse again as a single
        // line, with the same fit code and no loss of confidence.
        SCOPED_TRACE(text);
        const dp::ParsedDim again = dp::parse(text);
        EXPECT_EQ(again.confidence, dp::CONF_OK);
        EXPECT_EQ(again.fit, "H7");
    }
}

// "4X10" reads as the fit code X10 after 4; written without a blank it is far more likely a
// product, so the reading is capped at CONF_CHECK and flagged.
TEST(Parse, TimesSignReadAsFitLetterIsFlagged) {
    // No count is expected here, although "4X Ø10" style texts do give one: with only a number
    // after the X, the text goes down the fit road with 4 as nominal value. The cap at CONF_CHECK
    // does not raise a worse reading, so the missing table entry keeps this one at CONF_PARTIAL.
    const dp::ParsedDim upper_x = dp::parse("4X10");
    EXPECT_EQ(upper_x.nominal, 4.0);
    EXPECT_EQ(upper_x.fit, "X10");
    EXPECT_FALSE(upper_x.count);
    EXPECT_EQ(upper_x.confidence, dp::CONF_PARTIAL);  // hole X is not in the tables
    // The first half of the note is taken from the fit table's own message, so rewording that
    // message does not break this test. Only the joining mark and the warning about the
    // multiplication sign are fixed here.
    EXPECT_EQ(upper_x.note,
              kv::fits::deviations("X10", 4).second + "；「4X10」里的 X 可能是乘号而不是配合代号，请核对");

    const dp::ParsedDim lower_x = dp::parse("4x10");
    EXPECT_EQ(lower_x.fit, "x10");
    // Only the presence of both deviations matters here. It shows that the lower confidence comes
    // from the doubtful x and not from a failed table lookup.
    EXPECT_TRUE(lower_x.upper && lower_x.lower);  // the shaft x row gives deviations
    EXPECT_EQ(lower_x.confidence, dp::CONF_CHECK);
    EXPECT_EQ(lower_x.note, "x10 按 GB/T 1800.2 查表；「4x10」里的 x 可能是乘号而不是配合代号，请核对");

    // With a blank after the nominal value the code stands as written.
    const dp::ParsedDim spaced = dp::parse("4 x10");
    // The same code and the same table row as before; the blank alone removes the warning and
    // restores CONF_OK.
    EXPECT_EQ(spaced.fit, "x10");
    EXPECT_EQ(spaced.confidence, dp::CONF_OK);
    EXPECT_EQ(spaced.note, "x10 按 GB/T 1800.2 查表");
}

// Tolerance frames fill other fields of the record than dimensions do, the feature and the frame
// tolerance, so they have a table and a loop of their own.
TEST(Parse, Frames) {
    // Holds only an upper stacked text; the parser is called without a lower one. An empty
    // tolerance means that the frame was recognised but its value was not read.
    struct FrameCase {
        std::string main;
        OS up_text;
        std::string feature;
        OD tol;
        double conf;
        std::string note;
    };
    // The value check starts between 0.99, which passes, and 1, which is flagged as large. Datum
    // letters are checked against the feature: flatness with a datum and perpendicularity without
    // one are both put in doubt. In the "↗" row the datum A stands only in the stacked text, so it
    // has to be joined to the frame before it is read.
    const FrameCase cases[] = {
        {"⌖ Ø0.05 Ⓜ A B", {}, "位置度", 0.05, dp::CONF_OK, ""},
        {"⌖ 0.99 A", {}, "位置度", 0.99, dp::CONF_OK, ""},
        {"⌖ 1 A", {}, "位置度", 1.0, dp::CONF_PARTIAL, "位置度公差 1 偏大，请核对"},
        {"⌖ 1.50 A", {}, "位置度", 1.5, dp::CONF_PARTIAL, "位置度公差 1.5 偏大，请核对"},
        {"位置度", {}, "位置度", {}, dp::CONF_FAIL, "形位公差没读到公差值"},
        {"平面度 0.02 A", {}, "平面度", 0.02, dp::CONF_PARTIAL, "平面度一般不带基准，读到了「A」，请核对"},
        {"⊥ 0.02", {}, "垂直度", 0.02, dp::CONF_PARTIAL, "垂直度要有基准，没读到基准字母"},
        {"∥0.01A", {}, "平行度", 0.01, dp::CONF_OK, ""},
        {"⌖ 0,05 A", {}, "位置度", 0.05, dp::CONF_OK, ""},
        // The stacked text is read with the frame.
        {"↗ 0.02", "A", "圆跳动", 0.02, dp::CONF_OK, ""},
        // A stacked text that makes the whole no frame: the frame of the main text is kept.
        {"∠ 0.05 A", "1:5", "倾斜度", 0.05, dp::CONF_PARTIAL,
         "偏差小字「1:5」和形位公差框格读不到一起，已只按框格读，需人工确认"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.main);
        const dp::ParsedDim d = dp::parse(c.main, c.up_text);
        EXPECT_EQ(d.category, "gdt");
        EXPECT_EQ(d.feature, c.feature);
        EXPECT_EQ(d.gdt_tol, c.tol);
        EXPECT_EQ(d.confidence, c.conf);
        EXPECT_EQ(d.note, c.note);
        // A frame must not leave its tolerance value in the nominal field, where it would pass for
        // a dimension.
        EXPECT_FALSE(d.nominal);
    }
    // Arc-length and angle dimensions are no frames.
    const dp::ParsedDim angle = dp::parse("∠30°");
    // The two functions answer different questions. starts_gdt looks only at how the text opens,
    // and "∠" opens an angularity frame as well as an angle dimension, so it returns true here;
    // the full parse then decides that "∠30°" is no frame. A true result must not be taken as the
    // category.
    EXPECT_NE(angle.category, "gdt");
    EXPECT_TRUE(dp::starts_gdt("∠30°"));
    EXPECT_FALSE(dp::starts_gdt("Ø20"));
}

// Dimension texts as they stand on real drawings (text layers and recognised raster pages,
// decimal commas as drawn), with the reading an inspector gives them.
TEST(Parse, RealDrawingTexts) {
    // Decimal commas are converted for the values only; the raw text keeps them, as in "3,99 0
    // -0,02". A comma with one or two digits after it is not ambiguous and raises no note. A sign
    // may stand apart from its figure, so "- 0.10" reads as -0.1. Brackets around deviations do
    // not make the dimension a reference, unlike brackets around the value itself.
    check({
        {.main = "Ø20H7", .category = "diameter", .nominal = 20, .upper = 0.021, .lower = 0.0,
         .note = "H7 按 GB/T 1800.2 查表", .fit = "H7"},
        {.main = "Ø3,99 0/-0,02", .category = "diameter", .nominal = 3.99, .upper = 0.0, .lower = -0.02},
        {.main = "3,99", .up_text = "0", .lo_text = "-0,02", .category = "length", .nominal = 3.99, .upper = 0.0,
         .lower = -0.02, .raw = "3,99 0 -0,02"},
        {.main = "4 H7", .category = "length", .nominal = 4, .upper = 0.012, .lower = 0.0,
         .note = "H7 按 GB/T 1800.2 查表", .fit = "H7"},
        {.main = "⌀38H12", .category = "diameter", .nominal = 38, .upper = 0.25, .lower = 0.0,
         .note = "H12 按 GB/T 1800.2 查表", .fit = "H12"},
        {.main = "12.00 k6", .category = "length", .nominal = 12, .upper = 0.012, .lower = 0.001,
         .note = "k6 按 GB/T 1800.2 查表", .fit = "k6"},
        {.main = "6 X M3 X.5", .category = "thread", .count = 6, .thread = "M3X.5"},
        {.main = "4X M3X.5", .category = "thread", .count = 4, .thread = "M3X.5"},
        {.main = "M8x1.25 - 6H", .category = "thread", .thread = "M8X1.25-6H"},
        {.main = "R0,5", .category = "radius", .nominal = 0.5},
        {.main = "2xR0,15", .category = "radius", .nominal = 0.15, .count = 2},
        {.main = "⌀16,5 +0,1 0", .category = "diameter", .nominal = 16.5, .upper = 0.1, .lower = 0.0},
        {.main = "2x⌀19,9 0 -0,1", .category = "diameter", .nominal = 19.9, .upper = 0.0, .lower = -0.1, .count = 2},
        {.main = "⌀21,5±0,1", .category = "diameter", .nominal = 21.5, .upper = 0.1, .lower = -0.1},
        {.main = "9,14 ±0,02", .category = "length", .nominal = 9.14, .upper = 0.02, .lower = -0.02},
        {.main = "2,5 +0,2 0", .category = "length", .nominal = 2.5, .upper = 0.2, .lower = 0.0},
        {.main = "(25,5)", .category = "length", .nominal = 25.5, .ref = true},
        {.main = "45,0°", .category = "angle", .nominal = 45},
        {.main = "1x45°", .category = "chamfer", .nominal = 1},
        {.main = "6.00 min.", .category = "length", .nominal = 6, .limit = "min"},
        {.main = "0.70 max.", .category = "length", .nominal = 0.7, .limit = "max"},
        {.main = "3.30", .up_text = "+0.20", .lo_text = "- 0.10", .category = "length", .nominal = 3.3, .upper = 0.2,
         .lower = -0.1},
        {.main = "6.50", .up_text = "+0.02", .lo_text = "0.00", .category = "length", .nominal = 6.5, .upper = 0.02,
         .lower = 0.0},
        {.main = "Ø36 H7(+0.03)", .category = "diameter", .nominal = 36, .upper = 0.025, .lower = 0.0,
         .conf = dp::CONF_PARTIAL, .note = "H7 按 GB/T 1800.2 查表是 +0.025/+0，和图上括号里的「+0.03」对不上，请核对",
         .fit = "H7"},
        // Deviations in one pair of brackets read as without them.
        {.main = "4.00 (+0.10/-0.20)", .category = "length", .nominal = 4, .upper = 0.1, .lower = -0.2},
        {.main = "20 (+0.1)", .category = "length", .nominal = 20, .upper = 0.1, .lower = 0.0, .conf = dp::CONF_CHECK,
         .note = ONE_DEV},
        // A hole/shaft pair: limits of the first code, to be confirmed.
        {.main = "2xØ6.00 H7/k6", .category = "diameter", .nominal = 6, .upper = 0.012, .lower = 0.0,
         .conf = dp::CONF_CHECK, .note = "H7 按 GB/T 1800.2 查表；「H7/k6」是孔轴配合代号，已按 H7 查表，请核对",
         .count = 2, .fit = "H7"},
        // Notations the grammar does not read stay flagged, never guessed.
        {.main = "R11.30/11.20", .category = "radius", .nominal = 11.3, .conf = dp::CONF_PARTIAL,
         .note = "公差写法看不懂（11.20），需人工确认"},
        {.main = "CHAMFER 0,2", .conf = dp::CONF_FAIL, .note = NO_NOMINAL},
        {.main = "↧ 26,25", .conf = dp::CONF_FAIL, .note = NO_NOMINAL},
    });
    // Limits as the plan reads them.
    const dp::ParsedDim h7 = dp::parse("Ø20H7");
    // These comparisons are exact, unlike those of the table helper, so the limits must carry no
    // floating-point residue: 3.99 with -0.02 has to equal the double written as 3.97. The band
    // must be exact too; subtracting the stored limits, 20.021 - 20, would not give the double
    // 0.021 without rounding.
    EXPECT_EQ(h7.usl(), 20.021);
    EXPECT_EQ(h7.lsl(), 20.0);
    EXPECT_EQ(h7.tol_band(), 0.021);
    const dp::ParsedDim ground = dp::parse("Ø3,99 0/-0,02");
    EXPECT_EQ(ground.usl(), 3.99);
    EXPECT_EQ(ground.lsl(), 3.97);
}

// A one-glyph mark that a shop prints before a dimension (a critical-characteristic box, a
// process-control mark) leaves the dimension to be read; the note keeps the mark. A letter, a
// glyph that is no configured mark, or a run of marks (glyphs a text layer could not map) is
// no mark.
TEST(Parse, MarksBeforeTheValue) {
    // A recognised mark adds a note but does not lower the confidence, and it stays in the raw
    // text. It is taken off before anything else is read, so counts, threads and fit codes behind
    // it still work: "Ⓟ2×Ø4" gives count 2 and diameter 4. Its note comes last, after those on the
    // fit or on unread characters.
    check({
        {.main = "□7.25±0.05", .category = "length", .nominal = 7.25, .upper = 0.05, .lower = -0.05,
         .note = mark_note("□"), .raw = "□7.25±0.05"},
        {.main = "Ⓟ45.80±0.10", .category = "length", .nominal = 45.8, .upper = 0.1, .lower = -0.1,
         .note = mark_note("Ⓟ")},
        {.main = " □ 18.55 ±0.05", .category = "length", .nominal = 18.55, .upper = 0.05, .lower = -0.05,
         .note = mark_note("□")},
        {.main = "□165.8 °±1.0 °", .category = "angle", .nominal = 165.8, .upper = 1, .lower = -1,
         .note = mark_note("□")},
        {.main = "Ⓟ9.04", .up_text = "+0.10", .lo_text = "-0.05", .category = "length", .nominal = 9.04,
         .upper = 0.1, .lower = -0.05, .note = mark_note("Ⓟ")},
        {.main = "◇Ø6H7", .category = "diameter", .nominal = 6, .upper = 0.012, .lower = 0.0,
         .note = "H7 按 GB/T 1800.2 查表；" + mark_note("◇"), .fit = "H7"},
        {.main = "Ⓟ2×Ø4", .category = "diameter", .nominal = 4, .note = mark_note("Ⓟ"), .count = 2},
        {.main = "□M6", .category = "thread", .note = mark_note("□"), .thread = "M6"},
        // The mark does not hide what is left unread.
        {.main = "□1.18±0.05 (Axis)", .category = "length", .nominal = 1.18, .upper = 0.05, .lower = -0.05,
         .conf = dp::CONF_PARTIAL, .note = "有多余字符「(Axis)」；" + mark_note("□")},
        // No marks: a letter, a glyph not configured (the old roughness sign), a run of marks, a
        // mark alone.
        {.main = "P45.80", .conf = dp::CONF_FAIL, .note = NO_NOMINAL},
        {.main = "▽6", .conf = dp::CONF_FAIL, .note = NO_NOMINAL},
        {.main = "□□30016", .conf = dp::CONF_FAIL, .note = NO_NOMINAL},
        {.main = "□ □5", .conf = dp::CONF_FAIL, .note = NO_NOMINAL},
        {.main = "□", .conf = dp::CONF_FAIL, .note = NO_NOMINAL},
        // After the value a mark is an unread character.
        {.main = "7.25□", .category = "length", .nominal = 7.25, .conf = dp::CONF_PARTIAL,
         .note = "有多余字符「□」"},
    });
}

// Words and counts before or after a value: a process word that opens a callout and a unit or
// word that closes it are part of it; a count joined by a hyphen is a count; inch and pipe
// threads are kept by their designation, to be confirmed. Whatever else stays unread is a
// reading in doubt, never a length made of its count.
TEST(Parse, WordsAndCountsAroundTheValue) {
    // The closing half of the note for threads kept by designation; each row supplies the opening
    // words and bracket. Despite its name it serves the pipe thread rows as well.
    const std::string INCH = "」只按代号记录，请按图核对";
    // Process words match in either case, and the Chinese ones need no blank before the value. In
    // "4-1/4-20" the first hyphen ends the count and the second belongs to the thread, giving 4
    // pieces of 1/4-20. A trailing hyphen, as in "2-G 1/4-", is left out of the designation. "G2"
    // alone is not accepted as a pipe thread.
    check({
        {.main = "Ream ⌀5.00 mm", .category = "diameter", .nominal = 5},
        {.main = "REAM Ø5H7", .category = "diameter", .nominal = 5, .upper = 0.012, .lower = 0.0,
         .note = "H7 按 GB/T 1800.2 查表", .fit = "H7"},
        {.main = "Tap M7x0.75", .category = "thread", .thread = "M7X0.75"},
        {.main = "Drill Ø6.6 THRU", .category = "diameter", .nominal = 6.6},
        {.main = "Bore Ø20±0.02", .category = "diameter", .nominal = 20, .upper = 0.02, .lower = -0.02},
        {.main = "铰Ø8H7", .category = "diameter", .nominal = 8, .upper = 0.015, .lower = 0.0,
         .note = "H7 按 GB/T 1800.2 查表", .fit = "H7"},
        {.main = "攻M6", .category = "thread", .thread = "M6"},
        {.main = "钻孔Ø5", .category = "diameter", .nominal = 5},
        {.main = "12.5mm", .category = "length", .nominal = 12.5},
        {.main = "4-M5", .category = "thread", .count = 4, .thread = "M5"},
        {.main = "1/4-20 threaded", .category = "thread", .conf = dp::CONF_CHECK, .note = "英制螺纹「1/4-20" + INCH,
         .thread = "1/4-20"},
        {.main = "3/8-16 UNC-2B", .category = "thread", .conf = dp::CONF_CHECK, .note = "英制螺纹「3/8-16UNC-2B" + INCH,
         .thread = "3/8-16UNC-2B"},
        {.main = "4-1/4-20", .category = "thread", .conf = dp::CONF_CHECK, .note = "英制螺纹「1/4-20" + INCH,
         .count = 4, .thread = "1/4-20"},
        {.main = "2-G 1/4-", .category = "thread", .conf = dp::CONF_CHECK, .note = "管螺纹「G1/4" + INCH, .count = 2,
         .thread = "G1/4"},
        {.main = "2XG1 1/2A", .category = "thread", .conf = dp::CONF_CHECK, .note = "管螺纹「G11/2A" + INCH,
         .count = 2, .thread = "G11/2A"},
        // What is left unread is in doubt and keeps its count.
        {.main = "2-Rc 1/4", .conf = dp::CONF_FAIL, .note = NO_NOMINAL, .count = 2},
        {.main = "3-ABC", .conf = dp::CONF_FAIL, .note = NO_NOMINAL, .count = 3},
        // Not process words: a longer word that begins like one, a word elsewhere.
        {.main = "Tapered 5", .conf = dp::CONF_FAIL, .note = NO_NOMINAL},
        {.main = "Ø5 Ream", .category = "diameter", .nominal = 5, .conf = dp::CONF_PARTIAL,
         .note = "有多余字符「Ream」"},
        {.main = "5 mmx", .category = "length", .nominal = 5, .conf = dp::CONF_PARTIAL, .note = "有多余字符「mmx」"},
        {.main = "G2", .conf = dp::CONF_FAIL, .note = NO_NOMINAL},
        // A thread note run into its depth with no blank stays unread, as before.
        {.main = "M8-6H深12", .conf = dp::CONF_FAIL, .note = NO_NOMINAL},
    });
}

// The marks and words come from the configuration: a mark of more than one character, an empty
// word, or a list that is none, is refused with a message naming the setting.
TEST(Parse, MarksConfigurationIsChecked) {
    const char* tmp = std::getenv("KV_TEST_TMP");
    // The process id keeps test processes running at the same time from overwriting each other's
    // settings file.
    const std::filesystem::path dir =
        std::filesystem::path(tmp ? tmp : "/tmp") / ("dimparse_cfg_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Replaces the settings file and then selects the directory again, so that the next parse
    // works from the new text. The order matters: the temporary stream is destroyed at the end of
    // its statement, which flushes and closes the file before the configuration is pointed at it.
    const auto use = [&](const std::string& text) {
        std::ofstream(dir / "dimtext.json", std::ios::binary | std::ios::trunc) << text;
        kv::config::set_dir_for_tests(dir);
    };
    // The single entry holds two characters, which cannot be a one-glyph mark. The process words
    // are missing here as well, and a missing setting raises KeyError, so the ValueError expected
    // below also shows that the marks are checked first.
    use(R"({"marks": {"chars": ["□□"]}})");
    EXPECT_THROW(dp::parse("□5"), kv::ValueError);
    // A bare string in place of a list is refused, even though its content would be a valid mark.
    use(R"({"marks": {"chars": "□"}})");
    EXPECT_THROW(dp::parse("□5"), kv::ValueError);
    // A setting that is absent raises KeyError, while one that is present but malformed raises
    // ValueError.
    use(R"({"marks": {}})");
    EXPECT_THROW(dp::parse("□5"), kv::KeyError);
    // A valid word section, shared by the next case so that only the marks differ from the shipped
    // settings in question.
    const std::string words = R"("process_words": {"before": ["Ream"], "after": ["mm"]})";
    use(R"({"marks": {"chars": ["◇"]}, )" + words + "}");
    // Shows that the lists really come from the file: "◇" is stripped as a mark, while "□",
    // accepted under the regular configuration, now blocks the reading. Likewise "Ream" is known
    // here but "Tap" is not.
    EXPECT_EQ(dp::parse("◇5").nominal, 5.0);
    EXPECT_FALSE(dp::parse("□5").nominal);
    EXPECT_EQ(dp::parse("Ream 5 mm").nominal, 5.0);
    EXPECT_EQ(dp::parse("Tap M6").confidence, dp::CONF_FAIL);
    // The empty word sits beside a valid one and the parsed text contains no word at all, so the
    // list must be checked as a whole and not only when a word is matched.
    use(R"({"marks": {"chars": ["◇"]}, "process_words": {"before": ["Ream", ""], "after": []}})");
    EXPECT_THROW(dp::parse("5"), kv::ValueError);
    use(R"({"marks": {"chars": ["◇"]}, "process_words": {"before": []}})");
    EXPECT_THROW(dp::parse("5"), kv::KeyError);
    // The directory is state shared by the whole process, so it has to be restored before the
    // temporary one is deleted; tests that run later would otherwise look for their settings in a
    // missing directory. The checks above are EXPECTs for this reason too: a failed ASSERT would
    // return and skip these lines.
    kv::config::set_dir_for_tests(std::filesystem::path(KV_SOURCE_DIR) / "config");
    std::filesystem::remove_all(dir);
}

// Nothing the grammar meets may make it fail.
TEST(Parse, OddTextsNeverRaise) {
    // The list mixes lone symbols, unbalanced brackets, bytes that are not valid UTF-8, a digit
    // run too long for a 64-bit integer, and fit codes on nominal values of 0 and 99999. Only the
    // absence of an exception is tested; what each text reads as is left open.
    for (const char* s : {"(",
                          ")",
                          "()",
                          "★",
                          "★★",
                          "±",
                          "/",
                          "°",
                          "'",
                          "\"",
                          "Ø",
                          "SØ",
                          "M",
                          "X45°",
                          "9999999999999999999999",
                          "Ø1e308",
                          "%%",
                          "\xff\xfe",
                          "1,2,3,4,5",
                          "(((Ø10)))",
                          "2X",
                          "4X",
                          "Ø20 H7 H7 H7",
                          "Ø0 H7",
                          "Ø99999 H7",
                          "R5 max min"}) {
        EXPECT_NO_THROW(dp::parse(s)) << s;
        // The same text is tried as both stacked deviations behind a sound "Ø10", which sends it
        // through the deviation reading instead of the nominal value.
        EXPECT_NO_THROW(dp::parse("Ø10", std::string(s), std::string(s))) << s;
    }
}

// Runs of digits too long for a double give no infinite values.
TEST(Parse, OverlongNumbersAreNotRead) {
    // Four hundred nines are about 1e400, beyond the largest double of roughly 1.8e308, so a plain
    // conversion could not give a finite value. Each block below puts this number in a different
    // place of the grammar.
    const std::string big(400, '9');
    const dp::ParsedDim nominal = dp::parse("Ø" + big);
    EXPECT_FALSE(nominal.nominal);
    EXPECT_EQ(nominal.confidence, dp::CONF_FAIL);
    const dp::ParsedDim chamfer = dp::parse(big + "X45°");
    EXPECT_EQ(chamfer.confidence, dp::CONF_FAIL);
    EXPECT_FALSE(chamfer.category);  // no nominal value, no category

    // The symbol alone settles that this is a frame, so the category stays while the value is
    // missing. That is the difference from the chamfer above, which loses its category together
    // with its nominal value.
    const dp::ParsedDim frame = dp::parse("⌖ " + big + " A");
    EXPECT_EQ(frame.category, "gdt");
    EXPECT_FALSE(frame.gdt_tol);
    EXPECT_FALSE(frame.has_tolerance());
    EXPECT_EQ(frame.confidence, dp::CONF_FAIL);
    EXPECT_EQ(frame.note, "形位公差没读到公差值");

    const dp::ParsedDim dev = dp::parse("Ø20 +" + big);
    EXPECT_EQ(dev.nominal, 20.0);
    // The unreadable figure must not be treated as a single deviation paired with 0: both stay
    // empty, and the nominal value read before it survives.
    EXPECT_FALSE(dev.upper || dev.lower);
    EXPECT_EQ(dev.confidence, dp::CONF_PARTIAL);

    const dp::ParsedDim fit = dp::parse("Ø20 H7(+" + big + ")");
    // The table value stands even though the bracket could not be read. The bracket then counts as
    // not confirmed, which lowers the confidence instead of being passed over.
    EXPECT_EQ(fit.upper, 0.021);
    EXPECT_EQ(fit.confidence, dp::CONF_PARTIAL);
}
