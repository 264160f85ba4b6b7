// Classification of whole clauses, declarations, standards and the plan-file form.
#include <gtest/gtest.h>

#include <algorithm>

#include "domain/techreq.hpp"
#include "util/errors.hpp"

using namespace kv::techreq;
using json = nlohmann::ordered_json;

namespace {

// The configuration behind the expected values below. Several spellings may map to one unit: "Nm"
// and "N·m" both give "N·m". The order of the "warn" entries matters, since
// LooseNumbersAndWarnings expects the later entry to win when a clause holds both words;
// ordered_json keeps them as written. The geometric cases read μm, um, 微米 and 毫米 although "units"
// lists none of them.
json cfg_json() {
    return json::parse(R"({
      "keywords": {"spec": ["工作温度"], "test": ["试验"], "document": ["合格证"], "visual": ["目视"]},
      "warn": {"约": "有约数，需人工确认", "参考": "仅供参考，需人工确认"},
      "units": {"mm": "mm", "cm": "cm", "Nm": "N·m", "N·m": "N·m", "°C": "℃", "kg": "kg", "MPa": "MPa", "HRC": "HRC"},
      "tolerance_standards": ["1804", "2768", "2828"],
      "standards": {"GB/T 9286": "色漆和清漆 划格试验", "GB/T 1804": "一般公差"},
      "prefix_units": ["HRC"]
    })");
}

// Built on the first call and then shared by the tests. Being static, it outlives each classify
// call that is handed its address.
const Rules& rules() {
    static const Rules r(cfg_json());
    return r;
}

// The expected tolerance object. Both keys are present in this order, with null for what the
// clause leaves out; callers append "value" or "table" after them, which the comparison of dumps
// relies on. Each arm wraps its own json so that a null pointer becomes a JSON null and is never
// read as a string.
json decl(const char* standard, const char* grade) {
    json j = json::object();
    j["standard"] = standard ? json(standard) : json(nullptr);
    j["grade"] = grade ? json(grade) : json(nullptr);
    return j;
}

// Compared as a whole string, so a change of wording in the classifier must be repeated here.
const std::string DECL_NOTE = "未注公差声明没认全标准号或等级，需人工确认";

}  // namespace

// Empty text still gives a complete result: the plain kind, no number, and full confidence,
// because there is nothing to confirm.
TEST(TechClassify, EmptyText) {
    TechReq r = classify("", std::nullopt, &rules());
    EXPECT_EQ(r.kind, "text");
    EXPECT_FALSE(r.seq);
    EXPECT_TRUE(r.checks.empty());
    EXPECT_TRUE(r.standards.empty());
    EXPECT_EQ(r.confidence, kv::dimparse::CONF_OK);
    EXPECT_EQ(r.note, "");
    EXPECT_FALSE(r.tolerance);
}

// A declaration is complete with a standard and a grade, or with a value of its own; otherwise it
// is partial and carries DECL_NOTE. So "±0.1" is complete, while "按m级" lacks its standard and
// "GB/T 1804" alone lacks its grade.
TEST(TechClassify, Declarations) {
    struct Case {
        const char* raw;
        std::vector<std::string> standards;
        json tolerance;
        bool partial;
    };
    json flat = decl(nullptr, nullptr);
    flat["value"] = 0.1;
    // Standards come out in one spelling whatever the spacing, so "GB/T1804" and "GB / T 1804"
    // both give "GB/T 1804", and a year stays part of the number. In the last case the list keeps
    // text order and duplicates, while the tolerance skips 9286, which is not among
    // tolerance_standards, and takes the first grade, m, not the later v.
    const Case cases[] = {
        {"未注线性尺寸公差按GB/T 1804-m。", {"GB/T 1804"}, decl("GB/T 1804", "m"), false},
        {"未注公差按GB/T 1804-2000 f级", {"GB/T 1804-2000"}, decl("GB/T 1804-2000", "f"), false},
        {"未注公差按GB/T1804-c", {"GB/T 1804"}, decl("GB/T 1804", "c"), false},
        {"未注公差±0.1", {}, flat, false},
        {"未注公差±1", {}, decl(nullptr, nullptr), true},
        {"未注尺寸公差按m级", {}, decl(nullptr, "m"), true},
        {"未注公差按GB/T 1804", {"GB/T 1804"}, decl("GB/T 1804", nullptr), true},
        {"未注公差按ISO 2768-mK", {"ISO 2768"}, decl("ISO 2768", nullptr), true},
        {"线性尺寸公差按 GB / T 1804 - m", {"GB/T 1804"}, decl("GB/T 1804", "m"), false},
        {"未注公差按GB/T 2828.1-2012", {"GB/T 2828.1-2012"}, decl("GB/T 2828.1-2012", nullptr), true},
        {"按GB/T 9286-1998 1级，未注公差按GB/T 1804-m，GB/T 1804-v",
         {"GB/T 9286-1998", "GB/T 1804", "GB/T 1804"}, decl("GB/T 1804", "m"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        // The sequence number has no part in a declaration's result here; it would only show in
        // the name of a check.
        TechReq r = classify(c.raw, 2, &rules());
        EXPECT_EQ(r.kind, "tolerance_decl");
        EXPECT_EQ(r.raw, c.raw);
        EXPECT_EQ(r.standards, c.standards);
        // Must be an ASSERT, as the next line dereferences the optional. A failure here ends the
        // whole test, leaving the later cases unrun.
        ASSERT_TRUE(r.tolerance);
        EXPECT_EQ(*r.tolerance, c.tolerance);
        EXPECT_EQ(r.tolerance->dump(), c.tolerance.dump());  // key order too
        EXPECT_TRUE(r.checks.empty());
        EXPECT_EQ(r.confidence, c.partial ? kv::dimparse::CONF_PARTIAL : kv::dimparse::CONF_OK);
        EXPECT_EQ(r.note, c.partial ? DECL_NOTE : "");
    }
}

// A general tolerance that the drawing prints as a note beside its title block, in the words of
// other drawing standards: its own value or table, or a standard it cites.
TEST(TechClassify, NotesOfTheDrawingsOwnGeneralTolerance) {
    struct Case {
        const char* raw;
        std::vector<std::string> standards;
        json tolerance;
    };
    json flat = decl(nullptr, nullptr);
    flat["value"] = 0.1;
    // The printed rows become bands: "0 TO 6 ±0.05" is from 0 to 6 with dev 0.05, and "6 TO 30
    // ±0.1" follows. Both ends of each band are closed, so the shared edge 6 belongs to both.
    json table = decl(nullptr, nullptr);
    table["table"] = json::parse(R"({"bands": [
        {"from": 0.0, "to": 6.0, "from_open": false, "to_open": false, "dev": 0.05},
        {"from": 6.0, "to": 30.0, "from_open": false, "to_open": false, "dev": 0.1}],
        "places": [], "sure": true})");
    // The second case has no ± sign and still yields the same value as the first.
    const Case cases[] = {
        {"General tolerances ±0.1mm", {}, flat},
        {"GENERAL TOLERANCES 0.1 mm", {}, flat},
        {"GENERAL TOLERANCES ISO 2768-m", {"ISO 2768"}, decl("ISO 2768", "m")},
        {"DEFAULT TOLERANCES；0 TO 6 ±0.05；6 TO 30 ±0.1", {}, table},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        TechReq r = classify(c.raw, 1, &rules());
        EXPECT_EQ(r.kind, "tolerance_decl");
        EXPECT_EQ(r.standards, c.standards);
        ASSERT_TRUE(r.tolerance);
        EXPECT_EQ(*r.tolerance, c.tolerance) << r.tolerance->dump();
        EXPECT_TRUE(r.checks.empty());
        // the table's numbers are its rows, no limits left unlisted
        EXPECT_EQ(r.confidence, kv::dimparse::CONF_OK);
        EXPECT_EQ(r.note, "");
    }
    // a caption without a value of its own declares nothing
    for (const char* raw : {"INTERPRET DIMENSIONS AND TOLERANCES PER ASME Y14.5-2009", "UNLESS OTHERWISE SPECIFIED:"})
        EXPECT_NE(classify(raw, 1, &rules()).kind, "tolerance_decl") << raw;
}

// Each text has only part of what makes a declaration: a tolerance standard with a grade but no
// word for tolerance, 未注 about a chamfer, 公差 without 未注, and a standard number that merely begins
// with a configured one.
TEST(TechClassify, NotDeclarations) {
    // A configured 2828 takes 2828 and 2828.1, not 28281.
    for (const char* raw : {"尺寸按GB/T 1804-m", "未注倒角C0.5", "公差带见图", "按GB/T 28281公差"}) {
        TechReq r = classify(raw, 1, &rules());
        EXPECT_NE(r.kind, "tolerance_decl") << raw;
        EXPECT_TRUE(r.checks.empty()) << raw;
        EXPECT_EQ(r.note, "") << raw;  // the blanked standard gives no loose number
    }
}

TEST(TechClassify, DeclarationOrSpecWithLimitsIsFlagged) {
    // Kinds stay, no rows are made, but the inspector is told of the values that would drop out.
    TechReq d = classify("未注公差按GB/T 1804-m，硬度HRC28~32", 1, &rules());
    EXPECT_EQ(d.kind, "tolerance_decl");
    EXPECT_TRUE(d.checks.empty());
    // The grade is still read in full, so the lowered confidence comes from the hardness range
    // alone.
    EXPECT_EQ(*d.tolerance, decl("GB/T 1804", "m"));
    EXPECT_EQ(d.confidence, kv::dimparse::CONF_PARTIAL);
    EXPECT_EQ(d.note, "这条还写有上下限「HRC28~32」，没有列为检验项，需人工确认是否要检");

    TechReq s = classify("工作温度-40~85℃", 1, &rules());
    EXPECT_EQ(s.kind, "spec");
    EXPECT_TRUE(s.checks.empty());
    EXPECT_EQ(s.confidence, kv::dimparse::CONF_PARTIAL);
    // The note quotes the normalised text, not the raw one: the clause is typed with ℃ and quoted
    // with °C.
    EXPECT_EQ(s.note, "这条还写有上下限「-40~85°C」，没有列为检验项，需人工确认是否要检");

    // Two reasons at once: the missing standard comes first, then the unlisted limits, joined by
    // "；".
    TechReq i = classify("未注公差按m级，尺寸10~20mm", 1, &rules());
    EXPECT_EQ(i.kind, "tolerance_decl");
    EXPECT_EQ(i.note, DECL_NOTE + "；这条还写有上下限「10~20mm」，没有列为检验项，需人工确认是否要检");

    // Without a number there is nothing that could drop out, so the same keyword keeps full
    // confidence.
    TechReq plain = classify("工作温度常温", 1, &rules());
    EXPECT_EQ(plain.kind, "spec");
    EXPECT_EQ(plain.confidence, kv::dimparse::CONF_OK);
    EXPECT_EQ(plain.note, "");
}

// A check is named after the words before its limits. When there are none, the clause number names
// it, and both 0 and a missing number give the bare 技术要求.
TEST(TechClassify, MeasurableNaming) {
    TechReq r = classify("±0.1", 3, &rules());
    EXPECT_EQ(r.kind, "measurable");
    ASSERT_EQ(r.checks.size(), 1u);
    EXPECT_EQ(r.checks[0].name, "技术要求第3条");
    EXPECT_EQ(r.confidence, kv::dimparse::CONF_PARTIAL);
    EXPECT_EQ(classify("±0.1", 0, &rules()).checks.at(0).name, "技术要求");
    EXPECT_EQ(classify("±0.1", std::nullopt, &rules()).checks.at(0).name, "技术要求");

    // Split at "，" and "；" into 40±5, at most 50, and 58~62. The middle part has only connecting
    // words before its limit, so it falls back to the clause number; that fallback alone does not
    // lower the clause's confidence. HRC stands before its number, which "prefix_units" allows.
    TechReq t = classify("螺栓拧紧力矩40±5N·m，且不大于50Nm；硬度HRC58~62", 4, &rules());
    EXPECT_EQ(t.kind, "measurable");
    ASSERT_EQ(t.checks.size(), 3u);
    EXPECT_EQ(t.checks[0].name, "螺栓拧紧力矩");
    EXPECT_EQ(t.checks[1].name, "技术要求第4条");  // a new sub-clause does not inherit a name
    EXPECT_EQ(t.checks[2].name, "硬度");
    EXPECT_EQ(t.checks[2].unit, "HRC");
    EXPECT_EQ(t.confidence, kv::dimparse::CONF_OK);
}

// The value becomes the upper limit in mm, whatever unit is written: 8μm is expected as 0.008.
// Diameters of the features, as in Ø30 and Ø45, are not taken for the tolerance; only the closing
// Ø0.03 is.
TEST(TechClassify, GeometricTolerancesInWordsAreChecksUpToTheirValue) {
    struct Case {
        const char* raw;
        std::string name;  // empty: no geometric check
        double usl;
    };
    const Case cases[] = {
        {"键槽对称度0.02", "对称度", 0.02},
        {"Ø30轴颈对Ø45轴线的同轴度公差为Ø0.03", "同轴度", 0.03},
        {"端面平面度不大于0.05mm", "平面度", 0.05},
        {"两孔轴线平行度≤0.01", "平行度", 0.01},
        {"径向圆跳动不超过0.015", "圆跳动", 0.015},
        {"端面全跳动0.02mm", "全跳动", 0.02},
        {"圆度误差8μm", "圆度", 0.008},
        {"圆度8um", "圆度", 0.008},
        {"圆度8微米", "圆度", 0.008},
        {"平面度0.05毫米", "平面度", 0.05},
        // every spelling of a run-out is named as its frame is
        {"跳动0.02", "圆跳动", 0.02},
        {"径向跳动0.02", "圆跳动", 0.02},
        {"端面跳动0.02", "圆跳动", 0.02},
        {"端面圆跳动0.02", "圆跳动", 0.02},
        {"斜向圆跳动0.02", "圆跳动", 0.02},
        {"径向全跳动0.02", "全跳动", 0.02},
        {"垂直度 < 0.05", "垂直度", 0.05},
        {"平面度不小于0.05", "", 0},     // a lower limit is no geometric tolerance
        {"平行度按图样要求", "", 0},     // no value
        {"圆柱度0.01~0.02", "", 0},      // a range: read as one, not as a tolerance zone
        {"垂直度按GB/T 1184-K", "", 0},  // the standard's number is no value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const TechReq r = classify(c.raw, 2, &rules());
        const auto it =
            std::find_if(r.checks.begin(), r.checks.end(), [](const TechCheck& k) { return k.kind == "gdt"; });
        // Only the geometric kind is ruled out here. The clause may still yield another check, as
        // a range such as 0.01~0.02 does, so its count is not tested.
        if (c.name.empty()) {
            EXPECT_EQ(it, r.checks.end());
            continue;
        }
        EXPECT_EQ(r.kind, "measurable");
        ASSERT_EQ(r.checks.size(), 1u);
        ASSERT_NE(it, r.checks.end());
        EXPECT_EQ(it->name, c.name);
        // A tolerance zone starts at zero. The limit is optional, and an unset one would fail this
        // comparison.
        EXPECT_EQ(it->lsl, 0.0);
        ASSERT_TRUE(it->usl);
        // Compared within a few units in the last place, because a value converted from
        // micrometres need not equal the decimal literal bit for bit.
        EXPECT_DOUBLE_EQ(*it->usl, c.usl);
        EXPECT_EQ(it->unit, "mm");
        EXPECT_EQ(r.confidence, kv::dimparse::CONF_OK);
    }
    // Two sub-clauses, two characteristics; a hardness beside them stays a measurable check.
    const TechReq two = classify("同轴度0.02，垂直度0.03；硬度HRC58~62", 1, &rules());
    ASSERT_EQ(two.checks.size(), 3u);
    EXPECT_EQ(two.checks[0].name, "同轴度");
    EXPECT_EQ(two.checks[1].name, "垂直度");
    EXPECT_EQ(two.checks[2].kind, "measurable");
}

TEST(TechClassify, StandardNumbersAreNeverLimits) {
    // Unblanked, "1234-2000mm" would read as a range and "150 MPa" as a loose number.
    TechReq r = classify("按GB/T 1234-2000mm执行", 1, &rules());
    // The unit typed straight after the year is cut off from the standard's number, and the number
    // is kept whole with its year.
    EXPECT_EQ(r.standards, std::vector<std::string>{"GB/T 1234-2000"});
    EXPECT_EQ(r.kind, "text");
    EXPECT_TRUE(r.checks.empty());
    EXPECT_EQ(r.note, "");
    TechReq l = classify("容器按GB 150 MPa", 1, &rules());
    EXPECT_EQ(l.standards, std::vector<std::string>{"GB 150"});
    EXPECT_EQ(l.note, "");
}

// Limits outrank a test keyword for the clause's kind, yet the test keeps a check of its own,
// named after its sub-clause and without limits.
TEST(TechClassify, TestChecks) {
    TechReq r = classify("按 GB/T 9286 做划格试验，膜厚10~20mm", 5, &rules());
    EXPECT_EQ(r.kind, "measurable");
    ASSERT_EQ(r.checks.size(), 2u);
    EXPECT_EQ(r.checks[0].kind, "test");
    EXPECT_EQ(r.checks[0].name, "按 GB/T 9286 做划格试验");
    EXPECT_EQ(r.checks[0].source, r.checks[0].name);
    EXPECT_FALSE(r.checks[0].lsl);
    EXPECT_EQ(r.checks[1].kind, "measurable");
    EXPECT_EQ(r.checks[1].name, "膜厚");

    TechReq t = classify("按 GB/T 9286 做划格试验，结果合格", 5, &rules());
    EXPECT_EQ(t.kind, "test");
    ASSERT_EQ(t.checks.size(), 1u);
    // With no measurable part the whole clause names the check, in normalised form: the full-width
    // comma has become ",".
    EXPECT_EQ(t.checks[0].name, "按 GB/T 9286 做划格试验,结果合格");
    EXPECT_EQ(t.checks[0].source, t.checks[0].name);

    // A document keyword outranks both a test and a visual one in the same clause.
    EXPECT_EQ(classify("做盐雾试验并提供合格证", 5, &rules()).kind, "document");
    EXPECT_EQ(classify("目视检查并附合格证", 5, &rules()).kind, "document");
    TechReq v = classify("表面目视无划伤", 5, &rules());
    EXPECT_EQ(v.kind, "visual");
    ASSERT_EQ(v.checks.size(), 1u);
    EXPECT_EQ(v.checks[0].kind, "visual");
    EXPECT_EQ(v.checks[0].name, "表面目视无划伤");
    EXPECT_EQ(classify("材料45钢", 5, &rules()).kind, "text");
}

TEST(TechClassify, LooseNumbersAndWarnings) {
    TechReq r = classify("重量5kg", 1, &rules());
    EXPECT_EQ(r.kind, "text");
    EXPECT_EQ(r.confidence, kv::dimparse::CONF_PARTIAL);
    EXPECT_EQ(r.note, "含数值「5kg」但没认出上下限，需人工确认");

    // Both notes are kept, the warning word's first and the loose number's after it.
    TechReq w = classify("约5kg", 1, &rules());
    EXPECT_EQ(w.note, "有约数，需人工确认；含数值「5kg」但没认出上下限，需人工确认");

    // The bare 10 has no unit and is not reported as a loose number, so only the warning is left.
    TechReq two = classify("参考值约10", 1, &rules());
    EXPECT_EQ(two.note, "仅供参考，需人工确认");  // the later configured word wins
    EXPECT_EQ(two.confidence, kv::dimparse::CONF_PARTIAL);

    // In a declaration the missing standard is the only thing noted; the 约 in it adds no warning.
    TechReq dw = classify("未注公差约按m级", 1, &rules());
    EXPECT_EQ(dw.note, DECL_NOTE);

    // Warning words match inside longer words, so the 约 of 约束 marks the clause. The check keeps
    // its own full confidence.
    TechReq m = classify("约束力矩40±5Nm", 1, &rules());
    EXPECT_EQ(m.kind, "measurable");
    EXPECT_EQ(m.checks.at(0).confidence, kv::dimparse::CONF_OK);
    EXPECT_EQ(m.confidence, kv::dimparse::CONF_PARTIAL);
}

// The name is looked up without a four-digit year: "GB/T 9286-1998" finds the entry "GB/T 9286". A
// two-digit "-98" is not dropped, so that lookup finds nothing, just as for a number the table
// lacks.
TEST(TechClassify, StandardName) {
    EXPECT_EQ(standard_name("GB/T 9286-1998", &rules()), "色漆和清漆 划格试验");
    EXPECT_EQ(standard_name("GB/T 1804", &rules()), "一般公差");
    EXPECT_EQ(standard_name("GB/T 1184", &rules()), std::nullopt);
    EXPECT_EQ(standard_name("GB/T 9286-98", &rules()), std::nullopt);
}

TEST(TechClassify, PlanFileRoundTrip) {
    TechReq r = classify("拧紧力矩40±5Nm，做气密试验", 7, &rules());
    json j = to_json(r);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // Key order is part of the plan file's form, and an absent tolerance is written as null
    // instead of being left out.
    EXPECT_EQ(keys, (std::vector<std::string>{"seq", "raw", "kind", "checks", "standards", "tolerance",
                                              "confidence", "note"}));
    EXPECT_TRUE(j["tolerance"].is_null());
    // Going through dump and parse compares what survives as text, including the limits' decimals
    // and the Chinese strings.
    EXPECT_EQ(req_from_json(json::parse(j.dump())), r);

    TechReq d = classify("未注公差±0.1", std::nullopt, &rules());
    EXPECT_EQ(req_from_json(json::parse(to_json(d).dump())), d);

    // Unknown keys are ignored and missing lists or confidence take their defaults. "seq" may be
    // null but must be there, as the next throw shows.
    TechReq bare = req_from_json(json::parse(R"({"seq": null, "raw": "x", "kind": "text", "extra": 1})"));
    EXPECT_FALSE(bare.seq);
    EXPECT_TRUE(bare.checks.empty());
    EXPECT_EQ(bare.confidence, kv::dimparse::CONF_OK);
    EXPECT_THROW(req_from_json(json::parse(R"({"raw": "x", "kind": "text"})")), kv::KeyError);
    // A key that is present with the wrong type is a ValueError, whereas a missing one is a
    // KeyError; a fractional sequence number is refused, not rounded.
    EXPECT_THROW(req_from_json(json::parse(R"({"seq": 1.5, "raw": "x", "kind": "text"})")), kv::ValueError);
    EXPECT_THROW(req_from_json(json::parse(R"({"seq": 1, "raw": "x", "kind": "text", "checks": [{"kind": "test"}]})")),
                 kv::KeyError);
    // Limits must be JSON numbers; a numeric string is not converted.
    EXPECT_THROW(check_from_json(json::parse(R"({"kind": "test", "name": "a", "lsl": "1"})")), kv::ValueError);
}
