#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/config.hpp"
#include "util/errors.hpp"

namespace fs = std::filesystem;
using namespace kv;

namespace {
struct ConfigDir : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kv_config_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        config::set_dir_for_tests(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
};
}  // namespace

TEST_F(ConfigDir, SameRecordOrderAndNumberKinds) {
    write("extract.json", R"({"runs": {"z": 1, "a": 2.0, "m": 3e2}, "regions": {}})");
    const auto& a = config::load("extract");
    const auto& b = config::load("extract");
    EXPECT_EQ(&a, &b);
    std::vector<std::string> keys;
    for (auto& [k, v] : a["runs"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_TRUE(a["runs"]["z"].is_number_integer());
    EXPECT_TRUE(a["runs"]["a"].is_number_float());
    EXPECT_TRUE(a["runs"]["m"].is_number_float());
}

TEST_F(ConfigDir, MissingFileIsRetriedAndEditsAfterReadAreIgnored) {
    EXPECT_THROW(config::load("balloon"), FileNotFoundError);
    EXPECT_THROW(config::load("balloon"), FileNotFoundError);
    write("balloon.json", R"({"v": 1})");
    EXPECT_EQ(config::load("balloon")["v"], 1);
    write("balloon.json", R"({"v": 2})");
    EXPECT_EQ(config::load("balloon")["v"], 1);
    // a name that already ends in .json gets a second suffix
    EXPECT_THROW(config::load("balloon.json"), FileNotFoundError);
}

TEST_F(ConfigDir, BadBytesAreRefusedWithLineAndColumn) {
    write("bom.json", "\xEF\xBB\xBF{\"a\": 1}");
    try {
        config::load("bom");
        FAIL();
    } catch (const JsonParseError& e) {
        std::string m = e.what();
        EXPECT_NE(m.find("第 1 行第 1 列"), std::string::npos) << m;
    }
    // the failure is not cached: a fixed file reads at the next call
    write("bom.json", "{\"a\": 1}");
    EXPECT_EQ(config::load("bom")["a"], 1);

    write("broken.json", "{\n  \"a\": 1,\n  \"b\" 2\n}");
    try {
        config::load("broken");
        FAIL();
    } catch (const JsonParseError& e) {
        EXPECT_NE(std::string(e.what()).find("第 3 行"), std::string::npos) << e.what();
    }
    write("latin.json", "{\"a\": \"\xE9\"}");
    EXPECT_THROW(config::load("latin"), UnicodeDecodeError);
    fs::create_directories(dir / "folder.json");
    EXPECT_THROW(config::load("folder"), OsError);
}

TEST_F(ConfigDir, TypedLookupsNameTheMissingKey) {
    write("extract.json", R"({"runs": {"gap": 0.3, "lookback": 4, "whole": 5.0, "huge": 1e300}})");
    const auto& runs = config::section(config::load("extract"), "runs", "extract");
    EXPECT_DOUBLE_EQ(config::number(runs, "gap", "extract.runs"), 0.3);
    EXPECT_EQ(config::integer(runs, "lookback", "extract.runs"), 4);
    try {
        config::number(runs, "size_ratio", "extract.runs");
        FAIL();
    } catch (const KeyError& e) {
        EXPECT_NE(std::string(e.what()).find("size_ratio"), std::string::npos);
    }
    EXPECT_THROW(config::integer(runs, "gap", "extract.runs"), ValueError);
    EXPECT_EQ(config::integer(runs, "whole", "extract.runs"), 5);
    EXPECT_THROW(config::integer(runs, "huge", "extract.runs"), ValueError);  // refused, not converted
}

TEST_F(ConfigDir, ConcurrentFirstLoadsAgreeOnOneRecord) {
    write("gauges.json", R"({"by_kind": {}})");
    std::vector<const config::Record*> seen(8);
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { seen[i] = &config::load("gauges"); });
    for (auto& t : ts) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(ConfigShipped, EveryShippedFileParses) {
    fs::path shipped = fs::path(KV_SOURCE_DIR) / "config";
    if (!fs::exists(shipped)) GTEST_SKIP();
    for (auto& e : fs::directory_iterator(shipped)) {
        if (e.path().extension() != ".json") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NO_THROW(config::parse_strict(text, e.path().string())) << e.path();
    }
}
