// Limits in one sub-clause: one measurable check per limit expression.
#include <gtest/gtest.h>

#include <cmath>

#include "domain/techreq_internal.hpp"

using namespace kv::techreq;
using json = nlohmann::ordered_json;

namespace {

const Rules& rules() {
    static const Rules r(json::parse(R"({
      "keywords": {},
      "units": {"mm": "mm", "cm": "cm", "Nm": "N·m", "N·m": "N·m", "℃": "℃", "毫米": "mm"},
      "tolerance_standards": ["1804"],
      "prefix_units": ["HRC"]
    })"));
    return r;
}

const Rules& rules_hrc_unit() {
    static const Rules r(json::parse(R"({
      "keywords": {}, "units": {"mm": "mm", "HRC": "HRC"}, "tolerance_standards": [],
      "prefix_units": ["HRC"]
    })"));
    return r;
}

constexpr double NA = std::numeric_limits<double>::quiet_NaN();
const std::string NO_UNIT = "没写单位，需人工确认";
const std::string MIXED = "范围两端单位不一致，需人工确认";

struct Want {
    std::string name;
    double lsl;  // NaN: absent
    double usl;
    std::string unit;
    std::string source;
    std::string note;
};

void expect_checks(const std::string& clause, const std::vector<Want>& want,
                   const Rules& r = rules()) {
    SCOPED_TRACE(clause);
    auto got = detail::find_checks(clause, r);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& g = got[i];
        const auto& w = want[i];
        EXPECT_EQ(g.kind, "measurable");
        EXPECT_EQ(g.name, w.name);
        if (std::isnan(w.lsl)) EXPECT_FALSE(g.lsl); else { ASSERT_TRUE(g.lsl); EXPECT_EQ(*g.lsl, w.lsl); }
        if (std::isnan(w.usl)) EXPECT_FALSE(g.usl); else { ASSERT_TRUE(g.usl); EXPECT_EQ(*g.usl, w.usl); }
        EXPECT_EQ(g.unit, w.unit);
        if (!w.source.empty()) EXPECT_EQ(g.source, w.source);
        EXPECT_EQ(g.note, w.note);
        EXPECT_EQ(g.confidence, w.note.empty() ? kv::dimparse::CONF_OK : kv::dimparse::CONF_PARTIAL);
    }
}

}  // namespace

TEST(TechLimits, NoLimits) {
    for (const char* s : {"", "表面发黑", "数量 5 件", "长度 20", "表面粗糙度不大于Ra0.8", "0.5以下", "10mm~20"})
        EXPECT_TRUE(detail::find_checks(s, rules()).empty()) << s;
}

TEST(TechLimits, ExamplesTable) {
    expect_checks("拧紧力矩40±5Nm", {{"拧紧力矩", 35, 45, "N·m", "40±5Nm", ""}});
    expect_checks("±0.1", {{"", -0.1, 0.1, "", "±0.1", NO_UNIT}});
    expect_checks("32~28mm", {{"", 28, 32, "mm", "32~28mm", ""}});
    expect_checks("10至20mm", {{"", 10, 20, "mm", "10至20mm", ""}});
    expect_checks("10到20mm", {{"", 10, 20, "mm", "10到20mm", ""}});
    expect_checks("10 ~ 20 mm", {{"", 10, 20, "mm", "10 ~ 20 mm", ""}});
    expect_checks("-5~5℃", {{"", -5, 5, "℃", "-5~5℃", ""}});
    expect_checks("HRC28~32", {{"", 28, 32, "HRC", "HRC28~32", ""}});
    expect_checks("HRC28~32HRC", {{"", 28, 32, "HRC", "HRC28~32", ""}});
    expect_checks("HRC28~32HRC", {{"", 28, 32, "HRC", "HRC28~32", ""}}, rules_hrc_unit());
    expect_checks("不大于0.05", {{"", NA, 0.05, "", "不大于0.05", NO_UNIT}});
    expect_checks("温度不低于-20℃", {{"温度", -20, NA, "℃", "不低于-20℃", ""}});
    expect_checks("0.5mm以下", {{"", NA, 0.5, "mm", "0.5mm以下", ""}});
    expect_checks("0.5mm以内", {{"", NA, 0.5, "mm", "0.5mm以内", ""}});
    expect_checks("0.5mm以上", {{"", 0.5, NA, "mm", "0.5mm以上", ""}});
    expect_checks("40Nm±5", {{"", 35, 45, "N·m", "40Nm±5", ""}});
    expect_checks("40N·m±5Nm", {{"", 35, 45, "N·m", "40N·m±5Nm", ""}});  // same unit both sides
    expect_checks("间隙应控制在0.1~0.3mm", {{"间隙", 0.1, 0.3, "mm", "0.1~0.3mm", ""}});
    expect_checks("A为10~20mm", {{"A", 10, 20, "mm", "", ""}});
    expect_checks("扭矩40±5Nm且不大于50Nm",
                  {{"扭矩", 35, 45, "N·m", "40±5Nm", ""}, {"扭矩", NA, 50, "N·m", "不大于50Nm", ""}});
    expect_checks("长度10~20mm30~40mm",
                  {{"长度", 10, 20, "mm", "10~20mm", ""}, {"长度", 30, 40, "mm", "30~40mm", ""}});
    expect_checks("偏差≤5±1mm",
                  {{"偏差", NA, 5, "", "≤5", NO_UNIT}, {"偏差", -1, 1, "mm", "±1mm", ""}});
    expect_checks("公差±0.05 且±0.1",
                  {{"公差", -0.05, 0.05, "", "±0.05", NO_UNIT}, {"公差", -0.1, 0.1, "", "±0.1", NO_UNIT}});
    expect_checks("  高度<=10mm", {{"高度", NA, 10, "mm", "<=10mm", ""}});
    expect_checks("高度>=10mm", {{"高度", 10, NA, "mm", ">=10mm", ""}});
    expect_checks("至少3mm", {{"", 3, NA, "mm", "至少3mm", ""}});
    expect_checks("最大3mm", {{"", NA, 3, "mm", "最大3mm", ""}});
}

// A range without a unit is a check only after a word of a quantity whose unit goes without
// saying; without such a word the numbers may be anything, and a word that names the quantity
// but not its unit gives the row without a unit, for a person to read.
TEST(TechLimits, QuantityWordsImplyTheUnit) {
    static const Rules r(json::parse(R"({
      "keywords": {}, "units": {"mm": "mm", "μm": "μm"}, "tolerance_standards": [], "prefix_units": ["HRC"],
      "quantity_units": {"深": "mm", "层深": "mm", "厚": "mm", "层厚": ""}, "coating_words": ["镀"]
    })"));
    expect_checks("有效硬化层深0.8~1.2", {{"有效硬化层深", 0.8, 1.2, "mm", "0.8~1.2", ""}}, r);
    expect_checks("孔深应为10-12", {{"孔深", 10, 12, "mm", "10-12", ""}}, r);
    expect_checks("壁厚不小于2", {{"壁厚", 2, NA, "mm", "不小于2", ""}}, r);
    expect_checks("层深0.3~0.5μm", {{"层深", 0.3, 0.5, "μm", "0.3~0.5μm", ""}}, r);  // a written unit wins
    expect_checks("镀锌层厚8~12", {{"镀锌层厚", 8, 12, "", "8~12", NO_UNIT}}, r);
    expect_checks("镀锌厚8~12", {{"镀锌厚", 8, 12, "", "8~12", NO_UNIT}}, r);  // a coating's, in μm or mm
    expect_checks("板厚3~5", {{"板厚", 3, 5, "mm", "3~5", ""}}, r);
    expect_checks("HRC58~62有效硬化层深0.8~1.2",
                  {{"", 58, 62, "HRC", "HRC58~62", ""}, {"有效硬化层深", 0.8, 1.2, "mm", "0.8~1.2", ""}}, r);
    for (const char* s : {"10~20", "件号1~3", "深浅1~3", "10~20mmx"})
        EXPECT_TRUE(detail::find_checks(s, r).empty()) << s;
    // without the table nothing is implied
    EXPECT_TRUE(detail::find_checks("有效硬化层深0.8~1.2", rules()).empty());
}

TEST(TechLimits, SymRoundsToSixDecimals) {
    auto c = detail::find_checks("0.3±0.1mm", rules());
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(*c[0].lsl, 0.2);
    EXPECT_EQ(*c[0].usl, 0.4);
    c = detail::find_checks("1.0000005±0.0000001mm", rules());
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(*c[0].usl, 1.000001);
}

TEST(TechLimits, MixedUnitsGiveNoLimits) {
    // Ordering 10 mm and 2 cm as plain numbers would give a wrong range; nominal and tolerance in
    // different units likewise. The check stays, for a person to read, without limits.
    expect_checks("10mm~2cm", {{"", NA, NA, "cm", "10mm~2cm", MIXED}});
    expect_checks("10毫米~20mm", {{"", 10, 20, "mm", "10毫米~20mm", ""}});  // same canonical unit
    auto c = detail::find_checks("10mm±0.1cm", rules());
    ASSERT_EQ(c.size(), 1u);
    EXPECT_FALSE(c[0].lsl);
    EXPECT_FALSE(c[0].usl);
    EXPECT_EQ(c[0].unit, "cm");
    EXPECT_EQ(c[0].confidence, kv::dimparse::CONF_PARTIAL);
    EXPECT_EQ(c[0].note, "名义值和公差单位不一致，需人工确认");
}

TEST(TechLimits, UnitDirectlyFollowedByLetterIsNoUnit) {
    // "mmx": the optional unit group of sym does not match, so the check has no unit.
    expect_checks("5±1mmx", {{"", 4, 6, "", "5±1", NO_UNIT}});
    // required unit (range) fails there
    EXPECT_TRUE(detail::find_checks("10~20mmx", rules()).empty());
}

TEST(TechLimits, HostileInputStaysCalm) {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "应 在 ";
    s += "40±5Nm";
    auto c = detail::find_checks(s, rules());
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].name, "");
    std::string digits(5000, '9');
    auto big = detail::find_checks(digits + "±" + digits + "mm", rules());
    ASSERT_EQ(big.size(), 1u);
    EXPECT_FALSE(big[0].lsl);
    EXPECT_FALSE(big[0].usl);
    EXPECT_EQ(big[0].confidence, kv::dimparse::CONF_PARTIAL);
    EXPECT_EQ(big[0].note, "数值太大，读不出上下限，需人工确认");
}
