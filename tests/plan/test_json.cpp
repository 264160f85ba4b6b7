// Plan-file form of the plan records: exact round trip, defaults for missing keys, refusals.
#include <cmath>
#include <limits>

#include "fixtures.hpp"
#include "util/errors.hpp"

namespace kv::plan {
namespace {

using testing::balloon_of;
using testing::dim;
using testing::tech;

// Sets fields away from their defaults, so a field that the writer or the reader drops breaks the
// equality checks. The upper limit is infinite, which JSON text cannot spell; a test that goes
// through text must first put a finite number there.
Plan full_plan() {
    Plan p;
    p.file = "轴.pdf";
    p.page_size = {841.89, 595.28};
    p.views = {View{1, {1, 2, 3, 4}, {0, 2}, 0}, View{2, {5, 6, 7, 8}, {}, 1}};
    Characteristic a = dim(0, {1.5, 2.25, 30.125, 9}, 1);
    a.obox = OBox{10, 5, 90, 12.5, 3};
    a.nominal = 20;
    a.upper = 0.1;
    a.lower = -0.2;
    a.usl = std::numeric_limits<double>::infinity();
    a.lsl = -0.0;
    a.thread = "M8X1.25-6H";
    a.count = 4;
    a.is_key = true;
    a.confidence = 0.8;
    a.tol_source = "图纸";
    a.note = "注；和另一视图的「x」";
    a.view = 1;
    // Id 0 is a real partner. A writer or reader that took 0 for "not set" would lose this mark.
    a.maybe_same_as = 0;
    a.label = "1";
    a.page = 1;
    a.added = true;
    Characteristic t = tech(1);
    // Larger than a 32-bit integer can hold (2147483647), so the sequence number has to stay 64
    // bits wide through the file form.
    t.tech_seq = 5000000000LL;
    t.label = "技1";
    // A missing category is a state of its own and has to come back as missing, not as an empty
    // text.
    t.category.reset();
    p.characteristics = {a, t};
    Balloon b = balloon_of(a, 1);
    b.center = Point{3.5, 4.5};
    b.leader_to = Point{1, 2};
    b.radius = 7.25;
    p.balloons = {b};
    TechReq req;
    req.seq = 2;
    req.raw = "未注公差按GB/T 1804-m";
    req.kind = "tolerance_decl";
    req.tolerance = Json{{"standard", "GB/T 1804"}, {"grade", "m"}};
    p.tech = {req};
    GeneralTolerance gt;
    gt.standard = "GB/T 1804";
    gt.grade = "m";
    gt.declared = true;
    p.general_tolerance = gt;
    p.tol_setting = Json{{"standard", "ISO 2768"}, {"grade", "f"}};
    p.header = header_from(TitleInfo{"轴", "KV-01", "某厂"});
    p.warnings = {"扫描件"};
    p.pages = {{841.89, 595.28}, {420, 297}};
    // The member has a trailing underscore because template is a C++ keyword; in the file its key
    // is plain "template".
    p.template_ = "客户A";
    p.zones = {Zone{0, {0, 0, 10, 10}}};
    // A parked balloon is stored apart from the placed ones and must not turn up among them after
    // reading.
    p.parked = {balloon_of(t, 3)};
    return p;
}

TEST(PlanJson, RoundTripIsExact) {
    Plan p = full_plan();
    Json j = to_json(p);
    EXPECT_EQ(plan_from_json(j), p);
    // Through text too (finite numbers keep their value).
    p.characteristics[0].usl = 20.1;
    Plan back = plan_from_json(Json::parse(to_json(p).dump()));
    EXPECT_EQ(back, p);
    // Not-a-number survives in the JSON tree (the file writer spells it NaN).
    p.characteristics[0].lsl = std::numeric_limits<double>::quiet_NaN();
    // NaN is unequal to itself, so comparing whole plans would fail even after a perfect round
    // trip. The limit is checked on its own instead, first that it is present and then that it is
    // still NaN.
    Plan nan_back = plan_from_json(to_json(p));
    ASSERT_TRUE(nan_back.characteristics[0].lsl);
    EXPECT_TRUE(std::isnan(*nan_back.characteristics[0].lsl));
}

// The drawing's own table of general tolerances and the note it was declared in are kept; a plan
// without them writes neither key.
TEST(PlanJson, OwnGeneralToleranceTableRoundTrips) {
    // This plan's general tolerance names a standard and grade only, so the optional keys have to
    // be absent, not written as null.
    Plan p = full_plan();
    EXPECT_FALSE(to_json(p)["general_tolerance"].contains("table"));
    EXPECT_FALSE(to_json(p)["general_tolerance"].contains("source"));
    GeneralTolerance gt{std::nullopt, std::nullopt, true, false, std::nullopt};
    // The second band has no upper end, so an open bound has to survive as well as the numbers and
    // flags.
    gt.table = kv::tolerance::OwnTable{{{0, 6.0, false, true, 0.05}, {6, std::nullopt, true, false, 0.1}},
                                       {{2, 0.01}}, false};
    gt.source = std::string(kv::tolerance::NOTE_SOURCE);
    p.general_tolerance = gt;
    p.characteristics[0].usl = 20.1;  // a finite number survives the text form
    EXPECT_EQ(plan_from_json(Json::parse(to_json(p).dump())), p);
}

// The plan file spells origin and source as it always has, and reads every spelling back.
TEST(PlanJson, OriginAndSourceTextsRoundTrip) {
    struct Case { Origin origin; Source source; const char* origin_text; const char* source_text; };
    const Case cases[] = {
        {Origin::dimension, Source::textlayer, "dimension", "textlayer"},
        {Origin::dimension, Source::ocr, "dimension", "ocr"},
        {Origin::tech, Source::manual, "tech", "manual"},
    };
    for (const Case& c : cases) {
        // A fresh plan for each case. The balloon repeats its characteristic's origin, so both are
        // set alike; the source is stored on the characteristic alone.
        Plan p = full_plan();
        p.characteristics[0].origin = c.origin;
        p.characteristics[0].source = c.source;
        p.balloons[0].origin = c.origin;
        const Json j = to_json(p);
        EXPECT_EQ(j["characteristics"][0]["origin"], c.origin_text);
        EXPECT_EQ(j["characteristics"][0]["source"], c.source_text);
        EXPECT_EQ(j["balloons"][0]["origin"], c.origin_text);
        EXPECT_EQ(plan_from_json(j), p) << c.origin_text << " " << c.source_text;
    }
}

// Relies on Json keeping the order in which keys were inserted. A map that sorts its keys would
// put "balloons" first and fail here.
TEST(PlanJson, KeysInFieldOrder) {
    Json j = to_json(full_plan());
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"file", "page_size", "views", "characteristics", "balloons",
                                              "tech", "general_tolerance", "tol_setting", "header",
                                              "warnings", "pages", "template", "zones", "parked"}));
    // Fixed counts of the keys per record. Adding a field to the file form means raising the count
    // here, and a field dropped by accident shows up at once.
    EXPECT_EQ(j["characteristics"][0].size(), 37u);
    EXPECT_EQ(j["characteristics"][0].begin().key(), "id");
    EXPECT_EQ(j["balloons"][0].size(), 13u);
    EXPECT_EQ(j["header"].begin().key(), "公司名称");
}

TEST(PlanJson, MissingOptionalKeysTakeDefaults) {
    // Covers several kinds of gap at once: keys that are absent, a null category and view, empty
    // objects for obox and general_tolerance, and an unknown key. The empty objects read as "none"
    // and the unknown key is passed over, so a file with extra fields still loads.
    Json j = Json::parse(R"({
      "file": "a.pdf", "page_size": [100, 50], "views": [{"index": 1, "bbox": [0, 0, 1, 1]}],
      "characteristics": [{"id": 3, "origin": "dimension", "raw": "10", "category": null,
                            "bbox": [0, 0, 1, 1], "obox": {}, "future_field": 1}],
      "balloons": [{"number": 1, "characteristic_id": 3, "target": [0, 0, 1, 1], "angle": 0,
                    "view": null}],
      "tech": [], "general_tolerance": {}
    })");
    Plan p = plan_from_json(j);
    EXPECT_EQ(p.page_size, (Size{100.0, 50.0}));
    EXPECT_TRUE(p.views[0].members.empty());
    const Characteristic& c = p.characteristics[0];
    EXPECT_FALSE(c.category);
    EXPECT_FALSE(c.obox);
    EXPECT_EQ(c.confidence, 1.0);
    // The record names no source. The reader then takes the text layer, just as it gives an absent
    // confidence the value 1.0.
    EXPECT_EQ(c.source, kv::plan::Source::textlayer);
    EXPECT_EQ(p.balloons[0].origin, kv::plan::Origin::dimension);
    EXPECT_FALSE(p.balloons[0].center);
    EXPECT_FALSE(p.general_tolerance);
    EXPECT_FALSE(p.tol_setting);
    EXPECT_TRUE(p.tech.empty() && p.zones.empty() && p.parked.empty() && p.pages.empty());
    EXPECT_TRUE(p.header.empty());
}

// Separates two kinds of failure: a required key that is absent gives KeyError, while a key that
// is present with a wrong type or value gives ValueError. Null counts as present, so null pages
// are a ValueError although pages may be left out altogether.
TEST(PlanJson, Refusals) {
    Json good = to_json(full_plan());
    struct Case { const char* what; std::function<void(Json&)> spoil; bool key_error; };
    // The two bad ids fail for different reasons: 1e300 is whole but outside the integer range,
    // and 1.5 is in range but not whole. The spelling "Dimension" shows that origin names are
    // case-sensitive.
    const Case cases[] = {
        {"no file", [](Json& j) { j.erase("file"); }, true},
        {"no balloons", [](Json& j) { j.erase("balloons"); }, true},
        {"no tech", [](Json& j) { j.erase("tech"); }, true},
        {"null checks", [](Json& j) { j["tech"][0]["checks"] = nullptr; }, false},
        {"characteristic without bbox", [](Json& j) { j["characteristics"][0].erase("bbox"); }, true},
        {"null pages", [](Json& j) { j["pages"] = nullptr; }, false},
        {"bbox of three", [](Json& j) { j["characteristics"][0]["bbox"] = Json::array({1, 2, 3}); }, false},
        {"id too large", [](Json& j) { j["characteristics"][0]["id"] = 1e300; }, false},
        {"id not whole", [](Json& j) { j["characteristics"][0]["id"] = 1.5; }, false},
        {"text angle", [](Json& j) { j["balloons"][0]["angle"] = "0"; }, false},
        {"numeric center", [](Json& j) { j["balloons"][0]["center"] = 3; }, false},
        {"header number", [](Json& j) { j["header"]["图号"] = 5; }, false},
        {"plan not object", [](Json& j) { j = Json::array(); }, false},
        {"unknown origin", [](Json& j) { j["characteristics"][0]["origin"] = "Dimension"; }, false},
        {"unknown balloon origin", [](Json& j) { j["balloons"][0]["origin"] = "note"; }, false},
        {"unknown source", [](Json& j) { j["characteristics"][0]["source"] = "scan"; }, false},
    };
    for (const auto& k : cases) {
        // Each case spoils its own copy, so damage from one case cannot cause the refusal expected
        // in the next.
        Json j = good;
        k.spoil(j);
        if (k.key_error)
            EXPECT_THROW(plan_from_json(j), KeyError) << k.what;
        else
            EXPECT_THROW(plan_from_json(j), ValueError) << k.what;
    }
}

}  // namespace
}  // namespace kv::plan
