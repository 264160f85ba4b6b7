#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/safewrite.hpp"
#include "platform/os/fileops.hpp"
#include "../support/recording_ops.hpp"
#include "../support/failing_ops.hpp"
#include "util/errors.hpp"

namespace fs = std::filesystem;
using kv::safewrite::replacing;
using kv::safewrite::temp_for;

namespace {
// The journals of this test process go to a data folder of its own.
[[maybe_unused]] const fs::path DATA = [] {
    const char* base = std::getenv("KV_TEST_TMP");
    fs::path d = fs::path(base ? base : fs::temp_directory_path().string()) / ("safewrite_data_" + std::to_string(::getpid()));
    fs::create_directories(d);
    ::setenv("LOCALAPPDATA", d.c_str(), 1);
    return d;
}();

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::vector<std::string> names_in(const fs::path& d) {
    std::vector<std::string> v;
    std::error_code ec;
    for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec))
        v.push_back(it->path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

bool named(const fs::path& p, const std::string& part) { return p.filename().string().find(part) != std::string::npos; }

struct Folder : ::testing::Test {
    fs::path dir;
    std::shared_ptr<kvtest::FailingOps> ops;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kv_safe_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        kv::platform::set_file_ops(nullptr);
        fs::remove_all(dir);
        EXPECT_EQ(names_in(kv::safewrite::JOURNAL_DIR()), std::vector<std::string>{});
    }
    void inject(const std::string& kind, std::function<bool(const fs::path&, const fs::path&)> when,
                int code = EACCES) {
        ops = std::make_shared<kvtest::FailingOps>(kind, std::move(when), code);
        kv::platform::set_file_ops(ops);
    }
    std::vector<std::string> names() { return names_in(dir); }
};
}  // namespace

TEST(TempNames, Shape) {
    struct Case {
        const char* dst;
        const char* prefix;
        const char* suffix;
    } cases[] = {{"/x/part.pdf", "~part.", ".tmp.pdf"},
                 {"/x/a.b.c.xlsx", "~a.b.c.", ".tmp.xlsx"},
                 {"/x/README", "~README.", ".tmp"},
                 {"/x/odd.", "~odd..", ".tmp"}};
    for (const auto& c : cases) {
        fs::path t = temp_for(c.dst, "tmp");
        std::string n = t.filename().string();
        EXPECT_EQ(t.parent_path(), fs::path("/x"));
        EXPECT_EQ(n.rfind(c.prefix, 0), 0u) << n;
        EXPECT_TRUE(n.size() > std::strlen(c.suffix) && n.substr(n.size() - std::strlen(c.suffix)) == c.suffix) << n;
        std::string hex = n.substr(std::strlen(c.prefix), 8);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << n;
    }
    EXPECT_NE(temp_for("/x/a.pdf", "tmp"), temp_for("/x/a.pdf", "tmp"));
}

TEST_F(Folder, SwapsAllAndLeavesNothingBehind) {
    fs::path a = dir / "a.pdf", b = dir / "b.xlsx";
    put(a, "old a");
    replacing({a, b}, [&](const std::vector<fs::path>& t) {
        ASSERT_EQ(t.size(), 2u);
        put(t[0], "new a");
        put(t[1], "new b");
    });
    EXPECT_EQ(slurp(a), "new a");
    EXPECT_EQ(slurp(b), "new b");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.pdf", "b.xlsx"}));

    replacing(a, [&](const fs::path& t) { put(t, "single"); });
    EXPECT_EQ(slurp(a), "single");
    replacing(std::vector<fs::path>{}, [](const std::vector<fs::path>& t) { EXPECT_TRUE(t.empty()); });
}

TEST_F(Folder, SecondSwapFailsBothOldFilesStay) {
    fs::path a = dir / "a.pdf", b = dir / "b.xlsx", c = dir / "c.pdf";
    put(a, "old a");
    put(b, "old b");
    // a is swapped in, then the temporary cannot take b's name
    inject("rename", [&](const fs::path&, const fs::path& to) { return to == b; });
    EXPECT_THROW(replacing({a, b}, [&](const std::vector<fs::path>& t) {
                     put(t[0], "new a");
                     put(t[1], "new b");
                 }),
                 kv::PermissionError);
    EXPECT_EQ(slurp(a), "old a");
    EXPECT_EQ(slurp(b), "old b");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.pdf", "b.xlsx"}));

    // a target that did not exist disappears again when a later pair fails
    inject("rename", [&](const fs::path&, const fs::path& to) { return to == b; });
    EXPECT_THROW(replacing({c, b}, [&](const std::vector<fs::path>& t) {
                     put(t[0], "new c");
                     put(t[1], "new b");
                 }),
                 kv::PermissionError);
    EXPECT_FALSE(fs::exists(c));
    EXPECT_EQ(slurp(b), "old b");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.pdf", "b.xlsx"}));
}

// The target's previous content is kept under its backup name as a second name of the file;
// where the file system has no links it is moved aside instead. Either step failing (a file
// held open) changes nothing.
TEST_F(Folder, TargetThatCannotBeMovedAsideChangesNothing) {
    fs::path a = dir / "a.pdf";
    put(a, "old a");
    inject("link", [&](const fs::path& from, const fs::path&) { return from == a; });
    EXPECT_THROW(replacing(a, [&](const fs::path& t) { put(t, "new"); }), kv::PermissionError);
    EXPECT_EQ(slurp(a), "old a");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.pdf"}));

    // no links here: moved aside, and that fails too
    struct NoLinks : kvtest::FailingOps {
        using FailingOps::FailingOps;
        void link(const fs::path& a, const fs::path&) override {
            throw kv::PermissionError("不支持链接：" + a.string(), EPERM);
        }
    };
    kv::platform::set_file_ops(
        std::make_shared<NoLinks>("rename_noreplace", [&](const fs::path& from, const fs::path&) { return from == a; }));
    EXPECT_THROW(replacing(a, [&](const fs::path& t) { put(t, "new"); }), kv::PermissionError);
    EXPECT_EQ(slurp(a), "old a");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.pdf"}));
    replacing(a, [&](const fs::path& t) { put(t, "new"); });
    EXPECT_EQ(slurp(a), "new");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.pdf"}));
}

TEST_F(Folder, BodyFailureAndUnwrittenTemporary) {
    fs::path a = dir / "a.pdf", b = dir / "b.xlsx";
    put(a, "old a");
    EXPECT_THROW(replacing({a, b}, [&](const std::vector<fs::path>& t) {
                     put(t[0], "half");
                     throw kv::ValueError("写坏了");
                 }),
                 kv::ValueError);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.pdf"}));
    EXPECT_EQ(slurp(a), "old a");

    // the body forgot the second file: the swap undoes the first and fails
    EXPECT_THROW(replacing({a, b}, [&](const std::vector<fs::path>& t) { put(t[0], "new a"); }),
                 kv::FileNotFoundError);
    EXPECT_EQ(slurp(a), "old a");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.pdf"}));
}

TEST_F(Folder, BackupThatCannotBeRemovedStaysWithoutError) {
    fs::path a = dir / "a.pdf";
    put(a, "old a");
    inject("remove", [](const fs::path& p, const fs::path&) { return named(p, ".old."); });
    EXPECT_NO_THROW(replacing(a, [&](const fs::path& t) { put(t, "new a"); }));
    EXPECT_EQ(slurp(a), "new a");
    auto n = names();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_NE(n[1].find(".old.pdf"), std::string::npos);
}

// Power may fail at any moment: a target takes its new name only after its content is on the
// disk, and the folder is flushed after the rename, for a new target and a replaced one alike.
TEST_F(Folder, EachTargetIsOnDiskBeforeItTakesItsName) {
    fs::create_directories(dir / "sub");
    const fs::path a = dir / "a.pdf", b = dir / "sub" / "b.xlsx";
    put(a, "old a");
    auto rec = std::make_shared<kvtest::RecordingOps>();
    kv::platform::set_file_ops(rec);
    std::vector<fs::path> temps;
    const std::string new_a = "new content of a", new_b(70000, 'b');
    replacing({a, b}, [&](const std::vector<fs::path>& t) {
        temps = t;
        put(t[0], new_a);
        put(t[1], new_b);
    });
    ASSERT_EQ(temps.size(), 2u);
    EXPECT_EQ(rec->order_fault(temps[0], a, new_a.size()), "");
    EXPECT_EQ(rec->order_fault(temps[1], b, new_b.size()), "");
    EXPECT_EQ(slurp(a), new_a);
    EXPECT_EQ(slurp(b), new_b);
}

// Another scope's journal is left alone while its scope runs, even by the same process.
TEST_F(Folder, ARunningReplacementIsNotRecovered) {
    fs::path a = dir / "a.pdf", b = dir / "b.xlsx";
    put(a, "old a");
    replacing({a, b}, [&](const std::vector<fs::path>& t) {
        put(t[0], "new a");
        put(t[1], "new b");
        kv::safewrite::recover();
        EXPECT_EQ(slurp(t[0]), "new a");
        EXPECT_EQ(names_in(kv::safewrite::JOURNAL_DIR()).size(), 1u);
    });
    EXPECT_EQ(slurp(a), "new a");
    EXPECT_EQ(slurp(b), "new b");
}

namespace {

// Real file operations, with the process ending at the given call that changes something on
// disk, as a kill between two steps would end it.
struct EndingOps : kv::platform::FileOps {
    int end_at = 0, calls = 0;
    bool links = true;
    void step() {
        if (calls++ == end_at) std::_Exit(0);
    }
    void rename(const fs::path& a, const fs::path& b) override { step(), FileOps::rename(a, b); }
    void rename_noreplace(const fs::path& a, const fs::path& b) override { step(), FileOps::rename_noreplace(a, b); }
    bool remove(const fs::path& p) override { return step(), FileOps::remove(p); }
    void fsync_file(const fs::path& p) override { step(), FileOps::fsync_file(p); }
    void fsync_dir(const fs::path& p) override { step(), FileOps::fsync_dir(p); }
    void write_file(const fs::path& p, std::string_view b) override { step(), FileOps::write_file(p, b); }
    void append_file(const fs::path& p, std::string_view b) override { step(), FileOps::append_file(p, b); }
    void link(const fs::path& a, const fs::path& b) override {
        step();
        if (!links) throw kv::PermissionError("不支持链接：" + a.string(), EPERM);
        FileOps::link(a, b);
    }
};

}  // namespace

// A process that ends at any step of replacing three files (two that exist, one new) leaves
// each existing target whole (with links, never missing), and the next recovery leaves either
// all old contents or all new ones, with nothing beside them: no temporary, no backup, no journal.
TEST_F(Folder, EndedAtAnyStepTheSetIsWholeAfterRecovery) {
    // a name that needs escaping in the journal
    const fs::path a = dir / "图纸 %09\t1.pdf", b = dir / "新.xlsx", c = dir / "c.txt";
    for (bool links : {true, false}) {
        int steps = 0;
        for (int end_at = 0;; ++end_at) {
            fs::remove_all(dir);
            fs::create_directories(dir);
            put(a, "old a");
            put(c, "old c");
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                auto ops = std::make_shared<EndingOps>();
                ops->end_at = end_at;
                ops->links = links;
                kv::platform::set_file_ops(ops);
                try {
                    replacing({a, b, c}, [&](const std::vector<fs::path>& t) {
                        for (std::size_t i = 0; i < t.size(); ++i)
                            kv::platform::file_ops().write_file(t[i], std::string("new ") + "abc"[i]);
                    });
                } catch (...) {
                    std::_Exit(4);
                }
                std::_Exit(3);
            }
            int st = 0;
            ::waitpid(pid, &st, 0);
            ASSERT_TRUE(WIFEXITED(st));
            ASSERT_NE(WEXITSTATUS(st), 4) << "links " << links << ", step " << end_at;
            const std::string what = "links " + std::to_string(links) + ", step " + std::to_string(end_at);
            if (links) {
                EXPECT_TRUE(slurp(a) == "old a" || slurp(a) == "new a") << what;
                EXPECT_TRUE(slurp(c) == "old c" || slurp(c) == "new c") << what;
            }
            kv::safewrite::recover();
            const bool fresh = slurp(a) == "new a";
            EXPECT_EQ(slurp(a), fresh ? "new a" : "old a") << what;
            EXPECT_EQ(slurp(c), fresh ? "new c" : "old c") << what;
            EXPECT_EQ(fs::exists(b), fresh) << what;
            if (fresh) {
                EXPECT_EQ(slurp(b), "new b") << what;
            }
            EXPECT_EQ(names().size(), fresh ? 3u : 2u) << what;
            EXPECT_EQ(names_in(kv::safewrite::JOURNAL_DIR()), std::vector<std::string>{}) << what;
            if (WEXITSTATUS(st) == 3) {
                EXPECT_TRUE(fresh) << what;
                break;
            }
            ++steps;
        }
        EXPECT_GT(steps, 15) << "links " << links;
    }
}

// The journal gives back every name it recorded, however it ends: a target whose name ends in a
// character the journal writes escaped (its code the record's last three characters), or in what
// only looks like an escape, is put back under its own name by a recovery at any step, and
// nothing is left beside it.
TEST_F(Folder, NamesEndingInAnEscapeComeBackFromTheJournal) {
    for (const std::string name : {"报告%", "报告\t", "报告\r", "报告\n", "报告%25", "报告%2", "报告%0a", "%"}) {
        const fs::path a = dir / name;
        for (int end_at = 0;; ++end_at) {
            fs::remove_all(dir);
            fs::create_directories(dir);
            put(a, "old");
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                auto ops = std::make_shared<EndingOps>();
                ops->end_at = end_at;
                kv::platform::set_file_ops(ops);
                try {
                    replacing(a, [&](const fs::path& t) { kv::platform::file_ops().write_file(t, "new"); });
                } catch (...) {
                    std::_Exit(4);
                }
                std::_Exit(3);
            }
            int st = 0;
            ::waitpid(pid, &st, 0);
            ASSERT_TRUE(WIFEXITED(st));
            const std::string what = "「" + name + "」, step " + std::to_string(end_at);
            ASSERT_NE(WEXITSTATUS(st), 4) << what;
            kv::safewrite::recover();
            EXPECT_EQ(names(), std::vector<std::string>{name}) << what;
            const std::string now = slurp(a);
            EXPECT_TRUE(now == "old" || now == "new") << what << ": " << now;
            EXPECT_EQ(names_in(kv::safewrite::JOURNAL_DIR()), std::vector<std::string>{}) << what;
            if (WEXITSTATUS(st) == 3) break;
        }
    }
}

// A journal whose records do not have their fields (written by hand, or damaged on the disk) is
// passed over record by record: recovery touches none of the files those records name, ends
// without an error, and the journal goes.
TEST_F(Folder, RecordsWithoutTheirFieldsArePassedOver) {
    const fs::path a = dir / "a.pdf", b = dir / "b.pdf", c = dir / "c.pdf";
    for (const fs::path& p : {a, b, c}) put(p, "kept");
    const std::string records[] = {
        "old\t" + a.string() + "\n",                                          // a target without its backup
        "old\t" + a.string() + "\t" + b.string() + "\t" + c.string() + "\n",  // one path too many
        "new\n",                                                              // a new target without its name
        "new\t" + a.string() + "\t" + b.string() + "\n",
        "tmp\n",
        "tmp\t" + b.string() + "\t" + c.string() + "\n",
        "swap\t" + c.string() + "\n",  // a record of no known kind
        "\n",
    };
    for (const bool done : {false, true}) {
        SCOPED_TRACE(done);
        std::string text;
        for (const std::string& r : records) text += r;
        if (done) text += "done\n";
        fs::create_directories(kv::safewrite::JOURNAL_DIR());
        put(kv::safewrite::JOURNAL_DIR() / "00000000deadbeef.journal", text);
        EXPECT_NO_THROW(kv::safewrite::recover());
        EXPECT_EQ(names(), (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf"}));
        for (const fs::path& p : {a, b, c}) EXPECT_EQ(slurp(p), "kept") << p;
        EXPECT_EQ(names_in(kv::safewrite::JOURNAL_DIR()), std::vector<std::string>{});
    }
}
