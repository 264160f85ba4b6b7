// Gauge recommendation against a small configuration that shows each road.
#include <gtest/gtest.h>

#include "domain/gauges_internal.hpp"
#include "util/errors.hpp"

using namespace kv::gauges;
using kv::gauges::detail::recommend_in;
using json = nlohmann::ordered_json;

namespace {

// Parses a new object on each call, so a test can change its copy without touching the others. The
// ordered json type keeps keys as written, which matters because by_name words are tried in file
// order.
json cfg() {
    // The order of the gauges is part of the test data. H and K are equal in resolution and speed,
    // as are 角A and 角B, so the earlier one must win. ConfigurationFaults reaches entries 0 (尺) and
    // 6 (角A) by index, so add new gauges at the end. A null resolution marks a gauge that judges
    // directly, and min_tolerance is the smallest band it is chosen for.
    return json::parse(R"({
      "by_kind": {"visual": "目视", "document": "查文件", "thread": "螺纹规"},
      "by_name": {"扭矩": "扭力扳手", "力矩": "扭矩仪", "硬度": "硬度计"},
      "by_unit": {"N·m": "扭矩表", "HRC": "洛氏硬度计"},
      "no_tolerance": {"length": "卡尺", "radius": ""},
      "resolution_ratio": 0.1,
      "gdt": {
        "by_name": {"平面度": "平板+百分表", "圆跳动": "V形架+百分表"},
        "default": "三坐标",
        "indicator_upgrade": [["百分表", "千分表", 0.01], ["千分表", "测微仪", 0.001]]
      },
      "gauges": [
        {"name": "尺", "for": ["length"], "resolution": 0.5, "speed": 1},
        {"name": "G", "for": ["length", "diameter"], "resolution": 0.001, "speed": 2},
        {"name": "H", "for": ["length", "diameter"], "resolution": 0.0005, "speed": 3},
        {"name": "J", "for": ["length"], "resolution": 0.0001, "speed": 2.5},
        {"name": "K", "for": ["length", "diameter"], "resolution": 0.0005, "speed": 3},
        {"name": "塞规", "for": ["diameter"], "resolution": null, "min_tolerance": 0.01, "speed": 1},
        {"name": "角A", "for": ["angle"], "resolution": 0.07, "speed": 1},
        {"name": "角B", "for": ["angle"], "resolution": 0.07, "speed": 1},
        {"name": "细", "for": ["sphere_radius"], "resolution": 0.01, "min_tolerance": 5, "speed": 1},
        {"name": "更细", "for": ["sphere_radius"], "resolution": 0.005, "min_tolerance": 5, "speed": 2},
        {"name": "判", "for": ["chamfer"], "resolution": null, "speed": 1}
      ]
    })");
}

// Goes with an empty gauge in the rows below.
const std::string NO_RULE = "没有对应规则，请人工选择";

struct Case {
    std::optional<std::string> category;
    std::optional<double> band;
    std::string unit;
    bool is_key;
    std::string name;
    std::string gauge;
    std::string reason;
};

}  // namespace

// Follows recommend_in through its branches in the order they are decided: category, fixed kind,
// name, unit, missing tolerance, then the choice by graduation.
TEST(Gauges, Roads) {
    const json c = cfg();
    // A key length with band 0.05 needs 0.005. G, H, J and K qualify and G is fastest at speed 2;
    // among the finer ones J at 2.5 beats H at 3. Diameter 0.005 needs 0.0005: G is too coarse, 塞规
    // starts at 0.01, so H is taken, and with nothing finer the upgrade text is left out. For the
    // angle, 0.7 x 0.1 falls just below 0.07 in doubles, so a strict comparison would reject 角A.
    const Case cases[] = {
        // no category
        {std::nullopt, 0.1, "mm", true, "x", "", NO_RULE},
        // fixed by kind, whatever else
        {"visual", 0.1, "mm", true, "", "目视", "非数值检验项"},
        {"thread", std::nullopt, "", false, "", "螺纹规", "非数值检验项"},
        // measurable by name (file order), by unit, as a length, or nothing
        {"measurable", 10, "N·m", false, "拧紧力矩扭矩", "扭力扳手", "检验项「拧紧力矩扭矩」按名称推荐"},
        {"measurable", 10, "N·m", false, "拧紧力", "扭矩表", "按单位 N·m 推荐"},
        {"measurable", 0.05, "mm", false, "渗碳层深",
         "G", "公差带 0.05，分度需 ≤ 0.005，G 分度 0.001，满足要求的量具里最快"},
        {"measurable", 0.05, "cm", false, "深", "", NO_RULE},
        {"measurable", 0.05, "", false, "深", "", NO_RULE},
        // no usable band
        {"length", std::nullopt, "mm", true, "", "卡尺", "没有公差，按这类尺寸的常用量具推荐"},
        {"length", 0.0, "mm", false, "", "卡尺", "没有公差，按这类尺寸的常用量具推荐"},
        {"length", -1.0, "mm", false, "", "卡尺", "没有公差，按这类尺寸的常用量具推荐"},
        {"radius", std::nullopt, "mm", false, "", "", NO_RULE},
        {"diameter", std::nullopt, "mm", false, "", "", NO_RULE},
        // no candidate at all
        {"radius", 0.1, "mm", false, "", "", NO_RULE},
        // one-tenth rule: fastest qualifying, first on equal speed, slack for 0.7 x 0.1
        {"length", 10, "mm", false, "", "尺", "公差带 10，分度需 ≤ 1，尺 分度 0.5，满足要求的量具里最快"},
        {"angle", 0.7, "°", false, "", "角A", "公差带 0.7，分度需 ≤ 0.07，角A 分度 0.07，满足要求的量具里最快"},
        // key characteristic: the fastest finer qualifying gauge (J at speed 2.5, not the finest)
        {"length", 0.05, "mm", true, "",
         "J", "公差带 0.05，分度需 ≤ 0.005，G 分度 0.001，满足要求的量具里最快；关键特性提一级精度 → J（分度 0.0001）；关键特性建议 100% 全检"},
        {"diameter", 0.005, "mm", true, "",
         "H", "公差带 0.005，分度需 ≤ 0.0005，H 分度 0.0005，满足要求的量具里最快；关键特性建议 100% 全检"},
        // a direct gauge that is fastest; for a key characteristic no finer gauge
        {"diameter", 0.05, "mm", true, "",
         "塞规", "公差带 0.05，分度需 ≤ 0.005，塞规 可直接判定，满足要求的量具里最快；关键特性建议 100% 全检"},
        {"chamfer", 1.0, "mm", false, "", "判", "公差带 1，分度需 ≤ 0.1，判 可直接判定，满足要求的量具里最快"},
        // nothing qualifies: the finest, min_tolerance ignored, no key text
        {"sphere_radius", 0.02, "mm", true, "",
         "更细", "公差带 0.02 太小，常规量具都不满足 1/10 原则，用最精密的设备"},
        {"length", 1e-05, "mm", false, "", "J", "公差带 1e-05 太小，常规量具都不满足 1/10 原则，用最精密的设备"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE((k.category ? *k.category : "<none>") + " " + k.name);
        // Takes the configuration as an argument, so these rows do not depend on the shipped
        // files.
        Recommendation r = recommend_in(c, k.category, k.band, k.unit, k.is_key, k.name);
        EXPECT_EQ(r.gauge, k.gauge);
        // The whole sentence is compared, so number formatting and punctuation are pinned too.
        EXPECT_EQ(r.reason, k.reason);
    }
}

// A fit code's letter says which side a size is: a hole (capital) takes the gauges of its
// mapped category and no outside gauge, a shaft no inside gauge.
TEST(Gauges, TheSideOfAFitChoosesAmongTheGauges) {
    json c = cfg();
    // Sends a hole's length to the diameter gauges; without this entry 塞规 and 内千, which do not
    // list length, could not be chosen for it.
    c["holes"] = json::parse(R"({"length": "diameter"})");
    // Gauges without a side serve holes and shafts alike. 外千 comes before 内千 and has the same
    // resolution, so it wins a tie when the side is open.
    c["gauges"] = json::parse(R"([
      {"name": "卡尺", "for": ["length", "diameter"], "resolution": 0.01, "speed": 1},
      {"name": "外千", "side": "outside", "for": ["length", "diameter"], "resolution": 0.001, "speed": 2},
      {"name": "内千", "side": "inside", "for": ["diameter"], "resolution": 0.001, "speed": 3},
      {"name": "塞规", "for": ["diameter"], "resolution": null, "min_tolerance": 0.005, "speed": 2.5}])");
    struct SideCase {
        const char* category;
        double band;
        Side side;
        const char* gauge;
    };
    // Band 0.03 needs 0.003: for a hole 塞规 at speed 2.5 beats 内千 at 3, and for a shaft 外千 at 2
    // beats 塞规. Band 0.003 needs 0.0003, which no graduation here reaches, and it is below the
    // 0.005 of 塞规. The finest remaining gauge is then taken, and the side filter must still apply
    // to that fallback, or a hole would get 外千.
    const SideCase cases[] = {
        {"length", 0.03, Side::any, "外千"},
        {"length", 0.03, Side::hole, "塞规"},     // measured as a bore is
        {"length", 0.003, Side::hole, "内千"},    // too tight for the plug gauge: still no outside gauge
        {"diameter", 0.003, Side::hole, "内千"},
        {"diameter", 0.003, Side::any, "外千"},
        {"diameter", 0.003, Side::shaft, "外千"},
        {"diameter", 0.03, Side::shaft, "外千"},  // before the plug gauge, which is slower
        {"length", 0.5, Side::hole, "卡尺"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.category) + " " + std::to_string(k.band) + " " + std::to_string(int(k.side)));
        const Recommendation r = recommend_in(c, std::string(k.category), k.band, "mm", false, "", k.side);
        EXPECT_EQ(r.gauge, k.gauge);
        // rfind with position 0 is a starts-with test. The hole prefix must be there for a hole,
        // even when the category is already diameter, and must be missing for the other sides.
        EXPECT_EQ(r.reason.rfind("孔的配合代号", 0) == 0, k.side == Side::hole) << r.reason;
    }
    // A string where a table belongs must raise an error, not be ignored or taken as the category.
    c["holes"] = "diameter";
    EXPECT_THROW(recommend_in(c, std::string("length"), 0.03, "mm", false, "", Side::hole), kv::ValueError);
}

TEST(Gauges, SpecExampleKeyUpgrade) {
    json c = cfg();
    // Band 0.05 needs 0.005, which both gauges meet. G is first choice by speed, then the key
    // characteristic moves on to the finer H.
    c["gauges"] = json::parse(R"([
      {"name": "G", "for": ["length"], "resolution": 0.001, "speed": 1},
      {"name": "H", "for": ["length"], "resolution": 0.0005, "speed": 2}])");
    Recommendation r = recommend_in(c, "length", 0.05, "mm", true);
    EXPECT_EQ(r.gauge, "H");
    EXPECT_EQ(r.reason,
              "公差带 0.05，分度需 ≤ 0.005，G 分度 0.001，满足要求的量具里最快；关键特性提一级精度 → H（分度 0.0005）；关键特性建议 100% 全检");
}

TEST(Gauges, EmptyByNameWordMatchesEverything) {
    json c = cfg();
    // Shows that by_name is tried before by_unit: N·m has an entry of its own, 扭矩表, which is not
    // reached.
    c["by_name"] = json::parse(R"({"": "万能"})");
    EXPECT_EQ(recommend_in(c, "measurable", 1, "N·m", false, "x").gauge, "万能");
    // With the table gone the name 扭矩 finds nothing and the unit decides, with no KeyError.
    c.erase("by_name");  // optional
    EXPECT_EQ(recommend_in(c, "measurable", 1, "N·m", false, "扭矩").gauge, "扭矩表");
}

// The geometric road picks a gauge by name or the default, then refines its indicator. All rows of
// the table pass is_key as true, and no reason mentions it: key characteristics change nothing
// here.
TEST(Gauges, GeometricRoad) {
    const json c = cfg();
    struct G { std::string name; std::optional<double> band; std::string gauge; std::string reason; };
    // Each upgrade step swaps one word inside the gauge text, and the next step sees the result.
    // Band 0.005 needs 0.0005: 百分表 at 0.01 is too coarse and becomes 千分表, whose 0.001 is too
    // coarse as well and becomes 测微仪. 三坐标 contains neither word, so even band 0.001 leaves it
    // alone. Without a band no step is applied.
    const G cases[] = {
        {"平面度", std::nullopt, "平板+百分表", "平面度按项目推荐"},
        {"", std::nullopt, "三坐标", "形位公差按项目推荐"},
        {"位置度", 0.001, "三坐标", "位置度按项目推荐"},
        {"平面度", 0.2, "平板+百分表", "平面度按项目推荐"},
        // need equal to the coarse graduation: no upgrade
        {"平面度", 0.1, "平板+百分表", "平面度按项目推荐"},
        {"平面度", 0.05, "平板+千分表", "平面度按项目推荐；公差 0.05，分度需 ≤ 0.005，百分表（0.01）不够，换千分表"},
        {"圆跳动", 0.005, "V形架+测微仪",
         "圆跳动按项目推荐；公差 0.005，分度需 ≤ 0.0005，百分表（0.01）不够，换千分表；公差 0.005，分度需 ≤ 0.0005，千分表（0.001）不够，换测微仪"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Recommendation r = recommend_in(c, "gdt", k.band, "mm", true, k.name);
        EXPECT_EQ(r.gauge, k.gauge);
        EXPECT_EQ(r.reason, k.reason);
    }

    // A coarse graduation exactly equal to the need (0.5 x 0.1 == 0.05 in doubles) is enough:
    // the upgrade test is strict and has no slack.
    json eq = cfg();
    eq["gdt"]["indicator_upgrade"] = json::parse(R"([["百分表", "千分表", 0.05]])");
    // Checks the premise: if the product were not exactly 0.05, the next expectation would no
    // longer test the equal case.
    ASSERT_EQ(0.5 * 0.1, 0.05);
    EXPECT_EQ(recommend_in(eq, "gdt", 0.5, "mm", false, "平面度"),
              (Recommendation{"平板+百分表", "平面度按项目推荐"}));
    // The other side of the boundary: 0.49 needs 0.049, which is finer than 0.05, so the step
    // applies.
    EXPECT_EQ(recommend_in(eq, "gdt", 0.49, "mm", false, "平面度").gauge, "平板+千分表");
}

// by_kind is looked up before the special roads. The name 扭矩 and the tight flatness band would
// otherwise lead to a by_name match and to an indicator upgrade.
TEST(Gauges, ByKindWinsForMeasurableAndGdt) {
    json c = cfg();
    c["by_kind"]["measurable"] = "固定";
    c["by_kind"]["gdt"] = "固定2";
    EXPECT_EQ(recommend_in(c, "measurable", 1, "N·m", true, "扭矩"), (Recommendation{"固定", "非数值检验项"}));
    EXPECT_EQ(recommend_in(c, "gdt", 0.01, "mm", true, "平面度"), (Recommendation{"固定2", "非数值检验项"}));
}

// Each block starts from a new cfg() so that it holds a single fault. A missing key gives
// KeyError, a value of the wrong type or shape ValueError. The calls that must not throw show
// which parts are read just when their road is taken.
TEST(Gauges, ConfigurationFaults) {
    json c = cfg();
    c.erase("by_kind");
    // by_kind is required even when there is no category to look up in it.
    EXPECT_THROW(recommend_in(c, std::nullopt, 1), kv::KeyError);
    c = cfg();
    c.erase("by_unit");
    // The name x matches no by_name word, so by_unit is needed; the length below never gets that
    // far.
    EXPECT_THROW(recommend_in(c, "measurable", 1, "N·m", false, "x"), kv::KeyError);
    EXPECT_NO_THROW(recommend_in(c, "length", 1));
    c = cfg();
    c["gdt"].erase("default");
    // The default must exist even though 平面度 has its own entry and would not use it.
    EXPECT_THROW(recommend_in(c, "gdt", std::nullopt, "mm", false, "平面度"), kv::KeyError);
    c = cfg();
    c["gdt"]["indicator_upgrade"] = json::parse(R"([["百分表", "千分表"]])");
    // A step needs three parts, and this one lacks the graduation. Without a band, as in the next
    // call, the steps are not examined.
    EXPECT_THROW(recommend_in(c, "gdt", 0.05, "mm", false, "平面度"), kv::ValueError);
    EXPECT_NO_THROW(recommend_in(c, "gdt", std::nullopt, "mm", false, "平面度"));
    c = cfg();
    c["gauges"][6].erase("for");  // any entry, whatever the category
    EXPECT_THROW(recommend_in(c, "length", 1), kv::KeyError);
    c = cfg();
    // resolution is needed from gauges that serve the category, so length fails on 尺 while angle
    // passes. A missing key is not the same as null, which is a valid entry for a direct gauge.
    c["gauges"][0].erase("resolution");
    EXPECT_THROW(recommend_in(c, "length", 1), kv::KeyError);
    EXPECT_NO_THROW(recommend_in(c, "angle", 1));
    c = cfg();
    // A number written as text is refused, not converted.
    c["resolution_ratio"] = "0.1";
    EXPECT_THROW(recommend_in(c, "length", 1), kv::ValueError);
    c = cfg();
    c["gauges"][0].erase("speed");
    // Band 10 needs a graduation of 1, so 尺 with 0.5 qualifies and its speed has to be compared.
    EXPECT_THROW(recommend_in(c, "length", 10), kv::KeyError);
}

// Numbers in reasons have at most six significant digits and no trailing zeros, so 1234567 becomes
// 1.23457e+06.
TEST(Gauges, Fmt) {
    using kv::gauges::detail::fmt;
    EXPECT_EQ(fmt(0.005), "0.005");
    EXPECT_EQ(fmt(1e-05), "1e-05");
    EXPECT_EQ(fmt(2.0), "2");
    EXPECT_EQ(fmt(1234567.0), "1.23457e+06");
    // Computed as the code computes a need. A rounding error in the last bits of the product must
    // not show up in the text.
    EXPECT_EQ(fmt(0.05 * 0.1), "0.005");
}
