// The settings file: exact bytes, key order, unreadable content, the last form's chain.
#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "fakes.hpp"

using namespace kv::app;
using namespace kv::app::testing;

// Checks the settings functions on real files in temporary folders. remember changes one key and
// writes the file back, read_settings and setting read it, and last_form turns the stored form
// name into one that still exists. Whatever cannot be read counts as an empty object.
TEST(Settings, ExactBytesKeepOrderAndUnknownKeys) {
    fs::path dir = temp_dir("settings");
    fs::path f = dir / "sub" / "设置.json";
    remember(f, "company", "苏州精工机械有限公司");
    EXPECT_EQ(slurp(f), "{\n \"company\": \"苏州精工机械有限公司\"\n}");

    // form keeps its place with a new value, company is added at the end, and the unknown key
    // "mine" survives both writes.
    put(f, "{\"open_dir\": \"C:\\\\图纸\", \"mine\": {\"a\": [1, 2]}, \"form\": \"x\"}");
    remember(f, "form", "过程检验记录");
    remember(f, "company", "甲");
    EXPECT_EQ(slurp(f),
              "{\n \"open_dir\": \"C:\\\\图纸\",\n \"mine\": {\n  \"a\": [\n   1,\n   2\n  ]\n },\n"
              " \"form\": \"过程检验记录\",\n \"company\": \"甲\"\n}");
    // nothing is left beside the file
    int entries = 0;
    // Adds 1 for each entry other than the settings file, such as a leftover temporary file.
    for (auto& e : fs::directory_iterator(f.parent_path())) entries += e.path() != f;
    EXPECT_EQ(entries, 0);
}

TEST(Settings, UnreadableContentReadsAsEmpty) {
    fs::path dir = temp_dir("settings_bad");
    fs::path f = dir / "设置.json";
    // In order: a byte order mark, an invalid UTF-8 byte, no JSON, two valid values that are not
    // objects, and a cut-off object.
    for (const std::string& bad : {std::string("\xEF\xBB\xBF{\"form\": \"a\"}"), std::string("{\"form\": \"\xff\"}"),
                                   std::string("not json"), std::string("[1, 2]"), std::string("\"text\""),
                                   std::string("{\"form\": ")}) {
        put(f, bad);
        EXPECT_EQ(read_settings(f), Json::object()) << bad;
    }
    fs::create_directories(dir / "folder.json");
    EXPECT_EQ(read_settings(dir / "folder.json"), Json::object());
    EXPECT_EQ(read_settings(dir / "missing.json"), Json::object());
    put(f, "not json");
    // Remembering over unreadable content starts from an empty object, so the old text is gone.
    remember(f, "company", "");
    EXPECT_EQ(slurp(f), "{\n \"company\": \"\"\n}");
    // a value that is not a string reads as empty
    put(f, "{\"open_dir\": 5}");
    EXPECT_EQ(setting(read_settings(f), "open_dir"), "");
}

TEST(Settings, LastFormChain) {
    fs::path f = temp_dir("settings_form") / "设置.json";
    FakeForms forms;
    FakeTemplates templates;
    templates.stored = {"客户甲", "过程检验记录"};
    EXPECT_EQ(last_form(f, forms, templates), "进货检验报告");
    struct Case {
        std::string form, want;
    };
    // A name is kept if it is a known form or a stored template; a deleted or empty one falls back
    // to the default.
    for (const Case& c : std::vector<Case>{{"出厂检验报告", "出厂检验报告"},
                                           {"过程检验记录", "过程检验记录"},
                                           {"客户甲", "客户甲"},
                                           {"已删除", "进货检验报告"},
                                           {"", "进货检验报告"}}) {
        remember(f, "form", c.form);
        EXPECT_EQ(last_form(f, forms, templates), c.want) << c.form;
    }
}
