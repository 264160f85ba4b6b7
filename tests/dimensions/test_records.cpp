// Records, page kinds, non-dimension texts and loose tolerance notes.
#include <gtest/gtest.h>

#include "core/config.hpp"
#include "extract/dimensions_internal.hpp"
#include "helpers.hpp"

using namespace kv::dimensions;
using dimtest::make_dim;
using dimtest::make_result;
using dimtest::make_run;
using dimtest::TRun;

// The defaults matter to later steps: a dimension counts as textlayer until ocr_checks marks it as
// ocr, and its em stays 0 until it is set.
TEST(Records, DimensionDefaultsAndConfidenceReadsThrough) {
    Dimension d = make_dim(kv::dimparse::parse("22.9"), {1, 2, 3, 4}, 0.0, "22.9");
    EXPECT_FALSE(d.upper_text);
    EXPECT_FALSE(d.lower_text);
    EXPECT_EQ(d.em, 0.0);
    EXPECT_FALSE(d.obox);
    EXPECT_FALSE(d.view);
    EXPECT_EQ(d.source, kv::pdfio::PageSource::textlayer);
    EXPECT_EQ(d.page, 0);
    // Changing the parsed record after construction shows that confidence() reads it afresh and
    // keeps no second value that could fall out of step.
    d.parsed.confidence = 0.3;
    EXPECT_DOUBLE_EQ(d.confidence(), 0.3);
}

// Everything is written to the first result and looked for in the second, which would expose a
// list or title shared between results.
TEST(Records, ExtractResultsOwnTheirLists) {
    ExtractResult a = make_result("a.pdf", PageKind::A);
    ExtractResult b = make_result("b.pdf", PageKind::B);
    a.warnings.push_back("x");
    a.tables.push_back({0, 0, 1, 1});
    a.title.part_name = "轴";
    EXPECT_TRUE(b.warnings.empty());
    EXPECT_TRUE(b.tables.empty());
    EXPECT_TRUE(b.dimensions.empty());
    EXPECT_TRUE(b.views.empty());
    EXPECT_EQ(b.title.part_name, "");
    EXPECT_FALSE(b.tech);
    EXPECT_FALSE(b.page);
    EXPECT_EQ(b.page_no, 0);
}

TEST(Records, SettingsComeFromConfiguration) {
    // The expected values are read from the same section that settings() is checked against, so
    // retuning the configuration needs no change here.
    const auto& cfg = kv::config::section(kv::config::load("extract"), "dimensions", "extract");
    EXPECT_DOUBLE_EQ(settings().TITLE_SIZE_RATIO, cfg.at("title_size_ratio").get<double>());
    EXPECT_DOUBLE_EQ(settings().GDT_CELL_GAP, cfg.at("gdt_cell_gap_em").get<double>());
    // The character limit is read as a floating number and then cut to an integer, so a fraction
    // would be dropped: 12.7 would become 12.
    EXPECT_EQ(settings().GDT_CELL_MAX, static_cast<long long>(cfg.at("gdt_cell_max_chars").get<double>()));
}

TEST(Classify, Table) {
    struct Case {
        std::size_t chars;
        double cover;
        std::size_t segments;
        PageKind kind;
    };
    using K = PageKind;
    // Twenty characters decide for A whatever the image covers, as {25, 1.0} shows. Below that, a
    // cover above 0.5 means B even with 100 segments, while at 0.5 or less 50 segments are enough
    // for C. What remains is B, the empty page included.
    const Case cases[] = {
        {20, 0.0, 0, K::A}, {19, 0.9, 0, K::B}, {0, 0.5, 50, K::C}, {0, 0.5, 49, K::B},
        {25, 1.0, 0, K::A}, {30, 0.7, 0, K::A}, {0, 0.0, 0, K::B},  {5, 0.51, 100, K::B},
    };
    for (const Case& c : cases) {
        kv::pdfio::PageData p;
        // Default entries are enough, since the cases differ in the number of characters and
        // segments and not in their content.
        p.chars.resize(c.chars);
        p.segments.resize(c.segments);
        p.image_cover = c.cover;
        EXPECT_EQ(classify(p), c.kind) << c.chars << " " << c.cover << " " << c.segments;
    }
}

// True means that the text is to be kept out of the dimensions. A wrong true loses a real size and
// a wrong false lets a label or date in, so many patterns are paired with a near miss on the other
// side.
TEST(NotDimension, Table) {
    struct Case {
        const char* text;
        bool expected;
    };
    // Blanks and case are part of each row: "Ø10THRUALL" is rejected as a dimension but "Ø10 THRU
    // ALL" is not. A section name needs the same letters on both sides, so "B-B(2X)" matches and
    // "A-B" does not. Foreign words are weighed by count, letters against twice the digits:
    // "ABCD12" has 4 against 4 and is true, "ABCD123" has 4 against 6 and is false. A scale takes
    // whole numbers, so "1:1.5" fails.
    const Case cases[] = {
        {"1-1", true},         {"B-B(2X)", true},      {"AB - AB (3 x)", true}, {"A-B", false},
        {"1:2", true},         {"2 : 1", true},        {"1:1.5", false},        {"Ra3.2", true},
        {"Ra 3.2", true},      {"ra1.6", true},        {"0.8/Ra1.6", true},     {"Rzmax6.3", true},
        {"Rt max 4", true},    {"Ptmax2", true},       {"0.8Ra1.6", false},     {"√Ra3.2", false},
        {"L-0.5", true},       {"⌐-0.3", true},        {"[-0.2", true},         {"∟ - 1", true},
        {"NOTE1", true},       {"NOTE 12", true},      {"SCALE1:2", true},      {"ABCD12", true},
        {"ABCD123", false},    {"4-Ø6.6THRU", false},  {"M6DEEP10", false},     {"thru10", false},
        {"Deep 5", false},     {"Ø10THRUALL", true},   {"Ø10 THRU ALL", false}, {"HOLE DEPTH 10", true},
        {"2X45°CHAMFER", true}, {"Ø20h7", false},      {"R5", false},           {"4-M6-6H", false},
        {"A3", false},         {"6.3", false},         {"GB/T1804-m", false},   {"", false},
        {"ab-ab", false},  // the section-name pattern heeds letter case
        {"ABCD²", true},   // superscript digits count as digits: 4 letters >= 2 x 1
        // dates of title blocks and revision rows, alone or beside a name or a revision letter
        {"2024-06-14", true}, {"2024/6/14", true}, {"14.06.2024", true}, {"11/10/2017", true},
        {"1.2.24", true}, {"G2024-06-02", true}, {"2024-07-11Burgo", true}, {"2024年6月14日", true},
        // ... after a name and its hyphen once the blanks are gone, in the short GB form, and with
        // the month's zero recognised as a diameter sign
        {"MotorShaft-11.8.2020", true}, {"Shaft-2024-06-14", true}, {"25-04-10", true}, {"张明25-04-10", true},
        {"25-Ø4-10", true}, {"25-⌀4-10", true},
        // sheet counts
        {"2of2", true}, {"1von3", true}, {"Sheet1/1", true}, {"SH1/2", true}, {"Blatt2/3", true},
        {"Page2of3", true}, {"Page12of12", true}, {"Seite1von2", true}, {"Bl.1/2", true}, {"SH.:2/2", true},
        {"sheet12of12", true},
        {"2024年12月", true}, {"2024/12/1", true}, {"1/12/2024", true},
        // the three parts of a date share one separator
        {"2024-06/14", false},
        // ... but neither a fraction, a limit pair, a tolerance nor a chain of numbers is a date
        {"1/2", false}, {"1/1", false}, {"20.5/20.3", false}, {"60±0.05", false}, {"6-50", false},
        {"10.5-10.8", false}, {"2024", false}, {"12.5.3.2", false}, {"5-11.8.2020", false}, {"4-Ø6.6", false},
        {"2-Ø4-10.5", false}, {"Ø4-10", false},
        // process words and units of a callout are no foreign words; a size with its tolerance
        // that opens the text may be followed by a remark of words
        {"ReamØ5.00mm", false}, {"DrillØ5", false}, {"1/4-20threaded", false}, {"TAPPEDM6", true},
        {"□1.18±0.05(Axiscentertohole)", false}, {"1.18±0.05(Axiscentertohole)", false},
        {"TORQUE:3.3±0.5kg-f/cm", true},
    };
    // EXPECT lets the loop go on after a mismatch, so one run lists every row that a changed
    // pattern has upset, each with its text.
    for (const Case& c : cases) EXPECT_EQ(not_dimension(c.text), c.expected) << c.text;
}

TEST(DeclaredUnit, InchesWhereThePageSaysSo) {
    // Runs placed at (410, 520) and (450, 520) start inside this table and those at (50, 100) lie
    // outside it. That position is what makes a bare "INCH" count as a title-block cell or not.
    const kv::regions::Rect table{400, 500, 600, 560};
    // The unit alone can't tell a declared millimetre from the default, since both give mm. The
    // conflicting flag separates a page that declares both units from these two.
    struct Case {
        const char* what;
        std::vector<TRun> runs;
        LengthUnit unit;
        bool conflicting;
    };
    // A full sentence counts wherever it stands, a lone unit word just inside the table. The two
    // runs "ALL DIMENSIONS" and "IN INCHES" share y 100 and must be joined before matching, as
    // neither declares a unit alone. In "1/2英寸管螺纹" the unit belongs to a thread size. When both
    // units are declared, mm wins and the conflict is flagged, whichever of them came from the
    // cell.
    const std::vector<Case> cases = {
        {"a note", {make_run("DIMENSIONS ARE IN INCHES", 50, 100)}, LengthUnit::inch, false},
        {"a note in two runs", {make_run("ALL DIMENSIONS", 50, 100), make_run("IN INCHES", 120, 100)},
         LengthUnit::inch, false},
        {"lower case", {make_run("Dimensions in inches", 50, 100)}, LengthUnit::inch, false},
        {"units note", {make_run("6. UNITS: INCHES", 50, 100)}, LengthUnit::inch, false},
        {"Chinese note", {make_run("3. 尺寸单位为英寸", 50, 100)}, LengthUnit::inch, false},
        {"a title-block cell", {make_run("UNIT", 410, 520), make_run("INCH", 450, 520)}, LengthUnit::inch, false},
        {"millimetres", {make_run("DIMENSIONS ARE IN MILLIMETERS", 50, 100)}, LengthUnit::mm, false},
        {"nothing declared", {make_run("SCALE 1:2", 50, 100)}, LengthUnit::mm, false},
        {"an inch thread is no declaration", {make_run("1/2英寸管螺纹", 50, 100)}, LengthUnit::mm, false},
        {"INCH outside a table", {make_run("INCH", 50, 100)}, LengthUnit::mm, false},
        {"both", {make_run("DIMENSIONS IN MM", 50, 100), make_run("UNITS: INCH", 50, 200)}, LengthUnit::mm, true},
        // each wording of inches
        {"dimensions shown", {make_run("DIMENSIONS SHOWN IN INCH", 50, 100)}, LengthUnit::inch, false},
        {"dimension stated", {make_run("DIMENSION STATED IN INCHES", 50, 100)}, LengthUnit::inch, false},
        {"dimensions given", {make_run("Dimensions given in inches", 50, 100)}, LengthUnit::inch, false},
        {"unit in.", {make_run("UNIT = IN.", 50, 100)}, LengthUnit::inch, false},
        {"unit without a colon", {make_run("UNITS INCH", 50, 100)}, LengthUnit::inch, false},
        {"inch units", {make_run("INCH UNITS", 50, 100)}, LengthUnit::inch, false},
        {"inch dimensions", {make_run("ALL INCH DIMENSIONS", 50, 100)}, LengthUnit::inch, false},
        {"单位：英寸", {make_run("单位：英寸", 50, 100)}, LengthUnit::inch, false},
        {"单位是英寸", {make_run("尺寸单位是英寸", 50, 100)}, LengthUnit::inch, false},
        {"均为英寸", {make_run("尺寸单位均为英寸", 50, 100)}, LengthUnit::inch, false},
        {"采用英寸", {make_run("单位采用英寸", 50, 100)}, LengthUnit::inch, false},
        {"以英寸为单位", {make_run("2. 尺寸以英寸为单位", 50, 100)}, LengthUnit::inch, false},
        {"按英寸计", {make_run("尺寸按英寸计", 50, 100)}, LengthUnit::inch, false},
        {"英寸制", {make_run("本图为英寸制", 50, 100)}, LengthUnit::inch, false},
        {"a cell of INCHES", {make_run("INCHES", 450, 520)}, LengthUnit::inch, false},
        {"a cell of 英寸", {make_run("英寸", 450, 520)}, LengthUnit::inch, false},
        // each wording of millimetres beside an inch cell makes the unit a guess
        {"dimensions in millimetres", {make_run("DIMENSIONS IN MILLIMETRES", 50, 100), make_run("INCH", 450, 520)},
         LengthUnit::mm, true},
        {"units: mm", {make_run("UNITS: MM", 50, 100), make_run("INCH", 450, 520)}, LengthUnit::mm, true},
        {"units millimeter", {make_run("UNIT MILLIMETER", 50, 100), make_run("INCH", 450, 520)}, LengthUnit::mm, true},
        {"单位为毫米", {make_run("尺寸单位为毫米", 50, 100), make_run("INCH", 450, 520)}, LengthUnit::mm, true},
        {"单位：mm", {make_run("单位：mm", 50, 100), make_run("INCH", 450, 520)}, LengthUnit::mm, true},
        {"a cell of 毫米", {make_run("毫米", 410, 520), make_run("UNITS: INCH", 50, 100)}, LengthUnit::mm, true},
        {"a cell of mm", {make_run("MM", 410, 520), make_run("UNITS: INCH", 50, 100)}, LengthUnit::mm, true},
    };
    for (const Case& c : cases) {
        // The same table is passed for every row, so the position of the runs decides whether the
        // cell rule can apply.
        const UnitDeclaration d = declared_unit(c.runs, {table});
        EXPECT_EQ(d.unit, c.unit) << c.what;
        EXPECT_EQ(d.conflicting, c.conflicting) << c.what;
    }
}

TEST(LooseNotes, EmptyListLeavesTechAlone) {
    ExtractResult r = make_result("x.pdf", PageKind::A);
    // No notes must mean no block; an empty one would look like technical requirements found on
    // the page.
    loose_notes(r, {});
    EXPECT_FALSE(r.tech);
}

TEST(LooseNotes, CreatesBlockFromFirstNote) {
    ExtractResult r = make_result("x.pdf", PageKind::A);
    // The notes stand 90 units apart, so a box that was widened to take in the second would differ
    // clearly from the first note's own box.
    TRun a = make_run("未注公差 ±0.05", 10, 10);
    TRun b = make_run("未注倒角 C0.5", 10, 100);
    loose_notes(r, {a, b});
    // The lines after this read through the optional, so the test must stop if no block was made.
    ASSERT_TRUE(r.tech);
    // The first note serves twice, as the header and as item 1. The block's box is taken from it
    // alone and does not grow to cover the second note.
    EXPECT_EQ(r.tech->header, a);
    EXPECT_EQ(r.tech->bbox, a.bbox());
    ASSERT_EQ(r.tech->items.size(), 2u);
    EXPECT_EQ(r.tech->items[0].seq, 1);
    EXPECT_EQ(r.tech->items[0].raw, a.text);
    // The item keeps the run itself beside its raw text, so the note can still be traced to its
    // place on the page.
    EXPECT_EQ(r.tech->items[0].runs, std::vector<TRun>{a});
    EXPECT_EQ(r.tech->items[1].seq, 2);
    EXPECT_EQ(r.tech->items[1].raw, b.text);
}

TEST(LooseNotes, NumbersAfterLargestSeq) {
    // An empty seq stands for an item without a number of its own.
    struct Case {
        std::vector<std::optional<int>> seqs;
        std::vector<int> expected;
    };
    // Numbering goes on from the largest seq present, not from the item count: {1, 2, 3, none} has
    // four items but continues with 4. Gaps are not filled, so {2, 5} leads to 6 and 7. Without a
    // single number, or without items, it starts at 1.
    const Case cases[] = {
        {{1, 2, 3, std::nullopt}, {4, 5}},
        {{std::nullopt, std::nullopt}, {1, 2}},
        {{}, {1, 2}},
        {{2, 5}, {6, 7}},
    };
    for (const Case& c : cases) {
        TRun head = make_run("技术要求", 0, 0);
        TechBlock block{head, {0, 0, 100, 50}, {}};
        for (auto s : c.seqs) block.items.push_back(TechItem{s, "x", {}});
        ExtractResult r = make_result("x.pdf", PageKind::A);
        r.tech = block;
        loose_notes(r, {make_run("未注公差 ±0.1", 0, 200), make_run("未注圆角 R1", 0, 220)});
        // Two notes are added behind the existing items, so the new ones are found at seqs.size()
        // and the place after it. The size is asserted first because both are indexed next.
        ASSERT_EQ(r.tech->items.size(), c.seqs.size() + 2);
        EXPECT_EQ(r.tech->items[c.seqs.size()].seq, c.expected[0]);
        EXPECT_EQ(r.tech->items[c.seqs.size() + 1].seq, c.expected[1]);
        EXPECT_EQ(r.tech->header, head);
        // The added notes lie at y 200 and 220, below the block's lower edge at 50, and the box
        // must still stay as it was. An existing block keeps its header and extent and gains items
        // only.
        EXPECT_EQ(r.tech->bbox, (kv::dimensions::Rect{0, 0, 100, 50}));
    }
}
