// The shipped configuration files: typical clauses of Chinese drawings classify as an
// inspector reads them, and the shop's gauges are chosen by the one-tenth rule.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/config.hpp"
#include "domain/gauges.hpp"
#include "domain/techreq.hpp"

using namespace kv::techreq;
using kv::gauges::recommend;

namespace {

// Fixture that makes classify and recommend, which take no configuration argument here, read the
// files in the source tree's config directory. The expectations below therefore pin the content of
// those files as well as the code: a changed word list or gauge entry can fail them.
class ShippedConfig : public ::testing::Test {
protected:
    // Runs once, before the first test of this fixture, not before each one. KV_SOURCE_DIR has to
    // be a string literal, because it is joined to "/config" at compile time.
    static void SetUpTestSuite() { kv::config::set_dir_for_tests(KV_SOURCE_DIR "/config"); }
};

// Stands for a limit that must be absent. Zero cannot do that job, since 0 is a real lower limit
// for 圆跳动 and 对称度. NaN never equals itself, so the loops test it with isnan, not with ==.
constexpr double NA = std::numeric_limits<double>::quiet_NaN();

// One clause and what is expected of it. The fields are filled by position, so a new one belongs
// at the end or all rows shift. A row with just raw and kind expects no checks.
struct ClauseCase {
    const char* raw;
    const char* kind;
    // first check, when there is one
    const char* name = "";
    double lsl = NA;
    double usl = NA;
    const char* unit = "";
    // Counts all checks of the clause, although name, limits and unit describe the first one
    // alone.
    std::size_t n_checks = 0;
};

}  // namespace

TEST_F(ShippedConfig, TypicalClauses) {
    // The text 40±5 gives the limits 35 and 45, 不小于8 gives a lower limit alone, and a geometric
    // tolerance of 0.03 gives 0 to 0.03. Hardness units are read before or after the numbers, and
    // Nm is reported as N·m. In names a full-width comma comes out as a plain one, while 。 and 、
    // stay. 调质处理 without numbers is plain text, but with a hardness range it is measurable.
    const ClauseCase cases[] = {
        {"未注倒角C0.5", "visual", "未注倒角C0.5", NA, NA, "", 1},
        {"去毛刺锐边", "visual", "去毛刺锐边", NA, NA, "", 1},
        {"锐角倒钝，去除毛刺。", "visual", "锐角倒钝,去除毛刺。", NA, NA, "", 1},
        {"调质处理HB220~250", "measurable", "调质处理", 220, 250, "HB", 1},
        {"调质处理220~250HBW", "measurable", "调质处理", 220, 250, "HBW", 1},
        {"表面发黑", "visual", "表面发黑", NA, NA, "", 1},
        {"表面发黑处理", "visual", "表面发黑处理", NA, NA, "", 1},
        {"未注线性尺寸公差按GB/T 1804-m", "tolerance_decl"},
        {"未注形位公差按GB/T 1184-K", "tolerance_decl"},
        {"硬度HRC58~62", "measurable", "硬度", 58, 62, "HRC", 1},
        {"淬火后硬度58~62HRC", "measurable", "淬火后硬度", 58, 62, "HRC", 1},
        {"渗碳层深0.8~1.2mm", "measurable", "渗碳层深", 0.8, 1.2, "mm", 1},
        {"螺栓拧紧力矩40±5N·m", "measurable", "螺栓拧紧力矩", 35, 45, "N·m", 1},
        {"螺栓拧紧力矩40±5Nm", "measurable", "螺栓拧紧力矩", 35, 45, "N·m", 1},
        {"扭矩40±5Nm且不大于50Nm", "measurable", "扭矩", 35, 45, "N·m", 2},
        {"镀锌层厚度8~12μm", "measurable", "镀锌层厚度", 8, 12, "μm", 1},
        // a geometric tolerance in words: a check like the frame it stands for
        {"径向圆跳动不大于0.03mm", "measurable", "圆跳动", 0, 0.03, "mm", 1},
        {"键槽对称度0.02", "measurable", "对称度", 0, 0.02, "mm", 1},
        {"零件表面不得有划伤、磕碰等缺陷", "visual", "零件表面不得有划伤、磕碰等缺陷", NA, NA, "", 1},
        {"焊缝应饱满，不得有气孔、夹渣", "visual", "焊缝应饱满,不得有气孔、夹渣", NA, NA, "", 1},
        {"装配前零件须清洗干净", "visual", "装配前零件须清洗干净", NA, NA, "", 1},
        // the test, and the time it holds for at least
        {"气密试验压力0.6MPa，保压5min不得泄漏", "measurable", "气密试验压力0.6MPa", NA, NA, "", 2},
        {"逐件进行磁粉探伤，不允许有裂纹", "test", "逐件进行磁粉探伤,不允许有裂纹", NA, NA, "", 1},
        {"出厂时附产品合格证及材质证明", "document", "出厂时附产品合格证及材质证明", NA, NA, "", 1},
        {"工作温度-40~85℃", "spec"},
        {"材料：45钢", "text"},
        {"调质处理", "text"},
        {"未注公差±0.1", "tolerance_decl"},
        {"未注圆角R1", "visual", "未注圆角R1", NA, NA, "", 1},
        {"齿轮精度按GB/T 10095.1-2008 7级", "text"},
        {"轴承装配后转动灵活，无卡滞", "test", "轴承装配后转动灵活,无卡滞", NA, NA, "", 1},
        {"焊后打磨平整", "visual", "焊后打磨平整", NA, NA, "", 1},
        {"各螺栓拧紧力矩为25~30N·m", "measurable", "各螺栓拧紧力矩", 25, 30, "N·m", 1},
        {"渗氮层深度≥0.3mm", "measurable", "渗氮层深度", 0.3, NA, "mm", 1},
        {"表面镀锌钝化，镀层厚度不小于8μm", "measurable", "镀层厚度", 8, NA, "μm", 1},
        {"去应力退火", "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        TechReq r = classify(c.raw, 1);
        EXPECT_EQ(r.kind, c.kind);
        // An ASSERT, because checks[0] is read below. A wrong count ends the whole test, so the
        // rows after it are not run.
        ASSERT_EQ(r.checks.size(), c.n_checks);
        if (c.n_checks == 0) continue;
        const TechCheck& k = r.checks[0];
        EXPECT_EQ(k.name, c.name);
        // The limit is an optional compared with a plain double, so a missing limit fails the
        // comparison instead of being dereferenced. Equality is exact: 0.8 must come out as the
        // same double as the literal.
        if (std::isnan(c.lsl)) EXPECT_FALSE(k.lsl); else EXPECT_EQ(k.lsl, c.lsl);
        if (std::isnan(c.usl)) EXPECT_FALSE(k.usl); else EXPECT_EQ(k.usl, c.usl);
        EXPECT_EQ(k.unit, c.unit);
        // Just measurable clauses are held to full confidence here; for the other kinds this table
        // makes no demand on it.
        if (r.kind == "measurable") EXPECT_EQ(r.confidence, kv::dimparse::CONF_OK);
    }
}

// Each value written in a clause is a check of its own: the second range after a hardness
// range, and the time a test holds for.
TEST_F(ShippedConfig, EveryValueOfAClauseIsOneCheck) {
    // Has its own kind, because the checks of one clause may differ in it: the air-tightness test
    // gives a "test" check for the pressure and a "measurable" one for the time.
    struct Check {
        const char* kind;
        const char* name;
        double lsl, usl;
        const char* unit;
    };
    struct Case {
        const char* raw;
        // Listed in the order the values stand in the clause, as the loop compares by position.
        std::vector<Check> checks;
    };
    // 保持15min becomes a check named 保持时间 with the lower limit 15 and no upper one, as the time is
    // a minimum. In the water test the value after 保压 is in MPa, so no time check is made and the
    // whole sentence stays the name.
    const Case cases[] = {
        {"渗碳淬火HRC58～62，有效硬化层深0.8～1.2mm",
         {{"measurable", "渗碳淬火", 58, 62, "HRC"}, {"measurable", "有效硬化层深", 0.8, 1.2, "mm"}}},
        {"渗碳淬火HRC58～62，有效硬化层深0.8～1.2",  // a depth is in mm unless written otherwise
         {{"measurable", "渗碳淬火", 58, 62, "HRC"}, {"measurable", "有效硬化层深", 0.8, 1.2, "mm"}}},
        {"气密试验压力0.6MPa，保持15min不得泄漏",
         {{"test", "气密试验压力0.6MPa", NA, NA, ""}, {"measurable", "保持时间", 15, NA, "min"}}},
        {"水压试验，保压0.6MPa不得渗漏", {{"test", "水压试验,保压0.6MPa不得渗漏", NA, NA, ""}}},  // a pressure, no time
        {"件号A1~A3去毛刺", {{"visual", "件号A1~A3去毛刺", NA, NA, ""}}},  // codes, no range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const TechReq r = classify(c.raw, 2);
        // Must stop the test on a mismatch, since the loop indexes both vectors with the same i.
        ASSERT_EQ(r.checks.size(), c.checks.size());
        for (std::size_t i = 0; i < c.checks.size(); ++i) {
            const Check& want = c.checks[i];
            const TechCheck& k = r.checks[i];
            EXPECT_EQ(k.kind, want.kind) << i;
            EXPECT_EQ(k.name, want.name) << i;
            if (std::isnan(want.lsl)) EXPECT_FALSE(k.lsl) << i; else EXPECT_EQ(k.lsl, want.lsl) << i;
            if (std::isnan(want.usl)) EXPECT_FALSE(k.usl) << i; else EXPECT_EQ(k.usl, want.usl) << i;
            EXPECT_EQ(k.unit, want.unit) << i;
            // Also holds for the depth written without a unit: the implied mm does not lower the
            // confidence.
            EXPECT_EQ(k.confidence, kv::dimparse::CONF_OK) << i;
        }
    }
}

// Covers the three forms of a declaration: one standard with a grade, two standards in one clause,
// and a bare value with no standard.
TEST_F(ShippedConfig, DeclarationsReadStandardAndGrade) {
    TechReq r = classify("未注线性尺寸公差按GB/T 1804-m", 1);
    // Guards the dereference in the next line.
    ASSERT_TRUE(r.tolerance);
    // Compares the serialised text, so the order of the keys counts as well as their values.
    EXPECT_EQ(r.tolerance->dump(), R"({"standard":"GB/T 1804","grade":"m"})");
    EXPECT_EQ(r.confidence, kv::dimparse::CONF_OK);
    // With two declarations in one clause, tolerance keeps the first, while standards lists both
    // in the order written.
    TechReq both = classify("未注线性尺寸公差按GB/T 1804-m，未注形位公差按GB/T 1184-K。", 2);
    EXPECT_EQ(both.tolerance->dump(), R"({"standard":"GB/T 1804","grade":"m"})");
    EXPECT_EQ(both.standards, (std::vector<std::string>{"GB/T 1804", "GB/T 1184"}));
    TechReq flat = classify("未注公差±0.1", 3);
    // Without a standard both keys are still there as null, and the number goes into an extra key,
    // value.
    EXPECT_EQ(flat.tolerance->dump(), R"({"standard":null,"grade":null,"value":0.1})");
    // The lookup has to succeed with the year suffix attached. value_or turns a missing name into
    // a failed comparison instead of an exception.
    EXPECT_EQ(standard_name("GB/T 1804-2000").value_or(""), "一般公差 未注公差的线性和角度尺寸的公差");
}

// A number with 约 gives no limits, so the clause stays text with partial confidence. The note
// carries two reasons in a fixed order, first the vague word, then the value 5kg that was not
// understood, joined by a full-width semicolon.
TEST_F(ShippedConfig, WarningWords) {
    TechReq r = classify("重量约5kg", 1);
    EXPECT_EQ(r.kind, "text");
    EXPECT_EQ(r.confidence, kv::dimparse::CONF_PARTIAL);
    EXPECT_EQ(r.note, "条款写有“约”，数值不是明确的上下限，需人工确认；含数值「5kg」但没认出上下限，需人工确认");
}

TEST_F(ShippedConfig, GaugeChoices) {
    struct Case {
        std::optional<std::string> category;
        // Width of the tolerance zone, not a limit: hardness 58~62 is passed as 4, and a torque of
        // 40±5 as 10. Empty when the size has no tolerance.
        std::optional<double> band;
        const char* unit;
        bool key;
        const char* name;
        const char* gauge;
        const char* reason;  // "" when not checked
    };
    // A band of 0.2 needs a graduation of 0.02, which the 游标卡尺 just meets; 0.1 needs 0.01 and
    // moves on to the 数显卡尺. For flatness, 0.2 needs 0.02 and the 百分表 with 0.01 will do, but 0.05
    // needs 0.005 and takes the 千分表. Names decide before units for measurable items, so the torque
    // row is explained by its name and not by N·m.
    const Case cases[] = {
        {"length", 0.2, "mm", false, "", "游标卡尺", "公差带 0.2，分度需 ≤ 0.02，游标卡尺 分度 0.02，满足要求的量具里最快"},
        {"length", 0.2, "mm", true, "", "数显卡尺",
         "公差带 0.2，分度需 ≤ 0.02，游标卡尺 分度 0.02，满足要求的量具里最快；关键特性提一级精度 → 数显卡尺（分度 0.01）；关键特性建议 100% 全检"},
        {"length", 10, "mm", false, "", "钢直尺", ""},
        {"length", 0.1, "mm", false, "", "数显卡尺", ""},
        {"length", 0.05, "mm", false, "", "数显外径千分尺", ""},
        {"diameter", 0.021, "mm", false, "", "光滑极限量规（塞规/环规）",
         "公差带 0.021，分度需 ≤ 0.0021，光滑极限量规（塞规/环规） 可直接判定，满足要求的量具里最快"},
        {"diameter", 0.002, "mm", false, "", "数显外径千分尺", ""},
        {"radius", 0.4, "mm", false, "", "R规", ""},
        {"radius", 0.1, "mm", false, "", "投影仪", ""},
        {"radius", std::nullopt, "mm", false, "", "R规", "没有公差，按这类尺寸的常用量具推荐"},
        {"angle", 1.0, "°", false, "", "万能角度尺", ""},
        {"angle", 0.2, "°", false, "", "数显万能角度尺", ""},
        {"chamfer", 0.4, "mm", false, "", "游标卡尺", ""},
        {"thread", std::nullopt, "", false, "", "螺纹塞规/螺纹环规", "非数值检验项"},
        {"visual", std::nullopt, "", false, "", "目视检查（必要时放大镜）", "非数值检验项"},
        {"test", std::nullopt, "", false, "", "按试验规程", "非数值检验项"},
        {"document", std::nullopt, "", false, "", "查验随附文件", "非数值检验项"},
        {"measurable", 10, "N·m", false, "螺栓拧紧力矩", "扭力扳手", "检验项「螺栓拧紧力矩」按名称推荐"},
        {"measurable", 4, "HRC", false, "硬度", "洛氏硬度计", "按单位 HRC 推荐"},
        {"measurable", 30, "HB", false, "调质处理", "布氏硬度计", "按单位 HB 推荐"},
        {"measurable", 0.4, "mm", false, "渗碳层深", "金相显微镜（剖切检测）", "检验项「渗碳层深」按名称推荐"},
        {"measurable", 4, "μm", false, "镀锌层厚度", "涂镀层测厚仪", "检验项「镀锌层厚度」按名称推荐"},
        {"measurable", 0.2, "mm", false, "长度", "游标卡尺", ""},
        {"gdt", 0.05, "mm", false, "平面度", "平板+千分表",
         "平面度按项目推荐；公差 0.05，分度需 ≤ 0.005，百分表（0.01）不够，换千分表"},
        {"gdt", 0.2, "mm", false, "平面度", "平板+百分表", "平面度按项目推荐"},
        {"gdt", 0.03, "mm", false, "圆跳动", "V形架+千分表", ""},
        {"gdt", 0.1, "mm", false, "位置度", "三坐标测量机", "位置度按项目推荐"},
        {"gdt", 0.02, "mm", false, "直线度", "刀口尺+塞尺", "直线度按项目推荐"},
        {std::nullopt, 0.1, "mm", false, "", "", "没有对应规则，请人工选择"},
    };
    for (const auto& c : cases) {
        // The category may be empty, and dereferencing an empty optional is undefined, hence the
        // placeholder.
        SCOPED_TRACE((c.category ? *c.category : "<none>") + " " + c.name);
        auto r = recommend(c.category, c.band, c.unit, c.key, c.name);
        EXPECT_EQ(r.gauge, c.gauge);
        // Rows that pin the gauge alone leave the wording of the reason free.
        if (*c.reason) EXPECT_EQ(r.reason, c.reason);
    }
}
