// The plan file: its exact text, saving with a backup under injected failures, the reader's
// defects, and loading with recovery over every state of the plan file and its backup.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "../support/recording_ops.hpp"
#include "core/applog.hpp"
#include "platform/os/fileops.hpp"
#include "project/project.hpp"
#include "project/project_internal.hpp"
#include "tests/project/fixtures.hpp"
#include "tests/project/probe.hpp"
#include "util/jsonio.hpp"

namespace fs = std::filesystem;
using namespace kv::project;
using kv::project::testing::big_plan;
using kv::project::testing::fresh_dir;
using kv::project::testing::golden_plan;
using Json = nlohmann::ordered_json;

namespace {

// Binary mode keeps the CR LF pairs as they are on disk, which the text and byte comparisons below
// depend on. A file that cannot be opened reads as an empty string, without an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
// Replaces whatever the file held. The stream is a temporary, so the file is flushed and closed at
// the end of the statement and the next line can already read it.
void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Valid only while a test is running, since gtest has no current test otherwise. The names become
// folder names, which keeps the tests out of each other's files.
std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// tm_year counts from 1900 and tm_mon from 0, so these fields mean 13 November 2026, 09:30:05. The
// tests expect that moment in two forms: 2026-11-13T09:30:05 as the saved time and 20261113093005
// in the names of files set aside.
std::tm fixed_tm(int sec = 5) {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 10;
    tm.tm_mday = 13;
    tm.tm_hour = 9;
    tm.tm_min = 30;
    tm.tm_sec = sec;
    return tm;
}

const std::string DIGEST = "3f786850e387550fdab836ed7e6dc881de23001b";
const fs::path SRC = "/home/检验员/图纸/轴套.pdf";

// Every test runs on a fixed clock and the real file operations.
struct PlanFile : ::testing::Test {
    // plan_file(), backup() and names() work from this on each call, so a test that assigns
    // another folder moves all three with it.
    fs::path dir;
    void SetUp() override {
        dir = fresh_dir(test_name());
        // Saved times and set-aside names come from this clock. With it fixed, whole files and
        // whole folder listings can be compared exactly.
        detail::set_clock([] { return fixed_tm(); });
    }
    // Both hooks outlive the test object, so they are put back here. This also runs when a failed
    // ASSERT or an exception left the test body before its own reset of the file operations.
    void TearDown() override {
        detail::set_clock(nullptr);
        kv::platform::set_file_ops(nullptr);
    }
    fs::path plan_file() const { return dir / "检验方案.json"; }
    fs::path backup() const { return dir / "检验方案.json.bak"; }
    // Directory iteration has no defined order, so the names are sorted by their bytes. Expected
    // lists must be in that order too: "检验方案.json" comes before "检验方案.json.bak". Every entry is
    // listed, so a leftover temporary shows up as a mismatch.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The text a plan saves as (the same clock, folder-independent).
std::string text_of(const kv::plan::Plan& p, const std::string& name) {
    // The save goes to a folder of its own, so the caller's dir gets neither a plan file nor a
    // backup from it. The name must therefore differ from the one the test uses for dir.
    fs::path d = fresh_dir(name);
    save(p, d, SRC, DIGEST);
    return slurp(d / "检验方案.json");
}

// Records the lines written to the log.
struct Capture : kv::applog::Handler {
    std::vector<std::string> lines;
    void emit(const std::string& line) override { lines.push_back(line); }
};

}  // namespace

TEST_F(PlanFile, plan_file_golden) {
    save(golden_plan(), dir, SRC, DIGEST);
    const fs::path golden = fs::path(KV_SOURCE_DIR) / "tests/project/golden_plan.json";
    // With KV_UPDATE_GOLDEN set to any value, the golden file is overwritten before the
    // comparison, which then compares the new text with its own copy. Look at the changed golden
    // file before keeping it.
    if (std::getenv("KV_UPDATE_GOLDEN")) fs::copy_file(plan_file(), golden, fs::copy_options::overwrite_existing);
    EXPECT_EQ(slurp(plan_file()), slurp(golden)) << "compare with: cmp " << plan_file() << " " << golden;
}

TEST_F(PlanFile, TextFormAndRoundTrip) {
    // save returns the same time text that it writes as saved_at; the meta check further down uses
    // it again.
    const std::string saved_at = save(golden_plan(), dir, SRC, DIGEST);
    EXPECT_EQ(saved_at, "2026-11-13T09:30:05");
    const std::string text = slurp(plan_file());
    // The layout is fixed byte by byte: CR LF line ends, an indent that starts with one space, and
    // no line end after the closing brace.
    EXPECT_EQ(text.substr(0, 4), "{\r\n ");
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    // Equal counts catch a bare LF or a bare CR that would otherwise slip into the CR LF text.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));
    EXPECT_NE(text.find("\"raw\": \"Φ20±0.1\""), std::string::npos);
    // NaN is written as a bare word, which standard JSON does not have. That is why the tests
    // parse plan files with kv::jsonio::read.
    EXPECT_NE(text.find("\"nominal\": NaN"), std::string::npos);
    EXPECT_NE(text.find("\"warnings\": []"), std::string::npos);

    // ordered_json keeps members in the order of the text, so the key list below checks the
    // written order and not just which members exist.
    Json top = kv::jsonio::read(text);
    std::vector<std::string> keys;
    for (auto it = top.begin(); it != top.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "source", "saved_at", "plan", "digest"}));
    EXPECT_EQ(top["source"], SRC.string());

    // Read back and saved again: the same text (plans compared by text: NaN is not NaN).
    auto loaded = load(dir);
    ASSERT_TRUE(loaded);
    // This works only because the clock is fixed: with a moving clock saved_at would differ
    // between the two saves and the texts could not match.
    EXPECT_EQ(text_of(loaded->plan, test_name() + "_again"), text);
    // meta holds the top-level members other than the plan. Comparing two ordered_json objects
    // also compares member order, so version, source, saved_at and digest must come in this order.
    EXPECT_EQ(loaded->meta, (Json{{"version", 1}, {"source", SRC.string()}, {"saved_at", saved_at},
                                  {"digest", DIGEST}}));

    // Without a digest, four members; a source path that is not UTF-8 is still readable.
    fs::path d2 = fresh_dir(test_name() + "_nodigest");
    // The byte 0xFF cannot occur in UTF-8. It is written as U+FFFD, the bytes EF BF BD, so the
    // path in the file no longer names the original exactly but the file itself stays valid UTF-8.
    save(golden_plan(), d2, "/tmp/\xff.pdf");
    Json top2 = kv::jsonio::read(slurp(d2 / "检验方案.json"));
    EXPECT_EQ(top2.size(), 4u);
    EXPECT_EQ(top2["source"], "/tmp/\xEF\xBF\xBD.pdf");
}

// A large project (well over a mebibyte of plan file) is saved and opened again like any
// other: nothing is set aside as damaged.
TEST_F(PlanFile, LargePlanIsReopened) {
    save(big_plan(1500), dir, SRC, DIGEST);
    save(big_plan(1500), dir, SRC, DIGEST);  // with a backup of the same size
    // 2 << 20 is 2097152 bytes. The assertion keeps the test meaningful: if big_plan shrank, the
    // load below would no longer exercise a large file.
    ASSERT_GT(fs::file_size(plan_file()), std::uintmax_t{2} << 20);
    Recovered got = load_or_recover(dir);
    EXPECT_TRUE(got.notes.empty());
    ASSERT_TRUE(got.loaded);
    EXPECT_EQ(got.loaded->plan.characteristics.size(), 1500u);
    EXPECT_EQ(got.loaded->plan.balloons.size(), 1500u);
    EXPECT_EQ(names(), (std::vector<std::string>{"检验方案.json", "检验方案.json.bak"}));
}

TEST_F(PlanFile, SavesRotateTheBackup) {
    kv::plan::Plan p = golden_plan();
    // Each round marks the plan with its number. After three saves the plan file must hold round 3
    // and the backup round 2, while round 1 is gone.
    for (int i = 1; i <= 3; ++i) {
        p.template_ = "第" + std::to_string(i) + "次";
        save(p, dir, SRC, DIGEST);
    }
    EXPECT_NE(slurp(plan_file()).find("第3次"), std::string::npos);
    EXPECT_NE(slurp(backup()).find("第2次"), std::string::npos);
    EXPECT_EQ(names(), (std::vector<std::string>{"检验方案.json", "检验方案.json.bak"}));
    // A save may link the previous plan file to a second name on its way to the backup. A count of
    // 1 on both shows that the two names ended on separate files and that no extra link remains.
    EXPECT_EQ(fs::hard_link_count(plan_file()), 1u);
    EXPECT_EQ(fs::hard_link_count(backup()), 1u);
}

// Each save's plan file takes its name only once its content is on the disk, and the folder is
// flushed after, the first save as every later one.
TEST_F(PlanFile, SavedPlanIsOnDiskBeforeItTakesItsName) {
    auto rec = std::make_shared<kvtest::RecordingOps>();
    kv::platform::set_file_ops(rec);
    // This must match the temporary name that save builds, the plan name followed by the process
    // id and .tmp, or order_fault would look for calls on a path that never occurs.
    const fs::path tmp = dir / (std::string(PLAN_NAME) + "." + std::to_string(::getpid()) + ".tmp");
    // The first round saves into an empty folder and the second replaces an existing plan file, so
    // both paths through save are checked.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        save(golden_plan(), dir, SRC, DIGEST);
        EXPECT_EQ(rec->order_fault(tmp, plan_file(), fs::file_size(plan_file())), "");
        // Cleared so that the second round is judged on its own calls; the first round's correct
        // sequence could otherwise stand in for it.
        rec->calls.clear();
    }
    kv::platform::set_file_ops(nullptr);
}

namespace {

// Real file operations, except that the n-th call of one kind fails as a full disk or a
// file held open by another program would.
struct FailingOps : kv::platform::FileOps {
    std::string kind;
    // Counts from 0 and only within the chosen kind. With kind "rename" and fail_at 1, the first
    // rename passes, the second throws, and later ones pass again.
    int fail_at = 0;
    int calls = 0;
    void maybe_fail(const std::string& k, const fs::path& p) {
        // calls++ is reached only when the kind matches, because && stops early. The throw comes
        // before the real operation, so a failed call leaves the disk as it was.
        if (k == kind && calls++ == fail_at) throw kv::PermissionError("文件被别的程序占着：" + p.string(), 13);
    }
    void write_file(const fs::path& p, std::string_view b) override {
        maybe_fail("write_file", p);
        // The qualified name calls the base class's real operation. An unqualified call would come
        // back to this override and recurse without end.
        FileOps::write_file(p, b);
    }
    void link(const fs::path& a, const fs::path& b) override {
        maybe_fail("link", a);
        FileOps::link(a, b);
    }
    void rename(const fs::path& a, const fs::path& b) override {
        maybe_fail("rename", a);
        FileOps::rename(a, b);
    }
    std::string read_file(const fs::path& p, std::size_t max) override {
        maybe_fail("read_file", p);
        return FileOps::read_file(p, max);
    }
};

}  // namespace

TEST_F(PlanFile, FailureAtEachSaveStepKeepsBothFiles) {
    struct Case {
        std::string kind;
        int at;
        bool saves;  // the save still succeeds (a refused link falls back to a rename)
    };
    const Case cases[] = {
        {"write_file", 0, false},
        {"link", 0, true},
        {"rename", 0, false},  // the previous plan onto the backup name
        {"rename", 1, false},  // the new file onto the plan name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + " " + std::to_string(c.at));
        // The folder itself goes as well, so each case starts from nothing and the first save has
        // to create it again.
        fs::remove_all(dir);
        kv::plan::Plan p = big_plan(3);
        p.template_ = "一";
        // Two saves are needed before the failure so that both files exist with different content:
        // "一" in the backup and "二" in the plan file.
        save(p, dir, SRC, DIGEST);
        p.template_ = "二";
        save(p, dir, SRC, DIGEST);
        const std::string plan_before = slurp(plan_file()), backup_before = slurp(backup());

        // Installed only after the two good saves, so the call numbers in the table count from the
        // start of the third save.
        auto ops = std::make_shared<FailingOps>();
        ops->kind = c.kind;
        ops->fail_at = c.at;
        kv::platform::set_file_ops(ops);
        p.template_ = "三";
        if (c.saves) {
            EXPECT_NO_THROW(save(p, dir, SRC, DIGEST));
            EXPECT_NE(slurp(plan_file()).find("三"), std::string::npos);
            // Even when the link is refused, the plan file from before this save must end up as
            // the backup, just as in an undisturbed save.
            EXPECT_EQ(slurp(backup()), plan_before);
        } else {
            // a failure of the file system, in words for people naming the project folder
            EXPECT_THROW(save(p, dir, SRC, DIGEST), kv::StorageError);
            EXPECT_EQ(slurp(plan_file()), plan_before);
            // The backup is the one before, or (the backup rename done, the last one failed)
            // the current plan file: the plan file never goes missing either way.
            const std::string b = slurp(backup());
            // Failing the write or the first rename leaves the old backup, "一". Failing the second
            // rename comes after the backup was replaced, so both names then hold "二".
            EXPECT_TRUE(b == backup_before || b == plan_before);
        }
        kv::platform::set_file_ops(nullptr);
        // Checked after failed saves too: a save that throws must also take its temporary file
        // away.
        EXPECT_EQ(names(), (std::vector<std::string>{"检验方案.json", "检验方案.json.bak"}));
    }
}

TEST_F(PlanFile, ReaderDefectsTable) {
    // Two characteristics are needed, because the duplicate id case gives the second one the id of
    // the first.
    const std::string good = [] {
        fs::path d = fresh_dir("reader_good");
        save(big_plan(2), d, SRC, DIGEST);
        return slurp(d / "检验方案.json");
    }();
    // Parses the good text afresh for each case, so the edits never add up and a case differs from
    // a readable file in its own defect alone.
    auto edit = [&](const std::function<void(Json&)>& f) {
        Json j = kv::jsonio::read(good);
        f(j);
        return kv::jsonio::write(j, {.indent = 1, .newline = "\r\n"});
    };
    struct Case {
        // Where the prefix is only a kind, such as "KeyError: ", the rest of the message is left
        // open; the longer ones fix the wording.
        std::string what, text, description;  // description: a prefix of the defect's text
    };
    // Built as text and inserted after the opening brace by replace(1, 0, ...), which removes
    // nothing. The top object adds one level to the 200 lists.
    const std::string deep = std::string(200, '[') + std::string(200, ']');  // 201 levels with the top
    const Case cases[] = {
        {"not JSON", "{", "JSONDecodeError: JSON 格式不对（第 1 行第 2 列）"},
        {"byte-order mark", "\xEF\xBB\xBF" + good, "JSONDecodeError: JSON 格式不对：开头有 UTF-8 BOM"},
        {"bad UTF-8", good.substr(0, 40) + "\xff" + good.substr(40), "UnicodeDecodeError: "},
        {"a list", "[1, 2]", "TypeError: 不是 JSON 对象"},
        {"version as text", edit([](Json& j) { j["version"] = "1"; }), "TypeError: "},
        {"version null", edit([](Json& j) { j["version"] = nullptr; }), "TypeError: "},
        {"no plan", edit([](Json& j) { j.erase("plan"); }), "KeyError: "},
        {"no tech", edit([](Json& j) { j["plan"].erase("tech"); }), "KeyError: "},
        {"characteristics first", edit([](Json& j) {
             // Both members are removed but the message must name characteristics, which fixes the
             // order in which the reader looks for them.
             j["plan"].erase("file");
             j["plan"].erase("characteristics");
         }), "KeyError: 检验方案数据缺少 plan.characteristics"},
        {"balloon without angle", edit([](Json& j) { j["plan"]["balloons"][0].erase("angle"); }), "KeyError: "},
        {"balloon without view", edit([](Json& j) { j["plan"]["balloons"][0].erase("view"); }), "KeyError: "},
        {"null zones", edit([](Json& j) { j["plan"]["zones"] = nullptr; }), "ValueError: "},
        {"numeric leader", edit([](Json& j) { j["plan"]["balloons"][0]["leader_to"] = 3; }), "ValueError: "},
        {"text where a number goes", edit([](Json& j) { j["plan"]["characteristics"][0]["usl"] = "1"; }),
         "ValueError: "},
        {"deep nesting", edit([&](Json& j) { j["x"] = Json::array(); j["x"].push_back(nullptr); }).replace(
                             1, 0, "\"deep\": " + deep + ","), "JSONDecodeError: "},
        {"orphan balloon", edit([](Json& j) { j["plan"]["balloons"][0]["characteristic_id"] = 99; }),
         "ValueError: 气球 1 指向不存在的特性 99"},
        {"orphan parked balloon", edit([](Json& j) {
             // The balloons list stays intact and only its copy under parked is changed, so the
             // error has to come from checking the parked balloons.
             j["plan"]["parked"] = j["plan"]["balloons"];
             j["plan"]["parked"][0]["characteristic_id"] = 77;
         }), "ValueError: 气球 1 指向不存在的特性 77"},
        {"duplicate id", edit([](Json& j) { j["plan"]["characteristics"][1]["id"] = 0; }),
         "ValueError: 特性编号 0 重复"},
        // geometry that is not finite, written as the words or as a number beyond double
        {"infinite box", edit([](Json& j) { j["plan"]["characteristics"][0]["bbox"][2] = INFINITY; }),
         "ValueError: 检验方案数据不对：characteristic.bbox 应为有限的数"},
        {"box corner 1e400", [&] {
             // No double can hold 1e400, so it cannot be set through Json. A number that is easy
             // to find is written first, and its eight characters are then replaced in the text.
             std::string t = edit([](Json& j) { j["plan"]["balloons"][0]["target"][0] = 123456.5; });
             return t.replace(t.find("123456.5"), 8, "1e400");
         }(), "ValueError: 检验方案数据不对：balloon.target 应为有限的数"},
        {"NaN centre", edit([](Json& j) { j["plan"]["balloons"][0]["center"] = Json::array({NAN, 1}); }),
         "ValueError: 检验方案数据不对：balloon.center 应为有限的数"},
        {"infinite radius", edit([](Json& j) { j["plan"]["balloons"][0]["radius"] = -INFINITY; }),
         "ValueError: 检验方案数据不对：balloon.radius 应为有限的数"},
        {"NaN oriented box", edit([](Json& j) {
             // The other four members are finite, so the message must single out half_len.
             j["plan"]["characteristics"][0]["obox"] =
                 Json{{"cx", 1}, {"cy", 1}, {"angle", 0}, {"half_len", NAN}, {"half_h", 1}};
         }), "ValueError: 检验方案数据不对：obox.half_len 应为有限的数"},
        {"infinite em", edit([](Json& j) { j["plan"]["characteristics"][0]["em"] = INFINITY; }),
         "ValueError: 检验方案数据不对：characteristic.em 应为有限的数"},
        {"infinite page size", edit([](Json& j) { j["plan"]["page_size"][0] = INFINITY; }),
         "ValueError: 检验方案数据不对：plan.page_size 应为有限的数"},
        {"NaN zone", edit([](Json& j) { j["plan"]["zones"] = Json::array({{{"page", 0}, {"rect", {0, 0, NAN, 1}}}}); }),
         "ValueError: 检验方案数据不对：zone.rect 应为有限的数"},
    };
    for (const auto& c : cases) {
        put(plan_file(), c.text);
        try {
            detail::read_plan_file(plan_file());
            // Reached only when the reader accepted a defective text. An exception of another type
            // is not caught below and fails the whole test, so every defect has to arrive as
            // Unreadable.
            ADD_FAILURE() << c.what << ": read";
        } catch (const detail::Unreadable& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.description.size()), c.description)
                << c.what << ": " << e.what();
        }
    }
}

TEST_F(PlanFile, ReaderPassesOverUnknownMembersAndTakesDefaults) {
    Json j = kv::jsonio::read(text_of(big_plan(1), "defaults_src"));
    j.erase("version");
    j["extra"] = Json::array({1});
    j["plan"]["future"] = true;
    j["plan"]["characteristics"][0]["future"] = 1;
    // A characteristic may lack its angle and then gets 0.0. A balloon may not: the defects table
    // expects a KeyError for that.
    j["plan"]["characteristics"][0].erase("angle");
    for (const char* k : {"general_tolerance", "tol_setting", "header", "warnings", "pages", "template", "zones",
                          "parked"})
        j["plan"].erase(k);
    // An empty object reads as no oriented box at all, not as one with members missing.
    j["plan"]["characteristics"][0]["obox"] = Json::object();
    put(plan_file(), kv::jsonio::write(j));
    auto got = detail::read_plan_file(plan_file());
    ASSERT_TRUE(got);  // no version reads as version 0
    // The four are source, saved_at, digest and the unknown extra. The version was removed and the
    // plan is not part of meta.
    EXPECT_EQ(got->meta.size(), 4u);
    EXPECT_EQ(got->meta.back(), Json::array({1}));
    EXPECT_EQ(got->plan.characteristics[0].angle, 0.0);
    EXPECT_FALSE(got->plan.characteristics[0].obox);
    EXPECT_TRUE(got->plan.header.empty() && got->plan.zones.empty() && got->plan.parked.empty());

    j["version"] = 2;
    put(plan_file(), kv::jsonio::write(j));
    // A newer version is not a defect: the reader returns an empty result instead of throwing
    // Unreadable, so callers can tell the two apart.
    EXPECT_FALSE(detail::read_plan_file(plan_file()));
    j["plan"] = "anything";  // nothing else of a newer file is looked at
    put(plan_file(), kv::jsonio::write(j));
    EXPECT_FALSE(detail::read_plan_file(plan_file()));
}

namespace {

enum class State { Absent, Readable, Newer, Unreadable };

}  // namespace

TEST_F(PlanFile, RecoveryOutcomeTable) {
    // The plan file has one characteristic and the backup two, so the size of the loaded plan
    // tells which file it came from.
    const std::string plan_text = text_of(big_plan(1), "outcome_plan");
    const std::string backup_text = text_of(big_plan(2), "outcome_backup");
    Json newer = kv::jsonio::read(plan_text);
    newer["version"] = 2;
    const std::string newer_text = kv::jsonio::write(newer);

    const std::string SET_ASIDE = "这张图纸的工程文件坏了（已改名为 检验方案.json.bad-20261113093005 留着），"
                                  "已重新识别，之前的核对和修改没能读出来";
    using S = State;
    struct Case {
        S plan, backup;
        // Also the expected number of characteristics. It is 0 for a newer plan file beside a
        // readable backup: the older backup is not opened in its place.
        int result;  // 0 none, 1 the plan file's plan, 2 the backup's
        // There is at most one note. When both files are set aside, it names only the plan file.
        std::string note;
        // A readable plan file leaves even a damaged backup under its own name, because the backup
        // is not examined then. The order here is free, as the list is sorted before the
        // comparison.
        std::vector<std::string> after;  // the folder's files afterwards
        // One line for each file that is renamed. Opening the backup because the plan file is
        // absent renames nothing and logs nothing.
        int log_lines;
    };
    const std::string P = "检验方案.json", B = "检验方案.json.bak", STAMP = "20261113093005";
    const Case cases[] = {
        {S::Absent, S::Absent, 0, "", {}, 0},
        {S::Readable, S::Readable, 1, "", {P, B}, 0},
        {S::Readable, S::Unreadable, 1, "", {P, B}, 0},
        {S::Newer, S::Readable, 0, "这张图纸的工程文件是新版软件存的（已改名为 " + P + ".newer-" + STAMP + " 留着），已重新识别",
         {P + ".newer-" + STAMP, B}, 1},
        {S::Unreadable, S::Readable, 2,
         "这张图纸的工程文件坏了（已改名为 " + P + ".bad-" + STAMP +
             " 留着），已用上一次保存的备份打开，最后一次修改可能没有了，请核对",
         {P + ".bad-" + STAMP, B}, 1},
        {S::Unreadable, S::Absent, 0, SET_ASIDE, {P + ".bad-" + STAMP}, 1},
        {S::Unreadable, S::Unreadable, 0, SET_ASIDE, {P + ".bad-" + STAMP, B + ".bad-" + STAMP}, 2},
        {S::Unreadable, S::Newer, 0, SET_ASIDE, {P + ".bad-" + STAMP, B + ".newer-" + STAMP}, 2},
        {S::Absent, S::Readable, 2,
         "这张图纸的工程文件不见了，已用上一次保存的备份打开，最后一次修改可能没有了，请核对", {B}, 0},
        {S::Absent, S::Unreadable, 0,
         "这张图纸的工程文件坏了（已改名为 " + B + ".bad-" + STAMP + " 留着），已重新识别，之前的核对和修改没能读出来",
         {B + ".bad-" + STAMP}, 1},
        {S::Absent, S::Newer, 0,
         "这张图纸的工程文件是新版软件存的（已改名为 " + B + ".newer-" + STAMP + " 留着），已重新识别",
         {B + ".newer-" + STAMP}, 1},
    };
    auto capture = std::make_shared<Capture>();
    kv::applog::add_handler(capture);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(n));
        // A new folder for each case, because loading renames files and the fixed clock would give
        // later cases names that are already taken.
        dir = fresh_dir(test_name() + std::to_string(n++));
        auto write_state = [&](const fs::path& p, S s, const std::string& readable) {
            if (s == S::Readable) put(p, readable);
            if (s == S::Newer) put(p, newer_text);
            // A lone brace is cut-off JSON, the simplest damaged file. For Absent none of the
            // three conditions holds and no file is made.
            if (s == S::Unreadable) put(p, "{");
        };
        write_state(plan_file(), c.plan, plan_text);
        write_state(backup(), c.backup, backup_text);
        capture->lines.clear();
        Recovered r = load_or_recover(dir);
        EXPECT_EQ(r.loaded.has_value(), c.result != 0);
        if (r.loaded) {
            // Works because the texts were built with one and two characteristics, matching result
            // values 1 and 2.
            EXPECT_EQ(r.loaded->plan.characteristics.size(), static_cast<std::size_t>(c.result));
        }
        EXPECT_EQ(r.notes, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
        std::vector<std::string> want = c.after;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names(), want);
        EXPECT_EQ(static_cast<int>(capture->lines.size()), c.log_lines);
        for (const auto& l : capture->lines) EXPECT_NE(l.find(" ERROR src.project: "), std::string::npos) << l;
    }
    kv::applog::remove_handler(capture);

    // The log line of a set-aside file names it and the defect.
    dir = fresh_dir(test_name() + "_log");
    // Valid JSON but not an object, so the logged defect is a TypeError rather than the syntax
    // error the table's files give.
    put(plan_file(), "[]");
    auto cap2 = std::make_shared<Capture>();
    kv::applog::add_handler(cap2);
    load_or_recover(dir);
    kv::applog::remove_handler(cap2);
    ASSERT_EQ(cap2->lines.size(), 1u);
    EXPECT_NE(cap2->lines[0].find("工程文件读不出来，已改名为 检验方案.json.bad-" + STAMP + "：TypeError: 不是 JSON 对象"),
              std::string::npos)
        << cap2->lines[0];
}

// Values and limits that are not finite are part of the format (the limit check reports
// them); only geometry refuses them.
TEST_F(PlanFile, NonFiniteValuesAndLimitsStillRead) {
    kv::plan::Plan p = big_plan(1);
    p.characteristics[0].nominal = NAN;
    p.characteristics[0].usl = INFINITY;
    p.characteristics[0].lsl = -INFINITY;
    save(p, dir, SRC, DIGEST);
    auto loaded = load(dir);
    ASSERT_TRUE(loaded);
    // NaN is unequal to everything, itself included, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(*loaded->plan.characteristics[0].nominal));
    EXPECT_EQ(*loaded->plan.characteristics[0].usl, INFINITY);
    EXPECT_EQ(names(), (std::vector<std::string>{"检验方案.json"}));
}

// Temporaries of saves that were ended in the middle go at the next load; this process's own
// and names only like them stay.
TEST_F(PlanFile, LoadRemovesTemporariesThatEndedSavesLeft) {
    save(big_plan(1), dir, SRC, DIGEST);
    const std::string own = std::to_string(::getpid());
    // Only the first two go: a plan or backup name, then digits, then .tmp. The others stay
    // because they carry this process's id, a part that is not a number, an empty part, or another
    // file's name.
    const std::vector<std::string> left = {"检验方案.json.4242.tmp", "检验方案.json.bak.99.tmp",
                                           "检验方案.json." + own + ".tmp", "检验方案.json.x1.tmp",
                                           "检验方案.json..tmp", "图纸.pdf.12.tmp"};
    for (const std::string& name : left) put(dir / name, "{");
    auto r = load_or_recover(dir);
    EXPECT_TRUE(r.loaded);
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(names(), (std::vector<std::string>{"图纸.pdf.12.tmp", "检验方案.json", "检验方案.json..tmp",
                                                 "检验方案.json." + own + ".tmp", "检验方案.json.x1.tmp"}));
}

TEST_F(PlanFile, SetAsideNamesNeverCollide) {
    // The clock stands still, so all three files get the same stamp. The later ones take -2 and -3
    // instead of replacing an earlier one.
    for (int i = 0; i < 3; ++i) {
        put(plan_file(), "{");
        load_or_recover(dir);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"检验方案.json.bad-20261113093005",
                                                 "检验方案.json.bad-20261113093005-2",
                                                 "检验方案.json.bad-20261113093005-3"}));
}

TEST_F(PlanFile, FirstSaveNeverReplacesANewerVersionsFiles) {
    Json newer = kv::jsonio::read(text_of(big_plan(1), "newer_src"));
    newer["version"] = 7;
    const std::string newer_text = kv::jsonio::write(newer);
    put(plan_file(), newer_text);
    put(backup(), newer_text);
    // Both newer files must be renamed before the new plan is written. No backup remains
    // afterwards, since there was no readable earlier plan to keep.
    save(big_plan(2), dir, SRC, DIGEST);  // a folder this process never loaded
    EXPECT_EQ(names(), (std::vector<std::string>{"检验方案.json", "检验方案.json.bak.newer-20261113093005",
                                                 "检验方案.json.newer-20261113093005"}));
    EXPECT_EQ(slurp(dir / "检验方案.json.newer-20261113093005"), newer_text);

    // Loaded with a readable plan file: the backup was not looked at, so the first save
    // checks it before the plan file moves onto its name.
    fs::path d2 = fresh_dir(test_name() + "_loaded");
    put(d2 / "检验方案.json", text_of(big_plan(1), "newer_plan"));
    put(d2 / "检验方案.json.bak", newer_text);
    ASSERT_TRUE(load(d2));
    save(big_plan(2), d2, SRC, DIGEST);
    EXPECT_EQ(slurp(d2 / "检验方案.json.bak.newer-20261113093005"), newer_text);
    // One characteristic shows that the backup is the plan that was loaded, since the plan just
    // saved has two.
    EXPECT_EQ(kv::jsonio::read(slurp(d2 / "检验方案.json.bak"))["plan"]["characteristics"].size(), 1u);
}

TEST_F(PlanFile, OsErrorWhileReadingPassesOutAndSetsNothingAside) {
    save(big_plan(1), dir, SRC, DIGEST);
    auto ops = std::make_shared<FailingOps>();
    // fail_at stays 0, so the very first read fails. The file on disk is intact; treating the
    // refusal as damage would rename a good plan, so the error must reach the caller unchanged.
    ops->kind = "read_file";
    kv::platform::set_file_ops(ops);
    EXPECT_THROW(load_or_recover(dir), kv::PermissionError);
    kv::platform::set_file_ops(nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"检验方案.json"}));
}

TEST_F(PlanFile, ProbeLoadPrintsTheBackupAndTheNote) {
    save(big_plan(2), dir, SRC, DIGEST);
    // The second save creates the backup, which the child process has to fall back on once the
    // plan file is damaged below.
    save(big_plan(2), dir, SRC, DIGEST);
    put(plan_file(), "{");
    kv::project::testing::Probe p({"load", dir.string()});
    std::string out = kv::project::testing::Probe::read_for(p.out, 20000);
    std::string err = kv::project::testing::Probe::read_for(p.err, 5000);
    EXPECT_EQ(p.wait(), 0);
    // The last character of the output is not part of the JSON and is cut off before parsing.
    Json j = kv::jsonio::read(out.substr(0, out.size() - 1));
    EXPECT_EQ(j["plan"]["characteristics"].size(), 2u);
    ASSERT_EQ(j["notes"].size(), 1u);
    // The child process does not share this test's fixed clock, so the stamp is matched as any 14
    // digits.
    EXPECT_TRUE(std::regex_search(j["notes"][0].get<std::string>(), std::regex("检验方案\\.json\\.bad-[0-9]{14} ")));
    EXPECT_NE(err.find("ERROR src.project: 工程文件读不出来，已改名为 检验方案.json.bad-"), std::string::npos) << err;
}
