// The form catalogue: names, look-up, default, paths, settings and their refusals; and the
// shipped catalogue's own values.
#include <gtest/gtest.h>

#include "cfgdir.hpp"
#include "export/forms/catalogue.hpp"
#include "util/errors.hpp"

namespace kv::forms {
namespace {

using testing::FormsConfig;

// Most tests put a JSON catalogue of their own in force by building a FormsConfig, then call the
// look-up and setting functions and compare values, error types or exact messages. The settings
// test passes single parsed records straight to those functions instead. message_of runs a call
// and returns its error text, or a fixed text when nothing is thrown, so a missing error shows up
// as a failed comparison. The last test builds no FormsConfig and pins the values of the shipped
// catalogue.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(FormCatalogue, LookUpByExactNameFirstWins) {
    // Two entries share a name but not a file, so the path shows which one wins. The default names
    // no entry and is still returned as written.
    FormsConfig fc(R"({"default":"乙","forms":[{"name":"甲","file":"forms/a.xlsx"},
                    {"name":"甲","file":"forms/b.xlsx"}]})");
    EXPECT_EQ(names(), (std::vector<std::string>{"甲", "甲"}));
    EXPECT_EQ(default_name(), "乙");
    EXPECT_EQ(template_path("甲"), fc.dir() / "forms/a.xlsx");
    // The leading blank counts as part of the name: look-up does not trim, and the message quotes
    // the name as it was asked for.
    EXPECT_EQ(message_of([] { form(" 甲"); }), "没有「 甲」这张表");
    EXPECT_EQ(message_of([] { form("乙"); }), "没有「乙」这张表");
    EXPECT_THROW(form("乙"), ValueError);
}

TEST(FormCatalogue, EmptyListAndMissingKeys) {
    {
        // An empty list is valid, and a missing default fails only when it is asked for, while
        // font and scale fall back to 8 and 70.
        FormsConfig fc(R"({"forms":[]})");
        EXPECT_TRUE(names().empty());
        EXPECT_EQ(message_of([] { form("进料检验报告"); }), "没有「进料检验报告」这张表");
        EXPECT_THROW(default_name(), KeyError);
        EXPECT_DOUBLE_EQ(min_font(cfg()), 8.0);
        EXPECT_DOUBLE_EQ(min_scale(cfg()), 70.0);
    }
    FormsConfig fc(R"({"default":"x"})");
    EXPECT_NE(message_of([] { names(); }).find("forms"), std::string::npos);
    EXPECT_THROW(names(), KeyError);
}

TEST(FormCatalogue, UnsafeNamesAndWildcardMarksRefusedAtLoad) {
    // Four backslashes here become two in the C++ string and one after JSON parsing, so that name
    // is a\b.
    for (const char* name : {"../x", "a/b", "a\\\\b", "..", "", " a", "a:b"}) {
        FormsConfig fc(std::string(R"({"default":"x","forms":[{"name":")") + name + R"(","file":"f"}]})");
        EXPECT_THROW(names(), ValueError) << name;
    }
    // Marks become COUNTIF criteria, where * and ? are wildcards and ~ escapes them.
    for (const char* mark : {"N*", "?", "~"}) {
        FormsConfig fc(std::string(R"({"forms":[],"fail_marks":[")") + mark + R"("],"pass_marks":["OK"]})");
        EXPECT_THROW(cfg(), ValueError) << mark;
    }
}

TEST(FormCatalogue, SettingsRefusedNamingTheirKey) {
    struct Case { const char* json; const char* key; };
    const Case cases[] = {
        {R"({"min_font":0.5})", "min_font"},    {R"({"min_scale":5})", "min_scale"},
        {R"({"min_scale":401})", "min_scale"},  {R"({"min_scale":"abc"})", "min_scale"},
        {R"({"min_font":"x"})", "min_font"},
    };
    for (const auto& k : cases) {
        const auto rec = config::parse_strict(k.json, "t");
        // Each record holds one bad key. For {"min_scale":5}, min_font returns its default and
        // min_scale then throws, so the message can only concern the bad key.
        const std::string msg = message_of([&] {
            min_font(rec);
            min_scale(rec);
        });
        EXPECT_NE(msg.find(k.key), std::string::npos) << k.json << " " << msg;
    }
    EXPECT_DOUBLE_EQ(min_scale(config::parse_strict(R"({"min_scale":"72.5"})", "t")), 72.5);
    // Null is an error here, whereas gap below reads null, empty text and a missing key as 0.
    EXPECT_THROW(min_scale(config::parse_strict(R"({"min_scale":null})", "t")), Error);
    EXPECT_FALSE(is_user_facing(Error("x")));

    EXPECT_DOUBLE_EQ(gap(config::parse_strict(R"({"gap":null})", "t")), 0.0);
    EXPECT_DOUBLE_EQ(gap(config::parse_strict(R"({"gap":""})", "t")), 0.0);
    EXPECT_DOUBLE_EQ(gap(config::parse_strict(R"({})", "t")), 0.0);
    EXPECT_DOUBLE_EQ(gap(config::parse_strict(R"({"gap":"10"})", "t")), 10.0);
    EXPECT_NE(message_of([] { gap(config::parse_strict(R"({"gap":-1})", "t")); }).find("gap"), std::string::npos);

    for (const char* r : {R"({"name":"甲","rows":0})", R"({"name":"甲","rows":-3})"})
        EXPECT_EQ(message_of([&] { rows(config::parse_strict(r, "t")); }), "「甲」每份明细行数（rows）至少 1 行");
    // 1e300 fits no integer type, so it has to be refused rather than converted.
    EXPECT_THROW(rows(config::parse_strict(R"({"name":"甲","rows":1e300})", "t")), ValueError);
    EXPECT_THROW(rows(config::parse_strict(R"({"name":"甲"})", "t")), KeyError);
}

TEST(FormCatalogue, ShippedCatalogue) {
    EXPECT_EQ(names(), (std::vector<std::string>{"进料检验报告", "制程检验报告", "成品检验报告"}));
    EXPECT_EQ(default_name(), "进料检验报告");
    const Record& c = cfg();
    EXPECT_EQ(c["key_mark"], "★");
    EXPECT_EQ(c["judge_text"]["blank"], "□合格 □不合格");
    EXPECT_EQ(rows(form("制程检验报告")), 15);
    EXPECT_EQ(detail_row(form("进料检验报告")), 8);
    EXPECT_DOUBLE_EQ(gap(form("成品检验报告")), 10.0);
    EXPECT_EQ(form("成品检验报告")["extra_rows"].size(), 2u);
}

}  // namespace
}  // namespace kv::forms
