// A drawing's own general tolerance: the notes printed beside a title block read line by line,
// the declaration they make, and the deviation its table gives a size.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config_dirs.hpp"
#include "grammar/tolerance_internal.hpp"
#include "util/errors.hpp"

namespace {

using kv::tolerance::general_deviation;
using kv::tolerance::GeneralTolerance;
using kv::tolerance::NoteLine;
using kv::tolerance::OwnTable;
using kv::tolerance::PlacesRow;
using kv::tolerance::SizeBand;
using Json = nlohmann::ordered_json;
using D = std::optional<double>;

const std::string TABLE_NOTE(kv::tolerance::OWN_TABLE_NOTE);

class ToleranceNotes : public ::testing::Test {
protected:
    void SetUp() override { grammar_tables::use_project_config(); }
};

SizeBand band(double from, D to, double dev, bool from_open = false, bool to_open = false) {
    return SizeBand{from, to, from_open, to_open, dev};
}

// The table a note declares, or none when it declares a flat value or nothing.
std::optional<OwnTable> table_of(const std::optional<Json>& decl) {
    if (!decl || !decl->contains("table")) return std::nullopt;
    return kv::tolerance::table_from_json(decl->at("table"));
}

TEST_F(ToleranceNotes, FlatValues) {
    struct Case {
        const char* note;
        D value;  // none: no flat value declared
    };
    const Case cases[] = {
        {"General tolerances ±0.1mm", 0.1},
        {"General tolerances 0.05mm", 0.05},  // the caption's own line may leave out the sign
        {"GENERAL TOLERANCES 0,1 mm", 0.1},
        {"general tolerances +/- 0.2", 0.2},
        {"未注公差 ±0.05", 0.05},
        {"UNLESS OTHERWISE SPECIFIED:；DIMENSIONS ARE IN MILLIMETERS；TOLERANCES:；LINEAR: ±0.1；ANGULAR: ±0.5°", 0.1},
        {"TOLERANCES:\n±0.1", 0.1},
        // blank template fields, a standard cited in words, angles alone: no value for sizes
        {"UNLESS OTHERWISE SPECIFIED:；TOLERANCES:；LINEAR:；ANGULAR:", std::nullopt},
        {"GENERAL TOLERANCES ISO 2768-mK", std::nullopt},
        {"未注公差按GB/T 1804-m", std::nullopt},
        {"TOLERANCES；ANGULAR: ±0.5°", std::nullopt},
        {"TOLERANCES；±0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        const auto decl = kv::tolerance::read_note(c.note);
        if (!c.value) {
            EXPECT_FALSE(decl && decl->contains("value")) << decl->dump();
            EXPECT_FALSE(decl.has_value()) << decl->dump();
            continue;
        }
        ASSERT_TRUE(decl);
        EXPECT_EQ(decl->value("value", 0.0), *c.value) << decl->dump();
        EXPECT_FALSE(decl->contains("table"));
    }
}

TEST_F(ToleranceNotes, TablesBySizeBand) {
    struct Case {
        const char* note;
        OwnTable want;
    };
    const Case cases[] = {
        // a band written from its upper end down, ends with words after their number, a label row
        // for angles and rows of geometric tolerances that are no bands
        {"UNLESS SPECIFIED；TOLERANCE ARE:；300 ABOVE : 0.20；300 X 150 : 0.15；150 X 50 : 0.10；50 X 20 : 0.075；"
         "20mm BELOW : 0.05；ANGLES : 1；FLATNESS : 0.20；CONCENTRICITY : 0.05",
         {{band(300, std::nullopt, 0.2), band(150, 300, 0.15), band(50, 150, 0.1), band(20, 50, 0.075),
           band(0, 20, 0.05)},
          {},
          true}},
        {"DEFAULT TOLERANCES；0.00 to 6.35 … +/- 0.05；6.35 to 25.4 .... +/- 0.10；25.4 TO 101.6 ±0.15",
         {{band(0, 6.35, 0.05), band(6.35, 25.4, 0.1), band(25.4, 101.6, 0.15)}, {}, true}},
        // ends marked open: the shared end belongs to one band only
        {"未注公差；0.5～3 ±0.1；>3～6 ±0.1；>6～30 ±0.2",
         {{band(0.5, 3, 0.1), band(3, 6, 0.1, true), band(6, 30, 0.2, true)}, {}, true}},
        {"GENERAL TOLERANCES；OVER 3 UP TO 6 ±0.1；OVER 6 UP TO 30 ±0.2；UNDER 3 ±0.05",
         {{band(3, 6, 0.1, true), band(6, 30, 0.2, true), band(0, 3, 0.05, false, true)}, {}, true}},
        // a table with a column per grade: no column is sure
        {"GENERAL TOLERANCES；0.5 TO 3 ±0.05 ±0.1 ±0.2；3 TO 6 ±0.05 ±0.1 ±0.3", {{}, {}, false}},
        // a band whose value was left out
        {"TOLERANCES；0 TO 6 ±0.1；6 TO 30", {{band(0, 6, 0.1)}, {}, false}},
        // bands beside a flat value: which one holds is not said
        {"TOLERANCES ±0.1；0 TO 6 ±0.05", {{band(0, 6, 0.05)}, {}, false}},
        // two flat values
        {"TOLERANCES ±0.1；±0.2", {{}, {}, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        const auto got = table_of(kv::tolerance::read_note(c.note));
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.want) << kv::tolerance::to_json(*got).dump();
    }
}

TEST_F(ToleranceNotes, TablesByDecimalPlaces) {
    struct Case {
        const char* note;
        OwnTable want;
    };
    const Case cases[] = {
        {"TOLERANCES: X.X ±0.1  X.XX ±0.05", {{}, {{1, 0.1}, {2, 0.05}}, true}},
        {"UNLESS OTHERWISE SPECIFIED；X ±0.5；X.X ±0.2；X.XX ±0.1；X.XXX ±0.05",
         {{}, {{0, 0.5}, {1, 0.2}, {2, 0.1}, {3, 0.05}}, true}},
        {"TOLERANCES；.X ±.1；.XX ±.01；.XXX ±.005", {{}, {{1, 0.1}, {2, 0.01}, {3, 0.005}}, true}},
        {"TOLERANCES:；FRACTIONAL ±1/32；ANGULAR: MACH ±0.5° BEND ±1°；TWO PLACE DECIMAL ±.01；"
         "THREE PLACE DECIMAL ±.005",
         {{}, {{2, 0.01}, {3, 0.005}}, true}},
        // places beside bands: not sure
        {"TOLERANCES；X.X ±0.1；0 TO 6 ±0.05", {{band(0, 6, 0.05)}, {{1, 0.1}}, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        const auto got = table_of(kv::tolerance::read_note(c.note));
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.want) << kv::tolerance::to_json(*got).dump();
    }
}

// How each line of a note reads, for the extraction that finds where a note ends.
TEST_F(ToleranceNotes, Lines) {
    struct Case {
        const char* line;
        NoteLine want;
    };
    const Case cases[] = {
        {"UNLESS SPECIFIED", NoteLine::caption},
        {"TOLERANCE ARE:", NoteLine::caption},
        {"General tolerances ±0.1mm", NoteLine::caption},
        {"未 注 公 差", NoteLine::caption},
        {"300 X 150 : 0.15", NoteLine::entry},
        {"20mm BELOW : 0.05", NoteLine::entry},
        {"0.00 to 6.35 +/- 0.05", NoteLine::entry},
        {"X.XX ±0.05", NoteLine::entry},
        {"ANGLES : 1", NoteLine::entry},
        {"±0.05", NoteLine::entry},
        {"LINEAR:", NoteLine::words},
        {"DIMENSIONS ARE IN MILLIMETERS", NoteLine::words},
        {"0.00 to 6.35", NoteLine::other},  // its value stands further along the line
        {"Ø12 ±0.1", NoteLine::other},
        {"R5", NoteLine::other},
        {"12", NoteLine::other},
        {"4X Ø5", NoteLine::other},
        {"M8x1.25", NoteLine::other},
        {"SHEET 1 OF 2", NoteLine::other},
        {"SCALE 1:1", NoteLine::other},
        {"DIRECTLY-TOLERANCED DIMENSIONS", NoteLine::words},  // no caption inside a longer word
    };
    for (const auto& c : cases) EXPECT_EQ(kv::tolerance::note_line(c.line), c.want) << c.line;
}

GeneralTolerance own(OwnTable t) {
    GeneralTolerance g{std::nullopt, std::nullopt, true, false, std::nullopt};
    g.table = std::move(t);
    return g;
}

TEST_F(ToleranceNotes, DeviationFromTheTable) {
    const GeneralTolerance bands = own({{band(300, std::nullopt, 0.2), band(150, 300, 0.15), band(50, 150, 0.1),
                                         band(20, 50, 0.075), band(0, 20, 0.05)},
                                        {},
                                        true});
    const GeneralTolerance open = own({{band(0.5, 3, 0.1), band(3, 6, 0.15, true)}, {}, true});
    const GeneralTolerance places = own({{}, {{1, 0.1}, {2, 0.05}}, true});
    const GeneralTolerance unsure = own({{band(0, 6, 0.1)}, {}, false});
    struct Case {
        const char* category;
        D nominal;
        const char* written;
        const GeneralTolerance* g;
        D dev;
        std::string why;
    };
    const Case cases[] = {
        {"length", 18.55, "18.55", &bands, 0.05, ""},
        {"length", 21.45, "21.45", &bands, 0.075, ""},
        {"diameter", 400, "Ø400", &bands, 0.2, ""},
        {"radius", 5, "R5", &bands, 0.05, ""},
        // on an end two bands share, or outside every band: no limits, and it says so
        {"length", 20, "20", &bands, std::nullopt, TABLE_NOTE},
        {"length", 300, "300", &bands, std::nullopt, TABLE_NOTE},
        {"length", 3, "3", &open, 0.1, ""},
        {"length", 3.0001, "3.0001", &open, 0.15, ""},
        {"length", 7, "7", &open, std::nullopt, TABLE_NOTE},
        {"length", 0.4, "0.4", &open, std::nullopt, TABLE_NOTE},
        {"length", 5, "5", &unsure, std::nullopt, TABLE_NOTE},
        // by the decimals the size is written with
        {"length", 12.5, "12.50", &places, 0.05, ""},
        {"length", 12.5, "12,5", &places, 0.1, ""},
        {"diameter", 3.3, "2-⌀3.30", &places, 0.05, ""},
        {"length", 12, "12", &places, std::nullopt, TABLE_NOTE},
        // what no table covers
        {"angle", 30, "30°", &bands, std::nullopt, TABLE_NOTE},
        {"thread", 8, "M8", &bands, std::nullopt, ""},
        {"gdt", 0.05, "0.05", &bands, std::nullopt, ""},
        {"length", std::nullopt, "", &bands, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        auto [dev, why] = general_deviation(std::string(c.category), c.nominal, *c.g, c.written);
        EXPECT_EQ(dev, c.dev);
        EXPECT_EQ(why, c.why);
    }
    EXPECT_EQ(bands.label(), "未注公差表");
}

TEST_F(ToleranceNotes, ResolveKeepsTheTableAndItsSource) {
    const auto decl = kv::tolerance::read_note("TOLERANCES；0 TO 6 ±0.1；6 TO 30 ±0.2");
    ASSERT_TRUE(decl);
    Json with_source = *decl;
    with_source["source"] = std::string(kv::tolerance::NOTE_SOURCE);
    const auto gt = kv::tolerance::resolve(with_source);
    ASSERT_TRUE(gt);
    EXPECT_TRUE(gt->declared);
    EXPECT_TRUE(gt->own_values());
    EXPECT_EQ(gt->source, kv::tolerance::NOTE_SOURCE);
    ASSERT_TRUE(gt->table);
    EXPECT_EQ(gt->table->bands, (std::vector<SizeBand>{band(0, 6, 0.1), band(6, 30, 0.2)}));
    // the plan file's form of the table reads back the same
    EXPECT_EQ(kv::tolerance::table_from_json(kv::tolerance::to_json(*gt->table)), *gt->table);
    EXPECT_THROW(kv::tolerance::table_from_json(Json::parse(R"({"bands": [{"from": 0}]})")), kv::ValueError);
    EXPECT_THROW(kv::tolerance::table_from_json(Json::parse(R"({"places": [{"places": 1.5, "dev": 0.1}]})")),
                 kv::ValueError);
}

}  // namespace
