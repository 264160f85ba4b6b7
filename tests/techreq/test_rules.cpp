// Rule tables: the rule object, units, normalisation, alternatives and the fixed patterns.
#include <gtest/gtest.h>

#include "domain/techreq_internal.hpp"
#include "util/errors.hpp"

using namespace kv::techreq;
using json = nlohmann::ordered_json;

namespace {

// Parses the text anew on each call, so a test can erase or replace keys without touching the
// others. Three spellings of N·m and two of ℃ share one canonical unit here, and the lookup and
// dotted-unit tests rely on that.
json base_cfg() {
    return json::parse(R"({
      "keywords": {"spec": ["工作温度"], "test": ["试验"], "document": ["合格证"], "visual": ["目视"]},
      "units": {"mm": "mm", "cm": "cm", "Nm": "N·m", "N·m": "N·m", "℃": "℃", "°C": "℃", "kg": "kg", "N.m": "N·m"},
      "tolerance_standards": ["1804"],
      "prefix_units": ["HRC"]
    })");
}

}  // namespace

TEST(TechRules, MissingRequiredKeysFail) {
    for (const char* key : {"keywords", "units", "tolerance_standards"}) {
        json cfg = base_cfg();
        cfg.erase(key);
        // The config is rebuilt on each pass, so exactly one required key is missing at a time and
        // the error can't come from an earlier erase.
        EXPECT_THROW(Rules r(cfg), kv::KeyError) << key;
    }
    json cfg = base_cfg();
    cfg.erase("prefix_units");
    // The base config has no entry for warn or standard_names either; both must load as empty
    // instead of throwing.
    Rules r(cfg);  // optional keys
    EXPECT_TRUE(r.warn.empty());
    EXPECT_TRUE(r.standard_names.empty());
}

TEST(TechRules, WrongShapesAreValueErrors) {
    json cfg = base_cfg();
    cfg["units"] = json::array({"mm"});
    EXPECT_THROW(Rules r(cfg), kv::ValueError);
    // Starting again from a valid config keeps the units error from hiding the second one, a bare
    // string where a list of words belongs.
    cfg = base_cfg();
    cfg["keywords"]["test"] = "试验";
    EXPECT_THROW(Rules r(cfg), kv::ValueError);
}

TEST(TechRules, UnitLookup) {
    Rules r(base_cfg());
    // Lookup trims blanks and then compares exactly, case included: " Nm " finds "N·m", while "nm"
    // is no key and comes back as written. An unknown unit passes through trimmed, as " bar "
    // does.
    struct Case { std::optional<std::string_view> in; std::string out; };
    const Case cases[] = {
        {std::nullopt, ""}, {"", ""}, {"   ", ""}, {" Nm ", "N·m"}, {"Nm", "N·m"},
        {"nm", "nm"}, {" bar ", "bar"}, {"℃", "℃"},
    };
    for (const auto& c : cases) EXPECT_EQ(r.unit(c.in), c.out) << (c.in ? *c.in : "<none>");
}

TEST(TechRules, AltsLongestFirstStableEscaped) {
    EXPECT_EQ(detail::alts({}), "");
    const std::string E1 = kv::Regex::escape("<="), E2 = kv::Regex::escape("<");
    // Length counts characters, not bytes: "≤" takes three bytes in UTF-8, yet it sorts after the
    // two-character "<=". "<" and "≤" tie at one character and keep their input order.
    EXPECT_EQ(detail::alts({"<", "<=", "≤", "不大于"}), "不大于|" + E1 + "|" + E2 + "|≤");
    kv::Regex ops("(?:" + detail::alts({"<", "<=", "≤"}) + ")");
    // A regex alternation takes the first branch that fits, so with "<" ahead of "<=" this would
    // give "<" and leave the "=" behind.
    EXPECT_EQ(ops.search("a<=3")->group(0), "<=");
    EXPECT_EQ(detail::alts({"N.m", "a+"}), "N\\.m|a\\+");
    EXPECT_EQ(detail::alts({"", "mm"}), "mm");  // empty words are left out
}

TEST(TechRules, PatternOrderAndLooseNumber) {
    Rules r(base_cfg());
    ASSERT_EQ(r.patterns.size(), 6u);
    const char* names[] = {"range", "prefix_range", "sym", "bare_sym", "cmp", "cmp_suffix"};
    // The order is fixed, and NoPrefixUnitsMeansNoPrefixRange relies on it by reading prefix_range
    // at index 1.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.patterns[i].first, names[i]);
    auto m = r.loose_number->search("约 5 kg");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(0), "5 kg");
    // The unit must not run on into another letter, otherwise "5kgf" would be read as 5 kg.
    EXPECT_FALSE(r.loose_number->search("5kgf"));
}

TEST(TechRules, DottedUnitMatchesOnlyADot) {
    Rules r(base_cfg());
    auto checks = detail::find_checks("40±5N.m", r);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].unit, "N·m");
    // "N.m" is a unit key. Unescaped, its dot would match the x and turn this text into a range
    // with a unit.
    checks = detail::find_checks("10~20Nxm", r);
    EXPECT_TRUE(checks.empty());
}

TEST(TechRules, EmptyUnitWordsNeverMatchTheEmptyText) {
    // An empty unit key, or no unit at all, must not make a unitless range count as having one.
    json cfg = base_cfg();
    // The sole unit word is empty and alts drops it, which leaves an empty alternation. As a plain
    // regex group that would match the empty text after "10~20" and pass as a unit.
    cfg["units"] = json::parse(R"({"": "mm"})");
    Rules r(cfg);
    EXPECT_TRUE(detail::find_checks("10~20", r).empty());
    EXPECT_TRUE(detail::find_checks("0.5以下", r).empty());
    EXPECT_FALSE(r.loose_number->search("约5"));
    cfg["units"] = json::object();
    Rules r2(cfg);
    EXPECT_TRUE(detail::find_checks("10~20", r2).empty());
    // sym and cmp still match without a unit
    EXPECT_EQ(detail::find_checks("±0.1", r2).size(), 1u);
}

TEST(TechRules, NoPrefixUnitsMeansNoPrefixRange) {
    json cfg = base_cfg();
    cfg.erase("prefix_units");
    Rules r(cfg);
    EXPECT_TRUE(detail::find_checks("HRC28~32", r).empty());
    // The pattern keeps its place in the list and just matches nothing, so the indexes of the
    // later patterns don't shift.
    EXPECT_FALSE(r.patterns[1].second->search("HRC28~32"));
}

TEST(TechRules, Normalize) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"   \t\u3000 ", ""},
        {"40 士 5Nm", "40±5Nm"},
        {"40士5", "40±5"},
        {"士5", "士5"},
        {"a士5", "a士5"},
        {"GB / T 1804", "GB/T 1804"},
        {"JB /T5000", "JB/T5000"},
        {"xGB / T 1804", "xGB / T 1804"},
        {"硬度ＨＲＣ５８～６２，表面发黑；", "硬度HRC58~62,表面发黑;"},
        {"10\u221220\u2013 30\u201440\uFE635", "10-20- 30-40-5"},
        {"N\u30FBm", "N·m"},
        {"  a \n\n b  ", "a b"},
        {"50\u2103", "50°C"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.out) << c.in;
}

TEST(TechRules, StandardPattern) {
    auto stds = detail::find_standards("按GB/T 1804-2000和GB 150及ISO 2768.1执行");
    ASSERT_EQ(stds.size(), 3u);
    EXPECT_EQ(stds[0].org, "GB/T");
    EXPECT_EQ(detail::std_entry(stds[0]), "GB/T 1804-2000");
    // The key drops the year that the entry keeps, so two editions of one standard share a key.
    EXPECT_EQ(detail::std_key(stds[0]), "GB/T 1804");
    // Positions count characters, with the end exclusive: 按 is character 0, and the 14 characters
    // of "GB/T 1804-2000" fill 1 to 14. In bytes the start would be 3.
    EXPECT_EQ(stds[0].start, 1u);
    EXPECT_EQ(stds[0].end, 15u);
    EXPECT_EQ(detail::std_entry(stds[1]), "GB 150");
    EXPECT_EQ(detail::std_entry(stds[2]), "ISO 2768.1");
}

TEST(TechRules, NameStripping) {
    struct Case { const char* in; const char* out; };
    // Filler words go repeatedly from the end and connectives from the front, until neither is
    // left. A name made of nothing else, such as "在为是", becomes empty.
    const Case cases[] = {
        {"间隙应控制在", "间隙"}, {"A为", "A"}, {"且", ""}, {" 并其 扭矩: ", "扭矩"},
        {"长度应为 ", "长度"}, {"要求", ""}, {"硬度是在", "硬度"}, {"", ""},
        {"在为是", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::strip_name(c.in), c.out) << c.in;
    // Long repetitive input: linear right-to-left scan, no backtracking blow-up.
    std::string longtail = "x";
    for (int i = 0; i < 20000; ++i) longtail += "应 ";
    // The final y is no filler word, so the scan stops at once and the 20000 repeats before it
    // stay. Without it they all go.
    EXPECT_EQ(detail::strip_name(longtail + "y"), longtail + "y");
    EXPECT_EQ(detail::strip_name(longtail), "x");
}
