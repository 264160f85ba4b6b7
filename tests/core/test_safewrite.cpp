#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/safewrite.hpp"
#include "platform/os/fileops.hpp"
#include "../support/recording_ops.hpp"
#include "util/errors.hpp"

namespace fs = std::filesystem;
using kv::safewrite::replacing;
using kv::safewrite::temp_for;

namespace {
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Real file operations, except that the n-th call of one kind fails like a file held open.
struct FailingOps : kv::platform::FileOps {
    std::string kind;  // "rename", "rename_noreplace", "remove"
    int fail_at = -1;
    int calls = 0;
    std::vector<std::string> log;
    void maybe_fail(const std::string& k, const fs::path& p) {
        log.push_back(k + " " + p.filename().string());
        if (k == kind && calls++ == fail_at) throw kv::PermissionError("文件被别的程序占着：" + p.string());
    }
    void rename(const fs::path& a, const fs::path& b) override {
        maybe_fail("rename", a);
        FileOps::rename(a, b);
    }
    void rename_noreplace(const fs::path& a, const fs::path& b) override {
        maybe_fail("rename_noreplace", a);
        FileOps::rename_noreplace(a, b);
    }
    bool remove(const fs::path& p) override {
        maybe_fail("remove", p);
        return FileOps::remove(p);
    }
};

struct Folder : ::testing::Test {
    fs::path dir;
    std::shared_ptr<FailingOps> ops;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kv_safe_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        kv::platform::set_file_ops(nullptr);
        fs::remove_all(dir);
    }
    void inject(const std::string& kind, int at) {
        ops = std::make_shared<FailingOps>();
        ops->kind = kind;
        ops->fail_at = at;
        kv::platform::set_file_ops(ops);
    }
    std::vector<std::string> names() {
        std::vector<std::string> v;
        for (auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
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
    // renames: a moved aside (noreplace), tmp->a, b moved aside (noreplace), tmp->b fails
    inject("rename", 1);
    EXPECT_THROW(replacing({a, b}, [&](const std::vector<fs::path>& t) {
                     put(t[0], "new a");
                     put(t[1], "new b");
                 }),
                 kv::PermissionError);
    EXPECT_EQ(slurp(a), "old a");
    EXPECT_EQ(slurp(b), "old b");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.pdf", "b.xlsx"}));

    // a target that did not exist disappears again when a later pair fails
    inject("rename", 1);
    EXPECT_THROW(replacing({c, b}, [&](const std::vector<fs::path>& t) {
                     put(t[0], "new c");
                     put(t[1], "new b");
                 }),
                 kv::PermissionError);
    EXPECT_FALSE(fs::exists(c));
    EXPECT_EQ(slurp(b), "old b");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.pdf", "b.xlsx"}));
}

TEST_F(Folder, TargetThatCannotBeMovedAsideChangesNothing) {
    fs::path a = dir / "a.pdf";
    put(a, "old a");
    inject("rename_noreplace", 0);
    EXPECT_THROW(replacing(a, [&](const fs::path& t) { put(t, "new"); }), kv::PermissionError);
    EXPECT_EQ(slurp(a), "old a");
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
    inject("remove", 0);  // the first removal is the backup's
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
