// General tolerance in force, filling of untoleranced dimensions, gauge recommendation.
#include "domain/gauges.hpp"
#include "extract/dimensions.hpp"
#include "fixtures.hpp"
#include "util/errors.hpp"

namespace kv::plan {
namespace {

using testing::ConfigDir;
using testing::dim;
using testing::NUMBERING_JSON;
using testing::tech;

// The two flags give three cases: declared on the drawing, chosen by the user, or neither, which
// means the default was assumed.
GeneralTolerance gb_m(bool declared, bool chosen = false) {
    GeneralTolerance gt;
    gt.standard = "GB/T 1804";
    gt.grade = "m";
    gt.declared = declared;
    gt.chosen_by_user = chosen;
    return gt;
}

// A size with a nominal but no limits and no tolerance source, which is the state that
// fill_general_tolerance acts on.
Characteristic plain(int id, double nominal) {
    Characteristic c = dim(id);
    c.nominal = nominal;
    return c;
}

// The kind "tolerance_decl" is what makes a requirement count as a declaration; the tolerance
// object holds the standard and grade, a flat value or a table.
TechReq decl(Json tolerance) {
    TechReq r;
    r.raw = "未注公差";
    r.kind = "tolerance_decl";
    r.tolerance = std::move(tolerance);
    return r;
}

TEST(GeneralTolerance, ResolveSetting) {
    Plan p;
    // The text "none" switches general tolerances off. That differs from having no setting, where
    // a declaration or the configured default takes over.
    p.tol_setting = Json("none");
    EXPECT_FALSE(resolve_setting(p).has_value());

    p.tol_setting = Json{{"standard", "ISO 2768"}, {"grade", "f"}};
    auto chosen = resolve_setting(p);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->standard, "ISO 2768");
    EXPECT_TRUE(chosen->chosen_by_user);
    EXPECT_FALSE(chosen->declared);
    EXPECT_FALSE(chosen->value);

    // Only the first declaration counts.
    p.tol_setting.reset();
    // Null standard and grade with a value of 0.1 is a complete declaration, so the standard in
    // the second requirement is not looked at.
    p.tech = {decl(Json{{"standard", nullptr}, {"grade", nullptr}, {"value", 0.1}}),
              decl(Json{{"standard", "GB/T 1804-2000"}, {"grade", "c"}})};
    auto declared = resolve_setting(p);
    ASSERT_TRUE(declared);
    EXPECT_TRUE(declared->declared);
    EXPECT_EQ(declared->value, 0.1);

    // A first declaration whose standard has no size tables (the general geometric tolerance)
    // gives way to a later one for sizes; otherwise the first one stands.
    p.tech = {decl(Json{{"standard", "GB/T 1184"}, {"grade", "K"}}),
              decl(Json{{"standard", "GB/T 1804-2000"}, {"grade", "m"}})};
    auto sizes = resolve_setting(p);
    ASSERT_TRUE(sizes);
    // The year is cut from "GB/T 1804-2000", so later look-ups and labels use the plain name of
    // the standard.
    EXPECT_EQ(sizes->standard, "GB/T 1804");
    EXPECT_EQ(sizes->grade, "m");
    EXPECT_TRUE(sizes->declared);
    p.tech = {decl(Json{{"standard", "GB/T 1184"}, {"grade", "K"}})};
    // With no later declaration for sizes to give way to, the geometric one is returned as it
    // stands.
    EXPECT_EQ(resolve_setting(p)->standard, "GB/T 1184");
    p.tech = {decl(Json{{"standard", "GB/T 1804"}, {"grade", "f"}}),
              decl(Json{{"standard", "GB/T 1804"}, {"grade", "c"}})};
    EXPECT_EQ(resolve_setting(p)->grade, "f");

    // Any other setting counts as automatic; without declaration the configured default.
    p.tech.clear();
    p.tol_setting = Json(5);
    auto fallback = resolve_setting(p);
    ASSERT_TRUE(fallback);
    EXPECT_FALSE(fallback->declared);
    EXPECT_FALSE(fallback->chosen_by_user);
}

TEST(GeneralTolerance, FillFromStandardDefaultAndFlatValue) {
    struct Case { const char* what; GeneralTolerance gt; bool assumed; std::string source; };
    GeneralTolerance flat;
    flat.declared = true;
    flat.value = 0.1;
    // The tables give ±0.2 for 10 in grade m, so the limits are 10.2 and 9.8 in all three cases.
    // Only the default differs, with the assumed flag and the mark （默认） in its source.
    const Case cases[] = {
        {"declared", gb_m(true), false, "GB/T 1804-m ±0.2"},
        {"chosen", gb_m(false, true), false, "GB/T 1804-m ±0.2"},
        {"default", gb_m(false), true, "GB/T 1804-m ±0.2（默认）"},
    };
    for (const auto& k : cases) {
        Characteristic c = plain(0, 10.0);
        fill_general_tolerance(c, k.gt);
        EXPECT_EQ(c.upper, 0.2) << k.what;
        EXPECT_EQ(c.lower, -0.2) << k.what;
        EXPECT_EQ(c.usl, 10.2) << k.what;
        EXPECT_EQ(c.lsl, 9.8) << k.what;
        EXPECT_TRUE(c.tol_general) << k.what;
        EXPECT_EQ(c.tol_assumed, k.assumed) << k.what;
        EXPECT_EQ(c.tol_source, k.source) << k.what;
    }
    Characteristic c = plain(0, 0.2);
    // Unrounded, 0.2 + 0.1 is 0.30000000000000004 in binary floating point, so the exact
    // comparison with 0.3 holds only because the limit is rounded.
    fill_general_tolerance(c, flat);
    EXPECT_EQ(c.tol_source, "未注公差 ±0.1");
    EXPECT_EQ(c.usl, 0.3);  // 0.2 + 0.1 rounded to 6 places
    EXPECT_EQ(c.lsl, 0.1);
}

// A general tolerance the drawing declares in a note beside its title block: its own flat value or
// table, whose source the rows name; a size the table gives no one deviation keeps no limits and
// says so, and no standard's default stands in for the drawing's own table.
TEST(GeneralTolerance, TheDrawingsOwnNote) {
    const std::string note_source(kv::tolerance::NOTE_SOURCE);
    // The source entry is what tells a note beside the title block from a requirement; it adds
    // （图纸注明） to the tolerance source of the rows.
    Json flat_note{{"standard", nullptr}, {"grade", nullptr}, {"value", 0.1}, {"source", note_source}};
    Json table_note{{"standard", nullptr}, {"grade", nullptr},
                    {"table", Json::parse(R"({"bands": [
                        {"from": 0, "to": 6, "dev": 0.05}, {"from": 6, "to": 30, "dev": 0.1}], "sure": true})")},
                    {"source", note_source}};
    // Only the sure flag differs from the table above, so the missing limits in the "unsure" case
    // come from that flag alone.
    Json unsure_note = table_note;
    unsure_note["table"]["sure"] = false;
    struct Case {
        const char* what;
        Json decl;
        const char* raw;
        double nominal;
        std::optional<double> usl;
        std::string source;
        std::string note;
    };
    // Size 10 lies in the band from 6 to 30 and gets ±0.1, so its upper limit is 10.1; size 4 gets
    // ±0.05. Size 6 ends one band and begins the next, with two different deviations, and 40 lies
    // past the last band. Neither has one clear answer, so both keep no limits and get the note.
    const Case cases[] = {
        {"flat", flat_note, "10", 10, 10.1, "未注公差 ±0.1（图纸注明）", ""},
        {"band", table_note, "10", 10, 10.1, "未注公差表 ±0.1（图纸注明）", ""},
        {"band", table_note, "Ø4", 4, 4.05, "未注公差表 ±0.05（图纸注明）", ""},
        {"shared end", table_note, "6", 6, std::nullopt, "", std::string(kv::tolerance::OWN_TABLE_NOTE)},
        {"beyond", table_note, "40", 40, std::nullopt, "", std::string(kv::tolerance::OWN_TABLE_NOTE)},
        {"unsure", unsure_note, "10", 10, std::nullopt, "", std::string(kv::tolerance::OWN_TABLE_NOTE)},
        // declared among the requirements: the form the default's mark leaves off
        {"in the requirements", Json{{"standard", "GB/T 1804"}, {"grade", "m"}}, "10", 10, 10.2,
         "GB/T 1804-m ±0.2", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Plan p;
        p.tech = {decl(k.decl)};
        Characteristic c = plain(0, k.nominal);
        c.raw = k.raw;
        p.characteristics = {c};
        apply_general_tolerance(p);
        ASSERT_TRUE(p.general_tolerance);
        EXPECT_TRUE(p.general_tolerance->declared);
        const Characteristic& got = p.characteristics.front();
        EXPECT_EQ(got.usl, k.usl);
        // Holds for the rows without limits too: a size that the table cannot decide must not fall
        // back on an assumed standard.
        EXPECT_FALSE(got.tol_assumed);
        EXPECT_EQ(got.tol_source, k.source);
        EXPECT_EQ(got.tol_note, k.note);
    }
    // an own table applies to a drawing in inches, in its unit
    Plan p;
    p.tech = {decl(table_note)};
    Characteristic inch = plain(0, 2);
    inch.unit = "inch";
    p.characteristics = {inch};
    apply_general_tolerance(p);
    // Size 2 falls in the band from 0 to 6, and ±0.05 is added as it stands, with no conversion to
    // millimetres.
    EXPECT_EQ(p.characteristics.front().usl, 2.05);
}

TEST(GeneralTolerance, RowsThatAreNeverFilled) {
    auto make = [](auto change) {
        Characteristic c = plain(0, 10.0);
        change(c);
        return c;
    };
    // Each row has one reason to be left alone: limits that come from the drawing or from hand
    // entry, a kind of row that general tolerances do not cover, or a reading too incomplete to
    // build on. The typed row has only one limit, and the other side must not be filled in.
    const std::pair<const char*, Characteristic> cases[] = {
        {"drawn", make([](Characteristic& c) { c.tol_source = "图纸"; c.usl = 10.1; c.lsl = 9.9; })},
        {"typed", make([](Characteristic& c) { c.tol_source = "手工"; c.usl = 11; })},
        {"reference", make([](Characteristic& c) { c.is_reference = true; })},
        {"thread", make([](Characteristic& c) { c.category = "thread"; })},
        {"check", make([](Characteristic& c) { c.origin = kv::plan::Origin::tech; })},
        {"not fully read", make([](Characteristic& c) { c.confidence = 0.8; })},
        {"no nominal", make([](Characteristic& c) { c.nominal.reset(); })},
    };
    for (const auto& [what, before] : cases) {
        // Each row is tried with a tolerance in force and with none, because the second path
        // clears limits and must not clear those that were drawn or typed.
        for (const auto& gt : {std::optional<GeneralTolerance>(gb_m(true)), std::optional<GeneralTolerance>()}) {
            Characteristic c = before;
            c.tol_note = "old";
            fill_general_tolerance(c, gt);
            // The original row has no tolerance note, so comparing with it also shows that the old
            // note was emptied.
            Characteristic want = before;
            EXPECT_EQ(c, want) << what;  // limits untouched, tol_note emptied
        }
    }
}

TEST(GeneralTolerance, NoneClearsEarlierFill) {
    Characteristic c = plain(0, 10.0);
    fill_general_tolerance(c, gb_m(false));
    ASSERT_TRUE(c.tol_assumed);
    // With no tolerance in force, the limits that an earlier fill wrote are removed. Otherwise
    // switching the setting off would leave rows judged by a tolerance that no longer applies.
    fill_general_tolerance(c, std::nullopt);
    EXPECT_FALSE(c.upper || c.lower || c.usl || c.lsl);
    EXPECT_FALSE(c.tol_general);
    EXPECT_FALSE(c.tol_assumed);
    EXPECT_EQ(c.tol_source, "");
    EXPECT_EQ(c.tol_note, "图纸没标公差、也没选未注公差，只记录不判定");
}

TEST(GeneralTolerance, AngleGetsTheDeviationReason) {
    Characteristic c = plain(0, 30.0);
    c.category = "angle";
    c.unit = "°";
    fill_general_tolerance(c, gb_m(true));
    EXPECT_FALSE(c.usl);
    // The reason comes from the same look-up that gives the deviation. The test compares the two
    // texts instead of fixing the wording, so rewording the reason does not break it.
    auto [dev, why] = kv::tolerance::general_deviation(std::string("angle"), 30.0, gb_m(true));
    EXPECT_FALSE(dev);
    EXPECT_EQ(c.tol_note, why);
    EXPECT_FALSE(c.tol_note.empty());
}

TEST(GeneralTolerance, GaugeFollowsTheBand) {
    Characteristic c = plain(0, 10.0);
    fill_general_tolerance(c, gb_m(true));
    recommend_gauge(c);
    // The band is the distance between the limits, 10.2 - 9.8 = 0.4. Filling has to come before
    // the recommendation, because without limits there is no band to choose by.
    auto want = kv::gauges::recommend(std::string("length"), 0.4, "mm", false, "");
    EXPECT_EQ(c.gauge, want.gauge);
    EXPECT_EQ(c.gauge_reason, want.reason);

    Characteristic unread = plain(1, 10.0);
    unread.confidence = 0.8;
    recommend_gauge(unread);
    // An incomplete reading has no band to rely on, so the gauge is the one for the kind of size
    // alone, and the reason says that the tolerance is still to be confirmed.
    EXPECT_EQ(unread.gauge, kv::gauges::recommend(std::string("length"), std::nullopt, "mm").gauge);
    EXPECT_EQ(unread.gauge_reason, "公差没读全，先按这类尺寸的常用量具推荐，确认公差后再选");

    Characteristic manual = plain(2, 10.0);
    manual.gauge = "三坐标";
    manual.gauge_reason = "客户要求";
    // This flag keeps a gauge picked by hand, together with its reason, through every new
    // recommendation.
    manual.gauge_manual = true;
    recommend_gauge(manual);
    EXPECT_EQ(manual.gauge, "三坐标");
    EXPECT_EQ(manual.gauge_reason, "客户要求");
}

// A theoretically exact size takes no limits from any general tolerance, declared, chosen or
// assumed; the characteristic built from a boxed reading says so.
TEST(GeneralTolerance, ExactSizesGetNoLimits) {
    kv::dimensions::Dimension d;
    d.parsed = kv::dimparse::parse("Ø80");
    // Set by hand because the text alone does not show the box around the size. The flag has to be
    // set before the characteristic is built, since that step turns it into the source TOL_EXACT.
    d.parsed.is_exact = true;
    Characteristic c = characteristic_from_dimension(1, d);
    EXPECT_EQ(c.tol_source, TOL_EXACT);
    for (const GeneralTolerance& gt : {gb_m(true), gb_m(false, true), gb_m(false)}) {
        fill_general_tolerance(c, gt);
        EXPECT_FALSE(c.usl || c.lsl || c.upper || c.lower || c.tol_general);
        EXPECT_EQ(c.tol_source, TOL_EXACT);
    }
    // The same size without the flag does get filled, which shows that exactness alone held it
    // back.
    d.parsed.is_exact = false;
    Characteristic plain_size = characteristic_from_dimension(2, d);
    fill_general_tolerance(plain_size, gb_m(true));
    EXPECT_TRUE(plain_size.usl && plain_size.tol_general);
}

// A size with a hole's fit whose Ø the reading lost is gauged as the same hole with its Ø;
// a shaft's fit never gets an inside gauge.
TEST(GeneralTolerance, AHoleFitIsGaugedAsAHole) {
    // The limits are passed in instead of being worked out from the fit code, so the band is fixed
    // and only the raw text and category steer the choice.
    auto gauged = [](const std::string& raw, const std::string& category, double nominal, double lsl, double usl) {
        Characteristic c = plain(0, nominal);
        c.raw = raw;
        c.category = category;
        c.usl = usl;
        c.lsl = lsl;
        c.tol_source = "图纸";
        recommend_gauge(c);
        return c.gauge;
    };
    for (const char* raw : {"52H7", "52 H7"}) {
        SCOPED_TRACE(raw);
        // A lost Ø turns the category into "length", which would normally lead to an outside
        // gauge. The fit code H7 in the raw text has to bring it back to the gauge for a hole,
        // with or without the space.
        EXPECT_EQ(gauged(raw, "length", 52, 52.0, 52.03), gauged("Ø52H7", "diameter", 52, 52.0, 52.03));
        EXPECT_EQ(gauged(raw, "length", 52, 52.0, 52.03), "光滑极限量规（塞规/环规）");
    }
    // too tight for a plug gauge: an inside gauge, never an outside micrometer
    for (const char* raw : {"5H4", "Ø5H4"}) {
        // The band is only 0.004 here. A text that begins with the digit has lost its Ø and is
        // read as a length, the other one as a diameter. The check looks for the word 外径 (outside
        // diameter) instead of a full gauge name, so it does not depend on which inside gauge is
        // chosen.
        const std::string g = gauged(raw, raw[0] == '5' ? "length" : "diameter", 5, 5.0, 5.004);
        EXPECT_EQ(g.find("外径"), std::string::npos) << raw << " " << g;
    }
    // The lower-case h is a shaft's fit, so the name must not contain 内径 (inside diameter).
    // Ignoring case in the fit code would mix up the two.
    EXPECT_EQ(gauged("Ø5h4", "diameter", 5, 4.996, 5.0).find("内径"), std::string::npos);
    EXPECT_EQ(gauged("52", "length", 52, 52.0, 52.03), "数显外径千分尺");  // no fit: as before
}

TEST(GeneralTolerance, SizesInInchesGetNoMetricGeneralTolerance) {
    GeneralTolerance flat;
    flat.declared = true;
    flat.value = 0.01;
    for (const GeneralTolerance& gt : {gb_m(true), gb_m(false, true), gb_m(false)}) {
        // Read as millimetres, 0.748 would get limits that look plausible but are wrong for an
        // inch size. The row therefore stays without limits, and its note names the standard that
        // could not be applied.
        Characteristic c = plain(0, 0.748);
        c.unit = "inch";
        fill_general_tolerance(c, gt);
        EXPECT_FALSE(c.usl || c.lsl || c.tol_general);
        EXPECT_EQ(c.tol_note, "图纸尺寸单位是英寸，GB/T 1804-m 按毫米规定，不能套用，只记录不判定");
    }
    // A flat value the drawing itself declares is in the drawing's unit.
    Characteristic c = plain(0, 0.748);
    c.unit = "inch";
    fill_general_tolerance(c, flat);
    EXPECT_EQ(c.usl, 0.758);
    EXPECT_TRUE(c.tol_general);
    // The gauge is chosen for the band in mm (0.02 in = 0.508 mm).
    recommend_gauge(c);
    EXPECT_EQ(c.gauge, kv::gauges::recommend(std::string("length"), 0.508, "mm", false, "").gauge);
    // rfind with start position 0 can match only at the beginning, so this checks the prefix of
    // the reason and leaves the rest open.
    EXPECT_EQ(c.gauge_reason.rfind("英寸公差带折合 0.508 mm；", 0), 0u) << c.gauge_reason;
}

TEST(GeneralTolerance, RecordingInInches) {
    Characteristic length = plain(0, 0.75);
    length.usl = 0.75001;
    length.lsl = 0.75;
    length.upper = 0.00001;
    length.lower = 0.0;
    length.tol_source = "图纸";
    // The copy is taken before the first call, so the same limits can be recorded once as coming
    // from a fit table and once as drawn.
    Characteristic drawn = length, angle = plain(1, 45), thread = plain(2, 6);
    angle.unit = "°";
    thread.unit = "";
    // Fit tables are in millimetres, so limits taken from one are wrong for a size in inches. They
    // are dropped with their source, the confidence falls to that of a partial reading, and the
    // note mentions the fit code (配合代号).
    record_in_inches(length, true);  // limits from a fit code's table
    EXPECT_EQ(length.unit, "inch");
    EXPECT_FALSE(length.usl || length.lsl || length.upper || length.lower);
    EXPECT_EQ(length.tol_source, "");
    EXPECT_LE(length.confidence, kv::dimparse::CONF_PARTIAL);
    EXPECT_NE(length.note.find("配合代号"), std::string::npos);
    // Limits written on the drawing are already in its unit, so they stay and the confidence is
    // not lowered.
    record_in_inches(drawn, false);
    EXPECT_EQ(drawn.usl, 0.75001);
    EXPECT_EQ(drawn.confidence, PLAN_CONF_OK);
    // Only lengths change their unit. An angle stays in degrees and a thread keeps its empty unit,
    // even with the flag for fit limits set.
    record_in_inches(angle, true);
    record_in_inches(thread, true);
    EXPECT_EQ(angle.unit, "°");
    EXPECT_EQ(thread.unit, "");
    EXPECT_EQ(angle.usl, std::nullopt);

    // Which parses took their limits from the fit code alone.
    EXPECT_TRUE(limits_from_fit(kv::dimparse::parse("Ø0.500 H7"), false));
    EXPECT_FALSE(limits_from_fit(kv::dimparse::parse("Ø0.500 H7"), true));  // deviations stacked beside it
    EXPECT_FALSE(limits_from_fit(kv::dimparse::parse("Ø20H7(+0.021/0)"), false));
    EXPECT_FALSE(limits_from_fit(kv::dimparse::parse("0.500±0.001"), false));
}

TEST(GeneralTolerance, ApplyFillsEveryRowAndSwitchesSetting) {
    Plan p;
    p.characteristics = {plain(0, 10.0), tech(1)};
    apply_general_tolerance(p);  // no declaration: the configured default
    ASSERT_TRUE(p.general_tolerance);
    EXPECT_TRUE(p.characteristics[0].tol_assumed);
    // The requirement row has no band and no unit, but it gets its gauge in the same pass as the
    // dimensions.
    EXPECT_EQ(p.characteristics[1].gauge, kv::gauges::recommend(std::string("measurable"), std::nullopt, "").gauge);

    p.tol_setting = Json("none");
    // This run has to undo the first one: the default's limits go and the reason is noted. The
    // requirement row gets no such note, since a general tolerance never applied to it.
    apply_general_tolerance(p);
    EXPECT_FALSE(p.general_tolerance);
    EXPECT_FALSE(p.characteristics[0].usl);
    EXPECT_EQ(p.characteristics[0].tol_note, "图纸没标公差、也没选未注公差，只记录不判定");
    EXPECT_EQ(p.characteristics[1].tol_note, "");
}

TEST(GeneralTolerance, FailureLeavesPlanUnchanged) {
    Plan p;
    p.characteristics = {plain(0, 10.0), plain(1, 20.0)};
    // The first run fills limits and gauges, so the plan has results that a failed second run
    // could damage.
    apply_general_tolerance(p);
    // A chosen standard without its grade is refused, and the error names the missing key.
    p.tol_setting = Json{{"standard", "GB/T 1804"}};
    Plan before = p;
    try {
        apply_general_tolerance(p);
        FAIL();
    } catch (const KeyError& e) {
        EXPECT_NE(std::string(e.what()).find("grade"), std::string::npos);
    }
    EXPECT_EQ(p, before);

    // A configuration failure in the middle of the rows (no gauge table) changes nothing.
    ConfigDir cfg(NUMBERING_JSON(), /*with_gauges=*/false);
    p.tol_setting = Json("none");
    before = p;
    EXPECT_ANY_THROW(apply_general_tolerance(p));
    EXPECT_EQ(p, before);
}

}  // namespace
}  // namespace kv::plan
